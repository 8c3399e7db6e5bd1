// The scripted component frame seen from outside, as a script host sees it: the test-only
// component FrameTestComponent.dll is loaded by path and used only through its exports and COM
// interfaces (class factory, `call`, connection point, IDispatch, IProvideClassInfo2).
#include <windows.h>

#include <ocidl.h>
#include <olectl.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com_ptr.h"
#include "com_test_helpers.h"
#include "frame_test_component.h"
#include "test_paths.h"
#include "variant_holders.h"

namespace {

using qorvin::com_ptr;
using qorvin::unique_bstr;
using qorvin::unique_variant;
using qorvin::testing::Bstr;
using qorvin::testing::BstrOf;
using qorvin::testing::CRecordingSink;
using qorvin::testing::I4;
using qorvin::testing::Missing;
using qorvin::testing::SinkCall;

// The component's module and its two COM entry points, each null when the module or export is
// missing.
struct Exports {
  HMODULE module = nullptr;
  HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
};

const Exports& Dll() {
  // Loaded once by path for the run and never freed; the fixture's SetUp fails each test when an
  // export is null.
  static Exports exports = [] {
    Exports e;
    // Kept loaded for the whole run.
    e.module = LoadLibraryW((qorvin::testing::ModuleDir() + L"FrameTestComponent.dll").c_str());
    if (e.module) {
      // The cast goes through void* to turn GetProcAddress's result into the exact
      // function-pointer type.
      e.getClassObject = reinterpret_cast<decltype(e.getClassObject)>(
          reinterpret_cast<void*>(GetProcAddress(e.module, "DllGetClassObject")));
      e.canUnloadNow = reinterpret_cast<decltype(e.canUnloadNow)>(
          reinterpret_cast<void*>(GetProcAddress(e.module, "DllCanUnloadNow")));
    }
    return e;
  }();
  return exports;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_OK is required, so each test must start on a thread with no apartment; TearDown's
    // CoUninitialize balances this call.
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    ASSERT_NE(nullptr, Dll().getClassObject) << "FrameTestComponent.dll or its exports are missing";
    ASSERT_NE(nullptr, Dll().canUnloadNow);
  }
  void TearDown() override { CoUninitialize(); }

  static com_ptr<IClassFactory> Factory(REFCLSID clsid) {
    com_ptr<IClassFactory> factory;
    // Calls the module's DllGetClassObject directly, so no registration of the class is needed.
    EXPECT_EQ(S_OK, Dll().getClassObject(clsid, IID_IClassFactory, factory.put_void()));
    return factory;
  }
  static com_ptr<IFrameTestObject> Create(REFCLSID clsid = CLSID_FrameTestObject) {
    com_ptr<IFrameTestObject> object;
    // An empty factory leaves object empty; callers check it with ASSERT_TRUE.
    if (auto factory = Factory(clsid)) {
      EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IFrameTestObject, object.put_void()));
    }
    return object;
  }

  // call(method, param1, param2, result) with left-out parameters as a script leaves them out.
  static HRESULT Call(IFrameTestObject* object, const wchar_t* method, VARIANT* result,
                      unique_variant param1 = Missing(), unique_variant param2 = Missing()) {
    unique_bstr name;
    // A null method stays a null BSTR, which the tests use to check how call treats a null name.
    if (method) name = unique_bstr::from(std::wstring(method));
    // Both parameters are passed by value from their holders, which still own and later clear
    // them.
    return object->call(name.get(), *param1.get(), *param2.get(), result);
  }

  static com_ptr<IConnectionPoint> PointOf(IUnknown* object) {
    com_ptr<IConnectionPointContainer> container;
    // Returns an empty point when either step fails, with the EXPECT already recording the
    // failure.
    EXPECT_EQ(S_OK, object->QueryInterface(IID_IConnectionPointContainer, container.put_void()));
    com_ptr<IConnectionPoint> point;
    if (container) {
      EXPECT_EQ(S_OK, container->FindConnectionPoint(DIID__IFrameTestEvents, point.put()));
    }
    return point;
  }

  // Each event arrives as Invoke of DISPID 1 as a method, with no named arguments and three
  // positional ones; arguments are reversed, so args[2] holds the first argument, the event name.
  static void ExpectNotify(const SinkCall& call, int sink, const wchar_t* event) {
    EXPECT_EQ(sink, call.sink);
    EXPECT_EQ(1, call.id);
    EXPECT_TRUE(IsEqualIID(IID_NULL, call.riid));
    EXPECT_EQ(static_cast<LCID>(LOCALE_USER_DEFAULT), call.lcid);
    EXPECT_EQ(DISPATCH_METHOD, call.flags);
    EXPECT_EQ(0u, call.named);
    EXPECT_TRUE(call.hasResult);
    EXPECT_FALSE(call.hasException);
    EXPECT_FALSE(call.hasArgError);
    ASSERT_EQ(3u, call.args.size());
    EXPECT_EQ(event, BstrOf(*call.args[2].get()));
  }
  // args[1] and args[0], the event's two data arguments, are empty for an event raised without
  // data.
  static void ExpectNoData(const SinkCall& call) {
    ASSERT_EQ(3u, call.args.size());
    EXPECT_EQ(VT_EMPTY, call.args[1].vt());
    EXPECT_EQ(VT_EMPTY, call.args[0].vt());
  }
};

