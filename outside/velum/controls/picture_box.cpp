// Pictures on the skin window; see picture_box.h.
#include "picture_box.h"

#include <new>

#include "pictures.h"
#include "velum_module.h"

namespace qorvin::velum {

namespace {
constexpr wchar_t kClass[] = L"VelumPicture";
}

// The clickable flag passes through lpCreateParams as 1 or 0, and AttachWindow reads any non-null
// value as clickable. The background brush uses the Win32 colour index plus one.
HWND PictureBox::Create(HWND parent, int id, int x, int y, int width, int height, bool clickable) noexcept {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(ModuleInstance(), kClass, &wc)) {
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = Procedure;
    wc.hInstance = ModuleInstance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kClass;
    if (!RegisterClassExW(&wc)) return nullptr;
  }
  return CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ModuleInstance(),
                         reinterpret_cast<void*>(static_cast<INT_PTR>(clickable ? 1 : 0)));
}

PictureBox* PictureBox::From(HWND window) noexcept { return FromWindow(window); }

// The picture is scaled to the client size at this moment; a later resize does not rescale it. The
// new bitmap is built before the old one is cleared, so a failure keeps what showed. Any failure
// of FitPictureBitmap is reported as out of memory. width_ and height_ hold the picture's own
// size, not the scaled size.
std::wstring PictureBox::Show(const Image& image) {
  RECT client;
  GetClientRect(window_, &client);
  HBITMAP bitmap = FitPictureBitmap(image, client.right, client.bottom, GetSysColor(COLOR_BTNFACE));
  if (!bitmap) return PictureErrorText(ImageError::kNoMemory);
  Clear();
  bitmap_ = bitmap;
  width_ = image.width;
  height_ = image.height;
  InvalidateRect(window_, nullptr, TRUE);
  return L"";
}

// window_ is checked because the destructor calls this after OnFinalMessage has cleared it.
void PictureBox::Clear() noexcept {
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = nullptr;
  width_ = height_ = 0;
  if (window_) InvalidateRect(window_, nullptr, TRUE);
}

void PictureBox::Paint(HDC dc) {
  RECT client;
  GetClientRect(window_, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  if (!bitmap_) return;
  BITMAP info = {};
  GetObjectW(bitmap_, sizeof info, &info);
  HDC source = CreateCompatibleDC(dc);
  if (!source) return;
  HGDIOBJ old = SelectObject(source, bitmap_);
  // Centred: a 100x100 bitmap in a 200x100 box goes to (50, 0).
  BitBlt(dc, (client.right - info.bmWidth) / 2, (client.bottom - info.bmHeight) / 2, info.bmWidth, info.bmHeight,
         source, 0, 0, SRCCOPY);
  SelectObject(source, old);
  DeleteDC(source);
}

PictureBox* PictureBox::AttachWindow(HWND window, const CREATESTRUCTW& create) noexcept {
  return new (std::nothrow) PictureBox(window, create.lpCreateParams != nullptr);
}

void PictureBox::OnFinalMessage(HWND) noexcept {
  window_ = nullptr;
  delete this;
}

LRESULT PictureBox::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window_, &paint);
      Paint(dc);
      EndPaint(window_, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SETCURSOR:
      // Only the client area of a clickable box shows the hand; everything else gets the default
      // cursor.
      if (clickable_ && LOWORD(lParam) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
        return TRUE;
      }
      break;
    // A click counts on button-up inside the box; a box made non-clickable ignores it.
    case WM_LBUTTONUP:
      if (clickable_ && listener_) listener_->OnPictureClick();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace qorvin::velum
