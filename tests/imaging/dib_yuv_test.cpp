// Video frames (YUV layouts) and the resolution of packed DIBs read into image buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iedib.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/io/ioparams.h"
#include "imaging/proc/colour/iebwconv.h"
#include "imaging/util/iecolorspace.h"
#include "platform/graphics/Graphics.h"

namespace {

uint32_t Code(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

// A 40-byte header for a frame of w x h in the given layout (the frame itself is passed as Bits).
std::vector<uint8_t> Header(int32_t w, int32_t h, uint32_t compression, int bits = 16, int32_t xPels = 0,
                            int32_t yPels = 0) {
  std::vector<uint8_t> d(40, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&d[at], &v, 4); };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(w));
  put32(8, static_cast<uint32_t>(h));
  d[12] = 1;
  d[14] = static_cast<uint8_t>(bits);
  put32(16, compression);
  put32(24, static_cast<uint32_t>(xPels));
  put32(28, static_cast<uint32_t>(yPels));
  return d;
}

TRGB Yuv(int y, int u, int v) {
  TRGB c;
  YUV2RGB(y, u, v, c);
  return c;
}

struct Pix {
  int y, u, v;
};

struct LayoutCase {
  const char* fourcc;
  int32_t w, h;
  std::vector<uint8_t> frame;
  std::vector<Pix> expect;  // rows top first, as the bitmap holds them
};

}  // namespace

// Each layout's samples land on the right pixels (positive height: first source row on top, except
// the layouts whose rows run the other way).
TEST(DibYuv, LayoutsPlaceTheirSamples) {
  const LayoutCase cases[] = {
      {"UYVY", 2, 1, {100, 50, 150, 60}, {{50, 100, 150}, {60, 100, 150}}},
      {"UYNV", 2, 1, {100, 50, 150, 60}, {{50, 100, 150}, {60, 100, 150}}},
      {"YVYU", 2, 1, {50, 150, 60, 100}, {{50, 100, 150}, {60, 100, 150}}},
      {"IYU1", 4, 1, {90, 40, 50, 200, 60, 70}, {{40, 90, 200}, {50, 90, 200}, {60, 90, 200}, {70, 90, 200}}},
      {"IYU2", 3, 2, {10, 20, 30, 11, 21, 31, 12, 22, 32, 13, 23, 33, 14, 24, 34, 15, 25, 35},
       {{20, 10, 30}, {21, 11, 31}, {22, 12, 32}, {23, 13, 33}, {24, 14, 34}, {25, 15, 35}}},
      {"Y211", 4, 1, {40, 90, 80, 200}, {{40, 90, 200}, {40, 90, 200}, {80, 90, 200}, {80, 90, 200}}},
      {"Y41P", 8, 1, {90, 10, 200, 11, 95, 12, 205, 13, 14, 15, 16, 17},
       {{10, 90, 200}, {11, 90, 200}, {12, 90, 200}, {13, 90, 200}, {14, 95, 205}, {15, 95, 205},
        {16, 95, 205}, {17, 95, 205}}},
      // Y41P and cyuv run their rows the other way: with a positive height the first row is the bottom.
      {"Y41P", 8, 2, {90, 10, 200, 10, 95, 10, 205, 10, 10, 10, 10, 10, 90, 20, 200, 20, 95, 20, 205, 20, 20, 20, 20, 20},
       {{20, 90, 200}, {20, 90, 200}, {20, 90, 200}, {20, 90, 200}, {20, 95, 205}, {20, 95, 205}, {20, 95, 205},
        {20, 95, 205}, {10, 90, 200}, {10, 90, 200}, {10, 90, 200}, {10, 90, 200}, {10, 95, 205}, {10, 95, 205},
        {10, 95, 205}, {10, 95, 205}}},
      {"cyuv", 2, 2, {100, 50, 150, 60, 101, 70, 151, 80}, {{70, 101, 151}, {80, 101, 151}, {50, 100, 150}, {60, 100, 150}}},
      {"I420", 2, 2, {10, 20, 30, 40, 100, 200}, {{10, 100, 200}, {20, 100, 200}, {30, 100, 200}, {40, 100, 200}}},
      {"IYUV", 2, 2, {10, 20, 30, 40, 100, 200}, {{10, 100, 200}, {20, 100, 200}, {30, 100, 200}, {40, 100, 200}}},
      {"YV12", 2, 2, {10, 20, 30, 40, 200, 100}, {{10, 100, 200}, {20, 100, 200}, {30, 100, 200}, {40, 100, 200}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::string(c.fourcc) + " " + std::to_string(c.h));
    auto hdr = Header(c.w, c.h, Code(c.fourcc));
    TIEBitmap b;
    EXPECT_EQ(_CopyDIB2BitmapEx(hdr.data(), hdr.size(), &b, c.frame.data(), c.frame.size()), 16);
    ASSERT_EQ(b.Width(), c.w);
    ASSERT_EQ(b.Height(), c.h);
    ASSERT_EQ(b.PixelFormat(), ie24RGB);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const Pix& p = c.expect[static_cast<size_t>(y * c.w + x)];
        EXPECT_EQ(b.GetPixels(x, y), Yuv(p.y, p.u, p.v)) << x << "," << y;
      }
  }
}

