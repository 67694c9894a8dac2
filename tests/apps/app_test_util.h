// Shared by the program windows' tests: each test's own program folder, the screenshot folder, captured
// message boxes and answering the file dialogs a window opens modally (through the dialog watch of
// dialog_test_util.h, which fails a test that meets a dialog it did not expect).
#pragma once

#include <QAbstractButton>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStackedWidget>
#include <QString>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apps/app_state_guard.h"
#include "c_alloc_fail_util.h"
#include "dialog_test_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging_ui/duvarezmview.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"

// Every message box is answered OK at once, its text kept in Into, until MessageBoxHook is reset. Keeping
// the text is the test's own work: no allocation of it is counted, or refused, by a refusal scope.
inline void CollectMessages(std::vector<std::string>& Into) {
  MessageBoxHook = [&Into](const String& Text, const String&, uint32_t) {
    struct TPause {
      TPause() { AllocFailPauseCounting(true); }
      ~TPause() { AllocFailPauseCounting(false); }
    } pause;
    Into.push_back(StringToUTF8(Text));
    return IDOK;
  };
}

inline std::string ScreenshotFolder() {
  const std::string f = std::string(IE_BUILD_DIR) + "/screenshots/";
  std::filesystem::create_directories(f);
  return f;
}

namespace apptest {

// A program's main window of type W, made and seen as a QWidget, for tables that span the programs.
template <class W>
std::unique_ptr<QWidget> OpenAs() {
  return std::make_unique<W>();
}
template <class W>
W* As(QWidget* Window) {
  return static_cast<W*>(Window);
}

namespace fs = std::filesystem;

// A fresh temporary folder that is the program's folder for the object's lifetime; the program's files
// the test needs are copied in from the build (never linked: nothing a test does reaches the build tree).
class ProgramFolder {
 public:
  ProgramFolder() {
    EXPECT_TRUE(Dir.isValid());
    Root = fs::path(Dir.path().toStdString());
    SetProgramFolder(Root.string() + "/");
  }
  ~ProgramFolder() { SetProgramFolder(""); }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  // Copies the named files or folders (recursively) of the built program folder From, e.g.
  // IE_BUILD_DIR "/apps/mixhaven/".
  void CopyFromBuild(const std::string& From, std::initializer_list<const char*> Names) {
    for (const char* n : Names) {
      std::error_code ec;
      fs::copy(fs::path(From) / n, Root / n, fs::copy_options::recursive, ec);
      EXPECT_FALSE(ec) << "cannot copy " << (fs::path(From) / n) << ": " << ec.message();
    }
  }
  const fs::path& Path() const { return Root; }
  fs::path operator/(const std::string& Name) const { return Root / Name; }
  // The folder with a trailing '/', as the programs spell their folder.
  std::string Folder() const { return Root.string() + "/"; }

 private:
  QTemporaryDir Dir;
  fs::path Root;
};

// Message boxes answer OK and are recorded for the object's lifetime; the hook before it is put back.
struct Messages {
  std::vector<std::string> Texts;
  Messages() : Was(MessageBoxHook) { CollectMessages(Texts); }
  ~Messages() { MessageBoxHook = Was; }
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;

