#pragma once
// The codecs' own picture: a decoded image in memory (top-down rows, formats as the image buffer
// stores them), a read-only row view that encoders take, progress and abort, input limits, and the
// row conversions that encoders use for pixel formats their file format cannot hold.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/util/ietypes.h"
#include "platform/core/SysUtils.h"

// Largest picture a decoder accepts, in pixels (default: 256 mebipixels, above 200 megapixels).
int64_t IEGetMaxImagePixels();
void IESetMaxImagePixels(int64_t Value);
// Lowers the pixel limit on the calling thread while it lives: a reader that decodes within a budget of
// its own makes every decoder and buffer it calls refuse a larger picture before allocating it.
class TIEPixelLimitScope {
 public:
  explicit TIEPixelLimitScope(int64_t Limit);
  ~TIEPixelLimitScope();
  TIEPixelLimitScope(const TIEPixelLimitScope&) = delete;
  TIEPixelLimitScope& operator=(const TIEPixelLimitScope&) = delete;

 private:
  int64_t fPrevious;
};
// True when a Width x Height picture has more pixels than the limit (negative sides count as 0).
inline bool IEAbovePixelLimit(int32_t Width, int32_t Height) {
  return int64_t(Width > 0 ? Width : 0) * int64_t(Height > 0 ? Height : 0) > IEGetMaxImagePixels();
}

// Raised by a reader or writer when the progress handler set the aborting flag.
class EIEAborted : public EIEException {
 public:
  EIEAborted() : EIEException("Operation aborted") {}
};

// "Damaged <format> file: <detail>"
[[noreturn]] void IEDamaged(const char* Format, const std::string& Detail);
// "Unsupported <format> file: <detail>"
[[noreturn]] void IEUnsupported(const char* Format, const std::string& Detail);

int32_t IEBitsPerPixel(TIEPixelFormat pf);
// Bytes of one packed row (ie1g: (w + 7) / 8).
size_t IEPackedRowLen(int32_t Width, TIEPixelFormat pf);

// A picture that offers its own rows to a decoder, so that the rows are decoded where they will stay.
class TIERowTarget {
 public:
  virtual ~TIERowTarget() = default;
  // The rows (row 0 first) of a W x H picture of pf, each of at least IEPackedRowLen(W, pf) bytes, not
  // zeroed; empty when the picture keeps its rows in Pixels.
  virtual std::vector<uint8_t*> Provide(int32_t W, int32_t H, TIEPixelFormat pf) = 0;
};

class TIEDecodedImage {
 public:
  int32_t Width = 0;
  int32_t Height = 0;
  TIEPixelFormat PixelFormat = ienull;
  size_t RowLen = 0;
  std::vector<uint8_t> Pixels;  // Height rows of RowLen bytes, row 0 first (the top row)
  std::vector<uint8_t> Alpha;   // Width x Height bytes, empty when the picture has no alpha
  std::vector<TRGB> Palette;    // for ie8p (and informative for ie1g)
  // When set, Allocate asks it for the rows first; a decoder that may use it writes every byte of every
  // row before it answers success (JPEG and PNG do) and reaches the rows through Row only.
  TIERowTarget* Target = nullptr;

  // Checks the size against the pixel limit (Format names the file type in the message) and
  // allocates zeroed rows.
  void Allocate(int32_t W, int32_t H, TIEPixelFormat pf, const char* Format);
  void AllocateAlpha(uint8_t Fill = 255);
  bool HasAlpha() const { return !Alpha.empty(); }
  bool Empty() const { return Width <= 0 || Height <= 0 || PixelFormat == ienull; }
  uint8_t* Row(int32_t y) { return rows_.empty() ? Pixels.data() + static_cast<size_t>(y) * RowLen : rows_[size_t(y)]; }
  const uint8_t* Row(int32_t y) const {
    return rows_.empty() ? Pixels.data() + static_cast<size_t>(y) * RowLen : rows_[size_t(y)];
  }
  // True when the rows live in the Target's picture rather than in Pixels.
  bool RowsInTarget() const { return !rows_.empty(); }
  uint8_t* AlphaRow(int32_t y) { return Alpha.data() + static_cast<size_t>(y) * Width; }
  const uint8_t* AlphaRow(int32_t y) const { return Alpha.data() + static_cast<size_t>(y) * Width; }
  // Drops an alpha channel that is fully opaque.
  void DropOpaqueAlpha();
  // Empties the picture; the Target stays.
  void Clear();

