#include "imaging/bitmaps/iekept.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/system/System.h"

namespace {

constexpr int64_t kKeptIdleNs = int64_t(30) * 1000000000;
// New blocks are had in steps of 64 KiB, and a kept block serves a request up to this much (and an eighth)
// smaller: a call whose bands differ by a few rows from the last one's still fits the block that one gave
// back, and a picture's block serves scratch of its size and back.
constexpr size_t kKeptStep = size_t(64) << 10;
// From this size new blocks are asked to be backed by huge pages: most of their page faults are spared.
constexpr size_t kHugeFrom = size_t(8) << 20;

std::atomic<TIEKeptClock> gClock{nullptr};

int64_t Now() {
  if (const TIEKeptClock clock = gClock.load(std::memory_order_relaxed)) return clock();
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Reads a small file whole into Buf, ended by a zero; its length, or -1.
ssize_t ReadSmallFile(const char* Name, char* Buf, size_t Size) {
  const int fd = ::open(Name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t n = 0;
  while (n + 1 < Size) {
    const ssize_t k = ::read(fd, Buf + n, Size - 1 - n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    n += size_t(k);
  }
  ::close(fd);
  Buf[n] = 0;
  return ssize_t(n);
}

// The first number in a small file; false when there is none ("max" included).
bool ReadNumber(const char* Name, int64_t& Value) {
  char buf[64];
  if (ReadSmallFile(Name, buf, sizeof buf) <= 0) return false;
  char* end = nullptr;
  const long long v = std::strtoll(buf, &end, 10);
  if (end == buf) return false;
  Value = v;
  return true;
}

// The cgroup memory limits over this process, as (limit, usage) file pairs of its own group and of each
// group above it: version 2 (memory.max, memory.current) or version 1 (memory.limit_in_bytes,
// memory.usage_in_bytes); a group's own folder may be missing where the hierarchy is mounted at the group.
constexpr int kCgroupFilesMax = 32;
constexpr size_t kPathMax = 512;
struct TCgroupFiles {
  char Limit[kPathMax];
  char Usage[kPathMax];
};
TCgroupFiles gCgroupFiles[kCgroupFilesMax];
int gCgroupFileCount = 0;

void AddCgroupFiles(const char* Root, const char* Group, const char* Limit, const char* Usage) {
  char group[kPathMax];
  if (std::snprintf(group, sizeof group, "%s", Group) >= int(sizeof group)) return;
  while (gCgroupFileCount < kCgroupFilesMax) {
    TCgroupFiles& f = gCgroupFiles[gCgroupFileCount];
    const bool top = group[0] == 0 || std::strcmp(group, "/") == 0;
    const char* sub = top ? "" : group;
    const int a = std::snprintf(f.Limit, kPathMax, "%s%s%s", Root, sub, Limit);
    const int b = std::snprintf(f.Usage, kPathMax, "%s%s%s", Root, sub, Usage);
    if (a > 0 && size_t(a) < kPathMax && b > 0 && size_t(b) < kPathMax && ::access(f.Limit, R_OK) == 0)
      ++gCgroupFileCount;
    char* slash = std::strrchr(group, '/');
    if (top || !slash) return;
    if (slash == group)
      group[1] = 0;
    else
      *slash = 0;
  }
}

bool HasController(const char* List, const char* Name) {
  const size_t n = std::strlen(Name);
  for (const char* p = List;;) {
    const char* e = std::strchr(p, ',');
    const size_t len = e ? size_t(e - p) : std::strlen(p);
    if (len == n && std::strncmp(p, Name, n) == 0) return true;
    if (!e) return false;
    p = e + 1;
  }
}

void FindCgroupFiles() {
  char buf[16384];
  if (ReadSmallFile("/proc/self/cgroup", buf, sizeof buf) <= 0) return;
  for (char* line = buf; *line;) {
    char* nl = std::strchr(line, '\n');
    char* next = nl ? nl + 1 : line + std::strlen(line);
    if (nl) *nl = 0;
    char* a = std::strchr(line, ':');
    char* b = a ? std::strchr(a + 1, ':') : nullptr;
    if (b) {
      *a = 0;
      *b = 0;
      if (std::strcmp(line, "0") == 0 && a[1] == 0)
        AddCgroupFiles("/sys/fs/cgroup", b + 1, "/memory.max", "/memory.current");
      else if (HasController(a + 1, "memory"))
        AddCgroupFiles("/sys/fs/cgroup/memory", b + 1, "/memory.limit_in_bytes", "/memory.usage_in_bytes");
    }
    line = next;
  }
}

// The memory a cgroup limit still leaves the process; INT64_MAX without a limit.
int64_t CgroupHeadroom() {
  static const bool found = (FindCgroupFiles(), true);
  (void)found;
  int64_t room = INT64_MAX;
  for (int i = 0; i < gCgroupFileCount; ++i) {
    int64_t limit = 0, usage = 0;
    // Version 1 writes "no limit" as a number near 2^63.
    if (!ReadNumber(gCgroupFiles[i].Limit, limit) || limit >= (int64_t(1) << 62) ||
        !ReadNumber(gCgroupFiles[i].Usage, usage))
      continue;
    room = std::min(room, limit - usage);
  }
  return room;
}

// Whether an address-space or data limit is set: both count every mapped byte, so that a kept block would
// take the place of what operator new or a codec's malloc asks for next.
bool MemoryRlimitSet() {
  rlimit r{};
  for (const int res : {RLIMIT_AS, RLIMIT_DATA})
    if (::getrlimit(res, &r) != 0 || r.rlim_cur != RLIM_INFINITY) return true;
  return false;
}

// Whether kept blocks can never make another allocation fail that would succeed without them. On Linux
// memory is refused by the address-space and data limits and by strict overcommit, which counts every
// committed byte: under either nothing is kept. Otherwise an allocation is never refused for memory in use
// (the kernel's heuristic compares a request with the whole memory only), but a cgroup limit kills the
// process when its memory runs out: there blocks are kept only while the limit leaves four times the most
// they may hold.
bool KeepingIsSafe() {
  if (MemoryRlimitSet()) return false;
  int64_t mode = 0;
  if (!ReadNumber("/proc/sys/vm/overcommit_memory", mode) || mode == 2) return false;
  return CgroupHeadroom() / 4 >= int64_t(IEKeptBytesMax());
}


// Blocks kept, the newest last.
struct TKept {
  uint8_t* Block;
  size_t Size;
  TIEKeptUse Use;
};
std::mutex gBlocksMutex;
TKept gBlocks[kKeptBlocksMax];
int gBlockCount = 0;
size_t gBlockBytes = 0;
size_t gBlockBytesByUse[2] = {0, 0};
// When a block was last taken or given back: the program is at work.
std::atomic<int64_t> gLastUse{0};
// Whether keeping was safe when it was last looked at (KeepingIsSafe, at a new or large block).
std::atomic<bool> gKeepingSafe{false};

// Removes kept block i; under gBlocksMutex.
TKept TakeOutLocked(int i) {
  const TKept k = gBlocks[i];
  std::copy(gBlocks + i + 1, gBlocks + gBlockCount, gBlocks + i);
  --gBlockCount;
  gBlockBytes -= k.Size;
  gBlockBytesByUse[k.Use] -= k.Size;
  return k;
}

bool ReleaseAll() noexcept {
  TKept out[kKeptBlocksMax];
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(gBlocksMutex);
    n = gBlockCount;
    std::copy(gBlocks, gBlocks + n, out);
    gBlockCount = 0;
    gBlockBytes = 0;
    gBlockBytesByUse[0] = gBlockBytesByUse[1] = 0;
  }
  for (int i = 0; i < n; ++i) std::free(out[i].Block);
  return n > 0;
}

bool Idle() { return Now() - gLastUse.load(std::memory_order_relaxed) > kKeptIdleNs; }

// Operator new gives the kept blocks back before it gives up (a limit may be set once blocks are kept); the
// handler that was there is called when none are left.
std::atomic<std::new_handler> gPreviousNewHandler{nullptr};

void GiveKeptBlocksToOperatorNew() {
  if (ReleaseAll()) return;
  if (const std::new_handler previous = gPreviousNewHandler.load()) return previous();
  throw std::bad_alloc();
}

void InstallNewHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    gPreviousNewHandler.store(std::get_new_handler());
    std::set_new_handler(GiveKeptBlocksToOperatorNew);
  });
}

