// A control of the skin window as the script sees it. Members (not every control has each):
//   id                  the name host.control(id) finds it by (read, write)
//   page                the page it belongs to; "" shows it on every page (read, write)
//   text                caption or text; a text area's markup (read, write)
//   enabled, visible    (read, write)
//   add(item)           list: appends an item, returns its index
//   clear()             list, log, tiles: removes everything; image, picture: shows nothing
//   count               list, tiles, tabs: number of items (pages)
//   selected            list, tiles, tabs: index of the selection, -1 for none (read, write)
//   itemText(index)     list: text of an item
//   value, max          progress bar: position and upper end (read, write)
//   append(line)        log: adds a line at the end and scrolls to it
//   onclick             button, picture: function() called on a click
//   onselect            list: function(index, text); tiles: function(index, key);
//                       tabs: function(index, pageId); called when a person changes it
//   onactivate          list: function(index, text); tiles: function(index, key) on a double
//                       click (or Enter)
//   onchange            edit: function(text) when a person changes the text
// Tabs:  addPage(id, title) adds a tab for a page and returns its index; current is the id of
//        the page shown (read, write).
// Tiles: add(key, name, icon, badge, progress) returns the new index, -1 when the key is
//        taken; set(key, field, value) with field "name", "badge", "progress" (0-100, -1 for no
//        bar) or "icon" (a PNG/JPEG file) returns false for an unknown key or field, or a
//        refused icon; get(key, field) reads a field back (null for an unknown key); remove(key);
//        move(from, to) puts a tile at another index (false when either is out of range);
//        keyAt(index); indexOf(key); addMenuItem(id, text) adds a line to the tiles' context
//        menu ("-" as id: a separator), clearMenu(); onrightclick(index, key); onmenu(id, key) when a
//        person chose a menu line; onmove(from, to) after a person dragged a tile to another
//        place; ondragout(index, key) when a person drags a tile out of the list sideways, the
//        mouse button still down (with a handler set, such a drag is no move).
// Image, picture: load(file) shows a PNG or JPEG picture and returns true; false when it is
//        refused, the box then keeps what it showed; pictureWidth, pictureHeight of what shows.
// Text:  plainText is the text without markup; onlink(target) when a person clicks a link.
// Image, picture, tiles: error is why the last picture was refused ("" when it was not).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "com_ptr.h"
#include "controls/markup_text.h"
#include "controls/picture_box.h"
#include "controls/tile_list.h"
#include "dispatch_object.h"
#include "skin_window.h"

namespace qorvin::velum {

class ControlObject final : public DispatchObject,
                            private TileListListener,
                            private PictureBoxListener,
                            private MarkupTextListener {
 public:
  ControlObject(SkinRuntime* runtime, ControlKind kind, HWND hwnd) noexcept;

  // Hooks up the drawn controls' notifications; call once the object is owned.
  void Attach() noexcept;
  // The window is going away: the object stays valid for the script but does nothing.
  void Detach() noexcept;
  // A WM_COMMAND notification for this control.
  void OnCommand(WORD notification) noexcept;
  // A WM_NOTIFY notification for this control.
  void OnNotify(UINT code) noexcept;

  ControlKind kind() const noexcept { return kind_; }
  HWND hwnd() const noexcept { return hwnd_; }
  const std::wstring& id() const noexcept { return id_; }
  const std::wstring& page() const noexcept { return page_; }
  void SetId(const std::wstring& id) { id_ = id; }
  void SetPage(const std::wstring& page) { page_ = page; }
  // Tabs: the pages offered, in tab order.
  const std::vector<std::wstring>& pages() const noexcept { return pages_; }
  int AddPage(const std::wstring& id, const std::wstring& title);
  // Tabs: selects the tab of `page` without telling the script (the window shows the page).
  void SyncTab(const std::wstring& page) noexcept;
  // Image, picture: shows a picture; returns "" or why it was refused.
  std::wstring ShowPicture(const Image& image, ImageError loadResult);

 protected:
  HRESULT InvokeMember(DISPID id, const ScriptArgs& args, VARIANT* result) override;

 private:
  void OnTileSelect(int index) override;
  void OnTileActivate(int index) override;
  void OnTileRightClick(int index, POINT screen) override;
  void OnTileMove(int from, int to) override;
  void OnTileDragOut(int index) override;
  void OnPictureClick() override;
  void OnMarkupLink(const std::wstring& target) override;

  HRESULT InvokeTiles(DISPID id, const ScriptArgs& args, VARIANT* result);

  // The script interface as a table: each member's name, the kinds of control that have it,
  // what it does, and for an event member the slot of its function.
  struct Member;
  using MemberHandler = HRESULT (ControlObject::*)(const Member& member, const ScriptArgs& args, VARIANT* result);
  struct Member {
    DispatchMember name;
    unsigned kinds;  // bit (1 << kind) for each kind of control that has it
    MemberHandler invoke;
    com_ptr<IDispatch> ControlObject::*slot;
  };
  static const Member* Members(size_t* count) noexcept;
  static const std::vector<DispatchMember>& MemberNames();
  HRESULT TextMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT PlainTextMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT IdMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT PageMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT AddPageMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT CurrentMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT EventMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT LoadMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT ErrorMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT PictureSizeMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT FlagMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT AddMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT ClearMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT CountMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT SelectedMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT ItemTextMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT ProgressMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  HRESULT AppendMember(const Member& member, const ScriptArgs& args, VARIANT* result);
  void Append(const std::wstring& line);
  void RaiseListEvent(const com_ptr<IDispatch>& handler) noexcept;
  // Calls `handler` with a number and a text.
  void Raise(const com_ptr<IDispatch>& handler, LONG number, const std::wstring& text) noexcept;
  void RaiseText(const com_ptr<IDispatch>& handler, const std::wstring& text) noexcept;
  std::wstring ItemText(LRESULT index) const;
  TileList* tiles() const noexcept;

  SkinRuntime* runtime_;  // null once detached
  ControlKind kind_;
  HWND hwnd_;
  std::wstring id_;
  std::wstring page_;
  std::wstring error_;
  std::vector<std::wstring> pages_;  // tabs
  struct MenuItem {
    std::wstring id;
    std::wstring text;
  };
  std::vector<MenuItem> menu_;  // tiles
  bool settingText_ = false;    // our own change of an edit box's text
  com_ptr<IDispatch> onClick_;
  com_ptr<IDispatch> onSelect_;
  com_ptr<IDispatch> onActivate_;
  com_ptr<IDispatch> onChange_;
  com_ptr<IDispatch> onRightClick_;
  com_ptr<IDispatch> onMenu_;
  com_ptr<IDispatch> onMove_;
  com_ptr<IDispatch> onLink_;
  com_ptr<IDispatch> onDragOut_;
};

}  // namespace qorvin::velum
