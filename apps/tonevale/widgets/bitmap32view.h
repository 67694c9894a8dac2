#pragma once
// Shows a TBitmap32 at a scale, centred on a background colour (the dialogs' picture views, the
// histogram and the level bars). Mouse positions convert to bitmap coordinates.
#include <QWidget>
#include <functional>

#include "apps/tonevale/core/gr32.h"

class TBitmap32View : public QWidget {
 public:
  explicit TBitmap32View(QWidget* Parent = nullptr);

  // The shown bitmap is owned by the view and copied in; Changed() repaints after edits of Bitmap().
  TBitmap32& Bitmap() { return FBitmap; }
  void SetBitmap(const TBitmap32& B);
  void Changed() { update(); }
  double Scale() const { return FScale; }
  // Non-positive or non-finite scales are ignored.
  void SetScale(double S);
  QColor Background() const { return FBackground; }
  void SetBackground(const QColor& C);
  // The top-left corner of the drawn bitmap within the widget.
  QPoint Origin() const;
  // Widget pixel to bitmap pixel (may lie outside the bitmap).
  QPoint ControlToBitmap(const QPoint& P) const;

  std::function<void(Qt::MouseButton, QPoint Control, QPoint BitmapPos)> OnMouseDown;
  std::function<void(Qt::MouseButtons, QPoint Control, QPoint BitmapPos)> OnMouseMove;
  std::function<void(Qt::MouseButton, QPoint Control, QPoint BitmapPos)> OnMouseUp;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  TBitmap32 FBitmap;
  double FScale = 1.0;
  QColor FBackground = QColor(64, 64, 64);
};

// Copies between the bitmap and a QImage (ARGB32 has the same word layout). Opaque drops alpha, as
// the views show pictures.
class QImage;
QImage Bitmap32ToImage(const TBitmap32& B, bool Opaque = false);
TBitmap32 ImageToBitmap32(const QImage& Img);
