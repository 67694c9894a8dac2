// The text form of a layer's settings: "IELP_" key=value lines. Values convert as the user's settings
// write them (reals with the locale's decimal separator, colours by name or "$" hex); a value that does
// not convert is dropped without a word.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "imaging/layers/ielayer.h"
#include "imaging/layers/ielayerbounds.h"
#include "imaging/layers/ielayer_text.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/core/Strings.h"

namespace ielayertext {

// Cuts every byte of value 32 or less from both ends, so tabs and line ends go as well as spaces.
// The cast to unsigned char matters: where char is signed, the bytes of a multi-byte UTF-8
// character are negative and would be cut as blanks. Text made only of blanks ends with b == e and
// gives an empty string.
std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// The same cut made on the String itself. SetProperties uses it, so a text value such as the
// layer's name loses its outer blanks and keeps the inner ones.
String Trimmed(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

// Succeeds only if the whole trimmed text is one decimal number that fits int32_t, and leaves Out
// untouched otherwise. " +12 " gives 12; "12px", "1.5" and "3000000000" are refused.
bool ToInt(const String& Value, int32_t& Out) {
  const std::string s = Trimmed(StringToUTF8(Value));
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  // std::from_chars takes a leading minus but no plus, so the plus is stepped over here. A lone
  // "+" leaves an empty range, which fails to convert.
  if (*b == '+') ++b;
  int32_t v = 0;
  auto [p, ec] = std::from_chars(b, e, v);
  // ec catches text that is no number or is out of range; p != e catches text left over after a
  // valid start.
  if (ec != std::errc() || p != e) return false;
  Out = v;
  return true;
}

// Follows ToInt's contract for reals: all of the text must convert, and Out changes only on
// success.
bool ToReal(const String& Value, double& Out) {
  std::string s = Trimmed(StringToUTF8(Value));
  // The locale's separator, and "." as well: a value written under another locale still reads.
  const char sep = FormatSettings().DecimalSeparator;
  // std::from_chars reads only "." whatever the locale, so the separator is turned into it first:
  // with a comma locale "2,5" becomes "2.5".
  for (char& c : s)
    if (c == sep) c = '.';
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+') ++b;
  double v = 0;
  auto [p, ec] = std::from_chars(b, e, v, std::chars_format::general);
  // std::from_chars also accepts "inf" and "nan"; the finite test keeps them out of the layer's
  // fields.
  if (ec != std::errc() || p != e || !std::isfinite(v)) return false;
  Out = v;
  return true;
}

bool ToColor(const String& Value, TColor& Out) { return TryStringToColor(Trimmed(StringToUTF8(Value)), Out); }

bool ToBool(const String& Value) { return IEStr2BoolS(Trimmed(StringToUTF8(Value))); }

String FromInt(int64_t v) { return UTF8ToString(IntToStr(v)); }

// The reverse of ToReal's replacement: under a comma locale a point in the number's text is
// written as a comma, and ToReal turns it back.
String FromReal(double v) {
  std::string s = FloatToStr(v);
  const char sep = FormatSettings().DecimalSeparator;
  for (char& c : s)
    if (c == '.') c = sep;
  return UTF8ToString(s);
}

String FromBool(bool v) { return v ? u"True" : u"False"; }

String FromColor(TColor c) { return UTF8ToString(ColorToString(c)); }

// Value is joined on without escaping. It may hold "=" itself, because reading splits a line at
// its first "=" only.
String Line(const char* Key, const String& Value) { return UTF8ToString(Key) + u"=" + Value; }

}  // namespace ielayertext

using namespace ielayertext;

// Replaces whatever Props held: first the settings common to all layers, then those of the layer's
// kind. The mixed-case keys still match on reading, where they are upper-cased.
void TIELayer::GetProperties(TIELayerProps& Props) {
  Props.clear();
  Props.push_back(Line("IELP_Width", FromInt(Width())));
  Props.push_back(Line("IELP_Height", FromInt(Height())));
  Props.push_back(Line("IELP_Visible", FromBool(fVisible)));
  Props.push_back(Line("IELP_VisibleBox", FromBool(fVisibleBox)));
  Props.push_back(Line("IELP_Selectable", FromBool(fSelectable)));
  Props.push_back(Line("IELP_Transparency", FromInt(fTransparency)));
  Props.push_back(Line("IELP_Opacity", FromReal(fOpacity)));
  Props.push_back(Line("IELP_PosX", FromInt(PosX())));
  Props.push_back(Line("IELP_PosY", FromInt(PosY())));
  Props.push_back(Line("IELP_Cropped", FromBool(fCropped)));
  Props.push_back(Line("IELP_Locked", FromBool(fLocked)));
  // Written as the enumerator's number and cast back on reading, so renumbering the operations
  // would change the meaning of saved text.
  Props.push_back(Line("IELP_Operation", FromInt(fOperation)));
  Props.push_back(Line("IELP_Name", fName));
  Props.push_back(Line("IELP_IsMask", FromBool(IsMask())));
  Props.push_back(Line("IELP_DrawOuter", FromBool(fDrawOuter)));
  Props.push_back(Line("IELP_AlphaEdgeFeathering", FromInt(fAlphaEdgeFeathering)));
  Props.push_back(Line("IELP_GroupIndex", FromInt(fGroupIndex)));
  Props.push_back(Line("IELP_Selected", FromBool(Selected())));
  Props.push_back(Line("IELP_AspectRatioLocked", FromBool(fAspectRatioLocked)));
  Props.push_back(Line("IELP_BorderColor", FromColor(fBorderColor)));
  Props.push_back(Line("IELP_BorderWidth", FromInt(fBorderWidth)));
  Props.push_back(Line("IELP_FillColor", FromColor(fFillColor)));
  Props.push_back(Line("IELP_FillColor2", FromColor(fFillColor2)));
  Props.push_back(Line("IELP_FillGradient", FromInt(fFillGradient)));
  Props.push_back(Line("IELP_AntiAlias", FromBool(fAntiAlias)));
  Props.push_back(Line("IELP_Rotate", FromReal(fRotate)));
  Props.push_back(Line("IELP_RotateCenterX", FromReal(fRotateCenterX)));
  Props.push_back(Line("IELP_RotateCenterY", FromReal(fRotateCenterY)));
  Props.push_back(Line("IELP_SoftShadowEnabled", FromBool(SoftShadow->Enabled)));
  Props.push_back(Line("IELP_SoftShadowRadius", FromReal(SoftShadow->Radius)));
  Props.push_back(Line("IELP_SoftShadowOffsetX", FromInt(SoftShadow->OffsetX)));
  Props.push_back(Line("IELP_SoftShadowOffsetY", FromInt(SoftShadow->OffsetY)));
  Props.push_back(Line("IELP_SoftShadowIntensity", FromInt(SoftShadow->Intensity)));
  // The shadow keeps its colour as an RGB triple; it goes through TColor so that it is written in
  // the same form as the other colours.
  Props.push_back(Line("IELP_SoftShadowColor", FromColor(TRGB2TColor(SoftShadow->ShadowColor))));
  GetKindProperties(Props);
}

// Applies the lines in list order, each through the overload for a single setting. "IELP_Name=a=b"
// sets the name to "a=b"; a line without "=" is skipped.
void TIELayer::SetProperties(const TIELayerProps& Props) {
  for (const String& line : Props) {
    const size_t eq = line.find(u'=');
    if (eq == String::npos) continue;
    SetProperties(line.substr(0, eq), line.substr(eq + 1));
  }
}

// Applies one setting and reports the change through LayerChange, unless the key is empty or the
// value is refused. The key is trimmed and upper-cased, so the names compared below must be in
// capitals.
void TIELayer::SetProperties(const String& PropName, const String& Value) {
  const std::string key = UpperCase(Trimmed(StringToUTF8(PropName)));
  if (key.empty()) return;
  const String value = Trimmed(Value);
  // Scratch values shared by the converters below, which capture them by reference.
  int32_t i = 0;
  double d = 0;
  TColor c = 0;
  // Each entry converts and stores; false drops the value silently.
  auto intTo = [&](auto&& store) {
    if (!ToInt(value, i)) return false;
    store(i);
    return true;
  };
  // Numbers are kept within the bounds the layers stream holds (ielayerbounds.h).
  auto realTo = [&](double& field, double Bound) {
    if (!ToReal(value, d) || !std::isfinite(d)) return false;
    field = IEClampLayerValue(d, Bound);
    return true;
  };
  auto colorTo = [&](TColor& field) {
    if (!ToColor(value, c)) return false;
    field = c;
    return true;
  };
  auto ordinal = [&](int32_t count, auto&& store) {
    // The range is tested before store casts the number to an enumeration. With a count of 2, as
    // for the gradient, 0 and 1 pass and 2 is dropped.
    if (!ToInt(value, i) || i < 0 || i >= count) return false;
    store(i);
    return true;
  };
  // Stays true for the branches that assign directly, such as the booleans and the name, so these
  // always go on to LayerChange.
  bool ok = true;
  if (key == "IELP_WIDTH") ok = intTo([&](int32_t v) { SetWidth(v); });
  else if (key == "IELP_HEIGHT") ok = intTo([&](int32_t v) { SetHeight(v); });
  else if (key == "IELP_VISIBLE") fVisible = ToBool(value);
  else if (key == "IELP_VISIBLEBOX") fVisibleBox = ToBool(value);
  else if (key == "IELP_SELECTABLE") fSelectable = ToBool(value);
  else if (key == "IELP_TRANSPARENCY") ok = intTo([&](int32_t v) { fTransparency = std::clamp(v, 0, 255); });
  else if (key == "IELP_OPACITY") ok = realTo(fOpacity, HUGE_VAL);
  else if (key == "IELP_POSX") ok = intTo([&](int32_t v) { SetPosX(v); });
  else if (key == "IELP_POSY") ok = intTo([&](int32_t v) { SetPosY(v); });
  else if (key == "IELP_CROPPED") fCropped = ToBool(value);
  else if (key == "IELP_LOCKED") fLocked = ToBool(value);
  else if (key == "IELP_OPERATION")
    ok = ordinal(IERenderOperationCount, [&](int32_t v) { fOperation = static_cast<TIERenderOperation>(v); });
  else if (key == "IELP_NAME") fName = value;
  else if (key == "IELP_ISMASK") {
    // Only an image layer can be a mask: merging would otherwise convert the shared drawing bitmap.
    const bool v = ToBool(value);
    // Leaves the flag as it was and skips LayerChange. Switching the mask off is accepted for
    // every kind.
    if (v && fKind != ielkImage) return;
    fIsMask = v;
  } else if (key == "IELP_DRAWOUTER") fDrawOuter = ToBool(value);
  else if (key == "IELP_ALPHAEDGEFEATHERING") ok = intTo([&](int32_t v) { fAlphaEdgeFeathering = v; });
  else if (key == "IELP_GROUPINDEX") ok = intTo([&](int32_t v) { fGroupIndex = v; });
  else if (key == "IELP_SELECTED") fSelected = ToBool(value);
  else if (key == "IELP_ASPECTRATIOLOCKED") fAspectRatioLocked = ToBool(value);
  else if (key == "IELP_BORDERCOLOR") ok = colorTo(fBorderColor);
  else if (key == "IELP_BORDERWIDTH")
    ok = intTo([&](int32_t v) { fBorderWidth = IEClampLayerValue(v, IELayerMaxPen); });
  else if (key == "IELP_FILLCOLOR") ok = colorTo(fFillColor);
  else if (key == "IELP_FILLCOLOR2") ok = colorTo(fFillColor2);
  else if (key == "IELP_FILLGRADIENT")
    ok = ordinal(2, [&](int32_t v) { fFillGradient = static_cast<TIEGradientDir>(v); });
  else if (key == "IELP_ANTIALIAS") fAntiAlias = ToBool(value);
  else if (key == "IELP_ROTATE") {
    ok = realTo(fRotate, HUGE_VAL);
    // Works on the field after realTo has stored into it, so the angle kept is the normalised one.
    fRotate = IENormalizeLayerAngle(fRotate);
  } else if (key == "IELP_ROTATECENTERX") ok = realTo(fRotateCenterX, IELayerMaxRotateCenter);
  else if (key == "IELP_ROTATECENTERY") ok = realTo(fRotateCenterY, IELayerMaxRotateCenter);
  else if (key == "IELP_SOFTSHADOWENABLED") SoftShadow->Enabled = ToBool(value);
  else if (key == "IELP_SOFTSHADOWRADIUS") ok = realTo(SoftShadow->Radius, IELayerMaxShadowRadius);
  else if (key == "IELP_SOFTSHADOWOFFSETX")
    ok = intTo([&](int32_t v) { SoftShadow->OffsetX = IEClampLayerValue(v, IELayerMaxShadowOffset); });
  else if (key == "IELP_SOFTSHADOWOFFSETY")
    ok = intTo([&](int32_t v) { SoftShadow->OffsetY = IEClampLayerValue(v, IELayerMaxShadowOffset); });
  else if (key == "IELP_SOFTSHADOWINTENSITY") ok = intTo([&](int32_t v) { SoftShadow->Intensity = v; });
  else if (key == "IELP_SOFTSHADOWCOLOR") {
    // colorTo cannot serve here, since it stores a TColor and the shadow holds an RGB triple.
    ok = ToColor(value, c);
    if (ok) SoftShadow->ShadowColor = TColor2TRGB(c);
  } else if (key == "IELP_LAYER_CACHE_CLEAR") {
    // A command rather than a setting: the value is ignored. With the bitmap gone and the flag
    // cleared, CacheAvailable fails and the next cached paint draws the layer anew.
    fLayerCacheBitmap.reset();
    fLayerCacheValid = false;
  } else if (key == "IELP_RESTOREPREFERREDASPECTRATIO") {
    RestoreAspectRatio(true);
  } else if (key == "IELP_RESTOREASPECTRATIO") {
    RestoreAspectRatio(false);
  } else {
    // Only bad decides the outcome. The returned flag is not read, so a key that the kind does not
    // know also ends in LayerChange.
    bool bad = false;
    SetKindProperty(key, value, bad);
    ok = !bad;
  }
  if (!ok) return;
  LayerChange(true);
}

// Takes the keys that the common list lacks, already upper-cased, with the value trimmed. The
// result tells whether the key belongs to this kind; Bad tells separately that its value was
// refused.
bool TIEImageLayer::SetKindProperty(const std::string& Key, const String& Value, bool& Bad) {
  int32_t i = 0;
  if (Key == "IELP_IMAGERESAMPLEFILTER") {
    // rfWICFant itself is accepted, as the highest number allowed. A refused value leaves the
    // current filter in place.
    if (!ToInt(Value, i) || i < 0 || i > rfWICFant)
      Bad = true;
    else
      fResampleFilter = static_cast<TResampleFilter>(i);
    // True even for a refused value, because the key was recognised.
    return true;
  }
  if (Key == "IELP_IMAGEUSERESAMPLEFILTER") {
    fUseResampleFilter = ToBool(Value);
    return true;
  }
  if (Key == "IELP_RESTORESIZE") {
    // Another command: the size is restored whatever the value says.
    RestoreSize();
    return true;
  }
  return false;
}
