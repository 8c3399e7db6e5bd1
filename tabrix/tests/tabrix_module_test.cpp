// tabrix.dll as a module: the data centre singleton and its factory, unloading, registration,
// the data-name dictionary from "DataID.dat", and creation through the registered classes.
#include <objsafe.h>

#include <algorithm>

#include "tabrix_test_util.h"

namespace tabrix_test {
namespace {

using qorvin::testing::ModuleDir;
using qorvin::testing::ScratchDir;

// A copy of the built tabrix.dll in a folder of its own, so that it reads the DataID.dat of
// that folder (or finds none) and has its own process-wide state.
class TabrixCopy {
 public:
  // `dataFile`: the file copied beside it as DataID.dat; empty for none.
  explicit TabrixCopy(const std::wstring& dataFile) : folder_(L"tabrix") {
    // The copy's own folder is where it looks for DataID.dat, so each TabrixCopy controls the
    // dictionary it sees.
    const std::wstring dll = folder_ / L"tabrix.dll";
    EXPECT_TRUE(CopyFileW((ModuleDir() + L"tabrix.dll").c_str(), dll.c_str(), FALSE));
    if (!dataFile.empty()) {
      EXPECT_TRUE(CopyFileW((ModuleDir() + dataFile).c_str(), (folder_ / L"DataID.dat").c_str(), FALSE));
    }
    // Loaded only after the data file is in place, because the dictionary is read once per loaded
    // module.
    loaded_ = std::make_unique<LoadedTabrix>(dll);
  }
  // Fails the test if anything made from the copy is still held when it goes out of scope.
  ~TabrixCopy() {
    // Everything made from the copy is released by now, so it can be unloaded and deleted.
    EXPECT_EQ(S_OK, loaded_->CanUnloadNow());
    loaded_.reset();
  }
  const LoadedTabrix& dll() const { return *loaded_; }
  const ScratchDir& folder() const { return folder_; }

 private:
  ScratchDir folder_;
  std::unique_ptr<LoadedTabrix> loaded_;
};

// ---- data centre -----------------------------------------------------------------------------

TEST(TabrixDataCenter, IsOneObjectPerProcessReachedFromEveryTabrix) {
  // Two separate plain objects, to show that the data centre does not belong to either of them.
  const com_ptr<IDispatchEx> a = BuiltTabrix().NewTabrix(), b = BuiltTabrix().NewTabrix();
  const com_ptr<IDispatchEx> fromA = AsDispatchEx(Get(a.get(), L"DataCenter"));
  const com_ptr<IDispatchEx> fromB = AsDispatchEx(Get(b.get(), L"DataCenter"));
  const com_ptr<IDispatchEx> fromFactory = BuiltTabrix().DataCenter();
  ASSERT_TRUE(fromA && fromB && fromFactory);
  // Identity compares IUnknown pointers, the COM rule for whether two interfaces are one object.
  EXPECT_EQ(Identity(fromA.get()).get(), Identity(fromB.get()).get());
  EXPECT_EQ(Identity(fromA.get()).get(), Identity(fromFactory.get()).get());
  // A value put through one path is read back through another, so the state is shared, not copied.
  ASSERT_EQ(S_OK, Put(fromA.get(), L"shared", I4(17)));
  EXPECT_EQ(17, GetI4(fromB.get(), L"shared"));
  EXPECT_EQ(VARIANT_TRUE, V_BOOL(Get(fromB.get(), L"IsTabrix").get()));
  com_ptr<IObjectSafety> safety;
  EXPECT_EQ(S_OK, fromA->QueryInterface(IID_IObjectSafety, safety.put_void()));
  // The data centre lives for the whole process and other tests use it, so the member added here
  // is removed again.
  ASSERT_EQ(S_OK, fromA->DeleteMemberByName(unique_bstr::from(L"shared").get(), 0));
}

TEST(TabrixDataCenter, FactoryRefusesAggregationAndNullOutputs) {
  com_ptr<IClassFactory> factory;
  ASSERT_EQ(S_OK, BuiltTabrix().ClassObject(CLSID_DataCenter, factory));
  com_ptr<IUnknown> object;
  const com_ptr<IDispatchEx> outer = BuiltTabrix().NewTabrix();
  // Aggregation is refused even when IID_IUnknown is asked for, and the output stays null.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer.get(), IID_IUnknown, object.put_void()));
  EXPECT_FALSE(object);
  EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
  // An interface the object lacks fails the creation with E_NOINTERFACE.
  EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IPersist, object.put_void()));
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_ITabrix, object.put_void()));
  com_ptr<IClassFactory> notAClass;
  // An IID that is no class of the module gets no factory.
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, BuiltTabrix().ClassObject(IID_ITabrix, notAClass));
}