TEST(DibYuv, PlanarNineAndPackedCLJR) {
  // YVU9 4 x 4: one chroma sample (V plane first) for all sixteen pixels.
  std::vector<uint8_t> f9(16);
  for (int i = 0; i < 16; ++i) f9[static_cast<size_t>(i)] = static_cast<uint8_t>(20 + i * 10);
  f9.push_back(210);  // V
  f9.push_back(70);   // U
  auto h9 = Header(4, 4, Code("YVU9"));
  TIEBitmap b9;
  _CopyDIB2BitmapEx(h9.data(), h9.size(), &b9, f9.data(), f9.size());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b9.GetPixels(i % 4, i / 4), Yuv(20 + i * 10, 70, 210)) << i;

  // CLJR: four 5-bit Y values from bit 12 up, 6-bit U at bit 6, 6-bit V at bit 0, widened to 8 bits.
  const uint32_t ys[4] = {3, 10, 20, 31}, u = 40, v = 17;
  uint32_t word = (u << 6) | v;
  for (int i = 0; i < 4; ++i) word |= ys[i] << (12 + 5 * i);
  std::vector<uint8_t> fc(4);
  std::memcpy(fc.data(), &word, 4);
  auto hc = Header(4, 1, Code("CLJR"));
  TIEBitmap bc;
  _CopyDIB2BitmapEx(hc.data(), hc.size(), &bc, fc.data(), fc.size());
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(bc.GetPixels(i, 0), Yuv(static_cast<int>(ys[i] << 3), static_cast<int>(u << 2), static_cast<int>(v << 2)));
}