TEST_F(FrameTest, MethodNamesMatchInAnyCaseButOnlyExactly) {
  auto object = Create();
  ASSERT_TRUE(object);
  // Every spelling of INIT reaches the one handler, which counts its calls.
  const wchar_t* const sameMethod[] = {L"init", L"Init", L"INIT", L"iNiT"};
  LONG expected = 0;
  for (const wchar_t* name : sameMethod) {
    unique_variant result;
    EXPECT_EQ(S_OK, Call(object.get(), name, result.get())) << name;
    ASSERT_EQ(VT_I4, result.vt()) << name;
    EXPECT_EQ(++expected, V_I4(result.get())) << name;
  }
  // Near misses are unknown: S_FALSE, the result slot untouched, the handler not run.
  const wchar_t* const unknown[] = {L"INIT ", L" INIT", L"INI", L"INITX", L"", L"IN-IT"};
  for (const wchar_t* name : unknown) {
    unique_variant result = I4(777);
    EXPECT_EQ(S_FALSE, Call(object.get(), name, result.get())) << "'" << name << "'";
    ASSERT_EQ(VT_I4, result.vt());
    EXPECT_EQ(777, V_I4(result.get())) << "'" << name << "'";
  }
  unique_variant count;
  ASSERT_EQ(S_OK, Call(object.get(), L"COUNT", count.get()));
  // COUNT reads the same counter: four from the INIT calls, none from the six near misses.
  EXPECT_EQ(expected, V_I4(count.get()));
}

TEST_F(FrameTest, NullMethodNameIsAnInvalidArgument) {
  auto object = Create();
  ASSERT_TRUE(object);
  unique_variant result = I4(5);
  // A null name is refused before any handler runs, so the result keeps its 5.
  EXPECT_EQ(E_INVALIDARG, Call(object.get(), nullptr, result.get()));
  EXPECT_EQ(5, V_I4(result.get()));
}

TEST_F(FrameTest, NullResultStillRunsTheHandler) {
  auto object = Create();
  ASSERT_TRUE(object);
  EXPECT_EQ(S_OK, Call(object.get(), L"INIT", nullptr));
  EXPECT_EQ(S_OK, Call(object.get(), L"init", nullptr));
  // A handler that cannot work without a result slot refuses.
  EXPECT_EQ(E_INVALIDARG, Call(object.get(), L"COUNT", nullptr));
  unique_variant count;
  ASSERT_EQ(S_OK, Call(object.get(), L"COUNT", count.get()));
  // Both INIT calls ran without a result slot and were counted, so COUNT returns 2.
  EXPECT_EQ(2, V_I4(count.get()));
}

