// zkdata.dll seen as its callers see it: loaded by path, objects made through its
// DllGetClassObject, every member called by v-table (and a few through IDispatch by name), and
// the client wrapper ZkDataRef on top.
#include <windows.h>

#include <gtest/gtest.h>
#include <oleauto.h>

#include <random>
#include <string>
#include <vector>

#include "test_paths.h"
#include "variant_holders.h"
#include "zkdata_ref.h"

namespace {

using qorvin::com_ptr;
using qorvin::unique_bstr;
using qorvin::unique_variant;
using qorvin::ZkDataModule;
using qorvin::ZkDataRef;

// Values the object leaves in the thread's last-error value; the tests read them back with
// GetLastError after a failed call.
constexpr DWORD kBadArgument = 20100001;
constexpr DWORD kBufferTooSmall = 20100006;
constexpr DWORD kNotImplemented = 20100013;
constexpr DWORD kEmptyStruct = 25000002;
constexpr DWORD kStreamFailure = 25000005;
constexpr DWORD kUnexpectedChar = 25000017;

class ZkDataCom : public ::testing::Test {
 protected:
  // The apartment is entered and the DLL loaded once for the whole suite; a failed load stops the
  // suite at the ASSERT.
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    module_ = new ZkDataModule;
    ASSERT_EQ(module_->Load((qorvin::testing::ModuleDir() + L"zkdata.dll").c_str()), S_OK);
  }
  // Teardown undoes set-up in reverse order: the module goes first, then COM.
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
    CoUninitialize();
  }

  // CreateObject yields IZkData; try_query moves to IZkData3 and gives an empty pointer if the
  // object lacks it.
  static com_ptr<IZkData3> New() {
    com_ptr<IZkData> obj;
    EXPECT_EQ(module_->CreateObject(obj.put()), S_OK);
    return obj.try_query<IZkData3>();
  }

  static ZkDataModule* module_;
};
ZkDataModule* ZkDataCom::module_ = nullptr;

// ---- small VARIANT helpers --------------------------------------------------------------------

VARIANT Int(VARTYPE vt, LONGLONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = vt;
  // Zeroing all 8 bytes first means a narrow member written below leaves no stale bytes in the
  // upper part of the union.
  V_I8(&v) = 0;
  switch (vt) {
    case VT_I1: V_I1(&v) = static_cast<CHAR>(value); break;
    case VT_UI1: V_UI1(&v) = static_cast<BYTE>(value); break;
    case VT_I2: V_I2(&v) = static_cast<SHORT>(value); break;
    case VT_UI2: V_UI2(&v) = static_cast<USHORT>(value); break;
    case VT_I4: V_I4(&v) = static_cast<LONG>(value); break;
    case VT_UI4: V_UI4(&v) = static_cast<ULONG>(value); break;
    case VT_INT: V_INT(&v) = static_cast<INT>(value); break;
    case VT_UINT: V_UINT(&v) = static_cast<UINT>(value); break;
    case VT_BOOL: V_BOOL(&v) = static_cast<VARIANT_BOOL>(value); break;
    // VT_R8 holds the number as a double; tests use it to see non-integers refused.
    case VT_R8: V_R8(&v) = static_cast<double>(value); break;
    default: V_I8(&v) = value; break;
  }
  return v;
}

// Holds a VT_BSTR or VT_ARRAY|VT_UI1 VARIANT for one call.
class Owned {
 public:
  // The unique_variant member owns the BSTR and frees it when the Owned goes.
  static Owned Text(const wchar_t* s) {
    Owned o;
    V_VT(o.v_.get()) = VT_BSTR;
    V_BSTR(o.v_.get()) = SysAllocString(s);
    return o;
  }
  static Owned Bytes(const std::string& bytes) {
    Owned o;
    // A zero-length vector is allowed; memcpy is skipped then because there is nothing to copy.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(sa, &data);
    if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(sa);
    V_VT(o.v_.get()) = VT_ARRAY | VT_UI1;
    V_ARRAY(o.v_.get()) = sa;
    return o;
  }
  static Owned Object(IUnknown* p, VARTYPE vt = VT_DISPATCH) {
    Owned o;
    V_VT(o.v_.get()) = vt;
    V_UNKNOWN(o.v_.get()) = p;
    // The AddRef pairs with the Release that the owning unique_variant does on destruction.
    if (p) p->AddRef();
    return o;
  }
  // Returns a bitwise copy, so the callee borrows the contents: the Owned temporary lives to the
  // end of the full call expression and frees them afterwards.
  operator VARIANT() const { return *v_.get(); }

 private:
  unique_variant v_;
};

// The BSTR is owned by holder; the returned pointer is borrowed from it.
BSTR Key(const wchar_t* s, unique_bstr* holder) {
  *holder = unique_bstr::attach(SysAllocString(s));
  return holder->get();
}

ULONG TypeOf(IZkData* p) {
  // 99 stays if the getter fails, so a failed read is visible in the assertion.
  ULONG t = 99;
  p->get_Type(&t);
  return t;
}
ULONG SizeOf(IZkData* p) {
  ULONG s = 99;
  p->get_Size(&s);
  return s;
}
ULONG SubTypeOf(IZkData3* p) {
  ULONG s = 99;
  p->get_SubType(&s);
  return s;
}
// Empty unless the variant holds a non-null dispatch that answers IID_IZkData3.
com_ptr<IZkData3> AsZk(VARIANT* v) {
  com_ptr<IZkData3> out;
  if (V_VT(v) == VT_DISPATCH && V_DISPATCH(v)) V_DISPATCH(v)->QueryInterface(IID_IZkData3, out.put_void());
  return out;
}
// get_Map creates a missing key, so this both looks up and adds.
com_ptr<IZkData3> MapChild(IZkData* p, const wchar_t* key) {
  unique_bstr k;
  unique_variant v;
  EXPECT_EQ(p->get_Map(Key(key, &k), v.put()), S_OK);
  return AsZk(v.get());
}
com_ptr<IZkData3> ListChild(IZkData* p, ULONG index) {
  unique_variant v;
  EXPECT_EQ(p->get_List(index, v.put()), S_OK);
  return AsZk(v.get());
}
ULONGLONG IntOf(IZkData* p) {
  ULONGLONG v = 0;
  p->CppGetInt(&v);
  return v;
}
std::string BytesOf(IZkData* p) {
  BYTE* data = nullptr;
  ULONG size = 0;
  if (FAILED(p->CppGetBuffer(&data, &size))) return "<not STR>";
  return std::string(reinterpret_cast<char*>(data), size);
}
// The first call, with no buffer, only learns the size; the second encodes into a buffer of that
// size. The error is read right after the second call, and an empty string comes back on failure.
std::string Encode(IZkData* p, DWORD* error) {
  ULONG size = 0;
  SetLastError(0);
  p->CppEncode(nullptr, &size);
  std::string out(size, '\0');
  const HRESULT hr = p->CppEncode(reinterpret_cast<BYTE*>(&out[0]), &size);
  *error = GetLastError();
  return SUCCEEDED(hr) ? out.substr(0, size) : std::string();
}
// strtol skips the spaces and reads each hex pair as one byte; parsing stops at the first token
// that is not a number.
std::string Hex(const char* hex) {
  std::string out;
  for (const char* p = hex; *p;) {
    char* end = nullptr;
    const long v = strtol(p, &end, 16);
    if (end == p) break;
    out.push_back(static_cast<char>(v));
    p = end;
  }
  return out;
}

// ---- the DLL and the object's identity --------------------------------------------------------

TEST_F(ZkDataCom, ExportsAnswerAsANeverRegisteredServer) {
  HMODULE dll = module_->module();
  auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
  auto unreg = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "DllUnregisterServer")));
  auto can_unload = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  auto get_class = reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  ASSERT_TRUE(reg && unreg && can_unload && get_class);
  // Registration is not offered: objects are only made through DllGetClassObject after loading the
  // DLL by path.
  EXPECT_EQ(reg(), E_NOTIMPL);
  EXPECT_EQ(unreg(), E_NOTIMPL);

  com_ptr<IClassFactory> other;
  // Only CLSID_ZkData is served; any other class id, here an interface id, is refused.
  EXPECT_EQ(get_class(IID_IZkData, IID_IClassFactory, other.put_void()), CLASS_E_CLASSNOTAVAILABLE);

  // The module may unload only while no object, child object, held class factory or server lock
  // remains.
  EXPECT_EQ(can_unload(), S_OK);
  {
    com_ptr<IZkData3> obj = New();
    com_ptr<IZkData3> child = MapChild(obj.get(), L"k");
    EXPECT_EQ(can_unload(), S_FALSE);
    obj.reset();
    EXPECT_EQ(can_unload(), S_FALSE);  // the child object still lives
  }
  EXPECT_EQ(can_unload(), S_OK);
  com_ptr<IClassFactory> factory;
  ASSERT_EQ(get_class(CLSID_ZkData, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(can_unload(), S_FALSE);  // a held class object keeps the module
  // LockServer(TRUE) keeps the module after the factory is released; a second factory is needed to
  // take the lock off.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.reset();
  EXPECT_EQ(can_unload(), S_FALSE);
  ASSERT_EQ(get_class(CLSID_ZkData, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  EXPECT_EQ(can_unload(), S_OK);
}

TEST_F(ZkDataCom, InterfacesShareOneVtableExceptSelfCoding) {
  com_ptr<IZkData3> obj = New();
  void* p1 = nullptr;
  void* p2 = nullptr;
  void* pd = nullptr;
  void* ps = nullptr;
  ASSERT_EQ(obj->QueryInterface(IID_IZkData, &p1), S_OK);
  ASSERT_EQ(obj->QueryInterface(IID_IZkData2, &p2), S_OK);
  ASSERT_EQ(obj->QueryInterface(IID_IDispatch, &pd), S_OK);
  ASSERT_EQ(obj->QueryInterface(IID_IZkSelfCoding, &ps), S_OK);
  // IZkData, IZkData2, IZkData3 and IDispatch share one pointer, while IZkSelfCoding is a separate
  // sub-object whose IUnknown still gives the same identity.
  EXPECT_EQ(p1, obj.get());
  EXPECT_EQ(p2, obj.get());
  EXPECT_EQ(pd, obj.get());
  EXPECT_NE(ps, obj.get());
  com_ptr<IUnknown> u1, u2;
  obj->QueryInterface(IID_IUnknown, u1.put_void());
  static_cast<IUnknown*>(ps)->QueryInterface(IID_IUnknown, u2.put_void());
  EXPECT_EQ(u1.get(), u2.get());
  // The raw pointers from QueryInterface each hold a reference, released here by hand.
  for (void* p : {p1, p2, pd, ps}) static_cast<IUnknown*>(p)->Release();
  com_ptr<IPersist> none;
  EXPECT_EQ(obj->QueryInterface(IID_IPersist, none.put_void()), E_NOINTERFACE);
}

TEST_F(ZkDataCom, VtableSlotsFollowTheMemberTable) {
  // Outside callers bind by slot: IUnknown 0-2, IDispatch 3-6, then the members in order.
  com_ptr<IZkData3> obj = New();
  void** vtable = *reinterpret_cast<void***>(obj.get());
  using SetU4 = HRESULT(STDMETHODCALLTYPE*)(IZkData3*, ULONG);
  using GetU4 = HRESULT(STDMETHODCALLTYPE*)(IZkData3*, ULONG*);
  using SetU8 = HRESULT(STDMETHODCALLTYPE*)(IZkData3*, ULONGLONG);
  using SetA = HRESULT(STDMETHODCALLTYPE*)(IZkData3*, LPSTR);
  using Op2 = HRESULT(STDMETHODCALLTYPE*)(IZkData3*, ULONG, ULONG);
  // Member numbers count from 1 after the 7 IUnknown and IDispatch slots: member 1 is vtable[7],
  // so slot(5), the Type put, is vtable[11].
  auto slot = [&](int member) { return vtable[7 + member - 1]; };
  ASSERT_EQ(reinterpret_cast<SetU4>(slot(5))(obj.get(), 4), S_OK);  // Type put
  ULONG type = 0;
  ASSERT_EQ(reinterpret_cast<GetU4>(slot(4))(obj.get(), &type), S_OK);  // Type get
  EXPECT_EQ(type, 4u);
  ASSERT_EQ(reinterpret_cast<SetU8>(slot(30))(obj.get(), 77), S_OK);  // CppSetInt
  EXPECT_EQ(IntOf(obj.get()), 77u);
  ASSERT_EQ(reinterpret_cast<SetU4>(slot(26))(obj.get(), 2), S_OK);  // Format put
  EXPECT_EQ(reinterpret_cast<GetU4>(slot(25))(obj.get(), &type), S_OK);
  EXPECT_EQ(type, 2u);
  char text[] = "abc";
  ASSERT_EQ(reinterpret_cast<SetA>(slot(42))(obj.get(), text), S_OK);  // CppSetTextA
  EXPECT_EQ(BytesOf(obj.get()), "abc");
  ULONG sub = 0;
  ASSERT_EQ(reinterpret_cast<GetU4>(slot(43))(obj.get(), &sub), S_OK);  // SubType get
  // Text set through CppSetTextA gets sub type 12; raw buffers get 11.
  EXPECT_EQ(sub, 12u);
  ASSERT_EQ(reinterpret_cast<SetU4>(slot(44))(obj.get(), 11), S_OK);  // SubType put
  EXPECT_EQ(SubTypeOf(obj.get()), 11u);
  SetLastError(0);
  // Reserved members answer E_FAIL and leave kNotImplemented as the last error.
  EXPECT_EQ(reinterpret_cast<Op2>(slot(46))(obj.get(), 1, 2), E_FAIL);  // ReservedOp2
  EXPECT_EQ(GetLastError(), kNotImplemented);
  SetLastError(0);
  EXPECT_EQ(obj->ReservedOp1(1), E_FAIL);
  EXPECT_EQ(GetLastError(), kNotImplemented);
}

// An outer object that aggregates a ZkData and hands out its interfaces.
class Outer final : public IUnknown {
 public:
  // Only IUnknown is answered by the outer; every other interface is asked of the inner object's
  // non-delegating IUnknown.
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, out);
  }
  // The counts never free anything because Outer lives on the stack; refs only lets the test see
  // where references land.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  LONG refs = 1;
  com_ptr<IUnknown> inner;
};

TEST_F(ZkDataCom, AggregatedObjectDelegatesIdentityToItsOuter) {
  com_ptr<IClassFactory> factory;
  auto get_class = reinterpret_cast<LPFNGETCLASSOBJECT>(
      reinterpret_cast<void*>(GetProcAddress(module_->module(), "DllGetClassObject")));
  ASSERT_EQ(get_class(CLSID_ZkData, IID_IClassFactory, factory.put_void()), S_OK);
  Outer outer;
  com_ptr<IZkData> wrong;
  // Under aggregation the factory hands out only IUnknown; asking for IZkData with an outer gives
  // CLASS_E_NOAGGREGATION.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IZkData, wrong.put_void()), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, outer.inner.put_void()), S_OK);

  IZkData* zk = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IZkData, reinterpret_cast<void**>(&zk)), S_OK);
  // QueryInterface through the inner added its reference to the outer, raising refs from 1 to 2.
  EXPECT_EQ(outer.refs, 2);  // the reference went to the outer object
  IUnknown* identity = nullptr;
  ASSERT_EQ(zk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  // Value get of a NONE node hands out the object itself: the outer's identity.
  unique_variant self;
  // Reading the Value of a NONE node returns the object itself, and its IUnknown is again the
  // outer's.
  ASSERT_EQ(zk->get_Value(self.put()), S_OK);
  com_ptr<IUnknown> self_identity;
  V_DISPATCH(self.get())->QueryInterface(IID_IUnknown, self_identity.put_void());
  EXPECT_EQ(self_identity.get(), static_cast<IUnknown*>(&outer));
  self_identity.reset();
  self.reset();
  // The aggregated object's node still copies like any other ZkData.
  ASSERT_EQ(zk->CppSetInt(5), S_OK);
  com_ptr<IZkData3> copy = New();
  // put_Value with the aggregated object as source copies its node like any other ZkData.
  EXPECT_EQ(copy->put_Value(Owned::Object(zk)), S_OK);
  EXPECT_EQ(IntOf(copy.get()), 5u);
  zk->Release();
  // Releasing zk brings refs back to 1, since every reference went to the outer.
  EXPECT_EQ(outer.refs, 1);
  // The inner is released while the outer it points to is still alive.
  outer.inner.reset();
}

// ---- values -----------------------------------------------------------------------------------

