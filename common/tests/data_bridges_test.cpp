// Tests of the data bridges against the built tabrix.dll and zkdata.dll and the platform's
// JScript engine: ZkData to Tabrix and back, the depth limits, empty values, true/false, real
// script objects and arrays, entries by index, the loaders' counters and teardown, and the
// error boxes reported through the seam when a library is missing or broken.
#include <windows.h>
#include <activscp.h>
#include <dispex.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "com_ptr.h"
#include "error_box.h"
#include "script_data_loader.h"
#include "script_object_entries.h"
#include "script_to_zkdata.h"
#include "tabrix.h"
#include "test_paths.h"
#include "variant_holders.h"
#include "zkdata_library.h"
#include "zkdata_to_script.h"

namespace {

using qorvin::com_ptr;
using qorvin::ScriptDataLoader;
using qorvin::ScriptObjectEntries;
using qorvin::ScriptToZkData;
using qorvin::unique_bstr;
using qorvin::unique_variant;
using qorvin::ZkDataLibrary;
using qorvin::ZkDataRef;
using qorvin::ZkDataToScript;
using qorvin::testing::ModuleDir;
using qorvin::testing::ScratchDir;

// ---- the error box seam -------------------------------------------------------------------

std::vector<std::pair<std::wstring, std::wstring>>& Boxes() {
  // A function-local static, so it is built on first use and outlives every test; each box
  // reported through the seam is appended here until a test or the fixture clears it.
  static std::vector<std::pair<std::wstring, std::wstring>> boxes;
  return boxes;
}
// The error-box handler the loaders report through: it stores the text and caption instead of
// showing anything, so the tests can compare the pair exactly.
void RecordBox(const wchar_t* text, const wchar_t* caption) { Boxes().emplace_back(text, caption); }

// Runs once before the first test of the program; it has no TearDown, so the apartment and the
// handler stay in place for the whole run.
class ComEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Single-threaded apartment, which the JScript engine host and the loaders' COM objects below
    // are used from.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // Installed before any test so that no failing load can reach a real message box during the
    // run.
    qorvin::SetErrorBoxHandler(&RecordBox);
  }
};
// Registration happens during static initialization; gtest owns the environment afterwards, and
// the pointer is kept only to force that registration.
const auto* const g_com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// ---- helpers ------------------------------------------------------------------------------

// The loaders the tests share; the build's tabrix.dll is found in the working folder (bin).
ScriptDataLoader& Loader() {
  // Created on the first call and never deleted, so its teardown never runs and objects made
  // through it stay usable by later tests.
  static ScriptDataLoader* loader = new ScriptDataLoader(ModuleDir());  // kept for the whole run
  return *loader;
}
ZkDataLibrary& SharedZk() {
  // The lambda runs once: one Request keeps zkdata.dll loaded with a count of one for the run, and
  // DataBridges::SetUp fails each test if module() is still null.
  static ZkDataLibrary* library = [] {
    auto* lib = new ZkDataLibrary(ModuleDir() + L"zkdata.dll");  // kept for the whole run
    lib->Request();
    return lib;
  }();
  return *library;
}
// Dereferences module() directly and relies on DataBridges::SetUp having asserted that it is
// non-null.
const qorvin::ZkDataModule& Zk() { return *SharedZk().module(); }

unique_bstr Bstr(const wchar_t* s) { return unique_bstr::from(s, static_cast<UINT>(wcslen(s))); }

// A property of a dispatch object by name; VT_ERROR holding the failure when there is none.
unique_variant Prop(IDispatch* object, const wchar_t* name) {
  // A lookup by name and then a property get; a failure in either step becomes VT_ERROR holding
  // that HRESULT, which is how tests see a member that was left out, such as "nothing".
  unique_variant result;
  unique_bstr n = Bstr(name);
  LPOLESTR names[] = {n.get()};
  DISPID id = 0;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  if (SUCCEEDED(hr)) hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, result.get(), nullptr, nullptr);
  if (FAILED(hr)) {
    V_VT(result.put()) = VT_ERROR;
    V_ERROR(result.get()) = hr;
  }
  return result;
}
unique_variant Index(IDispatch* object, LONG index) {
  unique_variant result;
  // Reads the entry at index through ScriptObjectEntries with the shared loader; a failure becomes
  // VT_ERROR, as for index 4 of a tabrix whose length is 4.
  ScriptObjectEntries entries(Loader());
  const HRESULT hr = entries.Get(object, index, result.get());
  if (FAILED(hr)) {
    V_VT(result.put()) = VT_ERROR;
    V_ERROR(result.get()) = hr;
  }
  return result;
}
// Each accessor falls back to a marker value when the variant has another type, so a wrong type
// fails the comparison instead of reading the wrong union member.
std::wstring Text(const unique_variant& v) { return v.vt() == VT_BSTR ? std::wstring(V_BSTR(v.get())) : L"<not text>"; }
// -12345 is not the expected value in any check in this file.
LONG Number(const unique_variant& v) { return v.vt() == VT_I4 ? V_I4(v.get()) : -12345; }
IDispatch* Object(const unique_variant& v) { return v.vt() == VT_DISPATCH ? V_DISPATCH(v.get()) : nullptr; }

