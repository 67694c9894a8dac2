// Loaded ahead of the C library into a program the tests start (LD_PRELOAD): every thread the program
// asks for is refused, from its first instruction on, as when memory or the process limit runs short.
#include <errno.h>
#include <pthread.h>

int pthread_create(pthread_t* Thread, const pthread_attr_t* Attr, void* (*Start)(void*), void* Arg) {
  (void)Thread;
  (void)Attr;
  (void)Start;
  (void)Arg;
  return EAGAIN;
}
