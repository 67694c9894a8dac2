// The median-window filter against a plain per-pixel computation: a fresh key histogram for every window,
// the substitute pixel searched over the window as written out, and the quantile rule of the sliding
// window (the first bin whose count reaches the target, except at the start of a row, where the search
// goes past it, and for a target of 0, the lowest occupied bin).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/util/iesimd.h"

#include "imaging/proc_threads_util.h"
#include "imaging/tone_test_util.h"

namespace {

// The negated test also sends NaN to 0. Limiting comes before the cast because converting an
// out-of-range double to a byte is undefined; fractions are cut, not rounded.
uint8_t Clamp255(double v) {
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : static_cast<uint8_t>(v);
}

// The fields stand in the order of the filter's own arguments, and the case list fills them by
// position, so reordering them would silently change every case.
struct TMedianArgs {
  int wx, wy, brightness, contrast, multiplier, threshold;
  TIEMedFilType op;
};

// Computes the expected picture, row by row, without touching the source. Pixels whose window does
// not fit keep the start value: their own colour, or white for edge extraction.
std::vector<TRGB> ReferenceMedian(TIEBitmap& b, const TMedianArgs& a) {
  const int W = b.Width(), H = b.Height();
  const auto px = [&](int x, int y) { return b.GetPixels_ie24RGB(x, y); };
  // The weights add up to 256, so a grey pixel's key is its own value and no key leaves 0 to 255.
  const auto key = [](const TRGB& p) { return (p.r * 54 + p.g * 182 + p.b * 20) >> 8; };
  std::vector<TRGB> out(size_t(W) * H);
  // tot is the product of the sizes as given, even where the real window is larger. A 4 x 6 window
  // reaches 2 and 3 pixels each way and so covers 5 x 7 = 35 pixels, while tot stays 24 in the
  // targets and divisors.
  const int nx = a.wx / 2, ny = a.wy / 2, tot = a.wx * a.wy;
  const bool edge = a.op == mfEdgeExtract;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) out[size_t(y) * W + x] = edge ? Gray(255) : px(x, y);
  if (2 * nx + 1 > W || 2 * ny + 1 > H) return out;
  const double off = (a.brightness - 50) * 5.1;
  double cp = tot, gain = a.contrast;
  const int thresh = int(a.threshold * 2.56);
  int q25 = tot / 4, q75 = tot / 4 * 3;
  if (a.op == mfMedianFilter) {
    const double e = (a.threshold - 50) * 0.02;
    // With a 5 x 5 window, threshold 50 gives e = 0 and the targets 6 and 18. Threshold 20 gives e
    // = -0.6, so q25 = 6 + 3 = 9 and q75 = 18 - 5 = 13. The second line uses the q25 just changed,
    // so the order matters.
    q25 = tot / 4 - int(e * (tot / 4));
    q75 = int(e * q25) + tot / 4 * 3;
  } else if (a.op == mfSharpen) {
    cp = (6.36 - (a.multiplier * 0.04 + 1)) * (tot - 1) + 1;
    // This gain makes the two weights cancel in flat areas: where centre and substitute are equal,
    // (v * cp - v * tot) * gain is v again.
    gain = 1 / (cp - tot);
  } else {
    gain = a.contrast * 0.5 / (tot - 1);
  }
  // Keeps each target below the number of pixels in the window, so that the quantile search finds
  // a bin.
  q25 = std::clamp(q25, 0, tot - 1);
  q75 = std::clamp(q75, 0, tot - 1);
  for (int y = ny; y < H - ny; ++y)
    for (int x = nx; x < W - nx; ++x) {
      int hist[256] = {};
      for (int v = y - ny; v <= y + ny; ++v)
        for (int u = x - nx; u <= x + nx; ++u) ++hist[key(px(u, v))];
      const auto quantile = [&](int t) {
        // With a target of 0, "at least" would stop at bin 0 even when it is empty, so the search
        // must go past it. For example, with 3 pixels in bin 10 and 4 in bin 20, target 3 gives 10
        // normally and 20 at the start of a row.
        const bool past = x == nx || t == 0;
        int cum = 0;
        for (int q = 0; q < 256; ++q) {
          cum += hist[q];
          if (past ? cum > t : cum >= t) return q;
        }
        return 255;
      };
      const int Q25 = quantile(q25), Med = quantile(tot / 2), Q75 = quantile(q75);
      // Answers the neighbour closest to the mean colour of the neighbours, so the result is
      // always a colour present in the window and not a blend. The centre is left out of both
      // passes.
      const auto substitute = [&] {
        int s[3] = {0, 0, 0};
        for (int v = y - ny; v <= y + ny; ++v)
          for (int u = x - nx; u <= x + nx; ++u)
            if (u != x || v != y) {
              const TRGB p = px(u, v);
              s[0] += p.r;
              s[1] += p.g;
              s[2] += p.b;
            }
        int avg[3];
        // The mean is cut to whole bytes before distances are taken. Keeping the fraction could
        // choose a different neighbour.
        for (int c = 0; c < 3; ++c) avg[c] = Clamp255(s[c] / double(tot - 1));
        TRGB best = Gray(255);
        int bestD = INT_MAX;
        for (int v = y - ny; v <= y + ny; ++v)
          for (int u = x - nx; u <= x + nx; ++u)
            if (u != x || v != y) {
              const TRGB p = px(u, v);
              const int d = std::abs(p.r - avg[0]) + std::abs(p.g - avg[1]) + std::abs(p.b - avg[2]);
              // The strict comparison keeps the first of equally near pixels in scan order, which
              // matters for the fixtures with few colours.
              if (d < bestD) {
                bestD = d;
                best = p;
              }
            }
        return best;
      };
      const TRGB c = px(x, y);
      TRGB& o = out[size_t(y) * W + x];
      if (a.op == mfMedianFilter) {
        const int spread = Q75 - Q25;
        // A threshold of 0 replaces every pixel. Otherwise the centre stays only if all three
        // channels lie closer to the median key than the quartile spread; a spread of zero or less
        // therefore always replaces it.
        const bool keep = thresh != 0 && std::abs(c.g - Med) < spread && std::abs(c.r - Med) < spread &&
                          std::abs(c.b - Med) < spread;
        o = keep ? c : substitute();
      } else if (a.op == mfSharpen) {
        const TRGB s = substitute();
        const auto ch = [&](int cv, int sv) { return Clamp255((cv * cp - sv * double(tot)) * gain + off); };
        // The channels are initialised in the order blue, green, red.
        o = TRGB{ch(c.b, s.b), ch(c.g, s.g), ch(c.r, s.r)};
      } else {
        // Only green is compared with the median key. For a 5 x 5 window, contrast 40 and
        // brightness 50, each step of difference counts 25 * 20 / 24, about 20.8. Threshold 30
        // becomes 76, so the pixel turns black from v = 180, a difference of 9.
        const int v = Clamp255((c.g * cp - Med * double(tot)) * gain + off);
        o = Gray(255 - v < thresh ? 0 : 255);
      }
    }
  return out;
}

