// Snipford's restore brush under a real X server, maximised on a large picture, with strokes sent through
// the server's test extension at a hand's pace (a few milliseconds between events): every position up to
// the release must be painted, on the screen without any further input and in the saved file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/app_test_util.h"
#include "apps/x_input_util.h"
#include "apps/snipford/autocutting.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/system/Application.h"

namespace fs = std::filesystem;

namespace {

using xtest::TPointerWatch;
using xtest::TXPointer;
using xtest::WaitFor;

constexpr int32_t kPictureW = 2560, kPictureH = 1600;
constexpr TRGB kSky{.b = 230, .g = 160, .r = 110};  // the background the click removes: a sky blue
constexpr TRGB kSubject{.b = 40, .g = 60, .r = 200};  // a red block the key leaves alone
constexpr int32_t kRadius = 50;


bool IsSky(QRgb p) {
  return std::abs(qRed(p) - kSky.r) <= 4 && std::abs(qGreen(p) - kSky.g) <= 4 && std::abs(qBlue(p) - kSky.b) <= 4;
}

// One stroke: the press, then each move, then the release, all at the same view row (client coordinates).
struct TStroke {
  int32_t Y = 0;
  std::vector<int32_t> Xs;
};

class SnipfordStrokesOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(Input.Ok());
    WritePicture();
    Form = std::make_unique<TfrmAutoCutting>();
    Form->showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    ASSERT_TRUE(WaitFor([&] { return Form->isMaximized() && Form->isActiveWindow(); }));
    Settle();
    Form->btnFit->click();
    Settle();
    ASSERT_NO_FATAL_FAILURE(CutTheSky());
    Form->TBPaint->click();  // the restore brush, in "Eraser Mode"
    ASSERT_EQ(Form->rgModes->ItemIndex(), 2);
    ASSERT_EQ(Form->PEM1->Params_Paint()->Mode(), pemHistory);
    Form->tbRadius->setValue(kRadius);
    Settle();
  }
  void TearDown() override {
    if (Form) Form->PEM1->StopPaintingAndWait();
    Form.reset();
  }

  // The sky everywhere but a block of subject in the lower middle, with the sky's edge rows left as sky.
  void WritePicture() {
    TIEBitmap b;
    b.Allocate(kPictureW, kPictureH, ie24RGB);
    for (int32_t y = 0; y < kPictureH; ++y)
      for (int32_t x = 0; x < kPictureW; ++x) {
        const bool subject = y > kPictureH * 3 / 4 && x > kPictureW / 3 && x < kPictureW * 2 / 3;
        b.SetPixels_ie24RGB(x, y, subject ? kSubject : kSky);
      }
    TDuvarEzIO io(&b);
    ASSERT_TRUE(io.SaveToFile((Program / "image.png").string()));
  }
  void Settle() {
    for (int i = 0; i < 10; ++i) QTest::qWait(20);
  }
  TDuvarEzView* View() { return Form->DuvarEzView1.get(); }
  TIEBitmap* Layer0() { return View()->Layers(0)->Bitmap(); }
  QPoint Global(int32_t x, int32_t y) {
    const TPoint p = View()->ClientToScreen(TPoint(x, y));
    return QPoint(p.X, p.Y);
  }
  bool StrokeDone() {
    return !Form->PEM1->IsRunning() && !Form->PEM1->Engine()->IsRunningNow() &&
           !Form->PEM1->Engine()->StrokeRequested();
  }

  void ClickAt(int32_t x, int32_t y) {
    const int presses = Watch.Presses, releases = Watch.Releases;
    Input.Move(Global(x, y));
    ASSERT_TRUE(WaitFor([&] { return Watch.LastMove == Global(x, y); }));
    Input.Button(true);
    ASSERT_TRUE(WaitFor([&] { return Watch.Presses > presses; }));
    Input.Button(false);
    ASSERT_TRUE(WaitFor([&] { return Watch.Releases > releases; }));
  }
  // "Auto Cutting Mode", then a click on the sky: the sky goes transparent.
  void CutTheSky() {
    Form->rgModes->SetItemIndex(0);
    ASSERT_NO_FATAL_FAILURE(ClickAt(View()->OffsetX() + 20, View()->OffsetY() + 20));
    ASSERT_TRUE(WaitFor([&] {
      return !Form->tmrUpdateChromaKey->Enabled() && Layer0()->HasAlphaChannel() && Layer0()->GetAlpha(5, 5) == 0;
    })) << "the click on the sky removed no background";
    Settle();
  }

  // Sends the strokes from another thread, GapMs between all events (also between one stroke's release and
  // the next one's press), while this thread runs the program; returns once the program has handled every
  // event and the paint thread has ended the last stroke.
  void Send(const std::vector<TStroke>& Strokes, int GapMs) {
    Input.Move(Global(Strokes.front().Xs.front(), Strokes.front().Y));
    ASSERT_TRUE(WaitFor([&] { return Watch.LastMove == Global(Strokes.front().Xs.front(), Strokes.front().Y); }));
    Settle();
    const int presses = Watch.Presses, releases = Watch.Releases;
    std::vector<std::vector<QPoint>> paths;
    for (const TStroke& s : Strokes) {
      paths.emplace_back();
      for (int32_t x : s.Xs) paths.back().push_back(Global(x, s.Y));
    }
    std::atomic<bool> sent{false};
    std::thread sender([&] {
      TXPointer in;
      const auto gap = std::chrono::milliseconds(GapMs);
      for (size_t k = 0; k < paths.size(); ++k) {
        if (k > 0) {
          in.Move(paths[k].front());
          std::this_thread::sleep_for(gap);
        }
        in.Button(true);
        // The window manager takes every press first (its click-to-focus grab) and freezes the pointer
        // until it hands the press on; input the server queues meanwhile can be dropped on a busy machine.
        // The stroke goes on once the window has its press (counted before the program handles it).
        if (!WaitForPress(presses + int(k) + 1)) break;
        for (size_t i = 1; i < paths[k].size(); ++i) {
          std::this_thread::sleep_for(gap);
          in.Move(paths[k][i]);
        }
        std::this_thread::sleep_for(gap);
        in.Button(false);
        std::this_thread::sleep_for(gap);
      }
      sent = true;
    });
    const int n = int(Strokes.size());
    const bool handled = WaitFor([&] {
      return sent && Watch.Presses >= presses + n && Watch.Releases >= releases + n && StrokeDone();
    });
    sender.join();
    ASSERT_TRUE(handled) << "the program did not handle the strokes' input: " << Watch.Presses - presses
                         << " presses and " << Watch.Releases - releases << " releases of " << n
                         << " arrived; the stroke is "
                         << (Form->PEM1->Engine()->StrokeRequested() ? "requested" : "not requested") << ", "
                         << (Form->PEM1->IsRunning() ? "running" : "not running") << ", the view "
                         << (View()->MouseCapture() ? "holds" : "does not hold") << " the mouse";
  }
  // For the sender thread: waits, without running the program, until it has seen Count presses.
  bool WaitForPress(int Count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Watch.Presses < Count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The view's client area as the screen shows it now.
  QImage Grab() {
    const TPoint o = View()->ClientToScreen(TPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, o.X, o.Y, View()->ClientWidth(), View()->ClientHeight())
        .toImage();
  }
  // The pixels of the stroke's line (its row, from the press to the release) the screen does not show
  // restored; waits for the screen to show them all, without any input, up to a deadline.
  std::vector<int32_t> UnrestoredOnScreen(const TStroke& s) {
    std::vector<int32_t> missing;
    WaitFor(
        [&] {
          missing.clear();
          const QImage shown = Grab();
          for (int32_t x = s.Xs.front(); x <= s.Xs.back(); ++x)
            if (!IsSky(shown.pixel(x, s.Y))) missing.push_back(x);
          return missing.empty();
        },
        10000);
    return missing;
  }
  // The same line in picture coordinates, in a bitmap read back from a saved file: the columns whose
  // alpha is not opaque.
  std::vector<int32_t> UnrestoredIn(TIEBitmap& b, const TStroke& s) {
    std::vector<int32_t> missing;
    const int32_t y = View()->YScr2Bmp(s.Y), x1 = View()->XScr2Bmp(s.Xs.front()), x2 = View()->XScr2Bmp(s.Xs.back());
    for (int32_t x = x1; x <= x2; ++x)
      if (!b.HasAlphaChannel() || b.GetAlpha(x, y) != 255) missing.push_back(x);
    return missing;
  }
  static std::string Describe(const std::vector<int32_t>& Missing) {
    if (Missing.empty()) return "none";
    return std::to_string(Missing.size()) + " from " + std::to_string(Missing.front()) + " to " +
           std::to_string(Missing.back());
  }
  void Shot(const std::string& Name) {
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString(ScreenshotFolder() + "snipford_x_" + Name + ".png"));
  }

  // Sends the strokes, then checks every pixel of their lines on the screen.
  void ExpectShown(const std::vector<TStroke>& Strokes, int GapMs) {
    const QImage before = Grab();
    for (const TStroke& s : Strokes)
      for (int32_t x = s.Xs.front(); x <= s.Xs.back(); ++x)
        ASSERT_FALSE(IsSky(before.pixel(x, s.Y))) << "the line at row " << s.Y << " shows the sky before the stroke";
    ASSERT_NO_FATAL_FAILURE(Send(Strokes, GapMs));
    for (const TStroke& s : Strokes)
      EXPECT_EQ(Describe(UnrestoredOnScreen(s)), "none") << "row " << s.Y << " on the screen, " << GapMs << " ms";
  }
  // Saves the picture as PNG and checks every pixel of the strokes' lines in what the file holds.
  void ExpectSaved(const std::vector<TStroke>& Strokes, const std::string& Name) {
    const std::string path = (Program / (Name + ".png")).string();
    AnswerFileDialog(QString::fromStdString(path));
    Form->SpeedButton1Click();
    TIEBitmap saved;
    TDuvarEzIO io(&saved);
    ASSERT_TRUE(io.LoadFromFile(path));
    for (const TStroke& s : Strokes)
      EXPECT_EQ(Describe(UnrestoredIn(saved, s)), "none") << "row " << s.Y << " in the saved file";
  }

  apptest::ProgramFolder Program;
  TXPointer Input;
  TPointerWatch Watch;
  std::unique_ptr<TfrmAutoCutting> Form;
};

