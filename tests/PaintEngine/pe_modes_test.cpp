/*
 * Paints single and repeated dabs on a small layer in the various painting modes and compares the
 * resulting colour and alpha bytes with worked values. A test sets the mode and its parameter
 * object on a TDabFixture, then calls StartStroke and Dab, so the settings are in place before the
 * stroke takes them up; selections are put into the context afterwards. Plain strokes are judged
 * by one dab, while strokes started with true are mostly dabbed repeatedly, to show that a pixel
 * approaches a target fixed for the stroke and does not pass it. The untouched 24-bit layer reads
 * 40, 80, 120.
 */
#include <gtest/gtest.h>

#include "imaging/bitmaps/iemask.h"
#include "imaging/view_probe_util.h"
#include "pe_test_util.h"

using petest::TDabFixture;

namespace {

// Arguments run blue, green, red like the bytes of TRGB, the reverse of the RGB colour macro:
// RGB(255, 0, 10) is painted as Rgb(10, 0, 255).
TRGB Rgb(uint8_t b, uint8_t g, uint8_t r) { return TRGB{b, g, r}; }

// A layer differing from a copy only inside the box x1..x2, y1..y2.
bool ChangedOnlyInside(TDabFixture& f, TIEBitmap& before, int x1, int y1, int x2, int y2) {
  for (int y = 0; y < f.Layer.Height(); ++y)
    for (int x = 0; x < f.Layer.Width(); ++x) {
      // Both ends of the box count as inside, so a box whose x2 is below its x1 holds no pixel and
      // the whole layer must then match the copy.
      const bool inside = x >= x1 && x <= x2 && y >= y1 && y <= y2;
      const bool same = f.Px(x, y) == static_cast<TRGB*>(before.GetScanLine(y))[x] &&
                        f.A(x, y) == static_cast<uint8_t*>(before.AlphaChannel()->GetScanLine(y))[x];
      // Inside the box a pixel may differ or not; a caller that needs proof of painting has to
      // check a pixel there itself.
      if (!inside && !same) return false;
    }
  return true;
}

}  // namespace

TEST(DabBox, RadiusZeroCoversOnePixelAndClippingSetsTheBrushOffsets) {
  TDabFixture f;
  f.Paint.SetRadius(0);
  f.Paint.SetMode(pemEraseLayer);
  f.StartStroke();
  f.Dab(5, 6);
  EXPECT_EQ(f.Ctx.xret1, 5);
  EXPECT_EQ(f.Ctx.xret2, 5);
  EXPECT_EQ(f.A(5, 6), 0);
  EXPECT_EQ(f.A(4, 6), 255);
  EXPECT_EQ(f.A(5, 5), 255);
  f.Paint.SetRadius(3);
  f.StartStroke();
  // Radius 3 around (1, 0) would start at (-2, -3). Clipping moves the box to (0, 0), and the
  // brush offsets take up the cut 2 columns and 3 rows, so the brush centre still falls on (1, 0).
  f.Ctx.SetDabBox(1, 0);
  EXPECT_EQ(f.Ctx.xret1, 0);
  EXPECT_EQ(f.Ctx.Brush.OffSetX, 2);
  EXPECT_EQ(f.Ctx.yret1, 0);
  EXPECT_EQ(f.Ctx.Brush.OffSetY, 3);
  // Here the right and bottom edges are cut instead, 18 and 17 both to 15. The left edge, 15 - 3 =
  // 12, lies within the layer, so the offset goes back to 0.
  f.Ctx.SetDabBox(15, 14);
  EXPECT_EQ(f.Ctx.xret2, 15);
  EXPECT_EQ(f.Ctx.yret2, 15);
  EXPECT_EQ(f.Ctx.Brush.OffSetX, 0);
  TIEBitmap before;
  before.Assign(&f.Layer);
  f.Dab(1, 0);
  // Changes may reach x = 3 and y = 2, two pixels from the dab's centre and one less than the
  // radius.
  EXPECT_TRUE(ChangedOnlyInside(f, before, 0, 0, 3, 2));
  EXPECT_EQ(f.A(1, 0), 0);
}

