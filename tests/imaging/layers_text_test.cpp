/*
 * Checks text layers and the text drawing beneath them: cutting a line that is too wide, turning,
 * sizing the box to the text, frames and fills, and the settings and SVG forms. Expected widths
 * depend on the fonts at hand, so tests compare one drawing or measurement with another instead of
 * fixed pixel counts. IEDrawText serves both for measuring and for drawing, chosen by its last
 * argument.
 */
#include <gtest/gtest.h>

#include "imaging/extras/iecanvas.h"
#include "imaging/layers/ievectlayers.h"
#include "layer_test_util.h"
#include "platform/core/Strings.h"

using namespace layertest;
using viewtest::TProbeView;

namespace {

// An exact comparison over a's size, so b must be at least as large.
bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      if (!(a.GetPixels(x, y) == b.GetPixels(x, y))) return false;
  return true;
}

// The text drawn in a 60 x 30 box of a 200 x 30 bitmap at the angle.
std::unique_ptr<TIEBitmap> Drawn(const String& text, int32_t angle) {
  auto b = std::make_unique<TIEBitmap>(200, 30, ie24RGB);
  b->Fill(static_cast<double>(clWhite));
  TFont f;
  _InitFont(f, 10);
  // The box corners are inclusive, so 0 to 59 is 60 pixels. The bitmap is much wider so that text
  // running past the box would show.
  IEDrawText(b->GetIECanvas(), 0, 0, 59, 29, 1.0, text, f, iejLeft, ielTop, angle, clNone, 1, clNone, clNone,
             gdVertical, true, false, iesRectangle, false);
  return b;
}

TEST(TextLayer, Defaults) {
  TIETextLayer l(nullptr);
  EXPECT_EQ(l.Kind(), ielkText);
  EXPECT_EQ(l.Width(), 100);
  EXPECT_EQ(l.Font().Name(), u"Arial");
  EXPECT_EQ(l.Font().Size(), 14);
  EXPECT_EQ(l.BorderColor(), clNone);
  EXPECT_EQ(l.FillColor(), clNone);
  EXPECT_EQ(l.BorderShape(), iesRectangle);
  EXPECT_FALSE(l.AutoSize());
  EXPECT_TRUE(l.Text().empty());
  EXPECT_TRUE(l.SupportsFeature(ielfTextEditing));
  // Text editing is the one feature checked here that depends on state: a read-only layer stops
  // offering it.
  l.SetReadOnly(true);
  EXPECT_FALSE(l.SupportsFeature(ielfTextEditing));
}

TEST(TextLayer, TooWideLevelTextEndsInDotsWithinTheBox) {
  const String text = u"A rather long line of text";
  auto drawn = Drawn(text, 0);
  bool matched = false;
  // Which prefix fits depends on the font, so each one is tried with dots added until a drawing is
  // identical to the cut text.
  for (size_t n = 0; n <= text.size() && !matched; ++n) {
    auto candidate = Drawn(text.substr(0, n) + u"...", 0);
    matched = SamePixels(*drawn, *candidate);
  }
  EXPECT_TRUE(matched);
  // The box ends at column 59; the check starts at 61, which leaves one column of slack.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 61; x < 200; ++x) ASSERT_EQ(Pixel(drawn.get(), x, y), Rgb(255, 255, 255)) << x << "," << y;
  // Turned, the text is never cut.
  auto turned = Drawn(text, 45);
  // A dotted text that would come out the same if the turned line were cut after four letters.
  auto turnedDots = Drawn(text.substr(0, 4) + u"...", 45);
  EXPECT_FALSE(SamePixels(*turned, *turnedDots));
}

// Turned text lies within the box sized to it: its turned bounds start at the box's corner, and it is drawn
// whole, neither cut nor wrapped at the unturned box's width, so it shows about as much ink as level text.
TEST(TextLayer, TurnedTextShowsWholeInTheBoxSizedToIt) {
  const auto ink = [](int32_t angle) {
    TIEBitmap b(4, 4, ie24RGB);
    TFont f;
    _InitFont(f, 14);
    const String text = u"Turned text";
    // With the last argument true the call returns the size needed. The box is empty and the 4 x 4
    // bitmap only supplies a canvas.
    const TSize need = IEDrawText(b.GetIECanvas(), 0, 0, 0, 0, 1.0, text, f, iejLeft, ielTop, angle, clNone, 1,
                                  clNone, clNone, gdVertical, true, false, iesRectangle, true);
    b.Allocate(need.cx, need.cy, ie24RGB);
    b.Fill(static_cast<double>(clWhite));
    // The corners are inclusive again, hence the size less one.
    IEDrawText(b.GetIECanvas(), 0, 0, need.cx - 1, need.cy - 1, 1.0, text, f, iejLeft, ielTop, angle, clNone, 1, clNone,
               clNone, gdVertical, true, false, iesRectangle, false);
    int n = 0;
    // Black text on white: a pixel counts as ink when its green is below half.
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) n += Pixel(&b, x, y).g < 128;
    return n;
  };
  const int level = ink(0);
  // Without enough level ink the comparisons below would pass on blank drawings.
  ASSERT_GT(level, 50);
  // Smoothing changes how many pixels of a turned glyph are dark, so 60 percent is enough; a level
  // count of 300 would ask for more than 180.
  for (int32_t angle : {30, 45, 90, 135, 180, 270, -60})
    EXPECT_GT(ink(angle), level * 6 / 10) << angle;
}

