// Move-only owners of Windows handles. One template, parameterised by how a handle is closed and
// which value means "none": NULL for most kernel objects, INVALID_HANDLE_VALUE for files and
// find handles. reset() keeps the thread's last error, so a handle can be released on an error
// path without losing the code that explains the failure.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <utility>

namespace qorvin {

template <typename T, typename Traits>
class unique_any {
 public:
  unique_any() noexcept = default;
  explicit unique_any(T value) noexcept : value_(value) {}
  ~unique_any() { reset(); }
  unique_any(const unique_any&) = delete;
  unique_any& operator=(const unique_any&) = delete;
  unique_any(unique_any&& other) noexcept : value_(other.release()) {}
  unique_any& operator=(unique_any&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  T get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Traits::invalid(); }

  // Releases the current value and returns the address for an out-parameter.
  T* put() noexcept {
    reset();
    return &value_;
  }
  [[nodiscard]] T release() noexcept { return std::exchange(value_, Traits::invalid()); }
  void reset(T value = Traits::invalid()) noexcept {
    if (value_ != Traits::invalid()) {
      const DWORD lastError = GetLastError();
      Traits::close(value_);
      SetLastError(lastError);
    }
    value_ = value;
  }

 private:
  T value_ = Traits::invalid();
};

namespace handle_traits {
struct null_handle {
  static HANDLE invalid() noexcept { return nullptr; }
  static void close(HANDLE h) noexcept { CloseHandle(h); }
};
struct file_handle {
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { CloseHandle(h); }
};
struct find_handle {
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { FindClose(h); }
};
struct hkey {
  static HKEY invalid() noexcept { return nullptr; }
  static void close(HKEY h) noexcept { RegCloseKey(h); }
};
struct hmodule {
  static HMODULE invalid() noexcept { return nullptr; }
  static void close(HMODULE h) noexcept { FreeLibrary(h); }
};
struct view {
  static void* invalid() noexcept { return nullptr; }
  static void close(void* p) noexcept { UnmapViewOfFile(p); }
};
struct hinternet {
  static HINTERNET invalid() noexcept { return nullptr; }
  static void close(HINTERNET h) noexcept { InternetCloseHandle(h); }
};
template <typename G>
struct gdi {
  static G invalid() noexcept { return nullptr; }
  static void close(G h) noexcept { DeleteObject(h); }
};
struct hwnd {
  static HWND invalid() noexcept { return nullptr; }
  static void close(HWND h) noexcept { DestroyWindow(h); }
};
}  // namespace handle_traits

using unique_handle = unique_any<HANDLE, handle_traits::null_handle>;
using unique_file = unique_any<HANDLE, handle_traits::file_handle>;
using unique_find = unique_any<HANDLE, handle_traits::find_handle>;
using unique_hkey = unique_any<HKEY, handle_traits::hkey>;
using unique_hmodule = unique_any<HMODULE, handle_traits::hmodule>;
using unique_view = unique_any<void*, handle_traits::view>;
using unique_hinternet = unique_any<HINTERNET, handle_traits::hinternet>;
using unique_hbitmap = unique_any<HBITMAP, handle_traits::gdi<HBITMAP>>;
using unique_hfont = unique_any<HFONT, handle_traits::gdi<HFONT>>;
using unique_hbrush = unique_any<HBRUSH, handle_traits::gdi<HBRUSH>>;
using unique_hwnd = unique_any<HWND, handle_traits::hwnd>;

// The process and thread handles CreateProcess hands back, owned together.
struct unique_process_information {
  unique_handle process;
  unique_handle thread;
  unique_process_information() noexcept = default;
  explicit unique_process_information(const PROCESS_INFORMATION& info) noexcept
      : process(info.hProcess), thread(info.hThread) {}
};

}  // namespace qorvin
