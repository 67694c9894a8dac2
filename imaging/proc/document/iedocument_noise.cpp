// Speck removal and the kFill noise filter for 1-bit pictures (kFill also cleans 8-bit masks).
//
// kFill marks the pixels it switches in a pass with a value of its own (1, 2, ... switched off, 254,
// 253, ... switched on), so a pass still sees the picture as it was when the pass began: a pixel counts
// as on or off against the current marks, not against what the pass already changed.
#include "imaging/proc/document/iedocument.h"

#include <algorithm>
#include <climits>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieworkbitmap.h"
#include "imaging/proc/tone/iegraymap.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/SysUtils.h"

// ---- flood fill ----------------------------------------------------------------------------------------------------


TIEBlackWhiteFloodFill::TIEBlackWhiteFloodFill(TIEBitmap* Bitmap)
    : m_bitmap(Bitmap), m_rect(INT32_MAX, INT32_MAX, 0, 0) {
  const int32_t w = Bitmap ? Bitmap->Width() : 0, h = Bitmap ? Bitmap->Height() : 0;
  m_map.assign(static_cast<size_t>(std::max(w, 0)) * static_cast<size_t>(std::max(h, 0)), 0);
  m_buffer.reserve(static_cast<size_t>(std::max(2 * w, 2)));
}

void TIEBlackWhiteFloodFill::Process(int32_t x, int32_t y, bool invertFoundPixels) {
  m_pixelCount = 0;
  if (!m_bitmap || m_bitmap->PixelFormat() != ie1g) return;
  const int32_t W = m_bitmap->Width(), H = m_bitmap->Height();
  if (x < 0 || y < 0 || x >= W || y >= H) return;
  // Only the previous fill's marks are cleared: on a speckled page, clearing the whole map for every
  // seed would cost specks x pixels.
  if (m_marked) {
    for (int32_t r = m_rect.Top; r <= m_rect.Bottom; ++r)
      std::fill_n(m_map.begin() + static_cast<ptrdiff_t>(r) * W + m_rect.Left, m_rect.Right - m_rect.Left + 1, 0);
    m_marked = false;
  }
  m_rect = TRect(INT32_MAX, INT32_MAX, 0, 0);
  const bool c = IEGetBit(static_cast<const uint8_t*>(m_bitmap->GetScanLine(y)), x);
  m_buffer.clear();
  m_buffer.push_back({y, x, x, 1});
  m_buffer.push_back({y + 1, x, x, -1});
  while (!m_buffer.empty()) {
    const TIEBlackWhiteFloodFillItem s = m_buffer.back();
    m_buffer.pop_back();
    const int32_t row = s.yy + s.dy;
    if (row < 0 || row >= H) continue;
    uint8_t* bits = static_cast<uint8_t*>(m_bitmap->GetScanLine(row));
    uint8_t* map = m_map.data() + static_cast<ptrdiff_t>(row) * W;
    auto qualifies = [&](int32_t px) { return px >= 0 && px < W && map[px] == 0 && IEGetBit(bits, px) == c; };
    auto take = [&](int32_t px) {
      map[px] = 1;
      ++m_pixelCount;
      m_rect.Left = std::min(m_rect.Left, px);
      m_rect.Right = std::max(m_rect.Right, px);
      m_rect.Top = std::min(m_rect.Top, row);
      m_rect.Bottom = std::max(m_rect.Bottom, row);
      if (invertFoundPixels) IESetBit(bits, px, !c);
      m_marked = true;
    };
    int32_t px = s.xl;
    while (qualifies(px)) take(px--);
    // Nothing at the parent's left end: look for the first span further right within the parent.
    bool skip = px >= s.xl;
    int32_t l = px + 1;
    if (!skip) {
      if (l < s.xl) m_buffer.push_back({row, l, s.xl - 1, -s.dy});  // leak to the left: back up
      px = s.xl + 1;
    }
    do {
      if (!skip) {
        while (qualifies(px)) take(px++);
        m_buffer.push_back({row, l, px - 1, s.dy});
        if (px > s.xr + 1) m_buffer.push_back({row, s.xr + 1, px - 1, -s.dy});  // leak to the right
      }
      skip = false;
      for (++px; px <= s.xr && !qualifies(px); ++px) {
      }
      l = px;
    } while (px <= s.xr);
  }
}

