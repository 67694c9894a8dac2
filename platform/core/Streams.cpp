#include "platform/core/Streams.h"

#include "platform/core/SafeFileOptions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include <algorithm>
#include <cerrno>

int64_t TStream::Size() {
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::SeekExactly(int64_t Pos) {
  if (Seek(Pos, soBeginning) != Pos) throw EWriteError("Stream seek error");
}

int64_t TStream::Remaining() {
  int64_t r = Size() - Position();
  return r > 0 ? r : 0;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count < 0) throw EReadError("Stream read error");
  auto* p = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    int64_t n = Read(p, Count);
    if (n <= 0) throw EReadError("Stream read error");
    p += n;
    Count -= n;
  }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count < 0) throw EWriteError("Stream write error");
  auto* p = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    int64_t n = Write(p, Count);
    if (n <= 0) throw EWriteError("Stream write error");
    p += n;
    Count -= n;
  }
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(Count, 1 << 20)));
  int64_t done = 0;
  while (done < Count) {
    int64_t n = std::min<int64_t>(Count - done, static_cast<int64_t>(buf.size()));
    Source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += n;
  }
  return done;
}

// ---- TMemoryStream

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  int64_t avail = static_cast<int64_t>(data_.size()) - pos_;
  if (Count <= 0 || avail <= 0) return 0;
  int64_t n = std::min(Count, avail);
  std::memcpy(Buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const auto* b = static_cast<const uint8_t*>(Buffer);
  const int64_t end = pos_ + Count;
  if (end > static_cast<int64_t>(data_.size())) Grow(end);
  // A position beyond the end leaves a gap of zeros.
  if (pos_ > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(pos_));
  const int64_t over = std::min(Count, static_cast<int64_t>(data_.size()) - pos_);
  if (over > 0) std::memcpy(data_.data() + pos_, b, static_cast<size_t>(over));
  if (over < Count) data_.insert(data_.end(), b + over, b + Count);
  pos_ = end;
  return Count;
}

void TMemoryStream::Grow(int64_t NeededSize) {
  const int64_t cap = static_cast<int64_t>(data_.capacity());
  if (NeededSize <= cap) return;
  data_.reserve(static_cast<size_t>(std::max(NeededSize, cap + cap / 2)));
}

void TMemoryStream::SetCapacity(int64_t NewCapacity) {
  if (NewCapacity > static_cast<int64_t>(data_.capacity())) data_.reserve(static_cast<size_t>(NewCapacity));
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? pos_ : static_cast<int64_t>(data_.size());
  int64_t p = base + Offset;
  if (p < 0) p = 0;
  pos_ = p;
  return pos_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  Grow(NewSize);
  data_.resize(static_cast<size_t>(NewSize));
  if (pos_ > NewSize) pos_ = NewSize;
}

void TMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  pos_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead);
  LoadFromStream(f);
}

void TMemoryStream::LoadFromStream(TStream& Source) {
  Source.SetPosition(0);
  int64_t n = Source.Size();
  std::vector<uint8_t> d(static_cast<size_t>(n));
  Source.ReadBuffer(d.data(), n);
  data_.swap(d);
  pos_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
  TSafeFileStream f(FileName);
  SaveToStream(f);
  f.Commit();
}

