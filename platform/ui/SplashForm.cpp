/*
 * Shows a fixed-size picture form in the middle of the primary screen; the constructor sets it up
 * whole, and Update serves callers whose message loop is not running yet.
 */
#include "platform/ui/SplashForm.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

TSplashForm::TSplashForm(const std::string& PictureFile, int ClientWidth, int ClientHeight, int ImageHeight,
                         QWidget* Parent)
    : QWidget(Parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName("SplashForm");
  setWindowTitle("SplashForm");
  setAutoFillBackground(true);
  QPalette P = palette();
  P.setColor(QPalette::Window, QColor(73, 73, 73));
  setPalette(P);
  QFont F("Tahoma");
  F.setPixelSize(11);
  setFont(F);
  setFixedSize(ClientWidth, ClientHeight);
  FImage1 = new QLabel(this);
  FImage1->setObjectName("Image1");
  // A negative ImageHeight, the default, stretches the label over the whole form.
  FImage1->setGeometry(0, 0, ClientWidth, ImageHeight < 0 ? ClientHeight : ImageHeight);
  QPixmap Picture(QString::fromStdString(PictureFile));
  if (!Picture.isNull()) FImage1->setPixmap(Picture);
  if (QScreen* S = QGuiApplication::primaryScreen()) {
    const QRect R = S->availableGeometry();
    // On a 1920 by 1080 area with centre (959, 539), a 400 by 300 form goes to (759, 389).
    move(R.center() - QPoint(ClientWidth / 2, ClientHeight / 2));
  }
}

void TSplashForm::Update() {
  repaint();
  QCoreApplication::processEvents();
}
