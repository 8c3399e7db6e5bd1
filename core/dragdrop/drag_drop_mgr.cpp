// Drag-and-drop of the main window (see drag_drop_mgr.h): the drop target, the game item's data
// object and drop source, and its drag image.
#include "drag_drop_mgr.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>

#include "game_shortcut.h"
#include "image.h"
#include "script_members.h"
#include "shortcut_icon_maker.h"
#include "whole_file.h"

namespace qorvin {

namespace {

// Case-insensitive suffix test: "Game.LNK" ends with ".lnk". A text shorter than the suffix never
// matches.
bool EndsWithNoCase(const std::wstring& text, const wchar_t* suffix) {
  const size_t n = wcslen(suffix);
  return text.size() >= n && _wcsicmp(text.c_str() + text.size() - n, suffix) == 0;
}

// Compares format, aspect and index only. GetData checks the medium type, and Find refuses any
// target device.
bool SameFormat(const FORMATETC& a, const FORMATETC& b) {
  return a.cfFormat == b.cfFormat && a.dwAspect == b.dwAspect && a.lindex == b.lindex;
}

}  // namespace

// ---- CDragDropMgr ---------------------------------------------------------------------------------

void CDragDropMgr::Init(RaiseFn raise, void* owner, HWND window, const std::wstring& host_program,
                        ScriptDataLoader* loader) {
  raise_ = raise;
  owner_ = owner;
  window_ = window;
  hostProgram_ = host_program;
  loader_ = loader;
  // Released first so that put() receives an empty pointer when Init runs again.
  imageHelper_.reset();
  // Without the shell's helper the drags run without images.
  (void)CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDropTargetHelper,
                         reinterpret_cast<void**>(imageHelper_.put()));
}

// With raise_ cleared, RaiseDrag stops at its first check, so later drops reach no script.
void CDragDropMgr::Clear() noexcept {
  raise_ = nullptr;
  owner_ = nullptr;
  imageHelper_.reset();
}

// Set around this process's own game item drag. Examine uses the flag and id to accept that drag
// without reading its files.
void CDragDropMgr::SetDragging(bool dragging, const std::wstring& game_id) {
  dragging_ = dragging;
  draggedGameId_ = dragging ? game_id : std::wstring();
}

// Clears the per-drag state; called on enter, on leave and after an accepted drop, so nothing
// carries from one drag to the next.
void CDragDropMgr::Reset() noexcept {
  accepted_ = false;
  isSelf_ = false;
  file_.clear();
  args_.clear();
  gameId_.clear();
  hallId_ = 0;
}

HRESULT CDragDropMgr::DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) {
  if (!effect) return E_POINTER;
  *effect = DROPEFFECT_NONE;
  POINT pt = {point.x, point.y};
  // The image helper is always told DROPEFFECT_NONE, whatever effect is answered to the source.
  if (imageHelper_) imageHelper_->DragEnter(window_, data, &pt, DROPEFFECT_NONE);
  Reset();
  // keys must be exactly the left button, so a right-button drag, or one with Ctrl or Shift held,
  // is refused.
  if (keys != MK_LBUTTON || !data) return S_OK;
  com_ptr<IEnumFORMATETC> formats;
  if (SUCCEEDED(data->EnumFormatEtc(DATADIR_GET, formats.put())) && formats) {
    ULONG got = 0;
    // format_ ends on the first CF_HDROP, or else on the last format listed. The type check after
    // GetData refuses anything but CF_HDROP.
    while (formats->Next(1, &format_, &got) == S_OK && got == 1) {
      // The target-device block is freed at once, because format_ is later handed to GetData and
      // reused by the next enumeration.
      if (format_.ptd) {
        CoTaskMemFree(format_.ptd);
        format_.ptd = nullptr;
      }
      if (format_.cfFormat == CF_HDROP) break;
    }
  }
  STGMEDIUM medium = {};
  // A failed GetData leaves the drag refused, with the state already cleared.
  if (FAILED(data->GetData(&format_, &medium))) return S_OK;
  if (medium.tymed == TYMED_HGLOBAL && format_.cfFormat == CF_HDROP) {
    Examine(static_cast<HDROP>(medium.hGlobal));
    if (accepted_) *effect = DROPEFFECT_COPY;
  }
  ReleaseStgMedium(&medium);
  return S_OK;
}

