// Magic wand: a span fill over the rows' in-tolerance bits, its runs either painted straight into a mask
// or set in a fill map around which an outline is traced on a magnified copy of the area.
#include "imaging/proc/analysis/iewand.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/analysis/ietrace_internal.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/util/iecontainers.h"
#include "imaging/util/iesimd.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IE_WAND_AVX2 1
#endif

namespace {

// Channel ranges of the colours similar to a reference.
struct TSimilar {
  uint8_t lo[3], hi[3];  // blue, green, red
  TSimilar(TRGB ref, int32_t T) {
    const uint8_t c[3] = {ref.b, ref.g, ref.r};
    for (int i = 0; i < 3; ++i) {
      lo[i] = static_cast<uint8_t>(std::clamp<int64_t>(int64_t(c[i]) - T, 0, 255));
      hi[i] = static_cast<uint8_t>(std::clamp<int64_t>(int64_t(c[i]) + T, 0, 255));
    }
    // A negative tolerance matches nothing.
    if (T < 0) lo[0] = 1, hi[0] = 0;
  }
  bool operator()(const TRGB& p) const {
    return p.b >= lo[0] && p.b <= hi[0] && p.g >= lo[1] && p.g <= hi[1] && p.r >= lo[2] && p.r <= hi[2];
  }
};

// The buffer as ie24RGB rows: the buffer itself, or a converted copy for other formats (whose pixels
// are those GetPixels answers).
struct TRgbSource {
  TIEBitmap* b = nullptr;
  std::unique_ptr<TIEBitmap> copy;
  explicit TRgbSource(TIEBitmap* bitmap) : b(bitmap) {
    if (bitmap->PixelFormat() == ie24RGB) return;
    copy = std::make_unique<TIEBitmap>();
    copy->SetMinFileSize(INT64_MAX);
    copy->Assign(bitmap);
    copy->RemoveAlphaChannel(false);
    if (!copy->ConvertToPixelFormat(ie24RGB)) copy.reset();
    b = copy ? copy.get() : nullptr;
  }
  const TRGB* Row(int32_t y) const { return static_cast<const TRGB*>(b->GetScanLine(y)); }
};

// A colour box as per-byte offsets and spans of a B, G, R row: a byte b lies inside when the wrapped
// difference b - lo is at most the span.
struct TColorBox {
  uint8_t lo[3], span[3];  // blue, green, red
  bool Inside(const uint8_t* p) const {
    return (uint8_t(p[0] - lo[0]) <= span[0]) & (uint8_t(p[1] - lo[1]) <= span[1]) & (uint8_t(p[2] - lo[2]) <= span[2]);
  }
};

#ifdef IE_WAND_AVX2
#define IE_AVX2 __attribute__((target("avx2")))

// Byte shuffles that pick channel c (blue, green, red) of 16 pixels out of their 48 bytes' three
// 16-byte parts (part s), the same in both 128-bit lanes; -128 leaves a byte another part supplies.
constexpr auto kPickChannel = [] {
  std::array<std::array<std::array<int8_t, 32>, 3>, 3> t{};
  for (int c = 0; c < 3; ++c)
    for (int s = 0; s < 3; ++s)
      for (int k = 0; k < 32; ++k) {
        const int j = 3 * (k % 16) + c;
        t[size_t(c)][size_t(s)][size_t(k)] = j / 16 == s ? int8_t(j % 16) : int8_t(-128);
      }
  return t;
}();

// The bits of a byte in the opposite order (a 1-bit mask row holds its leftmost pixel in the
// top bit).
constexpr uint8_t MirrorByte(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}
constexpr std::array<uint8_t, 256> kReverse = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[size_t(i)] = MirrorByte(uint8_t(i));
  return t;
}();

// The colour box in vector registers: the byte shuffles that pick each channel and its bounds.
struct TBoxAVX2 {
  __m256i pick[3][3], lo[3], span[3];
};
IE_AVX2 inline void LoadBoxAVX2(const TColorBox& box, TBoxAVX2& k) {
  for (int c = 0; c < 3; ++c) {
    for (int s = 0; s < 3; ++s)
      k.pick[c][s] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPickChannel[size_t(c)][size_t(s)].data()));
    k.lo[c] = _mm256_set1_epi8(char(box.lo[c]));
    k.span[c] = _mm256_set1_epi8(char(box.span[c]));
  }
}

