#pragma once
// Colour-cast corrections: white balance by three channel coefficients (given, grey world, near-white
// pixels, one reference pixel), per-channel gain and offset, histogram matching towards a template,
// recolouring or making transparent the magic wand's area, and colourising with one hue.
//
// Channel arrays are in the pixel's memory order: blue, green, red for ie24RGB (red, green, blue words for
// ie48RGB where a routine says so). Empty pictures are left unchanged.
#include <array>
#include <cstdint>

#include "imaging/util/ietypes.h"

class TIEBitmap;
class TObject;

// Blue, green, red factors.
using TIECoefficients = std::array<double, 3>;
using TIEChannelLimits = std::array<int32_t, 3>;

// Every ie24RGB channel value v becomes clamped Trunc(v x coeff[channel]); a NaN factor maps to 0.
void IEApplyCoefficients(TIEBitmap* bitmap, const TIECoefficients& coeff, const TIEProgressEvent& fOnProgress = {},
                         TObject* Sender = nullptr);
// Smallest and largest sample of each channel of an ie24RGB or ie48RGB picture, in memory order; other
// formats (and empty pictures) answer min 65535, max 0.
void IEGetMinMax(TIEBitmap* bitmap, TIEChannelLimits& min, TIEChannelLimits& max);
// Scales each channel so that its mean reaches the largest channel mean.
void IEWhiteBalance_grayworld(TIEBitmap* bitmap, const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);
// True for the hue bands (0..1 scale) that are not trusted as white: 0.01..0.04, 0.35..0.5, 0.57..0.59.
bool ToRemove(double h);
// Mean blue, green, red of the light (l > 0.7), unsaturated (s < 0.3) pixels outside the hue bands; 255
// each when there is none.
void IEGetAverageWhites(TIEBitmap* bitmap, std::array<double, 3>& wavg);
// Scales the channels so that the mean near-white colour becomes white.
void IEWhiteBalance_2(TIEBitmap* bitmap, const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);
// Scales the channels so that the pixel at (white_x, white_y) reaches each channel's maximum; a point
// outside the picture changes nothing.
void IEWhiteBalance_3(TIEBitmap* bitmap, int32_t white_x, int32_t white_y, const TIEProgressEvent& fOnProgress = {},
                      TObject* Sender = nullptr);
// Stretches each channel of an ie24RGB or ie48RGB picture from its min..max to the full range; a channel
// whose minimum equals its maximum keeps its values.
void IEAdjustGainOffset(TIEBitmap* bitmap, const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);

// Reshapes one channel (0 blue, 1 green, 2 red, in both ie24RGB and ie48RGB) towards the desired 256-bin
// histogram of desiredHistPixelsCount samples; ie48RGB words are binned by word div 256 and written as
// multiples of 257. Other formats, empty pictures, a channel outside 0..2 or a count <= 0 change nothing.
void IEHistogramSpecification(TIEBitmap* image, int32_t channel, const int32_t* desiredHistogram,
                              int32_t desiredHistPixelsCount);
// Gives targetimage the channel distributions of the ie24RGB templateimage.
void IEAdjustColors(TIEBitmap* templateimage, TIEBitmap* targetimage);

// Paints newColor over the magic wand's area around (x, y) (tolerance per channel). ie24RGB.
void IECastColor(TIEBitmap* Bitmap, int32_t x, int32_t y, TRGB newColor, int32_t tolerance,
                 const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);
// Writes newAlpha into the alpha channel (made opaque first when missing) over the magic wand's area.
void IECastAlpha(TIEBitmap* Bitmap, int32_t x, int32_t y, int32_t newAlpha, int32_t tolerance,
                 const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);
// Tints with one hue (degrees) and saturation (0..99); the value comes from the grey level (settings'
// coefficients) times luminosity. ie8p (palette) or ie24RGB.
void IEColorize(TIEBitmap* bitmap, int32_t hue, int32_t saturation, double luminosity,
                const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);
