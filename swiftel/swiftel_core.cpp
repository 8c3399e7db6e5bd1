// The method table of CSwiftelCore and its handlers for the game's speed, pause and sound.
#include "swiftel_core.h"

#include "call_params.h"
#include "speed_control.h"

namespace qorvin {
namespace {

// Core Audio exists from Windows Vista (6.0) on.
bool HasCoreAudio() noexcept {
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 0;
  DWORDLONG condition = 0;
  condition = VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
  condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION, condition) != FALSE;
}

}  // namespace

CSwiftelCore::Methods::Table CSwiftelCore::MethodTable() noexcept {
  static const Row kRows[] = {
      {L"INIT", &CSwiftelCore::Init},
      {L"UNINIT", &CSwiftelCore::Uninit},
      {L"SETSPEED", &CSwiftelCore::SetSpeed},
      {L"PAUSE", &CSwiftelCore::Pause},
      {L"RESUME", &CSwiftelCore::Resume},
      {L"SETMUTE", &CSwiftelCore::SetMute},
  };
  return Methods::MakeTable(kRows);
}

HRESULT CSwiftelCore::Init(const VARIANT&, const VARIANT&, VARIANT*) noexcept {
  mute_.Prepare();
  return S_OK;
}

HRESULT CSwiftelCore::Uninit(const VARIANT&, const VARIANT&, VARIANT*) noexcept {
  mute_.Release();
  return S_OK;
}

HRESULT CSwiftelCore::SetSpeed(const VARIANT& p1, const VARIANT&, VARIANT*) noexcept {
  const VARIANT& value = ParamValue(p1);
  double factor;
  if (V_VT(&value) == VT_R8) {
    factor = V_R8(&value);
  } else if (V_VT(&value) == VT_I4) {
    factor = static_cast<double>(V_I4(&value));
  } else {
    return E_INVALIDARG;
  }
  return speed::CSpeedControl::Instance().SetSpeed(factor);
}

HRESULT CSwiftelCore::Pause(const VARIANT&, const VARIANT&, VARIANT*) noexcept {
  speed::CSpeedControl::Instance().Pause();
  return S_OK;
}

HRESULT CSwiftelCore::Resume(const VARIANT&, const VARIANT&, VARIANT*) noexcept {
  speed::CSpeedControl::Instance().Resume();
  return S_OK;
}

HRESULT CSwiftelCore::SetMute(const VARIANT& p1, const VARIANT&, VARIANT*) noexcept {
  const VARIANT& value = ParamValue(p1);
  if (V_VT(&value) != VT_BOOL) return E_INVALIDARG;
  const bool soundOn = V_BOOL(&value) != VARIANT_FALSE;
  if (HasCoreAudio()) {
    (void)mute_.SetSoundOn(soundOn);
  } else {
    // Older systems have no per-process session to mute; the hook is made sure of instead (it
    // is installed only once).
    (void)speed::CSpeedControl::Instance().InstallHook();
  }
  return S_OK;
}

}  // namespace qorvin
