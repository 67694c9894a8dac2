// A full disk for the tests of writers: files written while a TFileSizeLimit lives can grow to its size
// only, and the write past it fails instead of raising SIGXFSZ.
#pragma once

#include <sys/resource.h>

#include <csignal>

struct TFileSizeLimit {
  rlimit Old{};
  void (*OldHandler)(int) = nullptr;
  explicit TFileSizeLimit(rlim_t Bytes) {
    getrlimit(RLIMIT_FSIZE, &Old);
    OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = Old;
    r.rlim_cur = Bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
};
