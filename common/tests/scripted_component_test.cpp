// What every shipping scripted component (Lumora.dll, Deskara.dll, Swiftel.dll) must show from
// outside: its identity in the embedded type library and string table, registration that writes
// exactly its keys and unregistration that leaves none of them, per-user installation where the
// DLL offers it, and creation by ProgID and class identifier with an event sink connected.
// Each component's folder runs this program for its own DLL (--gtest_filter=*/<Name>), with the
// DLL registered in the test prefix around the run.
#include <windows.h>

#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com_ptr.h"
#include "com_test_helpers.h"
#include "test_paths.h"
#include "unique_handle.h"
#include "variant_holders.h"

namespace qorvin::testing {
// The components' dual interface as C++ sees it: IDispatch, then `call`. Outside the anonymous
// namespace on purpose: there the compiler may conclude that no class implements it and
// "devirtualize" calls through it into nonsense.
struct IScriptedComponent : public IDispatch {
  // Follows IDispatch's seven slots, which makes it the single function that the type library test
  // requires of the vtable interface.
  virtual HRESULT STDMETHODCALLTYPE call(BSTR method, VARIANT param1, VARIANT param2, VARIANT* result) = 0;
};
}  // namespace qorvin::testing

namespace {

using qorvin::testing::IScriptedComponent;

using qorvin::com_ptr;
using qorvin::unique_bstr;
using qorvin::unique_hkey;
using qorvin::unique_variant;
using qorvin::testing::BstrOf;
using qorvin::testing::CRecordingSink;
using qorvin::testing::Missing;
using qorvin::testing::SinkCall;

// Describes one shipping DLL per row. Registry checks compare the GUID text in upper case for key
// paths and as written here for value data.
struct Component {
  const char* label;
  const wchar_t* dll;
  const wchar_t* name;     // string 100, first part of the ProgIDs
  const wchar_t* library;  // type library name
  const wchar_t* coclass;
  const wchar_t* clsid;
  const wchar_t* iid;
  const wchar_t* events;
  const wchar_t* libid;
  const wchar_t* appid;
  bool flashHall;   // the flash hall's call style and the AppID value in its class key
  bool dllInstall;  // offers per-user installation
};

const Component kComponents[] = {
    {"Lumora", L"Lumora.dll", L"Lumora", L"LumoraLib", L"LumoraCore", L"{BE814092-6B59-4308-ABCB-D9625644A4AC}",
     L"{FEF8DA7B-B196-48A3-81D9-9D37EC5ADCE8}", L"{CE6B4622-EFD9-4FBC-A76C-4109C10D5CE7}",
     L"{86C0CD55-8CD7-45F9-A3BF-19FB25EBCF52}", L"{36866E2E-9511-49B4-872A-D1D310037F28}", false, true},
    {"Deskara", L"Deskara.dll", L"Deskara", L"DeskaraLib", L"PCGameLogic", L"{5DE1DD06-F76B-4081-B0DD-56219A487050}",
     L"{A30F6B61-256F-4C1C-928E-EA36A31AF3C4}", L"{4725A796-4D3B-4015-8531-F558A8C9AAC6}",
     L"{D009AD48-D247-4FE4-AC4E-C29FAB222992}", L"{45FEF0B3-7BB8-4D46-A50A-FAB6D9503E84}", false, true},
    {"Swiftel", L"Swiftel.dll", L"Swiftel", L"SwiftelLib", L"SwiftelLogic", L"{ADACBAD6-2198-4417-9374-082305D15C1C}",
     L"{BE17D9D9-F2FA-445E-BA39-250B92433D9A}", L"{99E6DA82-9499-4847-ABD2-3CE5A8BA23BB}",
     L"{EB2AA30B-D581-4AEB-938D-063994B8F9B0}", L"{12BE0818-D11E-493E-BD2E-D32E8247AE8F}", true, false},
};

// IIDFromString parses the braced form used in the table. Malformed text records a non-fatal
// failure and the test goes on.
GUID Guid(const wchar_t* text) {
  GUID guid{};
  EXPECT_EQ(S_OK, IIDFromString(text, &guid)) << "bad GUID text";
  return guid;
}

// Registry key names compare without case, so key paths from both the dump and the expectations
// are upper-cased before the sets are compared.
std::wstring Upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(towupper(c));
  return s;
}