TEST(TabrixDataCenter, NewCloneAndCopyOfTheDataCentreArePlainTabrixObjects) {
  const com_ptr<IDispatchEx> center = BuiltTabrix().DataCenter();
  ASSERT_EQ(S_OK, Put(center.get(), L"kept", I4(1)));
  for (const DISPID method : {-6, -994, -993}) {
    unique_variant result;
    ASSERT_EQ(S_OK, Call(center.get(), method, {}, result));
    const com_ptr<IDispatchEx> made = AsDispatchEx(result);
    ASSERT_TRUE(made);
    EXPECT_NE(Identity(center.get()).get(), Identity(made.get()).get());
    ASSERT_EQ(S_OK, Put(made.get(), L"onlyInTheCopy", I4(1)));
    EXPECT_EQ(DISPID_UNKNOWN, IdOf(center.get(), L"onlyInTheCopy", 0));
    // Method -6 gives an object without "kept", so only the member put into it counts (1); the
    // other two carry "kept" over, giving 2.
    EXPECT_EQ(method == -6 ? 1 : 2, Count(made.get()));
  }
  ASSERT_EQ(S_OK, center->DeleteMemberByName(unique_bstr::from(L"kept").get(), 0));
}

// ---- unloading -------------------------------------------------------------------------------

TEST(TabrixModule, LiveObjectsAndHeldReferencesKeepTheDllLoaded) {
  // No dictionary file is copied, so this copy has no data names.
  TabrixCopy copy(L"");
  const LoadedTabrix& dll = copy.dll();
  EXPECT_EQ(S_OK, dll.CanUnloadNow());
  {
    com_ptr<IDispatchEx> object = dll.NewTabrix();
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow());
    unique_variant enumerator;
    ASSERT_EQ(S_OK, Call(object.get(), DISPID_NEWENUM, {}, enumerator));
    object.reset();
    // The enumerator still holds a lock after the object it came from is released.
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow()) << "the enumerator";
  }
  EXPECT_EQ(S_OK, dll.CanUnloadNow());
  {
    com_ptr<IClassFactory> factory;
    ASSERT_EQ(S_OK, dll.ClassObject(CLSID_Tabrix, factory));
    // A held class factory keeps the DLL loaded as well.
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow());
  }
  // The data centre outlives its users; only references held to it keep the DLL.
  {
    com_ptr<IDispatchEx> center = dll.DataCenter();
    ASSERT_EQ(S_OK, Put(center.get(), L"left", I4(3)));
    // A reference to the data centre counts as a lock, but the singleton itself does not.
    EXPECT_EQ(S_FALSE, dll.CanUnloadNow());
  }
  // The data centre still exists, held only by its factory's creator reference, which takes no
  // lock.
  EXPECT_EQ(S_OK, dll.CanUnloadNow());
  // The temporary reference from DataCenter() is released at the end of this statement, so the
  // value survives and the check below sees S_OK again.
  EXPECT_EQ(3, GetI4(dll.DataCenter().get(), L"left"));
  EXPECT_EQ(S_OK, dll.CanUnloadNow());
}

