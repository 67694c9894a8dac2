#pragma once
// Small generated pictures and comparisons for the input/output tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/io/ieimage.h"
#include "imaging/io/iocodecs.h"
#include "platform/core/Streams.h"

namespace iotest {

// The streams a save is written into the middle of, for a file of F bytes: After is what the stream holds
// behind the position (below 0: the position lies that far past the end); an unreadable stream cannot give
// back the bytes the save would cover, and one that reads in pieces answers at most ReadPiece bytes a call
// (as the stream contract allows).
struct TOverwriteCase {
  const char* Name;
  int64_t After;
  bool Readable;
  int64_t ReadPiece = 0;
};
inline std::vector<TOverwriteCase> OverwriteCases(int64_t F) {
  return {{"FileEndsInside", F + 500, true},
          {"FileGoesPastTheEnd", F / 3, true},
          {"CannotBeReadBack", F / 3, false},
          {"CannotBeReadBackLonger", F + 500, false},
          {"ReadsInPieces", F + 500, true, 4096},
          {"PastTheEnd", -30, true}};
}

// The streams a save is written into: appended at a stream's end, then each of OverwriteCases.
inline std::vector<TOverwriteCase> SaveCases(int64_t F) {
  std::vector<TOverwriteCase> places{{"Appended", 0, true}};
  for (const TOverwriteCase& o : OverwriteCases(F)) places.push_back(o);
  return places;
}

// What a stream that held Old holds once File is written into it at Before.
inline std::vector<uint8_t> AfterSave(const std::vector<uint8_t>& Old, const std::vector<uint8_t>& File,
                                      int64_t Before) {
  std::vector<uint8_t> whole = Old;
  whole.resize(std::max(Old.size(), size_t(Before) + File.size()));
  std::copy(File.begin(), File.end(), whole.begin() + Before);
  return whole;
}

// A memory stream that refuses writes made after Arm: once, the write that takes the bytes written beyond
// a budget, or once, the K-th write (RefuseWrite); or, as a full disk (FullAfter), every byte past N bytes
// beyond the position at Arm that does not land on bytes the stream held. After KeepRefusing, every write
// after the first refusal is refused too (a quota: the put-back of old bytes as well). Unless Readable,
// every read answers nothing.
class TGuardedStream : public TMemoryStream {
 public:
  TGuardedStream(int64_t Budget, bool Readable, int64_t ReadPiece = 0)
      : fBudget(Budget), fReadable(Readable), fReadPiece(ReadPiece) {}
  TGuardedStream(int64_t Budget, const TOverwriteCase& c) : TGuardedStream(Budget, c.Readable, c.ReadPiece) {}
  void RefuseWrite(int K) { fRefuseWrite = K; }
  void FullAfter(int64_t N) { fDiskBytes = N; }
  void KeepRefusing() { fKeepRefusing = true; }
  void Arm() {
    fArmed = true;
    fStart = Position();
    if (fDiskBytes >= 0) fDiskEnd = std::max(Size(), fStart + fDiskBytes);
  }
  // Whether a write was refused (or cut short) since Arm.
  bool Refused() const { return fRefused; }
  // Where each write made since Arm ended, from the position at Arm.
  const std::vector<int64_t>& WriteEnds() const { return fEnds; }
  int64_t Read(void* Buffer, int64_t Count) override {
    if (!fReadable) return 0;
    return TMemoryStream::Read(Buffer, fReadPiece > 0 ? std::min(Count, fReadPiece) : Count);
  }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (fRefused && fKeepRefusing) return 0;
    if (fArmed) {
      if (++fWrites == fRefuseWrite || fWritten + Count > fBudget) {
        fArmed = false;
        fRefused = true;
        return 0;
      }
      if (fDiskEnd >= 0 && Position() + Count > fDiskEnd) {
        fRefused = true;
        Count = std::max<int64_t>(fDiskEnd - Position(), 0);
        if (Count == 0) return 0;
      }
      fWritten += Count;
    }
    const int64_t n = TMemoryStream::Write(Buffer, Count);
    if (fArmed) fEnds.push_back(Position() - fStart);
    return n;
  }

