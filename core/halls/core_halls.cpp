// The halls part of the game box core: the core's hall manager steps (SUBINIT, UNINIT, the
// command line's hall start and operations), its inter-process command map, its side of the
// hall manager's host interface, and the hall methods of the method table, which check and
// convert their parameters and leave the work to HallManager.
#include <windows.h>

#include "lumora_core.h"
#include "module_path.h"
#include "path_util.h"
#include "script_data_loader.h"
#include "script_to_zkdata.h"
#include "zkdata_library.h"
#include "zkdata_to_script.h"

namespace qorvin {

namespace {

std::wstring HostProgramPath() { return ModulePathOf(nullptr); }

// The hall list: "..\..\Config\Hall\HallList.xml" combined with the host program's full path,
// which is "Config\Hall\HallList.xml" beside the host program's folder.
std::wstring HallListPath() {
  const std::wstring combined = HostProgramPath() + L"\\..\\..\\Config\\Hall\\HallList.xml";
  wchar_t full[MAX_PATH * 2];
  // GetFullPathNameW returns 0 on failure, or the buffer size it needs when the path does not fit,
  // so either case yields an empty path rather than a cut-off one.
  const DWORD n = GetFullPathNameW(combined.c_str(), MAX_PATH * 2, full, nullptr);
  return n && n < MAX_PATH * 2 ? std::wstring(full, n) : std::wstring();
}

// A hall id given as decimal text or as a number.
bool HallIdOf(const VARIANT& value, LONG* hallId) {
  // Text is read with _wtol, so "1000120" gives 1000120, while a null BSTR or text such as "abc"
  // gives 0 and still counts as a hall id.
  if (V_VT(&value) == VT_BSTR) {
    *hallId = V_BSTR(&value) ? static_cast<LONG>(_wtol(V_BSTR(&value))) : 0;
    return true;
  }
  switch (V_VT(&value)) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_DECIMAL: {
      VARIANT number;
      VariantInit(&number);
      // VariantChangeType fails on a value outside the 32-bit range, such as a VT_I8 of
      // 5000000000, and the id is then refused; the VT_I4 result holds nothing that needs
      // clearing.
      if (FAILED(VariantChangeType(&number, const_cast<VARIANT*>(&value), 0, VT_I4))) return false;
      *hallId = V_I4(&number);
      return true;
    }
    default:
      return false;
  }
}

// A null BSTR is the COM empty string, so it becomes an empty std::wstring.
std::wstring BstrText(const VARIANT& value) { return V_BSTR(&value) ? std::wstring(V_BSTR(&value)) : std::wstring(); }

void SetI4(VARIANT* result, LONG value) {
  // Clearing first releases any string or object the caller's result already held before it is
  // overwritten.
  VariantClear(result);
  V_VT(result) = VT_I4;
  V_I4(result) = value;
}

}  // namespace

// ---- manager steps ----------------------------------------------------------------------------

void CLumoraCore::InitHallPeers() {
  // The core is both the manager's host and, through FolderOf, the source of the program folder,
  // which is the host program's own folder.
  halls_.Init(this, ZkDataLibrary::Instance().module(), HallListPath(), FolderOf(HostProgramPath()));
}

void CLumoraCore::CloseHallPeers() { halls_.Close(); }

// Whether the start worked is dropped; this path reports nothing back.
void CLumoraCore::StartHall(LONG hallId, const std::wstring& commandLine) { (void)halls_.Start(hallId, commandLine); }

void CLumoraCore::SendHallOperation(LONG hallId, const wchar_t* operation) {
  std::string op;
  // Each wide character is narrowed by a plain cast, so only ASCII operation names pass unchanged,
  // and a null operation becomes an empty name.
  for (const wchar_t* c = operation; c && *c; ++c) op.push_back(static_cast<char>(*c));
  halls_.SendOperation(hallId, op.c_str());
}

void CLumoraCore::FillHallCommandMap() {
  // Each of the six hall command ids is routed to an OnHallCommand instantiation that carries that
  // id as its template argument.
  auto& map = PeerCommandMap();
  map[halls::kCmdGameStarted] = &CLumoraCore::OnHallCommand<halls::kCmdGameStarted>;
  map[halls::kCmdRemoveGame] = &CLumoraCore::OnHallCommand<halls::kCmdRemoveGame>;
  map[halls::kCmdProcessEnded] = &CLumoraCore::OnHallCommand<halls::kCmdProcessEnded>;
  map[halls::kCmdProcessReport] = &CLumoraCore::OnHallCommand<halls::kCmdProcessReport>;
  map[halls::kCmdIsSaved] = &CLumoraCore::OnHallCommand<halls::kCmdIsSaved>;
  map[halls::kCmdWindowStarted] = &CLumoraCore::OnHallCommand<halls::kCmdWindowStarted>;
}

// ---- halls::HallHost --------------------------------------------------------------------------

bool CLumoraCore::OpenHallPeer(const std::vector<LONG>& partners) noexcept {
  // The peer opens as the game box product, with the hall ids the manager passes as its partners.
  return SUCCEEDED(OpenPeer(halls::kGameBoxProduct, partners, this));
}

void CLumoraCore::CloseHallPeer() noexcept { ClosePeer(); }

