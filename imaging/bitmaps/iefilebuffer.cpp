#include "imaging/bitmaps/iefilebuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "imaging/bitmaps/iekept.h"
#include "imaging/util/iesettings.h"
#include "platform/system/System.h"

namespace {

std::atomic<int64_t> gAllocationLimit{-1};
std::atomic<TIEAllocationProbe> gAllocationProbe{nullptr};

bool OverLimit(int64_t size) {
  int64_t lim = gAllocationLimit.load(std::memory_order_relaxed);
  if (lim >= 0 && size > lim) return true;
  const TIEAllocationProbe probe = gAllocationProbe.load(std::memory_order_relaxed);
  return probe && probe();
}

constexpr int64_t kAutoAllocHeapLimit = 1048576;
constexpr int64_t kCopyChunk = 1048576;

std::string TempFolderFor() {
  return IEGetTempFolder();
}

std::atomic<int> gKeptBudget{-1};
std::atomic<int> gKeptCount{0};

// Takes one of the kept descriptors' places; false when the budget is used up.
bool TakeKeptPlace() {
  const int budget = IEKeptTempFileBudget();
  int n = gKeptCount.load(std::memory_order_relaxed);
  while (n < budget)
    if (gKeptCount.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
  return false;
}

[[noreturn]] void Unreadable(const std::string& Name, const char* What) {
  throw EIEStoreUnreadable("The temporary file " + Name + " " + What);
}

// Writes all of Count bytes at Pos; raises the stream's write error otherwise.
void PWriteAll(int fd, const uint8_t* src, int64_t Count, int64_t Pos) {
  int64_t done = 0;
  while (done < Count) {
    const ssize_t n = ::pwrite(fd, src + done, static_cast<size_t>(Count - done), Pos + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError("Stream write error");
    }
    if (n == 0) throw EWriteError("Stream write error");
    done += n;
  }
}

// Copies Count bytes at InPos of In to OutPos of Out, inside the system where it can. Answers the bytes
// copied, fewer when In ends first, or -1 with errno set.
int64_t CopyBetween(int In, int64_t InPos, int Out, int64_t OutPos, int64_t Count) {
  int64_t done = 0;
  while (done < Count) {
    loff_t from = InPos + done, to = OutPos + done;
    const ssize_t n = ::copy_file_range(In, &from, Out, &to, static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30)), 0);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n == 0) return done;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // A system without the call: through a buffer.
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kCopyChunk]);
    if (!buf) {
      errno = ENOMEM;
      return -1;
    }
    while (done < Count) {
      const ssize_t r = ::pread(In, buf.get(), static_cast<size_t>(std::min<int64_t>(kCopyChunk, Count - done)), InPos + done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) return done;
      try {
        PWriteAll(Out, buf.get(), r, OutPos + done);
      } catch (...) {  // its error's message may itself be refused memory: a copy that fails only answers so
        return -1;
      }
      done += r;
    }
  }
  return done;
}

// Parked stores beyond the budget of kept descriptors move their bytes into a file of the process shared by
// all of them, one per file system, without a name like every store, and work from there on: a parked store
// then holds no descriptor, parks again for nothing and comes back without taking anything (a full disk
// included), and nothing of it outlives the process. The pieces lie apart on whole pages, so that a view
// maps one and a piece given back leaves a hole that the file system frees; the file goes with its last
// piece.
int64_t SpillAlign() {
  static const int64_t v = std::max<int64_t>(4096, ::sysconf(_SC_PAGESIZE));
  return v;
}

struct TSpillPiece {
  int64_t At;    // position in the file
  int64_t Room;  // whole pages from At that no other piece takes
  int64_t Len;   // the bytes the piece holds
  bool Cut;      // the file was cut below its end behind the process's back
};

struct TSpillFile {
  int Fd = -1;
  uint64_t Dev = 0;
  int64_t End = 0;                // the size the process left the file with
  std::vector<TSpillPiece> Used;  // by position
};

std::mutex gSpillMutex;
std::vector<TSpillFile> gSpills;

TSpillFile* SpillOf(uint64_t Dev) {
  for (auto& f : gSpills)
    if (f.Dev == Dev) return &f;
  return nullptr;
}

TSpillPiece* PieceAt(TSpillFile& f, int64_t At) {
  auto it = std::lower_bound(f.Used.begin(), f.Used.end(), At, [](const TSpillPiece& p, int64_t a) { return p.At < a; });
  return it != f.Used.end() && it->At == At ? &*it : nullptr;
}