// Every key (as "path") and value (as "path|name=data") below `root`; paths upper-cased.
void Dump(HKEY root, const std::wstring& path, std::set<std::wstring>* out) {
  unique_hkey key;
  // An empty path opens root itself, and a key that cannot be opened contributes nothing.
  if (RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
  // The starting key is not listed itself; rows are paths relative to it.
  if (!path.empty()) out->insert(Upper(path));
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD nameLength = 512;
    BYTE data[4096];
    DWORD dataBytes = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    // Any result other than success ends the value listing. That includes the normal end of the
    // list and a name or data too large for the buffers.
    if (RegEnumValueW(key.get(), i, name, &nameLength, nullptr, &type, data, &dataBytes) != ERROR_SUCCESS) break;
    std::wstring text;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      // The length comes from dataBytes, so the data needs no terminator. Any trailing nulls
      // included in the stored size are trimmed.
      text.assign(reinterpret_cast<const wchar_t*>(data), dataBytes / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
    } else {
      // Other types are recorded by type number only, so their contents never affect a comparison.
      text = L"<type " + std::to_wstring(type) + L">";
    }
    // Only the path is upper-cased. The value name and data keep their case, as in
    // "CLSID\{...}|AppID={...}", so expectations must match the case registration writes.
    out->insert(Upper(path) + L"|" + name + L"=" + text);
  }
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD nameLength = 512;
    if (RegEnumKeyExW(key.get(), i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(name);
  }
  // Each subkey is reopened from root with the joined path, giving rows like "CLSID" and then
  // "CLSID\{...}".
  for (const auto& sub : subkeys) Dump(root, path.empty() ? sub : path + L"\\" + sub, out);
}

// A scratch key of the current user standing in for a predefined root (HKEY_CLASSES_ROOT or
// HKEY_CURRENT_USER) of this process while the object lives.
class CRedirectedRoot {
 public:
  CRedirectedRoot(HKEY predefined, const wchar_t* tag) : predefined_(predefined) {
    path_ = std::wstring(L"Software\\QorvinTests\\") + tag + L"-" + std::to_wstring(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, key_.put(), nullptr));
    // From here on, every use of the predefined key in this process goes to the scratch key.
    // Registration writes therefore land where Dump can see them.
    EXPECT_EQ(ERROR_SUCCESS, RegOverridePredefKey(predefined_, key_.get()));
  }
  ~CRedirectedRoot() {
    // The override is lifted first, restoring the real predefined key, before the scratch tree is
    // deleted.
    RegOverridePredefKey(predefined_, nullptr);
    key_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
  }
  HKEY key() const { return key_.get(); }
  // below is a path under the scratch key. Rows come out relative to it, so "Software\Classes"
  // yields rows starting at "CLSID". A missing path gives an empty set.
  std::set<std::wstring> Dump(const wchar_t* below = L"") const {
    std::set<std::wstring> out;
    unique_hkey start;
    if (*below) {
      if (RegOpenKeyExW(key_.get(), below, 0, KEY_READ, start.put()) != ERROR_SUCCESS) return out;
    }
    ::Dump(*below ? start.get() : key_.get(), L"", &out);
    return out;
  }

 private:
  HKEY predefined_;
  std::wstring path_;
  unique_hkey key_;
};

