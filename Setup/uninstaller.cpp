// The uninstaller's stages (see uninstaller.h); the machine-facing half of the host lives in
// system_host.cpp.
#include "uninstaller.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <cwchar>

#include "confined_delete.h"
#include "confined_path.h"
#include "install_entries.h"
#include "path_util.h"

namespace qorvin::uninstall {
namespace {

constexpr wchar_t kConfirmCaption[] = L"提示";
constexpr wchar_t kCopyFailedFormat[] = L"卸载失败(%d)，请稍后重试！";
constexpr wchar_t kFailureCaption[] = L"卸载提示";
constexpr wchar_t kKeepGamesCaption[] = L"提示";
constexpr wchar_t kNotAnInstallFormat[] =
    L"卸载已停止：“%s”不是Qorvin的安装目录，没有删除任何文件。";
constexpr wchar_t kProtectedFormat[] =
    L"卸载已停止：“%s”是系统或用户的文件夹，没有删除任何文件。";

std::wstring Format(const wchar_t* format, const std::wstring& text) {
  std::wstring out(wcslen(format) + text.size() + 16, L'\0');
  const int n = _snwprintf(&out[0], out.size(), format, text.c_str());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// "StorePath" of the install's settings file; only an absolute path counts, since a relative
// one would be read against whatever the current folder happens to be.
std::wstring ReadStorePath(const std::wstring& root) {
  wchar_t buffer[260] = {};
  GetPrivateProfileStringW(L"Setting", L"StorePath", L"", buffer, 260,
                           (root + L"\\Program\\MD.cfg").c_str());
  const std::wstring store = buffer;
  if (store.empty() || PathIsRelativeW(store.c_str())) return std::wstring();
  return store;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

Arguments ParseArguments(const wchar_t* commandLine) {
  Arguments arguments;
  if (!commandLine || !*commandLine) return arguments;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine, &count);
  if (!argv) return arguments;
  for (int i = 0; i < count; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"-r" || arg == L"-R" || arg == L"-a" || arg == L"-A") {
      arguments.secondStage = true;
    } else if (arg == L"-path" && i + 1 < count) {
      arguments.hasRoot = true;
      arguments.root = std::wstring(argv[i + 1]).substr(0, kMaxRootChars);
      ++i;
    }
  }
  LocalFree(argv);
  return arguments;
}

std::wstring TextAfterProgram(const wchar_t* commandLine) {
  if (!commandLine) return std::wstring();
  const wchar_t* p = commandLine;
  // The program path ends at the closing quotation mark, or at the first blank when unquoted.
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

bool IsMachineWideInstall(const std::wstring& root) { return IsInsideProgramFiles(root); }

int RunFirstStage(Host& host, const wchar_t* commandLine) {
  if (host.Ask(kConfirmText, kConfirmCaption, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
    return kExitDone;
  }
  const std::wstring program = host.ProgramPath();
  std::wstring root = FolderOf(program);
  const bool machineWide = IsMachineWideInstall(root);
  std::wstring secondStage = program;
  std::wstring folder = root;
  if (!machineWide) {
    // The copy lets the second stage remove the install's own uninstaller. It runs as the user,
    // so the user's writable temporary folder gives it nothing the user does not have already.
    const std::wstring temp = host.TempFolder();
    secondStage = temp + kProgramName;
    folder = temp;
    if (!CopyFileW(program.c_str(), secondStage.c_str(), FALSE)) {
      const DWORD error = GetLastError();
      wchar_t text[128];
      _snwprintf(text, 128, kCopyFailedFormat, static_cast<int>(error));
      text[127] = L'\0';
      host.Ask(text, kFailureCaption, MB_OK | MB_ICONERROR);
      return kExitCopyFailed;
    }
  }
  // A folder ending in a backslash ("C:\") would escape the closing quotation mark.
  if (!root.empty() && root.back() == L'\\') root += L'\\';
  std::wstring parameters = TextAfterProgram(commandLine);
  parameters += L" -r -path \"" + root + L"\"";
  host.StartSecondStage(secondStage, parameters, folder, machineWide);
  return kExitDone;
}

int RunSecondStage(Host& host, const Arguments& arguments) {
  const std::wstring given = arguments.hasRoot ? arguments.root : FolderOf(host.ProgramPath());
  if (given.size() <= 3) return kExitDone;  // a drive root: nothing to do

  // Recognise the install before anything else happens, the game box's end included.
  const std::wstring root = NormalizeFolder(given);
  if (root.empty() || IsProtectedFolder(root)) {
    host.Ask(Format(kProtectedFormat, given), kFailureCaption, MB_OK | MB_ICONWARNING);
    return kExitNotAnInstall;
  }
  if (!LooksLikeInstallRoot(root)) {
    host.Ask(Format(kNotAnInstallFormat, given), kFailureCaption, MB_OK | MB_ICONWARNING);
    return kExitNotAnInstall;
  }

  host.CloseGameBox();

  const std::wstring storeSetting = ReadStorePath(root);
  const bool storeExists = !storeSetting.empty() && IsFolder(storeSetting);
  const std::wstring store = storeExists ? NormalizeFolder(storeSetting) : std::wstring();
  bool deleteGames = false;
  if (storeExists) {
    deleteGames = host.Ask(kKeepGamesText, kKeepGamesCaption, MB_OKCANCEL | MB_ICONQUESTION) != IDOK;
  }

  // Built before anything is deleted: the version comes from the install's own core.
  const std::wstring url = host.StatisticUrl(host.ProductVersion(root + L"\\Program\\Lumora.dll"));

  if (deleteGames) {
    RemoveEntries(root, InstallEntries(), std::wstring());
    // A store folder that is a system folder or another program's keeps everything: its
    // "Games" may not be ours.
    if (!IsForeignManagedFolder(store, root)) RemoveEntries(store, StoreEntries(), std::wstring());
    const std::wstring appData = host.AppDataFolder();
    if (!appData.empty()) DeleteFolderInside(appData + L"\\Qorvinia", appData);
    // The store folder may have lived inside the root, which is removable only now.
    RemoveDirectoryW(root.c_str());
  } else {
    RemoveEntries(root, InstallEntries(), store);
  }

  // The install's own uninstaller, running as this second stage (a machine-wide install), cannot
  // delete itself; it and the root it leaves go at the next restart.
  const std::wstring program = NormalizeFolder(host.ProgramPath());
  if (!program.empty() && SamePath(program, root + L"\\" + kProgramName)) {
    host.DeleteAtRestart(program);
    host.DeleteAtRestart(root);
  }

  host.SendStatistic(url);
  return kExitDone;
}

int RunUninstaller(Host& host, const wchar_t* commandLine) {
  const Arguments arguments = ParseArguments(commandLine);
  return arguments.secondStage ? RunSecondStage(host, arguments)
                               : RunFirstStage(host, commandLine);
}

}  // namespace qorvin::uninstall
