#include "platform/system/Application.h"

#include <QAbstractEventDispatcher>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QMetaObject>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>
#include <QWheelEvent>
#include <QWidget>

#include <malloc.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <new>
#include <string>
#include <thread>

#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Desktop.h"

namespace {
std::thread::id g_mainThread = std::this_thread::get_id();

// Calls synchronised into the main thread wait in a queue guarded by a standard mutex, and the main
// thread is only woken through an event descriptor its event loop watches: nothing the worker allocates
// travels through the windowing system's queue, and everything the two threads hand over passes through
// that mutex, so thread checkers see the ordering.
struct TSyncRequest {
  const std::function<void()>* Proc = nullptr;
  std::exception_ptr Error;
  bool Done = false;
};
std::mutex g_syncLock;
std::condition_variable g_syncDone;
std::deque<TSyncRequest*> g_syncQueue;

QEvent::Type SyncEventType() {
  static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
  return t;
}

int g_wakeFd = -1;
// The drawing threads InitApplication kept; -1 before it made the application.
int g_drawingThreads = -1;
// Whether InitApplication brought up the platform's accessibility, without which no window can show.
bool g_accessibilityUp = false;

void RunSyncRequests() {
  for (;;) {
    TSyncRequest* r = nullptr;
    {
      std::lock_guard<std::mutex> g(g_syncLock);
      if (g_syncQueue.empty()) return;
      r = g_syncQueue.front();
      g_syncQueue.pop_front();
    }
    try {
      (*r->Proc)();
    } catch (...) {
      r->Error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> g(g_syncLock);
      r->Done = true;
    }
    g_syncDone.notify_all();
  }
}

// Input that is the user acting (see NoteUserAction): a press, a key, the wheel, a drop, and a key that is
// a shortcut, which reaches its action or shortcut object (no widget) instead of any key press.
bool IsUserAction(QObject* Receiver, QEvent::Type T) {
  if (!Receiver) return false;
  if (T == QEvent::Shortcut) return true;
  // The rest counted where it reaches a widget: the window that carries it there is passed over.
  if (!Receiver->isWidgetType()) return false;
  switch (T) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::TabletPress:
    case QEvent::TouchBegin:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

void ShowExceptionText(const char* Text, const char16_t* Caption) {
  MessageBox(UTF8ToString(Text), Caption ? String(Caption) : ProgramName(), MB_OK | MB_ICONERROR);
}

constexpr const char* kPaintAgain = "_ie_paint_again";
constexpr int kPaintAgainMs = 250;

// A wheel turned over a value control (number box, slider, list box) that lies in a scrolling panel and
// does not have the focus scrolls the panel: the user scrolling it passes over such controls, which would
// otherwise take the turns and change their values. A control with the focus, which the user chose,
// takes them as usual; Qt's giving the focus on a wheel turn is left out for these controls too, since
// the event never reaches them. Answers whether the event went to the panel.
bool WheelScrollsPanel(QObject* Receiver, QWheelEvent* Event) {
  QWidget* control = nullptr;
  for (auto* w = qobject_cast<QWidget*>(Receiver); w && !w->isWindow(); w = w->parentWidget()) {
    if (qobject_cast<QAbstractScrollArea*>(w)) break;
    const bool value = qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
                       (qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w));
    if (value) {
      control = w;
      break;
    }
  }
  if (!control || control->hasFocus()) return false;
  for (QWidget* w = control->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
    if (!area || area->viewport() != w) continue;
    QWheelEvent turn(w->mapFromGlobal(Event->globalPosition()), Event->globalPosition(), Event->pixelDelta(),
                     Event->angleDelta(), Event->buttons(), Event->modifiers(), Event->phase(), Event->inverted(),
                     Event->source(), Event->pointingDevice());
    QCoreApplication::sendEvent(w, &turn);
    Event->setAccepted(turn.isAccepted());
    return true;
  }
  return false;
}

// The one place where an exception leaving an event handler is caught: its text is shown in a message
// box (once for a user action) and the program goes on.
class TApplicationObject : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* Receiver, QEvent* Event) override {
    const QEvent::Type type = Event->type();
    if (IsUserAction(Receiver, type)) NoteUserAction();
    try {
      if (type == QEvent::Wheel && WheelScrollsPanel(Receiver, static_cast<QWheelEvent*>(Event))) return true;
      return QApplication::notify(Receiver, Event);
    } catch (...) {
      if (type == QEvent::Paint || type == QEvent::UpdateRequest || type == QEvent::UpdateLater)
        PaintException(qobject_cast<QWidget*>(Receiver));
      else
        ShowEventException();
    }
    return false;
  }
  bool event(QEvent* Event) override {
    if (Event->type() == SyncEventType()) {
      RunSyncRequests();
      return true;
    }
    return QApplication::event(Event);
  }
};

}  // namespace

