/*
 * A histogram of each colour channel gives the levels at which the chosen shares of dark and
 * bright pixels are used up, and lookup tables stretch the range between them to 0..255. Both
 * Execute methods take the same path: find bounds, build tables, map the pixels in place. They
 * differ in whether the three channels get their own table or share one. A picture whose bounds
 * coincide in all three channels is left as it is.
 */
#include "apps/tonevale/core/gmlinearauto.h"

#include <algorithm>

#include "platform/core/SysUtils.h"

float TgmLinearAutoBase::ClampPercent(float Value) {
  if (Value < 0) return 0;
  if (!(Value <= 9.99f)) return 9.99f;  // also takes NaN to the top
  return Value;
}

// For 100000 pixels and 0.1 %, L is 100 and Low is the first level whose running count reaches it.
// A limit that rounds to 0, as with 400 pixels, is met at once and gives the end level, 0 or 255.
// The percentage cap keeps Low from passing High.
bool TgmLinearAutoBase::FindBounds(const TBitmap32& ABitmap, int Low[3], int High[3]) const {
  int64_t Hist[3][256] = {};
  const int64_t N = ABitmap.PixelCount();
  const int64_t L = Round64(double(N) * double(FShadowsClipPercent) * 0.01);
  const int64_t H = Round64(double(N) * double(FHighlightsClipPercent) * 0.01);
  const TColor32* p = ABitmap.Bits();
  for (int64_t i = 0; i < N; ++i) {
    const TColor32 c = p[i];
    ++Hist[0][RedComponent(c)];
    ++Hist[1][GreenComponent(c)];
    ++Hist[2][BlueComponent(c)];
  }
  bool AllFlat = true;
  for (int c = 0; c < 3; ++c) {
    Low[c] = 0;
    int64_t Sum = 0;
    for (int v = 0; v < 256; ++v) {
      Sum += Hist[c][v];
      if (Sum >= L) {
        Low[c] = v;
        break;
      }
    }
    High[c] = 0;
    Sum = 0;
    for (int v = 255; v >= 0; --v) {
      Sum += Hist[c][v];
      if (Sum >= H) {
        High[c] = v;
        break;
      }
    }
    if (Low[c] != High[c]) AllFlat = false;
  }
  return !AllFlat;
}

void TgmLinearAutoBase::MapChannels(TBitmap32& ABitmap, const uint8_t* R, const uint8_t* G,
                                    const uint8_t* B) {
  TColor32* p = ABitmap.Bits();
  const int64_t N = ABitmap.PixelCount();
  for (int64_t i = 0; i < N; ++i) {
    const TColor32 c = p[i];
    p[i] = (c & 0xFF000000u) | (TColor32(R[RedComponent(c)]) << 16) |
           (TColor32(G[GreenComponent(c)]) << 8) | B[BlueComponent(c)];
  }
}

namespace {
// The stretch of lo..hi onto 0..255; levels at or below lo give 0 and above hi give 255.
void BuildStretch(uint8_t* Table, int Lo, int Hi) {
  // With Lo 50 and Hi 200, level 100 becomes 50 / 150 * 255 = 85. Equal bounds do not reach the
  // division, as one of the first two tests takes each level.
  for (int v = 0; v < 256; ++v) {
    if (v <= Lo)
      Table[v] = 0;
    else if (v >= Hi)
      Table[v] = 255;
    else
      Table[v] = uint8_t(std::min(255, Round(double(v - Lo) / double(Hi - Lo) * 255.0)));
  }
}
}  // namespace

void TgmLinearAutoLevel::Execute(TBitmap32* ABitmap) const {
  if (!ABitmap || ABitmap->Empty()) return;
  int Low[3], High[3];
  if (!FindBounds(*ABitmap, Low, High)) return;
  uint8_t Tables[3][256];
  for (int c = 0; c < 3; ++c) BuildStretch(Tables[c], Low[c], High[c]);
  MapChannels(*ABitmap, Tables[0], Tables[1], Tables[2]);
}

void TgmLinearAutoContrast::Execute(TBitmap32* ABitmap) const {
  if (!ABitmap || ABitmap->Empty()) return;
  int Low[3], High[3];
  if (!FindBounds(*ABitmap, Low, High)) return;
  // The widest range over the channels is used: lows 10, 20, 30 and highs 200, 220, 240 give
  // 10..240, so no channel is clipped more than its own bounds allow.
  const int Lo = std::min({Low[0], Low[1], Low[2]});
  const int Hi = std::max({High[0], High[1], High[2]});
  uint8_t Table[256];
  BuildStretch(Table, Lo, Hi);
  MapChannels(*ABitmap, Table, Table, Table);
}
