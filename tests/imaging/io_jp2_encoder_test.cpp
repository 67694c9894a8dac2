// JPEG 2000 files of the codec library's own encoder program (opj_compress, which scripts/setup installs;
// the tests skip where it is missing) at the smallest shapes it writes: flat pictures, high compression
// ratios, every subsampling, picture and tile offsets, tiles down to one sample, tile-parts, layers,
// precincts and progression orders, as J2K and JP2. Each file the library's decoder reads loads, with the
// decoder's samples.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "io_test_util.h"

extern char** environ;

using namespace iotest;

namespace {

// The program of the name on the search path, or "".
std::string OnPath(const std::string& Name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string f = (end > at ? dirs.substr(at, end - at) : std::string(".")) + "/" + Name;
    if (::access(f.c_str(), X_OK) == 0) return f;
    at = end + 1;
  }
  return "";
}

// Runs the program with the arguments, its output discarded; true when it ended with 0 within a minute
// (else it is ended).
bool RunProgram(const std::string& Program, const std::vector<std::string>& Args) {
  std::vector<char*> argv{const_cast<char*>(Program.c_str())};
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int e = ::posix_spawn(&pid, Program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) return false;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << Program << " did not end";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> ReadFile(const std::string& Name) {
  std::ifstream f(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A picture for the encoder: W x H samples of Comps components subsampled by their steps, each flat at the
// middle of its range (the least data a tile can have) or noise.
struct TPicture {
  const char* Name;
  int W, H;
  std::vector<std::pair<int, int>> Steps;  // per component, across and down
  bool Flat;
};

// The encoder's options beside the picture.
struct TOptions {
  const char* Name;
  std::vector<std::string> Args;
  int Spread = 1;  // the subsampling every component takes on top of its own (-s): samples that far apart
};

struct TShape {
  std::string Name;
  TPicture Picture;
  TOptions Options;
  bool Jp2;
};
void PrintTo(const TShape& s, std::ostream* os) { *os << s.Name; }

int NoiseSample(int c, int x, int y) { return int((uint32_t(x * 73 + y * 151 + c * 977) * 2654435761u) >> 24); }

// The raw planar input of the picture: each component's samples row by row.
std::vector<uint8_t> RawPicture(const TPicture& p) {
  std::vector<uint8_t> raw;
  for (size_t c = 0; c < p.Steps.size(); ++c) {
    const int w = (p.W + p.Steps[c].first - 1) / p.Steps[c].first, h = (p.H + p.Steps[c].second - 1) / p.Steps[c].second;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) raw.push_back(p.Flat ? 128 : uint8_t(NoiseSample(int(c), x, y)));
  }
  return raw;
}

const TPicture kPictures[] = {
    {"Flat420", 17, 13, {{1, 1}, {2, 2}, {2, 2}}, true},
    {"Flat422", 17, 13, {{1, 1}, {2, 1}, {2, 1}}, true},
    {"Flat411", 17, 13, {{1, 1}, {4, 1}, {4, 1}}, true},
    {"FlatChromaQuartered", 17, 13, {{1, 1}, {4, 4}, {4, 4}}, true},
    {"FlatUnevenSteps", 17, 13, {{1, 1}, {5, 7}, {3, 2}}, true},
    {"Flat420WithAlpha", 17, 13, {{1, 1}, {2, 2}, {2, 2}, {1, 1}}, true},
    {"FlatGreyHalved", 17, 13, {{2, 2}}, true},
    {"FlatColour", 17, 13, {{1, 1}, {1, 1}, {1, 1}}, true},
    {"Noise420", 17, 13, {{1, 1}, {2, 2}, {2, 2}}, false},
    {"NoiseColour", 17, 13, {{1, 1}, {1, 1}, {1, 1}}, false},
};

const TOptions kOptions[] = {
    {"OneByOneTiles", {"-n", "1", "-t", "1,1"}},
    {"OneByTwoTiles", {"-n", "1", "-t", "1,2"}},
    {"TwoByOneTiles", {"-n", "1", "-t", "2,1"}},
    {"TwoByTwoTiles", {"-n", "1", "-t", "2,2"}},
    {"TwoByTwoTilesOffByOne", {"-n", "1", "-t", "2,2", "-d", "1,1"}},
    {"FourByFourTilesASampleShortOfATile", {"-n", "1", "-t", "4,4", "-d", "3,3"}},
    {"EightByEightTilesASampleShortOfATile", {"-n", "1", "-t", "8,8", "-d", "7,7"}},
    {"SixteenBySixteenTilesASampleShortOfATile", {"-n", "3", "-t", "16,16", "-d", "15,15"}},
    {"TileGridOffTheOrigin", {"-n", "1", "-t", "4,4", "-d", "5,6", "-T", "2,5"}},
    {"EveryComponentSubsampled", {"-n", "1", "-t", "3,3", "-s", "2,2"}, 2},
    {"HighRatio", {"-n", "3", "-r", "1000"}},
    {"HighRatioInTinyTiles", {"-n", "1", "-t", "2,2", "-r", "1000"}},
    {"Layers", {"-n", "1", "-t", "4,4", "-d", "1,3", "-r", "400,200,100,50,20,1"}},
    {"LayersInOneByOneTiles", {"-n", "1", "-t", "1,1", "-r", "100,50,20,1"}},
    {"TilePartsByResolution", {"-n", "3", "-t", "16,16", "-d", "15,15", "-TP", "R"}},
    {"TilePartsByLayer", {"-n", "1", "-t", "4,4", "-d", "3,3", "-TP", "L", "-r", "40,20,1"}},
    {"TilePartsByComponent", {"-n", "1", "-t", "4,4", "-d", "3,3", "-TP", "C", "-p", "CPRL"}},
    {"SmallPrecincts", {"-n", "3", "-c", "[4,4]", "-b", "4,4", "-p", "RPCL"}},
    {"PrecinctsInOffsetTiles", {"-n", "3", "-t", "16,16", "-d", "15,15", "-c", "[8,8],[4,4]", "-b", "4,4", "-p", "PCRL"}},
    {"ResolutionOrderInTinyTiles", {"-n", "1", "-t", "2,2", "-p", "RLCP", "-r", "20,10,1"}},
    {"PositionOrderInTinyTiles", {"-n", "1", "-t", "1,2", "-p", "PCRL"}},
    {"ComponentOrderInOffsetTiles", {"-n", "1", "-t", "4,4", "-d", "3,3", "-p", "CPRL"}},
    {"ResolutionPositionOrderInOffsetTiles", {"-n", "3", "-t", "16,16", "-d", "15,15", "-p", "RPCL"}},
    {"PacketMarkers", {"-n", "1", "-t", "2,2", "-d", "1,1", "-SOP", "-EPH", "-PLT", "-TLM"}},
    {"ProgressionChanges", {"-n", "3", "-t", "16,16", "-d", "15,15", "-r", "40,20,1", "-POC", "T1=0,0,2,3,3,RPCL/T1=0,0,3,3,3,LRCP"}},
    {"Irreversible", {"-n", "1", "-t", "4,4", "-d", "3,3", "-I"}},
    {"TwoByTwoPrecinctsInOffsetTiles", {"-n", "2", "-t", "5,5", "-d", "3,2", "-c", "[2,2]", "-b", "4,4", "-p", "RPCL"}},
    {"ProgressionOfTheLowResolutionsOnly", {"-n", "3", "-r", "20,10", "-POC", "T1=0,0,1,2,3,LRCP"}},
};

// The encoder's progression change list giving each of the first Tiles tiles (numbered from 1) the change.
std::string EveryTile(int Tiles, const std::string& Change) {
  std::string s;
  for (int t = 1; t <= Tiles; ++t) s += (t > 1 ? "/T" : "T") + std::to_string(t) + "=" + Change;
  return s;
}

// Flat pictures in as many tiles as the headers' bytes are few beside: in tiles narrower or shorter than
// the chroma's step, the least data the encoder writes.
const std::pair<TPicture, TOptions> kLeastData[] = {
    {{"Flat420Of24x16", 24, 16, {{1, 1}, {2, 2}, {2, 2}}, true}, {"OneByOneTiles", {"-n", "1", "-t", "1,1"}}},
    {{"Flat420Of32x16", 32, 16, {{1, 1}, {2, 2}, {2, 2}}, true}, {"OneByTwoTiles", {"-n", "1", "-t", "1,2"}}},
    {{"FlatChromaQuarteredOf32x32", 32, 32, {{1, 1}, {4, 4}, {4, 4}}, true}, {"TwoByTwoTiles", {"-n", "1", "-t", "2,2"}}},
    {{"Flat420Of256x16", 256, 16, {{1, 1}, {2, 2}, {2, 2}}, true},
     {"FourByFourTilesASampleShortOfATile", {"-n", "1", "-t", "4,4", "-d", "3,3"}}},
    {{"Flat420Of512x32", 512, 32, {{1, 1}, {2, 2}, {2, 2}}, true},
     {"EightByEightTilesASampleShortOfATile", {"-n", "1", "-t", "8,8", "-d", "7,7"}}},
    {{"Flat420Of1024x64", 1024, 64, {{1, 1}, {2, 2}, {2, 2}}, true},
     {"SixteenBySixteenTilesASampleShortOfATile", {"-n", "1", "-t", "16,16", "-d", "15,15"}}},
    // The encoder writes the packets of the first progression change only, the tile's last tile-part empty:
    // fewer bytes than the precincts the walk reads.
    {{"Noise300x200", 300, 200, {{1, 1}, {1, 1}, {1, 1}}, false},
     {"ProgressionChangesOfWhichOnlyTheFirstIsWritten",
      {"-n", "3", "-c", "[8,8]", "-b", "4,4", "-r", "40,20,10", "-POC", "T1=0,1,2,3,2,RPCL/T1=1,0,3,3,3,CPRL"}}},
    // Every tile's progression over the lowest resolution only, the others in the smallest precincts the
    // decoder takes (4 x 4 at the full resolution, 2 x 2 below): no packet for one precinct in 7 samples.
    {{"Flat1280x1536", 1280, 1536, {{1, 1}}, true},
     {"SmallPrecinctsOfResolutionsLeftOut",
      {"-n", "6", "-t", "256,256", "-c", "[4,4],[2,2],[2,2],[2,2],[2,2],[2,2]", "-POC", EveryTile(30, "0,0,1,1,1,LRCP")}}},
    // The full resolution in precincts of 2 x 2 left out: one precinct in 4 samples, in tiles.
    {{"Flat1024x1024", 1024, 1024, {{1, 1}}, true},
     {"TwoByTwoPrecinctsOfTheFullResolutionLeftOut",
      {"-n", "2", "-t", "256,256", "-c", "[2,2],[32768,32768]", "-POC", EveryTile(16, "0,0,1,1,1,LRCP")}}},
};

// Every picture with every set of options, J2K and JP2 in turn; the least data as both.
std::vector<TShape> Shapes() {
  std::vector<TShape> s;
  for (const TPicture& p : kPictures)
    for (const TOptions& o : kOptions) {
      const bool jp2 = s.size() % 2 == 1;
      s.push_back({std::string(p.Name) + o.Name + (jp2 ? "Jp2" : "J2k"), p, o, jp2});
    }
  for (const auto& [p, o] : kLeastData)
    for (bool jp2 : {false, true}) s.push_back({std::string(p.Name) + o.Name + (jp2 ? "Jp2" : "J2k"), p, o, jp2});
  return s;
}

class Jpeg2000OwnEncoder : public ::testing::TestWithParam<TShape> {};

TEST_P(Jpeg2000OwnEncoder, FilesLoad) {
  static const std::string encoder = OnPath("opj_compress");
  if (encoder.empty()) GTEST_SKIP() << "opj_compress is not installed";
  const TShape& s = GetParam();
  const TPicture& p = s.Picture;
  TScratchDir dir;
  ASSERT_FALSE(dir.Path.empty());
  const std::string raw = dir.Path + "in.raw", out = dir.Path + (s.Jp2 ? "out.jp2" : "out.j2k");
  {
    const std::vector<uint8_t> bytes = RawPicture(p);
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(f.good());
  }
  std::string format = std::to_string(p.W) + "," + std::to_string(p.H) + "," + std::to_string(p.Steps.size()) + ",8,u@";
  for (size_t c = 0; c < p.Steps.size(); ++c)
    format += (c ? ":" : "") + std::to_string(p.Steps[c].first) + "x" + std::to_string(p.Steps[c].second);
  std::vector<std::string> args = {"-i", raw, "-o", out, "-F", format};
  args.insert(args.end(), s.Options.Args.begin(), s.Options.Args.end());
  // The encoder refuses some shapes (too many resolutions for the tiles, a tile with no samples at all).
  if (!RunProgram(encoder, args)) GTEST_SKIP() << "the encoder does not write this shape";
  const std::vector<uint8_t> d = ReadFile(out);
  ASSERT_FALSE(d.empty());
  // What the library's decoder makes of the file: its components one after the other where none is
  // subsampled (the decoder writes no such file of subsampled ones), else grey pictures of them.
  const int spread = s.Options.Spread;
  const bool whole = spread == 1 && std::all_of(p.Steps.begin(), p.Steps.end(), [](auto s) { return s == std::pair(1, 1); });
  static const std::string decoder = OnPath("opj_decompress");
  const std::string back = dir.Path + (whole ? "back.raw" : "back.pgm");
  const bool decoded = !decoder.empty() && RunProgram(decoder, {"-i", out, "-o", back});
  TIEDecodedImage img;
  TIOParams params;
  TIEIOProgress progress;
  try {
    TDuvarEzIO::DecodeImage(d.data(), d.size(), s.Jp2 ? ioJP2 : ioJ2K, img, params, progress);
  } catch (const EIEException& e) {
    // The encoder also writes a few shapes its own decoder refuses: those only need a clear refusal.
    if (!decoder.empty() && !decoded) GTEST_SKIP() << e.what();
    FAIL() << e.what();
  }
  ASSERT_EQ(img.Width, (p.W - 1) * spread + 1);
  ASSERT_EQ(img.Height, (p.H - 1) * spread + 1);
  // The picture saved again, with what the load said of it, reads back as it loaded.
  {
    const std::vector<uint8_t> again = Encode(img, s.Jp2 ? ioJP2 : ioJ2K, params);
    TIEDecodedImage back;
    TIOParams backParams;
    ASSERT_NO_THROW(back = Decode(again, s.Jp2 ? ioJP2 : ioJ2K, &backParams));
    ASSERT_EQ(back.Width, img.Width);
    ASSERT_EQ(back.Height, img.Height);
    ASSERT_EQ(back.PixelFormat, img.PixelFormat);
    for (int32_t y = 0; y < img.Height; ++y)
      ASSERT_EQ(std::memcmp(back.Row(y), img.Row(y), size_t(img.RowLen)), 0) << "row " << y;
    EXPECT_EQ(back.Alpha, img.Alpha);
  }
  if (!whole || !decoded) return;  // the reader's upsampling of subsampled components is its own
  const std::vector<uint8_t> lib = ReadFile(back);
  const size_t plane = size_t(p.W) * size_t(p.H), comps = p.Steps.size();
  ASSERT_EQ(lib.size(), plane * comps);
  int wrong = 0;
  for (int y = 0; y < p.H; ++y)
    for (int x = 0; x < p.W; ++x)
      for (size_t c = 0; c < comps; ++c) {
        const int got = comps == 1 ? img.Row(y)[x] : img.Row(y)[3 * x + 2 - c];  // blue, green, red
        wrong += got != lib[c * plane + size_t(y) * size_t(p.W) + size_t(x)];
      }
  EXPECT_EQ(wrong, 0);
}
INSTANTIATE_TEST_SUITE_P(Shapes, Jpeg2000OwnEncoder, ::testing::ValuesIn(Shapes()),
                         [](const auto& i) { return i.param.Name; });

}  // namespace
