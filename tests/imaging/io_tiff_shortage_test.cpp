// TIFF saves and loads while memory runs short, refused one allocation at a time: a save either answers
// true with the bytes of a normal save or raises, and a load either gives the picture of a normal load or
// raises; neither crashes nor leaks (the sanitizer build checks the leaks).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "alloc_fail_util.h"
#include "c_alloc_fail_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/digest_test_util.h"
#include "imaging/io_test_util.h"
#include "imaging/io/duvarezio.h"
#include "platform/core/Streams.h"

using ietest::Fnv;
using ietest::FnvRows;

namespace {

// Called through pointers the compiler cannot see through, so that no call is folded away.
void* (*volatile gMalloc)(size_t) = std::malloc;
void* (*volatile gCalloc)(size_t, size_t) = std::calloc;
void* (*volatile gRealloc)(void*, size_t) = std::realloc;

TEST(CAllocFail, RefusesTheKthAllocationOfItsOwnThreadOnce) {
  if (!TCAllocFailScope::CountsHeap())
    GTEST_SKIP() << "the sanitizer's malloc cannot be stood in front of: C allocations are not counted";
  // Another thread, started before the scope, allocates while it is armed: not counted.
  std::atomic<int> stage{0};
  void* other = nullptr;
  std::thread t([&] {
    while (stage.load() != 1) std::this_thread::yield();
    other = gMalloc(32);
    stage.store(2);
  });
  void *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
  int bErr = 0;
  int64_t countAfterOther = -1, count = 0;
  bool refusedBefore = true, refused = false;
  {
    TCAllocFailScope fail(2);
    stage.store(1);
    while (stage.load() != 2) std::this_thread::yield();
    countAfterOther = fail.Count();
    a = gMalloc(16);
    refusedBefore = fail.Refused();
    errno = 0;
    b = gCalloc(4, 4);
    bErr = errno;
    c = gRealloc(a, 64);
    d = gMalloc(8);
    count = fail.Count();
    refused = fail.Refused();
  }
  t.join();
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(countAfterOther, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_FALSE(refusedBefore);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(bErr, ENOMEM);
  EXPECT_NE(c, nullptr);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(count, 4);
  EXPECT_TRUE(refused);

  // A refused realloc keeps the block; operator new goes through malloc and raises.
  std::memset(c, 0x5A, 64);
  void* e = nullptr;
  std::vector<char> v;
  bool newRaised = false;
  {
    TCAllocFailScope fail(1);
    e = gRealloc(c, 4096);
  }
  {
    TCAllocFailScope fail(1);
    try {
      v.reserve(100);
    } catch (const std::bad_alloc&) {
      newRaised = true;
    }
  }
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(c)[63], 0x5A);
  EXPECT_TRUE(newRaised);
  EXPECT_EQ(v.capacity(), 0u);
  std::free(c);
  std::free(d);
  std::free(other);
}

// The stream tests' pattern, with a full palette for a paletted picture.
void Fill(TIEBitmap& b, TIEPixelFormat pf, bool alpha) {
  iotest::FillPattern(b, pf, alpha);
  if (pf == ie8p) {
    for (int i = 0; i < 256; ++i) b.PaletteBuffer()[i] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
    b.SetPaletteUsed(256);
  }
}

// What a load gives: the picture and the file parameters read with it.
uint64_t Digest(TIEBitmap& b, const TIOParams& p) {
  uint64_t h = ietest::kFnvBasis;
  const int32_t dims[3] = {b.Width(), b.Height(), static_cast<int32_t>(b.PixelFormat())};
  h = Fnv(h, reinterpret_cast<const uint8_t*>(dims), sizeof dims);
  // The bytes of each row that hold pixels, not the padding to the row's alignment.
  h = FnvRows(h, b, b.Height(), IEPackedRowLen(b.Width(), b.PixelFormat()));
  if (b.PixelFormat() == ie8p) h = Fnv(h, reinterpret_cast<const uint8_t*>(b.PaletteBuffer()), sizeof(TRGB) * 256);
  if (b.HasAlphaChannel()) h = FnvRows(h, *b.AlphaChannel(), b.Height(), static_cast<size_t>(b.Width()));
  const int32_t info[5] = {p.DpiX, p.DpiY, p.BitsPerSample, p.SamplesPerPixel,
                           static_cast<int32_t>(p.TIFF_Compression)};
  h = Fnv(h, reinterpret_cast<const uint8_t*>(info), sizeof info);
  return Fnv(h, p.XMP_Data.data(), p.XMP_Data.size());
}

struct TShortageCase {
  const char* Name;
  TIEPixelFormat Format;
  bool Alpha;
  TIOTIFFCompression Compression;
  // The C allocations at which libtiff itself crashes; the sweeps over C allocations pass over them.
  // - The list of further tags (those without a field of their own: the ink set of CMYK, XMP) refused to grow:
  //   libtiff counts the new entry all the same and crashes on it when it frees the directory (saving) or
  //   reads on (loading).
  // - The coder's own tags, which libtiff adds to its list of known tags when it reads the compression tag
  //   (LZW, Deflate), refused the larger list: it goes on with the coder half set up and crashes inside its
  //   directory reading. A load reads the directory twice (opening, then choosing the page).
  std::vector<int64_t> SaveCrashes = {};
  std::vector<int64_t> LoadCrashes = {};
  bool Xmp = false;  // with an XMP packet, a block tag
};

class TiffShortage : public ::testing::TestWithParam<TShortageCase> {
 protected:
  void SetUp() override {
    const TShortageCase& c = GetParam();
    Fill(fPicture, c.Format, c.Alpha);
    fSaver.Params().TIFF_Compression = c.Compression;
    fSaver.Params().DpiX = 300;
    fSaver.Params().DpiY = 150;
    if (c.Xmp) {
      const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
      fSaver.Params().XMP_Data.assign(xmp.begin(), xmp.end());
    }
    TMemoryStream s;
    ASSERT_TRUE(fSaver.SaveToStream(s, ioTIFF));
    fFile.assign(s.Memory(), s.Memory() + s.Size());
    TIEBitmap b;
    TDuvarEzIO io(&b);
    io.SetNativePixelFormat(true);
    ASSERT_TRUE(io.LoadFromBuffer(fFile.data(), static_cast<int64_t>(fFile.size()), ioTIFF));
    fLoaded = Digest(b, io.Params());
  }