TEST(Erase, TransparenceZeroClearsAlphaAndFullTransparenceChangesNothing) {
  TDabFixture f;
  f.Paint.SetMode(pemEraseLayer);
  f.StartStroke();
  f.Dab(8, 8);
  EXPECT_EQ(f.A(8, 8), 0);
  EXPECT_EQ(f.Px(8, 8), Rgb(40, 80, 120));  // colour untouched
  EXPECT_EQ(f.A(8, 12), 255);               // outside the disc
  TDabFixture g;
  g.Paint.SetMode(pemEraseLayer);
  // Transparence is the share of the old pixel that is kept, so 255 is the neutral end of the
  // range and 0 the full effect.
  g.Paint.SetTransparence(255);
  g.StartStroke();
  g.Dab(8, 8);
  EXPECT_EQ(g.A(8, 8), 255);
  // Transparence 100: alpha A x (255 - 155) / 255.
  TDabFixture h;
  h.Paint.SetMode(pemEraseLayer);
  h.Paint.SetTransparence(100);
  h.StartStroke();
  h.Dab(8, 8);
  EXPECT_EQ(h.A(8, 8), 255 * 100 / 255);
}

TEST(Erase, LayerWithoutAlphaIsLeftAlone) {
  TDabFixture f(16, 16, false);
  f.Paint.SetMode(pemEraseLayer);
  f.StartStroke();
  f.Dab(8, 8);
  // Erasing must neither create an alpha channel nor fall back to changing the colour.
  EXPECT_FALSE(f.Layer.HasAlphaChannel());
  EXPECT_EQ(f.Px(8, 8), Rgb(40, 80, 120));
}

TEST(HistoryRestore, FullWeightCopiesColourAndAlphaExactly) {
  TDabFixture f;
  TIEBitmap hist;
  hist.Allocate(16, 16, ie24RGB);
  hist.Fill(TRGBA{1, 2, 3, 255});
  hist.AlphaChannel()->Fill(77.0);
  f.History.SetHistoryBitmap(&hist);
  f.Paint.SetMode(pemHistory);
  // 200 lies above the history's 77, so the result shows that alpha is replaced and can go down,
  // not merely be raised.
  f.A(8, 8) = 200;
  f.StartStroke();
  f.Dab(8, 8);
  EXPECT_EQ(f.Px(8, 8), Rgb(1, 2, 3));
  EXPECT_EQ(f.A(8, 8), 77);
  EXPECT_EQ(f.Px(0, 0), Rgb(40, 80, 120));
}

TEST(HistoryRestore, AlphaFollowsOnlyWhenBothHaveAnAlphaChannel) {
  TDabFixture f;
  TIEBitmap hist;
  hist.Allocate(16, 16, ie24RGB);
  hist.Fill(TRGBA{1, 2, 3, 255});
  hist.RemoveAlphaChannel();
  f.History.SetHistoryBitmap(&hist);
  f.Paint.SetMode(pemHistory);
  // A partial alpha tells an untouched value from one set to 255, as might happen if a history
  // without alpha were taken as opaque.
  f.A(8, 8) = 100;
  f.StartStroke();
  f.Dab(8, 8);
  EXPECT_EQ(f.Px(8, 8), Rgb(1, 2, 3));
  EXPECT_EQ(f.A(8, 8), 100);
}