TEST_F(FrameTest, HandlerResultAndHResultPassThroughUnchanged) {
  auto object = Create();
  ASSERT_TRUE(object);
  unique_variant result;
  // FAIL writes "written" into the result and returns the HRESULT it was given as param1, which
  // call passes back unchanged.
  EXPECT_EQ(E_OUTOFMEMORY, Call(object.get(), L"FAIL", result.get(), I4(E_OUTOFMEMORY)));
  EXPECT_EQ(L"written", BstrOf(*result.get()));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, Call(object.get(), L"fail", result.get(), I4(DISP_E_TYPEMISMATCH)));
  // A result that held a string is cleared before the new value moves in.
  EXPECT_EQ(S_OK, Call(object.get(), L"ECHO", result.get(), I4(42)));
  ASSERT_EQ(VT_I4, result.vt());
  EXPECT_EQ(42, V_I4(result.get()));
}

// This class returns S_OK from every call: an unknown name sets the result to VT_EMPTY and raises
// "ErroMethod" without data, while a known handler's failure is swallowed without an event.
TEST_F(FrameTest, FlashHallStyleAnswersEveryNameWithSuccess) {
  std::vector<SinkCall> log;
  CRecordingSink sink(1, DIID__IFrameTestEvents, &log);
  auto object = Create(CLSID_FrameTestFlashObject);
  ASSERT_TRUE(object);
  auto point = PointOf(object.get());
  ASSERT_TRUE(point);
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));

  struct Case {
    const wchar_t* method;
    LONG failWith;  // for FAIL
    bool unknown;
  };
  const Case cases[] = {
      {nullptr, 0, true},       // a null name is an empty name
      {L"", 0, true},
      {L"INIT ", 0, true},
      {L"nothing", 0, true},
      {L"fail", E_FAIL, false},  // a known handler's failure is not reported
      {L"Init", 0, false},
  };
  for (const Case& c : cases) {
    log.clear();
    VARIANT result;
    // A raw VARIANT that owns nothing yet; for unknown names the call must set it to VT_EMPTY.
    V_VT(&result) = VT_I4;  // garbage the call must overwrite with VT_EMPTY first
    V_I4(&result) = 99;
    const HRESULT hr = c.failWith ? Call(object.get(), c.method, &result, I4(c.failWith))
                                  : Call(object.get(), c.method, &result);
    EXPECT_EQ(S_OK, hr) << (c.method ? c.method : L"(null)");
    if (c.unknown) {
      EXPECT_EQ(VT_EMPTY, V_VT(&result));
      ASSERT_EQ(1u, log.size());
      ExpectNotify(log[0], 1, L"ErroMethod");
      ExpectNoData(log[0]);
    } else {
      EXPECT_TRUE(log.empty());
    }
    // VariantClear because a known handler may have left a BSTR in result.
    VariantClear(&result);
  }
  // The handler still writes its result.
  unique_variant result;
  // Even though S_OK is returned, FAIL has still written its result.
  EXPECT_EQ(S_OK, Call(object.get(), L"FAIL", result.get(), I4(E_FAIL)));
  EXPECT_EQ(L"written", BstrOf(*result.get()));
  EXPECT_EQ(S_OK, point->Unadvise(cookie));
}

