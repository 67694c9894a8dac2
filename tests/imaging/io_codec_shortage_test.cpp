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
#include "imaging/io_test_util.h"

using namespace iotest;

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

int gAskerFd = -1;
const char* gLibrary = nullptr;

// Whether the refused allocation was asked for by the codec library: the first caller outside this program
// and the C library is in it.
bool AskedByTheLibrary(const TCAllocSite& s) {
  if (!gLibrary) return false;
  Dl_info self{};
  dladdr(reinterpret_cast<void*>(&AskedByTheLibrary), &self);
  for (int i = 0; i < s.Count; ++i) {
    Dl_info info{};
    if (!dladdr(static_cast<char*>(s.Frames[i]) - 1, &info) || !info.dli_fname) return false;
    if (info.dli_fbase == self.dli_fbase || std::strstr(info.dli_fname, "libc.so") ||
        std::strstr(info.dli_fname, "libstdc++"))
      continue;
    return std::strstr(info.dli_fname, gLibrary) != nullptr || std::strstr(info.dli_fname, "libz.") != nullptr;
  }
  return false;
}

bool TellTheAsker(const TCAllocSite& s) {
  const char mark = AskedByTheLibrary(s) ? 'L' : 'O';
  if (write(gAskerFd, &mark, 1) < 0) _exit(3);
  return false;
}

struct TChildRun {
  char Asker = 0;  // 'L' the codec library, 'O' another, 0 no K-th allocation came
  std::string Said;
  bool Ended = false;
};

TChildRun RunRefusing(int64_t K, const std::function<std::string()>& Run) {
  TChildRun r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    close(fds[0]);
    gAskerFd = fds[1];
    std::string said;
    {
      TCAllocFailScope fail(K, true, TellTheAsker);
      said = Run();
      if (!fail.Refused()) said = "-";
    }
    if (write(fds[1], said.data(), said.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.Ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!got.empty() && got[0] != '-') {
    r.Asker = got[0];
    r.Said = got.substr(1);
  }
  return r;
}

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
    gLibrary = GetParam().Library;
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
        TCodecCase{"Bmp", ioBMP, ie24RGB, false, nullptr, nullptr, nullptr},
        TCodecCase{"PsdAlpha", ioPSD, ie24RGB, true, nullptr, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<TCodecCase>& i) { return std::string(i.param.Name); });

}  // namespace