void PutName(IDispatchEx* object, const wchar_t* name, const VARIANT& value) {
  unique_bstr n = Bstr(name);
  DISPID id = 0;
  // fdexNameEnsure creates the member when it does not exist yet; an ASSERT inside this void
  // helper only leaves the helper, and the test goes on with the failure recorded.
  ASSERT_EQ(S_OK, object->GetDispID(n.get(), fdexNameEnsure, &id));
  unique_variant arg;
  ASSERT_EQ(S_OK, arg.copy_from(value));
  // A property put must pass its value as one named argument with DISPID_PROPERTYPUT, so cArgs and
  // cNamedArgs are both 1.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params = {arg.get(), &putId, 1, 1};
  ASSERT_EQ(S_OK, object->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr));
}
void PutIndex(IDispatch* object, LONG index, const VARIANT& value) {
  ScriptObjectEntries entries(Loader());
  ASSERT_EQ(S_OK, entries.Put(object, index, value));
}
// I4, Bool and Dispatch build raw VARIANTs that own nothing, so callers never clear them.
VARIANT I4(LONG n) {
  VARIANT v;
  V_VT(&v) = VT_I4;
  V_I4(&v) = n;
  return v;
}
VARIANT Bool(bool b) {
  VARIANT v;
  V_VT(&v) = VT_BOOL;
  V_BOOL(&v) = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
VARIANT Dispatch(IDispatch* d) {  // borrowed: no reference taken
  VARIANT v;
  V_VT(&v) = VT_DISPATCH;
  V_DISPATCH(&v) = d;
  return v;
}

// True only when both references are non-null and ZkData's own IsEqual reports them equal; b is
// passed as a borrowed VT_DISPATCH, so no reference changes hands.
bool Equal(const ZkDataRef& a, const ZkDataRef& b) {
  BOOL same = FALSE;
  VARIANT other = Dispatch(b.get());
  return a.get() && b.get() && SUCCEEDED(a.get()->IsEqual(other, &same)) && same;
}

// ---- a small host of the platform's JScript engine ----------------------------------------

class ScriptSite final : public IActiveScriptSite {
 public:
  // Filled by OnScriptError; tests check that it is empty after Run.
  std::vector<std::wstring> errors;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only IUnknown and IActiveScriptSite are answered; ppv is cleared first, so a refused request
    // leaves null.
    if (riid == IID_IUnknown || riid == IID_IActiveScriptSite) *ppv = static_cast<IActiveScriptSite*>(this);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetLCID(LCID*) override { return E_NOTIMPL; }
  // The host adds no named items, so any lookup by the engine finds nothing.
  STDMETHODIMP GetItemInfo(LPCOLESTR, DWORD, IUnknown**, ITypeInfo**) override { return TYPE_E_ELEMENTNOTFOUND; }
  STDMETHODIMP GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  STDMETHODIMP OnStateChange(SCRIPTSTATE) override { return S_OK; }
  STDMETHODIMP OnScriptError(IActiveScriptError* error) override {
    EXCEPINFO info{};
    // info starts zeroed, so freeing a string the engine did not fill is a SysFreeString of null,
    // which does nothing.
    error->GetExceptionInfo(&info);
    errors.push_back(info.bstrDescription ? info.bstrDescription : L"script error");
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    return S_OK;
  }
  STDMETHODIMP OnEnterScript() override { return S_OK; }
  STDMETHODIMP OnLeaveScript() override { return S_OK; }
};

class JScript {
 public:
  // Each failing step returns early and leaves parse_ empty, so ready() reports whether the engine
  // can be used; Run and Globals expect ready() to be true.
  JScript() {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(L"JScript", &clsid))) return;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine_.put_void()))) return;
    if (FAILED(engine_->QueryInterface(__uuidof(IActiveScriptParse), parse_.put_void()))) return;
    // When the site or InitNew fails, parse_ is dropped so ready() is false, while engine_ is kept
    // and still closed in the destructor.
    if (FAILED(engine_->SetScriptSite(&site_)) || FAILED(parse_->InitNew())) parse_.reset();
  }
  ~JScript() {
    // Close makes the engine drop its references to the site and its script objects before site_,
    // declared first, is destroyed last.
    if (engine_) engine_->Close();
  }
  bool ready() const { return static_cast<bool>(parse_); }
  HRESULT Run(const wchar_t* code) {
    unique_variant ignored;
    // The completion value is ignored; flags 0 parse the text as global code, and connecting the
    // engine afterwards runs that code.
    HRESULT hr = parse_->ParseScriptText(code, nullptr, nullptr, nullptr, 0, 0, 0, ignored.get(), nullptr);
    if (SUCCEEDED(hr)) hr = engine_->SetScriptState(SCRIPTSTATE_CONNECTED);
    return hr;
  }
  com_ptr<IDispatch> Globals() {
    com_ptr<IDispatch> globals;
    engine_->GetScriptDispatch(nullptr, globals.put());
    return globals;
  }
  // The temporary com_ptr from Globals lives until the end of the full expression, so the raw
  // pointer stays valid during Prop.
  unique_variant Global(const wchar_t* name) { return Prop(Globals().get(), name); }
  // Calls the global function name with one argument.
  unique_variant Call(const wchar_t* name, const VARIANT& arg) {
    // Fetches the global as a function object and invokes its default member as a method with arg
    // as the only positional argument.
    unique_variant fn = Global(name);
    unique_variant result;
    // A bitwise copy: the caller keeps ownership, and nothing here clears it.
    VARIANT args[1] = {arg};
    DISPPARAMS params = {args, nullptr, 1, 0};
    if (!Object(fn) || FAILED(Object(fn)->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                                 result.get(), nullptr, nullptr))) {
      // Only the type is set, so a failed call carries no HRESULT.
      V_VT(result.put()) = VT_ERROR;
    }
    return result;
  }
  const std::vector<std::wstring>& errors() const { return site_.errors; }

 private:
  // Declared before engine_ and parse_ so that it is destroyed after both of them.
  ScriptSite site_;
  com_ptr<IActiveScript> engine_;
  com_ptr<IActiveScriptParse> parse_;
};

