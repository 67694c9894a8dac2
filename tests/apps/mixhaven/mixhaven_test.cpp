// The effects program's window driven in-process with Qt Test on the offscreen platform, over the
// effect library the build generates beside the executable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QThreadPool>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QMouseEvent>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "apps/app_open.h"
#include "apps/mixhaven/mixhaven.h"
#include "apps/mixhaven/startup.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/frame/iepreviews.h"
#include "imaging_ui/duvarezmview.h"
#include "imaging_ui/previews/iepreviewsform.h"
#include "platform/core/Strings.h"
#include "platform/system/Application.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/ControlPeer.h"
#include "platform/ui/ExPanel.h"
#include "platform/ui/Style.h"
#include "resources/effectlibrary.h"
#include "apps/app_test_util.h"
#include "apps/thread_refusal.h"
#include "platform/ui/ControlPeer.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuilt = std::string(IE_BUILD_DIR) + "/apps/mixhaven/";

std::string Photo(const char* Name) { return std::string(IE_PHOTOS_DIR) + "/" + Name; }

std::set<std::string> Listing(const fs::path& Dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(Dir)) out.insert(e.path().filename().string());
  return out;
}

// An 800 x 600 picture of smooth ramps.
void WriteRamp(const std::string& File, int32_t W = 800, int32_t H = 600) {
  TIEBitmap b;
  b.Allocate(W, H, ie24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) b.SetPixels(x, y, TRGB{uint8_t(y * 255 / H), uint8_t(128), uint8_t(x * 255 / W)});
  TDuvarEzIO io(&b);
  ASSERT_TRUE(io.SaveToFile(File));
}

// The largest channel difference between Out and a plain effect Fx multiplied over Photo at Opacity.
int MulDeviation(TIEBitmap& Photo, TIEBitmap& Out, TRGB Fx, double Opacity) {
  auto expect = [Opacity](int a, int e) { return int(a + ((e * a >> 8) - a) * Opacity + 0.5); };
  int worst = 0;
  for (int32_t y = 0; y < Out.Height(); y += 13)
    for (int32_t x = 0; x < Out.Width(); x += 11) {
      const TRGB a = Photo.GetPixels(x, y), o = Out.GetPixels(x, y);
      worst = std::max({worst, std::abs(o.r - expect(a.r, Fx.r)), std::abs(o.g - expect(a.g, Fx.g)),
                        std::abs(o.b - expect(a.b, Fx.b))});
    }
  return worst;
}

// Colours and alpha (255 where a bitmap has no alpha channel) of A and B are the same everywhere.
bool SamePixels(TIEBitmap& A, TIEBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
  for (int32_t y = 0; y < A.Height(); ++y)
    for (int32_t x = 0; x < A.Width(); ++x) {
      const TRGB a = A.GetPixels(x, y), b = B.GetPixels(x, y);
      const int aa = A.HasAlphaChannel() ? A.GetAlpha(x, y) : 255, ba = B.HasAlphaChannel() ? B.GetAlpha(x, y) : 255;
      if (a.r != b.r || a.g != b.g || a.b != b.b || aa != ba) return false;
    }
  return true;
}

// ==== pieces without a window ==============================================================================

// An open short of memory at any point makes the file the only picture or leaves the view as it was: its
// layers and their pixels. Never the layers gone without the new picture.
TEST(MixhavenOpenTest, AnOpenShortOfMemoryCompletesOrLeavesTheViewAsItWas) {
  apptest::ProgramFolder folder;
  const std::string file = (folder / "small.png").string();
  WriteRamp(file, 24, 16);
  const auto viewOfTwoLayers = [] {
    auto v = std::make_unique<TDuvarEzView>();
    v->IEBitmap()->Allocate(30, 20, ie24RGB);
    v->IEBitmap()->Fill(double(0x204060));
    TIEBitmap top(10, 8, ie24RGB);
    top.Fill(double(0x0000FF));
    v->LayersAddEx(ielkImage, 5, 4, 10, 8, &top, true, false, true, true);
    v->Update();
    return v;
  };
  TIEBitmap wanted;
  {
    auto v = viewOfTwoLayers();
    IEOpenAsOnlyPicture(v.get(), file);
    ASSERT_EQ(v->LayersCount(), 1);
    wanted.Assign(v->Layers(0)->GetBitmap());
  }
  int64_t k = 1;
  for (; k < 100000; ++k) {
    auto v = viewOfTwoLayers();
    TIEBitmap picture, top;
    picture.Assign(v->Layers(0)->GetBitmap());
    top.Assign(v->Layers(1)->GetBitmap());
    std::string error;
    bool refused = false;
    {
      TAllocFailScope fail(k);
      try {
        IEOpenAsOnlyPicture(v.get(), file);
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "(no message)";
      }
      refused = fail.Refused();
    }
    const std::string what = "allocation " + std::to_string(k) + " refused: " + error;
    // A notice that fails after the exchange is raised with the new picture in place.
    if (error.empty() || v->LayersCount() == 1) {
      ASSERT_EQ(v->LayersCount(), 1) << what;
      ASSERT_TRUE(SamePixels(*v->Layers(0)->GetBitmap(), wanted)) << what;
    } else {
      ASSERT_EQ(v->LayersCount(), 2) << what;
      ASSERT_TRUE(SamePixels(*v->Layers(0)->GetBitmap(), picture)) << what;
      ASSERT_TRUE(SamePixels(*v->Layers(1)->GetBitmap(), top)) << what;
    }
    if (!refused) break;
  }
  EXPECT_LT(k, 100000);
}

// A file opens into a view whatever the view keeps its picture in and however its reader keeps the formats:
// one kept in a platform bitmap takes what the view's own load would give it.
TEST(MixhavenOpenTest, AFileOfAnyDepthOpensAsTheViewsOwnLoadGivesIt) {
  apptest::ProgramFolder folder;
  TIEBitmap deep;
  deep.Allocate(6, 4, ie48RGB);
  for (int32_t y = 0; y < 4; ++y) {
    auto* row = static_cast<uint16_t*>(deep.GetScanLine(y));
    for (int32_t i = 0; i < 18; ++i) row[i] = uint16_t(i * 3000 + y * 700);
  }
  const std::string file = (folder / "deep.png").string();
  ASSERT_TRUE(TDuvarEzIO(&deep).SaveToFile(file));
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "a view that keeps its picture in a platform bitmap" : "a view in memory");
    TDuvarEzView loaded, opened;
    for (TDuvarEzView* v : {&loaded, &opened}) {
      v->SetLegacyBitmap(legacy);
      v->IO()->SetNativePixelFormat(true);
      v->IEBitmap()->Allocate(3, 2, ie24RGB);
    }
    ASSERT_TRUE(loaded.IO()->LoadFromFile(file));
    ASSERT_NO_THROW(IEOpenAsOnlyPicture(&opened, file));
    EXPECT_EQ(opened.IEBitmap()->PixelFormat(), loaded.IEBitmap()->PixelFormat());
    EXPECT_TRUE(SamePixels(*opened.IEBitmap(), *loaded.IEBitmap()));
  }
}

TEST(MixhavenEffectFileTest, TheFirstJpgOfTheNameBecomesEfcWhateverItsCase) {
  EXPECT_EQ(EffectFileOf("/e/X.JPG"), "/e/X.efc");
  EXPECT_EQ(EffectFileOf("/e/Leak01.jpg"), "/e/Leak01.efc");
  EXPECT_EQ(EffectFileOf("/e/a.Jpg.jpg"), "/e/a.efc.jpg");
  EXPECT_EQ(EffectFileOf("/pics.jpg/Effect/Y.jpg"), "/pics.jpg/Effect/Y.efc");
  EXPECT_EQ(EffectFileOf("/e/Z.png"), "/e/Z.png");
}

