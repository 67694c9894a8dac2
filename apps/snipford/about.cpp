/*
 * Builds a fixed-size dialog around a picture from the program folder, with a notice label laid
 * over its lower part and a default button that accepts the dialog.
 */
#include "apps/snipford/about.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "platform/system/ProgramFolder.h"

TAboutBox::TAboutBox(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle("About");
  setFixedSize(640, 367);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(61, 79, 96));
  setPalette(pal);
  imgMainImage = new QLabel(this);
  const QPixmap picture(QString::fromStdString(ProgramFolder() + "About.png"));
  imgMainImage->setPixmap(picture);
  // A missing or unreadable "About.png" gives a null pixmap, whose width and height are 0. The
  // label then takes 646 by 367 instead, as wide as the 640-pixel window and more.
  imgMainImage->setGeometry(0, 1, picture.isNull() ? 646 : picture.width(), picture.isNull() ? 367 : picture.height());
  NoticeLabel = new QLabel("Snipford - cut-outs for Pictorell", this);
  NoticeLabel->setGeometry(187, 333, 292, 20);
  NoticeLabel->setAlignment(Qt::AlignCenter);
  QFont f("Arial Narrow");
  f.setPixelSize(16);
  f.setBold(true);
  NoticeLabel->setFont(f);
  NoticeLabel->setAutoFillBackground(true);
  QPalette lp = NoticeLabel->palette();
  lp.setColor(QPalette::Window, QColor(97, 106, 114));
  lp.setColor(QPalette::WindowText, Qt::black);
  NoticeLabel->setPalette(lp);
  OKButton = new QPushButton("OK", this);
  OKButton->setDefault(true);
  OKButton->hide();
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}
