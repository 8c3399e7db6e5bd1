// Worker thread and message loop shared by the sender and receiver halves.
#include "ipc_message_thread.h"

#include "ipc_wire.h"

namespace qorvin::ipc {

bool PostToThread(DWORD threadId, UINT message, uint32_t wParam, uint32_t lParam) noexcept {
  if (threadId == 0) return false;
  return PostThreadMessageW(threadId, message, static_cast<WPARAM>(wParam),
                            static_cast<LPARAM>(static_cast<int32_t>(lParam))) != FALSE;
}

bool ThreadIsGone(DWORD threadId) noexcept {
  if (threadId == 0) return true;
  unique_handle thread(OpenThread(SYNCHRONIZE, FALSE, threadId));
  if (!thread) return GetLastError() == ERROR_INVALID_PARAMETER;
  return WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0;
}

CIPCMessageThread::~CIPCMessageThread() { StopThread(); }

bool CIPCMessageThread::StartThread() noexcept {
  if (thread_) return true;
  started_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!started_) return false;
  DWORD id = 0;
  thread_.reset(CreateThread(nullptr, 0, &CIPCMessageThread::ThreadEntry, this, 0, &id));
  if (!thread_) {
    started_.reset();
    return false;
  }
  threadId_ = id;
  const HANDLE waits[2] = {started_.get(), thread_.get()};
  const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, 5000);
  started_.reset();
  if (wait != WAIT_OBJECT_0) {
    // The init step refused or the thread never got going.
    if (wait == WAIT_TIMEOUT) PostToThread(threadId_, IPCM_QUIT, 0, 0);
    thread_.reset();
    threadId_ = 0;
    return false;
  }
  PostToThread(threadId_, IPCM_START, 0, 0);
  return true;
}

void CIPCMessageThread::StopThread() noexcept {
  if (!thread_) return;
  if (threadId_ != GetCurrentThreadId()) {
    // The quit message is the last thing the loop handles; a thread that cannot get it (already
    // ended) has nothing left to do.
    if (PostToThread(threadId_, IPCM_QUIT, 0, 0)) WaitForSingleObject(thread_.get(), 10000);
  } else {
    PostQuitMessage(0);
  }
  thread_.reset();  // the ID stays, so posts that name it fail harmlessly
}

DWORD WINAPI CIPCMessageThread::ThreadEntry(void* self) noexcept {
  try {
    return static_cast<CIPCMessageThread*>(self)->Run();
  } catch (...) {
    return static_cast<DWORD>(-1);
  }
}

DWORD CIPCMessageThread::Run() {
  if (!OnThreadInit()) return static_cast<DWORD>(-1);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue before anyone posts
  SetEvent(started_.get());

  bool idle = true;
  long idleCount = 0;
  for (;;) {
    while (idle && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(idleCount++)) idle = false;
    }
    do {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) {
        OnThreadExit();
        return 0;
      }
      if (!PreTranslate(msg)) HandleMessage(msg.message, msg.wParam, msg.lParam);
      if (msg.message < IPCM_FIRST || msg.message > IPCM_LAST) {
        idle = true;
        idleCount = 0;
      }
    } while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  }
}

}  // namespace qorvin::ipc
