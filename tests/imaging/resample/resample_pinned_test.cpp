// Resampling and rotation results pinned as digests of whole pictures: the vector and threaded paths
// must give exactly the bytes of the plain one-thread loops they replaced, for every worker count and
// with the vector kernels switched off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/digest_test_util.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/geometry/ierotate.h"
#include "imaging/proc_threads_util.h"
#include "imaging/resample_test_util.h"
#include "imaging/util/iesimd.h"

using namespace ietest;

namespace {

// FNV-1a over the size, the format and the pixel bytes of every row.
uint64_t Digest(TIEBitmap& b) {
  // Three 32-bit values of four bytes each. Hashing them first tells apart pictures that hold the
  // same bytes in another shape, such as 2 x 6 and 6 x 2.
  uint8_t head[12];
  int at = 0;
  // The shifts put the low byte first whatever the byte order of the machine, so this part of the
  // digest is the same everywhere.
  for (int32_t v : {b.Width(), b.Height(), int32_t(b.PixelFormat())})
    for (int i = 0; i < 4; ++i) head[at++] = uint8_t(v >> (8 * i));
  return FnvRows(Fnv(head, sizeof head), b, b.Height(), PixelBytes(b));
}

// Smooth gradients with grain, as photographs have: values land near every rounding boundary.
void Photo(TIEBitmap& b, unsigned seed) {
  // The C++ standard fixes the sequence of mt19937 for a given seed, but not the output of its
  // distributions; the raw bits are therefore used below. One number is drawn per byte, row by
  // row, and changing that order changes every photo digest.
  std::mt19937 rng(seed);
  // Whole bytes per pixel. A 1-bit format would give 0 and leave the rows unwritten, which is why
  // Source never sends ie1g here.
  const int C = b.BitCount() / 8;
  const int W = b.Width(), H = b.Height();
  for (int y = 0; y < H; ++y) {
    uint8_t* r = Row(b, y);
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < C; ++c) {
        // The low four bits less 8 give grain from -8 to 7.
        const int n = int(rng() & 15) - 8;
        // The first byte of a pixel rises along x, the second along y and the third along the
        // diagonal. At x = 201 of 403 the first is 201 * 255 / 403 = 127 before the grain.
        const int v = (c % 3 == 0 ? x * 255 / W : c % 3 == 1 ? y * 255 / H : (x + y) * 255 / (W + H)) + n;
        // Without the clamp, 0 with a grain of -8 would wrap round to 248 and put bright specks in
        // the dark corner.
        r[size_t(x) * C + c] = uint8_t(std::clamp(v, 0, 255));
      }
  }
}

using TPic = std::unique_ptr<TIEBitmap>;

// The picture must depend on the arguments alone, since each case builds it again for every run.
// Asking for a photo in ie1g still gives noise. The caller owns the result.
TPic Source(int W, int H, TIEPixelFormat pf, bool photo, unsigned seed) {
  auto b = std::make_unique<TIEBitmap>();
  b->Allocate(W, H, pf);
  if (photo && pf != ie1g)
    Photo(*b, seed);
  else
    Noise(*b, seed);
  return b;
}

// A case builds its source inside run, so it can be repeated any number of times; several
// operations below overwrite their source, and a shared picture would be changed by the first run.
struct PinCase {
  const char* name;
  std::function<uint64_t()> run;
  uint64_t digest;
};

// The scale comes from the size of dst, so it must be allocated before the call; no other argument
// carries the target size.
uint64_t Resampled(TPic src, int W, int H, TResampleFilter f) {
  TIEBitmap dst;
  dst.Allocate(W, H, src->PixelFormat());
  _IEResampleIEBitmap(src.get(), &dst, f);
  return Digest(dst);
}

// Here dst starts out empty, and the rotation decides its size. As Digest covers width and height,
// a change in how the new size is rounded fails the case as well.
uint64_t Rotated(TPic src, double angle, TIEAntialiasMode m, TColor bg = clBlack) {
  TIEBitmap dst;
  IEQRotateTo(src.get(), &dst, angle, bg, m);
  return Digest(dst);
}

// Rotates in place, so the digest is taken from the source picture itself.
uint64_t GRotated(TPic src, double angle) {
  IEGRotate(src.get(), angle, clBlue);
  return Digest(*src);
}

