#pragma once
// Temporary files of the image buffers under test: a folder of the test's own, the budget of kept
// descriptors, and what a cleaner or another program may do to a parked file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "bitmap_test_util.h"
#include "imaging/bitmaps/iefilebuffer.h"

// A temporary folder of the test's own, given to the stores through DefTempPath; removed at the end.
struct TOwnTempFolder {
  TSettingsScope keep;
  std::string path;
  TOwnTempFolder() {
    char tmpl[] = "/tmp/ie-filebuffer-XXXXXX";
    path = ::mkdtemp(tmpl);
    IEGlobalSettings().DefTempPath = path + "/";
  }
  ~TOwnTempFolder() { std::filesystem::remove_all(path); }
  // What a cleaner of the temporary folder does: removes every file it finds there.
  int Clean() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(path)) n += std::filesystem::remove(e.path()) ? 1 : 0;
    return n;
  }
};

// The budget of kept descriptors while the scope lives (negative: the default).
struct TKeptBudgetScope {
  explicit TKeptBudgetScope(int budget) { IESetKeptTempFileBudget(budget); }
  ~TKeptBudgetScope() { IESetKeptTempFileBudget(-1); }
};

inline int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Files in a folder, for the sweeps that must leave none of their own behind.
inline int FilesIn(const std::string& Folder) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Folder)) ++n;
  return n;
}

// Descriptors open on files of a folder (removed ones too): the stores' own, which no other thread of
// the process (the platform's, a library's) opens or closes meanwhile.
inline int OpenDescriptorsIn(const std::string& Folder) {
  std::error_code ec;
  const std::string prefix = std::filesystem::weakly_canonical(Folder, ec).string() + "/";
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code gone;  // a descriptor closed while the list is read
    const std::string target = std::filesystem::read_symlink(e.path(), gone).string();
    if (!gone && target.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

// What a run may leave behind: the files of the test's temporary folder and the descriptors open on them,
// taken before the run and compared after it.
struct TLeftBehind {
  const TOwnTempFolder& Folder;
  const int Files = FilesIn(Folder.path);
  const int Descriptors = OpenDescriptorsIn(Folder.path);
  explicit TLeftBehind(const TOwnTempFolder& F) : Folder(F) {}
  int FilesNow() const { return FilesIn(Folder.path) - Files; }
  int DescriptorsNow() const { return OpenDescriptorsIn(Folder.path) - Descriptors; }
};

// Checks at the end of its scope, after what was made in the scope went, that nothing was left behind.
struct TNothingLeftBehind : TLeftBehind {
  std::string What;
  TNothingLeftBehind(const TOwnTempFolder& F, std::string W) : TLeftBehind(F), What(std::move(W)) {}
  ~TNothingLeftBehind() {
    EXPECT_EQ(FilesNow(), 0) << What << ": files left in the temporary folder";
    EXPECT_EQ(DescriptorsNow(), 0) << What << ": descriptors left open";
  }
  TNothingLeftBehind(const TNothingLeftBehind&) = delete;
  TNothingLeftBehind& operator=(const TNothingLeftBehind&) = delete;
};

enum class TFileDamage { CutToHalf, CutToZero, Replaced, Removed };

inline std::string FileDamageName(TFileDamage d) {
  switch (d) {
    case TFileDamage::CutToHalf: return "CutToHalf";
    case TFileDamage::CutToZero: return "CutToZero";
    case TFileDamage::Replaced: return "Replaced";
    case TFileDamage::Removed: return "Removed";
  }
  return "?";
}

// Damages the file of a parked store: a cut goes through its name when it has one, else through the
// process's descriptor table; a replacement is made at once under the same name with as many bytes of 0x5A
// (the file system may well give it the inode number the parked file had). False when it cannot be done.
inline bool DamageParkedFile(TIEFileBuffer& Store, TFileDamage Damage) {
  const std::string& name = Store.FileName();
  const bool byName = ::access(name.c_str(), F_OK) == 0;
  auto* f = dynamic_cast<TIETemporaryFileStream*>(Store.Stream());
  if (!f) return false;
  const std::string path = byName ? name : "/proc/self/fd/" + std::to_string(f->FHandle);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  switch (Damage) {
    case TFileDamage::CutToHalf:
      return ::truncate(path.c_str(), st.st_size / 2) == 0;
    case TFileDamage::CutToZero:
      return ::truncate(path.c_str(), 0) == 0;
    case TFileDamage::Replaced: {
      if (!byName || ::unlink(name.c_str()) != 0) return false;
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      const std::string junk(size_t(st.st_size), '\x5A');
      const bool ok = ::write(fd, junk.data(), junk.size()) == ssize_t(junk.size());
      ::close(fd);
      return ok;
    }
    case TFileDamage::Removed:
      return byName && ::unlink(name.c_str()) == 0;
  }
  return false;
}
