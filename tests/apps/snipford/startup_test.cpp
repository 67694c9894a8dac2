// The cutting program's start-up up to its message loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/app_test_util.h"
#include "apps/snipford/about.h"
#include "apps/snipford/autocutting.h"
#include "apps/snipford/startup.h"
#include "imaging/proc/frame/iepreviews.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/Style.h"

namespace fs = std::filesystem;

namespace {

// Writes down, in order, the first showing, painting and hiding of the splash and the main window.
// Watches the whole application for its lifetime.
class TStartupWatch : public QObject {
 public:
  // Installed on the application object, the filter sees the events of every widget in the main
  // thread before the widget itself does. The application object must therefore exist before a
  // watch is made.
  TStartupWatch() { qApp->installEventFilter(this); }
  ~TStartupWatch() override { qApp->removeEventFilter(this); }
  std::vector<std::string> Steps;
  // Both sizes start out invalid (-1 x -1), so a splash that never showed can't match an expected
  // size.
  QSize SplashSize, SplashPictureSize;
  int SplashImageHeight = 0;

 protected:
  // Returns false on every path: the watch only notes events and each one still reaches its
  // widget.
  bool eventFilter(QObject* Object, QEvent* Event) override {
    auto* w = qobject_cast<QWidget*>(Object);
    // Child widgets get show and paint events of their own; only top-level windows count as steps.
    if (!w || !w->isWindow()) return false;
    const char* what = Event->type() == QEvent::Show   ? "shown"
                       : Event->type() == QEvent::Paint ? "painted"
                       : Event->type() == QEvent::Hide  ? "hidden"
                                                        : nullptr;
    if (!what) return false;
    std::string who;
    if (w->objectName() == "SplashForm") {
      who = "splash";
      // Measured during the show event, because the splash is gone by the time the test compares
      // the sizes.
      if (Event->type() == QEvent::Show) {
        SplashSize = w->size();
        if (auto* image = w->findChild<QLabel*>("Image1")) {
          SplashImageHeight = image->height();
          SplashPictureSize = image->pixmap().size();
        }
      }
    } else if (w->windowTitle() == "Snipford") {
      who = "window";
    } else if (w->windowTitle() == "About") {
      who = "about";
    } else {
      return false;
    }
    const std::string step = who + " " + what;
    // Only the first occurrence is kept, so a window that repaints five times still has one
    // "painted" entry, and an index in Steps tells which event came first.
    if (std::find(Steps.begin(), Steps.end(), step) == Steps.end()) Steps.push_back(step);
    return false;
  }
};

// Gives Steps.size() for a step that never happened, so "less than size" means it occurred and
// "equal to size" means it did not.
size_t StepIndex(const std::vector<std::string>& Steps, const std::string& Step) {
  return size_t(std::find(Steps.begin(), Steps.end(), Step) - Steps.begin());
}

TEST(SnipfordStartupTest, StylesTheProgramAndOpensTheWindowAndAboutBoxBehindThePaintedSplash) {
  apptest::TAppStateKept kept;     // the start's style, timer and dialogs go with the test
  apptest::ProgramFolder folder;  // no "image.png" there
  folder.CopyFromBuild(IE_BUILD_DIR "/apps/snipford/", {"AquaLightSlate.qss", "Splash.png", "About.png"});
  apptest::Messages captured;
  std::vector<std::string>& messages = captured.Texts;
  // Held in an optional so that the filter can be removed before the checks, ahead of the end of
  // the scope; built in place because a QObject can't be copied or moved.
  std::optional<TStartupWatch> watching(std::in_place);
  TStartupWatch& watch = *watching;
  // The callback gets the finished main window in place of a running message loop, and its return
  // value comes back as the exit code: 9 here.
  const int code = SnipfordMain([&](TfrmAutoCutting* W) {
    EXPECT_EQ(W->windowTitle(), "Snipford");
    EXPECT_TRUE(W->isVisible());
    // Named as the program (its file's name is in lower case): the name its messages carry.
    EXPECT_EQ(QApplication::applicationName(), "Snipford");
    EXPECT_EQ(ActiveStyleName(), "Aqua Light Slate");
    EXPECT_TRUE(bool(IECreatePreviewsFormHook));
    EXPECT_TRUE(W->ImageFileName.empty());
    EXPECT_FALSE(W->ViewHost->isVisible());  // no hand-over picture
    EXPECT_TRUE(W->isMaximized());
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->objectName() == "SplashForm");
    // The about box exists, waits hidden for "&About..." and shows its picture without a visible OK.
    EXPECT_NE(W->AboutBox, nullptr);
    // EXPECT_NE lets the test go on after a failure, so the null pointer has to be kept out of the
    // lines below.
    if (W->AboutBox) {
      EXPECT_FALSE(W->AboutBox->isVisible());
      EXPECT_EQ(W->AboutBox->windowTitle(), "About");
      EXPECT_EQ(W->AboutBox->imgMainImage->pixmap().size(), QSize(646, 367));
      // A child of a hidden box is never visible, so isVisible() would prove nothing here;
      // isHidden() tells that the button itself is hidden.
      EXPECT_TRUE(W->AboutBox->OKButton->isHidden());
      // grab() renders the box without showing it, so no "about shown" step arises from the
      // screenshot.
      W->AboutBox->grab().save(QString::fromStdString(ScreenshotFolder() + "snipford-about.png"));
    }
    W->grab().save(QString::fromStdString(ScreenshotFolder() + "snipford-startup.png"));
    return 9;
  });
  // Copied out, since the reset below destroys the watch and leaves the reference to it dangling.
  const std::vector<std::string> s = watch.Steps;
  const QSize splashSize = watch.SplashSize, splashPictureSize = watch.SplashPictureSize;
  const int splashImageHeight = watch.SplashImageHeight;
  watching.reset();
  EXPECT_EQ(code, 9);
  EXPECT_TRUE(messages.empty());
  // The splash was painted before the window showed, and went once the window had shown.
  ASSERT_LT(StepIndex(s, "splash painted"), s.size());
  ASSERT_LT(StepIndex(s, "window shown"), s.size());
  // Without this stop a missing "splash hidden" would get the index s.size(), which is greater
  // than that of "window shown", and the order check below would pass wrongly.
  ASSERT_LT(StepIndex(s, "splash hidden"), s.size());
  EXPECT_EQ(StepIndex(s, "splash shown"), 0u);
  EXPECT_LT(StepIndex(s, "splash painted"), StepIndex(s, "window shown"));
  EXPECT_LT(StepIndex(s, "window shown"), StepIndex(s, "splash hidden"));
  EXPECT_EQ(StepIndex(s, "about shown"), s.size());
  EXPECT_EQ(splashSize, QSize(644, 324));
  // The label is five pixels taller than the 324-pixel splash window, while its picture keeps its
  // own height.
  EXPECT_EQ(splashImageHeight, 329);
  EXPECT_EQ(splashPictureSize, QSize(644, 324));
}

