// Fill, paint mark, deinterlace, the Fourier image and its wrappers, the crop to the visible area, the
// resolution queries and the filter key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/ieftimage.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/draw/iefill.h"
#include "imaging/util/iesettings.h"
#include "platform/system/Desktop.h"
#include "imaging/proc_test_util.h"
#include "imaging/tone_test_util.h"

namespace {

// Counts the beeps while it lives.
struct TBeepCounter {
  // The hook keeps this object's address, so a counter must stay where it was built until it is
  // destroyed.
  int count = 0;
  TBeepCounter() {
    MessageBeepHook = [this](uint32_t) { ++count; };
  }
  // Clears the hook rather than putting an earlier one back, so two counters must not live at the
  // same time.
  ~TBeepCounter() { MessageBeepHook = nullptr; }
};

}  // namespace

// Only red decides the bit: cyan has red 0 and clears, Rgb(1, 0, 0) sets. The right bound is
// exclusive, so x 1..5 change. With x = 0 in the top bit, 0xFF becomes 1000 0011 = 0x83 and 0x00
// becomes 0111 1100 = 0x7C.
TEST(Fill, OneBitPicturesTakeTheRedComponentsTruth) {
  struct Case {
    TRGB color;
    int start;
    int expected;
  };
  for (const Case& c : {Case{Rgb(0, 255, 255), 0xFF, 0x83}, Case{Rgb(1, 0, 0), 0x00, 0x7C}}) {
    TIEBitmap b(8, 1, ie1g);
    static_cast<uint8_t*>(b.GetScanLine(0))[0] = uint8_t(c.start);
    _Fill(&b, 1, 0, 6, 1, c.color);
    EXPECT_EQ(static_cast<uint8_t*>(b.GetScanLine(0))[0], c.expected);
  }
}

TEST(Fill, GreyPicturesTakeTheGreyLevelInTheirOwnScale) {
  TIEBitmap g8(3, 2, ie8g), g16(3, 2, ie16g), f32(3, 2, ie32f);
  // Bounds are exclusive, so a 3 x 2 fill reaches the pixel at column 2 of row 1 that is read
  // back.
  _Fill(&g8, 0, 0, 3, 2, Gray(100));
  EXPECT_EQ(static_cast<uint8_t*>(g8.GetScanLine(1))[2], 100);
  // Red alone: 255 * 21 div 100 = 53.
  _Fill(&g16, 0, 0, 3, 2, Rgb(255, 0, 0));
  // The grey level is cut to 8 bits first and widened afterwards: 53 * 257 = 13621. Factor 257
  // takes 255 to 65535, the full 16-bit range.
  EXPECT_EQ(static_cast<uint16_t*>(g16.GetScanLine(1))[2], 53 * 257);
  _Fill(&f32, 0, 0, 3, 2, Rgb(255, 0, 0));
  // The float picture starts from the same truncated level, giving 53 / 255, about 0.208, and not
  // the finer 0.21 of the coefficient itself.
  EXPECT_FLOAT_EQ(static_cast<float*>(f32.GetScanLine(0))[0], 53 / 255.0f);
}

TEST(Fill, TheComponentFillsTheSelectionWithEitherColourForm) {
  TProcOn t(Sample(4, 3));
  t.p->Fill(Rgb(1, 2, 3));
  for (const TRGB& c : Pixels(*t.b)) EXPECT_EQ(c, Rgb(1, 2, 3));
  // A TColor holds red in its low byte, so 0x0000FF has to arrive as Rgb(255, 0, 0); swapped
  // components would give blue.
  t.p->Fill(TColor(0x0000FF));
  EXPECT_EQ(t.At(3, 2), Rgb(255, 0, 0));
}

// The step is the frequency plus one. With 2, columns and rows 0, 3 and 6 are hit, which marks 9
// of the 49 pixels.
TEST(PaintMark, FrequencyTwoColoursEveryThirdPixelOfEveryThirdRow) {
  TProcOn t(Make24(7, 7, [](int, int) { return Gray(0); }));
  t.p->PaintMark(2, Gray(255));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(t.At(x, y), Gray(x % 3 == 0 && y % 3 == 0 ? 255 : 0)) << x << "," << y;
}

// Frequency 0 gives a step of 1, so no pixel is skipped. The 8-bit grey picture must come back
// unchanged, because the mark is written to 24-bit pixels and not converted for this format.
TEST(PaintMark, FrequencyZeroColoursEveryPixelAndOtherFormatsAreLeft) {
  TProcOn t(Make24(3, 2, [](int, int) { return Gray(0); }));
  t.p->PaintMark(0, Gray(9));
  for (const TRGB& c : Pixels(*t.b)) EXPECT_EQ(c, Gray(9));
  TIEBitmap g(3, 2, ie8g);
  g.Fill(0.0);
  _IEPaintMark(&g, 0, 0, 3, 2, 0, Gray(9));
  EXPECT_EQ(static_cast<uint8_t*>(g.GetScanLine(0))[0], 0);
}

