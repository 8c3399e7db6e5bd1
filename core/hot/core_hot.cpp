// The hot game steps and methods of the game box core: INIT gives CHotGameManager its services
// and the core as owner, UNINIT clears the owner; STARTGETHOTGAME and CHANGEHOTGAMECLS.
#include "deploy_settings.h"
#include "icon_downloader.h"
#include "lumora_core.h"
#include "zkdata_library.h"

namespace qorvin {

void CLumoraCore::InitHotGames() {
  CHotGameManager::Config config;
  config.content_server = L"http://" + deploy::Setting(deploy::Key::StaticServer);
  config.module = ZkDataLibrary::Instance().module();
  config.loader = &ScriptDataLoader::Instance();
  config.icons = &IconDownloader::Instance();
  hotGames_.Init(config, &CLumoraCore::RaiseLibraryEvent, this);
}

void CLumoraCore::ClearHotGames() { hotGames_.Clear(); }

HRESULT CLumoraCore::StartGetHotGame(const VARIANT&, const VARIANT&, VARIANT*) try {
  hotGames_.StartGetHotGame();
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::ChangeHotGameCls(const VARIANT& p1, const VARIANT&, VARIANT*) try {
  // The category is the variant's 32-bit value; a script's number arrives as VT_I4 (or VT_R8).
  VARIANT value;
  VariantInit(&value);
  LONG category = V_I4(&p1);
  if (SUCCEEDED(VariantChangeType(&value, const_cast<VARIANT*>(&p1), 0, VT_I4))) category = V_I4(&value);
  VariantClear(&value);
  hotGames_.ChangeCategory(category);
  return S_OK;
}
CATCH_RETURN()

}  // namespace qorvin
