#pragma once
// Linear stretches of a 32-bit picture after clipping a small share of its darkest and brightest
// pixels: per channel (auto level, which also removes colour casts) or with one range for the three
// channels (auto contrast, which keeps the colour balance). Alpha is never changed.
#include "apps/tonevale/core/gr32.h"

// The two clip percentages shared by both stretches; writes clamp to 0..9.99.
class TgmLinearAutoBase {
 public:
  float ShadowsClipPercent() const { return FShadowsClipPercent; }
  float HighlightsClipPercent() const { return FHighlightsClipPercent; }
  void SetShadowsClipPercent(float Value) { FShadowsClipPercent = ClampPercent(Value); }
  void SetHighlightsClipPercent(float Value) { FHighlightsClipPercent = ClampPercent(Value); }

 protected:
  // Per channel (red, green, blue) the clipped low and high levels; false when low equals high in
  // every channel, so there is nothing to stretch.
  bool FindBounds(const TBitmap32& ABitmap, int Low[3], int High[3]) const;
  static void MapChannels(TBitmap32& ABitmap, const uint8_t* R, const uint8_t* G, const uint8_t* B);

 private:
  static float ClampPercent(float Value);
  float FShadowsClipPercent = 0.1f;
  float FHighlightsClipPercent = 0.1f;
};

class TgmLinearAutoLevel : public TgmLinearAutoBase {
 public:
  // In place; nothing for an absent or empty bitmap.
  void Execute(TBitmap32* ABitmap) const;
};

class TgmLinearAutoContrast : public TgmLinearAutoBase {
 public:
  void Execute(TBitmap32* ABitmap) const;
};
