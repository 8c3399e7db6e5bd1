// Behaviour of a Tabrix object seen through IDispatchEx and IDispatch, as a script engine or a
// component drives it: name resolution, the length mark, invocation, construction, copying,
// enumeration, deletion and the object's COM identity. The object comes from tabrix.dll
// loaded by path.
#include <objsafe.h>

#include <climits>

#include "tabrix_test_util.h"

namespace tabrix_test {
namespace {

// Initialises COM as a single-threaded apartment once for the whole run, so every test below and
// the objects it makes share one apartment; a failed CoInitializeEx stops the run before any test
// touches the DLL.
class ComEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
  void TearDown() override { CoUninitialize(); }
};
::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// Fixture that gives each test a fresh, empty object, so new-name DISPIDs always start again at
// -10000 and no members carry over between tests.
class TabrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp ends the test before its body runs, so a missing DLL reports one clear
    // failure instead of a null dereference later.
    ASSERT_TRUE(BuiltTabrix().module()) << "tabrix.dll beside the test program";
    object = BuiltTabrix().NewTabrix();
    ASSERT_TRUE(object);
  }
  // Held as IDispatchEx because most checks use GetDispID, InvokeEx and the member walk rather
  // than the plain IDispatch entry points.
  com_ptr<IDispatchEx> object;
};

// ---- names -----------------------------------------------------------------------------------

TEST_F(TabrixTest, TypeLibraryMembersResolveInAnyCaseToTheTypeLibrarysDispids) {
  com_ptr<ITypeInfo> info;
  // The object's own type info must be the dual ITabrix interface; the table below is then checked
  // against it.
  ASSERT_EQ(S_OK, object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()));
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(S_OK, info->GetTypeAttr(&attributes));
  EXPECT_EQ(IID_ITabrix, attributes->guid);
  EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
  info->ReleaseTypeAttr(attributes);

  // Expected DISPID for each member the type library declares; each is checked three ways: through
  // ITypeInfo, through NameToId, and through IdOf with the name in upper case.
  const struct {
    const wchar_t* name;
    DISPID id;
  } members[] = {{L"IsTabrix", -999}, {L"length", -998}, {L"Count", -997}, {L"Item", 0},
                 {L"_NewEnum", -4},   {L"Add", -996},    {L"Remove", -995}, {L"New", -6},
                 {L"Clone", -994},    {L"Copy", -993},   {L"DataCenter", -992}};
  for (const auto& member : members) {
    std::wstring name = member.name;
    // GetIDsOfNames takes non-const LPOLESTRs, so the name is first copied into a writable string.
    LPOLESTR names[] = {&name[0]};
    MEMBERID fromTypeLib = 0;
    ASSERT_EQ(S_OK, info->GetIDsOfNames(names, 1, &fromTypeLib)) << member.id;
    EXPECT_EQ(member.id, fromTypeLib);
    EXPECT_EQ(member.id, NameToId(object.get(), member.name));
    std::wstring upper = member.name;
    // Upper-casing the name checks that type-library names match whatever their case, unlike the
    // names the object creates itself.
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    EXPECT_EQ(member.id, NameToId(object.get(), upper));
    EXPECT_EQ(member.id, IdOf(object.get(), upper));
  }
  // The interface derives from IDispatchEx.
  HREFTYPE ref = 0;
  com_ptr<ITypeInfo> vtableInfo, base;
  // On a dual interface, implemented type -1 yields the vtable side of the interface; its first
  // base is then compared with IDispatchEx.
  ASSERT_EQ(S_OK, info->GetRefTypeOfImplType(-1, &ref));
  ASSERT_EQ(S_OK, info->GetRefTypeInfo(ref, vtableInfo.put()));
  ASSERT_EQ(S_OK, vtableInfo->GetRefTypeOfImplType(0, &ref));
  ASSERT_EQ(S_OK, vtableInfo->GetRefTypeInfo(ref, base.put()));
  ASSERT_EQ(S_OK, base->GetTypeAttr(&attributes));
  EXPECT_EQ(__uuidof(IDispatchEx), attributes->guid);
  base->ReleaseTypeAttr(attributes);
}

TEST_F(TabrixTest, NamesResolveThroughTheDecimalRuleOrBecomeNamedMembers) {
  // Each case says whether the name is a canonical decimal int32, which maps straight to that
  // DISPID, or falls to the named-member path.
  const struct {
    const wchar_t* name;
    bool number;
    DISPID id;
  } cases[] = {
      {L"5", true, 5},          {L"0", true, 0},
      {L"-3", true, -3},        {L"2147483647", true, INT_MAX},
      {L"-2147483648", true, INT_MIN},
      {L"05", false, 0},        {L"5a", false, 0},
      {L"+5", false, 0},        {L"-0", false, 0},
      {L" 5", false, 0},        {L"", false, 0},
      {L"2147483648", false, 0}, {L"-2147483649", false, 0},
      // -1 is where every enumeration starts (DISPID_STARTENUM), so it is a name.
      {L"-1", false, 0},
  };
  for (const auto& c : cases) {
    // Narrows the wide name to ASCII purely for the failure message; all the names here are ASCII.
    const std::string label(c.name, c.name + wcslen(c.name));
    const DISPID looked = NameToId(object.get(), c.name);
    const DISPID ensured = IdOf(object.get(), c.name);
    // A number resolves to the same DISPID whether only looked up or ensured, and neither creates
    // anything.
    if (c.number) {
      EXPECT_EQ(c.id, looked) << label;
      EXPECT_EQ(c.id, ensured) << label;
    } else {
      // A plain lookup of an unseen name fails; ensuring it creates a named member at -10000 or
      // below, and a second lookup finds it.
      EXPECT_EQ(DISPID_UNKNOWN, looked) << label;
      EXPECT_LE(ensured, -10000) << label;
      EXPECT_EQ(ensured, NameToId(object.get(), c.name)) << label << " is a name now";
    }
  }
}