HRESULT CDragDropMgr::DragOver(DWORD keys, POINTL point, DWORD* effect) {
  if (!effect) return E_POINTER;
  POINT pt = {point.x, point.y};
  if (imageHelper_) imageHelper_->DragOver(&pt, DROPEFFECT_NONE);
  // Acceptance was decided on enter. Here only the buttons are checked again, and each move of
  // this process's own item raises OnDragOver.
  if (accepted_ && keys == MK_LBUTTON) {
    *effect = DROPEFFECT_COPY;
    if (dragging_) RaiseDrag(L"OnDragOver", point);
  } else {
    *effect = DROPEFFECT_NONE;
  }
  return S_OK;
}

HRESULT CDragDropMgr::DragLeave() {
  if (imageHelper_) imageHelper_->DragLeave();
  Reset();
  return S_OK;
}

HRESULT CDragDropMgr::Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  if (!effect) return E_POINTER;
  *effect = DROPEFFECT_NONE;  // the box never takes the dragged file itself
  POINT pt = {point.x, point.y};
  if (imageHelper_) imageHelper_->Drop(data, &pt, DROPEFFECT_NONE);
  // Only an accepted drag reaches the script, as OnDrop, and only then is the state cleared.
  if (accepted_) {
    RaiseDrag(L"OnDrop", point);
    Reset();
  }
  return S_OK;
}

// Decides acceptance once per drag. For this process's own item, file_ is the host program, the
// game id is the dragged one, the arguments are empty and the hall id is 0.
void CDragDropMgr::Examine(HDROP drop) {
  if (dragging_) {
    // This process's own game item.
    accepted_ = true;
    isSelf_ = true;
    gameId_ = draggedGameId_;
    file_ = hostProgram_;
    return;
  }
  isSelf_ = false;
  // Exactly one file is required: with two files the count is 2 and nothing is accepted.
  if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) != 1) return;
  const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  // Room for the terminator, then trimmed to the count actually copied.
  std::wstring path(length + 1, L'\0');
  path.resize(DragQueryFileW(drop, 0, &path[0], length + 1));
  if (EndsWithNoCase(path, L".lnk")) {
    accepted_ = true;
    file_ = path;
    // The shortcut is accepted even when it cannot be read; file_ then stays the .lnk path.
    ReadShortcut(path);
  } else if (EndsWithNoCase(path, L".exe")) {
    accepted_ = true;
    file_ = path;
  }
}

// Reads the shortcut's target and arguments. When the target is the host program, it also reads
// the game and hall ids from the arguments.
void CDragDropMgr::ReadShortcut(const std::wstring& link) {
  com_ptr<IShellLinkW> shell;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(shell.put()))))
    return;
  com_ptr<IPersistFile> file;
  if (FAILED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put())))) return;
  if (FAILED(file->Load(link.c_str(), STGM_READ))) return;
  (void)shell->Resolve(window_, SLR_NO_UI | SLR_ANY_MATCH);
  wchar_t target[MAX_PATH] = {};
  if (FAILED(shell->GetPath(target, MAX_PATH, nullptr, SLGP_SHORTPATH)) || !target[0]) return;
  wchar_t longTarget[MAX_PATH] = {};
  const DWORD n = GetLongPathNameW(target, longTarget, MAX_PATH);
  wchar_t arguments[1024] = {};
  if (FAILED(shell->GetArguments(arguments, 1024))) return;
  args_ = arguments;
  // Uses the long form of the target when it fits, and otherwise the short path as read.
  file_ = (n > 0 && n < MAX_PATH) ? longTarget : target;
  // Only a shortcut to this box's own program counts as self, compared case-insensitively.
  if (_wcsicmp(file_.c_str(), hostProgram_.c_str()) != 0) return;
  isSelf_ = true;
  int count = 0;
  LPWSTR* argv = args_.empty() ? nullptr : CommandLineToArgvW(args_.c_str(), &count);
  // Example: "-gameid 123 -hallid 5" gives game id 123 and hall id 5. The scan stops at -hallid,
  // so a -gameid after it is not read.
  for (int i = 0; argv && i < count; ++i) {
    if (_wcsicmp(argv[i], L"-gameid") == 0 && i + 1 < count) {
      gameId_ = argv[++i];
    } else if (_wcsicmp(argv[i], L"-hallid") == 0) {
      if (i + 1 < count) hallId_ = static_cast<LONG>(wcstol(argv[i + 1], nullptr, 10));
      break;
    }
  }
  if (argv) LocalFree(argv);
}

