// Loaded ahead of the C library into a program the tests start (LD_PRELOAD): every thread the program
// asks for is refused, from its first instruction on, as when memory or the process limit runs short.
// With IE_THREADS_ALLOWED=N the program may have N threads at a time (its main thread counted), as under
// a limit on the number of processes: a thread that ends gives its place back.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

static int gLive = 1;

struct TStart {
  void* (*Start)(void*);
  void* Arg;
};

static void Left(void* Unused) {
  (void)Unused;
  __atomic_sub_fetch(&gLive, 1, __ATOMIC_SEQ_CST);
}

static void* Run(void* P) {
  struct TStart s = *(struct TStart*)P;
  free(P);
  void* result;
  pthread_cleanup_push(Left, NULL);
  result = s.Start(s.Arg);
  pthread_cleanup_pop(1);
  return result;
}

int pthread_create(pthread_t* Thread, const pthread_attr_t* Attr, void* (*Start)(void*), void* Arg) {
  typedef int (*TCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static TCreate real;
  const char* allowed = getenv("IE_THREADS_ALLOWED");
  if (!allowed) return EAGAIN;
  if (!real) real = (TCreate)dlsym(RTLD_NEXT, "pthread_create");
  if (!real || __atomic_add_fetch(&gLive, 1, __ATOMIC_SEQ_CST) > atoi(allowed)) {
    if (real) __atomic_sub_fetch(&gLive, 1, __ATOMIC_SEQ_CST);
    return EAGAIN;
  }
  struct TStart* s = malloc(sizeof *s);
  int r = EAGAIN;
  if (s) {
    s->Start = Start;
    s->Arg = Arg;
    r = real(Thread, Attr, Run, s);
    if (r != 0) free(s);
  }
  if (r != 0) __atomic_sub_fetch(&gLive, 1, __ATOMIC_SEQ_CST);
  return r;
}
