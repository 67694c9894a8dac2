// Negative in every pixel format, gray, sepia and gray-to-colour mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/tone/iegraymap.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iesettings.h"

#include "imaging/tone_test_util.h"

namespace {


// Fills every byte of the stored rows with a repeatable pattern.
void Pattern(TIEBitmap& b) {
  // Covers RowLen() bytes, so padding at the end of a row gets pattern data as well. The cast
  // keeps the low byte: i = 10, y = 2 gives 370 + 22 + 5 = 397, stored as 141.
  for (int y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int64_t i = 0; i < b.RowLen(); ++i) p[i] = uint8_t(i * 37 + y * 11 + 5);
  }
}
void Zero(TIEBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) std::memset(b.GetScanLine(y), 0, size_t(b.RowLen()));
}
// Copies whole stored rows, padding included, so comparing two results is stricter than comparing
// pixels and works for any pixel format.
std::vector<uint8_t> Bytes(TIEBitmap& b) {
  std::vector<uint8_t> r;
  for (int y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanLine(y));
    r.insert(r.end(), p, p + b.RowLen());
  }
  return r;
}
// The colours depend only on x and y, so two calls with the same size give identical bitmaps.
// Tests rely on this to get an untouched reference copy or a second input for another code path.
std::unique_ptr<TIEBitmap> Sample24(int w, int h) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixels_ie24RGB(x, y, Rgb((x * 53 + y * 7) % 256, (x * 31 + y * 90) % 256, (x * 97 + y) % 256));
  return b;
}

// Saves the three global gray coefficients and puts them back on leaving the scope, even when a
// test returns early. The settings are shared by the whole process, so declare this before
// changing a coefficient; otherwise later tests compute gray with the altered weights.
struct TGrayCoefScope {
  int r, g, b;
  TGrayCoefScope() {
    auto& s = IEGlobalSettings();
    r = s.RedToGrayCoef, g = s.GreenToGrayCoef, b = s.BlueToGrayCoef;
  }
  ~TGrayCoefScope() {
    auto& s = IEGlobalSettings();
    s.RedToGrayCoef = r, s.GreenToGrayCoef = g, s.BlueToGrayCoef = b;
  }
};

}  // namespace

// ---- negative --------------------------------------------------------------------------------------------------------

TEST(ToneNegative, TwiceRestoresEveryFormat) {
  for (TIEPixelFormat pf : {ie1g, ie8g, ie16g, ie24RGB, ie48RGB, ie32RGB}) {
    // For the 1-bit format these widths give a partly used byte, exactly one byte, and one byte
    // plus five bits.
    for (int w : {5, 8, 13}) {
      TIEBitmap b(w, 3, pf);
      Pattern(b);
      const auto before = Bytes(b);
      _Negative(&b, 0, 0, w, 3);
      // Without this check a negative that did nothing would also pass the round trip below.
      EXPECT_NE(Bytes(b), before) << int(pf) << " w=" << w;
      _Negative(&b, 0, 0, w, 3);
      EXPECT_EQ(Bytes(b), before) << int(pf) << " w=" << w;
    }
  }
}