TEST_F(ZkDataCom, ValuePutSetsTypeAndSubTypeFromTheVariant) {
  // VT_INT maps to 5 like VT_I4, and VT_UINT to 6 like VT_UI4. Values are stored as 64 bits with
  // signed ones sign-extended, so -2 from VT_I2 is stored as ~1.
  const struct {
    VARTYPE vt;
    LONGLONG value;
    ULONG sub;
    ULONGLONG stored;
  } cases[] = {
      {VT_I1, -1, 1, ~0ULL},
      {VT_UI1, 255, 2, 255},
      {VT_I2, -2, 3, ~1ULL},
      {VT_UI2, 65535, 4, 65535},
      {VT_I4, -3, 5, ~2ULL},
      {VT_INT, -3, 5, ~2ULL},
      {VT_UI4, 0xFFFFFFFF, 6, 0xFFFFFFFFULL},
      {VT_UINT, 7, 6, 7},
      {VT_I8, -4, 9, ~3ULL},
      {VT_UI8, -1, 10, ~0ULL},
  };
  for (const auto& c : cases) {
    com_ptr<IZkData3> obj = New();
    ASSERT_EQ(obj->put_Value(Int(c.vt, c.value)), S_OK) << c.vt;
    // Type 2 is INT, whatever the variant width.
    EXPECT_EQ(TypeOf(obj.get()), 2u);
    EXPECT_EQ(SubTypeOf(obj.get()), c.sub) << c.vt;
    EXPECT_EQ(IntOf(obj.get()), c.stored) << c.vt;
  }
}

// Reading maps sub types 7 and 8 to VT_INT and VT_UINT, so an integer put as VT_INT (sub 5) reads
// back as VT_I4.
TEST_F(ZkDataCom, ValueGetReturnsTheVariantTypeOfTheSubType) {
  const struct {
    ULONG sub;
    VARTYPE vt;
  } cases[] = {{1, VT_I1}, {2, VT_UI1}, {3, VT_I2}, {4, VT_UI2}, {5, VT_I4},  {6, VT_UI4},
               {7, VT_INT}, {8, VT_UINT}, {9, VT_I8}, {10, VT_UI8}};
  for (const auto& c : cases) {
    com_ptr<IZkData3> obj = New();
    ASSERT_EQ(obj->CppSetInt(0x1FF), S_OK);
    ASSERT_EQ(obj->put_SubType(c.sub), S_OK);
    unique_variant v;
    ASSERT_EQ(obj->get_Value(v.put()), S_OK);
    EXPECT_EQ(v.vt(), c.vt) << c.sub;
  }
  // Sub type 0 (a converted node) reads as VT_INT with the low 32 bits.
  com_ptr<IZkData3> obj = New();
  // put_Type(2) on a new node gives an INT with sub type 0.
  ASSERT_EQ(obj->put_Type(2), S_OK);
  unique_variant v;
  ASSERT_EQ(obj->get_Value(v.put()), S_OK);
  EXPECT_EQ(v.vt(), VT_INT);

  // Containers and NONE read as the object itself.
  ASSERT_EQ(obj->put_Type(3), S_OK);
  ASSERT_EQ(obj->get_Value(v.put()), S_OK);
  ASSERT_EQ(v.vt(), VT_DISPATCH);
  EXPECT_EQ(V_DISPATCH(v.get()), static_cast<IDispatch*>(obj.get()));
}

TEST_F(ZkDataCom, BufferIsAByteArrayUntilItsSubTypeSaysText) {
  com_ptr<IZkData3> obj = New();
  BYTE bytes[] = {'h', 'i'};
  // A raw buffer gets sub type 11 and reads as a one-dimensional byte array.
  ASSERT_EQ(obj->CppSetBuffer(bytes, 2), S_OK);
  unique_variant v;
  ASSERT_EQ(obj->get_Value(v.put()), S_OK);
  ASSERT_EQ(v.vt(), VT_ARRAY | VT_UI1);
  EXPECT_EQ(V_ARRAY(v.get())->rgsabound[0].cElements, 2u);
  // With sub type 12 the stored bytes are read as text and returned as a BSTR.
  ASSERT_EQ(obj->put_SubType(12), S_OK);
  ASSERT_EQ(obj->get_Value(v.put()), S_OK);
  ASSERT_EQ(v.vt(), VT_BSTR);
  EXPECT_STREQ(V_BSTR(v.get()), L"hi");
  // Sub type rules: INT 1-10, STR 11-12, nothing for other types.
  EXPECT_EQ(obj->put_SubType(5), E_INVALIDARG);
  ASSERT_EQ(obj->put_Type(2), S_OK);
  EXPECT_EQ(obj->put_SubType(11), E_INVALIDARG);
  EXPECT_EQ(obj->put_SubType(10), S_OK);
  ASSERT_EQ(obj->put_Type(4), S_OK);
  EXPECT_EQ(obj->put_SubType(1), E_INVALIDARG);
}

