// The one object the engine gives a skin's scripts, under the name `host`. Members:
//   create(id)                      a component by ProgID or "{CLSID}"; null when it cannot be made
//   connect(component, fn)          fn(event, param1, param2) receives the component's Notify
//                                   events; true when connected
//   call(component, method, p1, p2) component.call(method, p1, p2) that never throws: returns
//                                   the result and leaves the HRESULT in lastHr
//   lastHr                          HRESULT of the last host.call, as a number
//   print(text)                     one line on standard output
//   readFile(name)                  text of a file of the skin package; null when missing
//   title                           the window's title (read, write)
//   addLabel(text, x, y, w, h), addButton(text, x, y, w, h, onclick), addList(x, y, w, h, onselect),
//   addProgress(x, y, w, h), addLog(x, y, w, h), addFlashView(x, y, w, h) (see flash_view.h)
//                                   controls on the window (see control_object.h)
//   addTabs(x, y, w, h, onselect), addTiles(x, y, w, h), addImage(x, y, w, h),
//   addPicture(x, y, w, h, onclick), addText(markup, x, y, w, h), addEdit(text, x, y, w, h,
//   onchange)                       the drawn and common controls (see control_object.h)
//   control(id)                     the control with that id (the layout's or one the script
//                                   named); null when there is none
//   page                            the page shown (read, write; see skin_window.h)
//   snapshot(file)                  writes the window's client area as the PNG `file` (a plain
//                                   name ending in .png) into the folder QORVIN_SNAPSHOT_DIR
//                                   names; returns the full path, or null when refused
//   bringToFront()                  shows the window and brings it forward
//   onMessage(message, fn)          fn(wParam, lParam) handles a window message (WM_USER and up)
//   onClose                         function called when the user closes the window; without
//                                   one, closing ends the UI with exit value 0
//   setTimeout(fn, ms), setInterval(fn, ms), clearTimer(id)
//   exit(value)                     ends the UI; Run returns value
//   scripted                        true in a scripted (unattended) run
//   strict                          true in a strict scripted run (QORVIN_DEMO_STRICT=1 beside
//                                   QORVIN_DEMO_SCRIPTED=1): the walk may leave no step out
//   basePath, skinPath              the engine's base folder and the skin package's path
//   findWindow(title)               whether a visible top-level window's title begins with title
//   closeWindow(title)              asks every such window to close (WM_CLOSE); whether one was
//   debugCrash()                    false; with QORVIN_DEMO_CRASH=1 in the environment it ends
//                                   the process in an access violation instead (the demo crash)
//   download(url, file, sha256, fn[, progress]), removeDownload(file), unzip(zip, folder),
//   deploySetting(name), expand(text), fileExists(path)
//                                   the installer helpers (see host_files.h)
//   registerServer(path), installDeploySettings(), startMenuShortcut(path, name)
//                                   what a setup does to the tree it unpacked (host_install.h)
#pragma once

#include "dispatch_object.h"
#include "host_files.h"
#include "host_install.h"

namespace qorvin::velum {

class SkinRuntime;

class HostObject final : public DispatchObject {
 public:
  explicit HostObject(SkinRuntime* runtime) noexcept;
  // The skin is closing: later calls from a script that still holds the object do nothing.
  void Detach() noexcept {
    downloads_.CancelAll();
    runtime_ = nullptr;
  }

 protected:
  HRESULT InvokeMember(DISPID id, const ScriptArgs& args, VARIANT* result) override;

 private:
  HRESULT CallComponent(const ScriptArgs& args, VARIANT* result);
  HRESULT AddControl(DISPID id, const ScriptArgs& args, VARIANT* result);
  HRESULT InstallerMember(DISPID id, const ScriptArgs& args, VARIANT* result);

  SkinRuntime* runtime_;  // the owner; null once detached
  HostDownloads downloads_;
  InstalledTree tree_;  // what this run's unzip laid down
  LONG lastHr_ = S_OK;
};

}  // namespace qorvin::velum
