// ONDRAGGAMEITEM's work, apart from the core: prepare the game item's data object, give the drag
// its image, run the modal OLE drag (or a test's stand-in for it) with CDragDropMgr told which
// game is being dragged, and clean up. Also the drop target object the core registers for the
// main window, which forwards to CDragDropMgr until it is detached.
#pragma once

#include <windows.h>
#include <oleidl.h>

#include <atomic>
#include <string>

#include "drag_drop_mgr.h"

namespace qorvin {

struct GameItemDrag {
  // The modal drag loop: DoDragDrop unless a test drives it.
  using DragLoopFn = HRESULT(WINAPI*)(IDataObject* data, IDropSource* source, DWORD allowed, DWORD* effect);

  std::wstring temp_folder;  // where the shortcut file is made
  CGameItemDropSource::WriteLinkFn write_link = nullptr;
  void* write_context = nullptr;
  DragLoopFn loop = nullptr;
  bool drag_image = true;
};

// Runs the drag of one game item: S_OK when it ran (whatever its result), S_FALSE when it could
// not be prepared.
HRESULT RunGameItemDrag(CDragDropMgr& manager, const GameItemDrag& drag, const CGameItemDropSource::Item& item) noexcept;

// A drag loop without a mouse (the demo's scripted walk and tests): the item is first carried
// over `over` (the main window's manager, may be null: DragEnter, DragOver, DragLeave), then
// released over a place that takes files, which copies the file list's file into `folder` as a
// shell folder does. Set the folder and manager before the drag; the loop is SimulatedDropLoop.
void SetSimulatedDrop(const std::wstring& folder, CDragDropMgr* over);
HRESULT WINAPI SimulatedDropLoop(IDataObject* data, IDropSource* source, DWORD allowed, DWORD* effect);

// The main window's drop target: a small COM object of its own (OLE keeps a reference for the
// registration) that forwards to the manager until Detach.
class DropTargetForwarder final : public IDropTarget {
 public:
  explicit DropTargetForwarder(CDragDropMgr* manager) noexcept : manager_(manager) {}
  void Detach() noexcept { manager_ = nullptr; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
  STDMETHODIMP DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  STDMETHODIMP DragLeave() override;
  STDMETHODIMP Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;

 private:
  ~DropTargetForwarder() = default;
  std::atomic<ULONG> refs_{1};
  CDragDropMgr* manager_;
};

}  // namespace qorvin