// Flag bit i set when pixel i of the 32 at s lies inside the box: pixels 0 .. 15 in the low 128-bit lanes
// and 16 .. 31 in the high ones, their blue, green and red bytes picked apart by byte shuffles, each
// tested against the box, the three tests' conjunction giving one bit per pixel.
IE_AVX2 inline __attribute__((always_inline)) uint32_t Inside32AVX2(const uint8_t* s, const TBoxAVX2& k) {
  __m256i part[3];
  for (int j = 0; j < 3; ++j)
    part[j] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * j))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48 + 16 * j)), 1);
  __m256i inside = _mm256_set1_epi8(-1);
  for (int c = 0; c < 3; ++c) {
    const __m256i v = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(part[0], k.pick[c][0]), _mm256_shuffle_epi8(part[1], k.pick[c][1])),
        _mm256_shuffle_epi8(part[2], k.pick[c][2]));
    const __m256i d = _mm256_sub_epi8(v, k.lo[c]);
    inside = _mm256_and_si256(inside, _mm256_cmpeq_epi8(_mm256_min_epu8(d, k.span[c]), d));
  }
  return uint32_t(_mm256_movemask_epi8(inside));
}

// Words of 64 flag bits for the Count times 64 pixels at p.
IE_AVX2 void InsideWordsAVX2(const uint8_t* p, int32_t Count, const TColorBox& box, uint64_t* out) {
  TBoxAVX2 k;
  LoadBoxAVX2(box, k);
  for (int32_t i = 0; i < Count; ++i, p += 192)
    out[i] = uint64_t(Inside32AVX2(p, k)) | uint64_t(Inside32AVX2(p + 96, k)) << 32;
}
#endif

// One word of flag bits for the n (at most 64) pixels at p; bits past them stay clear.
inline uint64_t InsideWordPlain(const uint8_t* p, int32_t n, const TColorBox& box) {
  uint64_t w = 0;
  for (int32_t i = 0; i < n; ++i) w |= uint64_t(box.Inside(p + 3 * i)) << i;
  return w;
}

// One bit per pixel, rows of width div 8 + 1 bytes, and the bounding box of the set bits.
class TFillMap {
 public:
  TFillMap(int32_t w, int32_t h) : fRow(static_cast<size_t>(w / 8 + 1)), fBits(fRow * size_t(h), 0) {}
  bool Get(int32_t x, int32_t y) const { return fBits[size_t(y) * fRow + size_t(x >> 3)] & (0x80 >> (x & 7)); }
  // Sets pixels a..b of row y: the partial bytes at the ends, whole bytes between.
  void SetRun(int32_t y, int32_t a, int32_t b) {
    uint8_t* row = fBits.data() + size_t(y) * fRow;
    const int32_t ba = a >> 3, bb = b >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFF >> (a & 7)), tail = static_cast<uint8_t>(0xFF << (7 - (b & 7)));
    if (ba == bb) {
      row[ba] |= static_cast<uint8_t>(head & tail);
    } else {
      row[ba] |= head;
      if (bb > ba + 1) std::memset(row + ba + 1, 0xFF, size_t(bb - ba - 1));
      row[bb] |= tail;
    }
    X1 = std::min(X1, a);
    X2 = std::max(X2, b);
    Y1 = std::min(Y1, y);
    Y2 = std::max(Y2, y);
  }
  bool Empty() const { return X2 < X1; }
  size_t RowBytes() const { return fRow; }
  const uint8_t* Bits() const { return fBits.data(); }
  int32_t X1 = INT32_MAX, Y1 = INT32_MAX, X2 = -1, Y2 = -1;

 private:
  size_t fRow;
  std::vector<uint8_t> fBits;
};

// The pixels still open to the fill: one bit per pixel that lies inside the colour box and is not yet
// taken, the leftmost pixel of 64 in a word's lowest bit, bits past a row's end clear. A row is tested
// only over the words the fill reaches (grown in steps), so that a small area in a large picture costs
// little more than itself; once the fill has reached a quarter of the picture's words, the rest of every
// row is tested at once over bands when there are several workers.
class TOpenBits {
 public:
  TOpenBits(const TRgbSource& src, const TColorBox& box)
      : fSrc(src), fBox(box), fW(src.b->Width()), fH(src.b->Height()), fWords((fW + 63) / 64),
        fBits(new uint64_t[size_t(fWords) * size_t(fH)]), fLo(size_t(fH), fWords), fHi(size_t(fH), 0),
        fWorkers(IEBandWorkers(fW, fH, {src.b})), fBudget(fWorkers > 1 ? int64_t(fWords) * fH / 4 : INT64_MAX) {
#ifdef IE_WAND_AVX2
    fAVX2 = IEHasAVX2();
#endif
  }
  int32_t Width() const { return fW; }
  int32_t Height() const { return fH; }
  int32_t Words() const { return fWords; }
  uint64_t* Row(int32_t y) { return fBits.get() + size_t(y) * size_t(fWords); }
  // Makes words k1 .. k2 of row y valid.
  void Ready(int32_t y, int32_t k1, int32_t k2) {
    if (k1 < fLo[size_t(y)] || k2 >= fHi[size_t(y)]) Grow(y, k1, k2);
  }