// Under gSpillMutex: a file shorter than the process left it was cut behind its back. The pieces past the
// cut no longer hold what was written, even once the file grows again for a later piece.
void NoteCuts(TSpillFile& f) {
  struct stat st{};
  if (::fstat(f.Fd, &st) != 0 || int64_t(st.st_size) >= f.End) return;
  for (TSpillPiece& p : f.Used)
    if (p.At + p.Len > int64_t(st.st_size)) p.Cut = true;
  f.End = int64_t(st.st_size);
}

// Takes room for Len bytes in the shared file of device Dev (made in Folder when there is none); answers its
// descriptor and position, or -1 when it cannot be had. The descriptor stays open while the piece is held;
// the piece counts once SpillWritten says its bytes are in.
int TakeSpill(uint64_t Dev, const std::string& Folder, int64_t Len, int64_t& At) {
  const int64_t align = SpillAlign();
  const int64_t need = std::max<int64_t>(align, (Len + align - 1) / align * align);
  std::lock_guard<std::mutex> lock(gSpillMutex);
  TSpillFile* f = SpillOf(Dev);
  if (!f) {
    const int fd = CreateUnnamedTempFile(Folder);
    struct stat st{};
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_dev) != Dev) {
      ::close(fd);
      return -1;
    }
    try {
      gSpills.push_back({fd, Dev, 0, {}});
    } catch (...) {
      ::close(fd);
      return -1;
    }
    f = &gSpills.back();
  }
  NoteCuts(*f);
  // The first gap wide enough, else the end.
  int64_t pos = 0;
  size_t i = 0;
  for (; i < f->Used.size() && f->Used[i].At - pos < need; ++i) pos = f->Used[i].At + f->Used[i].Room;
  try {
    f->Used.insert(f->Used.begin() + static_cast<ptrdiff_t>(i), TSpillPiece{pos, need, Len, false});
  } catch (...) {
    if (f->Used.empty()) {
      ::close(f->Fd);
      gSpills.erase(gSpills.begin() + (f - gSpills.data()));
    }
    return -1;
  }
  At = pos;
  return f->Fd;
}

// The bytes of the piece at At are in: the file holds them.
void SpillWritten(uint64_t Dev, int64_t At) {
  std::lock_guard<std::mutex> lock(gSpillMutex);
  if (TSpillFile* f = SpillOf(Dev))
    if (const TSpillPiece* p = PieceAt(*f, At)) f->End = std::max(f->End, p->At + p->Len);
}

// Whether the piece at At still holds what was written.
bool SpillWhole(uint64_t Dev, int64_t At) {
  std::lock_guard<std::mutex> lock(gSpillMutex);
  TSpillFile* f = SpillOf(Dev);
  if (!f) return false;
  NoteCuts(*f);
  const TSpillPiece* p = PieceAt(*f, At);
  return p && !p->Cut;
}

// How many of the piece's bytes the shared file still reaches.
int64_t SpillReach(int Fd, int64_t At, int64_t Len) {
  struct stat st{};
  if (::fstat(Fd, &st) != 0) return 0;
  return std::clamp<int64_t>(int64_t(st.st_size) - At, 0, Len);
}

// Gives a piece back; allocates nothing and raises nothing.
void GiveSpill(uint64_t Dev, int64_t At) {
  std::lock_guard<std::mutex> lock(gSpillMutex);
  TSpillFile* f = SpillOf(Dev);
  if (!f) return;
  const TSpillPiece* p = PieceAt(*f, At);
  if (!p) return;
  const int64_t room = p->Room;
  const bool last = p == &f->Used.back();
  f->Used.erase(f->Used.begin() + (p - f->Used.data()));
  if (f->Used.empty()) {
    ::close(f->Fd);
    gSpills.erase(gSpills.begin() + (f - gSpills.data()));
    return;
  }
  NoteCuts(*f);
  if (last) {
    // Never longer than it is: a file cut behind the process's back stays cut.
    const int64_t end = f->Used.back().At + f->Used.back().Len;
    if (end < f->End) {
      if (::ftruncate(f->Fd, static_cast<off_t>(end)) == 0) {
        f->End = end;
      } else {
        // The tail stays until the file goes: only room, never content of another piece.
      }
    }
  } else if (::fallocate(f->Fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(At), static_cast<off_t>(room)) != 0) {
    // A file system that punches no holes keeps the room for the next piece.
  }
}

