// Save in each program refused for memory at one allocation after another, from the dialog's end on. A
// save that wrote no file leaves the user's picture (its layers' pixels) and what the view shows as they
// were (the layer the user had current among them), says so once, and the next Save, with memory enough,
// writes the picture a save with memory enough writes. A program that keeps its picture after saving
// (Snipford) keeps it also where the file was written.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/app_test_util.h"
#include "save_sweep_util.h"
#include "apps/mixhaven/mixhaven.h"
#include "apps/refusal_util.h"
#include "apps/snipford/autocutting.h"
#include "apps/tonevale/glowmend.h"
#include "c_alloc_fail_util.h"
#include "dialog_test_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/ui/ControlPeer.h"

namespace fs = std::filesystem;

namespace {

using apptest::As;

using savesweep::kPrograms;

constexpr int kW = 48, kH = 32;

bool SamePixels(TIEBitmap* A, TIEBitmap* B) {
  if (A->Width() != B->Width() || A->Height() != B->Height() || A->PixelFormat() != B->PixelFormat()) return false;
  if (A->HasAlphaChannel() != B->HasAlphaChannel()) return false;
  for (int y = 0; y < A->Height(); ++y)
    for (int x = 0; x < A->Width(); ++x) {
      const TRGB a = A->GetPixels(x, y), b = B->GetPixels(x, y);
      const int aa = A->HasAlphaChannel() ? A->GetAlpha(x, y) : 255;
      const int ba = B->HasAlphaChannel() ? B->GetAlpha(x, y) : 255;
      if (a.r != b.r || a.g != b.g || a.b != b.b || aa != ba) return false;
    }
  return true;
}

// The picture as the user has it (each layer's pixels and place, the current layer) and as the view shows it.
struct TPicture {
  std::vector<std::unique_ptr<TIEBitmap>> Layers;
  std::vector<int> Places;
  int32_t Current = 0;
  int32_t Undos = 0, Redos = 0;
  bool Empty = true;
  QImage Shown;
};

TPicture PictureOf(TDuvarEzView* V) {
  QCoreApplication::processEvents();
  TPicture p;
  for (int32_t i = 0; i < V->LayersCount(); ++i) {
    TIELayer* l = V->Layers(i);
    p.Layers.push_back(std::make_unique<TIEBitmap>());
    p.Layers.back()->Assign(l->Bitmap());
    p.Places.insert(p.Places.end(), {l->PosX(), l->PosY(), l->Width(), l->Height(), l->Visible() ? 1 : 0});
  }
  p.Current = V->LayersCurrent();
  p.Undos = V->Proc()->UndoCount();
  p.Redos = V->Proc()->RedoCount();
  p.Empty = V->IsEmpty();
  p.Shown = IEControlWidget(V)->grab().toImage();
  return p;
}

void ExpectSame(const TPicture& Was, const TPicture& Is) {
  EXPECT_FALSE(Is.Empty) << "the view reads as empty";
  EXPECT_EQ(Was.Current, Is.Current);
  EXPECT_EQ(Was.Places, Is.Places) << "the layers moved";
  EXPECT_EQ(Was.Undos, Is.Undos) << "the undo list changed";
  EXPECT_EQ(Was.Redos, Is.Redos) << "the redo list changed";
  bool same = Was.Layers.size() == Is.Layers.size();
  for (size_t i = 0; same && i < Was.Layers.size(); ++i) same = SamePixels(Was.Layers[i].get(), Is.Layers[i].get());
  EXPECT_TRUE(same) << "the picture changed";
  EXPECT_TRUE(Was.Shown == Is.Shown) << "the view shows another picture";
}

// The file's picture, empty when there is no file or it does not read.
std::unique_ptr<TIEBitmap> ReadBack(const std::string& File) {
  auto b = std::make_unique<TIEBitmap>();
  if (!fs::exists(File)) return b;
  TDuvarEzIO io(b.get());
  try {
    if (!io.LoadFromFile(File)) b->FreeImage(true);
  } catch (const std::exception&) {
    b->FreeImage(true);
  }
  return b;
}

struct TSaveCase {
  const savesweep::TProgram* Program;
  int64_t Run;  // refusals in a row from the K-th allocation on
  const char* State = "";
  void (*Prepare)(QWidget* Window) = nullptr;
};
void PrintTo(const TSaveCase& C, std::ostream* Os) {
  *Os << C.Program->Name << (C.Run > 1 ? " short to the end" : "") << " " << C.State;
}

// Tonevale with a live change shown and not applied.
void LiveChange(QWidget* W) {
  As<TGlowmend>(W)->TrackBar_Red->setValue(40);
  QCoreApplication::processEvents();
}
// The program's picture layer duplicated, moved and half transparent, the bottom layer current.
template <class W>
void TwoLayers(QWidget* Window) {
  W* w = As<W>(Window);
  w->cmdDuplicateLayeryClick(nullptr);
  w->DuvarEzView1->CurrentLayer()->SetPosX(5);
  w->DuvarEzView1->CurrentLayer()->SetOpacity(0.5);
  w->DuvarEzView1->SetLayersCurrent(0);
  w->DuvarEzView1->Update();
  QCoreApplication::processEvents();
}

class SaveRefusedTest : public ::testing::TestWithParam<TSaveCase> {
 protected:
  void SetUp() override { apptest::WritePicture((Folder / "image.png").string(), kW, kH); }
  void TearDown() override {
    Window.reset();
    QTest::qWait(1);
  }
  void Open() {
    Window.reset();
    Window = GetParam().Program->Open();
    Window->resize(900, 700);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }
  TDuvarEzView* View() { return GetParam().Program->View(Window.get()); }
  // Save clicked and the dialog answered with File; the K-th allocation from the dialog's end on refused
  // (none for K = 0).
  void Save(const std::string& File, int64_t K) {
    savesweep::ClickSave(*GetParam().Program, Window.get(), Refusal, File, K, GetParam().Run, CHeap);
    // The program's own retries after the OK (a repaint, a timer) run.
    QTest::qWait(30);
  }