void CDragDropMgr::RaiseDrag(const wchar_t* event, POINTL point) {
  // Nothing is raised without acceptance, without a raise function (after Clear) or without a
  // script loader.
  if (!accepted_ || !raise_ || !loader_) return;
  POINT client = {point.x, point.y};
  // The script receives coordinates in the main window's client area.
  if (window_) ScreenToClient(window_, &client);
  com_ptr<IDispatchEx> object = loader_->NewObject();
  if (!object) return;
  (void)PutScriptText(object.get(), L"file", file_);
  (void)PutScriptText(object.get(), L"args", args_);
  (void)PutScriptText(object.get(), L"gameid", gameId_);
  (void)PutScriptInt(object.get(), L"hallid", hallId_);
  VARIANT self;
  VariantInit(&self);
  V_VT(&self) = VT_I2;
  // isself is a script boolean: -1 for true, 0 for false.
  V_I2(&self) = isSelf_ ? -1 : 0;
  (void)PutScriptMember(object.get(), L"isself", self);
  (void)PutScriptInt(object.get(), L"x", client.x);
  (void)PutScriptInt(object.get(), L"y", client.y);
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_DISPATCH;
  V_DISPATCH(&value) = object.get();
  // The VARIANT borrows object's reference, which lasts only until this method returns, so raise_
  // must take its own reference to keep the object.
  raise_(owner_, event, &value, nullptr);
}

// ---- CGameItemDropSource ----------------------------------------------------------------------------

CGameItemDropSource::~CGameItemDropSource() {
  // SetData took over each stored medium, so each is released here.
  for (auto& pair : stored_) ReleaseStgMedium(&pair.second);
}

bool CGameItemDropSource::Prepare(const std::wstring& temp_folder) noexcept try {
  // "<name>.lnk" in the temporary folder, created empty now, unless a file of that name there is
  // not this box's shortcut of the game: then the next free "<name> (n).lnk".
  wchar_t program[MAX_PATH * 2] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH * 2);
  // A path that filled the buffer is treated as unknown and passed empty.
  shortcutPath_ = ClaimGameShortcutPath(temp_folder, item_.name, std::wstring(program, length < MAX_PATH * 2 ? length : 0),
                                        item_.game_id, nullptr);
  if (shortcutPath_.empty()) return false;
  // Sized for the 20-byte DROPFILES header, then the path, then two zero characters (4 bytes)
  // ending the list. Example: a 40-character path needs 80 + 24 = 104 bytes, and GMEM_ZEROINIT
  // supplies the zeros.
  const size_t bytes = shortcutPath_.size() * 2 + 24;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!memory) return false;
  auto* list = static_cast<DROPFILES*>(GlobalLock(memory));
  if (!list) {
    GlobalFree(memory);
    return false;
  }
  list->pFiles = sizeof(DROPFILES);  // 20
  list->fWide = TRUE;
  memcpy(reinterpret_cast<BYTE*>(list) + sizeof(DROPFILES), shortcutPath_.c_str(), shortcutPath_.size() * 2);
  GlobalUnlock(memory);
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = memory;
  // On success SetData owns the memory; only on failure is it freed here.
  if (FAILED(SetData(&format, &medium, TRUE))) {
    GlobalFree(memory);
    return false;
  }
  prepared_ = true;
  return true;
} catch (...) {
  return false;
}

