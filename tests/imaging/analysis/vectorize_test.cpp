// Outlines of selection masks and the separation of objects on a plain background.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/analysis/ievectorize.h"
#include "imaging/tone_test_util.h"

namespace {

// The polygons of a point list, without separators.
std::vector<std::vector<TPoint>> Polygons(const std::vector<TPoint>& pts) {
  // A separator opens a new polygon, so a list with points must begin with one, or r.back() would
  // be called on an empty vector. The closing separator opens one last polygon without points,
  // which is dropped: separator, (2, 3), separator gives one polygon.
  std::vector<std::vector<TPoint>> r;
  for (const TPoint& p : pts) {
    if (p == IEVectorizeSeparator) {
      r.emplace_back();
      continue;
    }
    r.back().push_back(p);
  }
  if (!r.empty() && r.back().empty()) r.pop_back();
  return r;
}

// The mask starts out cleared, so a test has to draw only the selected pixels.
std::unique_ptr<TIEMask> Mask(int w, int h) {
  auto m = std::make_unique<TIEMask>();
  m->AllocateBits(w, h, 8);
  m->Fill(0);
  return m;
}

std::string Codes(const TIEChainCode& c) { return std::string(c.code()); }

TIEChainCode Chain(int scale, const std::string& s) {
  TIEChainCode c(scale);
  for (char ch : s) c.add(ch);
  return c;
}

}  // namespace

// alength counts the codes added, while length is the room reserved for them, 1024 after 600
// additions.
TEST(ChainCode, GrowsPastItsFirstCapacityKeepingTheTerminator) {
  TIEChainCode c(1);
  for (int i = 0; i < 600; ++i) c.add(char('0' + i % 8));
  EXPECT_EQ(c.alength, 600);
  EXPECT_EQ(c.length, 1024);
  EXPECT_EQ(Codes(c).size(), 600u);
}

TEST(ChainCode, PostProcessAtScaleOneCopies) {
  const auto c = Chain(1, "0012776");
  EXPECT_EQ(Codes(*c.postProcess()), "0012776");
}

// At scale 4 four equal codes shrink to one, and a run of three vanishes. Single codes such as
// those in 0121 stay, so a shorter run is not always dropped.
TEST(ChainCode, PostProcessAtScaleFourTurnsRunsOfFourIntoOneAndDropsRunsOfThree) {
  EXPECT_EQ(Codes(*Chain(4, "00006666").postProcess()), "06");
  EXPECT_EQ(Codes(*Chain(4, "0006666").postProcess()), "6");
  EXPECT_EQ(Codes(*Chain(4, "0121").postProcess()), "0121");
}

TEST(Vectorize, EmptyMaskAnswersOneSeparator) {
  auto m = Mask(5, 5);
  // The rectangle is given by its last column and row, so 0..4 covers the whole 5 x 5 mask.
  const auto pts = IEVectorize(m.get(), 0, 0, 4, 4, 4);
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_EQ(pts[0], IEVectorizeSeparator);
}

TEST(Vectorize, OnePixelAtScaleFourIsOneVertexOnIt) {
  auto m = Mask(5, 5);
  m->SetPixel(2, 3, 255);
  const auto pts = IEVectorize(m.get(), 0, 0, 4, 4, 4);
  EXPECT_EQ(pts, (std::vector<TPoint>{IEVectorizeSeparator, TPoint(2, 3), IEVectorizeSeparator}));
}

TEST(Vectorize, ScaleBelowOneCountsAsOne) {
  auto m = Mask(5, 5);
  m->SetRectangle(1, 1, 3, 3, 255);
  EXPECT_EQ(IEVectorize(m.get(), 0, 0, 4, 4, 0), IEVectorize(m.get(), 0, 0, 4, 4, 1));
}

TEST(Vectorize, SquareGivesItsFourCorners) {
  auto m = Mask(8, 8);
  m->SetRectangle(2, 1, 5, 4, 255);
  const auto polys = Polygons(IEVectorize(m.get(), 0, 0, 7, 7, 4));
  ASSERT_EQ(polys.size(), 1u);
  // The square includes both corners passed to SetRectangle. Its four corners must be among the
  // vertices, and further vertices are accepted as long as they do not leave the square.
  for (const TPoint& c : {TPoint(2, 1), TPoint(5, 1), TPoint(5, 4), TPoint(2, 4)})
    EXPECT_NE(std::find(polys[0].begin(), polys[0].end(), c), polys[0].end()) << c.X << "," << c.Y;
  for (const TPoint& p : polys[0]) {
    EXPECT_TRUE(p.X >= 2 && p.X <= 5 && p.Y >= 1 && p.Y <= 4);
  }
}

// The hole has an outline of its own. Two polygons need three separators, one before each and one
// at the end.
TEST(Vectorize, RingGivesTheOuterAndTheInnerOutline) {
  auto m = Mask(9, 9);
  m->SetRectangle(1, 1, 7, 7, 255);
  m->SetRectangle(3, 3, 5, 5, 0);
  const auto pts = IEVectorize(m.get(), 0, 0, 8, 8, 4);
  EXPECT_EQ(std::count(pts.begin(), pts.end(), IEVectorizeSeparator), 3);
  EXPECT_EQ(Polygons(pts).size(), 2u);
}

