// The script side of a skin window control; see control_object.h.
#include "control_object.h"

#include <commctrl.h>

#include "controls/pictures.h"
#include "skin_runtime.h"
#include "text_util.h"

namespace qorvin::velum {

namespace {

// Dispatch ids run from 1 in declaration order. They only need to be unique and to match the rows
// in Members, which map them to names and handlers.
enum : DISPID {
  kText = 1, kEnabled, kVisible, kAdd, kClear, kCount, kSelected, kItemText, kValue, kMax,
  kAppend, kOnClick, kOnSelect, kOnActivate, kId, kPage, kOnChange, kAddPage, kCurrent, kSet,
  kGet, kRemove, kKeyAt, kIndexOf, kAddMenuItem, kClearMenu, kOnRightClick, kOnMenu, kOnMove,
  kLoad, kError, kPictureWidth, kPictureHeight, kPlainText, kOnLink, kMove, kOnDragOut,
};


// Limits on what a script may put in the drawn controls.
constexpr size_t kMaxMenuItems = 64;
// AddPage refuses a tab past this count, and addMenuItem refuses a menu entry past kMaxMenuItems.
constexpr size_t kMaxTabs = 64;

// A multi-line log keeps at most this many characters; older lines go first.
constexpr LRESULT kLogLimit = 256 * 1024;

// The buffer holds the reported length plus the terminator. It is then cut to the count actually
// copied, so text that shrank in between gives a shorter string, not trailing nulls.
std::wstring WindowText(HWND hwnd) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

// The base class gets the name table that MemberNames builds once and shares among all instances.
ControlObject::ControlObject(SkinRuntime* runtime, ControlKind kind, HWND hwnd) noexcept
    : DispatchObject(MemberNames().data(), MemberNames().size()), runtime_(runtime), kind_(kind), hwnd_(hwnd) {}

// Only the drawn kinds (tile list, picture, markup text) take a listener here; every other kind
// registers nothing.
void ControlObject::Attach() noexcept {
  if (kind_ == ControlKind::kTiles) {
    if (TileList* list = tiles()) list->SetListener(this);
  } else if (kind_ == ControlKind::kImage || kind_ == ControlKind::kPicture) {
    if (PictureBox* box = PictureBox::From(hwnd_)) box->SetListener(this);
  } else if (kind_ == ControlKind::kText) {
    if (MarkupText* text = MarkupText::From(hwnd_)) text->SetListener(this);
  }
}

// Unregisters only while the window still exists. Clearing runtime_ and hwnd_ makes every later
// event and member call return early. Resetting the event slots drops this object's references to
// script functions.
void ControlObject::Detach() noexcept {
  if (hwnd_ && IsWindow(hwnd_)) {
    if (kind_ == ControlKind::kTiles) {
      if (TileList* list = tiles()) list->SetListener(nullptr);
    } else if (kind_ == ControlKind::kImage || kind_ == ControlKind::kPicture) {
      if (PictureBox* box = PictureBox::From(hwnd_)) box->SetListener(nullptr);
    } else if (kind_ == ControlKind::kText) {
      if (MarkupText* text = MarkupText::From(hwnd_)) text->SetListener(nullptr);
    }
  }
  runtime_ = nullptr;
  hwnd_ = nullptr;
  for (auto* slot : {&onClick_, &onSelect_, &onActivate_, &onChange_, &onRightClick_, &onMenu_, &onMove_, &onLink_,
                     &onDragOut_}) {
    slot->reset();
  }
}

// Null for any kind other than a tile list, and after Detach.
TileList* ControlObject::tiles() const noexcept {
  return kind_ == ControlKind::kTiles && hwnd_ ? TileList::From(hwnd_) : nullptr;
}

// Returns -1 for a wrong kind, an empty or duplicate id, a full tab row, or a failed insert. Each
// tab is inserted at the end, so tab index i always matches pages_[i].
int ControlObject::AddPage(const std::wstring& id, const std::wstring& title) {
  if (kind_ != ControlKind::kTabs || !hwnd_ || id.empty() || pages_.size() >= kMaxTabs) return -1;
  for (const auto& page : pages_) {
    if (page == id) return -1;
  }
  // A page added without a title shows its id as the caption.
  std::wstring caption = title.empty() ? id : title;
  TCITEMW item = {};
  item.mask = TCIF_TEXT;
  item.pszText = caption.data();
  const LRESULT index = SendMessageW(hwnd_, TCM_INSERTITEMW, pages_.size(), reinterpret_cast<LPARAM>(&item));
  if (index < 0) return -1;
  pages_.push_back(id);
  return static_cast<int>(index);
}

// TCM_SETCURSEL sends no TCN_SELCHANGE, so syncing the tab does not loop back through OnNotify. An
// unknown page leaves the selection as it is.
void ControlObject::SyncTab(const std::wstring& page) noexcept {
  if (kind_ != ControlKind::kTabs || !hwnd_) return;
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i] == page) {
      SendMessageW(hwnd_, TCM_SETCURSEL, i, 0);
      return;
    }
  }
}

