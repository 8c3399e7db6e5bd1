// Storing uploaded crash reports in the server's data folder (see crash_reports.h).
#include "crash_reports.h"
#include "unique_handle.h"

#include <windows.h>

#include <mutex>
#include <string>

#include "text_convert.h"

namespace qorvin::content {
namespace {

std::mutex g_storeLock;  // uploads may arrive on several connections at once

// The value of `key` in a query ("a=1&b=2"), percent-decoded; empty when absent.
std::string QueryValue(const std::string& query, const std::string& key) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    if (pair.compare(0, key.size() + 1, key + "=") == 0) {
      std::string value;
      const std::string raw = pair.substr(key.size() + 1);
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
          value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          value += raw[i];
        }
      }
      return value;
    }
    start = end + 1;
  }
  return std::string();
}

bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 100 || name[0] == '.') return false;
  for (unsigned char ch : name) {
    if (!isalnum(ch) && ch != '.' && ch != '_' && ch != '-') return false;
  }
  return true;
}

}  // namespace

qorvin::testing::HttpResponse StoreCrashReport(const qorvin::testing::HttpRequest& request,
                                               const Context& context) {
  if (QueryValue(request.query, "u") != "111") return Text(400, "not a crash report\n");
  std::string name = QueryValue(request.query, "u3");
  if (!IsPlainName(name)) name = "report";
  // The sender names the archive by its base name; it is stored as the zip file it is.
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".zip") != 0) name += ".zip";

  std::lock_guard<std::mutex> hold(g_storeLock);
  const std::wstring folder = context.dataDir + L"crash_reports\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring path = folder + WidenAscii(name);
  for (int n = 1; GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; ++n) {
    path = folder + std::to_wstring(n) + L"-" + WidenAscii(name);
  }
  bool ok = false;
  {
    const unique_file file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Text(500, "cannot store the report\n");
    DWORD written = 0;
    ok = WriteFile(file.get(), request.body.data(), static_cast<DWORD>(request.body.size()), &written, nullptr) &&
         written == request.body.size();
  }  // closed before a failed one is deleted
  if (!ok) {
    DeleteFileW(path.c_str());
    return Text(500, "cannot store the report\n");
  }
  return Text(200, "");
}

}  // namespace qorvin::content
