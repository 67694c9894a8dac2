// Storage location, canvas access, digests, regions of interest, alpha painting and drawing onto
// platform canvases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/iecanvas.h"
#include "imaging/render_test_util.h"
#include "imaging/util/iecontainers.h"
#include "platform/graphics/Graphics.h"

namespace {
// Reads a platform pixel as an imaging colour. TColor keeps red in its low byte and blue in the
// third, so the bytes are taken from the bottom up to give Px its red, green and blue.
TRGB At(TBitmap& b, int x, int y) {
  const TColor c = b.GetPixelColor(x, y);
  return Px(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
}  // namespace

TEST(BufferServices, SetLocationMovesPixelsAndAlpha) {
  TIEBitmap b;
  MakeRamp(b, 5, 4);
  b.AlphaChannel()->Fill(77);
  int changes = 0;
  b.OnChanged = [&](TObject*) { ++changes; };
  const TIELocation start = b.Location();
  // Setting the location the buffer already has must do nothing, so the change handler stays
  // silent.
  b.SetLocation(start);
  EXPECT_EQ(changes, 0);
  // The walk visits each kind of storage and ends on the first again. Pixel (4, 3) is the last one
  // of the 5 x 4 ramp, so a copy that loses a row or column shows up there: 10 * 4, 10 * 3, 100.
  for (TIELocation l : {ieTBitmap, ieFile, ieMemory, ieTBitmap}) {
    b.SetLocation(l);
    EXPECT_EQ(b.Location(), l);
    EXPECT_EQ(b.GetPixels_ie24RGB(4, 3), Px(40, 30, 100));
    EXPECT_EQ(b.GetAlpha(2, 2), 77);
    // The handler belongs to the bitmap and not to its storage, so replacing the storage must not
    // drop it.
    ASSERT_TRUE(bool(b.OnChanged));
  }
}

TEST(BufferServices, GetCanvasOnEmptyBuffer) {
  TIEBitmap b;
  b.SetLocation(ieMemory);
  // A canvas needs a platform bitmap to draw on. Asking for one therefore moves the buffer out of
  // ieMemory and, as there is no picture yet, settles on ie24RGB instead of returning null.
  TCanvas* c = b.GetCanvas();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.Location(), ieTBitmap);
}

TEST(BufferServices, CanvasDrawingLandsOnTheRightRows) {
  // Row 0 is the top of the picture for both origins, although the rows lie in memory in opposite
  // orders. Drawing through the canvas has to agree with GetPixels in both cases.
  for (TIEBitmapOrigin o : {ieboBOTTOMLEFT, ieboTOPLEFT}) {
    TIEBitmap b;
    b.SetLocation(ieMemory);
    b.Allocate(4, 4, ie24RGB);
    b.Fill(0.0);
    b.SetOrigin(o);
    TCanvas* c = b.GetCanvas();
    c->Brush().SetColor(TColor(0x0000FF));
    // The right and bottom edges are exclusive, so this paints row 0 alone. The colour 0x0000FF is
    // pure red, because red is the low byte.
    c->FillRect(TRect(0, 0, 4, 1));
    EXPECT_EQ(b.GetPixels_ie24RGB(2, 0), Px(255, 0, 0)) << int(o);
    EXPECT_EQ(b.GetPixels_ie24RGB(2, 3), Px(0, 0, 0)) << int(o);
  }
}

TEST(BufferServices, SetOriginKeepsThePicture) {
  TIEBitmap b;
  MakeRamp(b, 3, 5);
  b.SetOrigin(ieboTOPLEFT);
  EXPECT_EQ(b.Origin(), ieboTOPLEFT);
  // GetPixels counts rows from the top of the picture whatever the storage order. If SetOrigin
  // changed the flag without reordering the rows, row 0 would read green 40 instead of 0.
  for (int y = 0; y < 5; ++y) EXPECT_EQ(b.GetPixels_ie24RGB(1, y), Px(10, 10 * y, 100));
}

TEST(BufferServices, ModifiedWithoutNotification) {
  TIEBitmap b;
  int changes = 0;
  b.OnChanged = [&](TObject*) { ++changes; };
  b.Changed();
  EXPECT_TRUE(b.Modified());
  // Clearing the flag is silent: the count stays at the single signal sent by Changed().
  b.SetModified(false);
  EXPECT_FALSE(b.Modified());
  EXPECT_EQ(changes, 1);
}

TEST(BufferServices, HashOfPixelsAndPalette) {
  TIEBitmap a, b;
  a.Allocate(3, 2, ie8p);  // rows of 3 bytes padded to 4
  b.Allocate(3, 2, ie8p);
  a.Fill(5.0);
  b.Fill(5.0);
  for (int i = 0; i < 256; ++i) {
    a.SetPalette(i, TRGB{uint8_t(i), 0, 0});
    b.SetPalette(i, TRGB{uint8_t(i), 0, 0});
  }
  static_cast<uint8_t*>(b.GetScanLine(1))[3] = 0xEE;  // padding only
  // The digest must cover the three pixel bytes of each row and skip the fourth. Otherwise equal
  // pictures would hash differently because of leftover padding.
  EXPECT_EQ(a.GetHash(iehaMD5), b.GetHash(iehaMD5));
  // An MD5 digest has 16 bytes, written here as 32 hexadecimal digits.
  EXPECT_EQ(a.GetHash(iehaMD5).size(), 32u);
  // Each pixel holds index 5, so entry 200 is not in use, yet the digest changes: the whole
  // palette counts, not just the colours shown.
  b.SetPalette(200, TRGB{1, 2, 3});
  EXPECT_NE(a.GetHash(iehaMD5), b.GetHash(iehaMD5));
  EXPECT_NE(a.GetHash(iehaSHA), a.GetHash(iehaMD5));
}

TEST(BufferServices, ResourcesAreNotAvailable) {
  TIEBitmap b;
  EXPECT_THROW(b.LoadFromResource("", "PIC", "PNG", 0), EIEException);
}

TEST(RegionOfInterest, NormalisedCopyAndWriteBack) {
  TIEBitmap big;
  big.Allocate(12, 12, ie8g);
  big.Fill(10.0);
  {
    // The corners come in reversed order and are inclusive: 10 to 5 becomes 5 to 10, which is 6
    // pixels each way. The region is written back when roi is destroyed, hence the inner scope.
    std::unique_ptr<TIEBitmap> roi = big.CreateROIBitmap(TRect(10, 10, 5, 5), ie24RGB, false);
    EXPECT_EQ(roi->Width(), 6);
    EXPECT_EQ(roi->Height(), 6);
    EXPECT_EQ(roi->PixelFormat(), ie24RGB);
    // Region pixel (0, 0) is pixel (5, 5) of the big picture. The three channels are equal, so
    // turning the colour back into grey gives 200 again.
    roi->SetPixels_ie24RGB(0, 0, Px(200, 200, 200));
  }
  EXPECT_EQ(big.PixelFormat(), ie8g);
  EXPECT_EQ(big.GetPixels_ie8(5, 5), 200);
  EXPECT_EQ(big.GetPixels_ie8(6, 6), 10);
}

TEST(RegionOfInterest, CompositedCanvasDrawsOnlyWhatWasPainted) {
  TIEBitmap big;
  MakeRamp(big, 10, 10);
  { auto c = big.CreateROICanvas(TRect(2, 2, 7, 7), false, false, true); }
  // Opening and closing the canvas without drawing must leave the picture as it was.
  EXPECT_EQ(big.GetPixels_ie24RGB(3, 3), Px(30, 30, 100));
  {
    auto c = big.CreateROICanvas(TRect(2, 2, 7, 7), false, false, true);
    c->Brush().SetColor(TColor(0x00FF00));
    c->FillRect(TRect(3, 3, 5, 5));  // this buffer's coordinates
  }
  EXPECT_EQ(big.GetPixels_ie24RGB(3, 3), Px(0, 255, 0));
  EXPECT_EQ(big.GetPixels_ie24RGB(4, 4), Px(0, 255, 0));
  // FillRect stops before its right and bottom edges, so columns and rows 3 and 4 are painted.
  // Pixel (5, 5) lies inside the region but outside the fill and keeps its ramp colour.
  EXPECT_EQ(big.GetPixels_ie24RGB(5, 5), Px(50, 50, 100));
  EXPECT_EQ(big.GetPixels_ie24RGB(2, 2), Px(20, 20, 100));
}

// Only what was drawn goes back, in the picture's own format: 16-bit samples keep their low bits and a
// palette picture keeps its palette, the drawn pixels taking its nearest entry.
TEST(RegionOfInterest, WriteBackChangesOnlyTheDrawnPixelsInTheirOwnFormat) {
  for (TIEPixelFormat pf : {ie8p, ie16g, ie48RGB}) {
    SCOPED_TRACE(int(pf));
    TIEBitmap big;
    big.Allocate(10, 10, pf);
    // Entry 200 is the only pure white: in the other entries red and green add up to 255, so they
    // cannot both be 255. The nearest match for the white fill is therefore unambiguous.
    for (int i = 0; i < 256; ++i) big.SetPalette(i, i == 200 ? Px(255, 255, 255) : Px(i, 255 - i, i / 2));
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        // These values do not survive a trip through 8 bits. At (1, 1) v is 30260; its high byte
        // 118 widened again gives 118 * 257 = 30326. An undrawn pixel that was converted and
        // written back would be noticed.
        const uint16_t v = uint16_t(30000 + 257 * x + 3 * y);
        // The highest index is 20 * 9 + 9 = 189, so index 200 is absent until the fill puts it
        // there.
        if (pf == ie8p) big.SetPixels_ie8(x, y, uint8_t(20 * y + x));
        if (pf == ie16g) big.SetPixels_ie16g(x, y, v);
        if (pf == ie48RGB) big.SetPixels_ie48RGB(x, y, TRGB48{v, uint16_t(v + 1), uint16_t(v + 2)});
      }
    TIEBitmap before;
    // The comparison needs a copy of its own, taken before the canvas is opened.
    before.Assign(&big);
    {
      // The drawing reaches the picture when c is destroyed, so the checks have to come after this
      // scope closes.
      auto c = big.CreateROICanvas(TRect(1, 1, 8, 8), false, false, false);
      c->Brush().SetColor(TColor(0xFFFFFF));
      c->FillRect(TRect(3, 3, 5, 5));
    }
    ASSERT_EQ(big.PixelFormat(), pf);
    // The format test sits in the loop condition, so the loop ends at once for the two formats
    // without a palette.
    for (int i = 0; i < 256 && pf == ie8p; ++i) ASSERT_EQ(big.Palette(i), before.Palette(i)) << i;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool drawn = x >= 3 && x < 5 && y >= 3 && y < 5;
        // GetPixels returns an 8-bit colour for any of the three formats, so one check serves them
        // all. The undrawn pixels are compared in their raw format instead, where lost low bits or
        // a changed index would show.
        if (drawn)
          EXPECT_EQ(big.GetPixels(x, y), Px(255, 255, 255)) << x << "," << y;
        else if (pf == ie16g)
          EXPECT_EQ(big.GetPixels_ie16g(x, y), before.GetPixels_ie16g(x, y)) << x << "," << y;
        else if (pf == ie48RGB)
          EXPECT_EQ(big.GetPixels_ie48RGB(x, y), before.GetPixels_ie48RGB(x, y)) << x << "," << y;
        else
          EXPECT_EQ(big.GetPixels_ie8(x, y), before.GetPixels_ie8(x, y)) << x << "," << y;
      }
  }
}

