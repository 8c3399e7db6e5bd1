// The flash view control; see flash_view.h.
#include "flash_view.h"

#include <cmath>
#include <cstdio>

#include "text_convert.h"
#include "text_util.h"
#include "velum_module.h"
#include "unique_handle.h"

namespace qorvin::velum {

namespace {

// DISPIDs start at 1 and run in order; kMembers pairs each script name with one of them, and
// InvokeMember switches on the same values.
enum : DISPID { kLoad = 1, kStop, kClock, kFrames, kPlaying, kTitle, kTone, kPointAt, kAudioOutput };

const DispatchMember kMembers[] = {
    {L"load", kLoad},       {L"stop", kStop},   {L"clock", kClock}, {L"frames", kFrames},
    {L"playing", kPlaying}, {L"title", kTitle}, {L"tone", kTone},   {L"pointAt", kPointAt},
    {L"audioOutput", kAudioOutput},
};

constexpr wchar_t kClassName[] = L"VelumFlashView";
// Timer id checked in OnMessage; the timer only asks for repaints, while the animation's position
// comes from the performance counter.
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT kFrameMs = 40;
// A flash file is small; anything larger is not one of ours.
constexpr DWORD kMaxFileBytes = 64 * 1024;
// Mono 16-bit PCM at this rate: one second of tone is 22050 samples, 44100 bytes.
constexpr DWORD kSampleRate = 22050;

// Reads the whole file into `bytes`, refusing anything over kMaxFileBytes before the buffer is
// sized. An empty file reads as success with no bytes, which ParseFlashMovie then rejects because
// it never sees the header line.
bool ReadSmallFile(const std::wstring& path, std::string* bytes) {
  const unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file.get(), &size) && size.QuadPart <= kMaxFileBytes;
  if (ok) {
    bytes->resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    ok = bytes->empty() || (ReadFile(file.get(), &(*bytes)[0], static_cast<DWORD>(bytes->size()), &read, nullptr) &&
                            read == bytes->size());
  }
  return ok;
}

// Accepts only plain decimal digits, with no sign or spaces. The nine-digit cap keeps `n` below
// 1,000,000,000, so it cannot overflow a LONG before the range check; "5001" for speed fails the
// check against 5000.
bool ParseNumber(const std::string& text, LONG low, LONG high, LONG* value) {
  if (text.empty() || text.size() > 9) return false;
  LONG n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > high) return false;
  *value = n;
  return true;
}

}  // namespace

// Works on a local copy and writes `*movie` only on success, so a failing file leaves the caller's
// movie as it was.
bool ParseFlashMovie(const std::string& bytes, FlashMovie* movie) {
  FlashMovie parsed;
  size_t at = 0;
  bool first = true;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    // Steps past the newline; after a trailing newline `at` equals the size and the loop ends
    // without an extra empty line.
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      // The header must be exactly this text once a trailing CR is stripped, so files with CRLF
      // line ends parse the same.
      if (line != "QFLASH 1") return false;
      first = false;
      continue;
    }
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    // A non-empty line without '=' fails the whole file, while an unknown key with '=' is ignored.
    if (equals == std::string::npos) return false;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "title") {
      parsed.title = FromUtf8(value);
    } else if (key == "color") {
      if (value.size() != 6 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
      const unsigned long rgb = std::strtoul(value.c_str(), nullptr, 16);
      // RGB() puts red in the low byte, so "1a2b3c" (0x1a2b3c) becomes red 0x1a, green 0x2b, blue
      // 0x3c in COLORREF order.
      parsed.color = RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
    } else if (key == "speed") {
      if (!ParseNumber(value, 1, 5000, &parsed.speed)) return false;
    } else if (key == "tone") {
      if (!ParseNumber(value, 0, 8000, &parsed.tone)) return false;
    }
  }
  // Still true only when no line was read at all, such as for empty input.
  if (first) return false;
  *movie = parsed;
  return true;
}

FlashView::FlashView() noexcept : DispatchObject(kMembers, sizeof kMembers / sizeof kMembers[0]) {
  LARGE_INTEGER frequency;
  // If the frequency cannot be read, frequency_ stays 1, so ClockMs never divides by zero.
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) frequency_ = frequency.QuadPart;
}

FlashView::~FlashView() { StopTone(); }

