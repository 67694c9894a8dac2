// Bump mapping, motion blur and Gaussian noise.
#include "imaging/proc/effects/iebumpblur.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "platform/core/Random.h"

using namespace ietone;

// ---- bump mapping -------------------------------------------------------------------------------------------

void _BumpMapping(TIEBitmap* bitmap, int32_t LightX, int32_t LightY, int32_t LampX, int32_t LampY, int32_t pcf,
                  TRGB Color, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TProgressRec& Progress) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB || LampX == 0 || LampY == 0) return;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return;
  // Light map: 256 at the centre falling to 0 at distance 1; the centre's 256 wraps to 0 as a byte and is
  // replaced by the mean of two diagonal neighbours.
  std::vector<uint8_t> M(256 * 256);
  for (int u = 0; u < 256; ++u)
    for (int v = 0; v < 256; ++v) {
      const double du = (u - 128) / 128.0, dv = (v - 128) / 128.0;
      const double d = std::sqrt(du * du + dv * dv);
      M[size_t(u) * 256 + size_t(v)] = static_cast<uint8_t>(Trunc(std::max(0.0, 1 - d) * 256));
    }
  M[128 * 256 + 128] = static_cast<uint8_t>((M[129 * 256 + 129] + M[127 * 256 + 127]) / 2);
  // Height map of the rectangle (indices relative to its corner).
  const int32_t w = sp.xe - sp.x1, h = sp.ye - sp.y1;
  std::vector<uint8_t> Hm(static_cast<size_t>(w) * static_cast<size_t>(h));
  const TGrayCoefs k = ReadGrayCoefs();
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* p = static_cast<const TRGB*>(bitmap->GetScanLine(sp.y1 + y)) + sp.x1;
    uint8_t* hr = Hm.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x) hr[x] = GrayIndex(p[x].r, p[x].g, p[x].b, k);
  }
  const double kp = pcf / 100.0, ks = (100 - static_cast<double>(pcf)) / 100.0;
  const double fr = Color.r / 255.0, fg = Color.g / 255.0, fb = Color.b / 255.0;
  // The lamp's term of each column does not depend on the row.
  std::vector<int64_t> lampX(static_cast<size_t>(w));
  for (int32_t x = 0; x < w; ++x)
    lampX[size_t(x)] = Trunc64(static_cast<double>(int64_t(sp.x1) + x - LightX) / LampX * 128);
  auto H = [&](int32_t y, int32_t x) { return int32_t(Hm[static_cast<size_t>(y) * static_cast<size_t>(w) + size_t(x)]); };
  TRectProgress pr(Progress.fOnProgress, Progress.Sender, sp.y1, sp.ye - 1);
  for (int32_t y = 0; y < h; ++y) {
    const int64_t lampY = Trunc64(static_cast<double>(int64_t(sp.y1) + y - LightY) / LampY * 128);
    TRGB* p = static_cast<TRGB*>(bitmap->GetScanLine(sp.y1 + y)) + sp.x1;
    // The row above the rectangle's first is not in the height map: its own first row stands for it.
    const int32_t yu = std::max(y - 1, 0), yd = std::min(y + 1, h - 1);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t dx = H(y, std::min(x + 1, w - 1)) - H(y, std::max(x - 1, 0));
      const int32_t dy = H(yd, x) - H(yu, x);
      const int lx = ClampByte(dx + 128 - lampX[size_t(x)]);
      const int ly = ClampByte(dy + 128 - lampY);
      const double s = M[size_t(lx) * 256 + size_t(ly)] * ks;
      TRGB& c = p[x];
      c.r = ClampByte(Round64(c.r * kp + s * fr));
      c.g = ClampByte(Round64(c.g * kp + s * fg));
      c.b = ClampByte(Round64(c.b * kp + s * fb));
    }
    pr.Row(sp.y1 + y);
  }
}

// ---- motion blur ----------------------------------------------------------------------------------------------