 private:
  static constexpr int32_t kStep = 4;  // words tested beyond those asked for when a row grows
  // Tests words k1 .. k2 - 1 of row y.
  void Test(int32_t y, int32_t k1, int32_t k2) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(fSrc.Row(y)) + size_t(k1) * 192;
    uint64_t* out = Row(y);
    int32_t k = k1;
    const int32_t full = std::min(k2, fW / 64);  // words of 64 pixels
#ifdef IE_WAND_AVX2
    if (fAVX2 && k < full) {
      InsideWordsAVX2(p, full - k, fBox, out + k);
      p += size_t(full - k) * 192;
      k = full;
    }
#endif
    for (; k < k2; ++k, p += 192) out[k] = InsideWordPlain(p, std::min(64, fW - 64 * k), fBox);
  }
  void Grow(int32_t y, int32_t k1, int32_t k2) {
    int32_t& lo = fLo[size_t(y)];
    int32_t& hi = fHi[size_t(y)];
    const int32_t before = std::max(0, hi - lo);
    if (lo >= hi) {
      lo = std::max(0, k1 - kStep);
      hi = std::min(fWords, k2 + 1 + kStep);
      Test(y, lo, hi);
    } else {
      if (k1 < lo) {
        const int32_t n = std::max(0, std::min(k1, lo - kStep));
        Test(y, n, lo);
        lo = n;
      }
      if (k2 >= hi) {
        const int32_t n = std::min(fWords, std::max(k2 + 1, hi + kStep));
        Test(y, hi, n);
        hi = n;
      }
    }
    fBudget -= hi - lo - before;
    if (fBudget < 0) TestAll();
  }
  // Tests the words not yet tested of every row, over bands; the words already valid (and the bits the
  // fill has cleared in them) stay as they are.
  void TestAll() {
    fBudget = INT64_MAX;
    IEParallelRows(fH, fWorkers, [&](int32_t first, int32_t count, int) {
      for (int32_t y = first; y < first + count; ++y) {
        const int32_t lo = fLo[size_t(y)], hi = fHi[size_t(y)];
        if (lo >= hi) {
          Test(y, 0, fWords);
        } else {
          Test(y, 0, lo);
          Test(y, hi, fWords);
        }
        fLo[size_t(y)] = 0;
        fHi[size_t(y)] = fWords;
      }
    });
  }

  const TRgbSource& fSrc;
  TColorBox fBox;
  int32_t fW, fH, fWords;
  std::unique_ptr<uint64_t[]> fBits;  // rows of fWords words; words outside fLo .. fHi - 1 not yet valid
  std::vector<int32_t> fLo, fHi;      // the valid words of each row
  int fWorkers;
  int64_t fBudget;  // words the fill may still test row by row before the rest is tested over bands
  bool fAVX2 = false;
};

struct TSpan {
  int32_t y, l, r;
};

// Takes the open run of row y through the open pixel x: clears its bits and answers its ends in l, r.
void TakeRun(TOpenBits& open, int32_t y, int32_t x, int32_t& l, int32_t& r) {
  uint64_t* row = open.Row(y);
  const int32_t k = x >> 6;
  // Leftward: the highest clear bit below x, in this word or the ones before.
  uint64_t gap = ~row[k] & ((uint64_t(2) << (x & 63)) - 1);
  int32_t j = k;
  while (!gap && j > 0) {
    open.Ready(y, j - 1, j - 1);
    gap = ~row[--j];
  }
  l = gap ? (j << 6) + 64 - __builtin_clzll(gap) : 0;
  // Rightward: the lowest clear bit above x; the bits past the row's end are clear.
  gap = ~row[k] & (~uint64_t(0) << (x & 63));
  j = k;
  while (!gap && j + 1 < open.Words()) {
    open.Ready(y, j + 1, j + 1);
    gap = ~row[++j];
  }
  r = gap ? (j << 6) + __builtin_ctzll(gap) - 1 : open.Width() - 1;
  const int32_t kl = l >> 6, kr = r >> 6;
  const uint64_t ml = ~uint64_t(0) << (l & 63), mr = ~uint64_t(0) >> (63 - (r & 63));
  if (kl == kr) {
    row[kl] &= ~(ml & mr);
  } else {
    row[kl] &= ~ml;
    std::fill(row + kl + 1, row + kr, uint64_t(0));
    row[kr] &= ~mr;
  }
}

