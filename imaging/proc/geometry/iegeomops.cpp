// Mirroring, crops and the 3 x 3 filter file.
#include "imaging/proc/geometry/iegeomops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/bitmaps/iepixelrows.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/io/ieimage.h"
#include "imaging/proc/resample/ieresample_internal.h"
#include "imaging/util/iegeom.h"
#include "platform/core/Streams.h"

using namespace ieinternal;

// ---- flip ----------------------------------------------------------------------------------------

namespace {

// Rows (or, upside down, pairs of rows) split over the band workers, with progress From..To. A row
// mirrored again is as it was: an abort mirrors back the rows already done and leaves.
void FlipPixels(TIEBitmap* bmp, TFlipDir dir, const TIEProgressEvent& OnProgress = nullptr, TObject* Sender = nullptr,
                int32_t From = 0, int32_t To = 100) {
  const int32_t W = bmp->Width(), H = bmp->Height();
  const TIEPixelFormat pf = bmp->PixelFormat();
  TIEAccessScope acc(bmp, TIEDataAccess{iedRead, iedWrite});
  TIEHeldRows rows(bmp);
  const int workers = IEBandWorkers(W, H, {bmp});
  const int32_t C = IEBytesPerPixel(pf);
  // A buffer of one row has no second row to compare, so the test needs H > 1.
  const bool upwards = H > 1 && IERowsUpwards(rows[0], rows[H - 1]);
  const size_t len = static_cast<size_t>(bmp->RowLen());
  // Bytes of a row at one bit per pixel, rounded up: a width of 10 gives (10 + 7) / 8 = 2.
  const size_t nbytes = (static_cast<size_t>(W) + 7) / 8;
  // Unit i: the pair of rows i and H - 1 - i upside down, else row i.
  const int32_t units = dir == fdVertical ? H / 2 : H;
  // Flips one unit in place; calling it twice on the same unit restores it, which the rollback
  // below relies on. With more set, the rows of the next pair are handed to IESwapRows as well.
  // The caller supplies tmp so that each band works in a buffer of its own.
  const auto flip = [&](int32_t i, bool more, std::vector<uint8_t>& tmp) {
    if (dir == fdVertical) {
      IESwapRows(rows[i], rows[H - 1 - i], len, more ? rows[i + 1] : nullptr, more ? rows[H - 2 - i] : nullptr);
    } else if (C == 0) {
      // Pixel x takes old pixel W - 1 - x; the spare bits behind the last pixel end up clear.
      uint8_t* r = rows[i];
      // Only set bits are written below, so the buffer must start at zero for every row. With W =
      // 10, bit 0 takes old bit 9, bit 9 takes old bit 0, and bits 10 to 15 stay clear.
      tmp.assign(nbytes, 0);
      for (int32_t x = 0; x < W; ++x)
        if (IEGetBit(r, W - 1 - x)) IESetBit(tmp.data(), x);
      std::memcpy(r, tmp.data(), nbytes);
    } else {
      uint8_t* r = rows[i];
      // Carries on from the first pixel IEMirrorRowEnds left alone and swaps inwards until the two
      // positions meet. With W = 5 and a start of 0 it swaps 0 with 4 and 1 with 3; pixel 2 stays.
      for (int32_t x = IEMirrorRowEnds(r, W, C), z = W - 1 - x; x < z; ++x, --z) {
        uint8_t* a = r + static_cast<size_t>(x) * C;
        uint8_t* b = r + static_cast<size_t>(z) * C;
        for (int32_t c = 0; c < C; ++c) std::swap(a[c], b[c]);
      }
    }
  };
  TIERowsProgress progress(units, OnProgress, Sender, From, To);
  // One flag per unit, kept only when there is a progress handler. A whole byte for each lets
  // workers mark neighbouring units without writing to the same memory.
  std::vector<uint8_t> done(OnProgress ? size_t(units) : 0);
  try {
    progress.Run(units, workers, [&](int32_t first, int32_t count, int) {
      std::vector<uint8_t> tmp;
      IEForRows(first, count, upwards && dir != fdVertical, [&](int32_t i) {
        // After a stop the remaining units fall through here with their flag still 0, so the
        // rollback passes over them.
        if (progress.Stopped()) return;
        // The next pair is announced only while it belongs to this band; the one behind the last
        // unit is another worker's.
        flip(i, dir == fdVertical && i + 1 < first + count, tmp);
        if (!done.empty()) done[size_t(i)] = 1;
        progress.Done(1);
      });
    });
  } catch (...) {
    // Only flagged units are flipped a second time, on this thread and without progress, before
    // the exception passes on.
    std::vector<uint8_t> tmp;
    for (int32_t i = 0; i < int32_t(done.size()); ++i)
      if (done[size_t(i)]) flip(i, false, tmp);
    throw;
  }
}

}  // namespace

