// Rotation: exact quarter turns on every format, three shears, nearest, interpolating and general.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/geometry/ierotate.h"
#include "imaging/resample_test_util.h"
#include "imaging/util/iesimd.h"
#include "imaging/proc_threads_util.h"

using namespace ietest;

namespace {

// Pixel sizes from one bit to 48 bits, so that turns are tried on packed bits as well as on whole
// bytes.
const TIEPixelFormat kFormats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};

bool GetBit(TIEBitmap& b, int x, int y) { return (Row(b, y)[x >> 3] & (0x80 >> (x & 7))) != 0; }

// Pixel bytes of (x, y) equal in both buffers (1-bit: the bit).
bool SamePixel(TIEBitmap& a, int ax, int ay, TIEBitmap& b, int bx, int by) {
  // One-bit pixels share bytes with their neighbours, so a byte comparison would test the wrong
  // pixels as well.
  if (a.BitCount() == 1) return GetBit(a, ax, ay) == GetBit(b, bx, by);
  const int n = a.BitCount() / 8;
  return std::memcmp(Row(a, ay) + ax * n, Row(b, by) + bx * n, n) == 0;
}

TEST(QuarterTurns, ExactOnEveryFormat) {
  for (TIEPixelFormat pf : kFormats) {
    TIEBitmap src(11, 5, pf);
    Noise(src, 10 + pf);
    const int W = 11, H = 5;
    TIEBitmap ccw, cw, half, wrap;
    ccw.Assign(&src);
    cw.Assign(&src);
    half.Assign(&src);
    wrap.Assign(&src);
    IEGRotate(&ccw, 90, clRed);
    IEGRotate(&cw, -90, clRed);
    IEGRotate(&half, 180, clRed);
    // 450 is a full turn plus 90 and must give the same picture as 90.
    IEGRotate(&wrap, 450, clRed);
    ASSERT_EQ(ccw.Width(), H);
    ASSERT_EQ(ccw.Height(), W);
    ASSERT_EQ(ccw.PixelFormat(), pf);
    ASSERT_EQ(half.Width(), W);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Positive angles turn counter-clockwise: the source's top right pixel 10,0 goes to 0,0.
        // For -90 the top left pixel goes to 4,0 instead, the new top right.
        ASSERT_TRUE(SamePixel(ccw, y, W - 1 - x, src, x, y)) << int(pf);
        ASSERT_TRUE(SamePixel(cw, H - 1 - y, x, src, x, y)) << int(pf);
        ASSERT_TRUE(SamePixel(half, W - 1 - x, H - 1 - y, src, x, y)) << int(pf);
      }
    EXPECT_TRUE(SamePixels(ccw, wrap)) << int(pf);
    TIEBitmap back;
    back.Assign(&ccw);
    IEGRotate(&back, -90, clRed);
    EXPECT_TRUE(SamePixels(back, src)) << int(pf);
  }
}

// Turns into a temporary file are built in memory a strip of rows at a time and written to the file: the
// same pixels as turns into memory, from memory and from a file, over several strips, with zeros after
// each row's pixels.
TEST(QuarterTurns, IntoATemporaryFileAsIntoMemory) {
  for (TIEPixelFormat pf : {ie1g, ie8g, ie24RGB, ie32RGB, ie48RGB})
    for (int shape = 0; shape < 4; ++shape) {
      const bool srcInFile = shape & 1, tall = shape & 2;
      TIEBitmap src;
      // The threshold decides where pixels are kept, 0 for a file and INT64_MAX for memory, and
      // has to be set before Allocate acts on it.
      src.SetMinFileSize(srcInFile ? 0 : INT64_MAX);
      ASSERT_TRUE(src.Allocate(tall ? 37 : 3001, tall ? 3001 : 37, pf));
      ASSERT_EQ(src.Location(), srcInFile ? ieFile : ieMemory);
      Noise(src, 30 + pf);
      for (double angle : {90.0, -90.0, 180.0}) {
        TIEBitmap mem, file;
        mem.SetMinFileSize(INT64_MAX);
        file.SetMinFileSize(0);
        IEGRotateTo(&src, &mem, angle, clRed);
        IEGRotateTo(&src, &file, angle, clRed);
        ASSERT_EQ(file.Location(), ieFile);
        EXPECT_TRUE(SamePixels(mem, file)) << int(pf) << " " << angle << " " << shape;
        const size_t n = PixelBytes(file);
        bool zeros = true;
        for (int y = 0; y < file.Height(); ++y) {
          const uint8_t* r = Row(file, y);
          // A width of 37 uses five bits of the last byte, so the mask 0xFF >> 5 = 0x07 picks the
          // three spare ones. The loop below checks the padding bytes up to the row's full length.
          if (pf == ie1g && file.Width() % 8) zeros &= (r[n - 1] & (0xFF >> (file.Width() % 8))) == 0;
          for (size_t i = n; i < size_t(file.RowLen()); ++i) zeros &= r[i] == 0;
        }
        EXPECT_TRUE(zeros) << int(pf) << " " << angle << " " << shape;
      }
    }
}