// Pairs are formed from the bottom up. Height 4 gives rows (0, 1) and (2, 3), which become 1, 1,
// 3, 3. Height 5 gives (3, 4) and (1, 2), and row 0, left without a partner, keeps its own pixels.
// Red holds ten times the source row, so each result shows where it came from.
TEST(Deinterlace, DiscardTakesTheLowerRowOfEachPairFromTheBottom) {
  struct Case {
    int height;
    std::vector<int> rows;  // the source row each row ends up with
  };
  for (const Case& c : {Case{4, {1, 1, 3, 3}}, Case{5, {0, 2, 2, 4, 4}}}) {
    TProcOn t(Make24(3, c.height, [](int x, int y) { return Rgb(y * 10, x, 0); }));
    t.p->Deinterlace(iedDiscard);
    for (int y = 0; y < c.height; ++y) EXPECT_EQ(t.At(2, y), Rgb(c.rows[size_t(y)] * 10, 2, 0)) << c.height << " " << y;
  }
}

// With one or two rows the call beeps once and leaves the pixels as they were. The undo entry is
// taken all the same, so a two-row picture has one entry for a change that did not happen.
TEST(Deinterlace, IntelliMergeBeepsOnShortPicturesAndKeepsOneUndoEntry) {
  for (int h : {1, 2}) {
    TBeepCounter beeps;
    TProcOn t(Make24(4, h, [](int x, int y) { return Gray(y * 200 + x); }));
    t.p->SetAutoUndo(true);
    const auto before = Pixels(*t.b);
    t.p->Deinterlace(iedIntelliMerge);
    EXPECT_EQ(beeps.count, 1);
    EXPECT_EQ(Pixels(*t.b), before);
    // A picture of one row is below the smallest snapshot the undo store keeps.
    EXPECT_EQ(t.p->UndoCount(), h == 2 ? 1 : 0);
  }
}

TEST(Deinterlace, IntelliMergeDiscardsWhenTheFieldsDiffer) {
  TBeepCounter beeps;
  // Even rows are 0 and odd rows 200, the strongest comb pattern. The result equals that of
  // iedDiscard: the lower row of each pair, 1, 3 and 5, fills both, so all rows end at 200 and no
  // beep is heard.
  TProcOn t(Make24(4, 6, [](int, int y) { return Gray(y % 2 ? 200 : 0); }));
  t.p->Deinterlace(iedIntelliMerge);
  EXPECT_EQ(beeps.count, 0);
  for (int y = 0; y < 6; ++y) EXPECT_EQ(t.At(0, y), Gray(200)) << y;
}

TEST(FourierImage, TransformAndInverseGiveThePictureBack) {
  for (TIEFtImageType type : {ieitRGB, ieitGrayscale}) {
    // Neither 13 nor 10 is a power of two, so the round trip also shows that the picture is not
    // padded or resized to one.
    auto src = Sample(13, 10);
    TIEFtImage ft;
    ft.BuildFT(src.get(), type);
    ASSERT_EQ(ft.Width(), 13);
    ASSERT_EQ(ft.Height(), 10);
    TIEBitmap back;
    ft.BuildBitmap(&back);
    ASSERT_EQ(back.Width(), 13);
    ASSERT_EQ(back.Height(), 10);
    const auto& s = IEGlobalSettings();
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 13; ++x) {
        const TRGB a = src->GetPixels_ie24RGB(x, y), b = back.GetPixels_ie24RGB(x, y);
        if (type == ieitRGB) {
          // One level of difference is allowed for rounding in the two transforms.
          ASSERT_LE(std::abs(a.r - b.r), 1);
          ASSERT_LE(std::abs(a.g - b.g), 1);
          ASSERT_LE(std::abs(a.b - b.b), 1);
        } else {
          // The expected grey uses the integer coefficients and a truncating division by 100, so
          // it follows the settings rather than fixed weights.
          const int g = (a.r * s.RedToGrayCoef + a.g * s.GreenToGrayCoef + a.b * s.BlueToGrayCoef) / 100;
          ASSERT_LE(std::abs(g - b.r), 1);
          ASSERT_EQ(b.r, b.g);
        }
      }
  }
}

