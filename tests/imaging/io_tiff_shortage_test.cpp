// TIFF saves and loads while memory runs short, refused one allocation at a time: a save either answers
// true with the bytes of a normal save or raises, and a load either gives the picture of a normal load or
// raises; neither crashes nor leaks (the sanitizer build checks the leaks).
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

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
#include <type_traits>
#include <typeinfo>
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
  bool Xmp = false;  // with an XMP packet, a block tag
};

// The exported function of libtiff that the return address Frame lies in: its name, "" inside one of
// libtiff's own functions, nullptr outside libtiff.
const char* LibtiffFunction(void* Frame) {
  Dl_info info{};
  void* entry = nullptr;
  void* at = static_cast<char*>(Frame) - 1;  // the call, not what follows it
  if (!dladdr1(at, &info, &entry, RTLD_DL_SYMENT) || !info.dli_fname || !std::strstr(info.dli_fname, "libtiff"))
    return nullptr;
  const auto* sym = static_cast<const ElfW(Sym)*>(entry);
  if (!sym || !info.dli_sname || static_cast<char*>(at) >= static_cast<char*>(info.dli_saddr) + sym->st_size) return "";
  return info.dli_sname;
}

bool Is(const char* Name, const char* What) { return Name && std::strcmp(Name, What) == 0; }

// The refusals that libtiff itself does not survive (it crashes later, whatever its caller does), told by
// where they happen rather than by their number, which moves with libtiff's version and the build:
// - its list of further tags (those without a field of their own: the ink set of CMYK, XMP) refused to grow
//   by the tag setter itself: it counts the new entry all the same and crashes on it when it frees the
//   directory (saving) or reads on (loading);
// - its list of known tags refused to grow (through its checked allocator) for a coder's own tags, which it
//   adds when it reads the compression tag of a directory (LZW, Deflate): it goes on with the coder half
//   set up and crashes inside its directory reading.
bool LibtiffCannotSurvive(const TCAllocSite& s) {
  int first = 0;
  while (first < s.Count && !LibtiffFunction(s.Frames[first])) ++first;
  if (first == s.Count) return false;
  const char* asker = LibtiffFunction(s.Frames[first]);
  // The named libtiff functions further out, up to the first frame outside libtiff.
  bool setter = false, readingDirectory = false;
  const char* nextNamed = nullptr;
  for (int i = first + 1; i < s.Count; ++i) {
    const char* f = LibtiffFunction(s.Frames[i]);
    if (!f) break;
    if (!nextNamed && *f) nextNamed = f;
    if (Is(f, "TIFFSetField") || Is(f, "TIFFVSetField")) setter = true;
    else if (setter && Is(f, "TIFFReadDirectory")) readingDirectory = true;
  }
  if (s.Realloc && !*asker && (Is(nextNamed, "TIFFSetField") || Is(nextNamed, "TIFFVSetField"))) return true;
  return s.Grows && Is(asker, "_TIFFCheckRealloc") && readingDirectory;
}

// C allocations refused, but for those libtiff does not survive; setting errno as the C library's
// allocator does, or (an allocator of a program's own may) leaving it alone.
class TCAllocFail : public TCAllocFailScope {
 public:
  explicit TCAllocFail(int64_t K) : TCAllocFailScope(K, true, LibtiffCannotSurvive) {}
};

class TCAllocFailNoErrno : public TCAllocFailScope {
 public:
  explicit TCAllocFailNoErrno(int64_t K) : TCAllocFailScope(K, false, LibtiffCannotSurvive) {}
};

