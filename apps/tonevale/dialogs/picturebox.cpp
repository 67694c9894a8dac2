/*
 * Shows a picture unscaled at the widget's top left corner and passes mouse events on to optional
 * callbacks in widget coordinates. Each paint converts the picture to a QImage again, so a changed
 * picture appears with the next repaint.
 */
#include "apps/tonevale/dialogs/picturebox.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <cstring>

QImage PictureToImage(const TBitmap& B) {
  QImage Img(B.Width(), B.Height(), QImage::Format_BGR888);
  if (B.PixelFormat() == pf24bit) {
    // Copied row by row because QImage pads its rows to 4 bytes: 5 pixels need 15 bytes but take
    // 16.
    for (int y = 0; y < B.Height(); ++y) std::memcpy(Img.scanLine(y), B.ScanLine(y), size_t(B.Width()) * 3);
  } else {
    for (int y = 0; y < B.Height(); ++y)
      for (int x = 0; x < B.Width(); ++x) {
        const TColor c = B.GetPixelColor(x, y);
        Img.setPixel(x, y, qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
      }
  }
  return Img;
}

TPictureBox::TPictureBox(QWidget* Parent) : QWidget(Parent) { setMouseTracking(true); }

void TPictureBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  p.drawImage(0, 0, PictureToImage(FPicture));
}

void TPictureBox::mousePressEvent(QMouseEvent* e) {
  const QPoint P = e->position().toPoint();
  if (OnMouseDown) OnMouseDown(e->button(), e->buttons(), P.x(), P.y());
}

void TPictureBox::mouseMoveEvent(QMouseEvent* e) {
  const QPoint P = e->position().toPoint();
  if (OnMouseMove) OnMouseMove(e->buttons(), P.x(), P.y());
}

void TPictureBox::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint P = e->position().toPoint();
  if (OnMouseUp) OnMouseUp(e->button(), e->buttons(), P.x(), P.y());
}
