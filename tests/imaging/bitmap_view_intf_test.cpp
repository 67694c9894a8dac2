#include <gtest/gtest.h>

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
