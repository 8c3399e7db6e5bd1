// Loading the UI engine and arming the crash handler; see engine_loader.h.
#include "engine_loader.h"

#include "com_ptr.h"

namespace qorvin::launcher {
namespace {

// The crash handler's export takes nothing; whatever it returns is of no interest here.
using OpenExceAcceptFn = void(WINAPI*)();

// GetProcAddress hands back a generic function pointer; going through void(*)() converts it to
// the export's real type without tripping the function-cast warning.
template <typename Fn>
Fn ExportOf(HMODULE module, const char* name) noexcept {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

HRESULT CreateEngineObject(const wchar_t* enginePath, IVelumEngine** engine) noexcept {
  if (!engine) return E_POINTER;
  *engine = nullptr;
  if (!enginePath) return E_FAIL;

  // Deliberately never freed: the engine's code runs until the process ends.
  const HMODULE library = LoadLibraryW(enginePath);
  if (!library) return E_FAIL;
  const auto getClassObject = ExportOf<VelumDllGetClassObjectFn>(library, "DllGetClassObject");
  if (!getClassObject) return E_FAIL;

  com_ptr<IClassFactory> factory;
  if (FAILED(getClassObject(CLSID_VelumEngine, IID_IClassFactory, factory.put_void())) || !factory) {
    return E_FAIL;  // factory's destructor releases whatever came back
  }
  const HRESULT hr = factory->CreateInstance(nullptr, IID_IVelumEngine, reinterpret_cast<void**>(engine));
  if (FAILED(hr)) {
    *engine = nullptr;  // an out-parameter is not to be trusted after a failure
    return hr;
  }
  return *engine ? hr : E_NOINTERFACE;
}

void HookCrashHandler(const wchar_t* handlerPath) noexcept {
  if (!handlerPath) return;
  // Deliberately never freed: the handler stays armed for the rest of the process.
  const HMODULE library = LoadLibraryW(handlerPath);
  if (!library) return;
  if (const auto openExceAccept = ExportOf<OpenExceAcceptFn>(library, "OpenExceAccept")) openExceAccept();
}

}  // namespace qorvin::launcher