TEST(QuarterTurns, HalfDegreeMoreTakesTheGeneralPath) {
  TIEBitmap b(11, 5, ie24RGB);
  Noise(b, 20);
  IEGRotate(&b, 90.5, clBlack);
  const double r = 90.5 * std::acos(-1.0) / 180;
  // The width is that of the box around the turned picture, rounded: 11 * 0.0087 + 5 * 0.99996 is
  // about 5.1, which gives 5.
  EXPECT_EQ(b.Width(), static_cast<int>(std::nearbyint(std::fabs(std::cos(r) * 11) + std::fabs(std::sin(r) * 5))));
}

TEST(QuarterTurns, ShearRotationOfRightAnglesIsExact) {
  TIEBitmap src(9, 4, ie24RGB);
  Noise(src, 21);
  Noise(*src.AlphaChannel(), 22);
  TIEBitmap b, ref;
  b.Assign(&src);
  ref.Assign(&src);
  b.Rotate(90, ierFast, clBlack);
  IEGRotate(&ref, 90, clBlack);
  EXPECT_TRUE(SamePixels(b, ref));
  ASSERT_TRUE(b.HasAlphaChannel());
  // The channel is turned on its own as a plain bitmap, which shows that Rotate moves alpha
  // exactly as it moves the colours.
  TIEBitmap refA;
  refA.Assign(src.AlphaChannel());
  IEGRotate(&refA, 90, clBlack);
  EXPECT_TRUE(SamePixels(*b.AlphaChannel(), refA));
  // A right angle takes the shear path even when bicubic is asked.
  TIEBitmap c;
  c.Assign(&src);
  c.RotateEx(-90, ierBicubic, clBlack);
  TIEBitmap refc;
  refc.Assign(&src);
  IEGRotate(&refc, -90, clBlack);
  EXPECT_TRUE(SamePixels(c, refc));
}

TEST(ThreeShear, FullTurnAndZeroChangeNothing) {
  TIEBitmap src(7, 6, ie24RGB), b;
  Noise(src, 23);
  b.Assign(&src);
  _RotateEx(&b, 360, true, TRGB{0, 0, 0});
  EXPECT_TRUE(SamePixels(b, src));
  _RotateEx(&b, 0, true, TRGB{0, 0, 0});
  EXPECT_TRUE(SamePixels(b, src));
}

TEST(ThreeShear, SizeFollowsTheShears) {
  TIEBitmap b(100, 50, ie24RGB);
  b.Fill(0x808080);
  // The exact box around the turned picture is about 111.6 x 93.3. The shears give 112 x 94, one
  // row more than rounding to the nearest would.
  _RotateEx(&b, 30, true, TRGB{0, 0, 255});
  EXPECT_EQ(b.Width(), 112);
  EXPECT_EQ(b.Height(), 94);
  EXPECT_EQ(Px(b, 0, 0), (TRGB{0, 0, 255}));     // uncovered corner
  EXPECT_EQ(Px(b, 56, 47), Gray(0x80));           // the middle of the picture
  TIEBitmap g(100, 50, ie8g);
  g.Fill(200);
  _RotateEx8(&g, 30, true, 7);
  EXPECT_EQ(g.Width(), 112);
  EXPECT_EQ(Row(g, 0)[0], 7);
  EXPECT_EQ(Row(g, 47)[56], 200);
}

