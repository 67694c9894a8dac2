// The per-format renderers: each turns source pixels into colours, applies the source's display
// adjustments, blends them onto a 24-bit destination and mixes them by transparency, opacity and alpha.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iebitmap_internal.h"
#include "imaging/bitmaps/ieblend.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/extras/ieicc.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"

namespace {

// Everything one rendering call shares between rows.
struct RenderJob {
  TIEBitmap* src;
  TIEBitmap* dst;
  // Null when columns map one to one; the column is then worked out from xSrc and xDst as in
  // SrcCol.
  const int32_t* XLUT;  // source column of each drawn column, from cx1
  const int32_t* YLUT;  // source row of each drawn row, from cy1
  // The drawn rectangle cx1..cx2, cy1..cy2 is in destination pixels with both ends included.
  // Without the tables, a destination column x reads source column x + xSrc - xDst: with xSrc 3
  // and xDst 10, column 12 reads column 5.
  int32_t xSrc, ySrc, xDst, yDst, cx1, cy1, cx2, cy2;
  bool SolidBackground;
  TIERenderOperation op;
  // Alpha form only.
  bool alphaForm;
  // Set by MakeJob only when the source really has an alpha channel; otherwise the alpha form
  // falls back to simAlpha.
  bool UseAlpha;
  int32_t simAlpha;     // the SimAlphaRow value
  // Transparency and opacity are already folded in, so the pixel loop needs one lookup per pixel.
  uint8_t wlut[256];    // weight for each source alpha value
  // Borrowed from the source bitmap. While it is non-null, the row's fetch must write a flag for
  // each pixel, so RenderFormat clears it for formats and settings that do not consult it.
  TIEMask* mask;        // adjustments mask when it selects something, else null
};

// Mixes the blended colour b onto the destination d by weight a: 255 gives b exactly, 0 leaves d.
inline uint8_t AlphaMix(uint8_t d, uint8_t b, int32_t a) {
  // The shift below divides by 256, so full weight needs its own exit: from 0 towards 255 with
  // weight 255 it would stop at 254.
  if (a >= 255) return b;
  if (a <= 0) return d;
  // The difference may be negative and the shift rounds downwards. For d 100, b 50, a 128: -6400
  // >> 8 is -25, giving 75.
  return uint8_t(int32_t(d) + ((int32_t(b) - int32_t(d)) * a >> 8));
}

// Walks the drawn rows. Fetch(sy, n, v, sel) fills n source colours (and, with a mask, the selection
// flags: 0 means the pixel takes neither adjustments nor blending). reuseRows allows copying the
// previous destination row when the source row repeats over a solid background.
template <class Fetch>
void RunRows(RenderJob& j, bool reuseRows, Fetch&& fetch) {
  const int32_t n = j.cx2 - j.cx1 + 1;
  if (n <= 0 || j.cy2 < j.cy1) return;
  // v and b are indexed from 0 for column cx1. b is sized only when there is an operation to blend
  // with.
  std::vector<TRGB> v(static_cast<size_t>(n)), b;
  std::vector<uint8_t> sel;
  if (j.mask) sel.resize(size_t(n));
  if (j.op != ielNormal) b.resize(size_t(n));
  std::vector<uint8_t> prev;
  // The copy takes the whole destination row, including the columns outside cx1..cx2 and the
  // background already mixed in, so it is right only where the background is the same from row to
  // row.
  const bool reuse = reuseRows && j.SolidBackground;
  const int64_t dstRowlen = j.dst->Rowlen();
  if (reuse) prev.resize(size_t(dstRowlen));
  TIEBitmap* alpha = j.UseAlpha ? j.src->GetAlphaChannelOpt() : nullptr;
  int32_t prevSy = -1;
  for (int32_t y = j.cy1; y <= j.cy2; ++y) {
    // YLUT is indexed from the first drawn row, not from destination row 0.
    const int32_t sy = j.YLUT ? j.YLUT[y - j.cy1] : y + j.ySrc - j.yDst;
    uint8_t* drow = static_cast<uint8_t*>(j.dst->GetScanLine(y));
    // The first row must be fetched, as prev holds nothing yet. When YLUT gives 5, 5, 5, source
    // row 5 is fetched once and copied twice; the skip leaves prev and prevSy as they are, so the
    // third row still matches.
    if (reuse && y > j.cy1 && sy == prevSy) {
      std::memcpy(drow, prev.data(), size_t(dstRowlen));
      continue;
    }
    fetch(sy, n, v.data(), j.mask ? sel.data() : nullptr);
    TRGB* d = reinterpret_cast<TRGB*>(drow) + j.cx1;
    // c points at the colours to store: the fetched ones, or the blended ones after an operation.
    const TRGB* c = v.data();
    if (j.op != ielNormal) {
      // The blend works on a copy of the destination, because the alpha forms below still need the
      // unblended pixels in d to mix against.
      std::memcpy(b.data(), d, size_t(n) * 3);
      IEBlendRow(v.data(), b.data(), n, j.op, y);
      // Unselected pixels skip the operation and take their source colour. They are still mixed by
      // alpha below.
      if (j.mask)
        for (int32_t i = 0; i < n; ++i)
          if (!sel[size_t(i)]) b[size_t(i)] = v[size_t(i)];
      c = b.data();
    }
    if (!j.alphaForm) {
      std::memcpy(d, c, size_t(n) * 3);
    } else if (alpha) {
      // The alpha channel is read at the same source row and column as the colour, so it follows
      // the same scaling.
      const uint8_t* arow = static_cast<const uint8_t*>(alpha->GetScanLine(sy));
      for (int32_t i = 0; i < n; ++i) {
        const int32_t sx = j.XLUT ? j.XLUT[i] : j.cx1 + i + j.xSrc - j.xDst;
        const int32_t a = j.wlut[arow[sx]];
        d[i].b = AlphaMix(d[i].b, c[i].b, a);
        d[i].g = AlphaMix(d[i].g, c[i].g, a);
        d[i].r = AlphaMix(d[i].r, c[i].r, a);
      }
    } else {
      // One weight for the row: AlphaMix with its two ends taken out of the loop, so that the loop vectorises.
      const int32_t a = j.simAlpha;
      uint8_t* dp = reinterpret_cast<uint8_t*>(d);
      const uint8_t* cp = reinterpret_cast<const uint8_t*>(c);
      // Full weight copies the row, and weight 0 falls through both branches and leaves the
      // destination untouched, matching the two early exits of AlphaMix.
      if (a >= 255) {
        std::memcpy(dp, cp, size_t(n) * 3);
      } else if (a > 0) {
        for (int32_t i = 0; i < n * 3; ++i)
          dp[i] = uint8_t(int32_t(dp[i]) + ((int32_t(cp[i]) - int32_t(dp[i])) * a >> 8));
      }
    }
    // Saved only after mixing, so that a repeated row receives finished pixels and is not mixed a
    // second time.
    if (reuse) std::memcpy(prev.data(), drow, size_t(dstRowlen));
    prevSy = sy;
  }
}

// i counts from cx1, not from destination column 0. The mask and the source row are both addressed
// with the result.
inline int32_t SrcCol(const RenderJob& j, int32_t i) { return j.XLUT ? j.XLUT[i] : j.cx1 + i + j.xSrc - j.xDst; }

// Range stretch of the buffer (BlackValue .. WhiteValue onto 0 .. 255).
struct Range {
  bool on = false;
  int32_t black = 0, white = 0;
  double range = 0, blackD = 0, whiteD = 0;
  explicit Range(TIEBitmap* s) {
    blackD = s->BlackValue();
    whiteD = s->WhiteValue();
    range = whiteD - blackD;
    // Equal black and white values switch the stretch off, which also keeps Map from dividing by
    // zero; so does a NaN in either value.
    on = range != 0 && !std::isnan(range);
    // The integer formats limit against the truncated bounds, while ie32f uses the doubles, where
    // a fraction matters.
    black = Trunc(blackD);
    white = Trunc(whiteD);
  }
  // With black 50 and white 200, a level of 125 gives 75 / 150 * 255 = 127.5, stored as 127.
  uint8_t Map(int32_t v) const { return IEClampByte(Trunc((ilimit(v, black, white) - black) / range * 255.0)); }
};

// Contrast and channel offsets for 8-bit colour.
struct Adjust8 {
  // Fixed-point factor: 65536 stands for 1.0, as the division in Apply shows.
  int64_t k;
  int32_t off[3];
  explicit Adjust8(TIEBitmap* s) : k(ContrastK(s->Contrast())) {
    off[0] = s->fChannelOffset[0];
    off[1] = s->fChannelOffset[1];
    off[2] = s->fChannelOffset[2];
  }
  // The offset is added before the contrast, so contrast scales it too, and 128 is the level
  // contrast turns around. Level 100 with offset 10 and k 131072 gives (110 - 128) * 2 + 128 = 92.
  // Offset 0 belongs to red and 2 to blue, the reverse of the byte order in memory.
  void Apply(TRGB& p) const {
    p.r = IEClampByte(((int64_t(p.r) + off[0] - 128) * k) / 65536 + 128);
    p.g = IEClampByte(((int64_t(p.g) + off[1] - 128) * k) / 65536 + 128);
    p.b = IEClampByte(((int64_t(p.b) + off[2] - 128) * k) / 65536 + 128);
  }
};

bool Selected(TIEMask* m, int32_t x, int32_t y) { return m->GetPixel(x, y) != 0; }

}  // namespace

