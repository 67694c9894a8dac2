// Histograms, mean colour, deviation, colour counts, two-colour detection and the 1-bit expansion table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iesettings.h"

#include "imaging/proc_threads_util.h"
#include "imaging/tone_test_util.h"

namespace {

// Only the hue that RGB2HSV writes is kept. The tests use it as a bin index, so expected and
// measured hues come from the same conversion and agree on rounding.
int HueOfRgb(TRGB c) {
  int32_t h, s, v;
  RGB2HSV(c, h, s, v);
  return h;
}

}  // namespace

// All 3 x 2 = 6 pixels share one colour, so one of the 360 bins must hold 6. R stays 0 because
// only hue was requested.
TEST(Histogram, HueAloneHas360BinsAndTheHueIsTheBin) {
  const TRGB c = Rgb(200, 120, 40);
  auto b = Make24(3, 2, [&](int, int) { return c; });
  const TIEHistogram h = IEGetHistogram(b.get(), 0, 0, 3, 2, nullptr, {iehcHue});
  ASSERT_EQ(h.size(), 360u);
  EXPECT_EQ(h[size_t(HueOfRgb(c))].Hue, 6u);
  EXPECT_EQ(h[size_t(HueOfRgb(c))].R, 0u);
}

// As soon as another content is requested beside hue, the histogram shrinks to 256 items and the
// hue is scaled to fit: a hue of 150 goes to 150 x 256 div 360 = 106. Column 0 holds the test
// colour and column 1 pure red, two pixels of each.
TEST(Histogram, HueWithOtherContentsFallsInTruncOfHueOver360Times256) {
  const TRGB c = Rgb(40, 200, 120);
  const int hue = HueOfRgb(c);
  auto b = Make24(2, 2, [&](int x, int) { return x == 0 ? c : Rgb(255, 0, 0); });
  const TIEHistogram h = IEGetHistogram(b.get(), 0, 0, 2, 2, nullptr, {iehcRed, iehcHue});
  ASSERT_EQ(h.size(), 256u);
  EXPECT_EQ(h[size_t(hue * 256 / 360)].Hue, 2u);
  EXPECT_EQ(h[0].Hue, 2u);  // pure red
  EXPECT_EQ(h[40].R, 2u);
  EXPECT_EQ(h[255].R, 2u);
  EXPECT_EQ(h[200].G, 0u);  // not asked for
}

// The level 77 appears at x = 0, 1 and 2 and the level 9 at x = 3. G is left out of the request
// and must stay 0, while hue is requested and must still stay 0, since a grey level has no hue to
// count.
TEST(Histogram, GrayPictureCountsItsLevelInEveryRequestedContentButHue) {
  TIEBitmap b(4, 1, ie8g);
  for (int x = 0; x < 4; ++x) b.SetPixels_ie8(x, 0, uint8_t(x == 3 ? 9 : 77));
  const TIEHistogram h = IEGetHistogram(&b, 0, 0, 4, 1, nullptr, {iehcRed, iehcBlue, iehcGray, iehcHue});
  ASSERT_EQ(h.size(), 256u);
  EXPECT_EQ(h[77].R, 3u);
  EXPECT_EQ(h[77].B, 3u);
  EXPECT_EQ(h[77].Gray, 3u);
  EXPECT_EQ(h[77].G, 0u);
  EXPECT_EQ(h[9].Gray, 1u);
  for (const auto& it : h) EXPECT_EQ(it.Hue, 0u);
}

// The level 40000 lies far above 255, so it can only be found again if the item is indexed by the
// full 16-bit level and not by its high byte.
TEST(Histogram, SixteenBitGrayHas65536Bins) {
  TIEBitmap b(2, 1, ie16g);
  b.SetPixels_ie16g(0, 0, 40000);
  b.SetPixels_ie16g(1, 0, 40000);
  const TIEHistogram h = IEGetHistogram(&b, 0, 0, 2, 1, nullptr, {iehcGray});
  ASSERT_EQ(h.size(), 65536u);
  EXPECT_EQ(h[40000].Gray, 2u);
}

// The rectangle -5..50 reaches past the 4 x 4 picture on all sides and has to be clipped. Pixel
// (1, 1) has level 1 + 4 x 1 = 5 and pixel (2, 3) has level 2 + 4 x 3 = 14. The total of 2 shows
// that nothing outside the mask was added.
TEST(Histogram, OnlyPixelsInsideTheMaskAndTheBitmapCount) {
  auto b = Make24(4, 4, [](int x, int y) { return Gray(x + 4 * y); });
  TIEMask m;
  m.AllocateBits(4, 4, 1);
  m.SetPixel(1, 1, 255);
  m.SetPixel(2, 3, 255);
  m.SyncRect();
  const TIEHistogram h = IEGetHistogram(b.get(), -5, -5, 50, 50, &m, {iehcGray});
  uint32_t total = 0;
  for (const auto& it : h) total += it.Gray;
  EXPECT_EQ(total, 2u);
  EXPECT_EQ(h[5].Gray, 1u);
  EXPECT_EQ(h[14].Gray, 1u);
}

