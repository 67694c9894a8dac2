#pragma once
// The temporary-file store of large image buffers, and the pixel-memory allocators.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "imaging/util/iedefs.h"
#include "platform/core/Streams.h"

// Zero-filled memory from the allocator kept apart from the small-object heap; null on failure.
void* IESystemAlloc(int64_t size);
// Returns a block of IESystemAlloc and clears the pointer.
void IESystemFree(void*& p);
template <typename T>
inline void IESystemFree(T*& p) {
  void* v = p;
  IESystemFree(v);
  p = nullptr;
}

// Count zeroed values of T from IESystemAlloc (huge pages for large blocks, the allocation limit
// honoured), freed with the holder; empty when the block cannot be had.
template <typename T>
class TIESystemArray {
 public:
  explicit TIESystemArray(int64_t Count)
      : fP(Count >= 0 && Count <= INT64_MAX / int64_t(sizeof(T))
               ? static_cast<T*>(IESystemAlloc(Count * int64_t(sizeof(T))))
               : nullptr) {}
  ~TIESystemArray() { IESystemFree(fP); }
  TIESystemArray(const TIESystemArray&) = delete;
  TIESystemArray& operator=(const TIESystemArray&) = delete;
  T* get() const { return fP; }
  T& operator[](size_t i) const { return fP[i]; }
  explicit operator bool() const { return fP != nullptr; }
  void reset() { IESystemFree(fP); }

 private:
  T* fP;
};

// Blocks below 1 MiB come from the heap (falling back on the system allocator), larger ones from the
// system allocator. A tag byte just before the returned address records which; the address is aligned
// to 16 bytes.
void* IEAutoAlloc(int64_t size);
void IEAutoFree(void*& p);
template <typename T>
inline void IEAutoFree(T*& p) {
  void* v = p;
  IEAutoFree(v);
  p = nullptr;
}
// The pixel blocks of image buffers: IEAutoAlloc blocks whose contents are unspecified. Large blocks come
// from and go back to the memory kept for work in progress (iekept.h): a freed picture's block serves the
// next picture, or scratch, of about its size while the program is at work, and goes back when the program
// is idle, when memory runs short or when a memory limit is seen. A kept block taken still counts as an
// allocation for the limit and the probe. Freeing allocates nothing and never raises.
void* IEAutoAllocPixels(int64_t size);
void IEAutoFreePixels(void*& p);
// Gives back every kept block (IEKeptRelease).
void IEReleaseKeptPixelBlocks();
// Gives back the kept blocks when an address-space or data limit is set now or the program has been idle
// (IEKeptTrim): called before work whose allocations are not the library's own (the codec libraries'),
// which the kept blocks must not stand in the way of, and from the programs' event loop. Allocates nothing.
void IETrimKeptPixelBlocks();
// Bytes of the kept blocks that pixel blocks gave back.
int64_t IEKeptPixelBytes();
// Test support: the clock of the idle rule, in nanoseconds; null for the system's monotonic clock.
using TIEClockProbe = int64_t (*)();
void IESetKeptPixelClock(TIEClockProbe Clock);
// The tag of an IEAutoAlloc block: 0 heap, 1 system allocator.
uint8_t IEAutoAllocTag(const void* p);

// Heap memory, null instead of an out-of-memory failure.
void IESilentGetMem(void*& p, int64_t size);

// Test support: allocations of the helpers above (and the image buffer's memory blocks) larger than
// this many bytes fail as if memory were short. Negative means no limit (the default).
void IESetAllocationLimit(int64_t maxBytes);
int64_t IEAllocationLimit();
// Test support: when set, asked before each allocation of the helpers above; true refuses it as if memory
// were short. Lets a test refuse the k-th allocation of an operation, for every k.
using TIEAllocationProbe = bool (*)();
void IESetAllocationProbe(TIEAllocationProbe Probe);

// Test support: how many parked temporary files may keep their descriptor. Negative means half the
// process's descriptor limit (RLIMIT_NOFILE), the default.
void IESetKeptTempFileBudget(int Budget);
int IEKeptTempFileBudget();
// Parked temporary files that now keep their descriptor.
int IEKeptTempFileCount();