// ------------------------------------------------------------------------------------------------------
// Shared dispatch: every plain and alpha renderer builds one job and hands it to the format's row walk.

struct TIEBitmap::RenderParams {
  TIEBitmap* ABitmap;
  const int32_t* XLUT;
  const int32_t* YLUT;
  int32_t xSrc, ySrc, xDst, yDst, cx1, cy1, cx2, cy2, rx, ry;
  bool SolidBackground;
  TIERenderOperation RenderOperation;
  bool alphaForm;
  // Upper limit for the source alpha in MakeJob, and the plain weight when there is no alpha. The
  // plain renderers pass 255.
  int32_t Transparency;
  bool UseAlpha;
  // May be null. Only its first entry is read, as one weight for the whole call.
  const uint8_t* SimAlphaRow;
  double Opacity;
};

namespace {
RenderJob MakeJob(TIEBitmap* src, const TIEBitmap::RenderParams& p) {
  RenderJob j{};
  j.src = src;
  j.dst = p.ABitmap;
  j.XLUT = p.XLUT;
  j.YLUT = p.YLUT;
  j.xSrc = p.xSrc;
  j.ySrc = p.ySrc;
  j.xDst = p.xDst;
  j.yDst = p.yDst;
  j.cx1 = p.cx1;
  j.cy1 = p.cy1;
  j.cx2 = p.cx2;
  j.cy2 = p.cy2;
  j.SolidBackground = p.SolidBackground;
  j.op = p.RenderOperation;
  j.alphaForm = p.alphaForm;
  j.UseAlpha = p.alphaForm && p.UseAlpha && src->GetAlphaChannelOpt() != nullptr;
  // A given SimAlphaRow replaces Transparency and Opacity altogether. Without one, Transparency
  // 200 and Opacity 0.5 give weight 100.
  j.simAlpha = p.SimAlphaRow ? p.SimAlphaRow[0] : Trunc(p.Transparency * p.Opacity);
  j.simAlpha = std::clamp(j.simAlpha, 0, 255);
  const int32_t tr = std::clamp(p.Transparency, 0, 255);
  // Transparency caps the source alpha before opacity scales it. With Transparency 128 and Opacity
  // 0.5, alpha 200 becomes 64 and alpha 60 becomes 30.
  for (int a = 0; a < 256; ++a) j.wlut[a] = uint8_t(std::clamp(Trunc(p.Opacity * std::min(tr, a)), 0, 255));
  TIEMask* m = src->fAdjustmentsMask.get();
  // An empty mask counts as no mask, so adjustments then reach the whole picture instead of none
  // of it.
  j.mask = (m && !m->IsEmpty()) ? m : nullptr;
  return j;
}
}  // namespace