class DataBridges : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with no recorded boxes; tests that expect boxes clear them again before
    // they end, so that TearDown passes.
    Boxes().clear();
    ASSERT_NE(nullptr, SharedZk().module());
  }
  void TearDown() override { EXPECT_TRUE(Boxes().empty()) << "unexpected error box: " << Boxes().size(); }
};

// First in the file so that it runs before any test loads the script engine: only then does it
// see the engine arrive after the loader's first object.
TEST_F(DataBridges, LoaderHoldsTheScriptEngineThatArrivesAfterItsFirstObject) {
  // GetModuleHandleW takes no reference, so this check does not keep the engine loaded.
  const bool engineWasLoaded = GetModuleHandleW(L"jscript.dll") != nullptr;
  ScriptDataLoader loader(ModuleDir());
  // The loader looks for the engine when it makes an object; if the engine is not loaded yet,
  // script_engine() stays null.
  ASSERT_TRUE(loader.NewObject());
  if (!engineWasLoaded) {
    EXPECT_EQ(nullptr, loader.script_engine());
  }
  {
    JScript js;  // loads the engine
    ASSERT_TRUE(js.ready());
    // A second object made while the engine is loaded lets the loader record the engine's module,
    // which equals jscript.dll's handle.
    ASSERT_TRUE(loader.NewObject());
    EXPECT_NE(nullptr, loader.script_engine());
    EXPECT_EQ(GetModuleHandleW(L"jscript.dll"), loader.script_engine());
  }
  // Asks COM to unload unused libraries without delay; jscript.dll staying loaded after js is gone
  // shows that the loader holds it.
  CoFreeUnusedLibrariesEx(0, 0);  // COM would drop an engine nobody holds
  EXPECT_NE(nullptr, GetModuleHandleW(L"jscript.dll"));
}

// ---- ZkData to script and back ------------------------------------------------------------