uint64_t Turned(TPic src, bool ccw) {
  TIEBitmap dst;
  if (ccw)
    _Rot90Ex(src.get(), &dst);
  else
    _Rot90oEx(src.get(), &dst);
  return Digest(dst);
}

// Also in place. The three components of the fill colour differ, so exchanging two channels would
// not go unnoticed in the filled area.
uint64_t Sheared(TPic src, double angle) {
  _RotateEx(src.get(), angle, true, TRGB{10, 200, 30});
  return Digest(*src);
}

// Resamples a colour picture together with its alpha channel, calling _ResampleEx directly because
// the other helpers pass no alpha. Only the colour result is hashed, so these cases pin how alpha
// affects the colours.
uint64_t AreaWithAlpha(int W, int H, TResampleFilter f) {
  TPic pic = Source(97, 61, ie24RGB, true, 21);
  TIEBitmap& src = *pic;
  TIEBitmap& a = *src.AlphaChannel();
  // Mixes the three kinds of alpha: blocks of 7 x 5 pixels with 0, and elsewhere 255 with a 128 on
  // every diagonal where x + y is a multiple of 4. Pixel (0, 0) gets 0, (7, 0) gets 255 and (8, 0)
  // gets 128.
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) Row(a, y)[x] = ((x / 7 + y / 5) % 3 == 0) ? 0 : ((x + y) % 4 ? 255 : 128);
  TIEBitmap dst;
  dst.Allocate(W, H, ie24RGB);
  _ResampleEx(&src, &dst, src.AlphaChannel(), f);
  return Digest(dst);
}

