// The demo catalogue as content_server.exe hands it out: every information document sits under
// its game's MakeGamePath path, every part URL in it deciphers (with the install's key text and
// the game id) to a part on the same server whose bytes match the MD5 the document names, and
// the emulator package is served once per request and logged.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "content_location.h"
#include "deploy_settings.h"
#include "http_test_server.h"
#include "part_checksum.h"
#include "part_url_cipher.h"
#include "test_paths.h"

using namespace qorvin::testing;

namespace {

int Get(const std::string& url, std::string* body) {
  body->clear();
  HINTERNET session = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (!session) return 0;
  int status = 0;
  HINTERNET request = InternetOpenUrlA(session, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
  if (request) {
    DWORD code = 0, size = sizeof code;
    if (HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr)) {
      status = static_cast<int>(code);
    }
    char buffer[16384];
    DWORD got = 0;
    while (InternetReadFile(request, buffer, sizeof buffer, &got) && got > 0) body->append(buffer, got);
    InternetCloseHandle(request);
  }
  InternetCloseHandle(session);
  return status;
}

std::string Md5Of(const std::string& bytes, const ScratchDir& dir) {
  const std::wstring file = dir / L"md5.bin";
  WriteFileBytes(file, bytes);
  return qorvin::deskara::FileMd5Hex(file);
}

// The part entries of a document: the MD5 its element's name gives and its "fileUrl".
struct Entry {
  std::string md5, fileUrl;
};
std::vector<Entry> Entries(const std::string& xml) {
  std::vector<Entry> entries;
  for (size_t at = xml.find("<MD5-"); at != std::string::npos; at = xml.find("<MD5-", at + 1)) {
    Entry entry;
    entry.md5 = xml.substr(at + 5, xml.find('>', at) - at - 5);
    const size_t url = xml.find("<fileUrl>", at);
    if (url == std::string::npos) break;
    entry.fileUrl = xml.substr(url + 9, xml.find("</fileUrl>", url) - url - 9);
    entries.push_back(entry);
  }
  return entries;
}

std::string Attribute(const std::string& xml, const std::string& name) {
  const size_t at = xml.find(" " + name + "=\"");
  if (at == std::string::npos) return std::string();
  const size_t begin = at + name.size() + 3;
  return xml.substr(begin, xml.find('"', begin) - begin);
}

}  // namespace

TEST(Catalogue, TheContentServerHandsOutDocumentsWhosePartUrlsLeadToTheirParts) {
  ScratchDir dir(L"catalog");
  const uint16_t port = [] { HttpTestServer probe; return probe.port(); }();
  ASSERT_NE(0, port);
  const std::wstring ready = dir / L"ready", stop = dir / L"stop";
  ChildProcess server;
  ASSERT_TRUE(server.Start(L"\"" + ModuleDir() + L"content_server.exe\" --port " + std::to_wstring(port) + L" --data \"" +
                               dir.path() + L"data\" --ready-file \"" + ready + L"\" --stop-file \"" + stop + L"\"",
                           nullptr, true));
  for (int i = 0; i < 600 && GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES && server.Running(); ++i) Sleep(50);
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(ready.c_str())) << server.Output();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string key = qorvin::deploy::SettingA(qorvin::deploy::Key::PartUrlKey);

  // The PC game: an installer in several parts, the first with the file to start.
  std::string xml, part;
  ASSERT_EQ(200, Get(base + "/pcgame/js/" + qorvin::deskara::GamePathOf("30001") + ".xml", &xml));
  EXPECT_NE(std::string::npos, xml.find("<game30001 name=\"Qorvin Demo Game\""));
  EXPECT_NE(std::string::npos, xml.find("<startupFile>QorvinDemoGame.exe</startupFile>"));
  const std::vector<Entry> parts = Entries(xml);
  ASSERT_GE(parts.size(), 2u) << xml;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string url = qorvin::deskara::DecipherPartUrl(parts[i].fileUrl, "30001", key);
    EXPECT_EQ(url, base + "/download/pcgame/30001/30001_" + std::to_string(i) + (i ? ".rar" : ".exe"));
    ASSERT_EQ(200, Get(url, &part)) << url;
    EXPECT_EQ(Md5Of(part, dir), parts[i].md5) << url;
    // Another game's id gives another key: the text does not decipher to the URL.
    EXPECT_NE(qorvin::deskara::DecipherPartUrl(parts[i].fileUrl, "30002", key), url);
  }

  // The emulator games: a ROM each, one package of their kind.
  for (const char* id : {"60001", "60002"}) {
    ASSERT_EQ(200, Get(base + "/emgame/js/" + qorvin::deskara::GamePathOf(id) + ".xml", &xml)) << id;
    EXPECT_EQ(Attribute(xml, "runFlat"), "qnes");
    EXPECT_EQ(Attribute(xml, "downloadUrl"), base + "/download/emu/qnes.zip");
    const std::vector<Entry> roms = Entries(xml);
    ASSERT_EQ(roms.size(), 1u);
    const std::string url = qorvin::deskara::DecipherPartUrl(roms[0].fileUrl, id, key);
    EXPECT_EQ(url, base + "/download/emgame/" + id + "/" + Attribute(xml, "pkgName"));
    ASSERT_EQ(200, Get(url, &part));
    EXPECT_EQ(Md5Of(part, dir), roms[0].md5);
  }
  // The package names no checksum, as the documents may: its program is signed instead.
  ASSERT_EQ(200, Get(Attribute(xml, "downloadUrl"), &part));
  EXPECT_EQ(0u, part.compare(0, 2, "PK"));
  EXPECT_EQ(std::string::npos, xml.find("downloadMd5"));

  // The installer that was changed on the server after its document was made.
  ASSERT_EQ(200, Get(base + "/pcgame/js/" + qorvin::deskara::GamePathOf("30006") + ".xml", &xml));
  const std::vector<Entry> tampered = Entries(xml);
  ASSERT_EQ(1u, tampered.size()) << xml;
  ASSERT_EQ(200, Get(qorvin::deskara::DecipherPartUrl(tampered[0].fileUrl, "30006", key), &part));
  EXPECT_NE(Md5Of(part, dir), tampered[0].md5);
  EXPECT_EQ(404, Get(base + "/download/emu/..%5c..%5cpcgame%5cjs", &part));
  EXPECT_EQ(404, Get(base + "/pcgame/js/00/00/99999.xml", &part));
  EXPECT_EQ(404, Get(base + "/pcgame/js/..%5c..%5cservercfg.js", &part));

  ASSERT_TRUE(WriteFileBytes(stop, ""));
  ASSERT_TRUE(server.Wait(30000));
  std::string logged;
  ASSERT_TRUE(ReadFileBytes(dir.path() + L"data\\package_requests.log", &logged));
  EXPECT_EQ(logged, "/download/emu/qnes.zip\n");
}