TEST(Histogram, BandsGiveTheSameCountsForOneAndFourWorkers) {
  auto b = Make24(61, 83, [](int x, int y) { return Rgb((x * 37 + y) % 256, (y * 11) % 256, (x ^ y) % 256); });
  TIEHistogram one, four;
  WithThreads(1, [&] { one = IEGetHistogram(b.get(), 0, 0, 61, 83, nullptr, {iehcRed, iehcGreen, iehcGray, iehcHue}); });
  WithThreads(4, [&] { four = IEGetHistogram(b.get(), 0, 0, 61, 83, nullptr, {iehcRed, iehcGreen, iehcGray, iehcHue}); });
  // The sizes must be equal before the memcmp below, which reads one.size() items from both
  // buffers. The fatal assertion leaves the test if they differ.
  ASSERT_EQ(one.size(), four.size());
  EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(THistogramItem)), 0);
}

namespace {

// A w x h picture of the format and row order whose pixel (x, y) is v = f(x, y): the level of a grey
// picture, red v mod 256, green (v div 256) mod 256 and blue v div 65536 of a 24-bit one.
template <typename F>
std::unique_ptr<TIEBitmap> MakePicture(int w, int h, TIEPixelFormat pf, TIEBitmapOrigin origin, F f) {
  // For a 24-bit picture f must stay within 0..2^24 - 1, because blue is taken as v >> 16 without
  // a mask. For example v = 0x030201 gives red 1, green 2 and blue 3. Grey formats cut v to their
  // own width by the cast.
  auto b = std::make_unique<TIEBitmap>(w, h, pf);
  // The origin is set before the first pixel is written, so the same f(x, y) fills the picture
  // whichever way up the rows are stored.
  b->SetOrigin(origin);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (pf == ie24RGB)
        b->SetPixels_ie24RGB(x, y, Rgb(f(x, y) & 255, (f(x, y) >> 8) & 255, f(x, y) >> 16));
      else if (pf == ie8g)
        b->SetPixels_ie8(x, y, uint8_t(f(x, y)));
      else
        b->SetPixels_ie16g(x, y, uint16_t(f(x, y)));
    }
  return b;
}

// The histogram counted pixel by pixel: 24-bit pixels by channel, grey level (R x 21 + G x 71 + B x 8)
// div 100 and hue (its degree alone, else degree x 256 div 360); grey formats their level in every
// requested content but hue.
TIEHistogram CountedOneByOne(TIEBitmap& b, int x1, int y1, int x2, int y2, TIEMask* m, TIEHistogramContent c) {
  // The comparison is with the exact set {hue}. The empty set and any set that joins hue with
  // another content therefore take the ordinary 256 or 65536 items.
  const bool hueOnly = c == TIEHistogramContent{iehcHue};
  const size_t bins = hueOnly ? 360 : b.PixelFormat() == ie16g ? 65536 : 256;
  TIEHistogram h(bins);
  // x2 and y2 are exclusive, and the rectangle is clipped to the picture: -5..50 on a picture 4
  // pixels wide visits columns 0 to 3. A rectangle wholly outside leaves the items at zero.
  for (int y = std::max(y1, 0); y < std::min(y2, b.Height()); ++y)
    for (int x = std::max(x1, 0); x < std::min(x2, b.Width()); ++x) {
      if (m && !m->IsPointInside(x, y)) continue;
      if (b.PixelFormat() != ie24RGB) {
        // A hue-only histogram has 360 items, fewer than a 16-bit level can index, so grey pixels
        // are skipped before h[v] is touched. The result is 360 zero items.
        if (hueOnly) continue;
        const size_t v = b.PixelFormat() == ie8g ? b.GetPixels_ie8(x, y) : b.GetPixels_ie16g(x, y);
        // Contains yields true or false, which adds 1 or 0, so contents that were not requested
        // keep their zero.
        h[v].R += c.Contains(iehcRed);
        h[v].G += c.Contains(iehcGreen);
        h[v].B += c.Contains(iehcBlue);
        h[v].Gray += c.Contains(iehcGray);
        continue;
      }
      const TRGB p = b.GetPixels_ie24RGB(x, y);
      if (c.Contains(iehcRed)) ++h[p.r].R;
      if (c.Contains(iehcGreen)) ++h[p.g].G;
      if (c.Contains(iehcBlue)) ++h[p.b].B;
      // The weights 21, 71 and 8 are fixed here and add up to 100, so white gives 25500 div 100 =
      // 255 and no limiting is needed. The comparison with IEGetHistogram holds only while the
      // global grey coefficients have these same values.
      if (c.Contains(iehcGray)) ++h[(p.r * 21 + p.g * 71 + p.b * 8) / 100].Gray;
      // With 360 items the factor cancels and the hue itself is the index. With 256 items hue 359
      // becomes 359 x 256 div 360 = 255, the last item.
      if (c.Contains(iehcHue)) ++h[size_t(HueOfRgb(p) * int(bins) / 360)].Hue;
    }
  return h;
}

// Names a case for failure messages. The order of the names has to follow the numeric values of
// TIEHistogramContentItem, because the loop casts the index 0..4 to that type.
std::string Describe(const TIEHistogramContent& c, TIEBitmapOrigin origin, int workers) {
  std::string s;
  const char* names[] = {"red ", "green ", "blue ", "grey ", "hue "};
  for (int i = 0; i < 5; ++i)
    if (c.Contains(TIEHistogramContentItem(i))) s += names[i];
  return s + (origin == ieboTOPLEFT ? "top-down, " : "bottom-up, ") + std::to_string(workers) + " workers";
}

