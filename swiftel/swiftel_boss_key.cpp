// The boss key of the flash game window: Alt plus a key from the settings, registered by one
// window at a time. A window that gets the key tells the others its key code (command 10008);
// one that fails tells them 0, tries once more 300 ms later and otherwise adopts the key code
// another window reports. When another hall's window ends (10004) the key may have come free,
// so the registration is tried again.
//
// Threads: the peer's receiver thread only posts what it received to the component's window;
// registration, events and answers run on the component's thread, where the hot key belongs.
#include "swiftel_core.h"

#include <memory>

#include "swiftel_util.h"
#include "variant_holders.h"
#include "zkdata_library.h"

namespace qorvin {
namespace {

// Posted by the receiver thread: lParam a BossKeyNews the window takes over.
constexpr UINT kBossKeyNewsMessage = WM_APP + 10;
// Posted by the receiver thread: another window of hall wParam ended.
constexpr UINT kWindowClosedMessage = WM_APP + 11;

struct BossKeyNews {
  LONG hall;
  std::wstring game;
  DWORD key;
};

}  // namespace

void CSwiftelCore::ReadBossKeySetting() {
  const std::wstring text = flash::ProfileString(settingsPath_, L"cfg", L"BossKey", L"");
  wchar_t key = text.empty() ? L'Q' : towupper(text[0]);
  if (key < 32 || key > 126) key = L'Q';
  bossKeyCode_ = key;
}

void CSwiftelCore::SendBossKeyResult(DWORD keyCode) noexcept try {
  ZkDataRef news = ZkDataLibrary::Instance().Create();
  news.Item("BossKeyResult").SetInt(static_cast<uint32_t>(keyCode));
  news.Item("GameID").SetText(commandLine_.gameId.c_str());
  news.Item("HallID").SetInt(static_cast<int32_t>(flash::kFlashHallId));
  (void)peer_.SendCommand(flash::kCmdBossKey, news);
} catch (...) {
}

void CSwiftelCore::RegisterBossKey() {
  if (!window_) return;  // no window to take the key: nothing happens
  if (holdsBossKey_) UnregisterHotKey(window_, kBossKeyId);
  if (RegisterHotKey(window_, kBossKeyId, MOD_ALT, bossKeyCode_)) {
    holdsBossKey_ = true;
    bossKeyKnown_ = true;
    const wchar_t key[2] = {static_cast<wchar_t>(bossKeyCode_), L'\0'};
    WritePrivateProfileStringW(L"cfg", L"BossKey", key, settingsPath_.c_str());
    unique_variant code;
    V_VT(code.get()) = VT_UI4;
    V_UI4(code.get()) = bossKeyCode_;
    (void)Notify(L"BossKeyOk", code.get());
    SendBossKeyResult(bossKeyCode_);
  } else {
    holdsBossKey_ = false;
    SendBossKeyResult(0);
    SetTimer(window_, kBossKeyTimer, 300, nullptr);
  }
}

void CSwiftelCore::OnBossKeyTimer() {
  KillTimer(window_, kBossKeyTimer);
  ReadBossKeySetting();
  const bool knownBefore = bossKeyKnown_;
  RegisterBossKey();
  // The retry does not arm itself again.
  KillTimer(window_, kBossKeyTimer);
  if (holdsBossKey_) return;  // it has said BossKeyOk itself
  if (knownBefore || bossKeyKnown_) {
    unique_variant code;
    V_VT(code.get()) = VT_UI4;
    V_UI4(code.get()) = bossKeyCode_;
    (void)Notify(L"BossKeyOk", code.get());
  } else {
    (void)Notify(L"BossKeyFail");
  }
}

void CSwiftelCore::HandleBossKeyNews(LONG hallId, const std::wstring& gameId, DWORD keyCode) {
  // Our own news, echoed by a window of the same game, changes nothing.
  if (hallId == flash::kFlashHallId && gameId == commandLine_.gameId) return;
  if (keyCode != 0) {
    // Another window holds the key: it is the one in use.
    if (window_) UnregisterHotKey(window_, kBossKeyId);
    bossKeyCode_ = keyCode;
    bossKeyKnown_ = true;
    if (window_) KillTimer(window_, kBossKeyTimer);
    unique_variant code;
    V_VT(code.get()) = VT_UI4;
    V_UI4(code.get()) = keyCode;
    (void)Notify(L"BossKeyOk", code.get());
  } else if (holdsBossKey_) {
    SendBossKeyResult(bossKeyCode_);
  }
}

void CSwiftelCore::OnWindowClosed(LONG hallId) noexcept {
  if (hallId != flash::kFlashHallId) PostMessageW(window_, kWindowClosedMessage, static_cast<WPARAM>(hallId), 0);
}

void CSwiftelCore::OnBossKeyNews(LONG hallId, const std::wstring& gameId, DWORD keyCode) noexcept try {
  auto news = std::make_unique<BossKeyNews>(BossKeyNews{hallId, gameId, keyCode});
  if (PostMessageW(window_, kBossKeyNewsMessage, 0, reinterpret_cast<LPARAM>(news.get()))) news.release();
} catch (...) {
}

bool CSwiftelCore::OnBossKeyMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept try {
  switch (message) {
    case kBossKeyNewsMessage: {
      std::unique_ptr<BossKeyNews> news(reinterpret_cast<BossKeyNews*>(lParam));
      if (news && initialised_) HandleBossKeyNews(news->hall, news->game, news->key);
      return true;
    }
    case kWindowClosedMessage:
      if (initialised_) {
        ReadBossKeySetting();
        RegisterBossKey();
      }
      return true;
    case WM_TIMER:
      if (wParam != kBossKeyTimer) return false;
      OnBossKeyTimer();
      return true;
    case WM_HOTKEY:
      return true;  // the window program's skin hides the window; nothing to do here
    default:
      return false;
  }
} catch (...) {
  return true;
}

}  // namespace qorvin
