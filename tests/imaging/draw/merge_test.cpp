// Merges by percentage and through a mask, clearing, cropping to the selection, buffer comparison and the
// nearest palette entry.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/draw/iemerge.h"
#include "platform/graphics/Graphics.h"
#include "imaging/view_probe_util.h"
#include "imaging/tone_test_util.h"

namespace {

std::unique_ptr<TIEBitmap> Solid(TRGB c, int w = 4, int h = 3) {
  return Make24(w, h, [&](int, int) { return c; });
}

// A view of 8 x 6 grey-100 pixels with a rectangular selection x 2..4, y 1..3 (inclusive).
struct TSelView {
  viewtest::TProbeView v;
  // Declared after the view so that it is destroyed first; it is attached to v and must not
  // outlive it.
  TDuvarEzProc p{nullptr};
  explicit TSelView(bool select = true) {
    v.GetIEBitmap()->Fill(TRGBA{100, 100, 100, 255});
    // The mask is allocated in both cases; without a selection it stays unfilled and fSel is
    // false.
    v.fSel = select;
    v.fSelectionMask->AllocateBits(8, 6, 1);
    if (select) v.fSelectionMask->SetRectangle(2, 1, 4, 3, 1);
    p.SetAttachedDuvarEz(&v);
    p.SetUndoLimit(5);
    p.SetUndoLocation(ieMemory);
    p.SetAutoUndo(true);
    p.SetBackground(TColor(0x0000FF));  // red
  }
  TIEBitmap* B() { return v.GetIEBitmap(); }
};

}  // namespace

// The percentage is the share of the image kept, not of the source. At 25: (25 * 100 + 75 * 201) /
// 100 = 175.75, which rounds to 176.
TEST(Merge, PercentOfTheImageKept) {
  struct Case {
    int pcf;
    int expected;
  };
  // 100 and 201: e * 100 + f * 201; at 50: 150.5 -> 150 (halves to even).
  for (const Case& c : {Case{100, 100}, Case{0, 201}, Case{50, 150}, Case{25, 176}}) {
    auto b = Solid(Gray(100));
    auto src = Solid(Gray(201));
    auto p = TDuvarEzProc::CreateFromBitmap(b.get());
    p->Merge(src.get(), c.pcf);
    EXPECT_EQ(b->GetPixels_ie24RGB(3, 2), Gray(c.expected)) << c.pcf;
  }
}

TEST(Merge, SourceIsStretchedOverTheRectangleAndConvertedTo24Bit) {
  auto b = Solid(Gray(0), 4, 2);
  TIEBitmap src(2, 1, ie8g);
  src.SetPixels_ie8(0, 0, 10);
  src.SetPixels_ie8(1, 0, 90);
  // With 0 percent kept the result is purely the source, so each pixel shows which source column
  // was picked. Both target rows read the single source row.
  _Merge(b.get(), &src, 0, 0, 0, 4, 2);
  // Nearest source column of x: Round(x * 2 / 4) -> 0, 0 (0.5 to even), 1, 2 limited to 1.
  EXPECT_EQ(Pixels(*b), (std::vector<TRGB>{Gray(10), Gray(10), Gray(90), Gray(90), Gray(10), Gray(10), Gray(90), Gray(90)}));
}

TEST(Merge, CaptionCarriesThePercentage) {
  TSelView s(false);
  auto src = Solid(Gray(0), 8, 6);
  s.p.Merge(src.get(), 50);
  // Index 0 is the newest undo entry.
  EXPECT_EQ(s.p.UndoCaptions(0), u"Merge 50%");
  EXPECT_EQ(s.B()->GetPixels_ie24RGB(0, 0), Gray(50));
}

// With a TBitmap as the source, one Merge call raises OnFinishWork twice, so a handler must not
// take each event for a separate operation.
TEST(Merge, PlatformBitmapFinishesTwice) {
  auto b = Solid(Gray(100));
  TBitmap src(2, 2, pf24bit);
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  int finished = 0;
  p->OnFinishWork = [&](TObject*) { ++finished; };
  p->Merge(&src, 50);
  EXPECT_EQ(finished, 2);
}

