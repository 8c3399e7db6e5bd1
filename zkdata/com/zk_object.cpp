// CZkData: every member translates between COM types and the portable value tree, and ends in
// the exception firewall (an allocation that fails becomes E_OUTOFMEMORY, never an exception
// crossing the interface).
#include "zk_object.h"

#include <oleauto.h>

#include <climits>
#include <algorithm>
#include <new>
#include <string>

#include "result_macros.h"
#include "zk_codec.h"
#include "zk_text.h"

namespace zk::com {

namespace enc = zk::encoding;
using enc::zk_data;
using enc::zk_handle;

namespace {

// Set by DllMain when the process attaches; CachedTypeInfo uses it so that the type library is
// read from this module's own file and not from the host program's.
HINSTANCE g_instance = nullptr;
// Each live CZkData object holds one count, from its constructor to its destructor, and so does
// each factory reference and LockServer(TRUE). DllCanUnloadNow answers S_OK only at zero.
volatile LONG g_lock_count = 0;
// Filled on first use by CachedTypeInfo. Emptied by ReleaseTypeInfo when DllMain sees a
// FreeLibrary unload; each slot owns one ITypeInfo reference.
void* volatile g_zkdata_info = nullptr;       // ITypeInfo of IZkData
void* volatile g_self_coding_info = nullptr;  // ITypeInfo of IZkSelfCoding
// The first constructor to run records this. FromInterface then tells this module's objects apart
// from any other IZkData implementation by comparing the first pointer of an interface with it.
void* volatile g_vtable = nullptr;            // the first v-table of CZkData in this module

// Indexes at or beyond this do not grow a list; they reach a spare node instead.
constexpr ULONG kListGrowthLimit = 0x1FFFFFFF;
// How far past its end one access may grow a list. Every element is a node of its own, so an
// index far past the end (a script writing a[50000000]) would fill hundreds of MB with empty
// elements; such a sparse index is refused instead. The gap equals the largest list the BIN
// format carries.
constexpr ULONG kListMaxGap = 0x100000;

// Type information of one interface, read from the type library in this module's resources
// once and kept until the module unloads.
HRESULT CachedTypeInfo(REFIID iid, void* volatile* slot, ITypeInfo** out) noexcept {
  *out = nullptr;
  // Fast path: each caller gets its own reference, and the reference the slot owns stays in place.
  if (void* cached = *slot) {
    *out = static_cast<ITypeInfo*>(cached);
    (*out)->AddRef();
    return S_OK;
  }
  // MAX_PATH * 4 leaves room for long module paths. If the path is cut off (n equals the buffer
  // size), the call fails instead of loading the type library from a truncated path.
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(g_instance, path, ARRAYSIZE(path));
  if (n == 0 || n >= ARRAYSIZE(path)) return TYPE_E_CANTLOADLIBRARY;
  ITypeLib* lib = nullptr;
  // REGKIND_NONE reads the type library from the module file without writing anything to the
  // registry, since the server is never registered.
  RETURN_IF_FAILED(LoadTypeLibEx(path, REGKIND_NONE, &lib));
  ITypeInfo* info = nullptr;
  const HRESULT hr = lib->GetTypeInfoOfGuid(iid, &info);
  lib->Release();
  RETURN_IF_FAILED(hr);
  // Two threads may both load the type information. Only the first to swap its pointer into the
  // empty slot keeps it; the loser drops its own copy and adopts the cached one.
  if (InterlockedCompareExchangePointer(slot, info, nullptr) != nullptr) {
    info->Release();  // another thread was first
    info = static_cast<ITypeInfo*>(*slot);
  }
  // One more reference for the caller; the slot keeps the reference it already owns, or takes over
  // this thread's reference when its swap won.
  info->AddRef();
  *out = info;
  return S_OK;
}

// The IDispatch rules require riid to be IID_NULL. Names are resolved against the interface's type
// information, so DISPIDs match the type library.
HRESULT DispatchIds(REFIID iid, void* volatile* slot, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) noexcept {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  RETURN_IF_FAILED(CachedTypeInfo(iid, slot, &info));
  const HRESULT hr = DispGetIDsOfNames(info, names, count, ids);
  info->Release();
  return hr;
}

// self must be the interface pointer whose v-table the type information describes. This is why the
// callers pass IZkData* and IZkSelfCoding* separately.
HRESULT DispatchInvoke(void* self, REFIID iid, void* volatile* slot, DISPID id, REFIID riid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err) noexcept {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  RETURN_IF_FAILED(CachedTypeInfo(iid, slot, &info));
  const HRESULT hr = DispInvoke(self, info, id, flags, params, result, excep, arg_err);
  info->Release();
  return hr;
}

// Each interface carries exactly one type information, so only index 0 is valid.
HRESULT TypeInfoFor(REFIID iid, void* volatile* slot, UINT index, ITypeInfo** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return CachedTypeInfo(iid, slot, out);
}

// Map keys given as BSTR: empty keys are refused; the key travels as GBK bytes.
HRESULT KeyFromBstr(BSTR key, std::string* out) {
  // SysStringLen of a null BSTR is 0, so a null key is refused like an empty one.
  const UINT len = SysStringLen(key);
  if (len == 0) return E_INVALIDARG;
  *out = enc::key_from_wide(enc::wide_view(key, len));
  // A key that converts to no bytes is reported as E_OUTOFMEMORY.
  return out->empty() ? E_OUTOFMEMORY : S_OK;
}

// The bytes of a VT_ARRAY|VT_UI1 value (all elements of all dimensions), copied into out.
HRESULT ArrayBytes(SAFEARRAY* sa, std::string* out) {
  // A null array is accepted and gives an empty byte string.
  out->clear();
  if (!sa) return S_OK;
  // Only 1-byte elements are accepted, so element count equals byte count.
  if (SafeArrayGetElemsize(sa) != 1) return E_INVALIDARG;
  ULONGLONG count = 1;
  // The product of all dimensions, checked after each step against ULONG_MAX. Example: bounds 2
  // and 3 give 6 bytes.
  for (USHORT d = 0; d < sa->cDims; ++d) {
    count *= sa->rgsabound[d].cElements;
    if (count > ULONG_MAX) return E_INVALIDARG;
  }
  // With zero dimensions the loop leaves count at 1, which here is reset to no bytes.
  if (sa->cDims == 0) count = 0;
  void* data = nullptr;
  RETURN_IF_FAILED(SafeArrayAccessData(sa, &data));
  // If assign throws, the array is unlocked before the exception goes on to the caller's
  // CATCH_RETURN. Without this the array would stay locked.
  try {
    out->assign(static_cast<const char*>(data), static_cast<size_t>(count));
  } catch (...) {
    SafeArrayUnaccessData(sa);
    throw;
  }
  // Every successful SafeArrayAccessData is paired with exactly one unaccess on each path.
  SafeArrayUnaccessData(sa);
  return S_OK;
}

// The IUnknown of an object VARIANT (VT_DISPATCH, VT_UNKNOWN or their by-reference forms), or
// null when the VARIANT holds none.
IUnknown* ObjectOf(const VARIANT& v, bool* is_object) {
  *is_object = true;
  // For the by-reference forms, a null reference pointer gives null with *is_object still true.
  // PutValue then refuses it as E_INVALIDARG, and Equals reports it as unequal.
  switch (V_VT(&v)) {
    case VT_DISPATCH:
      return V_DISPATCH(&v);
    case VT_UNKNOWN:
      return V_UNKNOWN(&v);
    case VT_DISPATCH | VT_BYREF:
      return V_DISPATCHREF(&v) ? *V_DISPATCHREF(&v) : nullptr;
    case VT_UNKNOWN | VT_BYREF:
      return V_UNKNOWNREF(&v) ? *V_UNKNOWNREF(&v) : nullptr;
    default:
      *is_object = false;
      return nullptr;
  }
}

// The CZkData behind an object VARIANT, or null for anything else. *holder keeps the
// IZkData reference while the caller uses the object.
CZkData* ZkDataOf(IUnknown* unknown, IZkData** holder) {
  *holder = nullptr;
  // When unknown gives an IZkData that FromInterface does not recognise, the result is null but
  // *holder is still set, so the caller must release it.
  if (!unknown || FAILED(unknown->QueryInterface(IID_IZkData, reinterpret_cast<void**>(holder))) || !*holder)
    return nullptr;
  // The v-table check inside FromInterface keeps a foreign IZkData from being cast to CZkData.
  return CZkData::FromInterface(*holder);
}

// The explicit length keeps embedded null characters of the text in the BSTR.
HRESULT NewBstr(const enc::wide_string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- module state ---------------------------------------------------------------------------

void ModuleLock() noexcept { InterlockedIncrement(&g_lock_count); }
// The lock count is changed only with interlocked operations, because objects can be created and
// released on any thread.
void ModuleUnlock() noexcept { InterlockedDecrement(&g_lock_count); }
// A compare-exchange of 0 with 0 never changes the value; here it serves as an atomic read.
LONG ModuleLockCount() noexcept { return InterlockedCompareExchange(&g_lock_count, 0, 0); }
// Called only from DllMain's process attach, before any object or type information exists.
void SetModuleInstance(HINSTANCE instance) noexcept { g_instance = instance; }

// Each slot is swapped to null before its release, so each cached ITypeInfo is released once. A
// later call to CachedTypeInfo would load it again.
void ReleaseTypeInfo() noexcept {
  for (void* volatile* slot : {&g_zkdata_info, &g_self_coding_info})
    if (void* info = InterlockedExchangePointer(slot, nullptr)) static_cast<ITypeInfo*>(info)->Release();
}

// ---- creation and identity ------------------------------------------------------------------

CZkData::CZkData(IUnknown* outer, zk_handle node) noexcept
    : outer_(outer ? outer : &inner_), inner_(this), self_coding_(this), node_(std::move(node)) {
  // Only the first object's v-table is stored; later objects of the same class share the same
  // pointer, so the compare-exchange leaves it as it is.
  InterlockedCompareExchangePointer(&g_vtable, *reinterpret_cast<void**>(static_cast<IZkData3*>(this)), nullptr);
  // Paired with the ModuleUnlock in the destructor, so DllCanUnloadNow answers S_FALSE while any
  // object lives.
  ModuleLock();
}

// Runs from InnerUnknown::Release when the count reaches zero.
CZkData::~CZkData() { ModuleUnlock(); }

// CATCH_RETURN turns any exception from the node allocation into an HRESULT, so none crosses the
// COM boundary.
HRESULT CZkData::Create(IUnknown* outer, REFIID riid, void** out) noexcept try {
  if (!out) return E_POINTER;
  *out = nullptr;
  // COM aggregation requires the outer object to ask for IUnknown, so that it receives the inner,
  // non-delegating IUnknown.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  CZkData* obj = new (std::nothrow) CZkData(outer, enc::new_node());
  if (!obj) return E_OUTOFMEMORY;
  // On success the query has added the caller's reference next to the reference of construction.
  const HRESULT hr = obj->InnerQueryInterface(riid, out);
  // When the query failed, this release is the last one and the object is deleted, so nothing
  // leaks.
  obj->inner_.Release();  // the reference of construction
  return hr;
}
CATCH_RETURN()

HRESULT CZkData::CreateOnNode(const zk_handle& node, IZkData** out) noexcept {
  *out = nullptr;
  // Never aggregated. The object holds a handle to the same child node, so changes made through it
  // show in the parent's tree.
  CZkData* obj = new (std::nothrow) CZkData(nullptr, node);
  if (!obj) return E_OUTOFMEMORY;
  *out = obj;  // takes over the reference of construction
  return S_OK;
}

// Downcasts only an interface whose v-table pointer matches the one recorded in g_vtable; any
// other IZkData gives null.
CZkData* CZkData::FromInterface(IZkData* p) noexcept {
  if (!p || !g_vtable || *reinterpret_cast<void**>(p) != g_vtable) return nullptr;
  return static_cast<CZkData*>(static_cast<IZkData3*>(p));
}

// IDispatch and all three IZkData versions resolve to one IZkData3 sub-object, because each later
// interface extends the earlier one. IZkSelfCoding is a separate nested object that shares the
// count.
HRESULT CZkData::InnerQueryInterface(REFIID riid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  IUnknown* itf = nullptr;
  if (riid == IID_IUnknown)
    itf = &inner_;
  else if (riid == IID_IZkData || riid == IID_IZkData2 || riid == IID_IZkData3 || riid == IID_IDispatch)
    itf = static_cast<IZkData3*>(this);
  else if (riid == IID_IZkSelfCoding)
    itf = &self_coding_;
  else
    return E_NOINTERFACE;
  // The AddRef on the found interface delegates to the outer object when aggregated, as COM
  // requires for interfaces handed out by the inner object.
  itf->AddRef();
  *out = itf;
  return S_OK;
}

// This is the non-delegating IUnknown. Only it changes refs_ directly, and the object deletes
// itself when refs_ reaches zero.
STDMETHODIMP CZkData::InnerUnknown::QueryInterface(REFIID riid, void** out) {
  return owner_->InnerQueryInterface(riid, out);
}
// Adds one to the count and returns the new value.
STDMETHODIMP_(ULONG) CZkData::InnerUnknown::AddRef() { return static_cast<ULONG>(++owner_->refs_); }
// The object is deleted when the count reaches zero; after that, only the local copy of the count
// is read.
STDMETHODIMP_(ULONG) CZkData::InnerUnknown::Release() {
  const LONG refs = --owner_->refs_;
  // owner_ is not touched after the delete.
  if (refs == 0) delete owner_;
  return static_cast<ULONG>(refs);
}

// When not aggregated, outer_ is &inner_, so these calls reach the object's own count. When
// aggregated, they reach the outer object's identity and count.
STDMETHODIMP CZkData::QueryInterface(REFIID riid, void** out) { return outer_->QueryInterface(riid, out); }
// Delegates to outer_, like QueryInterface above.
STDMETHODIMP_(ULONG) CZkData::AddRef() { return outer_->AddRef(); }
// Delegates to outer_, like QueryInterface above.
STDMETHODIMP_(ULONG) CZkData::Release() { return outer_->Release(); }

// ---- IDispatch ------------------------------------------------------------------------------

STDMETHODIMP CZkData::GetTypeInfoCount(UINT* count) {
  // Reports one type information: the IZkData description served by GetTypeInfo.
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}
// The LCID is ignored: the type library has one language.
STDMETHODIMP CZkData::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  return TypeInfoFor(IID_IZkData, &g_zkdata_info, index, info);
}
// Names are resolved against IZkData's type information for every version, so the later
// interfaces' additions are reached only through v-table calls.
STDMETHODIMP CZkData::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return DispatchIds(IID_IZkData, &g_zkdata_info, riid, names, count, ids);
}
// The call is dispatched through the type information onto this object's own v-table.
STDMETHODIMP CZkData::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excep, UINT* arg_err) {
  // The cast selects the IZkData sub-object whose layout the type information describes.
  return DispatchInvoke(static_cast<IZkData*>(this), IID_IZkData, &g_zkdata_info, id, riid, flags, params, result,
                        excep, arg_err);
}

