#include "platform/ui/Style.h"

#include <QApplication>
#include <QFile>

#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"

namespace {
std::string g_active;
}

std::string StyleFileName(const std::string& StyleName) {
  std::string n;
  for (char c : StyleName)
    if (c != ' ') n += c;
  return ProgramFolder() + n + ".qss";
}

bool TrySetStyle(const std::string& StyleName) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return false;
  QFile f(QString::fromStdString(StyleFileName(StyleName)));
  if (!f.open(QIODevice::ReadOnly)) {
    MessageBox(UTF8ToString("Style \"" + StyleName + "\" could not be loaded."), u"Style", MB_OK | MB_ICONERROR);
    app->setStyleSheet(QString());
    g_active.clear();
    return false;
  }
  app->setStyleSheet(QString::fromUtf8(f.readAll()));
  g_active = StyleName;
  return true;
}

std::string ActiveStyleName() { return g_active; }
