// Layer 0 holds the picture and is always an image layer, whatever changes the list: every move (every
// source and target, special and out of range), removal, insertion, merge, conversion and load. Each change
// is followed by what a program does next: undo, redo, and a layers file written and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "imaging/layers/ielayer.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Streams.h"
#include "platform/core/Strings.h"
#include "view_layer_print_util.h"

namespace {
using namespace layerprint;

std::string OwnPath(const std::string& Name) { return ::testing::TempDir() + std::to_string(getpid()) + "_" + Name; }

// [picture, shape, image, text], layer 0 current; undo by code, snapshots in memory, one undo entry of this
// very state. Selected: the layers of Selection (with multi-select), or as the adding left them.
void Prepare(TDuvarEzView& v, const std::vector<int32_t>* Selection = nullptr) {
  v.SetLayerOptions(v.LayerOptions() + TIELayerOptionsSet{loAutoUndoChangesByCode});
  Paint(v.IEBitmap(), 12, 10, 3);
  v.LayersAddEx(ielkShape, 2, 2, 5, 4, nullptr, false, false, false, true);
  v.LayersAddEx(ielkImage, 1, 1, 6, 5, nullptr, false, false, false, true);
  Paint(v.IEBitmap(), 6, 5, 40);
  v.LayersAddEx(ielkText, 3, 3, 0, 0, nullptr, false, false, false, true);
  v.SetLayersCurrent(0);
  if (Selection)
    for (int32_t i = 0; i < v.LayersCount(); ++i)
      v.GetLayer(i)->fSelected = std::find(Selection->begin(), Selection->end(), i) != Selection->end();
  TDuvarEzProc* p = v.Proc();
  p->SetAutoUndo(true);
  p->SetUndoLocation(ieMemory);
  p->SetUndoLimit(5);
  p->SaveUndoCaptioned(UTF8ToString("mine"), ieuObjectsAndLayers);
  v.Update();
}

std::multiset<uint64_t> Guids(TDuvarEzView& v) {
  std::multiset<uint64_t> out;
  for (int32_t i = 0; i < v.LayersCount(); ++i) {
    const TGUID& g = v.GetLayer(i)->Guid();
    out.insert(Hash(1469598103934665603ull, &g, sizeof g));
  }
  return out;
}

// After a change: the view is sound; an undo gives the state before it (the change's entry, or the one taken
// of that same state), a redo the state after it; the layers file written then reads back as it was written,
// in a new view and in this one.
// UndoOnly: the picture was emptied to 1 x 1, which the layers stream stores without pixels (the layer keeps
// those it is loaded over), so that only the undo is checked.
void CheckStepsAfter(TDuvarEzView& v, const std::vector<uint64_t>& Before, bool UndoOnly = false) {
  ASSERT_TRUE(Sound(v));
  const std::vector<uint64_t> after = Layers(v);
  ASSERT_TRUE(v.Proc()->Undo(true));
  EXPECT_EQ(Layers(v), Before);
  EXPECT_TRUE(Sound(v));
  if (UndoOnly) return;
  ASSERT_TRUE(v.Proc()->Redo(true));
  EXPECT_EQ(Layers(v), after);
  EXPECT_TRUE(Sound(v));
  const std::string file = OwnPath("layer_bottom.ien");
  v.LayersSaveToFile(file, -1);
  {
    TDuvarEzView other;
    EXPECT_TRUE(other.LayersLoadFromFile(file, false));
    EXPECT_EQ(Layers(other), after);
    EXPECT_TRUE(Sound(other));
  }
  EXPECT_TRUE(v.LayersLoadFromFile(file, false));
  EXPECT_EQ(Layers(v), after);
  EXPECT_TRUE(Sound(v));
  std::remove(file.c_str());
}

}  // namespace

TEST(LayerBottom, EveryMoveKeepsAnImageLayerAtZeroAndTheStepsAfterWork) {
  const std::vector<std::vector<int32_t>> selections{{0}, {1}, {2}, {0, 2}, {1, 3}, {0, 1, 3}};
  for (int32_t from = -3; from <= 5; ++from)
    for (int32_t to = -10; to <= 6; ++to)
      for (size_t s = 0; s < (from == -2 ? selections.size() : 1); ++s) {
        SCOPED_TRACE("move " + std::to_string(from) + " -> " + std::to_string(to) +
                     (from == -2 ? " selection " + std::to_string(s) : std::string()));
        TDuvarEzView v;
        Prepare(v, from == -2 ? &selections[s] : nullptr);
        const std::vector<uint64_t> before = Layers(v);
        const std::multiset<uint64_t> guids = Guids(v);
        v.LayersMove(from, to);
        EXPECT_EQ(Guids(v), guids);
        // A move of the picture above the shape would put the shape at 0: it is refused.
        if (from == 0) {
          EXPECT_EQ(Layers(v), before);
        }
        CheckStepsAfter(v, before);
        if (::testing::Test::HasFatalFailure()) return;
      }
}

TEST(LayerBottom, MovesThatKeepAnImageLayerAtZeroStillHappen) {
  struct TMove {
    int32_t From, To;
    std::vector<int32_t> Order;  // indices of the layers before the move
  };
  const TMove moves[] = {
      {2, -9, {2, 0, 1, 3}},  // an image layer to the bottom becomes the picture
      {2, 0, {2, 0, 1, 3}},   {3, -9, {0, 3, 1, 2}},  // a text layer asked to the bottom ends at 1
      {1, -6, {0, 2, 3, 1}},  {3, 1, {0, 3, 1, 2}},
  };
  for (const TMove& m : moves) {
    SCOPED_TRACE(std::to_string(m.From) + " -> " + std::to_string(m.To));
    TDuvarEzView v;
    Prepare(v);
    std::vector<TIELayer*> layers;
    for (int32_t i = 0; i < v.LayersCount(); ++i) layers.push_back(v.GetLayer(i));
    v.LayersMove(m.From, m.To);
    ASSERT_EQ(v.LayersCount(), int32_t(m.Order.size()));
    for (size_t i = 0; i < m.Order.size(); ++i) EXPECT_EQ(v.GetLayer(int32_t(i)), layers[size_t(m.Order[i])]);
  }
}

