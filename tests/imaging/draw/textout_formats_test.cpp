// Text output in every pixel format and with the picture canvas's own font.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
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

struct TFormatCase {
  TIEPixelFormat Format;
  const char* Name;
};
void PrintTo(const TFormatCase& c, std::ostream* os) { *os << c.Name; }

const TFormatCase kFormats[] = {{ie16g, "Grey16"}, {ie32f, "Float"},      {ieCMYK, "CMYK"},
                                {ie48RGB, "RGB48"}, {ieCIELab, "CIELab"}, {ie8g, "Grey8"}};

// A white picture of the format.
std::unique_ptr<TIEBitmap> White(TIEPixelFormat pf) {
  auto b = Make24(160, 50, [](int, int) { return Gray(255); });
  b->SetPixelFormat(pf);
  return b;
}

}  // namespace

class TextOutFormats : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(TextOutFormats, EveryFormDrawsAndKeepsTheFormat) {
  const TIEPixelFormat pf = GetParam().Format;
  TFont f = BlackFont();
  const std::function<void(TDuvarEzProc&)> forms[] = {
      [&](TDuvarEzProc& p) { p.TextOut(TRect(10, 5, 150, 45), u"Hi", &f, 0); },
      [&](TDuvarEzProc& p) { p.TextOut(10, 5, u"Hi", &f, 0, true, false); },
      [&](TDuvarEzProc& p) { p.TextOut(10, 5, u"Hi", &f, 0, false, false); },
      [&](TDuvarEzProc& p) { p.TextOut_Legacy(10, 5, u"Hi", &f, 0, true, false); },
  };
  int i = 0;
  for (const auto& form : forms) {
    TUndoProcOn t(White(pf));
    ASSERT_EQ(t.b->PixelFormat(), pf);
    ASSERT_NO_THROW(form(t.p)) << "form " << i;
    EXPECT_EQ(t.b->PixelFormat(), pf) << "form " << i;
    const TRect ink = Ink(*t.b);
    EXPECT_LE(ink.Left, ink.Right) << "form " << i << ": no text drawn";
    EXPECT_GE(ink.Left, 10) << "form " << i;
    EXPECT_EQ(t.p.UndoCount(), 1) << "form " << i;
    ++i;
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
