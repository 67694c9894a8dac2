// Memory that stays short while a program waits for its user: the program's own retries (the window given
// back its activation after each OK, a refresh, a timer) that fail again say nothing more and draw what they
// can; the user's next action is said once; once memory is there again, what was left blank shows again
// (Tonevale's layer thumbnails under their captions) without anything else asking for it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apps/app_test_util.h"
#include "apps/mixhaven/mixhaven.h"
#include "apps/snipford/autocutting.h"
#include "apps/tonevale/glowmend.h"
#include "c_alloc_fail_util.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging_ui/duvarezmview.h"

namespace {

constexpr int kW = 600, kH = 400;
// Below one copy of the picture: every picture-sized block is refused, everything smaller granted.
constexpr int64_t kShort = int64_t(kW) * kH * 3 / 2;

// Address space short as under a limit below the picture's size: the imaging library's pixel blocks and
// the process's C allocations of a picture's size are refused, on the main thread.
class TShortMemory {
 public:
  TShortMemory() : fLimit(IEAllocationLimit()) {
    // Nor are blocks kept from earlier work there to be taken instead.
    IEReleaseKeptPixelBlocks();
    IESetAllocationLimit(kShort);
    fLarge = std::make_unique<TCLargeAllocRefusal>(size_t(kShort));
  }
  ~TShortMemory() {
    fLarge.reset();
    IESetAllocationLimit(fLimit);
  }
  TShortMemory(const TShortMemory&) = delete;
  TShortMemory& operator=(const TShortMemory&) = delete;

 private:
  int64_t fLimit;
  std::unique_ptr<TCLargeAllocRefusal> fLarge;
};

struct TProgram {
  const char* Name;
  std::unique_ptr<QWidget> (*Open)();
  // A step with memory enough (the Auto Enhance), and the Undo the user presses while memory is
  // short; without them the user presses a key.
  void (*Step)(QWidget* Window);
  QAbstractButton* (*Undo)(QWidget* Window);
  // The layer thumbnails and their captions, where the program shows them.
  TDuvarEzMView* (*Thumbnails)(QWidget* Window);
  TDuvarEzView* (*View)(QWidget* Window);
};
void PrintTo(const TProgram& P, std::ostream* Os) { *Os << P.Name; }

using apptest::As;

const TProgram kPrograms[] = {
    {"tonevale", &apptest::OpenAs<TGlowmend>,
     [](QWidget* W) {
       apptest::BringIntoView(As<TGlowmend>(W)->btnSkinSpeedButton10);
       QTest::mouseClick(As<TGlowmend>(W)->btnSkinSpeedButton10, Qt::LeftButton);
     },
     [](QWidget* W) -> QAbstractButton* { return As<TGlowmend>(W)->btnSkinSpeedButton4; },
     [](QWidget* W) { return As<TGlowmend>(W)->iemLayers.get(); },
     [](QWidget* W) { return As<TGlowmend>(W)->DuvarEzView1.get(); }},
    {"mixhaven", &apptest::OpenAs<TfrmMixhaven>, nullptr, nullptr, [](QWidget*) -> TDuvarEzMView* { return nullptr; },
     [](QWidget* W) { return As<TfrmMixhaven>(W)->DuvarEzView1.get(); }},
    {"snipford", &apptest::OpenAs<TfrmAutoCutting>, nullptr, nullptr, [](QWidget*) -> TDuvarEzMView* { return nullptr; },
     [](QWidget* W) { return As<TfrmAutoCutting>(W)->DuvarEzView1.get(); }},
};

// What a message box does to the window under it: it takes the activation while it shows, and the window
// gets it back once the box is answered. Here without a box: another window is activated, then Window.
void GiveActivationBack(QWidget* Window) {
  QWidget box;
  box.resize(80, 40);
  box.show();
  box.activateWindow();
  EXPECT_TRUE(QTest::qWaitFor([&] { return box.isActiveWindow(); }, 2000));
  box.hide();
  Window->activateWindow();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Window->isActiveWindow(); }, 2000));
  QTest::qWait(5);
}

class ShortageMessagesTest : public ::testing::TestWithParam<TProgram> {};

