#pragma once
// Settings objects of the editing view and its layers (scroll bars, mouse wheel, soft shadow), the
// scroll-bar calls of the view, and the zoom ladder of its zoom-in and zoom-out commands.
#include <cstdint>

#include "imaging/util/ietypes.h"
#include "platform/core/SysUtils.h"

class TIEScrollBarParams : public TObject {
 public:
  int32_t fLineStep = -1;  // -1 leaves the step to the view
  int32_t fPageStep = -1;
  bool fTracking = true;

  int32_t LineStep() const { return fLineStep; }
  void SetLineStep(int32_t v) { fLineStep = v; }
  int32_t PageStep() const { return fPageStep; }
  void SetPageStep(int32_t v) { fPageStep = v; }
  bool Tracking() const { return fTracking; }
  void SetTracking(bool v) { fTracking = v; }
};

enum TIEMouseWheelParamsAction { iemwNone, iemwVScroll, iemwZoom, iemwNavigate, iemwZoomView };
enum TIEMouseWheelParamsVariation { iemwAbsolute, iemwPercentage };
enum TIEMouseWheelParamsZoomPosition { iemwCenter, iemwMouse };

class TIEMouseWheelParams : public TObject {
 public:
  explicit TIEMouseWheelParams(TIEMouseWheelParamsAction DefaultAction) : fAction(DefaultAction) {}

  // Copies every field from another wheel settings object; any other source raises EConvertError.
  virtual void Assign(const TObject* Source);

  bool fInvertDirection = false;
  TIEMouseWheelParamsAction fAction;
  TIEMouseWheelParamsVariation fVariation = iemwPercentage;
  int32_t fValue = 8;
  TIEMouseWheelParamsZoomPosition fZoomPosition = iemwCenter;

  bool InvertDirection() const { return fInvertDirection; }
  void SetInvertDirection(bool v) { fInvertDirection = v; }
  TIEMouseWheelParamsAction Action() const { return fAction; }
  void SetAction(TIEMouseWheelParamsAction v) { fAction = v; }
  TIEMouseWheelParamsVariation Variation() const { return fVariation; }
  void SetVariation(TIEMouseWheelParamsVariation v) { fVariation = v; }
  int32_t Value() const { return fValue; }
  void SetValue(int32_t v) { fValue = v; }
  TIEMouseWheelParamsZoomPosition ZoomPosition() const { return fZoomPosition; }
  void SetZoomPosition(TIEMouseWheelParamsZoomPosition v) { fZoomPosition = v; }
};

// A layer's drop shadow.
class TIEVSoftShadow : public TObject {
 public:
  bool Enabled = false;
  double Radius = 3.0;
  int32_t OffsetX = 3;
  int32_t OffsetY = 3;
  int32_t Intensity = 100;
  TRGB ShadowColor{0, 0, 0};

  void Assign(const TIEVSoftShadow* Source);
};

// ---------------------------------------------------------------------------------------------------
// Scroll bars

// Scroll bar selectors and the parts of a scroll information record that a call sets.
constexpr int32_t SB_HORZ = 0;
constexpr int32_t SB_VERT = 1;
constexpr int32_t SB_CTL = 2;
constexpr int32_t SB_BOTH = 3;
constexpr uint32_t SIF_RANGE = 0x1;
constexpr uint32_t SIF_PAGE = 0x2;
constexpr uint32_t SIF_POS = 0x4;
constexpr uint32_t SIF_DISABLENOSCROLL = 0x8;
constexpr uint32_t SIF_TRACKPOS = 0x10;
constexpr uint32_t SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
// Arrow flags of IEEnableScrollBar.
constexpr uint32_t ESB_ENABLE_BOTH = 0x0;
constexpr uint32_t ESB_DISABLE_LTUP = 0x1;
constexpr uint32_t ESB_DISABLE_RTDN = 0x2;
constexpr uint32_t ESB_DISABLE_BOTH = 0x3;

struct TScrollInfo {
  uint32_t cbSize = 28;
  uint32_t fMask = 0;
  int32_t nMin = 0;
  int32_t nMax = 0;
  uint32_t nPage = 0;
  int32_t nPos = 0;
  int32_t nTrackPos = 0;
};

// The window side of the scroll-bar calls: the control that owns the scroll bars implements it.
// Flat says whether the caller asked for the flat look; a control may draw both alike.
class TIEScrollBarWindow {
 public:
  virtual ~TIEScrollBarWindow() = default;
  // Applies the parts of Info named by fMask; answers the bar's position afterwards.
  virtual int32_t SetScrollInfo(int32_t Bar, const TScrollInfo& Info, bool Redraw, bool Flat) = 0;
  virtual bool EnableScrollBar(uint32_t BarFlags, uint32_t Arrows, bool Flat) = 0;
  virtual bool ShowScrollBar(int32_t Bar, bool Show, bool Flat) = 0;
};

// Each call answers 0 or false when there is no window.
int32_t IESetScrollInfo(TIEScrollBarWindow* Window, int32_t Bar, const TScrollInfo& Info, bool Redraw, bool Flat);
int32_t IESetScrollBar(TIEScrollBarWindow* Window, int32_t Bar, int32_t Min, int32_t Max, int32_t Page,
                       int32_t Pos, bool Redraw, bool Flat);
bool IESetScrollRange(TIEScrollBarWindow* Window, int32_t Bar, int32_t Min, int32_t Max, bool Redraw, bool Flat);
int32_t IESetScrollPos(TIEScrollBarWindow* Window, int32_t Bar, int32_t Pos, bool Redraw, bool Flat);
bool IEEnableScrollBar(TIEScrollBarWindow* Window, uint32_t BarFlags, uint32_t Arrows, bool Flat);
bool IEShowScrollBar(TIEScrollBarWindow* Window, int32_t Bar, bool Show, bool Flat);

// ---------------------------------------------------------------------------------------------------
// Zoom ladder

// The next zoom (percent) in or out: steps of 5 below 26, of 25 below 300, of 100 above; zooming out
// below 6 gives 1. SnapZoom, when above 0 and lying strictly between the current zoom and the step,
// is answered instead.
double GetNextZoomValue(double CurrentZoom, bool ZoomIn, double SnapZoom);
