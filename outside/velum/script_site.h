// The site through which the JScript engine reaches the UI engine: it hands out the `host`
// object for the named item "host", reports script errors (file, line, column, description)
// to the runtime, and gives the skin window as the parent of any window the script engine
// shows.
#pragma once

#include <windows.h>
#include <activscp.h>

#include <atomic>

#include "com_ptr.h"

namespace qorvin::velum {

class SkinRuntime;
class HostObject;

class ScriptSite final : public IActiveScriptSite, public IActiveScriptSiteWindow {
 public:
  ScriptSite(SkinRuntime* runtime, HostObject* host) noexcept;
  ScriptSite(const ScriptSite&) = delete;
  ScriptSite& operator=(const ScriptSite&) = delete;

  // The skin is closing: errors are no longer reported and the host object is let go.
  void Detach() noexcept;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IActiveScriptSite
  STDMETHODIMP GetLCID(LCID* lcid) override;
  STDMETHODIMP GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) override;
  STDMETHODIMP GetDocVersionString(BSTR* version) override;
  STDMETHODIMP OnScriptTerminate(const VARIANT* result, const EXCEPINFO* exception) override;
  STDMETHODIMP OnStateChange(SCRIPTSTATE state) override;
  STDMETHODIMP OnScriptError(IActiveScriptError* error) override;
  STDMETHODIMP OnEnterScript() override;
  STDMETHODIMP OnLeaveScript() override;
  // IActiveScriptSiteWindow
  STDMETHODIMP GetWindow(HWND* window) override;
  STDMETHODIMP EnableModeless(BOOL enable) override;

 private:
  ~ScriptSite();

  std::atomic<ULONG> refs_{1};
  SkinRuntime* runtime_;  // null once detached
  com_ptr<HostObject> host_;
};

}  // namespace qorvin::velum