// ---- values -----------------------------------------------------------------------------------

HRESULT CZkData::PutValue(zk_data& target, const VARIANT& v) {
  // Each integer VARIANT keeps its width and signedness as the node's sub type, so get_Value can
  // return the same VARIANT type.
  switch (V_VT(&v)) {
    // VT_EMPTY empties the node's value.
    case VT_EMPTY:
      target.clear_value();
      return S_OK;
    // VT_I1 keeps its sign as a signed 8-bit sub type.
    case VT_I1:
      target.set_int(V_I1(&v), enc::ZKDATA_SI8);
      return S_OK;
    // VT_UI1 is stored as an unsigned 8-bit sub type.
    case VT_UI1:
      target.set_int(V_UI1(&v), enc::ZKDATA_UI8);
      return S_OK;
    // VT_I2 is stored as a signed 16-bit sub type.
    case VT_I2:
      target.set_int(V_I2(&v), enc::ZKDATA_SI16);
      return S_OK;
    // VT_UI2 is stored as an unsigned 16-bit sub type.
    case VT_UI2:
      target.set_int(V_UI2(&v), enc::ZKDATA_UI16);
      return S_OK;
    // VT_I4 is stored as a signed 32-bit sub type.
    case VT_I4:
      target.set_int(V_I4(&v), enc::ZKDATA_SI32);
      return S_OK;
    // VT_INT is stored like VT_I4, as a signed 32-bit sub type.
    case VT_INT:
      target.set_int(V_INT(&v), enc::ZKDATA_SI32);
      return S_OK;
    // VT_UI4 is stored as an unsigned 32-bit sub type.
    case VT_UI4:
      target.set_int(V_UI4(&v), enc::ZKDATA_UI32);
      return S_OK;
    // VT_UINT is stored like VT_UI4, as an unsigned 32-bit sub type.
    case VT_UINT:
      target.set_int(V_UINT(&v), enc::ZKDATA_UI32);
      return S_OK;
    // VT_I8 is stored as a signed 64-bit sub type.
    case VT_I8:
      target.set_int(V_I8(&v), enc::ZKDATA_SI64);
      return S_OK;
    // The storage is signed, but the UI64 sub type tells get_Value to cast the value back
    // unchanged.
    case VT_UI8:
      target.set_int(static_cast<int64_t>(V_UI8(&v)), enc::ZKDATA_UI64);
      return S_OK;
    // Texts are kept as UTF-8 and marked TEXT, so get_Value returns them as BSTR again.
    case VT_BSTR:
      target.set_str(enc::utf16_to_utf8(enc::wide_view(V_BSTR(&v), SysStringLen(V_BSTR(&v)))), enc::ZKDATA_TEXT);
      return S_OK;
    // Byte arrays keep the sub type of a node that already holds a string; any other node gets sub
    // type 0.
    case VT_ARRAY | VT_UI1: {
      std::string bytes;
      RETURN_IF_FAILED(ArrayBytes(V_ARRAY(&v), &bytes));
      // The sub type is read here, before set_str replaces the node's value.
      const uint32_t sub = target.type() == enc::ZKDATA_STR ? target.sub_type() : 0;
      target.set_str(bytes, sub);
      return S_OK;
    }
    // Every type not handled above falls through to the object check below.
    default:
      break;
  }
  // ObjectOf sets is_object for the four object VARIANT forms and clears it for every other type.
  bool is_object = false;
  // Object VARIANTs are copied only when they are CZkData objects of this module.
  IUnknown* unknown = ObjectOf(v, &is_object);
  // Other object implementations give E_INVALIDARG through the hr default below.
  if (!is_object) return E_INVALIDARG;  // VT_BOOL, VT_R8, VT_DATE, ...
  // ZkDataOf fills holder whenever the query for IZkData succeeds, even when it returns null.
  IZkData* holder = nullptr;
  // source is non-null only when the object belongs to this module.
  CZkData* source = ZkDataOf(unknown, &holder);
  // Stays E_INVALIDARG unless the copy below succeeds.
  HRESULT hr = E_INVALIDARG;
  // The copy runs only for this module's own objects.
  if (source) {
    // copy_from is the only step here that can throw; its exception is caught just below.
    try {
      // A deep copy, so later changes to the source object do not reach the target.
      target.copy_from(source->node());
      // The copy finished.
      hr = S_OK;
    } catch (const std::bad_alloc&) {
      // An allocation failure during the copy is reported as E_OUTOFMEMORY.
      hr = E_OUTOFMEMORY;
    }
  }
  // The holder is released on every path, success or failure.
  if (holder) holder->Release();
  // S_OK after a copy, E_OUTOFMEMORY, or E_INVALIDARG for an object that is not from this module.
  return hr;
}

