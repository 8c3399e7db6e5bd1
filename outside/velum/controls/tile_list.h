// The tile list: a drawn list of game tiles, one row each with an icon picture, a name, a state
// badge text and an optional progress bar. A person selects a tile with a click or the arrow
// keys, opens it with a double click or Enter, asks for its menu with a right click, and moves
// it to another place by dragging it within the list. When drags out are offered, a tile dragged
// past the list's left or right edge is handed to the listener while the button is still down,
// so that it can run a drag of its own (to the desktop, say). Items are found by a key the script
// chooses. The list tells its listener what the person did; it never calls scripts itself.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>
#include "window_impl.h"

namespace qorvin::velum {

class TileListListener {
 public:
  virtual void OnTileSelect(int index) = 0;
  virtual void OnTileActivate(int index) = 0;
  virtual void OnTileRightClick(int index, POINT screen) = 0;
  virtual void OnTileMove(int from, int to) = 0;
  // The tile at `index` was dragged out of the list sideways; the left button is still down.
  virtual void OnTileDragOut(int index) = 0;

 protected:
  ~TileListListener() = default;
};

// The window owns the object: made at WM_NCCREATE, deleted at WM_NCDESTROY.
class TileList : public WindowImpl<TileList> {
 public:
  static constexpr int kRowHeight = 56;
  static constexpr int kIconSize = 48;
  static constexpr size_t kMaxItems = 100000;

  struct Item {
    std::wstring key;
    std::wstring name;
    std::wstring badge;
    std::wstring icon;      // the picture file as the script named it
    int progress = -1;      // 0..100; -1 shows no bar
    HBITMAP bitmap = nullptr;
  };

  // Creates the list window as a child of `parent`; the window owns the TileList.
  static HWND Create(HWND parent, int id, int x, int y, int width, int height) noexcept;
  static TileList* From(HWND window) noexcept;

  void SetListener(TileListListener* listener) noexcept { listener_ = listener; }
  // Whether a drag that leaves the list sideways goes to the listener (off: it stays a move).
  void OfferDragOut(bool offer) noexcept { dragOut_ = offer; }

  // Adds an item at index `at` (appended when `at` is negative or past the end); answers its
  // index, or -1 when the key is empty or taken, or the list is full.
  int Add(const std::wstring& key, const std::wstring& name, const std::wstring& badge, int progress, int at = -1);
  bool Remove(const std::wstring& key) noexcept;
  void Clear() noexcept;
  int IndexOf(const std::wstring& key) const noexcept;
  size_t count() const noexcept { return items_.size(); }
  const Item* At(int index) const noexcept;
  Item* Find(const std::wstring& key) noexcept;
  // Loads the item's icon picture; returns "" or why the picture was refused (the item then
  // shows no icon).
  std::wstring SetIcon(Item* item, const std::wstring& path);
  // Moves the item at `from` so that it ends at index `to`; false when either is out of range.
  bool Move(int from, int to) noexcept;
  int selected() const noexcept { return selected_; }
  void Select(int index) noexcept;  // -1 clears; no listener call
  void Changed() noexcept;          // an item's text or progress changed: repaint

 private:
  explicit TileList(HWND window) noexcept : window_(window) {}
  ~TileList();
  friend class WindowImpl<TileList>;
  static TileList* AttachWindow(HWND window, const CREATESTRUCTW& create) noexcept;
  LRESULT OnMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) { return Handle(message, wParam, lParam); }
  void OnFinalMessage(HWND) noexcept;
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  int HitTest(int y) noexcept;  // -1 below the last item
  void Paint(HDC dc, const RECT& area);
  void UpdateScroll() noexcept;
  // Brings the scroll bar up to date when items came or went since it was last set. Adding
  // or removing items only marks it stale: a script that adds a thousand tiles in a row would
  // otherwise set and redraw the bar a thousand times; it is set once, with the next paint or
  // the next use of the scroll position.
  void SyncScroll() noexcept;
  // Marks the whole list for the next paint. Every change repaints the whole list, so once it
  // is marked, further changes before that paint need not ask the window system again.
  void Invalidate() noexcept;
  void ScrollTo(int position) noexcept;
  void EnsureVisible(int index) noexcept;

  HWND window_;
  TileListListener* listener_ = nullptr;
  // Held by pointer: a tile added at the front, as a library's load adds each, moves pointers
  // rather than whole items.
  std::vector<std::unique_ptr<Item>> items_;
  int selected_ = -1;
  int scroll_ = 0;         // pixels scrolled down
  bool scrollStale_ = false;  // items came or went since the bar was set
  bool invalid_ = false;      // the whole list waits for its next paint
  int dragFrom_ = -1;      // item under the pressed left button
  int dragStartY_ = 0;
  bool dragging_ = false;
  int dropAt_ = -1;        // where a drag would put the item
  bool dragOut_ = false;
  HFONT boldFont_ = nullptr;
};

}  // namespace qorvin::velum