TEST_F(DataBridges, MapsAndListsTravelToTabrixAndBackWithEmptiesLeftOut) {
  ZkDataRef source = ZkDataRef::Create(Zk());
  ASSERT_TRUE(source);
  // Item() creates an entry when it is first touched; entries that are touched but never set stay
  // NONE, as the next lines rely on.
  ASSERT_EQ(S_OK, source.Item("name").SetText(L"Alice \u4e2d"));
  ASSERT_EQ(S_OK, source.Item("score").SetInt(int32_t{-42}));
  ZkDataRef tags = source.Item("tags");
  ASSERT_EQ(S_OK, tags.Item(0).SetText(L"a"));
  tags.Item(1);  // stays NONE
  ASSERT_EQ(S_OK, tags.Item(2).SetText(L"b"));
  tags.Item(3);  // NONE at the end
  source.Item("nothing");  // NONE entry
  ASSERT_EQ(S_OK, source.Item("inner").Item("x").SetInt(uint32_t{7}));

  unique_variant script;
  ASSERT_EQ(S_OK, ZkDataToScript(Loader()).Convert(source.get(), script.get()));
  IDispatch* root = Object(script);
  ASSERT_NE(nullptr, root);
  com_ptr<ITabrix> tabrix;
  // The converted root is a Tabrix object, not only an IDispatch.
  EXPECT_EQ(S_OK, root->QueryInterface(IID_ITabrix, tabrix.put_void()));
  EXPECT_EQ(L"Alice \u4e2d", Text(Prop(root, L"name")));
  EXPECT_EQ(-42, Number(Prop(root, L"score")));
  EXPECT_EQ(VT_ERROR, Prop(root, L"nothing").vt());
  // Four members: name, score, tags and inner; the NONE entry "nothing" was not counted.
  EXPECT_EQ(4, Number(Prop(root, L"Count")));
  IDispatch* list = Object(Prop(root, L"tags"));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(2, Number(Prop(list, L"length")));  // dense: the empty elements left no holes
  EXPECT_EQ(L"a", Text(Index(list, 0)));
  EXPECT_EQ(L"b", Text(Index(list, 1)));
  EXPECT_EQ(7, Number(Prop(Object(Prop(root, L"inner")), L"x")));

  // The way back: the uint32 7 under inner returns as the int32 7 of expected, and tags returns as
  // a two-element list without the NONE entries.
  ZkDataRef back = ScriptToZkData(Zk()).Convert(root);
  ZkDataRef expected = ZkDataRef::Create(Zk());
  expected.Item("name").SetText(L"Alice \u4e2d");
  expected.Item("score").SetInt(int32_t{-42});
  expected.Item("tags").Item(0).SetText(L"a");
  expected.Item("tags").Item(1).SetText(L"b");
  expected.Item("inner").Item("x").SetInt(int32_t{7});
  EXPECT_TRUE(Equal(expected, back));
  // 4 is the map type and 3 the list type, as the tests' names and the other checks in this file
  // use them.
  EXPECT_EQ(4u, back.Type());
  EXPECT_EQ(3u, back.Item("tags").Type());
}

TEST_F(DataBridges, ScalarsAndTheEmptyValueConvertDirectly) {
  ZkDataRef text = ZkDataRef::Create(Zk());
  text.SetText(L"hello");
  unique_variant v;
  ASSERT_EQ(S_OK, ZkDataToScript(Loader()).Convert(text.get(), v.get()));
  EXPECT_EQ(L"hello", Text(v));
  ZkDataRef big = ZkDataRef::Create(Zk());
  big.SetInt(uint32_t{0xFFFFFFFFu});
  ASSERT_EQ(S_OK, ZkDataToScript(Loader()).Convert(big.get(), v.put()));
  // 0xFFFFFFFF read as a signed 32-bit VT_I4 is -1.
  EXPECT_EQ(-1, Number(v));  // the low 32 bits
  ZkDataRef none = ZkDataRef::Create(Zk());
  ASSERT_EQ(S_OK, ZkDataToScript(Loader()).Convert(none.get(), v.put()));
  // A freshly created value with nothing set converts to VT_EMPTY.
  EXPECT_EQ(VT_EMPTY, v.vt());
}

TEST_F(DataBridges, ValuesFiveLevelsBelowTheRootArriveAsNullObjects) {
  // Six nested maps, each with a text "s" and the next map under "k": the root's members are
  // one level down, so the members of the fifth map (five levels down) are cut off.
  ZkDataRef root = ZkDataRef::Create(Zk());
  // Copying the reference and then reassigning it walks deeper without losing root; the "v" added
  // at 320 lies below the cut and is never read.
  ZkDataRef node = root;
  for (int level = 0; level < 6; ++level) {
    node.Item("s").SetText(L"here");
    node = node.Item("k");
  }
  node.Item("v").SetInt(int32_t{1});

  unique_variant script;
  ASSERT_EQ(S_OK, ZkDataToScript(Loader()).Convert(root.get(), script.get()));
  IDispatch* at = Object(script);
  // Holds each hop's variant so that the raw pointer in at stays alive; after four hops at is the
  // fifth map, whose "k" and "s" arrive as VT_DISPATCH holding null.
  std::vector<unique_variant> keep;
  for (int depth = 0; depth < 4; ++depth) {
    EXPECT_EQ(L"here", Text(Prop(at, L"s"))) << "depth " << depth;
    keep.push_back(Prop(at, L"k"));
    at = Object(keep.back());
    ASSERT_NE(nullptr, at) << "depth " << depth;
  }
  for (const wchar_t* name : {L"k", L"s"}) {
    unique_variant cut = Prop(at, name);
    EXPECT_EQ(VT_DISPATCH, cut.vt());
    EXPECT_EQ(nullptr, Object(cut));
  }
}

