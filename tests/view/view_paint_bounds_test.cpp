// Painting costs what the view shows, not what a layer's size claims: a vector layer draws only the part of
// its drawing that reaches the window, the view holds coordinate tables only for the visible part, and layer
// positions far out do not overflow the placement.
#include <algorithm>
#include <ostream>
#include <string>

#include "imaging/layers/ievectlayers.h"
#include "view_control_util.h"

namespace {

struct THugeCase {
  const char* Name;
  TIELayerKind Kind;
  int32_t Width, Height;
  friend void PrintTo(const THugeCase& c, std::ostream* os) { *os << c.Name; }
};

class ViewHugeLayer : public ViewControlTest, public ::testing::WithParamInterface<THugeCase> {
 protected:
  // A layer of the case's kind and size at (0, 0) over a 100 x 100 picture, drawn red where it draws.
  TIELayer* AddHuge() {
    const THugeCase& c = GetParam();
    View->SetBounds(0, 0, 300, 200);
    LoadPicture(100, 100, clWhite);
    const int32_t i = View->LayersInsertEx(1, c.Kind, 0, 0, 100, 100, nullptr, false, false, false, false);
    TIELayer* l = View->Layers(i);
    switch (c.Kind) {
      case ielkShape:
        static_cast<TIEShapeLayer*>(l)->SetShape(iesRectangle);
        l->SetFillColor(clRed);
        break;
      case ielkLine: {
        auto* line = static_cast<TIELineLayer*>(l);
        line->SetAutoSize(false);
        line->SetLineColor(clRed);
        line->SetLineWidth(8);
        break;
      }
      case ielkPolyline: {
        auto* p = static_cast<TIEPolylineLayer*>(l);
        p->AddPoint(0, 500);
        p->AddPoint(1000, 500);
        p->SetLineColor(clRed);
        p->SetLineWidth(4);
        break;
      }
      case ielkText: {
        auto* t = static_cast<TIETextLayer*>(l);
        t->SetText(u"Wide");
        t->SetFillColor(clRed);
        break;
      }
      default: break;
    }
    l->SetWidth(c.Width);
    l->SetHeight(c.Height);
    l->SetPosX(0);
    l->SetPosY(0);
    View->SetLayersCurrent(0);
    View->Update();
    return l;
  }
  // Room for a supersampled drawing of the window plus the margins a drawing keeps around it.
  int32_t Bound(int32_t ClientSize) const { return 2 * (ClientSize + 64); }
};

TEST_P(ViewHugeLayer, DrawsOnlyWhatTheWindowShowsIntoItsCache) {
  View->SetLayersCaching(-1);
  TIELayer* l = AddHuge();
  const QImage g = Grab();
  ASSERT_NE(l->fLayerCacheBitmap, nullptr);
  EXPECT_LE(l->fLayerCacheBitmap->Width(), Bound(300));
  EXPECT_LE(l->fLayerCacheBitmap->Height(), Bound(200));
  // It is still drawn where it lies: its left end is on screen.
  EXPECT_EQ(l->ClientAreaBox().Left, View->OffsetX());
  bool red = false;
  for (int y = 0; y < g.height() && !red; ++y)
    for (int x = 0; x < g.width() && !red; ++x) red = g.pixel(x, y) == qRgb(255, 0, 0);
  EXPECT_TRUE(red);
}

TEST_P(ViewHugeLayer, DrawsOnlyWhatTheWindowShowsWithoutCache) {
  AddHuge();
  Grab();
  EXPECT_LE(IELayersSharedBitmap()->Width(), Bound(300));
  EXPECT_LE(IELayersSharedBitmap()->Height(), Bound(200));
}

TEST_P(ViewHugeLayer, HoldsCoordinateTablesOnlyForTheVisiblePart) {
  AddHuge();
  Grab();
  EXPECT_GT(View->fXScr2Bmp.size(), 0u);
  EXPECT_LE(View->fXScr2Bmp.size(), 300u);
  EXPECT_LE(View->fYScr2Bmp.size(), 200u);
  // The conversions still reach the far end.
  EXPECT_EQ(View->XScr2Bmp(View->XBmp2Scr(GetParam().Width - 1)), GetParam().Width - 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ViewHugeLayer,
                         ::testing::Values(THugeCase{"Shape", ielkShape, 400000, 8},
                                           THugeCase{"ShapeFromAStream", ielkShape, 6881292, 8},
                                           THugeCase{"Line", ielkLine, 400000, 40},
                                           THugeCase{"Polyline", ielkPolyline, 400000, 10},
                                           THugeCase{"PolylineFromAStream", ielkPolyline, 16777216, 10},
                                           THugeCase{"Text", ielkText, 400000, 60},
                                           THugeCase{"TallShape", ielkShape, 8, 400000}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Scrolled to the far end, the part there is drawn, again bounded.
TEST_F(ViewControlTest, AHugeShapeScrolledToItsFarEndDrawsThatEnd) {
  View->SetBounds(0, 0, 300, 200);
  View->SetLayersCaching(-1);
  LoadPicture(100, 100, clWhite);
  const int32_t i = View->LayersInsertEx(1, ielkShape, 0, 0, 100, 100, nullptr, false, false, false, false);
  auto* s = static_cast<TIEShapeLayer*>(View->Layers(i));
  s->SetShape(iesRectangle);
  s->SetBorderColor(clNone);
  s->SetFillColor(clRed);
  s->SetWidth(400000);
  s->SetHeight(150);
  View->SetLayersCurrent(0);
  View->Update();
  int32_t mx = 0, my = 0;
  View->GetMaxViewXY(mx, my);
  View->SetViewXY(mx, 0);
  const QImage g = Grab();
  ASSERT_NE(s->fLayerCacheBitmap, nullptr);
  EXPECT_LE(s->fLayerCacheBitmap->Width(), 2 * (300 + 64));
  EXPECT_EQ(g.pixel(250, 50), qRgb(255, 0, 0));
}

// A layer placed at the far left of the integer range: the placement saturates instead of wrapping, and the
// picture is still drawn (and nothing huge is allocated on the way).
TEST_F(ViewControlTest, ALayerAtTheLeftEndOfTheRangePaintsWithoutOverflow) {
  View->SetBounds(0, 0, 300, 200);
  LoadPicture(100, 100, clRed);
  const int32_t i = View->LayersInsertEx(1, ielkShape, 0, 0, 100, 100, nullptr, false, false, false, false);
  View->Layers(i)->SetPosX(INT32_MIN);
  View->Layers(i)->SetPosY(INT32_MIN);
  View->SetLayersCurrent(0);
  View->Update();
  Grab();
  View->SetZoom(50);
  View->SetZoom(300);
  Grab();
  EXPECT_LE(View->fXScr2Bmp.size(), 300u);
  EXPECT_LE(View->fYScr2Bmp.size(), 200u);
  View->XScr2Bmp(INT32_MIN);
  View->XBmp2Scr(INT32_MIN);
  View->YBmp2Scr(INT32_MAX);
  View->Layers(i)->ConvXBmp2Scr(INT32_MAX);
  SUCCEED();
}

}  // namespace
