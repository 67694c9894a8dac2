// Colour reduction of the processing component, colour error diffusion and the pixel-format converter.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/ieformatconv.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iecolorreduce.h"
#include "imaging/proc_test_util.h"
#include "imaging/tone_test_util.h"

namespace {

// A picture with many colours.
std::unique_ptr<TIEBitmap> Colourful(int w = 24, int h = 16) {
  // Red rises with x and green with y, each from 0 to 255, so every pixel has its own colour while
  // both sides are at most 256: the default size gives 24 * 16 = 384 colours. Both sides must be
  // at least 2, or the division is by zero.
  return Make24(w, h, [&](int x, int y) { return Rgb(x * 255 / (w - 1), y * 255 / (h - 1), (x * y) % 256); });
}

size_t ColourCount(TIEBitmap& b) {
  std::set<uint32_t> s;
  // Packs the three channels into one number so that the set can order and compare colours.
  for (const TRGB& c : Pixels(b)) s.insert(c.r << 16 | c.g << 8 | c.b);
  return s.size();
}

std::vector<uint8_t> Bytes(TIEBitmap& b) {
  std::vector<uint8_t> r;
  for (int y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanLine(y));
    // Takes only the bytes that pixels occupy and leaves out the padding at the end of a row,
    // whose content says nothing about the result. Ten pixels of one bit take (10 + 7) / 8 = 2
    // bytes.
    r.insert(r.end(), p, p + (b.Width() * b.BitCount() + 7) / 8);
  }
  return r;
}

}  // namespace

// ---- the component's colour counts -----------------------------------------------------------------------

TEST(ColourReduction, TwoColoursOrderedOnMidGreyWhitensTheMatrixCellsBelow32) {
  TUndoProcOn t(Make24(8, 8, [](int, int) { return Gray(128); }));
  t.p.ConvertTo(2, ieOrdered);
  ASSERT_EQ(t.b->PixelFormat(), ie1g);
  int white = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) white += t.b->GetPixels_ie1g(x, y);
  // Half of the 64 cells rank below 32, the level of grey 128. The three single pixels after this
  // pin down cells, since many other matrices would give the same count.
  EXPECT_EQ(white, 32);
  EXPECT_TRUE(t.b->GetPixels_ie1g(0, 0));
  EXPECT_FALSE(t.b->GetPixels_ie1g(1, 0));
  EXPECT_FALSE(t.b->GetPixels_ie1g(0, 1));
  EXPECT_EQ(t.p.UndoCaptions(0), u"Convert to 2 colors");
}

TEST(ColourReduction, OrderedBlackAndWhiteKeepsNearWhiteWhiteAndDotsJustBelow) {
  TUndoProcOn a(Make24(8, 8, [](int, int) { return Gray(251); }));
  a.p.ConvertToBWOrdered();
  TUndoProcOn b(Make24(8, 8, [](int, int) { return Gray(250); }));
  b.p.ConvertToBWOrdered();
  int whiteA = 0, whiteB = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) whiteA += a.b->GetPixels_ie1g(x, y), whiteB += b.b->GetPixels_ie1g(x, y);
  // The limit lies between 250 and 251: from 251 no cell of the matrix leaves a black dot, while
  // at 250 at least one does.
  EXPECT_EQ(whiteA, 64);
  EXPECT_LT(whiteB, 64);
  EXPECT_EQ(a.p.UndoCaptions(0), u"Monochrome");
}

TEST(ColourReduction, DitheredSixteenColoursGivesAPalettePicture) {
  TUndoProcOn t(Colourful());
  t.p.ConvertTo(16, ieDithering);
  EXPECT_EQ(t.b->PixelFormat(), ie8p);
  // Dithering to 16 colours writes indexes into a palette of exactly that size; the ordered method
  // in the next test keeps RGB pixels instead.
  EXPECT_EQ(t.b->PaletteUsed(), 16);
}

TEST(ColourReduction, OrderedSixteenColoursStaysRgbWithAtMostSixteenColours) {
  TUndoProcOn t(Colourful());
  t.p.ConvertTo(16, ieOrdered);
  ASSERT_EQ(t.b->PixelFormat(), ie24RGB);
  EXPECT_LE(ColourCount(*t.b), 16u);
  // The lower bound makes sure the picture was not simply reduced to black and white, which would
  // also satisfy the limit of sixteen.
  EXPECT_GT(ColourCount(*t.b), 2u);
}