STDMETHODIMP CGameItemDropSource::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
    *ppv = static_cast<IDataObject*>(this);
  } else if (IsEqualIID(riid, IID_IDropSource)) {
    *ppv = static_cast<IDropSource*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

STDMETHODIMP CGameItemDropSource::QueryContinueDrag(BOOL escape, DWORD keys) {
  // Esc cancels, and while the left button is down the drag goes on. On release, a last feedback
  // of DROPEFFECT_NONE means no target took the item, so no shortcut is written; otherwise a
  // failed write ends the drag with E_UNEXPECTED.
  if (escape) return DRAGDROP_S_CANCEL;
  if (keys & MK_LBUTTON) return S_OK;
  if (lastEffect_ == DROPEFFECT_NONE) return DRAGDROP_S_CANCEL;
  // Released over a place that takes the file: the shortcut is written now.
  if (!write_ || FAILED(write_(shortcutPath_, item_, context_))) return E_UNEXPECTED;
  return DRAGDROP_S_DROP;
}

STDMETHODIMP CGameItemDropSource::GiveFeedback(DWORD effect) {
  // Kept for QueryContinueDrag, which decides on the effect seen last before the button is
  // released.
  lastEffect_ = effect;
  return DRAGDROP_S_USEDEFAULTCURSORS;
}

HRESULT CGameItemDropSource::Find(const FORMATETC* format, size_t* index) const {
  if (!format) return E_INVALIDARG;
  // Formats tied to a target device are never stored or served.
  if (format->ptd) return DV_E_DVTARGETDEVICE;
  for (size_t i = 0; i < stored_.size(); ++i) {
    if (SameFormat(stored_[i].first, *format)) {
      *index = i;
      return S_OK;
    }
  }
  return DV_E_FORMATETC;
}

STDMETHODIMP CGameItemDropSource::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  // Only calls that hand over the medium are taken; with release FALSE the caller would still own
  // memory this object keeps.
  if (!release) return E_NOTIMPL;
  if (!format || !medium) return E_INVALIDARG;
  if (format->ptd) return DV_E_DVTARGETDEVICE;
  size_t index = 0;
  // A new format is appended with an empty medium, which the ReleaseStgMedium below ignores. A
  // known format has its old medium released and replaced.
  if (Find(format, &index) != S_OK) {
    FORMATETC kept = *format;
    stored_.push_back({kept, STGMEDIUM{}});
    index = stored_.size() - 1;
  }
  auto& pair = stored_[index];
  ReleaseStgMedium(&pair.second);
  pair.second = *medium;
  // Records the medium type actually given, which GetData checks requests against.
  pair.first.tymed = medium->tymed;
  // A medium whose release owner is this object would hold a reference to it from inside its own
  // list, so that reference is dropped.
  if (pair.second.pUnkForRelease == static_cast<IDataObject*>(this)) {
    pair.second.pUnkForRelease->Release();
    pair.second.pUnkForRelease = nullptr;
  }
  return S_OK;
}

STDMETHODIMP CGameItemDropSource::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (!medium) return E_INVALIDARG;
  size_t index = 0;
  const HRESULT found = Find(format, &index);
  if (found != S_OK) return found;
  const auto& pair = stored_[index];
  // The request's tymed bits must include the stored type, e.g. TYMED_HGLOBAL.
  if (!(pair.first.tymed & format->tymed)) return DV_E_TYMED;
  *medium = pair.second;
  // Streams and storages are shared by pointer, so each copy handed out takes its own reference.
  if (medium->tymed == TYMED_ISTREAM && medium->pstm) medium->pstm->AddRef();
  if (medium->tymed == TYMED_ISTORAGE && medium->pstg) medium->pstg->AddRef();
  if (!medium->pUnkForRelease) {
    if (medium->tymed != TYMED_ISTREAM && medium->tymed != TYMED_ISTORAGE)
      medium->pUnkForRelease = static_cast<IDataObject*>(this);  // the receiver's release keeps our memory
  } else {
    medium->pUnkForRelease->AddRef();
  }
  return S_OK;
}

STDMETHODIMP CGameItemDropSource::QueryGetData(FORMATETC* format) {
  size_t index = 0;
  return Find(format, &index);
}

STDMETHODIMP CGameItemDropSource::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  std::vector<FORMATETC> formats;
  for (const auto& pair : stored_) formats.push_back(pair.first);
  // An empty list still yields an empty enumerator.
  return SHCreateStdEnumFmtEtc(static_cast<UINT>(formats.size()), formats.empty() ? nullptr : formats.data(), out);
}

// ---- drag image ----------------------------------------------------------------------------------

