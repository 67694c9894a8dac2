// JPEG 2000 loads and saves while memory runs short: an allocation the codec library could not have reads
// as a shortage, never as a damaged file; a load gives the normal picture or raises, a save the normal
// bytes or raises, and nothing but the codec library's own code crashes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "c_alloc_fail_util.h"
#include "imaging/codec_refusal_util.h"
#include "imaging/io_test_util.h"

using namespace iotest;
using refusaltest::RunRefusing;
using refusaltest::TChildRun;

namespace {

// What a load gives: "" and the picture, or what it raised and whether that was the shortage error.
struct TLoad {
  std::string Raised;
  bool OutOfMemory = false;
  TIEDecodedImage Picture;
};

TLoad Load(const std::vector<uint8_t>& d, TIOFileType t) {
  TLoad r;
  TIOParams p;
  TIEIOProgress prog;
  try {
    TDuvarEzIO::DecodeImage(d.data(), d.size(), t, r.Picture, p, prog);
  } catch (const EOutOfMemory& e) {
    r.Raised = e.what();
    r.OutOfMemory = true;
  } catch (const std::exception& e) {
    r.Raised = e.what();
  }
  return r;
}

struct TShortageCase {
  const char* Name;
  TIEPixelFormat Format;
  bool Alpha;
  TIOFileType Type;
};
void PrintTo(const TShortageCase& c, std::ostream* os) { *os << c.Name; }

// A small picture, its file and the picture a normal load gives.
class TShortageFiles {
 protected:
  void Make(const TShortageCase& c) {
    fCase = c;
    refusaltest::gLibrary = {"libopenjp2"};
    fPicture = MakeImage(c.Format, 16, 12, c.Alpha);
    fFile = Encode(fPicture, c.Type);
    fLoaded = Decode(fFile, c.Type);
  }

  // Runs with the K-th C allocation refused, K = 1, 2, ... until a run meets no refusal, each in a child
  // process. Some of its own allocations refused, the codec library goes on and crashes in its own code,
  // whatever its caller does (its functions are hidden, so such places are told only by the library being
  // the one that asked): only such a refusal may end the child. Run says "same" for the normal result, else
  // what was raised, "shortage: " first for the shortage error. Answers how many of the library's own
  // refusals ended in the shortage error.
  int64_t SweepC(const std::function<std::string()>& Run, const std::string& Shortage) {
    int64_t k = 1, shortages = 0;
    for (bool met = true; met && !::testing::Test::HasFailure() && k < 100000; ++k) {
      SCOPED_TRACE("refusing C allocation " + std::to_string(k));
      const TChildRun r = RunRefusing(k, Run);
      met = r.Asker != 0;
      if (!r.Ended) {
        EXPECT_EQ(r.Asker, 'L') << "the child ended with status " << r.Status << " after " << r.Said;
        ++fLibraryCrashes;
        continue;
      }
      if (!met || r.Said == "same") continue;
      // The file and the picture are good: what stopped the run was the shortage, never damage.
      EXPECT_EQ(r.Said.find("Damaged"), std::string::npos) << r.Said;
      EXPECT_GT(r.Said.size(), 8u) << r.Said;
      if (r.Asker == 'L') {
        EXPECT_EQ(r.Said, Shortage);
        ++shortages;
      }
    }
    EXPECT_LT(k, 100000);
    return shortages;
  }

  std::string LoadSays() const {
    const TLoad r = Load(fFile, fCase.Type);
    if (!r.Raised.empty()) return (r.OutOfMemory ? "shortage: " : "raised: ") + r.Raised;
    return r.Picture.Pixels == fLoaded.Pixels && r.Picture.Alpha == fLoaded.Alpha ? "same" : "another picture";
  }

  std::string SaveSays() const {
    std::vector<uint8_t> out;
    TIOParams p;
    TIEIOProgress prog;
    try {
      TDuvarEzIO::EncodeImage(out, IERowsOf(fPicture), fCase.Type, p, prog);
    } catch (const EOutOfMemory& e) {
      return std::string("shortage: ") + e.what();
    } catch (const std::exception& e) {
      return std::string("raised: ") + e.what();
    }
    return out == fFile ? "same" : "another file";
  }

  // Loads with the K-th pixel or new allocation refused, in this process (the codec library allocates
  // none of these).
  void SweepLoad() {
    int64_t k = 1;
    for (bool met = true; met && !::testing::Test::HasFailure() && k < 100000; ++k) {
      SCOPED_TRACE("refusing allocation " + std::to_string(k) + " of the load");
      std::string said;
      {
        TAllocFailScope fail(k);
        said = LoadSays();
        met = fail.Refused();
      }
      if (said != "same") {
        EXPECT_EQ(said.find("Damaged"), std::string::npos) << said;
        EXPECT_NE(said, "another picture");
      }
    }
    EXPECT_LT(k, 100000);
  }

