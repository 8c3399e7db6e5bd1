// Benchmark of the data bridges: ZkDataToScript of a 1000-entry map against filling a Tabrix
// object with the same 1000 entries directly, and ScriptToZkData of that object against filling
// a ZkData map directly. Runs beside the built tabrix.dll and zkdata.dll.
#include <windows.h>
#include <dispex.h>

#include <cstdio>
#include <string>

#include "bench.h"
#include "com_ptr.h"
#include "script_data_loader.h"
#include "script_to_zkdata.h"
#include "variant_holders.h"
#include "zkdata_library.h"
#include "zkdata_to_script.h"

namespace {

constexpr int kEntries = 1000;

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // Takes the n characters written, then keeps everything up to and including the last backslash.
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::string Key(int i) { return "key" + std::to_string(i); }

}  // namespace

int main() {
  using namespace qorvin;
  // COM must be set up on this thread before any Tabrix object is made.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  ScriptDataLoader loader(ProgramFolder());
  ZkDataLibrary library(ProgramFolder() + L"zkdata.dll");
  // NewObject here only proves that tabrix.dll loads and can make an object; the object is
  // dropped.
  if (!library.Request() || !loader.NewObject()) {
    std::fprintf(stderr, "tabrix.dll or zkdata.dll not found beside the program\n");
    return 1;
  }

  ZkDataRef map = library.Create();
  // The map is filled once and is the source for both the timed conversion and the untimed one
  // below.
  for (int i = 0; i < kEntries; ++i) map.Item(Key(i).c_str()).SetInt(static_cast<int32_t>(i));

  // Each timed lambda returns whether its pass worked.
  const double toScript = bench::MedianSeconds([&] {
    unique_variant out;
    return SUCCEEDED(ZkDataToScript(loader).Convert(map.get(), out.get())) && out.vt() == VT_DISPATCH;
  });
  const double fillTabrix = bench::MedianSeconds([&] {
    com_ptr<IDispatchEx> object = loader.NewObject();
    if (!object) return false;
    for (int i = 0; i < kEntries; ++i) {
      const std::wstring name = L"key" + std::to_wstring(i);
      unique_bstr bstr = unique_bstr::from(name);
      DISPID id = 0;
      // fdexNameEnsure creates the member when the name is new, which it always is on a fresh
      // object.
      if (FAILED(object->GetDispID(bstr.get(), fdexNameEnsure, &id))) return false;
      VARIANT value;
      V_VT(&value) = VT_I4;
      V_I4(&value) = i;
      DISPID putId = DISPID_PROPERTYPUT;
      // A property put needs DISPID_PROPERTYPUT as its one named argument beside the value.
      DISPPARAMS params = {&value, &putId, 1, 1};
      if (FAILED(object->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr)))
        return false;
    }
    return true;
  });

  unique_variant script;
  // The map is converted once outside the timing, so the next benchmark measures only the way
  // back.
  if (FAILED(ZkDataToScript(loader).Convert(map.get(), script.get()))) return 1;
  const double toZkData = bench::MedianSeconds([&] {
    return static_cast<bool>(ScriptToZkData(*library.module()).Convert(V_DISPATCH(script.get())));
  });
  const double fillZkData = bench::MedianSeconds([&] {
    ZkDataRef direct = library.Create();
    for (int i = 0; i < kEntries; ++i) {
      if (FAILED(direct.Item(Key(i).c_str()).SetInt(static_cast<int32_t>(i)))) return false;
    }
    return static_cast<bool>(direct);
  });

  // The median seconds are multiplied by 1e3 to report milliseconds.
  bool ok = bench::Report("ZkDataToScript, 1000-entry map (vs. filling a Tabrix directly)", toScript * 1e3,
                          fillTabrix * 1e3, "ms");
  ok = bench::Report("ScriptToZkData, 1000-entry Tabrix (vs. filling a ZkData map directly)", toZkData * 1e3,
                     fillZkData * 1e3, "ms") && ok;
  return ok ? 0 : 1;
}
