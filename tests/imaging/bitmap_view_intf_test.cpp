#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "imaging/layers/ieview_intf.h"

namespace {

// The smallest view: enough to exercise the callback list that the base provides.
class TTestView : public TIEView {
 public:
  TIEBitmap* GetIEBitmap() override { return &fBitmap; }
  TBitmap* GetFBitmap() override { return nullptr; }
  TCanvas* GetCanvas() override { return nullptr; }
  void SetBackground(TColor Value) override { fBackground = Value; }
  TIEBitmap fBitmap;
};

}  // namespace

TEST(BitmapViewInterface, BitmapChangeCallbacks) {
  TTestView v;
  int calls = 0;
  bool lastDestroying = true;
  TObject* lastSender = nullptr;
  TIEBitmapChangeHandle h1 = v.RegisterBitmapChangeEvent([&](TObject* s, bool d) {
    ++calls;
    lastSender = s;
    lastDestroying = d;
  });
  ASSERT_NE(h1, nullptr);
  TIEBitmapChangeHandle h2 = nullptr;
  h2 = v.RegisterBitmapChangeEvent([&](TObject*, bool) {
    calls += 10;
    v.RemoveBitmapChangeEvent(h2);  // a callback may remove itself
  });
  v.CallBitmapChangeEvents();
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(lastSender, &v);
  EXPECT_FALSE(lastDestroying);
  v.CallBitmapChangeEvents(true);
  EXPECT_EQ(calls, 12);
  EXPECT_TRUE(lastDestroying);
  v.RemoveBitmapChangeEvent(nullptr);
  int unknown = 0;
  v.RemoveBitmapChangeEvent(&unknown);
  v.RemoveBitmapChangeEvent(h1);
  v.CallBitmapChangeEvents();
  EXPECT_EQ(calls, 12);
}

// A component that misses a change of buffer keeps working on pixels the view may have freed: every
// callback hears of it, with no memory left for anything and whatever an earlier callback raises; the first
// error reaches the caller once all have heard.
TEST(BitmapViewInterface, EveryCallbackHearsOfAChangeWhateverMemoryIsLeftOrAnotherRaises) {
  std::vector<int> heard;  // outlives the view, whose end the callbacks hear too
  TTestView v;
  heard.reserve(16);
  // An error whose raising allocates nothing.
  struct TRaised : std::exception {
    explicit TRaised(const char* T) : Text(T) {}
    const char* what() const noexcept override { return Text; }
    const char* Text;
  };
  const TRaised first("first"), second("second");
  v.RegisterBitmapChangeEvent([&](TObject*, bool) {
    heard.push_back(1);
    throw first;
  });
  v.RegisterBitmapChangeEvent([&](TObject*, bool) {
    heard.push_back(2);
    throw second;
  });
  v.RegisterBitmapChangeEvent([&](TObject*, bool) { heard.push_back(3); });
  for (bool shortage : {false, true}) {
    if (shortage && !TAllocFailScope::CountsHeap()) break;
    SCOPED_TRACE(shortage ? "no memory" : "memory");
    heard.clear();
    std::string raised;
    bool refused = false;
    {
      TAllocFailScope fail(shortage ? 1 : INT64_MAX);
      try {
        v.CallBitmapChangeEvents();
      } catch (const std::exception& e) {
        raised = e.what();
      }
      refused = fail.Refused();
    }
    EXPECT_EQ(raised, "first");
    EXPECT_FALSE(refused);
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 3}));
  }
}

// A callback added while the callbacks are called hears of the next change; one removed then is not called
// again, also when it removes another that has yet to hear.
TEST(BitmapViewInterface, CallbacksAddedOrRemovedDuringACallWaitForTheNextChange) {
  std::vector<int> heard;  // outlives the view, whose end the callbacks hear too
  TTestView v;
  TIEBitmapChangeHandle second = nullptr;
  v.RegisterBitmapChangeEvent([&](TObject*, bool) {
    heard.push_back(1);
    if (second) {
      v.RemoveBitmapChangeEvent(second);
      second = nullptr;
      v.RegisterBitmapChangeEvent([&](TObject*, bool) { heard.push_back(4); });
    }
  });
  second = v.RegisterBitmapChangeEvent([&](TObject*, bool) { heard.push_back(2); });
  v.RegisterBitmapChangeEvent([&](TObject*, bool) { heard.push_back(3); });
  v.CallBitmapChangeEvents();
  EXPECT_EQ(heard, (std::vector<int>{1, 3}));
  heard.clear();
  v.CallBitmapChangeEvents();
  EXPECT_EQ(heard, (std::vector<int>{1, 3, 4}));
}