TEST_P(ShortageMessagesTest, ARetryFailingAgainSaysNothingAndWhatWasBlankComesBackWithTheMemory) {
  const TProgram& program = GetParam();
  apptest::ProgramFolder folder;
  apptest::WritePicture((folder / "image.png").string(), kW, kH);
  apptest::Messages messages;
  std::unique_ptr<QWidget> w = program.Open();
  w->resize(900, 700);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  GiveActivationBack(w.get());
  TDuvarEzView* v = program.View(w.get());
  ASSERT_EQ(v->IEBitmap()->Width(), kW) << "the hand-over picture";
  TIEBitmap before;
  before.Assign(v->Layers(0)->Bitmap());
  if (program.Step) program.Step(w.get());
  ASSERT_TRUE(messages.Texts.empty()) << messages.Texts.front();
  QAbstractButton* undo = program.Undo ? program.Undo(w.get()) : nullptr;
  if (undo) apptest::BringIntoView(undo);
  TDuvarEzProc* p = v->Proc();
  const int32_t undos = p->UndoCount(), redos = p->RedoCount();
  {
    TShortMemory shortage;
    // The window given back its activation, again and again (as after each OK): said at most once.
    for (int i = 0; i < 8; ++i) GiveActivationBack(w.get());
    EXPECT_LE(messages.Texts.size(), 1u) << messages.Texts.back();
    const size_t earlier = messages.Texts.size();
    // The user acts: one message at most, and the retries after it say nothing.
    if (undo)
      QTest::mouseClick(undo, Qt::LeftButton);
    else
      QTest::keyClick(w.get(), Qt::Key_Shift);
    for (int i = 0; i < 8; ++i) GiveActivationBack(w.get());
    QTest::qWait(600);
    EXPECT_LE(messages.Texts.size(), earlier + 1) << messages.Texts.back();
    if (undo && messages.Texts.size() == earlier + 1) {
      EXPECT_EQ(messages.Texts.back(), "Not enough memory to undo; the picture is unchanged.");
      EXPECT_EQ(p->UndoCount(), undos);
      EXPECT_EQ(p->RedoCount(), redos);
    }
    // The thumbnails keep their captions while what they show cannot be made.
    if (TDuvarEzMView* t = program.Thumbnails(w.get())) {
      EXPECT_EQ(t->ImageCount(), v->LayersCount());
      for (int i = 0; i < t->ImageCount(); ++i)
        EXPECT_EQ(StringToUTF8(t->ImageTopText(i)), "Layer " + std::to_string(i));
    }
  }
  const size_t said = messages.Texts.size();

  // Memory is there again: the thumbnails show without anything asking for them.
  if (TDuvarEzMView* t = program.Thumbnails(w.get())) {
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          for (int i = 0; i < t->ImageCount(); ++i)
            if (!t->HasThumbnail(i)) return false;
          return t->ImageCount() == v->LayersCount();
        },
        5000))
        << "the thumbnails stay blank";
    for (int i = 0; i < t->ImageCount(); ++i)
      EXPECT_EQ(StringToUTF8(t->ImageTopText(i)), "Layer " + std::to_string(i));
  }
  // The next step: Undo takes back the step made before (both lists were kept), here or while memory was
  // short.
  if (undo) {
    if (p->UndoCount() > 0) QTest::mouseClick(undo, Qt::LeftButton);
    TIEBitmap* now = v->Layers(0)->Bitmap();
    bool same = now->Width() == before.Width() && now->Height() == before.Height();
    for (int y = 0; same && y < kH; y += 7)
      for (int x = 0; same && x < kW; x += 7) {
        const TRGB a = before.GetPixels_ie24RGB(x, y), b = now->GetPixels_ie24RGB(x, y);
        same = a.r == b.r && a.g == b.g && a.b == b.b;
      }
    EXPECT_TRUE(same) << "Undo does not give the picture as it was";
  }
  EXPECT_EQ(messages.Texts.size(), said);
  w.reset();
}

INSTANTIATE_TEST_SUITE_P(Programs, ShortageMessagesTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<TProgram>& I) { return std::string(I.param.Name); });

}  // namespace
