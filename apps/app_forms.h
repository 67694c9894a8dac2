#pragma once
// What the three programs' main windows declare alike: the Qt controls they hold by pointer (owned by
// the window's widget tree), the suite's widgets and components, the track bar's name, and the fit that
// follows the window's size.
#include <functional>
#include <utility>

#include "imaging/layers/ieview_intf.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TControlHost;
class TDuvarEzMView;
class THistogramBox;
class TOpenDuvarEzDialog;
class TSaveDuvarEzDialog;
class TscExPanel;

using TTrackBar = QSlider;

// A restored, maximised or resized window, or a panel closed or opened beside the view, shows the whole
// picture again, as a fit does; a zoom the user chose with the wheel, a zoom control or tool since the
// last fit is kept. The window fits through Fit(); the view's resize event is the keeper's.
class TViewFitKeeper {
 public:
  // FitNow is the window's own fit; the view's Fit with small pictures enlarged when none is given.
  void Attach(TDuvarEzView* View, std::function<void()> FitNow = {}) {
    fView = View;
    fFitNow = std::move(FitNow);
    View->OnResize = [this](TObject*) { Resized(); };
  }
  // Fits the picture and notes the zoom the fit gave.
  void Fit() {
    fFitting = true;
    try {
      if (fFitNow)
        fFitNow();
      else
        fView->Fit(true);
    } catch (...) {
      fFitting = false;
      throw;
    }
    fFitting = false;
    fFitZoom = fView->Zoom();
  }
  // Whether the view still stands at the last fit's zoom, as far as the last resize saw.
  bool Fitted() const { return fFitZoom >= 0; }

 private:
  void Resized() {
    if (fFitting || fFitZoom < 0) return;
    if (fView->Zoom() != fFitZoom) {
      fFitZoom = -1;
      return;
    }
    Fit();
  }
  TDuvarEzView* fView = nullptr;
  std::function<void()> fFitNow;
  double fFitZoom = -1;
  bool fFitting = false;
};