TEST(NearestRotation, OneBitCornersTakeTheBackgroundBit) {
  TIEBitmap b(20, 20, ie1g);
  // Starting from all zeros, a set corner can only come from the background. The second picture is
  // all ones for the same reason, and its background gives a zero bit although green and blue are
  // full.
  b.Fill(0);
  TIEBitmap w;
  w.Assign(&b);
  w.RotateEx(45, ierFast, clWhite);
  EXPECT_TRUE(GetBit(w, 0, 0));
  TIEBitmap k;
  k.Assign(&b);
  k.Fill(1);
  k.RotateEx(45, ierFast, static_cast<TColor>(0xFFFF00));  // red byte 0
  EXPECT_FALSE(GetBit(k, 0, 0));
  EXPECT_TRUE(GetBit(k, k.Width() / 2, k.Height() / 2));
}

TEST(NearestRotation, WholeTurnsLeaveOneBitPicturesAlone) {
  TIEBitmap src(13, 7, ie1g);
  Noise(src, 24);
  for (double a : {0.0, 360.0, -720.0}) {
    TIEBitmap b;
    b.Assign(&src);
    TProgressRec rec;
    _rotate1bitEx(&b, a, 1, rec);
    EXPECT_TRUE(SamePixels(b, src)) << a;
  }
  TIEBitmap q, ref;
  q.Assign(&src);
  ref.Assign(&src);
  TProgressRec rec;
  // -270 is the same turn as 90, so the exact quarter turn serves as reference.
  _rotate1bitEx(&q, -270, 0, rec);
  IEGRotate(&ref, 90, clBlack);
  EXPECT_TRUE(SamePixels(q, ref));
  TIEBitmap g(9, 4, ie8g), g2;
  Noise(g, 25);
  g2.Assign(&g);
  _rotate8bit(&g2, 180, 0);
  IEGRotate(&g, 180, clBlack);
  EXPECT_TRUE(SamePixels(g, g2));
}

TEST(GeneralRotation, OneBitCornersAreAlwaysBlack) {
  TIEBitmap b(30, 30, ie1g);
  // The picture is all ones and the background asked for is white, so a zero corner shows that
  // this rotation ignores the background for one-bit pictures, unlike RotateEx with ierFast.
  b.Fill(1);
  IEGRotate(&b, 30, clWhite);
  EXPECT_FALSE(GetBit(b, 0, 0));
  EXPECT_TRUE(GetBit(b, b.Width() / 2, b.Height() / 2));
}

TEST(InterpolatingRotation, ZeroAngleKeepsThePixels) {
  TIEBitmap src(8, 5, ie24RGB), b;
  Noise(src, 26);
  for (TIEAntialiasMode m : {ierBilinear, ierBicubic}) {
    b.Assign(&src);
    // At angle zero the sample points fall on the source pixels themselves, so neither filter may
    // blend in a neighbour.
    IEQRotate(&b, 0, clBlack, m);
    EXPECT_TRUE(SamePixels(b, src)) << m;
  }
}

TEST(InterpolatingRotation, OtherFormatsBecome24BitAndUnknownModesShowBackground) {
  TIEBitmap src(6, 6, ie32RGB), dst;
  Noise(src, 27);
  IEQRotateTo(&src, &dst, 20, clBlack, ierBilinear);
  EXPECT_EQ(dst.PixelFormat(), ie24RGB);
  TIEBitmap s24(6, 6, ie24RGB), none;
  Noise(s24, 28);
  // ierFast is no interpolating mode. The target still gets its size and its pixels, but they all
  // keep the background, here red.
  IEQRotateTo(&s24, &none, 20, static_cast<TColor>(0x0000FF), ierFast);
  ASSERT_FALSE(none.IsEmpty());
  for (int y = 0; y < none.Height(); ++y)
    for (int x = 0; x < none.Width(); ++x) ASSERT_EQ(Px(none, x, y), (TRGB{0, 0, 255}));
}

