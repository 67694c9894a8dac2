// The replacing save stream: what a save killed partway leaves, read-only targets, what carries over to
// the new file, long paths; and file streams opened on a folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "platform/core/SafeFileOptions.h"
#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"
#include "platform/system/System.h"
#include "safe_file_util.h"
#include "syscall_stop_util.h"

namespace {

using namespace safe_file_test;

bool FileSystemHasUnnamedFiles(const std::string& Folder) {
  const int fd = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A save of Name in a child process that is killed once it has written a MiB.
void KilledSave(const std::string& Name, bool Unnamed) {
  const int status = InChild([&] {
    SafeFileUnnamedTempFiles = Unnamed;
    TSafeFileStream f(Name);
    const std::vector<uint8_t> block(1 << 20, 0x5A);
    f.WriteBuffer(block.data(), int64_t(block.size()));
    f.SetPosition(f.Position());  // the gathered bytes go to the file
    ::raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// The name a save gives its temporary file of Name in the slot Slot.
std::string SlotName(const std::string& Name, int Slot) { return Name + ".~save" + std::to_string(Slot) + ".tmp"; }

void MakeFile(const std::string& Path, size_t Size) {
  const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << Path;
  const std::string bytes(Size, 'x');
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::close(fd);
}

}  // namespace

// Where the file system has files without a name, a save killed while writing leaves nothing beside its
// target, which stays the old file.
TEST(SafeFile, AKilledSaveLeavesNothingBesideTheTarget) {
  TFolder dir;
  if (!FileSystemHasUnnamedFiles(dir.path)) GTEST_SKIP() << "no unnamed files on this file system";
  Save(dir / "f.png", "old");
  KilledSave(dir / "f.png", true);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"f.png"});
  EXPECT_EQ(Load(dir / "f.png"), "old");
}

// With named temporary files, a save clears what killed saves of its target left, so they never pile up,
// and only that: not the file of a save still being written, in this process or another, nor one whose
// writer may yet hold it, nor the files of another target. A file still empty and unlocked is left too.
TEST(SafeFile, ASaveClearsWhatKilledSavesLeftAndNothingLive) {
  TFolder dir;
  TUnnamedScope named(false);
  Save(dir / "f.png", "old");
  Save(dir / "g.png", "other");
  const auto tempsOf = [&](const std::string& Name) {
    std::set<std::string> r;
    for (const std::string& n : dir.Names())
      if (n.rfind(Name + ".~", 0) == 0) r.insert(n);
    return r;
  };
  // A live save in this process (slot 0), and one in a child that waits (slot 1).
  TSafeFileStream ownLive(dir / "f.png");
  ownLive.WriteBuffer("live", 4);
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(60);  // never outlives a test that stopped early
    TSafeFileStream f(dir / "f.png");
    f.WriteBuffer("child", 5);
    f.SetPosition(f.Position());
    char c = 1;
    if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(1);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(tempsOf("f.png"), (std::set<std::string>{SlotName("f.png", 0), SlotName("f.png", 1)}));
  // A file whose lock another process holds (a writer of another process namespace, or whose id was
  // reused), and a file still empty and just made, unlocked (as a save killed before its first write leaves it).
  const std::string held = SlotName("f.png", 2);
  MakeFile(dir / held, 10);
  const int heldFd = ::open((dir / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(heldFd, LOCK_EX), 0);
  int holderReady[2];
  ASSERT_EQ(::pipe(holderReady), 0);
  const pid_t holder = ::fork();  // holds the lock through the descriptor it shares
  if (holder == 0) {
    ::alarm(60);
    char h = 1;
    if (::write(holderReady[1], &h, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_EQ(::read(holderReady[0], &c, 1), 1);
  ::close(heldFd);
  const std::string fresh = SlotName("f.png", 3);
  MakeFile(dir / fresh, 0);
  // Three saves of f.png and one of g.png killed: a killed save clears what the one before it left.
  for (int i = 0; i < 3; ++i) KilledSave(dir / "f.png", false);
  KilledSave(dir / "g.png", false);
  ASSERT_EQ(tempsOf("g.png"), std::set<std::string>{SlotName("g.png", 0)}) << "a killed save leaves its file here";
  EXPECT_EQ(tempsOf("f.png").size(), 3u + 1u) << "the files of killed saves pile up";
  EXPECT_EQ(Load(dir / "f.png"), "old");

  Save(dir / "f.png", "new");
  EXPECT_EQ(Load(dir / "f.png"), "new");
  EXPECT_EQ(tempsOf("f.png"), (std::set<std::string>{SlotName("f.png", 0), SlotName("f.png", 1), held}));
  EXPECT_EQ(tempsOf("g.png"), std::set<std::string>{SlotName("g.png", 0)});

  ownLive.Commit();
  EXPECT_EQ(Load(dir / "f.png"), "live");
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1], holderReady[0], holderReady[1]}) ::close(fd);
  // Their writers gone, the next save clears the child's file and the one whose lock is free.
  Save(dir / "f.png", "newer");
  EXPECT_EQ(tempsOf("f.png"), std::set<std::string>{});
  EXPECT_EQ(Load(dir / "f.png"), "newer");
}

// A save killed at the call that links its file in or at the one that renames it over the target, with
// unnamed or named temporary files: the target stays the old file, and the next whole save of it, made
// either way, leaves nothing beside it.
TEST(SafeFile, ASaveKilledAtItsLinkOrRenameLeavesNothingAfterTheNextSave) {
  TFolder probe;
  const bool hasUnnamed = FileSystemHasUnnamedFiles(probe.path);
  int ran = 0;
  for (const bool killedUnnamed : {true, false})
    for (const bool atLink : {true, false})
      for (const bool nextUnnamed : {true, false}) {
        if ((killedUnnamed || nextUnnamed) && !hasUnnamed) continue;
        if (atLink && !killedUnnamed) continue;  // a named file is made where it is written
        const std::string what = std::string(killedUnnamed ? "unnamed" : "named") + (atLink ? " at link" : " at rename") +
                                 ", then " + (nextUnnamed ? "unnamed" : "named");
        TFolder dir;
        Save(dir / "f.png", "old");
        const std::string content(1 << 20, 'k');
        syscall_stop::TSyscallStop child(atLink ? syscall_stop::LinkCalls() : syscall_stop::RenameCalls(), [&] {
          SafeFileUnnamedTempFiles = killedUnnamed;
          Save(dir / "f.png", content);
        });
        if (!child.Available()) GTEST_SKIP() << "system call filters are refused here";
        ASSERT_TRUE(child.WaitStop()) << what;
        const int status = child.Kill();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what;
        EXPECT_EQ(Load(dir / "f.png"), "old") << what;
        // Killed after its file has a name, the save leaves it.
        EXPECT_EQ(dir.Names().size(), atLink ? 1u : 2u) << what;
        {
          TUnnamedScope scope(nextUnnamed);
          Save(dir / "f.png", "new");
        }
        EXPECT_EQ(dir.Names(), std::set<std::string>{"f.png"}) << what;
        EXPECT_EQ(Load(dir / "f.png"), "new") << what;
        ++ran;
      }
  EXPECT_GT(ran, 0);
}

// A save killed at each system call it makes, either way: the target is the old file or the new one whole,
// and the next save, either way, leaves nothing beside it and loads back.
TEST(SafeFile, ASaveKilledAtEachOfItsCallsLeavesNothingAfterTheNextSave) {
  TFolder probe;
  const bool hasUnnamed = FileSystemHasUnnamedFiles(probe.path);
  std::vector<long> calls = {__NR_openat, __NR_flock,     __NR_write,  __NR_fsync,     __NR_fchmod, __NR_fchown,
                             __NR_linkat, __NR_close,     __NR_unlinkat, __NR_newfstatat, __NR_fstat, __NR_lseek,
                             __NR_ftruncate, __NR_faccessat, __NR_faccessat2};
  for (const long c : syscall_stop::RenameCalls()) calls.push_back(c);
  const std::string content(300 << 10, 'k');
  for (const bool killedUnnamed : {true, false})
    for (const bool nextUnnamed : {true, false}) {
      if ((killedUnnamed || nextUnnamed) && !hasUnnamed) continue;
      for (int k = 1;; ++k) {
        const std::string what = std::string(killedUnnamed ? "unnamed" : "named") + " killed at call " +
                                 std::to_string(k) + ", then " + (nextUnnamed ? "unnamed" : "named");
        TFolder dir;
        Save(dir / "f.png", "old");
        syscall_stop::TSyscallStop child(calls, [&] {
          SafeFileUnnamedTempFiles = killedUnnamed;
          Save(dir / "f.png", content);
        });
        if (!child.Available()) GTEST_SKIP() << "system call filters are refused here";
        bool stopped = true;
        for (int i = 1; i <= k && stopped; ++i) {
          stopped = child.WaitStop();
          if (stopped && i < k) child.Continue();
        }
        if (!stopped) {
          const int status = child.Wait();
          ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
          break;
        }
        const long at = child.Call();
        const int status = child.Kill();
        ASSERT_TRUE(WIFSIGNALED(status)) << what;
        const std::string now = Load(dir / "f.png");
        EXPECT_TRUE(now == "old" || now == content) << what << " (call " << at << ")";
        {
          TUnnamedScope scope(nextUnnamed);
          Save(dir / "f.png", "next");
        }
        EXPECT_EQ(dir.Names(), std::set<std::string>{"f.png"}) << what << " (call " << at << ")";
        EXPECT_EQ(Load(dir / "f.png"), "next") << what;
      }
    }
}

// A save held before its rename, as a live process may be at any moment: other saves of the same target,
// either way, take other names and leave its file; let go, it puts its file in place and nothing is left.
TEST(SafeFile, ALiveSaveHeldBeforeItsRenameKeepsItsFile) {
  TFolder probe;
  const bool hasUnnamed = FileSystemHasUnnamedFiles(probe.path);
  for (const bool heldUnnamed : {true, false}) {
    if (heldUnnamed && !hasUnnamed) continue;
    TFolder dir;
    Save(dir / "f.png", "old");
    const std::string content(300 << 10, 'h');
    syscall_stop::TSyscallStop child(syscall_stop::RenameCalls(), [&] {
      SafeFileUnnamedTempFiles = heldUnnamed;
      Save(dir / "f.png", content);
    });
    if (!child.Available()) GTEST_SKIP() << "system call filters are refused here";
    ASSERT_TRUE(child.WaitStop()) << heldUnnamed;
    const std::set<std::string> held = dir.Names();
    ASSERT_EQ(held.size(), 2u) << heldUnnamed;
    for (const bool unnamed : {true, false}) {
      if (unnamed && !hasUnnamed) continue;
      TUnnamedScope scope(unnamed);
      Save(dir / "f.png", unnamed ? "unnamed" : "named");
      EXPECT_EQ(Load(dir / "f.png"), unnamed ? "unnamed" : "named");
      EXPECT_EQ(dir.Names(), held) << heldUnnamed << " " << unnamed;
    }
    child.Continue();
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << heldUnnamed << " " << status;
    EXPECT_TRUE(Load(dir / "f.png") == content) << heldUnnamed;
    EXPECT_EQ(dir.Names(), std::set<std::string>{"f.png"}) << heldUnnamed;
  }
}

// A named file is made, then locked: another save that finds it in between takes it for left over, locks and
// removes it. The writer, whose lock then fails or finds the name gone, takes another name and saves whole;
// it never writes under a name another save took. Here the writer is held at its lock while another save
// holds the lock it took on the writer's file, and a third save runs before the writer renames.
TEST(SafeFile, AWritersFileFoundBeforeItsLockIsTakenForLeftAndTheWriterTakesAnotherName) {
  for (const bool otherDone : {false, true}) {
    TFolder dir;
    TUnnamedScope named(false);
    Save(dir / "f.png", "old");
    const std::string content(300 << 10, 'w');
    std::vector<long> writerCalls = syscall_stop::RenameCalls();
    writerCalls.push_back(__NR_flock);
    syscall_stop::TSyscallStop writer(writerCalls, [&] { Save(dir / "f.png", content); });
    if (!writer.Available()) GTEST_SKIP() << "system call filters are refused here";
    ASSERT_TRUE(writer.WaitStop());
    ASSERT_EQ(writer.Call(), __NR_flock);
    ASSERT_EQ(dir.Names().size(), 2u);
    // Another save, held right after a lock it took, at its next close.
    syscall_stop::TSyscallStop other({__NR_flock, __NR_close}, [&] { Save(dir / "f.png", "other"); });
    ASSERT_TRUE(other.Available());
    for (bool locked = false;;) {
      ASSERT_TRUE(other.WaitStop());
      if (other.Call() == __NR_close && locked) break;
      locked = locked || other.Call() == __NR_flock;
      other.Continue();
    }
    // The writer's lock runs while the other save holds its own (its lock fails), or once it is done (the
    // name is gone or another file).
    const auto finishOther = [&] {
      for (;;) {
        other.Continue();
        if (!other.WaitStop()) break;
      }
      const int otherStatus = other.Wait();
      EXPECT_TRUE(WIFEXITED(otherStatus) && WEXITSTATUS(otherStatus) == 0) << otherStatus;
    };
    if (otherDone) finishOther();
    for (;;) {
      writer.Continue();
      ASSERT_TRUE(writer.WaitStop());
      if (writer.Call() != __NR_flock) break;
    }
    if (!otherDone) finishOther();
    EXPECT_EQ(Load(dir / "f.png"), "other") << otherDone;
    Save(dir / "f.png", "third");
    EXPECT_EQ(Load(dir / "f.png"), "third");
    writer.Continue();
    const int status = writer.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Load(dir / "f.png") == content) << otherDone;
    EXPECT_EQ(dir.Names(), std::set<std::string>{"f.png"}) << otherDone;
  }
}

// Where locks are not kept (some network file systems), another save may take a writer's name for left over,
// remove the writer's file and make its own under it. The writer must not put that file in place as its own:
// it fails, the target stays the old file, and the other file stays where it is.
TEST(SafeFile, AWriterWhoseNameAnotherFileTookFailsAndPutsNothingInPlace) {
  TFolder dir;
  TUnnamedScope named(false);
  Save(dir / "f.png", "old");
  syscall_stop::TSyscallStop writer({__NR_fsync}, [&] { Save(dir / "f.png", std::string(1000, 'w')); });
  if (!writer.Available()) GTEST_SKIP() << "system call filters are refused here";
  ASSERT_TRUE(writer.WaitStop());
  const std::string slot = SlotName("f.png", 0);
  ASSERT_EQ(dir.Names(), (std::set<std::string>{"f.png", slot}));
  ASSERT_EQ(::unlink((dir / slot).c_str()), 0);
  MakeFile(dir / slot, 7);
  writer.Continue();
  const int status = writer.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 98) << status << " (98: the save raised)";
  EXPECT_EQ(Load(dir / "f.png"), "old");
  EXPECT_EQ(Load(dir / slot), "xxxxxxx");
}

// Eight saves of one target at once hold all its names: a ninth, either way, is refused with the old file
// whole, and once they are done the next save goes through with nothing left beside the target.
TEST(SafeFile, ASaveBeyondTheNamesOfItsTargetIsRefused) {
  TFolder probe;
  const bool hasUnnamed = FileSystemHasUnnamedFiles(probe.path);
  for (const bool unnamed : {true, false}) {
    if (unnamed && !hasUnnamed) continue;
    TFolder dir;
    Save(dir / "f.png", "old");
    std::vector<std::unique_ptr<TSafeFileStream>> live;
    {
      TUnnamedScope named(false);
      for (int i = 0; i < 8; ++i) live.push_back(std::make_unique<TSafeFileStream>(dir / "f.png"));
    }
    TUnnamedScope scope(unnamed);
    EXPECT_THROW(Save(dir / "f.png", "ninth"), EStreamError) << unnamed;
    EXPECT_EQ(Load(dir / "f.png"), "old");
    EXPECT_EQ(dir.Names().size(), 9u) << unnamed;
    live.clear();
    Save(dir / "f.png", "new");
    EXPECT_EQ(Load(dir / "f.png"), "new");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"f.png"}) << unnamed;
  }
}

