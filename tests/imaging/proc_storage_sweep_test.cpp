// Every operation of the processing component gives the same bytes on a picture kept in a temporary file
// as on the same picture in memory. With the minimum file size at 0 the operations' own work copies lie
// in temporary files too, so a row address that did not outlive the next row taken shows up here.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "imaging/bitmap_test_util.h"
#include "imaging/proc_test_util.h"
#include "platform/core/Colors.h"
#include "platform/core/Random.h"

namespace {

// Runs a table of named processor calls twice each, first with pictures in memory and then in
// temporary files, and compares the results. RunOn changes the global minimum file size, builds a
// fresh picture, seeds the random generator and only then runs the operation, because the
// picture's storage follows from the setting. Bytes flattens the outcome into one vector that
// leaves out what is not picture content. The in-memory run is the reference, so the test shows
// that both kinds of storage agree, not that an operation's result is right.
struct TSweepOp {
  const char* Name;
  // Gets the processor already bound to its picture; anything else an operation needs is made
  // inside the callable, while RunOn's storage setting is in force.
  std::function<void(TDuvarEzProc&)> Run;
};

// A picture with an alpha channel that varies, so the operations that read it have work to do.
std::unique_ptr<TIEBitmap> Picture() {
  // With a width of 67 a row does not fill whole bytes once it is reduced to one bit per pixel: 67
  // bits take 9 bytes, the last holding 3 pixels.
  auto b = Make24(67, 45, [](int x, int y) {
    // Squared distance from (30, 20), so the test against 40 gives a disc of radius about 6.3:
    // (36, 20) has 36 and is red, (37, 20) has 49 and is not.
    const int d = (x - 30) * (x - 30) + (y - 20) * (y - 20);
    if (d < 40) return Rgb(200, 30, 40);  // a red spot for the red-eye pass
    return Rgb((x * 53 + y * 7) % 256, (x * 31 + y * 90) % 256, (x * 97 + y) % 256);
  });
  // The first five columns are fully transparent. From column 5 on the values run from 133 at (5,
  // 0) to 238 at (66, 44), so both zero and partial alpha occur.
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x) b->GetAlphaChannel()->SetPixels_ie8(x, y, uint8_t(x < 5 ? 0 : 128 + (x + y) % 128));
  return b;
}

// A second picture for the operations that draw one picture onto another.
std::unique_ptr<TIEBitmap> Other(int w, int h) {
  // Depends on the coordinates alone, so the memory run and the file run draw the same second
  // picture.
  return Make24(w, h, [](int x, int y) { return Rgb((x * 11) % 256, (y * 13) % 256, ((x + y) * 7) % 256); });
}

// The meaningful bytes of every row (padding left out) and of the alpha channel, with size and format.
std::vector<uint8_t> Bytes(TIEBitmap& b) {
  std::vector<uint8_t> r;
  // Appends the value as four bytes, lowest first: a width of 67 becomes 67, 0, 0, 0.
  const auto put32 = [&](int32_t v) { for (int i = 0; i < 4; ++i) r.push_back(uint8_t(v >> (8 * i))); };
  // Size and format lead the vector, so two results with equal pixel bytes but different
  // dimensions, such as 50 x 31 and 31 x 50, still compare as different.
  put32(b.Width());
  put32(b.Height());
  put32(b.PixelFormat());
  // Rounds the row up to whole bytes: 67 pixels give 201 bytes at 24 bits and 9 bytes at 1 bit.
  const size_t bits = size_t(b.Width()) * size_t(b.BitCount()), n = (bits + 7) / 8;
  // The bits after the last pixel of a 1-bit row are nobody's.
  const uint8_t lastMask = bits % 8 ? uint8_t(0xFF << (8 - bits % 8)) : 0xFF;
  for (int32_t y = 0; y < b.Height(); ++y) {
    // The row is copied out before the next one is requested, so no row address is relied on after
    // a later GetScanLine call.
    const uint8_t* s = static_cast<const uint8_t*>(b.GetScanLine(y));
    r.insert(r.end(), s, s + n);
    // Clears the unused low bits of the row's last byte; 67 one-bit pixels leave 3 used bits and a
    // mask of 0xE0. With an empty row, back() would be a byte written earlier, hence the check on
    // n.
    if (n) r.back() &= lastMask;
  }
  // An alpha channel present in only one of the two results makes the vectors differ in length,
  // which the size check in the test reports. Its rows count one byte per pixel.
  if (b.HasAlphaChannel()) {
    TIEBitmap* a = b.AlphaChannel();
    for (int32_t y = 0; y < a->Height(); ++y) {
      const uint8_t* s = static_cast<const uint8_t*>(a->GetScanLine(y));
      r.insert(r.end(), s, s + a->Width());
    }
  }
  return r;
}

