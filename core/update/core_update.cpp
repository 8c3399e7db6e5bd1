// The game box core's module update methods and its SUBINIT pending-update check: the
// process-wide CModuleUpdate, built on first use from this process (install root, program
// folder, command line, Lumora.dll's versions, peer id, update service, the download engine's
// temporary folder), and the core as the object that raises its events to the skin.
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "lumora_core.h"
#include "module_update.h"
#include "module_version.h"
#include "path_util.h"
#include "deploy_settings.h"
#include "result_macros.h"
#include "script_data_loader.h"
#include "stat_reporter.h"
#include "text_convert.h"
#include "zkdata_library.h"
#include "zkdata_to_script.h"

namespace qorvin {
namespace {

// GetModuleFileNameW returns the buffer size when it truncates, so the buffer doubles (260, 520,
// …) until the name fits; a return of 0 means failure and gives an empty path.
std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

core::ModuleUpdateEnvironment ThisProcess() {
  core::ModuleUpdateEnvironment env;
  const std::wstring program = ProgramPath();
  const std::wstring programFolder = FolderOf(program);
  env.programFolder = ToAnsi(programFolder);
  // The install root is FolderOf applied twice to the program path, with a trailing backslash
  // added.
  env.installRoot = ToAnsi(FolderOf(programFolder) + L"\\");
  int count = 0;
  // argv[0] is used only when it is an absolute path, otherwise the module path is used; each
  // later argument is followed by one space and is not quoted again. argv is freed with LocalFree.
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    env.launchExePath = ToAnsi(count > 0 && !PathIsRelativeW(argv[0]) ? std::wstring(argv[0]) : program);
    for (int i = 1; i < count; ++i) env.launchExeParam += ToAnsi(argv[i]) + " ";
    LocalFree(argv);
  } else {
    env.launchExePath = ToAnsi(program);
  }
  // The address of a static in this module lets ModulePathOf find the module that holds this code,
  // whose versions are read below.
  static const int kAnchor = 0;
  const std::wstring lumora = ModulePathOf(&kAnchor);
  std::wstring version;
  env.fileVersion = GetModuleFileVersion(lumora, &version) ? ToAnsi(version) : "0.0.0.0";
  env.productVersion = GetModuleProductVersion(lumora, &version) ? ToAnsi(version) : "0.0.0.0";
  env.peerId = ToAnsi(CStatReporter::Instance().GetPeerId());
  env.updateHost = ToAnsi(deploy::Setting(deploy::Key::UpdateServer));
  env.tempPath = CFileDownloadManager::GetDownloadTempPath();
  // newValue makes an empty data object each time the update needs to decode a service answer.
  env.newValue = [] { return ZkDataLibrary::Instance().Create(); };
  return env;
}

core::CModuleUpdate* g_update = nullptr;  // set once the update exists (core's thread only)

// One per process, made on first use and destroyed at unload.
core::CModuleUpdate& ModuleUpdate() {
  // A function-local static is built once, on the first call, from ThisProcess(); every call sets
  // g_update to it again.
  static core::CModuleUpdate update(ThisProcess());
  g_update = &update;
  return update;
}

}  // namespace

// Detaching stops the update from raising events through this owner; if the update was never
// built, there is nothing to detach.
CoreUpdateOwner::~CoreUpdateOwner() {
  if (g_update) g_update->DetachOwner(this);
}

// The HRESULT from Notify is ignored, so a failed event never stops the update flow.
void CoreUpdateOwner::RaiseUpdateEvent(const wchar_t* event, const VARIANT* param1, const VARIANT* param2) {
  (void)core_->Notify(event, param1, param2);
}

// result starts as VT_EMPTY, so an empty answer reaches the skin as an empty value.
void CoreUpdateOwner::AnswerToScript(const ZkDataRef& answer, VARIANT* result) {
  VariantInit(result);
  if (!answer.empty()) (void)ZkDataToScript(ScriptDataLoader::Instance()).Convert(answer.get(), result);
}

core::ModuleUpdateOwner* CLumoraCore::UpdateEvents() { return &updateOwner_; }

bool CLumoraCore::ApplyPendingUpdate() { return ModuleUpdate().PendingUpdateAtStart(); }

HRESULT CLumoraCore::CheckModuleAutoUpdate(const VARIANT&, const VARIANT&, VARIANT*) try {
  ModuleUpdate().CheckAutoUpdate(UpdateEvents());
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::ContinueUpdateProc(const VARIANT&, const VARIANT&, VARIANT* result) try {
  UpdateEvents();
  const int32_t answer = ModuleUpdate().ContinueUpdateProc();
  // result is optional; when given it is cleared first, then set to 1 if the update window already
  // exists, or to 0 once the update run has started.
  if (result) {
    VariantClear(result);
    result->vt = VT_I4;
    result->lVal = answer;
  }
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::GetModuleLatestVersion(const VARIANT&, const VARIANT&, VARIANT*) try {
  ModuleUpdate().GetLatestVersion(UpdateEvents());
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::DownloadModuleLatestVersion(const VARIANT&, const VARIANT&, VARIANT*) try {
  ModuleUpdate().DownloadLatestVersion();
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::StopDownloadModuleLatestVersion(const VARIANT&, const VARIANT&, VARIANT*) try {
  ModuleUpdate().StopDownloadLatestVersion();
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::InstallModuleLatestVersion(const VARIANT&, const VARIANT&, VARIANT*) try {
  ModuleUpdate().InstallLatestVersion();
  return S_OK;
}
CATCH_RETURN()

}  // namespace qorvin
