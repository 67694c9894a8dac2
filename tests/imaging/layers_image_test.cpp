/*
 * Checks image layers by building, copying, clearing, cropping, painting, loading and exporting
 * them, then reading back sizes, positions and single pixels. Many of the painting tests use
 * TPaintFixture, which puts a 4 x 3 picture over an 8 x 6 layer 0 at a chosen zoom; a test adjusts
 * the layer, calls Paint and looks at dest. The view's Log collects what the view is told, so
 * tests clear it after set-up when painting itself must add nothing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "imaging/extras/iesvg.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "layer_test_util.h"

using namespace layertest;
using viewtest::TProbeView;

namespace {

// The factor enlarges the bitmap and not the displayed size: 300 x 200 at 2.0 gives 600 x 400
// pixels, still shown at 300 x 200.
TEST(ImageLayer, RenderedFromAnotherKindAtAQualityFactor) {
  TSolidLayer shape(nullptr, 300, 200, Rgb(0, 128, 0));
  TIEImageLayer twice(nullptr, &shape, 2.0, false);
  EXPECT_EQ(twice.GetBitmap()->Width(), 600);
  EXPECT_EQ(twice.GetBitmap()->Height(), 400);
  EXPECT_EQ(twice.Width(), 300);
  EXPECT_EQ(twice.Height(), 200);
  EXPECT_EQ(Pixel(twice.GetBitmap(), 599, 399), Rgb(0, 128, 0));
  EXPECT_EQ(twice.BorderColor(), clNone);

  // The new layer takes the source's position but not its rotation, and the drawing stays unturned
  // at 300 pixels. WidthD() of 0 means that no width is stored and the bitmap's applies.
  shape.SetRotate(30);
  shape.SetPosX(12);
  TIEImageLayer once(nullptr, &shape, 1.0, true);  // opaque: cropping changes nothing
  EXPECT_EQ(once.GetBitmap()->Width(), 300);
  EXPECT_EQ(once.WidthD(), 0);
  EXPECT_EQ(once.Rotate(), 0);
  EXPECT_EQ(once.PosX(), 12);
}

TEST(ImageLayer, TemplateBitmapGivesSizeAndFormatOrIsTaken) {
  TIEBitmap tmpl(12, 7, ie8g);
  // With false the template only lends its size and format. It lives on the stack, so a layer that
  // took it would delete memory it must not free.
  TIEImageLayer shaped(nullptr, &tmpl, false);
  EXPECT_NE(shaped.GetBitmap(), &tmpl);
  EXPECT_EQ(shaped.GetBitmap()->Width(), 12);
  EXPECT_EQ(shaped.GetBitmap()->PixelFormat(), ie8g);
  auto* own = new TIEBitmap(3, 3, ie24RGB);
  TIEImageLayer taking(nullptr, own, true);
  EXPECT_EQ(taking.GetBitmap(), own);  // freed with the layer
}

// 400 x 100 fitted into 200 x 200 becomes 200 x 50, leaving (200 - 50) / 2 = 75 white rows above
// and below: the picture fills rows 75 to 124.
TEST(ImageLayer, CopyWithDisplayAspectCentresOnWhite) {
  auto l = SolidImage(nullptr, 400, 100, Rgb(10, 20, 30), 255);
  TIEBitmap* dest = nullptr;
  l->CopyToBitmap(dest, 200, 200, false, true);
  std::unique_ptr<TIEBitmap> owned(dest);
  ASSERT_NE(dest, nullptr);
  EXPECT_EQ(dest->Width(), 200);
  EXPECT_EQ(dest->Height(), 200);
  EXPECT_FALSE(dest->HasAlphaChannel());
  EXPECT_EQ(Pixel(dest, 100, 74), Rgb(255, 255, 255));
  EXPECT_EQ(Pixel(dest, 100, 75), Rgb(10, 20, 30));
  EXPECT_EQ(Pixel(dest, 0, 124), Rgb(10, 20, 30));
  EXPECT_EQ(Pixel(dest, 199, 125), Rgb(255, 255, 255));

  // Without the display aspect the copy is stretched; sizes below 1 are the bitmap's.
  l->CopyToBitmap(dest, 50, 0, true, false);
  EXPECT_EQ(dest->Width(), 50);
  EXPECT_EQ(dest->Height(), 100);
  EXPECT_TRUE(dest->HasAlphaChannel());
}

TEST(ImageLayer, ClearMakesOnePixelAtOneOne) {
  TProbeView v;
  TIEImageLayer* l = static_cast<TIEImageLayer*>(v.Layers(viewtest::AddLayer(v, SolidImage(&v, 30, 20, Rgb(1, 2, 3), 50))));
  l->SetPosX(40);
  l->SetWidth(90);
  // Besides the alpha channel, this drops the stored width of 90 and moves the layer to (1, 1).
  // The 5-wide clear below leaves PosX at 40, so not every clear moves the layer.
  l->Clear(clWhite, 1, 1);
  EXPECT_EQ(l->GetBitmap()->Width(), 1);
  EXPECT_EQ(l->GetBitmap()->Height(), 1);
  EXPECT_FALSE(l->GetBitmap()->HasAlphaChannel());
  EXPECT_EQ(Pixel(l->GetBitmap(), 0, 0), Rgb(255, 255, 255));
  EXPECT_EQ(l->PosX(), 1);
  EXPECT_EQ(l->PosY(), 1);
  EXPECT_EQ(l->WidthD(), 0);
  l->SetPosX(40);
  l->Clear(clRed, 5, 0);
  EXPECT_EQ(l->GetBitmap()->Width(), 5);
  EXPECT_EQ(l->PosX(), 40);
  EXPECT_EQ(l->PosY(), 1);
}

TEST(ImageLayer, CropAlphaKeepsTheCentre) {
  // Opaque everywhere: nothing to crop.
  auto opaque = SolidImage(nullptr, 10, 10, Rgb(5, 5, 5), 255);
  opaque->SetPosX(3);
  EXPECT_FALSE(opaque->CropAlpha());
  EXPECT_EQ(opaque->GetBitmap()->Width(), 10);
  EXPECT_EQ(opaque->PosX(), 3);
  auto clear = SolidImage(nullptr, 10, 10, Rgb(5, 5, 5), 0);
  // With alpha 0 everywhere there is no visible box to crop to, so the call reports false here
  // too.
  EXPECT_FALSE(clear->CropAlpha());

  // FillRect includes both corners, so columns 2 to 5 and rows 3 to 4 remain. A stored width of 20
  // shows 10 pixels at double size, so the four left are stored as 4 * 20 / 10 = 8; a stored 0
  // stays 0.
  for (double stored : {0.0, 20.0}) {
    auto l = SolidImage(nullptr, 10, 10, Rgb(5, 5, 5), 0);
    l->GetBitmap()->AlphaChannel()->FillRect(2, 3, 5, 4, 255);  // a 4 x 2 block
    l->fResizedWidth = stored;
    ASSERT_TRUE(l->CropAlpha());
    EXPECT_EQ(l->GetBitmap()->Width(), 4);
    EXPECT_EQ(l->GetBitmap()->Height(), 2);
    EXPECT_EQ(l->PosX(), stored == 0 ? 3 : 6);
    EXPECT_EQ(l->PosY(), 4);
    EXPECT_EQ(l->WidthD(), stored == 0 ? 0 : 8);
  }
}

// A 40 x 30 grey back buffer with layer 0 (8 x 6, not drawn here) and the layer under test at index 1.
struct TPaintFixture {
  TProbeView v{8, 6};
  TIEImageLayer* l;
  TIEBitmap dest{40, 30, ie24RGB};
  explicit TPaintFixture(double zoom) {
    viewtest::ZoomAtOrigin(v, zoom);
    l = static_cast<TIEImageLayer*>(v.Layers(viewtest::AddLayer(v, SolidImage(&v, 4, 3, Rgb(200, 100, 50)))));
    l->SetPosX(2);
    l->SetPosY(1);
    dest.Fill(TRGBA{100, 100, 100, 255});
    // Drops whatever the set-up logged, so that later entries come from the test's own calls.
    v.Log.clear();
  }
  // The area passed stays 8 x 6 at either zoom, although at zoom 200 the picture reaches column 11
  // and row 7 of dest.
  void Paint() {
    l->PaintTo(&dest, 1, nullptr, nullptr, nullptr, 0, 0, 8, 6, 0, 0, 8, 6, true, false, rfNone, ierNone, false);
  }
};

// The picture spans (2, 1) to (6, 4), right and bottom excluded: columns 2 to 5 and rows 1 to 3 at
// zoom 100, columns 4 to 11 and rows 2 to 7 at zoom 200.
TEST(ImageLayer, PaintsAtItsPlaceAtZoom100And200) {
  for (double zoom : {100.0, 200.0}) {
    TPaintFixture f(zoom);
    f.Paint();
    const int z = static_cast<int>(zoom / 100);
    EXPECT_EQ(Pixel(&f.dest, 2 * z, 1 * z), Rgb(200, 100, 50)) << zoom;
    EXPECT_EQ(Pixel(&f.dest, 6 * z - 1, 4 * z - 1), Rgb(200, 100, 50)) << zoom;
    EXPECT_EQ(Pixel(&f.dest, 6 * z, 2 * z), Rgb(100, 100, 100)) << zoom;
    EXPECT_EQ(Pixel(&f.dest, 2 * z - 1, 2 * z), Rgb(100, 100, 100)) << zoom;
    EXPECT_EQ(f.l->ClientAreaBox(), TRect(2 * z, z, 6 * z, 4 * z));
    EXPECT_EQ(f.l->DrawingInfo().WidthDst, 4 * z);
    EXPECT_EQ(f.l->DrawingInfo().WidthSrc, 4);
    EXPECT_TRUE(f.v.Log.empty());  // painting changes nothing
  }
}

TEST(ImageLayer, BorderIsDrawnAtScreenWidth) {
  for (double zoom : {100.0, 200.0}) {
    TPaintFixture f(zoom);
    f.l->SetBorderColor(clRed);
    f.v.Log.clear();
    f.Paint();
    const int z = static_cast<int>(zoom / 100);
    // On the middle row: the border's columns at the picture's left edge and just right of it (a pen of
    // two pixels at zoom 200 is centred one pixel in), the picture between them, grey beyond.
    EXPECT_EQ(Pixel(&f.dest, 3 * z - 1, 2 * z), Rgb(255, 0, 0)) << zoom;
    EXPECT_EQ(Pixel(&f.dest, 5 * z + 1, 2 * z), Rgb(255, 0, 0)) << zoom;
    EXPECT_EQ(Pixel(&f.dest, 4 * z, 2 * z), Rgb(200, 100, 50)) << zoom;
    EXPECT_EQ(Pixel(&f.dest, 8 * z, 2 * z), Rgb(100, 100, 100)) << zoom;
  }
}

struct TBlendCase {
  const char* Name;
  double Opacity;
  int Transparency;
  TIERenderOperation Op;
  int Alpha;
  TRGB Expected;
};
class ImageLayerBlend : public testing::TestWithParam<TBlendCase> {};

TEST_P(ImageLayerBlend, ComposesOverTheLayersBelow) {
  const TBlendCase& c = GetParam();
  TPaintFixture f(100);
  f.l->SetOpacity(c.Opacity);
  f.l->SetTransparency(c.Transparency);
  f.l->SetOperation(c.Op);
  // The fixture's picture has no alpha channel and this call makes one, so cases with -1 must skip
  // it.
  if (c.Alpha >= 0) f.l->GetBitmap()->AlphaChannel()->Fill(static_cast<double>(c.Alpha));
  f.Paint();
  EXPECT_EQ(Pixel(&f.dest, 3, 2), c.Expected);
}

// Over the grey of 100, multiply gives 200 * 100 / 255 = 78.4, then 39.2 and 19.6, each cut to a
// whole number. The red of 149 at half opacity fits a weight of 127 in 255: 100 + 100 * 127 / 255
// = 149.8, cut as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageLayerBlend,
    testing::Values(TBlendCase{"opaque", 1.0, 255, ielNormal, -1, Rgb(200, 100, 50)},
                    TBlendCase{"half_opacity", 0.5, 255, ielNormal, -1, Rgb(149, 100, 75)},
                    TBlendCase{"transparency_0", 1.0, 0, ielNormal, -1, Rgb(100, 100, 100)},
                    TBlendCase{"alpha_0", 1.0, 255, ielNormal, 0, Rgb(100, 100, 100)},
                    TBlendCase{"multiply", 1.0, 255, ielMul, -1, Rgb(78, 39, 19)}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ImageLayer, RotatedLayerReportsItsOwnGeometryAfterPainting) {
  for (TIEAntialiasMode mode : {ierFast, ierBilinear}) {
    TProbeView v{200, 200};
    auto* l = static_cast<TIEImageLayer*>(v.Layers(viewtest::AddLayer(v, SolidImage(&v, 100, 50, Rgb(0, 0, 255)))));
    l->SetPosX(50);
    l->SetPosY(60);
    l->SetRotate(90);
    v.Log.clear();
    TIEBitmap dest(200, 200, ie24RGB);
    dest.Fill(TRGBA{0, 0, 0, 255});
    l->PaintTo(&dest, 1, nullptr, nullptr, nullptr, 0, 0, 200, 200, 0, 0, 200, 200, true, false, rfNone, mode, false);
    // Painting must not leave the turned geometry in the layer's own position and size; only
    // DrawingInfo and ClientAreaBox report it.
    EXPECT_EQ(l->PosX(), 50);
    EXPECT_EQ(l->PosY(), 60);
    EXPECT_EQ(l->WidthD(), 0);
    EXPECT_EQ(l->Width(), 100);
    EXPECT_TRUE(v.Log.empty());
    // Turned about its centre (100, 85): a 50 x 100 box from (75, 35).
    const TPoint* c = l->DrawingInfo().RotatedDest;
    EXPECT_EQ(l->ClientAreaBox(), TRect(75, 35, 125, 135));
    // Corners run clockwise from the unturned top left, and positive angles turn anticlockwise:
    // (50, 60), 50 left of and 25 above the centre, lands 25 left of and 50 below it.
    EXPECT_EQ(c[0], TPoint(75, 135));
    EXPECT_EQ(c[1], TPoint(76, 35));  // the corner rotation rounds a hair off the exact turn
    EXPECT_EQ(c[2], TPoint(125, 35));
    EXPECT_EQ(c[3], TPoint(124, 135));
    EXPECT_EQ(Pixel(&dest, 100, 85), Rgb(0, 0, 255));
    EXPECT_EQ(Pixel(&dest, 60, 85), Rgb(0, 0, 0));   // left of the turned box
    EXPECT_EQ(Pixel(&dest, 100, 140), Rgb(0, 0, 0));  // below it
  }
}

TEST(ImageLayer, EmptyLayerIsNotDrawn) {
  TProbeView v;
  auto* l = static_cast<TIEImageLayer*>(v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v))));
  TIEBitmap dest(10, 10, ie24RGB);
  dest.Fill(TRGBA{7, 7, 7, 255});
  l->PaintTo(&dest, 1, nullptr, nullptr, nullptr, 0, 0, 8, 6, 0, 0, 8, 6, true, false, rfNone, ierNone, false);
  EXPECT_EQ(Pixel(&dest, 0, 0), Rgb(7, 7, 7));
}

TEST(ImageLayer, FeatheringGoesOnACopy) {
  TPaintFixture f(100);
  f.l->Clear(clWhite, 12, 12);
  // Must follow Clear, which drops the alpha channel. The 255s show afterwards whether painting
  // altered the layer's own bitmap.
  f.l->GetBitmap()->AlphaChannel()->Fill(255.0);
  f.l->SetPosX(10);
  f.l->SetPosY(10);
  f.l->SetAlphaEdgeFeathering(4);
  f.dest.Fill(TRGBA{0, 0, 0, 255});
  f.Paint();
  EXPECT_EQ(f.l->GetBitmap()->GetAlpha(0, 0), 255);
  EXPECT_EQ(f.l->GetBitmap()->GetAlpha(0, 6), 255);
  EXPECT_LT(Pixel(&f.dest, 10, 16).r, 255);  // the edge fades
  // The layer covers 10 to 21 both ways, so this pixel is at least five from each edge, beyond the
  // feathering of 4.
  EXPECT_EQ(Pixel(&f.dest, 16, 16), Rgb(255, 255, 255));
}

TEST(ImageLayer, CachedDrawingOfOtherKindsStaysPlain) {
  TProbeView v{40, 40};
  v.SetLayersCaching(-1);
  viewtest::ZoomAtOrigin(v, 100);
  auto* s = static_cast<TSolidLayer*>(v.Layers(viewtest::AddLayer(v, std::make_unique<TSolidLayer>(&v, 10, 10, Rgb(0, 0, 200)))));
  s->SetPosX(5);
  s->SetAntiAlias(false);
  s->SetAlphaEdgeFeathering(3);
  TIEBitmap dest(40, 40, ie24RGB);
  dest.Fill(TRGBA{0, 0, 0, 255});
  s->PaintTo(&dest, 1, nullptr, nullptr, nullptr, 0, 0, 40, 40, 0, 0, 40, 40, true, false, rfNone, ierNone, false);
  ASSERT_NE(s->fLayerCacheBitmap, nullptr);
  EXPECT_TRUE(s->fLayerCacheValid);
  // The cache holds the drawing without its feathering: the corner is opaque here, while the left
  // edge in dest is dimmed.
  EXPECT_EQ(s->fLayerCacheBitmap->GetAlpha(0, 0), 255);
  EXPECT_EQ(s->Draws, 1);
  s->PaintTo(&dest, 1, nullptr, nullptr, nullptr, 0, 0, 40, 40, 0, 0, 40, 40, true, false, rfNone, ierNone, false);
  EXPECT_EQ(s->Draws, 1);  // drawn from the cache
  EXPECT_EQ(Pixel(&dest, 10, 5), Rgb(0, 0, 200));
  EXPECT_LT(Pixel(&dest, 5, 5).b, 200);
}

TEST(ImageLayer, MagnifierBelowRateOneIsAPlainLayerAndOverTheEdgeKeepsItsPixels) {
  TPaintFixture f(100);
  f.l->Magnify.Enabled = true;
  f.l->Magnify.Rate = 0.5;
  f.Paint();
  EXPECT_EQ(Pixel(&f.dest, 3, 2), Rgb(200, 100, 50));

  TPaintFixture g(100);
  g.l->Magnify.Enabled = true;
  g.l->Magnify.Source = iemBackgroundLayer;
  // At -3 only the last of the four columns falls inside dest; column 1, read below, lies outside
  // and must keep its colour.
  g.l->SetPosX(-3);
  g.Paint();
  EXPECT_EQ(Pixel(g.l->GetBitmap(), 1, 1), Rgb(200, 100, 50));
}

TEST(ImageLayer, OpenDialogLoadsWithUndo) {
  char path[] = "/tmp/ielayer-open-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string file = std::string(path) + ".png";
  std::rename(path, file.c_str());
  {
    TIEBitmap pic(6, 4, ie24RGB);
    pic.Fill(TRGBA{0, 255, 0, 255});
    ASSERT_TRUE(pic.Write(file));
  }
  TProbeView v;
  TDuvarEzProc& proc = *v.Proc();
  // Undo has to be on before the dialog runs: the count of 1 below is the successful load, the
  // cancelled call adding none.
  proc.SetAutoUndo(true);
  proc.SetUndoLimit(3);
  auto* l = static_cast<TIEImageLayer*>(v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v, 2, 2))));
  EXPECT_FALSE(l->ExecuteOpenDialog());  // no dialog installed: cancelled
  IEOpenPictureDialogHook = [&](TDuvarEzIO*) { return file; };
  EXPECT_TRUE(l->ExecuteOpenDialog());
  // The hook outlives the test and its lambda refers to the local file, so it must be cleared
  // here.
  IEOpenPictureDialogHook = nullptr;
  EXPECT_EQ(l->GetBitmap()->Width(), 6);
  EXPECT_EQ(Pixel(l->GetBitmap(), 0, 0), Rgb(0, 255, 0));
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(v.Log.back(), "update");
  TIEImageLayer alone(nullptr, 1, 1);
  EXPECT_FALSE(alone.ExecuteOpenDialog());
  std::remove(file.c_str());
}

TEST(ImageLayer, SvgElementEmbedsThePicture) {
  auto l = SolidImage(nullptr, 3, 2, Rgb(9, 9, 9));
  l->SetPosX(3);
  l->SetPosY(4);
  l->SetWidth(30);
  l->SetHeight(20);
  const std::string svg = l->AsSVG();
  EXPECT_EQ(svg.rfind("<image x=\"3\" y=\"4\" width=\"30\" height=\"20\" preserveAspectRatio=\"none\" "
                      "xlink:href=\"data:image/png;base64,iVBORw0KGgo",
                      0),
            0u)
      << svg;
  l->SetRotate(30);
  l->SetBorderColor(clRed);
  l->SetBorderWidth(2);
  l->SetTransparency(51);
  const std::string turned = l->AsSVG();
  // The centre is (3 + 30 / 2, 4 + 20 / 2) = (18, 14), and the angle is negated because SVG turns
  // clockwise for positive values. Transparency 51 is written as 51 / 255 = 0.2.
  EXPECT_EQ(turned.rfind("<g transform=\"rotate(-30 18 14)\">", 0), 0u) << turned;
  EXPECT_NE(turned.find("opacity=\"0.2\""), std::string::npos);
  EXPECT_NE(turned.find("stroke=\"#FF0000\" stroke-width=\"2\"/></g>"), std::string::npos);
  EXPECT_EQ(IEBase64Encode(reinterpret_cast<const uint8_t*>("Man"), 3), "TWFu");
  EXPECT_EQ(IEBase64Encode(reinterpret_cast<const uint8_t*>("Ma"), 2), "TWE=");
  EXPECT_EQ(IEBase64Encode(reinterpret_cast<const uint8_t*>("M"), 1), "TQ==");
}

}  // namespace

// At zoom 100 the picture's box moved by 3 covers columns 5 to 8 and rows 4 to 6. At zoom 200 the
// offset is 6 layer pixels, 12 on screen, giving columns 16 to 23 and rows 14 to 19. Each peak
// lies near the middle of its box.
TEST(ImageLayer, SoftShadowFallsBesideTheLayerAtItsZoom) {
  struct Case {
    double zoom;
    int peakX, peakY;  // the strongest shadow pixel
    TRGB peak;
  };
  // Radius 1 and offset 3 scale with the zoom, on the layer's own pixels, which the zoom scales again.
  for (const Case& c : {Case{100, 6, 5, Rgb(17, 17, 227)}, Case{200, 19, 16, Rgb(63, 63, 156)}}) {
    TPaintFixture f(c.zoom);
    f.l->SoftShadow->Enabled = true;
    f.l->SoftShadow->Radius = 1;
    f.l->SoftShadow->OffsetX = 3;
    f.l->SoftShadow->OffsetY = 3;
    f.l->SoftShadow->ShadowColor = Rgb(0, 0, 255);
    f.Paint();
    const int z = static_cast<int>(c.zoom / 100);
    // The layer stays at its place, (2, 1)-(6, 4) times the zoom, over its shadow.
    EXPECT_EQ(Pixel(&f.dest, 2 * z, 1 * z), Rgb(200, 100, 50)) << c.zoom;
    EXPECT_EQ(Pixel(&f.dest, 6 * z - 1, 4 * z - 1), Rgb(200, 100, 50)) << c.zoom;
    EXPECT_GT(Pixel(&f.dest, 6 * z, 4 * z - 1).b, Pixel(&f.dest, 6 * z, 4 * z - 1).r) << c.zoom;  // shadow beside it
    EXPECT_EQ(Pixel(&f.dest, c.peakX, c.peakY), c.peak) << c.zoom;
    EXPECT_EQ(Pixel(&f.dest, 2 * z - 1, 1 * z), Rgb(100, 100, 100)) << c.zoom;
    EXPECT_EQ(Pixel(&f.dest, 39, 29), Rgb(100, 100, 100)) << c.zoom;
    // The layer's bitmap keeps its size and has no shadow.
    EXPECT_EQ(f.l->GetBitmap()->Width(), 4);
    EXPECT_EQ(f.l->GetBitmap()->Height(), 3);
    EXPECT_FALSE(f.l->GetBitmap()->HasAlphaChannel());
  }
}