  TShortageCase fCase{};
  TIEDecodedImage fPicture, fLoaded;
  std::vector<uint8_t> fFile;
  int64_t fLibraryCrashes = 0;
};

class Jpeg2000Shortage : public ::testing::TestWithParam<TShortageCase>, public TShortageFiles {
 protected:
  void SetUp() override { Make(GetParam()); }
};

class Jpeg2000CShortage : public ::testing::Test, public TShortageFiles {};

// The codec library allocates with the C allocator: counted only in plain builds. A process per refusal
// costs: a JP2 file with alpha for the load, the code stream of 16-bit grey for the save.
TEST_F(Jpeg2000CShortage, LoadGivesThePictureOrAShortageWithEachCAllocationRefused) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "C allocations are not counted in this build";
  Make({"Rgb24AlphaJp2", ie24RGB, true, ioJP2});
  EXPECT_GT(SweepC([this] { return LoadSays(); }, "shortage: Not enough memory to read the JPEG 2000 file"), 0);
  RecordProperty("library_crashes", std::to_string(fLibraryCrashes));
}

TEST_F(Jpeg2000CShortage, SaveGivesTheFileOrAShortageWithEachCAllocationRefused) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "C allocations are not counted in this build";
  Make({"Grey16J2k", ie16g, false, ioJ2K});
  EXPECT_GT(SweepC([this] { return SaveSays(); }, "shortage: Not enough memory to write the JPEG 2000 file"), 0);
  RecordProperty("library_crashes", std::to_string(fLibraryCrashes));
}

TEST_P(Jpeg2000Shortage, LoadGivesThePictureOrAShortageWithEachPixelOrNewAllocationRefused) { SweepLoad(); }

INSTANTIATE_TEST_SUITE_P(Cases, Jpeg2000Shortage,
                         ::testing::Values(TShortageCase{"Rgb24AlphaJp2", ie24RGB, true, ioJP2},
                                           TShortageCase{"Grey16J2k", ie16g, false, ioJ2K}),
                         [](const ::testing::TestParamInfo<TShortageCase>& i) { return std::string(i.param.Name); });

// Under an address-space limit the library's own allocation of the tile's samples fails (the C library's
// allocator, not the test's): a valid 1600 x 1200 file is refused as a shortage. The load runs in a new
// process of this program, given the file on its input: one whose heap no earlier test has grown, under a
// limit the rest of the suite does not share. The sanitizers reserve far more address space than any such
// limit leaves.
TEST(Jpeg2000Shortage, AnAddressSpaceLimitReadsAsAShortage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' reservations do not fit under an address-space limit";
#else
  const std::vector<uint8_t> file = Encode(MakeImage(ie24RGB, 1600, 1200, false), ioJP2);
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    setenv("IE_JP2_LOAD_UNDER_A_LIMIT", "1", 1);
    execl("/proc/self/exe", "imaging_tests", "--gtest_filter=Jpeg2000Shortage.LoadOfTheInputUnderALimit", nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  for (size_t done = 0; done < file.size();) {
    const ssize_t n = write(in[1], file.data() + done, file.size() - done);
    ASSERT_GT(n, 0);
    done += size_t(n);
  }
  close(in[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_NE(said.find("verdict: shortage: Not enough memory to read the JPEG 2000 file\n"), std::string::npos) << said;
#endif
}

// The other end of the test above, in its own process: loads the file on its input with the address space
// limited to what the process holds and a few megabytes more.
TEST(Jpeg2000Shortage, LoadOfTheInputUnderALimit) {
  if (!std::getenv("IE_JP2_LOAD_UNDER_A_LIMIT")) GTEST_SKIP() << "run by AnAddressSpaceLimitReadsAsAShortage";
  std::vector<uint8_t> file;
  char buf[65536];
  for (ssize_t n; (n = read(0, buf, sizeof buf)) > 0;) file.insert(file.end(), buf, buf + n);
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  ASSERT_GT(pages, 0);
  const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(8) << 20);
  const rlimit rl{limit, limit};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &rl), 0);
  const TLoad r = Load(file, ioJP2);
  std::printf("verdict: %s%s\n", r.OutOfMemory ? "shortage: " : "other: ", r.Raised.empty() ? "loaded" : r.Raised.c_str());
  std::fflush(stdout);
}

}  // namespace
