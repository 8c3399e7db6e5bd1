// The mute switch over Core Audio in this test process. Where the platform offers render
// endpoints, the mute state of this process's session is read back on each of them through an
// enumeration of the test's own; where it offers none, the switch succeeds and mutes nothing.
#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "com_ptr.h"
#include "session_mute.h"

namespace qorvin::audio {
namespace {

// The mute state of this process's default session on every active render endpoint that
// gives one.
std::vector<BOOL> SessionMuteStates() {
  std::vector<BOOL> states;
  com_ptr<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              enumerator.put_void())))
    return states;
  com_ptr<IMMDeviceCollection> devices;
  UINT count = 0;
  if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.put())) ||
      FAILED(devices->GetCount(&count)))
    return states;
  for (UINT i = 0; i < count; ++i) {
    com_ptr<IMMDevice> device;
    com_ptr<IAudioSessionManager> sessions;
    com_ptr<ISimpleAudioVolume> volume;
    BOOL muted = FALSE;
    if (SUCCEEDED(devices->Item(i, device.put())) &&
        SUCCEEDED(device->Activate(__uuidof(IAudioSessionManager), CLSCTX_INPROC_SERVER, nullptr,
                                   sessions.put_void())) &&
        SUCCEEDED(sessions->GetSimpleAudioVolume(nullptr, 0, volume.put())) && SUCCEEDED(volume->GetMute(&muted)))
      states.push_back(muted);
  }
  return states;
}

TEST(SessionMuteTest, TheFlagSwitchesThisProcessSessionOnEveryEndpoint) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    CSessionMute mute;
    mute.Prepare();
    const size_t endpoints = SessionMuteStates().size();
    ::testing::Test::RecordProperty("render_endpoints", static_cast<int>(endpoints));
    // false switches the sound off, true switches it on (the hall's established sense).
    EXPECT_EQ(mute.SetSoundOn(false), endpoints);
    EXPECT_FALSE(mute.soundOnFlag());
    for (const BOOL muted : SessionMuteStates()) EXPECT_TRUE(muted);
    EXPECT_EQ(mute.SetSoundOn(true), endpoints);
    EXPECT_TRUE(mute.soundOnFlag());
    for (const BOOL muted : SessionMuteStates()) EXPECT_FALSE(muted);

    mute.Release();
    EXPECT_EQ(mute.endpointCount(), 0u);
    EXPECT_EQ(mute.SetSoundOn(false), 0u);  // after release: nothing to switch, no failure
  }
  CoUninitialize();
}

TEST(SessionMuteTest, PreparingOnASingleThreadedApartmentLeavesItsInitialisationAlone) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    CSessionMute mute;
    mute.Prepare();
    mute.Release();
  }
  // The apartment is still ours: a second initialisation of the same kind only counts up.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
}

}  // namespace
}  // namespace qorvin::audio