TEST(InterpolatingRotation, EdgesMixInTheBackground) {
  TIEBitmap src(20, 20, ie24RGB);
  src.Fill(0xFFFFFF);
  TIEBitmap dst;
  // White on black makes blending visible: a value between 0 and 255 is a mix of picture and
  // background, expected at both the left and right edge of the middle row.
  IEQRotateTo(&src, &dst, 10, clBlack, ierBilinear);
  int partial = 0;
  for (int x = 0; x < dst.Width(); ++x) {
    const uint8_t v = Px(dst, x, dst.Height() / 2).r;
    if (v > 0 && v < 255) ++partial;
  }
  EXPECT_GE(partial, 2);  // the two edges of the middle row
  EXPECT_EQ(Px(dst, 0, 0), Gray(0));
}

TEST(Rotation, AlphaIsTransparentInTheCorners) {
  TIEBitmap b(30, 20, ie24RGB);
  b.Fill(0x00FF00);
  b.AlphaChannel()->Fill(255);
  b.Rotate(10, ierBilinear, clWhite);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->Width(), b.Width());
  EXPECT_EQ(Row(*b.AlphaChannel(), 0)[0], 0);
  EXPECT_EQ(Row(*b.AlphaChannel(), b.Height() / 2)[b.Width() / 2], 255);
  // The uncovered corner gets the white background as its colour, while its alpha of 0 keeps it
  // transparent; the two are filled separately.
  EXPECT_EQ(Px(b, 0, 0), Gray(255));
  TIEBitmap g(30, 20, ie8g);
  g.Fill(50);
  g.AlphaChannel()->Fill(255);
  g.RotateEx(30, ierBilinear, clBlack);  // neither 24-bit nor 1-bit: the general rotation
  EXPECT_EQ(g.AlphaChannel()->Width(), g.Width());
  EXPECT_EQ(Row(*g.AlphaChannel(), 0)[0], 0);
}

TEST(Rotation, ProgressOfTheGeneralRotation) {
  TIEBitmap b(40, 30, ie24RGB);
  int last = -1, calls = 0;
  IEGRotate(&b, 33, clBlack, [&](TObject*, int p) {
    // Reports must rise strictly, so no percentage comes twice. The last one stays below 100,
    // which means callers can't wait for 100 to learn that this rotation has ended.
    EXPECT_GT(p, last);
    last = p;
    ++calls;
  });
  EXPECT_GT(calls, 10);
  EXPECT_LT(last, 100);
}

// 24-bit turns take vector blocks, streamed paths for 16- and 32-byte aligned destination rows and pixel loops
// for the edges: sizes with and without aligned rows, strips and blocks cut short, all as the plain loop.
TEST(QuarterTurns, VectorPathsTurnTwentyFourBitsAsThePlainLoop) {
  struct TSize {
    int32_t W, H;
  };
  // A turned row is as long as the source is high: 256 * 3 = 768 and 320 * 3 = 960 bytes are
  // multiples of 32, while 203 * 3 = 609 is not. The smallest sizes leave little beyond edge
  // pixels.
  for (TSize sz : {TSize{1030, 203}, TSize{517, 320}, TSize{300, 256}, TSize{5, 70}, TSize{263, 131}, TSize{7, 3}}) {
    TIEBitmap src(sz.W, sz.H, ie24RGB);
    Noise(src, 40 + sz.W);
    for (double angle : {90.0, -90.0}) {
      TIEBitmap plain;
      plain.Assign(&src);
      {
        // Level 0 gives the plain loop's result as reference. The block ends the scope before the
        // vector levels are set below.
        TIEVectorLevelScope level(0);
        IEGRotate(&plain, angle, clBlack);
      }
      for (int level : {3, 1})
        for (int workers : {1, 3, 8}) {
          TIEVectorLevelScope cap(level);
          TIEBitmap b;
          b.Assign(&src);
          // Different worker counts divide the picture at different places, and none of these
          // seams may show in the result.
          WithThreads(workers, [&] { IEGRotate(&b, angle, clBlack); });
          EXPECT_TRUE(SamePixels(b, plain))
              << sz.W << " x " << sz.H << ", " << angle << ", level " << level << ", " << workers << " workers";
        }
    }
  }
}

}  // namespace