bool CLumoraCore::SendHallCommand(LONG commandId, const ZkDataRef& command, LONG target) noexcept {
  return SendCommand(commandId, command, target);
}

void CLumoraCore::RaiseHallEvent(const wchar_t* event, const VARIANT* p1, const VARIANT* p2) noexcept {
  (void)Notify(event, p1, p2);
}

bool CLumoraCore::ToScript(const ZkDataRef& map, VARIANT* out) noexcept {
  ZkDataToScript convert(ScriptDataLoader::Instance());
  // Success needs a non-empty map, a successful conversion and a script object (VT_DISPATCH) as
  // the result; any other result type counts as failure.
  return map && SUCCEEDED(convert.Convert(map.get(), out)) && V_VT(out) == VT_DISPATCH;
}

CGameManager* CLumoraCore::HallLibrary() noexcept { return library_.library(); }

void CLumoraCore::OnHallGameStarted(IZkData* message) noexcept {
  library_.KeepStartedGame(message);
  // The started game is kept first, so the window's handler of kMsgGameStarted can find it;
  // without a window the message is skipped.
  if (window_.hwnd()) PostMessageW(window_.hwnd(), kMsgGameStarted, 0, 0);
}

void CLumoraCore::PostHallWork() noexcept {
  if (window_.hwnd()) PostMessageW(window_.hwnd(), kMsgHallWork, 0, 0);
}

void CLumoraCore::RegisterBossKeyAgain() noexcept {
  // The boss key setting is read again before it is registered, so the registration uses the
  // current setting.
  ReadBossKey();
  (void)RegisterBossKey();
}

// ---- the hall methods -------------------------------------------------------------------------

HRESULT CLumoraCore::StartGameMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result) try {
  LONG hallId = 0;
  // The first parameter is a hall id as text or a number, the second must be a BSTR of arguments;
  // the result is StartGame's code as VT_I4.
  if (!result || !HallIdOf(p1, &hallId) || V_VT(&p2) != VT_BSTR) return E_INVALIDARG;
  SetI4(result, halls_.StartGame(hallId, BstrText(p2)));
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::StartGameFromFlashMethod(const VARIANT& p1, const VARIANT&, VARIANT* result) try {
  if (!result || V_VT(&p1) != VT_BSTR) return E_INVALIDARG;
  LONG started = 0;
  // A false return from the manager is reported as a bad argument, and the result is left
  // untouched.
  if (!halls_.StartGameFromFlash(BstrText(p1), &started)) return E_INVALIDARG;
  SetI4(result, started);
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::StartRecGameMethod(const VARIANT& p1, const VARIANT&, VARIANT*) try {
  if (V_VT(&p1) != VT_BSTR) return E_INVALIDARG;
  halls_.StartRecGame(BstrText(p1));
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::DoGameOperationMethod(const VARIANT& p1, const VARIANT& p2, VARIANT*) try {
  // Wrong parameter types are answered with S_FALSE rather than an error, while a negative hall id
  // is an invalid argument.
  if (V_VT(&p1) != VT_I4 || V_VT(&p2) != VT_DISPATCH) return S_FALSE;
  if (V_I4(&p1) < 0) return E_INVALIDARG;
  const ZkDataModule* module = ZkDataLibrary::Instance().module();
  // With no data module or a null object, nothing is sent, yet the call still succeeds.
  if (!module || !V_DISPATCH(&p2)) return S_OK;
  ScriptToZkData convert(*module);
  ZkDataRef fields = convert.Convert(V_DISPATCH(&p2));
  // An object that cannot be converted still sends the operation, with an empty map as its fields.
  if (!fields) fields = ZkDataRef::Create(*module);
  halls_.SendOperation(V_I4(&p1), "DoGameOperation", &fields);
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::CloseAllGameMethod(const VARIANT&, const VARIANT&, VARIANT*) try {
  halls_.CloseAllGames();
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::CanLogoutMethod(const VARIANT&, const VARIANT&, VARIANT* result) try {
  if (!result) return E_INVALIDARG;
  const std::wstring name = halls_.CanLogout();
  VariantClear(result);
  V_VT(result) = VT_BSTR;
  // The length is passed so the whole name is copied; an empty name gives a zero-length BSTR, not
  // null.
  V_BSTR(result) = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  return V_BSTR(result) ? S_OK : E_OUTOFMEMORY;
}
CATCH_RETURN()

HRESULT CLumoraCore::InstallGameHallFileMethod(const VARIANT& p1, const VARIANT&, VARIANT*) try {
  const ZkDataModule* module = ZkDataLibrary::Instance().module();
  // Every rejected request here, including a request with no HallID, returns S_OK without
  // installing.
  if (V_VT(&p1) != VT_DISPATCH || !V_DISPATCH(&p1) || !module) return S_OK;
  ScriptToZkData convert(*module);
  const ZkDataRef request = convert.Convert(V_DISPATCH(&p1));
  LONG hallId = 0;
  if (!request || !halls::ReadIntField(request, "HallID", &hallId)) return S_OK;
  // Argv is optional; without it the hall is installed with empty arguments.
  const std::wstring argv = request.HasKey("Argv") ? request.Item("Argv").GetText() : std::wstring();
  halls_.InstallHall(hallId, argv);
  return S_OK;
}
CATCH_RETURN()

}  // namespace qorvin