// ---- script objects to ZkData -------------------------------------------------------------

TEST_F(DataBridges, TabrixWithNamesAndIndexesBecomesAMapAndWithIndexesOnlyAList) {
  com_ptr<IDispatchEx> mixed = Loader().NewObject();
  ASSERT_TRUE(mixed);
  PutName(mixed.get(), L"title", I4(3));
  PutName(mixed.get(), L"on", Bool(true));
  PutName(mixed.get(), L"off", Bool(false));
  VARIANT null;
  V_VT(&null) = VT_NULL;
  PutName(mixed.get(), L"gone", null);
  com_ptr<IDispatchEx> emptyChild = Loader().NewObject();
  PutName(mixed.get(), L"emptyChild", Dispatch(emptyChild.get()));
  // Indexes on an object that also has names become map keys written as text, "0" and "2"; true
  // and false become the integers 1 and 0.
  PutIndex(mixed.get(), 0, I4(10));
  PutIndex(mixed.get(), 2, Bool(true));

  ZkDataRef zk = ScriptToZkData(Zk()).Convert(mixed.get());
  ASSERT_TRUE(zk);
  EXPECT_EQ(4u, zk.Type());
  // Five keys: title, on, off, "0" and "2"; the null member "gone" and the empty child object were
  // left out.
  EXPECT_EQ(5u, zk.Size());
  EXPECT_EQ(3, zk.Item("title").GetInt());
  EXPECT_EQ(1, zk.Item("on").GetInt());
  EXPECT_EQ(0, zk.Item("off").GetInt());
  EXPECT_EQ(2u, zk.Item("off").Type());
  EXPECT_EQ(10, zk.Item("0").GetInt());
  EXPECT_EQ(1, zk.Item("2").GetInt());
  EXPECT_FALSE(zk.HasKey("gone"));
  EXPECT_FALSE(zk.HasKey("emptyChild"));

  com_ptr<IDispatchEx> list = Loader().NewObject();
  // With indexes only the object becomes a list whose size is the highest index plus one: 2 + 1 =
  // 3, with position 1 empty.
  PutIndex(list.get(), 0, I4(5));
  PutIndex(list.get(), 2, I4(7));
  ZkDataRef zkList = ScriptToZkData(Zk()).Convert(list.get());
  EXPECT_EQ(3u, zkList.Type());
  ASSERT_EQ(3u, zkList.Size());
  EXPECT_EQ(5, zkList.Item(0).GetInt());
  EXPECT_EQ(0u, zkList.Item(1).Type());  // the hole stays empty
  EXPECT_EQ(7, zkList.Item(2).GetInt());
}

TEST_F(DataBridges, NestingBeyondSixteenLevelsStaysEmpty) {
  com_ptr<IDispatchEx> root = Loader().NewObject();
  com_ptr<IDispatchEx> node = root;
  // Eighteen nested objects, each holding "v" = its level; the conversion keeps maps for depths 0
  // to 15 only, so 16, 17 and 18 are lost.
  for (int level = 0; level < 18; ++level) {
    PutName(node.get(), L"v", I4(level));
    com_ptr<IDispatchEx> next = Loader().NewObject();
    PutName(node.get(), L"k", Dispatch(next.get()));
    node = next;
  }
  PutName(node.get(), L"v", I4(18));

  ZkDataRef zk = ScriptToZkData(Zk()).Convert(root.get());
  ZkDataRef at = zk;
  for (int depth = 0; depth < 16; ++depth) {
    ASSERT_EQ(4u, at.Type()) << "depth " << depth;
    EXPECT_EQ(depth, at.Item("v").GetInt()) << "depth " << depth;
    at = at.Item("k");
  }
  EXPECT_EQ(0u, at.Type());  // depth 16: left empty
}

TEST_F(DataBridges, ZkDataObjectsAreCopied) {
  ZkDataRef source = ZkDataRef::Create(Zk());
  source.Item("a").SetText(L"x");
  // Converting a ZkData object produces a new copy: a key added to source afterwards does not
  // appear in copy.
  ZkDataRef copy = ScriptToZkData(Zk()).Convert(source.get());
  ASSERT_TRUE(copy);
  EXPECT_NE(source.get(), copy.get());
  EXPECT_TRUE(Equal(source, copy));
  source.Item("b");
  EXPECT_FALSE(copy.HasKey("b"));

  // A ZkData value stored in a script object is copied in as well.
  com_ptr<IDispatchEx> holder = Loader().NewObject();
  // Dispatch borrows copy's pointer; the holder's member is what keeps the value alive after the
  // put.
  PutName(holder.get(), L"value", Dispatch(copy.get()));
  ZkDataRef held = ScriptToZkData(Zk()).Convert(holder.get());
  EXPECT_EQ(L"x", held.Item("value").Item("a").GetText());
}

