// The script side of a skin window control; see control_object.h.
#include "control_object.h"

#include <commctrl.h>

#include "skin_runtime.h"
#include "text_util.h"

namespace qorvin::velum {

namespace {

enum : DISPID {
  kText = 1, kEnabled, kVisible, kAdd, kClear, kCount, kSelected, kItemText, kValue, kMax,
  kAppend, kOnClick, kOnSelect, kOnActivate,
};

const DispatchMember kMembers[] = {
    {L"text", kText},         {L"enabled", kEnabled},   {L"visible", kVisible},
    {L"add", kAdd},           {L"clear", kClear},       {L"count", kCount},
    {L"selected", kSelected}, {L"itemText", kItemText}, {L"value", kValue},
    {L"max", kMax},           {L"append", kAppend},     {L"onclick", kOnClick},
    {L"onselect", kOnSelect}, {L"onactivate", kOnActivate},
};

// A multi-line log keeps at most this many characters; older lines go first.
constexpr LRESULT kLogLimit = 256 * 1024;

std::wstring WindowText(HWND hwnd) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

ControlObject::ControlObject(SkinRuntime* runtime, ControlKind kind, HWND hwnd) noexcept
    : DispatchObject(kMembers, sizeof kMembers / sizeof kMembers[0]), runtime_(runtime), kind_(kind), hwnd_(hwnd) {}

void ControlObject::Detach() noexcept {
  runtime_ = nullptr;
  hwnd_ = nullptr;
  onClick_.reset();
  onSelect_.reset();
  onActivate_.reset();
}

void ControlObject::OnCommand(WORD notification) noexcept {
  if (!runtime_) return;
  if (kind_ == ControlKind::kButton && notification == BN_CLICKED && onClick_) {
    com_ptr<IDispatch> handler = onClick_;  // the script may replace it while it runs
    runtime_->CallScript(handler.get(), nullptr, 0);
  } else if (kind_ == ControlKind::kList && notification == LBN_SELCHANGE) {
    RaiseListEvent(onSelect_);
  } else if (kind_ == ControlKind::kList && notification == LBN_DBLCLK) {
    RaiseListEvent(onActivate_);
  }
}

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

std::wstring ControlObject::ItemText(LRESULT index) const {
  if (index < 0) return {};
  const LRESULT length = SendMessageW(hwnd_, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const LRESULT got = SendMessageW(hwnd_, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got == LB_ERR ? 0 : static_cast<size_t>(got));
  return text;
}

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
  const std::wstring text = (length > 0 ? L"\r\n" : L"") + line;
  SendMessageW(hwnd_, EM_SETSEL, static_cast<WPARAM>(length), length);
  SendMessageW(hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(hwnd_, EM_SCROLLCARET, 0, 0);
}

HRESULT ControlObject::InvokeMember(DISPID id, const ScriptArgs& args, VARIANT* result) {
  if (!runtime_ || !hwnd_) {
    // The skin is closing: its window is gone, so whatever a late script call asks is moot.
    return S_OK;
  }
  const bool list = kind_ == ControlKind::kList;
  const bool log = kind_ == ControlKind::kLog;
  const bool progress = kind_ == ControlKind::kProgress;
  LONG number = 0;
  std::wstring text;
  auto setHandler = [&](com_ptr<IDispatch>& slot) -> HRESULT {
    if (!args.IsPut()) {
      SetResultObject(result, slot.get());
      return S_OK;
    }
    com_ptr<IDispatch> function;
    HRESULT hr = ScriptArgs::ObjectOf(args.PutValue(), function.put(), true);
    if (FAILED(hr)) return hr;
    slot = function;
    return S_OK;
  };
  switch (id) {
    case kText:
      if (!args.IsPut()) {
        SetResultText(result, WindowText(hwnd_));
        return S_OK;
      }
      if (FAILED(ScriptArgs::TextOf(args.PutValue(), &text))) return DISP_E_TYPEMISMATCH;
      SetWindowTextW(hwnd_, text.c_str());
      return S_OK;
    case kEnabled:
    case kVisible: {
      if (!args.IsPut()) {
        SetResultBool(result, id == kEnabled ? IsWindowEnabled(hwnd_) != FALSE
                                             : (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0);
        return S_OK;
      }
      VARIANT flag;
      VariantInit(&flag);
      if (FAILED(VariantChangeType(&flag, const_cast<VARIANT*>(&args.PutValue()), 0, VT_BOOL))) {
        return DISP_E_TYPEMISMATCH;
      }
      if (id == kEnabled) {
        EnableWindow(hwnd_, V_BOOL(&flag) ? TRUE : FALSE);
      } else {
        ShowWindow(hwnd_, V_BOOL(&flag) ? SW_SHOW : SW_HIDE);
      }
      return S_OK;
    }
    case kAdd: {
      if (!list) break;
      if (FAILED(args.Text(0, &text))) return DISP_E_TYPEMISMATCH;
      const LRESULT index = SendMessageW(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      if (index < 0) return E_OUTOFMEMORY;
      SetResultInt(result, static_cast<LONG>(index));
      return S_OK;
    }
    case kClear:
      if (list) {
        SendMessageW(hwnd_, LB_RESETCONTENT, 0, 0);
      } else if (log) {
        SetWindowTextW(hwnd_, L"");
      } else {
        break;
      }
      return S_OK;
    case kCount:
      if (!list) break;
      SetResultInt(result, static_cast<LONG>(SendMessageW(hwnd_, LB_GETCOUNT, 0, 0)));
      return S_OK;
    case kSelected:
      if (!list) break;
      if (!args.IsPut()) {
        SetResultInt(result, static_cast<LONG>(SendMessageW(hwnd_, LB_GETCURSEL, 0, 0)));
        return S_OK;
      }
      if (FAILED(ScriptArgs::IntOf(args.PutValue(), &number))) return DISP_E_TYPEMISMATCH;
      SendMessageW(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(number), 0);  // -1 clears
      return S_OK;
    case kItemText:
      if (!list) break;
      if (FAILED(args.Int(0, &number))) return DISP_E_TYPEMISMATCH;
      SetResultText(result, ItemText(number));
      return S_OK;
    case kValue:
    case kMax:
      if (!progress) break;
      if (!args.IsPut()) {
        SetResultInt(result, static_cast<LONG>(id == kValue ? SendMessageW(hwnd_, PBM_GETPOS, 0, 0)
                                                            : SendMessageW(hwnd_, PBM_GETRANGE, FALSE, 0)));
        return S_OK;
      }
      if (FAILED(ScriptArgs::IntOf(args.PutValue(), &number))) return DISP_E_TYPEMISMATCH;
      if (id == kValue) {
        SendMessageW(hwnd_, PBM_SETPOS, static_cast<WPARAM>(number), 0);
      } else {
        SendMessageW(hwnd_, PBM_SETRANGE32, 0, number);
      }
      return S_OK;
    case kAppend:
      if (!log) break;
      Append(VariantText(args.at(0)));
      return S_OK;
    case kOnClick:
      if (kind_ != ControlKind::kButton) break;
      return setHandler(onClick_);
    case kOnSelect:
      if (!list) break;
      return setHandler(onSelect_);
    case kOnActivate:
      if (!list) break;
      return setHandler(onActivate_);
    default:
      break;
  }
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace qorvin::velum