TEST(ColourReduction, DitheredAbove256ColoursQuantisesInRgb) {
  // 40 * 40 gives 1600 different colours, well above the 300 asked for. An 8-bit index cannot
  // address 300 entries, so the result has to stay in RGB.
  TUndoProcOn t(Colourful(40, 40));
  t.p.ConvertTo(300, ieDithering);
  ASSERT_EQ(t.b->PixelFormat(), ie24RGB);
  EXPECT_LE(ColourCount(*t.b), 300u);
}

TEST(ColourReduction, CountAbove1024ChangesNoPixelButTakesAnUndoEntry) {
  TUndoProcOn t(Colourful());
  const auto before = Pixels(*t.b);
  t.p.ConvertTo(2000, ieOrdered);
  EXPECT_EQ(Pixels(*t.b), before);
  // The undo entry is taken even when the count leads to no reduction, so an entry is no proof
  // that pixels changed.
  EXPECT_EQ(t.p.UndoCount(), 1);
}

TEST(ColourReduction, PaletteOfTwoReceivesBlackAndWhite) {
  TUndoProcOn t(Colourful());
  // Filled with a colour that is neither black nor white, so the checks below can only pass if the
  // call overwrote both entries.
  std::vector<TRGB> pal(2, Rgb(9, 9, 9));
  t.p.ConvertToPalette(2, pal, ieThreshold);
  EXPECT_EQ(pal[0], Rgb(0, 0, 0));
  EXPECT_EQ(pal[1], Rgb(255, 255, 255));
  EXPECT_EQ(t.b->PixelFormat(), ie1g);
}

TEST(ColourReduction, PaletteReceivesTheMapItsPixelsUse) {
  TUndoProcOn t(Colourful());
  std::vector<TRGB> pal(8);
  t.p.ConvertToPalette(8, pal, ieOrdered);
  // Packs the returned entries the same way as ColourCount does, so each pixel can be looked up
  // directly.
  const std::set<uint32_t> entries = [&] {
    std::set<uint32_t> s;
    for (const TRGB& c : pal) s.insert(c.r << 16 | c.g << 8 | c.b);
    return s;
  }();
  for (const TRGB& c : Pixels(*t.b)) EXPECT_TRUE(entries.count(c.r << 16 | c.g << 8 | c.b));
}

TEST(ColourReduction, PaletteTooShortForTheCountIsRefusedBeforeTheUndoEntry) {
  TUndoProcOn t(Colourful());
  const auto before = Pixels(*t.b);
  // One entry short of the count of 8. The length has to be checked before anything else happens,
  // as neither the pixels nor the undo list may change.
  std::vector<TRGB> pal(7);
  t.p.ConvertToPalette(8, pal, ieOrdered);
  EXPECT_EQ(Pixels(*t.b), before);
  EXPECT_EQ(t.p.UndoCount(), 0);
}

TEST(ColourReduction, To24BitLeavesAnRgbPictureAloneWithoutUndo) {
  TUndoProcOn t(Colourful());
  t.p.ConvertTo24Bit();
  // Unlike ConvertTo with a large count, this call takes no undo entry when there is nothing to
  // convert.
  EXPECT_EQ(t.p.UndoCount(), 0);
  EXPECT_EQ(t.b->PixelFormat(), ie24RGB);
}

TEST(ColourReduction, To24BitExpandsOneBitPictures) {
  auto b = std::make_unique<TIEBitmap>(10, 2, ie1g);
  b->Fill(0.0);
  b->SetPixels_ie1g(0, 0, true);
  // Pixel 9 sits in the second byte of its row, so a conversion that handled only the first byte
  // would show here.
  b->SetPixels_ie1g(9, 1, true);
  // The helper takes over the bitmap, and b is null from here on; the picture is reached through
  // t.b.
  TUndoProcOn t(std::move(b));
  t.p.ConvertTo24Bit();
  ASSERT_EQ(t.b->PixelFormat(), ie24RGB);
  EXPECT_EQ(t.b->GetPixels_ie24RGB(0, 0), Gray(255));
  EXPECT_EQ(t.b->GetPixels_ie24RGB(1, 0), Gray(0));
  EXPECT_EQ(t.b->GetPixels_ie24RGB(9, 1), Gray(255));
  EXPECT_EQ(t.p.UndoCount(), 1);
}

