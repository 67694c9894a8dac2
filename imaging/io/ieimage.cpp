/*
 * Holds what picture codecs share: the pixel limit, decoded pixel storage, conversion of rows to
 * 24-bit colour or grey, progress, byte writers and stream writes that can be undone.
 * TIEDecodedImage::Allocate comes first: it checks the size and settles whether rows live in the
 * caller's target or in Pixels; IERowsOf then presents them to the converters. For output,
 * IEWriteRestoring has TIEStreamRestore note the stream's start and size, keep the bytes about to
 * be overwritten, write, and put the old state back on failure. Undo reports what could not be put
 * back.
 */
#include "imaging/io/ieimage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include <sys/mman.h>

#include "imaging/io/iocodecs.h"
#include "platform/core/Streams.h"

namespace {
// Process-wide limit, 268,435,456 pixels at first; atomic because threads may read it while
// another sets it.
std::atomic<int64_t> gMaxImagePixels{int64_t(256) * 1024 * 1024};

uint8_t Clamp255(double v) {
  // Written as a negated test so that NaN, which fails every comparison, also becomes 0.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v + 0.5);
}
}  // namespace

namespace {
// Narrows the limit for the current thread; INT64_MAX means no narrowing.
thread_local int64_t tThreadPixelLimit = INT64_MAX;
}  // namespace

int64_t IEGetMaxImagePixels() { return std::min(gMaxImagePixels.load(std::memory_order_relaxed), tThreadPixelLimit); }

// Nested scopes can tighten the limit but not loosen it: 500 inside a scope of 100 stays 100. A
// negative limit becomes 0, which refuses every picture. Scopes must end on their own thread in
// reverse order, since each puts back the value it found.
TIEPixelLimitScope::TIEPixelLimitScope(int64_t Limit) : fPrevious(tThreadPixelLimit) {
  tThreadPixelLimit = std::min(fPrevious, std::max<int64_t>(0, Limit));
}
TIEPixelLimitScope::~TIEPixelLimitScope() { tThreadPixelLimit = fPrevious; }
void IESetMaxImagePixels(int64_t Value) { gMaxImagePixels.store(std::max<int64_t>(1, Value)); }

void IEDamaged(const char* Format, const std::string& Detail) {
  throw EIEException(std::string("Damaged ") + Format + " file: " + Detail);
}

void IEUnsupported(const char* Format, const std::string& Detail) {
  throw EIEException(std::string("Unsupported ") + Format + " file: " + Detail);
}

void TIEByteReader::Truncated() const { IEDamaged(fmt_, "the data ends too early"); }

int32_t IEBitsPerPixel(TIEPixelFormat pf) {
  switch (pf) {
    case ie1g: return 1;
    case ie8p: case ie8g: return 8;
    case ie16g: return 16;
    case ie24RGB: case ieCIELab: return 24;
    case ie32f: case ieCMYK: case ie32RGB: return 32;
    case ie48RGB: return 48;
    default: return 0;
  }
}

// Rows are padded to whole bytes and no further: 10 pixels of ie1g take (10 + 7) / 8 = 2 bytes, 10
// of ie24RGB take 30.
size_t IEPackedRowLen(int32_t Width, TIEPixelFormat pf) {
  return (static_cast<size_t>(Width) * static_cast<size_t>(IEBitsPerPixel(pf)) + 7) / 8;
}