// Smooth ramps with a little noise (narrow quartile spreads, as in photographs) or plain noise, drawn
// from few values so that keys and distances tie.
std::unique_ptr<TIEBitmap> Fixture(int w, int h, bool smooth, uint32_t seed) {
  // A fixed seed makes repeated calls draw the same picture, so the test can rebuild its input
  // instead of copying it.
  std::mt19937 rng(seed);
  return Make24(w, h, [&](int x, int y) {
    if (smooth) {
      const int n = int(rng() % 7) - 3;
      return Rgb(std::clamp(x * 5 + n, 0, 255), std::clamp(y * 4 + 2 * n, 0, 255), std::clamp(90 + n * 3, 0, 255));
    }
    // Only six colours occur, so many neighbours tie in key and distance.
    const int v = int(rng() % 6);
    return Rgb(v * 50, (v * 70) % 256, 255 - v * 40);
  });
}

struct TMedianCase {
  int w, h;
  bool smooth;
  TMedianArgs a;
};
std::string CaseName(const testing::TestParamInfo<TMedianCase>& i) {
  const auto& c = i.param;
  const char* ops[] = {"median", "sharpen", "edges"};
  // Indexed by the filter type's numeric value, so the names must follow the enumeration's order.
  // Brightness and contrast are not part of the name: two cases that differ only there would
  // clash, as test names have to be unique.
  return std::to_string(c.w) + "x" + std::to_string(c.h) + (c.smooth ? "_smooth_" : "_noise_") + ops[c.a.op] +
         "_window" + std::to_string(c.a.wx) + "x" + std::to_string(c.a.wy) + "_threshold" +
         std::to_string(c.a.threshold) + "_multiplier" + std::to_string(c.a.multiplier);
}