// Whether the run with the K-th allocation refused met it (refused or, for C allocations, spared): the
// sweep goes on to K + 1 until a run meets none.
template <typename TScope>
bool Met(const TScope& Fail) {
  if constexpr (std::is_base_of_v<TCAllocFailScope, TScope>) return Fail.Refused() || Fail.Spared();
  else return Fail.Refused();
}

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
  // with the normal file, or raises with a message and leaves the stream as it was.
  template <typename TScope>
  void SweepSave() {
    int64_t k = 1;
    for (bool met = true; met && !HasFailure() && k < 100000; ++k) {
      SCOPED_TRACE("refusing allocation " + std::to_string(k) + " of the save (" + typeid(TScope).name() + ")");
      TMemoryStream s;
      s.WriteBuffer("head", 4);
      bool saved = false;
      std::string raised;
      {
        TScope fail(k);
        try {
          saved = fSaver.SaveToStream(s, ioTIFF);
        } catch (const std::exception& e) {
          raised = std::string("raised: ") + e.what();
        }
        met = Met(fail);
      }
      if (raised.empty()) {
        EXPECT_TRUE(saved);
        EXPECT_EQ(std::vector<uint8_t>(s.Memory() + 4, s.Memory() + s.Size()), fFile);
      } else {
        EXPECT_GT(raised.size(), std::string("raised: ").size() + 8) << raised;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())), "head") << raised;
        EXPECT_EQ(s.Position(), 4) << raised;
      }
    }
    EXPECT_LT(k, 100000);
  }

  // Loads with the K-th allocation refused, K = 1, 2, ... until a load meets no refusal: each gives the
  // normal picture or raises with a message that does not call the file damaged.
  template <typename TScope>
  void SweepLoad() {
    int64_t k = 1;
    for (bool met = true; met && !HasFailure() && k < 100000; ++k) {
      SCOPED_TRACE("refusing allocation " + std::to_string(k) + " of the load (" + typeid(TScope).name() + ")");
      TIEBitmap b;
      TDuvarEzIO io(&b);
      io.SetNativePixelFormat(true);
      bool loaded = false;
      std::string raised;
      {
        TScope fail(k);
        try {
          loaded = io.LoadFromBuffer(fFile.data(), static_cast<int64_t>(fFile.size()), ioTIFF);
        } catch (const std::exception& e) {
          raised = std::string("raised: ") + e.what();
        }
        met = Met(fail);
      }
      if (raised.empty()) {
        EXPECT_TRUE(loaded);
        EXPECT_EQ(Digest(b, io.Params()), fLoaded);
      } else {
        EXPECT_GT(raised.size(), std::string("raised: ").size() + 8) << raised;
        // The file is good: what stopped the load was the shortage, never damage.
        EXPECT_EQ(raised.find("Damaged"), std::string::npos) << raised;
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

// Refused as by the C library (errno ENOMEM) and as by an allocator that leaves errno alone: the shortage
// is known all the same from libtiff's reports and answers, and the writer's close runs no codec whose
// set-up was refused.
TEST_P(TiffShortage, SaveAnswersTheNormalFileOrRaisesWithEachCAllocationRefused) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << kNoCCounting;
  SweepSave<TCAllocFail>();
  SweepSave<TCAllocFailNoErrno>();
}

TEST_P(TiffShortage, LoadGivesTheNormalPictureOrRaisesWithEachCAllocationRefused) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << kNoCCounting;
  SweepLoad<TCAllocFail>();
  SweepLoad<TCAllocFailNoErrno>();
}

TEST_P(TiffShortage, SaveAnswersTheNormalFileOrRaisesWithEachPixelOrNewAllocationRefused) {
  SweepSave<TAllocFailScope>();
}

TEST_P(TiffShortage, LoadGivesTheNormalPictureOrRaisesWithEachPixelOrNewAllocationRefused) {
  SweepLoad<TAllocFailScope>();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiffShortage,
    ::testing::Values(TShortageCase{"Rgb24AlphaLzw", ie24RGB, true, ioTIFF_LZW},
                      TShortageCase{"Rgb24AlphaUncompressed", ie24RGB, true, ioTIFF_UNCOMPRESSED},
                      TShortageCase{"CmykLzw", ieCMYK, false, ioTIFF_LZW},
                      TShortageCase{"CmykAlphaDeflate", ieCMYK, true, ioTIFF_ZIP},
                      TShortageCase{"Grey8AlphaPackBits", ie8g, true, ioTIFF_PACKBITS},
                      TShortageCase{"Palette8Lzw", ie8p, false, ioTIFF_LZW},
                      TShortageCase{"Rgb24Jpeg", ie24RGB, false, ioTIFF_JPEG},
                      TShortageCase{"Bw1G4", ie1g, false, ioTIFF_G4FAX},
                      TShortageCase{"Rgb24XmpPackBits", ie24RGB, false, ioTIFF_PACKBITS, true}),
    [](const ::testing::TestParamInfo<TShortageCase>& i) { return std::string(i.param.Name); });

}  // namespace
