// A merge refused for memory at any point, or whose save-undo handler raises, leaves the view either as it
// was with no undo entry, or merged whole with its one entry and a current layer; the undo, redo, paint and
// save that follow work on what it left.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "alloc_fail_util.h"
#include "c_alloc_fail_util.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Streams.h"
#include "platform/core/Strings.h"
#include "view_layer_print_util.h"

namespace {
using namespace layerprint;

// A merged layer is new, with a GUID of its own each time.
std::vector<uint64_t> Print(TDuvarEzView& V) { return Layers(V, false); }

// The scene, with room in the undo list; a merge that holds clears the redo entry.
void Prepare(TDuvarEzView& v) { PrepareScene(v, 5); }

struct TMerge {
  const char* Name;
  std::function<void(TDuvarEzView&)> Run;
  int32_t Current;  // the current layer after the merge
};

const TMerge kMerges[] = {
    {"list", [](TDuvarEzView& v) { v.LayersMerge(std::vector<int32_t>{0, 1, 2}); }, 0},
    {"two, upper removed", [](TDuvarEzView& v) { v.LayersMerge(0, 2, true); }, 0},
    {"two, upper kept", [](TDuvarEzView& v) { v.LayersMerge(1, 2, false); }, 1},
    {"all", [](TDuvarEzView& v) { v.LayersMergeAll(true); }, 0},
    {"flattened", [](TDuvarEzView& v) { v.LayersMergeAll(false); }, 0},
};

// The layers of a view that reads the layers file V writes.
std::vector<uint64_t> SavedAndLoaded(TDuvarEzView& V) {
  const std::string file = ::testing::TempDir() + std::to_string(getpid()) + "_merge_refusal.ien";
  V.LayersSaveToFile(file, -1);
  TDuvarEzView other;
  EXPECT_TRUE(other.LayersLoadFromFile(file, false));
  std::remove(file.c_str());
  return Print(other);
}

// The failed checks of the running test so far.
int FailedChecks() {
  const ::testing::TestResult* r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int n = 0;
  for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed() ? 1 : 0;
  return n;
}

// The merge left Before (no entry) or Merged (one entry); the next steps work on it. Answers whether all held.
bool CheckStepsAfter(TDuvarEzView& v, const TMerge& m, const std::vector<uint64_t>& Before,
                     const TUndoLists& UndoBefore, const std::vector<uint64_t>& Merged, int Notices) {
  const int failures = FailedChecks();
  EXPECT_TRUE(Sound(v));
  const std::vector<uint64_t> after = Print(v);
  if (after == Before) {
    EXPECT_EQ(UndoLists(v), UndoBefore);
    EXPECT_EQ(Notices, 0);
  } else {
    EXPECT_EQ(after, Merged);
    EXPECT_EQ(UndoLists(v), (TUndoLists{UndoBefore.Undo + 1, 0, "Merge Layers"}));
    EXPECT_EQ(Notices, 1);
    EXPECT_EQ(v.LayersCurrent(), m.Current);
  }
  v.SetOnSaveUndo(nullptr);
  // Undo: the entry of the merge, or the one taken of this same state before it.
  const TUndoLists lists = UndoLists(v);
  EXPECT_TRUE(v.Proc()->Undo(true));
  EXPECT_EQ(Print(v), Before);
  EXPECT_TRUE(Sound(v));
  EXPECT_EQ(UndoLists(v).Redo, lists.Redo + 1);
  EXPECT_TRUE(v.Proc()->Redo(true));
  EXPECT_EQ(Print(v), after);
  EXPECT_TRUE(Sound(v));
  EXPECT_EQ(UndoLists(v).Undo, lists.Undo);
  // A paint on the working bitmap, undone again, and a save that reads back.
  v.Proc()->Flip(fdHorizontal);
  EXPECT_NE(Print(v), after);
  EXPECT_TRUE(v.Proc()->Undo(true));
  EXPECT_EQ(Print(v), after);
  EXPECT_EQ(SavedAndLoaded(v), after);
  return FailedChecks() == failures;
}

// The toolkit's own allocations are neither counted nor refused while it lives. Its drawing library is built
// without unwinding cleanups: a refusal in its code leaves its state half made, and where a fill has handed
// bands to the toolkit's thread pool before the refusal, those bands run later on a stack frame that is gone
// and crash after the merge has answered. No caller can survive that; what the project's code asks for is
// still counted.
struct TToolkitSpared {
  TToolkitSpared() { AllocFailSpareToolkit(true); }
  ~TToolkitSpared() { AllocFailSpareToolkit(false); }
  TToolkitSpared(const TToolkitSpared&) = delete;
  TToolkitSpared& operator=(const TToolkitSpared&) = delete;
};

// M run on the scene Scene makes with the K-th allocation refused, K = 1, 2, ... until a run meets none
// (before Bound): each leaves the view as it was, raising, or merged whole, and the steps after work.
void SweepRefusals(const std::function<void(TDuvarEzView&)>& Scene, const TMerge& m, int64_t Bound) {
  std::vector<uint64_t> merged;
  {
    TDuvarEzView v;
    Scene(v);
    m.Run(v);
    merged = Print(v);
  }
  int64_t refused = 0, k = 1;
  for (; k < Bound; ++k) {
    SCOPED_TRACE("refusal " + std::to_string(k));
    TDuvarEzView v;
    Scene(v);
    const std::vector<uint64_t> before = Print(v);
    ASSERT_NE(before, merged);
    const TUndoLists undoBefore = UndoLists(v);
    int notices = 0;
    v.SetOnSaveUndo([&](TObject*, TIEUndoSource) { ++notices; });
    bool hit = false, raised = false;
    {
      TToolkitSpared spared;
      TAllocFailScope fail(k);
      try {
        m.Run(v);
      } catch (const std::exception&) {
        raised = true;
      }
      hit = fail.Refused();
    }
    if (!hit) {
      EXPECT_EQ(Print(v), merged);
      break;
    }
    if (Print(v) == before) {
      ++refused;
      // A merge that did not happen says so: the caller that saw no error would go on as if it had.
      EXPECT_TRUE(raised) << "a refused merge left the layers unmerged without raising";
      if (!raised) break;
    }
    // The first wrong verdict is enough for a case.
    if (!CheckStepsAfter(v, m, before, undoBefore, merged, notices)) break;
  }
  EXPECT_LT(k, Bound);
  // Where only the pixel allocators are counted, a refused picture goes to a temporary file instead.
  if (TAllocFailScope::CountsHeap()) {
    EXPECT_GT(refused, 0);
  }
}

}  // namespace

