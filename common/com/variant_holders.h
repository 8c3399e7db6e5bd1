// Owners for BSTR and VARIANT. Each keeps three ways in apart: copying from a string
// (from/copy_of), adopting an existing value (attach), and receiving an out-parameter (put).
#pragma once

#include <oleauto.h>
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

namespace qorvin {

class unique_bstr {
 public:
  unique_bstr() noexcept = default;
  ~unique_bstr() { reset(); }
  unique_bstr(const unique_bstr&) = delete;
  unique_bstr& operator=(const unique_bstr&) = delete;
  unique_bstr(unique_bstr&& other) noexcept : b_(other.release()) {}
  unique_bstr& operator=(unique_bstr&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  // Copies; the result is empty (get() == nullptr) when memory runs out, which the caller
  // checks against a non-null source.
  static unique_bstr from(const wchar_t* s, UINT length) noexcept {
    return attach(SysAllocStringLen(s, length));
  }
  static unique_bstr from(const std::wstring& s) noexcept {
    return from(s.data(), static_cast<UINT>(s.size()));
  }
  static unique_bstr copy_of(BSTR s) noexcept {
    return s ? from(s, SysStringLen(s)) : unique_bstr();
  }
  static unique_bstr attach(BSTR s) noexcept {
    unique_bstr result;
    result.b_ = s;
    return result;
  }

  BSTR get() const noexcept { return b_; }
  UINT length() const noexcept { return SysStringLen(b_); }
  std::wstring str() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }
  explicit operator bool() const noexcept { return b_ != nullptr; }
  BSTR* put() noexcept {
    reset();
    return &b_;
  }
  [[nodiscard]] BSTR release() noexcept { return std::exchange(b_, nullptr); }
  void reset(BSTR s = nullptr) noexcept {
    if (b_) SysFreeString(b_);
    b_ = s;
  }

 private:
  BSTR b_ = nullptr;
};

class unique_variant {
 public:
  unique_variant() noexcept { VariantInit(&v_); }
  ~unique_variant() { VariantClear(&v_); }
  unique_variant(const unique_variant&) = delete;
  unique_variant& operator=(const unique_variant&) = delete;
  unique_variant(unique_variant&& other) noexcept {
    v_ = other.v_;
    VariantInit(&other.v_);
  }
  unique_variant& operator=(unique_variant&& other) noexcept {
    if (this != std::addressof(other)) {
      VariantClear(&v_);
      v_ = other.v_;
      VariantInit(&other.v_);
    }
    return *this;
  }

  // Deep copy of `source` (VariantCopy); fails with its HRESULT.
  HRESULT copy_from(const VARIANT& source) noexcept {
    VariantClear(&v_);
    return VariantCopy(&v_, const_cast<VARIANT*>(&source));
  }
  // Takes over `source` without copying; `source` is left VT_EMPTY.
  void attach(VARIANT* source) noexcept {
    VariantClear(&v_);
    v_ = *source;
    VariantInit(source);
  }

  VARIANT* get() noexcept { return &v_; }
  const VARIANT* get() const noexcept { return &v_; }
  VARIANT* operator&() = delete;
  VARTYPE vt() const noexcept { return V_VT(&v_); }
  VARIANT* put() noexcept {
    VariantClear(&v_);
    return &v_;
  }
  void reset() noexcept { VariantClear(&v_); }

  // Moves the value into a caller's result slot: clears what the slot held first. A null
  // slot leaves the value here.
  void move_to(VARIANT* out) noexcept {
    if (!out) return;
    VariantClear(out);
    *out = v_;
    VariantInit(&v_);
  }

  // Setters for the result kinds the components use.
  HRESULT set_bstr(const std::wstring& s) noexcept {
    VariantClear(&v_);
    BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    if (!b) return E_OUTOFMEMORY;
    V_VT(&v_) = VT_BSTR;
    V_BSTR(&v_) = b;
    return S_OK;
  }
  void set_i4(LONG value) noexcept {
    VariantClear(&v_);
    V_VT(&v_) = VT_I4;
    V_I4(&v_) = value;
  }
  void set_bool(bool value) noexcept {
    VariantClear(&v_);
    V_VT(&v_) = VT_BOOL;
    V_BOOL(&v_) = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  // Takes over a reference the caller owns.
  void set_dispatch(IDispatch* d) noexcept {
    VariantClear(&v_);
    V_VT(&v_) = VT_DISPATCH;
    V_DISPATCH(&v_) = d;
  }

 private:
  VARIANT v_;
};

}  // namespace qorvin
