// A view that keeps its picture in a platform bitmap loads into that very bitmap: every format a load
// brings shows in it, its notice comes once, and a load that fails leaves it showing the old picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/layers/ielayer.h"
#include "alloc_fail_util.h"
#include "platform/core/Strings.h"
#include "platform/graphics/Graphics.h"

namespace {
// A file of this process's own under the temporary folder: runs side by side never share one.
std::string OwnPath(const std::string& Name) { return ::testing::TempDir() + std::to_string(getpid()) + "_" + Name; }
void Fill(TIEBitmap* b, int32_t w, int32_t h, TIEPixelFormat pf, int seed) {
  b->Allocate(w, h, pf);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (pf == ie24RGB)
        b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 9 + seed), uint8_t(y * 7), uint8_t(x ^ y)});
      else if (pf == ie8g)
        b->SetPixels_ie8(x, y, uint8_t(x * 9 + y + seed));
      else
        b->SetPixels_ie1g(x, y, ((x + y + seed) & 1) != 0);
    }
}
// Writes a 13 x 9 picture of the given format to Name through a view of its own; false if it could not.
bool SaveFilled(const std::string& Name, TIEPixelFormat pf) {
  TDuvarEzView src;
  Fill(src.IEBitmap(), 13, 9, pf, 1);
  src.Update();
  return src.IO()->SaveToFile(Name);
}
bool SameAsBitmap(TDuvarEzView& v) {
  TBitmap* bmp = v.Bitmap();
  TIEBitmap* ie = v.IEBitmap();
  if (!bmp || bmp->Width() != ie->Width() || bmp->Height() != ie->Height()) return false;
  for (int32_t y = 0; y < ie->Height(); ++y)
    for (int32_t x = 0; x < ie->Width(); ++x) {
      const TRGB c = ie->GetPixels(x, y);
      const uint32_t p = uint32_t(bmp->GetPixelColor(x, y)) & 0xFFFFFF;
      if (p != (uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16)) return false;
    }
  return true;
}
}  // namespace

TEST(LegacyLoad, TheViewsBitmapShowsTheLoadedPicture) {
    for (TIEPixelFormat pf : {ie24RGB, ie8g, ie1g})
    for (const auto& [ext, type] : {std::pair{".png", ioPNG}, std::pair{".bmp", ioBMP}, std::pair{".tif", ioTIFF},
                                    std::pair{".jpg", ioJPEG}, std::pair{".gif", ioGIF}}) {
      SCOPED_TRACE(std::string(ext) + " " + std::to_string(int(pf)));
      const std::string name = OwnPath(std::string("legacy_load") + ext);
      ASSERT_TRUE(SaveFilled(name, pf));
      TDuvarEzView v;
      ASSERT_TRUE(v.LegacyBitmap());
      Fill(v.IEBitmap(), 5, 4, ie24RGB, 3);
      v.Update();
      TBitmap* before = v.Bitmap();
      ASSERT_TRUE(before);
      int notices = 0;
      before->OnChange = [&](TObject*) { ++notices; };
      ASSERT_TRUE(v.IO()->LoadFromFile(name));
      EXPECT_EQ(v.Bitmap(), before);
      EXPECT_EQ(v.IEBitmap()->Width(), 13);
      EXPECT_TRUE(SameAsBitmap(v));
      EXPECT_EQ(notices, 1);
      // Again by format, over the picture just loaded.
      notices = 0;
      ASSERT_TRUE(v.IO()->LoadFromFileFormat(name, type));
      EXPECT_EQ(v.Bitmap(), before);
      EXPECT_TRUE(SameAsBitmap(v));
      EXPECT_EQ(notices, 1);
      // A file cut short after its header fails and leaves the picture.
      std::FILE* f = std::fopen(name.c_str(), "r+b");
      std::fseek(f, 0, SEEK_END);
      const long size = std::ftell(f);
      std::fclose(f);
      ASSERT_EQ(truncate(name.c_str(), size / 2), 0);
      notices = 0;
      try {
        v.IO()->LoadFromFile(name);
      } catch (const std::exception&) {
      }
      EXPECT_EQ(v.Bitmap(), before);
      EXPECT_EQ(v.IEBitmap()->Width(), 13);
      EXPECT_TRUE(SameAsBitmap(v));
      EXPECT_EQ(notices, 0);
      std::remove(name.c_str());
    }
}

