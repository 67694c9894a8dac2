// Vectorising: the selection is magnified into a map of 2-bit cells with an empty border of two cells,
// its border cells are traced with the magic wand's tracer, and each chain, brought back to pixel scale,
// gives a polygon with a vertex wherever the direction changes.
#include "imaging/proc/analysis/ievectorize.h"

#include <algorithm>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/analysis/ietrace_internal.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iesettings.h"

using ietrace::TCellMap;

namespace {

// The magnified map is refused beyond this many bytes.
constexpr int64_t kMaxMapBytes = int64_t(256) << 20;

}  // namespace

TIEChainCode::TIEChainCode(int32_t aSCALE) : SCALE(aSCALE), fCode(512, '\0') {}

void TIEChainCode::add(char c) {
  // One byte is for the code and one for the NUL, so the add that finds alength at 511 of 512
  // doubles the buffer first.
  if (length - alength < 2) {
    length *= 2;
    fCode.resize(size_t(length), '\0');
  }
  fCode[size_t(alength++)] = c;
  fCode[size_t(alength)] = '\0';
}

// Walks the chain greedily, trying a run of SCALE codes, then SCALE - 1, then a single code. A
// side of 3 pixels at scale 4 is 12 cells and so 11 steps: two runs of 4 give two codes and the
// last 3 vanish, which is the distance from the first pixel to the third.
std::unique_ptr<TIEChainCode> TIEChainCode::postProcess() const {
  auto r = std::make_unique<TIEChainCode>(SCALE);
  const int32_t S = std::max(1, SCALE);
  auto equalRun = [&](int32_t i, int32_t n) {
    if (n < 1 || int64_t(i) + n > alength) return false;
    for (int32_t k = 1; k < n; ++k)
      if (fCode[size_t(i + k)] != fCode[size_t(i)]) return false;
    return true;
  };
  for (int32_t i = 0; i < alength;) {
    if (equalRun(i, S)) {
      r->add(fCode[size_t(i)]);
      i += S;
    } else if (S > 1 && equalRun(i, S - 1)) {
      i += S - 1;
    } else {
      // Shorter runs, such as the single diagonal step at a corner at scale 4, are kept code by
      // code.
      r->add(fCode[size_t(i)]);
      ++i;
    }
  }
  return r;
}