TEST_F(DataBridges, RealScriptObjectsAndArraysBecomeMapsAndLists) {
  JScript js;
  ASSERT_TRUE(js.ready());
  // o covers null, undefined, an empty object and an empty array, which are all left out; a keeps
  // null and false at positions 1 and 3 of a four-element array.
  ASSERT_EQ(S_OK, js.Run(L"var o = {name: 'x', n: 3, yes: true, no: false, nil: null, undef: undefined,"
                         L"  list: [1, 'two', true], empty: {}, none: [], deep: {a: {b: 1}}};"
                         L"var a = [10, 'y', null, false];"
                         L"function describe(t) { return t.name + '/' + t.tags.length + '/' + t.tags[1] + '/' + t.inner.x; }"));
  ASSERT_TRUE(js.errors().empty());

  ZkDataRef o = ScriptToZkData(Zk()).Convert(Object(js.Global(L"o")));
  ASSERT_TRUE(o);
  ZkDataRef expected = ZkDataRef::Create(Zk());
  expected.Item("name").SetText(L"x");
  expected.Item("n").SetInt(int32_t{3});
  expected.Item("yes").SetInt(int32_t{1});
  expected.Item("no").SetInt(int32_t{0});
  expected.Item("list").Item(0).SetInt(int32_t{1});
  expected.Item("list").Item(1).SetText(L"two");
  expected.Item("list").Item(2).SetInt(int32_t{1});
  expected.Item("deep").Item("a").Item("b").SetInt(int32_t{1});
  EXPECT_TRUE(Equal(expected, o)) << "keys: " << o.Size();
  EXPECT_FALSE(o.HasKey("nil"));
  EXPECT_FALSE(o.HasKey("empty"));
  EXPECT_FALSE(o.HasKey("none"));

  ZkDataRef a = ScriptToZkData(Zk()).Convert(Object(js.Global(L"a")));
  EXPECT_EQ(3u, a.Type());
  ASSERT_EQ(4u, a.Size());
  EXPECT_EQ(10, a.Item(0).GetInt());
  EXPECT_EQ(L"y", a.Item(1).GetText());
  // In a list, null keeps its position as an empty entry instead of being dropped, so the indexes
  // stay unchanged.
  EXPECT_EQ(0u, a.Item(2).Type());
  EXPECT_EQ(0, a.Item(3).GetInt());
  EXPECT_EQ(2u, a.Item(3).Type());

  // And a converted ZkData value read by the script as an ordinary object.
  ZkDataRef value = ZkDataRef::Create(Zk());
  value.Item("name").SetText(L"z");
  value.Item("tags").Item(0).SetText(L"p");
  value.Item("tags").Item(1).SetText(L"q");
  value.Item("inner").Item("x").SetInt(int32_t{5});
  unique_variant script;
  ASSERT_EQ(S_OK, ZkDataToScript(Loader()).Convert(value.get(), script.get()));
  // describe reads name "z", tags.length 2, tags[1] "q" and inner.x 5, joined with slashes as
  // "z/2/q/5".
  EXPECT_EQ(L"z/2/q/5", Text(js.Call(L"describe", *script.get())));
  EXPECT_NE(nullptr, Loader().script_engine());  // the engine was loaded: one extra reference
}

TEST_F(DataBridges, EntriesByIndexReachTabrixAndScriptObjects) {
  com_ptr<IDispatchEx> tabrix = Loader().NewObject();
  // Putting index 3 into an empty tabrix makes its length 4, the highest index plus one; index 4
  // then does not exist.
  PutIndex(tabrix.get(), 3, I4(9));
  EXPECT_EQ(9, Number(Index(tabrix.get(), 3)));
  EXPECT_EQ(4, Number(Prop(tabrix.get(), L"length")));
  EXPECT_EQ(VT_ERROR, Index(tabrix.get(), 4).vt());

  JScript js;
  ASSERT_TRUE(js.ready());
  ASSERT_EQ(S_OK, js.Run(L"var arr = ['p', 'q']; var obj = {colour: 'red'};"));
  IDispatch* arr = Object(js.Global(L"arr"));
  EXPECT_EQ(L"q", Text(Index(arr, 1)));
  // On a JScript array with two elements, putting index 4 makes its length 5.
  PutIndex(arr, 4, I4(5));
  EXPECT_EQ(5, Number(Prop(arr, L"length")));
  EXPECT_EQ(5, Number(Index(arr, 4)));

  // A negative index names a member through the data centre's names.
  com_ptr<IDispatchEx> center = Loader().DataCenter();
  ASSERT_TRUE(center);
  unique_bstr colour = Bstr(L"colour");
  DISPID id = 0;
  // The data centre gives names negative DISPIDs, and ScriptObjectEntries takes a negative index
  // as such a name; here id reads and writes obj.colour.
  ASSERT_EQ(S_OK, center->GetDispID(colour.get(), fdexNameEnsure, &id));
  ASSERT_LT(id, 0);
  IDispatch* obj = Object(js.Global(L"obj"));
  EXPECT_EQ(L"red", Text(Index(obj, id)));
  PutIndex(obj, id, I4(1));
  EXPECT_EQ(1, Number(Prop(obj, L"colour")));
}