 private:
  int64_t fBudget;
  bool fReadable;
  int64_t fReadPiece, fWritten = 0, fDiskBytes = -1, fDiskEnd = -1, fStart = 0;
  int fRefuseWrite = 0, fWrites = 0;
  bool fArmed = false, fRefused = false, fKeepRefusing = false;
  std::vector<int64_t> fEnds;
};

// One save into a TGuardedStream that Guard sets up, checked by the caller; it answers whether the save met
// a refusal and, where it met none and Ends is given, fills Ends with the stream's WriteEnds.
using TGuardedSave = std::function<bool(const std::string& What, const std::function<void(TGuardedStream&)>& Guard,
                                        std::vector<int64_t>* Ends)>;

// Sweeps Save through refused writes into a stream that holds OldSize bytes with the save starting at
// Before: the K-th write refused for every K until a save meets no refusal (below Limit), then a disk full
// after N bytes, N inside, just short of and at the end of every write that whole save made, each given to
// FullDisk. Stops at the first failed check. Answers the K whose save met no refusal.
inline int SweepRefusedWrites(const std::string& Name, int Limit, int64_t Before, int64_t OldSize,
                              const TGuardedSave& Save,
                              const std::function<void(const std::string& What, int64_t N)>& FullDisk) {
  std::vector<int64_t> ends;
  int k = 1;
  for (; k < Limit; ++k)
    if (!Save(Name + ", write " + std::to_string(k) + " refused", [k](TGuardedStream& s) { s.RefuseWrite(k); },
              &ends))
      break;
  EXPECT_LT(k, Limit) << Name;
  if (::testing::Test::HasFailure()) return k;
  std::set<int64_t> budgets{0};
  int64_t last = 0;
  for (int64_t e : ends) {
    if (e > last) budgets.insert({(last + e) / 2, e - 1, e});
    last = std::max(last, e);
  }
  for (int64_t n : budgets) {
    // Budgets that end inside the bytes the stream holds give the same disk.
    if (n != 0 && Before + n <= OldSize) continue;
    FullDisk(Name + ", a disk full after " + std::to_string(n) + " bytes", n);
    if (::testing::Test::HasFailure()) return k;
  }
  return k;
}

// How a stream that cannot go back answers a seek: -1 (a file stream on a pipe), an error, or, as a wrapper
// that only counts what goes through it (a digest or a socket), its count of bytes written as its position
// and size, a seek elsewhere answering that count or raising.
enum class TPipeSeeks { MinusOne, Raise, Count, CountElseRaise };
inline const char* PipeSeeksName(TPipeSeeks S) {
  switch (S) {
    case TPipeSeeks::MinusOne: return "seeks answer -1";
    case TPipeSeeks::Raise: return "seeks raise";
    case TPipeSeeks::Count: return "seeks answer the count written";
    case TPipeSeeks::CountElseRaise: return "seeks elsewhere than the count written raise";
  }
  return "";
}
constexpr TPipeSeeks kPipeSeeks[] = {TPipeSeeks::MinusOne, TPipeSeeks::Raise, TPipeSeeks::Count,
                                     TPipeSeeks::CountElseRaise};

// A stream that cannot seek, as a pipe: writes go on one after another into Bytes(); seeks (and so Position
// and Size) answer as Seeks says; the size cannot be set and nothing can be read. RefuseWrite(K) refuses the
// K-th write and every one after it.
class TPipeStream : public TStream {
 public:
  explicit TPipeStream(TPipeSeeks Seeks) : fSeeks(Seeks) {}
  void RefuseWrite(int K) { fRefuseWrite = K; }
  bool Refused() const { return fRefused; }
  const std::vector<uint8_t>& Bytes() const { return fBytes; }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (fRefused || ++fWrites == fRefuseWrite) {
      fRefused = true;
      return 0;
    }
    if (Count <= 0) return 0;
    const auto* b = static_cast<const uint8_t*>(Buffer);
    fBytes.insert(fBytes.end(), b, b + Count);
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const auto count = static_cast<int64_t>(fBytes.size());
    const bool here = Origin == soBeginning ? Offset == count : Offset == 0;
    switch (fSeeks) {
      case TPipeSeeks::MinusOne: return -1;
      case TPipeSeeks::Count: return count;
      case TPipeSeeks::CountElseRaise:
        if (here) return count;
        break;
      case TPipeSeeks::Raise: break;
    }
    throw EStreamError("The stream cannot seek");
  }

 private:
  TPipeSeeks fSeeks;
  int fRefuseWrite = 0, fWrites = 0;
  bool fRefused = false;
  std::vector<uint8_t> fBytes;
};