// ---- registration ----------------------------------------------------------------------------

// Sends this process's HKEY_CLASSES_ROOT to a scratch key, so registration can be checked
// without touching the classes the other tests use.
class RedirectedClassesRoot {
 public:
  RedirectedClassesRoot() {
    // The process id in the key keeps test processes that run at once from sharing one scratch
    // key.
    path_ = L"Software\\QorvinTests\\tabrix-" + std::to_wstring(GetCurrentProcessId());
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &root_, nullptr));
    // From here on this process's HKEY_CLASSES_ROOT reads and writes go to root_, so
    // DllRegisterServer writes into the scratch key.
    EXPECT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CLASSES_ROOT, root_));
  }
  ~RedirectedClassesRoot() {
    // The mapping is undone before the key is closed and deleted.
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    RegCloseKey(root_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    // RegDeleteKeyW fails on a key that still has subkeys, so the shared parent only goes when it
    // is empty.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QorvinTests");  // only when no other test's key is left
  }
  HKEY root() const { return root_; }

  bool Exists(const std::wstring& key) const {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root_, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
  }
  std::wstring Value(const std::wstring& key, const wchar_t* name = nullptr) const {
    wchar_t text[1024] = {};
    // One character short of the buffer, so the text is always null-terminated.
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (RegGetValueW(root_, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
      // A marker that no real registry value in these tests equals.
      return L"<missing>";
    }
    return text;
  }

 private:
  std::wstring path_;
  HKEY root_ = nullptr;
};

TEST(TabrixRegistration, RegisterWritesBothClassesAndUnregisterRemovesExactlyWhatItWrote) {
  const auto registerServer = BuiltTabrix().Export<HRESULT(STDAPICALLTYPE*)()>("DllRegisterServer");
  const auto unregisterServer = BuiltTabrix().Export<HRESULT(STDAPICALLTYPE*)()>("DllUnregisterServer");
  ASSERT_TRUE(registerServer && unregisterServer);
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(BuiltTabrix().module(), module, MAX_PATH);

  RedirectedClassesRoot classes;
  // Something of someone else's under one of our keys.
  HKEY foreign = nullptr;
  // A subkey registration never wrote, placed under the Tabrix CLSID key to show that
  // unregistration leaves it alone.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(classes.root(), L"CLSID\\{94F08BE3-0B70-4AE1-8596-CF5F1506DB47}\\Foreign",
                                           0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &foreign, nullptr));
  RegCloseKey(foreign);

  ASSERT_EQ(S_OK, registerServer());
  const struct {
    const wchar_t* clsid;
    const wchar_t* progId;
    const wchar_t* description;
  } classesTable[] = {
      {L"{94F08BE3-0B70-4AE1-8596-CF5F1506DB47}", L"Tabrix.Tabrix", L"Tabrix Class"},
      {L"{94F08BE4-0B70-4AE1-8596-CF5F1506DB48}", L"Tabrix.DataCenter", L"DataCenter Class"},
  };
  for (const auto& c : classesTable) {
    const std::wstring key = std::wstring(L"CLSID\\") + c.clsid;
    EXPECT_EQ(c.description, classes.Value(key));
    EXPECT_EQ(module, classes.Value(key + L"\\InprocServer32"));
    EXPECT_EQ(L"Apartment", classes.Value(key + L"\\InprocServer32", L"ThreadingModel"));
    EXPECT_EQ(L"{F64ABA9D-199F-4B8B-94D6-20F4000387FD}", classes.Value(key, L"AppID"));
    EXPECT_EQ(L"{D1A8D2E8-D6F4-463B-A9F7-417D4F0D2D8E}", classes.Value(key + L"\\TypeLib"));
    EXPECT_TRUE(classes.Exists(key + L"\\Programmable"));
    EXPECT_EQ(std::wstring(c.progId) + L".1", classes.Value(key + L"\\ProgID"));
    EXPECT_EQ(c.progId, classes.Value(key + L"\\VersionIndependentProgID"));
    EXPECT_EQ(c.clsid, classes.Value(std::wstring(c.progId) + L"\\CLSID"));
    EXPECT_EQ(c.clsid, classes.Value(std::wstring(c.progId) + L".1\\CLSID"));
    EXPECT_EQ(std::wstring(c.progId) + L".1", classes.Value(std::wstring(c.progId) + L"\\CurVer"));
    EXPECT_EQ(c.description, classes.Value(c.progId));
  }
  EXPECT_TRUE(classes.Exists(L"AppID\\{F64ABA9D-199F-4B8B-94D6-20F4000387FD}"));
  EXPECT_TRUE(classes.Exists(L"TypeLib\\{D1A8D2E8-D6F4-463B-A9F7-417D4F0D2D8E}\\1.0"));
  EXPECT_TRUE(classes.Exists(L"Interface\\{03FF6975-E5DE-4FA5-968E-5D1529EBA703}"));
  // The interface ITabrix derives from is the system's, and stays the system's.
  EXPECT_FALSE(classes.Exists(L"Interface\\{A6EF9860-C720-11D0-9337-00A0C90DCAA9}"));

  ASSERT_EQ(S_OK, unregisterServer());
  for (const auto& c : classesTable) {
    EXPECT_FALSE(classes.Exists(c.progId));
    EXPECT_FALSE(classes.Exists(std::wstring(c.progId) + L".1"));
  }
  EXPECT_FALSE(classes.Exists(L"CLSID\\{94F08BE4-0B70-4AE1-8596-CF5F1506DB48}"));
  EXPECT_FALSE(classes.Exists(L"CLSID\\{94F08BE3-0B70-4AE1-8596-CF5F1506DB47}\\InprocServer32"));
  // The CLSID key stays because the foreign subkey is under it, but its description value is
  // removed.
  EXPECT_TRUE(classes.Exists(L"CLSID\\{94F08BE3-0B70-4AE1-8596-CF5F1506DB47}\\Foreign"));
  EXPECT_EQ(L"<missing>", classes.Value(L"CLSID\\{94F08BE3-0B70-4AE1-8596-CF5F1506DB47}"));
  EXPECT_FALSE(classes.Exists(L"AppID\\{F64ABA9D-199F-4B8B-94D6-20F4000387FD}"));
  EXPECT_FALSE(classes.Exists(L"TypeLib\\{D1A8D2E8-D6F4-463B-A9F7-417D4F0D2D8E}"));
  EXPECT_FALSE(classes.Exists(L"Interface\\{03FF6975-E5DE-4FA5-968E-5D1529EBA703}"));
  // Unregistering twice succeeds; nothing left to remove is no error.
  EXPECT_EQ(S_OK, unregisterServer()) << "a second removal finds nothing to remove";
}

