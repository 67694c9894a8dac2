/*
 * Resolves system colours to fixed RGB values and converts colours to and from their settings
 * text. Both directions share one name table, and a colour without a name is written as eight
 * hexadecimal digits that the reader accepts, so any 32-bit value survives the round trip. Nothing
 * here asks the running system for its colours.
 */
#include "platform/core/Colors.h"

namespace {
// Default light-theme system colours, indices as the platform's system colour numbers.
constexpr TColor kSystemColors[31] = {
    RGB(0xC8, 0xC8, 0xC8), RGB(0x00, 0x00, 0x00), RGB(0x99, 0xB4, 0xD1), RGB(0xBF, 0xCD, 0xDB),
    RGB(0xF0, 0xF0, 0xF0), RGB(0xFF, 0xFF, 0xFF), RGB(0x64, 0x64, 0x64), RGB(0x00, 0x00, 0x00),
    RGB(0x00, 0x00, 0x00), RGB(0x00, 0x00, 0x00), RGB(0xB4, 0xB4, 0xB4), RGB(0xF4, 0xF7, 0xFC),
    RGB(0xAB, 0xAB, 0xAB), RGB(0x00, 0x78, 0xD7), RGB(0xFF, 0xFF, 0xFF), RGB(0xF0, 0xF0, 0xF0),
    RGB(0xA0, 0xA0, 0xA0), RGB(0x6D, 0x6D, 0x6D), RGB(0x00, 0x00, 0x00), RGB(0x00, 0x00, 0x00),
    RGB(0xFF, 0xFF, 0xFF), RGB(0x69, 0x69, 0x69), RGB(0xE3, 0xE3, 0xE3), RGB(0x00, 0x00, 0x00),
    RGB(0xFF, 0xFF, 0xE1), RGB(0xB5, 0xB5, 0xB5), RGB(0x00, 0x66, 0xCC), RGB(0xB9, 0xD1, 0xEA),
    RGB(0xD7, 0xE4, 0xF2), RGB(0x33, 0x99, 0xFF), RGB(0xF0, 0xF0, 0xF0)};
}  // namespace

TColor ColorToRGB(TColor c) {
  // Only the sign marks a system colour, so clNone and clDefault, being positive, come back
  // unchanged. clBtnFace is 0xFF00000F: index 15, giving F0F0F0. An index past the table answers
  // black.
  if (c < 0) {
    unsigned idx = static_cast<uint32_t>(c) & 0xFF;
    return idx < 31 ? kSystemColors[idx] : clBlack;
  }
  return c;
}

namespace {
struct TColorName {
  TColor Color;
  const char* Name;
};
// System index 25 has an RGB entry above but no name here, so it is written as "$FF000019".
constexpr TColorName kColorNames[] = {
    {clBlack, "clBlack"}, {clMaroon, "clMaroon"}, {clGreen, "clGreen"}, {clOlive, "clOlive"},
    {clNavy, "clNavy"}, {clPurple, "clPurple"}, {clTeal, "clTeal"}, {clGray, "clGray"},
    {clSilver, "clSilver"}, {clRed, "clRed"}, {clLime, "clLime"}, {clYellow, "clYellow"},
    {clBlue, "clBlue"}, {clFuchsia, "clFuchsia"}, {clAqua, "clAqua"}, {clWhite, "clWhite"},
    {clScrollBar, "clScrollBar"}, {clBackground, "clBackground"}, {clActiveCaption, "clActiveCaption"},
    {clInactiveCaption, "clInactiveCaption"}, {clMenu, "clMenu"}, {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"}, {clMenuText, "clMenuText"}, {clWindowText, "clWindowText"},
    {clCaptionText, "clCaptionText"}, {clActiveBorder, "clActiveBorder"}, {clInactiveBorder, "clInactiveBorder"},
    {clAppWorkSpace, "clAppWorkSpace"}, {clHighlight, "clHighlight"}, {clHighlightText, "clHighlightText"},
    {clBtnFace, "clBtnFace"}, {clBtnShadow, "clBtnShadow"}, {clGrayText, "clGrayText"},
    {clBtnText, "clBtnText"}, {clInactiveCaptionText, "clInactiveCaptionText"},
    {clBtnHighlight, "clBtnHighlight"}, {cl3DDkShadow, "cl3DDkShadow"}, {cl3DLight, "cl3DLight"},
    {clInfoText, "clInfoText"}, {clInfoBk, "clInfoBk"}, {clHotLight, "clHotLight"},
    {clGradientActiveCaption, "clGradientActiveCaption"}, {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clMenuHighlight, "clMenuHighlight"}, {clMenuBar, "clMenuBar"}, {clNone, "clNone"}, {clDefault, "clDefault"}};

// Ignores case for ASCII letters only, independent of the locale.
bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  // Both must end together, or a mere prefix such as "clRe" would match "clRed".
  return i == a.size() && !b[i];
}
}  // namespace

std::string ColorToString(TColor c) {
  for (const TColorName& n : kColorNames)
    if (n.Color == c) return n.Name;
  static const char* digits = "0123456789ABCDEF";
  std::string s = "$";
  // Unsigned, so the shifts bring in zeros for negative colours too; the digits come out highest
  // first.
  const uint32_t u = static_cast<uint32_t>(c);
  for (int shift = 28; shift >= 0; shift -= 4) s += digits[(u >> shift) & 0xF];
  return s;
}

bool TryStringToColor(const std::string& s, TColor& Value) {
  // Names are tried before numbers. Value is written only on the success paths.
  for (const TColorName& n : kColorNames)
    if (SameName(s, n.Name)) {
      Value = n.Color;
      return true;
    }
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  const bool hex = i < s.size() && s[i] == '$';
  if (hex) ++i;
  // Rejects a sign or "$" with no digits after it.
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    const char ch = s[i];
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return false;
    v = v * (hex ? 16 : 10) + d;
    // Checked after each digit, which keeps v below 2^32, so the next multiplication can't
    // overflow 64 bits however long the text is.
    if (v > 0xFFFFFFFFLL) return false;
  }
  // The sign is applied before the range test so that -2147483648 is accepted while 2147483648 is
  // not.
  if (neg) v = -v;
  // A 32-bit colour value: decimal numbers within the signed range, hexadecimal ones any 32-bit pattern.
  if (!hex && (v < INT32_MIN || v > INT32_MAX)) return false;
  // Going through uint32_t keeps the low 32 bits: "$FF00000F" becomes the negative clBtnFace,
  // although the same number in decimal was refused above.
  Value = static_cast<TColor>(static_cast<uint32_t>(v));
  return true;
}