// Looks at whether keeping is safe now (the files it reads are read here, so that a give-back has nothing to
// read); what is kept goes back when it is not.
void CheckKeeping() {
  const int savedErrno = errno;
  const bool safe = KeepingIsSafe();
  errno = savedErrno;
  gKeepingSafe.store(safe, std::memory_order_relaxed);
  if (safe)
    InstallNewHandler();
  else
    ReleaseAll();
}

uint8_t* NewBlock(size_t Size, bool Zeroed) {
  void* p = Zeroed ? std::calloc(Size, 1) : std::malloc(Size);
#ifdef MADV_HUGEPAGE
  if (p && Size >= kHugeFrom) {
    const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + 0x1FFFFF) & ~uintptr_t(0x1FFFFF);
    const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + Size) & ~uintptr_t(0x1FFFFF);
    if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
  }
#endif
  return static_cast<uint8_t*>(p);
}

}  // namespace

size_t IEKeptBytesMax() {
  static const size_t v = [] {
    const uint64_t phys = GetPhysicalMemory();
    return std::min<size_t>(size_t(1) << 30, phys ? size_t(phys / 16) : size_t(256) << 20);
  }();
  return v;
}

uint8_t* IEKeptTake(size_t Bytes, TIEKeptUse Use, size_t& Size, bool Zeroed) {
  (void)Use;
  Size = 0;
  if (Bytes == 0) Bytes = 1;
  if (Bytes > SIZE_MAX / 2) return nullptr;
  (void)IEKeptBytesMax();  // read here, so that a give-back reads nothing
  gLastUse.store(Now(), std::memory_order_relaxed);
  const size_t most = Bytes + Bytes / 8 + kKeptStep;
  {
    std::lock_guard<std::mutex> lock(gBlocksMutex);
    int best = -1;
    for (int i = 0; i < gBlockCount; ++i)
      if (gBlocks[i].Size >= Bytes && gBlocks[i].Size <= most && (best < 0 || gBlocks[i].Size < gBlocks[best].Size)) best = i;
    if (best >= 0) {
      const TKept k = TakeOutLocked(best);
      Size = k.Size;
      return k.Block;
    }
  }
  // A new block: whether keeping is safe is looked at again (limits may have been set since).
  CheckKeeping();
  const size_t n = (Bytes + kKeptStep - 1) / kKeptStep * kKeptStep;
  uint8_t* p = NewBlock(n, Zeroed);
  // Memory short: the kept blocks, which fit no better, go back before the block is given up.
  if (!p && ReleaseAll()) p = NewBlock(n, Zeroed);
  if (p) Size = n;
  return p;
}