// Fills the 4-connected area of open pixels around (x, y), which lies in the buffer, calling Take(y, l, r)
// once for each run it takes (runs never overlap). Each taken run looks for open runs in the rows above
// and below within its own ends; a run found there is taken whole and looked from in turn. When (x, y)
// itself is closed the area below it is filled, if open, as the classic seed fill, which starts with a
// look at the row below, does.
template <typename TakeFn>
void SpanFill(TOpenBits& open, int32_t x, int32_t y, TakeFn&& Take) {
  const int32_t H = open.Height();
  auto isOpen = [&](int32_t py) {
    open.Ready(py, x >> 6, x >> 6);
    return (open.Row(py)[x >> 6] >> (x & 63)) & 1;
  };
  if (!isOpen(y) && !(++y < H && isOpen(y))) return;
  std::vector<TSpan> stack;
  stack.reserve(1024);
  auto take = [&](int32_t ty, int32_t px) {
    TSpan s{ty, 0, 0};
    TakeRun(open, ty, px, s.l, s.r);
    Take(s.y, s.l, s.r);
    stack.push_back(s);
    return s.r;
  };
  take(y, x);
  while (!stack.empty()) {
    const TSpan s = stack.back();
    stack.pop_back();
    for (const int32_t ny : {s.y - 1, s.y + 1}) {
      if (ny < 0 || ny >= H) continue;
      const int32_t kEnd = s.r >> 6;
      open.Ready(ny, s.l >> 6, kEnd);
      const uint64_t* row = open.Row(ny);
      const uint64_t last = ~uint64_t(0) >> (63 - (s.r & 63));
      for (int32_t px = s.l; px <= s.r;) {
        const int32_t k = px >> 6;
        uint64_t w = row[k] & (~uint64_t(0) << (px & 63));
        if (k == kEnd) w &= last;
        if (w)
          px = take(ny, (k << 6) + __builtin_ctzll(w)) + 1;
        else
          px = (k + 1) << 6;
      }
    }
  }
}

// Fills from (x, y), calling Take(y, l, r) for each run of the area; nothing when (x, y) is outside the
// buffer, the tolerance is negative or the buffer cannot be read as RGB.
template <typename TakeFn>
void Fill(TIEBitmap* bitmap, int32_t x, int32_t y, int32_t Tolerance, TakeFn&& Take) {
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->Width() || y >= bitmap->Height() || Tolerance < 0) return;
  const TRgbSource src(bitmap);
  if (!src.b) return;
  const TSimilar similar(bitmap->GetPixels(x, y), Tolerance);
  TColorBox box{};
  for (int c = 0; c < 3; ++c) box.lo[c] = similar.lo[c], box.span[c] = uint8_t(similar.hi[c] - similar.lo[c]);
  TOpenBits open(src, box);
  SpanFill(open, x, y, Take);
}

// Sets Intensity on x1..x2 of row y of the mask, as SetPixel would pixel by pixel (box included).
void MaskRun(TIEMask* mask, int32_t y, int32_t x1, int32_t x2, int32_t Intensity) {
  x1 = std::max(x1, 0);
  x2 = std::min(x2, mask->Width() - 1);
  if (y < 0 || y >= mask->Height() || x2 < x1) return;
  if (mask->DrawHorizontalLine(Intensity, x1, y, x2) > 0 && Intensity != 0) {
    mask->fX1 = std::min(mask->fX1, x1);
    mask->fY1 = std::min(mask->fY1, y);
    mask->fX2 = std::max(mask->fX2, x2);
    mask->fY2 = std::max(mask->fY2, y);
  }
}

// ---- outline ------------------------------------------------------------------------------------------------

using ietrace::kCodeX;
using ietrace::kCodeY;