// What a killed save left is found without reading the folder's listing, whose cost grows with the folder:
// no save reads it, with a leftover beside the target or not.
TEST(SafeFile, NoSaveReadsTheFoldersListing) {
  TFolder dir;
  for (int i = 0; i < 50; ++i) MakeFile(dir / ("other" + std::to_string(i)), 1);
  for (const bool unnamed : {true, false}) {
    Save(dir / "f.png", "old");
    KilledSave(dir / "f.png", false);
    ASSERT_EQ(dir.Names().size(), 52u) << unnamed;
    const int status = syscall_stop::RunForbidding(syscall_stop::ListingCalls(), [&] {
      SafeFileUnnamedTempFiles = unnamed;
      Save(dir / "f.png", "new");
      Save(dir / "f.png", "newer");
    });
    if (status == -1) GTEST_SKIP() << "system call filters are refused here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << unnamed << " " << status << " (77: listing read)";
    EXPECT_EQ(Load(dir / "f.png"), "newer") << unnamed;
    EXPECT_EQ(dir.Names().size(), 51u) << unnamed;
  }
}

// A user other than root may not replace a file made read-only, as opening it for writing would not; the
// file stays as it was. Root keeps its override.
TEST(SafeFile, AReadOnlyFileIsNotReplacedExceptByRoot) {
  for (const bool unnamed : {true, false}) {
    TFolder dir;
    TUnnamedScope scope(unnamed);
    const int status = InChild([&] {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
      if (::access(dir.path.c_str(), W_OK | X_OK) != 0) ::_exit(20);  // the temporary folder is root's own
      Save(dir / "f.png", "old");
      Save(dir / "w.png", "old");
      if (::chmod((dir / "f.png").c_str(), 0444) != 0) ::_exit(11);
      struct stat before, after;
      ::stat((dir / "f.png").c_str(), &before);
      try {
        Save(dir / "f.png", "new");
        ::_exit(12);
      } catch (const EStreamError& e) {
        if (std::string(e.what()).find("read-only") == std::string::npos) ::_exit(13);
      }
      // Refused at the end as well, when the file became read-only while it was written.
      try {
        TSafeFileStream f(dir / "w.png");
        f.WriteBuffer("new", 3);
        if (::chmod((dir / "w.png").c_str(), 0400) != 0) ::_exit(14);
        f.Commit();
        ::_exit(15);
      } catch (const EStreamError&) {
      }
      ::stat((dir / "f.png").c_str(), &after);
      if (before.st_ino != after.st_ino || Load(dir / "f.png") != "old" || Load(dir / "w.png") != "old") ::_exit(16);
      if (dir.Names() != std::set<std::string>{"f.png", "w.png"}) ::_exit(17);
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 20) GTEST_SKIP() << "the temporary folder is closed to other users";
    EXPECT_TRUE(WIFEXITED(status)) << unnamed;
    EXPECT_EQ(WEXITSTATUS(status), 0) << unnamed;
    if (::geteuid() == 0) {
      Save(dir / "f.png", "root");
      EXPECT_EQ(Load(dir / "f.png"), "root") << unnamed;
    }
  }
}

// The new file keeps the permissions of the file it replaces, and its owner and group where the saver may
// give them (root: any).
TEST(SafeFile, TheReplacedFilesOwnerAndPermissionsCarryOver) {
  for (const bool unnamed : {true, false}) {
    TFolder dir;
    TUnnamedScope scope(unnamed);
    Save(dir / "f.png", "old");
    ASSERT_EQ(::chmod((dir / "f.png").c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown((dir / "f.png").c_str(), 65534, 65534), 0);
    }
    struct stat before, after;
    ASSERT_EQ(::stat((dir / "f.png").c_str(), &before), 0);
    Save(dir / "f.png", "new");
    ASSERT_EQ(::stat((dir / "f.png").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u) << unnamed;
    EXPECT_EQ(after.st_uid, before.st_uid) << unnamed;
    EXPECT_EQ(after.st_gid, before.st_gid) << unnamed;
    EXPECT_EQ(Load(dir / "f.png"), "new");
  }
}

// A file whose path is as long as a path may be saves like any other: the temporary file's longer name is
// never used as a whole path.
TEST(SafeFile, APathOfTheLongestLengthSaves) {
  TFolder dir;
  std::string folder = dir.path;
  const std::string part(200, 'd');
  while (folder.size() + 1 + part.size() + 1 + 20 < PATH_MAX - 1) {
    folder += "/" + part;
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder.size();
  }
  const std::string name = folder + "/" + std::string(PATH_MAX - 1 - folder.size() - 1 - 4, 'n') + ".png";
  ASSERT_EQ(name.size(), size_t(PATH_MAX - 1));
  for (const bool unnamed : {true, false}) {
    TUnnamedScope scope(unnamed);
    const std::string content = unnamed ? "unnamed" : "named";
    ASSERT_NO_THROW(Save(name, content)) << unnamed;
    EXPECT_EQ(Load(name), content);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u);
  }
}

// A folder is no file to read: its stream is refused by name, whatever the file system answers for its
// size or contents.
TEST(SafeFile, AFolderIsRefusedAsAFileStream) {
  TFolder dir;
  for (const uint16_t mode : {fmOpenRead, uint16_t(fmOpenRead | fmShareDenyNone), fmOpenWrite, fmOpenReadWrite, fmCreate}) {
    try {
      TFileStream f(dir.path, mode);
      ADD_FAILURE() << "opened, mode " << mode;
    } catch (const EFOpenError& e) {
      EXPECT_NE(std::string(e.what()).find("is a folder"), std::string::npos) << e.what();
    }
  }
  TMemoryStream m;
  EXPECT_THROW(m.LoadFromFile(dir.path), EFOpenError);
  try {
    Save(dir.path, "x");
    ADD_FAILURE() << "saved over a folder";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("is a folder"), std::string::npos) << e.what();
  }
}