// Mirrors the colour pixels first, then the alpha channel. An exception from either stage leaves
// both as they were, so a caller never gets colour and alpha that face different ways.
void _FlipEx(TIEBitmap* bmp, TFlipDir dir, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bmp || bmp->IsEmpty()) return;
  TIEBitmap* a = bmp->HasAlphaChannel() ? bmp->AlphaChannel() : nullptr;
  // With an alpha channel the colour pixels take the first half of the progress range and the
  // channel the second.
  FlipPixels(bmp, dir, OnProgress, Sender, 0, a ? 50 : 100);
  bmp->Changed();
  if (!a) return;
  try {
    FlipPixels(a, dir, OnProgress, Sender, 50, 100);
  } catch (...) {
    // The alpha pass has already mirrored its own rows back, but the colour pixels were finished.
    // They are flipped again without a progress handler, so that this pass cannot be stopped too,
    // and reported as changed once more because line-ups seen since the first Changed no longer
    // hold.
    FlipPixels(bmp, dir);
    bmp->Changed();
    throw;
  }
  a->Changed();
}

// ---- filter files --------------------------------------------------------------------------------

TGraphFilter LoadFilterFromFile(const std::string& FileName, const TGraphFilter& Current) {
  // Starts from Current, so a file that is too short for a header or carries another one gives the
  // caller's filter back unchanged.
  TGraphFilter result = Current;
  TFileStream f(FileName, fmOpenRead);
  uint8_t hdr[3] = {0, 0, 0};
  if (f.Read(hdr, 3) != 3 || hdr[0] != 1 || hdr[1] != 3 || hdr[2] != 3) return result;
  uint8_t raw[sizeof(TGraphFilter)];
  std::memcpy(raw, &result, sizeof raw);
  const int64_t n = f.Read(raw, sizeof raw);
  // Copies just the bytes that were read: a file ending early replaces the front of the filter and
  // keeps the rest from Current.
  if (n > 0) std::memcpy(&result, raw, static_cast<size_t>(n));
  return result;
}

// Writes the header LoadFilterFromFile checks for, then the memory of the struct as it stands. The
// layout of TGraphFilter is therefore the file format: moving, adding or resizing a field changes
// how existing files are read.
void SaveFilterToFile(const std::string& FileName, const TGraphFilter& filt) {
  TSafeFileStream f(FileName);
  const uint8_t hdr[3] = {1, 3, 3};
  f.WriteBuffer(hdr, 3);
  f.WriteBuffer(&filt, sizeof filt);
  // Comes after both writes, so an exception in either of them skips it.
  f.Commit();
}

// ---- crops ---------------------------------------------------------------------------------------