// The stream over a file just made: when it cannot be had, the descriptor is closed, and the file with it.
std::unique_ptr<TIETemporaryFileStream> AdoptTempFile(int Fd, const std::string& Name) {
  try {
    return std::make_unique<TIETemporaryFileStream>(Fd, Name);
  } catch (...) {
    ::close(Fd);
    throw;
  }
}

}  // namespace

void IESetKeptTempFileBudget(int Budget) { gKeptBudget.store(Budget, std::memory_order_relaxed); }

int IEKeptTempFileBudget() {
  const int set = gKeptBudget.load(std::memory_order_relaxed);
  if (set >= 0) return set;
  // Half of what the process may open: an undo list of a hundred snapshots with their alpha channels fits
  // in the usual limit of 1024, and the program keeps the other half.
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 64;
  if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur / 2 > static_cast<rlim_t>(INT_MAX / 2)) return INT_MAX / 2;
  return static_cast<int>(r.rlim_cur / 2);
}

int IEKeptTempFileCount() { return gKeptCount.load(std::memory_order_relaxed); }

void IESetAllocationLimit(int64_t maxBytes) { gAllocationLimit.store(maxBytes, std::memory_order_relaxed); }
int64_t IEAllocationLimit() { return gAllocationLimit.load(std::memory_order_relaxed); }
void IESetAllocationProbe(TIEAllocationProbe Probe) { gAllocationProbe.store(Probe, std::memory_order_relaxed); }

namespace {

// Pixel blocks from this size come from the memory kept for work in progress (iekept.h) and go back to it.
constexpr int64_t kKeptBlockMin = int64_t(8) << 20;

// The header of an IEAutoAlloc block: its size at 0, at kKeptAt 1 for a pixel block of the kept memory, the
// tag in its last byte.
constexpr int kKeptAt = 8;

// Zeroed memory from the C allocator, without the limit's check; large blocks are first touched page by
// page, so huge pages spare most of the page faults.
void* SystemBlock(int64_t size) {
  if (static_cast<uint64_t>(size) > static_cast<uint64_t>(PTRDIFF_MAX)) return nullptr;
  const size_t n = size == 0 ? 1 : static_cast<size_t>(size);
  void* p = std::calloc(n, 1);
  // Memory short: the kept blocks go back before the allocation is given up.
  if (!p && IEKeptRelease()) p = std::calloc(n, 1);
#ifdef MADV_HUGEPAGE
  if (p && size >= (int64_t(8) << 20)) {
    const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + 0x1FFFFF) & ~uintptr_t(0x1FFFFF);
    const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size)) & ~uintptr_t(0x1FFFFF);
    if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
  }
#endif
  return p;
}

// The limit's and the probe's check of an allocation; a refusal stands for a shortage, so the kept
// blocks go back as they would when memory runs short.
bool Refused(int64_t size) {
  if (!OverLimit(size)) return false;
  IEKeptRelease();
  return true;
}

}  // namespace

void* IESystemAlloc(int64_t size) {
  if (size < 0 || Refused(size)) return nullptr;
  return SystemBlock(size);
}

void IESystemFree(void*& p) {
  std::free(p);
  p = nullptr;
}

void IESilentGetMem(void*& p, int64_t size) {
  p = nullptr;
  if (size < 0 || static_cast<uint64_t>(size) > static_cast<uint64_t>(PTRDIFF_MAX) || Refused(size)) return;
  p = ::operator new(size == 0 ? 1 : static_cast<size_t>(size), std::nothrow);
  if (!p && IEKeptRelease()) p = ::operator new(size == 0 ? 1 : static_cast<size_t>(size), std::nothrow);
}

// The tag byte stands just before the returned pointer; the block keeps a whole alignment unit in front of
// it so that the pixels stay aligned for the word, float and double rows the work bitmaps hold.
constexpr int64_t kAutoAllocHeader = 16;

void* IEAutoAlloc(int64_t size) {
  if (size < 0 || size > INT64_MAX - kAutoAllocHeader) return nullptr;
  const int64_t total = size + kAutoAllocHeader;
  uint8_t* block = nullptr;
  uint8_t tag = 0;
  if (size < kAutoAllocHeapLimit) {
    void* h = nullptr;
    IESilentGetMem(h, total);
    block = static_cast<uint8_t*>(h);
  }
  if (!block) {
    block = static_cast<uint8_t*>(IESystemAlloc(total));
    tag = 1;
  }
  if (!block) return nullptr;
  std::memcpy(block, &total, sizeof total);
  block[kKeptAt] = 0;
  block[kAutoAllocHeader - 1] = tag;
  return block + kAutoAllocHeader;
}