TEST_F(FrameTest, EventWithoutDataReachesEverySinkInConnectionOrder) {
  std::vector<SinkCall> log;
  // Five sinks: the fifth does not fit the first four slots and grows the array. Each answers
  // with its own HRESULT; the raise returns the last one's.
  CRecordingSink sinks[] = {
      {1, DIID__IFrameTestEvents, &log, S_OK},   {2, DIID__IFrameTestEvents, &log, E_FAIL},
      {3, DIID__IFrameTestEvents, &log, S_OK},   {4, DIID__IFrameTestEvents, &log, S_OK},
      {5, DIID__IFrameTestEvents, &log, E_NOTIMPL},
  };
  // The extra sink that takes over a freed slot later in the test.
  CRecordingSink late(6, DIID__IFrameTestEvents, &log);
  {
    auto object = Create();
    ASSERT_TRUE(object);
    auto point = PointOf(object.get());
    ASSERT_TRUE(point);
    unique_variant result;
    ASSERT_EQ(S_OK, Call(object.get(), L"FIRE", result.get(), Bstr(L"Lonely")));
    // FIRE returns the raise's HRESULT as a VT_I4; with no sinks that is S_OK.
    EXPECT_EQ(S_OK, V_I4(result.get())) << "raising without sinks";

    for (DWORD i = 0; i < 5; ++i) {
      DWORD cookie = 0;
      ASSERT_EQ(S_OK, point->Advise(&sinks[i], &cookie));
      EXPECT_EQ(i + 1, cookie) << "cookie = slot + 1";
    }
    ASSERT_EQ(S_OK, Call(object.get(), L"FIRE", result.get(), Bstr(L"Ping")));
    // Sink 2's E_FAIL did not stop the raise: all five sinks were called, and the value of the
    // last one, E_NOTIMPL, is returned.
    EXPECT_EQ(E_NOTIMPL, V_I4(result.get()));
    ASSERT_EQ(5u, log.size());
    for (int i = 0; i < 5; ++i) {
      ExpectNotify(log[i], i + 1, L"Ping");
      ExpectNoData(log[i]);
    }

    // Arguments travel in reverse order: rgvarg[1] is param1, rgvarg[0] is param2.
    log.clear();
    ASSERT_EQ(S_OK, Call(object.get(), L"FIREDATA", result.get(), Bstr(L"first"), I4(2)));
    ASSERT_EQ(5u, log.size());
    ExpectNotify(log[0], 1, L"Data");
    EXPECT_EQ(L"first", BstrOf(*log[0].args[1].get()));
    ASSERT_EQ(VT_I4, log[0].args[0].vt());
    EXPECT_EQ(2, V_I4(log[0].args[0].get()));

    // A freed slot is reused with its cookie, so the new sink is called in that slot's turn.
    ASSERT_EQ(S_OK, point->Unadvise(2));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(&late, &cookie));
    EXPECT_EQ(2u, cookie);
    log.clear();
    ASSERT_EQ(S_OK, Call(object.get(), L"FIRE", result.get(), Bstr(L"Again")));
    std::vector<int> order;
    for (const auto& call : log) order.push_back(call.sink);
    EXPECT_EQ((std::vector<int>{1, 6, 3, 4, 5}), order);

    // EnumConnections lists the live connections in slot order with their cookies.
    com_ptr<IEnumConnections> connections;
    ASSERT_EQ(S_OK, point->EnumConnections(connections.put()));
    CONNECTDATA data[8] = {};
    ULONG fetched = 0;
    // Asking for 8 when only 5 connections exist returns S_FALSE with fetched = 5.
    EXPECT_EQ(S_FALSE, connections->Next(8, data, &fetched));
    ASSERT_EQ(5u, fetched);
    const DWORD cookies[] = {1, 2, 3, 4, 5};
    IUnknown* const expectedSinks[] = {&sinks[0], &late, &sinks[2], &sinks[3], &sinks[4]};
    for (ULONG i = 0; i < fetched; ++i) {
      EXPECT_EQ(cookies[i], data[i].dwCookie);
      EXPECT_EQ(expectedSinks[i], data[i].pUnk);
      // Next returns each sink with a reference added, which the test releases here.
      data[i].pUnk->Release();
    }
    EXPECT_EQ(S_OK, connections->Reset());
    // Skipping 6 past 5 entries returns S_FALSE.
    EXPECT_EQ(S_FALSE, connections->Skip(6));
  }
  // The object is gone: every sink reference it held was released.
  for (const auto& sink : sinks) EXPECT_EQ(0u, sink.refs());
  EXPECT_EQ(0u, late.refs());
}

TEST_F(FrameTest, SinksMayConnectAndDisconnectFromInsideAnEvent) {
  std::vector<SinkCall> log;
  CRecordingSink first(1, DIID__IFrameTestEvents, &log), second(2, DIID__IFrameTestEvents, &log),
      third(3, DIID__IFrameTestEvents, &log), joiner(4, DIID__IFrameTestEvents, &log);
  {
    auto object = Create();
    ASSERT_TRUE(object);
    auto point = PointOf(object.get());
    DWORD c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    ASSERT_EQ(S_OK, point->Advise(&first, &c1));
    ASSERT_EQ(S_OK, point->Advise(&second, &c2));
    ASSERT_EQ(S_OK, point->Advise(&third, &c3));
    // The first sink drops the second and connects a new one while the event is under way.
    bool done = false;
    first.onInvoke = [&] {
      if (done) return;
      done = true;
      EXPECT_EQ(S_OK, point->Unadvise(c2));
      EXPECT_EQ(S_OK, point->Advise(&joiner, &c4));
    };
    unique_variant result;
    ASSERT_EQ(S_OK, Call(object.get(), L"FIRE", result.get(), Bstr(L"Busy")));
    std::vector<int> order;
    for (const auto& call : log) order.push_back(call.sink);
    // The freed slot 2 went to the joiner, which is then called in that slot's turn.
    EXPECT_EQ(2u, c4);
    // Sink 2 was removed before its turn and never called; the joiner took slot 2 and was called
    // in the same raise.
    EXPECT_EQ((std::vector<int>{1, 4, 3}), order);
  }
  EXPECT_EQ(0u, first.refs());
  EXPECT_EQ(0u, second.refs());
  EXPECT_EQ(0u, third.refs());
  EXPECT_EQ(0u, joiner.refs());
}