TEST(RegionOfInterest, CanvasCurrentAlpha) {
  TIEBitmap b;
  b.SetLocation(ieMemory);
  b.Allocate(6, 6, ie8g);
  b.Fill(0.0);
  // Setting the canvas alpha moves the buffer to a platform bitmap but keeps it ie8g.
  b.SetCanvasCurrentAlpha(128);
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(b.Location(), ieTBitmap);
  EXPECT_EQ(b.CanvasCurrentAlpha(), 128);
  // The brush is left at its default, and the result matches white at 128 of 255 over black: 255 *
  // 128 / 255 = 128.
  b.GetCanvas()->FillRect(TRect(1, 1, 4, 4));
  EXPECT_EQ(b.GetPixels_ie8(2, 2), 128);
  EXPECT_EQ(b.GetPixels_ie8(5, 5), 0);
}

TEST(CanvasRendering, DrawToCanvasIsOneToOne) {
  TIEBitmap b;
  MakeRamp(b, 3, 2);
  TBitmap target(5, 4, pf24bit);
  b.DrawToCanvas(&target.Canvas(), 1, 1);
  EXPECT_EQ(At(target, 1, 1), Px(0, 0, 100));
  // With the picture's corner at (1, 1), target pixel (3, 2) shows source pixel (2, 1), the last
  // one of the 3 x 2 ramp.
  EXPECT_EQ(At(target, 3, 2), Px(20, 10, 100));
}