class ScriptedComponentTest : public ::testing::TestWithParam<Component> {
 protected:
  void SetUp() override {
    // A single-threaded apartment is entered for each test and left again in TearDown.
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    // ModuleDir is joined directly to the file name. path_ is also the exact InprocServer32 data
    // that ExpectedRows expects.
    path_ = qorvin::testing::ModuleDir() + GetParam().dll;
    module_ = LoadLibraryW(path_.c_str());
    ASSERT_NE(nullptr, module_) << "cannot load the component DLL";
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    CoUninitialize();
  }
  template <class F>
  F Export(const char* name) {
    // A missing export gives nullptr, which the tests check before calling.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  // The rows registration writes for this component, as Dump shows them.
  std::set<std::wstring> ExpectedRows() const {
    const Component& c = GetParam();
    // The versioned ProgID is "<name>.<coclass>.1", for Lumora "LUMORA.LUMORACORE.1". The
    // version-independent one drops ".1".
    const std::wstring progId = Upper(std::wstring(c.name) + L"." + c.coclass + L".1");
    const std::wstring viProgId = Upper(std::wstring(c.name) + L"." + c.coclass);
    const std::wstring clsidKey = L"CLSID\\" + Upper(c.clsid);
    // Every default value, on the ProgIDs and on the class key, is the coclass name followed by "
    // Class".
    const std::wstring description = std::wstring(c.coclass) + L" Class";
    // The shared parents such as "APPID" and "CLSID" are absent here because SplitDump drops them.
    std::set<std::wstring> rows = {
        L"APPID\\" + Upper(c.appid),
        L"APPID\\" + Upper(c.appid) + L"|=" + c.name,
        L"APPID\\" + Upper(c.name) + L".DLL",
        L"APPID\\" + Upper(c.name) + L".DLL|AppID=" + c.appid,
        progId,
        progId + L"|=" + description,
        progId + L"\\CLSID",
        progId + L"\\CLSID|=" + c.clsid,
        viProgId,
        viProgId + L"|=" + description,
        viProgId + L"\\CLSID",
        viProgId + L"\\CLSID|=" + c.clsid,
        viProgId + L"\\CURVER",
        viProgId + L"\\CURVER|=" + c.name + L"." + c.coclass + L".1",
        clsidKey,
        clsidKey + L"|=" + description,
        clsidKey + L"\\PROGID",
        clsidKey + L"\\PROGID|=" + c.name + L"." + c.coclass + L".1",
        clsidKey + L"\\VERSIONINDEPENDENTPROGID",
        clsidKey + L"\\VERSIONINDEPENDENTPROGID|=" + c.name + L"." + c.coclass,
        clsidKey + L"\\PROGRAMMABLE",
        clsidKey + L"\\INPROCSERVER32",
        clsidKey + L"\\INPROCSERVER32|=" + path_,
        clsidKey + L"\\TYPELIB",
        clsidKey + L"\\TYPELIB|=" + c.libid,
    };
    // Only the flash hall's class key also carries an AppID value.
    if (c.flashHall) rows.insert(clsidKey + L"|AppID=" + c.appid);
    return rows;
  }

  // Splits a dump into the component's own rows (AppID, ProgIDs, CLSID) and the type library's
  // (TypeLib and Interface keys, written by the system's type library registration); anything
  // else is reported as foreign.
  struct Split {
    std::set<std::wstring> own, typeLib, foreign;
  };
  Split SplitDump(const std::set<std::wstring>& dump) const {
    const Component& c = GetParam();
    // Both ProgIDs share one prefix, because under() also accepts a '.' right after it.
    const std::wstring ownPrefixes[] = {
        L"APPID\\" + Upper(c.appid), L"APPID\\" + Upper(c.name) + L".DLL",
        Upper(std::wstring(c.name) + L"." + c.coclass), L"CLSID\\" + Upper(c.clsid)};
    const std::wstring typeLibPrefixes[] = {L"TYPELIB\\" + Upper(c.libid), L"INTERFACE\\" + Upper(c.iid),
                                            L"INTERFACE\\" + Upper(c.events)};
    const std::set<std::wstring> parents = {L"APPID", L"CLSID", L"TYPELIB", L"INTERFACE"};
    // A row falls under a prefix when it equals the prefix or continues with '\' (a subkey), '|'
    // (a value) or '.' (the versioned ProgID). "CLSID\{X}|=..." matches, but a key whose name only
    // starts with the prefix and continues otherwise does not.
    const auto under = [](const std::wstring& row, const std::wstring& prefix) {
      return row.compare(0, prefix.size(), prefix) == 0 &&
             (row.size() == prefix.size() || row[prefix.size()] == L'\\' || row[prefix.size()] == L'|' ||
              row[prefix.size()] == L'.');
    };
    Split split;
    for (const auto& row : dump) {
      if (parents.count(row)) continue;  // shared parents, created here only because the root was empty
      bool placed = false;
      for (const auto& p : ownPrefixes) placed = placed || under(row, p);
      if (placed) {
        split.own.insert(row);
        continue;
      }
      for (const auto& p : typeLibPrefixes) placed = placed || under(row, p);
      (placed ? split.typeLib : split.foreign).insert(row);
    }
    return split;
  }

  void ExpectRegisteredRows(const std::set<std::wstring>& dump) const {
    const Split split = SplitDump(dump);
    // Own rows must match exactly: a missing or extra row fails the test. Type library rows are
    // only probed for the two entries below, since system registration may write more.
    EXPECT_EQ(ExpectedRows(), split.own);
    for (const auto& row : split.foreign) ADD_FAILURE() << "unexpected registry row " << row;
    // The dual interface is marshalled by the type library marshaler.
    const std::wstring proxy = L"INTERFACE\\" + Upper(GetParam().iid) +
                               L"\\PROXYSTUBCLSID32|={00020424-0000-0000-C000-000000000046}";
    EXPECT_TRUE(split.typeLib.count(proxy)) << "no type library marshaler for the interface";
    EXPECT_TRUE(split.typeLib.count(L"TYPELIB\\" + Upper(GetParam().libid) + L"\\1.0"));
  }

  std::wstring path_;
  HMODULE module_ = nullptr;
};

TEST_P(ScriptedComponentTest, IdentityIsEmbeddedInTheModule) {
  const Component& c = GetParam();
  const wchar_t* name = nullptr;
  // With a buffer length of 0, LoadStringW stores a pointer to the read-only resource text and
  // returns its length. That text is not terminated, hence the length-bounded string.
  const int length = LoadStringW(module_, 100, reinterpret_cast<LPWSTR>(&name), 0);
  ASSERT_GT(length, 0);
  EXPECT_EQ(std::wstring(c.name), std::wstring(name, static_cast<size_t>(length)));

  com_ptr<ITypeLib> lib;
  // REGKIND_NONE reads the embedded library without registering it, so this test writes nothing to
  // the registry.
  ASSERT_EQ(S_OK, LoadTypeLibEx(path_.c_str(), REGKIND_NONE, lib.put()));
  TLIBATTR* libAttr = nullptr;
  ASSERT_EQ(S_OK, lib->GetLibAttr(&libAttr));
  EXPECT_TRUE(IsEqualGUID(Guid(c.libid), libAttr->guid));
  EXPECT_EQ(1, libAttr->wMajorVerNum);
  EXPECT_EQ(0, libAttr->wMinorVerNum);
  lib->ReleaseTLibAttr(libAttr);
  unique_bstr libName, libHelp;
  // Index -1 asks for the library's own name and help string rather than a type's.
  ASSERT_EQ(S_OK, lib->GetDocumentation(-1, libName.put(), libHelp.put(), nullptr, nullptr));
  EXPECT_EQ(std::wstring(c.library), libName.str());
  // The help string "<Name> 1.0 类型库", held in code page 936 and decoded by the system in the
  // ANSI code page: it reads right on Chinese Windows, and as the same bytes elsewhere.
  const char gbk[] = "\xC0\xE0\xD0\xCD\xBF\xE2";
  wchar_t decoded[16] = {};
  // The six bytes are decoded in the current ANSI code page, the same way the system decodes the
  // stored help string, so the comparison holds under any locale.
  const int decodedLength = MultiByteToWideChar(CP_ACP, 0, gbk, 6, decoded, 16);
  EXPECT_EQ(std::wstring(c.name) + L" 1.0 " + std::wstring(decoded, static_cast<size_t>(decodedLength)), libHelp.str());
  // Only under code page 936 is the expected text known as fixed characters.
  if (GetACP() == 936) {
    EXPECT_EQ(std::wstring(c.name) + L" 1.0 \u7c7b\u578b\u5e93", libHelp.str());
  }

  // The dual interface: one method `call`, DISPID 1, (BSTR, optional VARIANT x2, optional
  // retval VARIANT*).
  com_ptr<ITypeInfo> dispatch;
  ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(Guid(c.iid), dispatch.put()));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, dispatch->GetTypeAttr(&attr));
  // All three flags must be set on the dispatch half. Other flags are masked off and may vary.
  const WORD dual = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
  EXPECT_EQ(dual, attr->wTypeFlags & dual);
  dispatch->ReleaseTypeAttr(attr);
  HREFTYPE vtableRef = 0;
  // Index -1 on a dual interface's dispatch type info returns the vtable half.
  ASSERT_EQ(S_OK, dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableRef));
  com_ptr<ITypeInfo> vtable;
  ASSERT_EQ(S_OK, dispatch->GetRefTypeInfo(vtableRef, vtable.put()));
  ASSERT_EQ(S_OK, vtable->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_INTERFACE, attr->typekind);
  // cFuncs on the vtable half counts only the functions the interface declares itself, so `call`
  // has to be the only one.
  EXPECT_EQ(1, attr->cFuncs);
  EXPECT_EQ(dual | TYPEFLAG_FOLEAUTOMATION, attr->wTypeFlags & (dual | TYPEFLAG_FOLEAUTOMATION));
  vtable->ReleaseTypeAttr(attr);
  FUNCDESC* func = nullptr;
  ASSERT_EQ(S_OK, vtable->GetFuncDesc(0, &func));
  EXPECT_EQ(1, func->memid);
  // There are four parameters including the retval pointer. GetNames reports five names because
  // the function name comes first.
  ASSERT_EQ(4, func->cParams);
  EXPECT_EQ(VT_BSTR, func->lprgelemdescParam[0].tdesc.vt);
  // The mask covers both flags, so the method name has to be an input and must not be optional.
  EXPECT_EQ(PARAMFLAG_FIN, func->lprgelemdescParam[0].paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOPT));
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(VT_VARIANT, func->lprgelemdescParam[i].tdesc.vt);
    EXPECT_EQ(PARAMFLAG_FIN | PARAMFLAG_FOPT,
              func->lprgelemdescParam[i].paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOPT));
  }
  EXPECT_EQ(VT_PTR, func->lprgelemdescParam[3].tdesc.vt);
  EXPECT_EQ(PARAMFLAG_FOUT | PARAMFLAG_FRETVAL | PARAMFLAG_FOPT,
            func->lprgelemdescParam[3].paramdesc.wParamFlags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL | PARAMFLAG_FOPT));
  vtable->ReleaseFuncDesc(func);
  BSTR names[5] = {};
  UINT nameCount = 0;
  // The names are looked up by DISPID 1. Each returned BSTR is freed after the comparison.
  ASSERT_EQ(S_OK, vtable->GetNames(1, names, 5, &nameCount));
  ASSERT_EQ(5u, nameCount);
  const wchar_t* const callNames[] = {L"call", L"method", L"param1", L"param2", L"result"};
  for (UINT i = 0; i < nameCount; ++i) {
    EXPECT_EQ(std::wstring(callNames[i]), std::wstring(names[i]));
    SysFreeString(names[i]);
  }

  // The source dispinterface: one method `Notify`, DISPID 1, (BSTR, optional VARIANT x2).
  com_ptr<ITypeInfo> events;
  ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(Guid(c.events), events.put()));
  ASSERT_EQ(S_OK, events->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
  EXPECT_EQ(1, attr->cFuncs);
  events->ReleaseTypeAttr(attr);
  ASSERT_EQ(S_OK, events->GetFuncDesc(0, &func));
  EXPECT_EQ(1, func->memid);
  // There are three parameters: the event has no retval.
  EXPECT_EQ(3, func->cParams);
  events->ReleaseFuncDesc(func);
  ASSERT_EQ(S_OK, events->GetNames(1, names, 5, &nameCount));
  ASSERT_EQ(4u, nameCount);
  const wchar_t* const notifyNames[] = {L"Notify", L"event", L"param1", L"param2"};
  for (UINT i = 0; i < nameCount; ++i) {
    EXPECT_EQ(std::wstring(notifyNames[i]), std::wstring(names[i]));
    SysFreeString(names[i]);
  }

  // The coclass: the interface as default, the events as default source.
  com_ptr<ITypeInfo> coclass;
  ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(Guid(c.clsid), coclass.put()));
  unique_bstr coclassName;
  ASSERT_EQ(S_OK, coclass->GetDocumentation(MEMBERID_NIL, coclassName.put(), nullptr, nullptr, nullptr));
  EXPECT_EQ(std::wstring(c.coclass), coclassName.str());
  ASSERT_EQ(S_OK, coclass->GetTypeAttr(&attr));
  // Exactly two implemented types are expected: the interface and the events.
  ASSERT_EQ(2, attr->cImplTypes);
  coclass->ReleaseTypeAttr(attr);
  bool sawSource = false;
  for (UINT i = 0; i < 2; ++i) {
    INT implFlags = 0;
    HREFTYPE ref = 0;
    ASSERT_EQ(S_OK, coclass->GetImplTypeFlags(i, &implFlags));
    ASSERT_EQ(S_OK, coclass->GetRefTypeOfImplType(i, &ref));
    com_ptr<ITypeInfo> impl;
    ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(ref, impl.put()));
    ASSERT_EQ(S_OK, impl->GetTypeAttr(&attr));
    const GUID guid = attr->guid;
    impl->ReleaseTypeAttr(attr);
    // Both entries must be defaults; the source flag is what tells the two apart.
    EXPECT_TRUE(implFlags & IMPLTYPEFLAG_FDEFAULT);
    if (implFlags & IMPLTYPEFLAG_FSOURCE) {
      sawSource = true;
      EXPECT_TRUE(IsEqualGUID(Guid(c.events), guid));
    } else {
      EXPECT_TRUE(IsEqualGUID(Guid(c.iid), guid));
    }
  }
  // Without this check, two non-source entries would pass the loop.
  EXPECT_TRUE(sawSource);
}

