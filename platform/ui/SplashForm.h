#pragma once
// The splash form the programs show while their main window is created: a borderless, centred form
// holding one picture. Each program passes its own picture and size.
#include <QWidget>
#include <string>

#include "platform/core/SysUtils.h"

class QLabel;

class TSplashForm : public QWidget, public TObject {
 public:
  // A picture that cannot be read leaves the dark background alone.
  TSplashForm(const std::string& PictureFile, int ClientWidth, int ClientHeight, int ImageHeight = -1,
              QWidget* Parent = nullptr);
  QLabel* Image1() const { return FImage1; }
  // Paints at once, before the message loop runs.
  void Update();

 private:
  QLabel* FImage1;
};