TEST(ToneNegative, ValuesPerFormat) {
  TIEBitmap rgb48(1, 1, ie48RGB);
  // 16-bit channels are subtracted from 65535, so 1000 becomes 64535 and 65535 becomes 0.
  rgb48.SetPixels_ie48RGB(0, 0, TRGB48{1000, 30000, 65535});
  _Negative(&rgb48, 0, 0, 1, 1);
  EXPECT_EQ(rgb48.GetPixels_ie48RGB(0, 0), (TRGB48{64535, 35535, 0}));

  TIEBitmap g16(2, 1, ie16g);
  g16.SetPixels_ie16g(0, 0, 1);
  g16.SetPixels_ie16g(1, 0, 40000);
  _Negative(&g16, 0, 0, 2, 1);
  EXPECT_EQ(g16.GetPixels_ie16g(0, 0), 65534);
  EXPECT_EQ(g16.GetPixels_ie16g(1, 0), 25535);

  // Float pixels become 1 - v with no limiting: 1.5 gives -0.5 and is not cut to 0.
  TIEBitmap f(2, 1, ie32f);
  f.SetPixels_ie32f(0, 0, 0.25f);
  f.SetPixels_ie32f(1, 0, 1.5f);
  _Negative(&f, 0, 0, 2, 1);
  EXPECT_FLOAT_EQ(f.GetPixels_ie32f(0, 0), 0.75f);
  EXPECT_FLOAT_EQ(f.GetPixels_ie32f(1, 0), -0.5f);

  // The fourth channel must survive unchanged, whether it is 77 or 0; only the three colour
  // channels are inverted.
  TIEBitmap a(2, 1, ie32RGB);
  a.SetPixels_ie32RGB(0, 0, TRGBA{10, 20, 30, 77});
  a.SetPixels_ie32RGB(1, 0, TRGBA{255, 0, 128, 0});
  _Negative(&a, 0, 0, 2, 1);
  EXPECT_EQ(a.GetPixels_ie32RGB(0, 0), (TRGBA{245, 235, 225, 77}));
  EXPECT_EQ(a.GetPixels_ie32RGB(1, 0), (TRGBA{0, 255, 127, 0}));

  auto c = Sample24(3, 1);
  const auto before = Pixels(*c);
  _Negative(c.get(), 0, 0, 3, 1);
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(Pixels(*c)[i], Rgb(255 - before[i].r, 255 - before[i].g, 255 - before[i].b));
}

// The four CMYK or three Lab values are not inverted in place. Each pixel is converted to RGB,
// inverted there and converted back, so the expected values are built by the same route with the
// library's own conversions.
TEST(ToneNegative, CmykAndLabGoThroughRgb) {
  TIEBitmap k(2, 1, ieCMYK);
  const TCMYK ck[] = {{10, 200, 30, 250}, {255, 0, 128, 90}};
  for (int x = 0; x < 2; ++x) k.SetPixels_ieCMYK(x, 0, ck[x]);
  _Negative(&k, 0, 0, 2, 1);
  for (int x = 0; x < 2; ++x) {
    const TRGB c = IECMYK2RGB(ck[x]);
    EXPECT_EQ(k.GetPixels_ieCMYK(x, 0), IERGB2CMYK(Rgb(255 - c.r, 255 - c.g, 255 - c.b))) << x;
  }
  TIEBitmap l(2, 1, ieCIELab);
  const TCIELab cl[] = {{100, 10, -20}, {200, -50, 60}};
  for (int x = 0; x < 2; ++x) l.SetPixels_ieCIELab(x, 0, cl[x]);
  _Negative(&l, 0, 0, 2, 1);
  for (int x = 0; x < 2; ++x) {
    const TRGB c = IECIELAB2RGB(cl[x]);
    EXPECT_EQ(l.GetPixels_ieCIELab(x, 0), IERGB2CIELAB(Rgb(255 - c.r, 255 - c.g, 255 - c.b))) << x;
  }
}

TEST(ToneNegative, PaletteIsInvertedAndIndicesKept) {
  TIEBitmap p(3, 2, ie8p);
  // Entry 10 starts as (10, 245, 5) and must end as (245, 10, 250).
  for (int i = 0; i < 256; ++i) p.SetPalette(i, Rgb(i, 255 - i, i / 2));
  for (int x = 0; x < 3; ++x) p.SetPixels_ie8(x, 1, uint8_t(x * 40));
  std::vector<int> log;
  _Negative(&p, 0, 0, 3, 2, [&](TObject*, int v) { log.push_back(v); }, nullptr);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(p.Palette(i), Rgb(255 - i, i, 255 - i / 2)) << i;
  for (int x = 0; x < 3; ++x) EXPECT_EQ(p.GetPixels_ie8(x, 1), x * 40);
  // A paletted image is handled through its palette, and the progress callback is not called at
  // all.
  EXPECT_TRUE(log.empty());
}