namespace {
// Bounding box of the rectangle turned about its centre, in 64 bits: a rectangle spanning the integer
// range has sides that do not fit 32 bits.
void RotatedBox(const TRect& Rectangle, double Rotation, int64_t& L, int64_t& T, int64_t& R, int64_t& B) {
  // The corners are the inclusive pixel coordinates, converted to double before any sum so that
  // Left + Right cannot overflow.
  std::array<TIE2DPoint, 4> pts = {TIE2DPoint{double(Rectangle.Left), double(Rectangle.Top)},
                                   TIE2DPoint{double(Rectangle.Right), double(Rectangle.Top)},
                                   TIE2DPoint{double(Rectangle.Right), double(Rectangle.Bottom)},
                                   TIE2DPoint{double(Rectangle.Left), double(Rectangle.Bottom)}};
  IEDRotatePointsWithCenter(pts, Rotation, (double(Rectangle.Left) + Rectangle.Right) / 2.0,
                            (double(Rectangle.Top) + Rectangle.Bottom) / 2.0);
  // L and T must be set before R and B copy them. With no rotation, a rectangle of 10, 20, 19, 39
  // comes back as the same four numbers.
  L = Trunc64(pts[0].X), T = Trunc64(pts[0].Y), R = L, B = T;
  for (const auto& p : pts) {
    L = std::min(L, Trunc64(p.X));
    T = std::min(T, Trunc64(p.Y));
    R = std::max(R, Trunc64(p.X));
    B = std::max(B, Trunc64(p.Y));
  }
}

// Both ends are inclusive, so the size is last - first + 1. Keeping the difference below INT32_MAX
// lets that size fit 32 bits: 0 to INT32_MAX - 1 passes, 0 to INT32_MAX does not.
bool SideFits(int64_t first, int64_t last) { return last >= first && last - first < INT32_MAX; }
}  // namespace

// Tests both buffers IECrop will allocate from these numbers: the upright result and the larger
// box around the turned rectangle. SideFits has to come before each pixel limit test, because the
// sizes are narrowed to 32 bits there. TDuvarEzProc::Crop asks this before it takes its snapshot.
bool IECropFits(const TRect& Rectangle, double Rotation) {
  if (!std::isfinite(Rotation)) return false;
  if (!SideFits(Rectangle.Left, Rectangle.Right) || !SideFits(Rectangle.Top, Rectangle.Bottom)) return false;
  const int64_t rw = int64_t(Rectangle.Right) - Rectangle.Left + 1, rh = int64_t(Rectangle.Bottom) - Rectangle.Top + 1;
  if (IEAbovePixelLimit(int32_t(rw), int32_t(rh))) return false;
  int64_t L, T, R, B;
  RotatedBox(Rectangle, Rotation, L, T, R, B);
  return SideFits(L, R) && SideFits(T, B) && !IEAbovePixelLimit(int32_t(R - L + 1), int32_t(B - T + 1));
}

