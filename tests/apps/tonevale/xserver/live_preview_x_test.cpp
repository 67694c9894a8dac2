// Tonevale's live sliders and boxes under a real X server, moved with real pointer input: every move
// must show on the screen, and what the screen shows must be the picture with the chain applied apart.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "ImageProcessing_Addon/ieprocex.h"
#include "apps/app_test_util.h"
#include "apps/x_input_util.h"
#include "apps/tonevale/glowmend.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"

namespace fs = std::filesystem;

namespace {

using xtest::TPointerWatch;
using xtest::TXPointer;
using xtest::WaitFor;


using TMean = std::array<double, 3>;

std::string Text(const TMean& m) {
  std::ostringstream s;
  s.precision(4);
  s << "(" << m[0] << ", " << m[1] << ", " << m[2] << ")";
  return s.str();
}

double Distance(const TMean& a, const TMean& b) {
  double d = 0;
  for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(a[size_t(k)] - b[size_t(k)]));
  return d;
}

TMean MeanOf(TIEBitmap* B) {
  TMean m{0, 0, 0};
  for (int y = 0; y < B->Height(); ++y)
    for (int x = 0; x < B->Width(); ++x) {
      const TRGB p = B->GetPixels_ie24RGB(x, y);
      m[0] += p.r, m[1] += p.g, m[2] += p.b;
    }
  const double n = double(B->Width()) * B->Height();
  for (double& v : m) v /= n;
  return m;
}

TMean MeanOf(const QImage& I) {
  TMean m{0, 0, 0};
  for (int y = 0; y < I.height(); ++y)
    for (int x = 0; x < I.width(); ++x) {
      const QRgb p = I.pixel(x, y);
      m[0] += qRed(p), m[1] += qGreen(p), m[2] += qBlue(p);
    }
  const double n = double(I.width()) * I.height();
  for (double& v : m) v /= n;
  return m;
}