// Writes refused by the system (a file size limit, as a full disk) at every size a save reaches: the save
// raises a write error, the target stays the old file and nothing is left beside it.
TEST(SafeFile, ASaveRefusedWritesLeavesTheOldFile) {
  for (const bool unnamed : {true, false}) {
    TFolder dir;
    Save(dir / "f.png", "old");
    const size_t size = (256 << 10) * 2 + 100;
    for (const rlim_t limit : {rlim_t(0), rlim_t(1), rlim_t(256 << 10) - 1, rlim_t(256 << 10), rlim_t(256 << 10) + 1,
                               rlim_t(size) - 1}) {
      const int status = InChild([&] {
        SafeFileUnnamedTempFiles = unnamed;
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(10);
        try {
          Save(dir / "f.png", std::string(size, 'n'));
          ::_exit(11);
        } catch (const EWriteError&) {
          ::_exit(0);
        } catch (...) {
          ::_exit(12);
        }
      });
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << limit << " " << unnamed << " " << status;
      EXPECT_EQ(Load(dir / "f.png"), "old") << limit;
      EXPECT_EQ(dir.Names(), std::set<std::string>{"f.png"}) << limit << " " << unnamed;
    }
  }
}

// A save killed with its file written leaves it, whole, beside the target. On a disk with room for one such
// file only, the next save, either way, clears it before it writes: else it runs short of room, fails and
// leaves it, and so does every save after it. (A small disk of the child's own; skipped where none can be had.)
TEST(SafeFile, OnAFullDiskTheNextSaveClearsWhatAKilledSaveLeftBeforeItWrites) {
  for (const bool unnamed : {true, false}) {
    TFolder dir;
    const int status = InChild([&] {
      if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(20);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=3m") != 0)
        ::_exit(20);
      if (unnamed && !FileSystemHasUnnamedFiles(dir.path)) ::_exit(21);
      try {
        Save(dir / "f.png", "old");
      } catch (...) {
        ::_exit(10);
      }
      const std::string content(2 << 20, 'n');
      const int killed = InChild([&] {
        SafeFileUnnamedTempFiles = false;
        TSafeFileStream f(dir / "f.png");
        f.WriteBuffer(content.data(), int64_t(content.size()));
        f.SetPosition(f.Position());
        ::raise(SIGKILL);
      });
      if (!WIFSIGNALED(killed) || dir.Names().size() != 2) ::_exit(11);
      SafeFileUnnamedTempFiles = unnamed;
      try {
        Save(dir / "f.png", content);
      } catch (...) {
        ::_exit(12);
      }
      if (Load(dir / "f.png") != content) ::_exit(13);
      if (dir.Names() != std::set<std::string>{"f.png"}) ::_exit(14);
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 20) GTEST_SKIP() << "no file system of the test's own here";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 21) continue;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << unnamed << " " << status << " (12: save refused)";
  }
}

