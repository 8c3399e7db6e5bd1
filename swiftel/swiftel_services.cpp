// The flash hall component's dealings with services and other programs: gradings and starts of
// recommended games reported to the statistics service, local page files fetched from the
// server, and the co-maker's companion program (started when installed, else downloaded,
// checked against the install's checksum and installed silently).
//
// Threads: the handlers and the installer's timer run on the component's thread; statistics and
// page fetches run on short-lived worker threads that keep this DLL loaded until they end and
// touch nothing of the component.
#include "swiftel_core.h"

#include <shellapi.h>
#include <shlobj.h>
#include <urlmon.h>
#include <wininet.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "call_params.h"
#include "deploy_settings.h"
#include "module_version.h"
#include "code_admission.h"
#include "confined_path.h"
#include "download_place.h"
#include "stat_reporter.h"
#include "stat_url.h"
#include "swiftel_util.h"
#include "text_convert.h"
#include "variant_holders.h"
#include "window_finder.h"

namespace qorvin {
namespace {

// "安装过程发生错误！错误码：%d"
constexpr wchar_t kInstallFailedFormat[] =
    L"\x5b89\x88c5\x8fc7\x7a0b\x53d1\x751f\x9519\x8bef\xff01\x9519\x8bef\x7801\xff1a%d";

// Runs `work` on a thread of its own that holds a reference on this DLL until it ends. Returns
// the thread's handle, empty when no thread could start.
unique_handle RunDetached(std::function<void()> work) noexcept try {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RunDetached), &self))
    return unique_handle();
  auto* job = new std::function<void()>(std::move(work));
  struct Start {
    static DWORD WINAPI Entry(void* parameter) {
      std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(parameter));
      try {
        (*run)();
      } catch (...) {
      }
      run.reset();
      HMODULE module = nullptr;
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&RunDetached), &module);
      FreeLibraryAndExitThread(module, 0);
    }
  };
  unique_handle thread(CreateThread(nullptr, 0, &Start::Entry, job, 0, nullptr));
  if (!thread) {
    delete job;
    FreeLibrary(self);
  }
  return thread;
} catch (...) {
  return unique_handle();
}

// Text for a query value: letters, digits and "-_.~" stay, everything else is percent-encoded
// as UTF-8, so a value can never add a parameter of its own.
std::wstring QueryValue(const std::wstring& text) {
  std::wstring out;
  for (const unsigned char c : ToUtf8(text)) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<wchar_t>(c);
    } else {
      wchar_t hex[4];
      swprintf(hex, 4, L"%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::wstring OwnVersion() {
  std::wstring path(MAX_PATH, L'\0');
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnVersion), &self);
  path.resize(GetModuleFileNameW(self, &path[0], MAX_PATH));
  std::wstring version = L"0.0.0.0";
  (void)GetModuleFileVersion(path, &version);
  return version;
}

// Fetches `url` into the browser cache; true when it arrived.
bool FetchToCache(const std::wstring& url) noexcept {
  wchar_t file[MAX_PATH] = {};
  return SUCCEEDED(URLDownloadToCacheFileW(nullptr, url.c_str(), file, MAX_PATH, 0, nullptr));
}

