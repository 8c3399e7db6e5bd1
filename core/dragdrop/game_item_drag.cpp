// The game item drag and the main window's drop target object (see game_item_drag.h).
#include "game_item_drag.h"

#include <shellapi.h>
#include <shlobj.h>

#include "com_ptr.h"

namespace qorvin {

HRESULT RunGameItemDrag(CDragDropMgr& manager, const GameItemDrag& drag, const CGameItemDropSource::Item& item) noexcept try {
  CGameItemDropSource source(item, drag.write_link, drag.write_context);
  // A failed Prepare returns before the manager is told of any drag, so nothing is left to undo.
  if (!source.Prepare(drag.temp_folder)) return S_FALSE;
  HBITMAP image = nullptr;
  if (drag.drag_image) {
    com_ptr<IDragSourceHelper> helper;
    if (SUCCEEDED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDragSourceHelper,
                                   reinterpret_cast<void**>(helper.put())))) {
      SIZE size = {};
      image = MakeDragImage(item.icon_file, item.name, &size);
      if (image) {
        SHDRAGIMAGE shdi = {};
        shdi.sizeDragImage = size;
        // The cursor holds the image at its horizontal middle and a third of the way down: a 60 by
        // 90 image gives the offset (30, 30).
        shdi.ptOffset = POINT{size.cx / 2, size.cy / 3};
        shdi.hbmpDragImage = image;
        shdi.crColorKey = RGB(255, 0, 255);
        // On success the helper owns the bitmap.
        if (SUCCEEDED(helper->InitializeFromBitmap(&shdi, static_cast<IDataObject*>(&source)))) image = nullptr;
      }
    }
  }
  // While the loop runs, the manager knows which game is being carried, so its own drop target can
  // report the item as the box's own.
  manager.SetDragging(true, item.game_id);
  DWORD effect = DROPEFFECT_NONE;
  // The loop's result is ignored: once the drag has run, the method returns S_OK whether the item
  // was dropped or cancelled.
  const GameItemDrag::DragLoopFn loop = drag.loop ? drag.loop : &DoDragDrop;
  (void)loop(static_cast<IDataObject*>(&source), static_cast<IDropSource*>(&source), DROPEFFECT_COPY, &effect);
  manager.SetDragging(false, std::wstring());
  // The image is still set here only when the helper did not take it, so it is freed after the
  // drag.
  if (image) DeleteObject(image);
  return S_OK;
} catch (...) {
  // Without this, an exception would leave the manager marked as dragging.
  manager.SetDragging(false, std::wstring());
  return S_FALSE;
}

namespace {
// Shared by SetSimulatedDrop and SimulatedDropLoop, so both must be set before the drag starts.
std::wstring g_dropFolder;
CDragDropMgr* g_dropOver = nullptr;
}  // namespace

void SetSimulatedDrop(const std::wstring& folder, CDragDropMgr* over) {
  g_dropFolder = folder;
  g_dropOver = over;
}

HRESULT WINAPI SimulatedDropLoop(IDataObject* data, IDropSource* source, DWORD allowed, DWORD* effect) {
  if (!data || !source || !effect) return E_INVALIDARG;
  *effect = DROPEFFECT_NONE;
  // The effect is reset to `allowed` before each call because the target may narrow it. DragLeave
  // ends the visit, so the manager raises no drop.
  if (g_dropOver) {
    DWORD seen = allowed;
    POINTL point = {10, 10};
    g_dropOver->DragEnter(data, MK_LBUTTON, point, &seen);
    seen = allowed;
    g_dropOver->DragOver(MK_LBUTTON, point, &seen);
    g_dropOver->DragLeave();
  }
  (void)source->GiveFeedback(g_dropFolder.empty() ? DROPEFFECT_NONE : (allowed & DROPEFFECT_COPY));
  const HRESULT hr = source->QueryContinueDrag(FALSE, 0);
  // A cancel is passed on, and so is any other failure from the source, such as a shortcut that
  // could not be written.
  if (hr != DRAGDROP_S_DROP) return hr == DRAGDROP_S_CANCEL ? DRAGDROP_S_CANCEL : hr;
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  if (FAILED(data->GetData(&format, &medium))) return E_UNEXPECTED;
  HDROP drop = static_cast<HDROP>(medium.hGlobal);
  wchar_t path[MAX_PATH] = {};
  // 0xFFFFFFFF asks for the count of files; exactly one named file is required.
  const bool one = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1 && DragQueryFileW(drop, 0, path, MAX_PATH) > 0;
  ReleaseStgMedium(&medium);
  if (!one) return E_UNEXPECTED;
  // A path without a backslash is used whole as the copy's name.
  const wchar_t* name = wcsrchr(path, L'\\');
  const std::wstring target = g_dropFolder + L"\\" + (name ? name + 1 : path);
  // FALSE lets the copy replace a file of the same name in the folder.
  if (!CopyFileW(path, target.c_str(), FALSE)) return E_UNEXPECTED;
  *effect = DROPEFFECT_COPY;
  return DRAGDROP_S_DROP;
}

STDMETHODIMP DropTargetForwarder::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
    *ppv = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) DropTargetForwarder::Release() {
  // The count starts at 1 for the creator; the object deletes itself on the last release.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP DropTargetForwarder::DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) {
  // After Detach, each drag is refused with no effect; a null effect pointer yields E_POINTER.
  if (!manager_) {
    if (effect) *effect = DROPEFFECT_NONE;
    return effect ? S_OK : E_POINTER;
  }
  return manager_->DragEnter(data, keys, point, effect);
}

STDMETHODIMP DropTargetForwarder::DragOver(DWORD keys, POINTL point, DWORD* effect) {
  if (!manager_) {
    if (effect) *effect = DROPEFFECT_NONE;
    return effect ? S_OK : E_POINTER;
  }
  return manager_->DragOver(keys, point, effect);
}

STDMETHODIMP DropTargetForwarder::DragLeave() { return manager_ ? manager_->DragLeave() : S_OK; }

STDMETHODIMP DropTargetForwarder::Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) {
  if (!manager_) {
    if (effect) *effect = DROPEFFECT_NONE;
    return effect ? S_OK : E_POINTER;
  }
  return manager_->Drop(data, keys, point, effect);
}

}  // namespace qorvin
