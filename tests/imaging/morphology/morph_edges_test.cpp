// Morphology of 1-bit and colour pictures, the Sobel magnitude and the Shen-Castan edge map.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/morphology/ieedges.h"

#include "imaging/proc_threads_util.h"
#include "imaging/tone_test_util.h"

namespace {

// A clear 1-bit picture with one pixel set, so the number of set bits afterwards shows directly
// how far an operation spread or removed it.
std::unique_ptr<TIEBitmap> LoneBit(int w, int h, int x0, int y0) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie1g);
  b->Fill(0.0);
  b->SetPixels_ie1g(x0, y0, true);
  return b;
}
int SetBits(TIEBitmap& b) {
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) n += b.GetPixels_ie1g(x, y);
  return n;
}

// setBits is the number of pixels expected to remain set in the whole picture, which begins with
// exactly one.
struct MorphCase {
  int op, window, setBits;
};
// Found by the test framework through the argument's type, so a failure prints the case in words
// instead of raw bytes.
void PrintTo(const MorphCase& c, std::ostream* os) { *os << "op " << c.op << " window " << c.window; }
class LonePixel : public ::testing::TestWithParam<MorphCase> {};

}  // namespace

TEST_P(LonePixel, UnderMorphology) {
  const MorphCase c = GetParam();
  auto b = LoneBit(11, 9, 5, 4);
  IEMorphFilter(b.get(), c.window, c.op, 0, 0, 11, 9);
  EXPECT_EQ(SetBits(*b), c.setBits);
  // Whenever anything survives, the original position must be part of it, so a result that has
  // moved fails even with the right count.
  if (c.setBits) {
    EXPECT_TRUE(b->GetPixels_ie1g(5, 4));
  }
  if (c.setBits > 1) {
    // The corner of the grown square is checked to tell it from a cross or a disc: with window 2
    // the pixel (7, 2) is set, and (8, 4), one column past the side, is clear.
    EXPECT_TRUE(b->GetPixels_ie1g(5 + c.window, 4 - c.window));
    EXPECT_FALSE(b->GetPixels_ie1g(5 + c.window + 1, 4));
  }
}
// Operation 0 grows the pixel to a square of side 2 * window + 1, hence 9 and 25. Operations 1 and
// 2 remove it, and 3 ends with the single pixel again. Windows of 0 and -1 and the unknown
// operation 7 leave the picture as it was.
INSTANTIATE_TEST_SUITE_P(Morphology, LonePixel,
                         ::testing::Values(MorphCase{0, 1, 9}, MorphCase{0, 2, 25}, MorphCase{1, 1, 0},
                                           MorphCase{2, 1, 0}, MorphCase{3, 1, 1}, MorphCase{0, 0, 1},
                                           MorphCase{0, -1, 1}, MorphCase{1, 0, 1}, MorphCase{7, 1, 1}),
                         [](const auto& i) {
                           // Test names may hold only letters, digits and underscores, so a
                           // negative window is spelled out.
                           return "Op" + std::to_string(i.param.op) + "Window" +
                                  (i.param.window < 0 ? "Minus" + std::to_string(-i.param.window)
                                                      : std::to_string(i.param.window));
                         });

TEST(Morphology, GreyTiesKeepTheFirstPixelInScanOrder) {
  // Red 100 and green 30 both have the grey 21: the first in scan order is copied, colour and all, so the
  // centre takes its left neighbour's colour and the right end the centre's.
  const TRGB A = Rgb(100, 0, 0), B = Rgb(0, 30, 0);
  auto b = Make24(3, 1, [&](int x, int) { return x == 1 ? B : A; });
  IEMorphFilter(b.get(), 1, 0, 0, 0, 3, 1);
  EXPECT_EQ(Pixels(*b), (std::vector<TRGB>{A, A, B}));
  // White at the left of the lower row, everything else B. The minimum therefore has to replace
  // the white pixel by a neighbour, while an area of equal pixels has to stay B.
  auto m = Make24(3, 2, [&](int x, int y) { return y == 1 && x == 0 ? Gray(255) : B; });
  IEMorphFilter(m.get(), 1, 1, 0, 0, 3, 2);  // minimum: nothing below 21 but the start value 255
  EXPECT_EQ(m->GetPixels_ie24RGB(2, 0), B);
  EXPECT_EQ(m->GetPixels_ie24RGB(0, 1), B);
}