void* IEAutoAllocPixels(int64_t size) {
  if (size < 0 || size > INT64_MAX - kAutoAllocHeader) return nullptr;
  const int64_t total = size + kAutoAllocHeader;
  if (total < kKeptBlockMin) return IEAutoAlloc(size);
  if (static_cast<uint64_t>(total) > static_cast<uint64_t>(PTRDIFF_MAX)) return nullptr;
  // A kept block still counts as an allocation: the limit and the probe refuse it as a new one.
  if (Refused(total)) return nullptr;
  size_t got = 0;
  uint8_t* block = IEKeptTake(static_cast<size_t>(total), iekuPixels, got, true);
  if (!block) return nullptr;
  // The block's real size, which goes back with it.
  const int64_t real = static_cast<int64_t>(got);
  std::memcpy(block, &real, sizeof real);
  block[kKeptAt] = 1;
  block[kAutoAllocHeader - 1] = 1;
  return block + kAutoAllocHeader;
}

void IEAutoFreePixels(void*& p) {
  if (!p) return;
  uint8_t* block = static_cast<uint8_t*>(p) - kAutoAllocHeader;
  if (block[kKeptAt] != 1 || block[kAutoAllocHeader - 1] == 0) {
    IEAutoFree(p);
    return;
  }
  int64_t total = 0;
  std::memcpy(&total, block, sizeof total);
  p = nullptr;
  IEKeptGive(block, static_cast<size_t>(total), iekuPixels);
}

void IEReleaseKeptPixelBlocks() { IEKeptRelease(); }

void IETrimKeptPixelBlocks() { IEKeptTrim(); }

void IESetKeptPixelClock(TIEClockProbe Clock) { IEKeptSetClock(Clock); }

int64_t IEKeptPixelBytes() { return static_cast<int64_t>(IEKeptBytes(iekuPixels)); }

uint8_t IEAutoAllocTag(const void* p) { return static_cast<const uint8_t*>(p)[-1]; }

void IEAutoFree(void*& p) {
  if (!p) return;
  uint8_t* block = static_cast<uint8_t*>(p) - kAutoAllocHeader;
  if (block[kAutoAllocHeader - 1] != 0) {
    void* v = block;
    IESystemFree(v);
  } else {
    ::operator delete(block);
  }
  p = nullptr;
}

// ---------------------------------------------------------------------------------------------------------

TIETemporaryFileStream::TIETemporaryFileStream(int Handle, const std::string& FileName)
    : FHandle(Handle), fName(FileName) {
  if (FHandle < 0) throw EFOpenError("Unable to create " + FileName);
}

TIETemporaryFileStream::~TIETemporaryFileStream() {
  if (FHandle != -1) ::close(FHandle);
  FHandle = -1;
  if (fKept) gKeptCount.fetch_sub(1, std::memory_order_relaxed);
  if (fSpilled) GiveSpill(fSpillDev, fSpillAt);
}

void TIETemporaryFileStream::Discard() {
  if (FHandle != -1) ::close(FHandle);
  FHandle = -1;
  if (fKept) gKeptCount.fetch_sub(1, std::memory_order_relaxed);
  if (fSpilled) GiveSpill(fSpillDev, fSpillAt);
  fKept = false;
  fSpilled = false;
  fLost = true;
}

void TIETemporaryFileStream::Park() {
  if (FHandle == -1 || fKept) return;
  if (TakeKeptPlace()) {
    fKept = true;
    return;
  }
  // Beyond the budget the bytes move to the process's shared file, for good; when they cannot (a full disk,
  // memory or descriptors short) the file stays open, its content safe.
  struct stat st{};
  if (::fstat(FHandle, &st) != 0) return;
  const int64_t len = static_cast<int64_t>(st.st_size);
  const uint64_t dev = uint64_t(st.st_dev);
  int64_t at = 0;
  int spill = -1;
  try {
    spill = TakeSpill(dev, fName.substr(0, fName.rfind('/') + 1), len, at);
  } catch (...) {
    return;
  }
  if (spill < 0) return;
  if (CopyBetween(FHandle, 0, spill, at, len) != len) {
    GiveSpill(dev, at);
    return;
  }
  SpillWritten(dev, at);
  ::close(FHandle);
  FHandle = -1;
  fSpilled = true;
  fSpillFd = spill;
  fSpillDev = dev;
  fSpillAt = at;
  fSpillLen = len;
}

