// What the view paints: background styles, masks, soft crop, boxes and grips, the pixel grid, and the
// rendering of all layers into bitmaps.
#include <string>
#include <vector>

#include "imaging/util/iemsg.h"
#include "imaging/util/iesettings.h"
#include "view_control_util.h"
#include "view_layerlist_util.h"

namespace {

// Opaque red, with the pixels of the left 20 columns transparent.
void LoadHalfTransparent(TDuvarEzView* V, int32_t W, int32_t H) {
  // Allocation comes first, since the fill and the alpha channel both need the final size. The
  // caller must not rely on any earlier picture in the view.
  TIEBitmap* b = V->IEBitmap();
  b->Allocate(W, H, ie24RGB);
  b->Fill(static_cast<double>(RGB(255, 0, 0)));
  TIEBitmap* a = b->AlphaChannel();
  // The alpha channel starts fully opaque and only columns 0-19 are then cleared. For a 100 x 100
  // picture centred in the 500 x 500 client this leaves client columns 200-219 showing what lies
  // behind the picture.
  a->Fill(255.0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < 20; ++x) a->SetPixels_ie8(x, y, 0);
  V->Update();
  V->ImageChange();
}

// Inserts the layer at index LayersCount(), after the existing ones, and returns that index; with
// only the view's own picture present it is 1. The colour goes through ColorToRGB before the fill
// because a TColor may stand for a system colour. There is no Update here, so a test that needs
// one calls it.
int32_t AddImage(TDuvarEzView* V, int32_t W, int32_t H, TColor C, int32_t X, int32_t Y) {
  const int32_t i = V->LayersInsertEx(V->LayersCount(), ielkImage, X, Y, W, H, nullptr, false, false, false, true);
  V->Layers(i)->GetBitmap()->Fill(static_cast<double>(ColorToRGB(C)));
  return i;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Background styles: a 100 x 100 picture centred in the 500 x 500 client, at (200, 200)

struct TStyleCase {
  const char* Name;
  TIEBackgroundStyle Style;
  TColor Background;
  // Expected colours at (x, y) of the grab; -1 for "not the background".
  struct TProbe {
    // Client coordinates, not picture coordinates: a probe at (205, 250) falls on picture pixel
    // (5, 50) of the centred 100 x 100 picture.
    int32_t X, Y;
    TColor Color;
  };
  std::vector<TProbe> Probes;
};

class ViewBackgroundStyle : public ViewControlTest, public ::testing::WithParamInterface<TStyleCase> {};

// Each case sets the background before the picture is loaded, paints once and checks its probes on
// that single grab. The probes cover the area around the picture and, where a case has one at
// column 200-219, the area under its transparent columns.
TEST_P(ViewBackgroundStyle, PaintsTheStyleAroundAndUnderTransparentPixels) {
  const TStyleCase& c = GetParam();
  View->SetBackground(c.Background);
  View->SetBackgroundStyle(c.Style);
  LoadHalfTransparent(View, 100, 100);
  const QImage g = Grab();
  for (const auto& p : c.Probes) {
    SCOPED_TRACE(std::to_string(p.X) + "," + std::to_string(p.Y));
    // Styles whose exact shade depends on blending or blurring are checked only for differing from
    // the plain background; the others must match to the bit.
    if (p.Color == -1)
      EXPECT_NE(g.pixel(p.X, p.Y), Rgb(c.Background));
    else
      EXPECT_EQ(g.pixel(p.X, p.Y), Rgb(p.Color));
  }
  EXPECT_EQ(g.pixel(250, 250), qRgb(255, 0, 0));  // the opaque part
}

// The names end up in the test names, so they must be unique and made of letters, digits or
// underscores. The picture covers client pixels 200-299, which fixes the probes: 199 is one pixel
// out, 216 is one 16-pixel cell in from its corner, and 301 lies just past its right or bottom
// edge, where the crop shadow falls.
INSTANTIATE_TEST_SUITE_P(
    Styles, ViewBackgroundStyle,
    ::testing::Values(
        TStyleCase{"Solid", iebsSolid, RGB(0, 0, 200), {{5, 5, RGB(0, 0, 200)}, {205, 250, RGB(0, 0, 200)}}},
        // Columns 0-15 in the colour, 16-31 in the second colour; rows 16-31 start with the second.
        TStyleCase{"Chessboard",
                   iebsChessboard,
                   clWhite,
                   {{0, 0, clWhite}, {15, 15, clWhite}, {16, 0, clScrollBar}, {31, 15, clScrollBar},
                    {0, 16, clScrollBar}, {16, 16, clWhite}}},
        // Grey outside, a black frame one pixel out, a chessboard from the image's corner under it.
        TStyleCase{"PhotoLike",
                   iebsPhotoLike,
                   clWhite,
                   {{5, 5, 0xB0B0B0}, {199, 199, clBlack}, {199, 250, clBlack}, {200, 200, clWhite},
                    {216, 200, clScrollBar}, {200, 216, clScrollBar}}},
        TStyleCase{"CropShadow", iebsCropShadow, clWhite, {{5, 5, clWhite}, {301, 250, -1}, {250, 301, -1}}},
        TStyleCase{"Gradient", iebsGradient, clWhite, {{5, 0, clWhite}, {5, 499, -1}}},
        TStyleCase{"Diagonals", iebsDiagonals, clWhite, {{100, 100, clBlack}, {100, 101, clWhite}}},
        TStyleCase{"BlurredImage", iebsBlurredImage, clWhite, {{450, 250, -1}}}),
    [](const ::testing::TestParamInfo<TStyleCase>& i) { return std::string(i.param.Name); });

// No exact hatch pattern is pinned down. The 40 x 40 corner lies clear of the picture, which
// starts at (200, 200), so both counters see background only, and a solid fill or an undrawn hatch
// would leave one of them at zero.
TEST_F(ViewControlTest, HatchStylesDrawTheColourInLinesOverTheArea) {
  View->SetBackground(RGB(0, 0, 200));
  View->SetBackgroundStyle(iebsCross);
  LoadPicture(100, 100, clRed);
  const QImage g = Grab();
  int coloured = 0, other = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) (g.pixel(x, y) == qRgb(0, 0, 200) ? coloured : other)++;
  EXPECT_GT(coloured, 0);
  EXPECT_GT(other, 0);
}

struct TWallpaperCase {
  const char* Name;
  TIEWallpaperStyle Style;
  // Wall must show the wallpaper and NotWall the plain background, both in client coordinates. A
  // negative x in NotWall means that the style leaves no such point to check.
  QPoint Wall, NotWall;
};

class ViewWallpaper : public ViewControlTest, public ::testing::WithParamInterface<TWallpaperCase> {};

TEST_P(ViewWallpaper, IsDrawnOverTheBackground) {
  View->SetBackground(clWhite);
  // The tile is 10 x 10 so that one point tells the styles apart: (15, 15) is past a tile drawn
  // once at the corner, but inside the second copy when tiled. At (450, 450) only a tile stretched
  // or repeated over the client can be seen.
  TIEBitmap tile(10, 10, ie24RGB);
  tile.Fill(static_cast<double>(RGB(0, 200, 0)));
  TBitmap picture;
  tile.CopyToTBitmap(&picture);
  View->SetWallpaper(&picture);
  View->SetWallpaperStyle(GetParam().Style);
  LoadPicture(100, 100, clRed);
  const QImage g = Grab();
  EXPECT_EQ(g.pixel(GetParam().Wall), qRgb(0, 200, 0));
  // The stretched and tiled cases cover the whole client and skip this check.
  if (GetParam().NotWall.x() >= 0) {
    EXPECT_EQ(g.pixel(GetParam().NotWall), qRgb(255, 255, 255));
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, ViewWallpaper,
                         ::testing::Values(TWallpaperCase{"Normal", iewoNormal, {5, 5}, {15, 15}},
                                           TWallpaperCase{"Stretch", iewoStretch, {450, 450}, {-1, -1}},
                                           TWallpaperCase{"Tile", iewoTile, {15, 15}, {-1, -1}}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ViewControlTest, AnOpaqueLayerFillingTheClientDrawsNoBackground) {
  // The handler counts the background passes. A 500 x 500 picture covers the client exactly, so
  // none may happen; once the view is blanked the same counter must rise, which shows that the
  // zero was not due to a handler that is never called.
  int backgrounds = 0;
  View->OnDrawBackground = [&](TObject*, TCanvas*, const TRect&, bool&) { ++backgrounds; };
  LoadPicture(500, 500, clRed);
  Grab();
  EXPECT_EQ(backgrounds, 0);
  View->SetBackground(RGB(0, 0, 200));
  // With the picture gone, the corner and the centre, which the red picture covered, must both
  // take the background colour.
  View->Blank();
  const QImage g = Grab();
  EXPECT_GT(backgrounds, 0);
  EXPECT_EQ(g.pixel(0, 0), qRgb(0, 0, 200));
  EXPECT_EQ(g.pixel(250, 250), qRgb(0, 0, 200));
}

// A picture too small to be drawn (the 1 x 1 picture of an emptied view) has no rectangle to frame: the
// photo-like style leaves only its grey, at any zoom.
TEST_F(ViewControlTest, AnEmptiedViewInThePhotoLikeStyleIsGreyAllOver) {
  // A near-black background differs clearly from the style's grey, so any pixel painted in it
  // instead is counted below.
  View->SetBackground(static_cast<TColor>(0x272727));
  View->SetBackgroundStyle(iebsPhotoLike);
  LoadPicture(100, 100, clRed);
  View->Blank();
  for (const double zoom : {100.0, 800.0}) {
    SCOPED_TRACE(zoom);
    View->SetZoom(zoom);
    const QImage g = Grab();
    int other = 0;
    // Every pixel is compared, because a stray frame around a tiny picture would touch only a few
    // and could slip between sampled points.
    for (int y = 0; y < g.height(); ++y)
      for (int x = 0; x < g.width(); ++x) other += g.pixel(x, y) != qRgb(0xB0, 0xB0, 0xB0);
    EXPECT_EQ(other, 0);
  }
}

// The two colours are stored in the Background and GradientEndColor properties, so the chessboard
// shares its second colour with the gradient style. The drawing half of the test passes the same
// values to IEDrawBackground directly, without the view.
TEST(ViewChessboard, SetChessboardStyleTakesBothColours) {
  TDuvarEzView view;
  view.SetChessboardStyle(8, bsSolid, clRed, clBlue);
  EXPECT_EQ(view.ChessboardSize(), 8);
  EXPECT_EQ(view.Background(), clRed);
  EXPECT_EQ(view.GradientEndColor(), clBlue);
  TIEBitmap b(32, 16, ie24RGB);
  IEDrawBackground(false, nullptr, &b, iebsChessboard, clRed, 0, 0, 32, 16, 0, 0, 0, 0, 8, bsSolid, true, clBlue,
                   nullptr, iewoNormal, nullptr);
  // With cells of 8, (7, 7) is the last pixel of the first cell, (8, 7) starts the neighbour in
  // the second colour, and (8, 8) is one cell on in both directions, which brings back the first.
  EXPECT_EQ(b.GetPixels(7, 7).r, 255);
  EXPECT_EQ(b.GetPixels(8, 7).b, 255);
  EXPECT_EQ(b.GetPixels(8, 8).r, 255);
}

// ---------------------------------------------------------------------------------------------------
// Layers: masks and soft crop

TEST_F(ViewControlTest, AMaskLayerHidesTheMaskedLayerWhereItIsBlack) {
  LoadPicture(100, 100, clWhite);
  AddImage(View, 100, 100, clRed, 0, 0);
  // The mask is inserted after the red layer and has its size and position, so mask pixels and
  // layer pixels coincide.
  const int32_t m = AddImage(View, 100, 100, clWhite, 0, 0);
  View->Layers(m)->SetIsMask(true);
  View->Layers(m)->SetVisible(false);  // a visible mask would be drawn over the layers as well
  // Black goes over the left half of the mask and the right half stays white. Client x 210 is
  // column 10, where the red is hidden and the white picture shows through; 290 is column 90,
  // where the red stays.
  View->Layers(m)->GetBitmap()->FillRect(0, 0, 49, 99, 0.0);
  View->Update();
  const QImage g = Grab();
  EXPECT_EQ(g.pixel(210, 250), qRgb(255, 255, 255));
  EXPECT_EQ(g.pixel(290, 250), qRgb(255, 0, 0));
  // The mask drawn stays cached on the layer until the next update.
  EXPECT_NE(View->Layers(1)->fCachedLayerMask, nullptr);
}

struct TSoftCropCase {
  const char* Name;
  TIESoftCropMode Mode;
  // Two neighbouring pixels are kept because the grid mode alternates from pixel to pixel, while
  // the other modes give both the same colour.
  QRgb Even, Odd;  // at (350, 350) and (351, 350), outside layer 0 on the red layer
};

class ViewSoftCrop : public ViewControlTest, public ::testing::WithParamInterface<TSoftCropCase> {};

TEST_P(ViewSoftCrop, MarksTheLayerPastLayerZero) {
  View->SetBackground(clWhite);
  LoadPicture(100, 100, clWhite);
  // The red layer is twice the size of layer 0 and shares its top-left corner at client (200,
  // 200). It therefore runs to 399, and the part past 299 is what the soft crop has to mark.
  AddImage(View, 200, 200, clRed, 0, 0);
  View->SetSoftCrop(GetParam().Mode);
  const QImage g = Grab();
  EXPECT_EQ(g.pixel(350, 350), GetParam().Even);
  EXPECT_EQ(g.pixel(351, 350), GetParam().Odd);
  EXPECT_EQ(g.pixel(250, 250), qRgb(255, 0, 0));  // within layer 0: untouched
}

// For the grid, 350 + 350 is even and turns grey, while 351 + 350 is odd and keeps the red. Adding
// 60 to (255, 0, 0) gives (255, 60, 60), since the red component is already at its maximum.
INSTANTIATE_TEST_SUITE_P(
    Modes, ViewSoftCrop,
    ::testing::Values(TSoftCropCase{"Grid", iesfGrid, qRgb(128, 128, 128), qRgb(255, 0, 0)},
                      TSoftCropCase{"Add", iesfAdd, qRgb(255, 60, 60), qRgb(255, 60, 60)},
                      // 60 of 255 red over white.
                      TSoftCropCase{"AlphaBlend", iesfAlphaBlend, qRgb(255, 195, 195), qRgb(255, 195, 195)}),
    [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------------
// Boxes, grips and the pixel grid

TEST_F(ViewControlTest, ASelectedLayerShowsItsBoxGripsAndGripsAreFound) {
  // The 300 x 300 picture is centred at (100, 100) in the client, so the layer at picture position
  // (100, 100) has its box at (200, 200). Picture and layer are both white, so whatever else
  // appears belongs to the box or the grips.
  LoadPicture(300, 300, clWhite);
  const int32_t i = AddImage(View, 100, 100, clWhite, 100, 100);
  View->Layers(i)->fLocked = false;
  View->SetMouseInteract({miResizeLayers});
  const QImage g = Grab();
  const TRect box = View->Layers(i)->ClientAreaBox();
  EXPECT_EQ(box.Left, 200);
  EXPECT_EQ(box.Top, 200);
  // The grip's fill colour (0xBAFFFF) at the top-left corner; the box's dotted pen inverts the white.
  EXPECT_EQ(g.pixel(box.Left, box.Top + 1), qRgb(0xFF, 0xFF, 0xBA));
  int inverted = 0;
  // The scan starts 10 pixels in to stay clear of the corner grip. The pen is dotted, so only some
  // of the 30 pixels turn black and a lower bound is enough.
  for (int x = box.Left + 10; x < box.Left + 40; ++x) inverted += g.pixel(x, box.Top) == qRgb(0, 0, 0);
  EXPECT_GT(inverted, 5);
  EXPECT_EQ(View->FindLayerGrip(box.Left, box.Top), ieTopLeft);
  // Grips are found with some tolerance: this point is 3 pixels right of the box's Right and 2
  // above its Bottom.
  EXPECT_EQ(View->FindLayerGrip(box.Right + 3, box.Bottom - 2), ieBottomRight);
  const int32_t cx = (box.Left + box.Right) / 2, cy = (box.Top + box.Bottom) / 2;
  EXPECT_EQ(View->FindLayerGrip(cx, cy), ieNone);
  // What a point hits depends on the mouse mode: the centre that was ieNone while resizing is the
  // rotation centre while rotating.
  View->SetMouseInteract({miRotateLayers});
  EXPECT_EQ(View->FindLayerGrip(cx, cy), ieRotationCenter);
  double d = 0;
  // The distance is measured from the mouse point to the corner: 1 across and 2 down gives the
  // square root of 5, about 2.236.
  EXPECT_EQ(View->FindLayerGripDist(box.Left + 1, box.Top + 2, d), ieTopLeft);
  EXPECT_NEAR(d, std::hypot(1.0, 2.0), 1e-9);
  // The rotation centre is drawn while rotating is on.
  const QImage r = Grab();
  EXPECT_EQ(r.pixel(cx, cy), qRgb(0xFF, 0xFF, 0xBA));
}

TEST_F(ViewControlTest, FindLayerGripAnySelMakesAnotherSelectedLayerCurrent) {
  LoadPicture(300, 300, clWhite);
  // The two 50 x 50 layers lie far apart, so a grip at the corner of the first cannot be mistaken
  // for one of the second.
  const int32_t a = AddImage(View, 50, 50, clWhite, 0, 0);
  const int32_t b = AddImage(View, 50, 50, clWhite, 200, 200);
  View->Layers(a)->fLocked = false;
  // Layer a is selected through its field, which leaves b, inserted last, as the layer the search
  // has to switch away from.
  View->Layers(a)->fSelected = true;
  View->Layers(b)->fLocked = false;
  Grab();
  const TRect box = View->Layers(a)->ClientAreaBox();
  std::vector<TIELayerEvent> events;
  // The handler is set after the preparation, so the events recorded come from the search alone.
  View->OnLayerNotify = [&](TObject*, int32_t, TIELayerEvent E) { events.push_back(E); };
  EXPECT_EQ(View->FindLayerGripAnySel(box.Left, box.Top, true), ieTopLeft);
  EXPECT_EQ(View->LayersCurrent(), a);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), ielSelected);
}

TEST_F(ViewControlTest, ThePixelGridAppearsFromTheMinimumZoomWithTheHighlightedPixel) {
  LoadPicture(20, 20, clWhite);
  View->SetDisplayGridKind(iedgPixelGrid);
  // Half the minimum is used instead of a fixed zoom, so the test follows the global setting.
  View->SetZoom(IEGlobalSettings().MinZoomDisplayGrid / 2.0);
  QImage g = Grab();
  const int32_t x0 = View->OffsetX(), y0 = View->OffsetY();
  EXPECT_EQ(g.pixel(x0 + 2, y0 + 1), qRgb(255, 255, 255));  // below the minimum zoom: no grid
  View->SetZoom(IEGlobalSettings().MinZoomDisplayGrid);
  g = Grab();
  // The offsets are read again because the zoom changes where the centred picture starts.
  const int32_t ox = View->OffsetX(), oy = View->OffsetY();
  EXPECT_EQ(g.pixel(ox + 4, oy + 2), qRgb(0, 0, 0));  // a column boundary, inverted
  // The grid lines lie 4 screen pixels apart here, so ox + 6 is in the middle of a picture pixel
  // and keeps its white.
  EXPECT_EQ(g.pixel(ox + 6, oy + 2), qRgb(255, 255, 255));
  View->SetHighlightedPixel(TPoint(5, 5));
  g = Grab();
  bool red = false;
  // At 4 screen pixels to a picture pixel, pixel (5, 5) covers 20-23 from the offset. The scan of
  // 18-25 leaves 2 pixels on each side for the highlight's outline, and one clearly red pixel is
  // enough.
  for (int y = oy + 18; y < oy + 26; ++y)
    for (int x = ox + 18; x < ox + 26; ++x) red = red || (qRed(g.pixel(x, y)) > 200 && qGreen(g.pixel(x, y)) < 100);
  EXPECT_TRUE(red);
}

TEST_F(ViewControlTest, TheVersionCaptionSitsInTheBottomRightCornerOnlyWhenAsked) {
  LoadPicture(20, 20, clWhite);
  View->SetBackground(RGB(0, 0, 255));
  // Counts pure black in the bottom right 100 x 13 pixels. The background is blue and the small
  // white picture sits in the middle of the client, so black there can only come from the caption.
  // Each call grabs again and sees the current setting.
  auto blackInCorner = [&] {
    const QImage g = Grab();
    int n = 0;
    for (int y = g.height() - 13; y < g.height(); ++y)
      for (int x = g.width() - 100; x < g.width(); ++x) n += g.pixel(x, y) == qRgb(0, 0, 0);
    return n;
  };
  EXPECT_EQ(blackInCorner(), 0);
  View->SetDrawVersion(true);
  EXPECT_GT(blackInCorner(), 10);
  const QImage g = Grab();
  EXPECT_EQ(g.pixel(g.width() - 1, g.height() - 1), qRgb(255, 255, 255));  // the white brush behind the text
  EXPECT_EQ(g.pixel(5, 5), qRgb(0, 0, 255));
}

TEST_F(ViewControlTest, ANavigatorWithMarkOuterGreysTheImageOutsideTheVisibleFrame) {
  View->SetScrollBars(ssNone);
  LoadPicture(1000, 1000, clWhite);
  TForm navForm;
  navForm.SetBounds(600, 0, 200, 200);
  // The form is the navigator's owner and frees it, so the test never deletes it.
  auto* nav = new TDuvarEzView(&navForm);
  nav->SetBorderStyle(bsNone);
  nav->SetScrollBars(ssNone);
  nav->SetParent(&navForm);
  nav->SetBounds(0, 0, 200, 200);
  navForm.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(IEControlWidget(&navForm)));
  auto grabNav = [&] { return IEControlWidget(nav)->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  // The main view shows the top-left quarter (0, 0)-(500, 500) of the picture.
  View->SetNavigator(nav, TIENavigatorOptions{});
  nav->Update();
  // The frame is in picture pixels: at 100 percent the 500 x 500 client shows that much of the
  // 1000 x 1000 picture.
  EXPECT_EQ(nav->fNavigatorFrame, TRect(0, 0, 500, 500));
  // One point inside the frame and one outside, given in picture pixels and converted by the
  // navigator, which has its own zoom and offset.
  const int32_t inX = nav->XBmp2Scr(250), inY = nav->YBmp2Scr(250);
  const int32_t outX = nav->XBmp2Scr(750), outY = nav->YBmp2Scr(750);
  // Without the option the outside stays white, which gives the greying below something to be
  // measured against.
  EXPECT_EQ(grabNav().pixel(outX, outY), qRgb(255, 255, 255));
  View->SetNavigator(nav, TIENavigatorOptions{ienoMarkOuter});
  nav->Update();
  const QImage g = grabNav();
  EXPECT_EQ(g.pixel(inX, inY), qRgb(255, 255, 255));
  const QRgb grey = g.pixel(outX, outY);
  // The exact shade is left open: it must be darker than the white picture, not black, and
  // neutral.
  EXPECT_LT(qRed(grey), 200);
  EXPECT_GT(qRed(grey), 0);
  EXPECT_EQ(qRed(grey), qBlue(grey));
  // The navigator dies with navForm at the end of this body, so the view is detached from it
  // first.
  View->SetNavigator(nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Rendering into bitmaps

TEST(ViewLayersDrawTo, DrawsEveryLayerFromTheLayersRectanglesCorner) {
  TDuvarEzView view;
  view.IEBitmap()->Allocate(20, 10, ie24RGB);
  view.IEBitmap()->Fill(static_cast<double>(RGB(0, 0, 255)));
  view.Update();
  // The layer reaches past the picture to 25 + 5 = 30 and 12 + 5 = 17, which sets the size of the
  // output. Pixel (27, 14) is inside it and (0, 0) belongs to the picture.
  AddImage(&view, 5, 5, clLime, 25, 12);
  TIEBitmap out;
  view.LayersDrawTo(&out, true);
  ASSERT_EQ(out.Width(), 30);
  ASSERT_EQ(out.Height(), 17);
  EXPECT_EQ(out.GetPixels(0, 0).b, 255);
  EXPECT_EQ(out.GetPixels(27, 14).g, 255);
  EXPECT_EQ(view.Zoom(), 100);
}

TEST(ViewLayersMergeAll, WithoutCompositingLeavesOneLayerAtTheFormerRectangleWithOneSnapshot) {
  TRecordingView view;
  // The option is added to the existing set, so the other layer options stay as they were.
  view.SetLayerOptions(view.LayerOptions() + TIELayerOptionsSet{loAutoUndoChangesByCode});
  view.IEBitmap()->Allocate(20, 10, ie24RGB);
  view.IEBitmap()->Fill(static_cast<double>(RGB(0, 0, 255)));
  view.Update();
  // The layers stick out on the left and at the bottom right: x runs from -4 to 23 and y from 0 to
  // 13, hence 27 x 13. In the merged bitmap each x moves by 4, so the red layer starts at column
  // 22 and column 23 is inside it.
  AddImage(&view, 5, 5, clLime, -4, 2);
  AddImage(&view, 5, 5, clRed, 18, 8);
  view.LayersMergeAll(false);
  ASSERT_EQ(view.LayersCount(), 1);
  EXPECT_EQ(view.Layers(0)->PosX(), -4);
  EXPECT_EQ(view.Layers(0)->PosY(), 0);
  TIEBitmap* b = view.IEBitmap();
  ASSERT_EQ(b->Width(), 27);
  ASSERT_EQ(b->Height(), 13);
  EXPECT_EQ(b->GetPixels(0, 3).g, 255);   // the lime layer at (-4, 2)
  EXPECT_EQ(b->GetPixels(23, 9).r, 255);  // the red layer at (18, 8)
  EXPECT_EQ(b->GetPixels(10, 0).b, 255);
  // Merging three layers leaves a single undo entry, and its snapshot still holds all three, so it
  // was taken before the merge.
  ASSERT_EQ(view.Recorder.Entries.size(), 1u);
  EXPECT_EQ(view.Recorder.Entries[0].Caption, u"Merge Layers");
  EXPECT_EQ(view.Recorder.Entries[0].Operation, 123);
  EXPECT_EQ(view.Recorder.Entries[0].LayersAtSnapshot, 3);
}

TEST(ViewLayersMergeAll, SavingMergedEqualsMergingWithCompositing) {
  TDuvarEzView view;
  view.IEBitmap()->Allocate(20, 10, ie24RGB);
  view.IEBitmap()->Fill(static_cast<double>(RGB(0, 0, 255)));
  view.Update();
  AddImage(&view, 5, 5, clLime, 2, 2);
  AddImage(&view, 5, 5, clRed, 12, 4);
  TIEBitmap saved;
  // Saving comes before merging because the merge replaces the layers that both results are made
  // from.
  view.LayersSaveMergedTo(&saved);
  EXPECT_EQ(view.LayersCount(), 3);  // the view itself is untouched
  view.LayersMergeAll(true);
  ASSERT_EQ(view.LayersCount(), 1);
  // Fetched after the merge, so the pointer refers to the bitmap of the remaining layer.
  TIEBitmap* b = view.IEBitmap();
  ASSERT_EQ(saved.Width(), b->Width());
  ASSERT_EQ(saved.Height(), b->Height());
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) ASSERT_EQ(saved.GetPixels(x, y), b->GetPixels(x, y)) << x << "," << y;
}

TEST(ViewLayersCaching, ChangingTheCachingEmptiesTheLayerCaches) {
  TDuvarEzView view;
  AddImage(&view, 5, 5, clRed, 0, 0);
  // The flag is set by hand, so no painting is needed to fill a cache. Setting -1 must leave it
  // alone, while 3 must clear it.
  view.Layers(1)->fLayerCacheValid = true;
  view.SetLayersCaching(-1);
  EXPECT_TRUE(view.Layers(1)->fLayerCacheValid);
  view.SetLayersCaching(3);
  EXPECT_FALSE(view.Layers(1)->fLayerCacheValid);
  EXPECT_EQ(view.LayersCaching(), 3);
}

TEST(ViewLayersFastDrawing, FollowsTheSetting) {
  TDuvarEzView view;
  EXPECT_FALSE(view.LayersFastDrawingActive());
  view.SetLayersFastDrawing(iefFast);
  EXPECT_TRUE(view.LayersFastDrawingActive());
  view.SetLayersFastDrawing(iefNormal);
  EXPECT_FALSE(view.LayersFastDrawingActive());
}