std::vector<TPoint> IEVectorize(TIEMask* mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t SCALE) {
  std::vector<TPoint> out;
  const int64_t S = std::max(1, SCALE);
  if (!mask || x2 < x1 || y2 < y1) {
    out.push_back(IEVectorizeSeparator);
    return out;
  }
  // The 4 extra cells are the two empty ones on each side: 10 pixels at scale 4 need 44 cells.
  // They let area at the edge of the range find empty neighbours.
  const int64_t W = S * (int64_t(x2) - x1 + 1) + 4, H = S * (int64_t(y2) - y1 + 1) + 4;
  // Four cells share a byte, and the bound is tested before the map is allocated.
  if ((W + 3) / 4 * H > kMaxMapBytes) {
    out.push_back(IEVectorizeSeparator);
    return out;
  }
  TCellMap m(W, H);
  // Magnify: the mask answers 0 outside itself.
  for (int32_t y = y1; y <= y2; ++y)
    for (int32_t x = x1; x <= x2; ++x) {
      if (mask->GetPixel(x, y) == 0) continue;
      const int64_t cx = S * (int64_t(x) - x1) + 2, cy = S * (int64_t(y) - y1) + 2;
      for (int64_t yy = cy; yy < cy + S; ++yy)
        for (int64_t xx = cx; xx < cx + S; ++xx) m.Set(xx, yy, 1);
    }
  // Border: area cells with an empty cell beside them (cells turned 2 are still not empty).
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      if (m.Get(x, y) != 0 &&
          (m.Get(x - 1, y) == 0 || m.Get(x + 1, y) == 0 || m.Get(x, y - 1) == 0 || m.Get(x, y + 1) == 0))
        m.Set(x, y, 2);

  // Tracing turns 2 into 3 and makes no new 2, so rows above the last start stay exhausted and the
  // search can resume there.
  int64_t searchRow = 0;
  for (;;) {
    int64_t sx = -1, sy = -1;
    for (int64_t y = searchRow; y < H && sx < 0; ++y)
      for (int64_t x = 1; x < W; ++x)
        if (m.Get(x, y) == 2) {
          sx = x, sy = y;
          break;
        }
    if (sx < 0) break;
    // The same row is searched again, as it may hold the start of another outline.
    searchRow = sy;
    TIEChainCode chain(static_cast<int32_t>(S));
    // The start cell is marked 3 even when it has no border neighbour, so every round uses up at
    // least one cell and the loop ends.
    ietrace::TraceBorder(m, sx, sy, 2, 3, [&](int c) { chain.add(static_cast<char>('0' + c)); });
    const auto simple = chain.postProcess();
    out.push_back(IEVectorizeSeparator);
    // Undoes the magnification: at scale 4 with x1 = 0, cell 14 gives (14 - 2) / 4 = pixel 3.
    TPoint P(static_cast<int32_t>((sx - 2) / S + x1), static_cast<int32_t>((sy - 2) / S + y1));
    const char* c = simple->code();
    const int32_t n = simple->alength;
    // A chain that vanished at pixel scale (an object of a pixel or so) is its start pixel.
    if (n == 0) out.push_back(P);
    for (int32_t i = 0; i < n; ++i) {
      // P is stored before the step is taken, so a vertex is where the new direction begins. From
      // (0, 0) the chain 006644 gives (0, 0), (2, 0), (2, 2) and, for the last code, (1, 2).
      if (i == 0 || i == n - 1 || c[i] != c[i - 1]) out.push_back(P);
      const int d = c[i] - '0';
      P.X += ietrace::kCodeX[d];
      P.Y += ietrace::kCodeY[d];
    }
  }
  out.push_back(IEVectorizeSeparator);
  return out;
}