// A damaged hand-over picture is reported and the program runs on as without one.
TEST(SnipfordStartupTest, AnUnreadableHandOverPictureIsReportedAndTheWindowOpensWithoutIt) {
  // Skips both cases, though only the first one reads the photograph.
  if (!fs::exists(std::string(IE_PHOTOS_DIR) + "/coffee.png")) GTEST_SKIP() << "no test photographs";
  struct Case {
    const char* What;
    std::function<void(const fs::path&)> Make;
    const char* Says;
  };
  const Case cases[] = {
      {"a PNG that ends too early",
       [](const fs::path& F) {
         std::ifstream in(std::string(IE_PHOTOS_DIR) + "/coffee.png", std::ios::binary);
         std::string head(2000, '\0');
         in.read(head.data(), std::streamsize(head.size()));
         // Writes just the bytes read, so a source under 2000 bytes gets no zero padding. The
         // temporary stream closes at the end of the statement, which puts the whole file on disk
         // before the program starts.
         std::ofstream(F, std::ios::binary).write(head.data(), in.gcount());
       },
       "Damaged PNG file"},
      {"a folder", [](const fs::path& F) { fs::create_directories(F / "inside"); }, "image.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    apptest::TAppStateKept kept;
    apptest::ProgramFolder folder;
    folder.CopyFromBuild(IE_BUILD_DIR "/apps/snipford/", {"AquaLightSlate.qss", "Splash.png", "About.png"});
    // Has to come before the start, which looks for the picture in the program folder.
    c.Make(folder / "image.png");
    apptest::Messages messages;
    // Shows that the callback was reached; if it were not, the expectations inside it would be
    // passed over silently.
    bool ran = false;
    const int code = SnipfordMain([&](TfrmAutoCutting* W) {
      ran = true;
      EXPECT_TRUE(W->isVisible());
      EXPECT_TRUE(W->ImageFileName.empty());
      EXPECT_FALSE(W->ViewHost->isVisible());
      EXPECT_FALSE(W->fPeModePaint);
      // The tools find no picture and do nothing.
      W->spSkinSpeedButton10Click();
      W->btnUndoClick();
      return 3;
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(code, 3);
    // Asserted because the next line reads the first message; a failure here also ends the test
    // before the remaining cases.
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_NE(messages.Texts[0].find(c.Says), std::string::npos) << messages.Texts[0];
  }
}

}  // namespace