bool CanStartThread() {
  try {
    std::thread([] {}).join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The toolkit's drawing hands large fills to its global thread pool and waits for them. A pool thread that
// fails to start keeps its place in the pool and the task handed to it for good: that drawing, and the
// window, would wait for ever, and so would every later drawing once the pool counts only such places. The
// pool's few threads are therefore started with the application and kept, so that drawing never needs a new
// thread later; each start is preceded by a thread of our own, so that a start the system refuses is not
// handed to the pool at all. Their tasks (scaling and converting bands of an image) need little stack: a
// small one keeps the address space the kept threads reserve small too.
int KeepDrawingThreads(QThreadPool& Pool) {
  constexpr uint kDrawingThreadStack = 1u << 20;
  const int wanted = std::clamp(QThread::idealThreadCount(), 1, 4);
  Pool.setMaxThreadCount(wanted);
  Pool.setExpiryTimeout(-1);
  Pool.setStackSize(kDrawingThreadStack);
  // Shared with the tasks: one that gets its thread late still finds them.
  auto started = std::make_shared<QSemaphore>(), go = std::make_shared<QSemaphore>();
  int handed = 0;
  while (handed < wanted && CanStartThread()) {
    Pool.start([started, go] {
      started->release();
      go->acquire();
    });
    ++handed;
  }
  // Each task holds its thread until all have one, so every task gets a thread of its own.
  int running = 0;
  while (running < handed && started->tryAcquire(1, 10000)) ++running;
  go->release(handed);
  // The pool never starts more threads than were handed a task: a place lost to a start refused between
  // the probe and the pool's own start stays counted, and the threads that run take every task. Without a
  // single start the pool is left as it was, to start threads when drawing asks (as memory allows then).
  if (handed > 0) Pool.setMaxThreadCount(handed);
  return running;
}

namespace {

// Why the system refuses a thread now: a thread needs its stack mapped (what an address-space limit or a
// short memory refuses) and a place among the processes and threads allowed (what the limit on their
// number refuses, with memory enough).
enum class TThreadShortage { OwnMemoryLimit, Memory, ThreadLimit };

TThreadShortage ThreadShortage() {
  size_t stack = size_t(8) << 20;
  pthread_attr_t a;
  if (::pthread_getattr_default_np(&a) == 0) {
    size_t s = 0;
    if (::pthread_attr_getstacksize(&a, &s) == 0 && s > 0) stack = s;
    ::pthread_attr_destroy(&a);
  }
  void* p = ::mmap(nullptr, stack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) {
    ::munmap(p, stack);
    return TThreadShortage::ThreadLimit;
  }
  rlimit r{};
  if (::getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY) return TThreadShortage::OwnMemoryLimit;
  return TThreadShortage::Memory;
}

}  // namespace

std::string ThreadRefusedMessage(const std::string& What, bool AtStart) {
  switch (ThreadShortage()) {
    case TThreadShortage::OwnMemoryLimit:
      // A limit of this program's own: closing other programs does not help it.
      return What + ": the program has used all the memory it is allowed (its address-space limit). " +
             (AtStart ? "Start it with a higher memory limit." : "Close the picture in it, or start it with a higher memory limit.");
    case TThreadShortage::Memory:
      return What + ": the system is short of memory. " +
             (AtStart ? "Close some programs and start it again." : "Close some programs or windows and try again.");
    case TThreadShortage::ThreadLimit:
      break;
  }
  return What + ": the system refuses it a new thread (the limit on the number of processes and threads is reached). " +
         (AtStart ? "Close some programs and start it again." : "Close some programs and try again.");
}

void InitApplication(int& argc, char** argv) {
  if (QCoreApplication::instance()) return;
  // Every thread that allocates would otherwise get a malloc arena of its own, 64 MiB of address space
  // reserved each (up to eight per core): the drawing threads kept from the start, the band workers, the
  // paint thread and the thumbnail loaders reserved hundreds of MiB before any picture was open, which a
  // limit on the program's address space counts in full. One arena serves them all: their work allocates
  // per band or per file, not per pixel, and small blocks come from each thread's own cache.
  ::mallopt(M_ARENA_MAX, 1);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto* app = new TApplicationObject(argc, argv);
  g_mainThread = std::this_thread::get_id();
  // A window's first showing brings up the platform's accessibility, which on X waits for a thread of its
  // own (the session bus's) and waits for ever when that thread cannot start. It is brought up here, before
  // the drawing threads take what the process limit leaves; where no thread can start at all, it is left
  // down, and no window is shown (ApplicationCanDraw).
  g_accessibilityUp = CanStartThread();
  if (g_accessibilityUp) QAccessible::isActive();
  if (QThreadPool* pool = QThreadPool::globalInstance()) g_drawingThreads = KeepDrawingThreads(*pool);
  g_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (g_wakeFd >= 0) {
    auto* n = new QSocketNotifier(static_cast<qintptr>(g_wakeFd), QSocketNotifier::Read, app);
    QObject::connect(n, &QSocketNotifier::activated, app, [] {
      uint64_t v = 0;
      while (::read(g_wakeFd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
      }
      RunSyncRequests();
    });
  }
}

bool ApplicationExists() { return QCoreApplication::instance() != nullptr; }

bool ApplicationCanDraw(const char* Program) {
  if (g_drawingThreads != 0) return true;
  const std::string text = ThreadRefusedMessage(std::string(Program) + " cannot start", true);
  // Said where a user who started the program from a menu sees it: in a message box where a window can
  // show, else on the standard error.
  if (g_accessibilityUp)
    MessageBox(UTF8ToString(text), UTF8ToString(Program), MB_OK | MB_ICONERROR);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
  return false;
}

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
  TSyncRequest request;
  request.Proc = &Proc;
  {
    std::lock_guard<std::mutex> g(g_syncLock);
    g_syncQueue.push_back(&request);
  }
  if (g_wakeFd >= 0) {
    const uint64_t one = 1;
    while (::write(g_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  } else {
    QCoreApplication::postEvent(app, new QEvent(SyncEventType()));
  }
  std::unique_lock<std::mutex> l(g_syncLock);
  g_syncDone.wait(l, [&] { return request.Done; });
  if (request.Error) std::rethrow_exception(request.Error);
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

void ProcessMessagesExceptInput() {
  if (!QCoreApplication::instance()) return;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // The input held back here waits in the window system's queue, which some event dispatchers look at
  // again only when new events arrive: wake the loop, so its next turn delivers that input without more.
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) d->wakeUp();
}

void RunSynchronizedCalls() {
  if (IsMainThread()) RunSyncRequests();
}

void ShowEventException(const char16_t* Caption) noexcept {
  // The action it follows was answered: this is a retry failing again.
  if (UserActionAnswered()) return;
  try {
    try {
      throw;
    } catch (const std::exception& E) {
      ShowExceptionText(E.what(), Caption);
    } catch (...) {
      ShowExceptionText("Unknown error", Caption);
    }
  } catch (...) {
    // Not even the message could be made: the program goes on without it.
  }
}

// A paint short of memory is asked for again a while later (at once, a shortage that lasts would have it
// fail over and over, the processor busy). Any other failure is a fault of the paint, said once: a message
// over the window repaints it, which would fail and say it again.
void PaintException(QWidget* Window) noexcept {
  std::string fault;
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
    } catch (const EOutOfMemory&) {
    } catch (const std::exception& E) {
      fault = E.what();
    } catch (...) {
      fault = "Unknown error";
    }
  } catch (...) {
    fault = "Unknown error";
  }
  if (!fault.empty()) {
    static bool said = false;
    if (!said) {
      said = true;
      try {
        ShowExceptionText(fault.c_str(), nullptr);
      } catch (...) {
      }
    }
    return;
  }
  if (!Window || Window->property(kPaintAgain).toBool()) return;
  try {
    Window->setProperty(kPaintAgain, true);
    QTimer::singleShot(kPaintAgainMs, Window, [Window] {
      Window->setProperty(kPaintAgain, false);
      Window->update();
    });
  } catch (...) {
    // Not even that: the window is painted again at its next update.
    try {
      Window->setProperty(kPaintAgain, false);
    } catch (...) {
    }
  }
}

int RunApplication() { return QCoreApplication::instance() ? QCoreApplication::exec() : 0; }

void SetApplicationTitle(const char* Title) {
  if (QCoreApplication::instance()) QCoreApplication::setApplicationName(QString::fromUtf8(Title));
}

void SetProgramName(const char* Name) {
  if (QCoreApplication* app = QCoreApplication::instance())
    app->setProperty(kProgramNameProperty, QString::fromUtf8(Name));
}

std::u16string ProgramName() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return std::u16string();
  const QString named = app->property(kProgramNameProperty).toString();
  return (named.isEmpty() ? QCoreApplication::applicationName() : named).toStdU16String();
}
