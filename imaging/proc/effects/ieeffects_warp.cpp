// Red-eye desaturation and the field-warp morph frames.
#include <algorithm>
#include <cmath>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/effects/ieeffects.h"
#include "imaging/proc/resample/ieresample_internal.h"

using namespace ieinternal;

// ---- red eyes -------------------------------------------------------------------------------------------------

void _IERemoveRedEyes(TIEBitmap* bitmap, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2,
                      const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t X1 = std::max(0, fSelx1), Y1 = std::max(0, fSely1);
  const int32_t X2 = std::min(fSelx2, bitmap->Width()), Y2 = std::min(fSely2, bitmap->Height());
  const double per = 100.0 / (double(Y2) - fSely1 - 1 + 0.5);
  for (int32_t y = Y1; y < Y2; ++y) {
    TRGB* row = static_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = X1; x < X2; ++x) {
      TRGB& p = row[x];
      // At least 1, so a pixel without green and blue does not divide by zero below.
      const double s = std::max(1, p.g + p.b);
      const double ratio = p.g >= 2 ? double(p.b) / p.g : double(p.b);
      const double w = std::clamp(std::sqrt(ratio), 0.5, 1.5);
      // Red against green plus blue, weighted by the blue to green balance. Red 200, green 150,
      // blue 120 gives about 0.66 and is left alone.
      const double nrv = w * p.r / s;
      if (nrv <= 0.7) continue;
      // Past the 0.7 threshold o stays below 1, so t only darkens and the results fit a byte. Red
      // 200 with green and blue 50 has nrv 2 and o 0.025, and becomes red 0, green 38, blue 25.
      const double o = std::max(0.0, 1.775 - (0.75 * nrv + 0.25));
      const double t = o * o;
      p.r = static_cast<uint8_t>(Round(p.r * t));
      p.b = static_cast<uint8_t>(Round(p.b * (1 - (1 - t) / 2)));
      p.g = static_cast<uint8_t>(Round(p.g * (1 - (1 - t) / 4)));
    }
    if (fOnProgress) fOnProgress(Sender, Trunc((y - fSely1 + 1) * per));
  }
}

// ---- field warp -----------------------------------------------------------------------------------------------

namespace {

// A directed line from P to Q, with direction and lengths worked out once because the warp needs
// them for every pixel.
struct TWarpLine {
  double px, py, qx, qy, dx, dy, len2, len;
};

TWarpLine MakeLine(double px, double py, double qx, double qy) {
  TWarpLine l{px, py, qx, qy, qx - px, qy - py, 0, 0};
  l.len2 = l.dx * l.dx + l.dy * l.dy;
  l.len = std::sqrt(l.len2);
  return l;
}

TWarpLine FromTIELine(const TIELine& l) { return MakeLine(l.P.X, l.P.Y, l.Q.X, l.Q.Y); }

// The frame line at fraction f between a source and a destination line.
TWarpLine Between(const TWarpLine& s, const TWarpLine& d, double f) {
  // The ends move independently, so two good lines can shrink to a point midway: (0,0)-(10,0)
  // going to (10,0)-(0,0) has both ends at (5,0) at f 0.5. That is why frame lines need their own
  // length check.
  return MakeLine(s.px + f * (d.px - s.px), s.py + f * (d.py - s.py), s.qx + f * (d.qx - s.qx),
                  s.qy + f * (d.qy - s.qy));
}

// A line without length would divide by zero in every pixel.
bool HasLength(const TWarpLine& l) { return l.len2 > 0 && std::isfinite(l.len2); }

}  // namespace