// Copies the box around the turned rectangle, turns that copy back by -Rotation so the rectangle
// stands upright, and cuts it from the middle. The picture's pixels are replaced only at
// IEPutResult, so an exception before that costs no image data.
void IECrop(TIEBitmap* Bitmap, const TRect& Rectangle, double Rotation, TIEAntialiasMode AntialiasMode) {
  if (!Bitmap || Bitmap->IsEmpty()) return;
  if (!IECropFits(Rectangle, Rotation)) return;
  int64_t L64, T64, R64, B64;
  RotatedBox(Rectangle, Rotation, L64, T64, R64, B64);
  // Within the pixel limit every side fits 32 bits; corners beyond the picture are clipped by the copy.
  const int32_t bw = int32_t(R64 - L64 + 1), bh = int32_t(B64 - T64 + 1);
  // Half the integer range leaves room to negate the corner below; -INT32_MIN would overflow.
  const int32_t L = int32_t(std::clamp<int64_t>(L64, INT32_MIN / 2, INT32_MAX / 2));
  const int32_t T = int32_t(std::clamp<int64_t>(T64, INT32_MIN / 2, INT32_MAX / 2));
  TIEBitmap box;
  IEAllocateOrRaise(&box, bw, bh, Bitmap->PixelFormat());
  if (Bitmap->PixelFormat() == ie8p) Bitmap->CopyPaletteTo(&box);
  // Colour and alpha both start at 0, so parts of the box that lie beyond the picture stay
  // transparent.
  box.Fill(0);
  box.AlphaChannel()->Fill(0);
  // An opaque channel when there was none, so the copy carries alpha; it goes again when the crop ends
  // before the picture takes its result.
  struct TAddedAlpha {
    TIEBitmap* b;
    bool added;
    ~TAddedAlpha() {
      if (added) b->RemoveAlphaChannel(false);
    }
  } addedAlpha{Bitmap, !Bitmap->HasAlphaChannel()};
  // Called for its effect of creating the channel. addedAlpha must have looked for one before
  // this, or it would take the new channel for the picture's own and leave it behind.
  Bitmap->AlphaChannel();
  // A negative corner moves the target instead of the source: L = -3 reads from column 0 and
  // writes from column 3, while L = 5 reads from column 5 and writes from column 0.
  Bitmap->CopyRectTo(&box, std::max(0, L), std::max(0, T), -std::min(0, L), -std::min(0, T), bw, bh, true);
  box.Rotate(-Rotation, AntialiasMode, static_cast<TColor>(0xFFFFFF));
  const int32_t rw = int32_t(int64_t(Rectangle.Right) - Rectangle.Left + 1);
  const int32_t rh = int32_t(int64_t(Rectangle.Bottom) - Rectangle.Top + 1);
  int32_t il = 0, it = 0, ir = rw - 1, ib = rh - 1;
  // The box was built around the rectangle's own centre, so centring a rectangle of the wanted
  // size finds it again. The box is measured after Rotate, which may have changed its size.
  IECenterRectInRect(0, 0, box.Width() - 1, box.Height() - 1, il, it, ir, ib);
  TIEBitmap part;
  IEAllocateOrRaise(&part, rw, rh, box.PixelFormat());
  if (box.PixelFormat() == ie8p) box.CopyPaletteTo(&part);
  part.Fill(0);
  part.AlphaChannel()->Fill(0);
  box.CopyRectTo(&part, il, it, 0, 0, rw, rh, true);
  IEPutResult(Bitmap, &part);
  // The picture now holds the result with its alpha, which the guard must not strip on leaving.
  addedAlpha.added = false;
  if (Bitmap->HasAlphaChannel()) {
    // The channel is refreshed before Full() is asked, and dropped when it turns out wholly
    // opaque.
    Bitmap->AlphaChannel()->SyncFull();
    if (Bitmap->AlphaChannel()->Full()) Bitmap->RemoveAlphaChannel(false, static_cast<TColor>(0xFFFFFF));
  }
}

