/*
 * Input range, gamma and output range are held per channel and turned into byte tables, which are
 * then applied to the pixels of a stored source bitmap. Pickers, the histogram stretch and the
 * setters change just the parameters; mapping rebuilds its tables from them before it touches a
 * pixel, so no separate refresh is needed. The input transfer tables are a second, independent set
 * that changes only when they are recalculated or loaded. Slider positions are by-products of
 * drawing, and they are saved in the record together with both sets of tables.
 */
#include "apps/tonevale/core/gmlevels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/SysUtils.h"

const char* const kLevelsHeaderErrorMsg = "because the file header data is not correct.";
const char* const kLevelsVersionErrorMsg = "because the file version is higher than this program supports.";
const char* const kLevelsDataErrorMsg = "because the file data is not valid.";

namespace {
uint8_t ClampByte(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

// Channel value a picker reads: 0 the largest of red, green and blue, 1-3 the colour, 4 alpha,
// 5 the smallest.
int ChannelValue(int c, TColor32 C) {
  const int r = RedComponent(C), g = GreenComponent(C), b = BlueComponent(C);
  switch (c) {
    case 0: return std::max({r, g, b});
    case 1: return r;
    case 2: return g;
    case 3: return b;
    case 4: return AlphaComponent(C);
    case 5: return std::min({r, g, b});
    default: return 0;
  }
}
}  // namespace

void TgmLevels::Init() {
  for (int c = 0; c < 5; ++c) ChannelReset(c);
}

void TgmLevels::ChannelReset(int AChannel) {
  if (!Valid(AChannel)) return;
  FGamma[AChannel] = 1.0;
  FLowInput[AChannel] = 0;
  FHighInput[AChannel] = 255;
  FLowOutput[AChannel] = 0;
  FHighOutput[AChannel] = 255;
}

// Each end moves inwards bin by bin and stops where the pixel share cut off is nearest to 0.6 %.
// With 1000 pixels and 2, 3 and 10 of them in bins 0, 1 and 2, the share is 0.5 % after bin 1 and
// would be 1.5 % after bin 2, which is further from 0.6 %, so the low input becomes 2.
void TgmLevels::StretchChannel(const TgmGimpHistogram& AHist, int c) {
  FGamma[c] = 1.0;
  FLowOutput[c] = 0;
  FHighOutput[c] = 255;
  const double Count = AHist.gimp_histogram_get_count(c, 0, 255);
  // An empty count would make the shares below divide by zero; the input range collapses to 0..0
  // instead.
  if (Count == 0) {
    FLowInput[c] = 0;
    FHighInput[c] = 0;
    return;
  }
  double s = 0;
  for (int i = 0; i < 255; ++i) {
    s += AHist.gimp_histogram_get_value(c, i);
    const double New = (s + AHist.gimp_histogram_get_value(c, i + 1)) / Count;
    if (std::fabs(New - 0.006) > std::fabs(s / Count - 0.006)) {
      FLowInput[c] = i + 1;
      break;
    }
  }
  s = 0;
  for (int i = 255; i > 0; --i) {
    s += AHist.gimp_histogram_get_value(c, i);
    const double New = (s + AHist.gimp_histogram_get_value(c, i - 1)) / Count;
    if (std::fabs(New - 0.006) > std::fabs(s / Count - 0.006)) {
      FHighInput[c] = i - 1;
      break;
    }
  }
}

void TgmLevels::Stretch(const TgmGimpHistogram* AHist, bool AIsColor) {
  if (!AHist) return;
  if (AIsColor) {
    // The value levels are applied after the colour levels in LUTFunc, so old value settings would
    // distort the freshly stretched colours.
    ChannelReset(0);
    for (int c = 1; c <= 3; ++c) StretchChannel(*AHist, c);
  } else {
    StretchChannel(*AHist, 0);
  }
}

void TgmLevels::AdjustByColors(int AChannel, TgmLevelsActivePicker AActivePicker, TColor32 AColor) {
  if (!Valid(AChannel)) return;
  switch (AActivePicker) {
    case lapBlack: FLowInput[AChannel] = ChannelValue(AChannel, AColor); break;
    case lapWhite: FHighInput[AChannel] = ChannelValue(AChannel, AColor); break;
    case lapGray: {
      // The gamma is chosen so that the picked channel value comes out at the colour's lightness.
      // For red 64, green 128 and blue 128 with input range 0..255, the lightness is 109 and red
      // gets ln(64/255) / ln(109/255), about 1.63; raising 64/255 to 1/1.63 gives back about
      // 109/255.
      const int Lightness = ClampByte(Round(0.30 * RedComponent(AColor) + 0.59 * GreenComponent(AColor) +
                                            0.11 * BlueComponent(AColor)));
      const int In = ChannelValue(AChannel, AColor);
      const int Range = FHighInput[AChannel] - FLowInput[AChannel];
      // An empty or inverted input range, or a value below the low input, has no usable logarithm,
      // so the gamma stays as it was.
      if (Range < 1 || In < FLowInput[AChannel]) return;
      const double Out = double(Lightness) / Range;
      if (Out <= 0) return;
      const double Inten = double(In - FLowInput[AChannel]) / Range;
      // A value equal to the low input gives Inten 0, and a lightness equal to Range gives a zero
      // divisor; both leave the gamma alone.
      if (Inten > 0 && std::log(Out) != 0) FGamma[AChannel] = ClampGamma(std::log(Inten) / std::log(Out));
      break;
    }
    case lapNone: break;
  }
}

// Fills the tables behind Input() from the input range and gamma; the output range plays no part.
// Map does not read them, so a caller that draws them must call this after changing the levels.
void TgmLevels::CalculateTransfers() {
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 256; ++j) {
      // Equal ends turn the ramp into a step once clamped: with both at 10, level 10 gives 0 and
      // level 11 gives 1.
      double v = FHighInput[i] != FLowInput[i]
                     ? double(j - FLowInput[i]) / double(FHighInput[i] - FLowInput[i])
                     : double(j - FLowInput[i]);
      v = std::clamp(v, 0.0, 1.0);
      if (v > 0 && FGamma[i] != 0) v = std::pow(v, 1.0 / FGamma[i]);
      // A full v of 1 passes in 255.5, which can round to 256; without the clamp the byte would
      // wrap to 0.
      FInput[i][j] = ClampByte(Round64(v * 255.0 + 0.5));
    }
  }
}