TEST(TextLayer, SizingToTheText) {
  TIETextLayer l(nullptr);
  l.SetText(u"Hello");
  // With false the box takes the text's exact size, so it may shrink from the default width of
  // 100. With true, used further down, it can only grow.
  l.SizeToText(false);
  const int32_t w = l.Width(), h = l.Height();
  EXPECT_LT(w, 100);
  EXPECT_GT(w, 20);
  EXPECT_GT(h, 10);
  l.SetWidth(300);
  l.SizeToText(true);
  EXPECT_EQ(l.Width(), 300);  // never smaller
  EXPECT_EQ(l.Height(), h);
  l.SizeToText(false);
  EXPECT_EQ(l.Width(), w);

  // An ellipse frame adds the size of "W".
  TIETextLayer e(nullptr);
  e.SetText(u"Hello");
  e.SetBorderShape(iesEllipse);
  e.SizeToText(false);
  TIEBitmap scratch(4, 4, ie24RGB);
  TIECanvas* c = scratch.GetIECanvas();
  // Both layers keep the default font, so measuring with l's font gives the "W" that e adds.
  c->SetFont(l.Font());
  const TSize wsize = c->MeasureText(u"W");
  EXPECT_EQ(e.Width(), w + wsize.cx);
  EXPECT_EQ(e.Height(), h + wsize.cy);

  // With AutoSize a new text resizes the box at once.
  TIETextLayer a(nullptr);
  a.SetAutoSize(true);
  a.SetText(u"Hello");
  EXPECT_EQ(a.Width(), w);
  a.SetText(u"Hello Hello");
  EXPECT_GT(a.Width(), w);
}

TEST(TextLayer, FrameAndFillColourOnlyWhereAsked) {
  TIETextLayer l(nullptr);
  l.SetText(u"Hi");
  TIEBitmap* d = nullptr;
  l.CopyToBitmapEx(d, 100, 40, false, true, false, false, false, 1.0);
  std::unique_ptr<TIEBitmap> owned(d);
  EXPECT_EQ(d->GetAlpha(90, 35), 0);  // no frame, no fill: only the glyphs
  EXPECT_EQ(Pixel(d, 90, 35), Rgb(255, 255, 255));
  l.SetFillColor(clYellow);
  l.SetBorderColor(clBlue);
  l.SetBorderWidth(2);
  // d still points to the bitmap that owned holds, and the copy has to draw into that same object
  // for both to stay valid.
  l.CopyToBitmapEx(d, 100, 40, false, true, false, false, false, 1.0);
  EXPECT_EQ(d->GetAlpha(90, 20), 255);
  EXPECT_EQ(Pixel(d, 90, 20), Rgb(255, 255, 0));
  // A border of 2 on a width of 100 covers columns 98 and 99. The limits are loose to allow for
  // smoothing.
  const TRGB edge = Pixel(d, 98, 20);
  EXPECT_TRUE(edge.b > 200 && edge.r < 60 && edge.g < 60);
}

TEST(TextLayer, KeysCopyAndSvg) {
  TProbeView v;
  auto* l = static_cast<TIETextLayer*>(v.Layers(viewtest::AddLayer(v, std::make_unique<TIETextLayer>(&v))));
  // Alignment 2 is centred. Layout 9 is out of range and is dropped, so the layout stays at the
  // top.
  l->SetProperties({u"IELP_Text=a<b", u"IELP_FontName=Courier", u"IELP_FontSize=20", u"IELP_FontColor=clRed",
                    u"IELP_TextAlignment=2", u"IELP_TextLayout=9"});
  EXPECT_EQ(l->Text(), u"a<b");
  EXPECT_EQ(l->Font().Size(), 20);
  EXPECT_EQ(l->Font().Color(), clRed);
  EXPECT_EQ(l->Alignment(), iejCenter);
  EXPECT_EQ(l->Layout(), ielTop);
  TIELayerProps p;
  l->GetProperties(p);
  // Counted from the end, so a key written after these shifts both indexes.
  EXPECT_EQ(StringToUTF8(p[p.size() - 9]), "IELP_FontName=Courier");
  EXPECT_EQ(StringToUTF8(p[p.size() - 4]), "IELP_Text=a<b");
  const std::string svg = l->GetAsSVG();
  // The less-than sign has to be escaped, or the element would not be well-formed XML.
  EXPECT_NE(svg.find(">a&lt;b</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("text-anchor=\"middle\""), std::string::npos);
  TIETextLayer copy(nullptr);
  copy.Assign(l);
  EXPECT_EQ(copy.Text(), u"a<b");
  EXPECT_EQ(copy.Font().Name(), u"Courier");
}

}  // namespace
