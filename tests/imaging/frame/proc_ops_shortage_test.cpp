// Every processing operation without automatic undo, while memory runs short at any one allocation: the
// picture is the old one or the new one, whole, where it was kept (memory, temporary file or a lent
// platform bitmap), never empty or a mix of both; and an operation that leaves the old one says so by
// raising, so that the caller can tell it from done.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "alloc_fail_util.h"
#include "imaging/bitmap_test_util.h"
#include "imaging/digest_test_util.h"
#include "imaging/proc/document/iedocument.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"
#include "platform/graphics/Graphics.h"

namespace {

using ietest::StoreName;
using ietest::TStore;

uint64_t Digest(TIEBitmap* b) { return ietest::PictureDigest(b); }

using TOp = std::function<void(TDuvarEzProc&)>;

struct TOpCase {
  std::string Name;
  TOp Run;
  TStore Store = TStore::Memory;
  // Readies the picture (with memory enough) before the operation runs.
  TOp Prepare = nullptr;
  // Band workers: with several, the bands run on threads, so which allocation comes k-th varies from run
  // to run; every run must still leave the old or the new picture.
  int32_t Workers = 1;
  // The plain loops instead of the vector kernels.
  bool PlainLoops = false;
};

void PrintTo(const TOpCase& c, std::ostream* os) { *os << c.Name << "On" << StoreName(c.Store); }

// A small patterned picture, attached without automatic undo.
struct TOpFixture {
  TSettingsScope keep;
  TBitmap platform{21, 15, pf24bit};
  TIEBitmap picture;
  TDuvarEzProc p;
  TStore store;

  explicit TOpFixture(TStore Store, const TOp& Prepare = nullptr, int32_t Workers = 1) : store(Store) {
    // One thread: every run meets the same allocations in the same order. Memory that runs short is not
    // made up for by a temporary file or by fragments.
    IEGlobalSettings().SetImageProcMaxThreads(Workers);
    if (Workers > 1) IEGlobalSettings().ImageProcThreadsMinSize = 0;  // bands even for a small picture
    IEGlobalSettings().AutoLocateOnDisk = false;
    IEGlobalSettings().AutoFragmentBitmap = false;
    if (Store == TStore::PlatformBitmap) {
      p.SetAttachedBitmap(&platform);
    } else {
      picture.SetMinFileSize(Store == TStore::TempFile ? 0 : INT64_MAX);
      picture.SetMemoryAllocator(iemaSystem);  // one allocator, no fallback to another
      EXPECT_TRUE(picture.Allocate(21, 15, ie24RGB));
      p.SetAttachedIEBitmap(&picture);
    }
    p.SetAutoUndo(false);
    TIEBitmap* b = p.IEBitmap();
    for (int y = 0; y < b->Height(); ++y)
      for (int x = 0; x < b->Width(); ++x)
        b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 11 + y * 3), uint8_t((x ^ y) * 13), uint8_t(200 - y * 9)});
    if (Store == TStore::MemoryWithAlpha) {
      TIEBitmap* a = b->AlphaChannel();
      for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x) static_cast<uint8_t*>(a->GetScanLine(y))[x] = uint8_t(x * 12 + y * 5);
      a->SetFull(false);
    }
    if (Prepare) Prepare(p);
  }
  uint64_t Picture() {
    p.MakeConsistentBitmap(TIEPixelFormatSet(), false);
    return Digest(p.IEBitmap());
  }

  // Where the pixels are: the picture's storage kind, and for a platform bitmap that it still holds them.
  std::string Where() {
    TIEBitmap* b = p.IEBitmap();
    if (store == TStore::PlatformBitmap)
      return b == nullptr || !b->EncapsulatedFromTBitmap() || b->Width() != platform.Width() ? "not the platform bitmap"
                                                                                             : "platform bitmap";
    return b == &picture ? std::to_string(int(b->Location())) : "another buffer";
  }

  std::string Run(const TOp& Op) {
    return ietest::RunCaught([&] { Op(p); });
  }
};

class ProcOpsShortage : public ::testing::TestWithParam<TOpCase> {};

}  // namespace