// Strokes of a press, four moves 100 pixels apart and a release, on rows 60 pixels apart over the sky.
std::vector<TStroke> Rows(TDuvarEzView* v, int From, int Count) {
  std::vector<TStroke> s;
  const int32_t x0 = v->OffsetX() + 100, y0 = v->OffsetY() + 60;
  for (int i = From; i < From + Count; ++i) s.push_back(TStroke{y0 + 60 * i, {x0, x0 + 100, x0 + 200, x0 + 300, x0 + 400}});
  return s;
}

class SnipfordStrokePace : public SnipfordStrokesOnX, public ::testing::WithParamInterface<int> {};

TEST_P(SnipfordStrokePace, EveryMoveUpToTheReleaseIsPaintedAndShown) {
  const int gap = GetParam();
  const int32_t rows = (View()->ExtentY() * 3 / 4 - 60) / 60;
  ASSERT_GE(rows, 6);
  const std::vector<TStroke> all = Rows(View(), 0, rows);
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE("stroke " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(ExpectShown({all[i]}, gap));
  }
  Shot("strokes_" + std::to_string(gap) + "ms");
  ExpectSaved(all, "strokes_" + std::to_string(gap) + "ms");
}

INSTANTIATE_TEST_SUITE_P(Gaps, SnipfordStrokePace, ::testing::Values(1, 5, 10, 20, 30),
                         [](const auto& i) { return std::to_string(i.param) + "ms"; });

