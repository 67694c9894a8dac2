#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "PaintEngine/pe_dataparser.h"
#include "platform/core/IniFiles.h"
#include "platform/core/Streams.h"

namespace {

// A file name in the temporary folder, removed at the end of the test.
struct TTempName {
  std::string Name;
  explicit TTempName(const char* tag) {
    Name = std::string(P_tmpdir) + "/pe_dp_" + tag + "_" + std::to_string(getpid());
    std::remove(Name.c_str());
  }
  ~TTempName() { std::remove(Name.c_str()); }
};

std::string StreamText(TMemoryStream& m) { return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size())); }

}  // namespace

TEST(DataParser, TypedValuesAreWrittenAsDocumentedLines) {
  TFarrowkit_DataParser dp;
  dp.AddTag(u"NAME", u"value");
  dp.AddValueB(true);
  dp.AddValueB(false);
  dp.AddValueI(-42);
  dp.AddValueF(2.5);
  EXPECT_EQ(dp.Lines(), (std::vector<String>{u"NAME_TAG_START", u"value", u"NAME_TAG_END", u"TYPEBOOL", u"1",
                                             u"TYPEBOOL", u"0", u"TYPEINT", u"-42", u"TYPEFLOAT", u".", u"2.5"}));
}

TEST(DataParser, NamesAreFoundRegardlessOfCase) {
  TFarrowkit_DataParser dp;
  dp.AddTag(u"BRUSH", u"round");
  String v;
  EXPECT_TRUE(dp.ParseTag(u"brush", v));
  EXPECT_EQ(v, u"round");
  EXPECT_EQ(dp.CurrentTag().StartIdx, 0);
  EXPECT_EQ(dp.CurrentTag().EndIdx, 2);
  EXPECT_EQ(dp.CurrentIdx(), 2);  // sequential: moved to the end line
  EXPECT_TRUE(dp.TagExists(u"Brush"));
  EXPECT_FALSE(dp.TagExists(u"Brus"));
}

TEST(DataParser, AnEmptyBlockExistsButHoldsNoValue) {
  TFarrowkit_DataParser dp;
  dp.AddOpenTag(u"T");
  dp.AddCloseTag(u"T");
  String v = u"unchanged";
  EXPECT_FALSE(dp.ParseTag(u"T", v));
  EXPECT_EQ(v, u"unchanged");
  EXPECT_TRUE(dp.TagExists(u"T"));
}