// Integers compare only the low bits of the VARIANT's width. Example: a node holding -1 equals
// VT_I2 -1, because both low 16 bits are 0xFFFF.
HRESULT CZkData::Equals(const zk_data& node, const VARIANT& v, bool* equal) {
  *equal = false;
  // Integer cases below are true only when the node holds an integer.
  const bool is_int = node.type() == enc::ZKDATA_INT;
  // The node's integer is read once and truncated per VARIANT width below.
  const uint64_t value = static_cast<uint64_t>(node.int_value());
  // Each case sets *equal and returns S_OK; equality never reports a failure.
  switch (V_VT(&v)) {
    // The signed and unsigned 8-bit forms share one comparison of the low byte.
    case VT_I1:
    // VT_UI1 shares the VT_I1 comparison.
    case VT_UI1:
      *equal = is_int && static_cast<uint8_t>(value) == V_UI1(&v);
      return S_OK;
    // The signed and unsigned 16-bit forms share one comparison of the low 16 bits.
    case VT_I2:
    // VT_UI2 shares the VT_I2 comparison.
    case VT_UI2:
      *equal = is_int && static_cast<uint16_t>(value) == V_UI2(&v);
      return S_OK;
    // All 32-bit forms share one comparison of the low 32 bits.
    case VT_I4:
    // VT_UI4 shares the VT_I4 comparison.
    case VT_UI4:
    // VT_INT shares the VT_I4 comparison.
    case VT_INT:
    // VT_UINT shares the VT_I4 comparison.
    case VT_UINT:
      *equal = is_int && static_cast<uint32_t>(value) == V_UI4(&v);
      return S_OK;
    // The 64-bit forms compare all bits.
    case VT_I8:
    // VT_UI8 shares the VT_I8 comparison.
    case VT_UI8:
      *equal = is_int && value == V_UI8(&v);
      return S_OK;
    // A text compares by its UTF-8 bytes, whatever the node's string sub type.
    case VT_BSTR:
      *equal = node.type() == enc::ZKDATA_STR &&
               node.str() == enc::utf16_to_utf8(enc::wide_view(V_BSTR(&v), SysStringLen(V_BSTR(&v))));
      return S_OK;
    // A byte array compares only with a string node.
    case VT_ARRAY | VT_UI1: {
      // A node that is not a string is unequal to any byte array.
      if (node.type() != enc::ZKDATA_STR) return S_OK;
      // The array's bytes are copied out for the comparison.
      std::string bytes;
      // An array of the wrong element size compares unequal instead of failing.
      if (FAILED(ArrayBytes(V_ARRAY(&v), &bytes))) return S_OK;
      *equal = node.str() == bytes;
      return S_OK;
    }
    // Every type not handled above falls through to the object check below.
    default:
      break;
  }
  // ObjectOf sets is_object for the four object VARIANT forms and clears it for every other type.
  bool is_object = false;
  // Only object VARIANTs reach the deep comparison.
  IUnknown* unknown = ObjectOf(v, &is_object);
  // Non-object types not handled above are unequal.
  if (!is_object) return S_OK;
  // ZkDataOf fills holder whenever the query for IZkData succeeds.
  IZkData* holder = nullptr;
  // Another of this module's objects is compared as a whole tree.
  if (CZkData* other = ZkDataOf(unknown, &holder)) *equal = enc::deep_equal(node, other->node());
  // The holder is released on every path.
  if (holder) holder->Release();
  // Equality never fails: unequal results still return S_OK.
  return S_OK;
}