// Names created on demand take DISPIDs counting down from -10000 in creation order, and "foo" and
// "Foo" count as different names.
TEST_F(TabrixTest, NewNamesCountDownFromMinus10000AndCompareCaseSensitively) {
  HRESULT hr = S_OK;
  // With flags 0, IdOf only looks up, so an unseen name yields DISPID_UNKNOWN and
  // DISP_E_UNKNOWNNAME.
  EXPECT_EQ(DISPID_UNKNOWN, IdOf(object.get(), L"foo", 0, &hr));
  EXPECT_EQ(DISP_E_UNKNOWNNAME, hr);
  EXPECT_EQ(-10000, IdOf(object.get(), L"foo"));
  EXPECT_EQ(-10001, IdOf(object.get(), L"Foo"));
  EXPECT_EQ(-10002, IdOf(object.get(), L"bar"));
  // Ensuring a name that already exists returns its first DISPID and uses up no new one.
  EXPECT_EQ(-10000, IdOf(object.get(), L"foo"));
  EXPECT_EQ(-10000, IdOf(object.get(), L"foo", 0));
  // Names may hold any characters, an embedded NUL included.
  EXPECT_EQ(-10003, IdOf(object.get(), std::wstring(L"a\0b", 3)));
  EXPECT_EQ(-10004, IdOf(object.get(), L"a"));
}

// A batched GetIDsOfNames resolves what it can and marks each unresolved slot; it fails as a whole
// and never creates a name.
TEST_F(TabrixTest, GetIDsOfNamesNeverCreatesANameAndMarksEachUnknownSlot) {
  // Ensures "known" so it holds -10000 before the batch call.
  IdOf(object.get(), L"known");
  std::wstring a = L"known", b = L"unknown", c = L"COUNT";
  LPOLESTR names[] = {&a[0], &b[0], &c[0]};
  DISPID ids[3] = {};
  EXPECT_EQ(DISP_E_UNKNOWNNAME, object->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids));
  EXPECT_EQ(-10000, ids[0]);
  EXPECT_EQ(DISPID_UNKNOWN, ids[1]);
  // "COUNT" resolves because type-library names match in any case.
  EXPECT_EQ(-997, ids[2]);
  // Confirms the failed batch did not create "unknown" as a side effect.
  EXPECT_EQ(DISPID_UNKNOWN, IdOf(object.get(), L"unknown", 0));
  // Any riid other than IID_NULL is refused before the names are looked at.
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, object->GetIDsOfNames(IID_ITabrix, names, 1, 0, ids));
}

// ---- length mark -----------------------------------------------------------------------------

TEST_F(TabrixTest, LengthFollowsTheHighestIndexPutAndDeleteRecountsIt) {
  // Putting index 3 moves the mark to 4, one past the highest index, while Count stays at the
  // single stored member.
  ASSERT_EQ(S_OK, Put(object.get(), L"3", *Text(L"x").get()));
  EXPECT_EQ(4, Length(object.get()));
  EXPECT_EQ(1, Count(object.get()));
  unique_variant added;
  // Calls Add (-996) with key 10; rgvarg is in reverse order, so I4(10) is the last argument and
  // the text the first.
  ASSERT_EQ(S_OK, Call(object.get(), -996, {I4(10), *Text(L"y").get()}, added));
  EXPECT_EQ(VT_BOOL, added.vt());
  EXPECT_EQ(VARIANT_TRUE, V_BOOL(added.get()));
  EXPECT_EQ(2, Count(object.get()));
  EXPECT_EQ(4, Length(object.get())) << "Add leaves the mark";

  const unique_bstr three = unique_bstr::from(L"3");
  // Deleting the index that set the mark makes the object recount it: the highest index left is
  // 10, from Add, so the length becomes 11.
  ASSERT_EQ(S_OK, object->DeleteMemberByName(three.get(), fdexNameCaseSensitive));
  EXPECT_EQ(11, Length(object.get())) << "the recount sees the member Add stored";
  EXPECT_EQ(1, Count(object.get()));

  // Names are not indices; Remove never touches the mark.
  ASSERT_EQ(S_OK, Put(object.get(), L"name", I4(1)));
  EXPECT_EQ(11, Length(object.get()));
  // Remove (-995) of key 10 takes the member out but leaves the mark at 11, unlike a delete
  // through IDispatchEx.
  ASSERT_EQ(S_OK, Call(object.get(), -995, {I4(10)}));
  EXPECT_EQ(11, Length(object.get()));
  EXPECT_EQ(1, Count(object.get()));
}

TEST_F(TabrixTest, DeletingBelowTheTopKeepsTheMarkAndDeletingTheLastIndexClearsIt) {
  // Indices 0, 1, 2 and 7 give a mark of 8.
  for (LONG i : {0, 1, 2, 7}) ASSERT_EQ(S_OK, PutId(object.get(), i, I4(i)));
  EXPECT_EQ(8, Length(object.get()));
  ASSERT_EQ(S_OK, object->DeleteMemberByDispID(1));
  EXPECT_EQ(8, Length(object.get()));
  // Removing 7, the top, recounts from the highest index left, 2, so the mark drops to 3.
  ASSERT_EQ(S_OK, object->DeleteMemberByDispID(7));
  EXPECT_EQ(3, Length(object.get()));
  ASSERT_EQ(S_OK, Put(object.get(), L"name", I4(1)));
  ASSERT_EQ(S_OK, object->DeleteMemberByDispID(2));
  ASSERT_EQ(S_OK, object->DeleteMemberByDispID(0));
  // With no index left the mark is 0, and Length falls back to Count, here the single named
  // member.
  EXPECT_EQ(1, Length(object.get())) << "only the named member is left: Count";
  // A count larger than the mark wins.
  for (const wchar_t* name : {L"a", L"b", L"c"}) ASSERT_EQ(S_OK, Put(object.get(), name, I4(1)));
  // Four named members against a mark of 0 give a length of 4: Length is the larger of the mark
  // and Count.
  EXPECT_EQ(4, Length(object.get()));
}

TEST_F(TabrixTest, TheHighestPossibleIndexDoesNotOverflowTheMark) {
  // One past INT_MAX would overflow a 32-bit length, yet Length reports INT_MAX for this index.
  ASSERT_EQ(S_OK, PutId(object.get(), INT_MAX, I4(1)));
  EXPECT_EQ(INT_MAX, Length(object.get()));
  ASSERT_EQ(S_OK, object->DeleteMemberByDispID(INT_MAX));
  // Deleting the only index leaves neither an index nor a named member, so the length is 0.
  EXPECT_EQ(0, Length(object.get()));
}