// error_ holds either the load error text or Show's result. An empty string means the picture is
// shown, which LoadMember reports as true.
std::wstring ControlObject::ShowPicture(const Image& image, ImageError loadResult) {
  PictureBox* box = hwnd_ ? PictureBox::From(hwnd_) : nullptr;
  if (!box) return L"the control is gone";
  error_ = loadResult == ImageError::kOk ? box->Show(image) : PictureErrorText(loadResult);
  return error_;
}

// Reacts only to a person switching tabs. The window shows the matching page first, then onselect
// gets the index and the page id. The id is copied before either call runs script.
void ControlObject::OnNotify(UINT code) noexcept {
  if (!runtime_ || kind_ != ControlKind::kTabs || code != TCN_SELCHANGE) return;
  const LRESULT index = SendMessageW(hwnd_, TCM_GETCURSEL, 0, 0);
  if (index < 0 || static_cast<size_t>(index) >= pages_.size()) return;
  const std::wstring page = pages_[index];
  runtime_->window().ShowPage(page);
  Raise(onSelect_, static_cast<LONG>(index), page);
}

// Handlers get the tile's index and key. An index with no tile raises nothing.
void ControlObject::OnTileSelect(int index) {
  const TileList::Item* item = tiles() ? tiles()->At(index) : nullptr;
  if (item) Raise(onSelect_, index, item->key);
}

void ControlObject::OnTileActivate(int index) {
  const TileList::Item* item = tiles() ? tiles()->At(index) : nullptr;
  if (item) Raise(onActivate_, index, item->key);
}

void ControlObject::OnTileRightClick(int index, POINT screen) {
  const TileList::Item* item = tiles() ? tiles()->At(index) : nullptr;
  if (!item) return;
  const std::wstring key = item->key;  // the handlers may change the list
  // The menu runs a message loop of its own: this object stays alive through it, whatever
  // the script does meanwhile.
  com_ptr<ControlObject> self(this);
  Raise(onRightClick_, index, key);
  if (menu_.empty() || !runtime_ || !hwnd_) return;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  // Command ids start at 1 because TrackPopupMenuEx with TPM_RETURNCMD returns 0 when nothing is
  // chosen. Example: the third entry has id 3 and maps back to shown[2]. Separators get id 0 and
  // can never be returned.
  for (size_t i = 0; i < menu_.size(); ++i) {
    if (menu_[i].id == L"-") {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING, i + 1, menu_[i].text.c_str());
    }
  }
  const std::vector<MenuItem> shown = menu_;  // a handler may change the menu meanwhile
  const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                                         screen.x, screen.y, hwnd_, nullptr));
  DestroyMenu(menu);
  if (chosen >= 1 && chosen <= shown.size() && onMenu_ && runtime_) {
    com_ptr<IDispatch> function = onMenu_;
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    V_VT(&args[0]) = VT_BSTR;
    V_BSTR(&args[0]) = SysAllocString(shown[chosen - 1].id.c_str());
    V_VT(&args[1]) = VT_BSTR;
    V_BSTR(&args[1]) = SysAllocString(key.c_str());
    // The script is called only when both strings were allocated. VariantClear frees whichever
    // were.
    if (V_BSTR(&args[0]) && V_BSTR(&args[1])) runtime_->CallScript(function.get(), args, 2);
    VariantClear(&args[0]);
    VariantClear(&args[1]);
  }
}

// Both arguments are plain integers, so nothing needs clearing after the call.
void ControlObject::OnTileMove(int from, int to) {
  if (!onMove_ || !runtime_) return;
  com_ptr<IDispatch> function = onMove_;
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  V_VT(&args[0]) = VT_I4;
  V_I4(&args[0]) = from;
  V_VT(&args[1]) = VT_I4;
  V_I4(&args[1]) = to;
  runtime_->CallScript(function.get(), args, 2);
}

void ControlObject::OnTileDragOut(int index) {
  const TileList::Item* item = tiles() ? tiles()->At(index) : nullptr;
  if (!item) return;
  // The handler may run a modal drag with a message loop of its own.
  com_ptr<ControlObject> self(this);
  Raise(onDragOut_, index, std::wstring(item->key));
}

void ControlObject::OnPictureClick() {
  if (!onClick_ || !runtime_) return;
  com_ptr<IDispatch> handler = onClick_;
  runtime_->CallScript(handler.get(), nullptr, 0);
}

void ControlObject::OnMarkupLink(const std::wstring& target) { RaiseText(onLink_, target); }