// The child is wrapped in a new object that shares the child's node, so scripts can chain item
// reads and writes.
HRESULT CZkData::ChildVariant(const zk_handle& child, VARIANT* out) noexcept {
  IZkData* obj = nullptr;
  RETURN_IF_FAILED(CreateOnNode(child, &obj));
  // The VARIANT takes over the object's reference of construction.
  V_VT(out) = VT_DISPATCH;
  // The type was set on the previous line, before the pointer is stored.
  V_DISPATCH(out) = obj;  // IZkData is the object's IDispatch
  // The VARIANT now owns the new object.
  return S_OK;
}

// Scalars come back as VARIANTs. Empty, list and map nodes come back as this same object.
STDMETHODIMP CZkData::get_Value(VARIANT* out) try {
  if (!out) return E_POINTER;
  // The VARIANT is initialised first, so it is VT_EMPTY on every failure path.
  VariantInit(out);
  // The node is only read here.
  const zk_data& n = *node_;
  // The node's type selects the VARIANT form.
  switch (n.type()) {
    // An empty node returns the object itself, like a list or a map.
    case enc::ZKDATA_NONE:
    // A list returns the object itself.
    case enc::ZKDATA_LIST:
    // A container has no scalar value, so the object itself is returned.
    case enc::ZKDATA_MAP: {
      // Receives the queried IDispatch reference.
      IDispatch* self = nullptr;
      // Going through outer_ keeps COM identity when the object is aggregated.
      RETURN_IF_FAILED(outer_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&self)));
      // The VARIANT takes the reference the query added.
      V_VT(out) = VT_DISPATCH;
      // The caller owns this reference.
      V_DISPATCH(out) = self;
      // Returns the object itself as the value.
      return S_OK;
    }
    // A string returns as BSTR or as a byte array, by its sub type.
    case enc::ZKDATA_STR: {
      // Only TEXT strings return as BSTR.
      if (n.sub_type() == enc::ZKDATA_TEXT) {
        // Stays null if the conversion below fails.
        BSTR text = nullptr;
        // The stored UTF-8 is converted to UTF-16 for the BSTR.
        RETURN_IF_FAILED(NewBstr(enc::utf8_to_utf16(n.str()), &text));
        // The VARIANT takes over the new BSTR.
        V_VT(out) = VT_BSTR;
        // The caller owns the BSTR.
        V_BSTR(out) = text;
        // Returns the text.
        return S_OK;
      }
      // Every other sub type, DATA included, returns as a zero-based VT_UI1 array.
      const std::string& s = n.str();
      // The size is checked against ULONG_MAX before it is narrowed for SafeArrayCreateVector.
      if (s.size() > ULONG_MAX) return E_OUTOFMEMORY;
      // A one-dimensional array of as many bytes as the string.
      SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(s.size()));
      // An array that cannot be created is reported as out of memory.
      if (!sa) return E_OUTOFMEMORY;
      // Receives the pointer to the array's bytes.
      void* data = nullptr;
      // A lock that fails destroys the array, so nothing leaks.
      if (FAILED(SafeArrayAccessData(sa, &data))) {
        // The unfilled array is freed before returning.
        SafeArrayDestroy(sa);
        // The failure is reported as out of memory.
        return E_OUTOFMEMORY;
      }
      // An empty string leaves the zero-length array as it is, without a copy.
      if (!s.empty()) std::memcpy(data, s.data(), s.size());
      // Each successful access is paired with one unaccess.
      SafeArrayUnaccessData(sa);
      // The VARIANT takes over the array.
      V_VT(out) = VT_ARRAY | VT_UI1;
      // The caller owns the array.
      V_ARRAY(out) = sa;
      // Returns the bytes.
      return S_OK;
    }
    // The cast for each sub type returns the VARIANT type that PutValue stored from, so put then
    // get gives back the same VARIANT type.
    case enc::ZKDATA_INT: {
      // The stored 64-bit value; each case narrows it to its width.
      const int64_t v = n.int_value();
      // The sub type picks width and signedness.
      switch (n.sub_type()) {
        // Signed 8-bit values come back as VT_I1.
        case enc::ZKDATA_SI8:
          // Keeps the low 8 bits.
          V_VT(out) = VT_I1, V_I1(out) = static_cast<CHAR>(v);
          // Done with this width.
          break;
        // Unsigned 8-bit values come back as VT_UI1.
        case enc::ZKDATA_UI8:
          // Keeps the low 8 bits.
          V_VT(out) = VT_UI1, V_UI1(out) = static_cast<BYTE>(v);
          // Done with this width.
          break;
        // Signed 16-bit values come back as VT_I2.
        case enc::ZKDATA_SI16:
          // Keeps the low 16 bits.
          V_VT(out) = VT_I2, V_I2(out) = static_cast<SHORT>(v);
          // Done with this width.
          break;
        // Unsigned 16-bit values come back as VT_UI2.
        case enc::ZKDATA_UI16:
          // Keeps the low 16 bits.
          V_VT(out) = VT_UI2, V_UI2(out) = static_cast<USHORT>(v);
          // Done with this width.
          break;
        // Signed 32-bit values come back as VT_I4.
        case enc::ZKDATA_SI32:
          // Keeps the low 32 bits.
          V_VT(out) = VT_I4, V_I4(out) = static_cast<LONG>(v);
          // Done with this width.
          break;
        // Unsigned 32-bit values come back as VT_UI4.
        case enc::ZKDATA_UI32:
          // Keeps the low 32 bits.
          V_VT(out) = VT_UI4, V_UI4(out) = static_cast<ULONG>(v);
          // Done with this width.
          break;
        // The UINT sub type comes back as VT_UINT.
        case enc::ZKDATA_UINT:
          // Keeps the low bits that fit in UINT.
          V_VT(out) = VT_UINT, V_UINT(out) = static_cast<UINT>(v);
          // Done with this width.
          break;
        // Signed 64-bit values come back whole as VT_I8.
        case enc::ZKDATA_SI64:
          // No narrowing.
          V_VT(out) = VT_I8, V_I8(out) = v;
          // Done with this width.
          break;
        // The cast back restores an unsigned value that was stored in signed form.
        case enc::ZKDATA_UI64:
          // VT_UI8 receives all 64 bits.
          V_VT(out) = VT_UI8, V_UI8(out) = static_cast<ULONGLONG>(v);
          // Done with this width.
          break;
        // Any other sub type falls through to VT_INT.
        default:  // SINT and no width: the low 32 bits as VT_INT
          // Keeps the low 32 bits.
          V_VT(out) = VT_INT, V_INT(out) = static_cast<INT>(v);
          // Done with this width.
          break;
      }
      // Every integer sub type returns a value.
      return S_OK;
    }
    // Node types not handled above.
    default:
      // Any node type not listed above gets E_ACCESSDENIED.
      return E_ACCESSDENIED;
  }
}
// Allocation failures in the conversions above become E_OUTOFMEMORY here.
CATCH_RETURN()