// ---- invocation ------------------------------------------------------------------------------

TEST_F(TabrixTest, InvokeAnswersMissingMembersAndMalformedCallsWithTheirErrors) {
  // A string member gives a DISPID that exists but holds a value that cannot be called, for the
  // error cases below.
  ASSERT_EQ(S_OK, Put(object.get(), L"text", *Text(L"t").get()));
  const DISPID text = IdOf(object.get(), L"text");
  unique_variant result;
  DISPPARAMS none = {};
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, GetId(object.get(), 5, result));
  // -10100 was never handed out, so reading it fails like an empty index.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, GetId(object.get(), -10100, result));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(object.get(), text, {}, result)) << "a string cannot be called";
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(object.get(), 77, {}, result));
  // A property put with no argument to assign is a bad argument count, not a missing member.
  EXPECT_EQ(DISP_E_BADPARAMCOUNT,
            object->InvokeEx(text, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr));
  // DISPID_UNKNOWN can never hold a value, so assigning to it fails.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, PutId(object.get(), DISPID_UNKNOWN, I4(1)));
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
            object->Invoke(text, IID_ITabrix, 0, DISPATCH_PROPERTYGET, &none, result.put(), nullptr, nullptr));
  // Properties of the type library read through Invoke as well as through InvokeEx.
  ASSERT_EQ(S_OK, object->Invoke(-999, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.put(), nullptr, nullptr));
  EXPECT_EQ(VT_BOOL, result.vt());
  EXPECT_EQ(VARIANT_TRUE, V_BOOL(result.get()));
  // The type library checks the arguments of its methods.
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, Call(object.get(), -996, {I4(1)}, result));
}

TEST_F(TabrixTest, Member0SharesDispidZeroWithItem) {
  // The index-0 member lives at DISPID 0, the same DISPID as Item.
  ASSERT_EQ(S_OK, Put(object.get(), L"0", *Text(L"zero").get()));
  ASSERT_EQ(S_OK, Put(object.get(), L"4", *Text(L"four").get()));
  EXPECT_EQ(L"zero", GetText(object.get(), L"0"));
  unique_variant result;
  // Calling DISPID 0 with an argument runs Item with key 4, while a plain read of "0" still
  // returns the stored value.
  ASSERT_EQ(S_OK, Call(object.get(), 0, {I4(4)}, result, DISPATCH_METHOD | DISPATCH_PROPERTYGET));
  ASSERT_EQ(VT_BSTR, result.vt());
  EXPECT_STREQ(L"four", V_BSTR(result.get()));
  // The highest index put is 4, so the length is 5.
  EXPECT_EQ(5, Length(object.get()));
}

TEST_F(TabrixTest, ItemFindsItsKeyWithoutCreatingNamesAndAlwaysSucceeds) {
  ASSERT_EQ(S_OK, Put(object.get(), L"7", *Text(L"seven").get()));
  ASSERT_EQ(S_OK, Put(object.get(), L"name", *Text(L"named").get()));
  const unique_variant sevenText = Text(L"7"), nameText = Text(L"name"), nothing = Text(L"nothing");
  // A by-reference variant that points at I4(7) checks that Item follows the reference to find the
  // key.
  VARIANT seven = I4(7);
  VARIANT byRef;
  V_VT(&byRef) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&byRef) = &seven;
  VARIANT real;
  V_VT(&real) = VT_R8;
  V_R8(&real) = 7.0;
  // Each key is paired with the expected text, or null when Item should return VT_EMPTY.
  const std::pair<VARIANT, const wchar_t*> cases[] = {
      {I4(7), L"seven"},
      {*sevenText.get(), L"seven"},
      {byRef, L"seven"},
      {*nameText.get(), L"named"},
      {real, nullptr},  // any other key type stands for DISPID -1, where nothing lives
      {I4(8), nullptr},
      {*nothing.get(), nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    unique_variant result;
    // Every lookup returns S_OK, including a missing key; a miss shows only as an empty result.
    ASSERT_EQ(S_OK, Call(object.get(), 0, {cases[i].first}, result)) << i;
    if (cases[i].second) {
      ASSERT_EQ(VT_BSTR, result.vt()) << i;
      EXPECT_STREQ(cases[i].second, V_BSTR(result.get())) << i;
    } else {
      EXPECT_EQ(VT_EMPTY, result.vt()) << i;
    }
  }
  // Text keys that name nothing are only looked up, so "nothing" is still unknown afterwards.
  EXPECT_EQ(DISPID_UNKNOWN, IdOf(object.get(), L"nothing", 0)) << "Item created no name";
}

// A caller that passes DISPID_THIS must not have that argument taken as Item's key; Item reads the
// positional argument instead.
TEST_F(TabrixTest, ItemCalledAsAFunctionWithItsThisReadsTheOtherArgument) {
  ASSERT_EQ(S_OK, Put(object.get(), L"2", *Text(L"two").get()));
  com_ptr<IDispatchEx> someThis = BuiltTabrix().NewTabrix();
  for (const WORD flags : {WORD(DISPATCH_METHOD), WORD(DISPATCH_METHOD | DISPATCH_PROPERTYGET)}) {
    // Named arguments come first in rgvarg.
    VARIANT args[2];
    V_VT(&args[0]) = VT_DISPATCH;
    V_DISPATCH(&args[0]) = someThis.get();
    // The positional key 2 sits after the named this argument, as rgvarg order puts named
    // arguments first.
    args[1] = I4(2);
    DISPID named = DISPID_THIS;
    // DISPPARAMS fields are rgvarg, rgdispidNamedArgs, cArgs and cNamedArgs: two arguments, one of
    // them named.
    DISPPARAMS params = {args, &named, 2, 1};
    unique_variant result;
    ASSERT_EQ(S_OK, object->InvokeEx(0, LOCALE_USER_DEFAULT, flags, &params, result.put(), nullptr, nullptr));
    ASSERT_EQ(VT_BSTR, result.vt());
    EXPECT_STREQ(L"two", V_BSTR(result.get()));
  }
}

// A script function stand-in that records how it is called and answers 42.
class RecordingFunction : public IDispatchEx {
 public:
  // When dispatchEx is false the object answers only IUnknown and IDispatch, so a caller has to
  // fall back to plain Invoke.
  explicit RecordingFunction(bool dispatchEx) : dispatchEx_(dispatchEx) {}
  virtual ~RecordingFunction() = default;

