// Nothing of a picture kept in temporary files outlives its process, however the process ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "temp_file_util.h"

namespace {

// What a batch holds at a time, in files of Folder: a picture with its alpha channel and an undo list,
// stores in use with their views, stores parked within the budget of kept descriptors and beyond it. Tells
// the parent through Out how many descriptors of files in the folder it holds, then waits to be killed.
[[noreturn]] void HoldStoresUntilKilled(const std::string& Folder, int Out) {
  IEGlobalSettings().DefTempPath = Folder + "/";
  IESetKeptTempFileBudget(IEKeptTempFileCount() + 2);
  TIEBitmap b;
  b.SetMinFileSize(0);
  b.SetLocation(ieFile);
  bool ok = b.Allocate(400, 300, ie24RGB);
  b.Fill(TRGBA{100, 100, 100, 255});
  b.GetAlphaChannel()->Fill(200.0);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  p.SetAutoUndo(true);
  p.SetUndoLimit(10);
  p.SetUndoLocation(ieFile);
  for (int i = 0; i < 4; ++i) p.Negative();
  ok = ok && b.Location() == ieFile && p.UndoCount() == 4;
  std::vector<std::unique_ptr<TIEFileBuffer>> stores;
  const std::string bytes(1 << 20, 'x');
  for (int i = 0; i < 6; ++i) {
    stores.push_back(std::make_unique<TIEFileBuffer>());
    ok = ok && stores.back()->AllocateFile(int64_t(bytes.size()), "IMG", true);
    stores.back()->CopyFrom(0, bytes.data(), int64_t(bytes.size()));
    if (i % 2 == 0) stores.back()->Park();
    else ok = ok && stores.back()->View() != nullptr;
  }
  const std::string said = std::to_string(ok ? OpenDescriptorsIn(Folder) : -1) + "\n";
  if (::write(Out, said.data(), said.size()) != ssize_t(said.size())) ::_exit(1);
  for (;;) ::pause();
}

}  // namespace

TEST(BitmapFileBufferKilled, AKilledProcessLeavesNothingOfItsStores) {
  TOwnTempFolder dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    HoldStoresUntilKilled(dir.path, fds[1]);
  }
  ::close(fds[1]);
  std::string said;
  pollfd pf{fds[0], POLLIN, 0};
  char c = 0;
  while (said.find('\n') == std::string::npos && ::poll(&pf, 1, 120000) == 1 && ::read(fds[0], &c, 1) == 1) said += c;
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The child held its pictures in files of the folder: the views' and the kept ones' at least.
  ASSERT_FALSE(said.empty());
  EXPECT_GE(std::stoi(said), 5) << said;
  EXPECT_EQ(FilesIn(dir.path), 0);
}
