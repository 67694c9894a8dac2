// An undo entry and its save-undo notice belong to a change that holds: an operation that fails and leaves
// the picture and the layers as they were leaves both undo lists and the notices as they were too, however
// short memory runs; one that holds (whole or in part) tells of exactly one step.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "alloc_fail_util.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Strings.h"
#include "view_layer_print_util.h"

namespace {
std::string OwnPath(const std::string& Name) { return ::testing::TempDir() + std::to_string(getpid()) + "_" + Name; }

void Paint(TIEBitmap* b, int32_t w, int32_t h, int seed) {
  b->Allocate(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 11 + seed), uint8_t(y * 7), uint8_t(x ^ y)});
}

// What an operation changes: each layer's kind, place, size and pixels.
std::vector<uint64_t> LayersPrint(TDuvarEzView& v) {
  std::vector<uint64_t> out{uint64_t(v.LayersCount())};
  for (int32_t i = 0; i < v.LayersCount(); ++i) {
    TIELayer* l = v.GetLayer(i);
    out.insert(out.end(), {uint64_t(l->Kind()), uint64_t(l->PosX()), uint64_t(l->PosY()), uint64_t(l->Width()),
                           uint64_t(l->Height())});
    TIEBitmap* b = l->Kind() == ielkImage ? l->GetBitmap() : nullptr;
    if (!b) continue;
    uint64_t h = 1469598103934665603ull;
    for (int32_t y = 0; y < b->Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b->GetScanLine(y));
      for (int64_t x = 0; x < b->RowLen(); ++x) h = (h ^ row[x]) * 1099511628211ull;
    }
    out.insert(out.end(), {uint64_t(b->Width()), uint64_t(b->Height()), uint64_t(b->PixelFormat()),
                           uint64_t(b->HasAlphaChannel()), h});
  }
  return out;
}

struct TUndoState {
  int32_t Undo, Redo;
  std::string Newest;
  bool operator==(const TUndoState&) const = default;
};
TUndoState UndoOf(TDuvarEzView& v) {
  TDuvarEzProc* p = v.Proc();
  return {p->UndoCount(), p->RedoCount(), p->UndoCount() > 0 ? StringToUTF8(p->UndoCaptions(0)) : std::string()};
}

// A picture, an image layer and a shape layer over it, layer 0 current; undo by code, snapshots in memory, the
// undo list full at its limit of 1 and one redo entry: a step that joined would drop both.
void Prepare(TDuvarEzView& v) { layerprint::PrepareScene(v, 1); }

struct TCase {
  const char* Name;
  std::function<void(TDuvarEzView&, const std::string& File)> Run;
  // Before the picture is printed, outside the refusals.
  std::function<void(TDuvarEzView&)> Setup = nullptr;
};

void SelectBox(TDuvarEzView& v) {
  v.SetSelectionBase(iesbBitmap);
  v.Select(2, 2, 8, 7);
}

