/*
 * Wraps sysconf, the environment, the clock and file creation in plain functions that share no
 * state but a random generator kept per thread. A failed sysconf becomes a usable answer: 1
 * processor, or 0 bytes. The named temporary file takes its folder and digits from the functions
 * above it, and the unnamed one falls back on the named one.
 */
#include "platform/system/System.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

int GetProcessorCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

uint64_t GetPhysicalMemory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  // Widened before multiplying: with a 32-bit long, 2097152 pages of 4096 bytes would overflow.
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

uint64_t GetAvailablePhysicalMemory() {
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

std::string GetTempFolder() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so back() below has a character to read.
  std::string d = (t && *t) ? t : "/tmp";
  if (d.back() != '/') d += '/';
  return d;
}

std::string RandomHex8() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(gen()));
  return buf;
}

int CreateExclusiveTempFile(const std::string& Folder, const std::string& Descriptor, std::string& FileName) {
  std::string dir = Folder.empty() ? GetTempFolder() : Folder;
  if (dir.back() != '/') dir += '/';
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = dir + Descriptor + "-" + RandomHex8() + ".tmp";
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      FileName.swap(name);  // allocates nothing: the file made is never left without its name
      return fd;
    }
    // Only a taken name is worth new digits; another error, such as a missing folder, ends the
    // loop at once.
    if (errno != EEXIST) break;
  }
  FileName.clear();
  return -1;
}

int CreateUnnamedTempFile(const std::string& Folder) {
  const std::string dir = Folder.empty() ? GetTempFolder() : Folder;
#ifdef O_TMPFILE
  // With O_TMPFILE, O_EXCL means the file cannot be given a name later through linkat.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // EOPNOTSUPP from a file system without unnamed files; EISDIR from a kernel without the flag.
  if (errno != EOPNOTSUPP && errno != EISDIR) return -1;
#endif
  std::string name;
  const int named = CreateExclusiveTempFile(dir, "tmp", name);
  if (named < 0) return -1;
  if (::unlink(name.c_str()) != 0) {
    // close may overwrite errno, and the caller is to see why unlink failed.
    const int err = errno;
    ::close(named);
    errno = err;
    return -1;
  }
  return named;
}

uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(uint32_t Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }
