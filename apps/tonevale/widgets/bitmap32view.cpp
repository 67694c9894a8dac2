/*
 * Paints a bitmap through a temporary QImage and passes mouse events on in widget and bitmap
 * coordinates. Painting and mouse conversion share Origin and FScale, which keeps them aligned.
 * The setters store a value and request a repaint; the QImage is built anew at each paint.
 */
#include "apps/tonevale/widgets/bitmap32view.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <cstring>

QImage Bitmap32ToImage(const TBitmap32& B, bool Opaque) {
  QImage Img(B.Width(), B.Height(), Opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
  for (int y = 0; y < B.Height(); ++y) {
    auto* d = reinterpret_cast<TColor32*>(Img.scanLine(y));
    const TColor32* s = B.ScanLine(y);
    if (Opaque) {
      // Format_RGB32 expects the top byte to be FF: 0x00102030 becomes 0xFF102030.
      for (int x = 0; x < B.Width(); ++x) d[x] = s[x] | 0xFF000000u;
    } else {
      std::memcpy(d, s, size_t(B.Width()) * 4);
    }
  }
  return Img;
}

TBitmap32 ImageToBitmap32(const QImage& Img) {
  // Gives every pixel four bytes, which the row copies below rely on.
  const QImage Src = Img.convertToFormat(QImage::Format_ARGB32);
  TBitmap32 B(Src.width(), Src.height());
  for (int y = 0; y < Src.height(); ++y)
    std::memcpy(B.ScanLine(y), Src.constScanLine(y), size_t(Src.width()) * 4);
  return B;
}

TBitmap32View::TBitmap32View(QWidget* Parent) : QWidget(Parent) { setMouseTracking(true); }

void TBitmap32View::SetBitmap(const TBitmap32& B) {
  FBitmap = B;
  update();
}

void TBitmap32View::SetScale(double S) {
  // Written as !(S > 0) so that NaN is refused too; ControlToBitmap divides by the scale.
  if (!(S > 0) || !std::isfinite(S)) return;
  FScale = S;
  update();
}

void TBitmap32View::SetBackground(const QColor& C) {
  FBackground = C;
  update();
}

QPoint TBitmap32View::Origin() const {
  const int w = int(std::lround(FBitmap.Width() * FScale)), h = int(std::lround(FBitmap.Height() * FScale));
  // Negative when the bitmap outgrows the widget: 300 pixels in 100 give -100, so the middle
  // shows.
  return QPoint((width() - w) / 2, (height() - h) / 2);
}

QPoint TBitmap32View::ControlToBitmap(const QPoint& P) const {
  const QPoint O = Origin();
  // Floor, not truncation: one pixel left of the origin at scale 2 is -0.5 and gives -1, outside
  // the bitmap, instead of column 0.
  return QPoint(int(std::floor((P.x() - O.x()) / FScale)), int(std::floor((P.y() - O.y()) / FScale)));
}

void TBitmap32View::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), FBackground);
  if (FBitmap.Empty()) return;
  const QPoint O = Origin();
  const QRect Target(O, QSize(int(std::lround(FBitmap.Width() * FScale)), int(std::lround(FBitmap.Height() * FScale))));
  // Smooths only when shrinking; enlarged pixels keep hard edges.
  p.setRenderHint(QPainter::SmoothPixmapTransform, FScale < 1.0);
  p.drawImage(Target, Bitmap32ToImage(FBitmap, true));
}

void TBitmap32View::mousePressEvent(QMouseEvent* e) {
  const QPoint P = e->position().toPoint();
  if (OnMouseDown) OnMouseDown(e->button(), P, ControlToBitmap(P));
}

void TBitmap32View::mouseMoveEvent(QMouseEvent* e) {
  const QPoint P = e->position().toPoint();
  if (OnMouseMove) OnMouseMove(e->buttons(), P, ControlToBitmap(P));
}

void TBitmap32View::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint P = e->position().toPoint();
  if (OnMouseUp) OnMouseUp(e->button(), P, ControlToBitmap(P));
}
