#include "platform/system/Application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"

namespace {
std::thread::id g_mainThread = std::this_thread::get_id();

// The one place where an exception leaving an event handler is caught: its text is shown in a
// message box and the program goes on.
class TApplicationObject : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* Receiver, QEvent* Event) override {
    try {
      return QApplication::notify(Receiver, Event);
    } catch (const std::exception& E) {
      ShowException(E.what());
    } catch (...) {
      ShowException("Unknown error");
    }
    return false;
  }

 private:
  static void ShowException(const char* Text) {
    MessageBox(UTF8ToString(Text), QCoreApplication::applicationName().toStdU16String(), MB_OK | MB_ICONERROR);
  }
};
}  // namespace

void InitApplication(int& argc, char** argv) {
  if (QCoreApplication::instance()) return;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  new TApplicationObject(argc, argv);
  g_mainThread = std::this_thread::get_id();
}

bool ApplicationExists() { return QCoreApplication::instance() != nullptr; }

bool IsMainThread() {
  if (auto* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
  return std::this_thread::get_id() == g_mainThread;
}

void Synchronize(const std::function<void()>& Proc) {
  auto* app = QCoreApplication::instance();
  if (!app || IsMainThread()) {
    Proc();
    return;
  }
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      app,
      [&]() {
        try {
          Proc();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

void PostToMainThread(const std::function<void()>& Proc) {
  auto* app = QCoreApplication::instance();
  if (!app) {
    Proc();
    return;
  }
  QMetaObject::invokeMethod(app, Proc, Qt::QueuedConnection);
}

void ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

int RunApplication() { return QCoreApplication::instance() ? QCoreApplication::exec() : 0; }

void SetApplicationTitle(const char* Title) {
  if (QCoreApplication::instance()) QCoreApplication::setApplicationName(QString::fromUtf8(Title));
}