namespace {
// A layer inserted from a file that cannot be read goes again, with the undo entry its insert took: the
// layers, the current one, its picture and the undo list are as they were. A file that reads is inserted.
TEST(LayerFromFile, AFileThatCannotBeReadLeavesTheLayersAndTheirUndo) {
  const std::string name = OwnPath("layer_from_file.png");
  ASSERT_TRUE(SaveFilled(name, ie24RGB));
  const std::string cut = OwnPath("layer_from_file_cut.png");
  {
    std::FILE* in = std::fopen(name.c_str(), "rb");
    std::FILE* out = std::fopen(cut.c_str(), "wb");
    ASSERT_TRUE(in && out);
    char head[60];
    ASSERT_EQ(std::fread(head, 1, sizeof head, in), sizeof head);
    std::fwrite(head, 1, sizeof head, out);
    std::fclose(in);
    std::fclose(out);
  }
  for (const std::string& file : {cut, OwnPath("layer_from_file_missing.png"), name}) {
    TDuvarEzView v;
    v.SetLayerOptions(v.LayerOptions() + TIELayerOptionsSet{loAutoUndoChangesByCode});
    Fill(v.IEBitmap(), 5, 4, ie24RGB, 3);
    v.Update();
    const int32_t n = v.LayersCount(), cur = v.LayersCurrent(), undo = v.Proc()->UndoCount();
    bool raised = false;
    try {
      v.LayersInsert(1, UTF8ToString(file), 0, 0);
    } catch (const std::exception&) {
      raised = true;
    }
    if (file == name) {
      EXPECT_FALSE(raised);
      EXPECT_EQ(v.LayersCount(), n + 1);
      EXPECT_EQ(v.IEBitmap()->Width(), 13);
      EXPECT_EQ(v.Proc()->UndoCount(), undo + 1);
      continue;
    }
    EXPECT_EQ(v.LayersCount(), n) << file;
    EXPECT_EQ(v.LayersCurrent(), cur) << file;
    EXPECT_EQ(v.Proc()->UndoCount(), undo) << file;
    ASSERT_EQ(v.IEBitmap()->Width(), 5) << file;
    EXPECT_EQ(v.IEBitmap()->GetPixels(2, 1).b, uint8_t(2 * 9 + 3)) << file;
  }
  std::remove(name.c_str());
  std::remove(cut.c_str());
}
}  // namespace

namespace {
// What a failed layer-from-file insert must leave alone: the layers and their marks, the current one and
// its picture, both undo lists, the modified flag.
struct TViewState {
  int32_t Count, Current, Undo, Redo;
  String UndoCaption;
  std::vector<bool> Selected;
  std::vector<int32_t> Widths;
  uint8_t Pixel;
  bool Modified;
  bool operator==(const TViewState&) const = default;
};
TViewState StateOf(TDuvarEzView& v) {
  TViewState s{v.LayersCount(), v.LayersCurrent(), v.Proc()->UndoCount(), v.Proc()->RedoCount(), String(), {}, {},
               0, v.Modified()};
  if (s.Undo > 0) s.UndoCaption = v.Proc()->UndoCaptions(0);
  for (int32_t i = 0; i < v.LayersCount(); ++i) {
    s.Selected.push_back(v.GetLayer(i)->Selected());
    s.Widths.push_back(v.GetLayer(i)->Width());
  }
  s.Pixel = v.IEBitmap()->GetPixels(2, 1).b;
  return s;
}
// Three layers, the last a mask of the middle one, the middle one current; an undo entry of the user's and
// a redo entry; the undo limit left at its default.
void Prepare(TDuvarEzView& v, bool Multi, bool UndoByCode) {
  TIELayerOptionsSet o = v.LayerOptions();
  if (UndoByCode) o = o + TIELayerOptionsSet{loAutoUndoChangesByCode};
  o = Multi ? o + TIELayerOptionsSet{loAllowMultiSelect} : o - TIELayerOptionsSet{loAllowMultiSelect};
  v.SetLayerOptions(o);
  Fill(v.IEBitmap(), 5, 4, ie24RGB, 3);
  v.LayersAddEx(ielkImage, 1, 1, 6, 5, nullptr, false, false, false, true);
  v.LayersAddEx(ielkImage, 1, 1, 7, 5, nullptr, false, false, false, false);
  v.GetLayer(2)->SetIsMask(true);
  Fill(v.IEBitmap(), 6, 5, ie24RGB, 4);
  v.Proc()->SaveUndoCaptioned(UTF8ToString("first"), ieuObjectsAndLayers);
  v.Proc()->Undo(true);
  v.Proc()->SaveUndoCaptioned(UTF8ToString("mine"), ieuObjectsAndLayers);
  v.SetLayersCurrent(1);
  if (Multi) {
    v.GetLayer(0)->SetSelected(true);
    v.GetLayer(1)->SetSelected(true);
  }
  v.Update();
  v.SetModified(false);
}
}  // namespace