TEST(MixhavenGalleriesTest, OperationsAreTheBlendListsIndicesInTabOrder) {
  const int combo[13] = {4, 11, 15, 16, 17, 15, 17, 31, 32, 33, 34, 34, 36};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(int(EffectGalleries[i].Operation), combo[i]) << EffectGalleries[i].Name;
  EXPECT_STREQ(MixBlendModeNames[4], "Mul");
  EXPECT_STREQ(MixBlendModeNames[33], "Blue");
  EXPECT_STREQ(MixBlendModeNames[37], "Luminosity");
  EXPECT_EQ(int(ielLuminosity), 37);
}

TEST(MixhavenLibraryTest, EveryGalleryHoldsThumbnailsWithTheirEffectsAndOnePlainColour) {
  for (int g = 0; g < 13; ++g) {
    const fs::path dir = kBuilt + "Effect/" + EffectGalleryFolders[g];
    int thumbs = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() != ".jpg") continue;
      ++thumbs;
      fs::path efc = e.path();
      efc.replace_extension(".efc");
      ASSERT_TRUE(fs::exists(efc)) << efc;
      EXPECT_GT(fs::file_size(efc), fs::file_size(e.path())) << efc;
    }
    EXPECT_EQ(thumbs, 4) << dir;
    TIEBitmap plain;
    TDuvarEzIO io(&plain);
    ASSERT_TRUE(io.LoadFromFileJpeg((dir / "Plain.efc").string()));
    EXPECT_EQ(plain.Width(), EffectWidth);
    EXPECT_EQ(plain.Height(), EffectHeight);
    const TEffectColour c = PlainEffectColours[g];
    const TRGB p = plain.GetPixels(0, 0);
    EXPECT_NEAR(p.r, c.R, 1) << dir;
    EXPECT_NEAR(p.g, c.G, 1) << dir;
    EXPECT_NEAR(p.b, c.B, 1) << dir;
    const TRGB q = plain.GetPixels(EffectWidth - 1, EffectHeight / 2);
    EXPECT_TRUE(q.r == p.r && q.g == p.g && q.b == p.b) << dir;
  }
  TIEBitmap mask;
  TDuvarEzIO io(&mask);
  ASSERT_TRUE(io.LoadFromFileJpeg(kBuilt + "Masks/A001.jpg"));
  EXPECT_EQ(mask.PixelFormat(), ie8g);
  EXPECT_GT(mask.GetPixels(EffectWidth / 2, EffectHeight / 2).r, 200);  // a vignette: light middle,
  EXPECT_LT(mask.GetPixels(0, 0).r, 60);                                 // dark corners
  ASSERT_TRUE(io.LoadFromFileJpeg(kBuilt + "Effect/EffectStyle/Plain.jpg"));
  EXPECT_NEAR(mask.GetPixels(10, 10).r, PlainMaskGray, 1);
  EXPECT_EQ(Listing(kBuilt + "Effect/EffectStyle").size(), 5u);
}

// ==== the window ===========================================================================================

class MixhavenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shipped library, copied so a test can change one gallery.
    Program = std::make_unique<apptest::ProgramFolder>();
    Program->CopyFromBuild(kBuilt, {"Effect", "Masks"});
    Folder = Program->Path();
    CollectMessages(Messages);
  }
  void TearDown() override {
    Form.reset();
    MessageBoxHook = nullptr;
    unsetenv("MIXHAVEN_EDITOR");
    Program.reset();
    QTest::qWait(1);  // released dialogs go
    // The previews dialog some cases install goes with them.
    IECreatePreviewsFormHook = nullptr;
    IECreateIPDialogParamsHook = nullptr;
    IEFreeIPDialogParamsHook = nullptr;
  }
  void Create() {
    Form = std::make_unique<TfrmMixhaven>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    for (int i = 0; i < 14; ++i) Form->Galleries[i]->WaitLoaded();
    QTest::qWait(20);
  }
  TDuvarEzView* View() { return Form->DuvarEzView1.get(); }
  int Count() { return View()->LayersCount(); }
  // Selects the gallery's entry named Name (as a click would).
  void Select(int Gallery, const std::string& Name) {
    TDuvarEzMView* g = Form->Galleries[Gallery].get();
    for (int i = 0; i < g->ImageCount(); ++i)
      if (fs::path(g->GetImageFileName(i)).filename() == Name) {
        g->SetSelectedImage(i);
        return;
      }
    FAIL() << Name << " not in gallery " << Gallery;
  }
  // A real double click on the thumbnail named Name of the gallery on page Gallery.
  bool DoubleClick(int Gallery, const std::string& Name) {
    QTabBar* tabs = Form->PageControl1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(Gallery).center());
    QTest::qWait(20);
    return apptest::DoubleClickThumbnail(Form->Galleries[Gallery].get(), Name);
  }
  void Shot(const std::string& Name) { Form->grab().save(QString::fromStdString(ScreenshotFolder() + Name)); }

  std::unique_ptr<apptest::ProgramFolder> Program;
  fs::path Folder;
  std::vector<std::string> Messages;
  std::unique_ptr<TfrmMixhaven> Form;
};

TEST_F(MixhavenTest, TheEmptyWindowShowsATransparent1250SquareAndFourteenFilledGalleries) {
  Create();
  EXPECT_EQ(Form->windowTitle(), "Mixhaven");
  EXPECT_TRUE(Form->ImageFileName.empty());
  TIEBitmap* b = View()->IEBitmap();
  ASSERT_EQ(b->Width(), 1250);
  ASSERT_EQ(b->Height(), 1250);
  ASSERT_TRUE(b->HasAlphaChannel());
  bool allClear = true;
  for (int32_t y = 0; y < 1250 && allClear; ++y)
    for (int32_t x = 0; x < 1250; ++x)
      if (b->GetAlpha(x, y) != 0) {
        allClear = false;
        break;
      }
  EXPECT_TRUE(allClear);
  ASSERT_EQ(Form->PageControl1->count(), 13);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(Form->PageControl1->tabText(i).toStdString(), EffectGalleries[i].TabCaption);
  EXPECT_EQ(Form->PageControl1->currentIndex(), 2);
  EXPECT_EQ(Form->PageControl2->tabText(0).trimmed(), "Effect Style");
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(Form->Galleries[i]->ImageCount(), i < 13 ? 4 : 5) << i;
    EXPECT_EQ(Form->Galleries[i]->SelectedImage(), 0) << i;
  }
  EXPECT_EQ(Form->cboBlendModes->count(), 38);
  EXPECT_EQ(View()->Proc()->UndoLimit(), 1);
  EXPECT_EQ(View()->Proc()->UndoLocation(), ieMemory);
  EXPECT_FALSE(Form->btn_undo->isEnabled());
  EXPECT_FALSE(Form->btn_redo->isEnabled());
  EXPECT_TRUE(Form->PE_MANAGER != nullptr);
  Shot("mixhaven-empty.png");
}

// A handed-over picture that cannot be read is reported once: the blank canvas stays, with no name for
// Reset Image to reload.
TEST_F(MixhavenTest, AHandOverThatCannotBeReadLeavesTheBlankCanvasAndNothingToReset) {
  std::ofstream(Folder / "image.png") << "a shopping list, not a picture\n";
  Create();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("PNG"), std::string::npos) << Messages[0];
  EXPECT_NE(Messages[0].find("image.png"), std::string::npos) << Messages[0];
  EXPECT_EQ(Form->ImageFileName, "");
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(View()->IEBitmap()->Width(), 1250);
  QTest::mouseClick(Form->SpeedButton5, Qt::LeftButton);
  EXPECT_EQ(Messages.size(), 1u);
  EXPECT_EQ(View()->IEBitmap()->Width(), 1250);
}