TEST_F(ZkDataCom, ValuePutRefusesOtherVariantsAndLeavesTheNode) {
  com_ptr<IZkData3> obj = New();
  // Each refusal below must leave this INT 42 of sub type 5 untouched.
  ASSERT_EQ(obj->put_Value(Int(VT_I4, 42)), S_OK);
  EXPECT_EQ(obj->put_Value(Int(VT_BOOL, VARIANT_TRUE)), E_INVALIDARG);
  EXPECT_EQ(obj->put_Value(Int(VT_R8, 1)), E_INVALIDARG);
  EXPECT_EQ(obj->put_Value(Owned::Object(nullptr)), E_INVALIDARG);
  // An object that is not a ZkData, and one that claims IZkData but is not this library's.
  struct Foreign final : IUnknown {
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
      if (riid == IID_IUnknown || (claims && riid == IID_IZkData)) {
        *out = this;
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // Fixed counts, because the object lives on the stack and must not be freed.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    bool claims = false;
  } foreign;
  EXPECT_EQ(obj->put_Value(Owned::Object(&foreign, VT_UNKNOWN)), E_INVALIDARG);
  foreign.claims = true;
  EXPECT_EQ(obj->put_Value(Owned::Object(&foreign, VT_UNKNOWN)), E_INVALIDARG);
  EXPECT_EQ(IntOf(obj.get()), 42u);
  EXPECT_EQ(SubTypeOf(obj.get()), 5u);

  // VT_EMPTY clears but keeps the type; a byte array keeps a STR's sub type.
  ASSERT_EQ(obj->put_Value(VARIANT{}), S_OK);
  EXPECT_EQ(TypeOf(obj.get()), 2u);
  EXPECT_EQ(IntOf(obj.get()), 0u);
  ASSERT_EQ(obj->put_Value(Owned::Text(L"t")), S_OK);
  // A byte array written to a text STR replaces only the bytes; the sub type stays 12.
  ASSERT_EQ(obj->put_Value(Owned::Bytes("xyz")), S_OK);
  EXPECT_EQ(SubTypeOf(obj.get()), 12u);
  EXPECT_EQ(BytesOf(obj.get()), "xyz");
  // On a map (type 4) the same put succeeds, and the sub type then reads 0.
  ASSERT_EQ(obj->put_Type(4), S_OK);
  ASSERT_EQ(obj->put_Value(Owned::Bytes("q")), S_OK);
  EXPECT_EQ(SubTypeOf(obj.get()), 0u);
}

// The copy carries the value, the flags and the format, and later changes to src do not reach dst.
TEST_F(ZkDataCom, ValuePutOfAnotherObjectCopiesDeeplyAndNeverShares) {
  com_ptr<IZkData3> src = New();
  unique_bstr k;
  ASSERT_EQ(src->put_Map(Key(L"a", &k), Int(VT_UI2, 7)), S_OK);
  ASSERT_EQ(src->put_Flag(4, VARIANT_TRUE), S_OK);
  ASSERT_EQ(src->put_Format(0), S_OK);
  com_ptr<IZkData3> dst = New();
  ASSERT_EQ(dst->put_Value(Owned::Object(src.get())), S_OK);
  BOOL flag = FALSE;
  dst->get_Flag(4, &flag);
  EXPECT_TRUE(flag);
  ULONG format = 9;
  dst->get_Format(&format);
  EXPECT_EQ(format, 0u);
  ASSERT_EQ(src->put_Map(Key(L"a", &k), Int(VT_UI2, 8)), S_OK);
  EXPECT_EQ(IntOf(MapChild(dst.get(), L"a").get()), 7u);
  EXPECT_EQ(SubTypeOf(MapChild(dst.get(), L"a").get()), 4u);

  // A tree put into its own child: the child takes a copy of the tree as it was.
  com_ptr<IZkData3> child = MapChild(src.get(), L"a");
  ASSERT_EQ(child->put_Value(Owned::Object(src.get())), S_OK);
  EXPECT_EQ(TypeOf(child.get()), 4u);
  EXPECT_EQ(IntOf(MapChild(child.get(), L"a").get()), 8u);
}

TEST_F(ZkDataCom, IsEqualComparesWithNarrowerVariantsAndOtherTrees) {
  com_ptr<IZkData3> si8 = New(), ui32 = New(), wide = New();
  ASSERT_EQ(si8->put_Value(Int(VT_I1, -1)), S_OK);
  ASSERT_EQ(ui32->put_Value(Int(VT_UI4, 0xFFFFFFFF)), S_OK);
  ASSERT_EQ(wide->put_Value(Int(VT_I4, 511)), S_OK);
  const struct {
    IZkData3* node;
    VARIANT v;
    BOOL equal;
  } cases[] = {
      {si8.get(), Int(VT_I1, -1), TRUE},
      {ui32.get(), Int(VT_I4, -1), TRUE},
      {wide.get(), Int(VT_UI1, 255), TRUE},  // only the low 8 bits count
      {wide.get(), Int(VT_I2, 511), TRUE},
      {wide.get(), Int(VT_I8, 511), TRUE},
      {wide.get(), Int(VT_I8, 255), FALSE},
      {ui32.get(), Int(VT_I8, -1), FALSE},  // 64-bit compares all bits
      {wide.get(), Int(VT_R8, 511), FALSE},
      {wide.get(), Int(VT_BOOL, 1), FALSE},
  };
  for (const auto& c : cases) {
    // 7 is neither TRUE nor FALSE, so a result left unwritten fails the check.
    BOOL equal = 7;
    EXPECT_EQ(c.node->IsEqual(c.v, &equal), S_OK);
    EXPECT_EQ(equal, c.equal) << V_VT(&c.v);
  }

  com_ptr<IZkData3> text = New();
  // Text compares equal both to the same BSTR and to its UTF-8 bytes as a byte array.
  ASSERT_EQ(text->CppSetText(const_cast<LPWSTR>(L"中文")), S_OK);
  BOOL equal = FALSE;
  text->IsEqual(Owned::Text(L"中文"), &equal);
  EXPECT_TRUE(equal);
  text->IsEqual(Owned::Bytes("\xE4\xB8\xAD\xE6\x96\x87"), &equal);
  EXPECT_TRUE(equal);

  // Maps with the same pairs in different orders are equal.
  com_ptr<IZkData3> m1 = New(), m2 = New();
  unique_bstr k;
  m1->put_Map(Key(L"a", &k), Int(VT_I4, 1));
  m1->put_Map(Key(L"b", &k), Owned::Text(L"x"));
  m2->put_Map(Key(L"b", &k), Owned::Text(L"x"));
  m2->put_Map(Key(L"a", &k), Int(VT_UI8, 1));
  m1->IsEqual(Owned::Object(m2.get()), &equal);
  EXPECT_TRUE(equal);
  m2->put_Map(Key(L"c", &k), Int(VT_I4, 1));
  m1->IsEqual(Owned::Object(m2.get()), &equal);
  EXPECT_FALSE(equal);
}

// ---- maps -------------------------------------------------------------------------------------

TEST_F(ZkDataCom, ReadingAMapKeyCreatesItAndConvertsTheNode) {
  com_ptr<IZkData3> obj = New();
  // Reading a map key on a STR turns the node into a map and drops the text.
  ASSERT_EQ(obj->CppSetText(const_cast<LPWSTR>(L"discarded")), S_OK);
  com_ptr<IZkData3> child = MapChild(obj.get(), L"new");
  ASSERT_TRUE(child);
  EXPECT_EQ(TypeOf(child.get()), 0u);
  EXPECT_EQ(TypeOf(obj.get()), 4u);
  EXPECT_EQ(SizeOf(obj.get()), 1u);
  // The child object shares the node with the tree.
  ASSERT_EQ(child->put_Value(Int(VT_I4, 9)), S_OK);
  EXPECT_EQ(IntOf(MapChild(obj.get(), L"new").get()), 9u);

  unique_bstr k;
  unique_variant v;
  // Empty and null keys are refused.
  EXPECT_EQ(obj->get_Map(Key(L"", &k), v.put()), E_INVALIDARG);
  EXPECT_EQ(obj->put_Map(nullptr, Int(VT_I4, 1)), E_INVALIDARG);
  // A failed put into a new key keeps the key.
  EXPECT_EQ(obj->put_Map(Key(L"kept", &k), Int(VT_R8, 1)), E_INVALIDARG);
  EXPECT_EQ(SizeOf(obj.get()), 2u);
}

TEST_F(ZkDataCom, MapInsertEraseAndPositionalAccess) {
  com_ptr<IZkData3> obj = New();
  unique_bstr k;
  ASSERT_EQ(obj->put_Map(Key(L"a", &k), Int(VT_I4, 1)), S_OK);
  ASSERT_EQ(obj->put_Map(Key(L"c", &k), Int(VT_I4, 3)), S_OK);
  // An index past the count, a key that already exists and an empty key are each refused, leaving
  // the size at 2.
  EXPECT_EQ(obj->MapInsert(3, Key(L"x", &k), Int(VT_I4, 0)), E_INVALIDARG);
  EXPECT_EQ(obj->MapInsert(0, Key(L"a", &k), Int(VT_I4, 0)), E_INVALIDARG);
  EXPECT_EQ(obj->MapInsert(0, Key(L"", &k), Int(VT_I4, 0)), E_INVALIDARG);
  EXPECT_EQ(SizeOf(obj.get()), 2u);
  ASSERT_EQ(obj->MapInsert(2, Key(L"d", &k), Int(VT_I4, 4)), S_OK);  // index == count appends
  ASSERT_EQ(obj->MapInsert(1, Key(L"b", &k), Int(VT_I4, 2)), S_OK);
  // The put's result comes back, and the inserted key stays.
  EXPECT_EQ(obj->MapInsert(0, Key(L"z", &k), Int(VT_BOOL, 0)), E_INVALIDARG);
  ASSERT_EQ(obj->MapErase(Key(L"z", &k)), S_OK);
  EXPECT_EQ(obj->MapErase(Key(L"z", &k)), E_INVALIDARG);

  const wchar_t* expected[] = {L"a", L"b", L"c", L"d"};
  ASSERT_EQ(SizeOf(obj.get()), 4u);
  // After the inserts the order is a, b, c, d with values 1 to 4.
  for (ULONG i = 0; i < 4; ++i) {
    unique_bstr key;
    unique_variant v;
    ASSERT_EQ(obj->MapGetItem(i, key.put(), v.put()), S_OK);
    EXPECT_STREQ(key.get(), expected[i]);
    EXPECT_EQ(IntOf(AsZk(v.get()).get()), i + 1);
  }
  unique_bstr key;
  EXPECT_EQ(obj->MapGetKey(4, key.put()), E_INVALIDARG);
  unique_variant v;
  EXPECT_EQ(obj->MapGetItem(4, key.put(), v.put()), E_INVALIDARG);
  // An out-of-range index leaves the key output null.
  EXPECT_EQ(key.get(), nullptr);

  // The empty narrow key exists but has no BSTR form.
  ASSERT_EQ(obj->CppSetMapItem(const_cast<LPSTR>(""), Int(VT_I4, 5)), S_OK);
  EXPECT_EQ(obj->MapGetKey(4, key.put()), E_FAIL);
}

TEST_F(ZkDataCom, BstrKeysTravelAsGbkAndNarrowKeysAsGiven) {
  com_ptr<IZkData3> obj = New();
  unique_bstr k;
  ASSERT_EQ(obj->put_Map(Key(L"游戏", &k), Int(VT_I4, 1)), S_OK);
  // A BSTR key is stored as its GBK bytes, so the narrow lookup finds it by those bytes, and
  // MapGetKey converts it back.
  EXPECT_EQ(obj->CppIsMapKeyExist(const_cast<LPSTR>("\xD3\xCE\xCF\xB7")), S_OK);  // GBK bytes
  unique_bstr key;
  ASSERT_EQ(obj->MapGetKey(0, key.put()), S_OK);
  EXPECT_STREQ(key.get(), L"游戏");
  BOOL exists = FALSE;
  ASSERT_EQ(obj->MapIsKeyExist(Key(L"游戏", &k), &exists), S_OK);
  EXPECT_TRUE(exists);

  // Key tests never convert.
  com_ptr<IZkData3> list = New();
  ASSERT_EQ(list->put_Type(3), S_OK);
  // On a list the wide test answers S_OK with FALSE and the narrow one S_FALSE; neither turns the
  // node into a map, though an empty key is still refused.
  ASSERT_EQ(list->MapIsKeyExist(Key(L"a", &k), &exists), S_OK);
  EXPECT_FALSE(exists);
  EXPECT_EQ(list->CppIsMapKeyExist(const_cast<LPSTR>("a")), S_FALSE);
  EXPECT_EQ(list->MapIsKeyExist(Key(L"", &k), &exists), E_INVALIDARG);
  EXPECT_EQ(TypeOf(list.get()), 3u);
}

// ---- lists ------------------------------------------------------------------------------------

TEST_F(ZkDataCom, ListGrowsToTheIndexWithNoneElements) {
  com_ptr<IZkData3> obj = New();
  // Reading index 5 of a NONE node makes it a list of 6 NONE elements.
  com_ptr<IZkData3> fifth = ListChild(obj.get(), 5);
  ASSERT_TRUE(fifth);
  EXPECT_EQ(TypeOf(obj.get()), 3u);
  EXPECT_EQ(SizeOf(obj.get()), 6u);
  for (ULONG i = 0; i < 6; ++i) EXPECT_EQ(TypeOf(ListChild(obj.get(), i).get()), 0u);
  ASSERT_EQ(obj->put_List(7, Int(VT_I4, 3)), S_OK);
  EXPECT_EQ(SizeOf(obj.get()), 8u);
  EXPECT_EQ(IntOf(ListChild(obj.get(), 7).get()), 3u);

  // New elements are NONE, not copies of the item template.
  ASSERT_EQ(obj->put_ListItemType(Int(VT_UI1, 1)), S_OK);
  EXPECT_EQ(TypeOf(ListChild(obj.get(), 8).get()), 0u);
  unique_variant tmpl;
  ASSERT_EQ(obj->get_ListItemType(tmpl.put()), S_OK);
  EXPECT_EQ(SubTypeOf(AsZk(tmpl.get()).get()), 2u);
}

TEST_F(ZkDataCom, HugeListIndexesReachASpareNodeOutsideTheList) {
  com_ptr<IZkData3> obj = New();
  ASSERT_EQ(obj->put_List(0, Int(VT_I4, 1)), S_OK);
  // At 0x1FFFFFFF and above, put and get reach one spare node outside the list: both calls succeed
  // and the list keeps its single element.
  ASSERT_EQ(obj->put_List(0x1FFFFFFF, Int(VT_I4, 2)), S_OK);
  ASSERT_EQ(obj->put_List(0xFFFFFFFF, Int(VT_I4, 3)), S_OK);
  com_ptr<IZkData3> spare = ListChild(obj.get(), 0x1FFFFFFF);
  ASSERT_TRUE(spare);
  EXPECT_EQ(SizeOf(obj.get()), 1u);
  EXPECT_EQ(IntOf(ListChild(obj.get(), 0).get()), 1u);
}

TEST_F(ZkDataCom, SparseListIndexesAreRefusedAndLeaveTheListAlone) {
  com_ptr<IZkData3> obj = New();
  ASSERT_EQ(obj->put_List(2, Int(VT_I4, 1)), S_OK);
  // Far past the end (a script writing a[50000000]) but below the spare-node limit.
  for (ULONG index : {ULONG{50000000}, ULONG{3 + 0x100000}, ULONG{0x1FFFFFFE}}) {
    EXPECT_EQ(obj->put_List(index, Int(VT_I4, 2)), E_INVALIDARG) << index;
    unique_variant out;
    EXPECT_EQ(obj->get_List(index, out.put()), E_INVALIDARG) << index;
    // A refused read leaves the output VT_EMPTY.
    EXPECT_EQ(V_VT(out.get()), VT_EMPTY);
    EXPECT_EQ(SizeOf(obj.get()), 3u) << index;
  }
  // A gap below the limit still grows the list densely.
  ASSERT_EQ(obj->put_List(2 + 0x100000, Int(VT_I4, 3)), S_OK);
  EXPECT_EQ(SizeOf(obj.get()), 3u + 0x100000);
  EXPECT_EQ(IntOf(ListChild(obj.get(), 2).get()), 1u);
}

TEST_F(ZkDataCom, ListInsertAndEraseCheckTheirIndex) {
  com_ptr<IZkData3> obj = New();
  // Inserting past the end (1 into an empty list) is refused.
  EXPECT_EQ(obj->ListInsert(1, Int(VT_I4, 0)), E_INVALIDARG);
  ASSERT_EQ(obj->ListInsert(0, Int(VT_I4, 2)), S_OK);
  ASSERT_EQ(obj->ListInsert(0, Int(VT_I4, 1)), S_OK);
  // The R8 put fails, yet ListInsert reports S_OK and leaves a NONE element at index 2, unlike
  // MapInsert, which returns the put's error.
  ASSERT_EQ(obj->ListInsert(2, Int(VT_R8, 3)), S_OK);  // the failed put is not reported
  ASSERT_EQ(SizeOf(obj.get()), 3u);
  EXPECT_EQ(IntOf(ListChild(obj.get(), 0).get()), 1u);
  EXPECT_EQ(TypeOf(ListChild(obj.get(), 2).get()), 0u);
  // With 3 elements, index 3 is out of range for erase.
  EXPECT_EQ(obj->ListErase(3), E_INVALIDARG);
  ASSERT_EQ(obj->ListErase(0), S_OK);
  EXPECT_EQ(IntOf(ListChild(obj.get(), 0).get()), 2u);
}

TEST_F(ZkDataCom, DetachedChildrenLiveOnWithTheirObject) {
  com_ptr<IZkData3> obj = New();
  com_ptr<IZkData3> child = ListChild(obj.get(), 0);
  ASSERT_EQ(child->CppSetInt(11), S_OK);
  // Erasing the element and releasing the parent leave the child object still holding its node.
  ASSERT_EQ(obj->ListErase(0), S_OK);
  obj.reset();
  EXPECT_EQ(IntOf(child.get()), 11u);
}

// ---- scalars, flags, format ------------------------------------------------------------------

TEST_F(ZkDataCom, FlagPutSetsOnlyWithVariantTrue) {
  com_ptr<IZkData3> obj = New();
  BOOL on = FALSE;
  // Mask 0x6 sets bits 2 and 4 at once; only VARIANT_TRUE (-1) sets, and any other value clears
  // the masked bits.
  ASSERT_EQ(obj->put_Flag(0x6, VARIANT_TRUE), S_OK);
  obj->get_Flag(0x2, &on);
  EXPECT_TRUE(on);
  ASSERT_EQ(obj->put_Flag(0x2, 1), S_OK);  // 1 is not VARIANT_TRUE: clears
  obj->get_Flag(0x2, &on);
  EXPECT_FALSE(on);
  obj->get_Flag(0x4, &on);
  EXPECT_TRUE(on);
}

TEST_F(ZkDataCom, FormatPutAcceptsKnownFormatsInTheLowByte) {
  com_ptr<IZkData3> obj = New();
  ULONG format = 0;
  obj->get_Format(&format);
  EXPECT_EQ(format, 1u);  // XML by default
  // Only the low byte is checked and kept: 0x102 is accepted as 2, as the read after the loop
  // shows, while 6, 254 and 0x106 (low byte 6) are refused. Accepted values are 0 to 5 and 255.
  for (ULONG ok : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 0x102u}) EXPECT_EQ(obj->put_Format(ok), S_OK) << ok;
  obj->get_Format(&format);
  EXPECT_EQ(format, 2u);
  for (ULONG bad : {6u, 254u, 0x106u}) EXPECT_EQ(obj->put_Format(bad), E_INVALIDARG) << bad;
}

