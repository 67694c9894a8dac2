// Text written onto the picture (box sizes and placement, not glyph shapes) and the pen marker.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/iecanvas.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/draw/ietextout.h"
#include "platform/graphics/Graphics.h"
#include "imaging/proc_test_util.h"
#include "imaging/tone_test_util.h"

namespace {

// Shared by the tests that pass a font object, so that text drawn by `TextOut` and text measured
// by `Measured` use identical settings.
TFont BigFont() {
  TFont f;
  f.SetName(u"Arial");
  f.SetHeight(-24);
  f.SetColor(clBlack);
  return f;
}

// Supplies the expected box size at run time, on a canvas without a bitmap, so no test depends on
// fixed glyph widths for the font in use.
TSize Measured(const String& Text, const TFont& f) {
  TIECanvas c(nullptr);
  c.SetFont(f);
  return c.MeasureText(Text);
}

// Bounds (inclusive) of the pixels differing from white; Left > Right when there are none.
TRect Ink(TIEBitmap& b) {
  // Starts inside out, so the first pixel with ink replaces all four sides. A blank 200 x 100
  // picture keeps (200, 100, -1, -1).
  TRect r(b.Width(), b.Height(), -1, -1);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (b.GetPixels_ie24RGB(x, y) != Gray(255)) {
        r.Left = std::min(r.Left, x), r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x), r.Bottom = std::max(r.Bottom, y);
      }
  return r;
}

}  // namespace