// A constant picture has only its zero-frequency term. The spectrum is shown with that term in the
// middle, at (6 / 2, 5 / 2) = (3, 2) in whole numbers; a different centring rule would move the
// white point.
TEST(FourierImage, TheSpectrumOfAFlatPictureIsOneCentredPoint) {
  auto src = Make24(6, 5, [](int, int) { return Gray(90); });
  TIEFtImage ft;
  ft.BuildFT(src.get(), ieitRGB);
  TIEBitmap pic;
  ft.GetFTImage(&pic);
  ASSERT_EQ(pic.Width(), 6);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(pic.GetPixels_ie24RGB(x, y), Gray(x == 3 && y == 2 ? 255 : 0)) << x << y;
}

TEST(FourierImage, ClearingAZoneAndItsMirrorKeepsTheInverseReal) {
  // A horizontal cosine of period 4 puts its energy at the centred columns 4 +- 2: clearing column 6 alone
  // removes it, since its mirror at column 2 is stored as the same coefficient.
  auto src = Make24(8, 4, [](int x, int) { return Gray(100 + (x % 4 == 0 ? 40 : x % 4 == 2 ? -40 : 0)); });
  TIEFtImage ft;
  ft.BuildFT(src.get(), ieitRGB);
  // Zone bounds are inclusive: column 6 alone, rows 0 to 3. The source runs 140, 100, 60, 100, so
  // once the cosine is gone its mean of 100 is left in every pixel.
  ft.ClearZone(6, 0, 6, 3, 0, 0);
  TIEBitmap back;
  ft.BuildBitmap(&back);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(back.GetPixels_ie24RGB(x, 1), Gray(100)) << x;
}

TEST(FourierImage, SizesRelateAsTheHeaderSays) {
  int32_t nw = 0, nh = 0;
  TIEFtImage::CalcSuitableSourceSize(400, 300, nw, nh);
  EXPECT_EQ(nw, 400);
  EXPECT_EQ(nh, 300);
  EXPECT_EQ(TIEFtImage::CalcFFTImageSize(nw, nh), 400);
  // An image that was never built has FFTN 0, and both output calls then leave their target alone
  // instead of emptying it.
  TIEFtImage ft;
  EXPECT_EQ(ft.FFTN(), 0);
  TIEBitmap untouched(2, 2, ie24RGB);
  untouched.Fill(TRGBA{5, 5, 5, 255});
  ft.BuildBitmap(&untouched);
  ft.GetFTImage(&untouched);
  EXPECT_EQ(untouched.GetPixels_ie24RGB(1, 1), Gray(5));
}

// A negative side is derived from the other one: 200 * 300 / 400 = 150 and 60 * 400 / 300 = 80.
// With both negative the picture's own size is used. The picture itself is not resized, as its
// width is still 400 at the end.
TEST(FTCreateImage, KeepsTheAspectForANegativeSide) {
  TProcOn t(Sample(400, 300));
  auto ft = t.p->FTCreateImage(ieitRGB, 200, -1);
  ASSERT_TRUE(ft);
  EXPECT_EQ(ft->Width(), 200);
  EXPECT_EQ(ft->Height(), 150);
  ft = t.p->FTCreateImage(ieitGrayscale, -1, 60);
  ASSERT_TRUE(ft);
  EXPECT_EQ(ft->Width(), 80);
  ft = t.p->FTCreateImage(ieitRGB, -1, -1);
  ASSERT_TRUE(ft);
  EXPECT_EQ(ft->Width(), 400);
  EXPECT_EQ(ft->Height(), 300);
  EXPECT_EQ(t.b->Width(), 400);
}

// The result is a null pointer when a side, given or derived, falls below one, so callers must
// test it before use.
TEST(FTCreateImage, ASideBelowOneAnswersNone) {
  TProcOn t(Sample(400, 3));
  EXPECT_FALSE(t.p->FTCreateImage(ieitRGB, 100, -1));  // 3 * 100 div 400 = 0
  EXPECT_FALSE(t.p->FTCreateImage(ieitRGB, 0, 5));
}

TEST(FTConvertFrom, WritesTheInverseAndTheSpectrumIntoTheBuffer) {
  TProcOn t(Sample(12, 9));
  const auto before = Pixels(*t.b);
  auto ft = t.p->FTCreateImage(ieitRGB, -1, -1);
  ASSERT_TRUE(ft);
  // Showing the spectrum overwrites the picture but not the coefficients in ft, which is why the
  // next call can still bring the picture back.
  t.p->FTDisplayFrom(ft.get());
  EXPECT_NE(Pixels(*t.b), before);
  t.p->FTConvertFrom(ft.get());
  const auto after = Pixels(*t.b);
  for (size_t i = 0; i < before.size(); ++i) ASSERT_LE(std::abs(after[i].g - before[i].g), 1) << i;
}

TEST(FTClearZone, ClearingTheWholeSpectrumGivesBlack) {
  TProcOn t(Sample(10, 8));
  t.p->SetAutoUndo(true);
  // The inclusive zone covers all 10 x 8 coefficients, the mean among them, so nothing is left to
  // lift the pixels above 0.
  t.p->FTClearZone(0, 0, 9, 7, false);
  for (const TRGB& c : Pixels(*t.b)) ASSERT_EQ(c, Gray(0));
  EXPECT_EQ(t.p->UndoCount(), 1);
}

