/*
 * Builds SVG elements as strings for pictures, shapes, text and polylines, to be placed inside a
 * document the caller provides; that document must declare the xlink prefix used by the image
 * element. Pictures are encoded into memory and embedded as base64 data, while shapes take their
 * outlines from IEShapeContours. A text element can draw its box through the shape function first.
 * Angles are negated throughout because SVG turns clockwise for positive values, and Transparency
 * runs from 0 (invisible) to 255 (opaque).
 */
#include "imaging/extras/iesvg.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/ieshapes.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/Streams.h"

std::string IEBase64Encode(const uint8_t* Data, size_t Size) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((Size + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < Size because Size - 2 would wrap round for a size of 0 or 1.
  for (; i + 2 < Size; i += 3) {
    const uint32_t v = (uint32_t(Data[i]) << 16) | (uint32_t(Data[i + 1]) << 8) | Data[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  // One or two bytes are left over, padded with '=' to a full group of four. The single byte 0x4D
  // gives "TQ==".
  if (i < Size) {
    const bool two = i + 1 < Size;
    const uint32_t v = (uint32_t(Data[i]) << 16) | (two ? uint32_t(Data[i + 1]) << 8 : 0);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += two ? abc[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

const char* MimeType(TIOFileType f) {
  switch (f) {
    case ioJPEG: return "image/jpeg";
    case ioBMP: return "image/bmp";
    case ioGIF: return "image/gif";
    case ioTIFF: return "image/tiff";
    default: return "image/png";
  }
}

// As %.6g in the C locale: printf would write a comma under a comma locale, which no SVG reader takes.
std::string Num(double v) {
  // Six significant digits with sign and exponent fit easily. to_chars writes no terminating zero,
  // so the length comes from r.ptr. 1234567 becomes 1.23457e+06.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

std::string HexColor(TColor c) {
  const TRGB rgb = TColor2TRGB(c);
  // Exactly '#', six hex digits and the terminating zero.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", rgb.r, rgb.g, rgb.b);
  return buf;
}

}  // namespace

std::string CreateSVGImageTag(TIEBitmap* Bitmap, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                              int32_t BorderWidth, TColor BorderColor, double Rotation, int32_t Transparency,
                              TIOFileType ImageFormat) {
  // Any other format is replaced by PNG before encoding, so the bytes written always match the
  // type MimeType names.
  if (ImageFormat != ioJPEG && ImageFormat != ioBMP && ImageFormat != ioGIF && ImageFormat != ioTIFF)
    ImageFormat = ioPNG;
  TMemoryStream data;
  bool encoded = false;
  // With no bitmap or an empty one the tag is still produced, but with no data after the base64
  // marker.
  if (Bitmap && Bitmap->Width() > 0 && Bitmap->Height() > 0) {
    encoded = Bitmap->Write(data, ImageFormat);
    if (!encoded && ImageFormat != ioPNG) {
      // A failed write may have left partial bytes in the stream; they must go before the PNG is
      // written. ImageFormat changes too, so that the MIME type follows the data.
      data.SetSize(0);
      data.SetPosition(0);
      ImageFormat = ioPNG;
      encoded = Bitmap->Write(data, ImageFormat);
    }
  }
  std::string s;
  const bool rotated = Rotation != 0;
  // A group carries the rotation, so that the picture and its border rectangle turn together about
  // the box centre.
  if (rotated)
    s += "<g transform=\"rotate(" + Num(-Rotation) + " " + Num(X + Width / 2.0) + " " + Num(Y + Height / 2.0) +
         ")\">";
  s += "<image x=\"" + std::to_string(X) + "\" y=\"" + std::to_string(Y) + "\" width=\"" + std::to_string(Width) +
       "\" height=\"" + std::to_string(Height) + "\" preserveAspectRatio=\"none\"";
  const int32_t t = std::clamp(Transparency, 0, 255);
  // The attribute is left out when opaque, which is the SVG default. 128 gives 0.501961.
  if (t < 255) s += " opacity=\"" + Num(t / 255.0) + "\"";
  s += " xlink:href=\"data:";
  s += MimeType(ImageFormat);
  s += ";base64,";
  if (encoded) s += IEBase64Encode(data.Memory(), static_cast<size_t>(data.Size()));
  s += "\"/>";
  if (BorderWidth > 0 && BorderColor != clNone)
    s += "<rect x=\"" + std::to_string(X) + "\" y=\"" + std::to_string(Y) + "\" width=\"" + std::to_string(Width) +
         "\" height=\"" + std::to_string(Height) + "\" fill=\"none\" stroke=\"" + HexColor(BorderColor) +
         "\" stroke-width=\"" + std::to_string(BorderWidth) + "\"/>";
  if (rotated) s += "</g>";
  return s;
}

std::string CreateSVGShapeTag(TIEShape Shape, int32_t Modifier, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                              int32_t BorderWidth, TColor BorderColor, TColor FillColor, double Rotation,
                              int32_t Transparency) {
  // Collects the attributes common to all three element kinds below, so fill, border, opacity and
  // rotation act alike on each.
  std::string paint = " fill=\"" + (FillColor == clNone ? std::string("none") : HexColor(FillColor)) + "\"";
  if (BorderWidth > 0 && BorderColor != clNone)
    paint += " stroke=\"" + HexColor(BorderColor) + "\" stroke-width=\"" + std::to_string(BorderWidth) + "\"";
  const int32_t t = std::clamp(Transparency, 0, 255);
  if (t < 255) paint += " opacity=\"" + Num(t / 255.0) + "\"";
  if (Rotation != 0)
    paint += " transform=\"rotate(" + Num(-Rotation) + " " + Num(X + Width / 2.0) + " " + Num(Y + Height / 2.0) + ")\"";
  // Ellipses and rectangles have SVG elements of their own; every other shape becomes a path.
  if (Shape == iesEllipse)
    return "<ellipse cx=\"" + Num(X + Width / 2.0) + "\" cy=\"" + Num(Y + Height / 2.0) + "\" rx=\"" +
           Num(Width / 2.0) + "\" ry=\"" + Num(Height / 2.0) + "\"" + paint + "/>";
  if (Shape == iesRectangle)
    return "<rect x=\"" + std::to_string(X) + "\" y=\"" + std::to_string(Y) + "\" width=\"" + std::to_string(Width) +
           "\" height=\"" + std::to_string(Height) + "\"" + paint + "/>";
  std::string d;
  // Each contour is a closed subpath: M to its first point, L to the rest, Z at the end. With X =
  // 10 and Width = 200, a box coordinate of 500 becomes 110.
  for (const TIEShapeContour& c : IEShapeContours(Shape, Modifier)) {
    for (size_t i = 0; i < c.Points.size(); ++i)
      d += (i ? " L" : (d.empty() ? "M" : " M")) + Num(X + c.Points[i].X / 1000.0 * Width) + " " +
           Num(Y + c.Points[i].Y / 1000.0 * Height);
    d += " Z";
  }
  // Holes are wound like the outer outline, so the default nonzero rule would fill them; evenodd
  // leaves them open.
  return "<path d=\"" + d + "\" fill-rule=\"evenodd\"" + paint + "/>";
}

namespace {
// Used for element text and for attribute values in double quotes, so single quotes are left as
// they are. Other bytes pass through unchanged, which keeps UTF-8 intact.
std::string Escaped(const std::string& t) {
  std::string o;
  for (char ch : t) {
    switch (ch) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o += ch;
    }
  }
  return o;
}
}  // namespace

std::string CreateSVGTextTag(const std::string& Text, const std::string& FontName, int32_t FontSize, TColor FontColor,
                             int32_t X, int32_t Y, int32_t Width, int32_t Height, int32_t Alignment, int32_t Layout,
                             double Rotation, int32_t BorderWidth, TColor BorderColor, TColor FillColor,
                             TIEShape BorderShape, int32_t Transparency) {
  std::string s;
  // The box comes first because SVG paints in document order and the text must lie on top. Both
  // are given the same rotation centre, so they stay aligned.
  if ((BorderWidth > 0 && BorderColor != clNone) || FillColor != clNone)
    s += CreateSVGShapeTag(BorderShape, 0, X, Y, Width, Height, BorderWidth, BorderColor, FillColor, Rotation,
                           Transparency);
  // In an ellipse the text is always centred both ways, whatever the caller asked for.
  if (BorderShape == iesEllipse) {
    Alignment = 2;
    Layout = 2;
  }
  // The anchor and tx must be picked by the same tests: "end" only right-aligns when x is the
  // right edge, X + Width.
  const char* anchor = Alignment == 1 ? "end" : Alignment >= 2 ? "middle" : "start";
  const double tx = Alignment == 1 ? X + Width : Alignment >= 2 ? X + Width / 2.0 : X;
  // Unlike Alignment, a Layout above 2 falls back to the top.
  const char* baseline = Layout == 1 ? "text-after-edge" : Layout == 2 ? "middle" : "text-before-edge";
  const double ty = Layout == 1 ? Y + Height : Layout == 2 ? Y + Height / 2.0 : Y;
  s += "<text x=\"" + Num(tx) + "\" y=\"" + Num(ty) + "\" text-anchor=\"" + anchor + "\" dominant-baseline=\"" +
       baseline + "\" font-family=\"" + Escaped(FontName) + "\" font-size=\"" + std::to_string(FontSize) +
       "pt\" fill=\"" + HexColor(FontColor) + "\"";
  const int32_t t = std::clamp(Transparency, 0, 255);
  if (t < 255) s += " opacity=\"" + Num(t / 255.0) + "\"";
  if (Rotation != 0)
    s += " transform=\"rotate(" + Num(-Rotation) + " " + Num(X + Width / 2.0) + " " + Num(Y + Height / 2.0) + ")\"";
  s += '>';
  // Written as one run of text: Width and Height place it but do not wrap or clip it.
  s += Escaped(Text);
  s += "</text>";
  return s;
}

std::string CreateSVGPolylineTag(const std::vector<TPoint>& Points, bool Closed, TColor FillColor, TColor LineColor,
                                 int32_t LineWidth, double Rotation, double CX, double CY, int32_t Transparency) {
  std::string pts;
  for (const TPoint& p : Points) {
    if (!pts.empty()) pts += ' ';
    pts += std::to_string(p.X) + "," + std::to_string(p.Y);
  }
  // SVG fills even an open polyline with black by default, so "none" has to be written out.
  std::string s = std::string(Closed ? "<polygon" : "<polyline") + " points=\"" + pts + "\" fill=\"" +
                  (Closed && FillColor != clNone ? HexColor(FillColor) : std::string("none")) + "\"";
  if (LineWidth > 0 && LineColor != clNone)
    s += " stroke=\"" + HexColor(LineColor) + "\" stroke-width=\"" + std::to_string(LineWidth) + "\"";
  const int32_t t = std::clamp(Transparency, 0, 255);
  if (t < 255) s += " opacity=\"" + Num(t / 255.0) + "\"";
  // The centre comes from the caller, as the points alone carry no box.
  if (Rotation != 0) s += " transform=\"rotate(" + Num(-Rotation) + " " + Num(CX) + " " + Num(CY) + ")\"";
  return s + "/>";
}
