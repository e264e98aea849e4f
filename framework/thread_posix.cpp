// Threads over pthreads.
#include "framework/thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>

namespace {

// The thread and, for a timed wait on the monotonic clock, a flag its end raises. The record
// is shared by the thread and its handle; the last of the two to let go deletes it.
struct PosixThread {
  pthread_t thread;
  ThreadProc proc;
  void* parameter;
  pthread_mutex_t lock;
  pthread_cond_t ended;
  bool done = false;
  bool joined = false;
  int holders = 2;
};

void LetGo(PosixThread* t) {
  pthread_mutex_lock(&t->lock);
  const bool last = --t->holders == 0;
  pthread_mutex_unlock(&t->lock);
  if (!last) return;
  pthread_cond_destroy(&t->ended);
  pthread_mutex_destroy(&t->lock);
  delete t;
}

void* Trampoline(void* arg) {
  PosixThread* t = static_cast<PosixThread*>(arg);
  t->proc(t->parameter);
  pthread_mutex_lock(&t->lock);
  t->done = true;
  pthread_cond_broadcast(&t->ended);
  pthread_mutex_unlock(&t->lock);
  LetGo(t);
  return nullptr;
}

}  // namespace

bool StartThread(ThreadProc proc, void* parameter, ThreadRef* thread) {
  PosixThread* t = new PosixThread{pthread_t(), proc, parameter, {}, {}};
  pthread_mutex_init(&t->lock, nullptr);
  pthread_cond_init(&t->ended, nullptr);
  if (pthread_create(&t->thread, nullptr, &Trampoline, t) != 0) {
    t->holders = 1;
    LetGo(t);
    *thread = ThreadRef();
    return false;
  }
  thread->handle = t;
  return true;
}

bool RaiseThreadPriority(const ThreadRef& thread) {
  PosixThread* t = static_cast<PosixThread*>(thread.handle);
  if (!t) return false;
  // Real-time scheduling needs privileges; without them the thread keeps its priority.
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  return pthread_setschedparam(t->thread, SCHED_RR, &param) == 0;
}

bool WaitForThread(const ThreadRef& thread, unsigned timeoutMs) {
  PosixThread* t = static_cast<PosixThread*>(thread.handle);
  if (!t || t->joined) return true;
  // The deadline on the monotonic clock: a step of the wall clock moves no wait.
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&t->lock);
  while (!t->done &&
         pthread_cond_clockwait(&t->ended, &t->lock, CLOCK_MONOTONIC, &deadline) != ETIMEDOUT) {
  }
  const bool done = t->done;
  pthread_mutex_unlock(&t->lock);
  if (!done) return false;
  pthread_join(t->thread, nullptr);  // it has ended: this only collects it
  t->joined = true;
  return true;
}

void ReleaseThread(ThreadRef* thread) {
  PosixThread* t = static_cast<PosixThread*>(thread->handle);
  if (t) {
    // A thread that was never joined keeps running detached, and lets go of the record
    // itself when it ends.
    if (!t->joined) pthread_detach(t->thread);
    LetGo(t);
  }
  *thread = ThreadRef();
}

void PauseMs(unsigned ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint32_t TickMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}
