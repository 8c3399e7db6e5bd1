// The advertisement and tips steps and methods of the game box core: INIT creates CAdManager and
// starts CTipsManager with the install's service hosts, UNINIT stops and destroys them;
// ONMAINADCLICK, REPORTMAINADSTAT, GETFLASHCONTAINERFILEPATH, GETBIGFLASHVIEWFILEPATH.
#include "app_data.h"
#include "deploy_settings.h"
#include "lumora_core.h"
#include "download_place.h"
#include "stat_reporter.h"
#include "text_convert.h"
#include "zkdata_library.h"

namespace qorvin {

void CLumoraCore::CreateAdManager() {
  if (ads_) return;
  CAdManager::Config config;
  config.task_url = "http://" + deploy::SettingA(deploy::Key::AdServer) + "/bd/gamehall/show/adtask.xml";
  config.temp_folder = CFileDownloadManager::GetDownloadTempPath();
  if (!config.temp_folder.empty() && config.temp_folder.back() != '\\') config.temp_folder += '\\';
  // The container is downloaded code for the skin's flash view: it lands with the other
  // advertisement downloads, never in the program folder.
  const std::wstring adsFolder = trust::DownloadFolder(FromAnsi(config.temp_folder), trust::DownloadKind::kAdvertisement);
  if (!adsFolder.empty()) {
    CreateDirectoryW(adsFolder.c_str(), nullptr);
    config.container_path = ToAnsi(adsFolder + L"ZKAdcolumn.swf");
  }
  config.module = ZkDataLibrary::Instance().module();
  ads_ = std::make_unique<CAdManager>(config, &CLumoraCore::RaiseLibraryEvent, this);
}

void CLumoraCore::DestroyAdManager() { ads_.reset(); }

void CLumoraCore::InitTips() {
  CTipsManager::Config config;
  config.url = L"http://" + deploy::Setting(deploy::Key::DynamicServer) + L"/pc_lumora_tips.fcg?v=" + CoreVersion() +
               L"&p=" + CStatReporter::Instance().GetPeerId();
  config.tips_file = GetAppDataFolder() + L"\\Qorvinia\\Config\\Tips.cfg";
  config.module = ZkDataLibrary::Instance().module();
  config.loader = &ScriptDataLoader::Instance();
#ifdef QORVIN_TEST_SWITCHES
  // The demo's scripted walk cannot wait five minutes for its tip: QORVIN_DEMO_TIPS_FIRST_MS
  // (1 to 300000) brings the first fetch forward. Test and demo builds only.
  wchar_t demo[16] = {};
  if (GetEnvironmentVariableW(L"QORVIN_DEMO_TIPS_FIRST_MS", demo, 16) > 0) {
    const long ms = wcstol(demo, nullptr, 10);
    if (ms >= 1 && ms <= 300000) config.first_fetch_ms = static_cast<UINT>(ms);
  }
#endif
  tips_.Init(config, &CLumoraCore::RaiseLibraryEvent, this);
}

void CLumoraCore::StopTips() { tips_.Stop(); }

HRESULT CLumoraCore::OnMainAdClick(const VARIANT&, const VARIANT&, VARIANT*) try {
  if (ads_) ads_->Click();
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::ReportMainAdStat(const VARIANT&, const VARIANT&, VARIANT*) { return S_OK; }

HRESULT CLumoraCore::GetFlashContainerFilePath(const VARIANT&, const VARIANT&, VARIANT* result) try {
  // Once the container exists its path is kept for the rest of the process.
  static std::wstring kept;
  if (kept.empty() && ads_) kept = ads_->ContainerPath();
  if (!result) return S_OK;
  unique_variant value;
  RETURN_IF_FAILED(value.set_bstr(kept));
  value.move_to(result);
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::GetBigFlashViewFilePath(const VARIANT&, const VARIANT&, VARIANT* result) try {
  if (!result) return S_OK;
  unique_variant value;
  RETURN_IF_FAILED(value.set_bstr(ads_ ? ads_->BigViewPath() : std::wstring()));
  value.move_to(result);
  return S_OK;
}
CATCH_RETURN()

}  // namespace qorvin