TEST_F(MixhavenTest, AnEffectIsStretchedOverThePhotographWithTheGallerysOperation) {
  WriteRamp((Folder / "image.png").string());
  Create();
  EXPECT_EQ(Form->ImageFileName, (Folder / "image.png").string());
  ASSERT_EQ(View()->IEBitmap()->Width(), 800);
  Select(2, "Plain.jpg");
  Form->iemHardLightDblClick(Form.get());
  ASSERT_EQ(Count(), 2);
  TIELayer* fx = View()->Layers(1);
  EXPECT_EQ(fx->PosX(), 0);
  EXPECT_EQ(fx->PosY(), 0);
  EXPECT_EQ(fx->Width(), 800);
  EXPECT_EQ(fx->Height(), 600);
  EXPECT_EQ(fx->Bitmap()->Width(), EffectWidth);
  EXPECT_EQ(fx->Operation(), ielHardLight);
  EXPECT_EQ(Form->cboBlendModes->currentIndex(), 15);
  EXPECT_EQ(View()->LayersCurrent(), 1);
  Shot("mixhaven-effect.png");
  // A second effect replaces the first.
  Form->imeRedDblClick(Form.get());
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(View()->Layers(1)->Operation(), ielRed);
  EXPECT_EQ(Form->cboBlendModes->currentIndex(), 31);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(MixhavenTest, AThumbnailWithAnUpperCaseExtensionFindsItsEffectAndAMissingEffectChangesNothing) {
  WriteRamp((Folder / "image.png").string());
  fs::remove_all(Folder / "Effect/Multiple");
  fs::create_directories(Folder / "Effect/Multiple");
  fs::copy_file(kBuilt + "Effect/Multiple/Plain.jpg", Folder / "Effect/Multiple/X.JPG");
  fs::copy_file(kBuilt + "Effect/Multiple/Plain.efc", Folder / "Effect/Multiple/X.efc");
  fs::copy_file(kBuilt + "Effect/Multiple/Leak01.jpg", Folder / "Effect/Multiple/Y.jpg");
  Create();
  ASSERT_EQ(Form->iemMultiple()->ImageCount(), 2);  // no ".efc" listed
  Select(0, "X.JPG");
  Form->iemMultipleDblClick(Form.get());
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(View()->Layers(1)->Operation(), ielMul);
  Select(0, "Y.jpg");
  Form->iemMultipleDblClick(Form.get());
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(View()->Layers(1)->Bitmap()->Width(), EffectWidth);  // still X's effect
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find((Folder / "Effect/Multiple/Y.efc").string()), std::string::npos) << Messages[0];
}

TEST_F(MixhavenTest, MasksComeOverAnEffectOnlyAndTheNextEffectReplacesBoth) {
  WriteRamp((Folder / "image.png").string());
  Create();
  Form->iemEffectStyleDblClick(Form.get());
  EXPECT_EQ(Count(), 1);  // the photograph alone takes no mask
  Form->iemScreenDblClick(Form.get());
  Form->iemEffectStyleDblClick(Form.get());
  ASSERT_EQ(Count(), 3);
  TIELayer* mask = View()->Layers(2);
  EXPECT_TRUE(mask->IsMask());
  EXPECT_FALSE(mask->Visible());
  EXPECT_EQ(mask->Width(), 800);
  EXPECT_EQ(mask->Height(), 600);
  // A second mask replaces the first.
  Form->iemEffectStyleDblClick(Form.get());
  EXPECT_EQ(Count(), 3);
  // One effect over the photograph: the mask and the effect under it both go.
  Form->iemSoftLightDblClick(Form.get());
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(View()->Layers(1)->Operation(), ielSoftLight);
  EXPECT_FALSE(View()->Layers(1)->IsMask());
}

TEST_F(MixhavenTest, TheLayerListReadsFromTheTopAndItsFirstLineSelectsTheTopLayer) {
  WriteRamp((Folder / "image.png").string());
  Create();
  Form->iemScreenDblClick(Form.get());
  Form->iemEffectStyleDblClick(Form.get());
  ASSERT_EQ(Form->ListBox1->count(), 3);
  EXPECT_EQ(Form->ListBox1->item(0)->text(), "Layer2");
  EXPECT_EQ(Form->ListBox1->item(1)->text(), "Layer1");
  EXPECT_EQ(Form->ListBox1->item(2)->text(), "Layer0");
  View()->SetLayersCurrent(0);
  Form->ListBox1->setCurrentRow(0);
  Form->ListBox1Click(Form.get());
  EXPECT_EQ(View()->LayersCurrent(), 2);
  // The opacity slider acts on layer 1 whichever layer is current.
  Form->tbTransparency->setValue(35);
  EXPECT_DOUBLE_EQ(View()->Layers(1)->Opacity(), 0.35);
  EXPECT_DOUBLE_EQ(View()->Layers(2)->Opacity(), 1.0);
  EXPECT_EQ(View()->LayersCurrent(), 2);
  // "Preview" shows or hides layer 1 and makes it current.
  Form->cxVisible->click();
  EXPECT_FALSE(View()->Layers(1)->Visible());
  EXPECT_EQ(View()->LayersCurrent(), 1);
  // The user's blend choice goes to the current layer.
  Form->cboBlendModes->setCurrentIndex(37);
  emit Form->cboBlendModes->activated(37);
  EXPECT_EQ(View()->Layers(1)->Operation(), ielLuminosity);
}

TEST_F(MixhavenTest, InverseNeedsThreeLayersAndRotationKeepsTheEffectsRectangle) {
  WriteRamp((Folder / "image.png").string());
  Create();
  Form->iemScreenDblClick(Form.get());
  TIEBitmap before;
  before.Assign(View()->Layers(1)->Bitmap());
  Form->spSkinSpeedButton8->click();
  TIEBitmap* after = View()->Layers(1)->Bitmap();
  bool same = true;
  for (int32_t y = 0; y < before.Height() && same; y += 7)
    for (int32_t x = 0; x < before.Width(); x += 7) {
      const TRGB a = before.GetPixels(x, y), b = after->GetPixels(x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) {
        same = false;
        break;
      }
    }
  EXPECT_TRUE(same);
  Form->SpeedButton30->click();
  TIELayer* fx = View()->Layers(1);
  EXPECT_EQ(fx->Bitmap()->Width(), EffectHeight);
  EXPECT_EQ(fx->Bitmap()->Height(), EffectWidth);
  EXPECT_EQ(fx->Width(), 800);
  EXPECT_EQ(fx->Height(), 600);
  // With a mask on top the current layer is inverted.
  Form->iemEffectStyleDblClick(Form.get());
  View()->SetLayersCurrent(1);
  const TRGB p = View()->Layers(1)->Bitmap()->GetPixels(5, 5);
  Form->spSkinSpeedButton8->click();
  const TRGB q = View()->Layers(1)->Bitmap()->GetPixels(5, 5);
  EXPECT_EQ(q.r, 255 - p.r);
}

TEST_F(MixhavenTest, MergeJoinsTheTopTwoAndDeleteRemovesTheCurrentLayer) {
  WriteRamp((Folder / "image.png").string());
  Create();
  Form->iemScreenDblClick(Form.get());
  Form->iemEffectStyleDblClick(Form.get());
  ASSERT_EQ(Count(), 3);
  Form->cmdMergeLayersClick->click();
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(Form->ListBox1->count(), 2);
  View()->SetLayersCurrent(1);
  Form->Button_DeleteLayer->click();
  EXPECT_EQ(Count(), 1);
  Form->iemScreenDblClick(Form.get());
  Form->cmdApplyChannelOffset->click();
  EXPECT_EQ(Count(), 1);
}

TEST_F(MixhavenTest, OneRotationCanBeUndoneAndRedone) {
  WriteRamp((Folder / "image.png").string());
  Create();
  Form->iemScreenDblClick(Form.get());
  Form->SpeedButton30->click();
  ASSERT_EQ(View()->Layers(1)->Bitmap()->Width(), EffectHeight);
  EXPECT_TRUE(Form->btn_undo->isEnabled());
  EXPECT_FALSE(Form->btn_redo->isEnabled());
  Form->btn_undo->click();
  EXPECT_EQ(View()->Layers(1)->Bitmap()->Width(), EffectWidth);
  EXPECT_FALSE(Form->btn_undo->isEnabled());
  EXPECT_TRUE(Form->btn_redo->isEnabled());
  Form->btn_redo->click();
  EXPECT_EQ(View()->Layers(1)->Bitmap()->Width(), EffectHeight);
  EXPECT_TRUE(Form->btn_undo->isEnabled());
  EXPECT_FALSE(Form->btn_redo->isEnabled());
}

