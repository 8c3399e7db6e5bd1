// The store folder methods of the game box core (CHANGESTOREPATH, GETCHANGEFOLDERSTATE,
// CANCELCHANGEFOLDER) over its StoreFolderMover, and the end of a committed move that an exit or
// a crash interrupted, finished at INIT. The move's source must be the configured store folder
// ("StorePath" of "MD.cfg"); the move itself sets "StorePath" to the new folder when it commits,
// before anything of the old folder is deleted. Its journal is "StoreMove.journal" in the
// user's "Qorvinia" folder.
#include <windows.h>
#include <shlobj.h>

#include "app_data.h"
#include "lumora_core.h"
#include "module_path.h"
#include "script_members.h"

namespace qorvin {

namespace {

std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return std::wstring();
  return path;
}

// What every move of this core shares: where the records and the journal are, and the folders
// no move may take away.
StoreFolderMover::Request StoreMoveRequest(const std::wstring& config, const std::wstring& gameDataRoot) {
  StoreFolderMover::Request request;
  request.game_data_root = gameDataRoot.empty() ? GetAppDataFolder() + L"\\Qorvinia\\GameManager" : gameDataRoot;
  request.config_file = config;
  const std::wstring appData = GetAppDataFolder();
  if (!appData.empty()) request.journal = appData + L"\\Qorvinia\\StoreMove.journal";
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const size_t cut = config.find_last_of(L'\\');  // "MD.cfg" beside the program folder
  const std::wstring program = cut == std::wstring::npos ? std::wstring() : config.substr(0, cut);
  request.protected_folders = {windows, ShellFolder(CSIDL_PROFILE), appData, request.game_data_root,
                               ShellFolder(CSIDL_PROGRAM_FILES), program};
  return request;
}

}  // namespace

void CLumoraCore::ResumeStoreMove() { (void)storeMover_.Resume(StoreMoveRequest(ConfigPath(), gameDataRoot_)); }

HRESULT CLumoraCore::ChangeStorePath(const VARIANT& p1, const VARIANT& p2, VARIANT*) try {
  if (V_VT(&p1) != VT_BSTR || V_VT(&p2) != VT_BSTR) return E_INVALIDARG;
  StoreFolderMover::Request request = StoreMoveRequest(ConfigPath(), gameDataRoot_);
  request.source.assign(V_BSTR(&p1) ? V_BSTR(&p1) : L"");
  request.destination.assign(V_BSTR(&p2) ? V_BSTR(&p2) : L"");
  request.configured = ReadConfig(L"Setting", L"StorePath", L"", 260);
  // A move that cannot start is told by the progress (state -1 and its "error"), as a refusal
  // is: the call itself succeeds whenever its arguments are strings.
  (void)storeMover_.Start(request);
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::GetChangeFolderState(const VARIANT&, const VARIANT&, VARIANT* result) try {
  if (!result) return E_INVALIDARG;
  com_ptr<IDispatchEx> state = ScriptDataLoader::Instance().NewObject();
  if (!state) return E_FAIL;
  RETURN_IF_FAILED(PutScriptInt(state.get(), L"state", storeMover_.phase()));
  RETURN_IF_FAILED(PutScriptInt(state.get(), L"copyprogress", storeMover_.copy_progress()));
  RETURN_IF_FAILED(PutScriptInt(state.get(), L"updateprogress", 1));
  const std::wstring error = storeMover_.last_error();
  if (!error.empty()) RETURN_IF_FAILED(PutScriptText(state.get(), L"error", error));
  VariantClear(result);
  V_VT(result) = VT_DISPATCH;
  V_DISPATCH(result) = state.detach();
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::CancelChangeFolder(const VARIANT&, const VARIANT&, VARIANT*) try {
  storeMover_.Cancel();
  return S_OK;
}
CATCH_RETURN()

}  // namespace qorvin