TEST_F(FrameTest, AdviseAndUnadviseRefuseWhatTheyCannotDo) {
  std::vector<SinkCall> log;
  CRecordingSink stranger(1, DIID__IFrameTestEvents, &log, S_OK, /*answersEvents=*/false);
  CRecordingSink sink(2, DIID__IFrameTestEvents, &log);
  auto object = Create();
  ASSERT_TRUE(object);
  com_ptr<IConnectionPointContainer> container;
  ASSERT_EQ(S_OK, object->QueryInterface(IID_IConnectionPointContainer, container.put_void()));
  com_ptr<IConnectionPoint> point;
  // A connection point is found only for the events interface; a refused search leaves point
  // empty.
  EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IDispatch, point.put()));
  EXPECT_FALSE(point);
  ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IFrameTestEvents, point.put()));

  IID iid{};
  ASSERT_EQ(S_OK, point->GetConnectionInterface(&iid));
  EXPECT_TRUE(IsEqualIID(DIID__IFrameTestEvents, iid));
  com_ptr<IConnectionPointContainer> back;
  ASSERT_EQ(S_OK, point->GetConnectionPointContainer(back.put()));
  EXPECT_EQ(container.get(), back.get());

  // The container lists exactly its one point.
  com_ptr<IEnumConnectionPoints> points;
  ASSERT_EQ(S_OK, container->EnumConnectionPoints(points.put()));
  IConnectionPoint* listed[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(S_FALSE, points->Next(2, listed, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(point.get(), listed[0]);
  listed[0]->Release();

  DWORD cookie = 77;
  // A sink that does not answer the events interface is refused, and no reference to it is kept.
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(&stranger, &cookie));
  EXPECT_EQ(0u, stranger.refs());
  EXPECT_EQ(E_POINTER, point->Advise(nullptr, &cookie));
  EXPECT_EQ(E_POINTER, point->Advise(&sink, nullptr));

  // Cookies start at 1, so 0 is never valid; 1 is unknown while nothing is connected, and a cookie
  // fails a second time once it has been removed.
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(0));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(1));
  ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookie + 1));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(1000));
  EXPECT_EQ(S_OK, point->Unadvise(cookie));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookie));
  EXPECT_EQ(0u, sink.refs());
}

// An outer object that aggregates a frame object and counts its own references.
class COuter final : public IUnknown {
 public:
  // The aggregated object's non-delegating IUnknown; QueryInterface answers IUnknown itself and
  // hands every other request to inner.
  com_ptr<IUnknown> inner;
  // Starts at 1 for the stack object; Release only counts down and never deletes.
  ULONG refs = 1;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

TEST_F(FrameTest, AggregationIsAcceptedOnlyForIUnknown) {
  auto factory = Factory(CLSID_FrameTestObject);
  ASSERT_TRUE(factory);
  COuter outer;
  com_ptr<IFrameTestObject> refused;
  // With an outer object, any interface other than IUnknown is refused with CLASS_E_NOAGGREGATION.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_IFrameTestObject, refused.put_void()));
  EXPECT_FALSE(refused);
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_IDispatch, refused.put_void()));

  ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, outer.inner.put_void()));
  // The aggregated object's interfaces count references on, and answer IUnknown with, the outer.
  com_ptr<IFrameTestObject> object;
  ASSERT_EQ(S_OK, outer.QueryInterface(IID_IFrameTestObject, object.put_void()));
  // The inner object's interface added its reference to the outer, raising the count from 1 to 2,
  // and releasing it brings the count back to 1.
  EXPECT_EQ(2u, outer.refs);
  com_ptr<IUnknown> identity;
  ASSERT_EQ(S_OK, object->QueryInterface(IID_IUnknown, identity.put_void()));
  EXPECT_EQ(static_cast<IUnknown*>(&outer), identity.get());
  identity.reset();
  unique_variant result;
  EXPECT_EQ(S_OK, Call(object.get(), L"INIT", result.get()));
  object.reset();
  EXPECT_EQ(1u, outer.refs);
  // Dropping the non-delegating reference destroys the aggregated object before the outer goes out
  // of scope.
  outer.inner.reset();
}