std::vector<TMedianCase> Cases() {
  std::vector<TMedianCase> v;
  for (bool smooth : {true, false}) {
    for (int t : {0, 20, 50, 100}) {
      v.push_back({31, 23, smooth, {5, 5, 50, 1, 0, t, mfMedianFilter}});
      v.push_back({29, 19, smooth, {3, 3, 60, 2, 0, t, mfMedianFilter}});
    }
    v.push_back({27, 21, smooth, {4, 6, 50, 1, 0, 50, mfMedianFilter}});  // even sizes: a larger real window
    v.push_back({26, 17, smooth, {7, 3, 40, 1, 0, 70, mfMedianFilter}});
    v.push_back({25, 9, smooth, {1, 3, 50, 1, 0, 40, mfMedianFilter}});
    v.push_back({25, 9, smooth, {9, 1, 50, 1, 0, 40, mfMedianFilter}});
    v.push_back({15, 9, smooth, {3, 3, 50, 1, 0, 30, mfMedianFilter}});   // fewer than sixteen centres a row
    v.push_back({30, 20, smooth, {9, 9, 50, 1, 0, 45, mfMedianFilter}});  // more than 64 keys a window
    v.push_back({90, 12, smooth, {7, 7, 50, 1, 0, 45, mfMedianFilter}});
    v.push_back({24, 14, smooth, {11, 7, 50, 1, 20, 50, mfSharpen}});
    v.push_back({23, 18, smooth, {5, 5, 55, 3, 10, 40, mfSharpen}});
    v.push_back({23, 18, smooth, {3, 5, 45, 3, 80, 40, mfSharpen}});
    v.push_back({23, 18, smooth, {5, 5, 50, 40, 0, 30, mfEdgeExtract}});
    v.push_back({23, 18, smooth, {3, 3, 65, 100, 0, 60, mfEdgeExtract}});
    // Rows of several vector steps and a ragged end.
    v.push_back({157, 9, smooth, {5, 5, 50, 1, 0, 50, mfMedianFilter}});
    v.push_back({150, 7, smooth, {3, 3, 50, 1, 0, 0, mfMedianFilter}});
    v.push_back({150, 7, smooth, {3, 3, 50, 1, 0, 50, mfMedianFilter}});
    // Threshold 5 gives e = -0.9, so q25 = 6 + 5 = 11 and q75 = 18 - 9 = 9. The spread cannot be
    // positive then, and every centre is replaced.
    v.push_back({157, 9, smooth, {5, 5, 50, 1, 0, 5, mfMedianFilter}});  // the quartile targets cross
    v.push_back({141, 8, smooth, {5, 3, 55, 3, 10, 40, mfSharpen}});
    v.push_back({139, 7, smooth, {5, 5, 50, 40, 0, 30, mfEdgeExtract}});
  }
  return v;
}

class MedianMatchesThePlainWindow : public testing::TestWithParam<TMedianCase> {};

}  // namespace