void TIETemporaryFileStream::EnsureOpen() {
  if (fLost) Unreadable(fName, "was removed");
}

bool TIETemporaryFileStream::Holds(int64_t Size) {
  EnsureOpen();
  if (fSpilled) return fSpillLen == Size && SpillWhole(fSpillDev, fSpillAt);
  struct stat st{};
  if (::fstat(FHandle, &st) != 0) throw EReadError("Stream read error");
  return int64_t(st.st_size) == Size;
}

void TIETemporaryFileStream::Unspill() {
  // A file of its own again, its blocks reserved as when it was made; the piece goes once it is copied.
  int fd = CreateUnnamedTempFile(fName.substr(0, fName.rfind('/') + 1));
  // Its folder holds nothing with a name, and cleaners remove empty folders: the bytes are still in the
  // shared file, so they go to the system's temporary folder.
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) fd = CreateUnnamedTempFile(std::string());
  if (fd < 0) throw EFOpenError("Unable to reopen " + fName);
  if (fSpillLen > 0 && ::posix_fallocate(fd, 0, static_cast<off_t>(fSpillLen)) != 0) {
    ::close(fd);
    throw EWriteError("Stream write error");
  }
  const int64_t got = CopyBetween(fSpillFd, fSpillAt, fd, 0, fSpillLen);
  if (got < 0) {
    const int err = errno;
    ::close(fd);
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) throw EWriteError("Stream write error");
    throw EReadError("Stream read error");
  }
  if (got < fSpillLen || !SpillWhole(fSpillDev, fSpillAt)) {
    // The shared file was cut short behind the process's back: what was written cannot come back.
    ::close(fd);
    Discard();
    Unreadable(fName, "is no longer the one written: it was cut short");
  }
  GiveSpill(fSpillDev, fSpillAt);
  fSpilled = false;
  FHandle = fd;
}

void TIETemporaryFileStream::MakeRoom(int64_t End) {
  EnsureOpen();
  if (fSpilled && End > fSpillLen) Unspill();
}

int64_t TIETemporaryFileStream::Read(void* Buffer, int64_t Count) {
  EnsureOpen();
  // A piece of the shared file ends where its bytes do.
  if (fSpilled) Count = std::min(Count, fSpillLen - fPos);
  if (Count <= 0) return 0;
  const int fd = Fd();
  const int64_t base = Base();
  uint8_t* dst = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    ssize_t n = ::pread(fd, dst + done, static_cast<size_t>(Count - done), base + fPos + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError("Stream read error");
    }
    if (n == 0) break;
    done += n;
  }
  fPos += done;
  return done;
}

int64_t TIETemporaryFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  MakeRoom(fPos + Count);
  PWriteAll(Fd(), static_cast<const uint8_t*>(Buffer), Count, Base() + fPos);
  fPos += Count;
  return Count;
}

void TIETemporaryFileStream::WriteRowsAt(int64_t Pos, const uint8_t* const* Rows, int32_t Count, int64_t Len) {
  if (Count <= 0 || Len <= 0) return;
  MakeRoom(Pos + int64_t(Count) * Len);
  const int fd = Fd();
  const int64_t base = Base();
  // Rows that lie apart in memory go out together, IOV_MAX at a time; a short write finishes row by row.
  std::vector<iovec> iov(static_cast<size_t>(std::min<int32_t>(Count, IOV_MAX)));
  for (int32_t first = 0; first < Count;) {
    const int32_t n = std::min<int32_t>(Count - first, static_cast<int32_t>(iov.size()));
    for (int32_t i = 0; i < n; ++i)
      iov[size_t(i)] = {const_cast<uint8_t*>(Rows[first + i]), static_cast<size_t>(Len)};
    const int64_t at = base + Pos + int64_t(first) * Len;
    ssize_t w = ::pwritev(fd, iov.data(), n, at);
    if (w < 0 && errno != EINTR) throw EWriteError("Stream write error");
    int64_t got = w < 0 ? 0 : w;
    for (int32_t i = 0; i < n; ++i) {
      const int64_t off = int64_t(i) * Len;
      if (got >= off + Len) continue;
      const int64_t from = std::max<int64_t>(0, got - off);
      PWriteAll(fd, Rows[first + i] + from, Len - from, at + off + from);
    }
    first += n;
  }
}

