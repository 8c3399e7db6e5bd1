// The flash view control of the engine: a child window of the skin window that plays one of the
// demo's flash files (a small text file of our own, see ParseFlashMovie). Its animation runs on
// a clock read from QueryPerformanceCounter, so whatever changes what this process sees as the
// performance counter (the flash hall's speed and pause control) visibly changes the animation;
// window timers only ask for repaints. When the file names a tone and the machine has an audio
// output, the view also plays a short tone once a second through the process's own audio
// output, so switching the process's audio session off silences it.
//
// Script members (host.addFlashView(x, y, w, h) returns the object):
//   load(path)   plays the file; true when it could be read and parsed
//   stop()       ends the animation and the tone
//   clock        the animation's own clock in milliseconds since load (0 when nothing plays)
//   frames       frames painted since load
//   playing      whether a movie plays
//   title        the movie's title
//   tone         whether the tone plays (false without an audio output)
//   audioOutput  whether the machine has an audio output to play a tone on
//   pointAt()    moves the mouse cursor onto the view's centre (for unattended walks)
//
// Threads: everything runs on the UI thread that owns the skin window.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <string>
#include <vector>

#include "dispatch_object.h"
#include "window_impl.h"

namespace qorvin::velum {

struct FlashMovie {
  std::wstring title;
  COLORREF color = RGB(48, 128, 224);
  LONG speed = 200;  // pixels per animation second
  LONG tone = 0;     // Hz; 0 for none
};

// Parses a flash file: the first line is "QFLASH 1", then "key=value" lines (title, color as
// six hex digits RRGGBB, speed in pixels per second, tone in Hz). Unknown keys are ignored; a
// value out of range fails the file.
[[nodiscard]] bool ParseFlashMovie(const std::string& bytes, FlashMovie* movie);

class FlashView final : public DispatchObject, public WindowImpl<FlashView> {
 public:
  // Creates the view's window inside `parent`; null when it cannot.
  static FlashView* Create(HWND parent, int x, int y, int width, int height) noexcept;

  // The animation clock in milliseconds since load, read now.
  LONGLONG ClockMs() const noexcept;

 protected:
  HRESULT InvokeMember(DISPID id, const ScriptArgs& args, VARIANT* result) override;

 private:
  FlashView() noexcept;
  ~FlashView() override;

  // The window procedure (window_impl.h). The window holds the creation reference and gives it
  // back at WM_NCDESTROY, after stopping the movie.
  friend class WindowImpl<FlashView>;
  static FlashView* AttachWindow(HWND hwnd, const CREATESTRUCTW& create) noexcept;
  LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void OnFinalMessage(HWND) noexcept;
  void Paint() noexcept;
  bool Load(const std::wstring& path);
  void Stop() noexcept;
  void StartTone() noexcept;
  void StopTone() noexcept;

  HWND hwnd_ = nullptr;  // the window holds one reference on this object until it is destroyed
  FlashMovie movie_;
  bool playing_ = false;
  LONGLONG start_ = 0;  // performance counter at load
  LONGLONG frequency_ = 1;
  LONG frames_ = 0;
  HWAVEOUT wave_ = nullptr;
  WAVEHDR header_ = {};
  std::vector<short> samples_;
};

}  // namespace qorvin::velum
