// What the correction window writes (saves, the hand-over, the folder batch, undo snapshots, the previews
// dialog) is the picture's own pixels, never the live preview's, and only where the user selected.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ImageProcessing_Addon/iepreview.h"
#include "apps/tonevale/core/autocorrect.h"
#include "apps/tonevale/glowmend.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/util/iepixfmt.h"
#include "imaging_ui/previews/iepreviewsform.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "dialog_test_util.h"
#include "apps/tonevale/batch_test_util.h"

namespace fs = std::filesystem;

namespace {

// A picture with a colour ramp; with Alpha, a transparency that varies over it.
std::unique_ptr<TIEBitmap> Picture(int W, int H, bool Alpha) {
  auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The casts to uint8_t wrap past 255. The red ramp stays in range up to a width of 108 (40 +
      // 107 * 2 = 254) and the green ramp up to a height of 66 (60 + 65 * 3 = 255). Keep test
      // pictures within that.
      b->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(40 + x * 2), uint8_t(60 + y * 3), uint8_t((x * y) % 150 + 50)));
      // Every third diagonal gets 170: (0,0) and (2,1) do, (1,0) stays at 255. Lost or flattened
      // transparency therefore shows up in Differing.
      if (Alpha) b->SetAlpha(x, y, uint8_t((x + y) % 3 == 0 ? 170 : 255));
    }
  return b;
}

// The assertion is fatal only inside this helper: it returns from Save and marks the test failed,
// but the caller carries on.
void Save(TIEBitmap& B, const std::string& File) {
  TDuvarEzIO io(&B);
  ASSERT_TRUE(io.SaveToFile(File));
}

// Pixels whose colour or transparency differ between two pictures of the same size.
int Differing(TIEBitmap& A, TIEBitmap& B) {
  // A size mismatch answers -1, which fails both the "equals 0" and the "greater than" checks of
  // the callers instead of reading out of bounds.
  if (A.Width() != B.Width() || A.Height() != B.Height()) return -1;
  int n = 0;
  for (int y = 0; y < A.Height(); ++y)
    for (int x = 0; x < A.Width(); ++x) {
      const TRGB a = A.GetPixels_ie24RGB(x, y), b = B.GetPixels_ie24RGB(x, y);
      // A picture without an alpha channel counts as fully opaque, so it equals one whose alpha is
      // 255 everywhere.
      const int aa = A.HasAlphaChannel() ? A.GetAlpha(x, y) : 255, ba = B.HasAlphaChannel() ? B.GetAlpha(x, y) : 255;
      if (a.r != b.r || a.g != b.g || a.b != b.b || aa != ba) ++n;
    }
  return n;
}

// A file that cannot be opened gives an empty vector, so the caller should first make sure that
// the file exists.
std::vector<char> FileBytes(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

class GlowmendWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // folder.
    ASSERT_TRUE(Dir.isValid());
    Folder = Dir.path().toStdString() + "/";
    // Set before Start creates the window, so that the window works in the temporary folder.
    // Folder ends in a slash because the tests append file names directly.
    SetProgramFolder(Folder);
    // Message boxes are answered with OK at once, so none blocks the run, and their texts are kept
    // for the tests to check.
    MessageBoxHook = [this](const String& Text, const String&, uint32_t) {
      Messages.push_back(StringToUTF8(Text));
      return IDOK;
    };
  }
  void TearDown() override {
    // The window goes first, while the hook and the program folder are still in place. The hook
    // captures this fixture, so it must be cleared before the fixture is destroyed.
    W.reset();
    MessageBoxHook = nullptr;
    SetProgramFolder("");
  }
  // Starts the window with Handed as the handed-over "image.png".
  void Start(TIEBitmap& Handed) {
    // The picture has to be on disk before the window exists, as the window picks it up from
    // there.
    Save(Handed, Folder + "image.png");
    W = std::make_unique<TGlowmend>();
    W->resize(1280, 860);
    W->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
    QTest::qWait(10);
  }
  // This is the live bitmap, still owned by the view, and it may contain previewed pixels. Use
  // Own() to compare the real picture.
  TIEBitmap* Layer() { return W->DuvarEzView1->IEBitmap(); }
  // The current layer's own pixels: with the preview locked the layer holds no previewed pixels.
  std::unique_ptr<TIEBitmap> Own() {
    // The copy must be taken between lock and unlock. It is a separate bitmap, so it stays
    // unchanged when the preview resumes.
    auto c = std::make_unique<TIEBitmap>();
    W->IEProcEX1->Preview_Lock();
    c->Assign(Layer());
    W->IEProcEX1->Preview_Unlock();
    return c;
  }
  bool PreviewsIntoTheLayer() {
    // The tests assert this as a precondition: only when the preview is drawn into the layer's
    // bitmap can a write pick up previewed pixels by mistake.
    return W->IEProcEX1->PreviewHandler()->Preview()->fPreview_Kind == pk_FullUpdate;
  }

  QTemporaryDir Dir;
  std::string Folder;
  std::vector<std::string> Messages;
  // Declared after Dir, so even without TearDown the window is destroyed before the temporary
  // folder is removed.
  std::unique_ptr<TGlowmend> W;
};

