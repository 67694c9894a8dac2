// Retinex, luminance enhancement and automatic sharpening pinned by digests of their whole output over a
// table of sizes (single pixels, single rows and columns, widths that are no multiple of any vector width)
// and parameters, at several worker counts and vector kernel families: every combination gives the same
// bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imaging/digest_test_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/enhance/ieautoenh.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"
#include "imaging/tone_test_util.h"

namespace {

// Smooth gradients with grain, as in a photograph, so that the blurs and logarithms meet varied values.
std::unique_ptr<TIEBitmap> Photo(int w, int h) {
  // The divisors w + 1, h + 1 and w + h stay above zero down to a single pixel. At 1x1 the hash is
  // 0, so the grain g is -16 and the pixel is Rgb(0, 16, 32): red clamps from -16, green gains 16,
  // blue is 40 - 8.
  return Make24(w, h, [&](int x, int y) {
    // Unsigned 32-bit products wrap by definition, so the grain, five bits of the hash shifted to
    // -16..15, is the same on each platform. The pinned digests depend on that: a change to these
    // constants changes the input of the whole table.
    const uint32_t n = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u * 2654435761u);
    const int g = int((n >> 13) & 31) - 16;
    const auto c = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    return Rgb(c(x * 255 / (w + 1) + g), c(y * 255 / (h + 1) - g), c((x + y) * 180 / (w + h) + 40 + g / 2));
  });
}

// Three bytes per pixel leave the padding at the end of a row out of the digest, so this fits
// 24-bit pictures.
uint64_t Digest(TIEBitmap& b) { return ietest::FnvRows(ietest::kFnvBasis, b, b.Height(), size_t(b.Width()) * 3); }

// Sets the process-wide worker limit for one scope. The old limit is read in the initialiser,
// before the body overwrites it, and the destructor puts it back even when a failed ASSERT leaves
// the function early.
struct TThreads {
  int32_t keep;
  explicit TThreads(int32_t n) : keep(IEGlobalSettings().ImageProcMaxThreads()) {
    IEGlobalSettings().SetImageProcMaxThreads(n);
  }
  ~TThreads() { IEGlobalSettings().SetImageProcMaxThreads(keep); }
};

// One row of a table: op changes a w x h Photo in place, and digest is the value expected at each
// vector level and worker count alike.
struct TPinned {
  std::string name;
  int w, h;
  std::function<void(TIEBitmap*)> op;
  uint64_t digest;
};

// Runs a case eight times, four vector levels by two worker counts. Both scope objects end with
// each pass, so the settings do not leak into the next one.
void ExpectPinned(const TPinned& c) {
  for (int level : {0, 1, 2, 3})
    for (int threads : {1, 3}) {
      TIEVectorLevelScope vl(level);
      TThreads th(threads);
      // The picture is made anew in each pass because op overwrites it; a second run on the same
      // picture would digest a doubly processed one.
      auto b = Photo(c.w, c.h);
      c.op(b.get());
      // The size is checked first because the digest takes its extents from the picture. A failed
      // ASSERT returns from this helper alone, so the caller's loop still goes on to its next
      // case.
      ASSERT_EQ(b->Width(), c.w);
      ASSERT_EQ(b->Height(), c.h);
      EXPECT_EQ(Digest(*b), c.digest) << c.name << " " << c.w << "x" << c.h << " level " << level << " threads "
                                      << threads << " got 0x" << std::hex << Digest(*b);
    }
}

}  // namespace

TEST(PinnedEnhance, RetinexOverSizesAndParameters) {
  auto rx = [](int count, int curve, float variance, int high, bool lum) {
    // The parameters are captured by value: the returned lambda is stored in a TPinned and runs
    // long after this call has ended.
    return [=](TIEBitmap* b) { IERetinex(b, count, curve, variance, high, lum); };
  };
  for (const TPinned& c : {
           TPinned{"lum", 1, 1, rx(3, 2, 1.8f, 40, true), 0x2b2f144f84275b5dull},
           TPinned{"rgb", 1, 1, rx(3, 2, 1.8f, 40, false), 0x7d9beb4dff7aa99cull},
           TPinned{"lum", 1, 9, rx(3, 2, 1.8f, 40, true), 0x3c1186d6e79e089cull},
           TPinned{"rgb", 9, 1, rx(3, 2, 1.8f, 40, false), 0x9d426d1d0c516404ull},
           TPinned{"rgb", 2, 3, rx(2, 0, 1.5f, 10, false), 0x4bb547af2a66d7ddull},
           TPinned{"rgb", 17, 13, rx(3, 2, 1.8f, 40, false), 0x355b3c408b6b1eeull},
           TPinned{"lum", 37, 21, rx(4, 0, 1.2f, 30, true), 0xfa21834b59c68b09ull},
           TPinned{"lum curve1", 31, 35, rx(5, 1, 2.0f, 25, true), 0xd9d59c6c3d89314ull},
           TPinned{"rgb wide sigma", 70, 45, rx(2, 2, 1.8f, 200, false), 0xdad5d25e31a191bdull},
           TPinned{"lum one scale", 33, 40, rx(1, 2, 1.8f, 6, true), 0x789fd24686fa8f7aull},
           TPinned{"rgb tall", 5, 67, rx(3, 0, 1.8f, 20, false), 0x975b695f5d01c17eull},
       })
    ExpectPinned(c);
}