// The press and the first three moves come while the program still handles the press (its undo snapshot
// and the stroke's start on the large picture): the display hands the moves over merged into one long
// jump, and the last move follows on its own, a third as long.
TEST_F(SnipfordStrokesOnX, AShortLastMoveAfterMovesMergedDuringThePressIsPainted) {
  const int32_t rows = (View()->ExtentY() * 3 / 4 - 60) / 60;
  ASSERT_GE(rows, 6);
  const std::vector<TStroke> all = Rows(View(), 0, rows);
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE("stroke " + std::to_string(i));
    const TStroke& s = all[i];
    const QImage before = Grab();
    for (int32_t x = s.Xs.front(); x <= s.Xs.back(); ++x) ASSERT_FALSE(IsSky(before.pixel(x, s.Y)));
    const QPoint start = Global(s.Xs.front(), s.Y), merged = Global(s.Xs[3], s.Y), last = Global(s.Xs[4], s.Y);
    Input.Move(start);
    ASSERT_TRUE(WaitFor([&] { return Watch.LastMove == start; }));
    const int presses = Watch.Presses, releases = Watch.Releases;
    // Sent without running the program in between: it meets them all at once.
    Input.Button(true);
    for (int k = 1; k <= 3; ++k) Input.Move(Global(s.Xs[size_t(k)], s.Y));
    ASSERT_TRUE(WaitFor([&] { return Watch.Presses > presses && Watch.LastMove == merged; }));
    Input.Move(last);
    ASSERT_TRUE(WaitFor([&] { return Watch.LastMove == last; }));
    Input.Button(false);
    ASSERT_TRUE(WaitFor([&] { return Watch.Releases > releases && StrokeDone(); }));
    EXPECT_EQ(Describe(UnrestoredOnScreen(s)), "none") << "row " << s.Y << " on the screen";
  }
  Shot("merged");
  ExpectSaved(all, "merged");
}