// The window maximised on the display with a hand-over picture, moved with the pointer.
class GlowmendOnX : public ::testing::Test {
 protected:
  void TearDown() override { W.reset(); }
  // Starts the window with Picture handed over.
  void StartWith(const std::string& Picture) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(Pointer.Ok());
    fs::copy_file(Picture, Program / "image.png");
    TDuvarEzIO io(&Original);
    ASSERT_TRUE(io.LoadFromFile(Picture));
    W = std::make_unique<TGlowmend>();
    W->showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
    ASSERT_TRUE(WaitFor([&] { return W->isMaximized() && W->isActiveWindow(); }));
    Settle();
  }

  // Lets the window manager and the program finish what they are doing.
  void Settle() {
    for (int i = 0; i < 10; ++i) QTest::qWait(20);
  }
  QPoint Global(QWidget* w, QPoint Local) { return w->mapToGlobal(Local); }
  void MoveTo(QPoint G) {
    Pointer.Move(G);
    ASSERT_TRUE(WaitFor([&] { return Watch.LastMove == G; })) << "the pointer did not arrive at " << G.x() << "," << G.y();
  }
  void Press() {
    const int n = Watch.Presses;
    Pointer.Button(true);
    ASSERT_TRUE(WaitFor([&] { return Watch.Presses > n; }));
  }
  void Release() {
    const int n = Watch.Releases;
    Pointer.Button(false);
    ASSERT_TRUE(WaitFor([&] { return Watch.Releases > n; }));
  }
  void Click(QWidget* w, QPoint Local) {
    ASSERT_NO_FATAL_FAILURE(MoveTo(Global(w, Local)));
    ASSERT_NO_FATAL_FAILURE(Press());
    ASSERT_NO_FATAL_FAILURE(Release());
  }
  void Click(QWidget* w) { Click(w, w->rect().center()); }

  // The picture as the screen shows it: the view's image area, a little inside its edges.
  QImage Shown() {
    TDuvarEzView* v = W->DuvarEzView1.get();
    const TPoint o = v->ClientToScreen(TPoint(v->OffsetX() + 2, v->OffsetY() + 2));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, o.X, o.Y, std::max(v->ExtentX() - 4, 1), std::max(v->ExtentY() - 4, 1))
        .toImage();
  }
  // The untouched picture with the window's chain applied apart, as its parameters now stand.
  TMean Expected() {
    TIEBitmap work;
    work.Assign(&Original);
    TIEProc_EX proc;
    proc.SetAutoUndo(false);
    proc.SetAttachedIEBitmap(&work);
    proc.Process_Apply(W->ACurrentFilterList.get());
    return MeanOf(&work);
  }
  // Waits until the screen shows the chain's picture: near it, and nearer to it than to the picture shown
  // before the step; a fault names the step. The automatic enhancements analyse the picture the preview
  // processes (the screen's, or a reduced one), so their preview is near the full apply only.
  void ExpectShown(const std::string& Step, const TMean& Before, double Tolerance = 2.5) {
    const TMean want = Expected();
    const bool moved = Distance(Before, want) > 2 * Tolerance;
    TMean seen{};
    const bool ok = WaitFor(
        [&] {
          seen = MeanOf(Shown());
          return Distance(seen, want) <= Tolerance && (!moved || Distance(seen, want) < Distance(seen, Before));
        },
        5000);
    EXPECT_TRUE(ok) << Step << ": the screen shows " << Text(seen) << ", the chain gives " << Text(want)
                    << " (before the move " << Text(Before) << ")";
  }
  void Shot(const std::string& Name) {
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString(ScreenshotFolder() + "tonevale_x_" + ShotPrefix + Name + ".png"));
  }
  // Shows the "Live Correction" page through its tab.
  void ShowLivePage() {
    QTabBar* tabs = W->pgcSkinPageControl1->tabBar();
    ASSERT_NO_FATAL_FAILURE(Click(tabs, tabs->tabRect(0).center()));
    ASSERT_TRUE(WaitFor([&] { return W->pgcSkinPageControl1->currentWidget() == W->tsSkinTabSheet2; }));
    Settle();
  }
  // Drags the slider's handle away in three steps (to the right when there is room) and back in three,
  // checking the screen after every step; back at the pressed point the slider has its start position.
  void Drag(QSlider* s) {
    ASSERT_FALSE(s->visibleRegion().isEmpty()) << s->objectName().toStdString() << " is not on the screen";
    const QPoint start = apptest::HandleCentre(s);
    const int right = s->width() - 12 - start.x(), left = start.x() - 12;
    const int room = right >= left ? right : -left;
    ASSERT_GT(std::abs(room), 30) << s->objectName().toStdString();
    ASSERT_NO_FATAL_FAILURE(MoveTo(Global(s, start)));
    ASSERT_NO_FATAL_FAILURE(Press());
    const int steps[] = {1, 2, 3, 2, 1, 0};
    const int startValue = s->value();
    TMean before = MeanOf(Shown());
    for (int k : steps) {
      const int value = s->value();
      ASSERT_NO_FATAL_FAILURE(MoveTo(Global(s, start + QPoint(room * k / 3, 0))));
      if (k != 0) {
        EXPECT_NE(s->value(), value) << s->objectName().toStdString() << " did not move";
      } else {
        EXPECT_EQ(s->value(), startValue) << s->objectName().toStdString() << " back where it was pressed";
      }
      ExpectShown(s->objectName().toStdString() + " at " + std::to_string(s->value()), before);
      before = MeanOf(Shown());
      if (k == 3) Shot(s->objectName().toStdString());
    }
    ASSERT_NO_FATAL_FAILURE(Release());
  }
  // Drags the slider's handle away (to the right when there is room) and releases it; presses the handle
  // again and drags it back to its start pixel, and the slider at its start position
  // with the screen showing the start picture.
  void DragAwayAndBackInTwo(QSlider* s) {
    ASSERT_FALSE(s->visibleRegion().isEmpty()) << s->objectName().toStdString() << " is not on the screen";
    const std::string name = s->objectName().toStdString();
    const QPoint start = apptest::HandleCentre(s);
    const int right = s->width() - 12 - start.x(), left = start.x() - 12;
    const int room = (right >= left ? right : -left) / 2;
    ASSERT_GT(std::abs(room), 30) << name;
    const int startValue = s->value();
    const TMean startShown = MeanOf(Shown());
    ASSERT_NO_FATAL_FAILURE(MoveTo(Global(s, start)));
    ASSERT_NO_FATAL_FAILURE(Press());
    for (int k : {1, 2, 3}) ASSERT_NO_FATAL_FAILURE(MoveTo(Global(s, start + QPoint(room * k / 3, 0))));
    ASSERT_NO_FATAL_FAILURE(Release());
    EXPECT_NE(s->value(), startValue) << name << " did not move";
    ExpectShown(name + " away at " + std::to_string(s->value()), startShown);
    const TMean away = MeanOf(Shown());
    const QPoint again = apptest::HandleCentre(s);
    ASSERT_NO_FATAL_FAILURE(MoveTo(Global(s, again)));
    ASSERT_NO_FATAL_FAILURE(Press());
    for (int k : {2, 1, 0}) ASSERT_NO_FATAL_FAILURE(MoveTo(Global(s, start + (again - start) * k / 3)));
    ASSERT_NO_FATAL_FAILURE(Release());
    EXPECT_EQ(apptest::HandleCentre(s).x(), start.x()) << name << "'s handle is not on its start pixel";
    EXPECT_EQ(s->value(), startValue) << name << " back on its start pixel";
    ExpectShown(name + " back at " + std::to_string(s->value()), away);
    const TMean back = MeanOf(Shown());
    EXPECT_LE(Distance(back, startShown), 0.05) << name << ": the screen shows " << Text(back) << ", at the start "
                                               << Text(startShown);
  }

  apptest::ProgramFolder Program;
  TXPointer Pointer;
  TPointerWatch Watch;
  TIEBitmap Original;
  std::unique_ptr<TGlowmend> W;
  std::string ShotPrefix;
};

