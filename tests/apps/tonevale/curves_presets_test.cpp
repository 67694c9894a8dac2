/*
 * Checks the curve state and its preset files without any dialog. Points given as text to SetCurve
 * become splines and tables of 256 levels; CurvesPresetRecord or SaveCurvePreset turns the state
 * into bytes, and ReadCurvesPreset or LoadCurveFile turns the bytes back, returning an empty
 * string on success and a message on refusal. A refused record must leave the curves as they were.
 * Tests that touch the disk each make their own temporary folder, so they do not depend on one
 * another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <iterator>

#include "apps/tonevale/core/curvesdata.h"
#include "platform/core/SysUtils.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path Path;
  TempDir() {
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/tonevale_curvesXXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(Path); }
  // The slash at the end matters, because callers append file names directly.
  std::string Str() const { return Path.string() + "/"; }
};

std::vector<uint8_t> ReadAll(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void WriteAll(const std::string& f, const std::vector<uint8_t>& b) {
  std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST(CurvesPresetTest, SavingTheUntouchedCurvesWritesTheFlatRecord) {
  TempDir d;
  TCurvesState s;
  SaveCurvePreset(d.Str(), "Flat", s);
  std::vector<uint8_t> Expected = {0, 4, 0, 5};
  for (int i = 0; i < 5; ++i) Expected.insert(Expected.end(), {0, 2, 0, 0, 0, 0, 0, 0xFF, 0, 0xFF});
  EXPECT_EQ(ReadAll(d.Str() + "Flat.acv"), Expected);
  // The header takes 4 bytes, and each of the five curves 2 for its count and 4 for each of its
  // two points: 4 + 5 × 10 = 54.
  EXPECT_EQ(Expected.size(), 54u);
}

TEST(CurvesPresetTest, AMasterPointLoadsIntoTheMasterTable) {
  TCurvesState s;
  ASSERT_TRUE(SetCurve("0,0,128,160,255,255", s));
  const std::vector<uint8_t> Record = CurvesPresetRecord(s);
  // The 22 bytes are the header (4), five counts (10) and the two points of the fifth curve (8).
  // The other four curves hold 3 + 2 + 2 + 2 = 9 points of 4 bytes each.
  EXPECT_EQ(Record.size(), 22u + 4 * 9);

  TCurvesState t;
  // The record carries no current channel, so loading has to leave this choice alone.
  t.CurveChannel = 2;
  EXPECT_EQ(ReadCurvesPreset(Record, t), "");
  EXPECT_EQ(t.nPts[0], 3);
  EXPECT_EQ(t.ptX[0][1], 128);
  EXPECT_EQ(t.ptY[0][1], 160);
  EXPECT_EQ(t.CurveLUT[0][128], 160);
  EXPECT_EQ(t.CurveChannel, 2);
  EXPECT_EQ(std::vector<uint8_t>(std::begin(t.CurveLUT[0]), std::end(t.CurveLUT[0])),
            std::vector<uint8_t>(std::begin(s.CurveLUT[0]), std::end(s.CurveLUT[0])));
}

TEST(CurvesPresetTest, LevelsAboveTheLastPointKeepTheLastCurveValueInEveryChannel) {
  TCurvesState s;
  ASSERT_TRUE(SetCurve("0,0,255,255|0,0,200,100", s));
  EXPECT_EQ(s.CurveLUT[1][200], 100);
  EXPECT_EQ(s.CurveLUT[1][255], 100);
  TCurvesState t;
  ASSERT_EQ(ReadCurvesPreset(CurvesPresetRecord(s), t), "");
  EXPECT_EQ(t.CurveLUT[1][255], 100);  // red is not the current channel
}

TEST(CurvesPresetTest, Version1ShowsTheVersionMessage) {
  TCurvesState s;
  std::vector<uint8_t> r = CurvesPresetRecord(s);
  // Byte 1 is the low half of the version number; the rest of the record stays valid.
  r[1] = 1;
  EXPECT_EQ(ReadCurvesPreset(r, s), "This file version is not supported. Sorry!");
}

struct Damage {
  const char* Name;
  std::function<void(std::vector<uint8_t>&)> Apply;
};
// GoogleTest finds this overload by the argument's type and prints the case name in place of raw
// bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.Name; }

class CurvesDamagedPresetTest : public ::testing::TestWithParam<Damage> {};

TEST_P(CurvesDamagedPresetTest, IsRefusedWithTheCurvesUnchanged) {
  TCurvesState Saved;
  ASSERT_TRUE(SetCurve("0,0,64,80,255,255|0,10,255,240", Saved));
  std::vector<uint8_t> r = CurvesPresetRecord(Saved);
  // The curve counts stand at offsets 4, 18, 28, 38 and 48. A point stores its output before its
  // input, two bytes each, so the master inputs have their low bytes at 9, 13 and 17.
  ASSERT_EQ(r.size(), 58u);  // the damage offsets below are those of this record
  GetParam().Apply(r);
  TCurvesState s;
  ASSERT_TRUE(SetCurve("0,255,255,0", s));
  const TCurvesState Before = s;
  EXPECT_EQ(ReadCurvesPreset(r, s), "This file is not a valid curves preset.");
  // Comparing the whole state also catches a reader that stores the first curves before it meets
  // the damage in a later one.
  EXPECT_EQ(std::memcmp(&s, &Before, sizeof s), 0);
}

// The record with 32 points grows to 6 + 128 + 40 = 174 bytes, room for all its points and four
// more curves, so it is not refused merely for being too short.
INSTANTIATE_TEST_SUITE_P(
    Table, CurvesDamagedPresetTest,
    ::testing::Values(
        Damage{"Empty", [](auto& r) { r.clear(); }},
        Damage{"VersionOnly", [](auto& r) { r.resize(2); }},
        Damage{"EndsInsideTheMasterCurve", [](auto& r) { r.resize(12); }},
        Damage{"EndsBeforeTheBlueCurve", [](auto& r) { r.resize(38); }},
        Damage{"EndsInsideTheBlueCurve", [](auto& r) { r.resize(46); }},
        Damage{"OddLength", [](auto& r) { r.resize(47); }},
        Damage{"ThirtyTwoPoints", [](auto& r) { r[5] = 32; r.resize(6 + 32 * 4 + 40, 0); }},
        Damage{"OnePoint", [](auto& r) { r[5] = 1; }},
        Damage{"EqualInputs", [](auto& r) { r[13] = 0; }},         // second master input 64 -> 0
        Damage{"DecreasingInputs", [](auto& r) { r[17] = 10; }}),  // third master input 255 -> 10
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CurvesPresetTest, SavingTwiceKeepsOneEntryAndTheListIsAlphabetical) {
  TempDir d;
  TCurvesState s;
  SaveCurvePreset(d.Str(), "b10", s);
  SaveCurvePreset(d.Str(), "B2", s);
  SaveCurvePreset(d.Str(), "a", s);
  std::ofstream(d.Str() + ".hidden.acv") << "x";
  fs::create_directory(d.Path / "folder");
  std::vector<std::string> List = FillPresetList(d.Str());
  // The hidden file and the folder are left out. Case is ignored but digits compare one by one
  // here, so "b10" comes before "B2", unlike in CompareNatural.
  EXPECT_EQ(List, (std::vector<std::string>{"a", "b10", "B2"}));
  SaveCurvePreset(d.Str(), "a", s);
  EXPECT_EQ(AddPresetName(List, "a"), 0);
  EXPECT_EQ(List.size(), 3u);
  EXPECT_EQ(AddPresetName(List, "c"), 3);
  // AddPresetName changes only the list in memory, so "c" does not appear when the folder is read
  // again.
  EXPECT_EQ(FillPresetList(d.Str()).size(), 3u);
}

TEST(CurvesPresetTest, AMissingFolderIsCreatedAndTheListIsEmpty) {
  TempDir d;
  const std::string Curves = d.Str() + "Curves/";
  EXPECT_TRUE(FillPresetList(Curves).empty());
  EXPECT_TRUE(fs::is_directory(Curves));
}

TEST(CurvesPresetTest, LoadingAFileReadsItWholeAndAMissingOneRaises) {
  TempDir d;
  TCurvesState s;
  ASSERT_TRUE(SetCurve("0,0,128,160,255,255", s));
  SaveCurvePreset(d.Str(), "Bright", s);
  TCurvesState t;
  EXPECT_EQ(LoadCurveFile(d.Str() + "Bright.acv", t), "");
  EXPECT_EQ(t.CurveLUT[0][128], 160);
  // A file that cannot be opened raises an exception, while bad contents come back as a message;
  // callers have to handle both.
  EXPECT_THROW(LoadCurveFile(d.Str() + "None.acv", t), EFOpenError);
  WriteAll(d.Str() + "Big.acv", std::vector<uint8_t>(70000, 4));
  EXPECT_EQ(LoadCurveFile(d.Str() + "Big.acv", t), "This file is not a valid curves preset.");
}

TEST(CurvesPresetTest, NamesThatLeaveTheFolderAreRefused) {
  EXPECT_EQ(CheckPresetName("User"), "");
  EXPECT_EQ(CheckPresetName("My curve 2"), "");
  for (const char* Bad : {"../x", "a/b", "..", "a\\b"}) EXPECT_NE(CheckPresetName(Bad), "") << Bad;
}

TEST(CurvesPresetTest, NaturalOrderComparesDigitRunsAsNumbers) {
  // As plain text "a10" would come first, since '1' is less than '2'; as numbers 2 is less than
  // 10.
  EXPECT_LT(CompareNatural("a2", "a10"), 0);
  EXPECT_GT(CompareNatural("a10", "A2"), 0);
  EXPECT_EQ(CompareNatural("Curve", "curve"), 0);
  EXPECT_LT(CompareNatural("x", "x1"), 0);
}

TEST(CurvesSplineTest, TwoPointsGiveAStraightLineAndThreeACurveThroughThem) {
  TCurvesState s;
  ASSERT_TRUE(SetCurve("0,0,255,255", s));
  for (int v = 0; v < 256; ++v) EXPECT_EQ(s.CurveLUT[0][v], v);
  ASSERT_TRUE(SetCurve("0,0,128,160,255,255", s));
  EXPECT_EQ(s.CurveLUT[0][0], 0);
  EXPECT_EQ(s.CurveLUT[0][255], 255);
  // The second derivative at (128, 160) is about -0.0059, so the curve bulges above its chord,
  // which already reaches 80 at input 64.
  EXPECT_GT(s.CurveLUT[0][64], 64);
  // The natural spline's middle second derivative: r = 6 * (95/127 - 160/128), d = 2 * 255.
  EXPECT_FLOAT_EQ(s.SplineSecondDerivatives[0][1], 6.0f * (95.0f / 127.0f - 160.0f / 128.0f) / 510.0f);
}

TEST(CurvesSplineTest, SetCurveRefusesGroupsWithoutTwoIncreasingPoints) {
  TCurvesState s;
  EXPECT_FALSE(SetCurve("0,0", s));
  EXPECT_FALSE(SetCurve("0,0,0,255", s));
  EXPECT_FALSE(SetCurve("0,0,255,255|x", s));
  EXPECT_TRUE(SetCurve(" 0, 0 , 255 ,128 | 0,0,255,255 ", s));
  EXPECT_EQ(s.CurveLUT[0][255], 128);
  EXPECT_EQ(s.nPts[3], 2);
}

TEST(CurvesSplineTest, CombinedTablesApplyTheChannelCurveFirst) {
  TCurvesState s;
  ASSERT_TRUE(SetCurve("0,0,255,128|0,255,255,0", s));  // master halves, red inverts
  uint8_t R[256], G[256], B[256];
  s.CombinedTables(R, G, B);
  // Red turns 0 into 255 and the master turns that into 128. In the opposite order the master
  // would leave 0 alone and red would give 255.
  EXPECT_EQ(R[0], s.CurveLUT[0][255]);
  EXPECT_EQ(G[255], s.CurveLUT[0][255]);
}

}  // namespace
