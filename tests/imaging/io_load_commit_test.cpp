// A load into a picture that already holds another one either replaces it whole (pixels, size, format,
// palette, alpha, colour profile, the component's file parameters) or raises and leaves all of it as it
// was: memory refused at any allocation of the load, or a notice that raises once the load is in.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "c_alloc_fail_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/digest_test_util.h"
#include "imaging/extras/ieicc.h"
#include "imaging/io/duvarezio.h"
#include "imaging/io_test_util.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Graphics.h"

namespace {

using ietest::Fnv;
using ietest::FnvRows;

uint64_t FnvText(uint64_t H, const std::string& S) { return Fnv(H, reinterpret_cast<const uint8_t*>(S.data()), S.size()); }
uint64_t FnvBytes(uint64_t H, const std::vector<uint8_t>& V) { return Fnv(H, V.data(), V.size()); }

// Everything a load may change: the picture with its alpha and profile, and the component's parameters.
uint64_t Digest(TIEBitmap& b, const TIOParams& p) {
  uint64_t h = ietest::kFnvBasis;
  const int32_t dims[4] = {b.Width(), b.Height(), static_cast<int32_t>(b.PixelFormat()), b.HasAlphaChannel()};
  h = Fnv(h, reinterpret_cast<const uint8_t*>(dims), sizeof dims);
  h = FnvRows(h, b, b.Height(), IEPackedRowLen(b.Width(), b.PixelFormat()));
  if (b.PixelFormat() == ie8p) h = Fnv(h, reinterpret_cast<const uint8_t*>(b.PaletteBuffer()), sizeof(TRGB) * 256);
  if (b.HasAlphaChannel()) h = FnvRows(h, *b.AlphaChannel(), b.Height(), static_cast<size_t>(b.Width()));
  h = FnvBytes(h, b.ColorProfile()->Raw());
  const int32_t info[9] = {p.FileType, p.Width, p.Height, p.OriginalWidth, p.OriginalHeight,
                           p.DpiX, p.DpiY, p.BitsPerSample, p.SamplesPerPixel};
  h = Fnv(h, reinterpret_cast<const uint8_t*>(info), sizeof info);
  h = FnvText(h, p.FileName);
  h = FnvBytes(h, p.XMP_Data);
  return FnvBytes(h, p.ICC_Profile);
}

// A platform bitmap as its owner sees it: size, format, colour table and pixels.
uint64_t BitmapDigest(TBitmap& t) {
  uint64_t h = ietest::kFnvBasis;
  const int64_t dims[3] = {t.Width(), t.Height(), static_cast<int64_t>(t.PixelFormat())};
  h = Fnv(h, reinterpret_cast<const uint8_t*>(dims), sizeof dims);
  TRGBQuad table[256];
  h = Fnv(h, reinterpret_cast<const uint8_t*>(table), sizeof(TRGBQuad) * size_t(t.GetColorTable(0, 256, table)));
  for (int32_t y = 0; y < t.Height(); ++y) h = Fnv(h, t.ScanLine(y), static_cast<size_t>(t.RowLength()));
  return h;
}

// Makes B keep its picture in a platform bitmap: Platform, lent by its caller, or one of its own.
void KeepInPlatformBitmap(TIEBitmap& B, TBitmap& Platform, bool Lent) {
  if (Lent) B.EncapsulateTBitmap(&Platform, true);
  else B.SetLocation(ieTBitmap);
}

struct TLoadCase {
  const char* Name;
  TIOFileType Type;
  TIEPixelFormat Format;
  bool Alpha;
  bool Profile = false;  // the file embeds an sRGB profile
  TIOTIFFCompression Compression = ioTIFF_LZW;
  bool Xmp = false;
};

class LoadCommit : public ::testing::TestWithParam<TLoadCase> {
 protected:
  void SetUp() override {
    const TLoadCase& c = GetParam();
    TIEBitmap pic;
    iotest::FillPattern(pic, c.Format, c.Alpha, 41, 29);
    if (c.Format == ie8p) {
      for (int i = 0; i < 256; ++i) pic.PaletteBuffer()[i] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
      pic.SetPaletteUsed(256);
    }
    TDuvarEzIO saver(&pic);
    saver.Params().TIFF_Compression = c.Compression;
    saver.Params().DpiX = 300;
    saver.Params().DpiY = 150;
    if (c.Profile) saver.Params().ICC_Profile = TIEICC::sRGBProfileData();
    if (c.Xmp) {
      const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
      saver.Params().XMP_Data.assign(xmp.begin(), xmp.end());
    }
    TMemoryStream s;
    ASSERT_TRUE(saver.SaveToStream(s, c.Type));
    fFile.assign(s.Memory(), s.Memory() + s.Size());

    TIEBitmap b;
    TDuvarEzIO io(&b);
    ASSERT_TRUE(io.LoadFromBuffer(fFile.data(), static_cast<int64_t>(fFile.size())));
    if (c.Profile) {
      ASSERT_TRUE(b.ColorProfile()->IsValid());
    }
    fLoaded = Digest(b, io.Params());
    char dir[] = "/tmp/io_load_commit_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    fDir = dir;
    std::string ext = IEFileTypeName(c.Type);
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    fFileName = (fDir / ("a rather long name for the loaded picture." + ext)).string();
    {
      TFileStream f(fFileName, fmCreate);
      f.WriteBuffer(fFile.data(), static_cast<int64_t>(fFile.size()));
    }
    ASSERT_TRUE(io.LoadFromFile(fFileName));
    fLoadedFromFile = Digest(b, io.Params());
    TIEBitmap old;
    TDuvarEzIO oldIO(&old);
    PutOld(old, oldIO);
    fOld = Digest(old, oldIO.Params());
    ASSERT_NE(fOld, fLoaded);
  }