TEST_P(ScriptedComponentTest, RegistrationWritesExactlyItsKeysAndUnregistrationRemovesThem) {
  using Entry = HRESULT(STDAPICALLTYPE*)();
  const auto reg = Export<Entry>("DllRegisterServer");
  const auto unreg = Export<Entry>("DllUnregisterServer");
  ASSERT_NE(nullptr, reg);
  ASSERT_NE(nullptr, unreg);
  // HKEY_CLASSES_ROOT is redirected before reg() runs, so every row it writes lands in the scratch
  // key.
  CRedirectedRoot classes(HKEY_CLASSES_ROOT, L"hkcr");
  ASSERT_EQ(S_OK, reg());
  ExpectRegisteredRows(classes.Dump());
  // Registering twice changes nothing.
  const auto once = classes.Dump();
  ASSERT_EQ(S_OK, reg());
  EXPECT_EQ(once, classes.Dump());

  ASSERT_EQ(S_OK, unreg());
  // After unregistration nothing may remain: no own rows, no type library rows and no foreign
  // rows.
  const Split left = SplitDump(classes.Dump());
  EXPECT_TRUE(left.own.empty() && left.typeLib.empty() && left.foreign.empty())
      << left.own.size() << " own, " << left.typeLib.size() << " type library, " << left.foreign.size()
      << " foreign rows left";
  // Unregistering what is not registered is no failure.
  EXPECT_EQ(S_OK, unreg());
}