STDMETHODIMP CZkData::put_Value(VARIANT value) try { return PutValue(*node_, value); }
// Any exception from PutValue becomes an HRESULT here.
CATCH_RETURN()

STDMETHODIMP CZkData::putref_Value(VARIANT value) { return put_Value(value); }

// Returns the node's current type.
STDMETHODIMP CZkData::get_Type(ULONG* out) {
  // Refuses a null out pointer.
  if (!out) return E_POINTER;
  *out = node_->type();
  // Always succeeds once the pointer is valid.
  return S_OK;
}

// Only the types from STR to MAP may be set; anything outside that range, the empty type included,
// is refused.
STDMETHODIMP CZkData::put_Type(ULONG type) try {
  // The check uses the enum's order, so a type outside the STR to MAP range is refused.
  if (type < enc::ZKDATA_STR || type > enc::ZKDATA_MAP) return E_INVALIDARG;
  // convert changes the node to the requested type.
  node_->convert(static_cast<enc::ZKDATA_TYPE>(type));
  // The conversion succeeded.
  return S_OK;
}
// An allocation failure during the conversion becomes an HRESULT here.
CATCH_RETURN()

STDMETHODIMP CZkData::get_Size(ULONG* out) {
  // Refuses a null out pointer.
  if (!out) return E_POINTER;
  // The node is only read here.
  const zk_data& n = *node_;
  // Integers and empty nodes keep the size 0.
  size_t size = 0;
  // Size means string bytes, list elements or map entries, by type.
  switch (n.type()) {
    // A string's size is its byte count, not a count of characters.
    case enc::ZKDATA_STR:
      // The number of bytes in the string.
      size = n.str().size();
      // Done.
      break;
    // A list's size is its element count.
    case enc::ZKDATA_LIST:
      // The number of elements.
      size = n.list().items.size();
      // Done.
      break;
    // A map's size is its entry count.
    case enc::ZKDATA_MAP:
      // The number of entries.
      size = n.map().size();
      // Done.
      break;
    // Every other type keeps the size 0.
    default:
      // Size stays 0.
      break;
  }
  *out = static_cast<ULONG>(size);
  // Always succeeds once the pointer is valid.
  return S_OK;
}

// Always S_OK when the out pointer is valid. The answer is only in *equal, and a failure while
// comparing counts as unequal.
STDMETHODIMP CZkData::IsEqual(VARIANT other, BOOL* equal) {
  // Refuses a null out pointer.
  if (!equal) return E_POINTER;
  // Starts as unequal.
  bool result = false;
  // Exceptions from the comparison are caught here.
  try {
    // Equals reports its answer only through result.
    Equals(*node_, other, &result);
  } catch (...) {
    // Any exception during the comparison counts as unequal.
    result = false;  // a text that cannot be converted compares unequal
  }
  *equal = result ? TRUE : FALSE;
  // Always succeeds.
  return S_OK;
}

// Empties the node's value.
STDMETHODIMP CZkData::Clear() {
  // Clears the value in the shared node.
  node_->clear_value();
  // Always succeeds.
  return S_OK;
}

// ---- maps -------------------------------------------------------------------------------------

HRESULT CZkData::MapItem(const std::string& key, VARIANT* out) {
  // Reading turns a node that is not a map into a map.
  node_->convert(enc::ZKDATA_MAP);
  // find_or_append adds a missing key with an empty child, so reading a key that is not there
  // creates it.
  return ChildVariant(node_->map().find_or_append(key), out);
}

// Makes the node a map and writes the value into the child for the key.
HRESULT CZkData::SetMapItem(const std::string& key, const VARIANT& value) {
  // The node is made a map first, as in MapItem.
  node_->convert(enc::ZKDATA_MAP);
  // A new key is added before the value is written.
  zk_handle child = node_->map().find_or_append(key);  // the key stays even when the put fails
  // The value goes into the child node the map holds.
  return PutValue(*child, value);
}

