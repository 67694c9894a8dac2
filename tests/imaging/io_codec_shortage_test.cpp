// Loads and saves of the common formats while memory runs short: with the k-th allocation refused (the C
// allocator's, which the codec libraries use and operator new goes through), a good file gives the normal
// picture or a shortage, never a report of damage or another error; a save gives the normal bytes or a
// shortage. Each refusal runs in a child process: a codec library may not survive its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "c_alloc_fail_util.h"
#include "imaging/codec_refusal_util.h"
#include "imaging/io_test_util.h"

using namespace iotest;
using refusaltest::RunRefusing;
using refusaltest::TChildRun;

namespace {

struct TCodecCase {
  const char* Name;
  TIOFileType Type;
  TIEPixelFormat Format;
  bool Alpha;
  // The codec library whose own refusals read as Shortage; null for a codec of our own.
  const char* Library;
  const char* Shortage;  // for a load; Save* for a save
  const char* SaveShortage;
};
void PrintTo(const TCodecCase& c, std::ostream* os) { *os << c.Name; }

std::string Raised(const std::function<void()>& Do) {
  try {
    Do();
  } catch (const EOutOfMemory& e) {
    return std::string("shortage: ") + e.what();
  } catch (const std::bad_alloc&) {
    return "shortage: bad_alloc";
  } catch (const std::exception& e) {
    return std::string("raised: ") + e.what();
  }
  return "";
}

class CodecShortage : public ::testing::TestWithParam<TCodecCase> {
 protected:
  void SetUp() override {
    if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "C allocations are not counted in this build";
    fPicture = MakeImage(GetParam().Format, 16, 12, GetParam().Alpha);
    fFile = Encode(fPicture, GetParam().Type);
    fLoaded = Decode(fFile, GetParam().Type);
    refusaltest::gLibrary = {GetParam().Library, true, true};
  }

  // K = 1, 2, ... until a run meets no refusal. Only a refusal of the codec library's own may end the
  // child; what it asked for and was refused reads as the codec's own shortage message.
  void Sweep(const std::function<std::string()>& Run, const char* Shortage) {
    int64_t k = 1;
    for (bool met = true; met && !HasFailure() && k < 100000; ++k) {
      SCOPED_TRACE("refusing allocation " + std::to_string(k));
      const TChildRun r = RunRefusing(k, Run);
      met = r.Asker != 0;
      if (!r.Ended) {
        EXPECT_EQ(r.Asker, 'L') << "the child ended after " << r.Said;
        continue;
      }
      if (!met || r.Said == "same") continue;
      EXPECT_EQ(r.Said.rfind("shortage: ", 0), 0u) << r.Said << " (asked by " << r.Asker << ")";
      if (r.Asker == 'L' && Shortage) {
        EXPECT_EQ(r.Said, std::string("shortage: ") + Shortage);
      }
    }
    EXPECT_LT(k, 100000);
  }

  std::string LoadSays() const {
    TIEDecodedImage img;
    const std::string raised = Raised([&] {
      TIOParams p;
      TIEIOProgress prog;
      TDuvarEzIO::DecodeImage(fFile.data(), fFile.size(), GetParam().Type, img, p, prog);
    });
    if (!raised.empty()) return raised;
    return img.Pixels == fLoaded.Pixels && img.Alpha == fLoaded.Alpha ? "same" : "another picture";
  }

  std::string SaveSays() const {
    std::vector<uint8_t> out;
    const std::string raised = Raised([&] {
      TIOParams p;
      TIEIOProgress prog;
      TDuvarEzIO::EncodeImage(out, IERowsOf(fPicture), GetParam().Type, p, prog);
    });
    if (!raised.empty()) return raised;
    return out == fFile ? "same" : "another file";
  }

  TIEDecodedImage fPicture, fLoaded;
  std::vector<uint8_t> fFile;
};

TEST_P(CodecShortage, LoadGivesThePictureOrAShortage) {
  Sweep([this] { return LoadSays(); }, GetParam().Shortage);
}

TEST_P(CodecShortage, SaveGivesTheFileOrAShortage) {
  Sweep([this] { return SaveSays(); }, GetParam().SaveShortage);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecShortage,
    ::testing::Values(
        TCodecCase{"Jpeg", ioJPEG, ie24RGB, false, "libjpeg", "Not enough memory to read the JPEG file",
                   "Not enough memory to write the JPEG file"},
        TCodecCase{"JpegGrey", ioJPEG, ie8g, false, "libjpeg", "Not enough memory to read the JPEG file",
                   "Not enough memory to write the JPEG file"},
        TCodecCase{"PngAlpha", ioPNG, ie24RGB, true, "libpng", "Not enough memory to read the PNG file",
                   "Not enough memory to write the PNG file"},
        TCodecCase{"PngPalette", ioPNG, ie8p, false, "libpng", "Not enough memory to read the PNG file",
                   "Not enough memory to write the PNG file"},
        TCodecCase{"Gif", ioGIF, ie8p, false, "libgif", "Not enough memory to read the GIF file",
                   "Not enough memory to write the GIF file"},
        TCodecCase{"TiffAlpha", ioTIFF, ie24RGB, true, "libtiff", "Not enough memory to read the TIFF file",
                   "Not enough memory to write the TIFF file"},
        TCodecCase{"Bmp", ioBMP, ie24RGB, false, nullptr, nullptr, nullptr},
        TCodecCase{"PsdAlpha", ioPSD, ie24RGB, true, nullptr, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<TCodecCase>& i) { return std::string(i.param.Name); });

}  // namespace
