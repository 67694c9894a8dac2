/*
 * Checks the levels arithmetic, the tool that applies it to a picture, and the binary record that
 * stores it. Channel 0 is the value channel and 1 to 3 are red, green and blue. Settings become
 * transfer tables, and mapping runs a pixel through its colour channel and then through the value
 * channel. The slider tests draw a bar before reading positions, since drawing computes them. The
 * file tests save a record, reload it into a second tool, and damage it in known places to show
 * that a refused record leaves the tool as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/tonevale/core/gmlevels.h"

namespace {

namespace fs = std::filesystem;

// Gives a test its own folder and removes it with its contents when the test ends, also after a
// failed assertion.
struct TempDir {
  fs::path Path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/tonevale_levelsXXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(Path); }
  std::string operator/(const std::string& n) const { return (Path / n).string(); }
};

std::vector<uint8_t> ReadAll(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  // The empty braces build an end-of-stream iterator, so the whole file is copied byte for byte.
  return {std::istreambuf_iterator<char>(in), {}};
}

// In row 0 the red value equals x, so a test can pick its input level by column. Row 1 holds a
// constant blue of 200 for the greyscale test, and the two rows differ in alpha.
TBitmap32 Ramp() {
  TBitmap32 b(256, 2);
  for (int x = 0; x < 256; ++x) {
    b.ScanLine(0)[x] = Color32(uint8_t(x), uint8_t(255 - x), uint8_t(x / 2), 9);
    b.ScanLine(1)[x] = Color32(uint8_t(x / 3), uint8_t(x), 200, 250);
  }
  return b;
}

TEST(LevelsTest, DefaultTransfersAreTheLevelOrOneAbove) {
  TgmLevels l;
  l.CalculateTransfers();
  for (int c = 0; c < 5; ++c)
    for (int j = 0; j < 256; ++j) {
      const int v = l.Input(c)[j];
      // Rounding adds 0.5 and takes halves to even, so 2 (2.5) stays 2 while 3 (3.5) becomes 4.
      // The loop accepts either result, because a tiny floating point error before the rounding
      // can tip a half.
      EXPECT_TRUE(v == j || v == j + 1 || (j == 255 && v == 255)) << c << " " << j;
    }
  // Halves go to even: 0 + 0.5 -> 0, 1 + 0.5 -> 2.
  EXPECT_EQ(l.Input(0)[0], 0);
  EXPECT_EQ(l.Input(0)[1], 2);
}

TEST(LevelsTest, ChannelsOutsideTheRangeReadDefaultsAndWriteNothing) {
  TgmLevels l;
  // The channels run from 0 to 4, so 5 is the first index past the end.
  l.SetGamma(5, 3.0);
  l.SetLowInput(-1, 7);
  EXPECT_EQ(l.Gamma(5), 1.0);
  EXPECT_EQ(l.LowInput(-1), 0);
  // A high input outside the range reads 0 and not the 255 that a real channel starts with.
  EXPECT_EQ(l.HighInput(7), 0);
}

TEST(LevelsTest, StretchOfAnEmptyHistogramSetsBothInputsToZero) {
  TgmGimpHistogram empty;
  TgmLevels l;
  // The second argument says that the picture is in colour. With a count of zero there are no
  // percentages to compare, so both ends fall to 0 instead of keeping 0 and 255.
  l.Stretch(&empty, true);  // no channels counted: every count is 0
  for (int c = 1; c <= 3; ++c) {
    EXPECT_EQ(l.LowInput(c), 0);
    EXPECT_EQ(l.HighInput(c), 0);
  }
  EXPECT_EQ(l.HighInput(0), 255);  // the value channel is reset for a colour picture
}

TEST(LevelsTest, StretchLeavesAboutSixPerMilleOutsideEachEnd) {
  // 1000 pixels per level 0..199 on red; 0.6 % of 200000 = 1200 pixels, so the black point lands
  // after one level (1000) rather than two (2000), and the white point likewise.
  TBitmap32 b(1000, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 1000; ++x) b.ScanLine(y)[x] = Color32(uint8_t(y), 50, 50);
  TgmGimpHistogram h;
  h.gimp_histogram_calculate(b);
  TgmLevels l;
  l.Stretch(&h, true);
  // Counting level 0 gives 1000 pixels, 200 away from the target of 1200; adding level 1 gives
  // 2000, which is 800 away. The nearer count wins, and the point is the next level inwards: 1
  // here, 198 from the other end.
  EXPECT_EQ(l.LowInput(1), 1);
  EXPECT_EQ(l.HighInput(1), 198);
  EXPECT_EQ(l.Gamma(1), 1.0);
}

TEST(LevelsTest, GrayPickerBelowTheBlackInputChangesNothing) {
  TgmLevels l;
  // A picked level of 50 lies below the black point of 100, so its place in the input range is
  // negative and has no logarithm to take a gamma from.
  l.SetLowInput(1, 100);
  l.AdjustByColors(1, lapGray, Color32(50, 50, 50));
  EXPECT_EQ(l.Gamma(1), 1.0);
}

TEST(LevelsTest, GrayPickerSetsTheGammaThatMapsTheColourToItsLightness) {
  TgmLevels l;
  // Red 64 of a colour whose lightness is 0.3*64 + 0.59*128 + 0.11*128 = 108.8 -> 109.
  l.AdjustByColors(1, lapGray, Color32(64, 128, 128));
  // Solves (64 / 255) ^ (1 / gamma) = 109 / 255, which gives about 1.63.
  EXPECT_DOUBLE_EQ(l.Gamma(1), std::log(64.0 / 255) / std::log(109.0 / 255));
}

TEST(LevelsToolTest, DefaultMapChangesLevelsOnlyByRoundingUp) {
  TBitmap32 src = Ramp();
  TgmLevelsTool t(src);
  // Starts empty, so Map has to give it the size of the source.
  TBitmap32 dst;
  t.Map(dst, {csRed, csGreen, csBlue});
  ASSERT_EQ(dst.Width(), 256);
  for (int x = 0; x < 256; ++x) {
    const TColor32 s = src.PixelS(x, 0), d = dst.PixelS(x, 0);
    EXPECT_LE(RedComponent(d) - RedComponent(s), 1);
    EXPECT_GE(RedComponent(d), RedComponent(s));
    // Alpha passes through from the source, whichever levels are set.
    EXPECT_EQ(AlphaComponent(d), 9);
  }
}

TEST(LevelsToolTest, MapAppliesTheChannelLevelsThenTheValueLevels) {
  TBitmap32 src = Ramp();
  TgmLevelsTool t(src);
  // The order matters: lifting first would take red 50 to about 130, and doubling that would clip
  // at 255 instead of giving the value below.
  t.Levels().SetHighInput(1, 127);  // red doubled
  t.Levels().SetLowOutput(0, 100);  // then every colour lifted into 100..255
  TBitmap32 dst;
  t.Map(dst, {csRed});
  // red 50 -> 100.4 (of 255) -> 100 + 100.4 * 155 / 255 = 161.0...
  const double r = (50 * 255.0 / 127) / 255.0;
  // 161.02 + 0.5 = 161.52, which rounds to 162. The test repeats the table's rounding, since plain
  // rounding would give 161.
  const int Expected = int(std::nearbyint((r * 155 + 100) + 0.5));
  EXPECT_EQ(RedComponent(dst.PixelS(50, 0)), Expected);
  EXPECT_EQ(GreenComponent(dst.PixelS(50, 0)), GreenComponent(src.PixelS(50, 0)));  // not in the set
}

TEST(LevelsToolTest, GrayscaleMapTakesTheBlueTable) {
  TBitmap32 src = Ramp();
  TgmLevelsTool t(src);
  t.Levels().SetHighInput(3, 127);
  TBitmap32 dst;
  // The source pixel has red 0 and green 0, so 255 in each component shows that the blue result is
  // copied to the other two.
  t.Map(dst, {csGrayscale});
  const TColor32 d = dst.PixelS(0, 1);  // blue 200 -> 255
  EXPECT_EQ(RedComponent(d), 255);
  EXPECT_EQ(GreenComponent(d), 255);
  EXPECT_EQ(BlueComponent(d), 255);
}

TEST(LevelsToolTest, ColorPickedSetsTheColourChannelsFromTheBlackPicker) {
  TgmLevelsTool t(Ramp());
  // A value setting made earlier would distort the picked colour, so the pick must also return
  // channel 0 to its default.
  t.Levels().SetLowInput(0, 40);
  t.SetActivePicker(lapBlack);
  t.ColorPicked(Color32(10, 20, 30));
  EXPECT_EQ(t.Levels().LowInput(0), 0);
  EXPECT_EQ(t.Levels().LowInput(1), 10);
  EXPECT_EQ(t.Levels().LowInput(2), 20);
  EXPECT_EQ(t.Levels().LowInput(3), 30);
}

TEST(LevelsToolTest, SliderPositionsFollowTheLevelsAndTheGamma) {
  TgmLevelsTool t(Ramp());
  // 256 columns for the levels plus a border of 3 on either side.
  TBitmap32 bar(262, 20);
  t.LevelsInputAreaExpose(bar, 3);
  EXPECT_EQ(t.SliderPos(0), 3);
  EXPECT_EQ(t.SliderPos(2), 3 + 255);  // 255 * 256 / 256
  EXPECT_EQ(t.SliderPos(1), 130);  // gamma 1: the middle, 130.5 to even
  t.SetLevelsGamma(10.0);
  // Changing the gamma does not move the stored position until the bar is drawn again.
  t.LevelsInputAreaExpose(bar, 3);
  // The half span is 127.5 and the middle 130.5, so gamma 10 gives 130.5 - 127.5 = 3.
  EXPECT_EQ(t.SliderPos(1), 3);  // log10(1/10) * delta + mid = black
  // The triangle: tip at row 12, base from x - 3 to x + 4 at row 19, outlined in black.
  EXPECT_EQ(bar.PixelS(t.SliderPos(2), 12), Color32(0, 0, 0));
  EXPECT_EQ(bar.PixelS(t.SliderPos(2), 16), Color32(255, 255, 255));
  EXPECT_EQ(bar.PixelS(t.SliderPos(0) + 4, 19), Color32(0, 0, 0));
  // The output bar has sliders of its own, 3 and 4, and no gamma slider between them.
  t.LevelsOutputAreaExpose(bar, 3);
  EXPECT_EQ(t.SliderPos(3), 3);
  EXPECT_EQ(t.SliderPos(4), 258);
}

TEST(LevelsFileTest, ARecordWithThreeTablesRoundTripsIn2200Bytes) {
  TgmLevelsTool a(Ramp());
  a.Levels().SetGamma(2, 1.7);
  a.Levels().SetLowInput(1, 12);
  a.Levels().SetHighOutput(3, 200);
  a.SetChannel(2);
  // Asks for three lookup tables of 256 bytes, which the record then carries right after its
  // 8-byte header.
  a.LUTSetup(3);
  a.LevelsCalculateTransfers();
  TMemoryStream m;
  a.SaveToStream(&m);
  ASSERT_EQ(m.Size(), 2200);
  // The identifier stands in the file as "GMLV" read backwards. The byte after it is the version.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 4), "VLMG");
  EXPECT_EQ(m.Memory()[4], 1);

  TgmLevelsTool b(Ramp());
  // Saving leaves the stream at its end, so it is rewound before loading.
  m.SetPosition(0);
  ASSERT_TRUE(b.LoadFromStream(&m));
  EXPECT_EQ(b.DataErrorType(), ldetNone);
  EXPECT_EQ(b.Levels().Gamma(2), 1.7);
  EXPECT_EQ(b.Levels().LowInput(1), 12);
  EXPECT_EQ(b.Levels().HighOutput(3), 200);
  EXPECT_EQ(b.Channel(), 2);
  EXPECT_EQ(b.LUT().LUTs, a.LUT().LUTs);
  TMemoryStream again;
  b.SaveToStream(&again);
  // Saving the loaded tool again must give the same bytes, which also covers stored fields that
  // are not compared above.
  EXPECT_EQ(again.Bytes(), m.Bytes());
}

TEST(LevelsFileTest, ARecordWithoutTablesIs1432Bytes) {
  TgmLevelsTool a(Ramp());
  TMemoryStream m;
  a.SaveToStream(&m);
  EXPECT_EQ(m.Size(), 1432);
  m.SetPosition(0);
  TgmLevelsTool b(Ramp());
  // The receiving tool already has three tables; loading a record with none must drop them, not
  // keep the old ones.
  b.LUTSetup(3);
  EXPECT_TRUE(b.LoadFromStream(&m));
  EXPECT_EQ(b.LUT().NChannels(), 0);
}

// One way to spoil a good record, with the error type and the exact message it must lead to.
struct BadRecord {
  const char* Name;
  std::function<void(std::vector<uint8_t>&)> Damage;
  TgmLevelsDataErrorType Error;
  const char* Msg;
};
// GoogleTest finds this through the type's namespace and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const BadRecord& r, std::ostream* os) { *os << r.Name; }

class LevelsBadRecordTest : public ::testing::TestWithParam<BadRecord> {};

TEST_P(LevelsBadRecordTest, IsRefusedWithTheToolUnchanged) {
  TgmLevelsTool a(Ramp());
  a.LUTSetup(3);
  TMemoryStream m;
  a.SaveToStream(&m);
  GetParam().Damage(m.Bytes());
  m.SetPosition(0);

  TgmLevelsTool b(Ramp());
  // These values differ from both the defaults and the record, and this tool has no tables while
  // the record has three, so even a partly applied load would show.
  b.Levels().SetGamma(1, 2.5);
  b.SetChannel(3);
  EXPECT_FALSE(b.LoadFromStream(&m));
  EXPECT_EQ(b.DataErrorType(), GetParam().Error);
  // The text is compared character by character, including the order of "\n\r" and the space
  // before it in the version message.
  EXPECT_EQ(b.OutputMsg(), GetParam().Msg);
  EXPECT_EQ(b.Levels().Gamma(1), 2.5);
  EXPECT_EQ(b.Channel(), 3);
  EXPECT_EQ(b.LUT().NChannels(), 0);
}

const char* kData = "Cannot open the file,\n\rbecause the file data is not valid.";
// Offsets within a three-table record.
constexpr size_t kGammas = 8 + 768 + 20, kPoints = kGammas + 40, kChannel = 2196;

// The value cases keep the length right, so the length check cannot catch them. OneTableTooMany
// adds 256 bytes after the header. PointAbove255 sets the second byte of a little-endian integer,
// which adds 256 to the point. The gamma cases reach different channels: offset 0 is channel 0, 8
// is channel 1 and 24 is channel 3.
INSTANTIATE_TEST_SUITE_P(
    Damaged, LevelsBadRecordTest,
    ::testing::Values(
        BadRecord{"WrongIdentifier", [](auto& b) { std::memcpy(b.data(), "GMLV", 4); }, ldetIDError,
                  "Cannot open the file,\n\rbecause the file header data is not correct."},
        BadRecord{"HigherVersion", [](auto& b) { b[4] = 2; }, ldetVersionError,
                  "Cannot open the file, \n\rbecause the file version is higher than this program supports."},
        BadRecord{"ShortHeader", [](auto& b) { b.resize(6); }, ldetDataError, kData},
        BadRecord{"Truncated", [](auto& b) { b.resize(2000); }, ldetDataError, kData},
        BadRecord{"OneTableTooMany", [](auto& b) { b.insert(b.begin() + 8, 256, 0); }, ldetDataError, kData},
        BadRecord{"NegativeChannel", [](auto& b) { std::memset(&b[kChannel], 0xFF, 4); }, ldetDataError, kData},
        BadRecord{"ChannelFive", [](auto& b) { b[kChannel] = 5; }, ldetDataError, kData},
        BadRecord{"PointAbove255", [](auto& b) { b[kPoints + 4 * 7 + 1] = 1; }, ldetDataError, kData},
        BadRecord{"NegativePoint", [](auto& b) { std::memset(&b[kPoints], 0xFF, 4); }, ldetDataError, kData},
        BadRecord{"ZeroGamma", [](auto& b) { std::memset(&b[kGammas + 8], 0, 8); }, ldetDataError, kData},
        BadRecord{"GammaTwelve",
                  [](auto& b) {
                    const double g = 12.0;
                    std::memcpy(&b[kGammas], &g, 8);
                  },
                  ldetDataError, kData},
        BadRecord{"GammaBelowOneTenth",
                  [](auto& b) {
                    const double g = 0.05;
                    std::memcpy(&b[kGammas + 24], &g, 8);
                  },
                  ldetDataError, kData},
        BadRecord{"NaNGamma",
                  [](auto& b) {
                    // NaN fails every ordered comparison, so a test for "below 0.1 or above 10"
                    // would let it through.
                    const double n = std::nan("");
                    std::memcpy(&b[kGammas], &n, 8);
                  },
                  ldetDataError, kData}),
    [](const auto& info) { return std::string(info.param.Name); });

// Gammas from the pickers and the setters stay within the 0.1 to 10 the sliders can show, so the gamma
// slider never leaves the bar.
TEST(LevelsTest, GammaIsHeldBetweenOneTenthAndTen) {
  TgmLevels l;
  l.SetGamma(2, 12.0);
  EXPECT_EQ(l.Gamma(2), 10.0);
  l.SetGamma(2, 0.001);
  EXPECT_EQ(l.Gamma(2), 0.1);
  l.SetGamma(2, 2.5);
  EXPECT_EQ(l.Gamma(2), 2.5);
  // Blue 250 against a lightness of 28 would ask for a gamma of about 0.009.
  l.AdjustByColors(3, lapGray, Color32(1, 1, 250));
  EXPECT_EQ(l.Gamma(3), 0.1);
  // Blue 3 against a lightness of 30 asks for a gamma of about 2.1, kept as it is.
  l.AdjustByColors(3, lapGray, Color32(40, 30, 3));
  // The lightness is 0.3 * 40 + 0.59 * 30 + 0.11 * 3 = 30.03, rounded to 30.
  EXPECT_NEAR(l.Gamma(3), std::log(3 / 255.0) / std::log(30 / 255.0), 1e-12);
}

TEST(LevelsFileTest, FileErrorsNameTheFile) {
  TempDir d;
  TgmLevelsTool a(Ramp());
  a.SaveToFile(d / "x.glv");
  std::vector<uint8_t> bytes = ReadAll(d / "x.glv");
  bytes[4] = 2;
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // load below.
  std::ofstream(d / "v2.glv", std::ios::binary).write(reinterpret_cast<char*>(bytes.data()), bytes.size());
  TgmLevelsTool b(Ramp());
  EXPECT_FALSE(b.LoadFromFile(d / "v2.glv"));
  EXPECT_EQ(b.DataErrorType(), ldetVersionError);
  // The message quotes the file name without its folder.
  EXPECT_EQ(b.OutputMsg(),
            "Cannot open the file \"v2.glv\",\n\rbecause the file version is higher than this program supports.");
  EXPECT_FALSE(b.LoadFromFile(d / "missing.glv"));
  // The same tool loads a good file after two failures, so an earlier error does not block it.
  EXPECT_TRUE(b.LoadFromFile(d / "x.glv"));
}

TEST(LevelsFileTest, SaveToFileGivesTheGlvExtensionOnlyInAnExistingFolder) {
  TempDir d;
  TgmLevelsTool a(Ramp());
  a.LUTSetup(3);
  // The extension is replaced when there is another one, added when there is none, and written in
  // lower case when it is .GLV.
  a.SaveToFile(d / "levels.txt");
  EXPECT_TRUE(fs::exists(d / "levels.glv"));
  EXPECT_FALSE(fs::exists(d / "levels.txt"));
  EXPECT_EQ(fs::file_size(d / "levels.glv"), 2200u);
  a.SaveToFile(d / "plain");
  EXPECT_TRUE(fs::exists(d / "plain.glv"));
  a.SaveToFile(d / "upper.GLV");
  EXPECT_TRUE(fs::exists(d / "upper.glv"));
  // A missing folder is not created and nothing is saved.
  a.SaveToFile(d / "nofolder/levels.glv");
  EXPECT_FALSE(fs::exists(d / "nofolder"));
  a.SaveToFile("levels.glv");  // no folder part
  EXPECT_FALSE(fs::exists("levels.glv"));
}

}  // namespace