  // A picture of another size and format, with alpha, a CMYK profile and parameters of its own.
  static void PutOld(TIEBitmap& b, TDuvarEzIO& io) {
    iotest::FillPattern(b, ie8g, true, 19, 11);
    const std::vector<uint8_t>& cmyk = TIEICC::CMYKProfileData();
    ASSERT_TRUE(b.ColorProfile()->LoadFromBuffer(cmyk.data(), static_cast<int64_t>(cmyk.size())));
    io.Params().FileName = "earlier picture.pgm";
    io.Params().FileType = ioPXM;
    io.Params().Width = io.Params().OriginalWidth = 19;
    io.Params().Height = io.Params().OriginalHeight = 11;
    io.Params().DpiX = io.Params().DpiY = 72;
    // Smaller than what a load brings: taking the new ones needs memory.
    io.Params().XMP_Data.assign(3, 'x');
  }

  enum TForm { kBuffer, kStream, kFile };
  static constexpr const char* kFormNames[] = {"buffer", "stream", "file"};

  void Load(TDuvarEzIO& io, TForm Form) {
    if (Form == kBuffer) {
      io.LoadFromBuffer(fFile.data(), static_cast<int64_t>(fFile.size()));
    } else if (Form == kStream) {
      TMemoryStream s;
      s.WriteBuffer(fFile.data(), static_cast<int64_t>(fFile.size()));
      s.SetPosition(0);
      io.LoadFromStream(s);
    } else {
      io.LoadFromFile(fFileName);
    }
  }

  // Where the loaded-into picture keeps its pixels: in memory, in a platform bitmap its caller lent, or in
  // a platform bitmap of its own (as a view's).
  enum TKeep { kMemory, kLent, kOwnBitmap };
  static constexpr const char* kKeepNames[] = {"", " into a lent platform bitmap", " into a platform bitmap of its own"};