int64_t TIETemporaryFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = 0;
  if (Origin == soCurrent) base = fPos;
  else if (Origin == soEnd) base = Size();
  int64_t np = base + Offset;
  if (np < 0) np = 0;
  fPos = np;
  return fPos;
}

int64_t TIETemporaryFileStream::Size() {
  EnsureOpen();
  if (fSpilled) return SpillReach(fSpillFd, fSpillAt, fSpillLen);
  struct stat st{};
  if (::fstat(FHandle, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

void TIETemporaryFileStream::SetSize(int64_t NewSize) {
  EnsureOpen();
  if (fSpilled && NewSize == fSpillLen) return;
  if (fSpilled) Unspill();
  if (NewSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
    throw EWriteError("Stream write error");
  if (fPos > NewSize) fPos = NewSize;
}

// ---------------------------------------------------------------------------------------------------------

TIEFileBuffer::~TIEFileBuffer() { DeAllocate(); }

bool TIEFileBuffer::AllocateFile(int64_t InSize, const std::string& Descriptor, bool UseDisk) {
  if (IsAllocated()) DeAllocate();
  try {
    if (InSize < 0) return false;
    std::string dir = TempFolderFor();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // The name only tells the store in messages: a file has none (nothing of it outlives the process, however
    // the process ends), and a memory store creates nothing.
    fFileName = dir + Descriptor + "-" + RandomHex8() + ".tmp";
    if (UseDisk) {
      const int fd = CreateUnnamedTempFile(dir);
      if (fd < 0) return false;
      // From here the stream owns the file: whatever fails later, DeAllocate closes it.
      fSimFile = AdoptTempFile(fd, fFileName);
      // Reserving the blocks now turns a full disk into a failed allocation: the view's pages are written
      // by the kernel later, where no error can reach anybody (the process would get SIGBUS).
      if (InSize > 0 && ::posix_fallocate(fd, 0, static_cast<off_t>(InSize)) != 0) {
        DeAllocate();
        return false;
      }
    } else {
      fSimFile = std::make_unique<TMemoryStream>();
    }
    fSimFile->SetSize(InSize);
    fSize = InSize;
    return true;
  } catch (...) {
    // A store that gives up holds nothing: neither a half-made stream nor its file and descriptor.
    DeAllocate();
    return false;
  }
}

void TIEFileBuffer::Park() {
  if (auto* f = dynamic_cast<TIETemporaryFileStream*>(fSimFile.get())) {
    // An idle store holds neither a descriptor nor a mapping (the process has a limited number of each).
    DropView();
    f->Park();
    fCheckDue.store(true, std::memory_order_release);
  }
}

TIETemporaryFileStream* TIEFileBuffer::Resumed() {
  auto* f = dynamic_cast<TIETemporaryFileStream*>(fSimFile.get());
  if (f && fCheckDue.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(fViewLock);
    ResumeLocked(f);
  }
  return f;
}

void TIEFileBuffer::ResumeLocked(TIETemporaryFileStream* f) {
  if (!fCheckDue.load(std::memory_order_relaxed)) return;
  // While it was parked the file could be cut through the process's descriptor table: what comes back must
  // be what was written, whole.
  if (!f->Holds(fSize)) {
    f->Discard();  // what was written cannot come back: the file goes at once
    Unreadable(fFileName, "is no longer the one written: its size changed");
  }
  fCheckDue.store(false, std::memory_order_release);
}

void TIEFileBuffer::ReAllocateFile(int64_t NewSize) {
  if (!fSimFile) return;
  Resumed();
  DropView();
  fSimFile->SetSize(NewSize);
  fSize = NewSize;
  if (auto* f = dynamic_cast<TIETemporaryFileStream*>(fSimFile.get());
      f && NewSize > 0 && ::posix_fallocate(f->Fd(), f->Base(), static_cast<off_t>(NewSize)) != 0)
    throw EWriteError("Stream write error");
}

uint8_t* TIEFileBuffer::View() {
  if (uint8_t* v = fView.load(std::memory_order_acquire)) return v;
  std::lock_guard<std::mutex> lock(fViewLock);
  if (uint8_t* v = fView.load(std::memory_order_relaxed)) return v;
  auto* f = dynamic_cast<TIETemporaryFileStream*>(fSimFile.get());
  if (!f) return nullptr;
  ResumeLocked(f);  // reopens a parked file
  if (fSize <= 0 || static_cast<uint64_t>(fSize) > static_cast<uint64_t>(PTRDIFF_MAX)) return nullptr;
  // Pages of a mapping past the file's end fault (SIGBUS) when touched: the file must hold every byte.
  if (f->Size() < fSize) Unreadable(fFileName, "was cut short");
  void* m = ::mmap(nullptr, static_cast<size_t>(fSize), PROT_READ | PROT_WRITE, MAP_SHARED, f->Fd(), f->Base());
  if (m == MAP_FAILED) return nullptr;
  fViewSize = fSize;
  fView.store(static_cast<uint8_t*>(m), std::memory_order_release);
  return static_cast<uint8_t*>(m);
}

void TIEFileBuffer::ReadRows(int64_t InPos, uint8_t* const* Rows, int32_t Count, int64_t Len) {
  if (Count <= 0 || Len <= 0) return;
  if (InPos < 0 || Len > (fSize - InPos) / Count) throw EIEException("Rows outside the store");
  TIETemporaryFileStream* f = Resumed();
  if (!f) {
    auto* m = dynamic_cast<TMemoryStream*>(fSimFile.get());
    if (!m || m->Size() < fSize) throw EIEException("Rows outside the store");
    for (int32_t i = 0; i < Count; ++i) std::memcpy(Rows[i], m->Memory() + InPos + i * Len, static_cast<size_t>(Len));
    return;
  }
  const int fd = f->Fd();
  // Rows that lie apart in memory come in together, a batch at a time; a short read finishes row by row.
  constexpr int32_t kBatch = 256;
  iovec iov[kBatch];
  for (int32_t first = 0; first < Count;) {
    const int32_t n = std::min<int32_t>(Count - first, kBatch);
    for (int32_t i = 0; i < n; ++i) iov[i] = {Rows[first + i], static_cast<size_t>(Len)};
    const int64_t at = f->Base() + InPos + int64_t(first) * Len;
    const ssize_t r = ::preadv(fd, iov, n, at);
    if (r < 0 && errno != EINTR) throw EReadError("Stream read error");
    const int64_t got = r < 0 ? 0 : r;
    for (int32_t i = 0; i < n; ++i) {
      const int64_t off = int64_t(i) * Len;
      for (int64_t done = std::max<int64_t>(0, got - off); done < Len;) {
        const ssize_t k = ::pread(fd, Rows[first + i] + done, static_cast<size_t>(Len - done), at + off + done);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) throw EReadError("Stream read error");
        if (k == 0) Unreadable(fFileName, "was cut short");
        done += k;
      }
    }
    first += n;
  }
}

bool TIEFileBuffer::CopyRangeTo(TIEFileBuffer& Dest, int64_t SrcPos, int64_t DestPos, int64_t Count) {
  auto* s = dynamic_cast<TIETemporaryFileStream*>(fSimFile.get());
  auto* d = dynamic_cast<TIETemporaryFileStream*>(Dest.fSimFile.get());
  if (!s || !d || &Dest == this) return false;
  if (Count <= 0) return true;
  if (SrcPos < 0 || DestPos < 0 || Count > fSize - SrcPos || Count > Dest.fSize - DestPos)
    throw EIEException("Rows outside the store");
  Resumed();
  Dest.Resumed();
  const int in = s->Fd(), out = d->Fd();
  const int64_t inBase = s->Base(), outBase = d->Base();
  int64_t done = 0;
  // Inside the system the bytes go from page cache to page cache without passing through the process.
  while (done < Count) {
    loff_t from = inBase + SrcPos + done, to = outBase + DestPos + done;
    const ssize_t n = ::copy_file_range(in, &from, out, &to, static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30)), 0);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n == 0) Unreadable(fFileName, "was cut short");
    if (errno == EINTR) continue;
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) throw EWriteError("Stream write error");
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw EReadError("Stream read error");
    // Files on two kinds of file system, or a system without the call: through a buffer.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(kCopyChunk, Count - done)));
    while (done < Count) {
      const int64_t k = std::min<int64_t>(int64_t(buf.size()), Count - done);
      uint8_t* row = buf.data();
      ReadRows(SrcPos + done, &row, 1, k);
      PWriteAll(out, buf.data(), k, outBase + DestPos + done);
      done += k;
    }
  }
  return true;
}