TEST_F(ZkDataCom, CppIntegerAndTextAccess) {
  com_ptr<IZkData3> obj = New();
  // Text set on a node reads as the integer of its leading digits: "123abc" gives 123 and "-5"
  // gives ~4, its two's complement.
  ASSERT_EQ(obj->CppSetTextA(const_cast<LPSTR>("123abc")), S_OK);
  EXPECT_EQ(IntOf(obj.get()), 123u);
  ASSERT_EQ(obj->CppSetTextA(const_cast<LPSTR>("-5")), S_OK);
  EXPECT_EQ(IntOf(obj.get()), ~4ULL);
  ASSERT_EQ(obj->put_Type(3), S_OK);
  ULONGLONG v = 9;
  // On a list the scalar getters fail with E_UNEXPECTED and still clear their outputs.
  EXPECT_EQ(obj->CppGetInt(&v), E_UNEXPECTED);
  EXPECT_EQ(v, 0u);
  BYTE* buffer = reinterpret_cast<BYTE*>(1);
  ULONG size = 9;
  EXPECT_EQ(obj->CppGetBuffer(&buffer, &size), E_UNEXPECTED);
  EXPECT_EQ(buffer, nullptr);
  unique_bstr text;
  EXPECT_EQ(obj->CppGetText(text.put()), E_UNEXPECTED);

  // Wide text is stored as UTF-8 with sub type 12; é and the CJK character take 2 and 3 bytes.
  ASSERT_EQ(obj->CppSetText(const_cast<LPWSTR>(L"é中")), S_OK);
  EXPECT_EQ(SubTypeOf(obj.get()), 12u);
  EXPECT_EQ(BytesOf(obj.get()), "\xC3\xA9\xE4\xB8\xAD");
  ASSERT_EQ(obj->CppGetText(text.put()), S_OK);
  EXPECT_STREQ(text.get(), L"é中");
  EXPECT_EQ(obj->CppIsEqualText(const_cast<LPWSTR>(L"é中")), S_OK);
  EXPECT_EQ(obj->CppIsEqualText(const_cast<LPWSTR>(L"é")), S_FALSE);
  BYTE raw[] = {0xC3, 0xA9, 0xE4, 0xB8, 0xAD};
  EXPECT_EQ(obj->CppIsEqualBuffer(raw, 5), S_OK);
  EXPECT_EQ(obj->CppIsEqualBuffer(raw, 4), S_FALSE);
  ASSERT_EQ(obj->CppSetBuffer(raw, 2), S_OK);
  // CppSetBuffer gives sub type 11 and CppSetInt gives 10; buffer comparison on an INT answers
  // S_FALSE.
  EXPECT_EQ(SubTypeOf(obj.get()), 11u);
  ASSERT_EQ(obj->CppSetInt(~0ULL), S_OK);
  EXPECT_EQ(SubTypeOf(obj.get()), 10u);
  EXPECT_EQ(obj->CppIsEqualBuffer(raw, 2), S_FALSE);
  // Clear leaves an INT of 0; put_Type refuses 0 (NONE) and 5.
  ASSERT_EQ(obj->Clear(), S_OK);
  EXPECT_EQ(TypeOf(obj.get()), 2u);
  EXPECT_EQ(IntOf(obj.get()), 0u);
  EXPECT_EQ(obj->put_Type(0), E_INVALIDARG);
  EXPECT_EQ(obj->put_Type(5), E_INVALIDARG);
}