// Each case decides whether the mask matters, then gives RunRows a fetch that turns one source row
// into 24-bit colours. The mask has to be settled before RunRows starts, since that is where the
// flags are allocated.
void TIEBitmap::RenderFormat(const RenderParams& p) {
  RenderJob j = MakeJob(this, p);
  TIEBitmap* s = this;
  switch (fPixelFormat) {
    case ie24RGB: {
      const Range rg(s);
      const bool adjust = fEnableChannelOffset || fContrast != 0 || p.RenderOperation != ielNormal || rg.on;
      // Leaves the selection flags alone, so it must run with j.mask null: the flags would stay 0
      // and RunRows would undo the blend on each pixel.
      const auto plain = [&](int32_t sy, int32_t n, TRGB* v, uint8_t*) {
        const TRGB* row = static_cast<const TRGB*>(s->GetScanLine(sy));
        if (!j.XLUT) {
          std::memcpy(v, row + SrcCol(j, 0), size_t(n) * 3);
        } else {
          for (int32_t i = 0; i < n; ++i) v[i] = row[j.XLUT[i]];
        }
      };
      if (!adjust) {
        j.mask = nullptr;
        RunRows(j, true, plain);
        break;
      }
      // Contrast, offsets and range stretch are per channel: one table each.
      const Adjust8 adj(s);
      // Running each of the 256 levels through Apply and Map once replaces that arithmetic for
      // each pixel with three lookups. The stretch comes after contrast and offset.
      uint8_t lr[256], lg[256], lb[256];
      bool identity = true;
      for (int i = 0; i < 256; ++i) {
        TRGB c{uint8_t(i), uint8_t(i), uint8_t(i)};
        adj.Apply(c);
        lr[i] = rg.on ? rg.Map(c.r) : c.r;
        lg[i] = rg.on ? rg.Map(c.g) : c.g;
        lb[i] = rg.on ? rg.Map(c.b) : c.b;
        // Stays true only if no level changes in any channel, for example when only the fourth
        // channel offset is set, which turns on fEnableChannelOffset but is not used by Apply.
        identity = identity && lr[i] == i && lg[i] == i && lb[i] == i;
      }
      // Tables that change nothing (a blend operation alone): the colours are read as they are, unless
      // the adjustments mask must tell which pixels the blend reaches.
      if (identity && !rg.on && (p.RenderOperation == ielNormal || !j.mask)) {
        j.mask = nullptr;
        RunRows(j, true, plain);
        break;
      }
      RunRows(j, !rg.on, [&](int32_t sy, int32_t n, TRGB* v, uint8_t* sel) {
        const TRGB* row = static_cast<const TRGB*>(s->GetScanLine(sy));
        for (int32_t i = 0; i < n; ++i) {
          const int32_t sx = SrcCol(j, i);
          const TRGB c = row[sx];
          // The assignment is intended: it records the flag for RunRows and tests it at once. The
          // mask is looked up in source coordinates, so a repeated source row has the same
          // selection.
          if (sel && !(sel[i] = Selected(j.mask, sx, sy))) {
            v[i] = c;
            continue;
          }
          v[i] = TRGB{lb[c.b], lg[c.g], lr[c.r]};
        }
      });
      break;
    }
    case ie32RGB: {
      j.mask = nullptr;
      const bool adjust = fEnableChannelOffset || fContrast != 0 || p.RenderOperation != ielNormal;
      const Adjust8 adj(s);
      RunRows(j, true, [&](int32_t sy, int32_t n, TRGB* v, uint8_t*) {
        const TRGBA* row = static_cast<const TRGBA*>(s->GetScanLine(sy));
        for (int32_t i = 0; i < n; ++i) {
          const TRGBA& q = row[SrcCol(j, i)];
          // The fourth byte is not used here; transparency comes from the separate alpha channel.
          v[i] = TRGB{q.b, q.g, q.r};
          if (adjust) adj.Apply(v[i]);
        }
      });
      break;
    }
    case ie1g: {
      j.mask = nullptr;
      RunRows(j, true, [&](int32_t sy, int32_t n, TRGB* v, uint8_t*) {
        const uint8_t* row = static_cast<const uint8_t*>(s->GetScanLine(sy));
        for (int32_t i = 0; i < n; ++i) {
          const int32_t sx = SrcCol(j, i);
          // The leftmost pixel is the highest bit. Column 10 is in byte 1 under mask 0x80 >> 2 =
          // 0x20.
          const uint8_t g = (row[sx >> 3] & (0x80 >> (sx & 7))) ? 255 : 0;
          v[i] = TRGB{g, g, g};
        }
      });
      break;
    }
    case ie8p: {
      j.mask = nullptr;
      const TRGB* pal = fRGBPalette;
      const int32_t plen = fRGBPaletteLen;
      if (!pal || plen <= 0) break;  // nothing to show without a palette
      RunRows(j, false, [&](int32_t sy, int32_t n, TRGB* v, uint8_t*) {
        const uint8_t* row = static_cast<const uint8_t*>(s->GetScanLine(sy));
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t ix = row[SrcCol(j, i)];
          // An index past the end of a short palette shows as black instead of reading beyond it.
          v[i] = ix < plen ? pal[ix] : TRGB{0, 0, 0};
        }
      });
      break;
    }
    case ie8g: {
      const Range rg(s);
      // The stretch is the only adjustment made for this format. Without it the mask is dropped,
      // and a blend operation reaches the whole row.
      if (!rg.on) j.mask = nullptr;
      RunRows(j, false, [&](int32_t sy, int32_t n, TRGB* v, uint8_t* sel) {
        const uint8_t* row = static_cast<const uint8_t*>(s->GetScanLine(sy));
        for (int32_t i = 0; i < n; ++i) {
          const int32_t sx = SrcCol(j, i);
          uint8_t g = row[sx];
          const bool on = !sel || (sel[i] = Selected(j.mask, sx, sy));
          if (rg.on && on) g = rg.Map(g);
          v[i] = TRGB{g, g, g};
        }
      });
      break;
    }
    case ie16g: {
      const Range rg(s);
      if (!rg.on) j.mask = nullptr;
      RunRows(j, false, [&](int32_t sy, int32_t n, TRGB* v, uint8_t* sel) {
        const uint16_t* row = static_cast<const uint16_t*>(s->GetScanLine(sy));
        for (int32_t i = 0; i < n; ++i) {
          const int32_t sx = SrcCol(j, i);
          const uint16_t w = row[sx];
          const bool on = !sel || (sel[i] = Selected(j.mask, sx, sy));
          // Map takes the full 16-bit value, so a narrow range keeps its detail; otherwise the
          // high byte is the level, 0x1234 giving 0x12.
          const uint8_t g = (rg.on && on) ? rg.Map(w) : uint8_t(w >> 8);
          v[i] = TRGB{g, g, g};
        }
      });
      break;
    }
    case ie32f: {
      const Range rg(s);
      if (!rg.on) j.mask = nullptr;
      RunRows(j, false, [&](int32_t sy, int32_t n, TRGB* v, uint8_t* sel) {
        const float* row = static_cast<const float*>(s->GetScanLine(sy));
        for (int32_t i = 0; i < n; ++i) {
          const int32_t sx = SrcCol(j, i);
          double f = row[sx];
          const bool on = !sel || (sel[i] = Selected(j.mask, sx, sy));
          uint8_t g;
          if (rg.on && on) {
            // Written as a negated comparison so that NaN also becomes black, since a comparison
            // with NaN is false.
            if (!(f > rg.blackD)) f = rg.blackD;
            if (f >= rg.whiteD) f = rg.whiteD;
            g = IEClampByte(Trunc((f - rg.blackD) / rg.range * 255.0));
          } else {
            // Without a stretch 0..1 is taken as black to white, 0.5 giving 127. The low byte is
            // kept, so values outside that span wrap around and are not clamped.
            g = uint8_t(Trunc64(f * 255.0) & 0xFF);
          }
          v[i] = TRGB{g, g, g};
        }
      });
      break;
    }
    case ieCMYK: {
      j.mask = nullptr;
      // Holds a copy of the row, so the inks can be inverted in place without changing the source
      // bitmap. The max keeps an empty rectangle from asking for a huge size.
      std::vector<TCMYK> tmp(size_t(std::max(0, p.cx2 - p.cx1 + 1)));
      TIEICC* profile = RenderingProfileFor();
      RunRows(j, false, [&](int32_t sy, int32_t n, TRGB* v, uint8_t*) {
        const TCMYK* row = static_cast<const TCMYK*>(s->GetScanLine(sy));
        for (int32_t i = 0; i < n; ++i) tmp[size_t(i)] = row[SrcCol(j, i)];
        if (profile) {
          // The record keeps inverted inks; the profile wants ink amounts.
          for (int32_t i = 0; i < n; ++i) {
            TCMYK& q = tmp[size_t(i)];
            q = TCMYK{uint8_t(255 - q.c), uint8_t(255 - q.m), uint8_t(255 - q.y), uint8_t(255 - q.k)};
          }
          // If the profile fails, the inks are inverted back first, because IECMYK2RGBROW takes
          // them as stored, just as in the branch without a profile.
          if (!profile->Transform(tmp.data(), v, n)) {
            for (int32_t i = 0; i < n; ++i) {
              TCMYK& q = tmp[size_t(i)];
              q = TCMYK{uint8_t(255 - q.c), uint8_t(255 - q.m), uint8_t(255 - q.y), uint8_t(255 - q.k)};
            }
            IECMYK2RGBROW(tmp.data(), v, n);
          }
        } else {
          IECMYK2RGBROW(tmp.data(), v, n);
        }
      });
      break;
    }
    case ieCIELab: {
      j.mask = nullptr;
      RunRows(j, false, [&](int32_t sy, int32_t n, TRGB* v, uint8_t*) {
        const TCIELab* row = static_cast<const TCIELab*>(s->GetScanLine(sy));
        for (int32_t i = 0; i < n; ++i) v[i] = IECIELAB2RGB(row[SrcCol(j, i)]);
      });
      break;
    }
    case ie48RGB: {
      const Range rg(s);
      const bool adjust = fEnableChannelOffset || fContrast != 0 || p.RenderOperation != ielNormal;
      const double k = ContrastF(fContrast);
      const int32_t o0 = fChannelOffset[0], o1 = fChannelOffset[1], o2 = fChannelOffset[2];
      // Stretches within 16 bits, so that contrast and offset still work at full depth. With black
      // 1000 and white 3000, a value of 2000 becomes 32767.
      auto stretch = [&](int32_t c) -> int32_t {
        return std::clamp(Trunc((ilimit(c, rg.black, rg.white) - rg.black) / rg.range * 65535.0), 0, 65535);
      };
      // The 16-bit form of Adjust8: contrast turns around 32768, and offsets are in 16-bit units,
      // so 256 of them move the result by one level at contrast factor 1. Value 40000 with factor
      // 2 gives 47232, and its high byte is 184.
      auto ch = [&](int32_t c, int32_t off) -> uint8_t {
        return IEClampByte(int64_t(Trunc((c + off - 32768) * k + 32768)) >> 8);
      };
      if (!rg.on && !adjust) j.mask = nullptr;
      RunRows(j, false, [&](int32_t sy, int32_t n, TRGB* v, uint8_t* sel) {
        const TRGB48* row = static_cast<const TRGB48*>(s->GetScanLine(sy));
        for (int32_t i = 0; i < n; ++i) {
          const int32_t sx = SrcCol(j, i);
          const TRGB48& q = row[sx];
          const bool on = !sel || (sel[i] = Selected(j.mask, sx, sy));
          if (!on) {
            v[i] = TRGB{uint8_t(q.b >> 8), uint8_t(q.g >> 8), uint8_t(q.r >> 8)};
            continue;
          }
          int32_t r = q.r, g = q.g, b = q.b;
          if (rg.on) {
            r = stretch(r);
            g = stretch(g);
            b = stretch(b);
          }
          // The stretch comes first here, before contrast and offset, unlike the 24-bit case.
          if (adjust)
            v[i] = TRGB{ch(b, o2), ch(g, o1), ch(r, o0)};
          else
            v[i] = TRGB{uint8_t(b >> 8), uint8_t(g >> 8), uint8_t(r >> 8)};
        }
      });
      break;
    }
    default:
      break;
  }
}

