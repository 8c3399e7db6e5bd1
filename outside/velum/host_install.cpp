// The setup skin's helpers for the tree it unpacked; see host_install.h.
#include "host_install.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <minizip/unzip.h>
// After unzip.h, which defines what it uses.
#include <minizip/iowin32.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <vector>

#include "com_ptr.h"
#include "code_admission.h"
#include "confined_path.h"
#include "deploy_settings.h"
#include "host_files.h"
#include "path_util.h"
#include "text_convert.h"
#include "text_util.h"
#include "unique_handle.h"
#include "whole_file.h"

namespace qorvin::velum {

namespace {

constexpr size_t kMaxSettingsBytes = 1 << 20;  // a settings file is a few hundred bytes

bool EndsWith(const std::wstring& text, const wchar_t* ending) {
  const std::wstring tail(ending);
  return text.size() > tail.size() && Lower(text.substr(text.size() - tail.size())) == tail;
}

// The files (not folders) an archive holds, relative, '\' separated, lower case. Names are read
// the way the zip helper reads them (UTF-8 when the entry says so, else the ANSI code page). The
// archive was unpacked a moment ago, so every name already passed the helper's checks.
bool ArchiveFiles(const std::wstring& zip, std::set<std::wstring>* files) {
  struct Closer {
    void operator()(void* file) const noexcept { unzClose(file); }
  };
  zlib_filefunc64_def io;
  fill_win32_filefunc64W(&io);
  std::unique_ptr<void, Closer> archive(unzOpen2_64(zip.c_str(), &io));
  if (!archive) return false;
  for (int at = unzGoToFirstFile(archive.get()); at == UNZ_OK; at = unzGoToNextFile(archive.get())) {
    unz_file_info64 info{};
    char raw[1024];
    if (unzGetCurrentFileInfo64(archive.get(), &info, raw, sizeof raw, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    const size_t length = std::min<size_t>(info.size_filename, sizeof raw);
    std::wstring name = FromCodePage((info.flag & (1u << 11)) ? CP_UTF8 : CP_ACP, std::string_view(raw, length));
    for (wchar_t& ch : name) {
      if (ch == L'/') ch = L'\\';
    }
    if (!name.empty() && name.back() != L'\\') files->insert(Lower(name));
  }
  return true;
}

// Why a Win32 or COM failure happened, in the system's words, with its code.
std::wstring Reason(HRESULT hr) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring words = text ? text : L"";
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ' || words.back() == L'.')) {
    words.pop_back();
  }
  return words.empty() ? HexCode(hr) : words + L" (" + HexCode(hr) + L")";
}

// HKEY_CLASSES_ROOT stands for `classes` on this thread's process until the object goes.
class ClassesRedirect {
 public:
  explicit ClassesRedirect(HKEY classes) noexcept
      : active_(RegOverridePredefKey(HKEY_CLASSES_ROOT, classes) == ERROR_SUCCESS) {}
  ~ClassesRedirect() {
    if (active_) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  }
  ClassesRedirect(const ClassesRedirect&) = delete;
  ClassesRedirect& operator=(const ClassesRedirect&) = delete;
  bool active() const noexcept { return active_; }

 private:
  bool active_;
};

// Makes RegisterTypeLib follow the redirect above (systems without the switch write where
// HKEY_CLASSES_ROOT points anyway).
void EnablePerUserTypeLibraries() noexcept {
  using Enable = void(WINAPI*)();
  HMODULE oleaut = GetModuleHandleW(L"oleaut32.dll");
  if (!oleaut) return;
  if (auto enable = reinterpret_cast<Enable>(reinterpret_cast<void*>(GetProcAddress(oleaut, "OaEnablePerUserTLibRegistration")))) {
    enable();
  }
}

}  // namespace

ClassesScope WritableClassesScope() noexcept {
  unique_hkey classes;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                                       classes.put());
  return status == ERROR_SUCCESS ? ClassesScope::Machine : ClassesScope::CurrentUser;
}

std::wstring RegisterServerIn(const std::wstring& path, ClassesScope scope) {
  const std::wstring name = LastComponent(path);
  // Its own folder first, so Lumora.dll finds the Fetchor.dll installed beside it, not another.
  unique_hmodule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) return name + L" cannot be loaded: " + Reason(HRESULT_FROM_WIN32(GetLastError()));
  using Register = HRESULT(STDAPICALLTYPE*)();
  const auto registerServer =
      reinterpret_cast<Register>(reinterpret_cast<void*>(GetProcAddress(module.get(), "DllRegisterServer")));
  if (!registerServer) return name + L" is no COM server (it has no DllRegisterServer)";
  HRESULT hr = E_FAIL;
  if (scope == ClassesScope::Machine) {
    hr = registerServer();
  } else {
    unique_hkey userClasses;
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, userClasses.put(), nullptr);
    if (status != ERROR_SUCCESS) {
      return name + L" cannot be registered for this user: " + Reason(HRESULT_FROM_WIN32(status));
    }
    ClassesRedirect redirect(userClasses.get());
    if (!redirect.active()) return name + L" cannot be registered for this user: the classes cannot be redirected";
    EnablePerUserTypeLibraries();
    hr = registerServer();
  }
  if (FAILED(hr)) return name + L" did not register: " + Reason(hr);
  return L"";
}