// ---- encoding entry points --------------------------------------------------------------------

TEST_F(ZkDataCom, CppEncodeReportsTheNeededSizeAndCopiesWhenItFits) {
  com_ptr<IZkData3> msg = New();
  ASSERT_EQ(msg->CppSetMapItem(const_cast<LPSTR>("CmdID"), Int(VT_I4, 5)), S_OK);
  ASSERT_EQ(msg->CppSetMapItem(const_cast<LPSTR>("name"), Owned::Text(L"ab")), S_OK);
  ASSERT_EQ(msg->put_Format(2), S_OK);
  ULONG size = 0;
  SetLastError(0);
  // With no buffer the call fails with kBufferTooSmall and writes the needed 22 into size.
  EXPECT_EQ(msg->CppEncode(nullptr, &size), E_FAIL);
  EXPECT_EQ(GetLastError(), kBufferTooSmall);
  EXPECT_EQ(size, 22u);
  std::string buf(30, '#');
  size = 21;
  // A buffer of 21 is one byte short, so nothing is copied.
  EXPECT_EQ(msg->CppEncode(reinterpret_cast<BYTE*>(&buf[0]), &size), E_FAIL);
  EXPECT_EQ(buf, std::string(30, '#'));  // nothing copied
  size = 30;
  // Last error is set to 1 first, so reading 0 afterwards shows a successful CppEncode clears it.
  SetLastError(1);
  ASSERT_EQ(msg->CppEncode(reinterpret_cast<BYTE*>(&buf[0]), &size), S_OK);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(buf.substr(0, size), "d5:CmdIDi5e4:name2:abe");

  com_ptr<IZkData3> back = New();
  ASSERT_EQ(back->put_Format(2), S_OK);
  // Eight bytes of garbage follow the message; decoding stops after its 22 bytes.
  buf.replace(22, 8, "garbage!");
  size = 30;
  ASSERT_EQ(back->CppDecode(reinterpret_cast<BYTE*>(&buf[0]), &size), S_OK);
  EXPECT_EQ(size, 22u);
  // BEN brings the integer back as SI64 (9) and the text as DATA (11); IsEqual still holds,
  // comparing integers by value and accepting the DATA against the text.
  EXPECT_EQ(SubTypeOf(MapChild(back.get(), L"CmdID").get()), 9u);
  EXPECT_EQ(SubTypeOf(MapChild(back.get(), L"name").get()), 11u);
  BOOL equal = FALSE;
  back->IsEqual(Owned::Object(msg.get()), &equal);
  EXPECT_TRUE(equal);

  // A codec error leaves the size alone.
  com_ptr<IZkData3> none = New();
  ASSERT_EQ(none->put_Format(2), S_OK);
  size = 5;
  // The NONE root fails inside the codec, whose code is left as the last error, and size keeps the
  // caller's 5; a null size pointer gives kBadArgument.
  EXPECT_EQ(none->CppEncode(nullptr, &size), E_FAIL);
  EXPECT_EQ(GetLastError(), 25000001u);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(none->CppEncode(nullptr, nullptr), E_FAIL);
  EXPECT_EQ(GetLastError(), kBadArgument);
}

TEST_F(ZkDataCom, DecodeFailuresReportTheirCodeAndNoBytesUsed) {
  const struct {
    ULONG format;
    std::string input;
    DWORD code;
  } cases[] = {
      {2, "x", kUnexpectedChar},
      {2, "3:ab", kStreamFailure},
      {255, "anything", kBadArgument},  // LOG text is never read back
      {1, "i1e", 25000008},                         // not XML
      {3, "{\"k\":null}", 25000021},
  };
  // Each failure also sets size to 0, so no bytes count as used.
  for (const auto& c : cases) {
    com_ptr<IZkData3> obj = New();
    obj->put_Format(c.format);
    std::string bytes = c.input;
    ULONG size = static_cast<ULONG>(bytes.size());
    SetLastError(0);
    EXPECT_EQ(obj->CppDecode(reinterpret_cast<BYTE*>(&bytes[0]), &size), E_FAIL) << c.input;
    EXPECT_EQ(GetLastError(), c.code) << c.input;
    EXPECT_EQ(size, 0u);
  }
}

TEST_F(ZkDataCom, BinStructBytesInBothByteOrdersThroughTheObject) {
  com_ptr<IZkData3> obj = New();
  ASSERT_EQ(obj->CppSetMapItem(const_cast<LPSTR>("a"), Int(VT_UI2, 1)), S_OK);
  ASSERT_EQ(obj->CppSetMapItem(const_cast<LPSTR>("b"), Owned::Text(L"xy")), S_OK);
  ASSERT_EQ(obj->put_Format(0), S_OK);
  DWORD error = 1;
  // The same bytes as the codec's own BIN test; flag 4 then switches the object to big-endian
  // output.
  EXPECT_EQ(Encode(obj.get(), &error), Hex("08 00 00 00 01 00 02 00 00 00 78 79"));
  EXPECT_EQ(error, 0u);
  ASSERT_EQ(obj->put_Flag(4, VARIANT_TRUE), S_OK);
  EXPECT_EQ(Encode(obj.get(), &error), Hex("00 00 00 08 00 01 00 00 00 02 78 79"));
  ASSERT_EQ(obj->put_Flag(4, 0), S_OK);

  // A shorter struct from an older sender: b keeps its value, 6 bytes are used.
  std::string old = Hex("02 00 00 00 05 00 ff ff");
  ULONG size = static_cast<ULONG>(old.size());
  ASSERT_EQ(obj->CppDecode(reinterpret_cast<BYTE*>(&old[0]), &size), S_OK);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(IntOf(MapChild(obj.get(), L"a").get()), 5u);
  EXPECT_EQ(BytesOf(MapChild(obj.get(), L"b").get()), "xy");
  // A struct size of 0 is refused with kEmptyStruct.
  std::string zero = Hex("00 00 00 00");
  size = 4;
  EXPECT_EQ(obj->CppDecode(reinterpret_cast<BYTE*>(&zero[0]), &size), E_FAIL);
  EXPECT_EQ(GetLastError(), kEmptyStruct);
}