// A photograph opened after another starts a history of its own: neither Undo nor Redo brings back a picture
// or a layer of the one before.
TEST_F(MixhavenTest, AnOpenedPhotographStartsItsOwnHistory) {
  WriteRamp((Folder / "image.png").string());
  const std::string second = (Folder / "second.png").string();
  ASSERT_NO_FATAL_FAILURE(apptest::WritePicture(second, 520, 360));
  TIEBitmap opened;
  ASSERT_TRUE(TDuvarEzIO(&opened).LoadFromFile(second));
  Create();
  TDuvarEzProc* p = View()->Proc();
  // One entry of the picture's own layer (a copy of it made) or of an effect layer (the effect turned), on
  // the undo list or, undone, on the redo list.
  for (const bool ofEffect : {false, true})
  for (const bool undone : {false, true}) {
    SCOPED_TRACE(std::string(ofEffect ? "effect layer, " : "picture, ") + (undone ? "redo entry" : "undo entry"));
    if (ofEffect) {
      Form->iemScreenDblClick(Form.get());
      Form->SpeedButton30->click();
    } else {
      Form->cmdDuplicateLayer->click();
    }
    if (undone) Form->btn_undoClick(nullptr);
    ASSERT_EQ(p->UndoCount() + p->RedoCount(), 1);
    AnswerFileDialog("OpenDuvarEzDialog", QString::fromStdString(second));
    QTest::mouseClick(Form->btnBrowseFolder, Qt::LeftButton);
    ASSERT_EQ(Count(), 1);
    ASSERT_TRUE(SamePixels(*View()->Layers(0)->Bitmap(), opened));
    EXPECT_FALSE(Form->btn_undo->isEnabled());
    EXPECT_FALSE(Form->btn_redo->isEnabled());
    Form->btn_undoClick(nullptr);
    Form->btn_redoClick(nullptr);
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(SamePixels(*View()->Layers(0)->Bitmap(), opened));
  }
  EXPECT_TRUE(Messages.empty());
}

