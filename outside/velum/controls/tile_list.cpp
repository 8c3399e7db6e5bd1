// The tile list; see tile_list.h.
#include "tile_list.h"

#include <windowsx.h>

#include <algorithm>
#include <new>

#include "pictures.h"
#include "velum_module.h"

namespace qorvin::velum {

namespace {

// Window class name; Create registers it only once per module instance and reuses it afterwards.
constexpr wchar_t kClass[] = L"VelumTileList";
// Pixels the pointer must travel up or down from the press before a press becomes a drag. A press
// that wanders 3 px stays a plain click; one that moves 4 px starts a drag.
constexpr int kDragThreshold = 4;

}  // namespace

// The class is registered only when GetClassInfoExW cannot find it, so the second and later lists
// skip registration. CS_DBLCLKS is what lets WM_LBUTTONDBLCLK reach Handle at all.
HWND TileList::Create(HWND parent, int id, int x, int y, int width, int height) noexcept {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(ModuleInstance(), kClass, &wc)) {
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = Procedure;
    wc.hInstance = ModuleInstance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Adding 1 to a system color index is the Win32 convention for naming a system color as a
    // class brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = kClass;
    if (!RegisterClassExW(&wc)) return nullptr;
  }
  return CreateWindowExW(WS_EX_CLIENTEDGE, kClass, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP, x, y, width,
                         height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ModuleInstance(), nullptr);
}

TileList* TileList::From(HWND window) noexcept { return FromWindow(window); }

// Clear releases every item's GDI bitmap, which the unique_ptr would not. OnFinalMessage nulls
// window_ before deleting, so Clear's IsWindow check skips invalidating a dead window.
TileList::~TileList() {
  Clear();
  if (boldFont_) DeleteObject(boldFont_);
}

int TileList::Add(const std::wstring& key, const std::wstring& name, const std::wstring& badge, int progress, int at) {
  // Duplicate keys are found by the linear IndexOf, so each Add costs time in proportion to the
  // item count.
  if (key.empty() || IndexOf(key) >= 0 || items_.size() >= kMaxItems) return -1;
  auto item = std::make_unique<Item>();
  item->key = key;
  item->name = name;
  item->badge = badge;
  item->progress = std::clamp(progress, -1, 100);
  // An out-of-range position appends. With three items, both at = -1 and at = 7 become 3.
  if (at < 0 || static_cast<size_t>(at) > items_.size()) at = static_cast<int>(items_.size());
  items_.insert(items_.begin() + at, std::move(item));
  // The selection stays on its item; a drag that started on a moved item ends.
  if (selected_ >= at) ++selected_;
  if (dragFrom_ >= at) {
    dragFrom_ = -1;
    dragging_ = false;
  }
  // The scroll bar is only marked stale here; SyncScroll sets it at the next paint or scroll use.
  scrollStale_ = true;
  Invalidate();
  return at;
}

// The bitmap is deleted before erase because destroying the Item frees only the struct, not the
// GDI handle. Selection example: if selected is 5, removing 2 gives 4, and removing 5 gives -1.
// Any drag in progress is cancelled, whichever item went.
bool TileList::Remove(const std::wstring& key) noexcept {
  const int index = IndexOf(key);
  if (index < 0) return false;
  if (items_[index]->bitmap) DeleteObject(items_[index]->bitmap);
  items_.erase(items_.begin() + index);
  if (selected_ == index) selected_ = -1;
  else if (selected_ > index) --selected_;
  dragFrom_ = -1;
  dragging_ = false;
  scrollStale_ = true;
  Invalidate();
  return true;
}

void TileList::Clear() noexcept {
  for (auto& item : items_) {
    if (item->bitmap) DeleteObject(item->bitmap);
  }
  items_.clear();
  selected_ = -1;
  dragFrom_ = -1;
  dragging_ = false;
  // An empty list has nothing to scroll, so the position restarts at the top rather than waiting
  // for UpdateScroll to clamp it.
  scroll_ = 0;
  // The destructor calls Clear after window_ is nulled, so this guard keeps Clear from touching a
  // window that is gone.
  if (window_ && IsWindow(window_)) {
    scrollStale_ = true;
    Invalidate();
  }
}