// ---- data names ------------------------------------------------------------------------------

// The test dictionary DataID_test.dat (DataID_test.rc) holds: 5 "7", 6 "Count", 8 "score",
// 16 "Level", 17 "Level" (a second "Level": ignored), 31 "Stage", 50 "" (skipped),
// 1001 "Score", 65535 "Last".
TEST(TabrixDataNames, DataNamesResolveToTheirNumbersInEveryObject) {
  // This copy reads the test dictionary as its DataID.dat.
  TabrixCopy copy(L"DataID_test.dat");
  {
    const com_ptr<IDispatchEx> a = copy.dll().NewTabrix(), b = copy.dll().NewTabrix();
    const struct {
      const wchar_t* name;
      DISPID looked;  // GetIDsOfNames
      DISPID got;     // GetDispID with fdexNameEnsure
    } cases[] = {
        {L"Score", 1001, 1001}, {L"score", 8, 8},    {L"Level", 16, 16},  {L"Stage", 31, 31},
        {L"Last", 65535, 65535},
        {L"Count", -997, -997},  // the type library comes first
        {L"7", 5, 7},            // a data name before the decimal rule, which GetDispID tries first
        {L"SCORE", DISPID_UNKNOWN, -10000},
    };
    // "SCORE" shows that data names match case exactly: GetIDsOfNames does not know it, and
    // GetDispID makes it as -10000, the first name this object makes.
    for (const auto& c : cases) {
      const std::string label(c.name, c.name + wcslen(c.name));
      EXPECT_EQ(c.looked, NameToId(a.get(), c.name)) << label;
      EXPECT_EQ(c.got, IdOf(a.get(), c.name)) << label;
    }
    const struct {
      DISPID id;
      const wchar_t* name;
    } names[] = {{1001, L"Score"}, {16, L"Level"}, {17, L"17"}, {50, L"50"}, {6, L"Count"}, {5, L"7"}};
    // Asked of the second object: numbers with no data name (17, a duplicate "Level", and 50, with
    // no name) come back as decimal text, while 5 is named "7".
    for (const auto& n : names) {
      unique_bstr name;
      ASSERT_EQ(S_OK, b->GetMemberName(n.id, name.put())) << n.id;
      EXPECT_EQ(std::wstring(n.name), name.str()) << n.id;
    }

    ASSERT_EQ(S_OK, Put(a.get(), L"Score", I4(12)));
    unique_variant byNumber;
    ASSERT_EQ(S_OK, GetId(a.get(), 1001, byNumber));
    EXPECT_EQ(12, V_I4(byNumber.get()));
    // The name Score stores under 1001, and the length mark becomes 1001 + 1 = 1002.
    EXPECT_EQ(1002, Length(a.get())) << "a data name is an index";
    ASSERT_EQ(S_OK, Put(a.get(), L"own", I4(1)));
    // Listed in ascending DISPID: "own" has a made-up negative DISPID below 1001. "SCORE", made
    // above, holds no value and is not listed.
    EXPECT_EQ((std::vector<std::wstring>{L"own", L"Score"}), Names(a.get()));
    ASSERT_EQ(S_OK, a->DeleteMemberByName(unique_bstr::from(L"Score").get(), 0));
    EXPECT_EQ(1, Length(a.get())) << "the recount finds no index left; Count is 1";

    // A copy keeps the numbers of data names.
    ASSERT_EQ(S_OK, Put(b.get(), L"Stage", I4(3)));
    unique_variant copied;
    ASSERT_EQ(S_OK, Call(b.get(), -993, {}, copied));
    // The copy keeps the member under 31 rather than giving it a new number.
    EXPECT_EQ(std::vector<DISPID>{31}, Ids(AsDispatchEx(copied).get()));
  }
}

