// ScriptDataLoader: loading tabrix.dll from the component's own folder, its error boxes, the class
// objects and the process-end teardown.
#include "script_data_loader.h"

#include <cwchar>
#include <vector>

#include "error_box.h"
#include "module_path.h"
#include "tabrix.h"

namespace qorvin {

namespace {

// The folder of the module that holds this code (the component DLL, or the program when the
// code is linked into one), with a trailing backslash; empty when it cannot be read.
std::wstring OwnModuleFolder() { return ModuleFolderOf(reinterpret_cast<const void*>(&OwnModuleFolder)); }

// What the system loader hands a library-load notice (ntdll's LdrRegisterDllNotification, from
// Windows Vista on): the reason, then the loaded library's names and place.
struct CountedName {
  USHORT length;  // in bytes
  USHORT capacity;
  const wchar_t* text;
};
struct LibraryNotice {
  ULONG flags;
  const CountedName* fullName;
  const CountedName* baseName;
  void* base;
  ULONG imageSize;
};
constexpr ULONG kLibraryLoaded = 1;
using NoticeCallback = void(CALLBACK*)(ULONG reason, const void* data, void* context);
using RegisterNotices = LONG(NTAPI*)(ULONG flags, NoticeCallback callback, void* context, void** cookie);
using UnregisterNotices = LONG(NTAPI*)(void* cookie);

constexpr wchar_t kScriptEngine[] = L"jscript.dll";

template <typename Function>
Function NtdllExport(const char* name) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
}

// Runs under the loader's lock: compares characters only, calls nothing.
bool IsScriptEngineName(const CountedName* name) {
  if (!name || !name->text) return false;
  const size_t length = name->length / sizeof(wchar_t);
  if (length != sizeof kScriptEngine / sizeof kScriptEngine[0] - 1) return false;
  for (size_t i = 0; i < length; ++i) {
    wchar_t c = name->text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != kScriptEngine[i]) return false;
  }
  return true;
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

ScriptDataLoader::ScriptDataLoader(std::wstring componentFolder, std::wstring fileName)
    : folder_(std::move(componentFolder)), fileName_(std::move(fileName)) {
  if (!folder_.empty() && folder_.back() != L'\\' && folder_.back() != L'/') folder_ += L'\\';
}

ScriptDataLoader::~ScriptDataLoader() {
  StopEngineWatch();
  if (dataCenter_) {
    // Collect first, then delete from the last to the first: deleting while walking would
    // lose the walk's position.
    std::vector<DISPID> ids;
    try {
      DISPID id = DISPID_STARTENUM;
      while (dataCenter_->GetNextDispID(fdexEnumAll, id, &id) == S_OK) ids.push_back(id);
    } catch (...) {
      // Out of memory at process end: delete what was collected.
    }
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) dataCenter_->DeleteMemberByDispID(*it);
    dataCenter_.reset();
  }
  tabrixFactory_.reset();
  script_engine_.reset();
  library_.reset();
}

ScriptDataLoader& ScriptDataLoader::Instance() {
  static ScriptDataLoader instance(OwnModuleFolder());
  return instance;
}

bool ScriptDataLoader::EnsureLoaded() noexcept {
  try {
    if (!library_) {
      // Only the copy beside the component: the current directory and the search path are
      // places where anyone could leave a library of that name to be run in every component.
      const std::wstring path = folder_ + fileName_;
      if (folder_.empty() || !FileExists(path)) {
        ShowErrorBox(path.c_str(), L"错误：文件没找到！");
        return false;
      }
      library_.reset(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
      if (!library_) {
        const DWORD error = GetLastError();
        wchar_t text[MAX_PATH + 64];
        swprintf(text, sizeof text / sizeof text[0], L"LoadLibrary(%ls) 调用失败！\nErrorCode = %d",
                 fileName_.c_str(), static_cast<int>(error));
        ShowErrorBox(text, L"错误");
        return false;
      }
    }
    if (!script_engine_) HoldScriptEngine();
    return true;
  } catch (...) {
    return false;
  }
}

// Script data objects made for a script must never outlive its engine's code: once the engine
// is in the process, one extra reference keeps it there until the loader goes.
void ScriptDataLoader::HoldScriptEngine() noexcept {
  if (!engineWatchTried_) {
    engineWatchTried_ = true;
    // Registered before the first look-up below, so an engine loaded in between is not missed.
    const auto registerNotices = NtdllExport<RegisterNotices>("LdrRegisterDllNotification");
    void* cookie = nullptr;
    if (registerNotices && registerNotices(0, &ScriptDataLoader::OnLibraryLoaded, this, &cookie) >= 0 && cookie)
      engineWatch_ = cookie;
  }
  // Without the notice, look every time (the engine may come at any moment).
  if (engineWatch_ && !engineMayBeLoaded_.exchange(false)) return;
  const bool present = GetModuleHandleW(kScriptEngine) != nullptr;
  if (present) script_engine_.reset(LoadLibraryW(kScriptEngine));
  if (script_engine_) {
    StopEngineWatch();
  } else if (present) {
    engineMayBeLoaded_ = true;  // it is there but could not be held: try again next time
  }
}

void ScriptDataLoader::StopEngineWatch() noexcept {
  if (!engineWatch_) return;
  if (const auto unregisterNotices = NtdllExport<UnregisterNotices>("LdrUnregisterDllNotification"))
    unregisterNotices(engineWatch_);
  engineWatch_ = nullptr;
}

void CALLBACK ScriptDataLoader::OnLibraryLoaded(ULONG reason, const void* data, void* context) {
  if (reason != kLibraryLoaded || !context) return;
  if (IsScriptEngineName(static_cast<const LibraryNotice*>(data)->baseName))
    static_cast<ScriptDataLoader*>(context)->engineMayBeLoaded_ = true;
}

com_ptr<IDispatchEx> ScriptDataLoader::Create(REFCLSID clsid) noexcept {
  com_ptr<IDispatchEx> object;
  if (!EnsureLoaded()) return object;
  const bool tabrixClass = IsEqualCLSID(clsid, CLSID_Tabrix) != FALSE;
  com_ptr<IClassFactory> factory;
  if (tabrixClass && tabrixFactory_) {
    factory = tabrixFactory_;
  } else {
    const auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void*>(GetProcAddress(library_.get(), "DllGetClassObject")));
    if (!getClassObject) {
      ShowErrorBox(L"获取 Tabrix.dll 中的 DllGetClassObject 函数地址失败！", L"错误");
      return object;
    }
    if (FAILED(getClassObject(clsid, IID_IClassFactory, factory.put_void())) || !factory) {
      ShowErrorBox(L"创建CTabrix类工厂失败！", L"错误");
      return object;
    }
    if (tabrixClass) tabrixFactory_ = factory;
  }
  if (FAILED(factory->CreateInstance(nullptr, __uuidof(IDispatchEx), object.put_void()))) object.reset();
  return object;
}

com_ptr<IDispatchEx> ScriptDataLoader::NewObject() noexcept { return Create(CLSID_Tabrix); }

com_ptr<IDispatchEx> ScriptDataLoader::DataCenter() noexcept {
  if (!dataCenter_) dataCenter_ = Create(CLSID_DataCenter);
  return dataCenter_;
}

}  // namespace qorvin