  // One entry per call, so tests can check the DISPID, the flags, which entry point ran, the named
  // arguments and the I4 values.
  struct Record {
    DISPID id = 0;
    WORD flags = 0;
    bool viaInvokeEx = false;
    std::vector<DISPID> named;
    std::vector<VARIANT> args;  // borrowed from the caller for the call's duration
    com_ptr<IUnknown> self;     // identity of the DISPID_THIS argument
    std::vector<LONG> i4;       // the I4 arguments, in rgvarg order
  };
  // Grows by one per Invoke or InvokeEx; tests read its size to count calls.
  std::vector<Record> calls;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // IDispatchEx is offered only when enabled; the same this pointer serves all three interfaces,
    // since IDispatchEx derives from IDispatch.
    if (riid == IID_IUnknown || riid == IID_IDispatch || (dispatchEx_ && riid == __uuidof(IDispatchEx))) {
      *object = static_cast<IDispatchEx*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG refs = --refs_;
    // refs_ starts at 1, so the creator owns the first reference and must Release it once it has
    // handed the object off.
    if (!refs) delete this;
    return refs;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    return Record_(id, flags, params, result, false);
  }
  HRESULT STDMETHODCALLTYPE GetDispID(BSTR, DWORD, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, IServiceProvider*) override {
    return Record_(id, flags, params, result, true);
  }
  HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD, DISPID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }

 private:
  // Both entry points come here; it copies the named DISPIDs and walks every argument, then always
  // answers 42 with S_OK.
  HRESULT Record_(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, bool viaInvokeEx) {
    Record record;
    record.id = id;
    record.flags = flags;
    record.viaInvokeEx = viaInvokeEx;
    record.named.assign(params->rgdispidNamedArgs, params->rgdispidNamedArgs + params->cNamedArgs);
    for (UINT i = 0; i < params->cArgs; ++i) {
      const VARIANT& arg = params->rgvarg[i];
      // Named arguments take the first cNamedArgs slots of rgvarg, so only those slots can be the
      // this argument; its COM identity is kept to compare later.
      if (i < params->cNamedArgs && params->rgdispidNamedArgs[i] == DISPID_THIS && V_VT(&arg) == VT_DISPATCH) {
        record.self = Identity(V_DISPATCH(&arg));
      }
      // I4 values are kept in rgvarg order, which is the reverse of the source order of the call.
      if (V_VT(&arg) == VT_I4) record.i4.push_back(V_I4(&arg));
    }
    calls.push_back(std::move(record));
    // The result is written only when the caller passed a slot for it.
    if (result) *result = I4(42);
    return S_OK;
  }
  bool dispatchEx_;
  ULONG refs_ = 1;
};

TEST_F(TabrixTest, AStoredFunctionRunsWithThisBoundToTheObject) {
  // Runs once with a function that offers IDispatchEx and once with one that does not, to see
  // which entry point the object uses.
  for (const bool dispatchEx : {true, false}) {
    auto* function = new RecordingFunction(dispatchEx);
    const unique_variant value = Object(function);
    // The variant now holds its own reference, so the creating reference is dropped here.
    function->Release();
    ASSERT_EQ(S_OK, Put(object.get(), L"f", *value.get()));
    const DISPID id = IdOf(object.get(), L"f");

    // obj.f(1, 2): arguments arrive reversed in rgvarg.
    unique_variant result;
    // Called with DISPATCH_METHOD | DISPATCH_PROPERTYGET, as a script engine does for obj.f(1, 2).
    ASSERT_EQ(S_OK, Call(object.get(), id, {I4(1), I4(2)}, result, DISPATCH_METHOD | DISPATCH_PROPERTYGET));
    ASSERT_EQ(VT_I4, result.vt());
    EXPECT_EQ(42, V_I4(result.get()));
    ASSERT_EQ(1u, function->calls.size());
    const auto& call = function->calls[0];
    EXPECT_EQ(dispatchEx, call.viaInvokeEx);
    // The object calls the stored function at DISPID_VALUE and passes the caller's flags on
    // unchanged.
    EXPECT_EQ(DISPID_VALUE, call.id);
    EXPECT_EQ(DISPATCH_METHOD | DISPATCH_PROPERTYGET, call.flags);
    EXPECT_EQ(std::vector<DISPID>{DISPID_THIS}, call.named);
    EXPECT_EQ(Identity(object.get()).get(), call.self.get());
    // Source order 1, 2 reaches the function as 2, 1, and the added this argument is not an I4.
    EXPECT_EQ((std::vector<LONG>{2, 1}), call.i4);

    // A "this" the caller names itself is replaced by the object.
    com_ptr<IDispatchEx> other = BuiltTabrix().NewTabrix();
    VARIANT args[2];
    V_VT(&args[0]) = VT_DISPATCH;
    // The caller's own this points at another object; the function must still see the object that
    // holds it.
    V_DISPATCH(&args[0]) = other.get();
    args[1] = I4(5);
    DISPID named = DISPID_THIS;
    DISPPARAMS params = {args, &named, 2, 1};
    ASSERT_EQ(S_OK, object->InvokeEx(id, 0, DISPATCH_METHOD, &params, result.put(), nullptr, nullptr));
    ASSERT_EQ(2u, function->calls.size());
    EXPECT_EQ(std::vector<DISPID>{DISPID_THIS}, function->calls[1].named);
    EXPECT_EQ(Identity(object.get()).get(), function->calls[1].self.get());
    EXPECT_EQ(std::vector<LONG>{5}, function->calls[1].i4);

    // Read as a property, the function is only a value.
    unique_variant read;
    // A property get returns the stored dispatch pointer without calling it, so the call count
    // stays at 2.
    ASSERT_EQ(S_OK, GetId(object.get(), id, read));
    EXPECT_EQ(VT_DISPATCH, read.vt());
    EXPECT_EQ(2u, function->calls.size());
  }
}