// Paints a mask in which the background is selected and the objects are holes, outlines it with
// IEVectorize, and turns each polygon into a box. Boxes that match are merged until none do, then
// moved from outline to object size.
std::vector<TRect> IESeparateObjects(TIEBitmap* bitmap, bool MergeCommonAreas, int32_t Quality,
                                     bool UseBackgroundRange, TRGB BackgroundColorBegin, TRGB BackgroundColorEnd) {
  std::vector<TRect> rects;
  if (!bitmap) return rects;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0) return rects;
  // Background and a one-pixel frame are 255 (the traced area), objects 0 (its holes).
  TIEMask mask;
  // The one-pixel frame closes the background around objects that touch the picture's edge, so
  // they still become holes.
  mask.AllocateBits(w + 2, h + 2, 8);
  mask.Fill(255);
  const auto& s = IEGlobalSettings();
  const int32_t kr = s.RedToGrayCoef, kg = s.GreenToGrayCoef, kb = s.BlueToGrayCoef;
  auto gray = [&](const TRGB& c) { return (c.r * kr + c.g * kg + c.b * kb) / 100; };
  const TIEPixelFormat pf = bitmap->PixelFormat();
  int32_t threshold = 0;
  if (pf == ie24RGB && !UseBackgroundRange) {
    int32_t R = 0, G = 0, B = 0;
    _GetMediaContrastRGB(bitmap, R, G, B);
    // The braces fill TRGB in the order blue, green, red.
    threshold = gray(TRGB{uint8_t(B), uint8_t(G), uint8_t(R)});
  }
  const TRGB& lo = BackgroundColorBegin;
  const TRGB& hi = BackgroundColorEnd;
  for (int32_t y = 0; y < h; ++y) {
    // Skips the frame's row and column, so bitmap pixel (x, y) lands on mask pixel (x + 1, y + 1).
    uint8_t* d = mask.GetScanLine(y + 1) + 1;
    if (pf == ie1g) {
      const auto* r = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x) d[x] = (r[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else if (pf == ie24RGB) {
      const auto* r = static_cast<const TRGB*>(bitmap->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x) {
        const TRGB& c = r[x];
        bool bg;
        if (UseBackgroundRange)
          bg = lo.r <= c.r && c.r <= hi.r && lo.g <= c.g && c.g <= hi.g && lo.b <= c.b && c.b <= hi.b;
        else
          bg = gray(c) >= threshold;
        d[x] = bg ? 255 : 0;
      }
    } else {
      // Other formats ignore the colour range and use a fixed limit: grey 200 and above is
      // background.
      for (int32_t x = 0; x < w; ++x) d[x] = gray(bitmap->GetPixels(x, y)) > 199 ? 255 : 0;
    }
  }
  const int32_t mw = w + 2, mh = h + 2;
  const std::vector<TPoint> pts = IEVectorize(&mask, 0, 0, mw - 1, mh - 1, Quality);

  auto matches = [&](const TRect& a, const TRect& b) {
    if (MergeCommonAreas) return _RectXRect(a.Left, a.Top, a.Right, a.Bottom, b.Left, b.Top, b.Right, b.Bottom);
    // Tried both ways round, so the answer does not depend on which box was found first.
    return _RectPRect(a.Left, a.Top, a.Right, a.Bottom, b.Left, b.Top, b.Right, b.Bottom) == 2 ||
           _RectPRect(b.Left, b.Top, b.Right, b.Bottom, a.Left, a.Top, a.Right, a.Bottom) == 2;
  };
  auto unite = [](TRect& a, const TRect& b) {
    a = TRect(std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
              std::max(a.Bottom, b.Bottom));
  };
  size_t i = 0;
  while (i < pts.size()) {
    if (pts[i] == IEVectorizeSeparator) {
      ++i;
      continue;
    }
    size_t j = i;
    TRect box(pts[i].X, pts[i].Y, pts[i].X, pts[i].Y);
    for (; j < pts.size() && pts[j] != IEVectorizeSeparator; ++j)
      unite(box, TRect(pts[j].X, pts[j].Y, pts[j].X, pts[j].Y));
    const size_t count = j - i;
    i = j;
    if (count <= 3) continue;
    // The mask's own outer edge is traced as well, and a box spanning the whole mask is left out.
    if (box.Left == 0 && box.Top == 0 && box.Right == mw - 1 && box.Bottom == mh - 1) continue;
    auto it = std::find_if(rects.begin(), rects.end(), [&](const TRect& r) { return matches(r, box); });
    if (it != rects.end())
      unite(*it, box);
    else
      rects.push_back(box);
  }
  // A box that grows may now match one it was compared with earlier, so passes repeat until one
  // merges nothing. Each merge removes a box, so this ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t a = 0; a < rects.size(); ++a)
      for (size_t b = a + 1; b < rects.size();) {
        if (matches(rects[a], rects[b])) {
          unite(rects[a], rects[b]);
          rects.erase(rects.begin() + std::ptrdiff_t(b));
          changed = true;
          // The grown box a is compared again with all later boxes.
          b = a + 1;
        } else {
          ++b;
        }
      }
  }
  std::vector<TRect> result;
  for (TRect r : rects) {
    // Boxes less than two steps wide or high would end up with Right below Left or Bottom below
    // Top after the subtraction.
    if (r.Left >= r.Right - 1 || r.Top >= r.Bottom - 1) continue;
    // The outline runs on the background pixels around the object. At scale 4, columns 10 to 19
    // are mask columns 11 to 20, outlined at 10 and 21: Left is already right, and Right needs 2
    // taken off to give 19.
    r.Right -= 2;
    r.Bottom -= 2;
    result.push_back(r);
  }
  return result;
}