// What Write writes into a file stream on the FIFO at Fifo, as a thread reading the other end gets it. What
// Write raises passes on once the pipe is closed.
inline std::vector<uint8_t> ThroughFifo(const std::string& Fifo, const std::function<void(TStream&)>& Write) {
  // The reading end opens first without waiting, so that opening the writing end cannot block.
  const int in = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) throw EStreamError("Cannot open the FIFO " + Fifo);
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } close{in};
  auto out = std::make_unique<TFileStream>(Fifo, fmOpenWrite);
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
  std::vector<uint8_t> got;
  std::thread reader([in, &got] {
    uint8_t buf[4096];
    for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
  });
  struct TJoin {
    std::thread& T;
    std::unique_ptr<TFileStream>& Out;
    ~TJoin() {
      Out.reset();  // the reader sees the end once the writing end is closed
      T.join();
    }
  };
  {
    TJoin join{reader, out};
    Write(*out);
  }
  return got;
}

// An own temporary folder, removed with what it holds.
struct TScratchDir {
  std::string Path;
  TScratchDir() {
    char tmpl[] = "/tmp/ie_stream_XXXXXX";
    if (const char* p = ::mkdtemp(tmpl)) Path = std::string(p) + "/";
  }
  ~TScratchDir() {
    std::error_code e;
    if (!Path.empty()) std::filesystem::remove_all(Path, e);
  }
};

// A picture of W x H in the format, each row's bytes in a regular pattern, with an alpha channel of its own
// pattern when Alpha is set.
inline void FillPattern(TIEBitmap& b, TIEPixelFormat pf, bool alpha, int W = 37, int H = 23) {
  b.Allocate(W, H, pf);
  for (int y = 0; y < H; ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int i = 0; i < b.RowLen(); ++i) r[i] = uint8_t(i * 7 + y * 13);
  }
  if (!alpha) return;
  TIEBitmap* a = b.AlphaChannel();
  for (int y = 0; y < H; ++y) {
    auto* r = static_cast<uint8_t*>(a->GetScanLine(y));
    for (int x = 0; x < W; ++x) r[x] = uint8_t(x * 5 + y);
  }
  a->SetFull(false);
}

// Recognisable bytes for such a stream.
inline std::vector<uint8_t> OldStreamBytes(int64_t N) {
  std::vector<uint8_t> old(static_cast<size_t>(N));
  for (size_t i = 0; i < old.size(); ++i) old[i] = uint8_t(i * 7 + i / 253);
  return old;
}

// A memory stream whose RaiseAt-th read (counting from 1; 0: none) raises an error of the stream's own
// kind, not a stream error.
class TRaisingReads : public TMemoryStream {
 public:
  int64_t RaiseAt = 0, Reads = 0;
  int64_t Read(void* Buffer, int64_t Count) override {
    if (++Reads == RaiseAt) throw std::runtime_error("the stream's own failure");
    return TMemoryStream::Read(Buffer, Count);
  }
};