// The comparison is an exact, case-sensitive match. It is linear in the item count.
int TileList::IndexOf(const std::wstring& key) const noexcept {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->key == key) return static_cast<int>(i);
  }
  return -1;
}

// The returned pointer survives Move and inserts, because the vector holds pointers and the Items
// never move. It dies with Remove or Clear.
const TileList::Item* TileList::At(int index) const noexcept {
  return index >= 0 && static_cast<size_t>(index) < items_.size() ? items_[index].get() : nullptr;
}

TileList::Item* TileList::Find(const std::wstring& key) noexcept {
  const int index = IndexOf(key);
  return index < 0 ? nullptr : items_[index].get();
}

// `item` must be non-null and belong to this list, since only this window is repainted. The old
// bitmap goes first, so a refused picture leaves the empty frame. `icon` keeps the path even when
// the picture is refused. An empty path just clears the icon and returns "".
std::wstring TileList::SetIcon(Item* item, const std::wstring& path) {
  if (item->bitmap) DeleteObject(item->bitmap);
  item->bitmap = nullptr;
  item->icon = path;
  std::wstring error;
  if (!path.empty()) {
    Image image;
    const ImageError result = LoadPictureFile(path, &image);
    if (result == ImageError::kOk) {
      item->bitmap = FitPictureBitmap(image, kIconSize, kIconSize, GetSysColor(COLOR_WINDOW));
      // FitPictureBitmap reports no reason, so a null bitmap is described as a memory refusal.
      if (!item->bitmap) error = PictureErrorText(ImageError::kNoMemory);
    } else {
      error = PictureErrorText(result);
    }
  }
  Invalidate();
  return error;
}

// The item is erased, then inserted at `to` in the shortened vector, so it ends exactly at index
// `to`. Example with A B C D and C selected (2): Move(0, 3) gives B C D A, and selected drops to
// 1. Move(3, 1) gives A D B C, and selected rises to 3. The count does not change, so the scroll
// range stays valid.
bool TileList::Move(int from, int to) noexcept {
  const int count = static_cast<int>(items_.size());
  if (from < 0 || from >= count || to < 0 || to >= count) return false;
  if (from == to) return true;
  std::unique_ptr<Item> moving = std::move(items_[from]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(moving));
  // The selection stays on the item it was on.
  if (selected_ == from) selected_ = to;
  else if (from < selected_ && selected_ <= to) --selected_;
  else if (to <= selected_ && selected_ < from) ++selected_;
  Invalidate();
  return true;
}

void TileList::Select(int index) noexcept {
  // Any out-of-range index, including -2 or the count itself, clears the selection.
  selected_ = index >= 0 && static_cast<size_t>(index) < items_.size() ? index : -1;
  if (selected_ >= 0) EnsureVisible(selected_);
  Invalidate();
}

void TileList::Changed() noexcept { Invalidate(); }

// `y` is in client pixels, and the scroll offset turns it into a row. With scroll_ = 100, y = 20
// gives (120) / 56 = row 2. SyncScroll runs first so scroll_ is clamped to the current item count.
// Rows at or past the count give -1.
int TileList::HitTest(int y) noexcept {
  if (y < 0) return -1;
  SyncScroll();
  const int index = (y + scroll_) / kRowHeight;
  return static_cast<size_t>(index) < items_.size() ? index : -1;
}

// invalid_ is cleared at the start of WM_PAINT. After that, a change made during or after painting
// asks for another paint.
void TileList::Invalidate() noexcept {
  if (invalid_) return;
  invalid_ = true;
  InvalidateRect(window_, nullptr, TRUE);
}

void TileList::SyncScroll() noexcept {
  if (scrollStale_) UpdateScroll();
}

// Total height is items times 56, capped at INT_MAX. The range is 0..total-1 with the client
// height as the page. The position is clamped to total minus page. Example: 10 items in a 300 px
// client give total 560 and a maximum position of 260. A list shorter than the client clamps to 0.
void TileList::UpdateScroll() noexcept {
  scrollStale_ = false;
  RECT client;
  GetClientRect(window_, &client);
  const int total = static_cast<int>(std::min<size_t>(items_.size() * kRowHeight, 0x7fffffff));
  SCROLLINFO info = {sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, total - 1),
                     static_cast<UINT>(client.bottom), 0, 0};
  scroll_ = std::clamp(scroll_, 0, std::max(0, total - static_cast<int>(client.bottom)));
  info.nPos = scroll_;
  SetScrollInfo(window_, SB_VERT, &info, TRUE);
}