// The checks come before any field changes, so a refused size or format leaves the picture as it
// was.
void TIEDecodedImage::Allocate(int32_t W, int32_t H, TIEPixelFormat pf, const char* Format) {
  if (W <= 0 || H <= 0) IEDamaged(Format, "the picture size is " + IntToStr(W) + " x " + IntToStr(H));
  if (pf == ienull) IEUnsupported(Format, "no pixel format");
  // Widened before multiplying: 70000 x 70000 would overflow 32 bits.
  int64_t pixels = static_cast<int64_t>(W) * H;
  if (pixels > IEGetMaxImagePixels())
    throw EIEException(std::string("The ") + Format + " picture is too large: " + IntToStr(W) + " x " +
                       IntToStr(H) + " pixels exceeds the limit of " + IntToStr(IEGetMaxImagePixels()) +
                       " pixels");
  Width = W;
  Height = H;
  PixelFormat = pf;
  RowLen = IEPackedRowLen(W, pf);
  Alpha.clear();
  Palette.clear();
  rows_.clear();
  // Swapping with an empty vector frees the old memory, which clear() would keep, so the old and
  // new pixels are not held at once.
  std::vector<uint8_t>().swap(Pixels);
  if (Target) {
    // The target may decline by answering no rows. A wrong number of rows counts as declining too,
    // and the picture then uses its own memory; otherwise Pixels stays empty.
    rows_ = Target->Provide(W, H, pf);
    if (!rows_.empty() && rows_.size() != static_cast<size_t>(H)) rows_.clear();
    if (!rows_.empty()) return;
  }
  const size_t n = RowLen * static_cast<size_t>(H);
  // Reserved without being touched, so the advice below reaches the pages before resize() writes
  // to them.
  Pixels.reserve(n);
#ifdef MADV_HUGEPAGE
  // Large pictures are touched once, page by page: huge pages spare most of the page faults.
  if (n >= (size_t(8) << 20)) {
    // The advice covers whole 2 MiB blocks: the start is rounded up and the end down, so
    // neighbouring memory is left out. It is a hint, and its result is ignored.
    const uintptr_t b = (reinterpret_cast<uintptr_t>(Pixels.data()) + 0x1FFFFF) & ~uintptr_t(0x1FFFFF);
    const uintptr_t e = (reinterpret_cast<uintptr_t>(Pixels.data()) + n) & ~uintptr_t(0x1FFFFF);
    if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
  }
#endif
  // Fits the reserved memory, so nothing moves. It also zeroes the pixels, and rows a decoder does
  // not reach stay 0.
  Pixels.resize(n);
}

// One byte per pixel, sized from Width and Height, so Allocate must run before; it also clears an
// earlier plane.
void TIEDecodedImage::AllocateAlpha(uint8_t Fill) {
  Alpha.assign(static_cast<size_t>(Width) * static_cast<size_t>(Height), Fill);
}

void TIEDecodedImage::DropOpaqueAlpha() {
  if (!Alpha.empty() && std::all_of(Alpha.begin(), Alpha.end(), [](uint8_t a) { return a == 255; }))
    Alpha.clear();
}

void TIEDecodedImage::Clear() {
  // Target belongs to the caller's setup rather than to the picture, so it survives the reset.
  TIERowTarget* target = Target;
  *this = TIEDecodedImage();
  Target = target;
}

// The row functions refer to Img itself: it must outlive the result and must not be reallocated
// while rows are read.
TIEImageRows IERowsOf(const TIEDecodedImage& Img) {
  TIEImageRows r;
  r.Width = Img.Width;
  r.Height = Img.Height;
  r.PixelFormat = Img.PixelFormat;
  r.Row = [&Img](int32_t y) { return Img.Row(y); };
  if (Img.HasAlpha()) r.AlphaRow = [&Img](int32_t y) { return Img.AlphaRow(y); };
  r.Palette = Img.Palette;
  return r;
}

// An l of 0 to 255 stands for a lightness of 0 to 100. With l = 255 and a = b = 0, fy is 1, X, Y
// and Z are the white point, and all three channels come out as 255.
void IELabToRGB(const TCIELab& lab, uint8_t& r, uint8_t& g, uint8_t& b) {
  double L = lab.l / 2.55;
  double fy = (L + 16.0) / 116.0;
  double fx = fy + lab.a / 500.0;
  double fz = fy - lab.b / 200.0;
  auto finv = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
  double X = 0.95047 * finv(fx), Y = finv(fy), Z = 1.08883 * finv(fz);
  double rl = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
  double gl = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
  double bl = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
  // Colours outside the RGB range give negative values, cut to 0 here, or values above 1, cut by
  // Clamp255.
  auto gam = [](double c) {
    if (c <= 0) return 0.0;
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  };
  r = Clamp255(gam(rl) * 255);
  g = Clamp255(gam(gl) * 255);
  b = Clamp255(gam(bl) * 255);
}