void IERemoveIsolatedPixels1Bit(TIEBitmap* bitmap, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2,
                                bool NoiseColor, int32_t IsolationMax, const TIEProgressEvent& fOnProgress,
                                TObject* Sender) {
  if (IsolationMax == 0 || !bitmap || bitmap->PixelFormat() != ie1g) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  fSelx2 = std::min(fSelx2, W);
  fSely2 = std::min(fSely2, H);
  fSelx1 = std::max(fSelx1, 0);
  fSely1 = std::max(fSely1, 0);
  if (fSelx1 >= fSelx2 || fSely1 >= fSely2) return;
  TIEBitmap copy;
  copy.Assign(bitmap);
  TIEBlackWhiteFloodFill fill(&copy);
  const double rows = fSely2 - fSely1;
  for (int32_t y = fSely1; y < fSely2; ++y) {
    for (int32_t x = fSelx1; x < fSelx2; ++x) {
      // The copy's row is read again for every pixel: a fill flips components there.
      if (IEGetBit(static_cast<const uint8_t*>(copy.GetScanLine(y)), x) != NoiseColor) continue;
      fill.Process(x, y, true);
      if (fill.PixelCount() > IsolationMax) continue;
      const TRect& r = fill.Rect();
      for (int32_t yy = r.Top; yy <= r.Bottom; ++yy) {
        const uint8_t* map = fill.Map() + static_cast<ptrdiff_t>(yy) * W;
        uint8_t* out = static_cast<uint8_t*>(bitmap->GetScanLine(yy));
        for (int32_t xx = r.Left; xx <= r.Right; ++xx)
          if (map[xx]) IESetBit(out, xx, !NoiseColor);
      }
    }
    if (fOnProgress) fOnProgress(Sender, Trunc((y - fSely1 + 1) * 100 / (rows - 0.5)));
  }
}

// ---- kFill ---------------------------------------------------------------------------------------------------------

kf_rec::kf_rec() = default;
kf_rec::~kf_rec() = default;

namespace {

// Core of a k window around the pixel: rows (and columns) from -up to +down.
void CoreSpan(int32_t k, int32_t& up, int32_t& down) {
  if (k & 1) {
    up = down = (k - 3) / 2;
  } else {
    up = (k - 4) / 2;
    down = (k - 2) / 2;
  }
}

void RingSpan(int32_t k, int32_t& up, int32_t& down) {
  if (k & 1) {
    up = down = (k - 1) / 2;
  } else {
    up = (k - 2) / 2;
    down = k / 2;
  }
}

inline bool RingOn(const kf_rec& rec, uint8_t v, bool onFill) { return onFill ? v > rec.FILL1 : v >= rec.FILL0; }

// Tries the windows from the largest that fits down to one smaller; fills on the first hit.
int32_t VisitPixel(kf_rec& rec, int32_t x, int32_t y, bool onFill) {
  const int32_t k = kf_ksize(rec, x, y, onFill);
  if (k < 3) return 0;
  const std::vector<std::vector<uint8_t>>& tables = onFill ? rec.onTable : rec.offTable;
  for (int32_t kk = k; kk >= std::max(3, k - 1); --kk) {
    if (tables[static_cast<size_t>(kk)][kf_getring(rec, x, y, kk, onFill)]) {
      kf_fillsqr(rec, x, y, kk, onFill);
      return 1;
    }
  }
  return 0;
}

}  // namespace

uint8_t* kf_GetPByte(kf_rec& rec, int32_t row, int32_t col) {
  return rec.image->GetPByte(row, std::min(col, rec.xSizeM1));
}

int32_t kf_ksize(kf_rec& rec, int32_t x, int32_t y, bool onFill) {
  const uint8_t v = *kf_GetPByte(rec, y, x);
  if (onFill ? v >= rec.FILL1 : v <= rec.FILL0) return 0;
  if (rec.WindowSize <= 3) return rec.WindowSize;
  for (int32_t k = 4; k <= rec.WindowSize; ++k) {
    int32_t up, down;
    CoreSpan(k, up, down);
    if (y - up <= 0 || x - up <= 0 || x + down >= rec.imgSizex - 1 || y + down >= rec.ySizeM1) return k - 1;
    for (int32_t r = y - up; r <= y + down; ++r) {
      const uint8_t* p = kf_GetPByte(rec, r, x - up);
      for (int32_t i = 0; i <= up + down; ++i)
        if (onFill ? p[i] > rec.FILL1 : p[i] < rec.FILL0) return k - 1;
    }
  }
  return rec.WindowSize;
}

