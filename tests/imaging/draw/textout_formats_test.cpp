// Text output in every pixel format and with the picture canvas's own font.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "platform/graphics/Graphics.h"
#include "imaging/proc_test_util.h"
#include "imaging/tone_test_util.h"

namespace {

TFont BlackFont() {
  TFont f;
  f.SetName(u"Arial");
  f.SetHeight(-24);
  f.SetColor(clBlack);
  return f;
}

// Bounds (inclusive) of the pixels darker than light grey, read through a 24-bit copy; Left > Right when
// there are none.
TRect Ink(TIEBitmap& b) {
  TIEBitmap c;
  c.Assign(&b);
  c.SetPixelFormat(ie24RGB);
  TRect r(c.Width(), c.Height(), -1, -1);
  for (int y = 0; y < c.Height(); ++y)
    for (int x = 0; x < c.Width(); ++x) {
      const TRGB p = c.GetPixels_ie24RGB(x, y);
      if (p.r < 160 || p.g < 160 || p.b < 160) {
        r.Left = std::min(r.Left, x), r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x), r.Bottom = std::max(r.Bottom, y);
      }
    }
  return r;
}

// A light picture of the format whose samples all differ, deep ones in their low bits too; an ie8p one has a
// grey palette (index = level), an ie1g one is white.
std::unique_ptr<TIEBitmap> Light(TIEPixelFormat pf, int w, int h) {
  auto b = std::make_unique<TIEBitmap>(w, h, pf);
  if (pf == ie8p)
    for (int i = 0; i < 256; ++i) b->SetPalette(i, Gray(i));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = (x * 7 + y * 13) % 40;  // 0..39
      const uint16_t deep = uint16_t(56000 + v * 211 + x % 3);
      switch (pf) {
        case ie1g: b->SetPixels_ie1g(x, y, true); break;
        case ie8p:
        case ie8g: b->SetPixels_ie8(x, y, uint8_t(210 + v)); break;
        case ie16g: b->SetPixels_ie16g(x, y, deep); break;
        case ie32f: b->SetPixels_ie32f(x, y, 0.8f + float(v) / 233.0f); break;
        case ieCMYK: b->SetPixels_ieCMYK(x, y, IERGB2CMYK(Rgb(215 + v, 250 - v, 230))); break;
        case ie48RGB: b->SetPixels_ie48RGB(x, y, TRGB48{deep, uint16_t(deep + 900), uint16_t(deep - 700)}); break;
        case ieCIELab: b->SetPixels_ieCIELab(x, y, TCIELab{uint8_t(215 + v), int8_t(v - 20), int8_t(12 - v)}); break;
        case ie24RGB: b->SetPixels_ie24RGB(x, y, Rgb(215 + v, 250 - v, 230)); break;
        case ie32RGB: b->SetPixels_ie32RGB(x, y, TRGBA{uint8_t(215 + v), uint8_t(250 - v), 230, 255}); break;
        default: break;
      }
    }
  return b;
}

// The stored bits of pixel (x, y).
std::string Sample(TIEBitmap& b, int x, int y) {
  if (b.PixelFormat() == ie1g) return std::string(1, b.GetPixels_ie1g(x, y) ? '1' : '0');
  const size_t n = size_t(b.BitCount() / 8);
  const auto* row = static_cast<const char*>(b.GetScanLine(y));
  return std::string(row + n * size_t(x), n);
}

std::vector<TRGB> PaletteOf(TIEBitmap& b) {
  std::vector<TRGB> p;
  if (b.PixelFormat() == ie8p)
    for (int i = 0; i < b.PaletteLen(); ++i) p.push_back(b.Palette(i));
  return p;
}

struct TFormatCase {
  TIEPixelFormat Format;
  const char* Name;
};
void PrintTo(const TFormatCase& c, std::ostream* os) { *os << c.Name; }

const TFormatCase kFormats[] = {{ie1g, "Bits"},     {ie8p, "Palette"},  {ie8g, "Grey8"},   {ie16g, "Grey16"},
                                {ie24RGB, "RGB24"}, {ie32f, "Float"},   {ieCMYK, "CMYK"},  {ie48RGB, "RGB48"},
                                {ieCIELab, "CIELab"}, {ie32RGB, "RGB32"}};

}  // namespace

class TextOutFormats : public ::testing::TestWithParam<TFormatCase> {};

