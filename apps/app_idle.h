#pragma once
// The imaging library keeps freed pixel blocks and band scratch for the next picture while the program is
// at work, and gives them back after half a minute without a block taken or given back; it looks at that
// rule only when it is next called (a give-back, a load, a save). A program waiting for its user calls nothing, so
// a coarse timer of the event loop looks at the rule for it: an idle program with a picture open gives that
// memory back within KeptMemoryCheckMs of the idle time. A tick allocates nothing and, with nothing kept,
// costs two uncontended locks; the blocks a band worker holds are never kept ones, so a tick during an
// operation gives back only blocks no one uses. The timer holds no window, so the program still ends with
// its last window.
#include <QCoreApplication>
#include <QTimer>

#include "imaging/bitmaps/iefilebuffer.h"

inline constexpr const char* kKeptMemoryTimerName = "KeptMemoryTimer";
inline constexpr int kKeptMemoryCheckMs = 10000;

// Starts the application's timer, once: a later call finds it. Called on the main thread once the
// application object exists; without one there is no event loop to run it.
inline void StartKeptMemoryTimer() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || app->findChild<QTimer*>(kKeptMemoryTimerName, Qt::FindDirectChildrenOnly)) return;
  auto* timer = new QTimer(app);
  timer->setObjectName(kKeptMemoryTimerName);
  timer->setTimerType(Qt::VeryCoarseTimer);
  timer->setInterval(kKeptMemoryCheckMs);
  QObject::connect(timer, &QTimer::timeout, timer, [] { IETrimKeptPixelBlocks(); });
  timer->start();
}