TEST(ToneNegative, OneBitRectangleUsesBitMasks) {
  // Columns 3..12 of a 20-pixel row: bits 3..7 of byte 0, all of byte 1 but bits 5..7 of it.
  TIEBitmap b(20, 2, ie1g);
  Zero(b);
  // The right and bottom edges are exclusive, and the leftmost pixel is the highest bit of its
  // byte. Columns 3..7 are therefore the low five bits of byte 0 (0x1F), and columns 8..12 the
  // high five bits of byte 1 (0xF8).
  _Negative(&b, 3, 1, 13, 2);
  const auto* r0 = static_cast<uint8_t*>(b.GetScanLine(0));
  EXPECT_EQ(r0[0], 0);
  const auto* r1 = static_cast<uint8_t*>(b.GetScanLine(1));
  EXPECT_EQ(r1[0], 0x1F);
  EXPECT_EQ(r1[1], 0xF8);
  EXPECT_EQ(r1[2], 0x00);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(b.GetPixels_ie1g(x, 1), x >= 3 && x < 13) << x;
  // Within one byte: columns 2..4.
  TIEBitmap c(8, 1, ie1g);
  Zero(c);
  _Negative(&c, 2, 0, 5, 1);
  // Start and end share one byte, so both masks must be combined: columns 2, 3 and 4 are 0x20 +
  // 0x10 + 0x08 = 0x38.
  EXPECT_EQ(static_cast<uint8_t*>(c.GetScanLine(0))[0], 0x38);
}

TEST(ToneNegative, RectangleAndProgress) {
  auto b = Sample24(5, 12);
  const auto before = Pixels(*b);
  std::vector<int> log;
  _Negative(b.get(), 1, 1, 4, 11, [&](TObject*, int v) { log.push_back(v); }, nullptr);
  // One call per processed row, ten for rows 1..10. The values rise by about 10.5 and are cut to
  // integers, ending at 105, so a handler has to accept a value above 100.
  EXPECT_EQ(log, (std::vector<int>{10, 21, 31, 42, 52, 63, 73, 84, 94, 105}));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 5; ++x) {
      const TRGB o = before[size_t(y * 5 + x)];
      const bool in = x >= 1 && x < 4 && y >= 1 && y < 11;
      EXPECT_EQ(b->GetPixels_ie24RGB(x, y), in ? Rgb(255 - o.r, 255 - o.g, 255 - o.b) : o) << x << "," << y;
    }
}

TEST(ToneNegative, EightByteStepMatchesThePlainStep) {
  // Row span 8 pixels = 24 bytes: the stepped path takes it when the switch is on; 3 pixels = 9 bytes never.
  auto a = Sample24(11, 3);
  auto plain = Sample24(11, 3);
  // The return value tells whether the work was done. On false the pixels must be untouched,
  // because the caller then runs the ordinary negative and a partial change would be inverted
  // twice.
  const bool took = IEMMX_Negative(a.get(), 2, 0, 10, 3);
  EXPECT_EQ(took, IEGlobalSettings().MMX());
  if (!took) _Negative(a.get(), 2, 0, 10, 3);
  for (int y = 0; y < 3; ++y) {
    // Column 2 starts at byte 6, with three bytes per pixel.
    auto* p = static_cast<uint8_t*>(plain->GetScanLine(y)) + 6;
    for (int i = 0; i < 24; ++i) p[i] = uint8_t(255 - p[i]);
  }
  EXPECT_EQ(Pixels(*a), Pixels(*plain));
  auto c = Sample24(11, 3);
  const auto before = Pixels(*c);
  EXPECT_FALSE(IEMMX_Negative(c.get(), 0, 0, 3, 3));
  EXPECT_EQ(Pixels(*c), before);
}

TEST(ToneNegative, BufferAndWholeOneBitRows) {
  uint8_t buf[4] = {0, 1, 200, 255};
  // A count of zero or less leaves the buffer alone. The later call with 3 inverts the first three
  // bytes and must not reach the fourth, which stays 255.
  _NegativeBuffer(buf, 0);
  EXPECT_EQ(buf[0], 0);
  _NegativeBuffer(buf, -3);
  EXPECT_EQ(buf[1], 1);
  _NegativeBuffer(buf, 3);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{255, 254, 55, 255}));

  TIEBitmap b(10, 2, ie1g);
  Zero(b);
  _Negative1BitEx(&b);
  for (uint8_t v : Bytes(b)) EXPECT_EQ(v, 0xFF);  // the padding bits too
  // A bitmap that is not 1-bit is left as it was.
  TIEBitmap g(3, 1, ie8g);
  Zero(g);
  _Negative1BitEx(&g);
  EXPECT_EQ(g.GetPixels_ie8(0, 0), 0);
}

// ---- gray, sepia, gray-to-colour -------------------------------------------------------------------------------------