// Maps the unit square onto the four corners and samples the picture for each output pixel. The
// corners go round the shape: quad[0] is the output's top left, then top right, bottom right and
// bottom left.
void IEPerspectiveCrop(TIEBitmap* Bitmap, std::span<const TIE2DPoint> quad) {
  if (!Bitmap || Bitmap->IsEmpty() || quad.size() < 4) return;
  const TIEPixelFormat pf = Bitmap->PixelFormat();
  // The blend works on single bytes as channel values, so other formats are left untouched.
  if (pf != ie8g && pf != ie24RGB && pf != ieCMYK && pf != ieCIELab && pf != ie32RGB) return;
  const double x0 = quad[0].X, y0 = quad[0].Y, x1 = quad[1].X, y1 = quad[1].Y;
  const double x2 = quad[2].X, y2 = quad[2].Y, x3 = quad[3].X, y3 = quad[3].Y;
  const double dx1 = x1 - x2, dx2 = x3 - x2, sx = x0 - x1 + x2 - x3;
  const double dy1 = y1 - y2, dy2 = y3 - y2, sy = y0 - y1 + y2 - y3;
  double a, b, c, d, e, f, g, h;
  // Both sums are zero when the corners form a parallelogram; the mapping is then affine and g = h
  // = 0 keeps the divisor at 1.
  if (sx == 0 && sy == 0) {
    a = x1 - x0;
    b = x2 - x1;
    c = x0;
    d = y1 - y0;
    e = y2 - y1;
    f = y0;
    g = h = 0;
  } else {
    // Zero when corners 1, 2 and 3 lie on one line, where no mapping exists. For (0,0), (4,0),
    // (3,2), (1,2) den is -4, g is 0 and h is 1; u = v = 1 then gives (4 + 2) / 2 = 3 and 4 / 2 =
    // 2, which is corner 2.
    const double den = dx1 * dy2 - dx2 * dy1;
    if (den == 0) return;
    g = (sx * dy2 - sy * dx2) / den;
    h = (sy * dx1 - sx * dy1) / den;
    a = x1 - x0 + g * x1;
    b = x3 - x0 + h * x3;
    c = x0;
    d = y1 - y0 + g * y1;
    e = y3 - y0 + h * y3;
    f = y0;
  }
  // Each size is the longer of two opposite sides. The negated tests below also turn away NaN.
  const double W0 = std::max(std::hypot(x1 - x0, y1 - y0), std::hypot(x2 - x3, y2 - y3));
  const double H0 = std::max(std::hypot(x3 - x0, y3 - y0), std::hypot(x2 - x1, y2 - y1));
  if (!(H0 > 0) || !(W0 > 0)) return;
  const int32_t iw = Bitmap->Width(), ih = Bitmap->Height();
  const double r = IERectifiedRectangleAspectRatio(x0, y0, x1, y1, x2, y2, x3, y3, iw / 2.0, ih / 2.0);
  if (!std::isfinite(r) || r <= 0) return;
  int64_t ow, oh;
  // Keeps one measured side and enlarges the other to reach the ratio r, so neither shrinks. From
  // 400 x 200, r = 1.6 gives 400 x 250 and r = 2.5 gives 500 x 200.
  if (W0 / H0 >= r) {
    ow = Trunc64(W0);
    oh = Trunc64(W0 / r);
  } else {
    ow = Trunc64(r * H0);
    oh = Trunc64(H0);
  }
  // Degenerate or absurd shapes (a size below 1, or far beyond the picture) change nothing.
  const int64_t limit = 16 * std::max<int64_t>(1, std::max(iw, ih)) + 16;
  // For a 100 x 50 picture the limit is 16 * 100 + 16 = 1616 for either side.
  if (ow < 1 || oh < 1 || ow > limit || oh > limit) return;
  TIEBitmap out;
  IEAllocateOrRaise(&out, static_cast<int32_t>(ow), static_cast<int32_t>(oh), pf);
  const int32_t C = IEBytesPerPixel(pf);
  TIEAccessScope accS(Bitmap, TIEDataAccess{iedRead});
  TIEHeldRows rows(Bitmap);
  TIEBitmap* alpha = nullptr;
  // The neighbours right of the last column and below the last row are outside the buffer; they
  // count as 0 instead of being read.
  const auto sample = [&](int32_t x, int32_t y, int32_t ch) -> int32_t {
    if (x >= iw || y >= ih) return 0;
    return rows[y][static_cast<size_t>(x) * C + ch];
  };
  for (int32_t y = 0; y < oh; ++y) {
    uint8_t* o = SL(&out, y);
    const double v = static_cast<double>(y) / oh;
    for (int32_t x = 0; x < ow; ++x) {
      const double u = static_cast<double>(x) / ow;
      const double den = g * u + h * v + 1;
      const double px = (a * u + b * v + c) / den;
      const double py = (d * u + e * v + f) / den;
      const int32_t ix = Trunc(px), iy = Trunc(py);
      uint8_t* q = o + static_cast<size_t>(x) * C;
      if (!std::isfinite(px) || !std::isfinite(py) || ix < 0 || iy < 0 || ix >= iw || iy >= ih) {
        std::memset(q, 0, C);
        // The channel is made at the first pixel that falls outside the picture, so an output
        // without such pixels gets none here. The row pointers are fetched again after the call
        // rather than kept across it.
        if (!alpha) {
          alpha = out.AlphaChannel();
          o = SL(&out, y);
          q = o + static_cast<size_t>(x) * C;
        }
        SL(alpha, y)[x] = 0;
        continue;
      }
      for (int32_t ch = 0; ch < C; ++ch)
        q[ch] = static_cast<uint8_t>(std::clamp(
            IEBilinear(px, py, sample(ix, iy, ch), sample(ix + 1, iy, ch), sample(ix, iy + 1, ch),
                       sample(ix + 1, iy + 1, ch)),
            0, 255));
    }
  }
  IEPutResult(Bitmap, &out);
  if (Bitmap->HasAlphaChannel()) Bitmap->AlphaChannel()->SyncFull();
}