// An open or a reset whose file cannot be read raises and changes nothing: the picture, its layers, the
// name "Reset Image" reloads, both histories and their buttons stay as they were.
TEST_F(MixhavenTest, AnOpenOrResetThatFailsLeavesThePictureItsLayersAndBothHistories) {
  const std::string photo = (Folder / "image.png").string();
  WriteRamp(photo);
  const std::string damaged = (Folder / "damaged.png").string();
  std::ofstream(damaged, std::ios::binary) << "\x89PNG\r\n\x1a\n but no picture follows";
  Create();
  TDuvarEzProc* p = View()->Proc();
  p->SetUndoLimit(5);  // room for an entry on each list
  Form->iemScreenDblClick(Form.get());
  Form->SpeedButton30->click();
  Form->SpeedButton30->click();
  Form->btn_undo->click();
  ASSERT_EQ(Count(), 2);
  ASSERT_EQ(p->UndoCount(), 1);
  ASSERT_EQ(p->RedoCount(), 1);
  ASSERT_TRUE(Form->btn_undo->isEnabled());
  ASSERT_TRUE(Form->btn_redo->isEnabled());
  TIEBitmap picture, effect;
  picture.Assign(View()->Layers(0)->Bitmap());
  effect.Assign(View()->Layers(1)->Bitmap());
  const int32_t current = View()->LayersCurrent();
  auto raised = [](const std::function<void()>& Handler) {
    try {
      Handler();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const std::vector<std::pair<std::string, std::function<void()>>> commands = {
      {"open", [&] {
         AnswerFileDialog("OpenDuvarEzDialog", QString::fromStdString(damaged));
         Form->btnBrowseFolderClick(nullptr);
       }},
      {"reset of a file that is gone", [&] {
         fs::remove(photo);
         Form->SpeedButton5Click(nullptr);
       }}};
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    EXPECT_NE(raised(command), "");
    ASSERT_EQ(Count(), 2);
    EXPECT_TRUE(SamePixels(*View()->Layers(0)->Bitmap(), picture));
    EXPECT_TRUE(SamePixels(*View()->Layers(1)->Bitmap(), effect));
    EXPECT_EQ(View()->LayersCurrent(), current);
    EXPECT_EQ(Form->ImageFileName, photo);
    EXPECT_EQ(p->UndoCount(), 1);
    EXPECT_EQ(p->RedoCount(), 1);
    EXPECT_TRUE(Form->btn_undo->isEnabled());
    EXPECT_TRUE(Form->btn_redo->isEnabled());
  }
}

// Open File on a JPEG cut short or on a text file named ".jpg", after an effect, a mask, Rotate and Inverse,
// says why and keeps the work: every layer's pixels, the current layer, the name Reset Image reloads, both
// histories and their buttons. Undo and Reset Image then work on the kept photograph.
TEST_F(MixhavenTest, OpenFileOnAFileThatCannotBeReadKeepsTheEffectsAndResetReloadsTheLastGoodPhotograph) {
  const std::string photo = (Folder / "image.png").string();
  WriteRamp(photo);
  const std::string cut = (Folder / "cut.jpg").string(), text = (Folder / "notes.jpg").string();
  std::string jpeg;
  {
    TIEBitmap ramp;
    TDuvarEzIO io(&ramp);
    ASSERT_TRUE(io.LoadFromFile(photo, true));
    ASSERT_TRUE(io.SaveToFileJpeg(cut));
    std::ifstream in(cut, std::ios::binary);
    jpeg.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(cut, std::ios::binary | std::ios::trunc) << jpeg.substr(0, jpeg.size() / 3);
  std::ofstream(text) << "a shopping list, not a picture\n";
  Create();
  TIEBitmap opened;
  opened.Assign(View()->Layers(0)->Bitmap());
  Form->iemScreenDblClick(Form.get());
  Form->iemEffectStyleDblClick(Form.get());
  ASSERT_EQ(Count(), 3);
  Form->SpeedButton30->click();
  Form->spSkinSpeedButton8->click();
  TDuvarEzProc* p = View()->Proc();
  const int undo = p->UndoCount(), redo = p->RedoCount();
  ASSERT_GT(undo, 0);
  const bool undoButton = Form->btn_undo->isEnabled(), redoButton = Form->btn_redo->isEnabled();
  std::vector<std::unique_ptr<TIEBitmap>> layers;
  for (int i = 0; i < Count(); ++i) {
    layers.push_back(std::make_unique<TIEBitmap>());
    layers.back()->Assign(View()->Layers(i)->Bitmap());
  }
  const int32_t current = View()->LayersCurrent();
  for (const std::string& bad : {cut, text}) {
    SCOPED_TRACE(bad);
    Messages.clear();
    AnswerFileDialog("OpenDuvarEzDialog", QString::fromStdString(bad));
    {
      const apptest::TToolkitEventLeaksIgnored ignored;
      QTest::mouseClick(Form->btnBrowseFolder, Qt::LeftButton);
    }
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("JPEG"), std::string::npos) << Messages[0];
    EXPECT_NE(Messages[0].find(fs::path(bad).filename().string()), std::string::npos) << Messages[0];
    ASSERT_EQ(Count(), int(layers.size()));
    for (int i = 0; i < Count(); ++i) EXPECT_TRUE(SamePixels(*View()->Layers(i)->Bitmap(), *layers[i])) << i;
    EXPECT_EQ(View()->LayersCurrent(), current);
    EXPECT_EQ(Form->ImageFileName, photo);
    EXPECT_EQ(p->UndoCount(), undo);
    EXPECT_EQ(p->RedoCount(), redo);
    EXPECT_EQ(Form->btn_undo->isEnabled(), undoButton);
    EXPECT_EQ(Form->btn_redo->isEnabled(), redoButton);
  }
  Shot("mixhaven-kept-after-a-failed-open.png");
  Messages.clear();
  QTest::mouseClick(Form->btn_undo, Qt::LeftButton);
  EXPECT_FALSE(SamePixels(*View()->Layers(Count() - 1)->Bitmap(), *layers.back()));
  QTest::mouseClick(Form->SpeedButton5, Qt::LeftButton);
  ASSERT_EQ(Count(), 1);
  EXPECT_TRUE(SamePixels(*View()->Layers(0)->Bitmap(), opened));
  EXPECT_TRUE(Messages.empty());
}

// An undo or redo whose saved picture cannot be read says so once and leaves no entry for the present
// picture behind: there is nothing to go back to.
TEST_F(MixhavenTest, AnUndoOrRedoThatFailsLeavesNoEntryForThePresentPicture) {
  WriteRamp((Folder / "image.png").string());
  Create();
  Form->iemScreenDblClick(Form.get());
  Form->SpeedButton30->click();
  TDuvarEzProc* p = View()->Proc();
  ASSERT_EQ(p->UndoCount(), 1);
  ASSERT_EQ(p->RedoCount(), 0);
  // The one message a handler gave.
  auto raised = [this](const std::function<void()>& Handler) {
    Messages.clear();
    Handler();
    EXPECT_EQ(Messages.size(), 1u);
    return Messages.empty() ? std::string() : Messages[0];
  };
  dynamic_cast<TIEBitmap*>(p->UndoList()->UndoObjects(0))->FreeImage(true);
  const std::string undoMessage = raised([this] { Form->btn_undoClick(nullptr); });
  EXPECT_EQ(undoMessage.rfind("Could not undo: ", 0), 0u) << undoMessage;
  EXPECT_NE(undoMessage.find("removed"), std::string::npos) << undoMessage;
  EXPECT_EQ(View()->Layers(1)->Bitmap()->Width(), EffectHeight);
  EXPECT_EQ(p->UndoCount(), 0);
  EXPECT_EQ(p->RedoCount(), 0);

  Form->SpeedButton30->click();
  Form->btn_undo->click();
  ASSERT_EQ(p->UndoCount(), 0);
  ASSERT_EQ(p->RedoCount(), 1);
  const int32_t width = View()->Layers(1)->Bitmap()->Width();
  dynamic_cast<TIEBitmap*>(p->RedoList()->UndoObjects(0))->FreeImage(true);
  const std::string redoMessage = raised([this] { Form->btn_redoClick(nullptr); });
  EXPECT_EQ(redoMessage.rfind("Could not redo: ", 0), 0u) << redoMessage;
  EXPECT_NE(redoMessage.find("removed"), std::string::npos) << redoMessage;
  EXPECT_EQ(View()->Layers(1)->Bitmap()->Width(), width);
  EXPECT_EQ(p->UndoCount(), 0);
  EXPECT_EQ(p->RedoCount(), 0);
}

TEST_F(MixhavenTest, DuplicateCopiesAMovedLayerOntoItsOwnRectangleWhateverTheZoom) {
  WriteRamp((Folder / "image.png").string());
  Create();
  Form->iemScreenDblClick(Form.get());
  TIELayer* fx = View()->Layers(1);
  fx->SetPosX(100);
  fx->SetPosY(50);
  View()->SetZoom(37);
  Form->cmdDuplicateLayer->click();
  ASSERT_EQ(Count(), 3);
  EXPECT_EQ(View()->LayersCurrent(), 2);
  TIELayer* dup = View()->Layers(2);
  EXPECT_EQ(dup->PosX(), 100);
  EXPECT_EQ(dup->PosY(), 50);
  EXPECT_EQ(dup->Width(), 800);
  EXPECT_EQ(dup->Height(), 600);
  EXPECT_TRUE(SamePixels(*dup->Bitmap(), *View()->Layers(1)->Bitmap()));
  EXPECT_FALSE(View()->Selected());
  EXPECT_EQ(Form->ListBox1->count(), 3);
  EXPECT_TRUE(Form->btn_undo->isEnabled());
  // A layer drawn at its bitmap's size comes out the same.
  View()->SetLayersCurrent(0);
  Form->cmdDuplicateLayer->click();
  ASSERT_EQ(Count(), 4);
  TIELayer* photo = View()->Layers(3);
  EXPECT_EQ(photo->PosX(), 0);
  EXPECT_EQ(photo->Width(), 800);
  EXPECT_TRUE(SamePixels(*photo->Bitmap(), *View()->Layers(0)->Bitmap()));
}

TEST_F(MixhavenTest, SkinClearsTheSelectionAndOneUndoBringsThePictureBackExactly) {
  WriteRamp((Folder / "image.png").string());
  Create();
  TIEBitmap before;
  before.Assign(View()->Layers(0)->Bitmap());
  Form->SpeedButton6->click();  // no selection: nothing
  EXPECT_FALSE(Form->btn_undo->isEnabled());
  View()->SetSelectionBase(iesbBitmap);
  View()->Select(100, 100, 300, 200, iespReplace);
  View()->SetSelectionBase(iesbClientArea);
  Form->SpeedButton6->click();
  TIEBitmap* b = View()->Layers(0)->Bitmap();
  ASSERT_TRUE(b->HasAlphaChannel());
  EXPECT_EQ(b->GetAlpha(100, 100), 0);
  EXPECT_EQ(b->GetAlpha(299, 199), 0);
  EXPECT_EQ(b->GetAlpha(99, 100), 255);
  EXPECT_EQ(b->GetAlpha(300, 199), 255);
  EXPECT_TRUE(Form->btn_undo->isEnabled());
  Form->btn_undo->click();
  EXPECT_TRUE(SamePixels(*View()->Layers(0)->Bitmap(), before));
  EXPECT_TRUE(Form->btn_redo->isEnabled());
}

TEST_F(MixhavenTest, TheHiddenCommandsAddTheFixedMaskAndTheGradientFromTheProgramsFolder) {
  WriteRamp((Folder / "image.png").string());
  Create();
  Form->btnAddMaskFromFileClick(Form.get());  // no layer-count condition
  ASSERT_EQ(Count(), 2);
  EXPECT_TRUE(View()->Layers(1)->IsMask());
  EXPECT_FALSE(View()->Layers(1)->Visible());
  EXPECT_EQ(View()->Layers(1)->Width(), 800);
  try {
    Form->btnAddGradientToLayerClick(Form.get());
    ADD_FAILURE() << "a missing gradient must be reported";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find((Folder / "MyGradient.jpg").string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(Count(), 2);
  fs::copy_file(kBuilt + "Effect/Blue/Blue01.efc", Folder / "MyGradient.jpg");
  View()->SetLayersCurrent(0);
  Form->btnAddGradientToLayerClick(Form.get());
  ASSERT_EQ(Count(), 3);
  EXPECT_EQ(View()->Layers(2)->Operation(), ielNormal);
  EXPECT_EQ(View()->Layers(2)->Height(), 600);
}

TEST_F(MixhavenTest, AllCorrectionOpensItsNinePagesAfterAnUndoSnapshot) {
  WriteRamp((Folder / "image.png").string());
  Create();
  InstallPreviewsDialog();
  TPreviewEffects pages;
  int undoAtOpen = -1;
  View()->Proc()->OnPreview = [&](TObject*, TObject* Dialog) {
    auto* f = dynamic_cast<TIEPreviewsForm*>(Dialog);
    ASSERT_NE(f, nullptr);
    pages = f->Effects;
    undoAtOpen = View()->Proc()->UndoCount();
    QTimer::singleShot(0, f->Dialog(),
                       [f] { QTest::mouseClick(f->Dialog()->findChild<QPushButton*>("btnCancel"), Qt::LeftButton); });
  };
  Form->btn2->click();
  EXPECT_EQ(pages, (TPreviewEffects{peContrast, peHSV, peHSL, peRGB, peEqualize, peFFT, peGamma, peSharpen,
                                    peAutoEnhance}));
  EXPECT_EQ(undoAtOpen, 1);
  View()->Proc()->OnPreview = nullptr;
}

TEST_F(MixhavenTest, ZoomFollowsTheSpinEditAndTheViewWritesItBack) {
  WriteRamp((Folder / "image.png").string());
  Create();
  Form->SpinEdit_zoom->setValue(250);
  EXPECT_DOUBLE_EQ(View()->Zoom(), 250.0);
  View()->SetZoom(77.4);
  EXPECT_EQ(Form->SpinEdit_zoom->value(), 77);
  Form->scExPanel1->SetRollUpState(true);
  EXPECT_NE(View()->Zoom(), 77.4);  // fitted again
}

// Maximised, restored, smaller or larger, the window shows the whole photograph again, as a fit does,
// until the user zooms by hand; so does the room the closed tool panel leaves.
TEST_F(MixhavenTest, TheViewFitsThePhotographAgainWhenTheWindowOrAPanelChangesSize) {
  WriteRamp((Folder / "image.png").string(), 400, 1000);  // as tall as the panel's room shows
  Create();
  apptest::ExpectFitFollowsTheWindow(Form.get(), View(), 0.01, QSize(1100, 600), QSize(1366, 786), "mixhaven_fit");
  Form->FormActivate(Form.get());  // activation fits again
  apptest::ExpectFitted(View(), 0.01, "activated");
  const double before = View()->Zoom();
  QTest::mouseClick(Form->spSkinExPanel3->CloseButton(), Qt::LeftButton);
  apptest::ExpectFitted(View(), 0.01, "tool panel closed");
  EXPECT_GT(View()->Zoom(), before);
}

// Chelsea handed over, a plain "Light Photo Eff" effect at opacity 35, handed back as "Temp.png".
TEST_F(MixhavenTest, TheHandOverWritesTheEffectMultipliedAtItsOpacityAndCloses) {
  if (!fs::exists(Photo("chelsea.png"))) GTEST_SKIP() << "no test photographs";
  fs::copy_file(Photo("chelsea.png"), Folder / "image.png");
  Create();
  ASSERT_TRUE(DoubleClick(0, "Plain.jpg"));
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(View()->Layers(1)->Operation(), ielMul);
  Form->tbTransparency->setValue(35);
  TIEBitmap photo;
  photo.Assign(View()->Layers(0)->Bitmap());
  const TRGB fx = View()->Layers(1)->Bitmap()->GetPixels(0, 0);
  Form->SpeedButton2->click();
  QTest::qWait(20);
  EXPECT_FALSE(Form->isVisible());
  TIEBitmap out;
  TDuvarEzIO io(&out);
  ASSERT_TRUE(io.LoadFromFile((Folder / "Temp.png").string()));
  ASSERT_EQ(out.Width(), photo.Width());
  ASSERT_EQ(out.Height(), photo.Height());
  const int worst = MulDeviation(photo, out, fx, 0.35);
  EXPECT_LE(worst, 2);
}

TEST_F(MixhavenTest, SaveWritesTheMergedPictureAndEmptiesTheViewWhileCancelChangesNothing) {
  WriteRamp((Folder / "image.png").string());
  Create();
  Select(0, "Plain.jpg");
  Form->iemMultipleDblClick(Form.get());
  Form->tbTransparency->setValue(35);
  AnswerFileDialog("SaveDuvarEzDialog", QString());
  Form->btnSave->click();
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(View()->IEBitmap()->Width(), EffectWidth);  // the effect layer is still current
  TIEBitmap photo;
  photo.Assign(View()->Layers(0)->Bitmap());
  const TRGB fx = View()->Layers(1)->Bitmap()->GetPixels(0, 0);
  const std::string file = (Folder / "saved.png").string();
  AnswerFileDialog("SaveDuvarEzDialog", QString::fromStdString(file));
  Form->btnSave->click();
  EXPECT_TRUE(View()->IsEmpty());
  EXPECT_EQ(Count(), 1);
  TIEBitmap out;
  TDuvarEzIO io(&out);
  ASSERT_TRUE(io.LoadFromFile(file));
  ASSERT_EQ(out.Width(), 800);
  ASSERT_EQ(out.Height(), 600);
  EXPECT_LE(MulDeviation(photo, out, fx, 0.35), 2);
}

TEST_F(MixhavenTest, TheMaskBatchWritesEveryJpegIntoCorrectionAndUsesNoThumbnailUp) {
  WriteRamp((Folder / "image.png").string());
  Create();
  const fs::path src = Folder / "batch";
  fs::create_directories(src);
  for (const char* n : {"a.jpg", "b.JPG", "c.jpg"}) {
    TIEBitmap b;
    b.Allocate(120, 90, ie24RGB);
    b.Fill(TRGBA{40, 160, 220, 255});
    TDuvarEzIO io(&b);
    ASSERT_TRUE(io.SaveToFileJpeg((src / n).string()));
  }
  std::ofstream(src / "notes.txt") << "not a picture";
  std::ofstream(src / "broken.jpg") << "\xff\xd8 not a picture";
  const auto styles = Listing(Folder / "Effect/EffectStyle");
  AnswerFileDialog("SelectDirectory", QString::fromStdString(src.string()));
  Form->SpeedButton3->click();
  EXPECT_EQ(Listing(src / "Correction"), (std::set<std::string>{"a.jpg", "b.JPG", "c.jpg"}));
  EXPECT_EQ(std::count(Messages.begin(), Messages.end(), "Process Completed"), 1);
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0].rfind("Error while Saving Image.\r", 0), 0u) << Messages[0];
  EXPECT_EQ(Messages[1], "Process Completed");
  EXPECT_EQ(Listing(Folder / "Effect/EffectStyle"), styles);
  TIEBitmap out;
  TDuvarEzIO io(&out);
  ASSERT_TRUE(io.LoadFromFileJpeg((src / "Correction/a.jpg").string()));
  EXPECT_EQ(out.Width(), 120);
}

TEST_F(MixhavenTest, TheDoubleColorBatchTakesTheBlueChannelOfItsThumbnails) {
  Create();
  const fs::path src = Folder / "duo";
  fs::create_directories(src);
  for (const char* n : {"a.jpg", "b.jpg"}) {
    TIEBitmap b;
    b.Allocate(100, 80, ie24RGB);
    b.Fill(TRGBA{40, 160, 220, 255});
    TDuvarEzIO io(&b);
    ASSERT_TRUE(io.SaveToFileJpeg((src / n).string()));
  }
  AnswerFileDialog("SelectDirectory", QString::fromStdString(src.string()));
  Form->SpeedButton1->click();
  ASSERT_EQ(Messages, (std::vector<std::string>{"Process Completed"}));
  EXPECT_EQ(Form->imeColor()->SelectedImage(), 1);  // the second file took the second thumbnail
  TIEBitmap out;
  TDuvarEzIO io(&out);
  ASSERT_TRUE(io.LoadFromFileJpeg((src / "Correction/b.jpg").string()));
  const TRGB p = out.GetPixels(50, 40);
  EXPECT_NEAR(p.r, 220, 4);
  EXPECT_NEAR(p.g, 160, 4);
}

// The layers on screen take no part in a batch: every file comes out at its own size.
TEST_F(MixhavenTest, ABatchAfterAnEffectOnThePhotographProcessesTheFilesAlone) {
  WriteRamp((Folder / "image.png").string(), 200, 150);
  Create();
  ASSERT_TRUE(DoubleClick(2, "Plain.jpg"));
  ASSERT_EQ(Count(), 2);
  const fs::path src = Folder / "small";
  fs::create_directories(src);
  const TRGBA fills[] = {{40, 160, 220, 255}, {200, 60, 30, 255}, {90, 90, 90, 255}};
  const char* names[] = {"a.jpg", "b.jpg", "c.jpg"};
  for (int i = 0; i < 3; ++i) {
    TIEBitmap b;
    b.Allocate(64, 48, ie24RGB);
    b.Fill(fills[i]);
    TDuvarEzIO io(&b);
    ASSERT_TRUE(io.SaveToFileJpeg((src / names[i]).string()));
  }
  for (auto* batch : {Form->SpeedButton3, Form->SpeedButton1}) {
    SCOPED_TRACE(batch == Form->SpeedButton3 ? "Batch" : "Batch__");
    Messages.clear();
    AnswerFileDialog("SelectDirectory", QString::fromStdString(src.string()));
    batch->click();
    EXPECT_EQ(Messages, (std::vector<std::string>{"Process Completed"}));
    for (const char* n : names) {
      TIEBitmap out;
      TDuvarEzIO io(&out);
      ASSERT_TRUE(io.LoadFromFileJpeg((src / "Correction" / n).string())) << n;
      EXPECT_EQ(out.Width(), 64) << n;
      EXPECT_EQ(out.Height(), 48) << n;
    }
  }
}

TEST_F(MixhavenTest, ABatchOfAFolderWithoutJpegsSaysSo) {
  Create();
  const fs::path src = Folder / "none";
  fs::create_directories(src);
  AnswerFileDialog("SelectDirectory", QString::fromStdString(src.string()));
  Form->SpeedButton1->click();
  EXPECT_EQ(Messages, (std::vector<std::string>{"There are no Files in Source Folder to Process"}));
  EXPECT_TRUE(fs::is_directory(src / "Correction"));
}

TEST_F(MixhavenTest, TheRightClickStartsTheExternalEditorWithTheThumbnailOrSaysItIsNotSet) {
  Create();
  Form->GalleryMouseUp(0, 1);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("MIXHAVEN_EDITOR"), std::string::npos);
  const fs::path script = Folder / "editor.sh";
  const fs::path out = Folder / "editor-argument.txt";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  setenv("MIXHAVEN_EDITOR", script.c_str(), 1);
  Select(0, "Leak02.jpg");
  Form->GalleryMouseUp(0, 0);  // the left button does nothing
  Form->GalleryMouseUp(0, 1);
  for (int i = 0; i < 200 && !fs::exists(out); ++i) QTest::qWait(20);
  QTest::qWait(50);
  std::ifstream in(out);
  std::string arg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(arg, (Folder / "Effect/Multiple/Leak02.jpg").string());
  EXPECT_EQ(Messages.size(), 1u);
}

