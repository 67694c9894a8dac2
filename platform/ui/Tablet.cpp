/*
 * Reports pen events to a handler through a filter on the application object.
 * InstallTabletListener ties a filter to the form's widget and returns it as an opaque handle,
 * which the caller keeps for RemoveTabletListener. Pen events are narrowed to that widget and its
 * children, while proximity events are passed on wherever the pen is.
 */
#include "platform/ui/Tablet.h"

#include <QApplication>
#include <QPointer>
#include <QTabletEvent>

#include "platform/ui/ControlPeer.h"

namespace {
class TTabletFilter : public QObject {
 public:
  TTabletFilter(QWidget* Window, std::function<void(const TTabletEventInfo&)> Handler)
      : fWindow(Window), fHandler(std::move(Handler)) {}
  // Turns null when the widget is destroyed, so later pen events are dropped instead of reaching a
  // dead window.
  QPointer<QWidget> fWindow;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    switch (E->type()) {
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease: {
        auto* w = qobject_cast<QWidget*>(Watched);
        // isAncestorOf does not count the widget itself, hence the separate comparison.
        if (!w || !fWindow || (w != fWindow && !fWindow->isAncestorOf(w))) break;
        auto* t = static_cast<QTabletEvent*>(E);
        TTabletEventInfo i;
        i.Kind = E->type() == QEvent::TabletPress ? tekPress : E->type() == QEvent::TabletMove ? tekMove : tekRelease;
        i.Pressure = t->pressure();
        i.TangentialPressure = t->tangentialPressure();
        const QPoint g = t->globalPosition().toPoint();
        i.GlobalPos = TPoint{g.x(), g.y()};
        const Qt::MouseButtons b = t->buttons();
        // Left and middle held together give 1 | 4 = 5.
        i.Buttons = (b & Qt::LeftButton ? 1u : 0u) | (b & Qt::RightButton ? 2u : 0u) | (b & Qt::MiddleButton ? 4u : 0u);
        i.XTilt = t->xTilt();
        i.YTilt = t->yTilt();
        i.Rotation = t->rotation();
        fHandler(i);
        break;
      }
      case QEvent::TabletEnterProximity:
      case QEvent::TabletLeaveProximity: {
        if (Watched != QCoreApplication::instance()) break;
        TTabletEventInfo i;
        i.Kind = E->type() == QEvent::TabletEnterProximity ? tekEnterProximity : tekLeaveProximity;
        fHandler(i);
        break;
      }
      default:
        break;
    }
    // False lets the event go on to its receiver, also after the handler has seen it.
    return false;
  }

 private:
  std::function<void(const TTabletEventInfo&)> fHandler;
};
}  // namespace

TTabletListenerHandle InstallTabletListener(TCustomControl* Form, std::function<void(const TTabletEventInfo&)> Handler) {
  // An empty Handler is refused here because calling it later would throw.
  if (!QCoreApplication::instance() || !Form || !Handler) return nullptr;
  QWidget* w = IEControlWidget(Form);
  if (!w) return nullptr;
  // The filter has no parent, so it lives until RemoveTabletListener deletes it.
  auto* f = new TTabletFilter(w, std::move(Handler));
  // Tablet events of child widgets reach the application's filters too, so one filter sees them all.
  QCoreApplication::instance()->installEventFilter(f);
  return f;
}

void RemoveTabletListener(TTabletListenerHandle Handle) {
  if (!Handle) return;
  auto* f = static_cast<TTabletFilter*>(Handle);
  // The application may be gone already; the filter is still deleted, and its handle must not be
  // used again.
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(f);
  delete f;
}