struct TPlaceCase {
  // A non-negative code is the position itself; the negative codes -901 to -904 select a placement
  // computed from the box and area sizes.
  int32_t Code, Expected;
  const char* Name;
};
class TextPlacement : public ::testing::TestWithParam<TPlaceCase> {};
TEST_P(TextPlacement, PutsABoxOf30IntoAnAreaOf200) {
  // The free space is 200 - 30 = 170: centring takes half of it, 85, and the far margin leaves 10
  // of it, 160.
  EXPECT_EQ(IETextPlacement(GetParam().Code, 30, 200), GetParam().Expected);
}
INSTANTIATE_TEST_SUITE_P(Codes, TextPlacement,
                         ::testing::Values(TPlaceCase{0, 0, "Edge"}, TPlaceCase{-901, 10, "Margin"},
                                           TPlaceCase{-902, 85, "Centred"}, TPlaceCase{-903, 160, "FarMargin"},
                                           TPlaceCase{-904, 170, "FarEdge"}, TPlaceCase{37, 37, "Pixel"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Equality is exact on purpose: in doubles the cosine of 90 degrees is about 6e-17 rather than 0,
// so simply rounding sizes up could turn 20 into 21.
TEST(TextOut, RightAngleSwapsTheBox) {
  const TSize s = IERotatedTextBox(50, 20, 90);
  EXPECT_EQ(s.cx, 20);
  EXPECT_EQ(s.cy, 50);
  const TSize z = IERotatedTextBox(50, 20, 0);
  EXPECT_EQ(z.cx, 50);
  EXPECT_EQ(z.cy, 20);
}

TEST(TextOut, CentredAtTheBottomEdge) {
  TUndoProcOn t(Make24(200, 100, [](int, int) { return Gray(255); }));
  TFont f = BigFont();
  t.p.TextOut(-902, -904, u"Hello", &f, 0, true, false);
  const TSize m = Measured(u"Hello", f);
  const TRect ink = Ink(*t.b);
  // Has to come first: on a blank picture Left is 200 and Right is -1, which would pass every
  // bounds check below, and even the centring check, since their mean is 99.5.
  ASSERT_LE(ink.Left, ink.Right) << "no text drawn";
  const int x0 = (200 - m.cx) / 2, y0 = 100 - m.cy;
  EXPECT_GE(ink.Left, x0);
  EXPECT_LT(ink.Right, x0 + m.cx);
  EXPECT_GE(ink.Top, y0);
  EXPECT_LT(ink.Bottom, 100);
  // Centred: as much room on either side.
  EXPECT_NEAR((ink.Left + ink.Right) / 2.0, 100, m.cx / 4.0);
  EXPECT_EQ(t.p.UndoCount(), 1);
}

TEST(TextOut, AutoEnlargeWidensWithTheBackgroundKeepingThePictureTopLeft) {
  TUndoProcOn t(Make24(10, 8, [](int, int) { return Rgb(255, 0, 0); }));
  t.p.SetBackground(TColor(0x00FF00));
  TFont f = BigFont();
  // Spaces have a width but leave no ink, so the pixels checked below show only the old picture or
  // the background.
  const String spaces = u"            ";
  const TSize m = Measured(spaces, f);
  // The text must be wider than the picture, otherwise nothing is widened and column 10 does not
  // exist.
  ASSERT_GT(m.cx, 10);
  t.p.TextOut(0, 0, spaces, &f, 0, true, true);
  ASSERT_EQ(t.b->Width(), m.cx);
  ASSERT_EQ(t.b->Height(), std::max(8, int(m.cy)));
  EXPECT_EQ(t.b->GetPixels_ie24RGB(0, 0), Rgb(255, 0, 0));
  // (9, 7) is the last pixel of the old 10 x 8 picture and (10, 0) lies in the first added column,
  // so the two checks pin the seam.
  EXPECT_EQ(t.b->GetPixels_ie24RGB(9, 7), Rgb(255, 0, 0));
  EXPECT_EQ(t.b->GetPixels_ie24RGB(10, 0), Rgb(0, 255, 0));
  EXPECT_EQ(t.b->GetPixels_ie24RGB(m.cx - 1, t.b->Height() - 1), Rgb(0, 255, 0));
}

TEST(TextOut, TurnedTextEnlargesToTheSwappedBoxAndStaysInIt) {
  // A 1 x 1 picture makes both final dimensions come from the turned text box.
  TUndoProcOn t(Make24(1, 1, [](int, int) { return Gray(255); }));
  // The added area must be white, because `Ink` counts every other colour as text.
  t.p.SetBackground(clWhite);
  TFont f = BigFont();
  const TSize m = Measured(u"Wide", f);
  t.p.TextOut(0, 0, u"Wide", &f, 90, true, true);
  EXPECT_EQ(t.b->Width(), m.cy);
  EXPECT_EQ(t.b->Height(), m.cx);
  const TRect ink = Ink(*t.b);
  EXPECT_LE(ink.Left, ink.Right) << "no text drawn";
}

TEST(TextOut, TurnedTextLiesInItsPlacedBox) {
  // The two quarter turns go opposite ways, so each needs its own shift to bring the text back
  // into the box; 30 covers a slanted box.
  for (int angle : {90, -90, 30}) {
    TUndoProcOn t(Make24(200, 200, [](int, int) { return Gray(255); }));
    TFont f = BigFont();
    const TSize m = Measured(u"Wide", f);
    const TSize box = IERotatedTextBox(m.cx, m.cy, angle);
    t.p.TextOut(50, 60, u"Wide", &f, angle, true, false);
    const TRect ink = Ink(*t.b);
    ASSERT_LE(ink.Left, ink.Right) << angle;
    // The box spans columns 50 to 50 + box.cx - 1; these checks allow one pixel more on each side,
    // so 49 to 50 + box.cx, and likewise for rows.
    EXPECT_GE(ink.Left, 50 - 1) << angle;
    EXPECT_GE(ink.Top, 60 - 1) << angle;
    EXPECT_LE(ink.Right, 50 + box.cx) << angle;
    EXPECT_LE(ink.Bottom, 60 + box.cy) << angle;
  }
}

TEST(TextOut, LegacyFormDrawsThroughThePlatformCanvas) {
  TUndoProcOn t(Make24(200, 60, [](int, int) { return Gray(255); }));
  TFont f = BigFont();
  t.p.TextOut(10, 10, u"Hello", &f, 0, false, false);
  // `Ink` reads pixels through the 24-bit accessor, so the picture must be in that format whatever
  // the drawing left it in.
  t.b->SetPixelFormat(ie24RGB);
  const TRect ink = Ink(*t.b);
  ASSERT_LE(ink.Left, ink.Right) << "no text drawn";
  EXPECT_GE(ink.Left, 10);
  EXPECT_GE(ink.Top, 10);
}

TEST(TextOut, FontNameFormUsesTheGivenColour) {
  TUndoProcOn t(Make24(200, 60, [](int, int) { return Gray(255); }));
  // TColor keeps red in its lowest byte, so 0x0000FF is red here, matching Rgb(255, 0, 0).
  t.p.TextOut(5, 5, u"Hello", u"Arial", 20, TColor(0x0000FF), TFontStyles{}, 0, true, false);
  bool red = false;
  for (int y = 0; y < 60 && !red; ++y)
    for (int x = 0; x < 200 && !red; ++x) {
      const TRGB c = t.b->GetPixels_ie24RGB(x, y);
      // White fails on green and blue, black on red, and a pale edge pixel blended with white on
      // green and blue, so only a pixel almost fully covered by red text counts.
      red = c.r > 200 && c.g < 60 && c.b < 60;
    }
  EXPECT_TRUE(red);
}

TEST(TextOut, RectangleFormDrawsWithinTheRectangle) {
  TUndoProcOn t(Make24(200, 80, [](int, int) { return Gray(255); }));
  TFont f = BigFont();
  t.p.TextOut(TRect(50, 20, 190, 70), u"Hi", &f, 0);
  const TRect ink = Ink(*t.b);
  ASSERT_LE(ink.Left, ink.Right) << "no text drawn";
  EXPECT_GE(ink.Left, 50);
  EXPECT_GE(ink.Top, 20);
  // The rectangle's bottom is exclusive: the last row that may hold ink is 69.
  EXPECT_LT(ink.Bottom, 70);
}

// ---- pen marker ----------------------------------------------------------------------------------------

TEST(PenMarker, WidthOnePaintsOnlyTheCentreWithoutUndo) {
  TUndoProcOn t(Make24(9, 9, [](int, int) { return Gray(255); }));
  t.p.PaintPenMarker(4, 4, 1, TColor(0x0000FF), clWhite, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(t.b->GetPixels_ie24RGB(x, y), x == 4 && y == 4 ? Rgb(255, 0, 0) : Gray(255)) << x << "," << y;
  // Unlike `TextOut`, painting a mark records no undo step.
  EXPECT_EQ(t.p.UndoCount(), 0);
}

TEST(PenMarker, PaintsARoundMarkOnlyOverBackgroundWithinTolerance) {
  // Against white, 250 differs by 5 and is within the tolerance of 10, while 200 in column 6
  // differs by 55.
  TUndoProcOn t(Make24(11, 11, [](int x, int) { return x == 6 ? Gray(200) : Gray(250); }));
  t.p.PaintPenMarker(5, 5, 5, TColor(0x0000FF), clWhite, 10);
  EXPECT_EQ(t.b->GetPixels_ie24RGB(5, 5), Rgb(255, 0, 0));
  // Width 5 reaches two pixels from the centre. This pixel lies behind the refused column 6, so
  // each pixel is judged by itself and a refused one does not stop the mark.
  EXPECT_EQ(t.b->GetPixels_ie24RGB(7, 5), Rgb(255, 0, 0));
  EXPECT_EQ(t.b->GetPixels_ie24RGB(5, 3), Rgb(255, 0, 0));
  EXPECT_EQ(t.b->GetPixels_ie24RGB(6, 5), Gray(200));  // beyond the tolerance
  EXPECT_EQ(t.b->GetPixels_ie24RGB(8, 5), Gray(250));  // beyond the radius
  EXPECT_EQ(t.b->GetPixels_ie24RGB(0, 0), Gray(250));
}

TEST(PenMarker, SetsAlphaWherePaintedAndIgnoresPointsOutside) {
  auto b = Make24(5, 5, [](int, int) { return Gray(255); });
  // Alpha is cleared before the bitmap is handed over; after the move `b` is empty and the picture
  // is reached through `t.b`.
  b->GetAlphaChannel()->Fill(0.0);
  TUndoProcOn t(std::move(b));
  t.p.PaintPenMarker(2, 2, 1, TColor(0x0000FF), clWhite, 0);
  EXPECT_EQ(t.b->GetAlpha(2, 2), 255);
  EXPECT_EQ(t.b->GetAlpha(1, 2), 0);
  // Both centres lie just outside the 5 x 5 picture, one left of column 0 and one below row 4.
  t.p.PaintPenMarker(-1, 2, 3, TColor(0x0000FF), clWhite, 0);
  t.p.PaintPenMarker(2, 5, 3, TColor(0x0000FF), clWhite, 0);
  EXPECT_EQ(t.b->GetPixels_ie24RGB(1, 2), Gray(255));
}