// Fetches `url` into `path` whole: status 200 and, when the server announced a length, exactly
// that many bytes; anything less leaves no file. A page is small: at most 16 MiB.
bool FetchWhole(const std::wstring& url, const std::wstring& path) noexcept {
  constexpr DWORD kTimeoutMs = 10000;
  constexpr ULONGLONG kMaxBytes = 16ull * 1024 * 1024;
  unique_hinternet session(InternetOpenW(L"Swiftel", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) return false;
  DWORD timeout = kTimeoutMs;
  InternetSetOptionW(session.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionW(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  bool ok = false;
  unique_hinternet request(InternetOpenUrlW(session.get(), url.c_str(), nullptr, 0,
                                            INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI, 0));
  if (request) {
    DWORD status = 0, length = 0, size = sizeof status;
    const bool found =
        HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
    size = sizeof length;
    const bool announced = HttpQueryInfoW(request.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length,
                                          &size, nullptr) != FALSE;
    std::string body;
    if (found && status == 200) {
      char chunk[8192];
      DWORD read = 0;
      ok = true;
      while (InternetReadFile(request.get(), chunk, sizeof chunk, &read)) {
        if (read == 0) break;
        body.append(chunk, read);
        if (body.size() > kMaxBytes) {
          ok = false;
          break;
        }
      }
      if (announced && body.size() != length) ok = false;
    }
    request.reset();
    if (ok) {
      {
        unique_file file(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        ok = file && WriteFile(file.get(), body.data(), static_cast<DWORD>(body.size()), &written, nullptr) &&
             written == body.size();
      }
      if (!ok) DeleteFileW(path.c_str());
    }
  }
  return ok;
}

// The last "/" segment of a URL without its query, when it is a plain file name.
std::wstring PageFileName(const std::wstring& url) {
  std::wstring path = url.substr(0, url.find_first_of(L"?#"));
  const size_t slash = path.find_last_of(L'/');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return flash::IsSafeFileStem(name) ? name : std::wstring();
}

}  // namespace

// ---- statistics ------------------------------------------------------------------------------

HRESULT CSwiftelCore::Grade(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept try {
  std::wstring id, grade;
  RETURN_IF_FAILED(ReadBstrParam(p1, &id));
  RETURN_IF_FAILED(ReadBstrParam(p2, &grade));
  const std::wstring settings = settingsPath_.empty() ? ProgramFolder() + L"\\MD.cfg" : settingsPath_;
  // A game id names a key of the settings file; anything else could name another key.
  if (!flash::IsSafeGameId(id) || flash::ProfileString(settings, L"FlashGrade", id.c_str(), L"-1") != L"-1") {
    return SetBstrResult(result, std::wstring(L"0"));
  }
  const std::wstring url = StatServiceBase() + L"/gen_pgv_stat.fcg?u=204&u1=" + QueryValue(CStatReporter::Instance().GetPeerId()) +
                           L"&u2=" + OwnVersion() + L"&u3=" + id + L"&u4=" + QueryValue(grade);
  const unique_handle worker = RunDetached([url, settings, id, grade] {
    if (FetchToCache(url)) WritePrivateProfileStringW(L"FlashGrade", id.c_str(), grade.c_str(), settings.c_str());
  });
  if (worker) WaitForSingleObject(worker.get(), 300);
  return SetBstrResult(result, std::wstring(L"1"));
}
CATCH_RETURN()

HRESULT CSwiftelCore::StartGameFromRe(const VARIANT& p1, const VARIANT& p2, VARIANT*) noexcept try {
  std::wstring id, title;
  RETURN_IF_FAILED(ReadBstrParam(p1, &id));
  RETURN_IF_FAILED(ReadBstrParam(p2, &title));
  if (!title.empty()) {
    if (HWND running = FindWindowByTitle(title.c_str())) {
      if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
      SetForegroundWindow(running);
      BringWindowToTop(running);
      return S_OK;
    }
  }
  // The id becomes part of a command line: digits only.
  if (!flash::IsSafeGameId(id)) return E_INVALIDARG;
  const std::wstring url = StatServiceBase() + L"/gen_pgv_stat.fcg?u=203&u1=" + QueryValue(CStatReporter::Instance().GetPeerId()) +
                           L"&u2=" + OwnVersion() + L"&u3=" + id + L"&u4=6";
  (void)RunDetached([url] { (void)FetchToCache(url); });
  const std::wstring program = ProgramPath();
  std::wstring commandLine = L"\"" + program + L"\" -gameid " + id + L" -width 630 -height 470";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return HRESULT_FROM_WIN32(GetLastError());
  const unique_process_information started(process);
  return S_OK;
}
CATCH_RETURN()

// ---- local page files ------------------------------------------------------------------------

HRESULT CSwiftelCore::UpdateLocalPageFiles(const VARIANT& p1, const VARIANT&, VARIANT*) noexcept try {
  std::wstring text;
  RETURN_IF_FAILED(ReadBstrParam(p1, &text));
  const std::wstring folder = ProgramFolder() + L"\\PageGameLoader";
  std::vector<std::pair<std::wstring, std::wstring>> fetches;  // URL, file
  for (const std::wstring& url : flash::SplitCommandLine(text)) {
    const std::wstring name = PageFileName(url);
    if (!name.empty() && (url.rfind(L"http://", 0) == 0 || url.rfind(L"https://", 0) == 0))
      fetches.emplace_back(url, folder + L"\\" + name);
  }
  if (fetches.empty()) return S_OK;
  (void)RunDetached([folder, fetches] {
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    for (const auto& fetch : fetches) {
      // Fetched beside the target first, so a failed fetch never leaves half a page file.
      const std::wstring partial = fetch.second + L".part";
      if (FetchWhole(fetch.first, partial)) {
        if (!MoveFileExW(partial.c_str(), fetch.second.c_str(), MOVEFILE_REPLACE_EXISTING)) DeleteFileW(partial.c_str());
      } else {
        DeleteFileW(partial.c_str());
      }
    }
  });
  return S_OK;
}
CATCH_RETURN()

// ---- the companion program -------------------------------------------------------------------

std::wstring CSwiftelCore::CompanionProgram() noexcept {
  unique_hkey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brambleworks\\ZKUU", 0, KEY_READ, key.put()) != ERROR_SUCCESS)
    return std::wstring();
  wchar_t folder[MAX_PATH] = {};
  DWORD size = sizeof folder - sizeof(wchar_t);
  DWORD type = 0;
  const LONG read =
      RegQueryValueExW(key.get(), L"InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size);
  key.reset();
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::wstring();
  std::wstring path(folder);
  if (path.empty()) return std::wstring();
  if (path.back() != L'\\') path += L'\\';
  path += L"ZKUU.exe";
  return FileExists(path) ? path : std::wstring();
}

HRESULT CSwiftelCore::LaunchLumora(const VARIANT& p1, const VARIANT&, VARIANT*) noexcept try {
  std::wstring arguments;
  RETURN_IF_FAILED(ReadBstrParam(p1, &arguments));
  const std::wstring program = CompanionProgram();
  if (program.empty()) {
    (void)Notify(L"ConfirmInstallLumora");
    return S_OK;
  }
  ShellExecuteW(nullptr, L"open", program.c_str(), arguments.c_str(), nullptr, SW_SHOWNORMAL);
  return S_OK;
}
CATCH_RETURN()

HRESULT CSwiftelCore::InstallLumora(const VARIANT&, const VARIANT&, VARIANT*) noexcept try {
  companionUrl_ = ToAnsi(L"http://" + deploy::Setting(deploy::Key::DownloadServer) + L"/zkuu/ZKUU.exe");
  FileDownloadSetting setting;
  setting.url = companionUrl_;
  setting.type = 0;
  setting.savePath = ToAnsi(trust::PlaceDownload(FromAnsi(CFileDownloadManager::GetDownloadTempPath()),
                                                 trust::DownloadKind::kCompanionInstaller, companionUrl_, L".exe"));
  downloadsUsed_ = true;
  (void)CFileDownloadManager::DownloadFile(this, &setting);
  return S_OK;
}
CATCH_RETURN()

HRESULT CSwiftelCore::InstallLumoraCancel(const VARIANT&, const VARIANT&, VARIANT*) noexcept {
  if (!companionUrl_.empty()) (void)CFileDownloadManager::CancelDownloadFile(companionUrl_.c_str());
  return S_OK;
}

void CSwiftelCore::RunCompanionInstaller(const std::wstring& installer) {
  unique_variant percent;
  V_VT(percent.get()) = VT_I4;
  V_I4(percent.get()) = 100;
  (void)Notify(L"DownloadLumoraStatus", percent.get());
  // Downloaded code: it runs only when it is exactly the installer the install's settings name
  // or, where they name none, when it is signed by a publisher the install pins. One that
  // differs from its checksum goes; an unsigned one stays for a later decision.
  const std::wstring ownFolder = trust::DownloadFolder(FromAnsi(CFileDownloadManager::GetDownloadTempPath()),
                                                       trust::DownloadKind::kCompanionInstaller);
  if (!IsPathInside(installer, ownFolder)) {
    RaiseInstallError(static_cast<int>(TRUST_E_SUBJECT_NOT_TRUSTED));
    return;
  }
  const std::wstring expected = deploy::FreshSetting(deploy::Key::CompanionInstallerSha256);
  const trust::Admission admission =
      trust::AdmitCode(installer, {{trust::DigestKind::kSha256, std::string(expected.begin(), expected.end())}});
  if (!admission.admitted) {
    if (admission.mismatch) DeleteFileW(installer.c_str());
    RaiseInstallError(static_cast<int>(admission.mismatch ? TRUST_E_BAD_DIGEST : TRUST_E_SUBJECT_NOT_TRUSTED));
    return;
  }
  (void)Notify(L"InstallLumoraBegin");
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = installer.c_str();
  info.lpParameters = L"/S";
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info) || !info.hProcess) {
    RaiseInstallError(static_cast<int>(GetLastError()));
    return;
  }
  installer_.reset(info.hProcess);
  SetTimer(window_, kInstallerTimer, 300, nullptr);
}

void CSwiftelCore::RaiseInstallError(int code) noexcept {
  wchar_t text[64];
  swprintf(text, 64, kInstallFailedFormat, code);
  unique_variant message;
  if (SUCCEEDED(message.set_bstr(std::wstring(text)))) (void)Notify(L"InstallLumoraError", message.get());
}

void CSwiftelCore::OnInstallerTimer() noexcept {
  DWORD code = STILL_ACTIVE;
  if (installer_ && GetExitCodeProcess(installer_.get(), &code) && code == STILL_ACTIVE) return;
  KillTimer(window_, kInstallerTimer);
  installer_.reset();
  (void)Notify(L"InstallLumoraComplete");
}

}  // namespace qorvin
