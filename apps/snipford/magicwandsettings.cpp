/*
 * Lets the user edit one tolerance through a slider and a spin box, with a check box beside them,
 * in a small modal dialog. The slider and the spin box push their values into each other, and the
 * read-only text box follows the spin box. Execute runs the whole exchange: it fills the controls,
 * waits for the dialog to close and copies the values back only when it was accepted.
 */
#include "apps/snipford/magicwandsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>


TfrmMagicWandSettings::TfrmMagicWandSettings(QWidget* Owner) : QDialog(Owner) {
  setWindowTitle("Magic Wand Settings");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  resize(457, 75);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(97, 106, 114));
  setPalette(pal);
  QFont f("Tahoma");
  f.setPixelSize(11);
  setFont(f);
  auto* root = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel("Tolerance : ", this));
  tbTolerance = new QSlider(Qt::Horizontal, this);
  tbTolerance->setRange(0, 200);
  tbTolerance->setPageStep(1);
  tbTolerance->setValue(15);
  tbTolerance->setTickPosition(QSlider::NoTicks);
  row->addWidget(tbTolerance, 1);
  txtTolerance = new QLineEdit("15", this);
  txtTolerance->setReadOnly(true);
  txtTolerance->setMaxLength(4);
  txtTolerance->setStyleSheet("background: rgb(232, 232, 232);");
  txtTolerance->setFixedWidth(40);
  row->addWidget(txtTolerance);
  udTolerance = new QSpinBox(this);
  udTolerance->setRange(0, 200);
  udTolerance->setValue(15);
  row->addWidget(udTolerance);
  root->addLayout(row);
  auto* row2 = new QHBoxLayout();
  chkContegious = new QCheckBox("&Contiguous", this);
  row2->addWidget(chkContegious);
  row2->addStretch(1);
  OKBtn = new QPushButton("OK", this);
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", this);
  row2->addWidget(OKBtn);
  row2->addWidget(CancelBtn);
  root->addLayout(row2);
  // The two handlers call each other, but Qt emits valueChanged only on a real change, so the
  // exchange ends: the slider at 40 sets the spin box to 40, which sets the slider to 40 again,
  // and nothing more is sent. Both ranges must stay equal, or one control would clamp the value
  // and push it back.
  connect(tbTolerance, &QSlider::valueChanged, this, [this] { tbToleranceChange(); });
  connect(udTolerance, &QSpinBox::valueChanged, this, [this](int v) {
    txtTolerance->setText(QString::number(v));
    udToleranceChanging(v);
  });
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
}

void TfrmMagicWandSettings::tbToleranceChange() { udTolerance->setValue(tbTolerance->value()); }

void TfrmMagicWandSettings::udToleranceChanging(int Value) { tbTolerance->setValue(Value); }


bool TfrmMagicWandSettings::Execute(QWidget* Owner, int32_t& Tolerance, bool& Contiguous) {
  TfrmMagicWandSettings d(Owner);
  // Setting the spin box is enough, since its signal carries the value to the slider and the text.
  // A Tolerance outside 0..200 is clamped here, and OK then writes back the clamped value.
  d.udTolerance->setValue(Tolerance);
  d.chkContegious->setChecked(Contiguous);
  if (d.exec() != QDialog::Accepted) return false;
  Tolerance = d.udTolerance->value();
  Contiguous = d.chkContegious->isChecked();
  return true;
}