FlashView* FlashView::Create(HWND parent, int x, int y, int width, int height) noexcept {
  // Registers the class once per process; a failed registration is tried again on the next Create.
  static ATOM atom = 0;
  if (!atom) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &FlashView::Procedure;
    windowClass.hInstance = ModuleInstance();
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    atom = RegisterClassExW(&windowClass);
    if (!atom) return nullptr;
  }
  auto* view = new (std::nothrow) FlashView();
  if (!view) return nullptr;
  // The window takes over the creation reference; the caller gets one of its own.
  HWND hwnd = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE, x, y, width, height, parent, nullptr,
                              ModuleInstance(), view);
  if (!hwnd) {
    // Gives back the creation reference when no window was made.
    view->Release();
    return nullptr;
  }
  // On top of its siblings: the view is the window's first child, which is what a snapshot of
  // the window takes.
  SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  view->AddRef();
  return view;
}

FlashView* FlashView::AttachWindow(HWND hwnd, const CREATESTRUCTW& create) noexcept {
  // `lpCreateParams` is the view passed as the last argument of CreateWindowExW in Create.
  auto* view = static_cast<FlashView*>(create.lpCreateParams);
  if (view) view->hwnd_ = hwnd;
  return view;
}

LRESULT FlashView::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      // Invalidates without erasing; Paint redraws everything from the current clock.
      if (wParam == kFrameTimer) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      // Claims the background as erased, because Paint fills the whole client area off screen;
      // erasing here would flash the window.
      return 1;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

void FlashView::OnFinalMessage(HWND) noexcept {
  // Stops while hwnd_ is still set, so the frame timer is killed on the real window. Release comes
  // last because it may delete this object.
  Stop();
  hwnd_ = nullptr;
  Release();
}

LONGLONG FlashView::ClockMs() const noexcept {
  if (!playing_) return 0;
  LARGE_INTEGER now;
  if (!QueryPerformanceCounter(&now)) return 0;
  // Split to keep the product from overflowing on a long run.
  const LONGLONG ticks = now.QuadPart - start_;
  // With frequency 10,000,000 and 25,000,000 ticks: 2 * 1000 + 5,000,000 * 1000 / 10,000,000 =
  // 2500 ms.
  return ticks / frequency_ * 1000 + ticks % frequency_ * 1000 / frequency_;
}

void FlashView::Paint() noexcept {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd_, &paint);
  RECT client;
  GetClientRect(hwnd_, &client);
  const int width = client.right, height = client.bottom;
  // Drawn off screen first, so the animation does not flicker.
  HDC memory = CreateCompatibleDC(dc);
  // A zero-sized bitmap cannot be created, so a collapsed view still gets a 1x1 one.
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width > 0 ? width : 1, height > 0 ? height : 1);
  HGDIOBJ old = SelectObject(memory, bitmap);
  HBRUSH back = CreateSolidBrush(RGB(16, 20, 32));
  FillRect(memory, &client, back);
  DeleteObject(back);
  if (playing_) {
    const LONGLONG clock = ClockMs();
    const int ball = 24;
    const LONGLONG span = width > ball ? width - ball : 1;
    // A ball that runs to and fro at the movie's speed, and bobs once a second.
    LONGLONG travel = clock * movie_.speed / 1000 % (2 * span);
    if (travel < 0) travel += 2 * span;
    const int x = static_cast<int>(travel < span ? travel : 2 * span - travel);
    const double phase = static_cast<double>(clock % 1000) / 1000.0;
    // One full sine period per second, swinging a quarter of the height above and below the
    // vertical centre.
    const int y = height / 2 - ball / 2 + static_cast<int>(std::sin(phase * 6.283185307) * height / 4);
    HBRUSH brush = CreateSolidBrush(movie_.color);
    HGDIOBJ oldBrush = SelectObject(memory, brush);
    HGDIOBJ oldPen = SelectObject(memory, GetStockObject(NULL_PEN));
    Ellipse(memory, x, y, x + ball, y + ball);
    SelectObject(memory, oldPen);
    SelectObject(memory, oldBrush);
    DeleteObject(brush);
    wchar_t text[160];
    // Shows frames_ + 1 because this frame is counted only after it is drawn.
    swprintf(text, 160, L"%ls  clock %lld ms  frame %ld%ls", movie_.title.c_str(), clock, frames_ + 1,
             wave_ ? L"  (tone)" : L"");
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, RGB(230, 230, 230));
    HGDIOBJ oldFont = SelectObject(memory, GetStockObject(DEFAULT_GUI_FONT));
    TextOutW(memory, 8, 8, text, static_cast<int>(wcslen(text)));
    SelectObject(memory, oldFont);
    // Frames are counted only while playing, and the count is reset by Load.
    ++frames_;
  }
  BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  EndPaint(hwnd_, &paint);
}