// ---- the loaders --------------------------------------------------------------------------

TEST_F(DataBridges, LoaderCachesTheDataCentreAndClearsItAtTeardown) {
  // The engine is loaded before the loader is made, so the loader finds it at once.
  JScript js;  // loads the script engine into the process
  ASSERT_TRUE(js.ready());
  auto* loader = new ScriptDataLoader(ModuleDir());
  com_ptr<IDispatchEx> first = loader->DataCenter();
  ASSERT_TRUE(first);
  // DataCenter is cached: a second request returns the same object.
  EXPECT_EQ(first.get(), loader->DataCenter().get());
  EXPECT_NE(nullptr, loader->script_engine());
  // A named member and an indexed member, so that teardown has something to clear.
  PutName(first.get(), L"leftover", I4(1));
  PutIndex(first.get(), 7, I4(2));
  com_ptr<IDispatchEx> a = loader->NewObject();
  com_ptr<IDispatchEx> b = loader->NewObject();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  // Deleting the loader empties the data centre; first still holds a reference, so the object
  // itself stays usable for the check below.
  delete loader;

  DISPID id = 0;
  EXPECT_EQ(S_FALSE, first->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &id));  // no members left

  // The process-wide loader looks beside the module that holds it (here the test program).
  EXPECT_EQ(&ScriptDataLoader::Instance(), &ScriptDataLoader::Instance());
  EXPECT_TRUE(ScriptDataLoader::Instance().NewObject());
  // The process-wide loader returns that same emptied data centre, so one object serves every
  // loader in the process.
  EXPECT_EQ(first.get(), ScriptDataLoader::Instance().DataCenter().get());  // one data centre per process
}

// The cases fail at different loading steps: a file that does not exist, 512 bytes of 'x' that
// cannot be loaded as a module, a system DLL copied in, and zkdata.dll from the build folder.
TEST_F(DataBridges, BrokenOrMissingTabrixReachesTheErrorBoxAndIsRetried) {
  ScratchDir folder(L"bridge");
  struct Case {
    const wchar_t* file;
    const wchar_t* folder;
    std::wstring text;  // a prefix of the box's text
    const wchar_t* caption;
  };
  std::string garbage(512, 'x');
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(folder / L"tabrix_garbage.dll", garbage));
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\version.dll").c_str(), (folder / L"version.dll").c_str(), FALSE));
  const std::wstring bin = ModuleDir();
  // text is compared as a prefix of the box's text; for the missing file it is the file's full
  // path.
  const Case cases[] = {
      {L"tabrix_absent.dll", folder.path().c_str(), folder / L"tabrix_absent.dll", L"错误：文件没找到！"},
      {L"tabrix_garbage.dll", folder.path().c_str(), L"LoadLibrary(tabrix_garbage.dll) 调用失败！\nErrorCode = ", L"错误"},
      {L"version.dll", folder.path().c_str(), L"获取 Tabrix.dll 中的 DllGetClassObject 函数地址失败！", L"错误"},
      {L"zkdata.dll", bin.c_str(), L"创建CTabrix类工厂失败！", L"错误"},
  };
  for (const Case& c : cases) {
    // The case's position in the table, found by pointer subtraction, names the failing case in
    // gtest's output.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    Boxes().clear();
    ScriptDataLoader loader(c.folder, c.file);
    EXPECT_FALSE(loader.NewObject());
    ASSERT_EQ(1u, Boxes().size());
    // rfind(text, 0) returns 0 only when the box's text starts with text.
    EXPECT_EQ(0u, Boxes()[0].first.rfind(c.text, 0)) << "text";
    EXPECT_EQ(c.caption, Boxes()[0].second);
    if (c.file == std::wstring(L"tabrix_absent.dll")) {
      EXPECT_EQ(c.text, Boxes()[0].first);  // the full path
    }
    if (c.file == std::wstring(L"tabrix_garbage.dll")) {
      EXPECT_GT(Boxes()[0].first.size(), c.text.size());  // an error code follows
    }
  }
  Boxes().clear();

  // A later request tries again, and finds the library once it is there.
  ScriptDataLoader loader(folder.path(), L"tabrix_late.dll");
  // A failed load is not remembered: NewObject and DataCenter each try again, and each failure
  // shows its own box, which makes two.
  EXPECT_FALSE(loader.NewObject());
  EXPECT_FALSE(loader.DataCenter());
  EXPECT_EQ(2u, Boxes().size());
  Boxes().clear();
  // Once the real library is present under the expected name, the same loader's next request
  // succeeds and library() is set.
  ASSERT_TRUE(CopyFileW((ModuleDir() + L"tabrix.dll").c_str(), (folder / L"tabrix_late.dll").c_str(), FALSE));
  {
    com_ptr<IDispatchEx> object = loader.NewObject();
    EXPECT_TRUE(object);
    EXPECT_NE(nullptr, loader.library());
  }
  // The DataID.dat missing beside the copy is only a debug message, never a box.
}