void IEKeptGive(uint8_t* Block, size_t Size, TIEKeptUse Use) noexcept {
  if (!Block) return;
  const bool idle = Idle();
  gLastUse.store(Now(), std::memory_order_relaxed);
  // The limits are looked at again: one may have been set since the block was had.
  const bool release = idle || !gKeepingSafe.load(std::memory_order_relaxed) || MemoryRlimitSet();
  if (release || Size > IEKeptBytesMax()) {
    std::free(Block);
    if (release) ReleaseAll();
    return;
  }
  // The newest block is kept; the oldest go back while the bounds are passed.
  TKept out[kKeptBlocksMax + 1];
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(gBlocksMutex);
    if (gBlockCount == kKeptBlocksMax) out[n++] = TakeOutLocked(0);
    gBlocks[gBlockCount++] = {Block, Size, Use};
    gBlockBytes += Size;
    gBlockBytesByUse[Use] += Size;
    while (gBlockBytes > IEKeptBytesMax()) out[n++] = TakeOutLocked(0);
  }
  for (int i = 0; i < n; ++i) std::free(out[i].Block);
}

bool IEKeptRelease() noexcept { return ReleaseAll(); }

void IEKeptTrim() noexcept {
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(gBlocksMutex);
    any = gBlockCount > 0;
  }
  if (any && (MemoryRlimitSet() || Idle())) ReleaseAll();
}

size_t IEKeptBytes(TIEKeptUse Use) {
  std::lock_guard<std::mutex> lock(gBlocksMutex);
  return gBlockBytesByUse[Use];
}

void IEKeptSetClock(TIEKeptClock Clock) { gClock.store(Clock, std::memory_order_relaxed); }