const TCase kCases[] = {
    {"layer from file", [](TDuvarEzView& v, const std::string& f) { v.LayersInsert(1, UTF8ToString(f), 0, 0); }},
    {"crop", [](TDuvarEzView& v, const std::string&) { v.Proc()->Crop(1, 1, 9, 7); }},
    {"canvas size", [](TDuvarEzView& v, const std::string&) { v.Proc()->ImageResize(20, 16, iehCenter, ievCenter, 128); }},
    {"canvas borders", [](TDuvarEzView& v, const std::string&) { v.Proc()->ImageResize(2, 1, 3, 4, 255); }},
    {"turned crop", [](TDuvarEzView& v, const std::string&) { v.Proc()->Crop(TRect{2, 2, 8, 7}, 10.0, ierFast); }},
    {"perspective crop",
     [](TDuvarEzView& v, const std::string&) {
       const TIE2DPoint q[4] = {{1, 1}, {10, 0}, {11, 9}, {0, 8}};
       v.Proc()->Crop(std::span<const TIE2DPoint>(q, 4));
     }},
    {"rotate", [](TDuvarEzView& v, const std::string&) { v.Proc()->Rotate(30.0, ierFast, -1); }},
    {"flip", [](TDuvarEzView& v, const std::string&) { v.Proc()->Flip(fdHorizontal); }},
    {"whole-picture effect", [](TDuvarEzView& v, const std::string&) { v.Proc()->EdgeDetect_Sobel(); }},
    {"framed effect", [](TDuvarEzView& v, const std::string&) { v.Proc()->Blur(2.0); }},
    {"framed effect in a selection", [](TDuvarEzView& v, const std::string&) { v.Proc()->Blur(2.0); }, SelectBox},
    {"colour reduction", [](TDuvarEzView& v, const std::string&) { v.Proc()->ConvertTo(16, ieDithering); }},
    {"threshold", [](TDuvarEzView& v, const std::string&) { v.Proc()->ConvertToBWThreshold(100); }},
    {"tile", [](TDuvarEzView& v, const std::string&) { v.Proc()->MakeTile(2, 3); }},
    {"encrypt", [](TDuvarEzView& v, const std::string&) { v.Proc()->Encrypt(AnsiString("key"), ieeaTEA); }},
    {"merge two", [](TDuvarEzView& v, const std::string&) { v.LayersMerge(0, 2, true); }},
    {"merge list", [](TDuvarEzView& v, const std::string&) { v.LayersMerge(std::vector<int32_t>{0, 1, 2}); }},
    {"merge all", [](TDuvarEzView& v, const std::string&) { v.LayersMergeAll(false); }},
    {"convert", [](TDuvarEzView& v, const std::string&) { v.LayersConvertToImageLayers(-1, 1.0, true, false); }},
    {"deinterlace", [](TDuvarEzView& v, const std::string&) { v.Proc()->Deinterlace(iedDiscard); }},
    {"crop to selection", [](TDuvarEzView& v, const std::string&) { v.Proc()->CropSel(false); }, SelectBox},
    {"selection to alpha", [](TDuvarEzView& v, const std::string&) { v.Proc()->CropSel(true); }, SelectBox},
    {"hidden data", [](TDuvarEzView& v, const std::string&) { v.Proc()->WriteHiddenText(AnsiString("hidden")); }},
    {"remove layer", [](TDuvarEzView& v, const std::string&) { v.LayersRemove(1); }},
    {"move layer", [](TDuvarEzView& v, const std::string&) { v.LayersMove(2, 1); }},
    {"layer property",
     [](TDuvarEzView& v, const std::string&) { v.LayersSetProperties(1, UTF8ToString("IELP_PosX"), UTF8ToString("4")); }},
};
}  // namespace

TEST(UndoCommit, AFailedOperationLeavesTheUndoListsAndTheNoticesAsTheyWere) {
  if (!TAllocFailScope::CountsHeap()) GTEST_SKIP() << "operator new is not counted in this build";
  const std::string file = OwnPath("undo_commit_layer.png");
  {
    TDuvarEzView src;
    Paint(src.IEBitmap(), 9, 7, 90);
    src.Update();
    ASSERT_TRUE(src.IO()->SaveToFile(file));
  }
  for (const TCase& c : kCases) {
    int64_t failures = 0;
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(c.Name) + " refusal " + std::to_string(k));
      TDuvarEzView v;
      Prepare(v);
      if (c.Setup) c.Setup(v);
      const std::vector<uint64_t> before = LayersPrint(v);
      const TUndoState undoBefore = UndoOf(v);
      int notices = 0;
      v.SetOnSaveUndo([&](TObject*, TIEUndoSource) { ++notices; });
      bool refused = false;
      {
        TAllocFailScope fail(k);
        try {
          c.Run(v, file);
        } catch (...) {
        }
        refused = fail.Refused();
      }
      // Each case stops at its first wrong verdict, so that every case is tried.
      bool right = true;
      if (LayersPrint(v) == before) {
        ++failures;
        right = notices == 0 && UndoOf(v) == undoBefore;
        EXPECT_EQ(notices, 0);
        EXPECT_EQ(UndoOf(v), undoBefore);
      } else {
        right = notices == 1 && v.Proc()->UndoCount() == 1;
        EXPECT_EQ(notices, 1);
        EXPECT_EQ(v.Proc()->UndoCount(), 1);
      }
      if (!refused || !right) {
        // Without a refusal every operation holds.
        if (!refused) {
          EXPECT_NE(LayersPrint(v), before) << c.Name;
        }
        break;
      }
    }
    EXPECT_GT(failures, 0) << c.Name;
  }
  std::remove(file.c_str());
}