std::wstring InstalledTree::Unpack(const std::wstring& zip, const std::wstring& folder) {
  folder_.clear();
  files_.clear();
  const std::wstring problem = UnzipInto(zip, folder);
  if (!problem.empty()) return problem;
  std::set<std::wstring> files;
  if (!ArchiveFiles(zip, &files)) return L"the archive cannot be read again after unpacking";
  folder_ = NormalizeSeparators(folder);
  files_ = std::move(files);
  return L"";
}

std::wstring InstalledTree::CheckTreeFile(const std::wstring& path, const wchar_t* extension) const {
  if (folder_.empty()) return L"nothing has been unpacked by this setup yet";
  const std::wstring normal = NormalizeSeparators(path);
  if (!IsPlainFullPath(normal)) return L"\"" + path + L"\" is not a full plain path such as C:\\Games\\Qorvin\\Program\\Lumora.dll";
  if (!EndsWith(normal, extension)) return L"\"" + path + L"\" is not a " + extension + L" file";
  if (!IsPathInside(normal, folder_)) return L"\"" + path + L"\" lies outside the folder this setup unpacked (" + folder_ + L")";
  if (!files_.count(Lower(normal.substr(folder_.size() + 1)))) return L"\"" + path + L"\" is not a file of the installed package";
  // No step on the way may be a link: what runs is what the archive put there.
  for (size_t at = normal.find(L'\\', folder_.size() + 1);; at = normal.find(L'\\', at + 1)) {
    const DWORD attributes = GetFileAttributesW(normal.substr(0, at).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return L"\"" + path + L"\" is missing";
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return L"\"" + path + L"\" is reached through a link";
    if (at == std::wstring::npos) break;
  }
  return L"";
}

std::wstring InstalledTree::RegisterServer(const std::wstring& path) {
  const std::wstring refused = CheckTreeFile(path, L".dll");
  if (!refused.empty()) return L"refused: " + refused;
  // Loading the DLL runs its code: it must be signed by a publisher the install pins, checked
  // now, right before the load.
  const trust::Admission admission = trust::AdmitCode(NormalizeSeparators(path), {});
  if (!admission.admitted) return L"refused: " + LastComponent(path) + L" is not trusted (" + admission.reason + L")";
  return RegisterServerIn(NormalizeSeparators(path), WritableClassesScope());
}

std::wstring InstalledTree::InstallDeploySettings() {
  if (folder_.empty()) return L"nothing has been unpacked by this setup yet";
  const std::wstring& source = deploy::SettingsPath();
  std::string bytes;
  const DWORD read = ReadWholeFile(source.c_str(), kMaxSettingsBytes, &bytes);
  // A bundle without settings runs on the built-in ones, and so will the installed tree.
  if (read == ERROR_FILE_NOT_FOUND || read == ERROR_PATH_NOT_FOUND) return L"";
  if (read != 0) return L"the setup's own deployment settings cannot be read: " + Reason(HRESULT_FROM_WIN32(read));
  const std::wstring program = folder_ + L"\\Program";
  const DWORD attributes = GetFileAttributesW(program.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return L"the installed tree has no Program folder";
  }
  const std::wstring target = program + L"\\Deploy.ini";
  if (SamePath(source, target)) return L"";
  const DWORD written = WriteWholeFileAtomically(target.c_str(), bytes.data(), bytes.size());
  if (written != 0) return L"the deployment settings cannot be written: " + Reason(HRESULT_FROM_WIN32(written));
  return L"";
}

std::wstring InstalledTree::StartMenuShortcut(const std::wstring& path, const std::wstring& name) {
  const std::wstring refused = CheckTreeFile(path, L".exe");
  if (!refused.empty()) return L"refused: " + refused;
  if (!IsConfinedRelativePath(name) || name.find_first_of(L"\\/") != std::wstring::npos) {
    return L"refused: \"" + name + L"\" is not a plain shortcut name";
  }
  PWSTR programs = nullptr;  // the user's own Start-menu programs, never the machine's
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_Programs, KF_FLAG_CREATE, nullptr, &programs);
  if (FAILED(hr)) return L"the Start menu cannot be found: " + Reason(hr);
  const std::wstring link = std::wstring(programs) + L"\\" + name + L".lnk";
  CoTaskMemFree(programs);

  const std::wstring target = NormalizeSeparators(path);
  com_ptr<IShellLinkW> shellLink;
  hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                        reinterpret_cast<void**>(shellLink.put()));
  com_ptr<IPersistFile> file;
  if (SUCCEEDED(hr)) hr = shellLink->SetPath(target.c_str());
  if (SUCCEEDED(hr)) hr = shellLink->SetWorkingDirectory(FolderOf(target).c_str());
  if (SUCCEEDED(hr)) hr = shellLink->SetIconLocation(target.c_str(), 0);
  if (SUCCEEDED(hr)) hr = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()));
  if (SUCCEEDED(hr)) hr = file->Save(link.c_str(), TRUE);
  if (FAILED(hr)) return L"the Start-menu shortcut cannot be made: " + Reason(hr);
  return L"";
}

}  // namespace qorvin::velum
