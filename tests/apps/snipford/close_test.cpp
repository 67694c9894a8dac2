// File > Close gives back the memory of the closed picture: its copies and its history go with it, and the
// program holds what it held before the picture was opened once it has been idle a while.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/app_test_util.h"
#include "apps/snipford/autocutting.h"
#include "dialog_test_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/threads/iebands.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/ControlPeer.h"

namespace {

constexpr int64_t kSecond = 1000000000;
std::atomic<int64_t> gClock{0};
int64_t TestClock() { return gClock.load(); }

// The resident memory of the process, in bytes.
int64_t Resident() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

// The kept pixel blocks and band scratch go back, as an idle program's timer gives them back.
void IdleLongEnough() {
  gClock += 61 * kSecond;
  IETrimKeptPixelBlocks();
}

class SnipfordCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IEReleaseKeptPixelBlocks();
    gClock = 1000 * kSecond;
    IESetKeptPixelClock(TestClock);
  }
  void TearDown() override {
    W.reset();
    IESetKeptPixelClock(nullptr);
    IEReleaseKeptPixelBlocks();
  }
  apptest::ProgramFolder Folder;
  apptest::Messages Messages;
  std::unique_ptr<TfrmAutoCutting> W;
};

// 4000 x 3000 pixels, 36 MB in 24 bits: the window keeps two copies besides the picture and a history of
// its own. Closed, the program's resident memory comes back to within one copy of what it was before the
// picture was opened (it stayed above by more than three); the next picture opens and is worked on as
// the first was, and nothing of the closed one comes back.
TEST_F(SnipfordCloseTest, ClosingThePictureGivesItsMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers hold freed memory back: the resident size says nothing here";
#endif
  constexpr int kW = 4000, kH = 3000;
  constexpr int64_t kCopy = int64_t(kW) * kH * 3;
  const std::string photo = (Folder / "photo.jpg").string(), next = (Folder / "next.png").string();
  ASSERT_NO_FATAL_FAILURE(apptest::WritePicture(photo, kW, kH));
  ASSERT_NO_FATAL_FAILURE(apptest::WritePicture(next, 300, 200));
  W = std::make_unique<TfrmAutoCutting>();
  W->resize(1000, 760);
  W->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
  QWidget* view = IEControlWidget(W->DuvarEzView1.get());
  TDuvarEzProc* proc = W->DuvarEzView1->Proc();
  auto openAndPaint = [&](const std::string& File) {
    AnswerFileDialog("OpenDuvarEzDialog", QString::fromStdString(File));
    QTest::mouseClick(W->SpeedButton7, Qt::LeftButton);
    // A stroke of the restore brush, as the opening leaves it chosen: one step of history.
    QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !W->PEM1->IsRunning() && !W->PEM1->Engine()->IsRunningNow(); }));
    EXPECT_EQ(proc->UndoCount(), 1);
  };
  IdleLongEnough();
  const int64_t before = Resident();
  openAndPaint(photo);
  ASSERT_EQ(W->DuvarEzView1->IEBitmap()->Width(), kW);
  W->FileCloseItem->trigger();
  EXPECT_TRUE(W->DuvarEzView1->IsEmpty());
  EXPECT_FALSE(W->fForegroundSrc);
  EXPECT_FALSE(W->fpeHistoryBMP);
  EXPECT_EQ(proc->UndoCount(), 0);
  EXPECT_EQ(proc->RedoCount(), 0);
  IdleLongEnough();
  EXPECT_EQ(IEKeptPixelBytes(), 0);
  const int64_t after = Resident();
  EXPECT_LT(after - before, kCopy) << "resident " << before / 1048576 << " MiB before the picture, "
                                   << after / 1048576 << " MiB after it was closed";
  // Undo and the brush bring nothing back into the empty view, and say nothing.
  W->btnUndo->click();
  QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !W->PEM1->IsRunning() && !W->PEM1->Engine()->IsRunningNow(); }));
  EXPECT_TRUE(W->DuvarEzView1->IsEmpty());
  EXPECT_EQ(proc->UndoCount(), 0);
  // The next picture is worked on as the first was; its Undo gives back its own picture.
  openAndPaint(next);
  ASSERT_EQ(W->DuvarEzView1->IEBitmap()->Width(), 300);
  TIEBitmap opened;
  opened.Assign(W->fForegroundSrc.get());
  W->btnUndo->click();
  ASSERT_EQ(W->DuvarEzView1->IEBitmap()->Width(), 300);
  for (int y = 0; y < 200; y += 37)
    for (int x = 0; x < 300; x += 41) {
      const TRGB a = W->DuvarEzView1->IEBitmap()->GetPixels_ie24RGB(x, y), b = opened.GetPixels_ie24RGB(x, y);
      EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << ", " << y;
    }
  for (auto& m : Messages.Texts) ADD_FAILURE() << m;
}

}  // namespace