  // Loads with the K-th allocation of the scope's kind refused, K = 1, 2, ... until a load meets no refusal.
  template <class TScope>
  void Sweep(TKeep Keep, TForm Form) {
    int64_t k = 1;
    int refused = 0;
    for (bool met = true; met && !HasFailure() && k < 100000; ++k) {
      SCOPED_TRACE("refusing allocation " + std::to_string(k) + " of the load from a " + kFormNames[Form] +
                   kKeepNames[Keep]);
      TBitmap platform(7, 5, pf24bit);
      TIEBitmap b;
      if (Keep == kLent) b.EncapsulateTBitmap(&platform, true);
      if (Keep == kOwnBitmap) b.SetLocation(ieTBitmap);
      TDuvarEzIO io(&b);
      PutOld(b, io);
      TBitmap* const held = Keep == kMemory ? nullptr : b.fBitmap;
      const uint64_t heldBefore = held ? BitmapDigest(*held) : 0;
      std::string raised;
      {
        TScope fail(k);
        try {
          Load(io, Form);
        } catch (const std::exception& e) {
          raised = std::string("raised: ") + e.what();
        }
        met = fail.Refused();
      }
      if (raised.empty()) {
        EXPECT_EQ(Digest(b, io.Params()), Form == kFile ? fLoadedFromFile : fLoaded);
      } else {
        ++refused;
        EXPECT_EQ(Digest(b, io.Params()), fOld) << raised;
        if (held) {
          EXPECT_EQ(BitmapDigest(*held), heldBefore) << raised;
        }
      }
      if (held) {
        ASSERT_EQ(b.fBitmap, held);
        EXPECT_EQ(b.EncapsulatedFromTBitmap(), Keep == kLent);
        EXPECT_EQ(held->Width(), b.Width());
        EXPECT_EQ(held->Height(), b.Height());
        if (b.Height() > 0) {
          EXPECT_EQ(held->ScanLine(0), b.GetScanLine(0));
        }
      }
    }
    EXPECT_LT(k, 100000);
    // Where only the pixel allocators are counted, a refused one may be met by a temporary file instead.
    if (TScope::CountsHeap()) {
      EXPECT_GT(refused, 0);
    }
  }

  void TearDown() override {
    std::error_code ec;
    if (!fDir.empty()) std::filesystem::remove_all(fDir, ec);
  }

  std::vector<uint8_t> fFile;
  std::filesystem::path fDir;
  std::string fFileName;
  uint64_t fLoaded = 0, fLoadedFromFile = 0, fOld = 0;
};

// Loads with the K-th allocation refused, K = 1, 2, ... until a load meets no refusal: each gives the file's
// picture whole, or raises and the old picture and parameters are as they were. A target that wraps a
// platform bitmap, lent by its caller or its own, keeps that bitmap, and the bitmap holds the old picture or
// the new one.
TEST_P(LoadCommit, EachRefusedAllocationLeavesTheOldPictureOrLoadsWhole) {
  for (TKeep keep : {kMemory, kLent, kOwnBitmap}) {
    for (TForm form : {kBuffer, kStream, kFile}) Sweep<TAllocFailScope>(keep, form);
  }
}

// The same with C memory refused, which a platform bitmap's pixels come from: a refused resize of the lent
// bitmap leaves it as it was. Only our own decoders are swept: a codec library need not survive a refusal.
TEST_P(LoadCommit, EachRefusedCAllocationLeavesTheLentBitmapOrLoadsWhole) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "C allocations are not counted in this build";
  if (GetParam().Type != ioBMP) GTEST_SKIP() << "the codec is a library";
  for (TKeep keep : {kLent, kOwnBitmap}) Sweep<TCAllocFailScope>(keep, kBuffer);
}

// The picture's change notice and the end-of-work notice come after the commit: one that raises is
// reported, and the load stays whole.
TEST_P(LoadCommit, ANoticeThatRaisesLeavesTheLoadWhole) {
  for (int notice = 0; notice < 2; ++notice) {
    SCOPED_TRACE(notice == 0 ? "change notice" : "finish notice");
    TIEBitmap b;
    TDuvarEzIO io(&b);
    PutOld(b, io);
    auto raise = [](TObject*) { throw std::runtime_error("notice failed"); };
    if (notice == 0) b.OnChanged = raise;
    else io.OnFinishWork = raise;
    EXPECT_THROW(Load(io, kBuffer), std::runtime_error);
    b.OnChanged = nullptr;
    EXPECT_EQ(Digest(b, io.Params()), fLoaded);
  }
}

