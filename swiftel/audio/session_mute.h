// Switching the sound of this process on and off through Core Audio: the audio session of the
// process on every active render endpoint. The endpoints are captured once (at the component's
// INIT) and released at its UNINIT; setting the mute state walks them and skips any endpoint
// whose session manager or session volume cannot be had. The flag keeps the flash hall's
// established sense: true switches the sound on, false switches it off.
//
// Threads: used from the component's thread only.
#pragma once

#include <windows.h>

#include <mmdeviceapi.h>

#include <vector>

#include "com_ptr.h"

namespace qorvin::audio {

class CSessionMute {
 public:
  CSessionMute() noexcept = default;
  CSessionMute(const CSessionMute&) = delete;
  CSessionMute& operator=(const CSessionMute&) = delete;
  ~CSessionMute() { Release(); }

  // Captures the active render endpoints whose property store yields the device description.
  // Any failure keeps the endpoints found so far and ends the search.
  void Prepare() noexcept;
  // Releases the endpoints, the collection and the enumerator.
  void Release() noexcept;

  // Records `soundOn` and sets the session of this process on every captured endpoint to muted
  // when `soundOn` is false and to unmuted when it is true. Returns how many endpoints took it.
  size_t SetSoundOn(bool soundOn) noexcept;

  size_t endpointCount() const noexcept { return endpoints_.size(); }
  bool soundOnFlag() const noexcept { return soundOn_; }

 private:
  com_ptr<IMMDeviceEnumerator> enumerator_;
  com_ptr<IMMDeviceCollection> collection_;
  std::vector<com_ptr<IMMDevice>> endpoints_;
  bool comInitialised_ = false;
  bool soundOn_ = false;
};

}  // namespace qorvin::audio