 private:
  std::vector<uint8_t*> rows_;
};

// What an encoder reads: rows of a picture, wherever they live.
struct TIEImageRows {
  int32_t Width = 0;
  int32_t Height = 0;
  TIEPixelFormat PixelFormat = ienull;
  std::function<const uint8_t*(int32_t)> Row;       // pixels of row y (row 0 = top)
  std::function<const uint8_t*(int32_t)> AlphaRow;  // empty when there is no alpha
  std::vector<TRGB> Palette;
  // Threads that may call Row and AlphaRow at the same time (rows kept in memory); 1: the caller's only.
  int Workers = 1;
  bool HasAlpha() const { return static_cast<bool>(AlphaRow); }
};

TIEImageRows IERowsOf(const TIEDecodedImage& Img);

// Row conversions for encoders. Dest gets Width pixels.
void IERowToBGR(const TIEImageRows& Src, int32_t y, uint8_t* Dest);   // TRGB (b, g, r)
void IERowToGray(const TIEImageRows& Src, int32_t y, uint8_t* Dest);  // 8-bit grey
// Converts a decoded picture in place to ie24RGB (alpha and size kept).
void IEConvertTo24(TIEDecodedImage& Img);
// Grey level of a colour with the default coefficients 21, 71, 8.
inline uint8_t IEGrayOf(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((r * 21 + g * 71 + b * 8) / 100);
}
// CIELab as stored in TCIELab to RGB (D65), clamped.
void IELabToRGB(const TCIELab& lab, uint8_t& r, uint8_t& g, uint8_t& b);

// Progress in percent through an OnProgress callback; polls the aborting flag.
class TIEIOProgress {
 public:
  TIEIOProgress() = default;
  TIEIOProgress(TIEProgressEvent Event, TObject* Sender, bool* Aborting)
      : event_(std::move(Event)), sender_(Sender), aborting_(Aborting) {}
  // Reports done / total of the current pass (a pass covers [from, to] percent); raises EIEAborted
  // when the flag was set.
  void Step(int64_t done, int64_t total);
  void SetPass(int from, int to) { from_ = from; to_ = to; }
  void CheckAbort();

 private:
  TIEProgressEvent event_;
  TObject* sender_ = nullptr;
  bool* aborting_ = nullptr;
  int last_ = -1;
  int from_ = 0;
  int to_ = 100;
};

// Bounds-checked little/big-endian reader over a byte block; a read past the end raises the
// format's "truncated" error.
class TIEByteReader {
 public:
  TIEByteReader(const uint8_t* Data, size_t Size, const char* Format) : d_(Data), n_(Size), fmt_(Format) {}
  size_t Pos() const { return pos_; }
  size_t Size() const { return n_; }
  size_t Left() const { return pos_ <= n_ ? n_ - pos_ : 0; }
  const uint8_t* Data() const { return d_; }
  void Seek(size_t p) {
    if (p > n_) Truncated();
    pos_ = p;
  }
  void Skip(size_t k) {
    if (k > Left()) Truncated();
    pos_ += k;
  }
  const uint8_t* Take(size_t k) {
    if (k > Left()) Truncated();
    const uint8_t* p = d_ + pos_;
    pos_ += k;
    return p;
  }
  uint8_t U8() { return *Take(1); }
  uint16_t LE16() {
    const uint8_t* p = Take(2);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  uint32_t LE32() {
    const uint8_t* p = Take(4);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  uint16_t BE16() {
    const uint8_t* p = Take(2);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
  }
  uint32_t BE32() {
    const uint8_t* p = Take(4);
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  }
  uint64_t BE64() {
    uint64_t hi = BE32();
    return (hi << 32) | BE32();
  }
  [[noreturn]] void Truncated() const;

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
  const char* fmt_;
};

// Little helpers for writers.
void IEPutLE16(std::vector<uint8_t>& v, uint32_t x);
void IEPutLE32(std::vector<uint8_t>& v, uint32_t x);
void IEPutBE16(std::vector<uint8_t>& v, uint32_t x);
void IEPutBE32(std::vector<uint8_t>& v, uint32_t x);
