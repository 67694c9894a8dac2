#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

// A full disk for the tests of writers: files written while a TFileSizeLimit lives can grow to its size
// only, and the write past it fails instead of raising SIGXFSZ.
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

// Descriptors used up for the tests of what runs short of them: while a TDescriptorLimit lives, opening
// anything fails with EMFILE.
struct TDescriptorLimit {
  // The sanitizers test memory through a pipe of their own: without descriptors they report faults that
  // are not there, so such cases run in plain builds only.
  static constexpr bool Usable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
  }
  rlimit Old{};
  TDescriptorLimit() {
    getrlimit(RLIMIT_NOFILE, &Old);
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // the lowest free descriptor number
    if (lowest >= 0) ::close(lowest);
    rlimit r = Old;
    r.rlim_cur = rlim_t(lowest < 0 ? 0 : lowest);
    setrlimit(RLIMIT_NOFILE, &r);
  }
  ~TDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &Old); }
  TDescriptorLimit(const TDescriptorLimit&) = delete;
  TDescriptorLimit& operator=(const TDescriptorLimit&) = delete;
};