// The list is a local static, built on the first call, so it is ready whenever the test
// registration asks for its size. Names become test names: each must be unique and use only
// letters, digits and underscores. The size, format, photo flag and seed of a source all feed its
// digest, so changing one of them calls for a new digest.
const std::vector<PinCase>& Cases() {
  static const std::vector<PinCase> cases = {
      {"Lanczos3HalfPhoto", [] { return Resampled(Source(403, 301, ie24RGB, true, 1), 201, 150, rfLanczos3); },
       0x533d18932ef084fdull},
      {"Lanczos3HalfNoise", [] { return Resampled(Source(403, 301, ie24RGB, false, 2), 201, 150, rfLanczos3); },
       0xfe001d5ca78f96f9ull},
      {"Lanczos3DoublePhoto", [] { return Resampled(Source(203, 151, ie24RGB, true, 3), 406, 302, rfLanczos3); },
       0x390357d01da32181ull},
      {"Lanczos3DoubleNoise", [] { return Resampled(Source(203, 151, ie24RGB, false, 4), 406, 302, rfLanczos3); },
       0x481edcae8efe97e8ull},
      {"Lanczos3TinyPicture", [] { return Resampled(Source(403, 301, ie24RGB, true, 5), 7, 5, rfLanczos3); },
       0x5e4dd67a88a1a992ull},
      {"Lanczos3FromThreeByTwo", [] { return Resampled(Source(3, 2, ie24RGB, false, 6), 17, 9, rfLanczos3); },
       0x218ffb42ee1afa4cull},
      {"Lanczos3OneColumn", [] { return Resampled(Source(1, 40, ie24RGB, false, 7), 5, 19, rfLanczos3); },
       0x974e88dc0cda6389ull},
      {"Lanczos3OneRow", [] { return Resampled(Source(40, 1, ie24RGB, false, 8), 13, 3, rfLanczos3); },
       0x1d575c479905f11eull},
      {"Lanczos3WiderShorter", [] { return Resampled(Source(131, 211, ie24RGB, false, 9), 300, 70, rfLanczos3); },
       0x416c1c49d7b84c71ull},
      {"MitchellDown", [] { return Resampled(Source(97, 61, ie24RGB, false, 10), 40, 23, rfMitchell); },
       0x684bf1f2595af538ull},
      {"TriangleUp", [] { return Resampled(Source(97, 61, ie24RGB, true, 11), 300, 200, rfTriangle); },
       0x991ae0055ccc8360ull},
      {"HermiteDown", [] { return Resampled(Source(97, 61, ie24RGB, false, 12), 33, 60, rfHermite); },
       0x93abf9795cccd30ull},
      {"BellUp", [] { return Resampled(Source(31, 17, ie24RGB, false, 13), 95, 40, rfBell); }, 0xb0e43594e755f628ull},
      {"SplineDown", [] { return Resampled(Source(97, 61, ie24RGB, true, 14), 50, 31, rfBSpline); },
       0xebcd96726dbe09daull},
      {"NearestUp", [] { return Resampled(Source(31, 17, ie24RGB, false, 15), 95, 40, rfNearest); },
       0xe4ef290bb8ac4fe7ull},
      {"LinearDown", [] { return Resampled(Source(97, 61, ie24RGB, false, 16), 20, 60, rfLinear); },
       0xa43049d3db1d50eaull},
      {"Lanczos3Gray", [] { return Resampled(Source(203, 151, ie8g, false, 17), 101, 75, rfLanczos3); },
       0x4b82908514e6189bull},
      {"FastQuarter", [] { return Resampled(Source(401, 301, ie24RGB, true, 18), 100, 75, rfFastLinear); },
       0xfedfcac7a7bfeeull},
      {"FastQuarterNoise", [] { return Resampled(Source(401, 301, ie24RGB, false, 19), 100, 75, rfFastLinear); },
       0xff97c74c5d839923ull},
      {"FastThirdWidthOnly", [] { return Resampled(Source(401, 301, ie24RGB, false, 20), 133, 301, rfFastLinear); },
       0xaa814bfe2b16ee7dull},
      {"FastOddShrink", [] { return Resampled(Source(401, 301, ie24RGB, false, 22), 57, 203, rfFastLinear); },
       0xca6680d24cc39ca5ull},
      {"FastUp", [] { return Resampled(Source(101, 71, ie24RGB, false, 23), 203, 150, rfFastLinear); },
       0x3c9c46a841094bc0ull},
      {"FastQuarterGray", [] { return Resampled(Source(401, 301, ie8g, false, 24), 100, 75, rfFastLinear); },
       0xddc4ccaf05c73fa6ull},
      {"FastQuarterGray16", [] { return Resampled(Source(401, 301, ie16g, false, 25), 100, 75, rfFastLinear); },
       0x503dc3dce5abc726ull},
      {"OneBitAreaDown", [] { return Resampled(Source(403, 301, ie1g, false, 51), 100, 75, rfFastLinear); }, 0x55cb3456ff7acfc3ull},
      {"OneBitLinearUp", [] { return Resampled(Source(203, 151, ie1g, false, 52), 300, 170, rfFastLinear); }, 0x2bcbc1570b7618cdull},
      {"AreaBilinearDown", [] { return Resampled(Source(401, 301, ie24RGB, false, 26), 150, 100, rfBilinear); },
       0x192b0fcc2bd325c9ull},
      {"AreaBicubicDown", [] { return Resampled(Source(401, 301, ie24RGB, true, 27), 150, 100, rfBicubic); },
       0xc2df20aba09a100full},
      {"AreaBilinearUp", [] { return Resampled(Source(97, 61, ie24RGB, true, 28), 300, 170, rfBilinear); },
       0x4f753e399dce5a4full},
      {"AreaBicubicUp", [] { return Resampled(Source(97, 61, ie24RGB, false, 29), 300, 170, rfBicubic); },
       0xff5c0707606161b3ull},
      {"AreaBicubicWiderShorter", [] { return Resampled(Source(97, 61, ie24RGB, false, 30), 300, 40, rfBicubic); },
       0x235144acedf944bcull},
      {"AreaBilinearNarrowerTaller", [] { return Resampled(Source(97, 61, ie24RGB, false, 31), 40, 170, rfBilinear); },
       0x56dda55b3b33b52dull},
      {"AreaBilinearGray", [] { return Resampled(Source(203, 151, ie8g, false, 32), 300, 70, rfBilinear); },
       0xda1f51654ee9c2f7ull},
      {"AreaBicubicWords", [] { return Resampled(Source(97, 61, ie48RGB, false, 33), 150, 40, rfBicubic); },
       0x2f2f24bb2f0c8c83ull},
      {"AreaBilinearUpWithAlpha", [] { return AreaWithAlpha(300, 170, rfBilinear); }, 0x95e34af6621a65c1ull},
      {"AreaBicubicDownWithAlpha", [] { return AreaWithAlpha(40, 30, rfBicubic); }, 0x1c34850d8a5ee8cbull},
      {"Rotate17BilinearPhoto", [] { return Rotated(Source(401, 301, ie24RGB, true, 34), 17, ierBilinear); },
       0x76649ce760e34b63ull},
      {"Rotate17BilinearNoise", [] { return Rotated(Source(401, 301, ie24RGB, false, 35), 17, ierBilinear); },
       0xaacff2a97ca383eull},
      {"RotateMinus33BilinearRed",
       [] { return Rotated(Source(211, 97, ie24RGB, false, 36), -33.3, ierBilinear, clRed); }, 0x36c03abad2fa8935ull},
      {"Rotate200Bilinear", [] { return Rotated(Source(211, 97, ie24RGB, true, 37), 200.5, ierBilinear); },
       0x3f4698bd5295fcc6ull},
      {"Rotate17Bicubic", [] { return Rotated(Source(211, 97, ie24RGB, false, 38), 17, ierBicubic); },
       0xd0640d143f40332full},
      {"Rotate0Bilinear", [] { return Rotated(Source(211, 97, ie24RGB, false, 39), 0, ierBilinear); },
       0x375d955be5d435b7ull},
      {"Rotate90Bilinear", [] { return Rotated(Source(211, 97, ie24RGB, false, 40), 90, ierBilinear); },
       0x5d8530d4051ccc77ull},
      {"Rotate17BilinearGray", [] { return Rotated(Source(211, 97, ie8g, false, 41), 17, ierBilinear); },
       0x3e7d32692ef1dec6ull},
      {"QuarterTurnLeft", [] { return Turned(Source(401, 301, ie24RGB, false, 42), true); }, 0xe733251169f53d58ull},
      {"QuarterTurnRight", [] { return Turned(Source(401, 301, ie24RGB, false, 43), false); }, 0xbdd782cdc55052c9ull},
      {"QuarterTurnLeftGray", [] { return Turned(Source(131, 77, ie8g, false, 44), true); }, 0x14564e940f673984ull},
      {"QuarterTurnRightOneBit", [] { return GRotated(Source(131, 77, ie1g, false, 45), -90); }, 0x538c328ce596f0beull},
      {"QuarterTurnLeftWords", [] { return GRotated(Source(131, 77, ie48RGB, false, 46), 90); }, 0xcd94cef9c4e31afdull},
      {"HalfTurnRGBA", [] { return GRotated(Source(131, 77, ie32RGB, false, 47), 180); }, 0xd7f99e8eb5f65146ull},
      {"GeneralRotation", [] { return GRotated(Source(131, 77, ie24RGB, false, 48), 31.5); }, 0xc58d40f1ad2de24bull},
      {"ShearRotation100", [] { return Sheared(Source(131, 77, ie24RGB, false, 49), 100); }, 0x47e5d2c31bd674a6ull},
      {"ShearRotationMinus160", [] { return Sheared(Source(131, 77, ie24RGB, false, 50), -160); },
       0xe1f2c2539951f863ull},
  };
  return cases;
}