TEST_F(ZkDataCom, SelfCodingEncodesToAnArrayAndDecodesFromBytesOrArrays) {
  com_ptr<IZkData3> obj = New();
  ASSERT_EQ(obj->put_List(0, Int(VT_I4, -7)), S_OK);
  ASSERT_EQ(obj->put_List(1, Owned::Text(L"z")), S_OK);
  ASSERT_EQ(obj->put_Format(2), S_OK);
  com_ptr<IZkSelfCoding> coder = obj.try_query<IZkSelfCoding>();
  ASSERT_TRUE(coder);
  SetLastError(0);
  // A null output gives E_INVALIDARG and kBadArgument.
  EXPECT_EQ(coder->Encode(nullptr), E_INVALIDARG);
  EXPECT_EQ(GetLastError(), kBadArgument);
  SAFEARRAY* array = nullptr;
  SetLastError(1234);
  ASSERT_EQ(coder->Encode(&array), S_OK);
  // Unlike CppEncode, success here leaves the last error as it was.
  EXPECT_EQ(GetLastError(), 1234u);  // success leaves the last error alone
  ASSERT_TRUE(array);
  EXPECT_EQ(std::string(static_cast<char*>(array->pvData), array->rgsabound[0].cElements), "li-7e1:ze");

  com_ptr<IZkData3> back = New();
  back->put_Format(2);
  com_ptr<IZkSelfCoding> back_coder = back.try_query<IZkSelfCoding>();
  ULONG used = 99;
  // Decode2 reads from the array and reports the 9 bytes of "li-7e1:ze" as used.
  ASSERT_EQ(back_coder->Decode2(array, &used), S_OK);
  EXPECT_EQ(used, 9u);
  EXPECT_EQ(SizeOf(back.get()), 2u);
  SafeArrayDestroy(array);

  BYTE bytes[] = {'i', '4', 'e', 'x'};
  // The trailing 'x' is not consumed, so 3 bytes are used; zero length and null pointers are
  // refused.
  ASSERT_EQ(back_coder->Decode(bytes, 4, &used), S_OK);
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(IntOf(back.get()), 4u);
  EXPECT_EQ(back_coder->Decode(bytes, 0, &used), E_INVALIDARG);
  EXPECT_EQ(GetLastError(), kBadArgument);
  EXPECT_EQ(back_coder->Decode(nullptr, 4, &used), E_INVALIDARG);
  EXPECT_EQ(back_coder->Decode2(nullptr, &used), E_INVALIDARG);
  BYTE bad[] = {'i', 'x'};
  // "ix" has no digits, giving kStreamFailure with 0 bytes used.
  EXPECT_EQ(back_coder->Decode(bad, 2, &used), E_FAIL);
  EXPECT_EQ(GetLastError(), kStreamFailure);
  EXPECT_EQ(used, 0u);

  // LOG text is written, never read back. (The failed decode above left the INT 0 it began.)
  back->put_Format(255);
  ASSERT_EQ(back_coder->Encode(&array), S_OK);
  EXPECT_EQ(std::string(static_cast<char*>(array->pvData), array->rgsabound[0].cElements), "0\r\n");
  SafeArrayDestroy(array);
  EXPECT_EQ(back_coder->Decode(bytes, 3, &used), E_FAIL);
  EXPECT_EQ(GetLastError(), kBadArgument);
}

TEST_F(ZkDataCom, ComponentsReadAHallListAndAHotListThroughTheWrapper) {
  const std::string hall_list =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<halllist>\r\n"
      "\t<hall id=\"1000001\"><hallname>PC</hallname><path>Hall\\pc.dll</path><limit>1</limit></hall>\r\n"
      "\t<hall id=\"1000002\"><hallname>Flash</hallname><path>QorvinPlay.exe</path><limit>5</limit></hall>\r\n"
      "</halllist>\r\n";
  ZkDataRef halls = ZkDataRef::Create(*module_);
  ASSERT_TRUE(halls);
  ASSERT_EQ(halls.SetFormat(1), S_OK);
  ASSERT_EQ(halls.SetFlag(0x2000, true), S_OK);
  ASSERT_EQ(halls.Decode(hall_list.data(), hall_list.size()), 0u);
  // Item(1) of halllist picks its second child; that child's id is reached under "hall@" and its
  // elements under "hall".
  ZkDataRef flash = halls.Item("halllist").Item(1);
  EXPECT_EQ(flash.Item("hall@").Item("id").GetBytes(), "1000002");
  EXPECT_EQ(flash.Item("hall").Item("path").GetBytes(), "QorvinPlay.exe");
  EXPECT_EQ(flash.Item("hall").Item("limit").GetInt(), 5);

  // The JSON string "12" reads as text, the number as an integer and true as 1.
  const std::string hot = "{\"games\":[{\"gameid\":\"12\",\"hallid\":1000002,\"new\":true}]}";
  ZkDataRef list = ZkDataRef::Create(*module_);
  ASSERT_EQ(list.SetFormat(3), S_OK);
  ASSERT_EQ(list.Decode(hot.data(), hot.size()), 0u);
  ZkDataRef game = list.Item("games").Item(0);
  EXPECT_EQ(game.Item("gameid").GetText(), L"12");
  EXPECT_EQ(game.Item("hallid").GetInt(), 1000002);
  EXPECT_EQ(game.Item("new").GetInt(), 1);

  // Broken documents give the codec's code and no half-read success.
  EXPECT_EQ(list.Decode("[ ]", 3), 25000021u);
  EXPECT_EQ(halls.Decode("<halllist>", 10), 25000008u);
}

// ---- IDispatch --------------------------------------------------------------------------------

HRESULT CallByName(IDispatch* d, const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  DISPID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  // Property puts must name their value DISPID_PROPERTYPUT, the single named argument, as
  // Automation requires.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());  // DISPPARAMS hold arguments last first
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put_id;
    params.cNamedArgs = 1;
  }
  return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

TEST_F(ZkDataCom, ScriptsReachTheMembersByNameThroughTheTypeLibrary) {
  com_ptr<IZkData3> obj = New();
  IDispatch* d = obj.get();
  const struct {
    const wchar_t* name;
    DISPID id;
  } ids[] = {{L"Value", 1}, {L"Type", 2}, {L"Size", 4}, {L"IsEqual", 5}, {L"Clear", 6}, {L"Map", 10},
             {L"MapInsert", 11}, {L"MapGetItem", 14}, {L"List", 20}, {L"ListItemType", 21},
             {L"Format", 30}, {L"Flag", 31}, {L"CppGetInt", 100}, {L"CppDecode", 141}};
  for (const auto& e : ids) {
    DISPID id = -1;
    LPOLESTR n = const_cast<LPOLESTR>(e.name);
    ASSERT_EQ(d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), S_OK) << e.name;
    EXPECT_EQ(id, e.id);
  }

  unique_variant key;
  key.set_bstr(L"score");
  // The put creates "score" and stores 12 as VT_I4, so the get returns the child's dispatch and
  // its Value reads back as VT_I4 12.
  ASSERT_EQ(CallByName(d, L"Map", DISPATCH_PROPERTYPUT, {*key.get(), Int(VT_I4, 12)}, nullptr), S_OK);
  unique_variant child;
  ASSERT_EQ(CallByName(d, L"Map", DISPATCH_PROPERTYGET, {*key.get()}, child.put()), S_OK);
  ASSERT_EQ(child.vt(), VT_DISPATCH);
  unique_variant value;
  ASSERT_EQ(CallByName(V_DISPATCH(child.get()), L"Value", DISPATCH_PROPERTYGET, {}, value.put()), S_OK);
  ASSERT_EQ(value.vt(), VT_I4);
  EXPECT_EQ(V_I4(value.get()), 12);
  unique_variant size;
  ASSERT_EQ(CallByName(d, L"Size", DISPATCH_PROPERTYGET, {}, size.put()), S_OK);
  EXPECT_EQ(V_UI4(size.get()), 1u);
  // A JScript number that is not whole arrives as VT_R8 and is refused (the dispatch layer may
  // wrap the member's E_INVALIDARG as an exception).
  const HRESULT refused = CallByName(V_DISPATCH(child.get()), L"Value", DISPATCH_PROPERTYPUT, {Int(VT_R8, 2)}, nullptr);
  EXPECT_TRUE(refused == E_INVALIDARG || refused == DISP_E_EXCEPTION) << std::hex << refused;

  // IZkSelfCoding has its own dispatch ids: Decode2 is 3, and Encode called by name returns a byte
  // array.
  com_ptr<IZkSelfCoding> coder = obj.try_query<IZkSelfCoding>();
  DISPID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(L"Decode2");
  ASSERT_EQ(coder->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, 3);
  obj->put_Format(2);
  unique_variant encoded;
  ASSERT_EQ(CallByName(coder.get(), L"Encode", DISPATCH_METHOD, {}, encoded.put()), S_OK);
  ASSERT_EQ(encoded.vt(), VT_ARRAY | VT_UI1);
  EXPECT_EQ(V_ARRAY(encoded.get())->rgsabound[0].cElements, 13u);  // d5:scorei12ee
}