TEST(CanvasRendering, FlattenedCopyKeepsOwnAlpha) {
  TIEBitmap b;
  b.Allocate(1, 1, ie24RGB);
  b.SetPixels_ie24RGB(0, 0, Px(0, 0, 0));
  // The black pixel is fully transparent, so only the background colour passed to RenderToCanvas
  // can show.
  b.AlphaChannel()->Fill(0);
  TBitmap target(1, 1, pf24bit);
  b.RenderToCanvas(&target.Canvas(), 0, 0, 1, 1, rfNone, 0, TColor(0x0000FF));
  EXPECT_EQ(At(target, 0, 0), Px(255, 0, 0));  // flattened onto red
  // The flattening has to happen on a copy. Drawing must leave both the alpha and the colour of
  // the source as they were.
  EXPECT_EQ(b.GetAlpha(0, 0), 0);
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), Px(0, 0, 0));
}

TEST(CanvasRendering, GammaWithFilter) {
  TIEBitmap b;
  b.Allocate(2, 2, ie24RGB);
  b.Fill(TRGBA{128, 128, 128, 255});
  TBitmap target(4, 4, pf24bit);
  b.RenderToCanvas(&target.Canvas(), 0, 0, 4, 4, rfFastLinear, 2.2, TColor(0xFFFFFF));
  // Gamma raises the level to 1 / 2.2: 255 * (128 / 255)^(1 / 2.2) is about 186.4, shown as 186.
  // The picture is uniform, so the filter itself changes nothing.
  EXPECT_EQ(At(target, 3, 3), Px(186, 186, 186));
  TBitmap t2(2, 2, pf24bit);
  // Gamma 1.0 is the identity, so the level stays 128.
  b.RenderToCanvas(&t2.Canvas(), 0, 0, 2, 2, rfNone, 1.0, TColor(0xFFFFFF));
  EXPECT_EQ(At(t2, 1, 1), Px(128, 128, 128));
}