void TIEFileBuffer::DropView() {
  uint8_t* v = fView.exchange(nullptr);
  if (v) ::munmap(v, static_cast<size_t>(fViewSize));
  fViewSize = 0;
}

void TIEFileBuffer::DeAllocate() {
  DropView();
  fSize = 0;
  fCheckDue.store(false, std::memory_order_relaxed);
  // The copies go with the store, unwritten: what they hold has nowhere to go, and a release neither
  // allocates nor raises.
  for (auto& e : fMapped) IEAutoFree(e.Ptr);
  fMapped.clear();
  fSimFile.reset();
}

void* TIEFileBuffer::Map(int64_t InPos, int64_t InSize, TIEDataAccess DataAccess) {
  if (InSize < 0 || InPos < 0) return nullptr;
  void* p = IEAutoAlloc(InSize);
  if (!p) return nullptr;
  if (fSimFile && DataAccess.Contains(iedRead)) {
    try {
      Resumed();
      fSimFile->SetPosition(InPos);
      int64_t got = fSimFile->Read(p, InSize);
      if (got < InSize) std::memset(static_cast<uint8_t*>(p) + got, 0, static_cast<size_t>(InSize - got));
    } catch (...) {
      IEAutoFree(p);
      throw;
    }
  }
  fMapped.push_back({InPos, InSize, p, DataAccess});
  return p;
}