TEST(Morphology, ColourMaximumSpreadsTheBrightestPixelWithinTheRectangle) {
  auto b = Make24(6, 6, [](int x, int y) { return Gray(x == 2 && y == 2 ? 200 : 10); });
  std::vector<int> per;
  // The rectangle covers columns and rows 1 to 3, with the end values excluded. Its three rows
  // give the three progress reports below.
  IEMorphFilter(b.get(), 1, 0, 1, 1, 4, 4, [&](TObject*, int p) { per.push_back(p); });
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1), Gray(200));
  // (1, 1) and (3, 3) are the diagonal neighbours of the bright pixel at (2, 2), the farthest a
  // window of 1 reaches.
  EXPECT_EQ(b->GetPixels_ie24RGB(3, 3), Gray(200));
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(10));  // outside the rectangle
  EXPECT_EQ(per, (std::vector<int>{40, 80, 120}));  // Trunc(n x 100 / 2.5), past 100 on the last row
}

TEST(Morphology, OneAndFourWorkersGiveTheSamePixels) {
  // The colours depend on the coordinates alone, so both pictures start out equal in whatever
  // order they are filled.
  const auto f = [](int x, int y) { return Rgb((x * 37 + y * 11) % 256, (x * y) % 256, (y * 29) % 256); };
  for (int op = 0; op < 4; ++op) {
    auto one = Make24(41, 35, f), four = Make24(41, 35, f);
    WithThreads(1, [&] { IEMorphFilter(one.get(), 2, op, 0, 0, 41, 35); });
    WithThreads(4, [&] { IEMorphFilter(four.get(), 2, op, 0, 0, 41, 35); });
    EXPECT_EQ(Pixels(*one), Pixels(*four)) << op;
  }
}

// ---- Sobel ------------------------------------------------------------------------------------------------------

TEST(Sobel, VerticalStepGives255AtTheStep) {
  auto b = Make24(6, 4, [](int x, int) { return Gray(x < 3 ? 0 : 255); });
  IESobel(b.get());
  ASSERT_EQ(b->PixelFormat(), ie8g);
  // The weights 1, 2, 1 over a step of 255 add up to 1020, and a quarter of that is 255. Columns 2
  // and 3 both have the step within reach; column 1 sees only black.
  EXPECT_EQ(b->GetPixels_ie8(2, 1), 255);
  EXPECT_EQ(b->GetPixels_ie8(3, 2), 255);
  EXPECT_EQ(b->GetPixels_ie8(1, 1), 0);
  EXPECT_EQ(b->GetPixels_ie8(2, 0), 0);  // border row
}

TEST(Sobel, CornerMagnitudeAbove255IsLimitedNotWrapped) {
  // At the corner Gx = Gy = 765: Trunc(1081.9 / 4) = 270, which a byte would wrap to 14.
  auto b = Make24(6, 6, [](int x, int y) { return Gray(x >= 3 && y >= 3 ? 255 : 0); });
  // At (3, 3) the right-hand column holds 0, 255 and 255 for rows 2 to 4, so Gx = 0 + 510 + 255 =
  // 765 against a black left column. Gy is the same by symmetry.
  IESobel(b.get());
  EXPECT_EQ(b->GetPixels_ie8(3, 3), 255);
}

TEST(Sobel, TwoRowPictureIsAllBlack) {
  // With two rows no pixel has a neighbour both above and below, so everything counts as border,
  // in spite of the horizontal ramp.
  auto b = Make24(5, 2, [](int x, int) { return Gray(x * 50); });
  IESobel(b.get());
  ASSERT_EQ(b->PixelFormat(), ie8g);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(b->GetPixels_ie8(x, 1), 0);
}

TEST(Sobel, OneAndFourWorkersGiveTheSamePixels) {
  const auto f = [](int x, int y) { return Rgb((x * 37 + y * 11) % 256, (x * y) % 256, (y * 29) % 256); };
  auto one = Make24(51, 45, f), four = Make24(51, 45, f);
  WithThreads(1, [&] { IESobel(one.get()); });
  WithThreads(4, [&] { IESobel(four.get()); });
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 51; ++x) ASSERT_EQ(one->GetPixels_ie8(x, y), four->GetPixels_ie8(x, y));
}

// ---- Shen-Castan ------------------------------------------------------------------------------------------------