// The mask is the weight of the source: 0 keeps the image, 255 takes the source, and values
// between blend by mask / 255.
TEST(MergeWithMask, MaskPicksBetweenImageAndSource) {
  auto b = Solid(Gray(100), 3, 1);
  auto src = Solid(Gray(200), 3, 1);
  TIEBitmap m(3, 1, ie8g);
  m.SetPixels_ie8(0, 0, 0);
  m.SetPixels_ie8(1, 0, 255);
  m.SetPixels_ie8(2, 0, 128);
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->Merge(src.get(), &m);
  // 128: 100 * (1 - 0.50196) + 0.50196 * 200 = 150.196 -> 150.
  EXPECT_EQ(Pixels(*b), (std::vector<TRGB>{Gray(100), Gray(200), Gray(150)}));
  // A mask of another width is refused as a whole. If it were applied where it fits, pixel (0, 0)
  // would turn to 200 under its 255.
  TIEBitmap small(2, 1, ie8g);
  small.Fill(255.0);
  p->Merge(src.get(), &small);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(100));
}

TEST(Clear, FillsEverythingOrTheSelectionWithTheBackground) {
  TSelView all(false);
  all.p.Clear();
  EXPECT_EQ(all.B()->GetPixels_ie24RGB(7, 5), Rgb(255, 0, 0));
  EXPECT_EQ(all.p.UndoCaptions(0), u"Clear");
  TSelView sel;
  sel.p.ClearSel();
  EXPECT_EQ(sel.B()->GetPixels_ie24RGB(2, 1), Rgb(255, 0, 0));
  EXPECT_EQ(sel.B()->GetPixels_ie24RGB(4, 3), Rgb(255, 0, 0));
  // Column 5 is the first one right of the inclusive selection x 2..4, so an edge off by one would
  // show here.
  EXPECT_EQ(sel.B()->GetPixels_ie24RGB(5, 3), Gray(100));
  EXPECT_EQ(sel.p.UndoCaptions(0), u"Clear Selection");
}

// Both calls record their undo entry even though there is no selection to act on. A caller that
// counts entries therefore sees two, with the crop as the newest.
TEST(Clear, WithoutSelectionClearSelAndCropSelChangeNothingButTakeUndo) {
  TSelView s(false);
  s.p.ClearSel();
  s.p.CropSel(false);
  EXPECT_EQ(s.p.UndoCount(), 2);
  EXPECT_EQ(s.p.UndoCaptions(0), u"Crop to Selection");
  EXPECT_EQ(s.B()->Width(), 8);
  EXPECT_EQ(s.B()->GetPixels_ie24RGB(3, 2), Gray(100));
}

TEST(CropSel, RectangleGivesItsSizeWithoutAlpha) {
  TSelView s;
  // Marks the selection's top left pixel, which has to land at (0, 0) after the crop. The
  // inclusive edges give 4 - 2 + 1 = 3 columns and 3 - 1 + 1 = 3 rows.
  s.B()->SetPixels_ie24RGB(2, 1, Rgb(1, 2, 3));
  s.p.CropSel(false);
  EXPECT_EQ(s.B()->Width(), 3);
  EXPECT_EQ(s.B()->Height(), 3);
  EXPECT_FALSE(s.B()->HasAlphaChannel());
  EXPECT_EQ(s.B()->GetPixels_ie24RGB(0, 0), Rgb(1, 2, 3));
  EXPECT_EQ(s.B()->GetPixels_ie24RGB(2, 2), Gray(100));
}

TEST(CropSel, EllipseCornersTakeTheBackground) {
  TSelView s;
  // The rectangle from the constructor is dropped first; otherwise its pixels would stay selected
  // along with the ellipse.
  s.v.fSelectionMask->Empty();
  s.v.fSelectionMask->AllocateBits(8, 6, 1);
  s.v.fSelectionMask->SetEllipse(4, 3, 6, 6, 1);
  s.p.CropSel(false);
  // The crop is the box around the ellipse. Its corner lies outside the curve and turns red, while
  // the middle keeps the picture's grey.
  const int w = s.B()->Width(), h = s.B()->Height();
  EXPECT_EQ(s.B()->GetPixels_ie24RGB(0, 0), Rgb(255, 0, 0));
  EXPECT_EQ(s.B()->GetPixels_ie24RGB(w / 2, h / 2), Gray(100));
}

