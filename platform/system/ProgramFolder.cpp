/*
 * Answers from the override when one is set, else from the /proc/self/exe link, read anew at each
 * call; one mutex guards the override.
 */
#include "platform/system/ProgramFolder.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/core/SysUtils.h"

namespace {
std::mutex g_lock;
std::string g_override;

std::string ExecutableFolder() {
  std::vector<char> buf(4096);
  // readlink writes no terminating zero, so the string is built from the count n.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "./";
  return ExtractFilePath(std::string(buf.data(), size_t(n)));
}
}  // namespace

std::string ProgramFolder() {
  std::lock_guard<std::mutex> l(g_lock);
  if (!g_override.empty()) return g_override;
  return ExecutableFolder();
}

void SetProgramFolder(const std::string& Folder) {
  std::lock_guard<std::mutex> l(g_lock);
  g_override = Folder.empty() ? std::string() : IncludeTrailingPathDelimiter(Folder);
}
