// A picture on the skin window: a PNG or JPEG picture read through the image kit and shown
// centred in the box, scaled down to fit with its shape kept. A picture the kit refuses leaves
// the box as it was and says why. A clickable box (the advertisement area) shows the hand
// cursor and tells its listener about clicks.
#pragma once

#include <windows.h>

#include <string>

#include "image.h"
#include "window_impl.h"

namespace qorvin::velum {

class PictureBoxListener {
 public:
  virtual void OnPictureClick() = 0;

 protected:
  ~PictureBoxListener() = default;
};

// The window owns the object: made at WM_NCCREATE, deleted at WM_NCDESTROY.
class PictureBox : public WindowImpl<PictureBox> {
 public:
  static HWND Create(HWND parent, int id, int x, int y, int width, int height, bool clickable) noexcept;
  static PictureBox* From(HWND window) noexcept;

  void SetListener(PictureBoxListener* listener) noexcept { listener_ = listener; }
  // Shows `image`; returns "" or why it cannot be shown (the box then keeps what it showed).
  std::wstring Show(const Image& image);
  void Clear() noexcept;
  uint32_t width() const noexcept { return width_; }
  uint32_t height() const noexcept { return height_; }

 private:
  explicit PictureBox(HWND window, bool clickable) noexcept : window_(window), clickable_(clickable) {}
  ~PictureBox() { Clear(); }
  friend class WindowImpl<PictureBox>;
  static PictureBox* AttachWindow(HWND window, const CREATESTRUCTW& create) noexcept;
  LRESULT OnMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) { return Handle(message, wParam, lParam); }
  void OnFinalMessage(HWND) noexcept;
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Paint(HDC dc);

  HWND window_;
  bool clickable_;
  PictureBoxListener* listener_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  uint32_t width_ = 0, height_ = 0;  // of the picture as loaded
};

}  // namespace qorvin::velum