// A fatal assertion in a helper leaves only the helper, so the caller's loops go on with the next
// case. At most one differing level is reported for a histogram, which keeps a broken run
// readable.
void ExpectSameCounts(const TIEHistogram& h, const TIEHistogram& want, const std::string& what) {
  ASSERT_EQ(h.size(), want.size()) << what;
  for (size_t i = 0; i < h.size(); ++i) {
    const THistogramItem &a = h[i], &e = want[i];
    ASSERT_TRUE(a.R == e.R && a.G == e.G && a.B == e.B && a.Gray == e.Gray && a.Hue == e.Hue)
        << what << ": level " << i << " has " << a.R << " " << a.G << " " << a.B << " " << a.Gray << " " << a.Hue
        << ", counted " << e.R << " " << e.G << " " << e.B << " " << e.Gray << " " << e.Hue;
  }
}

// Every set of contents, including none.
std::vector<TIEHistogramContent> EveryContentSet() {
  std::vector<TIEHistogramContent> sets;
  // Bit i of the counter decides whether item i is in the set: 5 is binary 101 and includes items
  // 0 and 2. Counting from 0 to 31 gives 2^5 = 32 different sets, beginning with the empty one.
  for (int bits = 0; bits < 32; ++bits) {
    TIEHistogramContent c;
    for (int i = 0; i < 5; ++i)
      if (bits & (1 << i)) c.Include(TIEHistogramContentItem(i));
    sets.push_back(c);
  }
  return sets;
}

}  // namespace

// A rectangle of a 24-bit picture stored either way up, with each of the 32 sets of contents, on 1 and 3
// workers, with and without a mask.
TEST(Histogram, EveryContentSetOfA24BitPictureMatchesThePixelsCountedOneByOne) {
  TIEMask mask;
  mask.AllocateBits(67, 41, 1);
  // Two of the five remainders pass, and the pattern shifts from row to row, so masked pixels come
  // in short broken runs instead of whole rows.
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 67; ++x)
      if ((x * 7 + y * 3) % 5 < 2) mask.SetPixel(x, y, 255);
  mask.SyncRect();
  for (TIEBitmapOrigin origin : {ieboBOTTOMLEFT, ieboTOPLEFT}) {
    auto b = MakePicture(67, 41, ie24RGB, origin, [](int x, int y) {
      // Three values of 0..255 are packed into one number, red lowest, in the layout MakePicture
      // unpacks. % binds tighter than <<, so the values are reduced before they are shifted.
      return (x * 37 + y * 5) % 256 + ((y * 11 + x * x) % 256 << 8) + ((x ^ (y * 3)) % 256 << 16);
    });
    for (const TIEHistogramContent& c : EveryContentSet())
      for (TIEMask* m : {static_cast<TIEMask*>(nullptr), &mask}) {
        // The expected counts do not depend on the number of workers, so they are computed once
        // and compared with both runs. The rectangle 3..62 by 2..40 stays off the borders of the
        // 67 x 41 picture.
        const TIEHistogram want = CountedOneByOne(*b, 3, 2, 62, 40, m, c);
        for (int workers : {1, 3}) {
          TIEHistogram h;
          WithThreads(workers, [&] { h = IEGetHistogram(b.get(), 3, 2, 62, 40, m, c); });
          ExpectSameCounts(h, want, Describe(c, origin, workers) + (m ? ", mask" : ""));
        }
      }
  }
}

// 8- and 16-bit grey pictures either way up, with a mask and without, whole and in part.
TEST(Histogram, GreyPicturesOfEitherDepthMatchTheLevelsCountedOneByOne) {
  TIEMask mask;
  mask.AllocateBits(45, 29, 1);
  for (int y = 0; y < 29; ++y)
    for (int x = 0; x < 45; ++x)
      if ((x + 2 * y) % 3 == 0) mask.SetPixel(x, y, 255);
  mask.SyncRect();
  // The three sets cover the grey contents together, hue beside another content, which must stay 0
  // for grey pictures, and the grey level alone.
  const TIEHistogramContent contents[] = {{iehcRed, iehcGreen, iehcBlue, iehcGray}, {iehcGreen, iehcHue}, {iehcGray}};
  for (TIEPixelFormat pf : {ie8g, ie16g})
    for (TIEBitmapOrigin origin : {ieboBOTTOMLEFT, ieboTOPLEFT}) {
      auto b = MakePicture(45, 29, pf, origin, [pf](int x, int y) {
        const int v = (x * 29 + y * y * 3) % 256;
        // Multiplying by 257 spreads 0..255 over 0..65535, and adding x makes the low byte differ
        // from the high one. A sum above 65535 would wrap in MakePicture's cast, which does no
        // harm because the expected counts are read back from the stored pixels.
        return pf == ie8g ? v : v * 257 + x;
      });
      for (const TIEHistogramContent& c : contents)
        for (TIEMask* m : {static_cast<TIEMask*>(nullptr), &mask})
          for (const int x1 : {0, 5}) {
            // x1 also selects the case: 0 means the whole 45 x 29 picture and 5 means columns 5 to
            // 37 of rows 3 to 26.
            const int x2 = x1 ? 38 : 45, y1 = x1 ? 3 : 0, y2 = x1 ? 27 : 29;
            const TIEHistogram want = CountedOneByOne(*b, x1, y1, x2, y2, m, c);
            for (int workers : {1, 3}) {
              TIEHistogram h;
              WithThreads(workers, [&] { h = IEGetHistogram(b.get(), x1, y1, x2, y2, m, c); });
              ExpectSameCounts(h, want,
                               std::string(pf == ie8g ? "8-bit, " : "16-bit, ") + Describe(c, origin, workers) +
                                   (m ? ", mask" : "") + (x1 ? ", part" : ", whole"));
            }
          }
    }
}