TEST_P(ScriptedComponentTest, PerUserInstallationWritesUnderTheUsersClasses) {
  using Install = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
  const auto install = Export<Install>("DllInstall");
  // A component without per-user installation must not export DllInstall at all.
  if (!GetParam().dllInstall) {
    EXPECT_EQ(nullptr, install) << "this component offers no DllInstall";
    return;
  }
  ASSERT_NE(nullptr, install);
  CRedirectedRoot classes(HKEY_CLASSES_ROOT, L"hkcr");
  // Both roots are redirected, so writes to the user's classes, under
  // HKEY_CURRENT_USER\Software\Classes, land in the second scratch key.
  CRedirectedRoot user(HKEY_CURRENT_USER, L"hkcu");
  ASSERT_EQ(S_OK, install(TRUE, L"User"));
  // The component's rows go to the user's classes. The type library goes there too where the
  // system has per-user type library registration; Wine's falls back to the machine-wide one,
  // so its rows may sit in either place.
  std::set<std::wstring> both = user.Dump(L"Software\\Classes");
  const Split machine = SplitDump(classes.Dump());
  // The machine-wide side may hold only type library rows.
  EXPECT_TRUE(machine.own.empty()) << "own rows written machine-wide";
  EXPECT_TRUE(machine.foreign.empty());
  both.insert(machine.typeLib.begin(), machine.typeLib.end());
  ExpectRegisteredRows(both);

  // "user" in lower case also uninstalls per-user, so the command line is matched regardless of
  // case.
  ASSERT_EQ(S_OK, install(FALSE, L"user"));
  std::set<std::wstring> after = user.Dump(L"Software\\Classes");
  const auto rest = classes.Dump();
  after.insert(rest.begin(), rest.end());
  const Split left = SplitDump(after);
  EXPECT_TRUE(left.own.empty() && left.typeLib.empty() && left.foreign.empty())
      << left.own.size() << " own, " << left.typeLib.size() << " type library, " << left.foreign.size()
      << " foreign rows left";

  // Any other command line registers machine-wide.
  ASSERT_EQ(S_OK, install(TRUE, nullptr));
  // With TRUE and no command line, the machine-wide rows are exactly those DllRegisterServer
  // writes.
  EXPECT_EQ(ExpectedRows(), SplitDump(classes.Dump()).own);
  // "users" is not the per-user command, so it uninstalls the machine-wide rows.
  ASSERT_EQ(S_OK, install(FALSE, L"users"));
  EXPECT_TRUE(SplitDump(classes.Dump()).own.empty());
}

