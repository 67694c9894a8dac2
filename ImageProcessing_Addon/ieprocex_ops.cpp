// The filter component's convenience methods: each runs one catalogue filter with the given values.
#include <initializer_list>
#include <memory>
#include <utility>

#include "ImageProcessing_Addon/filtercatalogue.h"
#include "ImageProcessing_Addon/ieprocex.h"

namespace {

using TParamValues = std::initializer_list<std::pair<const char16_t*, TIEFilterValue>>;

// Integers and Booleans go in as such, fractions as doubles.
template <typename TFilter>
void ApplyWith(TIEProc_EX* proc, TParamValues values) {
  // The filter exists only for this one call. Process_Apply gets a raw pointer to it, and the
  // unique_ptr destroys it on return or when an exception passes through, so that pointer must not
  // be kept afterwards.
  auto f = std::make_unique<TFilter>();
  // Settings are found by name, so a parameter missing from the list keeps the value the filter
  // was constructed with. A key here has to match the name the filter itself uses; the compiler
  // cannot check it.
  for (const auto& [name, value] : values) f->SetParamValue(name, value);
  // Every convenience call is an apply of its own, so two calls in a row are two undo steps under
  // AutoUndo. To get a single step, put the filters in a chain and apply that.
  proc->Process_Apply(f.get());
}

}  // namespace

// The cast brings the long double down to double, the type in which fractions are handed to a
// filter; any extra precision is dropped here.
void TIEProc_EX::Contrast(long double vv) {
  ApplyWith<TIEProc_EX_Filter_IE_Contrast>(this, {{u"AMOUNT", double(vv)}});
}

void TIEProc_EX::Contrast2(double Amount) { ApplyWith<TIEProc_EX_Filter_IE_Contrast2>(this, {{u"AMOUNT", Amount}}); }

void TIEProc_EX::Contrast3(int32_t Change, int32_t Midpoint, bool DoRed, bool DoGreen, bool DoBlue) {
  ApplyWith<TIEProc_EX_Filter_IE_Contrast3>(
      this, {{u"CHANGE", Change}, {u"MIDPOINT", Midpoint}, {u"DORED", DoRed}, {u"DOGREEN", DoGreen}, {u"DOBLUE", DoBlue}});
}

// The channel set is split into three Booleans, because the filter takes one flag per colour. A
// set holding only iecRed gives DORED true and the other two false; an empty set gives three false
// flags.
void TIEProc_EX::GammaCorrect(double Gamma, TIEChannels Channel) {
  ApplyWith<TIEProc_EX_Filter_IE_GammaCorrect>(this, {{u"GAMMA", Gamma},
                                                      {u"DORED", Channel.Contains(iecRed)},
                                                      {u"DOGREEN", Channel.Contains(iecGreen)},
                                                      {u"DOBLUE", Channel.Contains(iecBlue)}});
}

void TIEProc_EX::UnsharpMask(double Radius, double Amount, double Threshold) {
  ApplyWith<TIEProc_EX_Filter_IE_UnsharpMask>(this,
                                              {{u"RADIUS", Radius}, {u"AMOUNT", Amount}, {u"THRESHOLD", Threshold}});
}

// With an empty list the loop in ApplyWith does nothing, and the filter runs with its constructed
// settings.
void TIEProc_EX::WhiteBalance_AutoWhite() { ApplyWith<TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite>(this, {}); }

void TIEProc_EX::WhiteBalance_coef(double Red, double Green, double Blue) {
  ApplyWith<TIEProc_EX_Filter_IE_WhiteBalance_coef>(this, {{u"RED", Red}, {u"GREEN", Green}, {u"BLUE", Blue}});
}

void TIEProc_EX::WhiteBalance_GrayWorld() { ApplyWith<TIEProc_EX_Filter_IE_WhiteBalance_Grayworld>(this, {}); }

void TIEProc_EX::WhiteBalance_WhiteAt(int32_t WhiteX, int32_t WhiteY) {
  ApplyWith<TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt>(this, {{u"WHITEX", WhiteX}, {u"WHITEY", WhiteY}});
}

// These keys are in mixed case, unlike the capitals used by the other methods. Keep the spelling
// in step with the filter's own parameter names.
void TIEProc_EX::HSLvar(int32_t oHue, int32_t oSat, int32_t oLum) {
  ApplyWith<TIEProc_EX_Filter_IE_HSLVar>(this, {{u"Hue", oHue}, {u"Sat", oSat}, {u"Lum", oLum}});
}

// The third key is VALUE in full, not a short form like the Hue and Sat beside it, so the list
// cannot be derived from HSLvar by changing one letter.
void TIEProc_EX::HSVvar(int32_t oHue, int32_t oSat, int32_t oVal) {
  ApplyWith<TIEProc_EX_Filter_IE_HSVVar>(this, {{u"Hue", oHue}, {u"Sat", oSat}, {u"VALUE", oVal}});
}