TEST(Histogram, PointerFormOnAnEmptyPictureWrites256ZeroItems) {
  TDuvarEzProc p;
  p.IEBitmap()->Allocate(0, 0, ie24RGB);
  // The buffer has one item more than the 256 the call may write. Filling it with 0xAB beforehand
  // shows both that the first 256 were really cleared and that the item after them was left alone.
  std::vector<THistogramItem> out(257);
  std::memset(static_cast<void*>(out.data()), 0xAB, out.size() * sizeof(THistogramItem));
  p.GetHistogram(out.data(), {iehcRed});
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[size_t(i)].R, 0u);
  EXPECT_EQ(out[256].R, 0xABABABABu);
}

TEST(Histogram, GrayHistogramOfAWhiteOneBitPictureCountsOnlyLevelOne) {
  // The width of 13 is not a multiple of 8, so the last byte of a row holds spare bits that must
  // not be counted: 13 x 3 = 39 pixels. hist is not initialised here, so the zero at level 0 has
  // to be written by the call.
  TIEBitmap b(13, 3, ie1g);
  b.Fill(1.0);
  int32_t hist[256];
  _IEGetHistogram(&b, hist);
  EXPECT_EQ(hist[1], 39);
  EXPECT_EQ(hist[0], 0);
}

// Whole 24-bit pictures either way up, with weights that keep the levels within 0..255 and with weights
// whose levels are limited to 0..255.
TEST(Histogram, GrayHistogramOfA24BitPictureMatchesTheLevelsCountedOneByOne) {
  auto& s = IEGlobalSettings();
  // The settings object is shared by the whole program. The three weights are kept here and put
  // back at the end, since other tests in this binary expect 21, 71 and 8.
  const int32_t keep[3] = {s.RedToGrayCoef, s.GreenToGrayCoef, s.BlueToGrayCoef};
  // White shows the difference between the sets: a sum of 99 gives 25245 div 100 = 252, and a sum
  // of 130 gives 331, limited to 255. With the negative red weight pure red gives -1275 div 100 =
  // -12, limited to 0.
  const int32_t weights[][3] = {{21, 71, 8}, {33, 33, 33}, {60, 60, 10}, {-5, 100, 5}};
  for (TIEBitmapOrigin origin : {ieboBOTTOMLEFT, ieboTOPLEFT})
    for (const auto& k : weights) {
      s.RedToGrayCoef = k[0];
      s.GreenToGrayCoef = k[1];
      s.BlueToGrayCoef = k[2];
      auto b = MakePicture(301, 7, ie24RGB, origin, [](int x, int y) {
        return (x * 37 + y * 5) % 256 + ((y * 11 + x * x) % 256 << 8) + ((x ^ (y * 3)) % 256 << 16);
      });
      int32_t want[256] = {};
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 301; ++x) {
          const TRGB p = b->GetPixels_ie24RGB(x, y);
          // The division truncates towards zero and comes before the limiting, the order in which
          // the expected level is defined.
          ++want[std::clamp((p.r * k[0] + p.g * k[1] + p.b * k[2]) / 100, 0, 255)];
        }
      int32_t hist[256];
      _IEGetHistogram(b.get(), hist);
      for (int i = 0; i < 256; ++i)
        ASSERT_EQ(hist[i], want[i]) << "level " << i << ", weights " << k[0] << " " << k[1] << " " << k[2]
                                    << (origin == ieboTOPLEFT ? ", top-down" : ", bottom-up");
    }
  s.RedToGrayCoef = keep[0];
  s.GreenToGrayCoef = keep[1];
  s.BlueToGrayCoef = keep[2];
}

TEST(Histogram, GrayHistogramOfAColourPictureUsesTheGrayCoefficients) {
  auto b = Make24(2, 1, [](int x, int) { return x ? Rgb(100, 0, 0) : Rgb(0, 0, 200); });
  int32_t hist[256];
  _IEGetHistogram(b.get(), hist);
  EXPECT_EQ(hist[21], 1);  // 100 x 21 div 100
  EXPECT_EQ(hist[16], 1);  // 200 x 8 div 100
}

// ---- mean colour -----------------------------------------------------------------------------------------------------

// Red is 255 on columns that are multiples of 7, so the mean red tells which columns were sampled.
std::unique_ptr<TIEBitmap> Columns7() {
  // Green carries the column and blue the row, so the mean green and the mean blue give the
  // average position of the samples.
  return Make24(100, 100, [](int x, int y) { return Rgb(x % 7 == 0 ? 255 : 0, x, y); });
}

// Fifteen columns spaced 7 apart run from 0 to 98, and their mean is 7 x 7 = 49. A single column
// off this grid would pull the mean red below 255.
TEST(AverageRGB, SampleCount225TakesA15By15Grid) {
  auto b = Columns7();
  int32_t spread = -1;
  const TRGB c = IEAverageRGB_Sample(b.get(), nullptr, 0, 0, 100, 100, 225, spread);
  EXPECT_EQ(c.r, 255);  // columns 0, 7, ..., 98
  EXPECT_EQ(c.g, 49);
  EXPECT_EQ(c.b, 49);
}

// The count of 10 is not a square, and the expected means need five positions a side, so 25 pixels
// are read. The last position is 99, the final column, and the red mean is 255 div 5 = 51.
TEST(AverageRGB, SampleCount10TakesA5By5Grid) {
  auto b = Columns7();
  int32_t spread = -1;
  const TRGB c = IEAverageRGB_Sample(b.get(), nullptr, 0, 0, 100, 100, 10, spread);
  EXPECT_EQ(c.r, 51);  // columns 0, 25, 50, 75, 99: only 0 is red
  EXPECT_EQ(c.g, 49);  // (0 + 25 + 50 + 75 + 99) div 5
}

