// Core Audio behind the flash hall's mute switch.
#include "session_mute.h"

#include <audiopolicy.h>
#include <propidl.h>
#include <propsys.h>

namespace qorvin::audio {
namespace {

// The endpoint's device description ({B3F8FA53-0004-438E-9003-51A46E139BFC}, 2): an endpoint
// that cannot name itself is not one the user could hear.
const PROPERTYKEY kDeviceDescription = {
    {0xb3f8fa53, 0x0004, 0x438e, {0x90, 0x03, 0x51, 0xa4, 0x6e, 0x13, 0x9b, 0xfc}}, 2};

const CLSID kMMDeviceEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
const IID kIMMDeviceEnumerator = {0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};
const IID kIAudioSessionManager = {0xbfa971f1, 0x4d5e, 0x40bb, {0x93, 0x5e, 0x96, 0x70, 0x39, 0xbf, 0xbe, 0xe4}};

}  // namespace

void CSessionMute::Prepare() noexcept {
  Release();
  // On a thread that already has an apartment this fails harmlessly and must then not be
  // balanced by an uninitialise of ours.
  comInitialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  if (FAILED(CoCreateInstance(kMMDeviceEnumerator, nullptr, CLSCTX_ALL, kIMMDeviceEnumerator,
                              enumerator_.put_void())))
    return;
  if (FAILED(enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection_.put()))) return;
  UINT count = 0;
  if (FAILED(collection_->GetCount(&count))) return;
  for (UINT i = 0; i < count; ++i) {
    com_ptr<IMMDevice> device;
    if (FAILED(collection_->Item(i, device.put()))) return;
    com_ptr<IPropertyStore> properties;
    if (FAILED(device->OpenPropertyStore(STGM_READ, properties.put()))) return;
    PROPVARIANT description;
    PropVariantInit(&description);
    const HRESULT hr = properties->GetValue(kDeviceDescription, &description);
    PropVariantClear(&description);
    if (FAILED(hr)) return;
    try {
      endpoints_.push_back(std::move(device));
    } catch (...) {
      return;
    }
  }
}

void CSessionMute::Release() noexcept {
  endpoints_.clear();
  collection_.reset();
  enumerator_.reset();
  if (comInitialised_) {
    CoUninitialize();
    comInitialised_ = false;
  }
}

size_t CSessionMute::SetSoundOn(bool soundOn) noexcept {
  soundOn_ = soundOn;
  size_t done = 0;
  for (const auto& endpoint : endpoints_) {
    com_ptr<IAudioSessionManager> sessions;
    if (FAILED(endpoint->Activate(kIAudioSessionManager, CLSCTX_INPROC_SERVER, nullptr, sessions.put_void())))
      continue;
    com_ptr<ISimpleAudioVolume> volume;
    // The default session of this process only (no session GUID, not cross-process).
    if (FAILED(sessions->GetSimpleAudioVolume(nullptr, 0, volume.put()))) continue;
    if (SUCCEEDED(volume->SetMute(soundOn ? FALSE : TRUE, nullptr))) ++done;
  }
  return done;
}

}  // namespace qorvin::audio
