// What verifying downloaded code costs, next to the work it guards: checking the signature of a
// signed 200 MB installer, and of the 50 signed files of a 100 MB update, each next to copying
// the same bytes. The digest is one read of each file, so the goal is within 1.3x of the copy.
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench.h"
#include "code_signature.h"

namespace {

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::string ReadAll(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  return bytes;
}

}  // namespace

int main() {
  const std::wstring bin = ProgramFolder();
  const std::wstring data = bin + L"..\\trust-bench\\";
  const std::wstring pinned = qorvin::trust::CertificateThumbprint(ReadAll(bin + L"demo.crt"));
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring copy = std::wstring(temp) + L"trust-bench-copy-" + std::to_wstring(GetCurrentProcessId()) + L".bin";

  auto verify = [&](const std::wstring& path) {
    return qorvin::trust::CheckCodeSignature(path, pinned).verdict == qorvin::trust::CodeVerdict::kTrusted;
  };
  auto copyFile = [&](const std::wstring& path) { return CopyFileW(path.c_str(), copy.c_str(), FALSE) != FALSE; };

  bool ok = true;
  const std::wstring installer = data + L"installer.exe";
  const double verified = qorvin::bench::MedianSeconds([&] { return verify(installer); }, 5);
  const double copied = qorvin::bench::MedianSeconds([&] { return copyFile(installer); }, 5);
  ok &= qorvin::bench::Report("verifying a signed 200 MB installer (goal: within 1.3x of copying it)", verified * 1000,
                              copied * 1000, "ms");

  auto all = [&](auto&& each) {
    for (int i = 0; i < 50; ++i) {
      if (!each(data + L"file" + std::to_wstring(i) + L".exe")) return false;
    }
    return true;
  };
  const double updateVerified = qorvin::bench::MedianSeconds([&] { return all(verify); }, 5);
  const double updateCopied = qorvin::bench::MedianSeconds([&] { return all(copyFile); }, 5);
  ok &= qorvin::bench::Report("verifying the 50 signed files of a 100 MB update (goal: within 1.3x of copying them)",
                              updateVerified * 1000, updateCopied * 1000, "ms");
  DeleteFileW(copy.c_str());
  return ok ? 0 : 1;
}
