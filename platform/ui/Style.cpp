/*
 * Loads a style sheet into the running application and prepares what the sheet does not cover: the
 * icon theme and the columns of the file dialogs. TrySetStyle does the work in that order and
 * keeps the name of the applied style in g_active, which ActiveStyleName reads.
 */
#include "platform/ui/Style.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QTreeView>

#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"

namespace {
std::string g_active;

// The file dialogs' detail columns (size, type, date) take the width their texts need under the style's
// font, and the name column the rest, so no column shows "PN…ge".
class TFileDialogColumns : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // The columns are set whenever a dialog is shown, as its tree view exists by then; a dialog
    // without that view is left alone.
    if (Event->type() == QEvent::Show)
      if (auto* d = qobject_cast<QFileDialog*>(Watched))
        if (auto* t = d->findChild<QTreeView*>(QStringLiteral("treeView"))) {
          QHeaderView* h = t->header();
          // With this on, the last column would take the spare width meant for the name column.
          h->setStretchLastSection(false);
          h->setSectionResizeMode(0, QHeaderView::Stretch);
          for (int i = 1; i < h->count(); ++i) h->setSectionResizeMode(i, QHeaderView::ResizeToContents);
        }
    return false;
  }
};
}  // namespace

std::string StyleFileName(const std::string& StyleName) {
  std::string n;
  for (char c : StyleName)
    if (c != ' ') n += c;
  return ProgramFolder() + n + ".qss";
}

bool SelectIconTheme() {
  const QString Folder = QStringLiteral("folder");
  if (QIcon::hasThemeIcon(Folder)) return true;
  // Without a desktop's platform theme Qt looks only in its resources: add the system's icon folders.
  QStringList Paths = QIcon::themeSearchPaths();
  QStringList Data = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
  // An unset or empty variable means these two folders, the defaults of the XDG base directory
  // rules.
  if (Data.isEmpty()) Data = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
  for (const QString& d : Data)
    if (!Paths.contains(d + QStringLiteral("/icons"))) Paths << d + QStringLiteral("/icons");
  QIcon::setThemeSearchPaths(Paths);
  const QString Before = QIcon::themeName();
  for (const char* Name : {"Adwaita", "breeze"}) {
    QIcon::setThemeName(QString::fromLatin1(Name));
    if (QIcon::hasThemeIcon(Folder)) return true;
  }
  // Neither theme has the folder icon, so the former name returns; the added search paths stay.
  QIcon::setThemeName(Before);
  return false;
}

bool TrySetStyle(const std::string& StyleName) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Style sheets need a QApplication; without one nothing is changed and no message is shown.
  if (!app) return false;
  SelectIconTheme();
  QFile f(QString::fromStdString(StyleFileName(StyleName)));
  if (!f.open(QIODevice::ReadOnly)) {
    MessageBox(UTF8ToString("Style \"" + StyleName + "\" could not be loaded."), u"", MB_OK | MB_ICONERROR);
    app->setStyleSheet(QString());
    g_active.clear();
    return false;
  }
  app->setStyleSheet(QString::fromUtf8(f.readAll()));
  // Made once and owned by the application, so later style changes reuse the same filter.
  static auto* columns = new TFileDialogColumns(app);
  app->removeEventFilter(columns);
  app->installEventFilter(columns);
  g_active = StyleName;
  return true;
}

std::string ActiveStyleName() { return g_active; }
