// The replacing save stream while memory or descriptors run short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "platform/core/SafeFileOptions.h"
#include "platform/core/Streams.h"
#include "platform/system/System.h"
#include "safe_file_util.h"

using namespace safe_file_test;

// Memory refused at every point of a save, with named and unnamed temporary files: the target is the old file
// or the new one whole, nothing is left beside it, and the refusal comes out as one.
TEST(SafeFile, ASaveRefusedMemoryAnywhereLeavesTheOldFileOrTheNew) {
  if (!TAllocFailScope::CountsHeap()) GTEST_SKIP() << "operator new is not counted in this build";
  for (const bool unnamed : {true, false}) {
    TFolder dir;
    TUnnamedScope scope(unnamed);
    const std::string name = dir / "f.png";
    const std::string content(300 << 10, 'n');
    TMemoryStream m;
    m.WriteBuffer(content.data(), int64_t(content.size()));
    bool refused = true;
    for (int64_t k = 1; refused && k < 1000; ++k) {
      Save(name, "old");
      try {
        TAllocFailScope fail(k);
        m.SaveToFile(name);
        refused = fail.Refused();
      } catch (const std::bad_alloc&) {
      } catch (const EStreamError&) {
      }
      const std::string now = Load(name);
      EXPECT_TRUE(now == "old" || now == content) << "k " << k << " unnamed " << unnamed;
      EXPECT_EQ(dir.Names(), std::set<std::string>{"f.png"}) << "k " << k << " unnamed " << unnamed;
    }
    EXPECT_FALSE(refused);
  }
}

// A stream destroyed without Commit, or whose Commit fails, while memory is refused and its folder cannot be
// opened any more (descriptors exhausted) neither raises nor ends the program, and removes its file.
TEST(SafeFile, TheStreamIsDestroyedQuietlyWithoutMemoryOrDescriptors) {
  for (const bool unnamed : {true, false}) {
    TFolder dir;
    TUnnamedScope scope(unnamed);
    const int status = InChild([&] {
      auto* f = new TSafeFileStream(dir / "f.png");
      f->WriteBuffer("x", 1);
      std::vector<int> fds;
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds.push_back(fd);
      {
        TAllocFailScope fail(1);
        delete f;
      }
      for (const int fd : fds) ::close(fd);
      // A failing commit: the target became a folder while the file was written.
      TSafeFileStream g(dir / "g.png");
      g.WriteBuffer("x", 1);
      if (::mkdir((dir / "g.png").c_str(), 0755) != 0) ::_exit(10);
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds.push_back(fd);
      try {
        g.Commit();
        ::_exit(11);
      } catch (const EStreamError&) {
      } catch (const std::bad_alloc&) {
      }
      ::_exit(0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << unnamed << " " << status;
    EXPECT_EQ(dir.Names(), std::set<std::string>{"g.png"}) << unnamed;
  }
}
