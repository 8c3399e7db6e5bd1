// The store folder methods of the game box core (CHANGESTOREPATH, GETCHANGEFOLDERSTATE,
// CANCELCHANGEFOLDER) over its StoreFolderMover. The move's source must be the configured store
// folder ("StorePath" of "MD.cfg"); the skin writes the new "StorePath" once the move is done.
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

}  // namespace

HRESULT CLumoraCore::ChangeStorePath(const VARIANT& p1, const VARIANT& p2, VARIANT*) try {
  if (V_VT(&p1) != VT_BSTR || V_VT(&p2) != VT_BSTR) return E_INVALIDARG;
  StoreFolderMover::Request request;
  request.source.assign(V_BSTR(&p1) ? V_BSTR(&p1) : L"");
  request.destination.assign(V_BSTR(&p2) ? V_BSTR(&p2) : L"");
  request.configured = ReadConfig(L"Setting", L"StorePath", L"", 260);
  request.game_data_root = gameDataRoot_.empty() ? GetAppDataFolder() + L"\\Qorvinia\\GameManager" : gameDataRoot_;
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  std::wstring program = ConfigPath();  // "MD.cfg" beside the program folder
  const size_t cut = program.find_last_of(L'\\');
  program = cut == std::wstring::npos ? std::wstring() : program.substr(0, cut);
  request.protected_folders = {windows, ShellFolder(CSIDL_PROFILE), GetAppDataFolder(), request.game_data_root,
                               ShellFolder(CSIDL_PROGRAM_FILES), program};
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