// Converts the BSTR key to bytes, then reads the child as an object VARIANT.
STDMETHODIMP CZkData::get_Map(BSTR key, VARIANT* out) try {
  // Refuses a null out pointer.
  if (!out) return E_POINTER;
  // The VARIANT is initialised first, so it is VT_EMPTY on every failure path.
  VariantInit(out);
  // Receives the converted key bytes.
  std::string k;
  // An empty or null key is refused before the node is touched.
  RETURN_IF_FAILED(KeyFromBstr(key, &k));
  // A missing key is added.
  return MapItem(k, out);
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::put_Map(BSTR key, VARIANT value) try {
  // Receives the converted key bytes.
  std::string k;
  // An empty or null key is refused before the node is touched.
  RETURN_IF_FAILED(KeyFromBstr(key, &k));
  // The node becomes a map.
  return SetMapItem(k, value);
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::putref_Map(BSTR key, VARIANT value) { return put_Map(key, value); }

// Adds a new key at a chosen position.
STDMETHODIMP CZkData::MapInsert(ULONG index, BSTR key, VARIANT value) try {
  // Receives the converted key bytes.
  std::string k;
  // An empty or null key is refused before the node is converted.
  RETURN_IF_FAILED(KeyFromBstr(key, &k));
  // The node becomes a map.
  node_->convert(enc::ZKDATA_MAP);
  // insert_at returns null instead of throwing for an index past the end or a key that exists.
  zk_handle* slot = node_->map().insert_at(index, k);
  // Neither case changes the map.
  if (!slot) return E_INVALIDARG;  // past the end, or the key is there already
  // A copy of the handle keeps the child node alive while the value is written.
  zk_handle child = *slot;
  // The key stays even when the put fails, as in SetMapItem.
  return PutValue(*child, value);
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::MapErase(BSTR key) try {
  // Receives the converted key bytes.
  std::string k;
  // An empty or null key is refused before the node is converted.
  RETURN_IF_FAILED(KeyFromBstr(key, &k));
  // The node becomes a map.
  node_->convert(enc::ZKDATA_MAP);
  // Erasing a key that is not there gives E_INVALIDARG.
  return node_->map().erase(k) ? S_OK : E_INVALIDARG;
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::MapGetKey(ULONG index, BSTR* key) try {
  // Refuses a null out pointer.
  if (!key) return E_POINTER;
  *key = nullptr;
  // Also converts a node that is not a map, even though this is only a read.
  node_->convert(enc::ZKDATA_MAP);
  // The map is only read from here on.
  const enc::zk_map& map = node_->map();
  // Indexes run from 0 to size - 1.
  if (index >= map.size()) return E_INVALIDARG;
  // The stored key bytes are converted back to UTF-16.
  const enc::wide_string text = enc::key_to_wide(map.key_at(index));
  // A key that converts to no text gives E_FAIL.
  if (text.empty()) return E_FAIL;
  // Returns a new BSTR that the caller owns.
  return NewBstr(text, key);
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::MapGetItem(ULONG index, BSTR* key, VARIANT* out) try {
  // Refuses null out pointers.
  if (!key || !out) return E_POINTER;
  // The VARIANT is initialised first, so it is VT_EMPTY on every failure path.
  VariantInit(out);
  // MapGetKey checks the index, so value_at below gets a valid position.
  RETURN_IF_FAILED(MapGetKey(index, key));
  // The value is wrapped in its own object.
  const HRESULT hr = ChildVariant(node_->map().value_at(index), out);
  // On failure the caller gets neither key nor value.
  if (FAILED(hr)) {
    // The key already returned is freed.
    SysFreeString(*key);
    *key = nullptr;
  }
  // Either both results or neither.
  return hr;
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::MapIsKeyExist(BSTR key, BOOL* exists) try {
  // Refuses a null out pointer.
  if (!exists) return E_POINTER;
  *exists = FALSE;
  // Receives the converted key bytes.
  std::string k;
  // An empty or null key is refused.
  RETURN_IF_FAILED(KeyFromBstr(key, &k));
  *exists = node_->type() == enc::ZKDATA_MAP && node_->map().find(k) ? TRUE : FALSE;
  // The answer is in *exists.
  return S_OK;
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

// ---- lists ------------------------------------------------------------------------------------

zk_handle CZkData::ListSlot(ULONG index) {
  // Reading or writing by index turns a node that is not a list into a list.
  node_->convert(enc::ZKDATA_LIST);
  // A huge index would make a list nobody can hold; it reaches a spare node that belongs to no
  // list instead, so a put there is lost to the list.
  if (index >= kListGrowthLimit) return enc::new_node();
  // The list's elements.
  auto& items = node_->list().items;
  // Only an index past the end grows the list.
  if (index >= items.size()) {
    // Example: with 10 elements, index 0x100009 (gap 0xFFFFF) grows the list; index 0x10000A (gap
    // 0x100000) gets a null handle.
    if (index - items.size() >= kListMaxGap) return zk_handle();  // refused: too sparse
    // All or nothing: a failed allocation leaves the list as it was.
    const size_t before = items.size();
    // Allocation failures are caught so the list can be restored.
    try {
      // Growth by at least half again: a list filled index by index (a document built item by
      // item) must not move every handle on each append.
      const size_t needed = static_cast<size_t>(index) + 1;
      // Example: capacity 8 and index 8 give needed 9, so the list reserves max(9, 12) = 12.
      if (needed > items.capacity()) items.reserve(std::max(needed, items.capacity() + items.capacity() / 2));
      while (items.size() <= index) items.push_back(enc::new_node());
    } catch (...) {
      // Removes any elements added before the failure.
      items.resize(before);
      // Gives back any capacity the failed growth reserved.
      items.shrink_to_fit();
      // The exception reaches the caller's CATCH_RETURN.
      throw;
    }
  }
  // A copy of the handle, so the caller's node stays alive even if the list is changed later.
  return items[index];
}

// Returns the element at index, growing the list up to it when needed.
STDMETHODIMP CZkData::get_List(ULONG index, VARIANT* out) try {
  // Refuses a null out pointer.
  if (!out) return E_POINTER;
  // The VARIANT is initialised first, so it is VT_EMPTY on every failure path.
  VariantInit(out);
  // May be a spare node for an index at or beyond kListGrowthLimit.
  const zk_handle slot = ListSlot(index);
  // A null handle means the index was too sparse.
  if (!slot) return E_INVALIDARG;
  // The element is wrapped in its own object.
  return ChildVariant(slot, out);
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::put_List(ULONG index, VARIANT value) try {
  // Grows the list up to index when needed.
  zk_handle slot = ListSlot(index);
  // A null handle means the index was too sparse.
  if (!slot) return E_INVALIDARG;
  // The value goes into the element node.
  return PutValue(*slot, value);
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::putref_List(ULONG index, VARIANT value) { return put_List(index, value); }

// The list's template node is returned as an object, so scripts can change it.
STDMETHODIMP CZkData::get_ListItemType(VARIANT* out) try {
  // Refuses a null out pointer.
  if (!out) return E_POINTER;
  // The VARIANT is initialised first, so it is VT_EMPTY on every failure path.
  VariantInit(out);
  // The node becomes a list.
  node_->convert(enc::ZKDATA_LIST);
  // Returns an object that shares the template node.
  return ChildVariant(node_->list().item_type, out);
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::put_ListItemType(VARIANT value) try {
  // The node becomes a list.
  node_->convert(enc::ZKDATA_LIST);
  // A copy of the handle keeps the template alive during the put.
  zk_handle tmpl = node_->list().item_type;
  // The value is written into the template node.
  return PutValue(*tmpl, value);
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::putref_ListItemType(VARIANT value) { return put_ListItemType(value); }

// An index equal to the size appends. The answer is S_OK even when the value cannot be written.
STDMETHODIMP CZkData::ListInsert(ULONG index, VARIANT value) try {
  // The node becomes a list.
  node_->convert(enc::ZKDATA_LIST);
  // The list's elements.
  auto& items = node_->list().items;
  // Only positions 0 through size are valid.
  if (index > items.size()) return E_INVALIDARG;
  // The new element starts empty.
  zk_handle element = enc::new_node();
  // The element goes in before the value is written.
  items.insert(items.begin() + index, element);
  (void)PutValue(*element, value);  // the element stays, as the put left it
  // The element stays even if the put failed.
  return S_OK;
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::ListErase(ULONG index) try {
  // The node becomes a list.
  node_->convert(enc::ZKDATA_LIST);
  // The list's elements.
  auto& items = node_->list().items;
  // Only existing positions can be erased.
  if (index >= items.size()) return E_INVALIDARG;
  // Later elements move down by one.
  items.erase(items.begin() + index);
  // The element is gone.
  return S_OK;
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

// ---- format and flags -------------------------------------------------------------------------

STDMETHODIMP CZkData::get_Format(ULONG* out) {
  // Refuses a null out pointer.
  if (!out) return E_POINTER;
  *out = node_->format();
  // Returns the node's format.
  return S_OK;
}

// Only the low 8 bits of format are used; any higher bits are ignored.
STDMETHODIMP CZkData::put_Format(ULONG format) {
  // The low 8 bits of format.
  const uint8_t f = static_cast<uint8_t>(format & 0xFF);
  // Accepts the formats up to INI, and LOG, which lies beyond it.
  if (f > enc::ZKDATA_FORMAT_INI && f != enc::ZKDATA_FORMAT_LOG) return E_INVALIDARG;
  // Stores the format for encode and decode.
  node_->set_format(f);
  // The format is accepted.
  return S_OK;
}

// TRUE when any bit of mask is set, not only when all are.
STDMETHODIMP CZkData::get_Flag(ULONG mask, BOOL* out) {
  // Refuses a null out pointer.
  if (!out) return E_POINTER;
  *out = (node_->flags() & mask) ? TRUE : FALSE;
  // Returns the answer in *out.
  return S_OK;
}

// Only VARIANT_TRUE sets the bits of mask; every other value clears them.
STDMETHODIMP CZkData::put_Flag(ULONG mask, BOOL value) {
  // Only VARIANT_TRUE sets: every other value, 1 included, clears.
  if (value == VARIANT_TRUE)
    node_->set_flags(node_->flags() | mask);
  else
    node_->set_flags(node_->flags() & ~mask);
  // Always succeeds.
  return S_OK;
}

// ---- C++ access -------------------------------------------------------------------------------

STDMETHODIMP CZkData::CppGetInt(ULONGLONG* out) {
  // Refuses a null out pointer.
  if (!out) return E_POINTER;
  *out = 0;
  // Integers are returned directly; strings are parsed.
  switch (node_->type()) {
    // An integer node returns its raw 64 bits.
    case enc::ZKDATA_INT:
      *out = static_cast<ULONGLONG>(node_->int_value());
      // Returns the value.
      return S_OK;
    // A string node is read by parse_leading_int.
    case enc::ZKDATA_STR:
      *out = static_cast<ULONGLONG>(enc::parse_leading_int(node_->str()));
      // Returns the value.
      return S_OK;
    // Other types get E_UNEXPECTED, with *out left at 0.
    default:
      // The node holds no number.
      return E_UNEXPECTED;
  }
}

// Always stores the value with the UI64 sub type, whatever the node held before.
STDMETHODIMP CZkData::CppSetInt(ULONGLONG value) {
  // Replaces the node's value.
  node_->set_int(static_cast<int64_t>(value), enc::ZKDATA_UI64);
  // Always succeeds.
  return S_OK;
}

// Points into the node's own string storage. The pointer is valid only until that string is
// changed or the node is freed.
STDMETHODIMP CZkData::CppGetBuffer(BYTE** buffer, ULONG* size) {
  // Refuses null out pointers.
  if (!buffer || !size) return E_POINTER;
  // Only string nodes have a buffer.
  if (node_->type() != enc::ZKDATA_STR) {
    *buffer = nullptr;
    *size = 0;
    // Other types get no buffer.
    return E_UNEXPECTED;
  }
  // The caller may write through the pointer, which changes the node in place.
  std::string& s = node_->str();
  *buffer = reinterpret_cast<BYTE*>(&s[0]);
  *size = static_cast<ULONG>(s.size());
  // Returns the string's storage and size.
  return S_OK;
}

// A null buffer with size 0 stores an empty DATA string.
STDMETHODIMP CZkData::CppSetBuffer(BYTE* buffer, ULONG size) try {
  // A null buffer with a non-zero size is refused.
  if (!buffer && size) return E_POINTER;
  // The bytes are copied into the node as a DATA string.
  node_->set_str(std::string_view(reinterpret_cast<const char*>(buffer), buffer ? size : 0), enc::ZKDATA_DATA);
  // The bytes are stored.
  return S_OK;
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::CppGetText(BSTR* text) try {
  // Refuses a null out pointer.
  if (!text) return E_POINTER;
  *text = nullptr;
  // Only string nodes have text.
  if (node_->type() != enc::ZKDATA_STR) return E_UNEXPECTED;
  // The stored UTF-8 is converted to a new BSTR that the caller owns.
  return NewBstr(enc::utf8_to_utf16(node_->str()), text);
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::CppSetText(LPWSTR text) try {
  // A null text stores an empty TEXT string.
  node_->set_str(enc::utf16_to_utf8(text ? enc::wide_view(text) : enc::wide_view()), enc::ZKDATA_TEXT);
  // The text is stored.
  return S_OK;
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::CppIsEqualBuffer(BYTE* buffer, ULONG size) {
  // Answers by S_OK and S_FALSE, never by an error.
  if (node_->type() != enc::ZKDATA_STR || (!buffer && size)) return S_FALSE;
  // The node's string is only read.
  const std::string& s = node_->str();
  // An empty string equals a null buffer of size 0.
  return s.size() == size && (size == 0 || std::memcmp(s.data(), buffer, size) == 0) ? S_OK : S_FALSE;
}

// The comparison runs on UTF-8, after converting the given text.
STDMETHODIMP CZkData::CppIsEqualText(LPWSTR text) try {
  // A node that is not a string is unequal.
  if (node_->type() != enc::ZKDATA_STR) return S_FALSE;
  // A null text compares as an empty text.
  return node_->str() == enc::utf16_to_utf8(text ? enc::wide_view(text) : enc::wide_view()) ? S_OK : S_FALSE;
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::CppGetMapItem(LPSTR key, VARIANT* out) try {
  // The key bytes are used as given, with no GBK conversion and no empty-key check.
  if (!out || !key) return E_POINTER;
  // The VARIANT is initialised first, so it is VT_EMPTY on every failure path.
  VariantInit(out);
  // Like get_Map, this may add the key.
  return MapItem(key, out);
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::CppSetMapItem(LPSTR key, VARIANT value) try {
  // The key bytes are used as given.
  if (!key) return E_POINTER;
  // Like put_Map, this may add the key.
  return SetMapItem(key, value);
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::CppIsMapKeyExist(LPSTR key) {
  // A null key is simply not there.
  if (!key) return S_FALSE;
  // Like MapIsKeyExist, this does not convert the node.
  return node_->type() == enc::ZKDATA_MAP && node_->map().find(key) ? S_OK : S_FALSE;
}

// ---- encoding entry points --------------------------------------------------------------------

STDMETHODIMP CZkData::CppEncode(BYTE* buffer, ULONG* size) {
  // The codec result also goes into the thread's last error, so callers can see why E_FAIL came
  // back.
  uint32_t result = enc::code::kBadArgument;
  // A null size pointer leaves kBadArgument.
  if (size) {
    // The encoding is made in full before anything is copied out.
    std::string out;
    // Encodes in the node's format.
    result = enc::encode(*node_, out);
    // Only a successful encoding is copied out.
    if (result == enc::code::kOk) {
      // A size too large for ULONG is reported as out of memory.
      if (out.size() > ULONG_MAX) {
        // The output cannot be described in a ULONG.
        result = enc::code::kOutOfMemory;
      } else {
        // Example: 300 encoded bytes and *size 256 set *size to 300 and give E_FAIL with
        // kBufferTooSmall; a second call with 300 bytes succeeds.
        const ULONG room = buffer ? *size : 0;  // no buffer holds nothing: a size probe
        *size = static_cast<ULONG>(out.size());
        // Copies only when the caller's buffer is large enough.
        if (room >= out.size())
          std::memcpy(buffer, out.data(), out.size());
        else
          result = enc::code::kBufferTooSmall;
      }
    }
  }
  // The codec code is left for GetLastError.
  SetLastError(result);
  // Only kOk gives S_OK.
  return result == enc::code::kOk ? S_OK : E_FAIL;
}

// *size gives the input length in, and returns the bytes consumed, or 0 on any failure.
STDMETHODIMP CZkData::CppDecode(BYTE* buffer, ULONG* size) {
  // A null size pointer leaves kBadArgument.
  uint32_t result = enc::code::kBadArgument;
  // Nothing is decoded without a size.
  if (size) {
    // Receives the count of bytes consumed.
    size_t used = 0;
    // A null buffer is accepted only with size 0.
    if (buffer || *size == 0) result = enc::decode(*node_, buffer, *size, &used);
    *size = result == enc::code::kOk ? static_cast<ULONG>(used) : 0;
  }
  // The codec code is left for GetLastError.
  SetLastError(result);
  // Only kOk gives S_OK.
  return result == enc::code::kOk ? S_OK : E_FAIL;
}

// ---- IZkData2 and IZkData3 --------------------------------------------------------------------

STDMETHODIMP CZkData::CppSetTextA(LPSTR text) try {
  // The bytes are stored as TEXT without conversion, so they must already be in the encoding the
  // node's texts use.
  node_->set_str(text ? std::string_view(text) : std::string_view(), enc::ZKDATA_TEXT);
  // The text is stored.
  return S_OK;
}
// Exceptions become HRESULTs here.
CATCH_RETURN()

STDMETHODIMP CZkData::get_SubType(ULONG* out) {
  // Refuses a null out pointer.
  if (!out) return E_POINTER;
  *out = node_->sub_type();
  // Returns the node's sub type.
  return S_OK;
}

// Integer nodes take the sub types from SI8 to UI64; string nodes take only DATA or TEXT.
STDMETHODIMP CZkData::put_SubType(ULONG sub) {
  // Other combinations are refused.
  const bool allowed = (node_->type() == enc::ZKDATA_INT && sub >= enc::ZKDATA_SI8 && sub <= enc::ZKDATA_UI64) ||
                       (node_->type() == enc::ZKDATA_STR && (sub == enc::ZKDATA_DATA || sub == enc::ZKDATA_TEXT));
  // The node stays as it was.
  if (!allowed) return E_INVALIDARG;
  // Only the sub type changes, not the stored value.
  node_->set_sub_type(sub);
  // The sub type is accepted.
  return S_OK;
}

// Always fails with kNotImplemented in the last error.
STDMETHODIMP CZkData::ReservedOp1(ULONG) {
  // The code is left for GetLastError.
  SetLastError(enc::code::kNotImplemented);
  // Always fails.
  return E_FAIL;
}

// Always fails with kNotImplemented in the last error.
STDMETHODIMP CZkData::ReservedOp2(ULONG, ULONG) {
  // The code is left for GetLastError.
  SetLastError(enc::code::kNotImplemented);
  // Always fails.
  return E_FAIL;
}

// ---- IZkSelfCoding ----------------------------------------------------------------------------

STDMETHODIMP CZkData::SelfCoding::QueryInterface(REFIID riid, void** out) {
  // The nested interface shares the object's identity and count through outer_.
  return owner_->outer_->QueryInterface(riid, out);
}
// Delegates to outer_.
STDMETHODIMP_(ULONG) CZkData::SelfCoding::AddRef() { return owner_->outer_->AddRef(); }
// Delegates to outer_.
STDMETHODIMP_(ULONG) CZkData::SelfCoding::Release() { return owner_->outer_->Release(); }

// Refuses a null out pointer.
STDMETHODIMP CZkData::SelfCoding::GetTypeInfoCount(UINT* count) {
  // Reports one type information: the IZkSelfCoding description.
  if (!count) return E_POINTER;
  *count = 1;
  // Always succeeds once the pointer is valid.
  return S_OK;
}
// This interface has its own cached type information.
STDMETHODIMP CZkData::SelfCoding::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  // Index 0 only.
  return TypeInfoFor(IID_IZkSelfCoding, &g_self_coding_info, index, info);
}
// Names are resolved against IZkSelfCoding's own type information.
STDMETHODIMP CZkData::SelfCoding::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  // Uses the IZkSelfCoding cache slot.
  return DispatchIds(IID_IZkSelfCoding, &g_self_coding_info, riid, names, count, ids);
}
// The call is dispatched through IZkSelfCoding's type information.
STDMETHODIMP CZkData::SelfCoding::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                         VARIANT* result, EXCEPINFO* excep, UINT* arg_err) {
  // The cast selects the IZkSelfCoding v-table that this type information describes.
  return DispatchInvoke(static_cast<IZkSelfCoding*>(this), IID_IZkSelfCoding, &g_self_coding_info, id, riid, flags,
                        params, result, excep, arg_err);
}

// The caller owns the returned SAFEARRAY.
STDMETHODIMP CZkData::SelfCoding::Encode(SAFEARRAY** data) {
  // Refuses a null out pointer.
  if (!data) {
    // The code is left for GetLastError.
    SetLastError(enc::code::kBadArgument);
    // A null out pointer gives E_INVALIDARG.
    return E_INVALIDARG;
  }
  *data = nullptr;
  // The encoding is made in full first.
  std::string out;
  // Encodes in the node's format.
  const uint32_t result = enc::encode(owner_->node(), out);
  // A codec failure is reported with its own code.
  if (result != enc::code::kOk) {
    // The codec code is left for GetLastError.
    SetLastError(result);
    // Codec failures give E_FAIL.
    return E_FAIL;
  }
  // Output longer than ULONG_MAX gives no array and is reported as out of memory.
  SAFEARRAY* sa = out.size() <= ULONG_MAX ? SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(out.size())) : nullptr;
  // Receives the array's bytes.
  void* bytes = nullptr;
  // On failure the array is destroyed, so nothing leaks.
  if (!sa || FAILED(SafeArrayAccessData(sa, &bytes))) {
    // Frees the array that cannot be filled.
    if (sa) SafeArrayDestroy(sa);
    // The code is left for GetLastError.
    SetLastError(enc::code::kOutOfMemory);
    // Reported as out of memory.
    return E_OUTOFMEMORY;
  }
  // Copies the encoding into the array.
  std::memcpy(bytes, out.data(), out.size());
  // Each successful access is paired with one unaccess.
  SafeArrayUnaccessData(sa);
  *data = sa;
  return S_OK;  // the last error stays as it was
}

// Unlike CppDecode, empty input is refused.
STDMETHODIMP CZkData::SelfCoding::Decode(BYTE* buffer, ULONG size, ULONG* used) {
  // A null buffer, size 0 or a null out pointer all give E_INVALIDARG.
  if (!buffer || size == 0 || !used) {
    // *used is 0 on failure.
    if (used) *used = 0;
    // The code is left for GetLastError.
    SetLastError(enc::code::kBadArgument);
    // Bad arguments give E_INVALIDARG.
    return E_INVALIDARG;
  }
  // Receives the count of bytes consumed.
  size_t consumed = 0;
  // Decodes into the object's node in its format.
  const uint32_t result = enc::decode(owner_->node(), buffer, size, &consumed);
  *used = result == enc::code::kOk ? static_cast<ULONG>(consumed) : 0;
  // The codec code is left for GetLastError.
  SetLastError(result);
  // Only kOk gives S_OK.
  return result == enc::code::kOk ? S_OK : E_FAIL;
}

// Accepts only a one-dimensional array of 1-byte elements. Anything else goes through Decode's
// argument check to give E_INVALIDARG.
STDMETHODIMP CZkData::SelfCoding::Decode2(SAFEARRAY* data, ULONG* used) {
  // Wrong shapes give E_INVALIDARG through Decode.
  if (!data || SafeArrayGetDim(data) != 1 || SafeArrayGetElemsize(data) != 1) return Decode(nullptr, 0, used);
  // Receives the array's bytes.
  void* bytes = nullptr;
  // An array that cannot be locked also gives E_INVALIDARG.
  if (FAILED(SafeArrayAccessData(data, &bytes))) return Decode(nullptr, 0, used);
  // The byte count comes from the one dimension's element count.
  const HRESULT hr = Decode(static_cast<BYTE*>(bytes), data->rgsabound[0].cElements, used);
  // Saved because SafeArrayUnaccessData may change the last error.
  const DWORD error = GetLastError();
  // Each successful access is paired with one unaccess.
  SafeArrayUnaccessData(data);
  // Restores the codec code that Decode left.
  SetLastError(error);
  // Decode's result.
  return hr;
}

}  // namespace zk::com