TEST(DibYuv, IntegerConversionOfYUY2AndNV12) {
  auto h = Header(2, 1, Code("YUY2"));
  const std::vector<uint8_t> f = {16, 128, 235, 128};
  TIEBitmap b;
  _CopyDIB2BitmapEx(h.data(), h.size(), &b, f.data(), f.size());
  EXPECT_EQ(b.GetPixels(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.GetPixels(1, 0), (TRGB{255, 255, 255}));
  // Extremes stay inside the clamp tables.
  const std::vector<uint8_t> g = {255, 0, 0, 255};
  _CopyDIB2BitmapEx(h.data(), h.size(), &b, g.data(), g.size());
  // Y 255, U 0, V 255: e = 71350; red 123293 div 256 = 481, green 57734 div 256 = 225, blue 5302 div 256 = 20.
  EXPECT_EQ(b.GetPixels(0, 0), (TRGB{20, 225, 255}));

  // NV12 2 x 2: Y rows padded to 4 bytes, then one chroma row (U, V and padding) for both rows.
  TIEBitmap n;
  ASSERT_TRUE(n.Allocate(2, 2, ie24RGB));
  const std::vector<uint8_t> nv = {16, 235, 0, 0, 235, 16, 0, 0, 128, 128, 0, 0};
  EXPECT_EQ(IENV12FrameSize(2, 2), nv.size());
  _CopyNV12ToBitmap(nv.data(), nv.size(), &n, true);
  EXPECT_EQ(n.GetPixels(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(n.GetPixels(1, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(n.GetPixels(0, 1), (TRGB{255, 255, 255}));
  EXPECT_THROW(_CopyNV12ToBitmap(nv.data(), nv.size() - 1, &n, true), EIEException);
}

// Frames shorter than their layout are refused before the bitmap changes; odd widths stay inside rows.
TEST(DibYuv, ShortFramesAreRefusedAndOddWidthsStayInside) {
  const struct {
    const char* fourcc;
    int32_t w, h;
    size_t need;
  } cases[] = {{"UYVY", 4, 3, 24}, {"YUY2", 4, 3, 24}, {"IYU1", 6, 2, 24}, {"IYU2", 3, 2, 18}, {"Y41P", 8, 1, 12},
               {"Y211", 4, 2, 8},  {"CLJR", 4, 2, 8},  {"I420", 4, 4, 24}, {"YV12", 3, 3, 11}, {"YVU9", 8, 4, 36}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fourcc);
    auto hdr = Header(c.w, c.h, Code(c.fourcc));
    std::vector<uint8_t> frame(c.need, 128);
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(1, 1, ie8g));
    EXPECT_THROW(_CopyDIB2BitmapEx(hdr.data(), hdr.size(), &b, frame.data(), c.need - 1), EIEException);
    EXPECT_EQ(b.Width(), 1);
    EXPECT_EQ(b.PixelFormat(), ie8g);
    EXPECT_EQ(_CopyDIB2BitmapEx(hdr.data(), hdr.size(), &b, frame.data(), c.need), 16);
    EXPECT_EQ(b.Width(), c.w);
    // Without Bits the frame is read after the header, and checked the same way.
    std::vector<uint8_t> packed = hdr;
    packed.insert(packed.end(), frame.begin(), frame.end() - 1);
    EXPECT_THROW(_CopyDIB2BitmapEx(packed.data(), packed.size(), &b), EIEException);
  }
  // A packed layout one pixel wide has no group to convert: its frame is refused, whatever the height,
  // and so is any DIB above the pixel limit.
  for (const char* fourcc : {"YUY2", "UYVY", "YVYU", "Y41P", "Y211", "CLJR", "IYU1"}) {
    SCOPED_TRACE(fourcc);
    auto hdr = Header(1, INT32_MAX, Code(fourcc));
    hdr.resize(56, 128);
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(1, 1, ie8g));
    EXPECT_THROW(_CopyDIB2BitmapEx(hdr.data(), hdr.size(), &b), EIEException);
    EXPECT_EQ(b.Height(), 1);
  }
  for (const auto& hdr : {Header(1, INT32_MAX, 0, 24), Header(70000, 70000, Code("YUY2"))}) {
    TIEBitmap b;
    EXPECT_THROW(_CopyDIB2BitmapEx(hdr.data(), hdr.size(), &b), EIEException);
    EXPECT_TRUE(b.IsEmpty());
  }
  // Headers whose layout or depth has no known size are refused rather than sized from the header.
  for (const auto& hdr : {Header(60000, 60000, Code("ABCD")), Header(60000, 60000, 0, 2), Header(60000, 60000, 0, 0)}) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(1, 1, ie8g));
    EXPECT_THROW(_CopyDIB2BitmapEx(hdr.data(), hdr.size(), &b), EIEException);
    EXPECT_EQ(b.Width(), 1);
  }
  // IYU1 of width 6: the second group covers pixels 4 and 5 only.
  auto hdr = Header(6, 1, Code("IYU1"));
  const std::vector<uint8_t> f = {128, 30, 40, 128, 50, 60, 128, 70, 80, 128, 90, 100};
  TIEBitmap b;
  _CopyDIB2BitmapEx(hdr.data(), hdr.size(), &b, f.data(), f.size());
  EXPECT_EQ(b.GetPixels(4, 0), Yuv(70, 128, 128));
  EXPECT_EQ(b.GetPixels(5, 0), Yuv(80, 128, 128));
  // A bitmap in another format is refused by the frame routines.
  TIEBitmap g;
  g.Allocate(2, 1, ie8g);
  const std::vector<uint8_t> u = {1, 2, 3, 4};
  EXPECT_THROW(_CopyUYVYToBitmap(u.data(), u.size(), &g, true), EIEException);
}

TEST(DibYuv, ResolutionGoesIntoTheParams) {
  // 3780 pixels per metre is 96.012 dpi, 11811 is 299.9994 dpi.
  std::vector<uint8_t> rgb = Header(1, 1, 0, 24, 3780, 11811);
  rgb.insert(rgb.end(), {1, 2, 3, 0});
  std::vector<uint8_t> yuv = Header(2, 1, Code("YUY2"), 16, 3780, 11811);
  yuv.insert(yuv.end(), {16, 128, 16, 128});
  for (auto* dib : {&rgb, &yuv}) {
    TIEBitmap b;
    b.SetParamsEnabled(true);
    b.Params()->DpiX = b.Params()->DpiY = 1;
    _CopyDIB2BitmapEx(dib->data(), dib->size(), &b);
    EXPECT_EQ(b.Params()->DpiX, 96);
    EXPECT_EQ(b.Params()->DpiY, 300);
  }
  // Zero resolutions leave the params alone; a buffer without params is simply read.
  std::vector<uint8_t> none = Header(1, 1, 0, 24);
  none.insert(none.end(), {1, 2, 3, 0});
  TIEBitmap b;
  b.SetParamsEnabled(true);
  b.Params()->DpiX = 7;
  b.Params()->DpiY = 8;
  _CopyDIB2BitmapEx(none.data(), none.size(), &b);
  EXPECT_EQ(b.Params()->DpiX, 7);
  EXPECT_EQ(b.Params()->DpiY, 8);
  TIEBitmap p;
  EXPECT_EQ(_CopyDIB2BitmapEx(none.data(), none.size(), &p), 24);
  EXPECT_FALSE(p.ParamsEnabled());
}