void TMemoryStream::SaveToStream(TStream& Dest) {
  Dest.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

// ---- TPointerStream

int64_t TPointerStream::Read(void* Buffer, int64_t Count) {
  int64_t avail = size_ - pos_;
  if (Count <= 0 || avail <= 0) return 0;
  int64_t n = std::min(Count, avail);
  std::memcpy(Buffer, data_ + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TPointerStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? pos_ : size_;
  int64_t p = base + Offset;
  pos_ = p < 0 ? 0 : p;
  return pos_;
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : name_(FileName) {
  int flags;
  if (Mode == fmCreate || (Mode & 0xFF00) == fmCreate) {
    flags = O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (Mode & 0x3) {
      case fmOpenWrite: flags = O_WRONLY; break;
      case fmOpenReadWrite: flags = O_RDWR; break;
      default: flags = O_RDONLY; break;
    }
  }
  fd_ = ::open(FileName.c_str(), flags | O_CLOEXEC, 0644);
  // A folder opens for reading as a file would, and would then read as nothing or as a huge size.
  struct stat st;
  const bool folder = fd_ < 0 ? errno == EISDIR : ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode);
  if (folder) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw EFOpenError("\"" + FileName + "\" is a folder, not a file");
  }
  if (fd_ < 0) {
    if (flags & O_CREAT) throw EFOpenError("Cannot create file \"" + FileName + "\"");
    throw EFOpenError("Cannot open file \"" + FileName + "\"");
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  for (;;) {
    ssize_t n = ::read(fd_, Buffer, static_cast<size_t>(Count));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : n;
  }
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  for (;;) {
    ssize_t n = ::write(fd_, Buffer, static_cast<size_t>(Count));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : n;
  }
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, Offset, whence);
  return r < 0 ? ::lseek(fd_, 0, SEEK_CUR) : r;
}

void TFileStream::SetSize(int64_t NewSize) {
  if (::ftruncate(fd_, NewSize < 0 ? 0 : NewSize) != 0) throw EWriteError("Stream write error");
  if (Position() > NewSize) Seek(NewSize, soBeginning);
}

// ---- TSafeFileStream

namespace {
// The file a path names once its symbolic links are followed (a dangling link names its target to be):
// a save replaces that file and leaves the links as they are.
std::string FollowLinks(const std::string& FileName) {
  std::string path = FileName;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string link(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || size_t(n) >= link.size()) break;
    link.resize(size_t(n));
    if (link[0] != '/') {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) link = path.substr(0, slash + 1) + link;
    }
    path = link;
  }
  return path;
}
}  // namespace

bool SafeFileUnnamedTempFiles = true;

