// The two named registration lists of the transport (senders and receivers) and their named
// mutexes. A list is a 32-bit count and 100 packed slots in a named page-file mapping; every edit
// and scan owns the list's mutex. Entries whose thread has ended (a process killed without
// closing) are dropped whenever the list is edited or scanned, so they never fill the list or
// receive handshakes; an abandoned mutex is taken over rather than waited on forever.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ipc_wire.h"
#include "unique_handle.h"

namespace qorvin::ipc {

// How long a half waits for a list mutex that another process holds.
inline constexpr DWORD kListMutexWaitMs = 10000;

// Owns one of the two named list mutexes for its lifetime (when Acquire succeeded).
class ListMutexLock {
 public:
  ListMutexLock() = default;
  ~ListMutexLock() { Release(); }
  ListMutexLock(const ListMutexLock&) = delete;
  ListMutexLock& operator=(const ListMutexLock&) = delete;
  // Creates or opens the named mutex and waits for it. False when it cannot be created or
  // another process keeps it past the wait.
  [[nodiscard]] bool Acquire(const wchar_t* name) noexcept;
  void Release() noexcept;
  bool Owned() const noexcept { return owned_; }

 private:
  unique_handle mutex_;
  bool owned_ = false;
};

// The registration list of one role. All members expect the list's mutex to be owned.
template <typename Entry>
class SharedRegistry {
 public:
  static const wchar_t* ListName() noexcept;
  static const wchar_t* MutexName() noexcept;

  // Adds `entry`; returns the list's mapping handle (to keep open while registered), or null
  // when the list is full, the join rule refuses or the list cannot be created.
  static unique_handle Register(const Entry& entry, bool join) noexcept;
  // Removes the first entry equal to `entry`.
  static void Unregister(const Entry& entry) noexcept;
  // Live entries in registration order (empty when the list cannot be opened).
  static std::vector<Entry> Snapshot() noexcept;
};

bool EntryIsStale(const SenderEntry& entry) noexcept;
bool EntryIsStale(const ReceiverEntry& entry) noexcept;
bool SameEntry(const SenderEntry& a, const SenderEntry& b) noexcept;
bool SameEntry(const ReceiverEntry& a, const ReceiverEntry& b) noexcept;

using SenderRegistry = SharedRegistry<SenderEntry>;
using ReceiverRegistry = SharedRegistry<ReceiverEntry>;

// A half's entry in the list of its role: registering and unregistering own the list's mutex,
// and the list's mapping stays open while registered.
template <typename Entry>
class ListRegistration {
 public:
  // Under the list's mutex: `start()` gives the entry (nullopt: nothing is registered), the
  // entry is added, then `registered()` runs, still under the mutex, so that no half of another
  // process finds the entry before its owner is ready for it. False when the mutex, `start` or
  // the list (full, or the join rule) refuses.
  template <typename Start, typename Registered>
  bool Register(bool join, Start&& start, Registered&& registered) noexcept {
    ListMutexLock mutex;
    if (!mutex.Acquire(SharedRegistry<Entry>::MutexName())) return false;
    const std::optional<Entry> entry = start();
    if (!entry) return false;
    unique_handle mapping = SharedRegistry<Entry>::Register(*entry, join);
    if (!mapping) return false;
    entry_ = *entry;
    mapping_ = std::move(mapping);
    registered();
    return true;
  }

  // Removes the entry (when the list's mutex can be had) and closes the mapping.
  void Unregister() noexcept {
    {
      ListMutexLock mutex;
      if (mutex.Acquire(SharedRegistry<Entry>::MutexName())) SharedRegistry<Entry>::Unregister(entry_);
    }
    mapping_.reset();
  }

 private:
  Entry entry_{};
  unique_handle mapping_;
};

// Runs `use(entries)` with the live entries of a role's list while owning the list's mutex.
// False, with `use` not called, when the mutex cannot be had.
template <typename Entry, typename Use>
bool WithListEntries(Use&& use) {
  ListMutexLock mutex;
  if (!mutex.Acquire(SharedRegistry<Entry>::MutexName())) return false;
  use(SharedRegistry<Entry>::Snapshot());
  return true;
}

}  // namespace qorvin::ipc
