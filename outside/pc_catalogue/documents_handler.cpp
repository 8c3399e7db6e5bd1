// The PC game hall's information documents, handed out as the maker's static server gives them.
// make_pc_catalogue files each document under its MakeGamePath path with the parts as plain
// paths on this server; here every "fileUrl" becomes the part's full URL on this server (its
// address is known only from the request), enciphered with the part URL cipher and the
// install's key text, and the emulator package's "downloadUrl" becomes a full URL. Other files in
// those folders (the games' information scripts) are served as they are. Emulator
// packages are served here too, and every request for one is written to "package_requests.log"
// in the server's data folder, so a demo can show that each package was fetched once.
#include <cctype>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "content_handlers.h"
#include "deploy_settings.h"
#include "part_url_cipher.h"

namespace {

using qorvin::testing::HttpRequest;
using qorvin::testing::HttpResponse;

bool ReadFileBytes(const std::wstring& path, std::string* bytes) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return false;
  char buffer[16384];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes->append(buffer, n);
  std::fclose(file);
  return true;
}

// "/pcgame/js/ab/cd/1234.xml": lower-case hex folders and a decimal file name, nothing else.
bool DocumentPath(const std::string& path, std::string* gameId) {
  const size_t slash = path.find_last_of('/');
  const std::string file = path.substr(slash + 1);
  if (file.size() < 5 || file.compare(file.size() - 4, 4, ".xml") != 0) return false;
  *gameId = file.substr(0, file.size() - 4);
  if (gameId->empty() || gameId->size() > 9) return false;
  for (char c : *gameId) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  for (size_t i = 1; i < slash; ++i) {
    const char c = path[i];
    if (!(c == '/' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'z'))) return false;
  }
  return path.find("//") == std::string::npos;
}

void ReplaceAll(std::string* text, const std::string& open, const std::string& close,
                const std::function<std::string(const std::string&)>& change) {
  for (size_t at = text->find(open); at != std::string::npos; at = text->find(open, at)) {
    const size_t begin = at + open.size();
    const size_t end = text->find(close, begin);
    if (end == std::string::npos) return;
    const std::string value = change(text->substr(begin, end - begin));
    text->replace(begin, end - begin, value);
    at = begin + value.size() + close.size();
  }
}

HttpResponse Document(const HttpRequest& request, const qorvin::content::Context& context) {
  std::string gameId, xml;
  std::wstring file = context.root;
  for (char c : request.path.substr(1)) file += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  if (!DocumentPath(request.path, &gameId)) {
    // Not a document (a game's information script beside it): the file as it is, when the path
    // is a plain one below the folder.
    bool plain = request.path.find("..") == std::string::npos && request.path.find("//") == std::string::npos;
    for (char c : request.path) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-');
    if (!plain || !ReadFileBytes(file, &xml)) return qorvin::content::Text(404, "404 Not Found\n");
    const bool script = request.path.size() > 3 && request.path.compare(request.path.size() - 3, 3, ".js") == 0;
    return qorvin::content::Text(200, std::move(xml), script ? "application/javascript" : "application/octet-stream");
  }
  if (!ReadFileBytes(file, &xml)) return qorvin::content::Text(404, "404 Not Found\n");
  const auto host = request.headers.find("host");
  if (host == request.headers.end() || host->second.empty()) return qorvin::content::Text(400, "no Host\n");
  const std::string base = "http://" + host->second;
  const std::string key = qorvin::deploy::SettingA(qorvin::deploy::Key::PartUrlKey);
  ReplaceAll(&xml, "<fileUrl>", "</fileUrl>", [&](const std::string& path) {
    return path.empty() || path[0] != '/' ? path : qorvin::deskara::EncipherPartUrl(base + path, gameId, key);
  });
  ReplaceAll(&xml, " downloadUrl=\"", "\"", [&](const std::string& path) {
    return path.empty() || path[0] != '/' ? path : base + path;
  });
  return qorvin::content::Text(200, std::move(xml), "text/xml");
}

HttpResponse Package(const HttpRequest& request, const qorvin::content::Context& context) {
  // "/download/emu/<kind>.zip": one plain name below the folder.
  const std::string name = request.path.substr(request.path.find_last_of('/') + 1);
  bool plain = !name.empty() && name[0] != '.' && request.path.size() == sizeof("/download/emu/") - 1 + name.size();
  for (char c : name) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
  std::string bytes;
  std::wstring file = context.root + L"download\\emu\\";
  for (char c : name) file += static_cast<wchar_t>(c);
  if (!plain || !ReadFileBytes(file, &bytes)) return qorvin::content::Text(404, "404 Not Found\n");
  {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (FILE* log = _wfopen((context.dataDir + L"package_requests.log").c_str(), L"ab")) {
      std::fprintf(log, "%s\n", request.path.c_str());
      std::fclose(log);
    }
  }
  return qorvin::content::Text(200, std::move(bytes), "application/zip");
}

// "/download/pcgame/<id>/<part>": a PC game's installer parts, sent at the pace of a slow
// download server (about 320 KB/s) so the hall's download progress has something to show: even
// a small part is reported on its way, not only when it is done.
HttpResponse InstallerPart(const HttpRequest& request, const qorvin::content::Context& context) {
  const std::string rest = request.path.substr(sizeof("/download/pcgame/") - 1);
  const size_t slash = rest.find('/');
  bool plain = slash != std::string::npos && slash > 0 && slash + 1 < rest.size() && rest[slash + 1] != '.';
  for (size_t i = 0; plain && i < rest.size(); ++i) {
    const char c = rest[i];
    plain = i < slash ? std::isdigit(static_cast<unsigned char>(c)) != 0
                      : (i == slash || std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
    if (i > slash && c == '/') plain = false;
  }
  std::string bytes;
  std::wstring file = context.root + L"download\\pcgame\\";
  for (char c : rest) file += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  if (!plain || !ReadFileBytes(file, &bytes)) return qorvin::content::Text(404, "404 Not Found\n");
  HttpResponse response = qorvin::content::Text(200, std::move(bytes), "application/octet-stream");
  response.chunkBytes = 32768;
  response.chunkDelayMs = 100;
  return response;
}

QORVIN_CONTENT_HANDLER("/pcgame/js/", Document);
QORVIN_CONTENT_HANDLER("/download/pcgame/", InstallerPart);
QORVIN_CONTENT_HANDLER("/download/emu/", Package);
QORVIN_CONTENT_HANDLER("/emgame/js/", Document);

}  // namespace
