// Helpers of the engine's tests; see velum_test_support.h.
#include "velum_test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

// zip.h first: it brings zlib's macros that iowin32.h relies on.
#include <minizip/zip.h>
#include <minizip/iowin32.h>

#include "test_paths.h"

namespace qorvin::velum::testing {

// Entries are opened, written and closed one at a time in list order. After the first failure `ok`
// short-circuits, so no later entry is written, yet the archive is still closed and its handle
// released. The win32 file functions take the path as UTF-16.
bool WriteSkinZip(const std::wstring& path, const SkinFiles& files, bool stored) {
  zlib_filefunc64_def io;
  fill_win32_filefunc64W(&io);
  zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
  if (!zip) return false;
  bool ok = true;
  for (const auto& file : files) {
    // A zeroed zip_fileinfo gives every entry no date and no attributes.
    zip_fileinfo info = {};
    // Method 0 with level 0 stores the bytes unchanged; otherwise they are deflated at zlib's
    // default level. The size is cast to unsigned, so one entry must stay under 4 GB.
    ok = ok &&
         zipOpenNewFileInZip(zip, file.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                             stored ? 0 : Z_DEFLATED, stored ? 0 : Z_DEFAULT_COMPRESSION) == ZIP_OK &&
         zipWriteInFileInZip(zip, file.second.data(), static_cast<unsigned>(file.second.size())) == ZIP_OK &&
         zipCloseFileInZip(zip) == ZIP_OK;
  }
  // True only when the archive closed and every entry was written.
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// Title and script names are inserted as given, so callers pass text already valid inside an XML
// attribute.
std::string LayoutXml(const std::string& title, const std::vector<std::string>& scripts) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<skin title=\"" + title +
                    "\" width=\"480\" height=\"320\">\n";
  for (const auto& script : scripts) xml += "  <script src=\"" + script + "\"/>\n";
  return xml + "</skin>\n";
}

bool BuildHas(const wchar_t* file) {
  // Any readable attributes count, so a folder of that name also counts as present.
  return GetFileAttributesW((qorvin::testing::ModuleDir() + file).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RegisterServer(const wchar_t* dll) {
  // Each wchar_t is narrowed to one char, so the name prints correctly only for ASCII; it is used
  // only in failure messages.
  const std::string name(dll, dll + wcslen(dll));
  // The module is never freed, so it stays loaded for the rest of the test process.
  HMODULE module = LoadLibraryW((qorvin::testing::ModuleDir() + dll).c_str());
  ASSERT_NE(module, nullptr) << "loading the build's " << name;
  auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
  ASSERT_NE(registerServer, nullptr) << name;
  ASSERT_EQ(registerServer(), S_OK) << "registering " << name;
}

}  // namespace qorvin::velum::testing