// ==== saves and the hand-over ==============================================================================

struct TWriteCase {
  // Also used as the GoogleTest parameter name, so it must be unique in its suite and contain only
  // letters and digits.
  const char* Name;
  std::function<std::string(TGlowmend*, const std::string& Folder)> Write;  // answers the written file
};
void PrintTo(const TWriteCase& c, std::ostream* os) { *os << c.Name; }

class GlowmendWriteUnapplied : public GlowmendWritesTest, public ::testing::WithParamInterface<TWriteCase> {};

TEST_P(GlowmendWriteUnapplied, AnUnappliedSliderMoveOnATransparentPictureIsNotWritten) {
  auto original = Picture(64, 48, true);
  Start(*original);
  ASSERT_TRUE(PreviewsIntoTheLayer());
  W->TrackBar_Brightness->setValue(200);
  QTest::qWait(10);
  // The picture has 64 * 48 = 3072 pixels, so nearly all must differ. Without this check the test
  // would also pass if the preview had never been drawn.
  ASSERT_GT(Differing(*Layer(), *original), 3000);  // the layer shows the preview
  const std::string file = GetParam().Write(W.get(), Folder);
  TIEBitmap written;
  TDuvarEzIO io(&written);
  ASSERT_TRUE(io.LoadFromFile(file));
  ASSERT_TRUE(written.HasAlphaChannel());
  // Exact equality is possible because both cases write PNG, which is lossless.
  EXPECT_EQ(Differing(written, *original), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, GlowmendWriteUnapplied,
    ::testing::Values(TWriteCase{"SaveToPictorell",
                                 [](TGlowmend* w, const std::string& folder) {
                                   QTest::mouseClick(w->btnSaveToPictorell, Qt::LeftButton);
                                   return folder + "Temp.png";
                                 }},
                      TWriteCase{"Save",
                                 [](TGlowmend* w, const std::string& folder) {
                                   const std::string file = folder + "saved.png";
                                   // The answer is registered before the click, because the click
                                   // opens the dialog.
                                   dialogtest::ExpectFileDialog({}, QString::fromStdString(file));
                                   QTest::mouseClick(w->btnSave, Qt::LeftButton);
                                   return file;
                                 }}),
    [](const auto& i) { return std::string(i.param.Name); });

// ==== the folder batch =====================================================================================

struct TBatchCase {
  const char* Name;
  bool Alpha;
  bool Duplicate;
};
void PrintTo(const TBatchCase& c, std::ostream* os) { *os << c.Name; }

class GlowmendBatchOverPicture : public GlowmendWritesTest, public ::testing::WithParamInterface<TBatchCase> {};

TEST_P(GlowmendBatchOverPicture, WritesEachFileCorrectedAndNotThePictureOnScreen) {
  // 30 x 20 on screen against 50 x 40 in the folder: the size alone tells which of the two was
  // written.
  auto shown = Picture(30, 20, GetParam().Alpha);
  Start(*shown);
  // The cases reach the preview-into-layer state in two ways, with a transparent picture or with a
  // second layer. The assertion below confirms it for both.
  if (GetParam().Duplicate) {
    QTest::mouseClick(W->cmdDuplicateLayery, Qt::LeftButton);
    ASSERT_EQ(W->DuvarEzView1->LayersCount(), 2);
  }
  ASSERT_TRUE(PreviewsIntoTheLayer());
  const std::string src = Folder + "in";
  fs::create_directories(src);
  auto file = Picture(50, 40, false);
  Save(*file, src + "/only.jpg");

  // The reference is made from the same JPEG the batch will read, so both start from identical
  // decoded pixels. It is stored outside the "in" folder, away from the batch's input.
  ASSERT_NO_FATAL_FAILURE(WriteBatchCorrected(src + "/only.jpg", Folder + "expected.jpg"));

  dialogtest::ExpectFileDialog({}, QString::fromStdString(src));
  QTest::mouseClick(W->btnBatchAutoColorCorrection, Qt::LeftButton);
  // Comparing the whole list also fails on any additional message, such as an error box before the
  // final one.
  ASSERT_EQ(Messages, std::vector<std::string>{"Process Completed"});
  TIEBitmap out;
  TDuvarEzIO io(&out);
  ASSERT_TRUE(io.LoadFromFile(src + "/Correction/only.jpg"));
  EXPECT_EQ(out.Width(), 50);
  EXPECT_EQ(out.Height(), 40);
  // JPEG is lossy, so the output is compared with the reference file, not with the source pixels.
  // EXPECT_TRUE around == keeps a failure from printing both files byte by byte.
  EXPECT_TRUE(FileBytes(src + "/Correction/only.jpg") == FileBytes(Folder + "expected.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Pictures, GlowmendBatchOverPicture,
                         ::testing::Values(TBatchCase{"Transparent", true, false},
                                           TBatchCase{"OpaqueWithADuplicatedLayer", false, true}),
                         [](const auto& i) { return std::string(i.param.Name); });

// ==== undo after a one-click correction ====================================================================

struct TUndoCase {
  const char* Name;
  std::function<void(TGlowmend*)> Act;
};
void PrintTo(const TUndoCase& c, std::ostream* os) { *os << c.Name; }

class GlowmendUndoTransparent : public GlowmendWritesTest, public ::testing::WithParamInterface<TUndoCase> {};

TEST_P(GlowmendUndoTransparent, UndoGivesBackThePictureNotItsPreview) {
  auto original = Picture(64, 48, true);
  Start(*original);
  ASSERT_TRUE(PreviewsIntoTheLayer());
  GetParam().Act(W.get());
  QTest::qWait(10);
  // A single undo must be enough to get back to the handed-over picture, even where Act both moved
  // a slider and triggered a correction.
  QTest::mouseClick(W->btnSkinSpeedButton4, Qt::LeftButton);  // Undo
  QTest::qWait(10);
  // Own() is needed because a slider moved by Act may still be previewing into the layer after the
  // undo.
  auto own = Own();
  EXPECT_EQ(Differing(*own, *original), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Corrections, GlowmendUndoTransparent,
    ::testing::Values(
        TUndoCase{"AutoSmartFlash", [](TGlowmend* w) { QTest::mouseClick(w->btnSkinSpeedButton8, Qt::LeftButton); }},
        TUndoCase{"FillBackLightBoxWhileASliderIsMoved",
                  [](TGlowmend* w) {
                    w->TrackBar_Brightness->setValue(150);
                    // The box is toggled rather than set to a fixed value, because setChecked
                    // emits no signal when the state does not change.
                    w->CheckBox_FillBackLightActive->setChecked(!w->CheckBox_FillBackLightActive->isChecked());
                  }},
        TUndoCase{"LassoToolWhileASliderIsMoved",
                  [](TGlowmend* w) {
                    w->TrackBar_Brightness->setValue(150);
                    QTest::mouseClick(w->btnLassoSelection, Qt::LeftButton);
                  }}),
    [](const auto& i) { return std::string(i.param.Name); });

// ==== the previews dialog through a selection ==============================================================

struct TSelectionCase {
  const char* Name;
  std::function<void(TDuvarEzView*)> Select;
};
void PrintTo(const TSelectionCase& c, std::ostream* os) { *os << c.Name; }

class GlowmendPreviewsDialog : public GlowmendWritesTest {
 protected:
  void SetUp() override {
    GlowmendWritesTest::SetUp();
    InstallPreviewsDialog();
  }
  void TearDown() override {
    // The base destroys the window first, then the wait runs the pending deletions. The hooks are
    // cleared last, so they are still there for dialogs being released.
    GlowmendWritesTest::TearDown();
    QTest::qWait(1);  // released dialogs go
    IECreatePreviewsFormHook = nullptr;
    IECreateIPDialogParamsHook = nullptr;
    IEFreeIPDialogParamsHook = nullptr;
  }
  // Clicks Button; the dialog shows Page with its first settings and is closed with OK.
  void RunPage(QToolButton* Button, TPreviewEffect Page, std::vector<double> Settings) {
    W->DuvarEzView1->Proc()->OnPreview = [Page, Settings](TObject*, TObject* Form) {
      auto* f = dynamic_cast<TfPreviews*>(Form);
      ASSERT_NE(f, nullptr);
      // The zero timer fires once the event loop runs again, when the dialog is up and can be
      // operated. Page and Settings are captured by value because the lambda runs later, and the
      // dialog as context cancels the call if it is destroyed first.
      QTimer::singleShot(0, f->Dialog(), [f, Page, Settings] {
        f->SelectPage(Page);
        // Settings are positional: entry i goes to parameter i of the page, and parameters beyond
        // the list keep their values.
        for (size_t i = 0; i < Settings.size(); ++i) f->SetParamValue(Page, int32_t(i), Settings[i]);
        QTest::mouseClick(f->Dialog()->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
      });
    };
    QTest::mouseClick(Button, Qt::LeftButton);
  }
};

class GlowmendPreviewsSelection : public GlowmendPreviewsDialog,
                                  public ::testing::WithParamInterface<TSelectionCase> {};

TEST_P(GlowmendPreviewsSelection, OkChangesOnlySelectedPixelsWhenTheSelectionSpansThePicture) {
  auto original = Picture(24, 16, false);
  Start(*original);
  TDuvarEzView* v = W->DuvarEzView1.get();
  GetParam().Select(v);
  TIEMask* m = v->SelectionMask();
  ASSERT_TRUE(v->Selected());
  // The bounds are inclusive, so 0..23 by 0..15 covers the whole 24 x 16 picture although not
  // every pixel is selected. Bounds alone must not be taken for a full selection.
  ASSERT_EQ(m->X1(), 0);
  ASSERT_EQ(m->Y1(), 0);
  ASSERT_EQ(m->X2(), 23);
  ASSERT_EQ(m->Y2(), 15);
  RunPage(W->btn2, peRGB, {40});
  auto own = Own();
  int changedSelected = 0, changedOutside = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      const TRGB a = own->GetPixels_ie24RGB(x, y), b = original->GetPixels_ie24RGB(x, y);
      const bool changed = a.r != b.r || a.g != b.g || a.b != b.b;
      if (m->GetPixel(x, y) > 0)
        changedSelected += changed;
      else
        changedOutside += changed;
    }
  // Guards against a pass by inaction: if the dialog changed nothing, the count outside the
  // selection would be 0 as well.
  EXPECT_GT(changedSelected, 0);
  EXPECT_EQ(changedOutside, 0);
}

INSTANTIATE_TEST_SUITE_P(Selections, GlowmendPreviewsSelection,
                         ::testing::Values(TSelectionCase{"TwoCornerPixels",
                                                          [](TDuvarEzView* v) {
                                                            // Two opposite corners are the smallest selection
                                                            // with full bounds: 2 of 384 pixels are selected.
                                                            v->SelectionMask()->SetPixel(0, 0, 255);
                                                            v->SelectionMask()->SetPixel(23, 15, 255);
                                                            v->SelectCustom();
                                                          }},
                                           TSelectionCase{"InscribedEllipse",
                                                          [](TDuvarEzView* v) {
                                                            for (int y = 0; y < 16; ++y)
                                                              for (int x = 0; x < 24; ++x) {
                                                                // Measured from pixel centres, with centre (12, 8)
                                                                // and radii 12 and 8. Pixel (0,7) gives about 0.918
                                                                // + 0.004 and is selected, (0,0) gives about 0.918 +
                                                                // 0.879 and is not. The ellipse touches all four
                                                                // edges but leaves the corners out.
                                                                const double dx = (x + 0.5 - 12) / 12,
                                                                             dy = (y + 0.5 - 8) / 8;
                                                                if (dx * dx + dy * dy <= 1)
                                                                  v->SelectionMask()->SetPixel(x, y, 255);
                                                              }
                                                            v->SelectCustom();
                                                          }}),
                         [](const auto& i) { return std::string(i.param.Name); });

// The counterpart to the partial selections above: the bounds are the same, but here no pixel is
// left out, so an effect that changes the picture's size is allowed.
TEST_F(GlowmendPreviewsDialog, ASelectionOfEveryPixelCountsAsTheWholePictureAndMayResizeIt) {
  auto original = Picture(24, 16, false);
  Start(*original);
  TDuvarEzView* v = W->DuvarEzView1.get();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) v->SelectionMask()->SetPixel(x, y, 255);
  v->SelectCustom();
  ASSERT_TRUE(v->Selected());
  // Parameter 0 is the width and 1 the height. The two differ, so swapped values would be noticed.
  RunPage(W->btn3, peResize, {12, 8});
  auto own = Own();
  EXPECT_EQ(own->Width(), 12);
  EXPECT_EQ(own->Height(), 8);
}

}  // namespace