// A provider, if set, draws the rectangle first; a pixel callback, if set, then draws over the
// same rectangle through RunRows. With neither, the destination is unchanged.
void TIEBitmap::RenderVirtual(const RenderParams& p) {
  RenderJob j = MakeJob(this, p);
  j.mask = nullptr;
  if (fVirtualBitmapProvider)
    fVirtualBitmapProvider->Render(this, p.ABitmap, p.ABitmap->Width(), p.ABitmap->Height(), p.cx1, p.cy1, p.cx2,
                                   p.cy2, p.XLUT, p.YLUT, p.alphaForm ? p.Transparency : 255, p.RenderOperation,
                                   p.alphaForm ? p.Opacity : 1.0);
  if (!OnRenderVirtualPixel) return;
  const bool adjust = fEnableChannelOffset || fContrast != 0 || p.RenderOperation != ielNormal;
  const Adjust8 adj(this);
  RunRows(j, false, [&](int32_t sy, int32_t n, TRGB* v, uint8_t*) {
    for (int32_t i = 0; i < n; ++i) {
      // The callback either fills the address it is given or answers the address of its own pixel.
      TRGB c{0, 0, 0};
      void* px = &c;
      OnRenderVirtualPixel(this, SrcCol(j, i), sy, px);
      // A null answer leaves the colour as it stands in c, black unless the callback wrote there.
      // Otherwise three bytes are read from the address given back, in B, G, R order.
      if (px && px != &c) std::memcpy(&c, px, 3);
      if (adjust) adj.Apply(c);
      v[i] = c;
    }
  });
}

