#pragma once
// Pixel formats, colour records, points, rectangles and the progress record shared by the whole library.
#include <cstdint>
#include <functional>

#include "platform/core/Colors.h"
#include "platform/core/Sets.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

enum TIEPixelFormat : uint8_t {
  ienull,
  ie1g,
  ie8p,
  ie8g,
  ie16g,
  ie24RGB,
  ie32f,
  ieCMYK,
  ie48RGB,
  ieCIELab,
  ie32RGB
};

#pragma pack(push, 1)
struct TRGB {
  uint8_t b, g, r;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
struct TRGBA {
  uint8_t b, g, r, a;
  friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
struct TRGB48 {
  uint16_t r, g, b;
  friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
struct TCMYK {
  uint8_t c, m, y, k;
  friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
struct TCIELab {
  uint8_t l;
  int8_t a, b;
  friend bool operator==(const TCIELab&, const TCIELab&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6 && sizeof(TCMYK) == 4 &&
              sizeof(TCIELab) == 3);

// Colour channels of an RGB pixel, and sets of them.
enum TIEChannel : uint8_t { iecRed, iecGreen, iecBlue };
using TIEChannels = TSet<TIEChannel, 8>;

struct TIE2DPoint {
  double X = 0, Y = 0;
  friend bool operator==(const TIE2DPoint&, const TIE2DPoint&) = default;
};

struct TIERectangle {
  int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const TIERectangle&, const TIERectangle&) = default;
};

using TIEProgressEvent = std::function<void(TObject* Sender, int per)>;

struct TProgressRec {
  TIEProgressEvent fOnProgress;
  TObject* Sender = nullptr;
  int32_t val = 0;
  int32_t tot = 0;
  double per1 = 0;
  double per2 = 0;
  bool* Aborting = nullptr;
};

// The per-row progress of the conversions: Trunc(100 / (h + 0.5) x (y + 1)) after row y of h.
inline void IEReportRowProgress(TProgressRec& Progress, int32_t y, int32_t h) {
  if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, Trunc(100.0 / (h + 0.5) * (y + 1)));
}
