#pragma once
// Levels after the model of the GIMP levels tool: per channel (0 value, 1 red, 2 green, 3 blue,
// 4 alpha) an input range, a gamma and an output range, turned into lookup tables for a TBitmap32;
// and the tool that maps a source bitmap, follows the pickers and sliders and keeps the ".glv" file.
#include <memory>
#include <string>
#include <vector>

#include "apps/tonevale/core/gmgimphistogram.h"
#include "apps/tonevale/core/gr32.h"
#include "platform/core/Sets.h"
#include "platform/core/Streams.h"

// The gamma range of the levels: the slider between the black and white points spans exactly this.
constexpr double kMinLevelsGamma = 0.1;
constexpr double kMaxLevelsGamma = 10.0;
// A gamma within that range (NaN becomes 1.0).
inline double ClampGamma(double v) {
  if (!(v == v)) return 1.0;
  return v < kMinLevelsGamma ? kMinLevelsGamma : v > kMaxLevelsGamma ? kMaxLevelsGamma : v;
}

enum TgmLevelsActivePicker { lapNone, lapBlack, lapGray, lapWhite };
enum TgmLevelsDataErrorType { ldetNone, ldetIDError, ldetVersionError, ldetDataError };
enum TgmChannelSelector { csRed, csGreen, csBlue, csGrayscale, csAlpha };
using TgmChannelSet = TSet<TgmChannelSelector, 8>;

class TgmLevels {
 public:
  TgmLevels() { Init(); }

  void Init();
  void ChannelReset(int AChannel);
  // Automatic levels: about 0.6 % of the pixels fall outside the new input range at each end.
  void Stretch(const TgmGimpHistogram* AHist, bool AIsColor);
  void AdjustByColors(int AChannel, TgmLevelsActivePicker AActivePicker, TColor32 AColor);
  void CalculateTransfers();
  // x in 0..1; for a colour channel the channel's own levels, then the value levels.
  double LUTFunc(int NChannels, int AChannel, double AValue) const;

  // A channel outside 0..4 reads gamma 1.0 or 0 and writes nothing.
  double Gamma(int c) const { return Valid(c) ? FGamma[c] : 1.0; }
  int LowInput(int c) const { return Valid(c) ? FLowInput[c] : 0; }
  int HighInput(int c) const { return Valid(c) ? FHighInput[c] : 0; }
  int LowOutput(int c) const { return Valid(c) ? FLowOutput[c] : 0; }
  int HighOutput(int c) const { return Valid(c) ? FHighOutput[c] : 0; }
  // Held to kMinLevelsGamma..kMaxLevelsGamma, the range the gamma slider and its field can show.
  void SetGamma(int c, double v) {
    if (Valid(c)) FGamma[c] = ClampGamma(v);
  }
  void SetLowInput(int c, int v) {
    if (Valid(c)) FLowInput[c] = v;
  }
  void SetHighInput(int c, int v) {
    if (Valid(c)) FHighInput[c] = v;
  }
  void SetLowOutput(int c, int v) {
    if (Valid(c)) FLowOutput[c] = v;
  }
  void SetHighOutput(int c, int v) {
    if (Valid(c)) FHighOutput[c] = v;
  }
  // The input transfer table of a channel (0..4), for drawing.
  uint8_t* Input(int c) { return FInput[c]; }
  const uint8_t* Input(int c) const { return FInput[c]; }

 private:
  static bool Valid(int c) { return c >= 0 && c <= 4; }
  void StretchChannel(const TgmGimpHistogram& AHist, int c);

  double FGamma[5];
  int FLowInput[5];
  int FHighInput[5];
  int FLowOutput[5];
  int FHighOutput[5];
  uint8_t FInput[5][256] = {};
};

// The lookup tables Map uses.
struct TgmGimpLut {
  std::vector<std::vector<uint8_t>> LUTs;
  int NChannels() const { return int(LUTs.size()); }
};

class TgmLevelsTool {
 public:
  // Keeps a copy of the source.
  explicit TgmLevelsTool(const TBitmap32& ASourceBmp);