// Appends num_frames - 1 pictures at fractions f / num_frames, so 4 frames give 0.25, 0.5 and
// 0.75. For each output pixel the lines vote on a position, and only the source picture is
// sampled.
void IEFields_warp(TIEBitmap* source, std::span<const TIELine> asource_lines, std::span<const TIELine> adest_lines,
                   int32_t num_lines, int32_t num_frames, std::vector<std::unique_ptr<TIEBitmap>>& outimages) {
  if (!source || source->IsEmpty() || source->PixelFormat() != ie24RGB) return;
  // The test for below 1 comes first, so a negative count never reaches the size_t conversions.
  if (num_lines < 1 || num_lines > 100 || size_t(num_lines) > asource_lines.size() ||
      size_t(num_lines) > adest_lines.size() || num_frames < 2)
    return;
  const int32_t W = source->Width(), H = source->Height();
  std::vector<TWarpLine> src(num_lines), dst(num_lines);
  for (int32_t i = 0; i < num_lines; ++i) {
    src[i] = FromTIELine(asource_lines[i]);
    dst[i] = FromTIELine(adest_lines[i]);
  }
  const auto frameLines = [&](int32_t f, std::vector<TWarpLine>& out) {
    const double fraction = double(f) / num_frames;
    for (int32_t i = 0; i < num_lines; ++i) out[i] = Between(src[i], dst[i], fraction);
  };
  // Every frame's lines are checked before any frame is made, so a refused morph appends nothing.
  for (int32_t i = 0; i < num_lines; ++i)
    if (!HasLength(src[i]) || !HasLength(dst[i])) return;
  std::vector<TWarpLine> lines(num_lines);
  for (int32_t f = 1; f < num_frames; ++f) {
    frameLines(f, lines);
    for (const TWarpLine& l : lines)
      if (!HasLength(l)) return;
  }

  TIEAccessScope acc(source, TIEDataAccess{iedRead});
  TIEHeldRows rows(source);
  // Finished frames wait here, so an allocation that raises midway leaves outimages as it was.
  std::vector<std::unique_ptr<TIEBitmap>> made;
  for (int32_t f = 1; f < num_frames; ++f) {
    auto out = std::make_unique<TIEBitmap>();
    IEAllocateOrRaise(out.get(), W, H, ie24RGB);
    frameLines(f, lines);
    for (int32_t y = 0; y < H; ++y) {
      TRGB* orow = static_cast<TRGB*>(out->GetScanLine(y));
      for (int32_t x = 0; x < W; ++x) {
        double sum_x = 0, sum_y = 0, weight_sum = 0;
        for (int32_t i = 0; i < num_lines; ++i) {
          const TWarpLine& l = lines[i];
          const TWarpLine& s = src[i];
          const double ox = x - l.px, oy = y - l.py;
          // u is the place along the frame line, 0 at P and 1 at Q, and v the signed distance from
          // it in pixels. For the line (0,0)-(10,0), pixel (5,3) has u 0.5 and v 3.
          const double u = (ox * l.dx + oy * l.dy) / l.len2;
          const double v = (l.dx * oy - ox * l.dy) / l.len;
          double distance;
          if (u <= 0)
            distance = std::sqrt(ox * ox + oy * oy);
          else if (u >= 1)
            distance = std::sqrt((x - l.qx) * (x - l.qx) + (y - l.qy) * (y - l.qy));
          else
            distance = std::fabs(v);
          // The same u and v are laid off from the source line: u scales with its length, v stays
          // in pixels. With source line (0,0)-(0,10), pixel (5,3) lands on (-3,5).
          const double sx = s.px + u * s.dx - v * s.dy / s.len;
          const double sy = s.py + u * s.dy + v * s.dx / s.len;
          // Long and near lines pull hardest. The 0.001 keeps a pixel lying on the line from
          // dividing by zero.
          const double wr = std::pow(l.len, 0.75) / (0.001 + distance);
          const double weight = wr * wr;
          sum_x += (sx - x) * weight;
          sum_y += (sy - y) * weight;
          weight_sum += weight;
        }
        double fx = x + sum_x / weight_sum + 0.5, fy = y + sum_y / weight_sum + 0.5;
        // Sums that overflowed leave the pixel at its own position, before anything non-finite
        // reaches the integer conversion.
        if (!std::isfinite(fx)) fx = x;
        if (!std::isfinite(fy)) fy = y;
        const int32_t sxi = std::clamp(Trunc(fx), 0, W - 1), syi = std::clamp(Trunc(fy), 0, H - 1);
        orow[x] = reinterpret_cast<const TRGB*>(rows[syi])[sxi];
      }
    }
    made.push_back(std::move(out));
  }
  for (auto& m : made) outimages.push_back(std::move(m));
}
