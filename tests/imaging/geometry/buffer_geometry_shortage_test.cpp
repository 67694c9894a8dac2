// The buffer's own crop and canvas resize while memory runs short at any one allocation: the buffer is
// the old picture or the new one, whole, where it was kept (memory, temporary file or a lent platform
// bitmap), never empty or a mix of both.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "imaging/bitmap_test_util.h"
#include "imaging/digest_test_util.h"
#include "imaging/proc/colour/iebwconv.h"
#include "imaging/proc/geometry/ierotate.h"
#include "platform/graphics/Graphics.h"

namespace {

using ietest::StoreName;
using ietest::TStore;

uint64_t Digest(TIEBitmap& b) { return ietest::PictureDigest(&b); }

using TOp = std::function<void(TIEBitmap&)>;

struct TGeomCase {
  std::string Name;
  TOp Run;
  TStore Store = TStore::Memory;
  bool Alpha = false;  // the picture has an alpha channel
};

std::string CaseName(const TGeomCase& c) { return c.Name + "On" + StoreName(c.Store) + (c.Alpha ? "WithAlpha" : ""); }

void PrintTo(const TGeomCase& c, std::ostream* os) { *os << CaseName(c); }

// A small patterned 24-bit picture kept in the store under test. Memory that runs short is not made up
// for by a temporary file or by fragments.
struct TGeomFixture {
  TSettingsScope keep;
  TBitmap platform{21, 15, pf24bit};
  TIEBitmap picture;
  TStore store;

  TGeomFixture(TStore Store, bool Alpha) : store(Store) {
    IEGlobalSettings().AutoLocateOnDisk = false;
    IEGlobalSettings().AutoFragmentBitmap = false;
    if (Store == TStore::PlatformBitmap) {
      picture.EncapsulateTBitmap(&platform, true);
    } else {
      picture.SetMinFileSize(Store == TStore::TempFile ? 0 : INT64_MAX);
      picture.SetMemoryAllocator(iemaSystem);  // one allocator, no fallback to another
      EXPECT_TRUE(picture.Allocate(21, 15, ie24RGB));
    }
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x)
        picture.SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 11 + y * 3), uint8_t((x ^ y) * 13), uint8_t(200 - y * 9)});
    if (Store == TStore::MemoryWithAlpha || Alpha) {
      TIEBitmap* a = picture.AlphaChannel();
      for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x) static_cast<uint8_t*>(a->GetScanLine(y))[x] = uint8_t(x * 12 + y * 5);
      a->SetFull(false);
    }
  }

  // Where the pixels are: the storage kind, and for a platform bitmap that it still holds them.
  std::string Where() {
    if (store == TStore::PlatformBitmap)
      return picture.EncapsulatedFromTBitmap() && picture.fBitmap == &platform &&
                     picture.Width() == platform.Width() && picture.Height() == platform.Height()
                 ? "platform bitmap"
                 : "not the platform bitmap";
    return std::to_string(int(picture.Location()));
  }

  std::string Run(const TOp& Op) {
    return ietest::RunCaught([&] { Op(picture); });
  }
};

class BufferGeometryShortage : public ::testing::TestWithParam<TGeomCase> {};

}  // namespace

TEST_P(BufferGeometryShortage, TheBufferIsTheOldOrTheNewPictureAndKeepsItsStorage) {
  const TGeomCase c = GetParam();
  uint64_t before = 0, after = 0;
  std::string where;
  {
    TGeomFixture f(c.Store, c.Alpha);
    before = Digest(f.picture);
    where = f.Where();
    ASSERT_EQ(f.Run(c.Run), "") << "with memory enough";
    after = Digest(f.picture);
    EXPECT_EQ(f.Where(), where) << "with memory enough";
  }
  ASSERT_NE(before, 0u);
  ASSERT_NE(after, 0u);
  ASSERT_NE(before, after) << "the case changes nothing";
  int64_t k = 1;
  for (;; ++k) {
    ASSERT_LT(k, 100000) << "the operation never ran out of allocations to refuse";
    TGeomFixture f(c.Store, c.Alpha);
    std::string message;
    bool refused = false;
    {
      TAllocFailScope scope(k);
      message = f.Run(c.Run);
      refused = scope.Refused();
    }
    const uint64_t now = Digest(f.picture);
    const std::string what = "allocation " + std::to_string(k) + " refused: " + message;
    EXPECT_EQ(message.find("no exception"), std::string::npos) << what;
    EXPECT_EQ(f.Where(), where) << what;
    if (now != before && now != after) {
      ADD_FAILURE() << what
                    << (now == 0 ? ": the picture is empty" : ": the picture is neither the old nor the new one");
      break;
    }
    if (!refused) break;
  }
  RecordProperty("RefusedAllocations", std::to_string(k - 1));
}

