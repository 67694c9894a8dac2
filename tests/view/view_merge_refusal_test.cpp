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
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Streams.h"
#include "platform/core/Strings.h"
#include "view_layer_print_util.h"

namespace {
using namespace layerprint;

// A merged layer is new, with a GUID of its own each time.
std::vector<uint64_t> Print(TDuvarEzView& V) { return Layers(V, false); }

// A picture, an image layer and a shape layer over it, layer 0 current; undo by code, snapshots in memory,
// one undo entry of this very state and one redo entry (which a merge that holds clears).
void Prepare(TDuvarEzView& v) {
  v.SetLayerOptions(v.LayerOptions() + TIELayerOptionsSet{loAutoUndoChangesByCode});
  Paint(v.IEBitmap(), 12, 10, 3);
  v.LayersAddEx(ielkImage, 1, 1, 6, 5, nullptr, false, false, false, true);
  Paint(v.IEBitmap(), 6, 5, 40);
  v.LayersAddEx(ielkShape, 2, 2, 5, 4, nullptr, false, false, false, true);
  v.SetLayersCurrent(0);
  TDuvarEzProc* p = v.Proc();
  p->SetAutoUndo(true);
  p->SetUndoLocation(ieMemory);
  p->SetUndoLimit(5);
  p->SaveUndoCaptioned(UTF8ToString("mine"), ieuObjectsAndLayers);
  p->SaveRedo(UTF8ToString("theirs"), ieuObjectsAndLayers);
  v.Update();
}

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

// The merge left Before (no entry) or Merged (one entry); the next steps work on it. Answers whether all held.
bool CheckStepsAfter(TDuvarEzView& v, const TMerge& m, const std::vector<uint64_t>& Before,
                     const TUndoLists& UndoBefore, const std::vector<uint64_t>& Merged, int Notices) {
  const bool failures = ::testing::Test::HasFailure();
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
  return ::testing::Test::HasFailure() == failures;
}

}  // namespace

TEST(MergeRefusal, EveryRefusalLeavesTheViewAsItWasOrMergedAndTheStepsAfterWork) {
  for (const TMerge& m : kMerges) {
    SCOPED_TRACE(m.Name);
    std::vector<uint64_t> merged;
    {
      TDuvarEzView v;
      Prepare(v);
      m.Run(v);
      merged = Print(v);
    }
    int64_t refused = 0;
    for (int64_t k = 1; k < 20000; ++k) {
      SCOPED_TRACE("refusal " + std::to_string(k));
      TDuvarEzView v;
      Prepare(v);
      const std::vector<uint64_t> before = Print(v);
      const TUndoLists undoBefore = UndoLists(v);
      int notices = 0;
      v.SetOnSaveUndo([&](TObject*, TIEUndoSource) { ++notices; });
      bool hit = false;
      {
        TAllocFailScope fail(k);
        try {
          m.Run(v);
        } catch (const std::exception&) {
        }
        hit = fail.Refused();
      }
      if (!hit) {
        EXPECT_EQ(Print(v), merged);
        break;
      }
      if (Print(v) == before) ++refused;
      // The first wrong verdict is enough for a case.
      if (!CheckStepsAfter(v, m, before, undoBefore, merged, notices)) break;
    }
    // Where only the pixel allocators are counted, a refused picture goes to a temporary file instead.
    if (TAllocFailScope::CountsHeap()) {
      EXPECT_GT(refused, 0);
    }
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
