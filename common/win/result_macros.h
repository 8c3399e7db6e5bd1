// Error-handling macros that evaluate their argument once and keep the happy path straight, and
// the exception firewall that every COM method, export and thread entry ends with: no C++
// exception ever crosses one of those boundaries.
#pragma once

#include <windows.h>

#include <new>

namespace qorvin {

inline HRESULT HResultFromLastError() noexcept {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// Maps the exception in flight to an HRESULT; call only inside a catch block.
inline HRESULT HResultFromCaughtException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace qorvin

#define RETURN_IF_FAILED(expr)                   \
  do {                                           \
    const HRESULT qorvin_hr_ = (expr);           \
    if (FAILED(qorvin_hr_)) return qorvin_hr_;   \
  } while (0)

#define RETURN_HR_IF(hr, cond)           \
  do {                                   \
    if (cond) return (hr);               \
  } while (0)

#define RETURN_HR_IF_NULL(hr, ptr)       \
  do {                                   \
    if ((ptr) == nullptr) return (hr);   \
  } while (0)

#define RETURN_IF_WIN32_BOOL_FALSE(expr)                              \
  do {                                                                \
    if (!(expr)) return ::qorvin::HResultFromLastError();             \
  } while (0)

#define RETURN_LAST_ERROR_IF(cond)                                    \
  do {                                                                \
    if (cond) return ::qorvin::HResultFromLastError();                \
  } while (0)

#define RETURN_LAST_ERROR_IF_NULL(ptr)                                \
  do {                                                                \
    if ((ptr) == nullptr) return ::qorvin::HResultFromLastError();    \
  } while (0)

// Ends a function body that began with `try {`: the firewall of a COM method or export.
#define CATCH_RETURN()                                   \
  catch (...) {                                          \
    return ::qorvin::HResultFromCaughtException();       \
  }