// d must have room for 3 bytes per pixel, written blue, green, red.
void IERowToBGR(const TIEImageRows& Src, int32_t y, uint8_t* d) {
  const uint8_t* s = Src.Row(y);
  const int32_t w = Src.Width;
  switch (Src.PixelFormat) {
    case ie1g:
      for (int32_t x = 0; x < w; ++x) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x20.
        uint8_t v = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        d[0] = d[1] = d[2] = v;
        d += 3;
      }
      break;
    case ie8p: {
      const auto& pal = Src.Palette;
      for (int32_t x = 0; x < w; ++x) {
        // An index beyond the palette becomes the grey of its own value, so a short or empty
        // palette is not read past its end.
        TRGB c = s[x] < pal.size() ? pal[s[x]] : TRGB{s[x], s[x], s[x]};
        d[0] = c.b; d[1] = c.g; d[2] = c.r;
        d += 3;
      }
      break;
    }
    case ie8g:
      for (int32_t x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
      break;
    case ie16g: {
      for (int32_t x = 0; x < w; ++x, d += 3) {
        uint16_t v;
        std::memcpy(&v, s + 2 * x, 2);
        // Keeps the high byte without rounding: 0x80FF gives 128.
        d[0] = d[1] = d[2] = static_cast<uint8_t>(v >> 8);
      }
      break;
    }
    case ie32f: {
      for (int32_t x = 0; x < w; ++x, d += 3) {
        float v;
        std::memcpy(&v, s + 4 * x, 4);
        d[0] = d[1] = d[2] = Clamp255(static_cast<double>(v) * 255.0);
      }
      break;
    }
    case ie24RGB:
      std::memcpy(d, s, static_cast<size_t>(w) * 3);
      break;
    case ie32RGB:
      for (int32_t x = 0; x < w; ++x, d += 3, s += 4) { d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; }
      break;
    case ieCMYK:
      // Inverted inks: 255 = no ink.
      for (int32_t x = 0; x < w; ++x, d += 3, s += 4) {
        // Each channel is scaled by black: with s[0] = 128 and k = 128, red is 128 * 128 / 255 =
        // 64.
        unsigned k = s[3];
        d[2] = static_cast<uint8_t>(s[0] * k / 255);
        d[1] = static_cast<uint8_t>(s[1] * k / 255);
        d[0] = static_cast<uint8_t>(s[2] * k / 255);
      }
      break;
    case ie48RGB:
      for (int32_t x = 0; x < w; ++x, d += 3, s += 6) {
        TRGB48 p;
        std::memcpy(&p, s, 6);
        d[0] = static_cast<uint8_t>(p.b >> 8);
        d[1] = static_cast<uint8_t>(p.g >> 8);
        d[2] = static_cast<uint8_t>(p.r >> 8);
      }
      break;
    case ieCIELab:
      for (int32_t x = 0; x < w; ++x, d += 3, s += 3) {
        TCIELab p;
        std::memcpy(&p, s, 3);
        IELabToRGB(p, d[2], d[1], d[0]);
      }
      break;
    default:
      std::memset(d, 0, static_cast<size_t>(w) * 3);
  }
}

// Formats other than ie8g go through a temporary 24-bit row, allocated at each call.
void IERowToGray(const TIEImageRows& Src, int32_t y, uint8_t* d) {
  const int32_t w = Src.Width;
  if (Src.PixelFormat == ie8g) {
    std::memcpy(d, Src.Row(y), static_cast<size_t>(w));
    return;
  }
  std::vector<uint8_t> tmp(static_cast<size_t>(w) * 3);
  IERowToBGR(Src, y, tmp.data());
  for (int32_t x = 0; x < w; ++x) d[x] = IEGrayOf(tmp[3 * x + 2], tmp[3 * x + 1], tmp[3 * x]);
}

void IEConvertTo24(TIEDecodedImage& Img) {
  if (Img.PixelFormat == ie24RGB || Img.Empty()) return;
  TIEDecodedImage out;
  // May raise when the picture exceeds the pixel limit; Img is still untouched then.
  out.Allocate(Img.Width, Img.Height, ie24RGB, "image");
  TIEImageRows rows = IERowsOf(Img);
  for (int32_t y = 0; y < Img.Height; ++y) IERowToBGR(rows, y, out.Row(y));
  out.Alpha = std::move(Img.Alpha);
  // Must follow the loop, because rows reads from Img. The palette is not carried over, as the
  // pixels now hold colours.
  Img = std::move(out);
}

void TIEIOProgress::CheckAbort() {
  if (aborting_ && *aborting_) throw EIEAborted();
}

// Maps done/total into the range from_ to to_: with 50 to 100, step 1 of 4 reports 62. The event
// fires when the whole number changes. Aborting is checked again after it, since the handler may
// have set the flag, and it is checked even when there is nothing to report.
void TIEIOProgress::Step(int64_t done, int64_t total) {
  CheckAbort();
  if (!event_ || total <= 0) return;
  int per = from_ + static_cast<int>((static_cast<int64_t>(to_ - from_) * std::clamp<int64_t>(done, 0, total)) / total);
  if (per != last_) {
    last_ = per;
    event_(sender_, per);
    CheckAbort();
  }
}