// The region 4..7 is narrower than the 15 positions asked for, so its three columns with reds 40,
// 50 and 60 are used and give 50. The region 4..5 has a single column, and the answer is the pixel
// at its corner (4, 2).
TEST(AverageRGB, NarrowRegionsSampleEveryColumnOrAnswerTheCornerPixel) {
  auto b = Make24(10, 10, [](int x, int y) { return Rgb(x * 10, y * 10, 0); });
  int32_t spread = 77;
  TRGB c = IEAverageRGB_Sample(b.get(), nullptr, 4, 0, 7, 10, 225, spread);
  EXPECT_EQ(c.r, 50);  // columns 4, 5, 6
  // The value is set again so that the check below proves the second call leaves it, whatever the
  // first call wrote.
  spread = 77;
  c = IEAverageRGB_Sample(b.get(), nullptr, 4, 2, 5, 10, 225, spread);
  EXPECT_EQ(c, Rgb(40, 20, 0));
  EXPECT_EQ(spread, 77);  // the corner pixel leaves it
}

// Hues lie on a circle, so the spread is not the largest minus the smallest: red and blue are 240
// apart by value but 120 across 0, and hues 0 and 351 are 9 apart. Equal hues give 0.
TEST(AverageRGB, HueSpreadIsTheShortestArcHoldingTheSampledHues) {
  struct Case {
    TRGB left, right;
    int32_t spread;
  };
  // Red 0, green 120, blue 240; (255, 0, 40) is hue 351, 9 degrees from red across 0.
  for (const Case& c : {Case{Rgb(255, 0, 0), Rgb(0, 0, 255), 120}, Case{Rgb(255, 0, 0), Rgb(0, 255, 0), 120},
                        Case{Rgb(255, 0, 0), Rgb(255, 0, 40), 9}, Case{Rgb(0, 255, 0), Rgb(0, 255, 0), 0}}) {
    auto b = Make24(10, 10, [&](int x, int) { return x < 5 ? c.left : c.right; });
    int32_t spread = -1;
    IEAverageRGB_Sample(b.get(), nullptr, 0, 0, 10, 10, 25, spread);
    EXPECT_EQ(spread, c.spread);
  }
}

// The reds 1 and 2 have the mean 1.5, which becomes 1. The rectangle 3..9 lies beyond the 3-pixel
// row and gives black even though a colour was passed. That last argument is answered for the grey
// picture, whose format is not 24-bit.
TEST(AverageRGB, ExactMeanTruncatesAndIsBlackWithoutPixels) {
  auto b = Make24(3, 1, [](int x, int) { return Rgb(x, 10 * x, 255); });
  EXPECT_EQ(IEAverageRGB(b.get(), nullptr, 0, 0, 3, 1), Rgb(1, 10, 255));
  EXPECT_EQ(IEAverageRGB(b.get(), nullptr, 1, 0, 3, 1), Rgb(1, 15, 255));
  EXPECT_EQ(IEAverageRGB(b.get(), nullptr, 3, 0, 9, 1, Rgb(1, 2, 3)), Rgb(0, 0, 0));
  TIEBitmap g(2, 2, ie8g);
  EXPECT_EQ(IEAverageRGB(&g, nullptr, 0, 0, 2, 2, Rgb(1, 2, 3)), Rgb(1, 2, 3));
}

TEST(AverageRGB, MediaContrastOfAnEmptyBufferIsZero) {
  TIEBitmap b(0, 0, ie24RGB);
  // The outputs start at 5, so a call that returned early without writing them would leave a sum
  // of 15.
  int32_t r = 5, g = 5, bl = 5;
  _GetMediaContrastRGB(&b, r, g, bl);
  EXPECT_EQ(r + g + bl, 0);
}

TEST(AverageRGB, MediaContrastAveragesEachRowFirst) {
  // Row 0: red 0, 1 -> 0; row 1: red 9, 9 -> 9; (0 + 9) div 2 = 4.
  auto b = Make24(2, 2, [](int x, int y) { return Rgb(y ? 9 : x, 0, 0); });
  int32_t r, g, bl;
  _GetMediaContrastRGB(b.get(), r, g, bl);
  EXPECT_EQ(r, 4);
}

// The array is ordered blue, green, red. The red values 0 and 10 have mean 5, and both lie 5 away
// from it; green 0 and 4 deviate by 2 in the same way. The single-number form is the mean of the
// three channels, (0 + 2 + 5) div 3 without truncation.
TEST(StandardDeviation, IsTheSpreadAroundTheWholePicturesMeans) {
  auto b = Make24(2, 1, [](int x, int) { return x ? Rgb(10, 4, 0) : Rgb(0, 0, 0); });
  std::array<double, 3> s{};
  IEGetStandardDeviation(b.get(), nullptr, 0, 0, 2, 1, s);
  EXPECT_DOUBLE_EQ(s[0], 0.0);  // blue
  EXPECT_DOUBLE_EQ(s[1], 2.0);
  EXPECT_DOUBLE_EQ(s[2], 5.0);
  EXPECT_DOUBLE_EQ(IEGetStandardDeviation(b.get(), nullptr, 0, 0, 2, 1), 7.0 / 3);
  // One pixel of the rectangle, still measured from the whole picture's mean.
  IEGetStandardDeviation(b.get(), nullptr, 1, 0, 2, 1, s);
  EXPECT_DOUBLE_EQ(s[2], 5.0);
  // A rectangle beyond the picture has no pixels. The array still holds 5 from the call before, so
  // the 0 shows that the outputs are overwritten.
  IEGetStandardDeviation(b.get(), nullptr, 5, 0, 6, 1, s);
  EXPECT_DOUBLE_EQ(s[2], 0.0);
}

