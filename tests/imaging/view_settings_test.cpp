// View settings objects, scroll-bar calls and the zoom ladder.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/view/ieviewsettings.h"

// The third argument of 0 leaves the snap stop out, so these rows show the bare ladder. The zooms
// are doubles and are compared exactly, so a step has to land on the rung itself.
TEST(ViewZoom, StepsInAndOut) {
  struct Case { double from; bool in; double to; };
  // The step width changes at 300: from there one step out is 25 (275) but one step in is 100
  // (400). A zoom between two rungs goes to a neighbour, so 33.3 becomes 50 or 25. Stepping in
  // from 4 passes over 5 and lands on 10, and 1 is the floor.
  const Case cases[] = {
      {100, true, 125}, {125, true, 150}, {290, true, 300}, {300, true, 400}, {20, true, 25}, {25, true, 50},
      {1, true, 5},     {4, true, 10},    {100, false, 75}, {50, false, 25},  {25, false, 20}, {6, false, 5},
      {5, false, 1},    {400, false, 300}, {300, false, 275}, {1, false, 1},  {33.3, true, 50}, {33.3, false, 25},
  };
  for (const Case& c : cases) EXPECT_EQ(GetNextZoomValue(c.from, c.in, 0), c.to) << c.from << " " << c.in;
}

// The third argument is an extra stop. It wins over the ladder when it lies strictly between the
// current zoom and the next rung: from 100 the next rung in is 125, so 110 is taken and 130 is
// not.
TEST(ViewZoom, SnapZoomStops) {
  EXPECT_EQ(GetNextZoomValue(100, true, 110), 110);
  EXPECT_EQ(GetNextZoomValue(100, true, 100.5), 125);  // same whole value as the current zoom
  EXPECT_EQ(GetNextZoomValue(100, true, 125), 125);    // not strictly between
  EXPECT_EQ(GetNextZoomValue(100, true, 130), 125);
  // Stepping out, the next rung is 75, so 80.5 is met first and comes back with its fraction.
  EXPECT_EQ(GetNextZoomValue(100, false, 80.5), 80.5);
  EXPECT_EQ(GetNextZoomValue(100, false, 75), 75);
  EXPECT_EQ(GetNextZoomValue(1e300, true, 0), 1e15 + 100);  // absurd zooms do not overflow
}

TEST(ViewSettings, Defaults) {
  TIEScrollBarParams sb;
  EXPECT_EQ(sb.LineStep(), -1);
  EXPECT_EQ(sb.PageStep(), -1);
  EXPECT_TRUE(sb.Tracking());

  TIEMouseWheelParams mw(iemwZoom);
  EXPECT_FALSE(mw.InvertDirection());
  EXPECT_EQ(mw.Action(), iemwZoom);
  EXPECT_EQ(mw.Variation(), iemwPercentage);
  EXPECT_EQ(mw.Value(), 8);
  EXPECT_EQ(mw.ZoomPosition(), iemwCenter);

  TIEVSoftShadow sh;
  EXPECT_FALSE(sh.Enabled);
  EXPECT_EQ(sh.Radius, 3.0);
  EXPECT_EQ(sh.OffsetX, 3);
  EXPECT_EQ(sh.OffsetY, 3);
  EXPECT_EQ(sh.Intensity, 100);
  EXPECT_EQ(sh.ShadowColor, (TRGB{0, 0, 0}));
  // The numeric values are pinned here, so reordering the enumerators fails this test.
  EXPECT_EQ(iemwZoomView, 4);
  EXPECT_EQ(iemwMouse, 1);
}

// Each value set below differs from what the target starts with, so a field left out of Assign
// would show.
TEST(ViewSettings, AssignCopiesEveryField) {
  TIEMouseWheelParams a(iemwVScroll), b(iemwZoom);
  a.SetInvertDirection(true);
  a.SetVariation(iemwAbsolute);
  a.SetValue(20);
  a.SetZoomPosition(iemwMouse);
  b.Assign(&a);
  EXPECT_TRUE(b.InvertDirection());
  EXPECT_EQ(b.Action(), iemwVScroll);
  EXPECT_EQ(b.Variation(), iemwAbsolute);
  EXPECT_EQ(b.Value(), 20);
  EXPECT_EQ(b.ZoomPosition(), iemwMouse);
  TIEScrollBarParams other;
  // Assigning from another settings class throws instead of copying a part.
  EXPECT_THROW(b.Assign(&other), EConvertError);

  TIEVSoftShadow s1, s2;
  s1.Enabled = true;
  s1.Radius = 7.5;
  s1.OffsetX = -2;
  s1.OffsetY = 9;
  s1.Intensity = 40;
  s1.ShadowColor = TRGB{1, 2, 3};
  s2.Assign(&s1);
  EXPECT_TRUE(s2.Enabled);
  EXPECT_EQ(s2.Radius, 7.5);
  EXPECT_EQ(s2.OffsetX, -2);
  EXPECT_EQ(s2.OffsetY, 9);
  EXPECT_EQ(s2.Intensity, 40);
  EXPECT_EQ(s2.ShadowColor, (TRGB{1, 2, 3}));
}

namespace {
// Keeps each record it is given and answers from its arguments, so a test can tell from the result
// what was passed on.
struct FakeWindow : TIEScrollBarWindow {
  std::vector<TScrollInfo> infos;
  std::vector<bool> flats;
  int32_t pos = 0;
  int32_t SetScrollInfo(int32_t, const TScrollInfo& Info, bool, bool Flat) override {
    infos.push_back(Info);
    flats.push_back(Flat);
    // A call without SIF_POS leaves the position alone, as a range-only change must.
    if (Info.fMask & SIF_POS) pos = Info.nPos;
    return pos;
  }
  bool EnableScrollBar(uint32_t, uint32_t Arrows, bool) override { return Arrows == ESB_ENABLE_BOTH; }
  bool ShowScrollBar(int32_t, bool Show, bool) override { return Show; }
};
}  // namespace

TEST(ViewScrollBars, RecordsPassedToTheWindow) {
  FakeWindow w;
  EXPECT_EQ(IESetScrollBar(&w, SB_HORZ, 0, 500, 100, 42, true, true), 42);
  ASSERT_EQ(w.infos.size(), 1u);
  // Seven fields of four bytes, the size of the Win32 scroll record.
  EXPECT_EQ(w.infos[0].cbSize, 28u);
  EXPECT_EQ(w.infos[0].fMask, SIF_RANGE | SIF_PAGE | SIF_POS);
  EXPECT_EQ(w.infos[0].nMax, 500);
  EXPECT_EQ(w.infos[0].nPage, 100u);
  EXPECT_TRUE(w.flats[0]);
  EXPECT_TRUE(IESetScrollRange(&w, SB_VERT, 0, 10, false, false));
  EXPECT_EQ(w.infos[1].fMask, SIF_RANGE);
  EXPECT_EQ(IESetScrollPos(&w, SB_VERT, 7, true, false), 7);
  EXPECT_EQ(w.infos[2].fMask, SIF_POS);
  EXPECT_TRUE(IEEnableScrollBar(&w, SB_BOTH, ESB_ENABLE_BOTH, false));
  EXPECT_FALSE(IEShowScrollBar(&w, SB_HORZ, false, true));
  // Without a window nothing happens.
  EXPECT_EQ(IESetScrollPos(nullptr, SB_VERT, 7, true, false), 0);
  // Show is true here, so the false comes from the missing window and not from the echo.
  EXPECT_FALSE(IEShowScrollBar(nullptr, SB_VERT, true, false));
}