uint32_t kf_getring(kf_rec& rec, int32_t x, int32_t y, int32_t k, bool onFill) {
  int32_t up, down;
  RingSpan(k, up, down);
  const int32_t top = y - up, bottom = y + down, left = x - up, right = x + down;
  uint32_t pack = 0;
  int32_t bit = 0;
  auto add = [&](int32_t r, int32_t c) {
    if (RingOn(rec, *kf_GetPByte(rec, r, c), onFill)) pack |= 1u << bit;
    ++bit;
  };
  for (int32_t c = left; c <= right; ++c) add(top, c);
  for (int32_t r = top + 1; r <= bottom; ++r) add(r, right);
  for (int32_t c = right - 1; c >= left; --c) add(bottom, c);
  for (int32_t r = bottom - 1; r > top; --r) add(r, left);
  return pack;
}

bool kf_filltest(const kf_rec& rec, uint32_t pack, int32_t k, bool onFill) {
  const int32_t n = 4 * (k - 1);
  auto ring = [&](int32_t i) { return static_cast<int32_t>((pack >> i) & 1u); };
  // Connectivity: rises from off to on round the ring, corners skipped, ...
  int32_t cNum = 0;
  for (int32_t m = 2; m < n; ++m) {
    const int32_t prev = ring(m - 1);
    if (m % (k - 1) == 0) ++m;
    if (ring(m) == 1 && prev == 0) ++cNum;
  }
  if (ring(1) == 1 && ring(n - 1) == 0) ++cNum;
  // ... plus the on corners standing alone.
  int32_t corners = 0;
  for (int32_t c = 0; c < 4; ++c) {
    const int32_t pos = c * (k - 1);
    if (!ring(pos)) continue;
    ++corners;
    const int32_t before = pos == 0 ? ring(n - 1) : ring(pos - 1);
    if (before == 0 && ring(pos + 1) == 0) ++cNum;
  }
  int32_t on = 0;
  for (int32_t i = 0; i < n; ++i) on += ring(i);
  const int32_t fNum = onFill ? on : n - on;
  if (rec.cFlag && cNum > 1) return false;
  const int32_t t = 3 * (k - 1) - 1 + rec.fDiff;
  if (onFill || !rec.eFlag) return fNum > t || (fNum == t && corners == 2);
  return fNum == n || (fNum == t && corners == 2);
}

void kf_fillsqr(kf_rec& rec, int32_t x, int32_t y, int32_t k, bool onFill) {
  auto set = [&](uint8_t* p) {
    if (onFill) {
      if (*p < rec.FILL1) *p = rec.FILL1;
    } else if (*p > rec.FILL0) {
      *p = rec.FILL0;
    }
  };
  if (k == 3) {
    set(kf_GetPByte(rec, y, x));
    return;
  }
  int32_t up, down;
  CoreSpan(k, up, down);
  for (int32_t r = y - up; r <= y + down; ++r)
    for (int32_t c = x - up; c <= x + down; ++c) set(kf_GetPByte(rec, r, c));
}

int32_t kf_fill0(kf_rec& rec) {
  int32_t changes = 0;
  const int32_t W = rec.imgSizex;
  for (int32_t y = 1; y < rec.ySizeM1; ++y) {
    std::vector<int32_t> runs;  // start, end pairs
    bool open = false;
    for (int32_t x = 1; x < W - 1; ++x) {
      if (*kf_GetPByte(rec, y, x) > rec.FILL0) {
        if (!open) {
          // Gaps of up to 4 pixels join the previous run.
          if (runs.empty() || x - runs.back() > 4) {
            runs.push_back(x);
            runs.push_back(x);
          }
          open = true;
        }
      } else if (open) {
        runs.back() = x - 1;
        open = false;
      }
      changes += VisitPixel(rec, x, y, false);
    }
    if (!runs.empty()) runs.back() = W - 1;
    std::vector<int32_t>& list = rec.xRun[static_cast<size_t>(y)];
    list.clear();
    list.reserve(runs.size() + 1);
    list.push_back(static_cast<int32_t>(runs.size() / 2));
    list.insert(list.end(), runs.begin(), runs.end());
  }
  return changes;
}

int32_t kf_fill(kf_rec& rec, bool onFill) {
  int32_t changes = 0;
  const int32_t W = rec.imgSizex, reach = rec.WindowSize - 2;
  for (int32_t y = 1; y < rec.ySizeM1; ++y) {
    const std::vector<int32_t>& list = rec.xRun[static_cast<size_t>(y)];
    if (list.empty()) continue;
    // Column 0 is never visited: its ring would lie outside the picture.
    int32_t next = 1;
    for (int32_t i = 0; i < list[0]; ++i) {
      const int32_t start = list[static_cast<size_t>(1 + 2 * i)], end = list[static_cast<size_t>(2 + 2 * i)];
      const int32_t last = std::min(end + reach, W - 1);
      for (int32_t x = std::max(next, start - reach); x <= last; ++x) changes += VisitPixel(rec, x, y, onFill);
      next = std::max(next, last + 1);
    }
  }
  return changes;
}

