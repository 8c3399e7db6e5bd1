// Choice and calibration of the counter source under the hook. The conversion of Nt counts is
// only needed where the platform's QueryPerformanceCounter runs on another clock than the
// kernel's counter (a time-stamp counter read in user mode); under Wine and on most systems the
// two are the same and the conversion is the identity.
#include "real_counter.h"

namespace qorvin::speed {
namespace {

// a * b / c without overflow for the counter values and frequencies that occur (c > 0).
LONGLONG MulDiv64(LONGLONG a, LONGLONG b, LONGLONG c) noexcept {
  const LONGLONG whole = a / c;
  const LONGLONG rest = a % c;
  return whole * b + rest * b / c;
}

}  // namespace

HRESULT CRealCounter::Prepare(const void* hookedFunction) noexcept {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return E_NOTIMPL;
  auto rtl = reinterpret_cast<RtlQuery>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlQueryPerformanceCounter")));
  auto nt = reinterpret_cast<NtQuery>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryPerformanceCounter")));
  if (rtl && reinterpret_cast<const void*>(rtl) != hookedFunction) {
    rtl_ = rtl;
    return S_OK;
  }
  if (!nt) return E_NOTIMPL;

  LARGE_INTEGER qpcFrequency{}, ntFrequency{}, before{}, sample{}, after{};
  if (!QueryPerformanceFrequency(&qpcFrequency) || qpcFrequency.QuadPart <= 0) return E_NOTIMPL;
  QueryPerformanceCounter(&before);
  if (nt(&sample, &ntFrequency) < 0 || ntFrequency.QuadPart <= 0) return E_NOTIMPL;
  QueryPerformanceCounter(&after);
  ntFrequency_ = ntFrequency.QuadPart;
  qpcFrequency_ = qpcFrequency.QuadPart;
  const LONGLONG converted = ntFrequency_ == qpcFrequency_ ? sample.QuadPart
                                                            : MulDiv64(sample.QuadPart, qpcFrequency_, ntFrequency_);
  // The same clock read between two reads of the old function lies between them: no offset.
  // Otherwise the midpoint of the two reads is the best guess of the instant of the sample.
  offset_ = (converted >= before.QuadPart && converted <= after.QuadPart)
                ? 0
                : before.QuadPart + (after.QuadPart - before.QuadPart) / 2 - converted;
  nt_ = nt;
  return S_OK;
}

bool CRealCounter::Read(LONGLONG* count) const noexcept {
  LARGE_INTEGER value;
  if (rtl_) {
    if (!rtl_(&value)) return false;
    *count = value.QuadPart;
    return true;
  }
  if (!nt_ || nt_(&value, nullptr) < 0) return false;
  *count = (ntFrequency_ == qpcFrequency_ ? value.QuadPart : MulDiv64(value.QuadPart, qpcFrequency_, ntFrequency_)) +
           offset_;
  return true;
}

}  // namespace qorvin::speed