TEST(DataParser, TypedBlocksAndElementsReadBack) {
  TFarrowkit_DataParser dp;
  dp.AddOpenTag(u"F");
  dp.AddValueF(1.25);
  dp.AddValueF(-3);
  dp.AddCloseTag(u"F");
  dp.AddOpenTag(u"I");
  dp.AddValueI(7);
  dp.AddValueI(-8);
  dp.AddCloseTag(u"I");
  dp.AddOpenTag(u"B");
  dp.AddValueB(false);
  dp.AddValueB(true);
  dp.AddCloseTag(u"B");
  dp.AddOpenTag(u"S");
  dp.AddValue(u"a");
  dp.AddValue(u"b");
  dp.AddCloseTag(u"S");
  double f = 0;
  int32_t i = 0;
  bool b = true;
  String s;
  EXPECT_TRUE(dp.ParseTagF(u"F", f));
  EXPECT_EQ(f, 1.25);
  EXPECT_TRUE(dp.ParseTag_ElementF(u"F", 1, f));
  EXPECT_EQ(f, -3);
  EXPECT_FALSE(dp.ParseTag_ElementF(u"F", 2, f));
  EXPECT_TRUE(dp.ParseTag_ElementI(u"I", 1, i));
  EXPECT_EQ(i, -8);
  EXPECT_TRUE(dp.ParseTagI(u"I", i));
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(dp.ParseTag_ElementB(u"B", 0, b));
  EXPECT_FALSE(b);
  EXPECT_TRUE(dp.ParseTag_ElementB(u"B", 1, b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(dp.ParseTag_Element(u"S", 1, s));
  EXPECT_EQ(s, u"b");
  EXPECT_FALSE(dp.ParseTag_Element(u"S", 2, s));
  EXPECT_FALSE(dp.ParseTag_Element(u"S", -1, s));
  EXPECT_FALSE(dp.ParseTagB(u"F", b));  // a float block is no Boolean
}

TEST(DataParser, SequentialReadingAfterABlock) {
  TFarrowkit_DataParser dp;
  dp.AddTag(u"A", u"1");
  dp.AddValue(u"next");
  dp.AddTag(u"B", u"2");
  String v;
  ASSERT_TRUE(dp.ParseTag(u"A", v));
  EXPECT_EQ(dp.GetNextString(), u"next");
  EXPECT_EQ(dp.GetNextTagStart(), u"B_TAG_START");
  EXPECT_EQ(dp.GetNextTagEnd(), u"A_TAG_END");
  ASSERT_TRUE(dp.ParseTag(u"B", v));
  EXPECT_EQ(dp.GetNextString(), u"");
  EXPECT_EQ(dp.GetNextTagStart(), u"");
  TFarrowkit_DataParser plain(false);
  plain.AddTag(u"A", u"1");
  ASSERT_TRUE(plain.ParseTag(u"A", v));
  EXPECT_EQ(plain.CurrentIdx(), 0);
  EXPECT_TRUE(plain.IsValid());
}

TEST(DataParser, FloatReadsWithTheStoredSeparator) {
  TFarrowkit_DataParser dp;
  dp.Lines() = {u"X_TAG_START", u"TYPEFLOAT", u",", u"3,75", u"X_TAG_END"};
  double f = 0;
  EXPECT_TRUE(dp.ParseTagF(u"X", f));
  EXPECT_EQ(f, 3.75);
}

struct TDamaged {
  const char* Name;
  std::vector<String> Lines;
  bool Raises;  // a malformed number reaches the caller as a conversion error
};

class DataParserDamaged : public ::testing::TestWithParam<TDamaged> {};

TEST_P(DataParserDamaged, AnswersFalseOrRaisesAConversionError) {
  TFarrowkit_DataParser dp;
  dp.Lines() = GetParam().Lines;
  double f = 9;
  int32_t i = 9;
  bool b = true;
  auto readAll = [&] {
    bool any = dp.ParseTagF(u"X", f);
    any = dp.ParseTagI(u"X", i) || any;
    any = dp.ParseTagB(u"X", b) || any;
    return any;
  };
  if (GetParam().Raises) {
    EXPECT_THROW(readAll(), EConvertError);
  } else {
    EXPECT_FALSE(readAll());
    EXPECT_EQ(f, 9);
    EXPECT_EQ(i, 9);
    EXPECT_TRUE(b);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataParserDamaged,
    ::testing::Values(TDamaged{"NoEndTag", {u"X_TAG_START", u"TYPEINT", u"1"}, false},
                      TDamaged{"EndBeforeStart", {u"X_TAG_END", u"TYPEINT", u"1", u"X_TAG_START"}, false},
                      TDamaged{"WrongTypeLine", {u"X_TAG_START", u"TYPEINTX", u"1", u"2", u"X_TAG_END"}, false},
                      TDamaged{"BoolOtherThanZeroOrOne", {u"X_TAG_START", u"TYPEBOOL", u"2", u"X_TAG_END"}, false},
                      TDamaged{"SeparatorOfTwoCharacters",
                               {u"X_TAG_START", u"TYPEFLOAT", u",,", u"1,5", u"X_TAG_END"}, false},
                      TDamaged{"EmptySeparator", {u"X_TAG_START", u"TYPEFLOAT", u"", u"1", u"X_TAG_END"}, false},
                      TDamaged{"MalformedInteger", {u"X_TAG_START", u"TYPEINT", u"12a", u"X_TAG_END"}, true},
                      TDamaged{"IntegerOutOfRange", {u"X_TAG_START", u"TYPEINT", u"99999999999", u"X_TAG_END"}, true},
                      TDamaged{"MalformedFloat", {u"X_TAG_START", u"TYPEFLOAT", u".", u"1.5.2", u"X_TAG_END"}, true},
                      TDamaged{"FloatNotANumber", {u"X_TAG_START", u"TYPEFLOAT", u".", u"nan", u"X_TAG_END"}, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DataParserStorage, IniSectionRoundTripsEveryLine) {
  TTempName file("ini");
  TFarrowkit_DataParser dp;
  dp.Lines() = {u"first", u"", u"a=b"};
  {
    TIniFile ini(file.Name);
    ini.WriteString(u"S", u"data_7", u"stale");
    EXPECT_TRUE(dp.WriteTags_ToIniFile(ini, u"S"));
  }
  TIniFile ini(file.Name);
  EXPECT_EQ(ini.ReadString(u"S", u"data_0", u"?"), u"first");
  EXPECT_EQ(ini.ReadString(u"S", u"data_2", u"?"), u"a=b");
  EXPECT_EQ(ini.ReadString(u"S", u"data_7", u"gone"), u"gone");
  TFarrowkit_DataParser back;
  EXPECT_TRUE(back.ReadTags_FromIniFile(ini, u"S"));
  EXPECT_EQ(back.Lines(), dp.Lines());
}

TEST(DataParserStorage, TextFileAndStreamAreWindows1252LinesWithCrLf) {
  TFarrowkit_DataParser dp;
  dp.Lines() = {u"caf\u00e9", u"", u"\u20ac"};
  TMemoryStream m;
  ASSERT_TRUE(dp.WriteTags_ToStream(m));
  EXPECT_EQ(StreamText(m), std::string("caf\xe9\r\n\r\n\x80\r\n"));
  TTempName file("txt");
  ASSERT_TRUE(dp.WriteTags_ToTextFile(file.Name));
  TFarrowkit_DataParser back;
  ASSERT_TRUE(back.ReadTags_FromTextFile(file.Name));
  EXPECT_EQ(back.Lines(), dp.Lines());
  TMemoryStream lf;
  lf.WriteBuffer("a\nb\r\nc", 6);
  lf.SetPosition(0);
  ASSERT_TRUE(back.ReadTags_FromStream(lf));
  EXPECT_EQ(back.Lines(), (std::vector<String>{u"a", u"b", u"c"}));
}

TEST(DataParserStorage, FailedOrOversizedReadsLeaveTheListUnchanged) {
  TFarrowkit_DataParser dp;
  dp.AddValue(u"kept");
  EXPECT_FALSE(dp.ReadTags_FromTextFile("/nonexistent/folder/file.txt"));
  TMemoryStream big;
  big.SetSize(TFarrowkit_DataParser::MaxReadSize + 1);
  big.SetPosition(0);
  EXPECT_FALSE(dp.ReadTags_FromStream(big));
  EXPECT_FALSE(dp.WriteTags_ToTextFile("/nonexistent/folder/file.txt"));
  EXPECT_EQ(dp.Lines(), (std::vector<String>{u"kept"}));
}

TEST(IniFile, KeepsFileOrderAndReadsLfFiles) {
  TTempName file("order");
  {
    FILE* f = std::fopen(file.Name.c_str(), "wb");
    std::fputs("; comment\n[One]\nz=1\na = two=2\n\n[Two]\nk=v\r\n", f);
    std::fclose(f);
  }
  TIniFile ini(file.Name);
  std::vector<String> values;
  ini.ReadSectionValues(u"one", values);
  EXPECT_EQ(values, (std::vector<String>{u"z=1", u"a= two=2"}));
  EXPECT_EQ(ini.ReadString(u"Two", u"K", u""), u"v");
  EXPECT_TRUE(ini.SectionExists(u"TWO"));
  ini.EraseSection(u"One");
  TIniFile again(file.Name);
  EXPECT_FALSE(again.SectionExists(u"One"));
  EXPECT_EQ(again.ReadString(u"Two", u"k", u""), u"v");
}
