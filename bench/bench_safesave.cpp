// A small file replaced through the save stream in a folder that holds Files other files, with unnamed
// (1) or named (0) temporary files, in microseconds a save: what a save costs beside its writing and
// syncing should not grow with the folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/core/SafeFileOptions.h"
#include "platform/core/Streams.h"
#include "platform/system/System.h"

namespace {

void BM_SafeSaveBesideFiles(benchmark::State& state) {
  const int files = int(state.range(0));
  const bool was = SafeFileUnnamedTempFiles;
  SafeFileUnnamedTempFiles = state.range(1) != 0;
  std::string folder = GetTempFolder() + "bench-safesave-XXXXXX";
  if (!::mkdtemp(folder.data())) return state.SkipWithError("no folder");
  for (int i = 0; i < files; ++i) {
    const int fd = ::open((folder + "/other" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  const std::string name = folder + "/f.png";
  const std::string bytes(1024, 'x');
  for (auto _ : state) {
    TSafeFileStream f(name);
    f.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    f.Commit();
  }
  SafeFileUnnamedTempFiles = was;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

BENCHMARK(BM_SafeSaveBesideFiles)
    ->Args({0, 1})
    ->Args({100000, 1})
    ->Args({0, 0})
    ->Args({100000, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