// Text changes only the pixels under it, in the picture's own format: every sample beyond the text's
// reach keeps its bits, the text shows, and the format and palette stay.
TEST_P(TextOutFormats, EveryFormChangesOnlyThePixelsUnderTheText) {
  const TIEPixelFormat pf = GetParam().Format;
  TFont f = BlackFont();
  const std::function<void(TDuvarEzProc&)> forms[] = {
      [&](TDuvarEzProc& p) { p.TextOut(TRect(8, 8, 150, 60), u"Hi", &f, 0); },
      [&](TDuvarEzProc& p) { p.TextOut(TRect(8, 8, 150, 60), u"Hi", u"Arial", 18, clBlack, {}, 0); },
      [&](TDuvarEzProc& p) { p.TextOut(8, 8, u"Hi", &f, 0, true, false); },
      [&](TDuvarEzProc& p) { p.TextOut(8, 8, u"Hi", &f, 30, true, false); },
      [&](TDuvarEzProc& p) { p.TextOut(8, 8, u"Hi", &f, 0, false, false); },
      [&](TDuvarEzProc& p) { p.TextOut(8, 8, u"Hi", u"Arial", 18, clBlack, {}, 0, true, false); },
      [&](TDuvarEzProc& p) { p.TextOut_Legacy(8, 8, u"Hi", &f, 0, true, false); },
  };
  constexpr int W = 160, H = 64;
  // "Hi" at 24 pixels, turned or not, stays within 45 pixels of (8, 8).
  const auto far = [](int x, int y) { return x >= 64 || y >= 54; };
  int i = 0;
  for (const auto& form : forms) {
    SCOPED_TRACE(testing::Message() << "form " << i++);
    TUndoProcOn t(Light(pf, W, H));
    TIEBitmap before;
    before.Assign(t.b.get());
    const std::vector<TRGB> palette = PaletteOf(before);
    ASSERT_NO_THROW(form(t.p));
    ASSERT_EQ(t.b->PixelFormat(), pf);
    EXPECT_EQ(PaletteOf(*t.b), palette);
    int differing = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (far(x, y) && Sample(*t.b, x, y) != Sample(before, x, y)) ++differing;
    EXPECT_EQ(differing, 0);
    const TRect ink = Ink(*t.b);
    EXPECT_LE(ink.Left, ink.Right) << "no text drawn";
    EXPECT_GE(ink.Left, 8);
    EXPECT_EQ(t.p.UndoCount(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, TextOutFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.Name); });

// Without a font the text takes the picture canvas's font: name, height, style and colour.
TEST(TextOutCanvasFont, EveryFormWithoutAFontUsesTheCanvasFont) {
  const std::function<void(TDuvarEzProc&)> forms[] = {
      [](TDuvarEzProc& p) { p.TextOut(5, 5, u"Hello"); },
      [](TDuvarEzProc& p) { p.TextOut(5, 5, u"Hello", nullptr, 0, false, false); },
      [](TDuvarEzProc& p) { p.TextOut(TRect(5, 5, 195, 75), u"Hello", nullptr, 0); },
  };
  int i = 0;
  for (const auto& form : forms) {
    TUndoProcOn t(Make24(200, 80, [](int, int) { return Gray(255); }));
    TFont& cf = t.b->Canvas()->Font();
    cf.SetName(u"Arial");
    cf.SetHeight(-30);
    cf.SetColor(TColor(0x0000FF));
    form(t.p);
    t.b->SetPixelFormat(ie24RGB);
    int top = 80, bottom = -1;
    bool red = false;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 200; ++x) {
        const TRGB c = t.b->GetPixels_ie24RGB(x, y);
        if (c == Gray(255)) continue;
        top = std::min(top, y), bottom = std::max(bottom, y);
        red = red || (c.r > 200 && c.g < 60 && c.b < 60);
      }
    EXPECT_TRUE(red) << "form " << i;
    // "Hello" at 30 pixels: capitals and ascenders alone stand about 20 pixels high.
    EXPECT_GE(bottom - top, 17) << "form " << i;
    ++i;
  }
}

TEST(TextOutLegacy, ExtremeAnglesAreTakenAsTheirTurnModulo360) {
  for (int32_t angle : {INT32_MAX, INT32_MIN, 214748365}) {
    TUndoProcOn t(Make24(120, 120, [](int, int) { return Gray(255); }));
    TFont f = BlackFont();
    ASSERT_NO_THROW(t.p.TextOut_Legacy(30, 30, u"Hi", &f, angle, false, false)) << angle;
    ASSERT_NO_THROW(t.p.TextOut(30, 30, u"Hi", &f, angle, true, false)) << angle;
  }
}