void IEPutLE16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void IEPutLE32(std::vector<uint8_t>& v, uint32_t x) {
  IEPutLE16(v, x & 0xFFFF);
  IEPutLE16(v, x >> 16);
}
void IEPutBE16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void IEPutBE32(std::vector<uint8_t>& v, uint32_t x) {
  IEPutBE16(v, x >> 16);
  IEPutBE16(v, x & 0xFFFF);
}

// Lends Out's bytes to a memory stream by swapping, without copying, and lets Write append at the
// end.
void IEWriteThroughStream(TIEStreamWriter Write, std::vector<uint8_t>& Out, const TIEImageRows& Src,
                          const TIOParams& Params, TIEIOProgress& Progress) {
  TMemoryStream s;
  s.Bytes().swap(Out);
  s.Seek(0, soEnd);
  // Returns the bytes to Out when Write raises as well; declared after s, it is destroyed while s
  // still exists.
  struct TGiveBack {
    TMemoryStream& s;
    std::vector<uint8_t>& out;
    ~TGiveBack() { s.Bytes().swap(out); }
  } giveBack{s, Out};
  Write(s, Src, Params, Progress);
}

// A read may answer fewer bytes than asked, so it repeats until Count is reached or nothing more
// comes. The result can be short, and the caller must check it.
int64_t IEReadUpTo(TStream& Stream, void* Buffer, int64_t Count) {
  auto* p = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const int64_t n = Stream.Read(p + done, Count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

TIEStreamRestore::TIEStreamRestore(TStream& Stream) : fStream(Stream) {
  // A pipe's seeks answer -1 (or raise), and so do its position and size. A stream that only counts what
  // went through it (a digest or socket wrapper) answers a position and a size too, but a seek elsewhere
  // answers its own position: a stream can seek when a seek one byte on and one back each land where asked.
  try {
    fStart = Stream.Position();
    if (fStart >= 0) fSize = Stream.Size();
    auto lands = [&](int64_t Pos) { return Stream.Seek(Pos, soBeginning) == Pos; };
    // The second seek also puts the position back; the INT64_MAX test keeps fStart + 1 from
    // overflowing.
    fSeekable = fStart >= 0 && fSize >= 0 && fStart < INT64_MAX && lands(fStart + 1) && lands(fStart);
  } catch (const EWriteError&) {  // an earlier write's failure that shows now, not a stream that cannot seek
    throw;
  } catch (const EStreamError&) {
    fSeekable = false;
  }
  if (!fSeekable) fStart = fSize = -1;
}

// Saves the old bytes a write of Span bytes would cover: from 100 in a stream of 130, a span of 50
// keeps 30. Afterwards fKept holds all of them or none, which is how WriteWhole tells whether they
// can be put back.
bool TIEStreamRestore::Keep(int64_t Span) {
  if (!fSeekable) return false;
  const int64_t n = std::min(std::max<int64_t>(Span, 0), fSize - fStart);
  if (n <= 0) return true;
  fKept.resize(static_cast<size_t>(n));
  bool read = false;
  try {
    read = IEReadUpTo(fStream, fKept.data(), n) == n;
  } catch (const EStreamError&) {  // a stream open for writing only
  } catch (...) {
    fKept.clear();  // never put back as the stream's bytes
    throw;
  }
  if (!read) fKept.clear();
  fStream.SeekExactly(fStart);
  return read;
}

// Writes the part beyond the old end first, since growing is where space can run out and the old
// bytes are still intact then. With start 100, size 130 and 50 bytes, bytes 30 to 49 go to 130,
// then 0 to 29 to 100, and the position ends at 150.
void TIEStreamRestore::WriteWhole(const void* Data, int64_t Count) {
  const auto* d = static_cast<const uint8_t*>(Data);
  try {
    if (!fSeekable) {
      fStream.WriteBuffer(d, Count);
      return;
    }
    const int64_t covered = std::clamp<int64_t>(fSize - fStart, 0, Count);
    if (covered < Count) {
      if (covered > 0) fStream.SeekExactly(fStart + covered);
      fStream.WriteBuffer(d + covered, Count - covered);
      if (covered == 0) return;
      fStream.SeekExactly(fStart);
    }
    if (covered > static_cast<int64_t>(fKept.size())) {
      // Over bytes that could not be kept: how far the write went is how far they changed.
      int64_t done = 0;
      try {
        for (int64_t n; done < covered && (n = fStream.Write(d + done, covered - done)) > 0;) done += n;
      } catch (...) {
        fOverEnd = fStart + covered;  // a write that raised may have landed anywhere in them
        throw;
      }
      fOverEnd = fStart + done;
      if (done < covered) throw EWriteError("Stream write error");
    } else {
      fStream.WriteBuffer(d, covered);
    }
    if (covered < Count) fStream.SeekExactly(fStart + Count);
  } catch (const std::exception& e) {
    // Undo raises its own, fuller message when something stayed changed; otherwise the original
    // exception goes on.
    Undo(e);
    throw;
  }
}

void IEWriteRestoring(TStream& Stream, const std::function<void(TStream&)>& Write) {
  TIEStreamRestore trim(Stream);
  try {
    // At the end there are no old bytes to lose, and cutting the stream back undoes a failed
    // write.
    if (trim.Seekable() && trim.Start() >= Stream.Size()) {
      Write(Stream);
    } else {
      // Over a stream's middle, or into one that cannot seek (a writer goes back to patch sizes): made in
      // memory and written in one pass.
      TMemoryStream staged;
      Write(staged);
      trim.Keep(staged.Size());
      trim.WriteWhole(staged.Memory(), staged.Size());
    }
  } catch (const std::exception& e) {
    // Does nothing when WriteWhole has already undone the write, so its message passes through
    // unchanged.
    trim.Undo(e);
    throw;
  }
  trim.Done = true;
}

// Each step catches its own failure so that the later ones still run. The answer gives the changed
// bytes as a range without its end, and a size of -1 when it cannot be found out.
TIEStreamRestore::TLeft TIEStreamRestore::PutBack() noexcept {
  TLeft left;
  left.Size = fSize;
  if (!fSeekable) return left;
  int64_t from = INT64_MAX, to = -1;
  auto changed = [&](int64_t a, int64_t b) {
    if (a >= b) return;
    from = std::min(from, a);
    to = std::max(to, b);
  };
  // The size first: cutting frees room that the put-back may need (a quota, a copy-on-write file system).
  try {
    if (fStream.Size() > fSize) fStream.SetSize(fSize);
  } catch (...) {
  }
  changed(fStart, fOverEnd);
  const auto n = static_cast<int64_t>(fKept.size());
  int64_t put = 0;
  if (n > 0) {
    try {
      fStream.SeekExactly(fStart);
      for (int64_t k; put < n && (k = fStream.Write(fKept.data() + put, n - put)) > 0;) put += k;
    } catch (...) {
    }
    // The bytes not put back: those that differ from the old ones now are the ones left changed.
    if (put < n) {
      try {
        fStream.SeekExactly(fStart + put);
        uint8_t now[16384];
        for (int64_t at = put; at < n;) {
          const int64_t k = std::min<int64_t>(n - at, sizeof now);
          if (IEReadUpTo(fStream, now, k) != k) throw EReadError("Stream read error");
          for (int64_t i = 0; i < k; ++i)
            if (now[i] != fKept[static_cast<size_t>(at + i)]) changed(fStart + at + i, fStart + at + i + 1);
          at += k;
        }
      } catch (...) {
        // Without a successful comparison, all the bytes not put back count as changed.
        changed(fStart + put, fStart + n);
      }
    }
  }
  try {
    fStream.SeekExactly(fStart);
    left.Size = fStream.Size();
  } catch (...) {
    left.Size = -1;
  }
  if (to > from) {
    left.From = from;
    left.To = to;
  }
  return left;
}

// Quiet when everything was put back. Otherwise it raises an exception with the first failure and
// what remains: a range of 100 to 130 is reported as bytes 100 to 129.
void TIEStreamRestore::Undo(const std::exception& Why) {
  if (Done || fUndone) return;
  fUndone = true;
  const TLeft left = PutBack();
  const bool bytes = left.To > left.From, size = left.Size >= 0 && left.Size != fSize;
  if (!bytes && !size) return;
  std::string msg = std::string(Why.what()) + "; the stream could not be put back:";
  if (bytes) msg += " its bytes " + std::to_string(left.From) + " to " + std::to_string(left.To - 1) + " were left changed";
  if (bytes && size) msg += ", and";
  if (size) msg += " it was left " + std::to_string(left.Size) + " bytes long instead of " + std::to_string(fSize);
  if (dynamic_cast<const EStreamError*>(&Why)) throw EWriteError(msg);
  throw EIEException(msg);
}

TIEStreamRestore::~TIEStreamRestore() {
  // Covers exceptions not derived from std::exception; PutBack is used because a destructor must
  // not raise.
  if (!Done && !fUndone) PutBack();
}

