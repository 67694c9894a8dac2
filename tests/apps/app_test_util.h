// Shared by the program windows' tests: the screenshot folder and answering the file dialogs a window
// opens modally.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"

// Every message box is answered OK at once, its text kept in Into, until MessageBoxHook is reset.
inline void CollectMessages(std::vector<std::string>& Into) {
  MessageBoxHook = [&Into](const String& Text, const String&, uint32_t) {
    Into.push_back(StringToUTF8(Text));
    return IDOK;
  };
}

inline std::string ScreenshotFolder() {
  const std::string f = std::string(IE_BUILD_DIR) + "/screenshots/";
  std::filesystem::create_directories(f);
  return f;
}

// Answers the next modal file dialog with Path, or cancels it when Path is empty (polling, since the
// dialog opens inside the call).
inline void AnswerFileDialog(const QString& Path) {
  auto* t = new QTimer();
  t->setInterval(20);
  QObject::connect(t, &QTimer::timeout, [t, Path] {
    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      t->stop();
      t->deleteLater();
      if (Path.isEmpty()) {
        QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
      } else {
        d->selectFile(Path);
        QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
      }
    }
  });
  t->start();
}