TEST(MergeRefusal, EveryRefusalLeavesTheViewAsItWasOrMergedAndTheStepsAfterWork) {
  for (const TMerge& m : kMerges) {
    SCOPED_TRACE(m.Name);
    SweepRefusals(Prepare, m, 20000);
  }
}

TEST(MergeRefusal, ARaisingSaveUndoHandlerLeavesTheMergeWholeAndTheStepsAfterWork) {
  for (const TMerge& m : kMerges) {
    SCOPED_TRACE(m.Name);
    std::vector<uint64_t> merged;
    {
      TDuvarEzView v;
      Prepare(v);
      m.Run(v);
      merged = Print(v);
    }
    TDuvarEzView v;
    Prepare(v);
    const std::vector<uint64_t> before = Print(v);
    const TUndoLists undoBefore = UndoLists(v);
    int notices = 0;
    v.SetOnSaveUndo([&](TObject*, TIEUndoSource) {
      ++notices;
      throw std::runtime_error("handler");
    });
    EXPECT_THROW(m.Run(v), std::runtime_error);
    EXPECT_EQ(Print(v), merged);
    CheckStepsAfter(v, m, before, undoBefore, merged, notices);
  }
}

namespace {

// Every kind of layer over the picture: an image layer with its mask, a rotated 1-bit image layer, a line, a
// closed polyline, a cropped shape and a text; a selection on the picture. Undo by code as in Prepare.
void PrepareEveryKind(TDuvarEzView& v) {
  v.SetLayerOptions(v.LayerOptions() + TIELayerOptionsSet{loAutoUndoChangesByCode});
  Paint(v.IEBitmap(), 40, 30, 3);
  v.LayersAddEx(ielkImage, 3, 4, 20, 15, nullptr, false, false, false, true);  // 1
  Paint(v.IEBitmap(), 20, 15, 40);
  v.LayersAddEx(ielkImage, 3, 4, 20, 15, nullptr, false, false, false, true);  // 2: the mask of 1
  Paint(v.IEBitmap(), 20, 15, 90);
  v.GetLayer(2)->SetIsMask(true);
  v.LayersAddEx(ielkImage, 10, 8, 16, 12, nullptr, false, false, false, true);  // 3
  Paint(v.IEBitmap(), 16, 12, 7);
  v.IEBitmap()->SetPixelFormat(ie1g);
  v.GetLayer(3)->SetRotate(30);
  v.LayersAddEx(ielkLine, 5, 5, 20, 10, nullptr, false, false, false, true);  // 4
  v.LayersAddEx(ielkPolyline, 2, 12, 25, 14, nullptr, false, false, false, true);  // 5
  static_cast<TIEPolylineLayer*>(v.GetLayer(5))->SetPoints({{0, 0}, {1000, 200}, {500, 1000}}, true);
  v.LayersAddEx(ielkShape, 30, 20, 20, 20, nullptr, false, false, false, true);  // 6, reaching past layer 0
  v.GetLayer(6)->SetCropped(true);
  v.LayersAddEx(ielkText, 1, 1, 36, 24, nullptr, false, false, false, true);  // 7
  static_cast<TIETextLayer*>(v.GetLayer(7))->SetText(UTF8ToString("Merged"));
  v.SetLayersCurrent(0);
  v.Select(2, 2, 20, 20);
  TDuvarEzProc* p = v.Proc();
  p->SetAutoUndo(true);
  p->SetUndoLocation(ieMemory);
  p->SetUndoLimit(5);
  p->SaveUndoCaptioned(UTF8ToString("mine"), ieuObjectsAndLayers);
  p->SaveRedo(UTF8ToString("theirs"), ieuObjectsAndLayers);
  v.Update();
}

const TMerge kEveryKindMerges[] = {
    {"every layer", [](TDuvarEzView& v) { v.LayersMerge(std::vector<int32_t>{}); }, 0},
    {"list over a masked layer", [](TDuvarEzView& v) { v.LayersMerge(std::vector<int32_t>{1, 3, 4, 5}); }, 1},
    {"list with a mask, a cropped shape and a text", [](TDuvarEzView& v) { v.LayersMerge(std::vector<int32_t>{0, 1, 2, 6, 7}); }, 0},
    {"two, the upper masked", [](TDuvarEzView& v) { v.LayersMerge(0, 1, true); }, 0},
    {"two, rotated 1-bit under a line", [](TDuvarEzView& v) { v.LayersMerge(3, 4, false); }, 3},
    {"two, polyline over a cropped shape", [](TDuvarEzView& v) { v.LayersMerge(5, 6, true); }, 5},
    {"all", [](TDuvarEzView& v) { v.LayersMergeAll(true); }, 0},
};

// The merged result of M on a fresh scene.
std::vector<uint64_t> MergedEveryKind(const TMerge& M) {
  TDuvarEzView v;
  PrepareEveryKind(v);
  M.Run(v);
  return Print(v);
}

}  // namespace

