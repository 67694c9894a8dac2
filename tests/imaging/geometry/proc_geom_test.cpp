/*
 * Runs resampling, turns, flips, canvas resizes and crops through TDuvarEzProc on an attached
 * bitmap, and checks both the picture and the undo record left behind. Many tests start from a
 * Geo, which ties a numbered picture to a processor with automatic undo, so a pixel's value tells
 * where it came from. Caption and operation code are read from the newest undo entry, so they must
 * be checked before another operation adds its own. Calls that change nothing or are refused must
 * leave the undo count at zero. One test compares the canvas resize with the bitmap's own over
 * many combinations.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/view_probe_util.h"

using namespace viewtest;

namespace {

// Pixel x,y holds x + 10 * y, so in an 8 x 6 picture each value is unique: 57 is column 7 of row
// 5. The bitmap is declared before the processor attached to it and therefore outlives it. The
// finish handler captures this, so a Geo must not be copied or moved.
struct Geo {
  TIEBitmap b;
  TDuvarEzProc p;
  std::vector<std::string> log;
  Geo(int32_t w, int32_t h) : b(w, h, ie24RGB) {
    b.Fill(TRGBA{0, 0, 0, 255});
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) SetPx(&b, x, y, uint8_t(x + 10 * y));
    p.SetAttachedIEBitmap(&b);
    p.SetAutoUndo(true);
    p.SetUndoLimit(10);
    p.SetUndoLocation(ieMemory);
    p.OnFinishWork = [this](TObject*) { log.push_back("finish"); };
  }
  String LastCaption() { return p.UndoCaptions(0); }
  int32_t LastOp() {
    TIEUndoSource s;
    // Stays -1 if the call stores no operation code, so a missing entry can't match an expected
    // one.
    int32_t op = -1;
    p.GetUndoInfo(0, s, op);
    return op;
  }
};

}  // namespace

TEST(ProcGeom, ResampleWithUndo) {
  Geo g(8, 6);
  g.p.Resample(4, 3, rfTriangle, false);
  EXPECT_EQ(g.b.Width(), 4);
  EXPECT_EQ(g.b.Height(), 3);
  EXPECT_EQ(g.LastCaption(), iemsg(385));
  EXPECT_EQ(g.LastOp(), 82);
  EXPECT_EQ(g.log.size(), 2u);  // ResampleTo and Resample both finish
  EXPECT_TRUE(g.p.Undo(false));
  EXPECT_EQ(g.b.Width(), 8);
  // Same size, or sizes that resample nothing: no snapshot, no change.
  g.p.ClearAllUndo();
  g.p.Resample(8, 6);
  g.p.Resample(-2, -3);
  EXPECT_EQ(g.p.UndoCount(), 0);
  EXPECT_EQ(g.b.Width(), 8);
  g.p.Resample(0.5);
  EXPECT_EQ(g.b.Width(), 4);
  EXPECT_EQ(g.b.Height(), 3);
  EXPECT_THROW(g.p.Resample(1e12), EIEException);  // absurd factor: refused
  EXPECT_EQ(g.b.Width(), 4);
}

TEST(ProcGeom, ResampleToLeavesTheBufferAlone) {
  Geo g(8, 6);
  TIEBitmap t;
  // A height of -1 is worked out from the proportions: 16 * 6 / 8 = 12.
  g.p.ResampleTo(&t, 16, -1, rfNone, false);
  EXPECT_EQ(t.Width(), 16);
  EXPECT_EQ(t.Height(), 12);
  EXPECT_EQ(g.b.Width(), 8);
  EXPECT_EQ(g.p.UndoCount(), 0);
}

TEST(ProcGeom, RotateAndFlipCaptions) {
  Geo g(8, 6);
  g.p.Rotate(90, ierFast, -1);
  EXPECT_EQ(g.b.Width(), 6);
  EXPECT_EQ(g.b.Height(), 8);
  EXPECT_EQ(g.LastCaption(), iemsg(79) + u" -90\u00B0");  // the display angle
  EXPECT_EQ(g.LastOp(), 84);
  // Turning by zero takes no snapshot, so the count remains at the one entry of the quarter turn.
  g.p.Rotate(0, ierFast, -1);
  EXPECT_EQ(g.p.UndoCount(), 1);

  Geo f(8, 6);
  f.p.Flip(fdHorizontal);
  EXPECT_EQ(Px(&f.b, 0, 0).r, 7);
  EXPECT_EQ(f.LastCaption(), iemsg(80) + u" " + iemsg(81));
  EXPECT_EQ(f.LastOp(), 48);
  f.p.Flip(fdVertical);
  // The second flip works on the result of the first: the corner now comes from column 7 of row 5,
  // which is 7 + 50 = 57.
  EXPECT_EQ(Px(&f.b, 0, 0).r, 57);
  EXPECT_EQ(f.LastCaption(), iemsg(80) + u" " + iemsg(82));
  EXPECT_EQ(f.LastOp(), 49);
}

TEST(ProcGeom, CanvasResize) {
  Geo g(4, 4);
  g.p.SetBackground(0x0000FF);  // red
  // The bitmap has no alpha channel yet; a fill alpha below 255 makes one, with old pixels opaque.
  // Four added columns are split two and two, so old column 0 moves to x = 2.
  g.p.ImageResize(8, 4, iehCenter, ievCenter, 0);
  EXPECT_EQ(g.b.Width(), 8);
  EXPECT_EQ(g.LastCaption(), u"Resize Canvas to 8x4");
  EXPECT_EQ(g.LastOp(), 83);
  ASSERT_TRUE(g.b.HasAlphaChannel());
  EXPECT_EQ(static_cast<uint8_t*>(g.b.AlphaChannel()->GetScanLine(0))[0], 0);
  EXPECT_EQ(static_cast<uint8_t*>(g.b.AlphaChannel()->GetScanLine(0))[2], 255);
  EXPECT_EQ(Px(&g.b, 0, 0).r, 255);
  EXPECT_EQ(Px(&g.b, 2, 0).r, 0);

  // This overload takes counts for the left, top, right and bottom sides, yet the caption names
  // the resulting size, 8 + 3 = 11 wide.
  g.p.ImageResize(0, 0, 3, 0, 255);
  EXPECT_EQ(g.b.Width(), 11);
  EXPECT_EQ(g.LastCaption(), u"Resize Canvas to 11x4");

  // A 1 x 1 picture is cleared to the background before it grows.
  TIEBitmap one(1, 1, ie24RGB);
  SetPx(&one, 0, 0, 9);
  TDuvarEzProc q;
  q.SetAttachedIEBitmap(&one);
  q.SetBackground(0xFFFFFF);
  q.ImageResize(3, 2, iehLeft, ievTop, 255);
  EXPECT_EQ(one.Width(), 3);
  EXPECT_EQ(Px(&one, 0, 0).r, 255);
}

// The canvas made beside the picture holds what the buffer's own canvas resize gives, in every
// alignment, growing and shrinking, with and without an alpha channel, in 24-bit, palette and 1-bit.
TEST(ProcGeom, CanvasResizeGivesWhatTheBuffersResizeGives) {
  // The 9 x 8 picture grows by 4 or shrinks by 3 in each direction. The odd difference makes
  // centring round, and nine columns put one pixel of a one-bit row into a second byte.
  for (TIEPixelFormat pf : {ie24RGB, ie8p, ie1g})
    for (int alpha = 0; alpha < 3; ++alpha)  // none, the picture's own, made by a fill alpha below 255
      for (int32_t nw : {6, 13})
        for (int32_t nh : {5, 12})
          for (TIEHAlign ha : {iehLeft, iehCenter, iehRight})
            for (TIEVAlign va : {ievTop, ievCenter, ievBottom})
              for (int sides = 0; sides < 2; ++sides) {
                auto make = [&](TIEBitmap& b) {
                  b.Allocate(9, 8, pf);
                  for (int32_t y = 0; y < 8; ++y)
                    for (int32_t x = 0; x < 9; ++x) {
                      if (pf == ie1g)
                        b.SetPixels_ie1g(x, y, (x * 3 + y) % 4 == 0);
                      else if (pf == ie8p)
                        static_cast<uint8_t*>(b.GetScanLine(y))[x] = uint8_t(x * 7 + y);
                      else
                        b.SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 20), uint8_t(y * 30), uint8_t(x ^ y)});
                    }
                  if (alpha == 1)
                    for (int32_t y = 0; y < 8; ++y)
                      for (int32_t x = 0; x < 9; ++x)
                        static_cast<uint8_t*>(b.AlphaChannel()->GetScanLine(y))[x] = uint8_t(x * 25 + y);
                };
                const int32_t fill = alpha == 2 ? 40 : 255;
                TIEBitmap expected, picture;
                make(expected);
                make(picture);
                // ImageResize makes a missing channel itself when the fill alpha is below 255. For
                // the direct Resize it is made beforehand, so that both results have one to
                // compare.
                if (fill < 255) expected.GetAlphaChannel();
                TDuvarEzProc p;
                p.SetAttachedIEBitmap(&picture);
                // ImageResize has no background parameter and uses this setting, so it must match
                // bk. For one-bit pictures it is the pixel value 1, not a colour.
                p.SetBackground(pf == ie1g ? 1 : 0x3050A0);
                const double bk = pf == ie1g ? 1 : double(0x3050A0);
                if (sides) {
                  // Cuts and additions are mixed in one call. For 6 and 5 the sides are -3, -2, 2
                  // and -1, giving 9 - 3 + 2 = 8 by 8 - 2 - 1 = 5.
                  expected.Resize(nw - 9, -2, 2, nh - 6, bk, fill);
                  p.ImageResize(nw - 9, -2, 2, nh - 6, fill);
                } else {
                  expected.Resize(nw, nh, bk, fill, ha, va);
                  p.ImageResize(nw, nh, ha, va, fill);
                }
                const std::string what = std::to_string(int(pf)) + " alpha " + std::to_string(alpha) + " " +
                                         std::to_string(nw) + "x" + std::to_string(nh) + " " +
                                         std::to_string(int(ha)) + std::to_string(int(va)) + " sides " +
                                         std::to_string(sides);
                ASSERT_EQ(picture.Width(), expected.Width()) << what;
                ASSERT_EQ(picture.Height(), expected.Height()) << what;
                ASSERT_EQ(picture.HasAlphaChannel(), expected.HasAlphaChannel()) << what;
                for (int32_t y = 0; y < picture.Height(); ++y)
                  for (int32_t x = 0; x < picture.Width(); ++x) {
                    // Palette pictures are compared by index, so a different entry with the same
                    // colour would still fail.
                    const int32_t got = pf == ie1g   ? picture.GetPixels_ie1g(x, y)
                                        : pf == ie8p ? static_cast<uint8_t*>(picture.GetScanLine(y))[x]
                                                     : TRGB2TColor(picture.GetPixels_ie24RGB(x, y));
                    const int32_t want = pf == ie1g   ? expected.GetPixels_ie1g(x, y)
                                         : pf == ie8p ? static_cast<uint8_t*>(expected.GetScanLine(y))[x]
                                                      : TRGB2TColor(expected.GetPixels_ie24RGB(x, y));
                    ASSERT_EQ(got, want) << what << " " << x << "," << y;
                    const int32_t a = expected.HasAlphaChannel() ? picture.GetAlpha(x, y) - expected.GetAlpha(x, y) : 0;
                    ASSERT_EQ(a, 0) << what << " alpha " << x << "," << y;
                  }
                if (sides) break;
              }
}

TEST(ProcGeom, Crops) {
  Geo g(8, 6);
  g.p.Crop(0, 0, 7, 5);
  g.p.Crop(5, 1, 2, 3);
  EXPECT_EQ(g.p.UndoCount(), 0);
  // Inclusive corners give 3 x 3, and the new first pixel is the old 2,1 with value 2 + 10 = 12.
  g.p.Crop(TRect(2, 1, 4, 3));
  EXPECT_EQ(g.b.Width(), 3);
  EXPECT_EQ(g.b.Height(), 3);
  EXPECT_EQ(Px(&g.b, 0, 0).r, 12);
  EXPECT_EQ(g.LastCaption(), iemsg(440));
  EXPECT_EQ(g.LastOp(), 38);

  Geo r(8, 6);
  r.p.Crop(TRect(1, 1, 4, 3), 0.0, ierFast);
  EXPECT_EQ(r.b.Width(), 4);
  EXPECT_EQ(r.b.Height(), 3);
  EXPECT_EQ(Px(&r.b, 0, 0).r, 11);

  Geo q(8, 6);
  // A perspective crop needs four corners; three are ignored without an error or an undo entry.
  const std::vector<TIE2DPoint> bad{{0, 0}, {3, 0}, {3, 3}};
  q.p.Crop(std::span<const TIE2DPoint>(bad));
  EXPECT_EQ(q.p.UndoCount(), 0);
  const std::vector<TIE2DPoint> quad{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  q.p.Crop(std::span<const TIE2DPoint>(quad));
  EXPECT_EQ(q.p.UndoCount(), 1);
  EXPECT_GT(q.b.Width(), 0);
}

TEST(ProcGeom, AutoCrops) {
  TIEBitmap b(8, 6, ie24RGB);
  b.Fill(TRGBA{255, 255, 255, 255});
  for (int y = 2; y <= 3; ++y)
    for (int x = 3; x <= 5; ++x) SetPx(&b, x, y, 0);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  // With false the rectangle is only reported and the picture keeps its size; with true, below, it
  // is cropped as well.
  const TRect r = p.AutoCrop(0, TColor(0xFFFFFF), false);
  EXPECT_EQ(r, TRect(3, 2, 5, 3));
  EXPECT_EQ(b.Width(), 8);
  p.AutoCrop(0, TRGB{255, 255, 255}, true);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 2);
  // The crop has left a 3 x 2 picture that is black throughout. Its answer here is an empty
  // rectangle, with right and bottom at -1.
  EXPECT_EQ(p.AutoCrop2(0, true), TRect(0, 0, -1, -1));
  TDuvarEzProc none;
  none.SetAttachedIEBitmap(nullptr);
  EXPECT_THROW(none.AutoCrop(0, TColor(0), false), EIEException);
}

TEST(ProcGeom, ViewSelectionIsIgnored) {
  TProbeView v;
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  // Marks a small selection in the view. Resampling must still take the whole picture, and the
  // view is told once of the update and once of the changed image.
  v.fSel = true;
  v.fSelectionMask->AllocateBits(8, 6, 1);
  v.fSelectionMask->SetRectangle(1, 1, 2, 2, 1);
  p.Resample(16, 12);
  EXPECT_EQ(v.GetIEBitmap()->Width(), 16);
  EXPECT_EQ(v.Log, (std::vector<std::string>{"update", "imagechange"}));
}

// Sizes beyond the pixel limit are refused at once with an error: the picture stays, and no undo entry
// is taken.
TEST(ProcGeom, SizesAboveThePixelLimitAreRefusedBeforeTheSnapshot) {
  Geo g(37, 23);
  EXPECT_THROW(g.p.ImageResize(INT32_MAX, INT32_MAX, iehLeft, ievTop, 255), EIEException);
  // 37 + INT32_MAX - 100 still fits 32 bits, so it is the size itself that has to be refused here,
  // not an overflowed sum.
  EXPECT_THROW(g.p.ImageResize(0, 0, INT32_MAX - 100, INT32_MAX - 100, 255), EIEException);
  EXPECT_THROW(g.p.Resample(100000, 100000, rfTriangle, false), EIEException);
  // The inclusive width is 2 to the power of 32, more than 32 bits can hold. Unlike the resizes
  // above, these crops return without raising an error.
  g.p.Crop(TRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 0.0, ierFast);
  g.p.Crop(TRect(INT32_MIN, 0, INT32_MAX, 5), 30.0, ierFast);
  EXPECT_EQ(g.b.Width(), 37);
  EXPECT_EQ(g.b.Height(), 23);
  EXPECT_EQ(g.p.UndoCount(), 0);
  EXPECT_EQ(Px(&g.b, 5, 2).r, 25);

  TIEBitmap b;
  // At this level a refusal is no exception: Allocate returns false, and Resize simply leaves the
  // bitmap as it is.
  EXPECT_FALSE(b.Allocate(1, INT32_MAX, ie48RGB));
  ASSERT_TRUE(b.Allocate(3, 2, ie8g));
  EXPECT_FALSE(b.Allocate(INT32_MAX, INT32_MAX, ie24RGB));
  EXPECT_EQ(b.Width(), 3);  // refused before the old pixels are freed
  b.Resize(INT32_MAX, 2, 0.0, 255, iehLeft, ievTop);
  b.Resize(0, 0, INT32_MAX - 10, 0, 0.0, 255);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 2);
}

// A buffer below 2 x 2 grows through a fill of an empty buffer; an empty buffer's alpha channel is made
// the same way.
TEST(ProcGeom, TinyAndEmptyBuffersFillSafely) {
  Geo g(1, 1);
  g.p.ImageResize(3, 2, iehLeft, ievTop, 255);
  EXPECT_EQ(g.b.Width(), 3);
  EXPECT_EQ(g.b.Height(), 2);
  for (TIEPixelFormat pf : {ie1g, ie8g, ie24RGB}) {
    TIEBitmap e;
    // Zero width and height still fix the pixel format, and the alpha channel must exist even
    // though it has no pixels.
    e.Allocate(0, 0, pf);
    e.Fill(255.0);
    EXPECT_NE(e.GetAlphaChannel(), nullptr);
    EXPECT_EQ(e.Width(), 0);
  }
}
