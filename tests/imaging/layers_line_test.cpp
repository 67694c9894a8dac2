/*
 * Checks line layers: how two points become position, length and angle, how end shapes and the
 * label are drawn, and how properties travel as text keys. Most tests use a layer without a view
 * and read its state directly. Where drawing results matter, the layer is first drawn into a
 * bitmap, and the recorded shapes and label box are read after that.
 */
#include <gtest/gtest.h>

#include "imaging/extras/iecanvas.h"
#include "imaging/layers/ievectlayers.h"
#include "layer_test_util.h"
#include "platform/core/Strings.h"

using namespace layertest;
using viewtest::TProbeView;

namespace {

TEST(LineLayer, NewLineIsSizedToItsLine) {
  TIELineLayer l(nullptr);
  EXPECT_EQ(l.Kind(), ielkLine);
  EXPECT_TRUE(l.AutoSize());
  EXPECT_EQ(l.Width(), 100);
  EXPECT_EQ(l.Height(), 3);  // three line widths at the least
  EXPECT_EQ(l.PosY(), 48);  // the centre stays
  EXPECT_EQ(l.BorderColor(), clBlack);
  EXPECT_EQ(l.FillColor(), clWhite);
  EXPECT_EQ(l.LabelFont().Size(), 12);
  EXPECT_EQ(l.LabelPosition(), ielpAtEnd);
  EXPECT_EQ(l.ShapeSize(), 20);
}

TEST(LineLayer, PlacedByTwoPoints) {
  TIELineLayer l(nullptr);
  l.SetLinePoints(TRect(10, 10, 110, 10));
  EXPECT_EQ(l.Rotate(), 0);
  EXPECT_EQ(l.LineLength(), 100);
  EXPECT_EQ(l.PosX(), 10);
  EXPECT_EQ(l.PosY(), 10);
  // The TRect carries two points, not a box, so it may have no width or height. Taking the
  // absolute value leaves open which end comes first.
  const TRect r = l.LinePoints();
  EXPECT_EQ(std::abs(r.Right - r.Left), 100);
  l.SetLinePoints(TRect(0, 100, 0, 0));  // straight up
  EXPECT_EQ(l.Rotate(), 90);
  EXPECT_EQ(l.LineLength(), 100);
}

TEST(LineLayer, EndShapesBelowTwoPixelsAreNotDrawn) {
  TIEBitmap b(50, 50, ie24RGB);
  TIEEndShapeDrawInfo info;
  IEDrawLineEndShape(b.GetIECanvas(), 0, 25, 40, 25, ieesArrow, 1, 1.0, info);
  EXPECT_EQ(info.Shape, ieesNone);
  IEDrawLineEndShape(b.GetIECanvas(), 40, 25, 40, 25, ieesArrow, 20, 1.0, info);  // no direction
  EXPECT_EQ(info.Shape, ieesNone);
  IEDrawLineEndShape(b.GetIECanvas(), 0, 25, 40, 25, ieesArrow, 20, 1.0, info);
  EXPECT_EQ(info.Shape, ieesArrow);
  EXPECT_EQ(info.Pt3, TPoint(40, 25));
  // For size 20 that is 17.3, cut to 17. The base is only half the size across: 10 pixels, centred
  // on the line.
  EXPECT_EQ(info.Pt1.X, 40 - 17);  // the base lies s * sqrt(3) / 2 behind the tip
  EXPECT_EQ(std::abs(info.Pt1.Y - info.Pt2.Y), 10);
  IEDrawLineEndShape(b.GetIECanvas(), 0, 25, 40, 25, ieesCircle, 10, 1.0, info);
  EXPECT_EQ(info.Shape, ieesCircle);
  // Unlike the arrow, whose tip stops at the end point, the circle is centred on it and reaches 5
  // pixels past.
  EXPECT_EQ(info.Pt1, TPoint(35, 20));
  EXPECT_EQ(info.Pt2, TPoint(45, 30));
}

TEST(LineLayer, LabelAtTheEndDropsTheEndShape) {
  TIELineLayer l(nullptr);
  l.SetAutoSize(false);
  l.SetWidth(200);
  l.SetHeight(60);
  l.SetStartShape(ieesArrow);
  l.SetEndShape(ieesArrow);
  l.SetLabelText(u"Label");
  TIEBitmap* d = nullptr;
  l.CopyToBitmapEx(d, 200, 60, false, true, false, false, false, 1.0);
  std::unique_ptr<TIEBitmap> owned(d);
  // The default label position is the line's end, so the label takes the place of that arrow while
  // the start keeps its own.
  EXPECT_EQ(l.fEndShapePoints.Shape, ieesNone);
  EXPECT_EQ(l.fStartShapePoints.Shape, ieesArrow);
  EXPECT_GT(l.LabelRect().Right - l.LabelRect().Left, 10);
  EXPECT_TRUE(l.SupportsFeature(ielfTextEditing));
  EXPECT_TRUE(l.SupportsFeature(ielfGradient));
  const int32_t y = l.fLineRect.Top;  // the line, one pixel wide, on that row or its neighbour
  EXPECT_GT(std::max({d->GetAlpha(100, y - 1), d->GetAlpha(100, y), d->GetAlpha(100, y + 1)}), 0);
  EXPECT_EQ(d->GetAlpha(100, 2), 0);
  const std::string svg = l.GetAsSVG();
  EXPECT_NE(svg.find("<polyline"), std::string::npos);
  EXPECT_NE(svg.find(">Label</text>"), std::string::npos) << svg;
}

TEST(LineLayer, KindKeysAndSharedBorderProperties) {
  TProbeView v;
  auto* l = static_cast<TIELineLayer*>(v.Layers(viewtest::AddLayer(v, std::make_unique<TIELineLayer>(&v))));
  l->SetBorderColor(clRed);
  EXPECT_EQ(l->LineColor(), clRed);
  EXPECT_EQ(l->fBorderColor, clRed);
  // Shapes are given by number, 2 for the circle and 5 for none, so renumbering the enum would
  // change what such texts mean.
  l->SetProperties({u"IELP_LineWidth=3", u"IELP_LineStartShape=2", u"IELP_LabelText=hi", u"IELP_LineEndShape=5"});
  EXPECT_EQ(l->LineWidth(), 3);
  EXPECT_EQ(l->StartShape(), ieesCircle);
  EXPECT_EQ(l->EndShape(), ieesNone);
  EXPECT_EQ(l->LabelText(), u"hi");
  TIELayerProps p;
  l->GetProperties(p);
  // Indexed from the back, because the line's own keys come at the end of the list. A key added
  // after one of these shifts its index.
  EXPECT_EQ(StringToUTF8(p[p.size() - 15]), "IELP_LineColor=clRed");
  EXPECT_EQ(StringToUTF8(p[p.size() - 3]), "IELP_LineStartShape=2");
  TIELineLayer copy(nullptr);
  copy.Assign(l);
  EXPECT_EQ(copy.LabelText(), u"hi");
  EXPECT_EQ(copy.LineWidth(), 3);
  TIETextLayer text(nullptr);
  EXPECT_THROW(copy.Swap(&text), EIEException);
}

}  // namespace