// A name within a symbolic link: the link stays and the file it leads to is replaced, in a linked folder too.
TEST(SafeFile, ALinkStaysAndItsFileIsReplaced) {
  for (const bool unnamed : {true, false}) {
    TFolder dir;
    TUnnamedScope scope(unnamed);
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    Save(dir / "real/f.png", "old");
    ASSERT_EQ(::symlink("real/f.png", (dir / "link.png").c_str()), 0);
    ASSERT_EQ(::symlink("real", (dir / "linked").c_str()), 0);
    Save(dir / "link.png", "one");
    struct stat st;
    ASSERT_EQ(::lstat((dir / "link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Load(dir / "real/f.png"), "one");
    Save(dir / "linked/f.png", "two");
    EXPECT_EQ(Load(dir / "real/f.png"), "two");
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"real", "link.png", "linked"}));
  }
}

// Names of any bytes save and clear only their own leftovers: not UTF-8, with spaces, ending in ".tmp", and
// one shaped like the temporary file of another target.
TEST(SafeFile, NamesOfAnyBytesSave) {
  TFolder dir;
  TUnnamedScope named(false);
  for (const std::string& n : {std::string("caf\xe9.png"), std::string("a b .png"), std::string("x.tmp"),
                               SlotName("a.png", 0) + ".tmp"}) {
    Save(dir / n, "old");
    Save(dir / n, "new");
    EXPECT_EQ(Load(dir / n), "new") << n;
  }
  EXPECT_EQ(dir.Names().size(), 4u);
}

