// The update service: "/check_hall_update.fcg" answers with the demo release that the build
// published under update/ (release.xml, written by make_update_release with the content ids of
// its files), its "{BASE}" replaced by this server's own address. Without a release, or for a
// game box that already has it, the answer says there is nothing to update (the game box
// compares the ids itself). The release's files under "/update/files/" are sent at a steady pace
// over about two seconds each, as from a distant server, so that the update page has download
// progress to show. A server told to (the file "update-refuse-once" in its data folder) answers
// manual checks with the same release served from "/update/tampered/", whose files differ from
// their content ids, until the first tampered file has been sent (the answer and its signature
// agree): the game box must refuse that update.
#include <windows.h>

#include "content_handlers.h"
#include "unique_handle.h"

namespace {

qorvin::testing::HttpResponse Check(const qorvin::testing::HttpRequest& request,
                                    const qorvin::content::Context& context) {
  static const char kNothing[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><update_info><mode>0</mode></update_info>";
  const std::wstring path = context.root + L"update\\release.xml";
  const qorvin::unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return qorvin::content::Text(200, kNothing, "text/xml");
  std::string body(64 * 1024, '\0');
  DWORD read = 0;
  const BOOL ok = ReadFile(file.get(), body.data(), static_cast<DWORD>(body.size()), &read, nullptr);
  if (!ok) return qorvin::content::Text(200, kNothing, "text/xml");
  body.resize(read);
  const auto host = request.headers.find("host");
  const std::string base = "http://" + (host != request.headers.end() ? host->second : std::string("127.0.0.1"));
  // One refused update on request: manual checks (type 1) offer it while the flag is there.
  const bool manual = ("&" + request.query + "&").find("&type=1&") != std::string::npos;
  if (manual && GetFileAttributesW((context.dataDir + L"update-refuse-once").c_str()) != INVALID_FILE_ATTRIBUTES) {
    static const std::string kFiles = "{BASE}/update/files/", kTampered = "{BASE}/update/tampered/";
    for (size_t at = body.find(kFiles); at != std::string::npos; at = body.find(kFiles, at + kTampered.size())) {
      body.replace(at, kFiles.size(), kTampered);
    }
  }
  for (size_t at = body.find("{BASE}"); at != std::string::npos; at = body.find("{BASE}", at + base.size())) {
    body.replace(at, 6, base);
  }
  return qorvin::content::Text(200, body, "text/xml");
}

QORVIN_CONTENT_HANDLER("/check_hall_update.fcg", Check);

// One file of the release folder, named plainly; `tampered` changes one byte in its middle.
qorvin::testing::HttpResponse SendReleaseFile(const std::string& name, bool tampered,
                                              const qorvin::content::Context& context) {
  if (name.empty() || name.find_first_of("/\\:%") != std::string::npos || name.find("..") != std::string::npos) {
    return qorvin::content::Text(404, "not found");
  }
  const std::wstring path = context.root + L"update\\files\\" + std::wstring(name.begin(), name.end());
  const qorvin::unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return qorvin::content::Text(404, "not found");
  LARGE_INTEGER size{};
  std::string body;
  bool ok = GetFileSizeEx(file.get(), &size) && size.QuadPart < (64 << 20);
  if (ok && size.QuadPart > 0) {
    body.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    ok = ReadFile(file.get(), body.data(), static_cast<DWORD>(body.size()), &read, nullptr) && read == body.size();
  }
  if (!ok) return qorvin::content::Text(500, "cannot read");
  if (tampered && !body.empty()) body[body.size() / 2] ^= 0x5A;
  qorvin::testing::HttpResponse response = qorvin::content::Text(200, std::move(body), "application/octet-stream");
  constexpr unsigned kSteps = 20;
  response.chunkBytes = static_cast<unsigned>(response.body.size() / kSteps) + 1;
  response.chunkDelayMs = 100;
  return response;
}

qorvin::testing::HttpResponse ReleaseFile(const qorvin::testing::HttpRequest& request,
                                          const qorvin::content::Context& context) {
  static const char kPrefix[] = "/update/files/";
  return SendReleaseFile(request.path.substr(sizeof(kPrefix) - 1), false, context);
}

qorvin::testing::HttpResponse TamperedFile(const qorvin::testing::HttpRequest& request,
                                           const qorvin::content::Context& context) {
  static const char kPrefix[] = "/update/tampered/";
  DeleteFileW((context.dataDir + L"update-refuse-once").c_str());  // the refused release was offered
  return SendReleaseFile(request.path.substr(sizeof(kPrefix) - 1), true, context);
}

QORVIN_CONTENT_HANDLER("/update/files/", ReleaseFile);
QORVIN_CONTENT_HANDLER("/update/tampered/", TamperedFile);

}  // namespace
