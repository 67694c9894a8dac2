// What a test of the programs changes that outlives it is put back before the test ends: the
// application's own timers (their number, interval and kind), its style sheet, its name and the program's,
// the message box hook and the dialog hooks a program installs. A program's start changes them all (its
// style, its title, its idle timer, its dialogs): a test that runs one keeps the state in a TAppStateKept
// around it. A test that leaves one changed fails, and the state is put back so that the tests after it
// run as they would alone: a timer left firing every millisecond, or a hook bound to a returned frame,
// would reach into later tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <string>
#include <vector>

#include "imaging/io/duvarezio.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/frame/iepreviews.h"
#include "platform/system/Application.h"
#include "platform/system/Desktop.h"

namespace apptest {

struct TAppState {
  struct TTimer {
    QPointer<QTimer> Timer;
    int Interval = 0;
    Qt::TimerType Type = Qt::CoarseTimer;
    bool Active = false;
  };
  std::vector<TTimer> Timers;
  QString StyleSheet, Name;
  QVariant ProgramName;  // set apart from the application's name by a program's start
  std::function<int(const String&, const String&, uint32_t)> MessageBox;
  std::function<std::string(TDuvarEzIO*)> OpenPicture;
  std::function<TIEPreviewsForm*(TComponent*)> CreatePreviews;
  std::function<TIPDialogParams*()> CreateParams;
  std::function<void(TIPDialogParams*)> FreeParams;

  static TAppState Now() {
    TAppState s;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return s;
    for (QTimer* t : app->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
      s.Timers.push_back({t, t->interval(), t->timerType(), t->isActive()});
    s.StyleSheet = app->styleSheet();
    s.Name = QCoreApplication::applicationName();
    s.ProgramName = app->property(kProgramNameProperty);
    s.MessageBox = MessageBoxHook;
    s.OpenPicture = IEOpenPictureDialogHook;
    s.CreatePreviews = IECreatePreviewsFormHook;
    s.CreateParams = IECreateIPDialogParamsHook;
    s.FreeParams = IEFreeIPDialogParamsHook;
    return s;
  }

  // What differs between this state and Now, in words; empty when nothing does.
  std::string ChangedSince() const {
    const TAppState now = Now();
    std::string d;
    auto add = [&d](const std::string& What) { d += (d.empty() ? "" : ", ") + What; };
    for (const TTimer& t : now.Timers) {
      const TTimer* was = Find(t.Timer);
      const std::string name = "the application's timer \"" + t.Timer->objectName().toStdString() + "\"";
      if (!was)
        add(name + " (new)");
      else if (was->Interval != t.Interval || was->Type != t.Type || was->Active != t.Active)
        add(name + " (its interval, kind or run)");
    }
    for (const TTimer& t : Timers)
      if (t.Timer && !now.Find(t.Timer)) add("the application's timer \"" + t.Timer->objectName().toStdString() + "\" (moved away)");
    if (now.StyleSheet != StyleSheet) add("the style sheet");
    if (now.Name != Name || now.ProgramName != ProgramName) add("the application's or program's name");
    if (bool(now.MessageBox) != bool(MessageBox)) add("the message box hook");
    if (bool(now.OpenPicture) != bool(OpenPicture)) add("the open picture dialog hook");
    if (bool(now.CreatePreviews) != bool(CreatePreviews) || bool(now.CreateParams) != bool(CreateParams) ||
        bool(now.FreeParams) != bool(FreeParams))
      add("the previews dialog hooks");
    return d;
  }

  // Puts this state back: timers made since are deleted, the others set back.
  void Restore() const {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    for (QTimer* t : app->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
      if (!Find(t)) delete t;
    for (const TTimer& t : Timers) {
      if (!t.Timer) continue;
      t.Timer->setTimerType(t.Type);
      t.Timer->setInterval(t.Interval);
      if (t.Active && !t.Timer->isActive()) t.Timer->start();
      if (!t.Active) t.Timer->stop();
    }
    if (app->styleSheet() != StyleSheet) app->setStyleSheet(StyleSheet);
    QCoreApplication::setApplicationName(Name);
    app->setProperty(kProgramNameProperty, ProgramName);
    MessageBoxHook = MessageBox;
    IEOpenPictureDialogHook = OpenPicture;
    IECreatePreviewsFormHook = CreatePreviews;
    IECreateIPDialogParamsHook = CreateParams;
    IEFreeIPDialogParamsHook = FreeParams;
  }

 private:
  const TTimer* Find(const QTimer* T) const {
    for (const TTimer& t : Timers)
      if (t.Timer == T) return &t;
    return nullptr;
  }
};

// Keeps the application's state for its lifetime: around a program's start and end in a test.
class TAppStateKept {
 public:
  TAppStateKept() : fWas(TAppState::Now()) {}
  ~TAppStateKept() { fWas.Restore(); }
  TAppStateKept(const TAppStateKept&) = delete;
  TAppStateKept& operator=(const TAppStateKept&) = delete;

 private:
  TAppState fWas;
};

class TAppStateGuard : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { fStart = TAppState::Now(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::string changed = fStart.ChangedSince();
    if (changed.empty()) return;
    ADD_FAILURE() << "the test left " << changed << " changed; put back for the tests that follow";
    fStart.Restore();
  }

 private:
  TAppState fStart;
};

// One guard for each test program that includes this.
inline const bool gAppStateGuardRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TAppStateGuard);
  return true;
}();

}  // namespace apptest
