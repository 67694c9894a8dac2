// A photograph under a layer stretched over it shows on exactly the rows and columns the photograph alone
// shows at the same zoom: fitted (reduced or enlarged), at a zoom set above 100 %, scrolled to its far
// corner. The sizes are those where the layer's far edge, mapped on its own, lies a pixel beyond the end of
// the canvas as painted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <memory>

#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/core/Colors.h"
#include "platform/ui/ControlPeer.h"
#include "platform/ui/Forms.h"

namespace {

struct TFitCase {
  int ClientW, ClientH, PictureW, PictureH;
  double Zoom = 0;  // 0: fitted
  bool Scrolled = false;
};
void PrintTo(const TFitCase& c, std::ostream* os) {
  *os << c.PictureW << "x" << c.PictureH << " in " << c.ClientW << "x" << c.ClientH << " at " << c.Zoom
      << (c.Scrolled ? " scrolled" : "");
}

// The rectangle of the grab's pixels that are not the background.
QRect Shown(const QImage& Img, QRgb Background) {
  int l = Img.width(), t = Img.height(), r = -1, b = -1;
  for (int y = 0; y < Img.height(); ++y)
    for (int x = 0; x < Img.width(); ++x)
      if ((Img.pixel(x, y) & 0xFFFFFF) != (Background & 0xFFFFFF)) {
        l = std::min(l, x);
        t = std::min(t, y);
        r = std::max(r, x);
        b = std::max(b, y);
      }
  return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

class ViewLayersFit : public ::testing::TestWithParam<TFitCase> {};

TEST_P(ViewLayersFit, AStretchedLayerShowsOnThePicturesRowsAndColumns) {
  const TFitCase& c = GetParam();
  TForm form;
  form.SetBounds(0, 0, c.ClientW, c.ClientH);
  auto* view = new TDuvarEzView(&form);
  view->SetBorderStyle(bsNone);
  view->SetParent(&form);
  view->SetBounds(0, 0, c.ClientW, c.ClientH);
  view->SetBackground(clSilver);
  form.Show();
  QWidget* widget = IEControlWidget(view);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(IEControlWidget(&form)));
  const QRgb background = qRgb(192, 192, 192);
  view->IEBitmap()->Allocate(c.PictureW, c.PictureH, ie24RGB);
  view->IEBitmap()->Fill(TRGBA{200, 40, 40, 255});
  view->Update();
  const auto place = [&] {
    if (c.Zoom > 0)
      view->SetZoom(c.Zoom);
    else
      view->Fit(true);
    if (c.Scrolled) view->SetViewXY(1000000, 1000000);
  };
  place();
  const double zoom = view->Zoom();
  const QRect alone = Shown(widget->grab().toImage(), background);
  ASSERT_FALSE(alone.isEmpty());

  // An effect of another size stretched over the picture, as an effect program lays one.
  TIEBitmap effect(c.PictureW / 3 + 1, c.PictureH / 3 + 1, ie24RGB);
  effect.Fill(TRGBA{40, 40, 200, 255});
  view->LayersAddEx(ielkImage, 0, 0, 0, 0, &effect, true, false, true, true);
  TIELayer* layer = view->CurrentLayer();
  layer->SetPosX(0);
  layer->SetPosY(0);
  layer->SetWidth(c.PictureW);
  layer->SetHeight(c.PictureH);
  view->Update();
  place();
  ASSERT_DOUBLE_EQ(view->Zoom(), zoom);
  const QRect layered = Shown(widget->grab().toImage(), background);
  EXPECT_EQ(layered, alone);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ViewLayersFit,
                         ::testing::Values(TFitCase{1014, 985, 2560, 1600}, TFitCase{1100, 629, 2560, 1600},
                                           TFitCase{1014, 624, 2560, 1600}, TFitCase{590, 202, 2560, 1600},
                                           TFitCase{999, 700, 2560, 1600}, TFitCase{541, 202, 1600, 2560},
                                           TFitCase{640, 480, 1600, 2560}, TFitCase{729, 200, 1001, 999},
                                           TFitCase{333, 444, 1001, 999}, TFitCase{867, 283, 6000, 4000},
                                           TFitCase{569, 626, 141, 614}, TFitCase{896, 474, 182, 154, 133.54},
                                           TFitCase{396, 245, 204, 139, 154.45},
                                           TFitCase{694, 440, 49, 128, 310.03, true},
                                           TFitCase{464, 762, 35, 89, 283.91, true}),
                         [](const auto& i) {
                           const TFitCase& c = i.param;
                           return std::to_string(c.PictureW) + "x" + std::to_string(c.PictureH) + "_in_" +
                                  std::to_string(c.ClientW) + "x" + std::to_string(c.ClientH) + "_at_" +
                                  std::to_string(int(c.Zoom * 100)) + (c.Scrolled ? "_scrolled" : "");
                         });

}  // namespace
