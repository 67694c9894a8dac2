// Threads the system refuses: while a TThreadRefusal lives, every new thread of the process (the
// standard library's, the toolkit's) fails to start with EAGAIN, as when memory or the process limit
// runs short. Include this header in one source file of a test program only: it stands in front of the
// C library's pthread_create (a sanitizer's own comes next and is called as the real one).
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace apptest {

inline std::atomic<int> gThreadRefusals{0};

// Refuses new threads for the object's lifetime.
struct TThreadRefusal {
  TThreadRefusal() { ++gThreadRefusals; }
  ~TThreadRefusal() { --gThreadRefusals; }
  TThreadRefusal(const TThreadRefusal&) = delete;
  TThreadRefusal& operator=(const TThreadRefusal&) = delete;
};

// Whether a thread starts now.
inline bool ThreadStarts() {
  try {
    std::thread([] {}).join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace apptest

extern "C" int pthread_create(pthread_t* Thread, const pthread_attr_t* Attr, void* (*Start)(void*), void* Arg) {
  using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const TCreate real = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
  if (apptest::gThreadRefusals.load() > 0 || !real) return EAGAIN;
  return real(Thread, Attr, Start, Arg);
}
