// Shared by the program windows' tests: the screenshot folder and answering the file dialogs a window
// opens modally.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <string>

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