// The loop index walks from the channel's own levels to the value levels: with three tables,
// AChannel 2 (blue) starts at j = 3, drops by 3 to 0, then goes negative and ends. With one table
// it starts at 0 directly. For a low input of 51, a high input of 204 and gamma 2, 0.5 becomes
// 76.5 / 153 = 0.5 and then about 0.707.
double TgmLevels::LUTFunc(int NChannels, int AChannel, double AValue) const {
  if (!Valid(AChannel)) return AValue;
  double x = AValue;
  int j = NChannels > 2 ? AChannel + 1 : AChannel;
  while (j >= 0) {
    // In a two- or four-table setup the last channel is alpha, which must not pass through the
    // value levels.
    if (j == 0 && (NChannels == 2 || NChannels == 4) && AChannel == NChannels - 1) return x;
    if (j > 4) return x;
    x = 255.0 * x - FLowInput[j];
    if (FHighInput[j] != FLowInput[j]) x /= double(FHighInput[j] - FLowInput[j]);
    // Values below the low input are negative here, and pow of a negative base with a fractional
    // exponent is NaN, so the curve is mirrored around zero.
    if (FGamma[j] != 0) {
      if (x > 0)
        x = std::pow(x, 1.0 / FGamma[j]);
      else if (x < 0)
        x = -std::pow(-x, 1.0 / FGamma[j]);
    }
    // Both branches describe the same straight line; with outputs 255 and 0 it falls, so x = 0
    // gives 1 and x = 1 gives 0 after the division by 255.
    if (FHighOutput[j] >= FLowOutput[j])
      x = x * (FHighOutput[j] - FLowOutput[j]) + FLowOutput[j];
    else
      x = FLowOutput[j] - x * (FLowOutput[j] - FHighOutput[j]);
    x /= 255.0;
    j -= AChannel + 1;
  }
  return x;
}

TgmLevelsTool::TgmLevelsTool(const TBitmap32& ASourceBmp) : FSourceBmp(ASourceBmp) {}

