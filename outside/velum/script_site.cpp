// The JScript engine's site; see script_site.h.
#include "script_site.h"

#include "host_object.h"
#include "result_macros.h"
#include "skin_runtime.h"
#include "velum_module.h"

namespace qorvin::velum {

// The count of live sites is tied to the module, so the module stays loaded while the engine holds
// any site; the destructor releases it. refs_ starts at 1, and that first reference belongs to
// whoever constructs the site.
ScriptSite::ScriptSite(SkinRuntime* runtime, HostObject* host) noexcept : runtime_(runtime), host_(host) {
  ModuleAddRef();
}

ScriptSite::~ScriptSite() { ModuleRelease(); }

// After this runs, OnScriptError and GetWindow no longer touch the runtime, and GetItemInfo
// answers "host" with TYPE_E_ELEMENTNOTFOUND because host_ is empty.
void ScriptSite::Detach() noexcept {
  runtime_ = nullptr;
  host_.reset();
}

STDMETHODIMP ScriptSite::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // IUnknown returns the IActiveScriptSite pointer, so every query for IUnknown yields the same
  // identity.
  if (iid == IID_IUnknown || iid == __uuidof(IActiveScriptSite)) {
    *out = static_cast<IActiveScriptSite*>(this);
  } else if (iid == __uuidof(IActiveScriptSiteWindow)) {
    *out = static_cast<IActiveScriptSiteWindow*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) ScriptSite::AddRef() { return ++refs_; }

STDMETHODIMP_(ULONG) ScriptSite::Release() {
  // The decremented value is kept in a local, so nothing reads a member after delete.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP ScriptSite::GetLCID(LCID*) { return E_NOTIMPL; }

STDMETHODIMP ScriptSite::GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) {
  if (item) *item = nullptr;
  if (info) *info = nullptr;
  // The name "host" is matched regardless of case, so "Host" or "HOST" also reach the host object.
  if (!name || _wcsicmp(name, L"host") != 0 || !host_) return TYPE_E_ELEMENTNOTFOUND;
  if (mask & SCRIPTINFO_IUNKNOWN) {
    // The caller receives the host's IDispatch with a reference added, and must release it.
    if (!item) return E_POINTER;
    *item = static_cast<IDispatch*>(host_.get());
    (*item)->AddRef();
  }
  // No type information: the host object binds late by name.
  return S_OK;
}

STDMETHODIMP ScriptSite::GetDocVersionString(BSTR* version) {
  if (version) *version = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP ScriptSite::OnScriptTerminate(const VARIANT*, const EXCEPINFO*) { return S_OK; }
STDMETHODIMP ScriptSite::OnStateChange(SCRIPTSTATE) { return S_OK; }

// Runs on the UI thread while the failing script is still on the stack.
STDMETHODIMP ScriptSite::OnScriptError(IActiveScriptError* error) try {
  // Errors raised after Detach are dropped but still acknowledged with S_OK.
  if (!error || !runtime_) return S_OK;
  EXCEPINFO info = {};
  HRESULT code = E_FAIL;
  std::wstring description;
  if (SUCCEEDED(error->GetExceptionInfo(&info))) {
    // The deferred fill-in has to run before scode and the description are read, because they may
    // be empty until it does.
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    // scode takes precedence, and wCode is the fallback; with neither set, code ends up 0.
    code = info.scode ? info.scode : static_cast<HRESULT>(info.wCode);
    if (info.bstrDescription) description.assign(info.bstrDescription, SysStringLen(info.bstrDescription));
    // GetExceptionInfo hands the BSTRs to the caller, so each one is freed here.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
  }
  DWORD context = 0;
  ULONG line = 0;
  LONG column = 0;
  if (FAILED(error->GetSourcePosition(&context, &line, &column))) {
    context = 0;
    line = 0;
    // A column of -1 marks a position the engine could not supply.
    column = -1;
  }
  std::wstring sourceLine;
  BSTR text = nullptr;
  if (SUCCEEDED(error->GetSourceLineText(&text)) && text) {
    sourceLine.assign(text, SysStringLen(text));
    SysFreeString(text);
  }
  runtime_->ReportScriptError(context, line, column, code, description, sourceLine);
  return S_OK;
}
CATCH_RETURN()

STDMETHODIMP ScriptSite::OnEnterScript() { return S_OK; }
STDMETHODIMP ScriptSite::OnLeaveScript() { return S_OK; }

STDMETHODIMP ScriptSite::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = runtime_ ? runtime_->window().hwnd() : nullptr;
  return S_OK;
}

STDMETHODIMP ScriptSite::EnableModeless(BOOL) { return S_OK; }

}  // namespace qorvin::velum