TEST(LayerBottom, EveryOtherChangeOfTheListKeepsAnImageLayerAtZeroAndTheStepsAfterWork) {
  struct TChange {
    std::string Name;
    std::function<void(TDuvarEzView&)> Run;
  };
  std::vector<TChange> changes;
  for (int32_t i = -2; i <= 4; ++i)
    changes.push_back({"remove " + std::to_string(i), [i](TDuvarEzView& v) { v.LayersRemove(i); }});
  for (const std::vector<int32_t>& sel : std::vector<std::vector<int32_t>>{{0}, {0, 1}, {0, 2}, {0, 1, 2, 3}})
    changes.push_back({"remove selected from " + std::to_string(sel.size()), [sel](TDuvarEzView& v) {
                         for (int32_t i = 0; i < v.LayersCount(); ++i)
                           v.GetLayer(i)->fSelected = std::find(sel.begin(), sel.end(), i) != sel.end();
                         v.LayersRemove(-2);
                       }});
  changes.push_back({"insert a star at 0", [](TDuvarEzView& v) { v.LayersInsert(0, iesStar6); }});
  changes.push_back({"insert a text at 0", [](TDuvarEzView& v) {
                       v.LayersInsert(0, UTF8ToString("t"), 12, clBlack, UTF8ToString("Arial"), TFontStyles{});
                     }});
  for (TIELayerKind k : {ielkImage, ielkShape, ielkLine, ielkPolyline, ielkText})
    for (int32_t at : {-1, 0, 1})
      changes.push_back({"insert kind " + std::to_string(int(k)) + " at " + std::to_string(at),
                         [k, at](TDuvarEzView& v) { v.LayersInsert(at, k); }});
  for (int32_t a = 0; a < 4; ++a)
    for (int32_t b = 0; b < 4; ++b)
      for (bool removeUpper : {true, false})
        changes.push_back({"merge " + std::to_string(a) + " " + std::to_string(b) + (removeUpper ? "" : " kept"),
                           [a, b, removeUpper](TDuvarEzView& v) { v.LayersMerge(a, b, removeUpper); }});
  changes.push_back({"merge list", [](TDuvarEzView& v) { v.LayersMerge(std::vector<int32_t>{1, 2, 3}); }});
  changes.push_back({"merge all", [](TDuvarEzView& v) { v.LayersMergeAll(true); }});
  changes.push_back({"flatten", [](TDuvarEzView& v) { v.LayersMergeAll(false); }});
  changes.push_back({"convert", [](TDuvarEzView& v) { v.LayersConvertToImageLayers(-1); }});
  changes.push_back({"clear", [](TDuvarEzView& v) { v.LayersClear(); }});
  changes.push_back({"clear keeping the picture", [](TDuvarEzView& v) { v.LayersClear(false, nullptr); }});
  changes.push_back({"load appended", [](TDuvarEzView& v) {
                       TMemoryStream s;
                       v.LayersSaveToStream(s, -2, false, false, false, nullptr);
                       s.SetPosition(0);
                       EXPECT_TRUE(v.LayersLoadFromStream(s, true, nullptr));
                     }});
  changes.push_back({"load of the non-image layers", [](TDuvarEzView& v) {
                       TMemoryStream s;
                       v.LayersSaveToStream(s, -2, false, true, false, nullptr);
                       s.SetPosition(0);
                       EXPECT_THROW(v.LayersLoadFromStream(s, false, nullptr), EIEException);
                     }});
  for (const TChange& c : changes) {
    SCOPED_TRACE(c.Name);
    TDuvarEzView v;
    Prepare(v);
    const std::vector<uint64_t> before = Layers(v);
    c.Run(v);
    CheckStepsAfter(v, before, v.GetLayer(0)->GetBitmap()->Width() == 1);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// What the list refuses whoever asks: a layer of another kind never becomes layer 0.
TEST(LayerBottom, TheListRefusesAnotherKindAtTheBottom) {
  TDuvarEzView v;
  Paint(v.IEBitmap(), 12, 10, 3);
  v.LayersAddEx(ielkShape, 2, 2, 5, 4, nullptr, false, false, false, true);
  TIELayer* picture = v.GetLayer(0);
  TIELayer* shape = v.GetLayer(1);
  EXPECT_THROW(v.fLayers.Take(0), EIEException);
  EXPECT_THROW(v.fLayers.erase(v.fLayers.begin()), EIEException);
  EXPECT_THROW(v.fLayers.Arrange({shape, picture}), EIEException);
  EXPECT_THROW(v.fLayers.insert(v.fLayers.begin(), std::make_unique<TIEShapeLayer>(&v)), EIEException);
  EXPECT_THROW(v.fLayers.Replace(0, std::make_unique<TIETextLayer>(&v)), EIEException);
  ASSERT_EQ(v.LayersCount(), 2);
  EXPECT_EQ(v.GetLayer(0), picture);
  EXPECT_EQ(v.GetLayer(1), shape);
  EXPECT_TRUE(Sound(v));
}