std::vector<TSweepOp> Ops() {
  // The weights add up to 1 (5 - 4), so flat areas keep their level. The Convolve entry captures
  // the array by value because its callable outlives this function; the span then points into that
  // copy.
  const double kernel[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  return {
      {"RotateBicubic", [](TDuvarEzProc& p) { p.Rotate(17, ierBicubic, clWhite); }},
      {"RotateBilinear", [](TDuvarEzProc& p) { p.Rotate(17, ierBilinear, clWhite); }},
      {"RotateFast", [](TDuvarEzProc& p) { p.Rotate(-23, ierFast, clWhite); }},
      {"Rotate90", [](TDuvarEzProc& p) { p.Rotate(90, ierNone, clWhite); }},
      {"ResampleBicubic", [](TDuvarEzProc& p) { p.Resample(50, 31, rfBicubic); }},
      {"ResampleLanczos", [](TDuvarEzProc& p) { p.Resample(90, 70, rfLanczos3); }},
      {"ResampleFastLinear", [](TDuvarEzProc& p) { p.Resample(40, 30, rfFastLinear); }},
      {"ResampleNearest", [](TDuvarEzProc& p) { p.Resample(33, 22, rfNone); }},
      {"FlipHorizontal", [](TDuvarEzProc& p) { p.Flip(fdHorizontal); }},
      {"FlipVertical", [](TDuvarEzProc& p) { p.Flip(fdVertical); }},
      {"ImageResize", [](TDuvarEzProc& p) { p.ImageResize(80, 60, iehCenter, ievCenter); }},
      {"Crop", [](TDuvarEzProc& p) { p.Crop(5, 4, 50, 40); }},
      {"CropRotated", [](TDuvarEzProc& p) { p.Crop(TRect{5, 4, 50, 40}, 12.0, ierBilinear); }},
      {"RotateAndCrop", [](TDuvarEzProc& p) { p.RotateAndCrop(7, ierBilinear); }},
      {"GammaCorrect", [](TDuvarEzProc& p) { p.GammaCorrect(1.7); }},
      {"BrightnessContrastSaturation", [](TDuvarEzProc& p) { p.AdjustBrightnessContrastSaturation(10, 20, 30); }},
      {"IntensityRGBAll", [](TDuvarEzProc& p) { p.IntensityRGBAll(10, -10, 5); }},
      {"Contrast3", [](TDuvarEzProc& p) { p.Contrast3(30, 128, true, true, true); }},
      {"Threshold2", [](TDuvarEzProc& p) { p.Threshold2(60, 180, true, true, true); }},
      {"HistEqualize", [](TDuvarEzProc& p) { p.HistEqualize(Gray(10), Gray(240)); }},
      {"Contrast2", [](TDuvarEzProc& p) { p.Contrast2(0.4); }},
      {"HistAutoEqualize", [](TDuvarEzProc& p) { p.HistAutoEqualize(); }},
      {"AdjustLumSatHistogram", [](TDuvarEzProc& p) { p.AdjustLumSatHistogram(1.2, 0.9); }},
      {"Negative", [](TDuvarEzProc& p) { p.Negative(); }},
      {"ConvertToGray", [](TDuvarEzProc& p) { p.ConvertToGray(); }},
      {"ConvertToSepia", [](TDuvarEzProc& p) { p.ConvertToSepia(30); }},
      {"Contrast", [](TDuvarEzProc& p) { p.Contrast(10); }},
      {"RemoveRedEyes", [](TDuvarEzProc& p) { p.RemoveRedEyes(); }},
      {"Wave", [](TDuvarEzProc& p) { p.Wave(5, 20, 30, true); }},
      {"RadialStretch", [](TDuvarEzProc& p) { p.RadialStretch(0.1, 0, 0, 0.9, 0.1, 0, 0, 0.9, 0.1, 0, 0, 0.9); }},
      {"Reflection", [](TDuvarEzProc& p) { p.Reflection(0, 255, 30); }},
      {"RoundImage", [](TDuvarEzProc& p) { p.RoundImage(10, 10); }},
      {"SymmetricNearestNeighbour", [](TDuvarEzProc& p) { p.SymmetricNearestNeighbour(2); }},
      {"Lens", [](TDuvarEzProc& p) { p.Lens(30, 20, 40, 30, 1.5); }},
      {"PencilSketch", [](TDuvarEzProc& p) { p.PencilSketch(false, 4, 3, 2, 1.0, 1.0, 0.5, 0.8, 0.5, 1.0, true); }},
      {"Convolve", [kernel](TDuvarEzProc& p) { p.Convolve(std::span<const double>(kernel, 9), 3, 3, 1.0); }},
      {"Blur", [](TDuvarEzProc& p) { p.Blur(2.5); }},
      {"AddSoftShadow", [](TDuvarEzProc& p) { p.AddSoftShadow(3, 4, 4, true, clBlack, 70); }},
      {"AddInnerShadow", [](TDuvarEzProc& p) { p.AddInnerShadow(3, 2, 2, clBlack); }},
      {"Sharpen", [](TDuvarEzProc& p) { p.Sharpen(10, 4); }},
      {"UnsharpMask", [](TDuvarEzProc& p) { p.UnsharpMask(2, 1.5, 0.05); }},
      {"MedianFilter", [](TDuvarEzProc& p) { p.MedianFilter(3, 3, 0, 0, 1, 0, mfMedianFilter); }},
      {"WallisFilter", [](TDuvarEzProc& p) { p.WallisFilter(5, 5, 128, 40, 2, 2, 100, false); }},
      {"Maximum", [](TDuvarEzProc& p) { p.Maximum(2); }},
      {"Minimum", [](TDuvarEzProc& p) { p.Minimum(2); }},
      {"Opening", [](TDuvarEzProc& p) { p.Opening(1); }},
      {"Closing", [](TDuvarEzProc& p) { p.Closing(1); }},
      {"EdgeDetectSobel", [](TDuvarEzProc& p) { p.EdgeDetect_Sobel(); }},
      {"EdgeDetectShenCastan", [](TDuvarEzProc& p) { p.EdgeDetect_ShenCastan(0.9, 0.9, 7, 1, true); }},
      {"HSLvar", [](TDuvarEzProc& p) { p.HSLvar(20, 10, -5); }},
      {"HSVvar", [](TDuvarEzProc& p) { p.HSVvar(-30, 5, 10); }},
      {"AdjustSaturation", [](TDuvarEzProc& p) { p.AdjustSaturation(40); }},
      {"AdjustTint", [](TDuvarEzProc& p) { p.AdjustTint(30); }},
      {"AdjustTemperature", [](TDuvarEzProc& p) { p.AdjustTemperature(20); }},
      {"CastColorRange", [](TDuvarEzProc& p) { p.CastColorRange(Gray(0), Gray(128), Rgb(0, 255, 0)); }},
      {"MatchHSVRange",
       [](TDuvarEzProc& p) { p.MatchHSVRange(0, 180, 0, 99, 0, 99, true, Rgb(255, 0, 0), true, Gray(0)); }},
      {"ShiftChannel", [](TDuvarEzProc& p) { p.ShiftChannel(3, 2, iecRed, -1); }},
      {"DisposeChannels", [](TDuvarEzProc& p) { p.DisposeChannels(u"GRB"); }},
      {"Merge",
       [](TDuvarEzProc& p) {
         // The local owner keeps the second picture alive until the call that receives its raw
         // pointer has returned.
         auto o = Other(20, 20);
         p.Merge(o.get(), 50);
       }},
      {"PerspectiveDraw",
       [](TDuvarEzProc& p) {
         auto o = Other(20, 20);
         p.PerspectiveDraw(o.get(), 5, 5, 50, 8, 60, 40, 3, 35, 0, 255, true);
       }},
      {"BumpMapping", [](TDuvarEzProc& p) { p.BumpMapping(20, 20, 30, 30, 50, Gray(255)); }},
      {"MotionBlur", [](TDuvarEzProc& p) { p.MotionBlur(30, 5, 2); }},
      {"Random", [](TDuvarEzProc& p) { p.Random(0.0, 0.1); }},
      {"AutoEnhance1", [](TDuvarEzProc& p) { p.AutoDuvarEzhance1(); }},
      {"AutoEnhance2", [](TDuvarEzProc& p) { p.AutoDuvarEzhance2(); }},
      {"AutoEnhance3", [](TDuvarEzProc& p) { p.AutoDuvarEzhance3(); }},
      {"AutoSharp", [](TDuvarEzProc& p) { p.AutoSharp(); }},
      {"WhiteBalanceGrayWorld", [](TDuvarEzProc& p) { p.WhiteBalance_GrayWorld(); }},
      {"WhiteBalanceAutoWhite", [](TDuvarEzProc& p) { p.WhiteBalance_AutoWhite(); }},
      {"AdjustGainOffset", [](TDuvarEzProc& p) { p.AdjustGainOffset(); }},
      {"CastColor", [](TDuvarEzProc& p) { p.CastColor(10, 10, Rgb(255, 0, 0), 30); }},
      {"Colorize", [](TDuvarEzProc& p) { p.Colorize(120, 50, 1.0); }},
      {"FeatherAlphaEdges", [](TDuvarEzProc& p) { p.FeatherAlphaEdges(3); }},
      {"MakeTile", [](TDuvarEzProc& p) { p.MakeTile(2, 2); }},
      {"PaintMark", [](TDuvarEzProc& p) { p.PaintMark(3, Rgb(255, 0, 0)); }},
      {"Deinterlace", [](TDuvarEzProc& p) { p.Deinterlace(iedIntelliMerge); }},
      {"RemoveChromaKey", [](TDuvarEzProc& p) { p.RemoveChromaKey(Rgb(200, 30, 40), 0.2, 10, 2, 0, true); }},
      {"ConvertToBWFloydSteinberg", [](TDuvarEzProc& p) { p.ConvertToBW_FloydSteinberg(); }},
      {"ConvertToBWLocalThreshold", [](TDuvarEzProc& p) { p.ConvertToBWLocalThreshold(7, ietMean, 0); }},
      {"ConvertToBWOrdered", [](TDuvarEzProc& p) { p.ConvertToBWOrdered(); }},
      {"BWThresholdThenRemoveNoise",
       [](TDuvarEzProc& p) {
         // The order matters: the picture is thresholded first, and the two clean-up calls then
         // work on that result, each on what the one before it left.
         p.ConvertToBWThreshold(-1);
         p.RemoveNoise(2, false);
         p.RemoveIsolatedPixels(0, 3);
       }},
      {"ConvertTo16Colours", [](TDuvarEzProc& p) { p.ConvertTo(16, ieDithering); }},
  };
}

// The operation on the picture, with every buffer in temporary files (MinFileSize 0) or in memory.
std::vector<uint8_t> RunOn(const TSweepOp& op, bool inFile) {
  // Declared first and so destroyed last, after the picture and its processor are gone.
  TSettingsScope keep;
  // Must come before Picture() is called, since the setting decides where new pictures are kept: 0
  // sends them to files, INT64_MAX keeps them in memory.
  IEGlobalSettings().DefMinFileSize = inFile ? 0 : INT64_MAX;
  TProcOn t(Picture());
  // Without this check both runs could land in the same kind of storage, and the comparison would
  // pass without testing anything.
  EXPECT_EQ(t.b->Location(), inFile ? ieFile : ieMemory) << op.Name;
  // Both runs start from the same seed, so operations that draw random numbers, such as Random,
  // see the same sequence each time.
  SetRandSeed(1234);
  try {
    op.Run(*t.p);
  } catch (const std::exception& e) {
    // An exception is recorded as a failure naming the operation and the storage; the function
    // still returns the picture's bytes, and the sweep can go on.
    ADD_FAILURE() << op.Name << (inFile ? " in a file" : " in memory") << " raised: " << e.what();
  }
  return Bytes(*t.b);
}

}  // namespace

TEST(ProcStorageSweep, EveryOperationGivesTheSameBytesFromATemporaryFileAsFromMemory) {
  for (const TSweepOp& op : Ops()) {
    SCOPED_TRACE(op.Name);
    const std::vector<uint8_t> mem = RunOn(op, false);
    const std::vector<uint8_t> file = RunOn(op, true);
    // A size mismatch ends the whole test, leaving later operations unrun. The loop below needs
    // equal sizes because it indexes both vectors up to mem.size().
    ASSERT_EQ(mem.size(), file.size()) << op.Name;
    size_t differ = 0;
    // Each unequal pair adds 1, so a failure reports one count instead of two long byte lists, and
    // the sweep moves on to the next operation.
    for (size_t i = 0; i < mem.size(); ++i) differ += mem[i] != file[i];
    EXPECT_EQ(differ, 0u) << op.Name << ": bytes that differ";
  }
}