TEST(MergeRefusal, EveryKindOfLayerRefusedAtEveryPointLeavesTheViewWholeAndTheStepsAfterWork) {
  for (const TMerge& m : kEveryKindMerges) {
    SCOPED_TRACE(m.Name);
    SweepRefusals(PrepareEveryKind, m, 40000);
  }
}

// A layer notice or a bitmap-change callback that raises during the merge: the merge is whole with its one
// entry, and the steps after work.
TEST(MergeRefusal, ARaisingLayerNoticeOrBitmapCallbackLeavesTheMergeWholeAndTheStepsAfterWork) {
  for (const bool callback : {false, true}) {
    for (const TMerge& m : kEveryKindMerges) {
      SCOPED_TRACE(std::string(m.Name) + (callback ? ", bitmap callback" : ", layer notice"));
      const std::vector<uint64_t> merged = MergedEveryKind(m);
      TDuvarEzView v;
      PrepareEveryKind(v);
      const std::vector<uint64_t> before = Print(v);
      const TUndoLists undoBefore = UndoLists(v);
      int notices = 0, raised = 0;
      v.SetOnSaveUndo([&](TObject*, TIEUndoSource) { ++notices; });
      TIEBitmapChangeHandle handle = nullptr;
      if (callback)
        handle = v.RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
          if (Destroying) return;
          ++raised;
          throw std::runtime_error("callback");
        });
      else
        v.OnLayerNotify = [&](TObject*, int32_t, TIELayerEvent) {
          ++raised;
          throw std::runtime_error("notice");
        };
      try {
        m.Run(v);
      } catch (const std::runtime_error&) {
      }
      v.OnLayerNotify = nullptr;
      v.RemoveBitmapChangeEvent(handle);
      EXPECT_EQ(Print(v), merged) << raised << " raised";
      CheckStepsAfter(v, m, before, undoBefore, merged, notices);
    }
  }
}