namespace {
// A save's temporary file is named "<stem>.~save<n>.tmp", n one of kTempSlots digits: the stem is the
// target's name cut so that the whole stays within the 255 bytes a file name may have. The names are fixed
// by the target, so that the next save of it finds what a killed save left with a few look-ups, whatever
// the folder holds; no save reads the folder's listing.
constexpr int kTempSlots = 8;
constexpr char kTempMark[] = ".~save";
constexpr size_t kTempSuffix = sizeof kTempMark - 1 + 1 + 4;

// The slot names of a target's temporary files, made at once (At allocates nothing).
struct TSlotNames {
  std::string name;
  size_t digit;
  explicit TSlotNames(const std::string& Target) {
    name.assign(Target, 0, std::min<size_t>(Target.size(), NAME_MAX - kTempSuffix));
    name += kTempMark;
    digit = name.size();
    name += "0.tmp";
  }
  const char* At(int Slot) {
    name[digit] = char('0' + Slot);
    return name.c_str();
  }
};

// Whether the name Name in the folder Dir is the file fd.
bool NamedIs(int Dir, const char* Name, int fd) noexcept {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::fstatat(Dir, Name, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Removes the file Name in the folder Dir when a killed save left it, and answers whether the name is free
// now. A save's file is left when nobody holds its lock: its writer takes the lock before the file has the
// name (an unnamed file) or right after making it (a named one), and holds it until the file is renamed or
// removed; the system lets go of it however the writer ends, and a process of another namespace or whose id
// was reused holds it all the same. A file is removed only under its lock and while the name is still it; a
// named file found in the moment between its making and its writer's lock is removed so, and its writer,
// whose lock then fails or finds the name gone, takes another. What is no regular file is no save's.
bool FreeSlot(int Dir, const char* Name) noexcept {
  const int fd = ::openat(Dir, Name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  bool free = false;
  struct stat st, named;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (::fstatat(Dir, Name, &named, AT_SYMLINK_NOFOLLOW) != 0)
      free = errno == ENOENT;
    else if (named.st_dev == st.st_dev && named.st_ino == st.st_ino)
      free = ::unlinkat(Dir, Name, 0) == 0 || errno == ENOENT;
  }
  ::close(fd);
  return free;
}

// Gives the save's file the first slot name of its target that is free or freed, through Make (which makes
// the file under a name and answers 0, or errno), and, with ClearRest, clears the slots after it of what
// killed saves left. Answers the slot, or -1 with errno set when no name could be had.
template <typename F>
int TakeSlot(int Dir, TSlotNames& Names, bool ClearRest, F Make) {
  int taken = -1, err = EEXIST;
  for (int slot = 0; slot < kTempSlots; ++slot) {
    if (taken >= 0) {
      if (!ClearRest) break;
      FreeSlot(Dir, Names.At(slot));
      continue;
    }
    int e = Make(Names.At(slot));
    if (e == EEXIST && FreeSlot(Dir, Names.At(slot))) e = Make(Names.At(slot));
    if (e == 0) {
      taken = slot;
    } else if (e != EEXIST) {
      err = e;
      break;
    }
  }
  if (taken >= 0) Names.At(taken);
  else errno = err;
  return taken;
}

// Whether an existing target may not be written by this process (root may).
bool ReadOnlyTarget(int Dir, const std::string& Name) {
  if (::faccessat(Dir, Name.c_str(), W_OK, AT_EACCESS) == 0) return false;
  if (errno != EACCES && errno != EPERM) return false;
  return ::faccessat(Dir, Name.c_str(), F_OK, AT_EACCESS) == 0;
}

// The name of Target within its folder.
const char* NameIn(const std::string& Target) {
  const size_t slash = Target.rfind('/');
  return Target.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// The folder of Target, opened for the calls within it, or -1. Allocates nothing: a destructor uses it.
int OpenFolderOf(const std::string& Target) noexcept {
  const size_t slash = Target.rfind('/');
  if (slash == std::string::npos) return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  char path[PATH_MAX];
  const size_t n = slash == 0 ? 1 : slash;
  if (n >= sizeof path) return -1;
  std::memcpy(path, Target.data(), n);
  path[n] = '\0';
  return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Removes the temporary file Temp beside Target: within the folder Dir, or, when the folder could not be
// opened (no descriptor left), by its whole path. Allocates nothing: a destructor uses it.
void RemoveTemp(int Dir, const std::string& Target, const std::string& Temp) noexcept {
  if (Temp.empty()) return;
  if (Dir >= 0) {
    ::unlinkat(Dir, Temp.c_str(), 0);
    return;
  }
  const size_t slash = Target.rfind('/');
  const size_t n = slash == std::string::npos ? 0 : slash + 1;
  char path[PATH_MAX];
  if (n + Temp.size() >= sizeof path) return;
  std::memcpy(path, Target.data(), n);
  std::memcpy(path + n, Temp.c_str(), Temp.size() + 1);
  ::unlink(path);
}

struct TFolder {
  const int fd;
  explicit TFolder(int Fd) : fd(Fd) {}
  ~TFolder() {
    if (fd >= 0) ::close(fd);
  }
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;
};

// The path of a descriptor's file in /proc; made without allocating.
struct TProcFdPath {
  char s[32];
  explicit TProcFdPath(int fd) { std::snprintf(s, sizeof s, "/proc/self/fd/%d", fd); }
};

// Whether the unnamed file fd can be linked in through /proc (not mounted in every sandbox).
bool LinkableThroughProc(int fd) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(TProcFdPath(fd).s, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

TSafeFileStream::TSafeFileStream(const std::string& FileName) : target_(FollowLinks(FileName)) {
  const std::string name = NameIn(target_);
  const std::string cannot = "Cannot create file \"" + FileName + "\"";
  if (name.empty() || name == "." || name == "..") throw EFOpenError(cannot);
  const TFolder dir{OpenFolderOf(target_)};
  if (dir.fd < 0) throw EFOpenError(cannot);
  struct stat st;
  if (::fstatat(dir.fd, name.c_str(), &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) throw EFOpenError("\"" + FileName + "\" is a folder, not a file");
    if (ReadOnlyTarget(dir.fd, name)) throw EFOpenError("Cannot write file \"" + FileName + "\": it is read-only");
  }
  TSlotNames names(name);  // made before any file: nothing may raise once fd_ is open
  if (SafeFileUnnamedTempFiles) {
    fd_ = ::openat(dir.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd_ >= 0 && !LinkableThroughProc(fd_)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ >= 0) {
    // Held until the file is renamed or removed: while it is, no other save takes it for left over. Taken
    // before the unnamed file gets its name. On a file system without locks no other save can take it either.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    // What killed saves of the target left goes before this save writes: on a full disk its room is what
    // this save needs.
    for (int slot = 0; slot < kTempSlots; ++slot) FreeSlot(dir.fd, names.At(slot));
    return;
  }
  const int slot = TakeSlot(dir.fd, names, true, [&](const char* Temp) {
    fd_ = ::openat(dir.fd, Temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) return errno;
    // As above, right after the making. Another save that locked the file first removes it: the name is this
    // save's only once locked here and still the file (without locks, no other save removes it either).
    const bool lost = ::flock(fd_, LOCK_EX | LOCK_NB) != 0 ? errno == EWOULDBLOCK : !NamedIs(dir.fd, Temp, fd_);
    if (!lost) return 0;
    ::close(fd_);
    fd_ = -1;
    return EEXIST;
  });
  if (slot < 0) throw EFOpenError(cannot);
  temp_.swap(names.name);
}

TSafeFileStream::~TSafeFileStream() {
  // Removed while still locked.
  if (!committed_ && !temp_.empty()) {
    const TFolder dir{OpenFolderOf(target_)};
    RemoveTemp(dir.fd, target_, temp_);
  }
  if (fd_ >= 0) ::close(fd_);
}

namespace {
constexpr size_t kSafeFileBuffer = size_t(1) << 18;

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}
}  // namespace

bool TSafeFileStream::FlushWrites() {
  if (wused_ == 0) return true;
  const bool ok = WriteAll(fd_, wbuf_.data(), wused_);
  wused_ = 0;
  return ok;
}

void TSafeFileStream::FlushOrRaise() {
  if (!FlushWrites()) throw EWriteError("Stream write error");
}

int64_t TSafeFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  FlushOrRaise();
  ssize_t n = ::read(fd_, Buffer, static_cast<size_t>(Count));
  return n < 0 ? 0 : n;
}

int64_t TSafeFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || fd_ < 0) return 0;
  const size_t n = static_cast<size_t>(Count);
  if (wused_ + n <= kSafeFileBuffer) {
    if (wbuf_.empty()) wbuf_.resize(kSafeFileBuffer);
    std::memcpy(wbuf_.data() + wused_, Buffer, n);
    wused_ += n;
    return Count;
  }
  if (!FlushWrites()) return 0;
  if (n < kSafeFileBuffer) return Write(Buffer, Count);
  // A large block goes to the file as it is.
  for (;;) {
    ssize_t k = ::write(fd_, Buffer, n);
    if (k < 0 && errno == EINTR) continue;
    return k < 0 ? 0 : k;
  }
}

int64_t TSafeFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // Asking for the position does not send the buffer out.
  if (Offset == 0 && Origin == soCurrent) {
    const off_t r = ::lseek(fd_, 0, SEEK_CUR);
    return r < 0 ? r : r + static_cast<int64_t>(wused_);
  }
  FlushOrRaise();
  int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, Offset, whence);
  return r < 0 ? ::lseek(fd_, 0, SEEK_CUR) : r;
}

void TSafeFileStream::SetSize(int64_t NewSize) {
  FlushOrRaise();
  if (::ftruncate(fd_, NewSize < 0 ? 0 : NewSize) != 0) throw EWriteError("Stream write error");
}

void TSafeFileStream::Commit() {
  if (committed_) return;
  const std::string name = NameIn(target_);
  const TFolder dir{OpenFolderOf(target_)};
  const auto fail = [&](const char* Why) {
    RemoveTemp(dir.fd, target_, temp_);
    temp_.clear();
    ::close(fd_);
    fd_ = -1;
    committed_ = true;
    throw EWriteError("Cannot write file \"" + target_ + "\"" + Why);
  };
  if (!FlushWrites() || dir.fd < 0) fail("");
  if (ReadOnlyTarget(dir.fd, name)) fail(": it is read-only");
  // The replaced file's owner, group and permissions carry over; an owner or group the saver may not
  // give stays the saver's.
  struct stat st;
  if (::fstatat(dir.fd, name.c_str(), &st, 0) == 0) {
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd_, st.st_uid, st.st_gid) != 0 &&
        ::fchown(fd_, uid_t(-1), st.st_gid) != 0) {
      // The saver's own group stays.
    }
    ::fchmod(fd_, st.st_mode & 07777);
  }
  if (::fsync(fd_) != 0) fail("");
  if (temp_.empty()) {
    // An unnamed file is named only now, under the lock taken at its making; its making cleared the slots.
    TSlotNames names(name);
    const TProcFdPath proc(fd_);
    const int slot = TakeSlot(dir.fd, names, false, [&](const char* Temp) {
      return ::linkat(AT_FDCWD, proc.s, dir.fd, Temp, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
    if (slot < 0) fail("");
    temp_.swap(names.name);
  }
  // The name is this save's while it holds the lock, unless locks are not kept across processes or threads
  // (some network file systems): a file another save made under it is never put in place for this one.
  if (!NamedIs(dir.fd, temp_.c_str(), fd_)) {
    temp_.clear();
    fail("");
  }
  if (::renameat(dir.fd, temp_.c_str(), dir.fd, name.c_str()) != 0) fail("");
  // The file is in place: the save has happened, and nothing from here on may answer otherwise.
  committed_ = true;
  temp_.clear();
  // Closed after the rename, so that the lock covers the file for as long as it has a temporary name. Its
  // bytes are on disk (synced above): a close that reports an error cannot take the save back.
  ::close(fd_);
  fd_ = -1;
}
