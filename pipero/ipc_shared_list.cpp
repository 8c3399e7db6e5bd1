// Registration in the shared sender and receiver lists.
#include "ipc_shared_list.h"

#include <cstring>

#include "ipc_message_thread.h"

namespace qorvin::ipc {

bool ListMutexLock::Acquire(const wchar_t* name) noexcept {
  Release();
  mutex_.reset(CreateMutexW(nullptr, FALSE, name));
  if (!mutex_) return false;
  const DWORD wait = WaitForSingleObject(mutex_.get(), kListMutexWaitMs);
  // A process that died while editing leaves the mutex abandoned; we own it then, and the list
  // itself is kept consistent because every edit is a whole-slot move under a valid count.
  owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  return owned_;
}

void ListMutexLock::Release() noexcept {
  if (owned_) ReleaseMutex(mutex_.get());
  owned_ = false;
  mutex_.reset();
}

bool EntryIsStale(const SenderEntry& entry) noexcept { return ThreadIsGone(entry.threadId); }

bool EntryIsStale(const ReceiverEntry& entry) noexcept {
  if (ThreadIsGone(entry.threadId)) return true;
  // A recycled thread ID that now belongs to another process is not the receiver that
  // registered.
  unique_handle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.threadId));
  if (!thread) return false;
  const DWORD owner = GetProcessIdOfThread(thread.get());
  return owner != 0 && owner != entry.processId;
}

bool SameEntry(const SenderEntry& a, const SenderEntry& b) noexcept {
  return a.productId == b.productId && a.threadId == b.threadId;
}
bool SameEntry(const ReceiverEntry& a, const ReceiverEntry& b) noexcept {
  return a.productId == b.productId && a.threadId == b.threadId && a.processId == b.processId;
}

template <>
const wchar_t* SharedRegistry<SenderEntry>::ListName() noexcept {
  return kSenderListName;
}
template <>
const wchar_t* SharedRegistry<ReceiverEntry>::ListName() noexcept {
  return kReceiverListName;
}
template <>
const wchar_t* SharedRegistry<SenderEntry>::MutexName() noexcept {
  return kSenderMutexName;
}
template <>
const wchar_t* SharedRegistry<ReceiverEntry>::MutexName() noexcept {
  return kReceiverMutexName;
}

namespace {

// Another process can write the shared list at any moment, whether it owns the mutex or not. So
// each edit or scan reads the list once into a private copy, clamps the count it found there,
// works only on the copy and writes the whole copy back: nothing read twice can disagree.
template <typename Entry>
SharedList<Entry> ReadList(const volatile void* shared) noexcept {
  SharedList<Entry> copy;
  std::memcpy(&copy, const_cast<const void*>(shared), sizeof(copy));
  if (copy.count < 0) copy.count = 0;
  if (copy.count > kListSlots) copy.count = kListSlots;
  return copy;
}

template <typename Entry>
void WriteList(void* shared, const SharedList<Entry>& copy) noexcept {
  std::memcpy(shared, &copy, sizeof(copy));
}

template <typename Entry>
void RemoveAt(SharedList<Entry>* list, int32_t index) noexcept {
  // The whole tail of the slot array moves down, used or not.
  std::memmove(&list->slots[index], &list->slots[index + 1],
               sizeof(Entry) * static_cast<size_t>(kListSlots - index - 1));
  std::memset(&list->slots[kListSlots - 1], 0, sizeof(Entry));
  list->count -= 1;
}

template <typename Entry>
void PruneStale(SharedList<Entry>* list) noexcept {
  for (int32_t i = 0; i < list->count;) {
    if (EntryIsStale(list->slots[i])) {
      RemoveAt(list, i);
    } else {
      ++i;
    }
  }
}

template <typename Entry>
unique_handle CreateList(bool* created) noexcept {
  unique_handle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           sizeof(SharedList<Entry>), SharedRegistry<Entry>::ListName()));
  if (created) *created = mapping && GetLastError() != ERROR_ALREADY_EXISTS;
  return mapping;
}

}  // namespace

template <typename Entry>
unique_handle SharedRegistry<Entry>::Register(const Entry& entry, bool join) noexcept {
  bool created = false;
  unique_handle mapping = CreateList<Entry>(&created);
  if (!mapping) return {};
  unique_view view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, sizeof(SharedList<Entry>)));
  if (!view) return {};
  SharedList<Entry> list = ReadList<Entry>(view.get());
  if (created) {
    std::memset(&list, 0, sizeof(list));
  } else {
    PruneStale(&list);
  }
  if (list.count >= kListSlots) {
    WriteList(view.get(), list);  // the pruning stays
    return {};
  }
  if (join) {
    bool found = false;
    for (int32_t i = 0; i < list.count && !found; ++i) found = list.slots[i].productId == entry.productId;
    if (!found) {
      WriteList(view.get(), list);
      return {};
    }
  }
  list.slots[list.count] = entry;
  list.count += 1;
  WriteList(view.get(), list);
  return mapping;
}

template <typename Entry>
void SharedRegistry<Entry>::Unregister(const Entry& entry) noexcept {
  unique_handle mapping = CreateList<Entry>(nullptr);
  if (!mapping) return;
  unique_view view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, sizeof(SharedList<Entry>)));
  if (!view) return;
  SharedList<Entry> list = ReadList<Entry>(view.get());
  for (int32_t i = 0; i < list.count; ++i) {
    if (SameEntry(list.slots[i], entry)) {
      RemoveAt(&list, i);
      WriteList(view.get(), list);
      return;
    }
  }
}

template <typename Entry>
std::vector<Entry> SharedRegistry<Entry>::Snapshot() noexcept {
  std::vector<Entry> result;
  unique_handle mapping = CreateList<Entry>(nullptr);
  if (!mapping) return result;
  unique_view view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, sizeof(SharedList<Entry>)));
  if (!view) return result;
  SharedList<Entry> list = ReadList<Entry>(view.get());
  PruneStale(&list);
  WriteList(view.get(), list);
  try {
    result.assign(list.slots, list.slots + list.count);
  } catch (...) {
    result.clear();
  }
  return result;
}

template class SharedRegistry<SenderEntry>;
template class SharedRegistry<ReceiverEntry>;

}  // namespace qorvin::ipc