// Copies tables, slider positions, levels and channel. The source bitmap, the active slider and
// picker and the last error remain this tool's own.
void TgmLevelsTool::Assign(const TgmLevelsTool& ALevelsTool) {
  if (&ALevelsTool == this) return;
  LUTSetup(3);
  FLUT = ALevelsTool.FLUT;
  std::memcpy(FSliderPos, ALevelsTool.FSliderPos, sizeof(FSliderPos));
  FLevels = ALevelsTool.FLevels;
  FChannel = ALevelsTool.FChannel;
}

// LUTFunc does not limit its result, so the clamp here is what cuts off levels outside the input
// range. With five tables, the last one starts beyond the stored channels and is an identity
// curve.
void TgmLevelsTool::LUTSetup(int NChannels) {
  NChannels = std::clamp(NChannels, 0, 5);
  FLUT.LUTs.assign(size_t(NChannels), std::vector<uint8_t>(256));
  for (int c = 0; c < NChannels; ++c)
    for (int i = 0; i < 256; ++i)
      FLUT.LUTs[size_t(c)][size_t(i)] =
          ClampByte(Round64(FLevels.LUTFunc(NChannels, c, i / 255.0) * 255.0 + 0.5));
}

void TgmLevelsTool::Map(TBitmap32& ADestBmp, TgmChannelSet AChannelSet) {
  LUTSetup(3);
  ADestBmp.SetSize(FSourceBmp.Width(), FSourceBmp.Height());
  const uint8_t* R = FLUT.LUTs[0].data();
  const uint8_t* G = FLUT.LUTs[1].data();
  const uint8_t* B = FLUT.LUTs[2].data();
  const bool Gray = AChannelSet.Contains(csGrayscale);
  const bool DoR = AChannelSet.Contains(csRed), DoG = AChannelSet.Contains(csGreen),
             DoB = AChannelSet.Contains(csBlue);
  const TColor32* s = FSourceBmp.Bits();
  TColor32* d = ADestBmp.Bits();
  const int64_t N = FSourceBmp.PixelCount();
  for (int64_t i = 0; i < N; ++i) {
    const TColor32 c = s[i];
    uint8_t r = RedComponent(c), g = GreenComponent(c), b = BlueComponent(c);
    if (Gray) {
      // Gray takes precedence over the colour flags and reads just the blue byte through the blue
      // table, so it expects a source whose three colours are equal.
      r = g = b = B[b];
    } else {
      if (DoR) r = R[r];
      if (DoG) g = G[g];
      if (DoB) b = B[b];
    }
    d[i] = Color32(r, g, b, AlphaComponent(c));
  }
}

// The matching value setting is neutralised first, because it would be applied on top of the
// colour levels set below. The pick affects channels 1 to 3 whichever channel is being edited.
void TgmLevelsTool::ColorPicked(TColor32 AColor) {
  switch (FActivePicker) {
    case lapBlack: FLevels.SetLowInput(0, 0); break;
    case lapGray: FLevels.SetGamma(0, 1.0); break;
    case lapWhite: FLevels.SetHighInput(0, 255); break;
    case lapNone: break;
  }
  for (int c = 1; c <= 3; ++c) FLevels.AdjustByColors(c, FActivePicker, AColor);
}

namespace {
constexpr TColor32 kSliderBlack = Color32(0, 0, 0);
constexpr TColor32 kSliderGray = Color32(128, 128, 128);
constexpr TColor32 kSliderWhite = Color32(255, 255, 255);

// A triangle with its tip at (x, 12), widening by one pixel every second row to the base at row 19.
void DrawSlider(TBitmap32& Canvas, int x, TColor32 Fill) {
  for (int k = 0; k <= 7; ++k) Canvas.HorzLineS(x - k / 2, 12 + k, x + k / 2, Fill);
  Canvas.LineS(x, 12, x - 3, 19, kSliderBlack);
  Canvas.LineS(x, 12, x + 3, 19, kSliderBlack);
  Canvas.HorzLineS(x - 3, 19, x + 4, kSliderBlack);
}

// Levels are spread over 256 steps, as in the colour bar: with width 256 and border 4, level 255
// lands at 259.
int SliderAt(int Level, int Width, int Border) { return Round(double(Level) * Width / 256.0) + Border; }
}  // namespace