// Any position is accepted because UpdateScroll clamps it. This lets page and wheel steps
// overshoot either end.
void TileList::ScrollTo(int position) noexcept {
  scroll_ = position;
  UpdateScroll();
  Invalidate();
}

// A row above the view scrolls to its top. A row below the view scrolls until its bottom meets the
// client bottom. Example: client 300, scroll 0, index 6: top is 336, and 392 > 300, so the list
// scrolls to 92.
void TileList::EnsureVisible(int index) noexcept {
  SyncScroll();
  RECT client;
  GetClientRect(window_, &client);
  const int top = index * kRowHeight;
  if (top < scroll_) ScrollTo(top);
  else if (top + kRowHeight > scroll_ + client.bottom) ScrollTo(top + kRowHeight - client.bottom);
}

void TileList::Paint(HDC dc, const RECT& area) {
  RECT client;
  GetClientRect(window_, &client);
  FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
  // The bold font is derived once from DEFAULT_GUI_FONT with only the weight changed. It is kept
  // until the destructor; if creating it fails, names are drawn in the normal font.
  HFONT normal = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  if (!boldFont_) {
    LOGFONTW font = {};
    GetObjectW(normal, sizeof font, &font);
    font.lfWeight = FW_BOLD;
    boldFont_ = CreateFontIndirectW(&font);
  }
  HGDIOBJ oldFont = SelectObject(dc, normal);
  SetBkMode(dc, TRANSPARENT);
  // One memory DC serves every icon blit in this paint. If it cannot be made, every icon shows the
  // empty frame.
  HDC iconDc = CreateCompatibleDC(dc);
  // Drawing starts at the first row that meets the update area and stops once a row's top passes
  // the area's bottom. A small invalid strip therefore costs only the rows it touches.
  const int first = std::max<int>(0, (area.top + scroll_) / kRowHeight);
  for (int i = first; i < static_cast<int>(items_.size()); ++i) {
    const Item& item = *items_[i];
    const int top = i * kRowHeight - scroll_;
    if (top >= area.bottom) break;
    RECT row = {0, top, client.right, top + kRowHeight};
    const bool selected = i == selected_;
    if (selected) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT icon = {4, top + 4, 4 + kIconSize, top + 4 + kIconSize};
    if (item.bitmap && iconDc) {
      BITMAP info = {};
      GetObjectW(item.bitmap, sizeof info, &info);
      HGDIOBJ old = SelectObject(iconDc, item.bitmap);
      // Pictures are never enlarged, so a bitmap smaller than 48 px is centred in the square. A
      // 32x20 bitmap lands 8 px right and 14 px down inside it.
      BitBlt(dc, icon.left + (kIconSize - info.bmWidth) / 2, icon.top + (kIconSize - info.bmHeight) / 2, info.bmWidth,
             info.bmHeight, iconDc, 0, 0, SRCCOPY);
      SelectObject(iconDc, old);
    } else {
      FrameRect(dc, &icon, GetSysColorBrush(COLOR_BTNSHADOW));  // no picture (yet)
    }
    // The icon square runs from x 4 to 52, so text starts 8 px past it.
    const int textLeft = 12 + kIconSize;
    RECT badge = {textLeft, top + 6, client.right - 8, top + 24};
    SelectObject(dc, normal);
    DrawTextW(dc, item.badge.c_str(), static_cast<int>(item.badge.size()), &badge,
              DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    // The badge is measured in the normal font, which is still selected, so its width matches what
    // was just drawn. The name gets whatever the badge leaves, minus an 8 px gap. Example: client
    // 400 and badge 80 give a name box from 60 to 304. std::max keeps the box from turning inside
    // out.
    SIZE badgeSize = {};
    GetTextExtentPoint32W(dc, item.badge.c_str(), static_cast<int>(item.badge.size()), &badgeSize);
    RECT name = {textLeft, top + 6, std::max<LONG>(textLeft, client.right - 16 - badgeSize.cx), top + 24};
    SelectObject(dc, boldFont_ ? boldFont_ : normal);
    DrawTextW(dc, item.name.c_str(), static_cast<int>(item.name.size()), &name,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (item.progress >= 0) {
      RECT bar = {textLeft, top + 34, client.right - 8, top + 44};
      FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
      // The fill is proportional to the inner width. A bar 322 px wide has 320 px inside, so
      // progress 25 fills 80 px.
      RECT fill = {bar.left + 1, bar.top + 1, bar.left + 1 + (bar.right - bar.left - 2) * item.progress / 100,
                   bar.bottom - 1};
      FillRect(dc, &fill, GetSysColorBrush(selected ? COLOR_HIGHLIGHTTEXT : COLOR_HIGHLIGHT));
    }
    if (dragging_ && i == dropAt_ && dropAt_ != dragFrom_) {
      // Where the dragged tile would land.
      const int lineY = dropAt_ > dragFrom_ ? row.bottom - 2 : row.top;
      RECT line = {0, lineY, client.right, lineY + 2};
      FillRect(dc, &line, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
  }
  if (iconDc) DeleteDC(iconDc);
  SelectObject(dc, oldFont);
}

TileList* TileList::AttachWindow(HWND window, const CREATESTRUCTW&) noexcept {
  // The nothrow form turns an allocation failure into a null pointer instead of an exception.
  return new (std::nothrow) TileList(window);
}

void TileList::OnFinalMessage(HWND) noexcept {
  // Nulled before delete so the destructor's Clear does not invalidate the dying window.
  window_ = nullptr;
  delete this;
}

LRESULT TileList::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      // The scroll range is settled before painting, so scroll_ is clamped to the current items.
      SyncScroll();
      invalid_ = false;
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window_, &paint);
      Paint(dc, paint.rcPaint);
      EndPaint(window_, &paint);
      return 0;
    }
    // This draws the whole client into the DC the sender supplies, outside BeginPaint. invalid_
    // and the update region are left alone.
    case WM_PRINTCLIENT: {
      SyncScroll();
      RECT client;
      GetClientRect(window_, &client);
      Paint(reinterpret_cast<HDC>(wParam), client);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // Paint fills everything
    case WM_SIZE:
      // The page size follows the client height, so the range and clamp are set again immediately
      // rather than marked stale.
      UpdateScroll();
      return 0;
    case WM_VSCROLL: {
      SyncScroll();
      RECT client;
      GetClientRect(window_, &client);
      // GetScrollInfo is used only for nTrackPos, the thumb position during a drag, which holds
      // full 32-bit values. Every other code steps from scroll_, and ScrollTo clamps the result.
      SCROLLINFO info = {sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(window_, SB_VERT, &info);
      int position = scroll_;
      switch (LOWORD(wParam)) {
        case SB_LINEUP: position -= kRowHeight; break;
        case SB_LINEDOWN: position += kRowHeight; break;
        case SB_PAGEUP: position -= client.bottom; break;
        case SB_PAGEDOWN: position += client.bottom; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: position = info.nTrackPos; break;
        default: break;
      }
      ScrollTo(position);
      return 0;
    }
    case WM_MOUSEWHEEL:
      SyncScroll();
      // One notch of WHEEL_DELTA (120) scrolls one row, 56 px. A positive delta, the wheel rolled
      // away from the user, scrolls up.
      ScrollTo(scroll_ - GET_WHEEL_DELTA_WPARAM(wParam) * kRowHeight / WHEEL_DELTA);
      return 0;
    case WM_GETDLGCODE:
      // Asking for arrows keeps dialog navigation from taking VK_UP and VK_DOWN away from the
      // list.
      return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      const int count = static_cast<int>(items_.size());
      if (count == 0) break;
      int next = selected_;
      // With no selection (-1), both Up and Down land on row 0. Enter without a selection, and any
      // other key, falls through to DefWindowProcW.
      if (wParam == VK_UP) next = std::max(0, selected_ - 1);
      else if (wParam == VK_DOWN) next = std::min(count - 1, selected_ + 1);
      else if (wParam == VK_RETURN && selected_ >= 0) {
        if (listener_) listener_->OnTileActivate(selected_);
        return 0;
      } else {
        break;
      }
      if (next != selected_) {
        Select(next);
        if (listener_) listener_->OnTileSelect(next);
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      SetFocus(window_);
      const int index = HitTest(GET_Y_LPARAM(lParam));
      // The press is recorded even off the items (-1), and WM_MOUSEMOVE then ignores the motion.
      // Capture is taken only over an item, so moves and the release outside the list still arrive
      // here.
      dragFrom_ = index;
      dragStartY_ = GET_Y_LPARAM(lParam);
      dragging_ = false;
      if (index >= 0) SetCapture(window_);
      if (index >= 0 && index != selected_) {
        Select(index);
        if (listener_) listener_->OnTileSelect(index);
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      // The MK_LBUTTON test drops stray moves after a release that the list never saw.
      if (dragFrom_ < 0 || !(wParam & MK_LBUTTON)) return 0;
      const int y = GET_Y_LPARAM(lParam);
      const int x = GET_X_LPARAM(lParam);
      RECT client;
      // Only leaving sideways hands the tile over. Leaving above or below keeps the move drag,
      // with the target clamped to the first or last row.
      if (dragOut_ && listener_ && GetClientRect(window_, &client) && (x < client.left || x >= client.right)) {
        // Out of the list sideways: no move any more; the listener's own drag takes over.
        const int from = dragFrom_;
        dragFrom_ = -1;
        dragging_ = false;
        dropAt_ = -1;
        // State is reset and capture released before the listener runs, so its own drag can take
        // capture without this list interfering.
        if (GetCapture() == window_) ReleaseCapture();
        Invalidate();
        if (static_cast<size_t>(from) < items_.size()) listener_->OnTileDragOut(from);
        return 0;
      }
      if (!dragging_ && std::abs(y - dragStartY_) < kDragThreshold) return 0;
      dragging_ = true;
      const int over = HitTest(y);
      // Off the items, the drop target is row 0 above the list and the last row below it.
      dropAt_ = over >= 0 ? over : (y < 0 ? 0 : static_cast<int>(items_.size()) - 1);
      Invalidate();
      return 0;
    }
    case WM_LBUTTONUP: {
      // These are copied first because ReleaseCapture sends WM_CAPTURECHANGED, whose handler
      // clears the drag fields.
      const int from = dragFrom_;
      const bool dropped = dragging_;
      int to = dropAt_;
      if (dropped) {
        const int y = GET_Y_LPARAM(lParam);
        const int over = HitTest(y);
        // The target comes from the release point rather than the last move, with the same
        // clamping off the items.
        to = over >= 0 ? over : (y < 0 ? 0 : static_cast<int>(items_.size()) - 1);
      }
      dragFrom_ = -1;
      dragging_ = false;
      dropAt_ = -1;
      if (GetCapture() == window_) ReleaseCapture();
      Invalidate();
      // Move's own range checks reject stale indexes. The listener hears only of a move that
      // really happened.
      if (dropped && from >= 0 && to >= 0 && from != to && Move(from, to) && listener_) {
        listener_->OnTileMove(from, to);
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Capture lost to another window, or released (a null window), cancels the drag.
      if (reinterpret_cast<HWND>(lParam) != window_) {
        dragFrom_ = -1;
        dragging_ = false;
        dropAt_ = -1;
        Invalidate();
      }
      return 0;
    case WM_LBUTTONDBLCLK: {
      // The first click of the pair has already selected the row through WM_LBUTTONDOWN.
      const int index = HitTest(GET_Y_LPARAM(lParam));
      if (index >= 0 && listener_) listener_->OnTileActivate(index);
      return 0;
    }
    case WM_RBUTTONDOWN:
      SetFocus(window_);
      return 0;
    case WM_RBUTTONUP: {
      const int index = HitTest(GET_Y_LPARAM(lParam));
      if (index < 0) return 0;
      if (index != selected_) {
        Select(index);
        if (listener_) listener_->OnTileSelect(index);
      }
      POINT screen = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // The listener gets screen coordinates, converted from the client point of the release.
      ClientToScreen(window_, &screen);
      // The selection handler may have changed the list.
      if (listener_ && static_cast<size_t>(index) < items_.size()) listener_->OnTileRightClick(index, screen);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace qorvin::velum
