// The kernel resampler filters source rows on demand into a ring of rows instead of a whole
// intermediate picture: the same pixels for every format, size and worker count, in bounded memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/bitmap_test_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ievirtual.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/resample/ieresample_internal.h"
#include "imaging/resample_test_util.h"
#include "imaging/util/iesettings.h"

using namespace ietest;

namespace {

// Sets the worker count and the smallest picture split over workers for one test, then puts both back.
class TWorkersScope {
 public:
  TWorkersScope(int32_t Threads, int64_t MinSize)
      : fThreads(IEGlobalSettings().ImageProcMaxThreads()), fMinSize(IEGlobalSettings().ImageProcThreadsMinSize) {
    IEGlobalSettings().SetImageProcMaxThreads(Threads);
    IEGlobalSettings().ImageProcThreadsMinSize = MinSize;
  }
  ~TWorkersScope() {
    IEGlobalSettings().SetImageProcMaxThreads(fThreads);
    IEGlobalSettings().ImageProcThreadsMinSize = fMinSize;
  }

 private:
  int32_t fThreads;
  int64_t fMinSize;
};

// Turns the ring off for one scope: every source row is filtered into a whole intermediate picture.
struct TWholeIntermediateScope {
  TWholeIntermediateScope() { ieinternal::IESetResampleStreamRows(false); }
  ~TWholeIntermediateScope() { ieinternal::IESetResampleStreamRows(true); }
};

struct TFormatCase {
  TIEPixelFormat Format;
  bool Alpha;
  const char* Name;
};

// Every format the kernel resampler takes: its own 24-bit, 8-bit gray, 16-bit gray and 1-bit paths,
// formats it converts to 24 bits first, and an alpha channel (resampled as 8-bit gray).
const TFormatCase kFormats[] = {{ie24RGB, false, "24RGB"}, {ie8g, false, "8g"},     {ie16g, false, "16g"},
                                {ie1g, false, "1g"},       {ie32RGB, false, "32RGB"}, {ie48RGB, false, "48RGB"},
                                {ie24RGB, true, "24RGB+alpha"}};

struct TSizeCase {
  int32_t SW, SH, DW, DH;
};

// Shrinking and enlarging, sides of one pixel, odd sizes, strong reductions of one axis (wide lists
// whose rows many destination rows share) and pictures large enough for several bands.
const TSizeCase kSizes[] = {{1, 7, 3, 2},     {7, 1, 2, 5},      {1, 9, 1, 4},     {2, 2, 9, 9},
                            {13, 11, 5, 4},   {5, 4, 17, 13},    {3, 300, 3, 7},   {300, 3, 7, 3},
                            {31, 200, 17, 1}, {97, 61, 193, 45}, {331, 257, 160, 401}, {401, 301, 100, 70}};

void Resample(TIEBitmap& Src, TIEBitmap& Dst, const TFormatCase& f, const TSizeCase& s, TResampleFilter Filter) {
  Dst.Allocate(s.DW, s.DH, f.Format);
  _IEResampleIEBitmap(&Src, &Dst, Filter);
}

TEST(ResampleStream, StreamedRowsGiveThePixelsOfTheWholeIntermediatePicture) {
  for (const TFormatCase& f : kFormats)
    for (const TSizeCase& s : kSizes)
      for (TResampleFilter filter : {rfLanczos3, rfTriangle, rfBSpline, rfNearest}) {
        TIEBitmap src(s.SW, s.SH, f.Format);
        Noise(src, unsigned(s.SW * 31 + s.SH));
        if (f.Alpha) Noise(*src.AlphaChannel(), unsigned(s.DW * 17 + s.DH));
        TIEBitmap whole;
        {
          TWholeIntermediateScope off;
          TWorkersScope one(1, 65536);
          Resample(src, whole, f, s, filter);
        }
        // Several workers even on small pictures, so that bands are cut everywhere.
        for (int32_t threads : {1, 3, 8}) {
          TWorkersScope workers(threads, 1);
          TIEBitmap streamed;
          Resample(src, streamed, f, s, filter);
          const std::string what = std::string(f.Name) + " " + std::to_string(s.SW) + "x" + std::to_string(s.SH) +
                                   " -> " + std::to_string(s.DW) + "x" + std::to_string(s.DH) + " filter " +
                                   std::to_string(int(filter)) + ", " + std::to_string(threads) + " workers";
          ASSERT_TRUE(SamePixels(streamed, whole)) << what;
          if (f.Alpha) {
            ASSERT_TRUE(streamed.HasAlphaChannel()) << what;
            EXPECT_TRUE(SamePixels(*streamed.AlphaChannel(), *whole.AlphaChannel())) << what;
          }
        }
      }
}

// Results written into the picture itself: shrunk into its bottom left corner, or a corner grown over
// the rows below it. The first rows written overwrite source rows that later rows (and other bands) read;
// every resampler gives the pixels of the source as it was.
TEST(ResampleStream, ADestinationInsideTheSourceGetsThePixelsOfTheSourceAsItWas) {
  for (TResampleFilter f : {rfLanczos3, rfNearest, rfBilinear, rfBicubic, rfFastLinear, rfNone})
    for (TIEPixelFormat pf : {ie24RGB, ie8g, ie16g})
      for (bool grow : {false, true})
        for (int32_t threads : {1, 4}) {
          const std::string what = std::to_string(int(f)) + " format " + std::to_string(int(pf)) +
                                   (grow ? " grown, " : " shrunk, ") + std::to_string(threads) + " workers";
          TWorkersScope workers(threads, 0);
          TIEBitmap pic(90, 70, pf);
          Noise(pic, 3);
          const TRect from = grow ? TRect{0, 0, 29, 23} : TRect{0, 0, 89, 69};
          const TRect to = grow ? TRect{20, 20, 79, 65} : TRect{0, 34, 44, 69};
          const int32_t fw = from.Right - from.Left + 1, fh = from.Bottom - from.Top + 1;
          const int32_t tw = to.Right - to.Left + 1, th = to.Bottom - to.Top + 1;
          const size_t bpp = PixelBytes(pic) / size_t(pic.Width());
          TIEBitmap plain(fw, fh, pf), expected(tw, th, pf);
          for (int y = 0; y < fh; ++y) std::memcpy(Row(plain, y), Row(pic, from.Top + y) + from.Left * bpp, fw * bpp);
          _ResampleEx(&plain, &expected, nullptr, f);
          TIEVirtualClippedBitmap src(&pic, from, false), dst(&pic, to, false);
          _ResampleEx(grow ? static_cast<TIEBitmap*>(&src) : &pic, &dst, nullptr, f);
          TIEBitmap got(tw, th, pf);
          for (int y = 0; y < th; ++y) std::memcpy(Row(got, y), Row(pic, to.Top + y) + to.Left * bpp, tw * bpp);
          EXPECT_TRUE(SamePixels(got, expected)) << what;
        }
}

TEST(ResampleStream, WorkingMemoryStaysWithinTheRowsOfOneKernel) {
  // Blocks above 32 destination rows are refused: a whole intermediate picture (a destination row for
  // each of the hundreds of source rows) cannot be had, the rows of one kernel can. One case per
  // path of the resampler: 24 bits (bands on workers), 8-bit and 16-bit gray, 1 bit.
  struct TCase {
    TIEPixelFormat From, To;
    int32_t BytesPerPixel;
  };
  for (const TCase& c : {TCase{ie24RGB, ie24RGB, 3}, TCase{ie8g, ie8g, 1}, TCase{ie16g, ie16g, 2}, TCase{ie1g, ie24RGB, 1}})
    for (const TSizeCase& s : {TSizeCase{600, 400, 300, 200}, TSizeCase{200, 150, 600, 450}, TSizeCase{301, 401, 97, 133}})
      for (int32_t threads : {1, 4}) {
        const std::string what = std::to_string(int(c.From)) + " " + std::to_string(s.SW) + "x" + std::to_string(s.SH) +
                                  " -> " + std::to_string(s.DW) + "x" + std::to_string(s.DH) + ", " +
                                  std::to_string(threads) + " workers";
        TIEBitmap src(s.SW, s.SH, c.From);
        Noise(src, 5);
        TIEBitmap plain(s.DW, s.DH, c.To), capped(s.DW, s.DH, c.To);
        TWorkersScope workers(threads, 65536);
        _IEResampleIEBitmap(&src, &plain, rfLanczos3);
        {
          TAllocLimitScope limit(32 * int64_t(s.DW) * c.BytesPerPixel);
          EXPECT_NO_THROW(_IEResampleIEBitmap(&src, &capped, rfLanczos3)) << what;
        }
        EXPECT_TRUE(SamePixels(capped, plain)) << what;
      }
}

}  // namespace