// ---- object separation ---------------------------------------------------------------------------------

namespace {

// Two dark rectangles on white.
std::unique_ptr<TIEBitmap> TwoPhotos() {
  // The limits are inclusive, so the objects measure 10 x 7 and 16 x 12 pixels, and the expected
  // rectangles name the last dark column and row.
  return Make24(40, 30, [](int x, int y) {
    if (x >= 3 && x <= 12 && y >= 4 && y <= 10) return Rgb(30, 40, 50);
    if (x >= 20 && x <= 35 && y >= 15 && y <= 26) return Rgb(60, 20, 10);
    return Gray(255);
  });
}

// The processor works on a bitmap it is only attached to, so this struct owns that bitmap. Members
// are destroyed in reverse order, so p goes before b and is never left attached to a freed bitmap.
struct TProcOn {
  std::unique_ptr<TIEBitmap> b;
  TDuvarEzProc p;
  explicit TProcOn(std::unique_ptr<TIEBitmap> bitmap) : b(std::move(bitmap)) { p.SetAttachedIEBitmap(b.get()); }
};

// The rectangles are compared in any order, but duplicates count. Both lists are taken by value so
// that sorting does not disturb the caller's, and the sizes are compared first so that std::equal
// cannot run past the end of the second.
bool SameRects(std::vector<TRect> a, std::vector<TRect> b) {
  auto key = [](const TRect& r) { return std::tuple(r.Left, r.Top, r.Right, r.Bottom); };
  auto less = [&](const TRect& x, const TRect& y) { return key(x) < key(y); };
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](const TRect& x, const TRect& y) {
           return key(x) == key(y);
         });
}

std::string Text(const std::vector<TRect>& rs) {
  std::string s;
  for (const TRect& r : rs) {
    s += "(";
    s += std::to_string(r.Left);
    s += ",";
    s += std::to_string(r.Top);
    s += ",";
    s += std::to_string(r.Right);
    s += ",";
    s += std::to_string(r.Bottom);
    s += ")";
  }
  return s;
}

}  // namespace

TEST(SeparateObjects, TwoDarkRectanglesOnWhiteGiveTheirExtents) {
  TProcOn t(TwoPhotos());
  const std::vector<TRect> expected{TRect(3, 4, 12, 10), TRect(20, 15, 35, 26)};
  for (int q : {1, 4}) {
    const auto r = t.p.SeparateObjects(q, false);
    EXPECT_TRUE(SameRects(r, expected)) << "quality " << q << ": " << Text(r);
  }
}

TEST(SeparateObjects, BackgroundRangeGivesTheSameExtents) {
  // The two greys bound the background colour: white, 255, falls within 240..255 and both objects
  // are well below it.
  TProcOn t(TwoPhotos());
  const auto r = t.p.SeparateObjects(4, false, Gray(240), Gray(255));
  EXPECT_TRUE(SameRects(r, {TRect(3, 4, 12, 10), TRect(20, 15, 35, 26)})) << Text(r);
}

// The dark columns 0 to 4 touch the left, top and bottom edges, and the extent must reach them
// exactly, up to row 9.
TEST(SeparateObjects, ObjectsTouchingTheEdgeStaySeparateWithTheBackgroundRange) {
  TProcOn t(Make24(20, 10, [](int x, int) { return x <= 4 ? Gray(0) : Gray(255); }));
  const auto r = t.p.SeparateObjects(4, false, Gray(240), Gray(255));
  EXPECT_TRUE(SameRects(r, {TRect(0, 0, 4, 9)})) << Text(r);
}

// The boxes (3, 3, 20, 25) and (17, 12, 24, 16) share columns 17 to 20 although the objects have
// no pixel in common. With merging on, the answer is their union (3, 3, 24, 25); with it off, both
// boxes are kept.
TEST(SeparateObjects, CommonAreasMergeAnOverlappingObject) {
  // An L-shaped object and a square apart from it whose boxes overlap.
  TProcOn t(Make24(40, 30, [](int x, int y) {
    if ((x >= 3 && x <= 20 && y >= 3 && y <= 6) || (x >= 3 && x <= 6 && y >= 3 && y <= 25)) return Gray(0);
    if (x >= 17 && x <= 24 && y >= 12 && y <= 16) return Gray(0);
    return Gray(255);
  }));
  const auto merged = t.p.SeparateObjects(4, true);
  EXPECT_TRUE(SameRects(merged, {TRect(3, 3, 24, 25)})) << Text(merged);
  const auto apart = t.p.SeparateObjects(4, false);
  EXPECT_TRUE(SameRects(apart, {TRect(3, 3, 20, 25), TRect(17, 12, 24, 16)})) << Text(apart);
}

// A plain white picture and a processor with no bitmap attached give the same empty list, so
// callers need no separate check.
TEST(SeparateObjects, NoObjectAnswersAnEmptyList) {
  TProcOn t(Make24(12, 9, [](int, int) { return Gray(255); }));
  EXPECT_TRUE(t.p.SeparateObjects(4, true).empty());
  TDuvarEzProc none;
  none.SetAttachedIEBitmap(nullptr);
  EXPECT_TRUE(none.SeparateObjects(4, true).empty());
}