// A picture kept in a platform bitmap, its own or one its caller lent, is read by the bitmap's owner and
// painters through the bitmap's colour table: a palette load leaves the table holding its palette.
TEST_P(LoadCommit, APaletteLoadedIntoAPlatformBitmapIsItsColourTable) {
  if (GetParam().Format != ie8p) GTEST_SKIP() << "no palette";
  for (const bool lent : {false, true}) {
    SCOPED_TRACE(lent ? "lent platform bitmap" : "platform bitmap of its own");
    TBitmap platform(7, 5, pf24bit);
    TIEBitmap b;
    KeepInPlatformBitmap(b, platform, lent);
    TDuvarEzIO io(&b);
    PutOld(b, io);
    ASSERT_TRUE(io.LoadFromBuffer(fFile.data(), static_cast<int64_t>(fFile.size())));
    EXPECT_EQ(Digest(b, io.Params()), fLoaded);
    ASSERT_EQ(b.PixelFormat(), ie8p);
    ASSERT_TRUE(b.fBitmap && b.fBitmap->PixelFormat() == pf8bit);
    TRGBQuad table[256];
    ASSERT_EQ(b.fBitmap->GetColorTable(0, 256, table), 256);
    for (int i = 0; i < b.PaletteLen(); ++i) {
      const TRGB c = b.PaletteBuffer()[i];
      EXPECT_TRUE(table[i].rgbRed == c.r && table[i].rgbGreen == c.g && table[i].rgbBlue == c.b) << "entry " << i;
    }
  }
}

// What the bitmap's owner sees of a picture kept in a platform bitmap: each pixel as its colour table and
// format give it, against the buffer's own reading of it.
void ExpectBitmapShows(TIEBitmap& b, TBitmap& t) {
  ASSERT_EQ(t.Width(), b.Width());
  ASSERT_EQ(t.Height(), b.Height());
  int wrong = 0;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const TRGB c = b.GetPixels(x, y);
      const uint32_t want = c.r | (c.g << 8) | (c.b << 16);
      if (uint32_t(t.GetPixelColor(x, y)) != want && ++wrong <= 3)
        ADD_FAILURE() << "pixel " << x << "," << y << ": the bitmap shows " << std::hex << t.GetPixelColor(x, y)
                      << ", the buffer " << want;
    }
}

struct TFormatCase {
  const char* Name;
  TIOFileType Type;
  TIEPixelFormat Format;
  bool Alpha;
  int PaletteUsed = 0;  // entries of a palette the file holds
};