namespace {

// A bright disc around (20, 15), with a squared radius below 100, and a vertical step after column
// 30, so the edge detector meets both a curved and a straight edge.
std::unique_ptr<TIEBitmap> Shapes(int w, int h) {
  return Make24(w, h, [](int x, int y) {
    const int dx = x - 20, dy = y - 15;
    return Gray(dx * dx + dy * dy < 100 ? 220 : (x > 30 ? 120 : 30));
  });
}
std::vector<bool> Bits(TIEBitmap& b) {
  std::vector<bool> r;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) r.push_back(b.GetPixels_ie1g(x, y));
  return r;
}

}  // namespace

TEST(ShenCastan, AnswersAOneBitMapWithWhiteLastRowAndFirstColumn) {
  auto b = Shapes(45, 33);
  TProgressRec pr;
  std::vector<int> per;
  pr.fOnProgress = [&](TObject*, int p) { per.push_back(p); };
  // Source and target are the same bitmap, so the picture is replaced by its edge map and changes
  // to one bit per pixel.
  _IEEdgeDetect_ShenCastan(b.get(), b.get(), 0.9, 0.9, 7, 0, true, pr);
  ASSERT_EQ(b->PixelFormat(), ie1g);
  EXPECT_EQ(b->Width(), 45);
  EXPECT_EQ(b->Height(), 33);
  for (int x = 0; x < 45; ++x) EXPECT_TRUE(b->GetPixels_ie1g(x, 32));
  for (int y = 0; y < 33; ++y) EXPECT_TRUE(b->GetPixels_ie1g(0, y));
  int black = 0;
  // Edges are black, that is clear bits, and the background is white. Without this count an
  // entirely white map would pass the checks above.
  for (bool v : Bits(*b)) black += !v;
  EXPECT_GT(black, 0);
  // Six steps report Trunc(n * 100 / 6) for n from 1 to 6.
  EXPECT_EQ(per, (std::vector<int>{16, 33, 50, 66, 83, 100}));
}

TEST(ShenCastan, Window100BehavesAs50) {
  auto a = Shapes(40, 30), b = Shapes(40, 30);
  TProgressRec pr;
  // Apart from the window size, both calls use the same pictures and settings, so equal maps show
  // that 100 has no effect beyond that of 50.
  _IEEdgeDetect_ShenCastan(a.get(), a.get(), 0.8, 0.9, 100, 2, true, pr);
  _IEEdgeDetect_ShenCastan(b.get(), b.get(), 0.8, 0.9, 50, 2, true, pr);
  EXPECT_EQ(Bits(*a), Bits(*b));
}

TEST(ShenCastan, ALongConnectedEdgeIsMarkedWithoutExhaustingTheStack) {
  // A fine checkerboard: its edges form one grid connected over the whole picture.
  auto b = Make24(700, 700, [](int x, int y) { return Gray(((x / 3) + (y / 3)) % 2 ? 230 : 20); });
  TProgressRec pr;
  _IEEdgeDetect_ShenCastan(b.get(), b.get(), 0.99, 0.9, 3, 0, true, pr);
  int black = 0;
  for (bool v : Bits(*b)) black += !v;
  // The picture has 490000 pixels, so more than two fifths must be marked. That is reached only if
  // the edges are followed across the whole grid and not given up part of the way.
  EXPECT_GT(black, 200000);
}

TEST(EdgeDetect, ComponentMethodsTakeAnUndoEntryAndReplaceThePicture) {
  TDuvarEzProc p;
  p.SetAutoUndo(true);
  // The limit lies above the four entries made below, so none is dropped and the counts show one
  // entry per call.
  p.SetUndoLimit(5);
  auto b = Shapes(40, 30);
  p.IEBitmap()->AssignImage(b.get());
  p.EdgeDetect_Sobel();
  EXPECT_EQ(p.IEBitmap()->PixelFormat(), ie8g);
  EXPECT_EQ(p.UndoCount(), 1);
  // Runs on the 8-bit result of the Sobel call, not on the colour picture, and leaves a 1-bit one
  // for the two calls after it.
  p.EdgeDetect_ShenCastan(0.9, 0.9, 7, 0, true);
  EXPECT_EQ(p.IEBitmap()->PixelFormat(), ie1g);
  EXPECT_EQ(p.UndoCount(), 2);
  p.Maximum(1);
  p.Closing(1);
  EXPECT_EQ(p.UndoCount(), 4);
}
