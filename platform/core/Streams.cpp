#include "platform/core/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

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

TSafeFileStream::TSafeFileStream(const std::string& FileName) : target_(FollowLinks(FileName)) {
  std::random_device rd;
  // The temporary file sits beside the real file; its stem is cut so that the name stays within the
  // 255 bytes a file name may have.
  const size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string stem = target_.substr(dir.size(), 255 - 14);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = dir + stem + ".~" + IntToHex(rd(), 8) + ".tmp";
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) throw EFOpenError("Cannot create file \"" + FileName + "\"");
}

TSafeFileStream::~TSafeFileStream() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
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
  bool ok = FlushWrites();
  // Keep the permissions of the file being replaced.
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0) ::fchmod(fd_, st.st_mode & 07777);
  ok = (::fsync(fd_) == 0) && ok;
  ok = (::close(fd_) == 0) && ok;
  fd_ = -1;
  if (!ok || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    ::unlink(temp_.c_str());
    committed_ = true;
    throw EWriteError("Cannot write file \"" + target_ + "\"");
  }
  committed_ = true;
}