TEST(HistoryRestore, BufferedDabsReachTheTargetAndStayThere) {
  TDabFixture f;
  TIEBitmap hist;
  hist.Allocate(16, 16, ie24RGB);
  // Against 40, 80, 120 these values make blue and green rise while red and alpha fall, so the
  // limits below cover both directions of travel.
  hist.Fill(TRGBA{240, 200, 0, 255});
  hist.AlphaChannel()->Fill(0.0);
  f.History.SetHistoryBitmap(&hist);
  f.Paint.SetMode(pemHistory);
  f.Paint.SetTransparence(128);
  f.Paint.SetFeather(100);
  f.Paint.SetRadius(6);
  f.StartStroke(true);
  // Targets: the blend table of Transparence 128 over the original; alpha (0 x 127 + 255 x 128) / 255.
  const uint8_t tb = Blendchannel(40, 240, 128, blmnormal), tg = Blendchannel(80, 200, 128, blmnormal);
  const uint8_t tr = Blendchannel(120, 0, 128, blmnormal);
  for (int i = 0; i < 60; ++i) {
    f.Dab(8, 8);
    const TRGB p = f.Px(8, 8);
    // Checked after every dab, since an overshoot that later dabs corrected would not show in the
    // final values.
    ASSERT_GE(p.b, 40);
    ASSERT_LE(p.b, tb);
    ASSERT_LE(p.r, 120);
    ASSERT_GE(p.r, tr);
    ASSERT_GE(f.A(8, 8), 128);
  }
  // The soft centre (weight 8) stops within the truncation of the blend.
  EXPECT_NEAR(f.Px(8, 8).b, tb, 1);
  EXPECT_NEAR(f.Px(8, 8).g, tg, 1);
  EXPECT_NEAR(f.Px(8, 8).r, tr, 1);
  EXPECT_NEAR(f.A(8, 8), 128, 1);
}

TEST(Erase, BufferedDabsConvergeToTheSessionTarget) {
  TDabFixture f;
  f.Paint.SetMode(pemEraseLayer);
  f.Paint.SetTransparence(200);
  f.Paint.SetFeather(100);
  f.Paint.SetRadius(6);
  f.StartStroke(true);
  int last = 255;
  for (int i = 0; i < 80; ++i) {
    f.Dab(8, 8);
    ASSERT_LE(f.A(8, 8), last);
    ASSERT_GE(f.A(8, 8), 200);  // T = max(0, 255 + 200 - 255)
    last = f.A(8, 8);
  }
  // The target comes from the alpha at the start of the stroke, 255. Worked out anew from the
  // current alpha, it would slip further with more dabs: 200 + 200 - 255 = 145. Unlike the colours
  // of a buffered history stroke, the alpha has to land exactly.
  EXPECT_EQ(f.A(8, 8), 200);
}

TEST(Selection, UnselectedPixelsStayAndHalfSelectedGetAboutHalf) {
  TDabFixture f;
  f.Paint.SetMode(pemEraseLayer);
  f.StartStroke();
  TIEMask mask;
  mask.AllocateBits(16, 16, 8);
  mask.SetRectangle(8, 0, 15, 15, 128);
  f.Ctx.SelMask = &mask;
  f.Ctx.HasSelection = true;
  // The mask bounds end one past the last selected pixel, while SetRectangle takes inclusive
  // corners: columns 8 to 15 become Xmask1 = 8 and Xmask2 = 16.
  f.Ctx.Xmask1 = 8;
  f.Ctx.Ymask1 = 0;
  f.Ctx.Xmask2 = 16;
  f.Ctx.Ymask2 = 16;
  f.Dab(8, 8);
  EXPECT_EQ(f.A(7, 8), 255);
  EXPECT_EQ(f.A(8, 8), 127);  // weight ((255 - 128) x 255 + 0) / 255 = 127
  TDabFixture g;
  g.Paint.SetMode(pemEraseLayer);
  g.StartStroke();
  TIEMask bits;
  bits.AllocateBits(16, 16, 1);
  bits.SetRectangle(8, 8, 8, 8, 1);
  g.Ctx.SelMask = &bits;
  g.Ctx.HasSelection = true;
  // The bounds span the whole layer here, so it is the 1-bit mask alone that must keep (9, 8) and
  // (8, 7) from being erased.
  g.Ctx.Xmask1 = 0;
  g.Ctx.Ymask1 = 0;
  g.Ctx.Xmask2 = 16;
  g.Ctx.Ymask2 = 16;
  g.Dab(8, 8);
  EXPECT_EQ(g.A(8, 8), 0);
  EXPECT_EQ(g.A(9, 8), 255);
  EXPECT_EQ(g.A(8, 7), 255);
}