// Compares channel by channel, limit included: with a tolerance of 10, 100 matches 110 but not
// 111. A negative tolerance matches nothing.
bool IERGBColorsMatch(const TRGB& a, const TRGB& b, int32_t Tolerance) {
  return std::abs(a.r - b.r) <= Tolerance && std::abs(a.g - b.g) <= Tolerance && std::abs(a.b - b.b) <= Tolerance;
}

namespace {
// Row y of a buffer as TRGB values, whatever its format.
void ReadRGBRow(TIEBitmap* bmp, int32_t y, std::vector<TRGB>& out) {
  const int32_t W = bmp->Width();
  out.resize(W);
  if (bmp->PixelFormat() == ie24RGB) {
    // Relies on TRGB being three bytes in the channel order of the buffer.
    std::memcpy(out.data(), SL(bmp, y), static_cast<size_t>(W) * 3);
    return;
  }
  for (int32_t x = 0; x < W; ++x) out[x] = bmp->GetPixels(x, y);
}
}  // namespace

// Finds the smallest rectangle, ends included, around the pixels that differ from Background by
// more than Tolerance. A differing block over columns 3 to 5 and rows 2 to 7 gives 3, 2, 5, 7.
TRect IEAutoCrop(TIEBitmap* Bitmap, int32_t Tolerance, TRGB Background) {
  if (!Bitmap || Bitmap->IsEmpty()) return TRect(0, 0, -1, -1);
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  TIEAccessScope acc(Bitmap, TIEDataAccess{iedRead});
  std::vector<TRGB> row;
  const auto firstMismatch = [&](int32_t y) {
    ReadRGBRow(Bitmap, y, row);
    for (int32_t x = 0; x < W; ++x)
      if (!IERGBColorsMatch(row[x], Background, Tolerance)) return x;
    return -1;
  };
  int32_t x1 = 0, y1 = 0;
  bool found = false;
  for (int32_t y = 0; y < H && !found; ++y) {
    const int32_t p = firstMismatch(y);
    if (p >= 0) {
      y1 = y;
      x1 = p;
      found = true;
    }
  }
  // Rows above y1 hold no differing pixel, so the search for the left edge can start there.
  for (int32_t y = y1; y < H; ++y) {
    const int32_t p = firstMismatch(y);
    if (p >= 0) x1 = std::min(x1, p);
  }
  int32_t x2 = x1;
  for (int32_t y = y1; y < H; ++y) {
    ReadRGBRow(Bitmap, y, row);
    // Going from the right, the first mismatch is the row's last one; nothing left of x1 can
    // differ.
    for (int32_t x = W - 1; x >= x1; --x)
      if (!IERGBColorsMatch(row[x], Background, Tolerance)) {
        x2 = std::max(x2, x);
        break;
      }
  }
  int32_t y2 = H - 1;
  for (int32_t y = H - 1; y >= 0; --y)
    if (firstMismatch(y) >= 0) {
      y2 = y;
      break;
    }
  return TRect(x1, y1, x2, y2);
}