TEST_F(FrameTest, CanUnloadOnlyWithoutLiveObjectsOrLocks) {
  ASSERT_EQ(S_OK, Dll().canUnloadNow());
  com_ptr<IFrameTestObject> object;
  {
    auto factory = Factory(CLSID_FrameTestObject);
    ASSERT_TRUE(factory);
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IFrameTestObject, object.put_void()));
  }
  // The factory is already gone, yet the live object alone keeps the module from unloading.
  EXPECT_EQ(S_FALSE, Dll().canUnloadNow()) << "a live object";
  object.reset();
  EXPECT_EQ(S_OK, Dll().canUnloadNow());
  {
    auto factory = Factory(CLSID_FrameTestObject);
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
  }
  // A LockServer(TRUE) lasts after its factory is released, until a matching LockServer(FALSE).
  EXPECT_EQ(S_FALSE, Dll().canUnloadNow()) << "a server lock";
  {
    auto factory = Factory(CLSID_FrameTestObject);
    ASSERT_EQ(S_OK, factory->LockServer(FALSE));
  }
  EXPECT_EQ(S_OK, Dll().canUnloadNow());
  // Objects made after the type library cache was dropped load it again.
  object = Create();
  // The first object made after the module could unload must load its type information again for
  // GetTypeInfo to succeed.
  ASSERT_TRUE(object);
  com_ptr<ITypeInfo> info;
  EXPECT_EQ(S_OK, object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()));

  com_ptr<IClassFactory> none;
  const CLSID unknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, Dll().getClassObject(unknownClass, IID_IClassFactory, none.put_void()));
  // An interface IID is not a class, so it is refused like the made-up CLSID.
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, Dll().getClassObject(IID_IFrameTestObject, IID_IClassFactory, none.put_void()));
}

TEST_F(FrameTest, QueryInterfaceAnswersTheFrameInterfacesWithOneIdentity) {
  auto object = Create();
  ASSERT_TRUE(object);
  com_ptr<IUnknown> identity;
  ASSERT_EQ(S_OK, object->QueryInterface(IID_IUnknown, identity.put_void()));
  const IID* const answered[] = {&IID_IFrameTestObject, &IID_IDispatch, &IID_IConnectionPointContainer,
                                 &IID_IProvideClassInfo, &IID_IProvideClassInfo2};
  for (const IID* iid : answered) {
    com_ptr<IUnknown> itf;
    ASSERT_EQ(S_OK, object->QueryInterface(*iid, itf.put_void()));
    com_ptr<IUnknown> again;
    ASSERT_EQ(S_OK, itf->QueryInterface(IID_IUnknown, again.put_void()));
    // Every interface answers IUnknown with the same pointer, which is COM's identity rule.
    EXPECT_EQ(identity.get(), again.get());
  }
  const IID* const refused[] = {&IID_IConnectionPoint, &IID_IMarshal, &IID_IClassFactory,
                                &DIID__IFrameTestEvents, &IID_IPersist};
  for (const IID* iid : refused) {
    // Set to a non-null value first, so the check shows that a refused QueryInterface writes null.
    void* itf = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(*iid, &itf));
    EXPECT_EQ(nullptr, itf);
  }
}