// A deterministic picture of the format: smooth gradients with some noise, so that both run-length
// coders and palettes get work.
inline TIEDecodedImage MakeImage(TIEPixelFormat pf, int32_t w, int32_t h, bool alpha, int colors = 16) {
  TIEDecodedImage img;
  img.Allocate(w, h, pf, "test");
  uint32_t seed = 12345;
  auto rnd = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  if (pf == ie8p)
    for (int i = 0; i < colors; ++i)
      img.Palette.push_back(TRGB{uint8_t(i * 37 + 5), uint8_t(255 - i * 13), uint8_t((i * 91) & 255)});
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = img.Row(y);
    for (int32_t x = 0; x < w; ++x) {
      const bool flat = (x / 4) % 3 == 0;  // runs of equal pixels
      const uint32_t n = flat ? 0 : rnd();
      switch (pf) {
        case ie1g:
          if (((x + y) % 3 == 0) != (n & 1)) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
          break;
        case ie8p: d[x] = uint8_t((x / 3 + y + n) % colors); break;
        case ie8g: d[x] = uint8_t(x * 7 + y * 3 + (n & 7)); break;
        case ie16g: { uint16_t v = uint16_t(x * 1000 + y * 77 + n); std::memcpy(d + 2 * x, &v, 2); break; }
        case ie24RGB: d[3 * x] = uint8_t(x * 5 + (n & 3)); d[3 * x + 1] = uint8_t(y * 9); d[3 * x + 2] = uint8_t(x + y + (n & 15)); break;
        case ie48RGB: {
          TRGB48 c{uint16_t(x * 999 + n), uint16_t(y * 1234), uint16_t((x + y) * 555 + n)};
          std::memcpy(d + 6 * x, &c, 6);
          break;
        }
        case ieCMYK: d[4 * x] = uint8_t(x * 5); d[4 * x + 1] = uint8_t(y * 7); d[4 * x + 2] = uint8_t(n); d[4 * x + 3] = uint8_t(200 + (x & 31)); break;
        case ieCIELab: d[3 * x] = uint8_t(x * 4); d[3 * x + 1] = uint8_t(int8_t(y - 10)); d[3 * x + 2] = uint8_t(int8_t(x - 20)); break;
        case ie32f: { float v = float(x) / float(w); std::memcpy(d + 4 * x, &v, 4); break; }
        case ie32RGB: d[4 * x] = uint8_t(x); d[4 * x + 1] = uint8_t(y); d[4 * x + 2] = uint8_t(n); d[4 * x + 3] = 0; break;
        default: break;
      }
    }
  }
  if (alpha) {
    img.AllocateAlpha();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) img.AlphaRow(y)[x] = uint8_t((x * 11 + y * 5) % 256);
  }
  return img;
}

// Alpha of 0 or 255 only (for formats with one transparent colour).
inline void MakeBinaryAlpha(TIEDecodedImage& img) {
  for (auto& a : img.Alpha) a = a < 128 ? 0 : 255;
}

inline std::vector<uint8_t> Encode(const TIEDecodedImage& img, TIOFileType t, const TIOParams& p = TIOParams()) {
  std::vector<uint8_t> out;
  TIEIOProgress prog;
  TDuvarEzIO::EncodeImage(out, IERowsOf(img), t, p, prog);
  return out;
}

inline TIEDecodedImage Decode(const std::vector<uint8_t>& data, TIOFileType t, TIOParams* params = nullptr) {
  TIEDecodedImage img;
  TIOParams p;
  TIEIOProgress prog;
  TDuvarEzIO::DecodeImage(data.data(), data.size(), t, img, params ? *params : p, prog);
  return img;
}

// Largest difference of any colour channel after conversion to 8-bit BGR.
inline int MaxColorDiff(const TIEDecodedImage& a, const TIEDecodedImage& b) {
  if (a.Width != b.Width || a.Height != b.Height) return 1000;
  std::vector<uint8_t> ra(size_t(a.Width) * 3), rb(size_t(a.Width) * 3);
  TIEImageRows sa = IERowsOf(a), sb = IERowsOf(b);
  int m = 0;
  for (int32_t y = 0; y < a.Height; ++y) {
    IERowToBGR(sa, y, ra.data());
    IERowToBGR(sb, y, rb.data());
    for (size_t i = 0; i < ra.size(); ++i) m = std::max(m, std::abs(int(ra[i]) - int(rb[i])));
  }
  return m;
}

inline double MeanColorDiff(const TIEDecodedImage& a, const TIEDecodedImage& b) {
  std::vector<uint8_t> ra(size_t(a.Width) * 3), rb(size_t(a.Width) * 3);
  TIEImageRows sa = IERowsOf(a), sb = IERowsOf(b);
  double s = 0;
  for (int32_t y = 0; y < a.Height; ++y) {
    IERowToBGR(sa, y, ra.data());
    IERowToBGR(sb, y, rb.data());
    for (size_t i = 0; i < ra.size(); ++i) s += std::abs(int(ra[i]) - int(rb[i]));
  }
  return s / (double(a.Width) * a.Height * 3);
}

}  // namespace iotest