void _kf_kfill(TIEBitmap* bitmap, bool RetainConnectivity, bool RetainEndpoints, int32_t MaxIterations,
               int32_t WindowSize, bool InvertImage) {
  if (!bitmap || (bitmap->PixelFormat() != ie1g && bitmap->PixelFormat() != ie8g)) return;
  // The ring tables hold 2^(4 (k - 1)) entries: 16 MiB each at 7, and above 9 the ring has more than 32 bits.
  if (WindowSize < 3 || WindowSize > 7) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (W < 3 || H < 3) return;
  // Near 250 passes the off and on marks would meet.
  MaxIterations = std::min(MaxIterations, 100);
  const bool is8 = bitmap->PixelFormat() == ie8g;
  if (InvertImage) _Negative(bitmap, 0, 0, W, H);

  kf_rec rec;
  rec.cFlag = RetainConnectivity;
  rec.eFlag = RetainEndpoints;
  rec.imgSizex = W;
  rec.imgSizey = H;
  rec.xSizeM1 = W - 1;
  rec.ySizeM1 = H - 1;
  rec.WindowSize = WindowSize;
  rec.xRun.resize(static_cast<size_t>(H));
  rec.image = std::make_unique<TIEWorkBitmap>(W, H, 8);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* src = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
    uint8_t* dst = rec.image->GetPByte(y, 0);
    if (is8) {
      for (int32_t x = 0; x < W; ++x) dst[x] = src[x] > 128 ? 255 : 0;
    } else {
      for (int32_t x = 0; x < W; ++x) dst[x] = IEGetBit(src, x) ? 255 : 0;
    }
    if (y == 0 || y == H - 1) std::fill_n(dst, W, static_cast<uint8_t>(rec._OFF));
    dst[0] = dst[W - 1] = static_cast<uint8_t>(rec._OFF);
  }

  rec.offTable.resize(static_cast<size_t>(WindowSize) + 1);
  rec.onTable.resize(static_cast<size_t>(WindowSize) + 1);
  for (int32_t k = 3; k <= WindowSize; ++k) {
    const uint32_t size = 1u << (4 * (k - 1));
    std::vector<uint8_t>& off = rec.offTable[static_cast<size_t>(k)];
    std::vector<uint8_t>& on = rec.onTable[static_cast<size_t>(k)];
    off.resize(size);
    on.resize(size);
    for (uint32_t pack = 0; pack < size; ++pack) {
      off[pack] = kf_filltest(rec, pack, k, false);
      on[pack] = kf_filltest(rec, pack, k, true);
    }
  }

  // changes[i]: fills of pass i; the pass before the first counts as a change, so a second pass runs.
  std::vector<int32_t> changes{1, kf_fill0(rec)};
  int32_t pass = 1;
  bool onFill = true;
  rec.FILL1 = static_cast<uint8_t>(rec.FILL1 - 1);
  while (pass < MaxIterations && (changes[static_cast<size_t>(pass)] > 0 || changes[static_cast<size_t>(pass) - 1] > 0)) {
    changes.push_back(kf_fill(rec, onFill));
    ++pass;
    const bool before = changes[static_cast<size_t>(pass) - 1] > 0;
    if (onFill) {
      rec.FILL0 = static_cast<uint8_t>(rec.FILL0 + 1);
      if (before) onFill = false;
    } else {
      rec.FILL1 = static_cast<uint8_t>(rec.FILL1 - 1);
      if (before) onFill = true;
    }
  }

  for (int32_t y = 1; y < H - 1; ++y) {
    const uint8_t* src = rec.image->GetPByte(y, 0);
    uint8_t* dst = static_cast<uint8_t*>(bitmap->GetScanLine(y));
    for (int32_t x = 1; x < W - 1; ++x) {
      const uint8_t v = src[x];
      const bool on = v > rec.FILL0;  // at or above FILL1, or never touched (255)
      if (is8)
        dst[x] = on ? 255 : 0;
      else
        IESetBit(dst, x, on);
    }
  }
  if (InvertImage) _Negative(bitmap, 0, 0, W, H);
}
