// Drag-and-drop of the game box's main window, both ways.
//
// CDragDropMgr is the drop target behind the main window: a single dragged program (".exe") or
// shortcut (".lnk", examined for its real target and arguments, and recognised as a game item
// of this box when it starts the host program) is accepted, and the skin hears `OnDragOver` and
// `OnDrop` with a Tabrix object of what was found. The shell's drop image helper draws the drag
// images over the window.
//
// CGameItemDropSource is the data object and drop source of `ONDRAGGAMEITEM`: a game item
// dragged out of the window carries a file list naming a shortcut in the temporary folder (a
// numbered name when a file of the game's name there is not this box's, game_shortcut.h); when
// the item is released over a place that takes it (the desktop, a shell folder), the shortcut
// is written (the host program with "-gameid <id> -hallid <hall> -starttype lnk", the game's
// shortcut icon) and the shell copies it there. The drag image is the game's icon clipped by the
// mask picture over the game's name. A name that cannot be a file name is cleaned first (see
// library_methods::SafeFileName); an empty result takes the game id.
//
// Threads: the UI thread only (the modal drag runs its loop there, and the window's drop target
// is called on the window's thread).
#pragma once

#include <windows.h>
#include <oleidl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <utility>
#include <vector>

#include "com_ptr.h"
#include "script_data_loader.h"

namespace qorvin {

class CDragDropMgr {
 public:
  using RaiseFn = void (*)(void* owner, const wchar_t* event, const VARIANT* p1, const VARIANT* p2);

  CDragDropMgr() = default;
  virtual ~CDragDropMgr() = default;
  CDragDropMgr(const CDragDropMgr&) = delete;
  CDragDropMgr& operator=(const CDragDropMgr&) = delete;

  // INIT: the core's event path, the main window, the host program's full path and the loader
  // of the events' Tabrix objects (not owned).
  void Init(RaiseFn raise, void* owner, HWND window, const std::wstring& host_program, ScriptDataLoader* loader);
  // UNINIT: no event is raised afterwards.
  void Clear() noexcept;

  virtual HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect);
  virtual HRESULT DragOver(DWORD keys, POINTL point, DWORD* effect);
  virtual HRESULT DragLeave();
  virtual HRESULT Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect);

  // Set by ONDRAGGAMEITEM for the time of its modal drag.
  void SetDragging(bool dragging, const std::wstring& game_id);

  bool accepted() const noexcept { return accepted_; }
  bool is_self() const noexcept { return isSelf_; }
  const std::wstring& file() const noexcept { return file_; }
  const std::wstring& args() const noexcept { return args_; }
  const std::wstring& game_id() const noexcept { return gameId_; }
  LONG hall_id() const noexcept { return hallId_; }

 private:
  void Reset() noexcept;
  void Examine(HDROP drop);
  void ReadShortcut(const std::wstring& link);
  void RaiseDrag(const wchar_t* event, POINTL point);

  RaiseFn raise_ = nullptr;
  void* owner_ = nullptr;
  HWND window_ = nullptr;
  std::wstring hostProgram_;
  ScriptDataLoader* loader_ = nullptr;
  com_ptr<IDropTargetHelper> imageHelper_;
  bool dragging_ = false;
  std::wstring draggedGameId_;
  bool accepted_ = false;
  bool isSelf_ = false;
  std::wstring file_;
  std::wstring args_;
  std::wstring gameId_;
  LONG hallId_ = 0;
  FORMATETC format_ = {};
};

// The data object and drop source of one game item drag (lives on the caller's stack for the
// drag; AddRef and Release do nothing).
class CGameItemDropSource final : public IDataObject, public IDropSource {
 public:
  struct Item {
    std::wstring game_id;
    std::wstring name;       // already a safe file name
    std::wstring icon_file;  // the game's picture
    LONG hall_id = 0;
  };
  // Writes the shortcut file at the drop: S_OK or the failure.
  using WriteLinkFn = HRESULT (*)(const std::wstring& link_path, const Item& item, void* context);

  CGameItemDropSource(const Item& item, WriteLinkFn write, void* context) noexcept
      : item_(item), write_(write), context_(context) {}
  ~CGameItemDropSource();
  CGameItemDropSource(const CGameItemDropSource&) = delete;
  CGameItemDropSource& operator=(const CGameItemDropSource&) = delete;

  // Makes the empty shortcut file in `temp_folder` and stores its file list (CF_HDROP). False
  // when the list cannot be built or stored.
  bool Prepare(const std::wstring& temp_folder) noexcept;
  const std::wstring& shortcut_path() const noexcept { return shortcutPath_; }
  bool prepared() const noexcept { return prepared_; }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // IDropSource
  STDMETHODIMP QueryContinueDrag(BOOL escape, DWORD keys) override;
  STDMETHODIMP GiveFeedback(DWORD effect) override;
  // IDataObject
  STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override;
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryGetData(FORMATETC* format) override;
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP DUnadvise(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  HRESULT Find(const FORMATETC* format, size_t* index) const;

  Item item_;
  WriteLinkFn write_;
  void* context_;
  std::wstring shortcutPath_;
  bool prepared_ = false;
  DWORD lastEffect_ = DROPEFFECT_NONE;
  std::vector<std::pair<FORMATETC, STGMEDIUM>> stored_;
};

// The drag image of a game item (the frame and mask pictures of ShortcutIconMaker, the icon at
// icon_file, the name below): a screen-compatible bitmap whose RGB(255, 0, 255) pixels are
// transparent, or null when the pictures or the icon cannot be had. The caller owns it.
HBITMAP MakeDragImage(const std::wstring& icon_file, const std::wstring& name, SIZE* size) noexcept;

}  // namespace qorvin