TEST_P(ProcOpsShortage, ThePictureIsTheOldOrTheNewOneAndStaysWhereItWas) {
  const TOpCase c = GetParam();
  const TIEVectorLevelScope kernels(c.PlainLoops ? 0 : ieinternal::IEVectorLevel.load());
  uint64_t before = 0, after = 0;
  std::string where;
  {
    TOpFixture f(c.Store, c.Prepare, c.Workers);
    before = f.Picture();
    where = f.Where();
    ASSERT_EQ(f.Run(c.Run), "") << "with memory enough";
    after = f.Picture();
    EXPECT_EQ(f.Where(), where) << "with memory enough";
  }
  ASSERT_NE(before, 0u);
  ASSERT_NE(after, 0u);
  int64_t k = 1;
  for (;; ++k) {
    ASSERT_LT(k, 200000) << "the operation never ran out of allocations to refuse";
    TOpFixture f(c.Store, c.Prepare, c.Workers);
    std::string message;
    bool refused = false;
    {
      TAllocFailScope scope(k);
      message = f.Run(c.Run);
      refused = scope.Refused();
    }
    const uint64_t now = f.Picture();
    const std::string what = "allocation " + std::to_string(k) + " refused: " + message;
    EXPECT_EQ(message.find("no exception"), std::string::npos) << what;
    EXPECT_EQ(f.Where(), where) << what;
    if (now == before) {
      // Not done: the caller must learn it, as from every other shortage.
      if (refused && message.empty() && before != after) ADD_FAILURE() << what << ": gave up without a word";
    } else if (now != after) {
      ADD_FAILURE() << what << (now == 0 ? ": the picture is empty" : ": the picture is neither the old nor the new one");
      break;
    }
    if (!refused) break;
  }
  RecordProperty("RefusedAllocations", std::to_string(k - 1));
}

