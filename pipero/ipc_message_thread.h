// CIPCMessageThread: the worker thread that each half of a peer runs. It owns a thread with a
// message queue, runs the transport's message loop (idle steps until a message arrives, then the
// pre-translate and handler steps), and is told to end with IPCM_QUIT. Derived classes override
// the four steps; each derived destructor must call StopThread() first so that the thread never
// runs a step of a half that is being destroyed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "unique_handle.h"

namespace qorvin::ipc {

// Links one half keeps at most. A list holds 100 entries, so real partners never come near it;
// forged hellos cannot grow a half's memory past it.
inline constexpr size_t kMaxLinks = 128;

// Posts a transport message with two 32-bit parameters; a post to thread 0 is skipped (and
// reported as failed). Returns false when the thread no longer exists.
bool PostToThread(DWORD threadId, UINT message, uint32_t wParam, uint32_t lParam) noexcept;

// True when the thread with that ID is gone (or never existed); a thread we may not open is
// treated as alive.
bool ThreadIsGone(DWORD threadId) noexcept;

class CIPCMessageThread {
 public:
  CIPCMessageThread() = default;
  virtual ~CIPCMessageThread();
  CIPCMessageThread(const CIPCMessageThread&) = delete;
  CIPCMessageThread& operator=(const CIPCMessageThread&) = delete;

  // Creates the worker thread and waits (at most 5 s) until its queue exists. False when the
  // thread cannot be created.
  [[nodiscard]] bool StartThread() noexcept;
  // Tells the thread to quit and waits for it (never from the thread itself); closes its handle.
  void StopThread() noexcept;
  DWORD ThreadId() const noexcept { return threadId_; }
  bool ThreadRunning() const noexcept { return static_cast<bool>(thread_); }

 protected:
  // All four steps run on the worker thread.
  virtual bool OnThreadInit() { return true; }
  virtual bool OnIdle(long idleCount) {
    (void)idleCount;
    return false;
  }
  virtual bool PreTranslate(const MSG& msg) {
    (void)msg;
    return false;
  }
  virtual bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual void OnThreadExit() {}

 private:
  static DWORD WINAPI ThreadEntry(void* self) noexcept;
  DWORD Run();

  unique_handle thread_;
  unique_handle started_;  // signalled once by the new thread; lives only during StartThread
  DWORD threadId_ = 0;
};

}  // namespace qorvin::ipc