class GlowmendOnXTest : public GlowmendOnX, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    const std::string photo = std::string(IE_PHOTOS_DIR) + "/coffee.png";
    if (!fs::exists(photo)) GTEST_SKIP() << "no test photographs (scripts/setup downloads them)";
    ShotPrefix = GetParam() ? "layered_" : "flat_";
    ASSERT_NO_FATAL_FAILURE(StartWith(photo));
  }
};

// A picture made here: the sliders need no photograph in particular.
class GlowmendSlidersOnXTest : public GlowmendOnX {
 protected:
  void SetUp() override {
    const std::string picture = Made.path().toStdString() + "/made.png";
    ASSERT_NO_FATAL_FAILURE(apptest::WritePicture(picture, 640, 480));
    ShotPrefix = "made_";
    ASSERT_NO_FATAL_FAILURE(StartWith(picture));
  }
  QTemporaryDir Made;
};

}  // namespace

// Flat preview (one opaque layer) and preview into the layer (a duplicated layer above it).
TEST_P(GlowmendOnXTest, EverySliderMoveAndEveryBoxShowsOnTheScreen) {
  const bool layered = GetParam();
  if (layered) {
    W->pgcSkinPageControlGalleries->setCurrentWidget(W->tsSkinTabSheetLayers);
    Settle();
    ASSERT_NO_FATAL_FAILURE(Click(W->cmdDuplicateLayery));
    ASSERT_TRUE(WaitFor([&] { return W->DuvarEzView1->LayersCount() == 2; }));
  }
  ASSERT_EQ(W->IEProcEX1->PreviewHandler()->Preview()->fPreview_Kind, layered ? pk_FullUpdate : pk_Flat);
  QTabBar* tabs = W->pgcSkinPageControl1->tabBar();
  ASSERT_NO_FATAL_FAILURE(ShowLivePage());
  ExpectShown("at start", MeanOf(Shown()));
  Shot("start");

  for (QSlider* s : {W->TrackBar_Brightness, W->TrackBar_Contrast, W->TrackBar_Red, W->TrackBar_Green,
                     W->TrackBar_Blue, W->TrackBar_Satu, W->TrackBar_Temp, W->TrackBar_Tint, W->TrackBar_SF_Amt,
                     W->TrackBar_RH_Amt})
    ASSERT_NO_FATAL_FAILURE(Drag(s));

  for (QCheckBox* box : {W->chk_Auto1, W->chk_Auto3, W->chk_Auto2, W->chk_AutoWhiteBalance}) {
    for (bool ticked : {true, false}) {
      const TMean before = MeanOf(Shown());
      ASSERT_NO_FATAL_FAILURE(Click(box, QPoint(8, box->height() / 2)));
      ASSERT_EQ(box->isChecked(), ticked) << box->text().toStdString();
      ExpectShown(box->text().toStdString() + (ticked ? " ticked" : " unticked"), before, 8);
      if (ticked) Shot(box->objectName().toStdString());
    }
  }

  // The fill and back light sliders of the "Batch Correction" page.
  ASSERT_NO_FATAL_FAILURE(Click(tabs, tabs->tabRect(2).center()));
  ASSERT_TRUE(WaitFor([&] { return W->pgcSkinPageControl1->currentWidget() == W->tsSkinTabSheet99; }));
  Settle();
  for (QSlider* s : {W->TrackBar_FBBackLight, W->TrackBar_FBFillLight, W->TrackBar_FBRadius})
    ASSERT_NO_FATAL_FAILURE(Drag(s));
}

// Each live slider dragged away, released, pressed again and dragged back as far: the temperature slider
// has a band of positions on each pixel, and the one its start pixel gives back must be its start one.
TEST_F(GlowmendSlidersOnXTest, EverySliderDraggedAwayAndBackInTwoDragsShowsItsStartPicture) {
  ASSERT_NO_FATAL_FAILURE(ShowLivePage());
  ExpectShown("at start", MeanOf(Shown()));
  for (QSlider* s : {W->TrackBar_Brightness, W->TrackBar_Contrast, W->TrackBar_Red, W->TrackBar_Green,
                     W->TrackBar_Blue, W->TrackBar_Satu, W->TrackBar_Temp, W->TrackBar_Tint, W->TrackBar_SF_Amt,
                     W->TrackBar_RH_Amt})
    ASSERT_NO_FATAL_FAILURE(DragAwayAndBackInTwo(s));
  Shot("two_drags_returned");
}

INSTANTIATE_TEST_SUITE_P(Kinds, GlowmendOnXTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Layered") : std::string("Flat"); });
