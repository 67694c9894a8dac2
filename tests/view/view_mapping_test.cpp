// What the view shows and what its coordinate conversions name agree: every pixel on screen is the bitmap
// pixel that XScr2Bmp / YScr2Bmp give for that screen pixel, at any zoom and scroll position.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/util/iesettings.h"
#include "view_control_util.h"

namespace {

// Red is the column, green the row; blue marks the picture against the background.
constexpr uint8_t kMark = 77;

void FillCoded(TIEBitmap* b, int32_t W, int32_t H) {
  b->Allocate(W, H, ie24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      b->SetPixels_ie24RGB(x, y, TRGB{kMark, static_cast<uint8_t>(y), static_cast<uint8_t>(x)});
}

struct TZoomCase {
  const char* Name;
  double Zoom;
  int32_t ViewX, ViewY;  // scrolled to after zooming
  friend void PrintTo(const TZoomCase& c, std::ostream* os) { *os << c.Name; }
};

class ViewMapping : public ViewControlTest, public ::testing::WithParamInterface<TZoomCase> {
 protected:
  // Pixels of the grab inside the drawn image whose colour is not the pixel the conversion names. The drawn
  // image is frx x fry from the offsets; it falls short of the extents by at most a pixel.
  int32_t Mismatches(const QImage& g, bool CurrentLayer) {
    EXPECT_GE(View->frx, View->ExtentX() - 1);
    EXPECT_GE(View->fry, View->ExtentY() - 1);
    int32_t bad = 0;
    const int32_t w = std::min(View->frx, View->ExtentX()), h = std::min(View->fry, View->ExtentY());
    for (int32_t y = View->OffsetY(); y < View->OffsetY() + h; ++y)
      for (int32_t x = View->OffsetX(); x < View->OffsetX() + w; ++x) {
        const QRgb p = g.pixel(x, y);
        if (qBlue(p) != kMark || qRed(p) != View->XScr2Bmp(x, CurrentLayer) ||
            qGreen(p) != View->YScr2Bmp(y, CurrentLayer))
          ++bad;
      }
    return bad;
  }
};

TEST_P(ViewMapping, EveryShownPixelIsThePixelTheConversionNames) {
  const TZoomCase& c = GetParam();
  View->SetBounds(0, 0, 300, 200);
  View->SetBackground(clBlack);
  FillCoded(View->IEBitmap(), 101, 67);
  View->Update();
  View->SetZoom(c.Zoom);
  View->SetViewXY(c.ViewX, c.ViewY);
  const QImage g = Grab();
  ASSERT_GT(View->ExtentX(), 0);
  EXPECT_EQ(Mismatches(g, false), 0);
  EXPECT_EQ(Mismatches(g, true), 0);
  // And back: a shown pixel converts to the first screen column (row) that shows it.
  int32_t bad = 0;
  const int32_t w = std::min(View->frx, View->ExtentX()), h = std::min(View->fry, View->ExtentY());
  for (int32_t x = View->OffsetX(); x < View->OffsetX() + w; ++x)
    if (x == View->OffsetX() || View->XScr2Bmp(x) != View->XScr2Bmp(x - 1))
      bad += View->XBmp2Scr(View->XScr2Bmp(x)) != x || View->XBmp2Scr(View->XScr2Bmp(x), true) != x;
  for (int32_t y = View->OffsetY(); y < View->OffsetY() + h; ++y)
    if (y == View->OffsetY() || View->YScr2Bmp(y) != View->YScr2Bmp(y - 1))
      bad += View->YBmp2Scr(View->YScr2Bmp(y)) != y || View->YBmp2Scr(View->YScr2Bmp(y), true) != y;
  EXPECT_EQ(bad, 0);
}

// The same with a second layer above: layer 0 is then drawn through the general frame.
TEST_P(ViewMapping, HoldsWithMoreThanOneLayer) {
  const TZoomCase& c = GetParam();
  View->SetBounds(0, 0, 300, 200);
  View->SetBackground(clBlack);
  FillCoded(View->IEBitmap(), 101, 67);
  const int32_t i = View->LayersInsertEx(1, ielkImage, 0, 0, 4, 4, nullptr, false, false, false, false);
  View->Layers(i)->SetVisible(false);
  View->SetLayersCurrent(0);
  View->Update();
  View->SetZoom(c.Zoom);
  View->SetViewXY(c.ViewX, c.ViewY);
  const QImage g = Grab();
  EXPECT_EQ(Mismatches(g, false), 0);
}

INSTANTIATE_TEST_SUITE_P(Zooms, ViewMapping,
                         ::testing::Values(TZoomCase{"Z25", 25, 0, 0}, TZoomCase{"Z33", 33, 0, 0},
                                           TZoomCase{"Z50", 50, 0, 0}, TZoomCase{"Z75", 75, 0, 0},
                                           TZoomCase{"Z100", 100, 0, 0}, TZoomCase{"Z133", 133.33, 0, 0},
                                           TZoomCase{"Z200", 200, 0, 0}, TZoomCase{"Z300", 300, 0, 0},
                                           TZoomCase{"Z375Scrolled", 375, 37, 51},
                                           TZoomCase{"Z250Scrolled", 250, 11, 7}, TZoomCase{"Z180Scrolled", 180, 23, 40}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A click with the magic wand selects the pixel that is shown under the pointer.
TEST_F(ViewControlTest, TheWandTakesThePixelShownUnderThePointer) {
  View->SetBounds(0, 0, 300, 200);
  View->SetBackground(clBlack);
  FillCoded(View->IEBitmap(), 101, 67);
  View->Update();
  View->SetZoom(75);
  View->MagicWandTolerance = 0;
  View->SetMouseInteract(TIEMouseInteractItems{miSelectMagicWand});
  const QImage g = Grab();
  const QPoint at(View->OffsetX() + 40, View->OffsetY() + 30);
  const QRgb shown = g.pixel(at);
  Press(at);
  Release(at);
  ASSERT_TRUE(View->Selected());
  // Every pixel has its own colour: the wand takes that one pixel alone.
  EXPECT_TRUE(View->SelectionMask()->IsPointInside(qRed(shown), qGreen(shown)));
  EXPECT_EQ(View->SelectionMask()->X1(), qRed(shown));
  EXPECT_EQ(View->SelectionMask()->Y1(), qGreen(shown));
}

}  // namespace

namespace {

// The pixel grid's lines lie on the first screen column and row of each shown pixel.
TEST_F(ViewControlTest, ThePixelGridFramesThePixelsAsShown) {
  View->SetBounds(0, 0, 300, 200);
  View->SetBackground(clBlack);
  FillCoded(View->IEBitmap(), 101, 67);
  View->Update();
  View->SetDisplayGridKind(iedgPixelGrid);
  for (double z : {433.33, 516.7, 645.0}) {
    SCOPED_TRACE(z);
    ASSERT_GE(z, IEGlobalSettings().MinZoomDisplayGrid);
    View->SetZoom(z);
    View->SetViewXY(17, 9);
    const QImage g = Grab();
    const int32_t w = std::min(View->frx, View->ExtentX()), h = std::min(View->fry, View->ExtentY());
    // Rows and columns that start a pixel carry a line (the grid inverts them); no other does.
    const auto starts = [this](int32_t x) { return x == View->OffsetX() || View->XScr2Bmp(x) != View->XScr2Bmp(x - 1); };
    const auto startsY = [this](int32_t y) {
      return y == View->OffsetY() || View->YScr2Bmp(y) != View->YScr2Bmp(y - 1);
    };
    int32_t y = View->OffsetY() + 1;
    while (startsY(y)) ++y;
    int32_t bad = 0;
    for (int32_t x = View->OffsetX(); x < View->OffsetX() + w; ++x) {
      const QRgb p = g.pixel(x, y);
      const bool plain = qBlue(p) == kMark && qRed(p) == View->XScr2Bmp(x) && qGreen(p) == View->YScr2Bmp(y);
      if (plain == starts(x)) ++bad;
    }
    int32_t x = View->OffsetX() + 1;
    while (starts(x)) ++x;
    for (int32_t yy = View->OffsetY(); yy < View->OffsetY() + h; ++yy) {
      const QRgb p = g.pixel(x, yy);
      const bool plain = qBlue(p) == kMark && qRed(p) == View->XScr2Bmp(x) && qGreen(p) == View->YScr2Bmp(yy);
      if (plain == startsY(yy)) ++bad;
    }
    EXPECT_EQ(bad, 0);
  }
}

}  // namespace