TEST(PinnedEnhance, LuminanceEnhancementOverSizes) {
  // The cases below take gamma on both sides of 1 and saturation of either sign, so that both
  // directions of each adjustment are pinned.
  auto le = [](double gamma, int sat) { return [=](TIEBitmap* b) { IELuminanceEnhancement(b, gamma, sat); }; };
  for (const TPinned& c : {
           TPinned{"le", 1, 1, le(0.35, 80), 0x1f4f994eec9ccfedull},
           TPinned{"le", 1, 6, le(0.35, 80), 0x15827a464c4a21f6ull},
           TPinned{"le", 6, 1, le(0.35, 80), 0x98f4eb596e49f2e5ull},
           TPinned{"le", 23, 17, le(0.35, 80), 0x2f994c137970540cull},
           TPinned{"le", 40, 31, le(1.2, 10), 0xba17c93fc5aab0c7ull},
           TPinned{"le", 65, 9, le(0.8, -30), 0x15e74667a2c1c101ull},
       })
    ExpectPinned(c);
}

TEST(PinnedEnhance, AutoSharpOverSizes) {
  auto as = [](int intensity, double rate) { return [=](TIEBitmap* b) { IEAutoSharp(b, intensity, rate); }; };
  for (const TPinned& c : {
           TPinned{"as", 1, 1, as(68, 0.035), 0xbe3d454fd763f551ull},
           TPinned{"as", 1, 5, as(68, 0.035), 0x9379efd4427fd253ull},
           TPinned{"as", 5, 1, as(68, 0.035), 0x648643be2978126dull},
           TPinned{"as", 31, 23, as(68, 0.035), 0x17b828be4241f5c8ull},
           TPinned{"as", 64, 48, as(40, 0.5), 0x4d166e6d21eaf642ull},
       })
    ExpectPinned(c);
}

// The edge map under automatic sharpening, with windows from none to beyond the largest taken.
TEST(PinnedEnhance, ShenCastanEdgesOverWindows) {
  struct Case {
    int w, h, window;
    double ratio;
    uint64_t digest;
  };
  // Some windows exceed the picture itself: 7 on a single pixel, 9 on a width of 3 and 60 on
  // 52x57.
  for (const Case& c : {Case{40, 70, 1, 0.035, 0x36175f6f5ff31865ull}, Case{40, 70, 7, 0.035, 0x9fb2c915a11daf80ull}, Case{33, 61, 31, 0.2, 0xbe8417c743f88e6ull},
                        Case{52, 57, 60, 0.1, 0x70d0e090fe771accull}, Case{1, 1, 7, 0.035, 0x44bd24d473ccebb4ull}, Case{3, 45, 9, 0.5, 0xcb2d98b018257104ull}}) {
    auto src = Photo(c.w, c.h);
    TIEBitmap edge;
    TProgressRec quiet;
    _IEEdgeDetect_ShenCastan(src.get(), &edge, c.ratio, 0.9, c.window, 0, true, quiet);
    ASSERT_EQ(edge.Width(), c.w);
    // The edge map holds one bit per pixel, so a row takes the width divided by eight, rounded up:
    // 33 pixels give 40 / 8 = 5 bytes. The seven spare bits of that last byte enter the digest
    // too, so they must come out the same on each run.
    const uint64_t d = ietest::FnvRows(ietest::kFnvBasis, edge, edge.Height(), size_t(c.w + 7) / 8);
    EXPECT_EQ(d, c.digest) << c.w << "x" << c.h << " window " << c.window << " got 0x" << std::hex << d;
  }
}