// Only names this stream makes are taken for its leftovers: a user's file of another spelling stays, and
// so do those of the names an earlier version made.
TEST(SafeFile, AUsersFileOfAnotherSpellingIsNotTakenForALeftover) {
  TFolder dir;
  const std::string kept[] = {"a.png.~SAVE0.tmp", "a.png.~save8.tmp", "a.png.~save0.TMP", "a.png.~save00.tmp",
                              "a.png~save0.tmp",  "a.png.save0.tmp",  "a.png.~0000ABCD-0123ABCD.tmp"};
  for (const std::string& n : kept) MakeFile(dir / n, 10);
  for (const bool unnamed : {true, false}) {
    TUnnamedScope scope(unnamed);
    Save(dir / "a.png", "new");
    for (const std::string& n : kept) EXPECT_TRUE(dir.Names().count(n)) << n;
  }
  EXPECT_EQ(dir.Names().size(), std::size(kept) + 1);
}

// Two threads saving one target at once: it ends as one of their files whole, with nothing beside it.
TEST(SafeFile, TwoThreadsSavingOneTarget) {
  for (const bool unnamed : {true, false}) {
    TFolder dir;
    TUnnamedScope scope(unnamed);
    const std::string a(300 << 10, 'a'), b(200 << 10, 'b');
    std::atomic<int> errors{0};
    const auto run = [&](const std::string& Content) {
      for (int i = 0; i < 30; ++i) try {
          Save(dir / "f.png", Content);
        } catch (...) {
          ++errors;
        }
    };
    std::thread t1(run, a), t2(run, b);
    t1.join();
    t2.join();
    EXPECT_EQ(errors.load(), 0);
    const std::string now = Load(dir / "f.png");
    EXPECT_TRUE(now == a || now == b);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"f.png"}) << unnamed;
  }
}

// A user other than root saving over a file of another owner that anyone may write: the save succeeds, the
// file is the saver's, and its permissions carry over.
TEST(SafeFile, ANonRootSaverOverAnotherOwnersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the other owner's file";
  for (const bool unnamed : {true, false}) {
    TFolder dir;
    TUnnamedScope scope(unnamed);
    Save(dir / "f.png", "old");
    ASSERT_EQ(::chmod((dir / "f.png").c_str(), 0666), 0);
    const int status = InChild([&] {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
      if (::access(dir.path.c_str(), W_OK | X_OK) != 0) ::_exit(20);
      try {
        Save(dir / "f.png", "new");
      } catch (...) {
        ::_exit(11);
      }
      struct stat st;
      if (::stat((dir / "f.png").c_str(), &st) != 0 || st.st_uid != 65534 || (st.st_mode & 07777) != 0666) ::_exit(12);
      if (Load(dir / "f.png") != "new" || dir.Names() != std::set<std::string>{"f.png"}) ::_exit(13);
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 20) GTEST_SKIP() << "the temporary folder is closed to other users";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << unnamed << " " << status;
  }
}
