// A control of the skin window as the script sees it. Members (not every control has each):
//   text             caption or text (read, write)
//   enabled, visible (read, write)
//   add(item)        list: appends an item, returns its index
//   clear()          list, log: removes everything
//   count            list: number of items
//   selected         list: index of the selection, -1 for none (read, write)
//   itemText(index)  list: text of an item
//   value, max       progress bar: position and upper end (read, write)
//   append(line)     log: adds a line at the end and scrolls to it
//   onclick          button: function() called on a click
//   onselect         list: function(index, text) called when the selection changes
//   onactivate       list: function(index, text) called on a double click
#pragma once

#include <windows.h>

#include "com_ptr.h"
#include "dispatch_object.h"
#include "skin_window.h"

namespace qorvin::velum {

class ControlObject final : public DispatchObject {
 public:
  ControlObject(SkinRuntime* runtime, ControlKind kind, HWND hwnd) noexcept;

  // The window is going away: the object stays valid for the script but does nothing.
  void Detach() noexcept;
  // A WM_COMMAND notification for this control.
  void OnCommand(WORD notification) noexcept;

 protected:
  HRESULT InvokeMember(DISPID id, const ScriptArgs& args, VARIANT* result) override;

 private:
  void Append(const std::wstring& line);
  void RaiseListEvent(const com_ptr<IDispatch>& handler) noexcept;
  std::wstring ItemText(LRESULT index) const;

  SkinRuntime* runtime_;  // null once detached
  ControlKind kind_;
  HWND hwnd_;
  com_ptr<IDispatch> onClick_;
  com_ptr<IDispatch> onSelect_;
  com_ptr<IDispatch> onActivate_;
};

}  // namespace qorvin::velum