TEST(ColourMode, DirectDabBlendsTheColourAndRaisesAlpha) {
  TDabFixture f;
  f.Color.SetColor(RGB(255, 0, 10));
  // Starting from alpha 0 makes the rise visible; the layer's usual 255 could not go higher.
  f.A(8, 8) = 0;
  f.StartStroke();
  f.Dab(8, 8);
  EXPECT_EQ(f.Px(8, 8), Rgb(10, 0, 255));
  EXPECT_EQ(f.Px(6, 8), Rgb(10, 0, 255));
  // The expectation is read from the context's own table, so this checks that the dab goes through
  // PaintToAlphaTable rather than which number is stored there.
  EXPECT_EQ(f.A(8, 8), 255 - (*f.Ctx.PaintToAlphaTable)[0][0] * 255 / 255);
  EXPECT_EQ(f.Px(0, 0), Rgb(40, 80, 120));
}

TEST(ColourMode, BufferedDabsNeverPassTheTarget) {
  TDabFixture f;
  f.Color.SetColor(RGB(255, 255, 255));
  f.Paint.SetTransparence(100);
  f.Paint.SetFeather(100);
  f.Paint.SetRadius(6);
  f.StartStroke(true);
  // Blue has the longest way to go, from 40 to 255, and stands for the other channels.
  const uint8_t target = Blendchannel(40, 255, 100, blmnormal);
  uint8_t last = 40;
  for (int i = 0; i < 60; ++i) {
    f.Dab(8, 8);
    ASSERT_GE(f.Px(8, 8).b, last);
    ASSERT_LE(f.Px(8, 8).b, target);
    last = f.Px(8, 8).b;
  }
  EXPECT_NEAR(last, target, 1);
  // A full-strength cell reaches the target exactly, in one dab, and stays there.
  TDabFixture g;
  g.Color.SetColor(RGB(255, 255, 255));
  g.Paint.SetTransparence(100);
  g.StartStroke(true);
  for (int i = 0; i < 3; ++i) {
    g.Dab(8, 8);
    EXPECT_EQ(g.Px(8, 8).b, target);
  }
}

TEST(ColourMode, SelectivitySparesOtherColours) {
  TDabFixture f;
  static_cast<TRGB*>(f.Layer.GetScanLine(8))[10] = TRGB{200, 200, 200};
  f.Paint.Selective = true;
  f.Paint.SetSelTolerance(20);
  f.Color.SetColor(RGB(0, 0, 0));
  // The cursor is set before StartStroke because the reference colour is expected right after it.
  // The exact 40, 80, 120 also shows that the grey pixel two columns away is not averaged in; it
  // differs by 160, 120 and 80, far beyond the tolerance of 20.
  f.Ctx.CurX = 8;
  f.Ctx.CurY = 8;
  f.StartStroke();
  EXPECT_EQ(f.Ctx.Utils.AverageBGRA, (TbeBGRAbytearray{40, 80, 120, 0}));
  f.Dab(8, 8);
  EXPECT_EQ(f.Px(8, 8), Rgb(0, 0, 0));
  EXPECT_EQ(f.Px(10, 8), Rgb(200, 200, 200));
}