// A temporary file that no longer holds what its store wrote: cut short behind the process's back, or given
// up. Its content cannot come back; this is never a shortage of memory, disk or descriptors, which raise
// errors of their own (EOutOfMemory, EWriteError, EFOpenError).
class EIEStoreUnreadable : public EIEException {
 public:
  using EIEException::EIEException;
};

// A read/write stream over a temporary file without a name (CreateUnnamedTempFile): the file lives as long
// as the stream or the process, whichever goes first, and no other program finds it in the folder.
class TIETemporaryFileStream : public TStream {
 public:
  // Takes over a file without a name, open read/write; FileName tells it in messages and its folder is
  // where the file is made again after parking.
  TIETemporaryFileStream(int Handle, const std::string& FileName);
  ~TIETemporaryFileStream() override;
  TIETemporaryFileStream(const TIETemporaryFileStream&) = delete;
  TIETemporaryFileStream& operator=(const TIETemporaryFileStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  void SetSize(int64_t NewSize) override;

  // Leaves an idle file without holding a descriptor of its own beyond the budget (IEKeptTempFileBudget):
  // within it the descriptor is kept; beyond it the bytes move once into a file of the process that all
  // such stores share (one descriptor for them all, one file per file system), where the store then works:
  // it parks again for nothing, and comes back without taking anything, a full disk included. When they
  // cannot move (a full disk, descriptors or memory short) the file simply stays open. Never raises.
  void Park();
  // Writes Count rows of Len bytes, the i-th from Rows[i] at Pos + i * Len, without moving the position.
  void WriteRowsAt(int64_t Pos, const uint8_t* const* Rows, int32_t Count, int64_t Len);

  // Raises EIEStoreUnreadable once the file was given up (Discard).
  void EnsureOpen();
  // Whether the file still holds Size bytes as they were written: not cut or grown behind the process's
  // back. Raises EIEStoreUnreadable once given up.
  bool Holds(int64_t Size);
  // Gives the file up for good, its content being lost: every later access raises EIEStoreUnreadable.
  void Discard();

  // The store's own descriptor; -1 once it moved into the shared file.
  int FHandle = -1;
  // Where the store's bytes are: the descriptor to read and write them through and the position of its
  // first byte there (0 in a file of its own, its piece's in the shared file, a whole page).
  int Fd() const { return fSpilled ? fSpillFd : FHandle; }
  int64_t Base() const { return fSpilled ? fSpillAt : 0; }
  const std::string& FileName() const { return fName; }

 private:
  // Moves the bytes from the shared file into a file of the store's own (raising as a write or an open
  // does), for a size the piece cannot take.
  void Unspill();
  // Makes a write that ends at End possible: a piece of the shared file takes no more than it holds.
  void MakeRoom(int64_t End);
  std::string fName;
  int64_t fPos = 0;
  bool fKept = false;     // parked with its descriptor (counted in the kept budget)
  bool fSpilled = false;  // working in the shared file
  bool fLost = false;     // given up (Discard)
  int fSpillFd = -1;      // the shared file's descriptor, its device, the piece's position and its bytes
  uint64_t fSpillDev = 0;
  int64_t fSpillAt = 0;
  int64_t fSpillLen = 0;
};

class TIEFileBuffer {
 public:
  TIEFileBuffer() = default;
  ~TIEFileBuffer();
  TIEFileBuffer(const TIEFileBuffer&) = delete;
  TIEFileBuffer& operator=(const TIEFileBuffer&) = delete;

  bool IsAllocated() const { return fSimFile != nullptr; }
  // Creates the store of InSize bytes: a temporary file without a name in DefTempPath (or the system
  // folder) when UseDisk, else a memory stream; either is told in messages as Descriptor-XXXXXXXX.tmp in
  // that folder (FileName). The file's blocks are reserved at once, so that writes through the view never
  // meet a full disk. Never raises; false on failure, and then the store holds nothing: the descriptor
  // of a file made on the way is closed.
  bool AllocateFile(int64_t InSize, const std::string& Descriptor, bool UseDisk);
  void ReAllocateFile(int64_t NewSize);
  void DeAllocate();