// The plain form fixes Transparency at 255 and Opacity at 1.0, with no alpha. The argument order
// must follow the fields of RenderParams, as the braces fill them by position.
#define IE_PLAIN_RENDERER(NAME, CALL)                                                                          \
  void TIEBitmap::NAME(TIEBitmap* ABitmap, const int32_t* XLUT, const int32_t* YLUT, int32_t xSrc, int32_t ySrc, \
                       int32_t xDst, int32_t yDst, int32_t cx1, int32_t cy1, int32_t cx2, int32_t cy2, int32_t rx,  \
                       int32_t ry, bool SolidBackground, TIERenderOperation RenderOperation) {                  \
    CALL(RenderParams{ABitmap, XLUT, YLUT, xSrc, ySrc, xDst, yDst, cx1, cy1, cx2, cy2, rx, ry, SolidBackground, \
                      RenderOperation, false, 255, false, nullptr, 1.0});                                        \
  }
#define IE_ALPHA_RENDERER(NAME, CALL)                                                                           \
  void TIEBitmap::NAME(TIEBitmap* ABitmap, int32_t Transparency, bool UseAlpha, const uint8_t* SimAlphaRow,       \
                       const int32_t* XLUT, const int32_t* YLUT, int32_t xSrc, int32_t ySrc, int32_t xDst,        \
                       int32_t yDst, int32_t cx1, int32_t cy1, int32_t cx2, int32_t cy2, int32_t rx, int32_t ry,   \
                       bool SolidBackground, TIERenderOperation RenderOperation, double Opacity) {               \
    CALL(RenderParams{ABitmap, XLUT, YLUT, xSrc, ySrc, xDst, yDst, cx1, cy1, cx2, cy2, rx, ry, SolidBackground, \
                      RenderOperation, true, Transparency, UseAlpha, SimAlphaRow, Opacity});                     \
  }