TEST(TextureMode, TilesTheTexture) {
  TDabFixture f;
  TIEBitmap tex;
  tex.Allocate(2, 1, ie24RGB);
  static_cast<TRGB*>(tex.GetScanLine(0))[0] = TRGB{1, 1, 1};
  static_cast<TRGB*>(tex.GetScanLine(0))[1] = TRGB{2, 2, 2};
  f.Texture.SetTextureBitmap(&tex);
  f.Paint.SetMode(pemTexture);
  f.StartStroke();
  f.Dab(8, 8);
  // The texture is two pixels wide and one high: columns 8, 9 and 7 modulo 2 pick texels 0, 1 and
  // 1, and any row modulo 1 is row 0.
  EXPECT_EQ(f.Px(8, 8), Rgb(1, 1, 1));
  EXPECT_EQ(f.Px(9, 8), Rgb(2, 2, 2));
  EXPECT_EQ(f.Px(7, 7), Rgb(2, 2, 2));
}

TEST(CloneMode, PixelsWhoseSourceLiesOutsideStay) {
  TDabFixture f;
  TIEBitmap src;
  src.Allocate(4, 4, ie24RGB);
  src.Fill(TRGBA{9, 9, 9, 255});
  f.Cloning.SetSrcIeBitmap(&src);
  // A pixel's source is its own position plus SrcPoint minus TgtPoint, here an offset of (-8, -8).
  f.Cloning.SetSrcPoint(TPoint(0, 0));
  f.Cloning.SetTgtPoint(TPoint(8, 8));
  f.Paint.SetMode(pemClone);
  f.StartStroke();
  f.Dab(8, 8);
  EXPECT_EQ(f.Px(8, 8), Rgb(9, 9, 9));   // source (0, 0)
  EXPECT_EQ(f.Px(10, 9), Rgb(9, 9, 9));  // source (2, 1)
  EXPECT_EQ(f.Px(7, 8), Rgb(40, 80, 120));   // source (-1, 0)
  EXPECT_EQ(f.Px(8, 12), Rgb(40, 80, 120));  // outside the disc
}

TEST(CloneMode, TransparentSourcePixelsDoNotPaint) {
  TDabFixture f;
  TIEBitmap src;
  src.Allocate(16, 16, ie24RGB);
  src.Fill(TRGBA{9, 9, 9, 255});
  src.AlphaChannel()->Fill(255.0);
  // Source and target points are equal, so this transparent pixel lies exactly under the dab's
  // centre, while its neighbour (9, 8) stays opaque and is copied.
  static_cast<uint8_t*>(src.AlphaChannel()->GetScanLine(8))[8] = 0;
  f.Cloning.SetSrcIeBitmap(&src);
  f.Cloning.SetSrcPoint(TPoint(8, 8));
  f.Cloning.SetTgtPoint(TPoint(8, 8));
  f.Paint.SetMode(pemClone);
  f.StartStroke();
  f.Dab(8, 8);
  EXPECT_EQ(f.Px(8, 8), Rgb(40, 80, 120));
  EXPECT_EQ(f.Px(9, 8), Rgb(9, 9, 9));
}

TEST(RestoreLayer, RaisesAlphaAndSkipsOpaquePixels) {
  TDabFixture f;
  f.A(8, 8) = 10;
  f.Paint.SetMode(pemRestoreLayer);
  f.StartStroke();
  f.Dab(8, 8);
  EXPECT_EQ(f.A(8, 8), 255);
  TDabFixture g;
  g.A(8, 8) = 10;
  g.Paint.SetMode(pemRestoreLayer);
  g.Paint.SetTransparence(200);
  g.StartStroke(true);
  // Repeating the dab shows that the target hangs on the alpha at the start of the stroke, 10.
  // Taken from the current alpha it would climb on: 65 - 200 + 255 = 120, and so up to 255.
  for (int i = 0; i < 50; ++i) g.Dab(8, 8);
  EXPECT_EQ(g.A(8, 8), 65);  // T = min(255, 10 - 200 + 255)
}