// The traced cells of the fine grid: 16 bits (the 4 x 4 cells) for each pixel of the box and its one-pixel
// margin, in pages of 16 x 16 pixels made when the trace first reaches them. The marks thus grow with the
// area the outline passes (a page table of 4 bytes per 256 pixels aside), never with the whole box or the
// picture, and all of it comes from the allocator that honours the allocation limit.
class TTracedMarks {
 public:
  TTracedMarks(int32_t BoxW, int32_t BoxH)
      : fCols((int64_t(BoxW) + 2 + kSide - 1) / kSide), fTable(fCols * ((int64_t(BoxH) + 2 + kSide - 1) / kSide)) {
    if (!fTable) NoMemory();
  }
  ~TTracedMarks() {
    for (void*& c : fChunks) IEAutoFree(c);
  }
  TTracedMarks(const TTracedMarks&) = delete;
  TTracedMarks& operator=(const TTracedMarks&) = delete;

  bool Get(int64_t x, int64_t y) const {
    unsigned bit;
    const uint32_t page = fTable[PageSlot(x, y, bit)];
    return page != 0 && ((Cell(page, x, y) >> bit) & 1);
  }
  void Set(int64_t x, int64_t y) {
    unsigned bit;
    uint32_t& page = fTable[PageSlot(x, y, bit)];
    if (page == 0) page = NewPage();
    uint16_t& c = Cell(page, x, y);
    c = static_cast<uint16_t>(c | (1u << bit));
  }

 private:
  static constexpr int64_t kSide = 16;                    // pixels per page side
  static constexpr int64_t kPageCells = kSide * kSide;    // 16-bit words per page
  static constexpr uint32_t kChunkPages = 32;             // pages per allocation: 16 KiB
  [[noreturn]] static void NoMemory() { IERaiseNoMemory("Not enough memory to trace the outline"); }

  // The pixel of cell (x, y) is ((x + 2) / 4, (y + 2) / 4), counted from the margin.
  size_t PageSlot(int64_t x, int64_t y, unsigned& bit) const {
    bit = unsigned(((y + 2) & 3) * 4 + ((x + 2) & 3));
    return size_t(((y + 2) >> 2) / kSide * fCols + ((x + 2) >> 2) / kSide);
  }
  uint16_t& Cell(uint32_t page, int64_t x, int64_t y) const {
    const uint32_t n = page - 1;
    uint16_t* p = static_cast<uint16_t*>(fChunks[n / kChunkPages]) + size_t(n % kChunkPages) * kPageCells;
    return p[((y + 2) >> 2) % kSide * kSide + ((x + 2) >> 2) % kSide];
  }
  uint32_t NewPage() {
    if (fPages % kChunkPages == 0) {
      const int64_t bytes = int64_t(kChunkPages) * kPageCells * int64_t(sizeof(uint16_t));
      void* c = IEAutoAlloc(bytes);
      if (!c) NoMemory();
      std::memset(c, 0, size_t(bytes));
      fChunks.push_back(c);
    }
    return ++fPages;
  }

  int64_t fCols;
  TIESystemArray<uint32_t> fTable;  // page number + 1 of every page of the box, 0 before the trace reaches it
  std::vector<void*> fChunks;
  uint32_t fPages = 0;
};