TEST(ToneGray, GrayLevelWithTheGlobalCoefficients) {
  // (200 * 21 + 100 * 71 + 50 * 8) div 100 = 117.
  EXPECT_EQ(_RGBToGray(Rgb(200, 100, 50)), 117);
  auto b = Sample24(4, 3);
  b->SetPixels_ie24RGB(1, 1, Rgb(200, 100, 50));
  // The rectangle holds the single pixel (1, 1), so its right-hand neighbour is checked against a
  // fresh sample.
  _ConvertToGray(b.get(), 1, 1, 2, 2);
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1), Gray(117));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 1), Sample24(4, 3)->GetPixels_ie24RGB(2, 1));
  // From here the weights change. With 100, 0, 0 the gray level is simply the red channel, which
  // shows that both the single-pixel function and the bitmap conversion read the current settings.
  TGrayCoefScope keep;
  IEGlobalSettings().RedToGrayCoef = 100;
  IEGlobalSettings().GreenToGrayCoef = 0;
  IEGlobalSettings().BlueToGrayCoef = 0;
  EXPECT_EQ(_RGBToGray(Rgb(200, 100, 50)), 200);
  b->SetPixels_ie24RGB(0, 0, Rgb(9, 100, 50));
  _ConvertToGray(b.get(), 0, 0, 1, 1);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(9));
}

TEST(ToneGray, ProgressAndFormatCheck) {
  auto b = Sample24(2, 12);
  std::vector<int> log;
  _ConvertToGray(b.get(), 0, 1, 2, 11, [&](TObject*, int v) { log.push_back(v); }, nullptr);
  EXPECT_EQ(log, (std::vector<int>{10, 21, 31, 42, 52, 63, 73, 84, 94, 105}));
  // Neither conversion touches an 8-bit gray bitmap.
  TIEBitmap g(2, 2, ie8g);
  g.Fill(5.0);
  _ConvertToGray(&g, 0, 0, 2, 2);
  _ConvertToSepia(&g, 0, 0, 2, 2, 20);
  EXPECT_EQ(g.GetPixels_ie8(1, 1), 5);
}

// Sepia starts from the plain average, not the weighted gray level: (200, 100, 50) gives 116 here
// but 117 with the coefficients. Red gains twice the depth, green gains it once and blue keeps the
// average. Sums are limited to 255, so 200 + 88 gives 255.
TEST(ToneSepia, Depths) {
  struct Case {
    TRGB in;
    int depth;
    TRGB out;
  } cases[] = {
      {Rgb(200, 100, 50), 0, Gray(116)},            // (50 + 100 + 200) div 3
      {Rgb(200, 100, 50), 44, Rgb(204, 160, 116)},  // red h + 88, green h + 44
      {Rgb(200, 200, 200), 44, Rgb(255, 244, 200)},
      {Rgb(255, 255, 255), 255, Gray(255)},
  };
  for (const auto& c : cases) {
    TIEBitmap b(1, 1, ie24RGB);
    b.SetPixels_ie24RGB(0, 0, c.in);
    _ConvertToSepia(&b, 0, 0, 1, 1, uint8_t(c.depth));
    EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), c.out) << c.depth;
  }
}

// When entry i is Gray(i), looking up the gray level returns that same level, so both functions
// must agree on how it is computed.
TEST(ToneMapGrayToColor, IdentityMapEqualsGray) {
  std::vector<TRGB> map(256);
  for (int i = 0; i < 256; ++i) map[size_t(i)] = Gray(i);
  auto a = Sample24(6, 4), b = Sample24(6, 4);
  IEMapGrayToColor(a.get(), map, 0, 0, 6, 4);
  _ConvertToGray(b.get(), 0, 0, 6, 4);
  EXPECT_EQ(Pixels(*a), Pixels(*b));
}