// Collects what the process writes with OutputDebugString, by watching the exception through
// which the system hands such a string to a debugger.
class DebugOutput {
 public:
  DebugOutput() {
    // Only one instance may be active at a time, since the static handler reports to active_.
    active_ = this;
    // The first argument of 1 puts this handler ahead of the others already registered.
    handler_ = AddVectoredExceptionHandler(1, &DebugOutput::Handler);
  }
  ~DebugOutput() {
    RemoveVectoredExceptionHandler(handler_);
    active_ = nullptr;
  }
  // The messages that begin with `prefix`. A wide message may also be passed on as narrow
  // text; then only the wide forms count.
  std::vector<std::wstring> Messages(const std::wstring& prefix) const {
    // If any wide message was seen, narrow ones are treated as duplicates of wide text and left
    // out.
    const bool anyWide = std::any_of(captured_.begin(), captured_.end(), [](const auto& m) { return m.second; });
    std::vector<std::wstring> matching;
    for (const auto& [text, wide] : captured_) {
      if (wide == anyWide && text.compare(0, prefix.size(), prefix) == 0) matching.push_back(text);
    }
    return matching;
  }

 private:
  static LONG CALLBACK Handler(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    constexpr DWORD kNarrow = 0x40010006;  // DBG_PRINTEXCEPTION_C
    constexpr DWORD kWide = 0x4001000A;    // DBG_PRINTEXCEPTION_WIDE_C
    // Parameter 1 of the record is read as the text, so records with fewer parameters are ignored.
    if (!active_ || record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    if (record->ExceptionCode == kWide) {
      active_->captured_.emplace_back(reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]), true);
    } else if (record->ExceptionCode == kNarrow) {
      wchar_t wide[1024] = {};
      // At most 1023 characters are converted, leaving the last one as the terminator.
      MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(record->ExceptionInformation[1]), -1, wide, 1023);
      active_->captured_.emplace_back(wide, false);
    }
    // The search goes on, so the system's own handling of the debug output is unchanged.
    return EXCEPTION_CONTINUE_SEARCH;
  }
  static inline DebugOutput* active_ = nullptr;
  std::vector<std::pair<std::wstring, bool>> captured_;  // text, sent as wide text
  void* handler_ = nullptr;
};