TEST_F(TabrixTest, ValuesAreStoredByValueAndObjectsAreShared) {
  LONG source = 5;
  VARIANT byRef;
  // A VT_BYREF I4 pointing at a local, to see whether the object keeps the pointer or the value.
  V_VT(&byRef) = VT_BYREF | VT_I4;
  V_I4REF(&byRef) = &source;
  ASSERT_EQ(S_OK, Put(object.get(), L"n", byRef));
  source = 6;
  EXPECT_EQ(5, GetI4(object.get(), L"n")) << "a value passed by reference is stored as its value";

  unique_variant text = Text(L"abc");
  ASSERT_EQ(S_OK, Put(object.get(), L"s", *text.get()));
  // Writing into the caller's BSTR afterwards must not reach the stored text, which therefore
  // holds its own copy.
  V_BSTR(text.get())[0] = L'X';
  EXPECT_EQ(L"abc", GetText(object.get(), L"s"));

  com_ptr<IDispatchEx> nested = BuiltTabrix().NewTabrix();
  ASSERT_EQ(S_OK, Put(object.get(), L"o", *Object(nested.get()).get()));
  const unique_variant read = Get(object.get(), L"o");
  // Objects are compared by COM identity: the stored dispatch is the same object that was put, not
  // a copy.
  EXPECT_EQ(Identity(nested.get()).get(), Identity(V_DISPATCH(read.get())).get());
}

// ---- construction and copying ----------------------------------------------------------------

