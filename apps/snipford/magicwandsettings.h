#pragma once
// The magic wand settings dialog: the view's wand tolerance and whether it selects in the whole picture.
#include <QDialog>

#include <cstdint>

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

  // Shows a new dialog modally over Owner, set to Tolerance and with "&Contiguous" checked when
  // Contiguous; on OK writes both back and answers true, on Cancel changes nothing.
  static bool Execute(QWidget* Owner, int32_t& Tolerance, bool& Contiguous);
};