namespace {

const std::vector<double> kKernel3 = {1, 2, 1, 2, 4, 2, 1, 2, 1};
const std::vector<double> kKernel5 = {1, 0, 2, 0, 1, 0, 1, 3, 1, 0, 2, 3, 5, 3, 2, 0, 1, 3, 1, 0, 1, 0, 2, 0, 1};

void ToBlackAndWhite(TDuvarEzProc& p) { p.ConvertToBWThreshold(128); }

// A progress handler that never stops the work.
void Watched(TDuvarEzProc& p) {
  p.OnProgress = [](TObject*, int32_t) {};
}

// The same with state of its own, so that every copy of the handler takes memory.
void WatchedWithState(TDuvarEzProc& p) {
  p.OnProgress = [state = std::array<int64_t, 6>{}](TObject*, int32_t) { (void)state; };
}

std::vector<TOpCase> Ops() {
  std::vector<TOpCase> ops = {
      {"Resample", [](TDuvarEzProc& p) { p.Resample(31, 22, rfTriangle, false); }},
      {"ResampleFast", [](TDuvarEzProc& p) { p.Resample(10, 7, rfNone, false); }},
      {"ResampleBy", [](TDuvarEzProc& p) { p.Resample(0.6, rfLanczos3); }},
      {"Rotate", [](TDuvarEzProc& p) { p.Rotate(30, ierFast); }},
      {"RotateBilinear", [](TDuvarEzProc& p) { p.Rotate(-17, ierBilinear); }},
      {"Rotate90", [](TDuvarEzProc& p) { p.Rotate(90, ierNone); }},
      {"ColourReduction", [](TDuvarEzProc& p) { p.ConvertTo(16, ieDithering); }},
      {"ColourReductionThreshold", [](TDuvarEzProc& p) { p.ConvertTo(40, ieThreshold); }},
      {"ColourReductionToTwo", [](TDuvarEzProc& p) { p.ConvertTo(2, ieOrdered); }},
      {"ConvertToPalette",
       [](TDuvarEzProc& p) {
         std::vector<TRGB> pal(8);
         p.ConvertToPalette(8, pal, ieDithering);
       }},
      {"ConvertToBWOrdered", [](TDuvarEzProc& p) { p.ConvertToBWOrdered(); }},
      {"ConvertToBWThreshold", [](TDuvarEzProc& p) { p.ConvertToBWThreshold(-1); }},
      {"ConvertToBWFloydSteinberg", [](TDuvarEzProc& p) { p.ConvertToBW_FloydSteinberg(); }},
      {"ConvertToBWLocalThreshold", [](TDuvarEzProc& p) { p.ConvertToBWLocalThreshold(5, ietMean, 4); }},
      {"ConvertToGray", [](TDuvarEzProc& p) { p.ConvertToGray(); }},
      {"Convolve", [](TDuvarEzProc& p) { p.Convolve(kKernel3, 3, 3, 1.0 / 16); }},
      {"ConvolveWatched",
       [](TDuvarEzProc& p) {
         Watched(p);
         p.Convolve(kKernel5, 5, 5, 1.0 / 39);
       }},
      {"ConvolveDoubles",
       [](TDuvarEzProc& p) {
         Watched(p);
         const std::vector<double> k = {0.1, 0.25, 0.1, 0.25, 0.3, 0.25, 0.1, 0.25, 0.1};
         p.Convolve(k, 3, 3, 0.7);
       }},
      {"Flip", [](TDuvarEzProc& p) { p.Flip(fdVertical); }},
      {"Crop", [](TDuvarEzProc& p) { p.Crop(2, 3, 15, 11); }},
      {"CropRotated", [](TDuvarEzProc& p) { p.Crop(TRect{2, 2, 16, 12}, 10, ierFast); }},
      {"Negative", [](TDuvarEzProc& p) { p.Negative(); }},
      {"Blur", [](TDuvarEzProc& p) { p.Blur(1.5); }},
      {"Sharpen", [](TDuvarEzProc& p) { p.Sharpen(10, 4); }},
      {"UnsharpMask", [](TDuvarEzProc& p) { p.UnsharpMask(2, 1.2, 0.05); }},
      {"MedianFilter", [](TDuvarEzProc& p) { p.MedianFilter(3, 3, 0, 0, 1, 0, mfMedianFilter); }},
      {"WallisFilter", [](TDuvarEzProc& p) { p.WallisFilter(5, 5, 120, 40, 2, 1, 10, false); }},
      {"Maximum", [](TDuvarEzProc& p) { p.Maximum(1); }},
      {"EdgeDetectSobel", [](TDuvarEzProc& p) { p.EdgeDetect_Sobel(); }},
      {"EdgeDetectShenCastan", [](TDuvarEzProc& p) { p.EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true); }},
      {"HSLvar", [](TDuvarEzProc& p) { p.HSLvar(20, 10, -5); }},
      {"AdjustSaturation", [](TDuvarEzProc& p) { p.AdjustSaturation(40); }},
      {"Contrast", [](TDuvarEzProc& p) { p.Contrast(30); }},
      {"HistAutoEqualize", [](TDuvarEzProc& p) { p.HistAutoEqualize(); }},
      {"Colorize", [](TDuvarEzProc& p) { p.Colorize(120, 50, 1.1); }},
      {"Wave", [](TDuvarEzProc& p) { p.Wave(3, 6, 10, true); }},
      {"SymmetricNearestNeighbour", [](TDuvarEzProc& p) { p.SymmetricNearestNeighbour(2); }},
      {"Lens", [](TDuvarEzProc& p) { p.Lens(10, 7, 12, 10, 1.5); }},
      {"AutoEnhance2", [](TDuvarEzProc& p) { p.AutoDuvarEzhance2(); }},
      {"AutoEnhance3", [](TDuvarEzProc& p) { p.AutoDuvarEzhance3(); }},
      {"AutoSharp", [](TDuvarEzProc& p) { p.AutoSharp(); }},
      {"WhiteBalanceGrayWorld", [](TDuvarEzProc& p) { p.WhiteBalance_GrayWorld(); }},
      {"MotionBlur", [](TDuvarEzProc& p) { p.MotionBlur(30, 3, 2); }},
      {"BumpMapping", [](TDuvarEzProc& p) { p.BumpMapping(5, 5, 10, 10, 50, TRGB{255, 255, 255}); }},
      {"Deinterlace", [](TDuvarEzProc& p) { p.Deinterlace(iedIntelliMerge); }},
      {"RemoveRedEyes", [](TDuvarEzProc& p) { p.RemoveRedEyes(); }},
      {"ShiftChannel", [](TDuvarEzProc& p) { p.ShiftChannel(2, 1, iecRed, 0); }},
      {"ConvertTo24Bit", [](TDuvarEzProc& p) { p.ConvertTo24Bit(); }, TStore::Memory, ToBlackAndWhite},
      {"ApplyFilter",
       [](TDuvarEzProc& p) {
         TGraphFilter g;
         g.Values[0][1] = g.Values[1][0] = g.Values[1][2] = g.Values[2][1] = -1;
         g.Values[1][1] = 6;
         g.Divisor = 2;
         p.ApplyFilter(g);
       }},
      {"ImageResize", [](TDuvarEzProc& p) { p.ImageResize(27, 12, iehCenter, ievBottom); }},
      {"ImageResizeSides", [](TDuvarEzProc& p) { p.ImageResize(3, -2, 4, 5, 90); }},
      {"Opening", [](TDuvarEzProc& p) { p.Opening(2); }},
      {"ClosingBlackAndWhite", [](TDuvarEzProc& p) { p.Closing(1); }, TStore::Memory, ToBlackAndWhite},
      {"Reflection", [](TDuvarEzProc& p) { p.Reflection(0, 200, 40); }},
      {"RoundImage", [](TDuvarEzProc& p) { p.RoundImage(8, 6); }},
      {"AutoEnhance1", [](TDuvarEzProc& p) { p.AutoDuvarEzhance1(); }},
      {"AddSoftShadow", [](TDuvarEzProc& p) { p.AddSoftShadow(2, 2, 3, true, 0x202020, 70); }},
      {"AddInnerShadow", [](TDuvarEzProc& p) { p.AddInnerShadow(2, 2, 1, 0x101010); }},
      {"MakeTile", [](TDuvarEzProc& p) { p.MakeTile(2, 3); }},
      {"RotateAndCrop", [](TDuvarEzProc& p) { p.RotateAndCrop(8, ierBilinear); }},
      {"Minimum", [](TDuvarEzProc& p) { p.Minimum(2); }},
      {"Closing", [](TDuvarEzProc& p) { p.Closing(1); }},
      {"HSVvar", [](TDuvarEzProc& p) { p.HSVvar(40, -10, 5); }},
      {"AdjustTint", [](TDuvarEzProc& p) { p.AdjustTint(30); }},
      {"AdjustTemperature", [](TDuvarEzProc& p) { p.AdjustTemperature(3500); }},
      {"CastColorRange", [](TDuvarEzProc& p) { p.CastColorRange(TRGB{0, 0, 0}, TRGB{140, 140, 140}, TRGB{0, 0, 255}); }},
      {"MatchHSVRange",
       [](TDuvarEzProc& p) { p.MatchHSVRange(0, 180, 0, 99, 20, 99, true, TRGB{0, 255, 0}, true, TRGB{9, 9, 9}); }},
      {"GammaCorrect", [](TDuvarEzProc& p) { p.GammaCorrect(1.7); }},
      {"AdjustBrightnessContrastSaturation", [](TDuvarEzProc& p) { p.AdjustBrightnessContrastSaturation(20, 30, -40); }},
      {"IntensityRGBAll", [](TDuvarEzProc& p) { p.IntensityRGBAll(10, -20, 30); }},
      {"Contrast3", [](TDuvarEzProc& p) { p.Contrast3(30, 120, true, true, true); }},
      {"Intensity", [](TDuvarEzProc& p) { p.Intensity(20, 200, 30, false, true, true, true); }},
      {"Threshold",
       [](TDuvarEzProc& p) { p.Threshold(TRGB{60, 60, 60}, TRGB{180, 180, 180}, TRGB{0, 0, 0}, TRGB{255, 255, 255}); }},
      {"Threshold2", [](TDuvarEzProc& p) { p.Threshold2(80, 170, true, true, true); }},
      {"HistEqualize", [](TDuvarEzProc& p) { p.HistEqualize(TRGB{10, 20, 30}, TRGB{230, 240, 250}); }},
      {"RemoveChromaKey", [](TDuvarEzProc& p) { p.RemoveChromaKey(TRGB{120, 60, 100}, 0.4, 20, 0, 0, false); }},
      {"RemoveChromaKeyDenoised",
       [](TDuvarEzProc& p) { p.RemoveChromaKey(TRGB{120, 60, 100}, 0.4, 20, 0, 0, true); }},
      {"RemoveChromaKeyFeathered",
       [](TDuvarEzProc& p) { p.RemoveChromaKey(TRGB{120, 60, 100}, 0.4, 20, 3, 0, false); }},
      {"RemoveChromaKeyDenoisedFeathered",
       [](TDuvarEzProc& p) { p.RemoveChromaKey(TRGB{120, 60, 100}, 0.4, 20, 3, 2, true); }},
      {"FeatherAlphaEdges", [](TDuvarEzProc& p) { p.FeatherAlphaEdges(3); }, TStore::MemoryWithAlpha},
      {"SymmetricNearestNeighbourWatched",
       [](TDuvarEzProc& p) {
         WatchedWithState(p);
         p.SymmetricNearestNeighbour(2);
       }},
      {"BlurWatched",
       [](TDuvarEzProc& p) {
         WatchedWithState(p);
         p.Blur(2.5);
       }},
      {"MaximumWatched",
       [](TDuvarEzProc& p) {
         WatchedWithState(p);
         p.Maximum(2);
       }},
      {"MedianFilterWatched",
       [](TDuvarEzProc& p) {
         WatchedWithState(p);
         p.MedianFilter(5, 3, 60, 2, 1, 20, mfSharpen);
       }},
  };
  std::vector<TOpCase> r;
  for (const TOpCase& o : ops) r.push_back(o);
  // The operations that run by bands, on four workers; those with vector kernels also on the plain loops,
  // whose scratch memory differs.
  for (const char* name :
       {"Resample", "ResampleBy", "RotateBilinear", "ConvertToBWLocalThreshold", "Convolve", "ConvolveWatched",
        "ConvolveDoubles", "Flip", "Blur", "BlurWatched", "Sharpen", "UnsharpMask", "MedianFilter",
        "MedianFilterWatched", "Maximum", "MaximumWatched", "Minimum", "Opening", "Closing", "ClosingBlackAndWhite",
        "EdgeDetectSobel", "HSLvar", "HSVvar", "AdjustSaturation", "AdjustTint", "AdjustTemperature", "CastColorRange",
        "MatchHSVRange", "Contrast", "GammaCorrect", "AdjustBrightnessContrastSaturation", "IntensityRGBAll",
        "Contrast3", "Intensity", "Threshold", "Threshold2", "HistEqualize", "SymmetricNearestNeighbour",
        "SymmetricNearestNeighbourWatched", "AutoEnhance2", "AutoEnhance3", "AutoSharp", "ApplyFilter", "AddSoftShadow",
        "AddInnerShadow", "RotateAndCrop", "RemoveChromaKey", "RemoveChromaKeyFeathered", "RemoveChromaKeyDenoisedFeathered",
        "FeatherAlphaEdges"})
    for (const TOpCase& o : ops)
      if (o.Name == name) {
        r.push_back({o.Name + "FourWorkers", o.Run, o.Store, o.Prepare, 4});
        if (o.Name.starts_with("Median") || o.Name.starts_with("Maximum") || o.Name == "Minimum")
          r.push_back({o.Name + "FourWorkersPlainLoops", o.Run, o.Store, o.Prepare, 4, true});
      }
  // The operations that end by taking over a whole new picture, on every kind of storage.
  for (const char* name : {"Resample", "Rotate", "ColourReduction", "ConvertToBWOrdered", "ConvertToBWFloydSteinberg",
                           "ConvertToGray", "ConvolveWatched", "Crop", "EdgeDetectSobel", "ConvertTo24Bit",
                           "ImageResize", "Opening", "Reflection", "AddSoftShadow", "MakeTile"})
    for (TStore s : {TStore::MemoryWithAlpha, TStore::TempFile, TStore::PlatformBitmap})
      for (const TOpCase& o : ops)
        if (o.Name == name) r.push_back({o.Name, o.Run, s, o.Prepare});
  // Chroma-key removal makes the alpha channel it writes unless the picture has one: with one too. Noise
  // removal builds its fill tables on every call, so its cases share out the worker counts between them.
  for (const auto& [name, workers] : std::vector<std::pair<std::string, int32_t>>{{"RemoveChromaKey", 1},
                                                                                {"RemoveChromaKey", 4},
                                                                                {"RemoveChromaKeyFeathered", 1},
                                                                                {"RemoveChromaKeyFeathered", 4},
                                                                                {"RemoveChromaKeyDenoised", 4},
                                                                                {"RemoveChromaKeyDenoisedFeathered", 1}})
    for (const TOpCase& o : ops)
      if (o.Name == name)
        r.push_back({workers > 1 ? o.Name + "FourWorkers" : o.Name, o.Run, TStore::MemoryWithAlpha, o.Prepare, workers});
  // And on the other kinds of storage, whose rows the keying looks at before it puts anything in.
  for (const char* name : {"RemoveChromaKey", "RemoveChromaKeyFeathered"})
    for (TStore s : {TStore::TempFile, TStore::PlatformBitmap})
      for (const TOpCase& o : ops)
        if (o.Name == name) r.push_back({o.Name, o.Run, s, o.Prepare});
  // Rotate and crop both turns and cuts: on every kind of storage too.
  for (TStore s : {TStore::MemoryWithAlpha, TStore::TempFile, TStore::PlatformBitmap})
    for (const TOpCase& o : ops)
      if (o.Name == "RotateAndCrop") r.push_back({o.Name, o.Run, s, o.Prepare});
  return r;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(EveryOperation, ProcOpsShortage, ::testing::ValuesIn(Ops()),
                         [](const ::testing::TestParamInfo<TOpCase>& i) {
                           return i.param.Name + "On" + StoreName(i.param.Store);
                         });

// A watched convolution without a snapshot computes beside the picture and exchanges storage with it: the
// picture stays the same buffer with its alpha channel and change callback, and holds what the call
// without a handler gives; a rectangle of a direct call leaves the pixels around it as they were.
TEST(ConvolveWatched, TheResultTakesThePicturesPlaceWhichKeepsItsAlphaAndCallback) {
  const TSettingsScope keep;
  const std::vector<double> k = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  for (int32_t workers : {1, 4}) {
    IEGlobalSettings().SetImageProcMaxThreads(workers);
    auto fill = [](TIEBitmap& b) {
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) b.SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 9), uint8_t(y * 5), uint8_t(x ^ y)});
    };
    TIEBitmap expected(90, 70, ie24RGB), picture(90, 70, ie24RGB);
    fill(expected);
    fill(picture);
    IEConvolve(&expected, k, 3, 3, 1.0 / 16, 0, 0, 90, 70);
    TIEBitmap* alpha = picture.AlphaChannel();
    alpha->Fill(77.0);
    alpha->SetFull(false);
    int changes = 0;
    picture.OnChanged = [&](TObject*) { ++changes; };
    const TIELocation where = picture.Location();
    TDuvarEzProc p;
    p.SetAttachedIEBitmap(&picture);
    p.SetAutoUndo(false);
    int reports = 0;
    p.OnProgress = [&](TObject*, int32_t) { ++reports; };
    p.Convolve(k, 3, 3, 1.0 / 16);
    EXPECT_GT(reports, 0);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(picture.Location(), where);
    ASSERT_TRUE(picture.HasAlphaChannel());
    EXPECT_EQ(picture.GetAlpha(0, 0), 77);
    EXPECT_EQ(picture.GetAlpha(89, 69), 77);
    picture.RemoveAlphaChannel(false);
    EXPECT_EQ(Digest(&picture), Digest(&expected)) << workers << " workers";

    // A rectangle: the rest of the picture stays.
    TIEBitmap part(90, 70, ie24RGB), partExpected(90, 70, ie24RGB);
    fill(part);
    fill(partExpected);
    IEConvolve(&partExpected, k, 3, 3, 1.0 / 16, 10, 20, 50, 60);
    IEConvolve(&part, k, 3, 3, 1.0 / 16, 10, 20, 50, 60, [](TObject*, int32_t) {});
    EXPECT_EQ(Digest(&part), Digest(&partExpected)) << workers << " workers";
  }
}
