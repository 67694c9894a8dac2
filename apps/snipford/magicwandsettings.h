#pragma once
// The magic wand settings dialog: the view's wand tolerance and whether it selects in the whole picture.
#include <QDialog>


class QCheckBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

class TfrmMagicWandSettings : public QDialog {
 public:
  explicit TfrmMagicWandSettings(QWidget* Owner = nullptr);

  QSlider* tbTolerance = nullptr;
  QLineEdit* txtTolerance = nullptr;
  QSpinBox* udTolerance = nullptr;
  QCheckBox* chkContegious = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

  void tbToleranceChange();
  void udToleranceChanging(int Value);
  void CancelBtnClick() { reject(); }

};