TEST(ObjectStamp, StrokesChangeNothing) {
  TDabFixture f;
  f.Paint.SetMode(pemObjectStamp);
  TIEBitmap before;
  before.Assign(&f.Layer);
  for (bool buffered : {false, true}) {
    f.StartStroke(buffered);
    f.Dab(8, 8);
  }
  // The box 0, 0, -1, -1 is empty, so every pixel and alpha value must equal the copy.
  EXPECT_TRUE(ChangedOnlyInside(f, before, 0, 0, -1, -1));
}

TEST(PaletteLayer, PaintsItsOneChannel) {
  TDabFixture f(8, 8, true, ie8p);
  f.Color.SetColor(RGB(0, 0, 99));  // channel 0 takes the blue byte
  f.StartStroke();
  EXPECT_EQ(f.Ctx.ShiftBy, 1);
  EXPECT_EQ(f.Ctx.ReadBy, 0);
  f.Dab(4, 4);
  // The layer is read byte by byte, because a TRGB at this place would span three palette pixels.
  EXPECT_EQ(static_cast<uint8_t*>(f.Layer.GetScanLine(4))[4], 99);
}

TEST(DabContext, RefusesOtherPixelFormats) {
  TDabFixture f(8, 8, false, ie8g);
  try {
    f.Ctx.SetLayer(&f.Layer);
    // Reached when SetLayer accepts the format; without it a missing exception would let the test
    // pass.
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Pixel Format not supported");
  }
}

TEST(Selection, SnapshotFromTheViewGatesTheDab) {
  viewtest::TProbeView view(16, 16);
  TDabFixture f;
  f.Paint.SetMode(pemEraseLayer);
  f.StartStroke();
  PeResetSelection(f.Ctx, &view);
  EXPECT_FALSE(f.Ctx.HasSelection);
  EXPECT_EQ(TRect(f.Ctx.Xmask1, f.Ctx.Ymask1, f.Ctx.Xmask2, f.Ctx.Ymask2), TRect(0, 0, 16, 16));
  view.fSelectionMask->AllocateBits(16, 16, 1);
  view.fSelectionMask->SetRectangle(8, 8, 9, 9, 1);
  view.fSel = true;
  // The context keeps its own copy of the bounds, so it is refreshed after the view's selection
  // changes. The inclusive rectangle 8..9 arrives as 8 to 10, with the end exclusive.
  PeResetSelection(f.Ctx, &view);
  ASSERT_TRUE(f.Ctx.HasSelection);
  EXPECT_EQ(TRect(f.Ctx.Xmask1, f.Ctx.Ymask1, f.Ctx.Xmask2, f.Ctx.Ymask2), TRect(8, 8, 10, 10));
  EXPECT_EQ(f.Be.AttachedDuvarEz(), nullptr);
  f.Dab(8, 8);
  EXPECT_EQ(f.A(9, 9), 0);
  EXPECT_EQ(f.A(7, 8), 255);
  EXPECT_EQ(f.A(10, 8), 255);
}

TEST(HistoryRestore, TransparenceWeighsTheHistoryColourAndAlpha) {
  for (Tbeblendmode mode : {blmnormal, blmscreen}) {
    TDabFixture f;
    TIEBitmap hist;
    hist.Allocate(16, 16, ie24RGB);
    hist.Fill(TRGBA{200, 10, 255, 255});
    hist.AlphaChannel()->Fill(0.0);
    f.History.SetHistoryBitmap(&hist);
    f.Paint.SetMode(pemHistory);
    f.Paint.SetBlendMode(mode);
    f.Paint.SetTransparence(100);
    f.StartStroke();
    f.Dab(8, 8);
    EXPECT_EQ(f.Px(8, 8), Rgb(Blendchannel(40, 200, 100, mode), Blendchannel(80, 10, 100, mode),
                              Blendchannel(120, 255, 100, mode)));
    // The history alpha is 0, so what remains is the layer's share, (0 x 155 + 255 x 100) / 255 =
    // 100. It is the same for both blend modes, which act on the colour alone.
    EXPECT_EQ(f.A(8, 8), 255 * 100 / 255);
  }
}