// If the string cannot be allocated, the second argument stays VT_EMPTY and the handler still
// runs. Only args[1] can hold memory, so it alone is cleared.
void ControlObject::Raise(const com_ptr<IDispatch>& handler, LONG number, const std::wstring& text) noexcept {
  if (!handler || !runtime_) return;
  // Holding a reference keeps the function alive even if the script replaces the handler while it
  // runs.
  com_ptr<IDispatch> function = handler;
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  V_VT(&args[0]) = VT_I4;
  V_I4(&args[0]) = number;
  if (BSTR value = SysAllocString(text.c_str())) {
    V_VT(&args[1]) = VT_BSTR;
    V_BSTR(&args[1]) = value;
  }
  runtime_->CallScript(function.get(), args, 2);
  VariantClear(&args[1]);
}

void ControlObject::RaiseText(const com_ptr<IDispatch>& handler, const std::wstring& text) noexcept {
  if (!handler || !runtime_) return;
  com_ptr<IDispatch> function = handler;
  VARIANT arg;
  VariantInit(&arg);
  if (BSTR value = SysAllocString(text.c_str())) {
    V_VT(&arg) = VT_BSTR;
    V_BSTR(&arg) = value;
  }
  runtime_->CallScript(function.get(), &arg, 1);
  VariantClear(&arg);
}

// settingText_ is set only while TextMember writes the text, so onchange fires for typing but not
// for a script's own write.
void ControlObject::OnCommand(WORD notification) noexcept {
  if (!runtime_) return;
  if (kind_ == ControlKind::kButton && notification == BN_CLICKED && onClick_) {
    com_ptr<IDispatch> handler = onClick_;  // the script may replace it while it runs
    runtime_->CallScript(handler.get(), nullptr, 0);
  } else if (kind_ == ControlKind::kList && notification == LBN_SELCHANGE) {
    RaiseListEvent(onSelect_);
  } else if (kind_ == ControlKind::kList && notification == LBN_DBLCLK) {
    RaiseListEvent(onActivate_);
  } else if (kind_ == ControlKind::kEdit && notification == EN_CHANGE && !settingText_ && onChange_) {
    RaiseText(onChange_, WindowText(hwnd_));
  }
}

// With no selection LB_GETCURSEL gives -1, which ItemText turns into an empty string, so the
// handler gets (-1, "").
void ControlObject::RaiseListEvent(const com_ptr<IDispatch>& handler) noexcept try {
  if (!handler || !runtime_) return;
  com_ptr<IDispatch> function = handler;
  const LRESULT index = SendMessageW(hwnd_, LB_GETCURSEL, 0, 0);
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  V_VT(&args[0]) = VT_I4;
  V_I4(&args[0]) = static_cast<LONG>(index);
  BSTR text = SysAllocString(ItemText(index).c_str());
  if (text) {
    V_VT(&args[1]) = VT_BSTR;
    V_BSTR(&args[1]) = text;
  }
  runtime_->CallScript(function.get(), args, 2);
  VariantClear(&args[1]);
} catch (...) {
  // Out of memory while building the arguments: the event is lost, the UI goes on.
}