int TIEFileBuffer::IndexOf(const void* ptr) const {
  for (size_t i = 0; i < fMapped.size(); ++i)
    if (fMapped[i].Ptr == ptr) return static_cast<int>(i);
  return -1;
}

void TIEFileBuffer::UnMap(void* ptr) {
  if (!ptr) return;
  int i = IndexOf(ptr);
  if (i < 0) return;
  TMapEntry e = fMapped[static_cast<size_t>(i)];
  fMapped.erase(fMapped.begin() + i);
  struct Free {
    void* p;
    ~Free() { IEAutoFree(p); }
  } guard{e.Ptr};
  if (fSimFile && e.Access.Contains(iedWrite)) {
    Resumed();
    fSimFile->SeekExactly(e.Pos);
    fSimFile->WriteBuffer(e.Ptr, e.Size);
  }
}

void TIEFileBuffer::UnMapAll() {
  if (!fSimFile) return;
  while (!fMapped.empty()) UnMap(fMapped.back().Ptr);
}

void TIEFileBuffer::CopyTo(TIEFileBuffer& Dest, int64_t InPos, int64_t InSize) {
  if (!IsAllocated() || !Dest.IsAllocated()) return;
  UnMapAll();
  Dest.UnMapAll();
  if (InSize <= 0) return;
  Resumed();
  Dest.Resumed();
  fSimFile->SetPosition(InPos);
  Dest.fSimFile->SeekExactly(InPos);
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(kCopyChunk, InSize)));
  int64_t remaining = InSize;
  while (remaining > 0) {
    int64_t n = std::min<int64_t>(remaining, kCopyChunk);
    fSimFile->ReadBuffer(buf.data(), n);
    Dest.fSimFile->WriteBuffer(buf.data(), n);
    remaining -= n;
  }
}

void TIEFileBuffer::CopyTo(TStream& Dest, int64_t InPos, int64_t InSize) {
  if (!IsAllocated()) return;
  UnMapAll();
  Resumed();
  fSimFile->SetPosition(InPos);
  if (InSize > 0) Dest.CopyFrom(*fSimFile, InSize);
}

void TIEFileBuffer::WriteRows(int64_t InPos, const uint8_t* const* Rows, int32_t Count, int64_t RowLen) {
  if (!fSimFile || Count <= 0 || RowLen <= 0) return;
  if (auto* f = Resumed()) {
    f->WriteRowsAt(InPos, Rows, Count, RowLen);
    return;
  }
  for (int32_t i = 0; i < Count; ++i) CopyFrom(InPos + int64_t(i) * RowLen, Rows[i], RowLen);
}

void TIEFileBuffer::CopyFrom(int64_t DestPos, const void* Source, int64_t Size) {
  if (!fSimFile || Size <= 0) return;
  Resumed();
  fSimFile->SeekExactly(DestPos);
  fSimFile->WriteBuffer(Source, Size);
}
