// Threads over Win32 CreateThread, so the program needs nothing newer than Windows XP.
#include "framework/thread.h"

#include <windows.h>

namespace {

// Handed to the new thread on the heap, since CreateThread passes it a single pointer.
struct Start {
  ThreadProc proc;
  void* parameter;
};

DWORD WINAPI Trampoline(LPVOID arg) {
  // Once started, the thread owns the record: it copies it and frees it before running proc.
  Start start = *static_cast<Start*>(arg);
  delete static_cast<Start*>(arg);
  return start.proc(start.parameter);
}

}  // namespace

bool StartThread(ThreadProc proc, void* parameter, ThreadRef* thread) {
  Start* start = new Start{proc, parameter};
  DWORD id = 0;
  HANDLE h = ::CreateThread(nullptr, 0, &Trampoline, start, 0, &id);
  if (!h) {
    // No thread took the record, so it is freed here.
    delete start;
    *thread = ThreadRef();
    return false;
  }
  thread->handle = h;
  return true;
}

bool RaiseThreadPriority(const ThreadRef& thread) {
  return thread.handle && ::SetThreadPriority(thread.handle, THREAD_PRIORITY_HIGHEST) != 0;
}

bool WaitForThread(const ThreadRef& thread, unsigned timeoutMs) {
  // An empty ref counts as ended; a time-out or a failed wait gives false.
  return !thread.handle || ::WaitForSingleObject(thread.handle, timeoutMs) == WAIT_OBJECT_0;
}

void ReleaseThread(ThreadRef* thread) {
  if (thread->handle) ::CloseHandle(thread->handle);
  *thread = ThreadRef();
}

void PauseMs(unsigned ms) { ::Sleep(ms); }

uint32_t TickMs() { return ::GetTickCount(); }
