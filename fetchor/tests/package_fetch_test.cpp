// The download library package: with no library on the machine, a library request fetches
// "/pcdeps/tp.zip" from the download server, checks it against the configured SHA-256, unpacks
// the stand-in library into local application data and then serves the queued request.
#include <gtest/gtest.h>

#include "fetch_test_support.h"
#include "zip_fixture.h"

using namespace fetch_test;
using namespace qorvin::testing;

namespace {

// The library is expected at this path inside local application data once the package has been
// unpacked.
std::wstring UnpackedDll() { return LocalAppData() + L"\\Brambleworks\\tp\\download_interface.dll"; }

// GetTempPathW's result ends in a backslash, so the file name is appended directly.
std::wstring TempZip() {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  return std::wstring(temp) + L"tp.zip";
}

class PackageFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removing every library candidate first means HasDownloadLib is false and only the package
    // can supply one. TearDown clears them again so an unpacked library cannot carry over to later
    // tests.
    ClearLibraryCandidates();
    ASSERT_FALSE(CFileDownloadManager::HasDownloadLib());
    Server().Route("/pcdeps/tp.zip", Answer(200, PackageBytes()));
  }
  void TearDown() override {
    CFileDownloadManager::Uninit();
    PumpFor(50);
    ClearLibraryCandidates();
  }
  ScratchDir dir_{L"pkg"};
};

}  // namespace

TEST_F(PackageFetch, ALibraryRequestFetchesAndUnpacksThePackageFirst) {
  const std::string body = Bytes(150000, 11);
  Server().Route("/lib/after_package.bin", Answer(200, body));
  // The server is shared across tests, so exactly one more package fetch is counted from here.
  const size_t fetchesBefore = Server().RequestCount("/pcdeps/tp.zip");
  Recorder r;
  const std::string url = Url("/lib/after_package.bin");
  Download(&r, url, Narrow(dir_ / L"got.bin"), 0);
  ASSERT_TRUE(r.WaitFinal(url));
  EXPECT_EQ(2, r.Final(url)->status);
  EXPECT_EQ(Narrow(dir_ / L"got.bin"), r.Final(url)->result);
  std::string got;
  ASSERT_TRUE(ReadFileBytes(dir_ / L"got.bin", &got));
  EXPECT_TRUE(got == body);
  EXPECT_EQ(fetchesBefore + 1, Server().RequestCount("/pcdeps/tp.zip"));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(UnpackedDll().c_str()));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(TempZip().c_str()));  // stays
  EXPECT_TRUE(CFileDownloadManager::HasDownloadLib());
}

TEST_F(PackageFetch, PrepareDownloadLibPassesThePackageDownloadOn) {
  Recorder r;
  // The recorder receives the package download's own events under its URL, ending with the
  // temporary zip's path and the package size.
  CFileDownloadManager::PrepareDownloadLib(&r);
  const std::string url = Url("/pcdeps/tp.zip");
  ASSERT_TRUE(r.WaitFinal(url));
  EXPECT_EQ(2, r.Final(url)->status);
  EXPECT_EQ(Narrow(TempZip()), r.Final(url)->result);
  EXPECT_EQ(static_cast<int>(PackageBytes().size()), r.Final(url)->fileSize);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(UnpackedDll().c_str()));
}

TEST_F(PackageFetch, APackageThatDoesNotMatchItsChecksumIsRefused) {
  // Same content type, other bytes: a package served by someone else.
  ASSERT_TRUE(WriteZip(dir_ / L"other.zip", {{"download_interface.dll", "MZ not the library"}}));
  std::string other;
  ASSERT_TRUE(ReadFileBytes(dir_ / L"other.zip", &other));
  Server().Route("/pcdeps/tp.zip", Answer(200, other));

  Recorder fetch, queued;
  CFileDownloadManager::PrepareDownloadLib(&fetch);
  Server().Route("/lib/waits.bin", Answer(200, "x"));
  Download(&queued, Url("/lib/waits.bin"), Narrow(dir_ / L"waits.bin"), 0);
  const std::string url = Url("/pcdeps/tp.zip");
  ASSERT_TRUE(fetch.WaitFinal(url));
  // A refused package ends with status 6, an empty result, and no unpacked library.
  EXPECT_EQ(6, fetch.Final(url)->status);
  EXPECT_EQ("", fetch.Final(url)->result);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(UnpackedDll().c_str()));
  EXPECT_FALSE(CFileDownloadManager::HasDownloadLib());
  // The queued request gets no events within 400 ms and is never sent to the server.
  PumpFor(400);
  EXPECT_EQ(0, queued.Count(Url("/lib/waits.bin")));  // still waiting for a library
  EXPECT_EQ(0u, Server().RequestCount("/lib/waits.bin"));
}