TEST(MixhavenStartupTest, NamesTheApplicationAndOpensTheWindowBehindTheSplash) {
  apptest::TAppStateKept kept;  // the start's style, title, timer and dialogs go with the test
  apptest::ProgramFolder folder;
  folder.CopyFromBuild(kBuilt, {"AquaLightSlate.qss", "Splash.png"});
  apptest::Messages messages;
  const int code = MixhavenMain([&](TfrmMixhaven* W) {
    EXPECT_EQ(QApplication::applicationName(), "Pictorell++Mixhaven");
    EXPECT_EQ(W->windowTitle(), "Mixhaven");
    EXPECT_TRUE(W->isVisible());
    EXPECT_EQ(ActiveStyleName(), "Aqua Light Slate");
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->objectName() == "SplashForm" && w->isVisible());
    return 5;
  });
  EXPECT_EQ(code, 5);
  EXPECT_TRUE(messages.Texts.empty());
}

}  // namespace

namespace {

// Every roll-up panel of the window and a control it holds.
struct TPanelCase {
  const char* Panel;
  const char* Probe;
};
void PrintTo(const TPanelCase& c, std::ostream* os) { *os << c.Panel; }
class MixhavenPanelTest : public MixhavenTest, public ::testing::WithParamInterface<TPanelCase> {};

TEST_P(MixhavenPanelTest, AClosedPanelComesBackThroughTheButtonLeftInItsPlace) {
  WriteRamp((Folder / "image.png").string());
  Create();
  auto* panel = Form->findChild<TscExPanel*>(GetParam().Panel);
  ASSERT_NE(panel, nullptr);
  apptest::CloseAndBringBack(Form.get(), panel, panel->CloseButton(), Form->findChild<QWidget*>(GetParam().Probe),
                             std::string("mixhaven_panel_") + GetParam().Panel);
}

INSTANTIATE_TEST_SUITE_P(Panels, MixhavenPanelTest,
                         ::testing::Values(TPanelCase{"pnlBottom", "PageControl1"},
                                           TPanelCase{"scExPanel1", "PageControl2"},
                                           TPanelCase{"spSkinExPanel3", "btnSave"}),
                         [](const auto& i) { return std::string(i.param.Panel); });

// The tool panel holds Open and Save: closed and brought back, it still saves the work on screen.
TEST_F(MixhavenTest, TheToolPanelBroughtBackStillSaves) {
  WriteRamp((Folder / "image.png").string());
  Create();
  Select(0, "Plain.jpg");
  Form->iemMultipleDblClick(Form.get());
  QAbstractButton* back =
      apptest::CloseAndFindWayBack(Form.get(), Form->spSkinExPanel3, Form->spSkinExPanel3->CloseButton());
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(back, Qt::LeftButton);
  ASSERT_TRUE(apptest::Reachable(Form.get(), Form->btnSave));
  const std::string file = (Folder / "saved.png").string();
  AnswerFileDialog("SaveDuvarEzDialog", QString::fromStdString(file));
  QTest::mouseClick(Form->btnSave, Qt::LeftButton);
  TIEBitmap out;
  TDuvarEzIO io(&out);
  ASSERT_TRUE(io.LoadFromFile(file));
  EXPECT_EQ(out.Width(), 800);
  EXPECT_EQ(out.Height(), 600);
  EXPECT_TRUE(View()->IsEmpty());
}

}  // namespace