// A negative index or an LB_ERR length yields an empty string. The buffer has room for the
// terminator and is cut to the count copied.
std::wstring ControlObject::ItemText(LRESULT index) const {
  if (index < 0) return {};
  const LRESULT length = SendMessageW(hwnd_, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const LRESULT got = SendMessageW(hwnd_, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got == LB_ERR ? 0 : static_cast<size_t>(got));
  return text;
}

// Example: at 300000 characters, past the 262144 limit, the line holding character 150000 is found
// and everything before the next line's start is deleted. If EM_LINEINDEX gives 0 or -1, nothing
// is cut.
void ControlObject::Append(const std::wstring& line) {
  LRESULT length = GetWindowTextLengthW(hwnd_);
  if (length > kLogLimit) {
    // Drop the older half, up to a line end, so the log does not grow without bound.
    const LRESULT cutLine = SendMessageW(hwnd_, EM_LINEFROMCHAR, static_cast<WPARAM>(length / 2), 0);
    const LRESULT cut = SendMessageW(hwnd_, EM_LINEINDEX, static_cast<WPARAM>(cutLine + 1), 0);
    if (cut > 0) {
      SendMessageW(hwnd_, EM_SETSEL, 0, cut);
      SendMessageW(hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
      length = GetWindowTextLengthW(hwnd_);
    }
  }
  // A line break is added only between lines. The empty selection at the end plus EM_REPLACESEL
  // appends the line, and EM_SCROLLCARET brings it into view.
  const std::wstring text = (length > 0 ? L"\r\n" : L"") + line;
  SendMessageW(hwnd_, EM_SETSEL, static_cast<WPARAM>(length), length);
  SendMessageW(hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(hwnd_, EM_SCROLLCARET, 0, 0);
}

// ---- the members a script calls ------------------------------------------------------------

namespace {

// Each ControlKind is one bit of an unsigned mask, so kinds must stay below 32. kAnyKind sets
// every bit.
constexpr unsigned Bit(ControlKind kind) { return 1u << static_cast<unsigned>(kind); }
constexpr unsigned kAnyKind = ~0u;
constexpr unsigned kPictureKinds = Bit(ControlKind::kImage) | Bit(ControlKind::kPicture);
constexpr unsigned kTilesOnly = Bit(ControlKind::kTiles);

}  // namespace

// Every member a script can name: the kinds of control that have it, and what it does there. A
// tile list answers its own members first (InvokeTiles); the rows it alone has carry no handler.
// An event member names the slot that keeps the script's function.
const ControlObject::Member* ControlObject::Members(size_t* count) noexcept {
  using C = ControlObject;
  using K = ControlKind;
  // Rows are searched in order by dispatch id. Tile-only rows have no handler; they exist so their
  // names resolve, and InvokeTiles answers them.
  static const Member kRows[] = {
      {{L"text", kText}, kAnyKind, &C::TextMember, nullptr},
      {{L"plainText", kPlainText}, Bit(K::kText), &C::PlainTextMember, nullptr},
      {{L"enabled", kEnabled}, kAnyKind, &C::FlagMember, nullptr},
      {{L"visible", kVisible}, kAnyKind, &C::FlagMember, nullptr},
      {{L"id", kId}, kAnyKind, &C::IdMember, nullptr},
      {{L"page", kPage}, kAnyKind, &C::PageMember, nullptr},
      {{L"addPage", kAddPage}, Bit(K::kTabs), &C::AddPageMember, nullptr},
      {{L"current", kCurrent}, Bit(K::kTabs), &C::CurrentMember, nullptr},
      {{L"add", kAdd}, Bit(K::kList), &C::AddMember, nullptr},
      {{L"clear", kClear}, Bit(K::kList) | Bit(K::kLog) | kPictureKinds, &C::ClearMember, nullptr},
      {{L"count", kCount}, Bit(K::kList) | Bit(K::kTabs), &C::CountMember, nullptr},
      {{L"selected", kSelected}, Bit(K::kList) | Bit(K::kTabs), &C::SelectedMember, nullptr},
      {{L"itemText", kItemText}, Bit(K::kList), &C::ItemTextMember, nullptr},
      {{L"value", kValue}, Bit(K::kProgress), &C::ProgressMember, nullptr},
      {{L"max", kMax}, Bit(K::kProgress), &C::ProgressMember, nullptr},
      {{L"append", kAppend}, Bit(K::kLog), &C::AppendMember, nullptr},
      {{L"load", kLoad}, kPictureKinds, &C::LoadMember, nullptr},
      {{L"error", kError}, kPictureKinds, &C::ErrorMember, nullptr},
      {{L"pictureWidth", kPictureWidth}, kPictureKinds, &C::PictureSizeMember, nullptr},
      {{L"pictureHeight", kPictureHeight}, kPictureKinds, &C::PictureSizeMember, nullptr},
      {{L"onclick", kOnClick}, Bit(K::kButton) | Bit(K::kPicture), &C::EventMember, &C::onClick_},
      {{L"onselect", kOnSelect}, Bit(K::kList) | Bit(K::kTabs), &C::EventMember, &C::onSelect_},
      {{L"onactivate", kOnActivate}, Bit(K::kList), &C::EventMember, &C::onActivate_},
      {{L"onchange", kOnChange}, Bit(K::kEdit), &C::EventMember, &C::onChange_},
      {{L"onlink", kOnLink}, Bit(K::kText), &C::EventMember, &C::onLink_},
      {{L"set", kSet}, kTilesOnly, nullptr, nullptr},
      {{L"get", kGet}, kTilesOnly, nullptr, nullptr},
      {{L"remove", kRemove}, kTilesOnly, nullptr, nullptr},
      {{L"keyAt", kKeyAt}, kTilesOnly, nullptr, nullptr},
      {{L"indexOf", kIndexOf}, kTilesOnly, nullptr, nullptr},
      {{L"move", kMove}, kTilesOnly, nullptr, nullptr},
      {{L"addMenuItem", kAddMenuItem}, kTilesOnly, nullptr, nullptr},
      {{L"clearMenu", kClearMenu}, kTilesOnly, nullptr, nullptr},
      {{L"onrightclick", kOnRightClick}, kTilesOnly, nullptr, nullptr},
      {{L"onmenu", kOnMenu}, kTilesOnly, nullptr, nullptr},
      {{L"onmove", kOnMove}, kTilesOnly, nullptr, nullptr},
      {{L"ondragout", kOnDragOut}, kTilesOnly, nullptr, nullptr},
  };
  *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

// Built once, on first use, in the order of the Members rows.
const std::vector<DispatchMember>& ControlObject::MemberNames() {
  static const std::vector<DispatchMember> names = [] {
    size_t rows = 0;
    const Member* members = Members(&rows);
    std::vector<DispatchMember> list;
    for (size_t i = 0; i < rows; ++i) list.push_back(members[i].name);
    return list;
  }();
  return names;
}

// A tile list tries its own members first. Only DISP_E_MEMBERNOTFOUND falls through to the shared
// rows, for example text, enabled or visible.
HRESULT ControlObject::InvokeMember(DISPID id, const ScriptArgs& args, VARIANT* result) {
  if (!runtime_ || !hwnd_) {
    // The skin is closing: its window is gone, so whatever a late script call asks is moot.
    return S_OK;
  }
  if (kind_ == ControlKind::kTiles) {
    const HRESULT hr = InvokeTiles(id, args, result);
    if (hr != DISP_E_MEMBERNOTFOUND) return hr;
  }
  size_t count = 0;
  const Member* members = Members(&count);
  for (size_t i = 0; i < count; ++i) {
    const Member& member = members[i];
    if (member.name.id != id) continue;
    // Ids are unique, so a row without a handler, or a kind outside the row's mask, ends the
    // search as not found.
    if (!member.invoke || !(member.kinds & Bit(kind_))) break;
    return (this->*member.invoke)(member, args, result);
  }
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT ControlObject::TextMember(const Member&, const ScriptArgs& args, VARIANT* result) {
  std::wstring text;
  // A markup text control reads and writes its markup; every other kind uses the window text.
  if (kind_ == ControlKind::kText) {
    MarkupText* area = MarkupText::From(hwnd_);
    if (!area) return E_FAIL;
    if (!args.IsPut()) {
      SetResultText(result, area->markup());
      return S_OK;
    }
    if (FAILED(ScriptArgs::TextOf(args.PutValue(), &text))) return DISP_E_TYPEMISMATCH;
    area->SetMarkup(text);
    return S_OK;
  }
  if (!args.IsPut()) {
    SetResultText(result, WindowText(hwnd_));
    return S_OK;
  }
  if (FAILED(ScriptArgs::TextOf(args.PutValue(), &text))) return DISP_E_TYPEMISMATCH;
  settingText_ = true;  // onchange is for what a person types
  SetWindowTextW(hwnd_, text.c_str());
  settingText_ = false;
  return S_OK;
}

HRESULT ControlObject::PlainTextMember(const Member&, const ScriptArgs&, VARIANT* result) {
  MarkupText* area = MarkupText::From(hwnd_);
  SetResultText(result, area ? MarkupPlainText(area->lines()) : L"");
  return S_OK;
}

HRESULT ControlObject::IdMember(const Member&, const ScriptArgs& args, VARIANT* result) {
  if (!args.IsPut()) {
    SetResultText(result, id_);
    return S_OK;
  }
  std::wstring text;
  if (FAILED(ScriptArgs::TextOf(args.PutValue(), &text))) return DISP_E_TYPEMISMATCH;
  // An empty id is always accepted, and re-setting the same id is a no-op. Any other id already
  // used by a control in the window is refused.
  if (!text.empty() && text != id_ && runtime_->window().FindControl(text)) return E_INVALIDARG;  // taken
  id_ = text;
  return S_OK;
}

HRESULT ControlObject::PageMember(const Member&, const ScriptArgs& args, VARIANT* result) {
  if (!args.IsPut()) {
    SetResultText(result, page_);
    return S_OK;
  }
  std::wstring text;
  if (FAILED(ScriptArgs::TextOf(args.PutValue(), &text))) return DISP_E_TYPEMISMATCH;
  page_ = text;
  // The window applies the new page_ right away.
  runtime_->window().ApplyPage(this);
  return S_OK;
}

HRESULT ControlObject::AddPageMember(const Member&, const ScriptArgs& args, VARIANT* result) {
  std::wstring text, title;
  // addPage(id, [title]): returns the new tab index, or -1.
  if (FAILED(args.Text(0, &text)) || (args.count() > 1 && FAILED(args.Text(1, &title)))) return DISP_E_TYPEMISMATCH;
  const int index = AddPage(text, title);
  // The first page a window gets is the one it shows.
  if (index >= 0 && runtime_->window().currentPage().empty()) runtime_->window().ShowPage(text);
  SetResultInt(result, index);
  return S_OK;
}

HRESULT ControlObject::CurrentMember(const Member&, const ScriptArgs& args, VARIANT* result) {
  if (!args.IsPut()) {
    const LRESULT index = SendMessageW(hwnd_, TCM_GETCURSEL, 0, 0);
    SetResultText(result, index >= 0 && static_cast<size_t>(index) < pages_.size() ? pages_[index] : L"");
    return S_OK;
  }
  std::wstring text;
  if (FAILED(ScriptArgs::TextOf(args.PutValue(), &text))) return DISP_E_TYPEMISMATCH;
  runtime_->window().ShowPage(text);
  return S_OK;
}

HRESULT ControlObject::EventMember(const Member& member, const ScriptArgs& args, VARIANT* result) {
  // member.slot points to the event field this row names, so one method serves every event
  // property.
  com_ptr<IDispatch>& slot = this->*member.slot;
  if (!args.IsPut()) {
    SetResultObject(result, slot.get());
    return S_OK;
  }
  com_ptr<IDispatch> function;
  // A failed conversion keeps the old handler and returns the conversion's error.
  const HRESULT hr = ScriptArgs::ObjectOf(args.PutValue(), function.put(), true);
  if (FAILED(hr)) return hr;
  slot = function;
  return S_OK;
}

HRESULT ControlObject::LoadMember(const Member&, const ScriptArgs& args, VARIANT* result) {
  std::wstring text;
  if (FAILED(args.Text(0, &text))) return DISP_E_TYPEMISMATCH;
  Image image;
  // A bare name of the skin package is a picture of the skin; anything else is a file.
  const std::string* packaged = text.find_first_of(L":\\/") == std::wstring::npos ? runtime_->SkinFile(text) : nullptr;
  const ImageError loaded = packaged ? LoadPictureBytes(*packaged, &image) : LoadPictureFile(text, &image);
  SetResultBool(result, ShowPicture(image, loaded).empty());
  return S_OK;
}

HRESULT ControlObject::ErrorMember(const Member&, const ScriptArgs&, VARIANT* result) {
  SetResultText(result, error_);
  return S_OK;
}

HRESULT ControlObject::PictureSizeMember(const Member& member, const ScriptArgs&, VARIANT* result) {
  PictureBox* box = PictureBox::From(hwnd_);
  // One method serves both width and height, chosen by dispatch id. With no picture box the answer
  // is 0.
  SetResultInt(result, box ? static_cast<LONG>(member.name.id == kPictureWidth ? box->width() : box->height()) : 0);
  return S_OK;
}

HRESULT ControlObject::FlagMember(const Member& member, const ScriptArgs& args, VARIANT* result) {
  if (!args.IsPut()) {
    SetResultBool(result, member.name.id == kEnabled ? IsWindowEnabled(hwnd_) != FALSE
                                         : (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0);
    return S_OK;
  }
  VARIANT flag;
  VariantInit(&flag);
  // The converted value is a VT_BOOL and holds no memory, so it needs no clearing.
  if (FAILED(VariantChangeType(&flag, const_cast<VARIANT*>(&args.PutValue()), 0, VT_BOOL))) {
    return DISP_E_TYPEMISMATCH;
  }
  if (member.name.id == kEnabled) {
    EnableWindow(hwnd_, V_BOOL(&flag) ? TRUE : FALSE);
  } else {
    ShowWindow(hwnd_, V_BOOL(&flag) ? SW_SHOW : SW_HIDE);
  }
  return S_OK;
}

HRESULT ControlObject::AddMember(const Member&, const ScriptArgs& args, VARIANT* result) {
  std::wstring text;
  if (FAILED(args.Text(0, &text))) return DISP_E_TYPEMISMATCH;
  const LRESULT index = SendMessageW(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (index < 0) return E_OUTOFMEMORY;
  SetResultInt(result, static_cast<LONG>(index));
  return S_OK;
}

// Tile lists never reach this method because InvokeTiles answers kClear first, so the final branch
// serves only the picture kinds.
HRESULT ControlObject::ClearMember(const Member&, const ScriptArgs&, VARIANT*) {
  if (kind_ == ControlKind::kList) {
    SendMessageW(hwnd_, LB_RESETCONTENT, 0, 0);
  } else if (kind_ == ControlKind::kLog) {
    SetWindowTextW(hwnd_, L"");
  } else {
    if (PictureBox* box = PictureBox::From(hwnd_)) box->Clear();
    error_.clear();
  }
  return S_OK;
}

HRESULT ControlObject::CountMember(const Member&, const ScriptArgs&, VARIANT* result) {
  // Tabs count the recorded page ids; a list asks the list box.
  SetResultInt(result, kind_ == ControlKind::kTabs ? static_cast<LONG>(pages_.size())
                                                   : static_cast<LONG>(SendMessageW(hwnd_, LB_GETCOUNT, 0, 0)));
  return S_OK;
}

HRESULT ControlObject::SelectedMember(const Member&, const ScriptArgs& args, VARIANT* result) {
  const bool tabs = kind_ == ControlKind::kTabs;
  if (!args.IsPut()) {
    SetResultInt(result, static_cast<LONG>(SendMessageW(hwnd_, tabs ? TCM_GETCURSEL : LB_GETCURSEL, 0, 0)));
    return S_OK;
  }
  LONG number = 0;
  if (FAILED(ScriptArgs::IntOf(args.PutValue(), &number))) return DISP_E_TYPEMISMATCH;
  // A list takes any index. A tab index outside pages_ is ignored, and a valid one is shown
  // through the window, not by selecting the tab directly.
  if (!tabs) {
    SendMessageW(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(number), 0);  // -1 clears
  } else if (number >= 0 && static_cast<size_t>(number) < pages_.size()) {
    runtime_->window().ShowPage(pages_[number]);
  }
  return S_OK;
}

HRESULT ControlObject::ItemTextMember(const Member&, const ScriptArgs& args, VARIANT* result) {
  LONG number = 0;
  if (FAILED(args.Int(0, &number))) return DISP_E_TYPEMISMATCH;
  SetResultText(result, ItemText(number));
  return S_OK;
}

HRESULT ControlObject::ProgressMember(const Member& member, const ScriptArgs& args, VARIANT* result) {
  if (!args.IsPut()) {
    // PBM_GETRANGE with FALSE returns the upper limit, so max reads the range's top.
    SetResultInt(result, static_cast<LONG>(member.name.id == kValue ? SendMessageW(hwnd_, PBM_GETPOS, 0, 0)
                                                        : SendMessageW(hwnd_, PBM_GETRANGE, FALSE, 0)));
    return S_OK;
  }
  LONG number = 0;
  if (FAILED(ScriptArgs::IntOf(args.PutValue(), &number))) return DISP_E_TYPEMISMATCH;
  if (member.name.id == kValue) {
    SendMessageW(hwnd_, PBM_SETPOS, static_cast<WPARAM>(number), 0);
  } else {
    // Setting max fixes the lower limit at 0 and the upper at the given number.
    SendMessageW(hwnd_, PBM_SETRANGE32, 0, number);
  }
  return S_OK;
}

HRESULT ControlObject::AppendMember(const Member&, const ScriptArgs& args, VARIANT*) {
  // The first argument is turned into text, whatever its type.
  Append(VariantText(args.at(0)));
  return S_OK;
}

// The members only the tile list has, and its own forms of the shared ones.
HRESULT ControlObject::InvokeTiles(DISPID id, const ScriptArgs& args, VARIANT* result) {
  // tiles() is non-null here, since InvokeMember calls this only for a tile list that is still
  // attached.
  TileList* list = tiles();
  if (!list) return E_FAIL;
  std::wstring key, text;
  LONG number = 0;
  // Shared getter and setter for the tile-only event properties. Any conversion failure is
  // reported as a type mismatch.
  auto setHandler = [&](com_ptr<IDispatch>& slot) -> HRESULT {
    if (!args.IsPut()) {
      SetResultObject(result, slot.get());
      return S_OK;
    }
    com_ptr<IDispatch> function;
    if (FAILED(ScriptArgs::ObjectOf(args.PutValue(), function.put(), true))) return DISP_E_TYPEMISMATCH;
    slot = function;
    return S_OK;
  };
  switch (id) {
    // add(key, name, [icon], [badge], [progress], [at]). Empty arguments mean none; icon also
    // treats null as none. Example: add("a", "A") appends tile "a" with progress -1.
    case kAdd: {
      std::wstring name, icon, badge;
      LONG progress = -1;
      if (FAILED(args.Text(0, &key)) || FAILED(args.Text(1, &name))) return DISP_E_TYPEMISMATCH;
      // Left-out trailing arguments: no icon, no badge, no bar.
      if (args.count() > 2 && V_VT(&args.at(2)) != VT_EMPTY && V_VT(&args.at(2)) != VT_NULL &&
          FAILED(args.Text(2, &icon))) return DISP_E_TYPEMISMATCH;
      if (args.count() > 3 && V_VT(&args.at(3)) != VT_EMPTY && FAILED(args.Text(3, &badge))) return DISP_E_TYPEMISMATCH;
      if (args.count() > 4 && V_VT(&args.at(4)) != VT_EMPTY && FAILED(args.Int(4, &progress))) return DISP_E_TYPEMISMATCH;
      LONG at = -1;  // where the tile goes: appended unless a place is given
      if (args.count() > 5 && V_VT(&args.at(5)) != VT_EMPTY && FAILED(args.Int(5, &at))) return DISP_E_TYPEMISMATCH;
      const int index = list->Add(key, name, badge, progress, at);
      // error_ is cleared on every add, so after a successful add it shows only the icon's error,
      // if any.
      error_.clear();
      if (index >= 0 && !icon.empty()) error_ = list->SetIcon(list->Find(key), icon);
      SetResultInt(result, index);
      return S_OK;
    }
    case kSet: {
      if (FAILED(args.Text(0, &key)) || FAILED(args.Text(1, &text))) return DISP_E_TYPEMISMATCH;
      TileList::Item* item = list->Find(key);
      bool done = item != nullptr;
      // Only name, badge, icon and progress can be set. An unknown key or property gives false,
      // and so does an icon that fails to load.
      if (item && (text == L"name" || text == L"badge" || text == L"icon")) {
        std::wstring value;
        if (FAILED(args.Text(2, &value))) return DISP_E_TYPEMISMATCH;
        if (text == L"icon") {
          error_ = list->SetIcon(item, value);
          done = error_.empty();
        } else {
          (text == L"name" ? item->name : item->badge) = value;
        }
      } else if (item && text == L"progress") {
        if (FAILED(args.Int(2, &number))) return DISP_E_TYPEMISMATCH;
        // Progress is clamped to -1..100. Example: 150 becomes 100 and -5 becomes -1.
        item->progress = number < -1 ? -1 : (number > 100 ? 100 : static_cast<int>(number));
      } else {
        done = false;
      }
      // The list is told to redraw only when something was actually changed.
      if (done) list->Changed();
      SetResultBool(result, done);
      return S_OK;
    }
    case kGet: {
      if (FAILED(args.Text(0, &key)) || FAILED(args.Text(1, &text))) return DISP_E_TYPEMISMATCH;
      const TileList::Item* item = list->Find(key);
      // An unknown key or property returns a null object rather than an empty string.
      if (!item) {
        SetResultObject(result, nullptr);
      } else if (text == L"progress") {
        SetResultInt(result, item->progress);
      } else if (text == L"name" || text == L"badge" || text == L"icon") {
        SetResultText(result, text == L"name" ? item->name : text == L"badge" ? item->badge : item->icon);
      } else {
        SetResultObject(result, nullptr);
      }
      return S_OK;
    }
    case kRemove:
      if (FAILED(args.Text(0, &key))) return DISP_E_TYPEMISMATCH;
      SetResultBool(result, list->Remove(key));
      return S_OK;
    case kMove: {
      LONG to = 0;
      if (FAILED(args.Int(0, &number)) || FAILED(args.Int(1, &to))) return DISP_E_TYPEMISMATCH;
      SetResultBool(result, list->Move(number, to));  // the script's own move: no onmove
      return S_OK;
    }
    case kClear:
      list->Clear();
      return S_OK;
    case kCount:
      SetResultInt(result, static_cast<LONG>(list->count()));
      return S_OK;
    case kKeyAt: {
      if (FAILED(args.Int(0, &number))) return DISP_E_TYPEMISMATCH;
      const TileList::Item* item = list->At(number);
      if (item) SetResultText(result, item->key);
      else SetResultObject(result, nullptr);
      return S_OK;
    }
    case kIndexOf:
      if (FAILED(args.Text(0, &key))) return DISP_E_TYPEMISMATCH;
      SetResultInt(result, list->IndexOf(key));
      return S_OK;
    case kSelected:
      if (!args.IsPut()) {
        SetResultInt(result, list->selected());
        return S_OK;
      }
      if (FAILED(ScriptArgs::IntOf(args.PutValue(), &number))) return DISP_E_TYPEMISMATCH;
      list->Select(number);
      return S_OK;
    case kAddMenuItem: {
      // addMenuItem(id, [text]): the text defaults to the id. An id of "-" becomes a separator
      // when the menu is shown.
      if (FAILED(args.Text(0, &key)) || (args.count() > 1 && FAILED(args.Text(1, &text)))) return DISP_E_TYPEMISMATCH;
      if (key.empty() || menu_.size() >= kMaxMenuItems) {
        SetResultBool(result, false);
        return S_OK;
      }
      menu_.push_back(MenuItem{key, text.empty() ? key : text});
      SetResultBool(result, true);
      return S_OK;
    }
    case kClearMenu:
      menu_.clear();
      return S_OK;
    case kError:
      SetResultText(result, error_);
      return S_OK;
    case kOnSelect: return setHandler(onSelect_);
    case kOnActivate: return setHandler(onActivate_);
    case kOnRightClick: return setHandler(onRightClick_);
    case kOnMenu: return setHandler(onMenu_);
    case kOnMove: return setHandler(onMove_);
    // The list is told whether a drag-out handler is now set, both when it is set and when it is
    // cleared.
    case kOnDragOut: {
      const HRESULT hr = setHandler(onDragOut_);
      list->OfferDragOut(static_cast<bool>(onDragOut_));
      return hr;
    }
    default:
      break;
  }
  // Ids not handled here, such as text, enabled or page, go on to the shared rows in InvokeMember.
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace qorvin::velum