TEST(TabrixDataNames, AMissingDictionaryIsReportedOnceAndNeverRetried) {
  TabrixCopy copy(L"");
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(copy.dll().module(), module, MAX_PATH);
  std::wstring expected = module;
  // The expected path is the loaded copy's folder followed by \DataID.dat.
  expected = expected.substr(0, expected.find_last_of(L'\\')) + L"\\DataID.dat";
  {
    DebugOutput output;
    const com_ptr<IDispatchEx> a = copy.dll().NewTabrix();
    EXPECT_EQ(DISPID_UNKNOWN, NameToId(a.get(), L"Score"));
    // The file appears later: the dictionary was attempted once and stays empty.
    ASSERT_TRUE(CopyFileW((ModuleDir() + L"DataID_test.dat").c_str(), (copy.folder() / L"DataID.dat").c_str(), FALSE));
    const com_ptr<IDispatchEx> b = copy.dll().NewTabrix();
    EXPECT_EQ(DISPID_UNKNOWN, NameToId(b.get(), L"Score"));
    // With no data names, GetDispID with fdexNameEnsure makes "Score" as this object's first name.
    EXPECT_EQ(-10000, IdOf(b.get(), L"Score"));
    unique_bstr name;
    // With no dictionary, 1001 is named by its decimal text.
    EXPECT_EQ(S_OK, b->GetMemberName(1001, name.put()));
    EXPECT_EQ(L"1001", name.str());
    const auto messages = output.Messages(L"WARN:");
    // Two objects, yet only one warning: the missing file is reported once.
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(L"WARN: File not found. " + expected, messages[0]);
  }
}

// ---- through the registration ----------------------------------------------------------------

TEST(TabrixRegistered, ClassesCreatedByProgIdShareTheDataCentreOfTheDllLoadedByPath) {
  CLSID clsid = {};
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"Tabrix.Tabrix", &clsid));
  EXPECT_EQ(CLSID_Tabrix, clsid);
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"Tabrix.DataCenter.1", &clsid));
  EXPECT_EQ(CLSID_DataCenter, clsid);

  com_ptr<IDispatchEx> object, center, again;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Tabrix, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IDispatchEx),
                                   object.put_void()));
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DataCenter, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IDispatchEx),
                                   center.put_void()));
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DataCenter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   again.put_void()));
  EXPECT_EQ(Identity(center.get()).get(), Identity(again.get()).get());
  EXPECT_EQ(Identity(center.get()).get(), Identity(AsDispatchEx(Get(object.get(), L"DataCenter")).get()).get());
  EXPECT_EQ(Identity(center.get()).get(), Identity(BuiltTabrix().DataCenter().get()).get())
      << "the registered server is the DLL this test loaded by path: one data centre";
}

}  // namespace
}  // namespace tabrix_test
