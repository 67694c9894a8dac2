// Runs of a codec with the K-th C allocation refused, each in a child process (a codec library may not
// survive its own refusals), telling who asked for the refused allocation: the codec library or another.
#pragma once

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "c_alloc_fail_util.h"

namespace refusaltest {

// The codec library's file name, and whether zlib's and operator new's allocations count as its own (a
// library of C++ callers asks through libstdc++; one that inflates through zlib asks through libz).
struct TCodecLibrary {
  const char* Name = nullptr;
  bool WithZlib = false;
  bool PastStdcxx = false;
};
inline TCodecLibrary gLibrary;
// The write end of the pipe to the parent, in a child.
inline int gAskerFd = -1;

// Whether the refused allocation was asked for by the codec library: the first caller outside this program
// and the C library is in it.
inline bool AskedByTheLibrary(const TCAllocSite& s) {
  if (!gLibrary.Name) return false;
  Dl_info self{};
  dladdr(reinterpret_cast<void*>(&AskedByTheLibrary), &self);
  for (int i = 0; i < s.Count; ++i) {
    Dl_info info{};
    if (!dladdr(static_cast<char*>(s.Frames[i]) - 1, &info) || !info.dli_fname) return false;
    if (info.dli_fbase == self.dli_fbase || std::strstr(info.dli_fname, "libc.so") ||
        (gLibrary.PastStdcxx && std::strstr(info.dli_fname, "libstdc++")))
      continue;
    return std::strstr(info.dli_fname, gLibrary.Name) != nullptr ||
           (gLibrary.WithZlib && std::strstr(info.dli_fname, "libz.") != nullptr);
  }
  return false;
}

// Refuses the allocation all the same, telling the parent first who asked for it.
inline bool TellTheAsker(const TCAllocSite& s) {
  const char mark = AskedByTheLibrary(s) ? 'L' : 'O';
  if (write(gAskerFd, &mark, 1) < 0) _exit(3);
  return false;
}

// What a run gave: who asked for the refused allocation ('L' the codec library, 'O' another, 0 none came),
// what the run said, and whether the child ended by itself (and its wait status).
struct TChildRun {
  char Asker = 0;
  std::string Said;
  bool Ended = false;
  int Status = 0;
};

inline TChildRun RunRefusing(int64_t K, const std::function<std::string()>& Run) {
  TChildRun r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    close(fds[0]);
    gAskerFd = fds[1];
    std::string said;
    {
      TCAllocFailScope fail(K, true, TellTheAsker);
      said = Run();
      if (!fail.Refused()) said = "-";
    }
    if (write(fds[1], said.data(), said.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(fds[0]);
  waitpid(pid, &r.Status, 0);
  r.Ended = WIFEXITED(r.Status) && WEXITSTATUS(r.Status) == 0;
  if (!got.empty() && got[0] != '-') {
    r.Asker = got[0];
    r.Said = got.substr(1);
  }
  return r;
}

}  // namespace refusaltest
