// Snipford's fit under a real X server, with a window manager sizing the window: at the un-maximised size,
// at other sizes and maximised, "Fit" shows the whole picture with no scroll bar, and the screen shows the
// picture's right and bottom edges where the view's picture ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>
#include <memory>
#include <string>

#include "apps/app_test_util.h"
#include "apps/snipford/autocutting.h"
#include "apps/x_input_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"

namespace {

using xtest::WaitFor;

constexpr int32_t kPictureW = 1203, kPictureH = 797;
constexpr TRGB kField{.b = 200, .g = 200, .r = 200};
constexpr TRGB kEdge{.b = 0, .g = 0, .r = 255};  // the last columns and rows
// Wide enough to be sampled at the smallest zoom a fit gives here.
constexpr int32_t kEdgeWidth = 8;

bool IsEdge(QRgb p) { return qRed(p) >= 200 && qGreen(p) <= 60 && qBlue(p) <= 60; }

// The window size, or 0 x 0 for the maximised window.
struct TXWindowSize {
  int W, H;
};
void PrintTo(const TXWindowSize& s, std::ostream* os) { *os << s.W << " x " << s.H; }

class SnipfordFitOnX : public ::testing::TestWithParam<TXWindowSize> {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    TIEBitmap b;
    b.Allocate(kPictureW, kPictureH, ie24RGB);
    for (int32_t y = 0; y < kPictureH; ++y)
      for (int32_t x = 0; x < kPictureW; ++x)
        b.SetPixels_ie24RGB(x, y, x >= kPictureW - kEdgeWidth || y >= kPictureH - kEdgeWidth ? kEdge : kField);
    TDuvarEzIO io(&b);
    ASSERT_TRUE(io.SaveToFile((Program / "image.png").string()));
    Form = std::make_unique<TfrmAutoCutting>();
  }
  void TearDown() override { Form.reset(); }
  void Settle() {
    for (int i = 0; i < 10; ++i) QTest::qWait(20);
  }
  TDuvarEzView* View() { return Form->DuvarEzView1.get(); }
  // The view's client area as the screen shows it now.
  QImage Grab() {
    const TPoint o = View()->ClientToScreen(TPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, o.X, o.Y, View()->ClientWidth(), View()->ClientHeight())
        .toImage();
  }

  apptest::ProgramFolder Program;
  std::unique_ptr<TfrmAutoCutting> Form;
};

TEST_P(SnipfordFitOnX, FitShowsTheWholePictureWithoutAScrollBar) {
  const TXWindowSize s = GetParam();
  if (s.W == 0) {
    Form->showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    ASSERT_TRUE(WaitFor([&] { return Form->isMaximized(); }));
  } else {
    Form->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Form->resize(s.W, s.H);
    ASSERT_TRUE(WaitFor([&] { return Form->size() == QSize(s.W, s.H); }));
  }
  Settle();
  Form->btnFit->click();
  Settle();
  TDuvarEzView* v = View();
  EXPECT_FALSE(v->ScrollBarVisible(sbHorizontal));
  EXPECT_FALSE(v->ScrollBarVisible(sbVertical));
  EXPECT_EQ(v->ViewX(), 0);
  EXPECT_EQ(v->ViewY(), 0);
  ASSERT_LE(v->OffsetX() + v->ExtentX(), v->ClientWidth());
  ASSERT_LE(v->OffsetY() + v->ExtentY(), v->ClientHeight());
  // The whole zoomed picture fits in the extent the view shows.
  EXPECT_LE(Round(kPictureW * v->Zoom() / 100), v->ExtentX());
  EXPECT_LE(Round(kPictureH * v->Zoom() / 100), v->ExtentY());
  // The screen shows the picture's right edge where the view's extent ends, and its bottom edge likewise.
  const int32_t right = v->OffsetX() + v->ExtentX() - 1, bottom = v->OffsetY() + v->ExtentY() - 1;
  const int32_t midX = v->OffsetX() + v->ExtentX() / 2, midY = v->OffsetY() + v->ExtentY() / 2;
  QImage shown;
  const bool edges = WaitFor(
      [&] {
        shown = Grab();
        return IsEdge(shown.pixel(right, midY)) && IsEdge(shown.pixel(midX, bottom)) &&
               (right + 1 >= v->ClientWidth() || !IsEdge(shown.pixel(right + 1, midY))) &&
               (bottom + 1 >= v->ClientHeight() || !IsEdge(shown.pixel(midX, bottom + 1)));
      },
      5000);
  EXPECT_TRUE(edges) << "zoom " << v->Zoom() << ", fit " << v->GetFitValue();
  QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(
      ScreenshotFolder() + "snipford_x_fit_" + (s.W ? std::to_string(s.W) + "x" + std::to_string(s.H) : "maximised") +
      ".png"));
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, SnipfordFitOnX,
                         ::testing::Values(TXWindowSize{854, 725}, TXWindowSize{1000, 760}, TXWindowSize{1100, 800},
                                           TXWindowSize{1366, 768}, TXWindowSize{0, 0}),
                         [](const auto& i) {
                           return i.param.W ? std::to_string(i.param.W) + "x" + std::to_string(i.param.H)
                                            : std::string("maximised");
                         });

}  // namespace