 private:
  std::function<int(const String&, const String&, uint32_t)> Was;
};

// Shows W as a user gets to it: clicks the tab of every page that holds it and scrolls it into view.
inline void BringIntoView(QWidget* W) {
  for (QWidget* c = W; c && c->parentWidget(); c = c->parentWidget()) {
    auto* Pages = qobject_cast<QStackedWidget*>(c->parentWidget());
    if (auto* Tabs = Pages ? qobject_cast<QTabWidget*>(Pages->parentWidget()) : nullptr) {
      const int i = Tabs->indexOf(c);
      QTest::mouseClick(Tabs->tabBar(), Qt::LeftButton, {}, Tabs->tabBar()->tabRect(i).center());
    }
  }
  for (QWidget* c = W; c; c = c->parentWidget())
    if (auto* Scroll = qobject_cast<QScrollArea*>(c)) Scroll->ensureWidgetVisible(W);
  QCoreApplication::processEvents();
}

// True when W shows in Window and is what lies under its own centre there (nothing covers it).
inline bool Reachable(QWidget* Window, QWidget* W) {
  if (!W->isVisibleTo(Window) || W->width() <= 0 || W->height() <= 0) return false;
  QWidget* Hit = Window->childAt(W->mapTo(Window, W->rect().center()));
  return Hit == W || W->isAncestorOf(Hit);
}

// The rectangle W covers in Window's coordinates.
inline QRect AreaIn(QWidget* Window, QWidget* W) { return QRect(W->mapTo(Window, QPoint(0, 0)), W->size()); }

// Clicks Close, a panel's close button, as a user does, and answers the captioned button of Window, outside
// Panel, that shows only from then on: the way back. Null when there is none, or more than one.
inline QAbstractButton* CloseAndFindWayBack(QWidget* Window, QWidget* Panel, QAbstractButton* Close) {
  std::set<QAbstractButton*> Shown;
  for (QAbstractButton* b : Window->findChildren<QAbstractButton*>())
    if (b->isVisibleTo(Window)) Shown.insert(b);
  BringIntoView(Close);
  QTest::mouseClick(Close, Qt::LeftButton);
  QCoreApplication::processEvents();
  QAbstractButton* Found = nullptr;
  for (QAbstractButton* b : Window->findChildren<QAbstractButton*>()) {
    if (!b->isVisibleTo(Window) || Shown.count(b) || Panel->isAncestorOf(b) || b->text().isEmpty()) continue;
    if (Found) return nullptr;
    Found = b;
  }
  return Found;
}

// A panel of Window closed with its close button Close leaves in its place a control that brings it back
// whole: Probe, a control within it (or the panel itself when null), reachable again. Window is kept as <Shots>_closed.png and
// <Shots>_restored.png in the screenshot folder.
inline void CloseAndBringBack(QWidget* Window, QWidget* Panel, QAbstractButton* Close, QWidget* Probe,
                              const std::string& Shots) {
  // Without a control to try (a panel of hidden ones) the panel itself stands in.
  if (!Probe) Probe = Panel;
  BringIntoView(Probe);
  ASSERT_TRUE(Reachable(Window, Probe));
  const QRect Was = AreaIn(Window, Panel);
  QAbstractButton* Back = CloseAndFindWayBack(Window, Panel, Close);
  EXPECT_FALSE(Panel->isVisible());
  ASSERT_NE(Back, nullptr) << "no single control shows to bring the panel back";
  EXPECT_TRUE(Reachable(Window, Back)) << Back->text().toStdString();
  EXPECT_TRUE(AreaIn(Window, Back).intersects(Was)) << "not where the panel was";
  Window->grab().save(QString::fromStdString(ScreenshotFolder() + Shots + "_closed.png"));
  QTest::mouseClick(Back, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Panel->isVisible());
  EXPECT_FALSE(Back->isVisible());
  BringIntoView(Probe);
  EXPECT_TRUE(Reachable(Window, Probe));
  Window->grab().save(QString::fromStdString(ScreenshotFolder() + Shots + "_restored.png"));
}

// Where a user grabs the slider: the centre of its handle as the style draws it.
inline QPoint HandleCentre(QSlider* s) {
  QStyleOptionSlider opt;
  opt.initFrom(s);
  opt.orientation = s->orientation();
  opt.minimum = s->minimum();
  opt.maximum = s->maximum();
  opt.sliderPosition = s->sliderPosition();
  opt.sliderValue = s->value();
  opt.upsideDown = s->invertedAppearance();
  return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
}

// A picture made in the test, for the cases that need one but no photograph in particular: smooth ramps
// of each channel, so that every correction and every zoom shows. Written to File (PNG) when given.
inline void MakePicture(TIEBitmap& Into, int Width = 480, int Height = 320) {
  Into.Allocate(Width, Height, ie24RGB);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      Into.SetPixels_ie24RGB(x, y, TRGB{uint8_t(180 - (x + y) * 100 / (Width + Height)),
                                        uint8_t(70 + y * 120 / Height), uint8_t(60 + x * 140 / Width)});
}
inline void WritePicture(const std::string& File, int Width = 480, int Height = 320) {
  TIEBitmap Picture;
  MakePicture(Picture, Width, Height);
  TDuvarEzIO Io(&Picture);
  ASSERT_TRUE(Io.SaveToFile(File)) << File;
}

// View shows the whole picture fitted: at the fit's zoom (within Near, for a window that rounds it),
// without scroll bars.
inline void ExpectFitted(TDuvarEzView* View, double Near, const std::string& Step) {
  SCOPED_TRACE(Step);
  QCoreApplication::processEvents();
  EXPECT_NEAR(View->Zoom(), View->GetFitValue(), Near);
  EXPECT_FALSE(View->ScrollBarVisible(sbHorizontal));
  EXPECT_FALSE(View->ScrollBarVisible(sbVertical));
  EXPECT_LE(View->ExtentX(), View->ClientWidth());
  EXPECT_LE(View->ExtentY(), View->ClientHeight());
}

// Window, fitted, is maximised, restored, made smaller and larger: its view fits the picture again after
// each; a zoom chosen by hand then stays through the next change. The window is kept as
// <Shots>_maximised.png and <Shots>_restored.png in the screenshot folder.
inline void ExpectFitFollowsTheWindow(QWidget* Window, TDuvarEzView* View, double Near, QSize Smaller,
                                      QSize Larger, const std::string& Shots) {
  ExpectFitted(View, Near, "at start");
  const double start = View->Zoom();
  Window->showMaximized();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Window->isMaximized(); }));
  ExpectFitted(View, Near, "maximised");
  Window->grab().save(QString::fromStdString(ScreenshotFolder() + Shots + "_maximised.png"));
  Window->showNormal();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Window->isMaximized(); }));
  ExpectFitted(View, Near, "restored");
  Window->grab().save(QString::fromStdString(ScreenshotFolder() + Shots + "_restored.png"));
  Window->resize(Smaller);
  ExpectFitted(View, Near, "smaller");
  EXPECT_LT(View->Zoom(), start);
  Window->resize(Larger);
  ExpectFitted(View, Near, "larger");
  View->SetZoom(250);  // as the wheel or a zoom control does
  Window->resize(Smaller);
  QCoreApplication::processEvents();
  EXPECT_NEAR(View->Zoom(), 250, 0.01) << "a zoom by hand stays";
}

