#pragma once
// Byte streams: records are little-endian. Reads past the end answer fewer bytes; ReadBuffer raises.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/core/SysUtils.h"

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  // Answers the number of bytes read (0 at the end); never more than Count.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t NewSize);

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  // Moves the position to Pos or raises EWriteError ("Stream seek error") when the stream answers another
  // position, as one that cannot seek does: for a writer that goes back over what it wrote.
  void SeekExactly(int64_t Pos);
  // Bytes between the position and the end (0 when the position lies beyond it).
  int64_t Remaining();

  // Reads exactly Count bytes or raises EReadError ("Stream read error").
  void ReadBuffer(void* Buffer, int64_t Count);
  // Writes exactly Count bytes or raises EWriteError ("Stream write error").
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source (all of it from its start when Count is 0); answers the count copied.
  int64_t CopyFrom(TStream& Source, int64_t Count);

  // Little-endian scalar records.
  template <typename T>
  T ReadValue() {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    ReadBuffer(&v, sizeof(T));
    return v;
  }
  template <typename T>
  void WriteValue(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    WriteBuffer(&v, sizeof(T));
  }
  // Reads a value only if it is wholly there; answers false and leaves the position otherwise.
  template <typename T>
  bool TryReadValue(T& v) {
    if (Remaining() < static_cast<int64_t>(sizeof(T))) return false;
    ReadBuffer(&v, sizeof(T));
    return true;
  }
};

// A growable stream in memory. Writes at the end append without zeroing first, and the block grows by
// half again its capacity at least, so a stream written in many small pieces is copied a bounded number
// of times.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t NewSize) override;
  // Room for NewCapacity bytes without moving the block; never shrinks it and never changes the size.
  void SetCapacity(int64_t NewCapacity);
  int64_t Capacity() const { return static_cast<int64_t>(data_.capacity()); }
  void Clear();
  uint8_t* Memory() { return data_.data(); }
  const uint8_t* Memory() const { return data_.data(); }
  std::vector<uint8_t>& Bytes() { return data_; }
  void LoadFromFile(const std::string& FileName);
  void LoadFromStream(TStream& Source);
  // Writes the whole content; a replaced file is never left half written.
  void SaveToFile(const std::string& FileName);
  void SaveToStream(TStream& Dest);

 private:
  void Grow(int64_t NeededSize);
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

// A read-only view of memory owned elsewhere.
class TPointerStream : public TStream {
 public:
  TPointerStream(const void* Data, int64_t Size) : data_(static_cast<const uint8_t*>(Data)), size_(Size) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return size_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
};

constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public TStream {
 public:
  // Raises EFOpenError when the file cannot be opened or created.
  TFileStream(const std::string& FileName, uint16_t Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  const std::string& FileName() const { return name_; }
  int Handle() const { return fd_; }

 private:
  std::string name_;
  int fd_ = -1;
};

// Writes a file through a temporary file in its folder that Commit() puts in place of the target, so a failure leaves
// the old file whole; destruction without Commit removes it. The temporary file has no name until Commit where the file
// system allows; while it has one it is "<name>.~save<n>.tmp" (n: one of a few slots), locked by its writer, and each
// save, before it writes, clears the slots of its target whose lock is free (left by a killed save), at a few look-ups
// whatever the folder holds. Once Commit has put the file in place it raises no more. A read-only target is refused
// (not by root); the old file's mode, owner and group carry over where allowed; links are followed and stay; names are
// used within the folder, so any path that can be opened saves. Small writes gather in 256 KiB; a late write error
// raises from the next call.
class TSafeFileStream : public TStream {
 public:
  explicit TSafeFileStream(const std::string& FileName);
  ~TSafeFileStream() override;
  TSafeFileStream(const TSafeFileStream&) = delete;
  TSafeFileStream& operator=(const TSafeFileStream&) = delete;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  // Flushes, syncs and puts the file in place of the target; raises EWriteError on failure (read-only now),
  // only ever before the file is in place.
  void Commit();

 private:
  bool FlushWrites();
  void FlushOrRaise();
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
  std::vector<uint8_t> wbuf_;  // bytes written but not yet handed to the file, at the file's position
  size_t wused_ = 0;
};