// A file that cannot be read at all: no step, no notice, with undo by code at any limit.
TEST(UndoCommit, ALayerFromAFileThatCannotBeReadTellsOfNoStep) {
  const std::string damaged = OwnPath("undo_commit_damaged.png");
  if (FILE* f = std::fopen(damaged.c_str(), "wb")) {
    std::fputs("\x89PNG\r\n\x1a\nnot a picture", f);
    std::fclose(f);
  }
  for (const std::string& name : {OwnPath("undo_commit_missing.png"), damaged})
    for (int32_t limit : {1, 3}) {
      SCOPED_TRACE(name + " limit " + std::to_string(limit));
      TDuvarEzView v;
      Prepare(v);
      v.Proc()->SetUndoLimit(limit);
      const std::vector<uint64_t> before = LayersPrint(v);
      const TUndoState undoBefore = UndoOf(v);
      int notices = 0;
      v.SetOnSaveUndo([&](TObject*, TIEUndoSource) { ++notices; });
      try {
        v.LayersInsert(1, UTF8ToString(name), 0, 0);
      } catch (...) {
      }
      EXPECT_EQ(LayersPrint(v), before);
      EXPECT_EQ(UndoOf(v), undoBefore);
      EXPECT_EQ(notices, 0);
    }
  std::remove(damaged.c_str());
}

// A save-undo handler that raises does so with the change committed: the step stays, and the view is still
// shown the change and the work told finished.
TEST(UndoCommit, AHandlerThatRaisesLeavesTheChangeCommittedAndShown) {
  struct TRaising {
    const char* Name;
    std::function<void(TDuvarEzView&)> Run;
    bool Finishes;
  };
  const TRaising cases[] = {
      {"crop", [](TDuvarEzView& v) { v.Proc()->Crop(1, 1, 9, 7); }, true},
      {"canvas size", [](TDuvarEzView& v) { v.Proc()->ImageResize(20, 16, iehCenter, ievCenter, 128); }, true},
      {"canvas borders", [](TDuvarEzView& v) { v.Proc()->ImageResize(2, 1, 3, 4, 255); }, true},
      {"resample", [](TDuvarEzView& v) { v.Proc()->Resample(20, 16, rfTriangle, false); }, true},
      {"remove layer", [](TDuvarEzView& v) { v.LayersRemove(1); }, false},
  };
  for (const TRaising& c : cases) {
    SCOPED_TRACE(c.Name);
    TDuvarEzView v;
    Prepare(v);
    const std::vector<uint64_t> before = LayersPrint(v);
    int notices = 0, shown = 0, finished = 0;
    v.SetOnSaveUndo([&](TObject*, TIEUndoSource) {
      ++notices;
      throw std::runtime_error("handler");
    });
    v.OnImageChange = [&](TObject*) { ++shown; };
    v.SetOnFinishWork([&](TObject*) { ++finished; });
    EXPECT_THROW(c.Run(v), std::runtime_error);
    EXPECT_NE(LayersPrint(v), before);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(v.Proc()->UndoCount(), 1);
    EXPECT_GE(shown, 1);
    if (c.Finishes) {
      EXPECT_GE(finished, 1);
    }
  }
}