// Every pixel format a load may bring, into a picture kept in a platform bitmap (lent by its caller or the
// buffer's own): the buffer takes a format the bitmap holds, and the bitmap shows the very picture the
// buffer reads; the bitmap stays the one its owner holds.
class LoadIntoPlatformBitmap : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(LoadIntoPlatformBitmap, TheBitmapShowsThePictureAndStaysTheOwners) {
  const TFormatCase& c = GetParam();
  TIEBitmap pic;
  iotest::FillPattern(pic, c.Format, c.Alpha, 13, 9);
  if (c.Format == ie8p) {
    for (int i = 0; i < 256; ++i) pic.PaletteBuffer()[i] = TRGB{uint8_t(40 + i), uint8_t(200 - i), uint8_t(i * 5)};
    for (int32_t y = 0; y < pic.Height(); ++y)
      for (int32_t x = 0; x < pic.Width(); ++x)
        static_cast<uint8_t*>(pic.GetScanLine(y))[x] = uint8_t((x + y) % c.PaletteUsed);
    pic.SetPaletteUsed(c.PaletteUsed);
  }
  TDuvarEzIO saver(&pic);
  TMemoryStream s;
  ASSERT_TRUE(saver.SaveToStream(s, c.Type));
  TIEBitmap mem;
  TDuvarEzIO memIO(&mem);
  ASSERT_TRUE(memIO.LoadFromBuffer(s.Memory(), s.Size()));
  for (const bool lent : {true, false}) {
    SCOPED_TRACE(lent ? "lent platform bitmap" : "platform bitmap of its own");
    TBitmap platform(7, 5, pf24bit);
    TIEBitmap b;
    KeepInPlatformBitmap(b, platform, lent);
    iotest::FillPattern(b, ie8g, false, 19, 11);
    TBitmap* owned = b.fBitmap;
    ASSERT_NE(owned, nullptr);
    TDuvarEzIO io(&b);
    ASSERT_TRUE(io.LoadFromBuffer(s.Memory(), s.Size()));
    EXPECT_EQ(b.fBitmap, owned);
    ASSERT_TRUE(b.fBitmap);
    EXPECT_TRUE(IEPlatformBitmapHolds(b.PixelFormat())) << b.PixelFormat();
    EXPECT_EQ(b.HasAlphaChannel(), mem.HasAlphaChannel());
    ExpectBitmapShows(b, *b.fBitmap);
    if (IEPlatformBitmapHolds(mem.PixelFormat())) {
      EXPECT_EQ(b.PixelFormat(), mem.PixelFormat());
      for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) {
          const TRGB u = b.GetPixels(x, y), v = mem.GetPixels(x, y);
          ASSERT_TRUE(u.r == v.r && u.g == v.g && u.b == v.b) << x << "," << y;
        }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LoadIntoPlatformBitmap,
    ::testing::Values(TFormatCase{"PngGrey16", ioPNG, ie16g, false}, TFormatCase{"TiffGrey16", ioTIFF, ie16g, false},
                      TFormatCase{"PngRgb48", ioPNG, ie48RGB, false}, TFormatCase{"TiffRgb48", ioTIFF, ie48RGB, false},
                      TFormatCase{"TiffCmyk", ioTIFF, ieCMYK, false}, TFormatCase{"PngBlackWhite", ioPNG, ie1g, false},
                      TFormatCase{"TiffBlackWhite", ioTIFF, ie1g, false}, TFormatCase{"PngGrey", ioPNG, ie8g, false},
                      TFormatCase{"BmpGrey", ioBMP, ie8g, false}, TFormatCase{"PngPalette4", ioPNG, ie8p, false, 4},
                      TFormatCase{"GifPalette4", ioGIF, ie8p, false, 4}, TFormatCase{"BmpPalette16", ioBMP, ie8p, false, 16},
                      TFormatCase{"PngRgbAlpha", ioPNG, ie24RGB, true}, TFormatCase{"TiffRgbAlpha", ioTIFF, ie24RGB, true}),
    [](const ::testing::TestParamInfo<TFormatCase>& i) { return std::string(i.param.Name); });

// The owner of a lent platform bitmap hears of its changes by the bitmap's own notice: it comes once the
// buffer and the bitmap hold the new picture, and one that raises leaves both holding it.
TEST_P(LoadCommit, TheLentBitmapsNoticeComesWithTheNewPicture) {
  for (const bool raises : {false, true}) {
    SCOPED_TRACE(raises ? "a notice that raises" : "a notice");
    TBitmap platform(7, 5, pf24bit);
    TIEBitmap b;
    b.EncapsulateTBitmap(&platform, true);
    TDuvarEzIO io(&b);
    PutOld(b, io);
    int notices = 0, early = 0;
    platform.OnChange = [&](TObject*) {
      ++notices;
      if (b.Width() != platform.Width() || b.Height() != platform.Height() ||
          b.GetScanLine(0) != platform.ScanLine(0) || Digest(b, io.Params()) != fLoaded)
        ++early;
      if (raises) throw std::runtime_error("notice failed");
    };
    std::string raised;
    try {
      Load(io, kBuffer);
    } catch (const std::exception& e) {
      raised = e.what();
    }
    platform.OnChange = nullptr;
    EXPECT_GT(notices, 0);
    EXPECT_EQ(early, 0) << "notices heard before the picture was in";
    EXPECT_EQ(raised, raises ? "notice failed" : "");
    ASSERT_EQ(b.fBitmap, &platform);
    ASSERT_EQ(b.Width(), platform.Width());
    ASSERT_EQ(b.Height(), platform.Height());
    ASSERT_EQ(b.GetScanLine(0), platform.ScanLine(0));
    EXPECT_EQ(Digest(b, io.Params()), fLoaded);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadCommit,
    ::testing::Values(TLoadCase{"PngRgbAlphaProfile", ioPNG, ie24RGB, true, true},
                      TLoadCase{"PngPalette", ioPNG, ie8p, false},
                      TLoadCase{"JpegRgbProfile", ioJPEG, ie24RGB, false, true},
                      TLoadCase{"BmpRgb", ioBMP, ie24RGB, false},
                      TLoadCase{"BmpRgbAlpha", ioBMP, ie24RGB, true},
                      TLoadCase{"TiffPaletteLzw", ioTIFF, ie8p, false},
                      TLoadCase{"TiffRgbAlphaLzwProfile", ioTIFF, ie24RGB, true, true},
                      TLoadCase{"TiffRgbXmpPackBits", ioTIFF, ie24RGB, false, false, ioTIFF_PACKBITS, true}),
    [](const ::testing::TestParamInfo<TLoadCase>& i) { return std::string(i.param.Name); });

}  // namespace