// The picture is not cut; the 1-bit mask is widened to an 8-bit alpha, 255 inside and 0 outside.
// The pairs (2, 1) / (1, 1) and (4, 3) / (5, 3) test both sides of the selection's edges.
TEST(CropSel, TransparencyOnlyKeepsTheSizeAndMakesTheMaskTheAlpha) {
  TSelView s;
  s.p.CropSel(true);
  EXPECT_EQ(s.B()->Width(), 8);
  ASSERT_TRUE(s.B()->HasAlphaChannel());
  TIEBitmap* a = s.B()->AlphaChannel();
  EXPECT_EQ(a->PixelFormat(), ie8g);
  EXPECT_EQ(a->GetPixels_ie8(2, 1), 255);
  EXPECT_EQ(a->GetPixels_ie8(1, 1), 0);
  EXPECT_EQ(a->GetPixels_ie8(4, 3), 255);
  EXPECT_EQ(a->GetPixels_ie8(5, 3), 0);
}

TEST(BitmapCompare, PixelBytesFormatAndAlpha) {
  auto a = Solid(Gray(5)), b = Solid(Gray(5));
  EXPECT_TRUE(_BitmapCompareXEx(a.get(), b.get()));
  b->SetPixels_ie24RGB(3, 2, Gray(6));
  EXPECT_FALSE(_BitmapCompareXEx(a.get(), b.get()));
  TIEBitmap g(4, 3, ie8g), g2(4, 3, ie8g);
  g.Fill(5.0);
  g2.Fill(5.0);
  EXPECT_TRUE(_BitmapCompareXEx(&g, &g2));
  // Equal size and grey level are not enough: the pixel formats differ, so the buffers do too.
  EXPECT_FALSE(_BitmapCompareXEx(a.get(), &g));
  g2.AlphaChannel()->Fill(255.0);
  // An alpha channel on one side only makes the pictures unequal, even when it is fully opaque.
  EXPECT_FALSE(_BitmapCompareXEx(&g, &g2));
  g.AlphaChannel()->Fill(255.0);
  EXPECT_TRUE(_BitmapCompareXEx(&g, &g2));
  // With alpha on both sides its values are compared too, so one changed alpha pixel is enough.
  g.AlphaChannel()->SetPixels_ie8(0, 0, 1);
  EXPECT_FALSE(_BitmapCompareXEx(&g, &g2));
}

// Three pixels use the top three bits of the byte, 0xE0. Bit 0x01 is padding and must be ignored,
// while 0x20 belongs to x = 2 and must count.
TEST(BitmapCompare, OneBitRowsCompareOnlyTheirPixels) {
  TIEBitmap a(3, 1, ie1g), b(3, 1, ie1g);
  a.Fill(0.0);
  b.Fill(0.0);
  static_cast<uint8_t*>(b.GetScanLine(0))[0] |= 0x01;  // beyond the third pixel
  EXPECT_TRUE(_BitmapCompareXEx(&a, &b));
  static_cast<uint8_t*>(b.GetScanLine(0))[0] |= 0x20;  // the third pixel
  EXPECT_FALSE(_BitmapCompareXEx(&a, &b));
}

TEST(SimilColor, NearestEntryAndTiesToTheLowerIndex) {
  const TRGB pal[] = {Gray(0), Rgb(10, 0, 0), Rgb(0, 10, 0), Gray(255)};
  // Summed component differences are 10, 8 and 12 for the first three entries, so index 1 wins.
  EXPECT_EQ(_GetSimilColor(pal, 4, Rgb(6, 4, 0)), 1);
  EXPECT_EQ(_GetSimilColor(pal, 4, Rgb(5, 5, 0)), 0);  // 10 from the first three: the first wins
  EXPECT_EQ(_GetSimilColor(pal, 4, Gray(200)), 3);
  // Only the first two entries are searched: 600 against 190 + 200 + 200 = 590, so index 1 wins
  // although entry 3 is closer.
  EXPECT_EQ(_GetSimilColor(pal, 2, Gray(200)), 1);
  // An empty palette also answers 0, so the result alone does not prove that an entry exists.
  EXPECT_EQ(_GetSimilColor(pal, 0, Gray(200)), 0);
}