TEST(CanvasRendering, StripsFollowTheLimits) {
  std::vector<std::string> log;
  // The hook captures the local log by reference. It has to be cleared before the test returns, or
  // later rendering would write into a destroyed vector.
  IEPrintLogHook = [&](const std::string& s) { log.push_back(s); };
  TIEBitmap b;
  b.Allocate(2, 2, ie24RGB);
  // Ten 24-bit pixels take 30 bytes, padded to 32. The limit is 384 bytes, and a quarter of it,
  // 96, holds three such rows.
  b.SetMinFileSize(4 * 32 * 3);  // a quarter holds three rows of 32 bytes
  TBitmap target(10, 7, pf24bit);
  b.RenderToCanvas(&target.Canvas(), 0, 0, 10, 7, rfFastLinear, 0, TColor(0));
  IEPrintLogHook = nullptr;
  std::vector<std::string> strips;
  // The prefix is 38 characters long, so substr(38) leaves just the starting row of each strip.
  // Seven rows in strips of three start at 0, 3 and 6, and the last strip is one row high.
  for (const auto& s : log)
    if (s.rfind("TIEBitmap.RenderToCanvas: PrintPict y=", 0) == 0) strips.push_back(s.substr(38));
  EXPECT_EQ(strips, (std::vector<std::string>{"0", "3", "6"}));
  EXPECT_EQ(log.front(), "TIEBitmap.RenderToCanvas: begin");
  EXPECT_EQ(log.back(), "TIEBitmap.RenderToCanvas: end");
  EXPECT_NE(std::find(log.begin(), log.end(), "TIEBitmap.RenderToCanvas: stripHeight=3"), log.end());
}