namespace {

// A double-click on the picture opens the open dialog, which takes the button's release: the next move
// over the picture, with no button down, neither drags nor scrolls it.
TEST_F(MixhavenTest, AMoveAfterTheDoubleClicksDialogDoesNotScroll) {
  WriteRamp((Folder / "image.png").string());
  Create();
  View()->SetZoom(400);
  View()->SetViewXY(200, 200);
  QWidget* port = IEControlWidget(View());
  QWindow* w = Form->windowHandle();
  const QPoint at = port->mapTo(Form.get(), QPoint(port->width() / 2, port->height() / 2));
  AnswerFileDialog(QString());  // cancelled
  QTest::mouseClick(w, Qt::LeftButton, {}, at);
  QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;  // the second press follows at once
  QTest::mousePress(w, Qt::LeftButton, {}, at);
  QTestPrivate::qtestMouseButtons = Qt::NoButton;  // released over the dialog
  const int32_t x = View()->ViewX(), y = View()->ViewY();
  for (int d = 10; d <= 100; d += 10) {
    const QPointF p(port->width() / 2 + d, port->height() / 2 + d);
    QMouseEvent e(QEvent::MouseMove, p, port->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(port, &e);
  }
  EXPECT_EQ(View()->ViewX(), x);
  EXPECT_EQ(View()->ViewY(), y);
  EXPECT_FALSE(View()->MouseCapture());
}

}  // namespace

// ==== files, previews and threads ============================================================================

// Each portable map entry of Save, chosen with a name typed without extension, writes its own kind, which
// reads back at the picture's size.
TEST_F(MixhavenTest, EachPortableMapEntryOfSaveWritesItsOwnKind) {
  struct TMapCase {
    const char* Entry;
    const char* Ext;
    const char* Magic;
    TIEPixelFormat Format;
  };
  for (const TMapCase& c : {TMapCase{"Portable GreyMap (PGM) (*.pgm)", "pgm", "P5", ie8g},
                            TMapCase{"Portable Bitmap (PBM) (*.pbm)", "pbm", "P4", ie1g},
                            TMapCase{"Portable PixMap (PPM) (*.ppm)", "ppm", "P6", ie24RGB}}) {
    SCOPED_TRACE(c.Entry);
    WriteRamp((Folder / "image.png").string());
    Create();
    const std::string name = (Folder / (std::string("saved-") + c.Ext)).string();
    dialogtest::ExpectDialog<QFileDialog>({"SaveDuvarEzDialog", {}, {}}, [&](QFileDialog* d) {
      d->selectNameFilter(QString::fromLatin1(c.Entry));
      dialogtest::FillFileDialog(d, QString::fromStdString(name));
      QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
    });
    Form->btnSave->click();
    const std::string file = name + "." + c.Ext;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.substr(0, 2), c.Magic);
    TIEBitmap back;
    TDuvarEzIO io(&back);
    ASSERT_TRUE(io.LoadFromFile(file));
    EXPECT_EQ(back.Width(), 800);
    EXPECT_EQ(back.Height(), 600);
    EXPECT_EQ(back.PixelFormat(), c.Format);
    Form.reset();
  }
  EXPECT_TRUE(Messages.empty());
}