// The format in the name does not select the code: RenderFormat switches on fPixelFormat, so the
// caller has to pick the method that matches the bitmap.
IE_PLAIN_RENDERER(Render_ie24RGB, RenderFormat)
IE_ALPHA_RENDERER(Render_ie24RGB_alpha, RenderFormat)
IE_PLAIN_RENDERER(Render_ie32RGB, RenderFormat)
IE_ALPHA_RENDERER(Render_ie32RGB_alpha, RenderFormat)
IE_PLAIN_RENDERER(Render_ie1g, RenderFormat)
IE_ALPHA_RENDERER(Render_ie1g_alpha, RenderFormat)
IE_PLAIN_RENDERER(Render_ie8g, RenderFormat)
IE_ALPHA_RENDERER(Render_ie8g_alpha, RenderFormat)
IE_PLAIN_RENDERER(Render_ie8p, RenderFormat)
IE_ALPHA_RENDERER(Render_ie8p_alpha, RenderFormat)
IE_PLAIN_RENDERER(Render_ie16g, RenderFormat)
IE_ALPHA_RENDERER(Render_ie16g_alpha, RenderFormat)
IE_PLAIN_RENDERER(Render_ie32f, RenderFormat)
IE_ALPHA_RENDERER(Render_ie32f_alpha, RenderFormat)
IE_PLAIN_RENDERER(Render_ieCMYK, RenderFormat)
IE_ALPHA_RENDERER(Render_ieCMYK_alpha, RenderFormat)
IE_PLAIN_RENDERER(Render_ieCIELab, RenderFormat)
IE_ALPHA_RENDERER(Render_ieCIELab_alpha, RenderFormat)
IE_PLAIN_RENDERER(Render_ie48RGB, RenderFormat)
IE_ALPHA_RENDERER(Render_ie48RGB_alpha, RenderFormat)
IE_PLAIN_RENDERER(Render_ieVirtual, RenderVirtual)
IE_ALPHA_RENDERER(Render_ieVirtual_alpha, RenderVirtual)

#undef IE_PLAIN_RENDERER
#undef IE_ALPHA_RENDERER

void TIEBitmap::SetChannelOffset(int32_t idx, int32_t value) {
  // An index outside 0..3 stores nothing, but the flag is still recomputed and Changed is still
  // called.
  if (idx >= 0 && idx <= 3) fChannelOffset[idx] = value;
  fEnableChannelOffset = fChannelOffset[0] != 0 || fChannelOffset[1] != 0 || fChannelOffset[2] != 0 ||
                         fChannelOffset[3] != 0;
  Changed();
}

int32_t TIEBitmap::GetChannelOffset(int32_t idx) const { return (idx >= 0 && idx <= 3) ? fChannelOffset[idx] : 0; }

// Creates the mask on first use and keeps ownership, so callers must not free it. Asking for it
// does not alter the rendering while it stays empty, as MakeJob ignores an empty mask.
TIEMask* TIEBitmap::GetAdjustmentsMask() {
  if (!fAdjustmentsMask) fAdjustmentsMask = IEMakeOwned<TIEMask>();
  return fAdjustmentsMask.get();
}
