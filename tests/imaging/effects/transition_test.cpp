// Transition frames: fitting the pictures, the engine's families and the processor's preparation.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/ietransition.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/effects/ieresizebmp.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/Graphics.h"

namespace {

// The channels are int rather than uint8_t so that a failed comparison prints numbers; a stream
// would write bytes as characters.
struct C3 {
  int r, g, b;
  friend bool operator==(const C3&, const C3&) = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of C3.
void PrintTo(const C3& c, std::ostream* os) { *os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

std::unique_ptr<TBitmap> Solid(int w, int h, C3 c) {
  auto b = std::make_unique<TBitmap>(w, h, pf24bit);
  for (int y = 0; y < h; ++y) {
    // Each row is fetched through ScanLine, so nothing depends on how rows follow each other in
    // memory. Within a pixel the bytes are blue, green, red.
    uint8_t* p = b->ScanLine(y);
    for (int x = 0; x < w; ++x) p[3 * x] = uint8_t(c.b), p[3 * x + 1] = uint8_t(c.g), p[3 * x + 2] = uint8_t(c.r);
  }
  return b;
}

C3 At(TBitmap& b, int x, int y) {
  // An ASSERT needs a function returning void, so a wrong format is recorded here and the read
  // still goes on.
  EXPECT_EQ(b.PixelFormat(), pf24bit);
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return C3{p[2], p[1], p[0]};
}

constexpr C3 kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0};
constexpr TColor kGreenColor = 0x00FF00;

// The first effect number drawing a family.
TIETransitionType EffectOf(TIETransitionFamily f) {
  for (int i = 0; i < IETransitionTypeCount; ++i)
    if (IETransitionFamilies[size_t(i)] == f) return static_cast<TIETransitionType>(i);
  // A family absent from the table ends up here too. In TransitionFrames it would then show blue
  // at progress 0 and fail the check for red.
  return iettNone;
}

}  // namespace

TEST(ResizeBitmap, FitsAndCentresWithoutEnlarging) {
  auto b = Solid(20, 10, kRed);
  ResizeBitmap(b.get(), 40, 40, false, kGreenColor, rfNone);
  ASSERT_EQ(b->Width(), 40);
  ASSERT_EQ(b->Height(), 40);
  // The picture keeps its 20 x 10 size: left (40 - 20) / 2 = 10, top (40 - 10) / 2 = 15, so it
  // covers columns 10 to 29 and rows 15 to 24. The samples lie on both sides of each edge.
  EXPECT_EQ(At(*b, 10, 15), kRed);
  EXPECT_EQ(At(*b, 29, 24), kRed);
  EXPECT_EQ(At(*b, 9, 15), kGreen);
  EXPECT_EQ(At(*b, 30, 24), kGreen);
  EXPECT_EQ(At(*b, 10, 14), kGreen);
  EXPECT_EQ(At(*b, 10, 25), kGreen);
}

TEST(ResizeBitmap, StretchesSmallPicturesWhenAsked) {
  auto b = Solid(20, 10, kRed);
  ResizeBitmap(b.get(), 40, 40, true, kGreenColor, rfNone);
  // The scale is the smaller of 40 / 20 and 40 / 10, so 2. The picture becomes 40 x 20 and fills
  // rows 10 to 29.
  EXPECT_EQ(At(*b, 0, 10), kRed);
  EXPECT_EQ(At(*b, 39, 29), kRed);
  EXPECT_EQ(At(*b, 0, 9), kGreen);
  EXPECT_EQ(At(*b, 39, 30), kGreen);
}

TEST(ResizeBitmap, OneBitBecomesTwentyFourBit) {
  TBitmap b(8, 2, pf1bit);
  // The highest bit is the leftmost pixel, so 0x80 sets only column 0. A set bit comes out white
  // and a clear one black.
  b.ScanLine(0)[0] = 0x80;
  b.ScanLine(1)[0] = 0x00;
  ResizeBitmap(&b, 8, 2, false, kGreenColor, rfNone);
  ASSERT_EQ(b.PixelFormat(), pf24bit);
  EXPECT_EQ(At(b, 0, 0), (C3{255, 255, 255}));
  EXPECT_EQ(At(b, 1, 0), (C3{0, 0, 0}));
  EXPECT_EQ(At(b, 0, 1), (C3{0, 0, 0}));
}

TEST(TransitionEngine, FamilyTableCoversEveryEffect) {
  EXPECT_EQ(IETransitionFamilies[iettNone], ietfNone);
  EXPECT_EQ(IETransitionFamilies[iettPanZoom], ietfPanZoom);
  for (int i = 1; i < iettPanZoom; ++i) {
    EXPECT_NE(IETransitionFamilies[size_t(i)], ietfNone) << i;
    EXPECT_NE(IETransitionFamilies[size_t(i)], ietfPanZoom) << i;
  }
}

TEST(TransitionEngine, TimingsRunFromZeroToOne) {
  TIETransitionEffects t;
  for (TIETransitionTiming k : {iettLinear, iettExponential, iettLogarithmic}) {
    t.Timing = k;
    EXPECT_DOUBLE_EQ(t.Timed(0), 0) << int(k);
    // The end may miss 1 by a rounding error, while the start gets no such margin.
    EXPECT_NEAR(t.Timed(1), 1, 1e-12) << int(k);
    EXPECT_LT(t.Timed(0.3), t.Timed(0.6)) << int(k);
  }
}

// Expected colours for one family, sampled two pixels in from the middle of each side and at the
// centre.
struct TFrameCase {
  TIETransitionFamily Family;
  C3 Left, Right, Top, Bottom, Centre;  // at progress 0.5 on a 40 x 40 frame, start red and end blue
  // This becomes the suffix of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* Name;
};

class TransitionFrames : public ::testing::TestWithParam<TFrameCase> {};

TEST_P(TransitionFrames, HalfWayShowsEachPictureWhereTheFamilySays) {
  const TFrameCase& c = GetParam();
  TIETransitionEffects t;
  t.Transition = EffectOf(c.Family);
  auto s = Solid(40, 40, kRed);
  auto e = Solid(40, 40, kBlue);
  t.PrepareBitmap(s.get(), e.get());
  TBitmap out;
  t.CreateBitmap(0.0, &out);
  EXPECT_EQ(At(out, 20, 20), c.Family == ietfNone ? kBlue : kRed);
  // Progress goes 0, 1, then 0.5 into the same bitmap, so each frame must be drawn whole from the
  // prepared pictures and not build on the last one.
  t.CreateBitmap(1.0, &out);
  EXPECT_EQ(At(out, 20, 20), kBlue);
  EXPECT_EQ(At(out, 0, 0), kBlue);
  t.CreateBitmap(0.5, &out);
  EXPECT_EQ(At(out, 2, 20), c.Left);
  EXPECT_EQ(At(out, 37, 20), c.Right);
  EXPECT_EQ(At(out, 20, 2), c.Top);
  EXPECT_EQ(At(out, 20, 37), c.Bottom);
  EXPECT_EQ(At(out, 20, 20), c.Centre);
}

// Samples at 20 fall just past the halfway edge. WipeLeft has covered columns 0 to 19, so its top,
// bottom and centre are still red; WipeRight has covered 20 to 39, so the same three are blue.
// CrossFade rounds 127.5 up to 128.
INSTANTIATE_TEST_SUITE_P(
    Families, TransitionFrames,
    ::testing::Values(TFrameCase{ietfNone, kBlue, kBlue, kBlue, kBlue, kBlue, "None"},
                      TFrameCase{ietfCrossFade, C3{128, 0, 128}, C3{128, 0, 128}, C3{128, 0, 128}, C3{128, 0, 128},
                                 C3{128, 0, 128}, "CrossFade"},
                      TFrameCase{ietfWipeLeft, kBlue, kRed, kRed, kRed, kRed, "WipeLeft"},
                      TFrameCase{ietfWipeRight, kRed, kBlue, kBlue, kBlue, kBlue, "WipeRight"},
                      TFrameCase{ietfWipeTop, kRed, kRed, kBlue, kRed, kRed, "WipeTop"},
                      TFrameCase{ietfSlideBottom, kBlue, kBlue, kRed, kBlue, kBlue, "SlideBottom"},
                      TFrameCase{ietfBoxOut, kRed, kRed, kRed, kRed, kBlue, "BoxOut"},
                      TFrameCase{ietfBoxIn, kBlue, kBlue, kBlue, kBlue, kRed, "BoxIn"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TransitionEngine, SlideMovesTheEndPictureIn) {
  TIETransitionEffects t;
  t.Transition = EffectOf(ietfSlideLeft);
  auto s = Solid(40, 10, kRed);
  auto e = Solid(40, 10, kBlue);
  // Adding green turns columns 30 to 39 of row 5 cyan, which marks the part that must enter first.
  for (int x = 30; x < 40; ++x) e->ScanLine(5)[3 * x + 1] = 255;  // the end picture's right quarter
  t.PrepareBitmap(s.get(), e.get());
  TBitmap out;
  // A quarter of 40 columns is 10, so the end picture's columns 30 to 39 appear at 0 to 9. A wipe
  // would show its columns 0 to 9 there, in plain blue.
  t.CreateBitmap(0.25, &out);
  EXPECT_EQ(At(out, 0, 5), (C3{0, 255, 255}));
  EXPECT_EQ(At(out, 9, 5), (C3{0, 255, 255}));
  EXPECT_EQ(At(out, 10, 5), kRed);
}

// ---- the processor's preparation -----------------------------------------------------------------------

TEST(ProcTransition, UnpreparedFrameRaises) {
  TDuvarEzProc p;
  TBitmap out;
  // The message is compared as well, hence the catch block. FAIL leaves the test when nothing is
  // thrown, and another exception type passes through and fails it.
  try {
    p.CreateTransitionBitmap(0.5f, &out);
    FAIL() << "no exception";
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Transition has not been prepared!");
  }
}

TEST(ProcTransition, CrossFadeEndsShowTheTwoFittedPictures) {
  TDuvarEzProc p;
  auto s = Solid(20, 20, kRed);
  auto e = Solid(40, 10, kBlue);
  // With -1 for both sizes the pictures decide: max(20, 40) by max(20, 10). Red then fills columns
  // 10 to 29 and blue rows 5 to 14, so column 5 and row 2 show the background in turn.
  p.PrepareTransitionBitmaps(s.get(), e.get(), EffectOf(ietfCrossFade), -1, -1, kGreenColor, rfNone);
  TBitmap out;
  p.CreateTransitionBitmap(0.0f, &out);
  // The frame is the larger of both sizes; each picture is centred in it on the background.
  ASSERT_EQ(out.Width(), 40);
  ASSERT_EQ(out.Height(), 20);
  EXPECT_EQ(At(out, 20, 10), kRed);
  EXPECT_EQ(At(out, 5, 10), kGreen);
  p.CreateTransitionBitmap(1.0f, &out);
  EXPECT_EQ(At(out, 5, 10), kBlue);
  EXPECT_EQ(At(out, 5, 2), kGreen);
}

TEST(ProcTransition, PanZoomShowsTheStartRectangleFirstAndTheEndRectangleLast) {
  TDuvarEzProc p;
  auto s = Solid(40, 20, kRed);
  for (int y = 0; y < 20; ++y)
    for (int x = 20; x < 40; ++x) s->ScanLine(y)[3 * x] = 255, s->ScanLine(y)[3 * x + 2] = 0;  // right half blue
  // Both views come from the first picture; this one is green so that drawing it would fail the
  // colour checks.
  auto unused = Solid(4, 4, kGreen);
  // Both rectangles are 20 x 20 like the frame, so the view moves from the red half to the blue
  // one without scaling.
  p.PrepareTransitionBitmapsEx(s.get(), unused.get(), iettPanZoom, TRect(0, 0, 20, 20), TRect(20, 0, 40, 20), false,
                               20, 20, false, kGreenColor, rfNone, 96, iettLinear);
  TBitmap out;
  p.CreateTransitionBitmap(0.0f, &out);
  ASSERT_EQ(out.Width(), 20);
  EXPECT_EQ(At(out, 10, 10), kRed);
  p.CreateTransitionBitmap(1.0f, &out);
  EXPECT_EQ(At(out, 10, 10), kBlue);
}

TEST(TransitionEngine, PanZoomRectanglesKeepTheFrameProportions) {
  TRect s, e;
  // The largest square in 200 x 100 is 100 x 100, and 50 percent of it is 50 x 50. The pan puts
  // that in opposite corners; zooming in goes from the full square, centred at left (200 - 100) /
  // 2 = 50, to the small one at left 75, top 25.
  IEPanZoomRects(iepzPanTopLeftToBottomRight, 50, 200, 100, 100, 100, s, e);
  EXPECT_EQ(s, TRect(0, 0, 50, 50));
  EXPECT_EQ(e, TRect(150, 50, 200, 100));
  IEPanZoomRects(iepzZoomIn, 50, 200, 100, 100, 100, s, e);
  EXPECT_EQ(s, TRect(50, 0, 150, 100));
  EXPECT_EQ(e, TRect(75, 25, 125, 75));
  // A picture without width gives an empty rectangle. Since s still holds the previous result,
  // this also shows that it is overwritten.
  IEPanZoomRects(iepzZoomOut, 50, 0, 100, 100, 100, s, e);
  EXPECT_EQ(s, TRect());
}