// The outline is traced over a grid four times finer than the pixels: each area pixel (r, c) covers the
// cells 4r + 2 .. 4r + 5 by 4c + 2 .. 4c + 5 (value 1), and the border cells (value 3) are the other cells
// with an area cell left, right, above or below. Only the border's cells are ever visited, so the grid is
// not stored: a cell's value comes from the area map, and the traced cells (value 2) are kept by
// TTracedMarks. The work is at most one pass over the area plus the outline's length, not 16 times the box.
class TBorderCells {
 public:
  // The area is the fill map's bits within the box (left, top, bw, bh), or with MaxFilter those bits
  // widened by one pixel every way and clipped to the box.
  TBorderCells(const TFillMap& fill, bool MaxFilter)
      : fRow(fill.RowBytes()), fLeft(fill.X1), fTop(fill.Y1), fBW(fill.X2 - fill.X1 + 1),
        fBH(fill.Y2 - fill.Y1 + 1), fW(int64_t(fBW) * 4 + 4), fH(int64_t(fBH) * 4 + 4), fMarks(fBW, fBH) {
    fBits = fill.Bits() + size_t(fTop) * fRow;
    if (!MaxFilter) return;
    // Each row or'ed with its bits shifted one either way (the leftmost pixel is a byte's top bit), then
    // each row with the rows above and below; the fill has no bits outside the box.
    const size_t b0 = size_t(fill.X1 >> 3), b1 = size_t(fill.X2 >> 3);
    std::vector<uint8_t> wide(fRow * size_t(fBH), 0);
    for (int32_t r = 0; r < fBH; ++r) {
      const uint8_t* s = fBits + size_t(r) * fRow;
      uint8_t* d = wide.data() + size_t(r) * fRow;
      for (size_t i = b0; i <= b1; ++i) {
        unsigned v = s[i] | (s[i] >> 1) | (s[i] << 1);
        if (i > 0) v |= unsigned(s[i - 1]) << 7;
        if (i + 1 < fRow) v |= unsigned(s[i + 1]) >> 7;
        d[i] = static_cast<uint8_t>(v);
      }
    }
    fDilated.assign(fRow * size_t(fBH), 0);
    for (int32_t r = 0; r < fBH; ++r) {
      uint8_t* d = fDilated.data() + size_t(r) * fRow;
      for (int32_t rr = std::max(r - 1, 0); rr <= std::min(r + 1, fBH - 1); ++rr) {
        const uint8_t* s = wide.data() + size_t(rr) * fRow;
        for (size_t i = b0; i <= b1; ++i) d[i] |= s[i];
      }
    }
    fBits = fDilated.data();
  }
  // Whether pixel (r, c) of the box is in the area; outside the box it is not.
  bool A(int64_t r, int64_t c) const {
    if (uint64_t(r) >= uint64_t(fBH) || uint64_t(c) >= uint64_t(fBW)) return false;
    const int64_t x = c + fLeft;
    return (fBits[size_t(r) * fRow + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
  }
  // The grid's value without the traced marks: 0, 1 (area) or 3 (border).
  int Base(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= fW || y >= fH) return 0;
    const int64_t c = ((x + 2) >> 2) - 1, r = ((y + 2) >> 2) - 1;
    const int u = int((x + 2) & 3), v = int((y + 2) & 3);
    if (A(r, c)) return 1;
    return (u == 0 && A(r, c - 1)) || (u == 3 && A(r, c + 1)) || (v == 0 && A(r - 1, c)) || (v == 3 && A(r + 1, c))
               ? 3
               : 0;
  }
  int Get(int64_t x, int64_t y) const {
    const int b = Base(x, y);
    return b == 3 && fMarks.Get(x, y) ? 2 : b;
  }
  // Only border cells are set, always to the traced mark.
  void Set(int64_t x, int64_t y, int) { fMarks.Set(x, y); }
  int64_t W() const { return fW; }
  int64_t H() const { return fH; }

 private:
  size_t fRow;
  int32_t fLeft, fTop, fBW, fBH;
  int64_t fW, fH;
  const uint8_t* fBits;  // row 0 of the box
  std::vector<uint8_t> fDilated;
  TTracedMarks fMarks;
};

std::vector<TPoint> TraceOutline(const TFillMap& fill, bool MaxFilter) {
  const int32_t left = fill.X1, top = fill.Y1;
  const int32_t bw = fill.X2 - fill.X1 + 1;
  TBorderCells m(fill, MaxFilter);
  // Start: the border cell nearest the top-left corner of the border cells' box, first in row order. The
  // box has an area pixel in its first row and in its first column, so the border's box starts at (1, 1).
  // Rows are searched while they can hold a nearer cell, and in a row only up to its first border cell.
  const int64_t mw = m.W(), mh = m.H();
  int64_t sx = -1, sy = -1, best = INT64_MAX;
  for (int64_t y = 1; y < mh && (y - 1) * (y - 1) < best; ++y) {
    const int64_t dy2 = (y - 1) * (y - 1), r = ((y + 2) >> 2) - 1;
    const int v = int((y + 2) & 3);
    bool found = false;
    for (int64_t c = -1; c <= bw && !found; ++c) {
      const int64_t x0 = std::max<int64_t>(4 * c + 2, 1);
      if ((x0 - 1) * (x0 - 1) + dy2 >= best) break;
      if (m.A(r, c) || !(m.A(r, c - 1) || m.A(r, c + 1) || (v == 0 && m.A(r - 1, c)) || (v == 3 && m.A(r + 1, c))))
        continue;
      for (int64_t x = x0; x <= std::min(4 * c + 5, mw - 1); ++x)
        if (m.Base(x, y) == 3) {
          const int64_t d = (x - 1) * (x - 1) + dy2;
          if (d < best) best = d, sx = x, sy = y;
          found = true;
          break;
        }
    }
  }
  if (sx < 0) return {};
  // Trace, keeping the preferred direction; vertices where the code changes, on the fine grid, then back
  // to pixel corners.
  int64_t px = sx + 4 * int64_t(left) - 1, py = sy + 4 * int64_t(top) - 1;
  std::vector<TPoint> pts;
  pts.emplace_back(static_cast<int32_t>(px / 4), static_cast<int32_t>(py / 4));
  int prev = -1;
  ietrace::TraceBorder(m, sx, sy, 3, 2, [&](int c) {
    if (prev >= 0 && c != prev) pts.emplace_back(static_cast<int32_t>(px / 4), static_cast<int32_t>(py / 4));
    prev = c;
    px += kCodeX[c];
    py += kCodeY[c];
  });
  return pts;
}

}  // namespace