// Without a photograph (the blank canvas) All Correction does what Reset Image does: nothing, no window.
TEST_F(MixhavenTest, AllCorrectionWithoutAPhotographOpensNoPreviews) {
  Create();
  InstallPreviewsDialog();
  bool opened = false;
  View()->Proc()->OnPreview = [&](TObject*, TObject* Dialog) {
    opened = true;
    auto* f = dynamic_cast<TIEPreviewsForm*>(Dialog);
    if (f) QTimer::singleShot(0, f->Dialog(), [f] { f->SetModalResult(mrCancel); });
  };
  Form->btn2->click();
  EXPECT_FALSE(opened);
  EXPECT_EQ(View()->Proc()->UndoCount(), 0);
  EXPECT_TRUE(Messages.empty());
  View()->Proc()->OnPreview = nullptr;
}

// Escape closes the Previews window as Cancel does, wherever the focus is: as shown, or on either view.
TEST_F(MixhavenTest, EscapeClosesThePreviewsWhereverTheFocusIs) {
  WriteRamp((Folder / "image.png").string());
  Create();
  InstallPreviewsDialog();
  TIEBitmap before;
  before.Assign(View()->Layers(0)->Bitmap());
  for (const int focus : {0, 1, 2}) {
    SCOPED_TRACE(focus);
    bool closed = false, shown = false;
    View()->Proc()->OnPreview = [&](TObject*, TObject* Dialog) {
      auto* f = dynamic_cast<TIEPreviewsForm*>(Dialog);
      ASSERT_NE(f, nullptr);
      // Bound to the dialog: the answer goes with it, and never runs past this case.
      QTimer::singleShot(0, f->Dialog(), [&, f] {
        shown = f->Dialog()->isVisible();
        // The key goes where the focus is: the widget the dialog gave it, or a view the user clicked.
        QWidget* target = QApplication::focusWidget();
        if (!target || !f->Dialog()->isAncestorOf(target)) target = f->Dialog();
        if (focus > 0) target = IEControlWidget(focus == 1 ? f->DuvarEz1 : f->DuvarEz2);
        QTest::keyClick(target, Qt::Key_Escape);
        closed = !f->Dialog()->isVisible();
        // A window that stays is closed as a user would have to, so the test goes on.
        if (!closed) QTest::mouseClick(f->Dialog()->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
      });
    };
    Form->btn2->click();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(SamePixels(*View()->Layers(0)->Bitmap(), before));
  }
  View()->Proc()->OnPreview = nullptr;
}

namespace {
// The threads of this process.
int ThreadCount() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}
}  // namespace

// The galleries read their thumbnails on threads that end once every thumbnail is read: an idle window
// holds none of them (fourteen galleries kept two each, 28 threads doing nothing).
TEST_F(MixhavenTest, AnIdleWindowHoldsNoThumbnailThreads) {
  // A first window starts whatever the program keeps for its life (the drawing and band workers).
  Create();
  Form.reset();
  const int before = ThreadCount();
  Create();
  for (int i = 0; i < 14; ++i) EXPECT_TRUE(Form->Galleries[i]->HasThumbnail(0)) << i;
  // The loaders leave as soon as the queue is empty; a few moments for them to end.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ThreadCount() <= before + 2; }, 5000))
      << ThreadCount() << " threads, " << before << " without the window";
}

// Where no thread can be started any more, a gallery filled again still gets its thumbnails (read on the
// main thread), and Open File and Save say that their window cannot be opened rather than show one that can
// never list a folder.
TEST_F(MixhavenTest, WithoutNewThreadsTheGalleriesFillAndTheFileWindowsSaySo) {
  WriteRamp((Folder / "image.png").string());
  Create();
  TIEBitmap before;
  before.Assign(View()->Layers(0)->Bitmap());
  apptest::TThreadRefusal refused;
  ASSERT_FALSE(apptest::ThreadStarts());
  for (const int i : {13, 2}) {
    SCOPED_TRACE(i);
    TDuvarEzMView* g = Form->Galleries[i].get();
    Form->FillGallery(i);
    g->WaitLoaded();
    ASSERT_EQ(g->ImageCount(), i == 13 ? 5 : 4);
    for (int k = 0; k < g->ImageCount(); ++k) EXPECT_TRUE(g->HasThumbnail(k)) << k;
  }
  ASSERT_TRUE(Messages.empty()) << Messages[0];
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(Form->btnBrowseFolder), static_cast<QAbstractButton*>(Form->btnSave)}) {
    SCOPED_TRACE(b->text().toStdString());
    Messages.clear();
    {
      const apptest::TToolkitEventLeaksIgnored ignored;
      QTest::mouseClick(b, Qt::LeftButton);
    }
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("cannot be opened"), std::string::npos) << Messages[0];
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(SamePixels(*View()->Layers(0)->Bitmap(), before));
  }
  Shot("mixhaven-without-new-threads.png");
}

// File names are the file system's bytes: a batch reads and writes a name that is not UTF-8 (Latin-1
// "caf\xe9") as well as one that is.
TEST_F(MixhavenTest, ABatchKeepsFileNamesThatAreNotUtf8) {
  Create();
  const fs::path src = Folder / "batch";
  fs::create_directories(src);
  // The temporary folder's own removal goes by Qt's names, which miss a name that is not UTF-8.
  struct TRemove {
    fs::path Dir;
    ~TRemove() {
      std::error_code ec;
      fs::remove_all(Dir, ec);
    }
  } cleanup{src};
  const std::set<std::string> names = {"caf\xe9.jpg", "caf\xc3\xa9.jpg"};
  for (const std::string& n : names) {
    TIEBitmap b;
    b.Allocate(60, 40, ie24RGB);
    b.Fill(TRGBA{40, 160, 220, 255});
    TDuvarEzIO io(&b);
    ASSERT_TRUE(io.SaveToFileJpeg((src / n).string()));
  }
  AnswerFileDialog("SelectDirectory", QString::fromStdString(src.string()));
  Form->SpeedButton3->click();
  EXPECT_EQ(Messages, std::vector<std::string>{"Process Completed"});
  EXPECT_EQ(Listing(src / "Correction"), names);
  for (const std::string& n : names) {
    TIEBitmap out;
    TDuvarEzIO io(&out);
    ASSERT_TRUE(io.LoadFromFileJpeg((src / "Correction" / n).string()));
    EXPECT_EQ(out.Width(), 60);
  }
}

// The drawing threads kept for the program's life: started where the system allows them, and a pool whose
// threads the system refused is not left waiting for them (once threads start again, its tasks run).
TEST(KeptDrawingThreads, KeptThreadsServeARefusalAndARefusedStartLeavesThePoolUsable) {
  for (const bool refusedAtStart : {false, true}) {
    SCOPED_TRACE(refusedAtStart);
    // Left undeleted when a task never ran: a pool waits at its end for the tasks it holds.
    auto* pool = new QThreadPool;
    int kept;
    {
      std::optional<apptest::TThreadRefusal> refused;
      if (refusedAtStart) refused.emplace();
      kept = KeepDrawingThreads(*pool);
    }
    EXPECT_EQ(kept, refusedAtStart ? 0 : std::clamp(QThread::idealThreadCount(), 1, 4));
    auto done = std::make_shared<QSemaphore>();
    {
      // The kept threads take the tasks without a new one.
      std::optional<apptest::TThreadRefusal> refused;
      if (!refusedAtStart) refused.emplace();
      for (int i = 0; i < 8; ++i) pool->start([done] { done->release(); });
    }
    const bool ran = done->tryAcquire(8, 20000);
    EXPECT_TRUE(ran);
    if (ran) delete pool;
  }
}