// The owner of a lent platform bitmap hears of its changes by the bitmap's own notice: it comes once the
// buffer and the bitmap hold the new picture, and one that raises leaves both holding it.
TEST_P(BufferGeometryShortage, ALentBitmapsNoticeComesWithTheNewPicture) {
  const TGeomCase c = GetParam();
  if (c.Store != TStore::PlatformBitmap) GTEST_SKIP() << "no platform bitmap";
  uint64_t after = 0;
  {
    TGeomFixture f(c.Store, c.Alpha);
    ASSERT_EQ(f.Run(c.Run), "");
    after = Digest(f.picture);
  }
  for (const bool raises : {false, true}) {
    SCOPED_TRACE(raises ? "a notice that raises" : "a notice");
    TGeomFixture f(c.Store, c.Alpha);
    int early = 0;
    f.platform.OnChange = [&](TObject*) {
      if (f.Where() != "platform bitmap" || f.picture.GetScanLine(0) != f.platform.ScanLine(0) ||
          Digest(f.picture) != after)
        ++early;
      if (raises) throw std::runtime_error("notice failed");
    };
    const std::string message = f.Run(c.Run);
    f.platform.OnChange = nullptr;
    EXPECT_EQ(early, 0) << "a notice heard before the picture was in";
    ASSERT_EQ(f.Where(), "platform bitmap") << message;
    ASSERT_EQ(f.picture.GetScanLine(0), f.platform.ScanLine(0)) << message;
    EXPECT_EQ(Digest(f.picture), after) << message;
  }
}

namespace {

std::vector<TGeomCase> Cases() {
  const std::vector<TGeomCase> ops = {
      {"Crop", [](TIEBitmap& b) { b.Crop(2, 3, 15, 11); }},
      {"CropClipped", [](TIEBitmap& b) { b.Crop(-4, 5, 30, 9); }},
      {"ResizeGrowCentred", [](TIEBitmap& b) { b.Resize(27, 19, double(0x3050A0), 90, iehCenter, ievCenter); }},
      {"ResizeShrinkRightBottom", [](TIEBitmap& b) { b.Resize(12, 9, 7.0, 255, iehRight, ievBottom); }},
      {"ResizeWiderAndLower", [](TIEBitmap& b) { b.Resize(30, 8, 200.0, 40, iehLeft, ievCenter); }},
      {"ResizeSides", [](TIEBitmap& b) { b.Resize(3, -2, 4, 5, 200.0, 90); }},
      {"ResizeSidesPastThePicture", [](TIEBitmap& b) { b.Resize(-21, 0, 4, 2, 90.0, 30); }},
      {"Rotate", [](TIEBitmap& b) { _RotateEx(&b, 30, true, TRGB{10, 200, 30}); }},
      {"Threshold", [](TIEBitmap& b) {
         TProgressRec progress;
         _ConvertToBWThreshold(&b, 100, progress);
       }},
  };
  std::vector<TGeomCase> r;
  for (TStore s : {TStore::Memory, TStore::MemoryWithAlpha, TStore::TempFile, TStore::PlatformBitmap})
    for (const TGeomCase& o : ops) r.push_back({o.Name, o.Run, s});
  // A platform bitmap's picture with an alpha channel: the channel the new picture needs is had before the
  // bitmap changes.
  for (const TGeomCase& o : ops) r.push_back({o.Name, o.Run, TStore::PlatformBitmap, true});
  return r;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(CropAndResize, BufferGeometryShortage, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TGeomCase>& i) { return CaseName(i.param); });