TEST(DibServices, GammaSwapsAndSections) {
  // A 2 x 1 24-bit DIB: gamma 2 maps 64 to Round(sqrt(64 / 255) * 255) = 128 and keeps the padding.
  std::vector<uint8_t> d = Header(2, 1, 0, 24);
  d.insert(d.end(), {64, 0, 255, 64, 128, 16, 77, 88});
  TIEDIBBlock blk(d.size());
  std::memcpy(blk.Lock(), d.data(), d.size());
  IEDIBGamma(&blk, 2.0);
  const uint8_t* p = blk.Lock() + 40;
  EXPECT_EQ(p[0], 128);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 255);
  EXPECT_EQ(p[4], 181);  // Round(sqrt(128 / 255) * 255) = Round(180.67)
  EXPECT_EQ(p[6], 77);   // padding
  EXPECT_EQ(p[7], 88);
  // An 8-bit DIB, a short block and a non-positive gamma change nothing.
  std::vector<uint8_t> d8 = Header(2, 1, 0, 8);
  d8.insert(d8.end(), 1024 + 4, 100);
  TIEDIBBlock b8(d8.size());
  std::memcpy(b8.Lock(), d8.data(), d8.size());
  IEDIBGamma(&b8, 2.0);
  EXPECT_EQ(std::vector<uint8_t>(b8.Lock(), b8.Lock() + b8.Size()), d8);
  TIEDIBBlock shortBlk(44);
  std::memcpy(shortBlk.Lock(), d.data(), 44);
  IEDIBGamma(&shortBlk, 2.0);
  EXPECT_EQ(shortBlk.Lock()[40], 64);
  IEDIBGamma(&blk, 0.0);
  IEDIBGamma(nullptr, 2.0);

  TRGB px[2] = {{1, 2, 3}, {4, 5, 6}}, out[2];
  _CopyBGR_RGB(out, px, 2);
  EXPECT_EQ(out[1], (TRGB{6, 5, 4}));
  _BGR2RGB(px, 1);
  EXPECT_EQ(px[0], (TRGB{3, 2, 1}));
  EXPECT_EQ(px[1], (TRGB{4, 5, 6}));
  TRGB48 w{1, 2, 3};
  _BGR2RGB48(&w, 1);
  EXPECT_EQ(w, (TRGB48{3, 2, 1}));
  std::vector<TRGB> v = {{1, 2, 3}};
  _RGB2BGR(v, 5);
  EXPECT_EQ(v[0], (TRGB{3, 2, 1}));

  TIEDibBitmap section;
  std::vector<uint8_t> rgb = Header(2, 1, 0, 24);
  rgb.insert(rgb.end(), {10, 20, 30, 40, 50, 60, 0, 0});
  EXPECT_EQ(_IECopyDIB2Bitmap2Ex(rgb.data(), rgb.size(), &section), 24);
  EXPECT_EQ(section.GetBitCount(), 24);
  EXPECT_EQ(section.GetWidth(), 2);
  EXPECT_EQ(static_cast<uint8_t*>(section.GetScanLine(0))[3], 40);
}

TEST(DibServices, PolygonCopiesTakeEveryRun) {
  TBitmap src(20, 10, pf24bit);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) src.Canvas().SetPixels(x, y, TColor(0x0000FF + x * 256));
  // Two triangles separated by a break entry.
  const std::vector<TPoint> poly = {{0, 0}, {6, 0}, {0, 6}, {IEPOLYBREAK, 0}, {10, 0}, {16, 0}, {16, 6}};
  TBitmap dst(5, 5, pf24bit);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) dst.Canvas().SetPixels(x, y, TColor(0xFFFFFF));
  _CopyPolygonToPoint(&src, poly, static_cast<int32_t>(poly.size()), &dst, TPoint{0, 0});
  EXPECT_EQ(dst.Width(), 16);
  EXPECT_EQ(dst.Height(), 6);
  EXPECT_EQ(dst.Canvas().Pixels(1, 1), src.Canvas().Pixels(1, 1));
  EXPECT_EQ(dst.Canvas().Pixels(14, 2), src.Canvas().Pixels(14, 2));
  EXPECT_NE(dst.Canvas().Pixels(4, 4), src.Canvas().Pixels(4, 4));  // between the triangles
  // And back: the box-sized area at a point goes into the polygon's place.
  TBitmap back(2, 2, pf24bit);
  _CopyPointToPolygon(&src, poly, static_cast<int32_t>(poly.size()), &back, TPoint{2, 3});
  EXPECT_EQ(back.Width(), 16);
  EXPECT_EQ(back.Canvas().Pixels(1, 1), src.Canvas().Pixels(3, 4));
  // Fewer than three entries copy nothing.
  TBitmap untouched(3, 3, pf24bit);
  _CopyPolygonToPoint(&src, {{0, 0}, {5, 5}}, 2, &untouched, TPoint{0, 0});
  EXPECT_EQ(untouched.Width(), 3);
}