TEST_F(TabrixTest, ConstructMakesANewObjectInTheGivenCopyMode) {
  com_ptr<IDispatchEx> nested = BuiltTabrix().NewTabrix();
  ASSERT_EQ(S_OK, Put(nested.get(), L"v", I4(1)));
  ASSERT_EQ(S_OK, Put(object.get(), L"nested", *Object(nested.get()).get()));
  ASSERT_EQ(S_OK, Put(object.get(), L"2", I4(2)));

  // A VT_BSTR with a null pointer is passed as the copy mode, which is not a number.
  VARIANT text;
  V_VT(&text) = VT_BSTR;
  V_BSTR(&text) = nullptr;
  // Each case gives the construct arguments, the expected HRESULT and, on success, how many
  // members the new object has and whether it shares the nested object.
  const struct {
    std::vector<VARIANT> args;
    HRESULT hr;
    LONG count;       // members of the result
    bool sharesNested;
  } cases[] = {
      {{}, S_OK, 0, false},
      {{I4(0)}, S_OK, 0, false},
      {{I4(1)}, S_OK, 2, true},
      {{I4(2)}, S_OK, 2, false},
      {{text}, DISP_E_BADVARTYPE, 0, false},
      {{I4(1), I4(2)}, DISP_E_BADPARAMCOUNT, 0, false},
      {{I4(3)}, E_INVALIDARG, 0, false},
      {{I4(-1)}, E_INVALIDARG, 0, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    unique_variant result;
    // DISPATCH_CONSTRUCT on DISPID_VALUE is how a script engine runs new on the object.
    ASSERT_EQ(c.hr, Call(object.get(), DISPID_VALUE, c.args, result, DISPATCH_CONSTRUCT)) << i;
    if (FAILED(c.hr)) continue;
    const com_ptr<IDispatchEx> made = AsDispatchEx(result);
    ASSERT_TRUE(made) << i;
    // Each construct call returns a new object, never the one it was called on.
    EXPECT_NE(Identity(object.get()).get(), Identity(made.get()).get()) << i;
    EXPECT_EQ(c.count, Count(made.get())) << i;
    if (c.count) {
      const unique_variant copied = Get(made.get(), L"nested");
      EXPECT_EQ(c.sharesNested, Identity(V_DISPATCH(copied.get())).get() == Identity(nested.get()).get()) << i;
      // Shared or copied, the nested object must still hold v = 1.
      EXPECT_EQ(1, GetI4(AsDispatchEx(copied).get(), L"v")) << i;
      // The copy keeps index 2, so its length is 3.
      EXPECT_EQ(3, Length(made.get())) << i;
    }
  }
}

TEST_F(TabrixTest, CloneSharesNestedObjectsWhileCopyCopiesNestedTabrixObjects) {
  com_ptr<IDispatchEx> nested = BuiltTabrix().NewTabrix();
  ASSERT_EQ(S_OK, Put(nested.get(), L"v", I4(1)));
  auto* foreign = new RecordingFunction(true);
  ASSERT_EQ(S_OK, Put(object.get(), L"nested", *Object(nested.get()).get()));
  // A RecordingFunction is not a Tabrix, so even the deep Copy keeps a reference to it rather than
  // copying it.
  ASSERT_EQ(S_OK, Put(object.get(), L"foreign", *Object(foreign).get()));
  foreign->Release();

  // Clone writes 2 into its nested object and Copy writes 3, so the source's final v shows which
  // one shares the nested object.
  for (const DISPID method : {-994, -993}) {  // Clone, Copy
    unique_variant result;
    ASSERT_EQ(S_OK, Call(object.get(), method, {}, result));
    const com_ptr<IDispatchEx> copy = AsDispatchEx(result);
    ASSERT_TRUE(copy);
    const com_ptr<IDispatchEx> copiedNested = AsDispatchEx(Get(copy.get(), L"nested"));
    ASSERT_EQ(S_OK, Put(copiedNested.get(), L"v", I4(method == -994 ? 2 : 3)));
    const unique_variant copiedForeign = Get(copy.get(), L"foreign");
    EXPECT_EQ(Identity(foreign).get(), Identity(V_DISPATCH(copiedForeign.get())).get()) << "foreign objects are shared";
  }
  // The source sees 2 because Clone shared the nested object and Copy's write went to its own
  // nested copy.
  EXPECT_EQ(2, GetI4(nested.get(), L"v")) << "the clone's change shows in the source; the copy's does not";
}

TEST_F(TabrixTest, CopiesRecreateMembersByName) {
  // "gone" takes -10000 but holds no value, so the copy does not recreate it, and "b" and "a" take
  // -10001 and -10002.
  IdOf(object.get(), L"gone");
  ASSERT_EQ(S_OK, Put(object.get(), L"b", I4(1)));  // -10001
  ASSERT_EQ(S_OK, Put(object.get(), L"a", I4(2)));  // -10002
  ASSERT_EQ(S_OK, Put(object.get(), L"9", I4(9)));
  // A negative index is a DISPID with no member name.
  ASSERT_EQ(S_OK, Put(object.get(), L"-5", I4(-5)));  // a negative number has no name
  unique_variant result;
  ASSERT_EQ(S_OK, Call(object.get(), -993, {}, result));
  const com_ptr<IDispatchEx> copy = AsDispatchEx(result);
  // The walk meets "a" (-10002) first, so in the copy "a" is -10000 and "b" -10001.
  EXPECT_EQ((std::vector<DISPID>{-10001, -10000, -5, 9}), Ids(copy.get()));
  // Ids and Names list the copy in ascending DISPID order; -5 has no member name, as GetMemberName
  // gives names only to named members and non-negative indices.
  EXPECT_EQ((std::vector<std::wstring>{L"b", L"a", L"<no name>", L"9"}), Names(copy.get()));
  EXPECT_EQ(1, GetI4(copy.get(), L"b"));
  EXPECT_EQ(-5, GetI4(copy.get(), L"-5"));
  // The highest index in the copy is 9, so its length is 10.
  EXPECT_EQ(10, Length(copy.get()));
}

TEST_F(TabrixTest, ADeepCopyReproducesACycleInsteadOfRecursingForever) {
  com_ptr<IDispatchEx> child = BuiltTabrix().NewTabrix();
  ASSERT_EQ(S_OK, Put(object.get(), L"child", *Object(child.get()).get()));
  // Builds two cycles: object to child to object, and object to itself.
  ASSERT_EQ(S_OK, Put(child.get(), L"parent", *Object(object.get()).get()));
  ASSERT_EQ(S_OK, Put(object.get(), L"self", *Object(object.get()).get()));
  unique_variant result;
  ASSERT_EQ(S_OK, Call(object.get(), -993, {}, result));
  const com_ptr<IDispatchEx> copy = AsDispatchEx(result);
  const com_ptr<IDispatchEx> copiedChild = AsDispatchEx(Get(copy.get(), L"child"));
  // Both back references in the copy point at the copy itself, not at the source.
  EXPECT_EQ(Identity(copy.get()).get(), Identity(AsDispatchEx(Get(copy.get(), L"self")).get()).get());
  EXPECT_EQ(Identity(copy.get()).get(), Identity(AsDispatchEx(Get(copiedChild.get(), L"parent")).get()).get());
  EXPECT_NE(Identity(child.get()).get(), Identity(copiedChild.get()).get());
  // Break the cycles so the objects can go.
  ASSERT_EQ(S_OK, object->DeleteMemberByDispID(IdOf(object.get(), L"self")));
  ASSERT_EQ(S_OK, child->DeleteMemberByDispID(IdOf(child.get(), L"parent")));
  ASSERT_EQ(S_OK, copy->DeleteMemberByDispID(IdOf(copy.get(), L"self")));
  ASSERT_EQ(S_OK, copiedChild->DeleteMemberByDispID(IdOf(copiedChild.get(), L"parent")));
}

TEST_F(TabrixTest, ADeepCopyCopiesEachSharedObjectOnce) {
  // Sixteen levels, each holding the next level twice: 65536 paths, 17 objects.
  std::vector<com_ptr<IDispatchEx>> levels;
  levels.push_back(BuiltTabrix().NewTabrix());
  ASSERT_EQ(S_OK, Put(levels.back().get(), L"v", I4(16)));
  for (int i = 15; i >= 0; --i) {
    // The top level is the fixture's object, so the copy below starts there.
    com_ptr<IDispatchEx> level = i == 0 ? object : BuiltTabrix().NewTabrix();
    ASSERT_EQ(S_OK, Put(level.get(), L"left", *Object(levels.back().get()).get()));
    ASSERT_EQ(S_OK, Put(level.get(), L"right", *Object(levels.back().get()).get()));
    levels.push_back(level);
  }
  unique_variant result;
  ASSERT_EQ(S_OK, Call(object.get(), -993, {}, result));
  com_ptr<IDispatchEx> copy = AsDispatchEx(result);
  for (int i = 0; i < 16; ++i) {
    const com_ptr<IDispatchEx> left = AsDispatchEx(Get(copy.get(), L"left"));
    const com_ptr<IDispatchEx> right = AsDispatchEx(Get(copy.get(), L"right"));
    ASSERT_TRUE(left);
    // Left and right name the same object in the source, so they must name the same object in the
    // copy.
    EXPECT_EQ(Identity(left.get()).get(), Identity(right.get()).get()) << "shared in the source, shared in the copy";
    EXPECT_NE(Identity(left.get()).get(), Identity(AsDispatchEx(Get(levels[15 - i].get(), L"left")).get()).get());
    copy = left;
  }
  // After 16 steps down the copied chain, the leaf still holds the value 16.
  EXPECT_EQ(16, GetI4(copy.get(), L"v"));
}

TEST_F(TabrixTest, ADeepCopyOfAnOverlyDeepChainFailsInsteadOfExhaustingTheStack) {
  // A chain of 500 nested objects copies, while one of 5000 fails with a failure HRESULT.
  for (const int depth : {500, 5000}) {
    com_ptr<IDispatchEx> top = BuiltTabrix().NewTabrix();
    com_ptr<IDispatchEx> inner = top;
    for (int i = 0; i < depth; ++i) {
      com_ptr<IDispatchEx> next = BuiltTabrix().NewTabrix();
      ASSERT_EQ(S_OK, Put(inner.get(), L"next", *Object(next.get()).get()));
      inner = next;
    }
    unique_variant result;
    const HRESULT hr = Call(top.get(), -993, {}, result);
    if (depth == 500) {
      EXPECT_EQ(S_OK, hr);
    } else {
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;  // raised to the caller as an exception
    }
  }
}

// ---- enumeration and deletion ----------------------------------------------------------------

TEST_F(TabrixTest, EnumerationWalksMembersInAscendingDispidOrder) {
  DISPID next = 0;
  // On an empty object the walk from DISPID_STARTENUM ends at once with S_FALSE.
  EXPECT_EQ(S_FALSE, object->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &next)) << "empty";
  ASSERT_EQ(S_OK, Put(object.get(), L"3", I4(3)));
  ASSERT_EQ(S_OK, Put(object.get(), L"foo", I4(1)));
  ASSERT_EQ(S_OK, Put(object.get(), L"bar", I4(2)));
  ASSERT_EQ(S_OK, Put(object.get(), L"0", I4(0)));
  // Named members come first because their DISPIDs are negative: bar (-10001), then foo (-10000),
  // then indices 0 and 3.
  EXPECT_EQ((std::vector<std::wstring>{L"bar", L"foo", L"0", L"3"}), Names(object.get()));
  EXPECT_EQ(S_FALSE, object->GetNextDispID(fdexEnumAll, 3, &next)) << "at the end";
  // Starting from a DISPID that holds no member ends the walk instead of finding the next one.
  EXPECT_EQ(S_FALSE, object->GetNextDispID(fdexEnumAll, 2, &next)) << "from a DISPID that holds nothing";
  EXPECT_EQ(E_POINTER, object->GetNextDispID(fdexEnumAll, 2, nullptr));
}