TEST_F(FrameTest, DispatchGoesThroughTheEmbeddedTypeLibrary) {
  auto object = Create();
  ASSERT_TRUE(object);
  UINT count = 0;
  ASSERT_EQ(S_OK, object->GetTypeInfoCount(&count));
  EXPECT_EQ(1u, count);
  com_ptr<ITypeInfo> info;
  EXPECT_EQ(DISP_E_BADINDEX, object->GetTypeInfo(1, LOCALE_USER_DEFAULT, info.put()));
  ASSERT_EQ(S_OK, object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
  EXPECT_TRUE(IsEqualIID(IID_IFrameTestObject, attr->guid));
  info->ReleaseTypeAttr(attr);

  wchar_t callName[] = L"CALL";
  LPOLESTR names[] = {callName};
  DISPID id = 0;
  ASSERT_EQ(S_OK, object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  // "CALL" in capitals still resolves to DISPID 1; "Notify" is not a name on this interface.
  EXPECT_EQ(1, id);
  wchar_t notifyName[] = L"Notify";
  names[0] = notifyName;
  EXPECT_EQ(DISP_E_UNKNOWNNAME, object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, object->GetIDsOfNames(IID_IDispatch, names, 1, LOCALE_USER_DEFAULT, &id));
  EXPECT_EQ(E_POINTER, object->GetIDsOfNames(IID_NULL, nullptr, 1, LOCALE_USER_DEFAULT, &id));
  EXPECT_EQ(E_POINTER, object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, nullptr));
  EXPECT_EQ(E_POINTER, object->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, nullptr, nullptr,
                                      nullptr, nullptr));

  // Invoke as a script does, with only the method name: the optional parameters arrive as
  // VT_ERROR / DISP_E_PARAMNOTFOUND.
  unique_variant arg = Bstr(L"typeof");
  // Only the method name is passed; the handler answers with each parameter's type and value.
  DISPPARAMS params = {arg.get(), nullptr, 1, 0};
  unique_variant result;
  ASSERT_EQ(S_OK, object->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.get(),
                                 nullptr, nullptr));
  // 10 is VT_ERROR and 80020004 is DISP_E_PARAMNOTFOUND, once for each of the two left-out
  // parameters.
  EXPECT_EQ(L"10:80020004|10:80020004", BstrOf(*result.get()));
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, object->Invoke(1, IID_IDispatch, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                    &params, result.get(), nullptr, nullptr));

  // Three arguments, reversed in rgvarg.
  unique_variant args[3] = {I4(9), Bstr(L"x"), Bstr(L"TYPEOF")};
  // Shallow copies whose values args still owns; rgvarg[2] "TYPEOF" is the method, rgvarg[1] "x"
  // is param1 and rgvarg[0] 9 is param2, so the result "8|3" is VT_BSTR then VT_I4.
  VARIANT rgvarg[3] = {*args[0].get(), *args[1].get(), *args[2].get()};
  params = {rgvarg, nullptr, 3, 0};
  ASSERT_EQ(S_OK, object->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.get(),
                                 nullptr, nullptr));
  EXPECT_EQ(L"8|3", BstrOf(*result.get()));
}

TEST_F(FrameTest, ClassInfoNamesTheCoclassAndItsEvents) {
  const CLSID* const classes[] = {&CLSID_FrameTestObject, &CLSID_FrameTestFlashObject};
  for (const CLSID* clsid : classes) {
    auto object = Create(*clsid);
    ASSERT_TRUE(object);
    com_ptr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_IProvideClassInfo2, classInfo.put_void()));
    GUID guid{};
    // Only GUIDKIND_DEFAULT_SOURCE_DISP_IID is answered, with the events interface; the next kind
    // gives E_INVALIDARG and a null output pointer gives E_POINTER.
    ASSERT_EQ(S_OK, classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid));
    EXPECT_TRUE(IsEqualIID(DIID__IFrameTestEvents, guid));
    EXPECT_EQ(E_INVALIDARG, classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID + 1, &guid));
    EXPECT_EQ(E_POINTER, classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr));
    com_ptr<ITypeInfo> info;
    ASSERT_EQ(S_OK, classInfo->GetClassInfo(info.put()));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    EXPECT_EQ(TKIND_COCLASS, attr->typekind);
    // The class information is the coclass whose GUID is the CLSID the object was created from.
    EXPECT_TRUE(IsEqualCLSID(*clsid, attr->guid));
    info->ReleaseTypeAttr(attr);
  }
}

}  // namespace
