// The method table of CLumoraCore: all 52 names of the game box core, each with its handler.
#include "lumora_core.h"

namespace qorvin {

// kRows is a function-local static, so it is built once, on the first call (the language makes
// that initialization thread-safe), and it lives until the program ends; every call passes the
// same array on.
CLumoraCore::Methods::Table CLumoraCore::MethodTable() noexcept {
  using C = CLumoraCore;
  // Each row pairs a method name, spelled in upper case, with a CLumoraCore member. Every handler
  // has to convert to Row's member pointer, as SubInit, Init and Uninit do: each takes two VARIANT
  // inputs and a VARIANT result and returns an HRESULT.
  static const Row kRows[] = {
      {L"SUBINIT", &C::SubInit},
      {L"INIT", &C::Init},
      {L"UNINIT", &C::Uninit},
      {L"DOGAMEOPERATION", &C::DoGameOperationMethod},
      {L"LOADDLL", &C::LoadDll},
      {L"ADDGAME", &C::AddGameMethod},
      {L"DELETEGAME", &C::DeleteGameMethod},
      {L"SWAPGAMEORDER", &C::SwapGameOrderMethod},
      {L"RESETGAMEORDER", &C::ResetGameOrderMethod},
      {L"RESETGAMEORDERBYGAMEID", &C::ResetGameOrderByGameIdMethod},
      {L"STARTGAME", &C::StartGameMethod},
      {L"STARTGAMEFROMFLASH", &C::StartGameFromFlashMethod},
      {L"STARTRECGAME", &C::StartRecGameMethod},
      {L"GETVERSIONSTRING", &C::GetVersionString},
      {L"GETAUTOSTARTSTATUS", &C::GetAutoStartStatus},
      {L"SETAUTOSTART", &C::SetAutoStart},
      {L"SUBMITFEEDBACKSTRING", &C::SubmitFeedbackString},
      {L"GETBOSSKEY", &C::GetBossKey},
      {L"SETBOSSKEY", &C::SetBossKey},
      {L"GETMODULELATESTVERSION", &C::GetModuleLatestVersion},
      {L"DOWNLOADMODULELATESTVERSION", &C::DownloadModuleLatestVersion},
      {L"STOPDOWNLOADMODULELATESTVERSION", &C::StopDownloadModuleLatestVersion},
      {L"INSTALLMODULELATESTVERSION", &C::InstallModuleLatestVersion},
      {L"CLOSEALLGAME", &C::CloseAllGameMethod},
      {L"ISAUTOSTART", &C::IsAutoStart},
      {L"ONMAINADCLICK", &C::OnMainAdClick},
      {L"REPORTMAINADSTAT", &C::ReportMainAdStat},
      {L"GETFLASHCONTAINERFILEPATH", &C::GetFlashContainerFilePath},
      {L"GETBIGFLASHVIEWFILEPATH", &C::GetBigFlashViewFilePath},
      {L"CANLOGOUT", &C::CanLogoutMethod},
      {L"RELOCATEMEMORY", &C::RelocateMemory},
      {L"INSTALLGAMEHALLFILE", &C::InstallGameHallFileMethod},
      {L"GETPEERID", &C::GetPeerIdMethod},
      {L"CHECKMODULEAUTOUPDATE", &C::CheckModuleAutoUpdate},
      {L"CONTINUEUPDATEPROC", &C::ContinueUpdateProc},
      {L"STARTGETHOTGAME", &C::StartGetHotGame},
      {L"OPENINSTALLFOLDER", &C::OpenInstallFolder},
      {L"MODIFYGAMEITEMINFO", &C::ModifyGameItemInfoMethod},
      {L"ONDRAGGAMEITEM", &C::OnDragGameItem},
      {L"GETCONFIG", &C::GetConfig},
      {L"SETCONFIG", &C::SetConfig},
      {L"CHANGEHOTGAMECLS", &C::ChangeHotGameCls},
      {L"OPENGAMEPATH", &C::OpenGamePathMethod},
      {L"CREATESHORTCUT", &C::CreateShortcutMethod},
      {L"GETGAMEINFO", &C::GetGameInfoMethod},
      {L"FEEDBACK", &C::Feedback},
      {L"CHANGESTOREPATH", &C::ChangeStorePath},
      {L"GETCHANGEFOLDERSTATE", &C::GetChangeFolderState},
      {L"CANCELCHANGEFOLDER", &C::CancelChangeFolder},
      {L"GETREALFILE", &C::GetRealFileMethod},
      {L"SETSPEEDLIMIT", &C::SetSpeedLimit},
      {L"ADDSTAT", &C::AddStat},
  };
  // The count comes from the array itself, so adding or dropping a row without changing 52 stops
  // the build; with 53 rows, for example, the assertion fails. A new name needs a row here, a
  // handler declared in CLumoraCore and the new count.
  static_assert(sizeof kRows / sizeof kRows[0] == 52, "the game box core has 52 methods");
  // Because kRows is static, anything MakeTable keeps that points into it stays valid for the
  // program's life.
  return Methods::MakeTable(kRows);
}

}  // namespace qorvin
