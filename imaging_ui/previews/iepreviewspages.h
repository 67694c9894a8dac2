#pragma once
// The preview dialog's pages as data: each page's settings (kind, range, default) and the operation it
// runs on a processor. The dialog builds its controls from this table.
#include <cstdint>
#include <vector>

#include "imaging/proc/frame/iepreviews.h"
#include "platform/core/Colors.h"

class TDuvarEzProc;

enum TPreviewParamKind : uint8_t { ppkInt, ppkFloat, ppkBool, ppkChoice, ppkColor };

struct TPreviewParam {
  const char16_t* Name = u"";
  TPreviewParamKind Kind = ppkInt;
  double Min = 0, Max = 0, Default = 0;
  // Added to Default and Max: these shares of the picture's width and height (for positions and sizes).
  double DefaultW = 0, DefaultH = 0, MaxW = 0, MaxH = 0;
  int32_t Decimals = 0;
  std::vector<const char16_t*> Items;  // the choices of ppkChoice
};

// What an operation needs besides its settings.
struct TPreviewApplyContext {
  TColor RotateBackground = 0;
  TColor CropBackground = 0;
  bool Preview = false;  // the live result (a page may show something else there, as the spectrum)
};

using TPreviewApply = void (*)(TDuvarEzProc* Proc, const std::vector<double>& Values, const TPreviewApplyContext& Ctx);

struct TPreviewPage {
  TPreviewEffect Id;
  const char16_t* Caption;
  // True when the defaults change nothing: an untouched page is then not applied by OK.
  bool Neutral;
  std::vector<TPreviewParam> Params;
  TPreviewApply Apply;
};

// Every page but peAll, in declaration order.
const std::vector<TPreviewPage>& IEPreviewPages();
const TPreviewPage* IEFindPreviewPage(TPreviewEffect Id);
// The settings' ranges and defaults for a picture of W x H.
double IEPreviewParamMax(const TPreviewParam& P, int32_t W, int32_t H);
double IEPreviewParamDefault(const TPreviewParam& P, int32_t W, int32_t H);
// Clamped into the range and, for whole-number kinds, truncated.
double IEPreviewClamp(const TPreviewParam& P, double Value, int32_t W, int32_t H);
