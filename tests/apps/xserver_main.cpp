// The window tests that need a real X server: paint and update events arrive there as a user's display
// delivers them, which the offscreen platform does not reproduce. The program starts its own Xvfb on a
// free display number and a window manager when one is installed, runs the tests on Qt's xcb platform
// and ends both on every way out (the children also die with this process). Without Xvfb the tests are
// reported skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/Application.h"

namespace {

// ctest reports this exit code as a skipped test (SKIP_RETURN_CODE).
constexpr int kSkipped = 77;

std::string FindProgram(const char* Name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + Name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// A child process that is killed when this process ends, however it ends.
class TChild {
 public:
  // Starts Args with stdin and stdout on /dev/null; InheritFd, when not -1, becomes the child's fd 3.
  bool Start(const std::vector<std::string>& Args, int InheritFd = -1) {
    const pid_t parent = ::getpid();
    fPid = ::fork();
    if (fPid < 0) return false;
    if (fPid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (InheritFd >= 0) ::dup2(InheritFd, 3);
      std::vector<char*> argv;
      for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return true;
  }
  ~TChild() { Stop(); }
  void Stop() {
    if (fPid <= 0) return;
    ::kill(fPid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(fPid, nullptr, WNOHANG) == fPid) {
        fPid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(fPid, SIGKILL);
    ::waitpid(fPid, nullptr, 0);
    fPid = -1;
  }
  bool Running() const { return fPid > 0 && ::waitpid(fPid, nullptr, WNOHANG) == 0; }

 private:
  pid_t fPid = -1;
};

// Xvfb writes the display number it chose to the descriptor given with -displayfd.
std::string StartXvfb(TChild& Server, const std::string& Xvfb) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const bool started = Server.Start({Xvfb, "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                                     "-noreset"},
                                    fds[1]);
  ::close(fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (started && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) {
      if (!Server.Running()) break;
      continue;
    }
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

// The window manager announces itself on the root window once it manages windows.
bool WaitForWindowManager(const std::string& Display, TChild& Manager) {
  int screenNo = 0;
  xcb_connection_t* c = xcb_connect(Display.c_str(), &screenNo);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNo; ++i) xcb_screen_next(&it);
  const xcb_window_t root = it.data->root;
  const char* name = "_NET_SUPPORTING_WM_CHECK";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  bool found = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (atom && !found && Manager.Running() && std::chrono::steady_clock::now() < deadline) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    found = r && xcb_get_property_value_length(r) > 0;
    std::free(r);
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::free(atom);
  xcb_disconnect(c);
  return found;
}

}  // namespace

// Qt's X11 platform talks to the session bus through libdbus, which keeps a buffer for the life of the
// process (read by the leak checker of sanitizer builds).
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) {
    std::printf("SKIPPED: Xvfb is not installed (scripts/setup installs it); the window tests on an X server "
                "did not run.\n");
    return kSkipped;
  }
  TChild server, manager;
  const std::string display = StartXvfb(server, xvfb);
  if (display.empty()) {
    std::fprintf(stderr, "Xvfb did not start.\n");
    return 1;
  }
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string wm = FindProgram("openbox");
  if (wm.empty()) {
    std::printf("No window manager (openbox) is installed: the windows are shown unmanaged.\n");
  } else {
    if (!manager.Start({wm, "--sm-disable"}) || !WaitForWindowManager(display, manager))
      std::printf("The window manager did not start: the windows are shown unmanaged.\n");
  }
  InitApplication(argc, argv);
  const int result = RUN_ALL_TESTS();
  manager.Stop();
  server.Stop();
  return result;
}