TEST(CanvasRendering, WithAlphaOverWhatTheCanvasShows) {
  TIEBitmap b;
  b.Allocate(2, 1, ie24RGB);
  b.Fill(TRGBA{0, 0, 200, 255});
  TBitmap target(3, 1, pf24bit);
  target.Canvas().Brush().SetColor(TColor(0x000000));
  target.Canvas().FillRect(TRect(0, 0, 3, 1));
  // Transparency 255 times opacity 0.5 is 127.5, cut to the weight 127. The picture starts at
  // column 1, so column 0 keeps the black fill.
  b.DrawToCanvasWithAlpha(&target.Canvas(), 1, 0, 255, 0.5);
  EXPECT_EQ(At(target, 0, 0), Px(0, 0, 0));
  EXPECT_EQ(At(target, 1, 0), Px(99, 0, 0));  // weight 127: floor(200 * 127 / 256)
}

TEST(BufferServices, ParamsObject) {
  TIEBitmap b;
  EXPECT_FALSE(b.ParamsEnabled());
  EXPECT_EQ(b.Params(), nullptr);
  b.SetParamsEnabled(true);
  EXPECT_NE(b.Params(), nullptr);
  // Disabling parameters drops the object, so a pointer taken from Params() earlier must not be
  // used after this.
  b.SetParamsEnabled(false);
  EXPECT_EQ(b.Params(), nullptr);
}

#include "imaging/bitmaps/iecvimage.h"

TEST(BufferServices, VisionImageBothWays) {
  TIEBitmap b;
  MakeRamp(b, 3, 2);
  auto img = b.GetIECVImage();
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->Channels(), 3);
  EXPECT_EQ(img->ChannelFormat(), ievUINT8);
  // The image counts its rows from the top and shares the buffer's memory, so the bitmap has to be
  // stored top row first. Asking for the image therefore leaves the origin at top-left.
  EXPECT_EQ(b.Origin(), ieboTOPLEFT);
  // Pixels are stored blue, green, red. Pixel 2 of the row starts at byte 6 and its red is byte 8;
  // byte 0 of a row is the blue of its first pixel.
  EXPECT_EQ(img->ScanLine(1)[3 * 2 + 2], 20);  // red of pixel (2, 1)
  img->ScanLine(0)[0] = 9;                     // the image is laid over the buffer's rows
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0).b, 9);

  TIEBitmap c;
  TIECVImage g(2, 2, ievUINT16, 1);
  // The row pointer is in bytes, so it is cast before indexing: element 1 of row 1 is pixel (1, 1)
  // of the 16-bit image.
  reinterpret_cast<uint16_t*>(g.ScanLine(1))[1] = 4321;
  auto alpha = std::make_unique<TIECVImage>(2, 2, ievUINT8, 1);
  alpha->ScanLine(0)[1] = 77;
  g.SetAlphaImage(std::move(alpha));
  // A single 16-bit channel becomes ie16g, and the separate 8-bit alpha image becomes the bitmap's
  // alpha channel.
  c.AssignIECVImage(&g);
  EXPECT_EQ(c.PixelFormat(), ie16g);
  EXPECT_EQ(c.GetPixels_ie16g(1, 1), 4321);
  EXPECT_EQ(c.GetAlpha(1, 0), 77);
  TIEBitmap p;
  p.Allocate(2, 2, ie1g);
  // A one-bit picture has no image form here and yields null, so callers must check the result.
  // The opposite direction reports an unsupported layout by throwing instead.
  EXPECT_EQ(p.GetIECVImage(), nullptr);
  TIECVImage bad(1, 1, ievFLOAT32, 3);
  EXPECT_THROW(c.AssignIECVImage(&bad), EIEException);
}

// Contrast, channel offsets and the black/white range show on the canvas whether or not a filter is used.
TEST(BufferServices, RenderToCanvasAppliesDisplayAdjustmentsWithAndWithoutFilter) {
  for (TResampleFilter f : {rfNone, rfTriangle, rfLanczos3}) {
    SCOPED_TRACE(int(f));
    TIEBitmap b;
    b.Allocate(4, 4, ie24RGB);
    b.Fill(TRGBA{100, 100, 100, 255});
    // Contrast -100 sends any level to 128. The picture is uniform, so the filters cannot alter it
    // either, and a result of 100 would mean that the path for that filter skipped the
    // adjustments.
    b.SetContrast(-100);
    TBitmap target(4, 4, pf24bit);
    b.RenderToCanvas(&target.Canvas(), 0, 0, 4, 4, f, 0, TColor(0xFFFFFF));
    EXPECT_EQ(At(target, 2, 2), Px(128, 128, 128));
  }
}