TEST_F(TabrixTest, MemberNamesAndPropertiesFollowTheirSources) {
  // Ensures "named" so -10000 has a name while holding no value.
  IdOf(object.get(), L"named");
  const struct {
    DISPID id;
    HRESULT hr;
    const wchar_t* name;
  } cases[] = {{-10000, S_OK, L"named"}, {12, S_OK, L"12"}, {0, S_OK, L"0"},
               {-10001, DISP_E_UNKNOWNNAME, nullptr}, {-998, DISP_E_UNKNOWNNAME, nullptr}};
  for (const auto& c : cases) {
    unique_bstr name;
    EXPECT_EQ(c.hr, object->GetMemberName(c.id, name.put())) << c.id;
    if (c.name) {
      EXPECT_EQ(std::wstring(c.name), name.str()) << c.id;
    }
    DWORD properties = 0;
    // Properties are the same for every DISPID, whether it holds a value, has only a name, or is
    // unknown.
    EXPECT_EQ(S_OK, object->GetMemberProperties(c.id, grfdexPropCanAll, &properties));
    EXPECT_EQ(5u, properties);
  }
  com_ptr<IUnknown> parent;
  // The object reports no namespace parent.
  EXPECT_EQ(E_NOTIMPL, object->GetNameSpaceParent(parent.put()));
}

TEST_F(TabrixTest, NewEnumHandsOutAnEnumeratorOverASnapshotOfTheValues) {
  ASSERT_EQ(S_OK, Put(object.get(), L"1", I4(11)));
  ASSERT_EQ(S_OK, Put(object.get(), L"name", I4(-1)));
  ASSERT_EQ(S_OK, Put(object.get(), L"0", I4(10)));
  // _NewEnum answers both as a method and as a property get.
  for (const WORD flags : {WORD(DISPATCH_METHOD), WORD(DISPATCH_PROPERTYGET)}) {
    unique_variant result;
    ASSERT_EQ(S_OK, Call(object.get(), DISPID_NEWENUM, {}, result, flags));
    ASSERT_TRUE(result.vt() == VT_UNKNOWN || result.vt() == VT_DISPATCH);
    com_ptr<IEnumVARIANT> values;
    ASSERT_EQ(S_OK, V_UNKNOWN(result.get())->QueryInterface(IID_IEnumVARIANT, values.put_void()));
    // Index 5 is put after the enumerator was made, so the snapshot does not contain it.
    ASSERT_EQ(S_OK, PutId(object.get(), 5, I4(5)));  // after the snapshot
    VARIANT got[4];
    ULONG fetched = 0;
    // Asking for four values when the snapshot has three returns S_FALSE with fetched set to 3.
    ASSERT_EQ(S_FALSE, values->Next(4, got, &fetched));
    ASSERT_EQ(3u, fetched);
    // Values come in ascending DISPID order: "name" (-10000) holds -1, then indices 0 and 1.
    EXPECT_EQ(-1, V_I4(&got[0]));
    EXPECT_EQ(10, V_I4(&got[1]));
    EXPECT_EQ(11, V_I4(&got[2]));
    ASSERT_EQ(S_OK, values->Reset());
    ASSERT_EQ(S_OK, values->Skip(2));
    com_ptr<IEnumVARIANT> clone;
    // The clone starts at the original's position, 2, so its first value is 11.
    ASSERT_EQ(S_OK, values->Clone(clone.put()));
    VARIANT one;
    ASSERT_EQ(S_OK, clone->Next(1, &one, nullptr));
    EXPECT_EQ(11, V_I4(&one));
    // From position 2 only one value is left, so skipping two returns S_FALSE.
    EXPECT_EQ(S_FALSE, values->Skip(2));
    // Removes index 5 so the next pass starts from the same three members.
    EXPECT_EQ(S_OK, object->DeleteMemberByDispID(5));
  }
  // An unset out parameter would be released by the caller: it is always written.
  com_ptr<ITabrix> tabrix = object.try_query<ITabrix>();
  // A non-null value on entry proves _NewEnum overwrites the out parameter rather than leaving it
  // alone.
  IUnknown* enumerator = reinterpret_cast<IUnknown*>(0x1);
  ASSERT_EQ(S_OK, tabrix->_NewEnum(&enumerator));
  ASSERT_NE(nullptr, enumerator);
  enumerator->Release();
  EXPECT_EQ(E_POINTER, tabrix->_NewEnum(nullptr));
}

TEST_F(TabrixTest, DeletingAMemberKeepsItsNameForTheNextPut) {
  ASSERT_EQ(S_OK, Put(object.get(), L"kept", I4(1)));
  const unique_bstr kept = unique_bstr::from(L"kept"), unknown = unique_bstr::from(L"unknown"),
                    length = unique_bstr::from(L"length"), missingNumber = unique_bstr::from(L"4");
  ASSERT_EQ(S_OK, object->DeleteMemberByName(kept.get(), 0));
  // A name that still exists but holds no value is a missing member, not an unknown name.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, object->DeleteMemberByName(kept.get(), 0));
  EXPECT_EQ(DISP_E_UNKNOWNNAME, object->DeleteMemberByName(unknown.get(), 0));
  // Type-library names are not members that can be deleted, so "length" is unknown here.
  EXPECT_EQ(DISP_E_UNKNOWNNAME, object->DeleteMemberByName(length.get(), 0)) << "not the type library";
  // A decimal name always resolves, so a missing index is a missing member rather than an unknown
  // name.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, object->DeleteMemberByName(missingNumber.get(), 0));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, object->DeleteMemberByDispID(77));
  EXPECT_EQ(0, Count(object.get()));
  // The deleted member's name still holds -10000, so the next new name takes -10001.
  EXPECT_EQ(-10000, IdOf(object.get(), L"kept", 0));
  ASSERT_EQ(S_OK, Put(object.get(), L"again", I4(1)));
  EXPECT_EQ(-10001, IdOf(object.get(), L"again", 0));
}

