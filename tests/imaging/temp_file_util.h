#pragma once
// Temporary files of the image buffers under test: a folder of the test's own, the budget of kept
// descriptors, and what may be done to a parked file.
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

enum class TFileDamage { CutToHalf, CutToZero };

inline std::string FileDamageName(TFileDamage d) { return d == TFileDamage::CutToHalf ? "CutToHalf" : "CutToZero"; }

// Cuts the file of a parked store through the process's descriptor table, as only the process itself (or
// whoever may look into it) can: its own descriptor when it keeps one, else the one file open in its folder
// (the file shared by the stores parked beyond the budget; the caller parks no other). False when it cannot
// be done.
inline bool DamageParkedFile(TIEFileBuffer& Store, TFileDamage Damage) {
  auto* f = dynamic_cast<TIETemporaryFileStream*>(Store.Stream());
  if (!f) return false;
  std::string path;
  if (f->FHandle != -1) {
    path = "/proc/self/fd/" + std::to_string(f->FHandle);
  } else {
    const std::string name = Store.FileName();
    const std::string folder = std::filesystem::weakly_canonical(name.substr(0, name.rfind('/'))).string() + "/";
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code gone;
      const std::string target = std::filesystem::read_symlink(e.path(), gone).string();
      if (gone || target.compare(0, folder.size(), folder) != 0) continue;
      if (!path.empty()) return false;
      path = e.path().string();
    }
    if (path.empty()) return false;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  return ::truncate(path.c_str(), Damage == TFileDamage::CutToHalf ? st.st_size / 2 : 0) == 0;
}