// The toolkit keeps, and never frees, a copy of the mouse event under which a modal message was shown
// (a few hundred bytes per message, inside the toolkit's own event points): not this program's memory, so
// the leak check leaves what a click allocates while this lives out of its count.
#if defined(__SANITIZE_ADDRESS__)
using TToolkitEventLeaksIgnored = __lsan::ScopedDisabler;
#else
struct TToolkitEventLeaksIgnored {
  TToolkitEventLeaksIgnored() {}
};
#endif

// A real double click on the thumbnail of Gallery whose file is named Name: the visible grid is probed
// with clicks until that thumbnail is selected. False when no click selects it.
inline bool DoubleClickThumbnail(TDuvarEzMView* Gallery, const std::string& Name) {
  QWidget* port = Gallery->Widget()->findChild<QWidget*>("qt_scrollarea_viewport");
  if (!port || !port->isVisible()) return false;
  int want = -1;
  for (int i = 0; i < Gallery->ImageCount(); ++i)
    if (fs::path(Gallery->GetImageFileName(i)).filename() == Name) want = i;
  if (want < 0) return false;
  for (int y = 20; y < port->height(); y += 40)
    for (int x = 20; x < port->width(); x += 40) {
      QTest::mouseClick(port, Qt::LeftButton, {}, QPoint(x, y));
      if (Gallery->SelectedImage() == want) {
        const QPointer<QWidget> alive(port);
        QTest::mouseDClick(port, Qt::LeftButton, {}, QPoint(x, y));
        // A double-click ends with a release; where the double-click closed the gallery, it has no
        // receiver, and only Qt Test's record of the button is let go.
        if (alive)
          QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(x, y));
        else
          QTestPrivate::qtestMouseButtons.setFlag(Qt::LeftButton, false);
        return true;
      }
    }
  return false;
}

}  // namespace apptest

// Answers the next modal file dialog with Path, or cancels it when Path is empty. A folder is chosen as
// itself; a file name is typed in. Prefer the form naming the dialog (the object name a program gives
// it, e.g. "SelectDirectory", "OpenDuvarEzDialog", "SaveDuvarEzDialog").
inline void AnswerFileDialog(const QString& Path) { dialogtest::ExpectFileDialog(QString(), Path); }
inline void AnswerFileDialog(const char* DialogName, const QString& Path) {
  dialogtest::ExpectFileDialog(QString::fromLatin1(DialogName), Path);
}