TEST(FTClearZone, ProgressRunsOnceFromZeroTo100) {
  TProcOn t(Sample(10, 8));
  std::vector<int> per;
  t.p->OnProgress = [&](TObject*, int p) { per.push_back(p); };
  t.p->FTClearZone(0, 0, 2, 2, false);
  ASSERT_FALSE(per.empty());
  EXPECT_EQ(per.front(), 0);
  EXPECT_EQ(per.back(), 100);
  // A sorted list means the percentage never falls back, so the forward and inverse transforms
  // must share one range instead of each counting from 0.
  EXPECT_TRUE(std::is_sorted(per.begin(), per.end()));
}

TEST(FTClearZone, AZoneWithoutEnergyLeavesThePicture) {
  TProcOn t(Make24(10, 8, [](int, int) { return Rgb(30, 60, 90); }));
  // All the energy of a flat picture sits at the centre, column 5 and row 4. Columns 0..3 and rows
  // 0..2 miss it, so the colours must return exactly.
  t.p->FTClearZone(0, 0, 3, 2, false);
  for (const TRGB& c : Pixels(*t.b)) ASSERT_EQ(c, Rgb(30, 60, 90));
}

TEST(CropTransparentBorder, CropsToTheVisibleAreaWithoutUndo) {
  TProcOn t(Sample(6, 5));
  t.p->SetAutoUndo(true);
  TIEBitmap* a = t.b->AlphaChannel();
  a->Fill(0.0);
  a->SetPixels_ie8(2, 1, 255);  // (2, 1) .. (3, 3) visible
  // Any alpha above 0 counts as visible, even 10. The box around the two pixels spans x 2..3 and y
  // 1..3, hence 2 x 3.
  a->SetPixels_ie8(3, 3, 10);
  const TRGB corner = t.At(2, 1);
  t.p->CropTransparentBorder();
  EXPECT_EQ(t.b->Width(), 2);
  EXPECT_EQ(t.b->Height(), 3);
  EXPECT_EQ(t.At(0, 0), corner);
  EXPECT_EQ(t.p->UndoCount(), 0);
  // No entry is added although undo is on, and the setting must still be on afterwards.
  EXPECT_TRUE(t.p->AutoUndo());
}

// Without a visible pixel there is no box to crop to, so the size is kept rather than reduced to
// nothing.
TEST(CropTransparentBorder, AFullyTransparentPictureStays) {
  TProcOn t(Sample(6, 5));
  t.b->AlphaChannel()->Fill(0.0);
  t.p->CropTransparentBorder();
  EXPECT_EQ(t.b->Width(), 6);
}

TEST(GetDPI, WithoutAViewAnswersTheGlobalDefault) {
  TProcOn t(Sample(2, 2));
  EXPECT_EQ(t.p->GetDPIX(), IEGlobalSettings().DefaultDPIX);
  EXPECT_EQ(t.p->GetDPIY(), IEGlobalSettings().DefaultDPIY);
  EXPECT_EQ(IEGlobalSettings().DefaultDPIX, 300);
}

// The nine "value/divisor" pieces follow each other without a separator, so "1/9" and "1/9" run
// together as "1/91/9". The divisor is only printed, never divided by, which makes 0 acceptable.
TEST(GraphFilterToString, JoinsValueAndDivisorForEachEntry) {
  TGraphFilter f;
  for (auto& row : f.Values)
    for (int32_t& v : row) v = 1;
  f.Divisor = 9;
  EXPECT_EQ(IEGraphFilterToString(f), "1/91/91/91/91/91/91/91/91/9");
  f.Values[0][0] = -2;
  f.Divisor = 0;
  EXPECT_EQ(IEGraphFilterToString(f), "-2/01/01/01/01/01/01/01/01/0");
}

// The rectangles reach past a 0 x 0 picture, so each routine has to limit them or return before
// touching a row.
TEST(EmptyPictures, FillsAndTheTransformLeaveThem) {
  TIEBitmap b;
  b.Allocate(0, 0, ie24RGB);
  _Fill(&b, 0, 0, 5, 5, Gray(1));
  _IEPaintMark(&b, 0, 0, 5, 5, 0, Gray(1));
  IEFTClearZone(&b, 0, 0, 5, 5, 0, 0, 5, 5, false);
  TIEFtImage ft;
  ft.BuildFT(&b, ieitRGB);
  EXPECT_EQ(ft.Width(), 0);
  ft.BuildBitmap(&b);
  EXPECT_EQ(b.Width(), 0);
}