std::vector<TPoint> IEMakeMagicWandPoints(TIEBitmap* bitmap, int32_t x, int32_t y, bool MaxFilter,
                                          int32_t Tolerance) {
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->Width() || y >= bitmap->Height()) return {};
  TFillMap map(bitmap->Width(), bitmap->Height());
  Fill(bitmap, x, y, Tolerance, [&](int32_t r, int32_t a, int32_t b) { map.SetRun(r, a, b); });
  if (map.Empty()) return {};
  return TraceOutline(map, MaxFilter);
}

// The runs go to the mask as the fill takes them, so the mask's rows are written once each, in no set
// order: every run sets the same value, and the box is the union of the runs' boxes.
void _MakeMagicWandPointsEx(TIEBitmap* bitmap, int32_t x, int32_t y, bool MaxFilter, int32_t Tolerance, TIEMask* mask,
                            int32_t Intensity) {
  if (!mask || !bitmap) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  Fill(bitmap, x, y, Tolerance, [&](int32_t r, int32_t a, int32_t b) {
    if (!MaxFilter) {
      MaskRun(mask, r, a, b, Intensity);
      return;
    }
    // The 3 x 3 blocks of a run cover the run widened by one on the rows around it, within the buffer.
    for (int32_t rr = std::max(r - 1, 0); rr <= std::min(r + 1, H - 1); ++rr)
      MaskRun(mask, rr, std::max(a - 1, 0), std::min(b + 1, W - 1), Intensity);
  });
}

void _MakeMagicWandPointsEx2(TIEBitmap* bitmap, int32_t x, int32_t y, int32_t Tolerance, TIEMask* mask,
                             int32_t Intensity) {
  if (!bitmap || !mask || x < 0 || y < 0 || x >= bitmap->Width() || y >= bitmap->Height()) return;
  const TRgbSource src(bitmap);
  if (!src.b) return;
  const TSimilar similar(bitmap->GetPixels(x, y), Tolerance);
  IEMaskColorRange(src.b, TRGB{similar.lo[0], similar.lo[1], similar.lo[2]},
                   TRGB{similar.hi[0], similar.hi[1], similar.hi[2]}, mask, Intensity);
}

namespace {

// Where one row's marking stands: the mask row (fetched at the first inside pixel, so a picture without
// one leaves the mask unallocated; the bands allocate it once between them) and the first and last
// inside pixels.
struct TRangeRow {
  TIEMask* mask;
  std::once_flag* allocated;
  int32_t y;
  uint8_t value;
  bool set;
  uint8_t* row = nullptr;
  int32_t first = INT32_MAX, last = -1;
  uint8_t* Row() {
    if (!row) {
      std::call_once(*allocated, [m = mask] { m->GetBits(); });
      row = mask->GetScanLine(y);
    }
    return row;
  }
};

// Pixels x .. W - 1: first one flag byte per pixel from a branch-free test the compiler vectorises,
// then the mask from the flags, so grainy pictures with short runs cost no call per run.
void RangeRowPlain(const uint8_t* p, int32_t x, int32_t W, const TColorBox& box, int32_t bpp, uint8_t* flags,
                   TRangeRow& r) {
  for (int32_t i = x; i < W; ++i) flags[i] = box.Inside(p + 3 * i);
  const uint8_t* first = static_cast<const uint8_t*>(std::memchr(flags + x, 1, size_t(W - x)));
  if (!first) return;
  int32_t last = W - 1;
  while (!flags[last]) --last;
  r.first = std::min(r.first, int32_t(first - flags));
  r.last = last;
  uint8_t* row = r.Row();
  for (int32_t i = int32_t(first - flags); i <= last; ++i) {
    if (!flags[i]) continue;
    if (bpp == 8) {
      row[i] = r.value;
    } else {
      uint8_t& byte = row[i >> 3];
      byte = r.set ? uint8_t(byte | iebitmask1[i & 7]) : uint8_t(byte & ~iebitmask1[i & 7]);
    }
  }
}

#ifdef IE_WAND_AVX2
// 32 pixels per step, their flag bits from Inside32AVX2 written to the mask row. Answers the pixels done.
IE_AVX2 int32_t RangeRowAVX2(const uint8_t* p, int32_t W, const TColorBox& box, int32_t bpp, TRangeRow& r) {
  TBoxAVX2 k;
  LoadBoxAVX2(box, k);
  // 8-bit masks: flag bit i of a 32-bit word spread to byte i.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3,
                                          3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(int64_t(0x8040201008040201ull));
  const __m256i value = _mm256_set1_epi8(char(r.value));
  int32_t x = 0;
  for (; x + 32 <= W; x += 32) {
    const uint32_t f = Inside32AVX2(p + 3 * x, k);
    if (!f) continue;
    r.first = std::min(r.first, x + __builtin_ctz(f));
    r.last = x + 31 - __builtin_clz(f);
    uint8_t* row = r.Row() + (bpp == 8 ? x : x >> 3);
    if (bpp == 8) {
      const __m256i on = _mm256_cmpeq_epi8(
          _mm256_and_si256(_mm256_shuffle_epi8(_mm256_set1_epi32(int32_t(f)), spread), bit), bit);
      __m256i* q = reinterpret_cast<__m256i*>(row);
      _mm256_storeu_si256(q, _mm256_blendv_epi8(_mm256_loadu_si256(q), value, on));
    } else {
      for (int j = 0; j < 4; ++j) {
        const uint8_t bits = kReverse[(f >> (8 * j)) & 255];
        row[j] = r.set ? uint8_t(row[j] | bits) : uint8_t(row[j] & ~bits);
      }
    }
  }
  return x;
}
#endif

}  // namespace