// While a press handler waits for the paint thread, the program runs everything but the user's input
// (ProcessMessagesExceptInput); the input that came meanwhile must reach the window once the wait is
// over, by itself. Here the wait lasts until the whole click has come.
TEST_F(SnipfordStrokesOnX, AClickThatComesWhileThePaintThreadIsWaitedForArrivesWithoutMoreInput) {
  Form->rgModes->SetItemIndex(1);  // "Selection Mode": the click paints nothing
  const QPoint at = Global(View()->OffsetX() + 40, View()->OffsetY() + 40);
  Input.Move(at);
  ASSERT_TRUE(WaitFor([&] { return Watch.LastMove == at; }));
  Settle();
  const int presses = Watch.Presses, releases = Watch.Releases;
  Input.Button(true);
  Input.Button(false);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 300) {
    ProcessMessagesExceptInput();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Watch.Presses, presses) << "the wait let input through";
  EXPECT_TRUE(WaitFor([&] { return Watch.Presses > presses && Watch.Releases > releases; }, 5000))
      << "the click held back during the wait did not arrive";
}

// Two strokes in a row, at a pace: the second press comes while the paint thread still ends the first.
class SnipfordQuickPairs : public SnipfordStrokesOnX, public ::testing::WithParamInterface<int> {};

TEST_P(SnipfordQuickPairs, TheSecondOfTwoQuickStrokesShowsWithoutMoreInput) {
  const int gap = GetParam();
  const int32_t rows = (View()->ExtentY() * 3 / 4 - 60) / 60;
  ASSERT_GE(rows, 6);
  for (int32_t i = 0; i + 1 < rows; i += 2) {
    SCOPED_TRACE("pair " + std::to_string(i / 2));
    ASSERT_NO_FATAL_FAILURE(ExpectShown(Rows(View(), i, 2), gap));
  }
  Shot("pairs_" + std::to_string(gap) + "ms");
  ExpectSaved(Rows(View(), 0, rows / 2 * 2), "pairs_" + std::to_string(gap) + "ms");
}

INSTANTIATE_TEST_SUITE_P(Gaps, SnipfordQuickPairs, ::testing::Values(1, 10),
                         [](const auto& i) { return std::to_string(i.param) + "ms"; });

}  // namespace