// ---- the component's format conversions ----------------------------------------------------------------

TEST(FormatConversion, CheckingParametersOnlyChangesNothing) {
  TUndoProcOn t(Colourful());
  const auto before = Pixels(*t.b);
  // The last argument asks only whether the conversion is possible: it answers true, but the
  // format, the pixels and the undo list stay as they are.
  EXPECT_TRUE(t.p.ConvertTo(ie8p, ieptMedianCut, iedtSolid, true));
  EXPECT_EQ(t.b->PixelFormat(), ie24RGB);
  EXPECT_EQ(Pixels(*t.b), before);
  EXPECT_EQ(t.p.UndoCount(), 0);
}

TEST(FormatConversion, PaletteTypeReachesAPalettePictureWithUndo) {
  TUndoProcOn t(Colourful());
  EXPECT_TRUE(t.p.ConvertTo(ie8p, ieptFixedWebPalette, iedtOrdered8x8, false));
  EXPECT_EQ(t.b->PixelFormat(), ie8p);
  // The web palette has six steps for each channel, 6 * 6 * 6 = 216 entries.
  EXPECT_EQ(t.b->PaletteUsed(), 216);
  EXPECT_EQ(t.p.UndoCount(), 1);
  EXPECT_EQ(t.p.UndoCaptions(0), u"Convert Pixels");
}

