/*
 * Checks how a layer's settings turn into key=value lines and how such lines, or single key and
 * value pairs, are applied to a layer. Tests change a layer through its setters or SetProperties,
 * then look at its getters, at the lines GetProperties writes, or at the notifications a probe
 * view logs. The decimal separator is global state that affects both writing and reading, so a
 * test that needs another one changes it only for a scope.
 */
#include <gtest/gtest.h>

#include "imaging/layers/ielayer.h"
#include "layer_test_util.h"
#include "platform/core/Strings.h"

using namespace layertest;
using viewtest::TProbeView;

namespace {

// Keeps the order in which GetProperties wrote the lines, since tests compare by position as well
// as by content.
std::vector<std::string> Lines(TIELayer& l) {
  TIELayerProps p;
  l.GetProperties(p);
  std::vector<std::string> out;
  for (const String& s : p) out.push_back(StringToUTF8(s));
  return out;
}

// Uses another decimal separator for the scope.
struct TSeparator {
  char saved;
  // The initializer reads the old separator before the body overwrites it. The destructor puts it
  // back on every way out of the scope, so later tests see the usual one.
  explicit TSeparator(char c) : saved(FormatSettings().DecimalSeparator) { FormatSettings().DecimalSeparator = c; }
  ~TSeparator() { FormatSettings().DecimalSeparator = saved; }
};

TEST(LayerProperties, ImageLayerWritesEveryKeyInOrder) {
  TIEImageLayer l(nullptr, 30, 20);
  l.SetOpacity(0.5);
  l.SetName(u"Sky");
  l.SetBorderColor(0x123456);
  l.SetFillColor(clRed);
  // The first TRGB field is blue and the last red, so 128 in the last place is written as
  // clMaroon.
  l.SoftShadow->ShadowColor = TRGB{0, 0, 128};
  l.SetRotate(-12.25);
  // The full list is compared, so adding, dropping or moving a key fails here. Colours with a
  // known name are written by name, others as $ and eight hex digits: 0x123456 becomes $00123456.
  const std::vector<std::string> expected = {
      "IELP_Width=30", "IELP_Height=20", "IELP_Visible=True", "IELP_VisibleBox=True", "IELP_Selectable=True",
      "IELP_Transparency=255", "IELP_Opacity=0.5", "IELP_PosX=0", "IELP_PosY=0", "IELP_Cropped=False",
      "IELP_Locked=False", "IELP_Operation=0", "IELP_Name=Sky", "IELP_IsMask=False", "IELP_DrawOuter=False",
      "IELP_AlphaEdgeFeathering=0", "IELP_GroupIndex=0", "IELP_Selected=False", "IELP_AspectRatioLocked=False",
      "IELP_BorderColor=$00123456", "IELP_BorderWidth=1", "IELP_FillColor=clRed", "IELP_FillColor2=clBlack",
      "IELP_FillGradient=0", "IELP_AntiAlias=True", "IELP_Rotate=-12.25", "IELP_RotateCenterX=0.5",
      "IELP_RotateCenterY=0.5", "IELP_SoftShadowEnabled=False", "IELP_SoftShadowRadius=3",
      "IELP_SoftShadowOffsetX=0", "IELP_SoftShadowOffsetY=0", "IELP_SoftShadowIntensity=100",
      "IELP_SoftShadowColor=clMaroon", "IELP_ImageResampleFilter=9", "IELP_ImageUseResampleFilter=False"};
  EXPECT_EQ(Lines(l), expected);
  // Declared after the full comparison, whose expected lines use a point. Index 6 is the opacity
  // line.
  TSeparator comma(',');
  EXPECT_EQ(Lines(l)[6], "IELP_Opacity=0,5");
}

TEST(LayerProperties, ReadingTrimsMatchesAnyCaseAndAcceptsBothSeparators) {
  TSeparator comma(',');
  for (const char16_t* value : {u" 0,5 ", u"0.5"}) {
    TIEImageLayer l(nullptr, 2, 2);
    l.SetProperties(u" ielp_opacity ", value);
    EXPECT_EQ(l.Opacity(), 0.5) << StringToUTF8(value);
  }
}

TEST(LayerProperties, BadValuesAreDroppedWithoutNotification) {
  TProbeView v;
  TIELayer* l = v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v, 2, 2)));
  TSolidLayer* s = static_cast<TSolidLayer*>(v.Layers(viewtest::AddLayer(v, std::make_unique<TSolidLayer>(&v, 2, 2))));
  // A value other than the default 255, so a bad text that reset the setting would show as well as
  // one that changed it.
  l->SetTransparency(100);
  v.Log.clear();
  // Covers text that is no number, a number with trailing letters, an unknown colour name, values
  // outside their range, one too large for 32 bits, and an empty key. The empty key is silent,
  // unlike the unknown name at the end of the test.
  const std::pair<const char16_t*, const char16_t*> bad[] = {
      {u"IELP_Transparency", u"abc"}, {u"IELP_Transparency", u"12x"},  {u"IELP_Opacity", u"half"},
      {u"IELP_BorderColor", u"clPink"}, {u"IELP_Operation", u"44"},     {u"IELP_FillGradient", u"-1"},
      {u"IELP_PosX", u"99999999999"},  {u"IELP_ImageResampleFilter", u"18"}, {u"", u"5"}};
  for (auto [k, val] : bad) EXPECT_NO_THROW(l->SetProperties(k, val));
  EXPECT_EQ(l->Transparency(), 100);
  EXPECT_EQ(l->BorderColor(), clNone);
  EXPECT_TRUE(v.Log.empty());
  // A mask flag on another kind is dropped the same way.
  s->SetProperties(u"IELP_IsMask", u"True");
  EXPECT_FALSE(s->fIsMask);
  EXPECT_TRUE(v.Log.empty());
  // A key that matches nothing still notifies.
  l->SetProperties(u"IELP_Unknown", u"1");
  EXPECT_EQ(v.Log, std::vector<std::string>{"imagechange"});
}