// The parameter is an index into Cases().
class PinnedResults : public testing::TestWithParam<size_t> {};

// Runs the case with every worker count and with each family of vector kernels (AVX-512, AVX2, SSSE3,
// none).
void ExpectEverywhere(const PinCase& c) {
  // Four vector levels times three worker counts make twelve runs against one digest; there is no
  // separate expected value per path, so a kernel that rounds differently by a single unit fails.
  for (int level : {3, 2, 1, 0}) {
    // Declared outside the worker loop, so the chosen level stays in force for all three worker
    // counts.
    TIEVectorLevelScope kernels(level);
    for (int workers : {1, 3, 8}) {
      // Starts at 0, which is no case's digest, so a callback that never ran would fail.
      uint64_t got = 0;
      WithThreads(workers, [&] { got = c.run(); });
      // EXPECT lets the remaining combinations run after a mismatch, and the pattern of failures
      // narrows down the cause: one level points to its kernels, and only the higher worker counts
      // point to the splitting into bands. The digest is printed in hex, in the form the table
      // uses.
      EXPECT_EQ(got, c.digest) << c.name << ", vector level " << level << ", " << workers << " workers; digest 0x"
                               << std::hex << got;
    }
  }
}

}  // namespace

TEST_P(PinnedResults, EveryPathGivesThePinnedBytes) { ExpectEverywhere(Cases()[GetParam()]); }

// Range excludes its end, so the indices run from 0 to size - 1. The generator replaces the index
// by the name of the case, which lets a single operation be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Operations, PinnedResults, testing::Range<size_t>(0, Cases().size()),
                         [](const testing::TestParamInfo<size_t>& i) { return std::string(Cases()[i.param].name); });
