/*
 * Paints icon pictures with vector shapes and puts them on buttons. GlyphImage prepares a
 * transparent image and a painter scaled from the 24-unit grid, and Draw picks the shape by its
 * TGlyph, composing some from shared helpers such as Ants, Sparkle and RoundArrow. GlyphIcon
 * collects the picture at five sizes, and SetToolGlyph and SetCaptionGlyph give that icon to a
 * button. The helpers leave their pen and brush set on the painter, so code that draws after one
 * must choose its own.
 */
#include "platform/ui/Glyphs.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>
#include <cmath>

// Named rather than anonymous: the unity build joins this file with others that use the same short names.
namespace glyphpaint {

// Every glyph is drawn on a 24 by 24 grid and scaled, so the shapes read the same at each size.
const QColor kInk(0x24, 0x31, 0x3f);
const QColor kBlue(0x4f, 0x77, 0xa8);
const QColor kLightBlue(0xb9, 0xd0, 0xea);
const QColor kGold(0xe0, 0xa8, 0x3c);
const QColor kRed(0xc8, 0x43, 0x43);
const QColor kGreen(0x3f, 0x95, 0x56);
const QColor kSkin(0xf3, 0xd5, 0xb5);
const QColor kPaper(0xfa, 0xfb, 0xfc);

// W is in grid units and scales with the picture: 1.5 comes out 3 pixels wide at a size of 48.
QPen Ink(double W = 1.5) { return QPen(kInk, W, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Marching ants: a dark dash over a light line.
void Ants(QPainter& P, const QPainterPath& Path) {
  P.setBrush(Qt::NoBrush);
  P.setPen(QPen(kPaper, 1.6));
  P.drawPath(Path);
  QPen Dash(kInk, 1.6, Qt::CustomDashLine, Qt::FlatCap);
  // Dash lengths count in pen widths: 2.0 and 1.5 at a width of 1.6 make 3.2 units of dark and 2.4
  // of gap. The flat caps keep the dashes from growing into the gaps, where the light line shows.
  Dash.setDashPattern({2.0, 1.5});
  P.setPen(Dash);
  P.drawPath(Path);
}

// A four-pointed sparkle centred on (X, Y).
void Sparkle(QPainter& P, double X, double Y, double R, const QColor& C) {
  QPainterPath s;
  s.moveTo(X, Y - R);
  // The centre is the control point of all four curves, which pulls the sides inward and leaves
  // the points sharp.
  s.quadTo(X, Y, X + R, Y);
  s.quadTo(X, Y, X, Y + R);
  s.quadTo(X, Y, X - R, Y);
  s.quadTo(X, Y, X, Y - R);
  P.setPen(QPen(kInk, 0.6));
  P.setBrush(C);
  P.drawPath(s);
}

// A curved arrow around (CX, CY) from angle A0 through Span degrees, the head at the end.
void RoundArrow(QPainter& P, double CX, double CY, double R, double A0, double Span, const QColor& C, double W = 2) {
  // Angles follow Qt's arcs: degrees from three o'clock, counter-clockwise when positive, so a
  // negative Span runs clockwise.
  QPainterPath a;
  const QRectF Box(CX - R, CY - R, 2 * R, 2 * R);
  // Without this move arcTo would first draw a line from the path's origin to the arc's start.
  a.arcMoveTo(Box, A0);
  a.arcTo(Box, A0, Span);
  P.setBrush(Qt::NoBrush);
  P.setPen(QPen(C, W, Qt::SolidLine, Qt::FlatCap));
  P.drawPath(a);
  // Head: a triangle along the tangent at the end point.
  const double End = (A0 + Span) * M_PI / 180.0;
  // The y axis points down, hence the minus before the sine: an end at 90 degrees lies at the top,
  // (CX, CY - R).
  const QPointF Tip(CX + R * std::cos(End), CY - R * std::sin(End));
  const double Dir = Span > 0 ? 1 : -1;
  // The direction of travel at the end point, turned round for a negative Span. At 90 degrees with
  // a positive Span it is (-1, 0), to the left.
  const QPointF Tangent(-std::sin(End) * Dir, -std::cos(End) * Dir);
  const QPointF Normal(std::cos(End), -std::sin(End));
  QPolygonF Head;
  // The point lies 3.2 units beyond the arc's end and the base is 6 units wide across it, whatever
  // W is.
  Head << Tip + Tangent * 3.2 << Tip + Normal * 3.0 << Tip - Normal * 3.0;
  P.setPen(Qt::NoPen);
  P.setBrush(C);
  P.drawPolygon(Head);
}

// A small landscape picture in a frame.
void Picture(QPainter& P, const QRectF& R) {
  P.setPen(Ink(1.3));
  P.setBrush(kPaper);
  P.drawRect(R);
  P.setPen(Qt::NoPen);
  P.setBrush(kLightBlue);
  // The inset keeps the fill off the frame's line.
  P.drawRect(R.adjusted(1.5, 1.5, -1.5, -1.5));
  P.setBrush(kGreen);
  QPolygonF Hill;
  // The inner points are fractions of R, so the hills fit any frame: in one 14 by 11 at (2.5, 6.5)
  // the first peak lands at (8.1, 11.45).
  Hill << QPointF(R.left() + 1.5, R.bottom() - 1.5) << QPointF(R.left() + R.width() * 0.4, R.top() + R.height() * 0.45)
       << QPointF(R.left() + R.width() * 0.65, R.bottom() - R.height() * 0.35)
       << QPointF(R.left() + R.width() * 0.8, R.top() + R.height() * 0.55) << QPointF(R.right() - 1.5, R.bottom() - 1.5);
  P.drawPolygon(Hill);
  P.setBrush(kGold);
  P.drawEllipse(QPointF(R.right() - R.width() * 0.25, R.top() + R.height() * 0.3), 1.6, 1.6);
}

void Wand(QPainter& P, QPointF From, QPointF To) {
  P.setPen(QPen(kInk, 3.2, Qt::SolidLine, Qt::RoundCap));
  P.drawLine(From, To);
  // The light tip covers the last 22 percent before To. For a wand from (3.5, 20.5) to (14, 10) it
  // starts at (11.69, 12.31); its narrower pen leaves a dark edge on both sides.
  const QPointF Tip = To + (From - To) * 0.22;
  P.setPen(QPen(kPaper, 2.0, Qt::SolidLine, Qt::FlatCap));
  P.drawLine(To, Tip);
}

// Expects a painter already scaled to the 24-unit grid. There is no default case, so a value
// without a case draws nothing.
void Draw(QPainter& P, TGlyph G) {
  switch (G) {
    case TGlyph::Hand: {
      QPainterPath h;
      // Four fingers, the palm and the thumb as one outline.
      const double Tops[4] = {5.5, 3.0, 3.5, 6.0};
      // The height is worked out so that every finger ends at y = 16, well inside the palm that
      // starts at 10.5: the first runs from 5.5 for 10.5 units. Steps of 3.2 with a width of 3.0
      // leave narrow gaps between them.
      for (int i = 0; i < 4; ++i) h.addRoundedRect(QRectF(6.5 + i * 3.2, Tops[i], 3.0, 12.0 - Tops[i] + 4), 1.5, 1.5);
      h.addRoundedRect(QRectF(6.5, 10.5, 12.6, 10.5), 4, 4);
      QPainterPath Thumb;
      Thumb.addRoundedRect(QRectF(-1.6, -5.5, 3.2, 8.5), 1.6, 1.6);
      QTransform T;
      // The thumb is shaped around the origin; the transform turns it there first and then moves
      // it to the side of the palm.
      T.translate(6.8, 15.5);
      T.rotate(-40);
      // Uniting the parts removes the edges inside the hand, which the pen would otherwise trace.
      h = h.united(T.map(Thumb)).simplified();
      P.setPen(Ink(1.3));
      P.setBrush(kSkin);
      P.drawPath(h);
      break;
    }
    case TGlyph::Scissors: {
      P.setPen(QPen(kInk, 2.2, Qt::SolidLine, Qt::RoundCap));
      P.drawLine(QPointF(8.5, 15), QPointF(17.5, 3));
      P.drawLine(QPointF(15.5, 15), QPointF(6.5, 3));
      P.setPen(QPen(kRed, 2.0));
      P.setBrush(Qt::NoBrush);
      P.drawEllipse(QPointF(7, 18.5), 3.2, 3.2);
      P.drawEllipse(QPointF(17, 18.5), 3.2, 3.2);
      P.setPen(Qt::NoPen);
      P.setBrush(kInk);
      // The rivet sits where the two blades cross, at x = 12 and y of about 10.3.
      P.drawEllipse(QPointF(12, 10.3), 1.1, 1.1);
      break;
    }
    case TGlyph::RectSelect: {
      QPainterPath r;
      r.addRect(QRectF(3.5, 5.5, 17, 13));
      Ants(P, r);
      break;
    }
    case TGlyph::EllipseSelect: {
      QPainterPath e;
      e.addEllipse(QRectF(2.5, 5, 19, 14));
      Ants(P, e);
      break;
    }
    case TGlyph::Lasso: {
      QPainterPath Loop;
      Loop.addEllipse(QRectF(4, 3, 17, 11));
      P.setPen(QPen(kInk, 1.8));
      P.setBrush(Qt::NoBrush);
      P.drawPath(Loop);
      QPainterPath Rope;
      Rope.moveTo(8.5, 13.3);
      Rope.cubicTo(6.0, 16.5, 10.5, 18.0, 7.5, 21.5);
      // The brush is still off from the loop, so the open curve is not filled.
      P.drawPath(Rope);
      P.setBrush(kGold);
      P.setPen(QPen(kInk, 1.0));
      // Drawn last, the knot covers the joint where the rope leaves the loop.
      P.drawEllipse(QPointF(8.6, 13.4), 1.8, 1.8);
      break;
    }
    case TGlyph::MagicWand: {
      Wand(P, QPointF(3.5, 20.5), QPointF(14, 10));
      Sparkle(P, 17.5, 6.0, 4.2, kGold);
      Sparkle(P, 9.0, 5.0, 2.4, kGold);
      Sparkle(P, 19.5, 14.0, 2.4, kGold);
      break;
    }
    case TGlyph::WandSettings: {
      Wand(P, QPointF(2.5, 16.5), QPointF(11, 8));
      Sparkle(P, 14, 4.5, 3.2, kGold);
      // A cog.
      QPainterPath Cog;
      const QPointF C(16.5, 16.5);
      for (int i = 0; i < 8; ++i) {
        QPainterPath Tooth;
        // A tooth reaches from 3.2 to 6.2 units above the centre. The ring's radius of 4.6 buries
        // its root and leaves 1.6 units standing out.
        Tooth.addRect(QRectF(-1.3, -6.2, 2.6, 3));
        QTransform T;
        T.translate(C.x(), C.y());
        // Eight turns of 45 degrees space the teeth evenly round the full circle.
        T.rotate(i * 45);
        Cog = Cog.united(T.map(Tooth));
      }
      QPainterPath Ring;
      Ring.addEllipse(C, 4.6, 4.6);
      Cog = Cog.united(Ring);
      QPainterPath Hole;
      Hole.addEllipse(C, 1.8, 1.8);
      // The hole is cut after the ring has joined, or the ring would fill it again; the background
      // shows through it.
      Cog = Cog.subtracted(Hole);
      P.setPen(QPen(kInk, 0.9));
      P.setBrush(kBlue);
      P.drawPath(Cog.simplified());
      break;
    }
    case TGlyph::Feather: {
      QPainterPath F;
      F.moveTo(20.5, 2.5);
      F.cubicTo(11, 3.5, 6, 10, 6.5, 17.5);
      // The second curve ends where the first began, so the outline closes without an extra line.
      F.cubicTo(13, 17.5, 19.5, 12, 20.5, 2.5);
      P.setPen(Ink(1.2));
      P.setBrush(kLightBlue);
      P.drawPath(F);
      P.setPen(Ink(1.3));
      P.drawLine(QPointF(19, 4.5), QPointF(3.5, 21));
      P.setPen(QPen(kInk, 0.8));
      for (int i = 0; i < 3; ++i) {
        // x falls as y grows, so the barbs step down along the shaft: the first runs from (14.5,
        // 6) to (18, 6.5).
        const double t = 7.5 + i * 3.3;
        P.drawLine(QPointF(22 - t, t - 1.5), QPointF(22 - t + 3.5, t - 1.0));
      }
      break;
    }
    case TGlyph::InverseSelect: {
      const QRectF R(3.5, 4.5, 17, 15);
      P.setPen(Qt::NoPen);
      P.setBrush(kInk);
      QPolygonF Half;
      // The two triangles share the diagonal from top right to bottom left and together fill R;
      // the dashed border comes after them so that they don't cover it.
      Half << R.topRight() << R.bottomRight() << R.bottomLeft();
      P.drawPolygon(Half);
      P.setBrush(kPaper);
      QPolygonF Other;
      Other << R.topLeft() << R.topRight() << R.bottomLeft();
      P.drawPolygon(Other);
      QPainterPath r;
      r.addRect(R);
      Ants(P, r);
      break;
    }
    case TGlyph::Deselect: {
      QPainterPath r;
      r.addRect(QRectF(3, 4, 15, 12));
      Ants(P, r);
      P.setPen(QPen(kRed, 2.4, Qt::SolidLine, Qt::RoundCap));
      P.drawLine(QPointF(13, 13), QPointF(21, 21));
      P.drawLine(QPointF(21, 13), QPointF(13, 21));
      break;
    }
    case TGlyph::OpenFolder: {
      QPainterPath Back;
      Back.moveTo(2.5, 19.5);
      Back.lineTo(2.5, 5);
      Back.lineTo(8.5, 5);
      Back.lineTo(10.5, 7.5);
      Back.lineTo(19.5, 7.5);
      Back.lineTo(19.5, 19.5);
      Back.closeSubpath();
      P.setPen(Ink(1.2));
      P.setBrush(kGold.darker(115));
      P.drawPath(Back);
      QPolygonF Front;
      // The front shares the back's bottom edge but leans to the right at the top, which makes the
      // folder look open.
      Front << QPointF(2.5, 19.5) << QPointF(6, 11) << QPointF(22.5, 11) << QPointF(19.5, 19.5);
      P.setBrush(kGold);
      P.drawPolygon(Front);
      break;
    }
    case TGlyph::Save: {
      QPainterPath Disk;
      Disk.moveTo(3.5, 3.5);
      Disk.lineTo(17.5, 3.5);
      Disk.lineTo(20.5, 6.5);
      Disk.lineTo(20.5, 20.5);
      Disk.lineTo(3.5, 20.5);
      Disk.closeSubpath();
      P.setPen(Ink(1.2));
      P.setBrush(kBlue);
      P.drawPath(Disk);
      P.setBrush(kPaper);
      // The label ends at 20.5, flush with the disk's lower edge, as the shutter below starts
      // flush with the upper one.
      P.drawRect(QRectF(6.5, 12.5, 11, 8));
      P.setBrush(kLightBlue);
      P.drawRect(QRectF(7.5, 3.5, 8, 5.5));
      P.setBrush(kInk);
      P.setPen(Qt::NoPen);
      P.drawRect(QRectF(12.5, 4.5, 2, 3.5));
      break;
    }
    case TGlyph::RestoreBrush: {
      // Clockwise from 200 degrees to -50, so the head ends at the lower right. The brush is drawn
      // later and lies over the arc.
      RoundArrow(P, 12, 12, 8.5, 200, -250, kGreen, 1.8);
      // A brush leaning right: handle, ferrule, bristles.
      P.setPen(QPen(kInk, 2.6, Qt::SolidLine, Qt::RoundCap));
      P.drawLine(QPointF(17.5, 4.5), QPointF(12.5, 11));
      P.setPen(QPen(kInk, 0.8));
      P.setBrush(QColor(0xb0, 0xb8, 0xc0));
      QPolygonF Ferrule;
      Ferrule << QPointF(12.2, 9.8) << QPointF(14.0, 11.2) << QPointF(11.8, 14.2) << QPointF(9.9, 12.9);
      P.drawPolygon(Ferrule);
      QPainterPath Tip;
      // The bristles start and end on the ferrule's two lower corners, so no gap shows between
      // them.
      Tip.moveTo(9.9, 12.9);
      Tip.quadTo(6.5, 15, 5.5, 19.5);
      Tip.quadTo(10.5, 18.2, 11.8, 14.2);
      Tip.closeSubpath();
      P.setBrush(kGreen);
      P.drawPath(Tip);
      break;
    }
    case TGlyph::Eraser: {
      QTransform T;
      T.translate(12, 12);
      T.rotate(-35);
      P.save();
      // Combined with the painter's transform: replacing it would lose the scale to the image's
      // size. The restore brings the plain grid back for the dashed line below.
      P.setTransform(T, true);
      P.setPen(Ink(1.2));
      P.setBrush(kLightBlue);
      P.drawRoundedRect(QRectF(-2, -4.5, 10, 9), 1.2, 1.2);
      P.setBrush(QColor(0xf0, 0x9a, 0xa8));
      // Ends at x = -2, where the other part begins, so the two read as one block.
      P.drawRoundedRect(QRectF(-9, -4.5, 7, 9), 1.2, 1.2);
      P.restore();
      P.setPen(QPen(kInk, 1.0, Qt::DashLine));
      P.drawLine(QPointF(3, 21), QPointF(21, 21));
      break;
    }
    case TGlyph::Undo: {
      // The arc runs counter-clockwise from -60 to 140 degrees, so the head sits at the upper
      // left, near (6.8, 8.2), and points down and left.
      RoundArrow(P, 12.5, 13, 7.5, -60, 200, kBlue, 2.6);
      break;
    }
    case TGlyph::AllCorrection: {
      // Four previews of one picture in different tones.
      const QColor Tones[4] = {kLightBlue, QColor(0xf3, 0xd8, 0x9a), QColor(0xc4, 0xe3, 0xc6), QColor(0xe8, 0xc2, 0xd3)};
      for (int i = 0; i < 4; ++i) {
        // The remainder gives the column and the quotient the row: i = 3 lands at (12.5, 12.5).
        const QRectF R(2.5 + (i % 2) * 10, 2.5 + (i / 2) * 10, 9, 9);
        P.setPen(Ink(1.0));
        P.setBrush(Tones[i]);
        P.drawRect(R);
        P.setPen(Qt::NoPen);
        P.setBrush(kInk);
        QPolygonF Hill;
        Hill << QPointF(R.left() + 1, R.bottom() - 1) << QPointF(R.left() + 4, R.top() + 4)
             << QPointF(R.right() - 1, R.bottom() - 1);
        P.drawPolygon(Hill);
      }
      break;
    }
    case TGlyph::Effect: {
      P.setPen(Qt::NoPen);
      P.setCompositionMode(QPainter::CompositionMode_SourceOver);
      // An alpha of 170 out of 255 lets the circles mix where they overlap.
      const QColor C[3] = {QColor(220, 60, 60, 170), QColor(60, 170, 80, 170), QColor(60, 100, 220, 170)};
      const QPointF At[3] = {{12, 8}, {8.2, 14.5}, {15.8, 14.5}};
      for (int i = 0; i < 3; ++i) {
        P.setBrush(C[i]);
        P.drawEllipse(At[i], 6, 6);
      }
      break;
    }
    case TGlyph::Rotate: {
      P.setPen(Ink(1.2));
      P.setBrush(kLightBlue);
      QTransform T;
      T.translate(12, 12);
      T.rotate(20);
      P.save();
      P.setTransform(T, true);
      P.drawRect(QRectF(-4.5, -4.5, 9, 9));
      P.restore();
      // Drawn after the restore, so the square's 20 degree tilt does not turn the arc. It runs
      // clockwise from 110 to -150 degrees and ends at the lower left.
      RoundArrow(P, 12, 12, 9.5, 110, -260, kBlue, 2.0);
      break;
    }
    case TGlyph::InvertEffect: {
      P.setPen(Ink(1.4));
      P.setBrush(kPaper);
      P.drawEllipse(QPointF(12, 12), 9, 9);
      QPainterPath Half;
      Half.moveTo(12, 3);
      // Starts at the top, where the path already stands, and goes clockwise to the bottom;
      // closing it along the diameter gives the right half.
      Half.arcTo(QRectF(3, 3, 18, 18), 90, -180);
      Half.closeSubpath();
      P.setBrush(kInk);
      P.drawPath(Half);
      break;
    }
    case TGlyph::ResetImage: {
      Picture(P, QRectF(2.5, 6.5, 14, 11));
      // Clockwise from 60 degrees through 270, ending at the upper left of its circle, over the
      // picture.
      RoundArrow(P, 16.5, 9.5, 5.5, 60, -270, kBlue, 2.0);
      break;
    }
    case TGlyph::HandOver: {
      Picture(P, QRectF(2.5, 4.5, 14, 11));
      P.setPen(QPen(kGreen, 2.6, Qt::SolidLine, Qt::FlatCap));
      P.drawLine(QPointF(11, 18.5), QPointF(18.5, 18.5));
      P.setPen(Qt::NoPen);
      P.setBrush(kGreen);
      QPolygonF Head;
      // The head's base at x = 17.5 lies one unit before the shaft's end, so no seam shows between
      // them.
      Head << QPointF(22.5, 18.5) << QPointF(17.5, 14) << QPointF(17.5, 23);
      P.drawPolygon(Head);
      break;
    }
    case TGlyph::Zoom: {
      P.setPen(QPen(kInk, 2.0));
      P.setBrush(kLightBlue);
      P.drawEllipse(QPointF(10, 10), 6.5, 6.5);
      P.setPen(QPen(kInk, 3.2, Qt::SolidLine, Qt::RoundCap));
      // The lens reaches about 14.6 on the diagonal, so the handle starts right at its rim.
      P.drawLine(QPointF(15, 15), QPointF(20.5, 20.5));
      break;
    }
    case TGlyph::Apply: {
      P.setPen(QPen(kGreen, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      P.setBrush(Qt::NoBrush);
      QPolygonF Tick;
      Tick << QPointF(4, 12.5) << QPointF(9.5, 18) << QPointF(20, 6);
      // A polyline stays open; a polygon would join the tick's two ends.
      P.drawPolyline(Tick);
      break;
    }
  }
}

}  // namespace glyphpaint

QImage GlyphImage(TGlyph Glyph, int Size) {
  QImage Img(Size, Size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it is cleared before the shapes are blended in.
  Img.fill(Qt::transparent);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing);
  P.scale(Size / 24.0, Size / 24.0);
  glyphpaint::Draw(P, Glyph);
  // Ends the painting before the image is handed out.
  P.end();
  return Img;
}

QIcon GlyphIcon(TGlyph Glyph) {
  QIcon Icon;
  // Each size is drawn anew rather than scaled from one bitmap, which keeps the lines crisp.
  // Pixmaps need a running GUI application.
  for (int s : {16, 20, 24, 32, 48}) Icon.addPixmap(QPixmap::fromImage(GlyphImage(Glyph, s)));
  return Icon;
}

void SetToolGlyph(QToolButton* Button, TGlyph Glyph, const QString& Hint) {
  Button->setIcon(GlyphIcon(Glyph));
  Button->setIconSize(QSize(24, 24));
  Button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  Button->setToolTip(Hint);
  // The button shows no text, so the hint also serves as its name for screen readers.
  Button->setAccessibleName(Hint);
}

// Keeps the button's own text beside a smaller glyph, so the caption has to stay readable when the
// layout gets tight.
void SetCaptionGlyph(QToolButton* Button, TGlyph Glyph, const QString& Hint) {
  Button->setIcon(GlyphIcon(Glyph));
  Button->setIconSize(QSize(20, 20));
  Button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  Button->setToolTip(Hint);
  KeepCaptionWidth(Button);
}

void KeepCaptionWidth(QAbstractButton* Button) {
  // The size hint is measured from the button's font, glyph and style; a layout then never gives the
  // button less width than that.
  QSizePolicy Policy = Button->sizePolicy();
  // Only the horizontal policy changes; the vertical one stays as the button had it.
  Policy.setHorizontalPolicy(QSizePolicy::Minimum);
  Button->setSizePolicy(Policy);
  // An explicit minimum width would take the place of the size hint in a layout; zero clears it.
  Button->setMinimumWidth(0);
}