TEST_F(DataBridges, TabrixIsLoadedFromTheComponentsFolderNotTheCurrentDirectory) {
  // A library of the same name left in the current directory (and so also on the search path)
  // is not the one loaded: here it is a copy of zkdata.dll, which makes no Tabrix objects.
  ScratchDir planted(L"plant");
  // The planted file in the current directory has the same name as the component but is
  // zkdata.dll, so loading it would give no Tabrix objects.
  ASSERT_TRUE(CopyFileW((ModuleDir() + L"zkdata.dll").c_str(), (planted / L"tabrix_here.dll").c_str(), FALSE));
  ScratchDir component(L"comp");
  ASSERT_TRUE(CopyFileW((ModuleDir() + L"tabrix.dll").c_str(), (component / L"tabrix_here.dll").c_str(), FALSE));
  wchar_t before[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, before), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(planted.path().c_str()));
  Boxes().clear();
  {
    ScriptDataLoader loader(component.path(), L"tabrix_here.dll");
    EXPECT_TRUE(loader.NewObject());
    wchar_t loaded[MAX_PATH] = {};
    GetModuleFileNameW(loader.library(), loaded, MAX_PATH);
    // The loaded module's path matches the component folder's copy; the comparison ignores case.
    EXPECT_EQ(0, lstrcmpiW(loaded, (component / L"tabrix_here.dll").c_str()));
  }
  // Without a copy beside the component, the one in the current directory is still not taken.
  {
    ScratchDir empty(L"none");
    ScriptDataLoader loader(empty.path(), L"tabrix_here.dll");
    EXPECT_FALSE(loader.NewObject());
    ASSERT_EQ(1u, Boxes().size());
    // Even with a same-named file in the current directory, the box names the path in the empty
    // component folder.
    EXPECT_EQ(empty / L"tabrix_here.dll", Boxes()[0].first);
    EXPECT_EQ(L"错误：文件没找到！", Boxes()[0].second);
  }
  // The directory is restored before the scratch folders leave scope, so later tests see the
  // original current directory.
  SetCurrentDirectoryW(before);
  Boxes().clear();
}

TEST_F(DataBridges, ZkDataLibraryCountsRequestsAndIsSilentWhenMissing) {
  // DefaultPath is zkdata.dll in the module's folder; the comparison ignores case.
  EXPECT_EQ(0, _wcsicmp((ModuleDir() + L"zkdata.dll").c_str(), ZkDataLibrary::DefaultPath().c_str()));

  ZkDataLibrary library(ModuleDir() + L"zkdata.dll");
  // A new library loads nothing until Request: module() is null and Create returns an empty
  // reference.
  EXPECT_EQ(nullptr, library.module());
  EXPECT_FALSE(library.Create());
  ASSERT_TRUE(library.Request());
  ASSERT_TRUE(library.Request());
  // Each Request adds one to the count; the module is unloaded only when Release brings the count
  // to 0.
  EXPECT_EQ(2, library.count());
  {
    ZkDataRef value = library.Create();
    EXPECT_TRUE(value);
  }
  library.Release();
  EXPECT_EQ(1, library.count());
  EXPECT_NE(nullptr, library.module());
  library.Release();
  EXPECT_EQ(0, library.count());
  EXPECT_EQ(nullptr, library.module());
  // A Release with a count of 0 leaves the count at 0 rather than going below it.
  library.Release();  // nothing outstanding: no effect
  EXPECT_EQ(0, library.count());

  ScratchDir folder(L"bridge");
  ZkDataLibrary missing(folder / L"zkdata.dll");
  // A missing file makes Request return false and leaves the count at 0, with no error box.
  EXPECT_FALSE(missing.Request());
  EXPECT_EQ(0, missing.count());
  EXPECT_FALSE(missing.Create());
  // No box: TearDown checks that the seam stayed silent.
}

}  // namespace