// ---- identity --------------------------------------------------------------------------------

TEST_F(TabrixTest, QueryInterfaceAnswersTheDispatchInterfacesAndObjectSafetyOnly) {
  com_ptr<IDispatch> dispatch;
  com_ptr<ITabrix> tabrix;
  com_ptr<IObjectSafety> safety;
  ASSERT_EQ(S_OK, object->QueryInterface(IID_IDispatch, dispatch.put_void()));
  ASSERT_EQ(S_OK, object->QueryInterface(IID_ITabrix, tabrix.put_void()));
  ASSERT_EQ(S_OK, object->QueryInterface(IID_IObjectSafety, safety.put_void()));
  // IDispatch and ITabrix come back at the same pointer as IDispatchEx, so one vtable serves all
  // three.
  EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(object.get()));
  EXPECT_EQ(static_cast<void*>(tabrix.get()), static_cast<void*>(object.get()));
  // IObjectSafety may be a different pointer but must share the object's COM identity.
  EXPECT_EQ(Identity(safety.get()).get(), Identity(object.get()).get());
  // Interfaces the object does not offer are refused with E_NOINTERFACE.
  for (const IID& iid : {IID_IPersist, IID_IEnumVARIANT, IID_IConnectionPointContainer, IID_IProvideClassInfo}) {
    com_ptr<IUnknown> other;
    EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(iid, other.put_void()));
  }
  VARIANT_BOOL isTabrix = VARIANT_FALSE;
  ASSERT_EQ(S_OK, tabrix->get_IsTabrix(&isTabrix));
  EXPECT_EQ(VARIANT_TRUE, isTabrix);
}

TEST_F(TabrixTest, ObjectSafetyOptionsAreKeptPerObject) {
  com_ptr<IObjectSafety> safety;
  ASSERT_EQ(S_OK, object->QueryInterface(IID_IObjectSafety, safety.put_void()));
  // Both outputs start at 99 so the test can see that the failed call zeroes them.
  DWORD supported = 99, enabled = 99;
  EXPECT_EQ(E_NOINTERFACE, safety->GetInterfaceSafetyOptions(IID_IPersist, &supported, &enabled));
  EXPECT_EQ(0u, supported);
  EXPECT_EQ(0u, enabled);
  EXPECT_EQ(E_POINTER, safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled));
  ASSERT_EQ(S_OK, safety->GetInterfaceSafetyOptions(__uuidof(IDispatchEx), &supported, &enabled));
  // Supported is 7 and nothing is enabled on a new object.
  EXPECT_EQ(7u, supported);
  EXPECT_EQ(0u, enabled);

  const struct {
    IID iid;
    DWORD mask, set;
    HRESULT hr;
    DWORD enabledAfter;
  } steps[] = {
      {IID_IPersist, 1, 1, E_NOINTERFACE, 0},
      {IID_IDispatch, 8, 8, E_FAIL, 0},
      {IID_IDispatch, 3, 1, S_OK, 1},
      {IID_ITabrix, 6, 0xFF, S_OK, 7},
      {IID_IDispatch, 2, 0, S_OK, 5},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(step.hr, safety->SetInterfaceSafetyOptions(step.iid, step.mask, step.set));
    ASSERT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled));
    EXPECT_EQ(step.enabledAfter, enabled);
  }
  DWORD otherEnabled = 99;
  com_ptr<IObjectSafety> other;
  ASSERT_EQ(S_OK, BuiltTabrix().NewTabrix()->QueryInterface(IID_IObjectSafety, other.put_void()));
  ASSERT_EQ(S_OK, other->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &otherEnabled));
  // A new object starts with nothing enabled, whatever another object has set.
  EXPECT_EQ(0u, otherEnabled);
}

// An object that aggregates a Tabrix and counts its own references.
class Outer final : public IUnknown {
 public:
  HRESULT Aggregate(REFIID riid) {
    com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED(BuiltTabrix().ClassObject(CLSID_Tabrix, factory));
    // The outer object passes itself as the controlling unknown, and the class factory fills inner
    // with the inner object's own IUnknown.
    return factory->CreateInstance(this, riid, inner.put_void());
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    // Every interface but IUnknown comes from the inner object, whose reference counting goes to
    // this outer object.
    return inner ? inner->QueryInterface(riid, object) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the stack
  com_ptr<IUnknown> inner;
  ULONG refs = 1;
};

TEST_F(TabrixTest, ATabrixCanBeAggregated) {
  Outer outer;
  // Aggregation requires IID_IUnknown; asking for anything else fails and leaves inner empty.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, outer.Aggregate(IID_IDispatch)) << "an aggregate asks for IUnknown";
  EXPECT_FALSE(outer.inner);
  ASSERT_EQ(S_OK, outer.Aggregate(IID_IUnknown));
  {
    com_ptr<IDispatchEx> tabrix;
    ASSERT_EQ(S_OK, outer.QueryInterface(__uuidof(IDispatchEx), tabrix.put_void()));
    // The inner object's IDispatchEx counts its reference on the outer object, raising refs from 1
    // to 2.
    EXPECT_EQ(2u, outer.refs) << "the interface's reference is the outer object's";
    // Identity asks for IUnknown, which the inner object passes to the outer object, so the
    // aggregate's identity is the outer object.
    EXPECT_EQ(static_cast<IUnknown*>(&outer), Identity(tabrix.get()).get());
    // Identity's temporary reference is back out, so the count is 2 again.
    EXPECT_EQ(2u, outer.refs);
    ASSERT_EQ(S_OK, Put(tabrix.get(), L"x", I4(4)));
    EXPECT_EQ(4, GetI4(tabrix.get(), L"x"));
  }
  // Releasing the interface pointer went to the outer object, which is back at its own reference.
  EXPECT_EQ(1u, outer.refs);
  // The inner object must be released while the outer object on the stack still exists.
  outer.inner.reset();
}

}  // namespace
}  // namespace tabrix_test