// One pass per row, the mask written as the row is tested (rows split over bands): a vector kernel for
// 32 pixels at a time when the processor has AVX2, the rest pixel by pixel.
void IEMaskColorRange(TIEBitmap* bitmap, TRGB Lo, TRGB Hi, TIEMask* mask, int32_t Intensity) {
  if (!bitmap || !mask || bitmap->PixelFormat() != ie24RGB) return;
  if (Lo.b > Hi.b || Lo.g > Hi.g || Lo.r > Hi.r) return;
  const int32_t bpp = mask->BitsPerPixel();
  if (bpp != 1 && bpp != 8) return;
  const int32_t W = std::min(bitmap->Width(), mask->Width()), H = std::min(bitmap->Height(), mask->Height());
  if (W <= 0 || H <= 0) return;
  const TColorBox box{{Lo.b, Lo.g, Lo.r}, {uint8_t(Hi.b - Lo.b), uint8_t(Hi.g - Lo.g), uint8_t(Hi.r - Lo.r)}};
  const uint8_t value = uint8_t(Intensity);
  const bool set = Intensity != 0;
#ifdef IE_WAND_AVX2
  const bool avx2 = IEHasAVX2();
#endif
  // Rows are independent: bands mark their own rows and merge their boxes at the end.
  std::once_flag allocated;
  std::mutex merge;
  bool any = false;
  IEParallelRows(H, IEBandWorkers(W, H, {bitmap}), [&](int32_t first, int32_t count, int) {
    std::vector<uint8_t> flags(static_cast<size_t>(W));
    bool bandAny = false;
    int32_t x1 = INT32_MAX, y1 = INT32_MAX, x2 = -1, y2 = -1;
    for (int32_t y = first; y < first + count; ++y) {
      const uint8_t* p = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
      TRangeRow r{mask, &allocated, y, value, set};
      int32_t x = 0;
#ifdef IE_WAND_AVX2
      if (avx2) x = RangeRowAVX2(p, W, box, bpp, r);
#endif
      if (x < W) RangeRowPlain(p, x, W, box, bpp, flags.data(), r);
      if (r.last < 0) continue;
      bandAny = true;
      x1 = std::min(x1, r.first);
      y1 = std::min(y1, y);
      x2 = std::max(x2, r.last);
      y2 = std::max(y2, y);
    }
    if (!bandAny) return;
    const std::lock_guard<std::mutex> lock(merge);
    any = true;
    if (set) {
      mask->fX1 = std::min(mask->fX1, x1);
      mask->fY1 = std::min(mask->fY1, y1);
      mask->fX2 = std::max(mask->fX2, x2);
      mask->fY2 = std::max(mask->fY2, y2);
    }
  });
  // As SetPixel: an 8-bit value below 255 or a cleared bit leaves the mask no longer full.
  if (any && mask->fFull && ((bpp == 8 && value != 255) || (bpp == 1 && !set))) mask->fFull = false;
}