TEST(ToneMapGrayToColor, ShortMapRefusedAndGrayIndexLimited) {
  std::vector<TRGB> map(256);
  for (int i = 0; i < 256; ++i) map[size_t(i)] = Rgb(i, 0, 255 - i);
  auto a = Sample24(3, 2);
  const auto before = Pixels(*a);
  // One entry short of 256 is enough for the call to be refused with no pixel changed.
  IEMapGrayToColor(a.get(), std::span<const TRGB>(map.data(), 255), 0, 0, 3, 2);
  EXPECT_EQ(Pixels(*a), before);
  // Coefficients adding up to more than 100 would index past the map: the level is limited to 255.
  TGrayCoefScope keep;
  IEGlobalSettings().RedToGrayCoef = 100;
  IEGlobalSettings().GreenToGrayCoef = 100;
  IEGlobalSettings().BlueToGrayCoef = 100;
  TIEBitmap b(2, 1, ie24RGB);
  // Three weights of 100 simply add the channels: 600 is limited to 255 and picks (255, 0, 0),
  // while 60 stays in range and picks (60, 0, 195).
  b.SetPixels_ie24RGB(0, 0, Gray(200));
  b.SetPixels_ie24RGB(1, 0, Rgb(10, 20, 30));  // 60
  IEMapGrayToColor(&b, map, 0, 0, 2, 1);
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), Rgb(255, 0, 0));
  EXPECT_EQ(b.GetPixels_ie24RGB(1, 0), Rgb(60, 0, 195));
}

// ---- operations of the processing component ------------------------------------------------------------------------

TEST(ToneGrayOperations, NegativeTakesEveryFormatAsItIs) {
  for (TIEPixelFormat pf : {ie1g, ie8g, ie16g, ie24RGB, ie32f, ie48RGB, ie32RGB}) {
    TIEBitmap b(6, 3, pf);
    Pattern(b);
    const auto before = Bytes(b);
    auto p = TDuvarEzProc::CreateFromBitmap(&b);
    p->Negative();
    EXPECT_EQ(b.PixelFormat(), pf);
    EXPECT_NE(Bytes(b), before) << int(pf);
    p->Negative();
    // Float pixels are left out because 1 - (1 - v) loses low bits to rounding, so the bytes need
    // not come back exactly.
    if (pf != ie32f) {
      EXPECT_EQ(Bytes(b), before) << int(pf);
    }
  }
  TIEBitmap i(2, 2, ie8p);
  i.SetPalette(7, Rgb(10, 20, 30));
  i.SetPixels_ie8(1, 1, 7);
  TDuvarEzProc::CreateFromBitmap(&i)->Negative();
  EXPECT_EQ(i.Palette(7), Rgb(245, 235, 225));
  EXPECT_EQ(i.GetPixels_ie8(1, 1), 7);
}

TEST(ToneGrayOperations, SepiaDepthUsesItsLowByte) {
  auto a = Sample24(5, 3), b = Sample24(5, 3);
  // 300 is 256 + 44, so its low byte is 44 and both images must match.
  TDuvarEzProc::CreateFromBitmap(a.get())->ConvertToSepia(300);
  TDuvarEzProc::CreateFromBitmap(b.get())->ConvertToSepia(44);
  EXPECT_EQ(Pixels(*a), Pixels(*b));
  auto c = Sample24(2, 1);
  c->SetPixels_ie24RGB(0, 0, Rgb(200, 100, 50));
  TDuvarEzProc::CreateFromBitmap(c.get())->ConvertToGray();
  EXPECT_EQ(c->GetPixels_ie24RGB(0, 0), Gray(117));
}

TEST(ToneGrayOperations, ShortMapIsRefusedWithoutUndo) {
  TComponent owner;
  auto* p = new TDuvarEzProc(&owner);
  auto b = Sample24(4, 2);
  const auto before = Pixels(*b);
  p->SetAttachedIEBitmap(b.get());
  p->SetUndoLocation(ieMemory);
  int finished = 0;
  p->OnFinishWork = [&](TObject*) { ++finished; };
  // A map of 100 entries must be rejected before anything else happens: no pixel change, no undo
  // entry and no OnFinishWork call. The full map below then adds exactly one undo entry, which
  // shows that undo was active during the refusal.
  p->MapGrayToColor(std::vector<TRGB>(100, Gray(1)));
  EXPECT_EQ(Pixels(*b), before);
  EXPECT_EQ(p->UndoCount(), 0);
  EXPECT_EQ(finished, 0);
  p->MapGrayToColor(std::vector<TRGB>(256, Gray(1)));
  EXPECT_EQ(b->GetPixels_ie24RGB(3, 1), Gray(1));
  EXPECT_EQ(p->UndoCount(), 1);
}