// ---- random trees through the interfaces ------------------------------------------------------

class TreeBuilder {
 public:
  explicit TreeBuilder(uint32_t seed) : rng_(seed) {}
  // Uniform in 0 to bound-1.
  uint32_t Next(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng_); }

  void Fill(IZkData3* node, int depth) {
    // From depth 3 only the two leaf kinds are drawn, so the tree stops growing there.
    switch (depth >= 3 ? Next(2) : Next(4)) {
      case 0: {
        std::wstring text;
        for (uint32_t n = Next(8); n > 0; --n) text.push_back(static_cast<wchar_t>(0x20 + Next(0x4E00)));
        node->put_Value(Owned::Text(text.c_str()));
        break;
      }
      case 1:
        // Values up to about 2^32, sometimes multiplied by -977, so negatives wider than 32 bits
        // occur; the product still fits in 64 bits.
        node->put_Value(Int(VT_I8, static_cast<LONGLONG>(Next(0xFFFFFFFF)) * (Next(2) ? 1 : -977)));
        break;
      case 2:
        node->put_Type(3);
        // Reading index i grows the list by one, and Fill then fills that new element.
        for (ULONG i = 0, n = Next(5); i < n; ++i) Fill(ListChild(node, i).get(), depth + 1);
        break;
      default:
        node->put_Type(4);
        // Keys are drawn from k0 to k999 and may repeat; CppGetMapItem creates a missing key, and
        // a repeat refills the same child, so a map may hold fewer entries than draws.
        for (uint32_t n = Next(5); n > 0; --n) {
          const std::string key = "k" + std::to_string(Next(1000));
          unique_variant child;
          node->CppGetMapItem(const_cast<LPSTR>(key.c_str()), child.put());
          Fill(AsZk(child.get()).get(), depth + 1);
        }
        break;
    }
  }

 private:
  std::mt19937 rng_;
};

TEST_F(ZkDataCom, RandomTreesRoundTripThroughBen) {
  // The fixed seed makes every run build the same 150 trees.
  TreeBuilder gen(31337);
  for (int i = 0; i < 150; ++i) {
    com_ptr<IZkData3> tree = New();
    gen.Fill(tree.get(), 0);
    tree->put_Format(2);
    DWORD error = 1;
    const std::string bytes = Encode(tree.get(), &error);
    ASSERT_EQ(error, 0u) << i;
    com_ptr<IZkData3> back = New();
    back->put_Format(2);
    // The wrapper shares the back object, so decoding through it fills back, which is then
    // compared with the original.
    ZkDataRef ref(module_, com_ptr<IZkData>(back.get()));
    ASSERT_EQ(ref.Decode(bytes.data(), bytes.size()), 0u) << i;
    BOOL equal = FALSE;
    back->IsEqual(Owned::Object(tree.get()), &equal);
    ASSERT_TRUE(equal) << i;
  }
}

// ---- ZkDataRef --------------------------------------------------------------------------------

TEST_F(ZkDataCom, ZkDataRefBuildsEncodesAndReadsAMessage) {
  ZkDataRef msg = ZkDataRef::Create(*module_);
  ASSERT_TRUE(msg);
  // Item on an empty holder turns it into a map and creates each key as it goes.
  EXPECT_EQ(msg.Item("CmdID").SetInt(uint32_t{10022}), S_OK);
  EXPECT_EQ(msg.Item("GameID").SetText(std::string_view("12345")), S_OK);
  EXPECT_EQ(msg.Item("Title").SetText(L"连连看"), S_OK);
  EXPECT_EQ(msg.Item("Delta").SetInt(int32_t{-3}), S_OK);
  ZkDataRef list = msg.Item("List");
  // Setting index 1 grows the list to 2, leaving element 0 NONE.
  EXPECT_EQ(list.Item(1).SetInt(uint32_t{2}), S_OK);
  EXPECT_EQ(list.Size(), 2u);
  EXPECT_TRUE(msg.HasKey("GameID"));
  EXPECT_FALSE(msg.HasKey("Missing"));
  EXPECT_EQ(msg.SetFormat(2), S_OK);

  std::string bytes;
  // Element 0 is still NONE, so encoding fails with the codec's code and leaves bytes empty.
  EXPECT_EQ(msg.Encode(&bytes), 25000001u);  // list element 0 is still NONE
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(list.Item(0).SetInt(uint32_t{1}), S_OK);
  ASSERT_EQ(msg.Encode(&bytes), 0u);

  ZkDataRef back = ZkDataRef::Create(*module_);
  ASSERT_EQ(back.SetFormat(2), S_OK);
  ASSERT_EQ(back.Decode(bytes.data(), bytes.size()), 0u);
  EXPECT_EQ(back.Item("CmdID").GetInt(), 10022);
  // GameID travelled as text, yet GetInt reads its digits as 12345.
  EXPECT_EQ(back.Item("GameID").GetInt(), 12345);
  EXPECT_EQ(back.Item("GameID").GetBytes(), "12345");
  EXPECT_EQ(back.Item("Title").GetText(), L"连连看");
  EXPECT_EQ(back.Item("Delta").GetInt(), -3);
  EXPECT_EQ(back.Item("List").Item(ULONG{1}).GetInt(), 2);
  std::string key;
  // ItemAt returns the child at that position and writes its key; out of range it returns an empty
  // holder and clears the key.
  ZkDataRef first = back.ItemAt(0, &key);
  EXPECT_EQ(key, "CmdID");
  EXPECT_EQ(first.GetInt(), 10022);
  EXPECT_TRUE(back.ItemAt(99, &key).empty());
  EXPECT_TRUE(key.empty());

  EXPECT_EQ(back.Decode("3:ab", 4), kStreamFailure);
}

TEST_F(ZkDataCom, ZkDataRefCreationAndEmptyHolders) {
  VARIANT empty;
  VariantInit(&empty);
  // An empty variant and a null dispatch give an empty holder, an integer gives a new object
  // holding it, and a VT_BOOL is refused.
  EXPECT_TRUE(ZkDataRef::Create(*module_, &empty).empty());
  VARIANT null_object;
  V_VT(&null_object) = VT_DISPATCH;
  V_DISPATCH(&null_object) = nullptr;
  EXPECT_TRUE(ZkDataRef::Create(*module_, &null_object).empty());
  VARIANT number = Int(VT_I4, 8);
  ZkDataRef n = ZkDataRef::Create(*module_, &number);
  ASSERT_TRUE(n);
  EXPECT_EQ(n.GetInt(), 8);
  VARIANT boolean = Int(VT_BOOL, VARIANT_TRUE);
  EXPECT_TRUE(ZkDataRef::Create(*module_, &boolean).empty());

  // A holder without an object fails cleanly everywhere.
  ZkDataRef none;
  std::string bytes = "x";
  // A holder without an object returns kBadArgument and empties the output string.
  EXPECT_EQ(none.Encode(&bytes), kBadArgument);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(none.Decode("i1e", 3), kBadArgument);
  EXPECT_TRUE(none.Item("a").empty());
  EXPECT_EQ(none.GetInt(), 0);
  // SetInt without an object answers E_UNEXPECTED, and reads return empty values.
  EXPECT_EQ(none.SetInt(uint32_t{1}), E_UNEXPECTED);
  EXPECT_FALSE(none.HasKey("a"));

  ZkDataModule missing;
  // If the DLL fails to load, Create gives only empty holders.
  EXPECT_TRUE(FAILED(missing.Load((qorvin::testing::ModuleDir() + L"no-such-zkdata.dll").c_str())));
  EXPECT_TRUE(ZkDataRef::Create(missing).empty());
}

}  // namespace