namespace {

// Taps beyond this many with a weight above zero would make the blur run for hours; such a request
// leaves the picture unchanged.
constexpr int64_t kMaxTaps = 1 << 16;

struct TTaps {
  std::vector<double> w;       // normalised weights, trailing zero weights dropped
  std::vector<double> dx, dy;  // offsets of each tap from the pixel
};

// False when the taps would be too many.
bool MakeTaps(double angle, int32_t radius, int32_t sigma, TTaps& t) {
  const int64_t n = std::max<int64_t>(2 * int64_t(radius) + 1, 3);
  const double norm = std::sqrt(2 * std::numbers::pi) * sigma, q = 18.0 * sigma * sigma;
  // The Gaussian falls monotonically: once a term underflows to 0 every later one does, and taps holding
  // only zero terms add nothing to either sum.
  std::vector<double> w;
  for (int64_t h = 0; h < 3 * n; ++h) {
    const double term = std::exp(-static_cast<double>(h) * static_cast<double>(h) / q) / norm;
    if (term == 0) break;
    const size_t k = static_cast<size_t>(h / 3);
    if (k >= w.size()) {
      if (static_cast<int64_t>(k) >= kMaxTaps) return false;
      w.push_back(0);
    }
    w[k] += term;
  }
  double sum = 0;
  for (double v : w) sum += v;
  if (sum > 0)
    for (double& v : w) v /= sum;
  const double a = angle * std::numbers::pi / 180;
  const double m = Round64(std::sin(a) * static_cast<double>(n)), o = Round64(std::cos(a) * static_cast<double>(n));
  const double len = std::sqrt(m * m + o * o);
  if (!(len > 0)) return false;
  t.w = std::move(w);
  t.dx.resize(t.w.size());
  t.dy.resize(t.w.size());
  for (size_t k = 0; k < t.w.size(); ++k) {
    t.dx[k] = static_cast<double>(k) * o / len;
    t.dy[k] = static_cast<double>(k) * m / len;
  }
  return true;
}

// Blurs one buffer of ch bytes per pixel (1 or 3). The source is copied first, so every tap reads the
// original values and the result goes straight into the rows.
void BlurPlanes(TIEBitmap* b, int ch, const TTaps& t, const TIEProgressEvent& OnProgress, TObject* Sender) {
  const int32_t w = b->Width(), h = b->Height();
  const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(ch);
  std::vector<uint8_t> src(rowBytes * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y)
    std::copy_n(static_cast<const uint8_t*>(b->GetScanLine(y)), rowBytes, src.data() + rowBytes * size_t(y));
  const size_t n = t.w.size();
  std::vector<const uint8_t*> rows(n);
  for (int32_t y = 0; y < h; ++y) {
    for (size_t k = 0; k < n; ++k)
      rows[k] = src.data() + rowBytes * static_cast<size_t>(std::clamp<int64_t>(Round64(y + t.dy[k]), 0, h - 1));
    uint8_t* d = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) {
      double acc[3] = {0, 0, 0}, ws = 0;
      for (size_t k = 0; k < n; ++k) {
        const size_t sx = static_cast<size_t>(std::clamp<int64_t>(Round64(x + t.dx[k]), 0, w - 1));
        const uint8_t* s = rows[k] + sx * static_cast<size_t>(ch);
        const double wk = t.w[k];
        for (int c = 0; c < ch; ++c) acc[c] += wk * s[c];
        ws += wk;
      }
      for (int c = 0; c < ch; ++c) d[size_t(x) * size_t(ch) + size_t(c)] = ClampByte(Trunc64(ws > 1e-6 ? acc[c] / ws : acc[c]));
    }
    if (OnProgress) OnProgress(Sender, h > 1 ? Trunc(static_cast<double>(y) / (h - 1) * 100) : 100);
  }
}

}  // namespace

void IEMotionBlur(TIEBitmap* bitmap, double angle, int32_t radius, int32_t sigma, const TIEProgressEvent& OnProgress,
                  TObject* Sender) {
  if (!bitmap || sigma < 1 || !std::isfinite(angle)) return;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  if (pf != ie8g && pf != ie24RGB) return;
  if (bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  TTaps t;
  if (!MakeTaps(angle, radius, sigma, t)) return;
  BlurPlanes(bitmap, pf == ie24RGB ? 3 : 1, t, OnProgress, Sender);
  if (bitmap->HasAlphaChannel()) BlurPlanes(bitmap->AlphaChannel(), 1, t, {}, nullptr);
}

// ---- Gaussian noise ---------------------------------------------------------------------------------------------

double IERandG(double mean, double stdDev) {
  double u, v, s;
  do {
    u = 2 * ::Random() - 1;
    v = 2 * ::Random() - 1;
    s = v * v + u * u;
  } while (s >= 1 || s == 0);  // s = 0 would divide by zero
  return u * std::sqrt(-2 * std::log(s) / s) * stdDev + mean;
}

void IERandom(TIEBitmap* bitmap, double mean, double stdDev, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
              const TIEProgressEvent&, TObject*) {
  if (!bitmap) return;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  if (pf != ie24RGB && pf != ie8g && pf != ie1g) return;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return;
  auto level = [&] { return ClampByte(Round64(IERandG(mean, stdDev) * 255)); };
  for (int32_t y = sp.y1; y < sp.ye; ++y) {
    uint8_t* r = static_cast<uint8_t*>(bitmap->GetScanLine(y));
    for (int32_t x = sp.x1; x < sp.xe; ++x) {
      if (pf == ie24RGB) {
        TRGB& c = reinterpret_cast<TRGB*>(r)[x];
        c.r = level();
        c.g = level();
        c.b = level();
      } else if (pf == ie8g) {
        r[x] = level();
      } else {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        if (IERandG(mean, stdDev) > 0.5)
          r[x >> 3] |= bit;
        else
          r[x >> 3] &= static_cast<uint8_t>(~bit);
      }
    }
  }
}