  // A private memory copy of InSize bytes at InPos, read from the store when DataAccess has iedRead.
  void* Map(int64_t InPos, int64_t InSize, TIEDataAccess DataAccess);
  // Releases a copy, writing it back first when it was mapped with iedWrite.
  void UnMap(void* ptr);
  void UnMapAll();
  int IndexOf(const void* ptr) const;
  int MappedCount() const { return static_cast<int>(fMapped.size()); }

  void CopyTo(TIEFileBuffer& Dest, int64_t InPos, int64_t InSize);
  void CopyTo(TStream& Dest, int64_t InPos, int64_t InSize);
  void CopyFrom(int64_t DestPos, const void* Source, int64_t Size);
  // Writes Count rows of RowLen bytes, the i-th from Rows[i], at InPos + i * RowLen. A temporary file takes
  // them through its descriptor, not through the view: the pages of a fresh file are then filled without a
  // page fault each.
  void WriteRows(int64_t InPos, const uint8_t* const* Rows, int32_t Count, int64_t RowLen);

  // Exchanges the whole store (stream, name, mappings) with another one.
  void Swap(TIEFileBuffer& Other) noexcept {
    std::swap(fSimFile, Other.fSimFile);
    std::swap(fFileName, Other.fFileName);
    std::swap(fMapped, Other.fMapped);
    fView.store(Other.fView.exchange(fView.load()));
    std::swap(fViewSize, Other.fViewSize);
    std::swap(fSize, Other.fSize);
    fCheckDue.store(Other.fCheckDue.exchange(fCheckDue.load()));
  }
  // The bytes the store holds, as allocated.
  int64_t Size() const { return fSize; }

  const std::string& FileName() const { return fFileName; }
  TStream* Stream() const { return fSimFile.get(); }
  // Releases the view of an idle temporary file and parks the file (TIETemporaryFileStream::Park); mapped
  // copies stay valid. The next access first checks that the file still holds its whole size, and raises
  // EIEStoreUnreadable when it does not.
  void Park();

  // The whole temporary file as one shared memory mapping, made on first use: an address in it stays valid
  // until the store is resized, parked or released, and the stream reads and writes the same bytes (one
  // page cache). It spans Size() bytes, which the file is checked to hold (EIEStoreUnreadable). Null for
  // a memory store or when the file cannot be mapped. Safe to call from several threads at once.
  uint8_t* View();
  // The address of Len bytes at Pos in the view when it is made and spans them, else null (View makes it):
  // the inline path of the readers that take every row.
  uint8_t* ViewAt(int64_t Pos, int64_t Len) const {
    uint8_t* v = fView.load(std::memory_order_acquire);
    return v && Pos + Len <= fViewSize ? v + Pos : nullptr;
  }
  // Reads Count rows of Len bytes at InPos + i * Len into Rows[i] by offset: no view (an idle file is not
  // mapped and faulted in) and no stream position, so several threads may read one store at once. A file
  // that ends before the rows raises EIEStoreUnreadable.
  void ReadRows(int64_t InPos, uint8_t* const* Rows, int32_t Count, int64_t Len);
  // Copies Count bytes at SrcPos of this temporary file to DestPos of Dest's, inside the system where it
  // can (no copy through this process); like ReadRows it needs no view or position of this store. False,
  // with nothing copied, when either store is not a temporary file.
  bool CopyRangeTo(TIEFileBuffer& Dest, int64_t SrcPos, int64_t DestPos, int64_t Count);

 private:
  struct TMapEntry {
    int64_t Pos;
    int64_t Size;
    void* Ptr;
    TIEDataAccess Access;
  };
  void DropView();
  // The temporary file, reopened and checked after parking (see Park); null for a memory store. Safe to
  // call from several threads at once.
  TIETemporaryFileStream* Resumed();
  void ResumeLocked(TIETemporaryFileStream* f);
  std::unique_ptr<TStream> fSimFile;
  std::string fFileName;
  std::vector<TMapEntry> fMapped;
  std::atomic<uint8_t*> fView{nullptr};
  int64_t fViewSize = 0;
  int64_t fSize = 0;
  std::atomic<bool> fCheckDue{false};  // parked: the file is checked before its next use
  std::mutex fViewLock;
};