// Judges each row and column by its summed brightness against the average sum, and keeps the span
// between the first and last places where two neighbours both come close to that average.
TRect IEAutoCrop2(TIEBitmap* bitmap, double BorderRate) {
  if (!bitmap || bitmap->IsEmpty()) return TRect(0, 0, -1, -1);
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (!(BorderRate > 0)) return TRect(0, 0, W - 1, H - 1);
  std::vector<int64_t> rows(H, 0), cols(W, 0);
  {
    TIEAccessScope acc(bitmap, TIEDataAccess{iedRead});
    std::vector<TRGB> row;
    for (int32_t y = 0; y < H; ++y) {
      ReadRGBRow(bitmap, y, row);
      for (int32_t x = 0; x < W; ++x) {
        const int32_t v = (row[x].r + row[x].g + row[x].b) / 3;
        rows[y] += v;
        cols[x] += v;
      }
    }
  }
  double rows_media = 0, cols_media = 0;
  for (auto v : rows) rows_media += static_cast<double>(v);
  for (auto v : cols) cols_media += static_cast<double>(v);
  rows_media /= H;
  cols_media /= W;
  // A larger rate narrows the band: an average of 1000 with rate 4 accepts sums strictly between
  // 750 and 1250.
  const auto near = [](int64_t v, double media, double rate) { return std::fabs(v - media) < media / rate; };
  const auto scan = [&](const std::vector<int64_t>& s, double media, int32_t n, int32_t& lo, int32_t& hi) {
    // Without a matching pair lo stays n - 1 and hi 0, an inverted range for n > 1 that
    // TDuvarEzProc::Crop refuses. Sums of 0, 0, 90, 90, 90, 90 average 60; at rate 1.5 the band is
    // 40 wide each way, so lo is 2 and hi is 5.
    lo = n - 1;
    for (int32_t i = 0; i <= n - 2; ++i)
      if (near(s[i], media, BorderRate) && near(s[i + 1], media, BorderRate)) {
        lo = i;
        break;
      }
    hi = 0;
    for (int32_t i = n - 1; i >= 1; --i)
      if (near(s[i], media, BorderRate) && near(s[i - 1], media, BorderRate)) {
        hi = i;
        break;
      }
  };
  int32_t x1, x2, y1, y2;
  scan(cols, cols_media, W, x1, x2);
  scan(rows, rows_media, H, y1, y2);
  return TRect(x1, y1, x2, y2);
}

// Any alpha value above 0 counts as visible. Without an alpha channel the whole picture is
// returned.
TRect IEGetVisibleArea(TIEBitmap* bitmap, const TIEProgressEvent&, TObject*) {
  if (!bitmap) return TRect(0, 0, -1, -1);
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  TRect r(0, 0, W - 1, H - 1);
  if (!bitmap->HasAlphaChannel() || W <= 0 || H <= 0) return r;
  TIEBitmap* a = bitmap->AlphaChannel();
  // One pass collects which rows and columns hold a visible pixel.
  std::vector<uint8_t> colVis(W, 0), rowVis(H, 0);
  TIEAccessScope acc(a, TIEDataAccess{iedRead});
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* p = SL(a, y);
    for (int32_t x = 0; x < W; ++x)
      if (p[x]) {
        colVis[x] = 1;
        rowVis[y] = 1;
      }
  }
  while (r.Left < W && !colVis[r.Left]) ++r.Left;
  while (r.Right >= 0 && !colVis[r.Right]) --r.Right;
  while (r.Top < H && !rowVis[r.Top]) ++r.Top;
  while (r.Bottom >= 0 && !rowVis[r.Bottom]) --r.Bottom;
  // With no visible pixel the edges run past each other, giving W, H, -1, -1, so callers must
  // expect an inverted rectangle.
  return r;
}