void TgmLevelsTool::LevelsInputAreaExpose(TBitmap32& ACanvas, int ABorderSize) {
  const int w = ACanvas.Width() - 2 * ABorderSize;
  FSliderPos[0] = SliderAt(LevelsLowInput(), w, ABorderSize);
  FSliderPos[2] = SliderAt(LevelsHighInput(), w, ABorderSize);
  const double Delta = (FSliderPos[2] - FSliderPos[0]) / 2.0;
  const double Mid = FSliderPos[0] + Delta;
  const double G = LevelsGamma();
  // The middle slider follows the gamma logarithmically: gamma 1 puts it halfway, gamma 10 gives
  // -1 and places it on the low slider, and gamma 0.1 gives +1 and places it on the high one.
  const double LogTerm = G > 0 ? std::log10(1.0 / G) : 1.0;
  FSliderPos[1] = Round(LogTerm * Delta + Mid);
  DrawSlider(ACanvas, FSliderPos[0], kSliderBlack);
  DrawSlider(ACanvas, FSliderPos[1], kSliderGray);
  DrawSlider(ACanvas, FSliderPos[2], kSliderWhite);
}

void TgmLevelsTool::LevelsOutputAreaExpose(TBitmap32& ACanvas, int ABorderSize) {
  const int w = ACanvas.Width() - 2 * ABorderSize;
  FSliderPos[3] = SliderAt(LevelsLowOutput(), w, ABorderSize);
  FSliderPos[4] = SliderAt(LevelsHighOutput(), w, ABorderSize);
  DrawSlider(ACanvas, FSliderPos[3], kSliderBlack);
  DrawSlider(ACanvas, FSliderPos[4], kSliderWhite);
}

namespace {
constexpr uint32_t kGlvID = 0x474D4C56;  // "VLMG"
constexpr uint32_t kGlvVersion = 1;
// Bytes after the 8-byte header without lookup tables; each table adds 256.
constexpr int64_t kGlvBodyNoTables = 5 * 4 + 5 * 8 + 4 * 5 * 4 + 5 * 256 + 4;
constexpr int64_t kGlvMaxFile = 64 * 1024;

template <typename T>
T Get(const uint8_t*& p) {
  // Copying avoids misaligned reads, since the doubles of a record start 20 bytes after its
  // tables, not on a multiple of 8. The caller must have checked that enough bytes remain.
  T v;
  std::memcpy(&v, p, sizeof(T));
  p += sizeof(T);
  return v;
}
}  // namespace

bool TgmLevelsTool::LoadFromStream(TStream* AStream) {
  if (!AStream) return false;
  FDataErrorType = ldetNone;
  auto Fail = [this](TgmLevelsDataErrorType t, const std::string& Msg) {
    FDataErrorType = t;
    FOutputMsg = Msg;
    return false;
  };
  uint32_t ID = 0, Version = 0;
  if (!AStream->TryReadValue(ID) || !AStream->TryReadValue(Version))
    return Fail(ldetDataError, std::string("Cannot open the file,\n\r") + kLevelsDataErrorMsg);
  if (ID != kGlvID) return Fail(ldetIDError, std::string("Cannot open the file,\n\r") + kLevelsHeaderErrorMsg);
  if (Version > kGlvVersion)
    return Fail(ldetVersionError, std::string("Cannot open the file, \n\r") + kLevelsVersionErrorMsg);

  // The record does not store its number of tables; only the sizes written with none or with the
  // three the tool makes are accepted.
  const int64_t Body = AStream->Remaining();
  int Tables = -1;
  if (Body == kGlvBodyNoTables) Tables = 0;
  if (Body == kGlvBodyNoTables + 3 * 256) Tables = 3;
  if (Tables < 0) return Fail(ldetDataError, std::string("Cannot open the file,\n\r") + kLevelsDataErrorMsg);
  std::vector<uint8_t> Bytes(static_cast<size_t>(Body));
  AStream->ReadBuffer(Bytes.data(), Body);

  const uint8_t* p = Bytes.data();
  TgmGimpLut Lut;
  Lut.LUTs.assign(size_t(Tables), std::vector<uint8_t>(256));
  for (auto& t : Lut.LUTs) {
    std::memcpy(t.data(), p, 256);
    p += 256;
  }
  int Slider[5];
  double Gamma[5];
  int Points[4][5];
  for (int& s : Slider) s = Get<int32_t>(p);
  for (double& g : Gamma) g = Get<double>(p);
  // Checks are gathered while the fields are decoded into locals. A NaN gamma fails both
  // comparisons and is refused like one out of range.
  bool Ok = true;
  // A gamma the slider cannot show is not one this program writes.
  for (double g : Gamma) Ok = Ok && g >= kMinLevelsGamma && g <= kMaxLevelsGamma;
  for (auto& Row : Points)
    for (int& v : Row) {
      v = Get<int32_t>(p);
      Ok = Ok && v >= 0 && v <= 255;
    }
  uint8_t Input[5][256];
  std::memcpy(Input, p, sizeof(Input));
  p += sizeof(Input);
  const int Channel = Get<int32_t>(p);
  Ok = Ok && Channel >= 0 && Channel <= 4;
  if (!Ok) return Fail(ldetDataError, std::string("Cannot open the file,\n\r") + kLevelsDataErrorMsg);

  // From here on nothing can be refused, so the tool's state is replaced as a whole or not at all.
  FLUT = std::move(Lut);
  std::memcpy(FSliderPos, Slider, sizeof(Slider));
  for (int c = 0; c < 5; ++c) {
    FLevels.SetGamma(c, Gamma[c]);
    FLevels.SetLowInput(c, Points[0][c]);
    FLevels.SetHighInput(c, Points[1][c]);
    FLevels.SetLowOutput(c, Points[2][c]);
    FLevels.SetHighOutput(c, Points[3][c]);
    std::memcpy(FLevels.Input(c), Input[c], 256);
  }
  FChannel = Channel;
  return true;
}