  // Saves with the K-th allocation refused, K = 1, 2, ... until a save meets no refusal: each answers true
  // with the normal file or raises.
  template <typename TScope>
  void SweepSave(const std::vector<int64_t>& Crashes = {}) {
    int64_t k = 1;
    for (bool refused = true; refused && !HasFailure() && k < 100000; ++k) {
      if (std::find(Crashes.begin(), Crashes.end(), k) != Crashes.end()) continue;
      SCOPED_TRACE("refusing allocation " + std::to_string(k) + " of the save");
      TMemoryStream s;
      bool saved = false, raised = false;
      {
        TScope fail(k);
        try {
          saved = fSaver.SaveToStream(s, ioTIFF);
        } catch (const std::exception&) {
          raised = true;
        }
        refused = fail.Refused();
      }
      if (!raised) {
        EXPECT_TRUE(saved);
        EXPECT_EQ(std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()), fFile);
      }
    }
    EXPECT_LT(k, 100000);
  }

  // Loads with the K-th allocation refused, K = 1, 2, ... until a load meets no refusal: each gives the
  // normal picture or raises.
  template <typename TScope>
  void SweepLoad(const std::vector<int64_t>& Crashes = {}) {
    int64_t k = 1;
    for (bool refused = true; refused && !HasFailure() && k < 100000; ++k) {
      if (std::find(Crashes.begin(), Crashes.end(), k) != Crashes.end()) continue;
      SCOPED_TRACE("refusing allocation " + std::to_string(k) + " of the load");
      TIEBitmap b;
      TDuvarEzIO io(&b);
      io.SetNativePixelFormat(true);
      bool loaded = false, raised = false;
      {
        TScope fail(k);
        try {
          loaded = io.LoadFromBuffer(fFile.data(), static_cast<int64_t>(fFile.size()), ioTIFF);
        } catch (const std::exception&) {
          raised = true;
        }
        refused = fail.Refused();
      }
      if (!raised) {
        EXPECT_TRUE(loaded);
        EXPECT_EQ(Digest(b, io.Params()), fLoaded);
      }
    }
    EXPECT_LT(k, 100000);
  }

  TIEBitmap fPicture;
  TDuvarEzIO fSaver{&fPicture};
  std::vector<uint8_t> fFile;
  uint64_t fLoaded = 0;
};

constexpr const char* kNoCCounting =
    "the sanitizer's malloc cannot be stood in front of: C allocations are not counted here; the sweeps over "
    "the pixel allocators run instead";

TEST_P(TiffShortage, SaveAnswersTheNormalFileOrRaisesWithEachCAllocationRefused) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << kNoCCounting;
  SweepSave<TCAllocFailScope>(GetParam().SaveCrashes);
}

TEST_P(TiffShortage, LoadGivesTheNormalPictureOrRaisesWithEachCAllocationRefused) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << kNoCCounting;
  SweepLoad<TCAllocFailScope>(GetParam().LoadCrashes);
}

TEST_P(TiffShortage, SaveAnswersTheNormalFileOrRaisesWithEachPixelOrNewAllocationRefused) {
  SweepSave<TAllocFailScope>();
}

TEST_P(TiffShortage, LoadGivesTheNormalPictureOrRaisesWithEachPixelOrNewAllocationRefused) {
  SweepLoad<TAllocFailScope>();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiffShortage,
    ::testing::Values(TShortageCase{"Rgb24AlphaLzw", ie24RGB, true, ioTIFF_LZW, {}, {15, 28}},
                      TShortageCase{"Rgb24AlphaUncompressed", ie24RGB, true, ioTIFF_UNCOMPRESSED},
                      TShortageCase{"CmykLzw", ieCMYK, false, ioTIFF_LZW, {7}, {15, 17, 28, 30}},
                      TShortageCase{"CmykAlphaDeflate", ieCMYK, true, ioTIFF_ZIP, {8}, {16, 20, 32, 36}},
                      TShortageCase{"Grey8AlphaPackBits", ie8g, true, ioTIFF_PACKBITS},
                      TShortageCase{"Palette8Lzw", ie8p, false, ioTIFF_LZW, {}, {15, 28}},
                      TShortageCase{"Rgb24Jpeg", ie24RGB, false, ioTIFF_JPEG},
                      TShortageCase{"Bw1G4", ie1g, false, ioTIFF_G4FAX},
                      TShortageCase{"Rgb24XmpPackBits", ie24RGB, false, ioTIFF_PACKBITS, {5}, {17, 29}, true}),
    [](const ::testing::TestParamInfo<TShortageCase>& i) { return std::string(i.param.Name); });

}  // namespace