  // Every C allocation refused in turn where the build can count them; else (the sanitizer build) the
  // imaging library's pixel blocks only.
  const bool CHeap = TCAllocFailScope::CountsHeap();
  apptest::ProgramFolder Folder;
  TCommandRefusal Refusal;
  std::unique_ptr<QWidget> Window;
};

TEST_P(SaveRefusedTest, AFailedSaveKeepsThePictureAndTheNextSaveWritesIt) {
  // What a save with memory enough writes.
  ASSERT_NO_FATAL_FAILURE(Open());
  if (GetParam().Prepare) GetParam().Prepare(Window.get());
  const std::string plain = (Folder / "plain.png").string();
  {
    apptest::Messages messages;
    Save(plain, 0);
    EXPECT_TRUE(messages.Texts.empty());
  }
  const std::unique_ptr<TIEBitmap> written = ReadBack(plain);
  ASSERT_GE(written->Width(), kW);
  ASSERT_GE(written->Height(), kH);

  int failed = 0;
  int64_t k = 1;
  for (; k < 20000; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
    apptest::Messages messages;
    ASSERT_NO_FATAL_FAILURE(Open());
    if (GetParam().Prepare) GetParam().Prepare(Window.get());
    const TPicture before = PictureOf(View());
    ASSERT_FALSE(before.Empty);
    const std::string file = (Folder / ("saved-" + std::to_string(k) + ".png")).string();
    Save(file, k);
    const bool refused = Refusal.Refused();
    if (!fs::exists(file)) {
      ++failed;
      EXPECT_TRUE(refused);
      // Where memory stays short the message may not be made at all.
      if (GetParam().Run == 1) {
        EXPECT_EQ(messages.Texts.size(), 1u) << "a save that wrote nothing";
      }
      const size_t said = messages.Texts.size();
      const TPicture after = PictureOf(View());
      if (GetParam().Run > 1 && after.Layers.size() + 1 == before.Layers.size()) {
        // Putting the layers back takes memory too: where it stays short they may stay merged as the save
        // merged them, the same picture in one layer.
        EXPECT_FALSE(after.Empty) << "the view reads as empty";
      } else {
        ExpectSame(before, after);
      }
      // The next Save, with memory enough, writes the picture.
      const std::string again = (Folder / ("again-" + std::to_string(k) + ".png")).string();
      Save(again, 0);
      EXPECT_TRUE(SamePixels(written.get(), ReadBack(again).get())) << "the next save wrote another picture";
      EXPECT_EQ(messages.Texts.size(), said);
    } else {
      EXPECT_TRUE(SamePixels(written.get(), ReadBack(file).get())) << "the save wrote another picture";
      if (!GetParam().Program->ClearsAfterSaving) ExpectSame(before, PictureOf(View()));
    }
    if (HasFailure() || !refused) break;
  }
  EXPECT_LT(k, 20000);
  if (CHeap) {
    EXPECT_GT(failed, 0) << "no refusal kept the file from being written";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, SaveRefusedTest,
                         ::testing::Values(TSaveCase{&kPrograms[0], 1}, TSaveCase{&kPrograms[1], 1},
                                           TSaveCase{&kPrograms[2], 1}, TSaveCase{&kPrograms[0], kRefusedToTheEnd},
                                           TSaveCase{&kPrograms[1], kRefusedToTheEnd},
                                           TSaveCase{&kPrograms[2], kRefusedToTheEnd},
                                           TSaveCase{&kPrograms[0], 1, "LiveChange", &LiveChange},
                                           TSaveCase{&kPrograms[0], 1, "TwoLayers", &TwoLayers<TGlowmend>},
                                           TSaveCase{&kPrograms[0], kRefusedToTheEnd, "TwoLayers",
                                                     &TwoLayers<TGlowmend>},
                                           TSaveCase{&kPrograms[1], 1, "TwoLayers", &TwoLayers<TfrmMixhaven>},
                                           TSaveCase{&kPrograms[1], kRefusedToTheEnd, "TwoLayers",
                                                     &TwoLayers<TfrmMixhaven>}),
                         [](const auto& I) {
                           return std::string(I.param.Program->Name) + (I.param.Run > 1 ? "ShortToTheEnd" : "") +
                                  I.param.State;
                         });

}  // namespace