// ---- colours ----------------------------------------------------------------------------------------------------------

TEST(ImageNumColors, CountsColoursAndOneBitKinds) {
  auto b = Make24(4, 4, [](int x, int y) { return Gray((x + y) % 3); });
  EXPECT_EQ(IEGetImageNumColors(b.get(), 0, 0, 4, 4), 3);
  EXPECT_EQ(IEGetImageNumColors(b.get(), 0, 0, 1, 1), 1);
  // The right edge equals the left one, so the rectangle is empty and has no colours, however far
  // its bottom reaches.
  EXPECT_EQ(IEGetImageNumColors(b.get(), 2, 2, 2, 9), 0);
  TIEBitmap bw(9, 3, ie1g);
  bw.Fill(0.0);
  EXPECT_EQ(IEGetImageNumColors(&bw, 0, 0, 9, 3), 1);
  // Column 8 is the first pixel past a whole byte in a 9-pixel row, so the second kind is found
  // only if the partial last byte is examined too.
  bw.SetPixels_ie1g(8, 2, true);
  EXPECT_EQ(IEGetImageNumColors(&bw, 0, 0, 9, 3), 2);
}

TEST(ConvertTo1bitEx, BitZeroIsTheDarkerColour) {
  auto b = Make24(3, 2, [](int x, int y) { return (x + y) % 2 == 0 ? Gray(255) : Gray(0); });
  TRGB c0{}, c1{};
  // The function returns a new bitmap as a plain pointer that the caller has to free, so it goes
  // straight into a unique_ptr. c0 and c1 receive the colours that stand for bit 0 and bit 1.
  std::unique_ptr<TIEBitmap> r(_ConvertTo1bitEx(b.get(), c0, c1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->PixelFormat(), ie1g);
  EXPECT_EQ(c0, Gray(0));
  EXPECT_EQ(c1, Gray(255));
  // White is met first, yet it is stored as 1. The bits therefore follow the brightness order of
  // c0 and c1, not the order in which the colours were found.
  EXPECT_TRUE(r->GetPixels_ie1g(0, 0));  // white, the first pixel found
  EXPECT_FALSE(r->GetPixels_ie1g(1, 0));
  EXPECT_TRUE(r->GetPixels_ie1g(1, 1));
}

// Here the first pixel is already the darker of the two, so finding order and brightness order
// agree and the bits need no exchange.
TEST(ConvertTo1bitEx, KeepsTheFirstColourAsColour0WhenItIsDarker) {
  auto b = Make24(2, 1, [](int x, int) { return x ? Rgb(200, 0, 0) : Rgb(0, 0, 90); });
  TRGB c0{}, c1{};
  std::unique_ptr<TIEBitmap> r(_ConvertTo1bitEx(b.get(), c0, c1));
  ASSERT_TRUE(r);
  EXPECT_EQ(c0, Rgb(0, 0, 90));
  EXPECT_FALSE(r->GetPixels_ie1g(0, 0));
  EXPECT_TRUE(r->GetPixels_ie1g(1, 0));
}

// The result needs exactly two colours. With one or with three there is no bitmap, so the pointers
// are compared directly and nothing has to be freed.
TEST(ConvertTo1bitEx, AnswersNullForOneOrThreeColours) {
  TRGB c0{}, c1{};
  auto one = Make24(3, 3, [](int, int) { return Gray(7); });
  EXPECT_EQ(_ConvertTo1bitEx(one.get(), c0, c1), nullptr);
  auto three = Make24(3, 3, [](int x, int) { return Gray(x); });
  EXPECT_EQ(_ConvertTo1bitEx(three.get(), c0, c1), nullptr);
}

TEST(C1TO24, Byte128IsOneWhitePixelThenSevenBlack) {
  // The table has to be built before it is read. The highest bit is the leftmost pixel, so byte
  // 128 lights entry 0 and byte 1 lights entry 7.
  MakeC1TO24();
  EXPECT_EQ(C1TO24[128][0], Gray(255));
  for (int j = 1; j < 8; ++j) EXPECT_EQ(C1TO24[128][j], Gray(0));
  EXPECT_EQ(C1TO24[1][7], Gray(255));
}

// ---- component ---------------------------------------------------------------------------------------------------------

TEST(Measures, ComponentAnswersTheCoresValuesAndNeutralOnesWhenRefused) {
  TDuvarEzProc p;
  // The reds 0, 30 and 60 have mean 30 and variance (900 + 0 + 900) / 3 = 600. Green and blue do
  // not vary, so the average over the three channels is the root of 600 divided by 3.
  auto b = Make24(3, 1, [](int x, int) { return Rgb(x * 30, 0, 0); });
  p.IEBitmap()->AssignImage(b.get());
  EXPECT_EQ(p.CalcAverageRGB(), Rgb(30, 0, 0));
  EXPECT_EQ(p.CalcImageNumColors(), 3);
  EXPECT_NEAR(p.CalcStdDev(), std::sqrt(600.0) / 3, 1e-12);
  const TIEHistogram h = p.GetHistogram({iehcRed});
  EXPECT_EQ(h[60].R, 1u);
  std::vector<TRGB> pal;
  // The palette has the requested 4 entries although the picture has only 3 colours.
  p.CalcImagePalette(pal, 4);
  EXPECT_EQ(pal.size(), 4u);

  // With automatic conversion off the component may not turn the grey picture into 24-bit first,
  // so the measures are refused and answer black, 0 and 0.0.
  p.SetAutoConvertFormat(false);
  p.IEBitmap()->Allocate(3, 3, ie8g);
  EXPECT_EQ(p.CalcAverageRGB(), Rgb(0, 0, 0));
  EXPECT_EQ(p.CalcImageNumColors(), 0);
  EXPECT_EQ(p.CalcStdDev(), 0.0);
}

// The mean of 50 and 150 is 100. Raising the contrast around it moves the darker pixel further
// down and the brighter one further up, and the test checks only these directions, not exact
// levels.
TEST(Measures, ContrastPivotsOnTheMeanColour) {
  TDuvarEzProc p;
  auto b = Make24(2, 1, [](int x, int) { return Gray(x ? 150 : 50); });
  p.IEBitmap()->AssignImage(b.get());
  p.Contrast(50);
  const TRGB lo = p.IEBitmap()->GetPixels_ie24RGB(0, 0), hi = p.IEBitmap()->GetPixels_ie24RGB(1, 0);
  EXPECT_LT(lo.r, 50);
  EXPECT_GT(hi.r, 150);
}

namespace {

// One case of the parameterised test: a rectangle with exclusive right and bottom, which may reach
// past the picture, and the three grey weights to install while it runs.
struct HistCase {
  const char* name;
  int32_t x1, y1, x2, y2;
  int32_t kr, kg, kb;
};

// GoogleTest finds this function through the namespace of HistCase, so it must stay beside the
// type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const HistCase& c, std::ostream* os) { *os << c.name; }

class HistogramCounts : public testing::TestWithParam<HistCase> {};

}  // namespace

// Every pixel of the rectangle once in R, G, B and in the grey level (R × KR + G × KG + B × KB) div 100
// limited to 0..255, on 1 and 3 workers, whichever way the rows are counted.
TEST_P(HistogramCounts, MatchTheLevelsCountedOneByOne) {
  const HistCase c = GetParam();
  auto& s = IEGlobalSettings();
  const int32_t keep[3] = {s.RedToGrayCoef, s.GreenToGrayCoef, s.BlueToGrayCoef};
  s.RedToGrayCoef = c.kr;
  s.GreenToGrayCoef = c.kg;
  s.BlueToGrayCoef = c.kb;
  // The three channels follow different formulas, so counts put into the wrong channel would not
  // match.
  auto b = Make24(67, 41, [](int x, int y) { return Rgb((x * 37 + y * 5) % 256, (y * 11 + x * x) % 256, (x ^ (y * 3)) % 256); });
  std::vector<uint32_t> r(256), g(256), bl(256), gr(256);
  for (int y = std::max(c.y1, 0); y < std::min(c.y2, 41); ++y)
    for (int x = std::max(c.x1, 0); x < std::min(c.x2, 67); ++x) {
      const TRGB p = b->GetPixels_ie24RGB(x, y);
      ++r[p.r];
      ++g[p.g];
      ++bl[p.b];
      // The level is limited after the division: with weights 60, 60 and 10 a pixel of 200, 200,
      // 200 gives 260 and counts at 255. The clamp also makes the value a valid index when a
      // negative weight brings it below 0.
      ++gr[size_t(std::clamp<int64_t>((int64_t(p.r) * c.kr + int64_t(p.g) * c.kg + int64_t(p.b) * c.kb) / 100, 0, 255))];
    }
  for (int workers : {1, 3}) {
    TIEHistogram h;
    WithThreads(workers, [&] {
      h = IEGetHistogram(b.get(), c.x1, c.y1, c.x2, c.y2, nullptr, {iehcRed, iehcGreen, iehcBlue, iehcGray});
    });
    ASSERT_EQ(h.size(), 256u);
    for (size_t i = 0; i < 256; ++i) {
      EXPECT_EQ(h[i].R, r[i]) << "workers " << workers << " level " << i;
      EXPECT_EQ(h[i].G, g[i]) << "workers " << workers << " level " << i;
      EXPECT_EQ(h[i].B, bl[i]) << "workers " << workers << " level " << i;
      EXPECT_EQ(h[i].Gray, gr[i]) << "workers " << workers << " level " << i;
      EXPECT_EQ(h[i].Hue, 0u);
    }
  }
  s.RedToGrayCoef = keep[0];
  s.GreenToGrayCoef = keep[1];
  s.BlueToGrayCoef = keep[2];
}

// The case names become part of the test names, so they have to be unique and made only of
// letters, digits and underscores. The narrow case is two pixels wide, and the one beyond the
// picture must be clipped to 67 x 41.
INSTANTIATE_TEST_SUITE_P(Rects, HistogramCounts,
                         testing::Values(HistCase{"WholePictureDefaultWeights", 0, 0, 67, 41, 21, 71, 8},
                                         HistCase{"OddRectangle", 3, 2, 58, 40, 21, 71, 8},
                                         HistCase{"RectangleBeyondThePicture", -4, -9, 90, 70, 30, 59, 11},
                                         HistCase{"NarrowColumn", 5, 0, 7, 41, 21, 71, 8},
                                         HistCase{"WeightsAbove100", 0, 0, 67, 41, 60, 60, 10},
                                         HistCase{"NegativeWeight", 0, 0, 67, 41, -5, 100, 5}),
                         [](const testing::TestParamInfo<HistCase>& i) { return std::string(i.param.name); });

// Half a million pixels of one colour counted by one worker: exact counts far beyond 16 bits, with and
// without grey, and hue counted beside the whole-row counts.
TEST(Histogram, LongRunsOfOneColourCountExactly) {
  auto b = Make24(1030, 520, [](int x, int y) { return x == 7 && y % 100 == 0 ? Rgb(1, 2, 3) : Rgb(200, 100, 50); });
  // The odd colour sits in column 7 of rows 0, 100, 200, 300, 400 and 500, which makes 6 pixels.
  // The other 535594 share one colour, so a 16-bit counter would have wrapped several times.
  const uint32_t odd = 6, total = 1030 * 520;
  const TIEHistogramContent contents[] = {{iehcRed, iehcGreen, iehcBlue, iehcGray},
                                          {iehcRed, iehcGreen, iehcBlue},
                                          {iehcRed, iehcGreen, iehcBlue, iehcGray, iehcHue}};
  for (const TIEHistogramContent& c : contents) {
    TIEHistogram h;
    WithThreads(1, [&] { h = IEGetHistogram(b.get(), 0, 0, 1030, 520, nullptr, c); });
    ASSERT_EQ(h.size(), 256u);
    EXPECT_EQ(h[200].R, total - odd);
    EXPECT_EQ(h[100].G, total - odd);
    EXPECT_EQ(h[50].B, total - odd);
    // The odd pixels add 6 to each of the three channel counts, 18 in sum. Their grey level is (21
    // + 142 + 24) div 100 = 1, so they do not disturb level 117 below.
    EXPECT_EQ(h[1].R + h[2].G + h[3].B, 3 * odd);
    const bool gray = c.Contains(iehcGray);
    // (200 × 21 + 100 × 71 + 50 × 8) div 100 = 117.
    EXPECT_EQ(h[117].Gray, gray ? total - odd : 0u);
    // The hue counts are summed over the items, so the check needs no hue value and only demands
    // that no pixel is lost or counted twice.
    uint32_t hues = 0;
    for (const THistogramItem& it : h) hues += it.Hue;
    EXPECT_EQ(hues, c.Contains(iehcHue) ? total : 0u);
  }
}

// Every width from 1 to 67 (the whole-row counters take pixels in groups of four), a flat picture (every
// pixel on the same counters) and noise, of each format the histogram counts (16-bit grey, counted pixel
// by pixel whatever the width, at a few widths): the whole picture and a rectangle touching the right and
// bottom borders, with and without a mask, on 1, 3 and 8 workers.
TEST(Histogram, EveryWidthFlatOrNoisyMatchesThePixelsCountedOneByOne) {
  // Seven rows are fewer than the 8 workers of the largest run, so some case always has more
  // workers than rows to share.
  constexpr int kH = 7;
  const TIEHistogramContent contents[] = {{iehcRed, iehcGreen, iehcBlue, iehcGray}, {iehcGreen, iehcGray}};
  for (int w = 1; w <= 67; ++w) {
    TIEMask mask;
    mask.AllocateBits(w, kH, 1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < w; ++x)
        if ((x * 5 + y) % 3 != 0) mask.SetPixel(x, y, 255);
    mask.SyncRect();
    for (TIEPixelFormat pf : {ie24RGB, ie8g, ie16g}) {
      // For 16-bit grey this leaves the widths 1, 17, 33, 49, 65 and 67, which keeps the
      // 65536-item comparisons few.
      if (pf == ie16g && w % 16 != 1 && w != 67) continue;
      for (const bool flat : {true, false}) {
        auto b = MakePicture(w, kH, pf, ieboBOTTOMLEFT, [pf, flat](int x, int y) {
          // The unsigned products wrap modulo 2^32 by definition, so the noise is the same on all
          // platforms. The flat picture uses one constant for n and so one value for its pixels.
          const uint32_t n = flat ? 0x9E3779B9u : (uint32_t(x) * 0x9E3779B9u) ^ (uint32_t(y) * 0x85EBCA6Bu);
          const uint32_t v = (n ^ (n >> 15)) * 0x2C1B3C6Du;
          // The top 24, 8 or 16 bits are taken to fit the format, so MakePicture never has to cut
          // the value.
          return int(pf == ie24RGB ? v >> 8 : pf == ie8g ? v >> 24 : v >> 16);
        });
        for (const TIEHistogramContent& c : contents)
          for (TIEMask* m : {static_cast<TIEMask*>(nullptr), &mask})
            for (const int x1 : {0, w / 2}) {
              const int y1 = x1 ? 2 : 0;
              const TIEHistogram want = CountedOneByOne(*b, x1, y1, w + 5, kH, m, c);
              for (int workers : {1, 3, 8}) {
                TIEHistogram h;
                WithThreads(workers, [&] { h = IEGetHistogram(b.get(), x1, y1, w + 5, kH, m, c); });
                ExpectSameCounts(h, want,
                                 "width " + std::to_string(w) + ", format " + std::to_string(int(pf)) +
                                     (flat ? ", flat, " : ", noise, ") + Describe(c, ieboBOTTOMLEFT, workers) +
                                     (m ? ", mask" : "") + (x1 ? ", part" : ", whole"));
              }
            }
      }
    }
  }
}