// A file that cannot be read, inserted anywhere, with one layer or several marked, undo by code or not:
// the view is as it was, and neither the new-layer event nor the change notice comes.
TEST(LayerFromFile, AFailedInsertLeavesMarksUndoRedoAndNotices) {
  const std::string missing = OwnPath("layer_from_file_none.png");
  for (bool multi : {false, true})
    for (bool byCode : {false, true})
      for (int32_t pos : {0, 1, 2, 9}) {
        SCOPED_TRACE("multi " + std::to_string(multi) + " byCode " + std::to_string(byCode) + " pos " +
                     std::to_string(pos));
        TDuvarEzView v;
        Prepare(v, multi, byCode);
        const TViewState before = StateOf(v);
        int notices = 0;
        v.OnNewLayer = [&](TObject*, int32_t, TIELayerKind) { ++notices; };
        v.OnImageChange = [&](TObject*) { ++notices; };
        try {
          v.LayersInsert(pos, UTF8ToString(missing), 0, 0);
        } catch (const std::exception&) {
        }
        const TViewState after = StateOf(v);
        EXPECT_EQ(after.Count, before.Count);
        EXPECT_EQ(after.Current, before.Current);
        EXPECT_EQ(after.Selected, before.Selected);
        EXPECT_EQ(after.Widths, before.Widths);
        EXPECT_EQ(after.Pixel, before.Pixel);
        EXPECT_EQ(after.Undo, before.Undo);
        EXPECT_EQ(StringToUTF8(after.UndoCaption), StringToUTF8(before.UndoCaption));
        EXPECT_EQ(after.Redo, before.Redo);
        EXPECT_EQ(after.Modified, before.Modified);
        EXPECT_EQ(notices, 0);
      }
}

// Memory refused at any point of the insert: the layer comes with the file's picture, or the view is as it was.
TEST(LayerFromFile, MemoryRefusedAnywhereInsertsOrLeavesTheView) {
  const std::string name = OwnPath("layer_from_file_sweep.png");
  ASSERT_TRUE(SaveFilled(name, ie24RGB));
  for (bool multi : {false, true})
    for (int32_t pos : {0, 1})
      for (int64_t k = 1;; ++k) {
        SCOPED_TRACE(std::to_string(multi) + " " + std::to_string(pos) + " " + std::to_string(k));
        TDuvarEzView v;
        Prepare(v, multi, true);
        const TViewState before = StateOf(v);
        bool refused = false;
        {
          TAllocFailScope fail(k);
          try {
            v.LayersInsert(pos, UTF8ToString(name), 0, 0);
          } catch (...) {
          }
          refused = fail.Refused();
        }
        const TViewState after = StateOf(v);
        if (after.Count == before.Count + 1) {
          EXPECT_EQ(v.IEBitmap()->Width(), 13);
          EXPECT_EQ(v.IEBitmap()->GetPixels(2, 1).b, uint8_t(2 * 9 + 1));
        } else {
          EXPECT_TRUE(after == before);
          EXPECT_EQ(after.Count, before.Count);
          EXPECT_EQ(after.Current, before.Current);
          EXPECT_EQ(after.Undo, before.Undo);
          EXPECT_EQ(after.Redo, before.Redo);
          EXPECT_EQ(after.Selected, before.Selected);
        }
        if (!refused || ::testing::Test::HasFailure()) break;
      }
  std::remove(name.c_str());
}
