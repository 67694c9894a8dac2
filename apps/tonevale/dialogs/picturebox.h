#pragma once
// A control that shows a 24-bit platform bitmap at its own size from the top-left corner (the curves
// box) and reports mouse presses, moves and releases in picture pixels.
#include <QWidget>
#include <functional>

#include "platform/graphics/Graphics.h"

class TPictureBox : public QWidget {
 public:
  explicit TPictureBox(QWidget* Parent = nullptr);

  // Drawn on directly; Changed() shows the edits.
  TBitmap& Picture() { return FPicture; }
  void Changed() { update(); }

  // Button is the one that changed (Qt::NoButton for a move); Buttons those held after the event.
  std::function<void(Qt::MouseButton Button, Qt::MouseButtons Buttons, int X, int Y)> OnMouseDown;
  std::function<void(Qt::MouseButtons Buttons, int X, int Y)> OnMouseMove;
  std::function<void(Qt::MouseButton Button, Qt::MouseButtons Buttons, int X, int Y)> OnMouseUp;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  TBitmap FPicture{1, 1, pf24bit};
};

// The pixels of a 24-bit platform bitmap as an image (other formats through their colours).
class QImage;
QImage PictureToImage(const TBitmap& B);