TEST_P(MedianMatchesThePlainWindow, OnOneAndSeveralWorkersAndEveryVectorPath) {
  const TMedianCase c = GetParam();
  const uint32_t seed = uint32_t(c.w * 17 + c.h + c.a.wx * 3 + c.a.threshold);
  auto src = Fixture(c.w, c.h, c.smooth, seed);
  const std::vector<TRGB> want = ReferenceMedian(*src, c.a);
  for (int level = 0; level <= 3; ++level) {
    // Holds the vector level for this pass of the loop, so both worker counts run under it.
    TIEVectorLevelScope vec(level);
    for (int workers : {1, 3}) {
      // The filter works in place, so each run needs a fresh picture.
      auto b = Fixture(c.w, c.h, c.smooth, seed);
      WithThreads(workers, [&] {
        _IEMedianFilter(b.get(), c.a.wx, c.a.wy, c.a.brightness, c.a.contrast, c.a.multiplier, c.a.threshold, c.a.op);
      });
      EXPECT_EQ(Pixels(*b), want) << "vector level " << level << ", " << workers << " workers";
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Fixtures, MedianMatchesThePlainWindow, testing::ValuesIn(Cases()), CaseName);

TEST(MedianFileStore, PictureKeptInATemporaryFileGivesTheSamePixels) {
  auto mem = Fixture(40, 30, true, 5);
  TIEBitmap file;
  file.SetMinFileSize(1);
  ASSERT_TRUE(file.Allocate(40, 30, ie24RGB));
  // Stops the test if the picture was not put into a file, as the comparison would then say
  // nothing about file storage.
  ASSERT_EQ(file.Location(), ieFile);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) file.SetPixels_ie24RGB(x, y, mem->GetPixels_ie24RGB(x, y));
  const TMedianArgs a{5, 5, 50, 1, 0, 40, mfMedianFilter};
  const std::vector<TRGB> want = ReferenceMedian(*mem, a);
  _IEMedianFilter(&file, a.wx, a.wy, a.brightness, a.contrast, a.multiplier, a.threshold, a.op);
  EXPECT_EQ(file.Location(), ieFile);
  EXPECT_EQ(Pixels(file), want);
}

TEST(MedianProgress, OneWorkerReportsTheEdgeRowsThenEveryTenthRow) {
  auto b = Fixture(30, 25, true, 4);
  std::vector<int> reports;
  WithThreads(1, [&] {
    _IEMedianFilter(b.get(), 5, 5, 50, 1, 0, 50, mfMedianFilter, [&](TObject*, int p) { reports.push_back(p); });
  });
  // Row y reports 100 * y / 25 + 1. The window reaches two rows up and down, so edge rows 0, 1, 23
  // and 24 come first as 1, 5, 93 and 97, then the inner rows 10 and 20 as 41 and 81.
  EXPECT_EQ(reports, (std::vector<int>{1, 5, 93, 97, 41, 81}));
}

TEST(MedianFarNearest, BlackAndWhiteWindowsWhoseNearestPixelLiesFarFromTheMeanMatchThePlainWindow) {
  // Every pixel of a mixed window lies 255 or more from the mean in the sum of its channel distances.
  for (int threshold : {0, 50}) {
    const auto make = [] {
      std::mt19937 rng(11);
      // The generator is seeded again on every call, so the source and each filtered picture start
      // out equal. The only keys that occur are 0 and 255.
      return Make24(83, 9, [&](int, int) { return rng() % 2 ? Rgb(255, 255, 255) : Rgb(0, 0, 0); });
    };
    auto src = make();
    const TMedianArgs a{5, 5, 50, 1, 0, threshold, mfMedianFilter};
    const std::vector<TRGB> want = ReferenceMedian(*src, a);
    for (int level = 0; level <= 3; ++level) {
      TIEVectorLevelScope vec(level);
      for (int workers : {1, 3}) {
        auto b = make();
        WithThreads(workers, [&] { _IEMedianFilter(b.get(), a.wx, a.wy, a.brightness, a.contrast, 0, threshold, a.op); });
        EXPECT_EQ(Pixels(*b), want) << "threshold " << threshold << ", vector level " << level << ", " << workers
                                    << " workers";
      }
    }
  }
}
