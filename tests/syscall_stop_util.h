// A child process held at chosen system calls: each call of the set waits, before it runs, until the parent
// lets it run or kills the child there (the kernel's user notification of a seccomp filter). Also a child in
// which a call of a set ends the process, to show that a piece of code never makes it.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace syscall_stop {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArch = 0;  // no filter: the tests that need one skip
#endif

// Runs a child's Body and ends the child: 0 when it returned, 98 when it raised (never back into the test).
[[noreturn]] inline void RunBody(const std::function<void()>& Body) {
  try {
    Body();
  } catch (...) {
    ::_exit(98);
  }
  ::_exit(0);
}

// Installs a filter on the calling thread that answers Action for the calls Calls (others run); answers the
// filter's descriptor with Flags SECCOMP_FILTER_FLAG_NEW_LISTENER, else 0, or -1 when the system refuses.
inline int InstallFilter(const std::vector<long>& Calls, uint32_t Action, unsigned Flags) {
  if (kArch == 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  std::vector<sock_filter> f;
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (const long c : Calls) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(c), 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, Action));
  }
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
  return int(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, Flags, &prog));
}

// The calls that rename a file and those that link one in (a save's last two steps), and those that read a
// folder's listing, on this system.
inline std::vector<long> RenameCalls() {
#ifdef __NR_renameat
  return {__NR_renameat, __NR_renameat2};
#else
  return {__NR_renameat2};
#endif
}
inline std::vector<long> LinkCalls() { return {__NR_linkat}; }
inline std::vector<long> ListingCalls() {
#ifdef __NR_getdents
  return {__NR_getdents, __NR_getdents64};
#else
  return {__NR_getdents64};
#endif
}

// Runs Body in a child process whose calls of Calls stop until the parent answers. Every wait is bounded:
// the child ends itself after a minute, and the parent's waits give up after 30 s.
class TSyscallStop {
 public:
  TSyscallStop(const std::vector<long>& Calls, const std::function<void()>& Body) {
    int sv[2], ended[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    if (::pipe2(ended, O_CLOEXEC) != 0) {
      ::close(sv[0]);
      ::close(sv[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(sv[0]);
      ::close(ended[0]);
      ::alarm(60);
      const int fd = InstallFilter(Calls, SECCOMP_RET_USER_NOTIF, SECCOMP_FILTER_FLAG_NEW_LISTENER);
      if (!SendFd(sv[1], fd) || fd < 0) ::_exit(99);
      ::close(fd);
      ::close(sv[1]);
      RunBody(Body);
    }
    ::close(sv[1]);
    ::close(ended[1]);
    ended_ = ended[0];
    if (pid_ > 0) listener_ = ReceiveFd(sv[0]);
    ::close(sv[0]);
  }
  ~TSyscallStop() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (listener_ >= 0) ::close(listener_);
    if (ended_ >= 0) ::close(ended_);
  }
  TSyscallStop(const TSyscallStop&) = delete;
  TSyscallStop& operator=(const TSyscallStop&) = delete;

  // Whether the system let the child install the filter (else the test skips).
  bool Available() const { return listener_ >= 0; }
  // Waits until the child stops at a call of the set (true), or ends or takes 30 s (false).
  bool WaitStop() {
    pollfd p[2] = {{listener_, POLLIN, 0}, {ended_, POLLIN, 0}};
    if (::poll(p, 2, 30000) <= 0 || !(p[0].revents & POLLIN)) return false;
    seccomp_notif req;
    std::memset(&req, 0, sizeof req);
    if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) return false;
    id_ = req.id;
    call_ = req.data.nr;
    return true;
  }
  // The call the child stopped at.
  long Call() const { return call_; }
  // Lets the call the child stopped at run.
  void Continue() {
    seccomp_notif_resp resp;
    std::memset(&resp, 0, sizeof resp);
    resp.id = id_;
    resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &resp);
  }
  // Kills the child where it stopped, and answers its wait status.
  int Kill() {
    ::kill(pid_, SIGKILL);
    return Wait();
  }
  // The child's end: its wait status.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

 private:
  static bool SendFd(int Socket, int Fd) {
    char byte = Fd >= 0 ? 1 : 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    if (Fd >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &Fd, sizeof(int));
    }
    return ::sendmsg(Socket, &msg, 0) == 1;
  }
  static int ReceiveFd(int Socket) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (::recvmsg(Socket, &msg, MSG_CMSG_CLOEXEC) != 1 || byte != 1) return -1;
    const cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    return fd;
  }

  pid_t pid_ = -1;
  int listener_ = -1;
  int ended_ = -1;  // the read end of a pipe that the child holds until it ends
  uint64_t id_ = 0;
  long call_ = -1;
  bool reaped_ = false;
};

// Runs Body in a child process in which a call of Calls ends the process with exit code 77; answers the
// child's wait status, or -1 when the system refuses the filter.
inline int RunForbidding(const std::vector<long>& Calls, const std::function<void()>& Body) {
  int ok[2];
  if (::pipe2(ok, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ok[0]);
    ::alarm(60);
    struct sigaction sa{};
    sa.sa_handler = [](int) { ::_exit(77); };
    ::sigaction(SIGSYS, &sa, nullptr);
    const char installed = InstallFilter(Calls, SECCOMP_RET_TRAP, 0) == 0 ? 1 : 0;
    if (::write(ok[1], &installed, 1) != 1 || !installed) ::_exit(99);
    RunBody(Body);
  }
  ::close(ok[1]);
  char installed = 0;
  const bool told = ::read(ok[0], &installed, 1) == 1;
  ::close(ok[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return told && installed ? status : -1;
}

}  // namespace syscall_stop
