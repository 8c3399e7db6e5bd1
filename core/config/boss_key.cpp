// The boss key: Alt plus one character, registered as hot key 0xC001 on the hidden window. The
// core only registers it and tells the skin (BossKeyOk) and the other processes (command
// 10008) whether it holds the key; what the key does is up to them.
#include "lumora_core.h"
#include "zkdata_library.h"

namespace qorvin {

void CLumoraCore::ReadBossKey() {
  // Only the first character counts. An empty text, or a character outside printable ASCII (0x20
  // to 0x7E), falls back to Q.
  const std::wstring text = ReadConfig(L"cfg", L"BossKey", L"Q", MAX_PATH);
  wchar_t key = text.empty() ? L'\0' : text[0];
  if (key < 0x20 || key > 0x7E) key = L'Q';
  // CharUpperW, given a character in place of a pointer, converts just that character, so 'q' is
  // stored as 'Q'.
  bossKey_ = static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(key)))));
}

LONG CLumoraCore::RegisterBossKey() {
  const HWND window = window_.hwnd();
  bool registered = false;
  if (window) {
    if (!bossKeyAtom_) bossKeyAtom_ = GlobalAddAtomW(L"LumoraCore");
    // Registering again over our own registration would fail although we hold the key.
    if (bossKeyRegistered_) UnregisterHotKey(window, kBossKeyHotKeyId);
    bossKeyRegistered_ = false;
    // The stored character is passed as the virtual-key code together with Alt. A zero key is
    // never registered.
    registered = bossKey_ != 0 && RegisterHotKey(window, kBossKeyHotKeyId, MOD_ALT, bossKey_) != FALSE;
  }
  // On failure the other processes hear 0, and the skin is not told.
  if (!registered) {
    SendBossKeyResult(0);
    return 0;
  }
  bossKeyRegistered_ = true;
  // Only a key that registered is written back to cfg/BossKey, upper-cased, so the next
  // ReadBossKey starts from it.
  const wchar_t upper = static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(bossKey_)))));
  const wchar_t text[2] = {upper, 0};
  const std::wstring path = ConfigPath();
  if (!path.empty()) WritePrivateProfileStringW(L"cfg", L"BossKey", text, path.c_str());
  VARIANT key;
  VariantInit(&key);
  V_VT(&key) = VT_UI4;
  V_UI4(&key) = bossKey_;
  (void)Notify(L"BossKeyOk", &key);
  // On success both the skin (the key as VT_UI4) and the other processes (command 10008) are told.
  SendBossKeyResult(bossKey_);
  return 1;
}

// Unregisters without checking bossKeyRegistered_. With announce set, command 10004 follows,
// carrying this process's id.
void CLumoraCore::UnregisterBossKey(bool announce) {
  if (window_.hwnd()) UnregisterHotKey(window_.hwnd(), kBossKeyHotKeyId);
  bossKeyRegistered_ = false;
  if (announce) SendBossKeyReleased();
}

void CLumoraCore::SendBossKeyResult(DWORD key) {
  ZkDataRef command = ZkDataLibrary::Instance().Create();
  if (!command) return;
  // BossKeyResult is the key on success and 0 otherwise, sent with GameID 0 and the box's hall id.
  if (key) (void)command.Item("BossKeyResult").SetInt(static_cast<uint32_t>(key));
  else (void)command.Item("BossKeyResult").SetInt(static_cast<int32_t>(0));
  (void)command.Item("GameID").SetInt(static_cast<int32_t>(0));
  (void)command.Item("HallID").SetInt(static_cast<int32_t>(kGameBoxHallId));
  (void)SendCommand(10008, command);
}

void CLumoraCore::SendBossKeyReleased() {
  ZkDataRef command = ZkDataLibrary::Instance().Create();
  if (!command) return;
  (void)command.Item("GameID").SetInt(static_cast<int32_t>(0));
  (void)command.Item("HallID").SetInt(static_cast<int32_t>(kGameBoxHallId));
  (void)command.Item("ProcessID").SetInt(static_cast<uint32_t>(GetCurrentProcessId()));
  (void)SendCommand(10004, command);
}

HRESULT CLumoraCore::GetBossKey(const VARIANT&, const VARIANT&, VARIANT* result) {
  if (result) {
    VariantClear(result);
    V_VT(result) = VT_I1;
    // Only the low byte is returned, as a one-byte char.
    V_I1(result) = static_cast<CHAR>(bossKey_ & 0xFF);
  }
  return S_OK;
}

HRESULT CLumoraCore::SetBossKey(const VARIANT& p1, const VARIANT&, VARIANT* result) try {
  if (V_VT(&p1) != VT_BSTR) return E_INVALIDARG;
  // Only the first character is taken, unchecked. A null or empty BSTR gives key 0, which
  // RegisterBossKey then rejects, answering 0.
  const wchar_t key = V_BSTR(&p1) ? V_BSTR(&p1)[0] : L'\0';
  if (key != bossKey_) {
    if (window_.hwnd()) UnregisterHotKey(window_.hwnd(), kBossKeyHotKeyId);
    bossKeyRegistered_ = false;
    bossKey_ = key;
  }
  // Runs even when the key is unchanged, which renews the registration and repeats its
  // notifications.
  const LONG registered = RegisterBossKey();
  if (result) {
    VariantClear(result);
    V_VT(result) = VT_I4;
    V_I4(result) = registered;
  }
  return S_OK;
}
CATCH_RETURN()

}  // namespace qorvin