TEST(FormatConversion, GivenPaletteIsUsedAsItStands) {
  TUndoProcOn t(Colourful());
  const std::vector<TRGB> pal{Rgb(255, 0, 0), Rgb(0, 0, 255), Rgb(0, 0, 0)};
  EXPECT_TRUE(t.p.ConvertTo(ie8p, pal, iedtErrorDiffusion, false));
  ASSERT_EQ(t.b->PixelFormat(), ie8p);
  // Stops the test if the count is wrong, because the loop below reads three entries. The palette
  // is neither padded to 256 nor reordered.
  ASSERT_EQ(t.b->PaletteUsed(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.b->Palette(i), pal[size_t(i)]);
}

TEST(FormatConversion, EmptyGivenPaletteIsRefusedWithoutChange) {
  TUndoProcOn t(Colourful());
  const auto before = Pixels(*t.b);
  // The vector type is spelled out because bare braces would fit the palette-type overload just as
  // well.
  EXPECT_FALSE(t.p.ConvertTo(ie8p, std::vector<TRGB>{}, iedtSolid, false));
  EXPECT_EQ(Pixels(*t.b), before);
  EXPECT_EQ(t.p.UndoCount(), 0);
}

TEST(FormatConversion, NonPaletteTargetsUseTheBufferConversion) {
  TUndoProcOn t(Colourful());
  // The palette type and the dither have to be passed, but a 48-bit target has no palette for them
  // to act on.
  EXPECT_TRUE(t.p.ConvertTo(ie48RGB, ieptMedianCut, iedtSolid, false));
  EXPECT_EQ(t.b->PixelFormat(), ie48RGB);
}

// ---- colour error diffusion ----------------------------------------------------------------------------

TEST(ColourDiffusion, ErrorSpreadsSevenThreeFiveOneSixteenths) {
  // (100, 50, 200) maps to (60, 30, 120); of its error (40, 20, 80) the right neighbour receives 7/16,
  // (17, 8, 35), the pixel below 5/16, (12, 6, 25), and the one below right 1/16, (2, 1, 5): each matches
  // an entry exactly. A decoy with red and blue exchanged catches a wrong channel order.
  auto src = Make24(3, 2, [](int x, int y) { return x == 0 && y == 0 ? Rgb(100, 50, 200) : Gray(0); });
  const std::vector<TRGB> map{Gray(0),         Gray(255),       Rgb(60, 30, 120), Rgb(17, 8, 35),
                              Rgb(35, 8, 17),  Rgb(12, 6, 25),  Rgb(2, 1, 5)};
  // Collects the indexes row after row and ignores the row number, so the expected list also
  // relies on rows arriving from top to bottom.
  std::vector<int32_t> got;
  IEDiffuseToPalette(src.get(), map.data(), int32_t(map.size()),
                     [&](int32_t, const int32_t* idx) { got.insert(got.end(), idx, idx + 3); });
  // Row 0 takes entries 2 and 3, row 1 entries 5 and 6. Each neighbour matches its entry exactly
  // and so passes on no error of its own, which leaves 0 for the last column. The share for below
  // left has no pixel to go to at x = 0.
  EXPECT_EQ(got, (std::vector<int32_t>{2, 3, 0, 5, 6, 0}));
}

TEST(ColourDiffusion, AdditionsAreClampedTo255) {
  auto src = Make24(2, 1, [](int, int) { return Gray(255); });
  const std::vector<TRGB> map{Gray(0), Gray(200)};
  std::vector<int32_t> got;
  IEDiffuseToPalette(src.get(), map.data(), 2, [&](int32_t, const int32_t* idx) { got.assign(idx, idx + 2); });
  // The first pixel maps to 200 and leaves an error of 55, of which the right neighbour gets 55 *
  // 7 / 16 = 24. 255 + 24 = 279 must stop at 255; wrapped to 23 it would pick entry 0.
  EXPECT_EQ(got, (std::vector<int32_t>{1, 1}));
}

TEST(ColourDiffusion, WritesAPalettePictureOfTheAskedCount) {
  auto src = Colourful();
  TIEBitmap dest;
  IEColorFloydSteinberg(src.get(), &dest, 5);
  ASSERT_EQ(dest.PixelFormat(), ie8p);
  EXPECT_EQ(dest.PaletteUsed(), 5);
  for (int y = 0; y < dest.Height(); ++y)
    for (int x = 0; x < dest.Width(); ++x) EXPECT_LT(dest.GetPixels_ie8(x, y), 5);
}

// ---- the converter -------------------------------------------------------------------------------------

struct TPaletteCase {
  TIEPaletteType Type;
  // The exact number of entries for the fixed palettes, but only an upper limit for median cut,
  // which builds its entries from the picture.
  size_t Count;
  bool Grey;
  // Becomes the end of the test's name, so it must be unique and made of letters, digits and
  // underscores only.
  const char* Name;
};

class ConverterPalettes : public ::testing::TestWithParam<TPaletteCase> {};

TEST_P(ConverterPalettes, HaveTheirEntryCount) {
  const TPaletteCase& c = GetParam();
  auto src = Colourful(32, 32);
  TIEWICFormatConverter conv;
  // The converter counts palette types from 1, because 0 stands for a custom palette.
  conv.PaletteType = c.Type + 1;
  TIEBitmap dest;
  TProgressRec pr;
  ASSERT_TRUE(conv.Convert(src.get(), &dest, ie8p, false, pr));
  ASSERT_EQ(dest.PixelFormat(), ie8p);
  if (c.Type == ieptMedianCut)
    EXPECT_LE(size_t(dest.PaletteUsed()), c.Count);
  else
    EXPECT_EQ(size_t(dest.PaletteUsed()), c.Count);
  if (c.Grey)
    for (int i = 0; i < dest.PaletteUsed(); ++i) {
      const TRGB e = dest.Palette(i);
      EXPECT_TRUE(e.r == e.g && e.g == e.b) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, ConverterPalettes,
    ::testing::Values(TPaletteCase{ieptMedianCut, 256, false, "MedianCut"}, TPaletteCase{ieptFixedBW, 2, true, "BW"},
                      TPaletteCase{ieptFixedHalftone8, 8, false, "Halftone8"},
                      TPaletteCase{ieptFixedHalftone27, 27, false, "Halftone27"},
                      TPaletteCase{ieptFixedHalftone64, 64, false, "Halftone64"},
                      TPaletteCase{ieptFixedHalftone125, 125, false, "Halftone125"},
                      TPaletteCase{ieptFixedWebPalette, 216, false, "Web"},
                      TPaletteCase{ieptFixedHalftone252, 252, false, "Halftone252"},
                      TPaletteCase{ieptFixedHalftone256, 256, false, "Halftone256"},
                      TPaletteCase{ieptFixedGray4, 4, true, "Gray4"}, TPaletteCase{ieptFixedGray16, 16, true, "Gray16"},
                      TPaletteCase{ieptFixedGray256, 256, true, "Gray256"}),
    [](const auto& info) { return std::string(info.param.Name); });

class ConverterDithers : public ::testing::TestWithParam<int> {};

TEST_P(ConverterDithers, GiveTheSameBytesEachTimeAndOnlyPaletteIndexes) {
  // 33 and 17 are each one more than a multiple of 16, so every matrix size is cut off at the
  // right and bottom edges.
  auto src = Colourful(33, 17);
  TIEWICFormatConverter conv;
  conv.PaletteType = ieptFixedHalftone27 + 1;
  // Dither types are passed as they are, counted from 0, without the shift that PaletteType needs.
  conv.DitherType = GetParam();
  TIEBitmap a, b;
  TProgressRec pr;
  ASSERT_TRUE(conv.Convert(src.get(), &a, ie8p, false, pr));
  // The same converter runs twice, so anything it carried over from the first conversion would
  // show as different bytes.
  ASSERT_TRUE(conv.Convert(src.get(), &b, ie8p, false, pr));
  EXPECT_EQ(Bytes(a), Bytes(b));
  for (uint8_t v : Bytes(a)) EXPECT_LT(v, 27);
}

std::string DitherName(const ::testing::TestParamInfo<int>& info) {
  // Indexed by the dither number, so the names must follow that order, and a wider range in the
  // instantiation needs a name added here.
  static const char* const names[] = {"Solid",     "Ordered4x4",    "Ordered8x8",    "Ordered16x16", "Spiral4x4",
                                      "Spiral8x8", "DualSpiral4x4", "DualSpiral8x8", "ErrorDiffusion"};
  return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(AllTypes, ConverterDithers, ::testing::Range(0, 9), DitherName);

TEST(Converter, OneBitTargetIsBlackAndWhite) {
  auto src = Make24(4, 1, [](int x, int) { return Gray(x < 2 ? 10 : 240); });
  TIEWICFormatConverter conv;
  TIEBitmap dest;
  TProgressRec pr;
  ASSERT_TRUE(conv.Convert(src.get(), &dest, ie1g, false, pr));
  ASSERT_EQ(dest.PixelFormat(), ie1g);
  EXPECT_FALSE(dest.GetPixels_ie1g(0, 0));
  EXPECT_TRUE(dest.GetPixels_ie1g(3, 0));
}

TEST(Converter, RefusesWithoutWritingAndChecksWithoutWriting) {
  auto src = Colourful();
  TIEWICFormatConverter conv;
  TIEBitmap dest;
  TProgressRec pr;
  conv.PaletteType = 0;  // custom, but no colours given
  EXPECT_FALSE(conv.Convert(src.get(), &dest, ie8p, false, pr));
  EXPECT_TRUE(dest.IsEmpty());
  // Twelve palette types are numbered 1 to 12, so 13 is the first number past the end; it is
  // refused even when only checking.
  conv.PaletteType = 13;
  EXPECT_FALSE(conv.Convert(src.get(), &dest, ie8p, true, pr));
  conv.PaletteType = 1;
  EXPECT_TRUE(conv.Convert(src.get(), &dest, ie8p, true, pr));
  // The check just before answered true, yet it must not allocate the destination.
  EXPECT_TRUE(dest.IsEmpty());
  EXPECT_FALSE(conv.Convert(src.get(), &dest, ienull, true, pr));
}

TEST(Converter, DitherMatricesRankEveryCellOnce) {
  for (TIEDitherType t : {iedtOrdered4x4, iedtOrdered8x8, iedtOrdered16x16, iedtSpiral4x4, iedtSpiral8x8}) {
    const TIEDitherMatrix m = IEDitherMatrix(t);
    // The set drops duplicates, so it reaches Size * Size only if no two cells share a rank. The
    // two dual spirals are not in this list, and nothing here speaks for them.
    std::set<int> ranks(m.Rank.begin(), m.Rank.end());
    EXPECT_EQ(ranks.size(), size_t(m.Size * m.Size)) << int(t);
    EXPECT_EQ(m.Levels, m.Size * m.Size) << int(t);
  }
  // Solid has no matrix; its size of 0 tells it apart from the ordered and spiral types.
  EXPECT_EQ(IEDitherMatrix(iedtSolid).Size, 0);
}