// Field order and widths must match LoadFromStream, which works out the number of tables from the
// length alone. Building the record in memory first lets it go out in a single write.
void TgmLevelsTool::SaveToStream(TStream* AStream) const {
  if (!AStream) return;
  TMemoryStream m;
  m.WriteValue<uint32_t>(kGlvID);
  m.WriteValue<uint32_t>(kGlvVersion);
  for (const auto& t : FLUT.LUTs) m.WriteBuffer(t.data(), 256);
  for (int s : FSliderPos) m.WriteValue<int32_t>(s);
  for (int c = 0; c < 5; ++c) m.WriteValue<double>(FLevels.Gamma(c));
  for (int c = 0; c < 5; ++c) m.WriteValue<int32_t>(FLevels.LowInput(c));
  for (int c = 0; c < 5; ++c) m.WriteValue<int32_t>(FLevels.HighInput(c));
  for (int c = 0; c < 5; ++c) m.WriteValue<int32_t>(FLevels.LowOutput(c));
  for (int c = 0; c < 5; ++c) m.WriteValue<int32_t>(FLevels.HighOutput(c));
  for (int c = 0; c < 5; ++c) m.WriteBuffer(FLevels.Input(c), 256);
  m.WriteValue<int32_t>(FChannel);
  AStream->WriteBuffer(m.Memory(), m.Size());
}

bool TgmLevelsTool::LoadFromFile(const std::string& AFileName) {
  if (!FileExists(AFileName)) return false;
  TMemoryStream m;
  {
    TFileStream f(AFileName, fmOpenRead);
    // Larger files cannot be levels records; they are refused unread.
    if (f.Size() <= kGlvMaxFile) m.CopyFrom(f, 0);
  }
  // Copying leaves the position at the end, and the load reads from the current position.
  m.SetPosition(0);
  if (LoadFromStream(&m)) return true;
  // The stream's message is replaced by one that names the file, with the reason picked from the
  // error type.
  const char* Reason = FDataErrorType == ldetIDError        ? kLevelsHeaderErrorMsg
                       : FDataErrorType == ldetVersionError ? kLevelsVersionErrorMsg
                                                            : kLevelsDataErrorMsg;
  FOutputMsg = "Cannot open the file \"" + ExtractFileName(AFileName) + "\",\n\r" + Reason;
  return false;
}

void TgmLevelsTool::SaveToFile(const std::string& AFileName) const {
  const std::string Dir = ExtractFilePath(AFileName);
  if (Dir.empty() || !DirectoryExists(Dir)) return;
  std::string Name = AFileName;
  // The comparison is exact, so an extension in capitals is rewritten as well.
  if (ExtractFileExt(Name) != ".glv") Name = ChangeFileExt(Name, ".glv");
  TMemoryStream m;
  SaveToStream(&m);
  m.SaveToFile(Name);
}
