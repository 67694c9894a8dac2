#pragma once
// Snipford's about box: the program's picture and the maker's notice; its OK button is hidden, so it
// closes through the window's close button.
#include <QDialog>

class QLabel;
class QPushButton;

class TAboutBox : public QDialog {
 public:
  explicit TAboutBox(QWidget* Parent = nullptr);
  QLabel* imgMainImage = nullptr;
  QLabel* NoticeLabel = nullptr;
  QPushButton* OKButton = nullptr;
};