  void Assign(const TgmLevelsTool& ALevelsTool);
  void LUTSetup(int NChannels);
  // Gives ADestBmp the source's size and fills it with the mapped source; alpha is copied.
  void Map(TBitmap32& ADestBmp, TgmChannelSet AChannelSet);
  void Reset() { FLevels.Init(); }
  void LevelsCalculateTransfers() { FLevels.CalculateTransfers(); }
  void LevelsChannelReset() { FLevels.ChannelReset(FChannel); }
  void LevelsStretch(const TgmGimpHistogram* AHist) { FLevels.Stretch(AHist, FColored); }
  void ColorPicked(TColor32 AColor);
  // Draw the slider triangles under the bars (rows 12 to 19) and store their positions.
  void LevelsInputAreaExpose(TBitmap32& ACanvas, int ABorderSize);
  void LevelsOutputAreaExpose(TBitmap32& ACanvas, int ABorderSize);

  // The ".glv" record. A load answers false with DataErrorType and OutputMsg set and the tool
  // unchanged when the record is not one this program writes.
  bool LoadFromStream(TStream* AStream);
  void SaveToStream(TStream* AStream) const;
  bool LoadFromFile(const std::string& AFileName);
  // Only into an existing folder; the extension becomes ".glv".
  void SaveToFile(const std::string& AFileName) const;

  const TgmGimpLut& LUT() const { return FLUT; }
  bool IsColored() const { return FColored; }
  int Channel() const { return FChannel; }
  void SetChannel(int c) { FChannel = c; }
  const TBitmap32& SourceBitmap() const { return FSourceBmp; }
  int ActiveSlider() const { return FActiveSlider; }
  void SetActiveSlider(int s) { FActiveSlider = s; }
  TgmLevelsActivePicker ActivePicker() const { return FActivePicker; }
  void SetActivePicker(TgmLevelsActivePicker p) { FActivePicker = p; }
  TgmLevels& Levels() { return FLevels; }
  const TgmLevels& Levels() const { return FLevels; }
  int SliderPos(int i) const { return i >= 0 && i < 5 ? FSliderPos[i] : 0; }
  void SetSliderPos(int i, int v) {
    if (i >= 0 && i < 5) FSliderPos[i] = v;
  }
  const std::string& OutputMsg() const { return FOutputMsg; }
  TgmLevelsDataErrorType DataErrorType() const { return FDataErrorType; }

  double LevelsGamma() const { return FLevels.Gamma(FChannel); }
  int LevelsLowInput() const { return FLevels.LowInput(FChannel); }
  int LevelsHighInput() const { return FLevels.HighInput(FChannel); }
  int LevelsLowOutput() const { return FLevels.LowOutput(FChannel); }
  int LevelsHighOutput() const { return FLevels.HighOutput(FChannel); }
  void SetLevelsGamma(double v) { FLevels.SetGamma(FChannel, v); }
  void SetLevelsLowInput(int v) { FLevels.SetLowInput(FChannel, v); }
  void SetLevelsHighInput(int v) { FLevels.SetHighInput(FChannel, v); }
  void SetLevelsLowOutput(int v) { FLevels.SetLowOutput(FChannel, v); }
  void SetLevelsHighOutput(int v) { FLevels.SetHighOutput(FChannel, v); }

 private:
  TgmGimpLut FLUT;
  bool FColored = true;
  int FChannel = 0;
  TBitmap32 FSourceBmp;
  int FActiveSlider = 0;
  TgmLevelsActivePicker FActivePicker = lapNone;
  TgmLevels FLevels;
  int FSliderPos[5] = {};
  std::string FOutputMsg;
  TgmLevelsDataErrorType FDataErrorType = ldetNone;
};

// The ".glv" messages of a failed stream load.
extern const char* const kLevelsHeaderErrorMsg;
extern const char* const kLevelsVersionErrorMsg;
extern const char* const kLevelsDataErrorMsg;
