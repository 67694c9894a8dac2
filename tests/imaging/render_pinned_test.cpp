// Drawing a 24-bit buffer onto another at a reduced size: every blend operation, opacity, alpha, channel
// offset and adjustments mask gives the pixels it has always given (the drawing paths are tuned for speed).
#include <gtest/gtest.h>

#include <cstdint>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/digest_test_util.h"

using namespace ietest;

namespace {

// Operation, opacity, alpha, offsets (none, enabled but zero for the colours, set), mask: in this order.
const uint64_t kPinned[72] = {
    0x23f24caba41233f8ull, 0x23f24caba41233f8ull, 0x23f24caba41233f8ull,
    0x23f24caba41233f8ull, 0x7d87c9f1f062adc5ull, 0x4212e62447081ef7ull,
    0x44795637721bd725ull, 0x44795637721bd725ull, 0x44795637721bd725ull,
    0x44795637721bd725ull, 0x422115a6145bcb32ull, 0x152c18e00174d499ull,
    0xffdfd433ad706ab0ull, 0xffdfd433ad706ab0ull, 0xffdfd433ad706ab0ull,
    0xffdfd433ad706ab0ull, 0x2e996bad730833b5ull, 0xc17c27b036f065cbull,
    0x0e578ffe953a30f5ull, 0x0e578ffe953a30f5ull, 0x0e578ffe953a30f5ull,
    0x0e578ffe953a30f5ull, 0xda09e8447d903ddcull, 0xec139a5d58647190ull,
    0x01d1889158d5acedull, 0x1a25fdbc57fa2d1bull, 0x01d1889158d5acedull,
    0x1a25fdbc57fa2d1bull, 0x2e0e8cd846c35afbull, 0xcb291548a6a64b8full,
    0xe2fff79d07cfb5acull, 0x2b720989ca70d67aull, 0xe2fff79d07cfb5acull,
    0x2b720989ca70d67aull, 0x87926830cd0f6362ull, 0x480f176b5a3c87c6ull,
    0xcd53d48b486948d7ull, 0xe7ec3af98937c349ull, 0xcd53d48b486948d7ull,
    0xe7ec3af98937c349ull, 0x6a4a5326c9088d51ull, 0xc1d4007634475607ull,
    0x4acdcea6eeecd8b1ull, 0xdef27f15f1deca59ull, 0x4acdcea6eeecd8b1ull,
    0xdef27f15f1deca59ull, 0x909c108022b56ecfull, 0xe49d4e7ea50f7156ull,
    0x655b9f92554f6a89ull, 0x1466e4f5ee25f6ceull, 0x655b9f92554f6a89ull,
    0x1466e4f5ee25f6ceull, 0x4d152d30fdae6ca8ull, 0x8348c3d565b163b5ull,
    0xae9c68d62c0e835eull, 0x9af06fe20fd682e7ull, 0xae9c68d62c0e835eull,
    0x9af06fe20fd682e7ull, 0xa45472f7c800233eull, 0x226cefde6f9366a5ull,
    0x3133773f27c36ca2ull, 0x093e01b761d6dba4ull, 0x3133773f27c36ca2ull,
    0x093e01b761d6dba4ull, 0x4e00792895805cc1ull, 0x8a5c6926e41f1cbcull,
    0x0499872b34e51a9cull, 0xb80b7238ababab1full, 0x0499872b34e51a9cull,
    0xb80b7238ababab1full, 0x630ddce41fef8d06ull, 0xaf780013506709f8ull,
};

// The loops nest in the order of kPinned and the mask turns fastest, so c is (((op * 2 + opacity)
// * 2 + alpha) * 3 + offs) * 2 + masked, with each term a loop position. ielMul at half opacity,
// with alpha, no offset and a mask, is entry (((1 * 2 + 1) * 2 + 1) * 3 + 0) * 2 + 1 = 43. Another
// value in any loop moves the entries after it.
TEST(RenderPinned, EveryBlendOpacityAlphaOffsetAndMaskDrawsThePinnedPixels) {
  const TIERenderOperation ops[] = {ielNormal, ielMul, ielScreen};
  int c = 0;
  for (TIERenderOperation op : ops)
    for (double opacity : {1.0, 0.5})
      for (int alpha = 0; alpha < 2; ++alpha)
        for (int offs = 0; offs < 3; ++offs)
          for (int masked = 0; masked < 2; ++masked, ++c) {
            // The seed starts again for each case, so a hash doesn't depend on the cases run
            // before it. Source and destination draw from one sequence, so the order of the two
            // fills is part of the pinned result.
            uint32_t seed = 5;
            const auto rnd = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
            TIEBitmap src;
            src.Allocate(97, 61, ie24RGB);
            for (int y = 0; y < 61; ++y) {
              auto* r = static_cast<uint8_t*>(src.GetScanLine(y));
              for (int i = 0; i < 97 * 3; ++i) r[i] = uint8_t(rnd());
            }
            if (alpha) {
              TIEBitmap* a = src.AlphaChannel();
              for (int y = 0; y < 61; ++y) {
                auto* r = static_cast<uint8_t*>(a->GetScanLine(y));
                // The ramp runs 0, 8, .. 232 and then jumps to 255, which puts transparent, partly
                // transparent and opaque columns into one picture.
                for (int x = 0; x < 97; ++x) r[x] = uint8_t(x < 30 ? x * 8 : 255);
              }
              // A channel still marked full would be ignored when drawing, whatever its bytes
              // hold.
              a->SetFull(false);
            }
            // Channel 3 switches the offsets on without touching a colour, so these cases share
            // their hashes with offs 0.
            if (offs == 1) src.SetChannelOffset(3, 5);
            if (offs == 2) {
              src.SetChannelOffset(0, 9);
              src.SetChannelOffset(1, -4);
            }
            if (masked) {
              TIEMask* m = src.AdjustmentsMask();
              m->AllocateBits(97, 61, 1);
              m->Fill(0);
              // The mask covers columns 20 .. 69 and rows 10 .. 39, inside the drawn source area
              // of columns 5 .. 94 and rows 4 .. 58, so its edges show in the result.
              for (int y = 10; y < 40; ++y)
                for (int x = 20; x < 70; ++x) m->SetPixel(x, y, 255);
            }
            TIEBitmap dst;
            dst.Allocate(80, 50, ie24RGB);
            for (int y = 0; y < 50; ++y) {
              auto* r = static_cast<uint8_t*>(dst.GetScanLine(y));
              for (int i = 0; i < 80 * 3; ++i) r[i] = uint8_t(rnd());
            }
            // 90 x 55 source pixels go onto 70 x 40, so neither step is a whole number. The
            // destination keeps a border of its own noise.
            src.RenderToTIEBitmapEx(&dst, 3, 2, 70, 40, 5, 4, 90, 55, true, 255, rfNone, op, opacity);
            // The hash takes in the whole destination, border included, so a write outside the
            // target rectangle shows too. 240 is 80 pixels of 3 bytes.
            const uint64_t h = FnvRows(kFnvBasis, dst, 50, 240);
            EXPECT_EQ(h, kPinned[c]) << "operation " << int(op) << ", opacity " << opacity << ", alpha " << alpha
                                     << ", offsets " << offs << ", mask " << masked;
          }
}

}  // namespace
