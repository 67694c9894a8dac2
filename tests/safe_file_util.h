// Helpers of the tests of the replacing save stream: a folder of the test's own, the choice of temporary
// files, whole-file saves and loads through memory streams, and a body run in a child process.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/core/SafeFileOptions.h"
#include "platform/core/Streams.h"
#include "platform/system/System.h"

namespace safe_file_test {

// A folder of the test's own (mode 0777, so that a user other than root may work in it), removed at the end.
struct TFolder {
  std::string path;
  TFolder() {
    std::string tmpl = GetTempFolder() + "safe-file-XXXXXX";
    path = ::mkdtemp(tmpl.data());
    ::chmod(path.c_str(), 0777);
  }
  ~TFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& Name) const { return path + "/" + Name; }
  std::set<std::string> Names() const {
    std::set<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(path)) r.insert(e.path().filename().string());
    return r;
  }
};

// Which temporary files a save uses while the scope lives.
struct TUnnamedScope {
  const bool was = SafeFileUnnamedTempFiles;
  explicit TUnnamedScope(bool Unnamed) { SafeFileUnnamedTempFiles = Unnamed; }
  ~TUnnamedScope() { SafeFileUnnamedTempFiles = was; }
};

inline void Save(const std::string& Name, const std::string& Content) {
  TMemoryStream m;
  m.WriteBuffer(Content.data(), int64_t(Content.size()));
  m.SaveToFile(Name);
}

inline std::string Load(const std::string& Name) {
  TMemoryStream m;
  m.LoadFromFile(Name);
  return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
}

// Runs Body in a child process; answers how it ended (its wait status).
template <typename F>
int InChild(F Body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    Body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace safe_file_test