TEST(LayerProperties, ValueFormsRead) {
  TIEImageLayer l(nullptr, 50, 40);
  // Entries after the one without a separator still apply. Only "yes" fails to read as true here.
  // A plain 255 is decimal with red in the low byte, hence clRed, while the $ form is hex.
  l.SetProperties({u"IELP_Visible=t", u"IELP_Locked=1", u"IELP_Cropped=yes", u"IELP_BorderColor=255",
                   u"IELP_FillColor=$0000FF00", u"IELP_FillColor2=clnone", u"IELP_Name= My layer ",
                   u"IELP_Operation=4", u"IELP_SoftShadowColor=clBlue", u"IELP_Width=20", u"no separator",
                   u"IELP_Rotate=725", u"IELP_ImageUseResampleFilter=TRUE", u"IELP_GroupIndex=6"});
  EXPECT_TRUE(l.Visible());
  EXPECT_TRUE(l.Locked());
  EXPECT_FALSE(l.Cropped());
  EXPECT_EQ(l.BorderColor(), clRed);
  EXPECT_EQ(l.FillColor(), clLime);
  EXPECT_EQ(l.FillColor2(), clNone);
  EXPECT_EQ(l.Name(), u"My layer");
  EXPECT_EQ(l.Operation(), ielMul);
  EXPECT_EQ(l.SoftShadow->ShadowColor, (TRGB{255, 0, 0}));
  EXPECT_EQ(l.Width(), 20);
  // 725 less two full turns of 360 leaves 5.
  EXPECT_EQ(l.Rotate(), 5);  // into the field, within one turn as the layers stream holds it
  EXPECT_TRUE(l.UseResampleFilter());
  EXPECT_EQ(l.GroupIndex(), 6);
}

TEST(LayerProperties, WrittenSettingsReadBackTheSame) {
  TIEImageLayer a(nullptr, 30, 20);
  // Values such as -7 and a radius of 2.5 differ from the defaults 0 and 3, so a key lost in
  // writing or reading would leave the two lists different.
  a.SetPosX(-7);
  a.SetOpacity(0.3);
  a.SetTransparency(40);
  a.SetOperation(ielScreen);
  a.SoftShadow->Enabled = true;
  a.SoftShadow->Radius = 2.5;
  a.SetFillColor2(clBtnFace);
  TIEImageLayer b(nullptr, 30, 20);
  TIELayerProps p;
  a.GetProperties(p);
  b.SetProperties(p);
  EXPECT_EQ(Lines(a), Lines(b));
}

TEST(LayerProperties, CommandKeys) {
  TIEImageLayer l(nullptr, 40, 20);
  l.SetWidth(80);
  // Planted by hand so that the clear command has something to drop.
  l.fLayerCacheBitmap = std::make_unique<TIEBitmap>(2, 2, ie24RGB);
  l.SetProperties(u"IELP_LAYER_CACHE_CLEAR", u"");
  EXPECT_EQ(l.fLayerCacheBitmap, nullptr);
  l.SetProperties(u"IELP_RestoreAspectRatio", u"");
  EXPECT_EQ(l.Width(), 40);  // 80 x 20 box, 2 : 1 picture
  // The restored picture is centred in the old box: (80 - 40) / 2 = 20.
  EXPECT_EQ(l.PosX(), 20);
  l.SetProperties(u"IELP_RestoreSize", u"");
  EXPECT_EQ(l.WidthD(), 0);
}

}  // namespace