TEST_P(ScriptedComponentTest, IsCreatedByProgIdAndClassIdAndRaisesEventsToASink) {
  const Component& c = GetParam();
  const std::wstring viProgId = std::wstring(c.name) + L"." + c.coclass;
  CLSID fromProgId{};
  // Both ProgIDs, version-independent and versioned, must resolve to the table's class identifier.
  ASSERT_EQ(S_OK, CLSIDFromProgID(viProgId.c_str(), &fromProgId)) << "the registration fixture did not run";
  EXPECT_TRUE(IsEqualCLSID(Guid(c.clsid), fromProgId));
  ASSERT_EQ(S_OK, CLSIDFromProgID((viProgId + L".1").c_str(), &fromProgId));
  EXPECT_TRUE(IsEqualCLSID(Guid(c.clsid), fromProgId));

  std::vector<SinkCall> log;
  // The sink is declared outside both blocks so it outlives every connection. Its reference count
  // is checked at the end.
  CRecordingSink sink(1, Guid(c.events), &log);
  {
    com_ptr<IDispatch> byClassId;
    // The object is created through IDispatch and then queried for the dual interface, so both
    // views of one object are exercised.
    ASSERT_EQ(S_OK, CoCreateInstance(Guid(c.clsid), nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                     byClassId.put_void()));
    com_ptr<IScriptedComponent> component;
    ASSERT_EQ(S_OK, byClassId->QueryInterface(Guid(c.iid), component.put_void()));

    com_ptr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, component->QueryInterface(IID_IConnectionPointContainer, container.put_void()));
    com_ptr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(Guid(c.events), point.put()));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));
    // The first connection on a fresh connection point is expected to get cookie 1.
    EXPECT_EQ(1u, cookie);

    // A name no table holds: S_FALSE with the result untouched, or for the flash hall an
    // "ErroMethod" event and S_OK.
    unique_bstr method = unique_bstr::from(std::wstring(L"NOSUCHMETHOD"));
    unique_variant result;
    // The result is preset to a VT_I4 of 3, so a result that was left untouched is visible.
    V_VT(result.put()) = VT_I4;
    V_I4(result.get()) = 3;
    const HRESULT hr = component->call(method.get(), *Missing().get(), *Missing().get(), result.get());
    if (c.flashHall) {
      EXPECT_EQ(S_OK, hr);
      EXPECT_EQ(VT_EMPTY, result.vt());
      ASSERT_EQ(1u, log.size());
      EXPECT_EQ(L"ErroMethod", BstrOf(*log[0].args[2].get()));
    } else {
      EXPECT_EQ(S_FALSE, hr);
      EXPECT_EQ(VT_I4, result.vt());
      EXPECT_TRUE(log.empty());
    }
    // Unadvise before the block ends drops the connection's hold on the sink.
    EXPECT_EQ(S_OK, point->Unadvise(cookie));
  }
  {
    CLSID clsid{};
    ASSERT_EQ(S_OK, CLSIDFromProgID((viProgId + L".1").c_str(), &clsid));
    com_ptr<IUnknown> byProgId;
    ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, byProgId.put_void()));
    com_ptr<IProvideClassInfo2> info;
    ASSERT_EQ(S_OK, byProgId->QueryInterface(IID_IProvideClassInfo2, info.put_void()));
    GUID events{};
    // The default source IID reported at run time must equal the events interface in the type
    // library.
    ASSERT_EQ(S_OK, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events));
    EXPECT_TRUE(IsEqualGUID(Guid(c.events), events));
  }
  // Once both objects are released and the connection is ended, nothing may still hold a reference
  // to the sink.
  EXPECT_EQ(0u, sink.refs());
}

// Each test is named after the component's label, so a filter per component selects only that
// DLL's tests.
INSTANTIATE_TEST_SUITE_P(Shipping, ScriptedComponentTest, ::testing::ValuesIn(kComponents),
                         [](const ::testing::TestParamInfo<Component>& info) { return std::string(info.param.label); });

}  // namespace