bool FlashView::Load(const std::wstring& path) {
  std::string bytes;
  FlashMovie movie;
  // The file is read and parsed before Stop, so a bad path or file leaves the current movie
  // playing.
  if (!ReadSmallFile(path, &bytes) || !ParseFlashMovie(bytes, &movie)) return false;
  Stop();
  movie_ = movie;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  start_ = now.QuadPart;
  frames_ = 0;
  playing_ = true;
  SetTimer(hwnd_, kFrameTimer, kFrameMs, nullptr);
  InvalidateRect(hwnd_, nullptr, FALSE);
  // Comes after movie_ is set, because StartTone reads the new movie's tone.
  StartTone();
  return true;
}

void FlashView::Stop() noexcept {
  // hwnd_ is null once the window is gone, for example when a script calls stop() after
  // destruction.
  if (hwnd_) KillTimer(hwnd_, kFrameTimer);
  playing_ = false;
  StopTone();
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
}

// The function try block keeps this noexcept member from terminating if samples_.assign throws.
// Any failure closes the device again through StopTone.
void FlashView::StartTone() noexcept try {
  if (movie_.tone <= 0) return;
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = kSampleRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = kSampleRate * 2;
  // No audio output: the movie plays silently.
  if (waveOutOpen(&wave_, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    // The device handle is cleared so `tone` reports false and StopTone has nothing to close.
    wave_ = nullptr;
    return;
  }
  // One second: a soft 150 ms beep with gentle edges, then silence; looped.
  samples_.assign(kSampleRate, 0);
  const size_t beep = kSampleRate * 150 / 1000;
  for (size_t i = 0; i < beep; ++i) {
    // A linear ramp over the first and last 400 samples (about 18 ms each) of the 3307-sample
    // beep, full volume in between, to avoid clicks.
    const double edge = std::fmin(1.0, std::fmin(i, beep - i) / 400.0);
    samples_[i] = static_cast<short>(3000 * edge * std::sin(6.283185307 * movie_.tone * i / kSampleRate));
  }
  header_ = {};
  header_.lpData = reinterpret_cast<LPSTR>(samples_.data());
  header_.dwBufferLength = static_cast<DWORD>(samples_.size() * sizeof(short));
  header_.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  // The largest loop count, so the one-second buffer repeats until StopTone resets the device.
  header_.dwLoops = 0xFFFFFFFF;
  if (waveOutPrepareHeader(wave_, &header_, sizeof header_) != MMSYSERR_NOERROR ||
      waveOutWrite(wave_, &header_, sizeof header_) != MMSYSERR_NOERROR) {
    StopTone();
  }
} catch (...) {
  StopTone();
}

void FlashView::StopTone() noexcept {
  if (!wave_) return;
  // Reset returns the looping buffer to the application, which must happen before it is unprepared
  // and the device closed.
  waveOutReset(wave_);
  if (header_.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(wave_, &header_, sizeof header_);
  waveOutClose(wave_);
  wave_ = nullptr;
  // Cleared so a later StartTone begins with a fresh header and prepared state.
  header_ = {};
}

HRESULT FlashView::InvokeMember(DISPID id, const ScriptArgs& args, VARIANT* result) {
  switch (id) {
    case kLoad: {
      std::wstring path;
      if (FAILED(args.Text(0, &path))) return DISP_E_TYPEMISMATCH;
      // Loading needs a window for the frame timer, so a view whose window is gone always answers
      // false.
      SetResultBool(result, hwnd_ && Load(path));
      return S_OK;
    }
    case kStop:
      Stop();
      return S_OK;
    case kClock: {
      // Scripts get a plain number; a day of play fits easily.
      const LONGLONG clock = ClockMs();
      // Clamps the 64-bit clock into a LONG for the script; a day is 86,400,000 ms, well under
      // 2,147,483,647.
      SetResultInt(result, static_cast<LONG>(clock > 0x7fffffff ? 0x7fffffff : clock < -0x7fffffff ? -0x7fffffff : clock));
      return S_OK;
    }
    case kFrames:
      SetResultInt(result, frames_);
      return S_OK;
    case kPlaying:
      SetResultBool(result, playing_);
      return S_OK;
    case kTitle:
      SetResultText(result, movie_.title);
      return S_OK;
    case kTone:
      SetResultBool(result, wave_ != nullptr);
      return S_OK;
    case kAudioOutput:
      SetResultBool(result, waveOutGetNumDevs() > 0);
      return S_OK;
    case kPointAt: {
      // Puts the mouse cursor on the view's centre (an unattended walk has no hand on the mouse).
      RECT box;
      if (!hwnd_ || !GetWindowRect(hwnd_, &box)) return E_FAIL;
      // Screen coordinates of the window's centre, since GetWindowRect and SetCursorPos both work
      // on the screen.
      SetResultBool(result, SetCursorPos((box.left + box.right) / 2, (box.top + box.bottom) / 2) != FALSE);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace qorvin::velum