HBITMAP MakeDragImage(const std::wstring& icon_file, const std::wstring& name, SIZE* size) noexcept try {
  const ShortcutIconMaker& maker = ShortcutIconMaker::Get();
  // Without a ready maker (its frame and mask) or an icon file, no image is made.
  if (!maker.ready() || icon_file.empty()) return nullptr;
  std::string bytes;
  Image icon;
  if (ReadWholeFile(icon_file.c_str(), kMaxImageBytes, &bytes) != 0 ||
      DecodeImage(bytes.data(), bytes.size(), &icon) != ImageError::kOk)
    return nullptr;
  // The icon is scaled to 48 by 48, the area the mask loop below covers.
  const Image scaled = ScaleImage(icon, 48, 48);
  if (scaled.empty()) return nullptr;
  const int frameWidth = static_cast<int>(maker.frame().width);

  HDC screen = GetDC(nullptr);
  if (!screen) return nullptr;
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  // The name wraps within the frame width plus 16. DT_CALCRECT only measures, setting the
  // rectangle's right and bottom.
  RECT text = {0, 0, frameWidth + 16, 0};
  DrawTextW(dc, name.c_str(), -1, &text, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
  const int tw = text.right - text.left, th = text.bottom - text.top;
  // The bitmap is as wide as the wider of text and frame, and 54 pixels taller than the text to
  // make room for the 48-pixel icon. Example: a frame of 60 and text of 40 by 13 give 60 by 67.
  const int cx = std::max(tw, frameWidth), cy = th + 54;
  HBITMAP bitmap = CreateCompatibleBitmap(screen, cx, cy);
  ReleaseDC(nullptr, screen);
  if (!bitmap) {
    SelectObject(dc, oldFont);
    DeleteDC(dc);
    return nullptr;
  }
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  RECT all = {0, 0, cx, cy};
  HBRUSH key = CreateSolidBrush(RGB(255, 0, 255));
  // The whole bitmap is first filled with magenta; only the text and icon pixels are drawn over
  // it.
  FillRect(dc, &all, key);
  DeleteObject(key);
  SetTextColor(dc, RGB(200, 200, 200));
  SetBkMode(dc, TRANSPARENT);
  // The measured text rectangle, moved 54 pixels down below the icon.
  RECT below = {text.left, text.top + 54, text.right, text.bottom + 54};
  // Text narrower than the bitmap is drawn on a single centered line; otherwise it is wrapped
  // again.
  DrawTextW(dc, name.c_str(), -1, &below, tw < cx ? (DT_SINGLELINE | DT_CENTER | DT_VCENTER) : (DT_WORDBREAK | DT_CENTER));
  // The icon, clipped by the mask's alpha and laid over a dark ground where it is translucent.
  const int x0 = ((cx - frameWidth) >> 1) + 1;
  // x0 centers the frame in the bitmap, plus one pixel: e.g. cx 100 and a frame of 60 give x0 21.
  const Image& mask = maker.mask();
  for (uint32_t y = 0; y < 48 && y < mask.height; ++y)
    for (uint32_t x = 0; x < 48 && x < mask.width; ++x) {
      // Pixels outside the mask's shape (alpha 0) and fully transparent icon pixels are skipped,
      // so the magenta stays there.
      if ((mask.at(x, y) >> 24) == 0) continue;
      const uint32_t p = scaled.at(x, y);
      const uint32_t a = p >> 24;
      if (a == 0) continue;
      // Blends each channel toward 0x30 by the pixel's alpha: a of 128 turns 255 into (255·128 +
      // 48·127)/255 = 151.
      auto mix = [a](uint32_t c) { return (c * a + 0x30 * (255 - a)) / 255; };
      SetPixel(dc, x0 + static_cast<int>(x), 1 + static_cast<int>(y),
               RGB(mix((p >> 16) & 0xFF), mix((p >> 8) & 0xFF), mix(p & 0xFF)));
    }
  SelectObject(dc, oldBitmap);
  SelectObject(dc, oldFont);
  DeleteDC(dc);
  // size receives the bitmap's dimensions, and the returned bitmap belongs to the caller.
  if (size) *size = SIZE{cx, cy};
  return bitmap;
} catch (...) {
  return nullptr;
}

}  // namespace qorvin