void TIEProc_EX::Intensity(int32_t LoLimit, int32_t HiLimit, int32_t Change, bool UseAverageRGB, bool DoRed,
                           bool DoGreen, bool DoBlue) {
  ApplyWith<TIEProc_EX_Filter_IE_Intensity>(this, {{u"LOLIMIT", LoLimit},
                                                   {u"HILIMIT", HiLimit},
                                                   {u"CHANGE", Change},
                                                   {u"USEAVERAGERGB", UseAverageRGB},
                                                   {u"DORED", DoRed},
                                                   {u"DOGREEN", DoGreen},
                                                   {u"DOBLUE", DoBlue}});
}

void TIEProc_EX::IntensityRGBAll(int32_t r, int32_t g, int32_t b) {
  ApplyWith<TIEProc_EX_Filter_IE_IntensityRGBAll>(
      this, {{u"INTENSITYRED", r}, {u"INTENSITYGREEN", g}, {u"INTENSITYBLUE", b}});
}

void TIEProc_EX::Negative() { ApplyWith<TIEProc_EX_Filter_IE_Negative>(this, {}); }

// Saturation travels under the short key SAT here, while AutoDuvarEzhance3 uses SATURATION; the
// two keys belong to different filters and are not interchangeable.
void TIEProc_EX::AdjustBrightnessContrastSaturation(int32_t Brightness, int32_t Contrast, int32_t Saturation) {
  ApplyWith<TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation>(
      this, {{u"BRIGHTNESS", Brightness}, {u"CONTRAST", Contrast}, {u"SAT", Saturation}});
}

// The list names LUM first although Saturation is the first argument. Pairing by name keeps the
// values right, but a caller who swaps the two doubles gets no compiler error.
void TIEProc_EX::AdjustLumSatHistogram(double Saturation, double Luminance) {
  ApplyWith<TIEProc_EX_Filter_IE_AdjustLumSatHistogram>(this, {{u"LUM", Luminance}, {u"SAT", Saturation}});
}

void TIEProc_EX::AdjustSaturation(int32_t Amount) {
  ApplyWith<TIEProc_EX_Filter_IE_AdjustSaturation>(this, {{u"AMOUNT", Amount}});
}

// The value goes in under AMOUNT, as in AdjustSaturation and AdjustTint, and as an integer,
// whereas Contrast and Contrast2 send their AMOUNT as a double.
void TIEProc_EX::AdjustTemperature(int32_t temperature) {
  ApplyWith<TIEProc_EX_Filter_IE_AdjustTemperature>(this, {{u"AMOUNT", temperature}});
}

void TIEProc_EX::AdjustTint(int32_t Amount) { ApplyWith<TIEProc_EX_Filter_IE_AdjustTint>(this, {{u"AMOUNT", Amount}}); }

void TIEProc_EX::AutoDuvarEzhance1(int32_t SubsampledSize, int32_t Slope, int32_t Cut, int32_t Neighbour) {
  ApplyWith<TIEProc_EX_Filter_IE_AutoDuvarEzhance1>(
      this, {{u"SUBSAMPLEDSIZE", SubsampledSize}, {u"SLOPE", Slope}, {u"CUT", Cut}, {u"NEIGHBOUR", Neighbour}});
}

// The list mixes three kinds of value: Variance goes in as a double, Luminance as a Boolean and
// the rest as integers. Changing an argument's type here also changes the kind of value the filter
// receives.
void TIEProc_EX::AutoDuvarEzhance2(int32_t ScaleCount, int32_t ScaleCurve, double Variance, int32_t ScaleHigh,
                                   bool Luminance) {
  ApplyWith<TIEProc_EX_Filter_IE_AutoDuvarEzhance2>(this, {{u"SCALECOUNT", ScaleCount},
                                                           {u"SCALECURVE", ScaleCurve},
                                                           {u"VARIANCE", Variance},
                                                           {u"SCALEHIGH", ScaleHigh},
                                                           {u"LUMINANCE", Luminance}});
}

void TIEProc_EX::AutoDuvarEzhance3(double Gamma, int32_t Saturation) {
  ApplyWith<TIEProc_EX_Filter_IE_AutoDuvarEzhance3>(this, {{u"GAMMA", Gamma}, {u"SATURATION", Saturation}});
}

// Inside this body Intensity means the argument, which hides the method of the same name.
void TIEProc_EX::AutoSharp(int32_t Intensity, double rate) {
  ApplyWith<TIEProc_EX_Filter_IE_AutoSharp>(this, {{u"INTENSITY", Intensity}, {u"RATE", rate}});
}

void TIEProc_EX::Blur(double radius) { ApplyWith<TIEProc_EX_Filter_IE_Blur>(this, {{u"RADIUS", radius}}); }
