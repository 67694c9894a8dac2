/*
 * Exercises the tagged line list of TFarrowkit_DataParser and the TIniFile that can store it. A
 * list is built with the Add methods or assigned through Lines(), a block is looked up by its
 * name, and the typed Parse methods read elements from it. The storage tests send a list through
 * an ini section, a text file or a memory stream and compare the lines that come back. The parser
 * carries a current block and a current index from call to call, so the order of calls inside a
 * test matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

#include <QTemporaryDir>

#include "PaintEngine/pe_dataparser.h"
#include "comma_locale_util.h"
#include "platform/core/IniFiles.h"
#include "platform/core/Streams.h"
#include "platform/core/Strings.h"

namespace {

// A file name in the temporary folder, removed at the end of the test.
struct TTempName {
  std::string Name;
  explicit TTempName(const char* tag) {
    // The process id keeps two test programs running at once apart, and the tag keeps the tests of
    // one program apart.
    Name = std::string(P_tmpdir) + "/pe_dp_" + tag + "_" + std::to_string(getpid());
    // A file left under this name by an earlier run would otherwise be taken for existing content,
    // for example when a TIniFile opens it.
    std::remove(Name.c_str());
  }
  // The result is ignored because a test may never have created the file.
  ~TTempName() { std::remove(Name.c_str()); }
};

// The length comes from Size(), so the stream's position does not matter and the bytes need no
// terminating zero.
std::string StreamText(TMemoryStream& m) { return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size())); }

}  // namespace

// A tag takes three lines, a Boolean or integer takes two (type line, text), and a float takes
// three because the decimal separator is stored before the number: 2.5 becomes TYPEFLOAT, then a
// point, then 2.5.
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
  // The indexes are those of the two marker lines: start at 0, value at 1, end at 2.
  EXPECT_EQ(dp.CurrentTag().StartIdx, 0);
  EXPECT_EQ(dp.CurrentTag().EndIdx, 2);
  EXPECT_EQ(dp.CurrentIdx(), 2);  // sequential: moved to the end line
  EXPECT_TRUE(dp.TagExists(u"Brush"));
  // The whole name has to match; a mere beginning of it does not count.
  EXPECT_FALSE(dp.TagExists(u"Brus"));
}

TEST(DataParser, AnEmptyBlockExistsButHoldsNoValue) {
  TFarrowkit_DataParser dp;
  dp.AddOpenTag(u"T");
  dp.AddCloseTag(u"T");
  // The preset text shows that a failed read leaves the caller's variable alone.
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
  // Starts as true so that reading the stored false is seen to change it.
  bool b = true;
  String s;
  EXPECT_TRUE(dp.ParseTagF(u"F", f));
  EXPECT_EQ(f, 1.25);
  EXPECT_TRUE(dp.ParseTag_ElementF(u"F", 1, f));
  EXPECT_EQ(f, -3);
  // Two values have the indexes 0 and 1; index 2 is refused instead of running on into the end
  // marker.
  EXPECT_FALSE(dp.ParseTag_ElementF(u"F", 2, f));
  EXPECT_TRUE(dp.ParseTag_ElementI(u"I", 1, i));
  EXPECT_EQ(i, -8);
  // Reading without an index gives the first element, also after element 1 was read from the same
  // block.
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

// The lines are A's block at 0 to 2, the loose line at 3 and B's block at 4 to 6. Parsing a block
// leaves the index on its end line, from where the GetNext calls look on.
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
  // Lines() gives access to the list itself, so a test can set up lines that the Add methods would
  // not write here, such as a comma as separator.
  dp.Lines() = {u"X_TAG_START", u"TYPEFLOAT", u",", u"3,75", u"X_TAG_END"};
  double f = 0;
  EXPECT_TRUE(dp.ParseTagF(u"X", f));
  EXPECT_EQ(f, 3.75);
}

// One damaged block named X and the way in which reading it has to fail.
struct TDamaged {
  const char* Name;
  std::vector<String> Lines;
  bool Raises;  // a malformed number reaches the caller as a conversion error
};

class DataParserDamaged : public ::testing::TestWithParam<TDamaged> {};

TEST_P(DataParserDamaged, AnswersFalseOrRaisesAConversionError) {
  TFarrowkit_DataParser dp;
  dp.Lines() = GetParam().Lines;
  // These start values can be told from a result: where the reads answer false, all three have to
  // be unchanged afterwards.
  double f = 9;
  int32_t i = 9;
  bool b = true;
  auto readAll = [&] {
    bool any = dp.ParseTagF(u"X", f);
    // The call stands before "|| any" so that it runs even if an earlier read succeeded; the other
    // way round, short-circuiting would skip it.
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

// Damage to the markers, the type line or the separator gives false, and so does a Boolean text
// other than 0 or 1. Only number texts that cannot be converted raise: 99999999999 is all digits
// but lies beyond 2147483647, the largest int32_t. The last argument turns Name into the test's
// name, so names must be unique and hold no spaces.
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
  // The empty line must come back as a line of its own, and in the last one only the first equals
  // sign of the stored entry data_2=a=b may separate key from value.
  dp.Lines() = {u"first", u"", u"a=b"};
  {
    TIniFile ini(file.Name);
    // Three lines fill data_0 to data_2, so an old data_7 disappears only if the write clears the
    // section rather than just overwriting keys.
    ini.WriteString(u"S", u"data_7", u"stale");
    EXPECT_TRUE(dp.WriteTags_ToIniFile(ini, u"S"));
  }
  // The first object is gone by now, so what is read here comes from the file.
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
  // In Windows-1252 the e with acute is byte E9 and the euro sign byte 80. The empty line and the
  // last line get their CR LF too.
  EXPECT_EQ(StreamText(m), std::string("caf\xe9\r\n\r\n\x80\r\n"));
  TTempName file("txt");
  ASSERT_TRUE(dp.WriteTags_ToTextFile(file.Name));
  TFarrowkit_DataParser back;
  ASSERT_TRUE(back.ReadTags_FromTextFile(file.Name));
  EXPECT_EQ(back.Lines(), dp.Lines());
  TMemoryStream lf;
  // Six bytes: a, LF, b, CR, LF, c. The last line has no end and still counts.
  lf.WriteBuffer("a\nb\r\nc", 6);
  // Writing leaves the position at the end, so it is set back before the stream is read.
  lf.SetPosition(0);
  // The parser still holds the lines of the text file; the read replaces them instead of adding to
  // them.
  ASSERT_TRUE(back.ReadTags_FromStream(lf));
  EXPECT_EQ(back.Lines(), (std::vector<String>{u"a", u"b", u"c"}));
}

TEST(DataParserStorage, FailedOrOversizedReadsLeaveTheListUnchanged) {
  TFarrowkit_DataParser dp;
  dp.AddValue(u"kept");
  EXPECT_FALSE(dp.ReadTags_FromTextFile("/nonexistent/folder/file.txt"));
  TMemoryStream big;
  // One byte more than a read accepts.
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
    // The entry with two equals signs splits at the first: the key loses the blank behind it, the
    // value keeps the one before it. Comment and blank lines do not show up among the values.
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
  // Opened while the first object still exists, so the erased section must already have reached
  // the file.
  TIniFile again(file.Name);
  EXPECT_FALSE(again.SectionExists(u"One"));
  EXPECT_EQ(again.ReadString(u"Two", u"k", u""), u"v");
}

namespace {

// Only builds the path; no file is created. The folder and its contents go when the QTemporaryDir
// is destroyed.
std::string TempFile(const QTemporaryDir& dir, const char* name) { return dir.filePath(name).toStdString(); }

// The lines a parser holds after reading Text from a stream.
std::vector<String> LinesOfText(const std::string& Text) {
  TMemoryStream m;
  m.WriteBuffer(Text.data(), int64_t(Text.size()));
  m.SetPosition(0);
  TFarrowkit_DataParser dp;
  // An ASSERT macro returns without a value and cannot be used in a function that returns one,
  // hence EXPECT.
  EXPECT_TRUE(dp.ReadTags_FromStream(m));
  return dp.Lines();
}

}  // namespace

// Settings written by a program whose user has a comma locale must read back there and everywhere else.
TEST(DataParserLocale, FloatsWrittenUnderACommaLocaleReadBackAndCarryAPoint) {
  TCommaLocaleScope comma;
  ASSERT_TRUE(comma.Active()) << "no locale with a decimal comma on this machine (scripts/setup makes de_DE.UTF-8)";
  const struct {
    double Value;
    const char16_t* Text;
  } cases[] = {{1.5, u"1.5"}, {-0.25, u"-0.25"}, {0.1, u"0.1"}, {1e-7, u"1e-07"}, {12345.678, u"12345.678"},
               {2.5e20, u"2.5e+20"}, {3, u"3"}};
  for (const auto& c : cases) {
    TFarrowkit_DataParser dp;
    dp.AddOpenTag(u"F");
    dp.AddValueF(c.Value);
    // Doubling a double is exact here, so the second element can be compared for equality like the
    // first.
    dp.AddValueF(c.Value * 2);
    dp.AddCloseTag(u"F");
    EXPECT_EQ(dp.Lines()[3], c.Text);
    double v = 0, second = 0;
    ASSERT_TRUE(dp.ParseTagF(u"F", v)) << StringToUTF8(c.Text);
    // Exact equality: the written text must carry enough digits to give the same double again.
    EXPECT_EQ(v, c.Value);
    ASSERT_TRUE(dp.ParseTag_ElementF(u"F", 1, second));
    EXPECT_EQ(second, c.Value * 2);
    // Through a stream, read back in the same locale.
    TMemoryStream m;
    ASSERT_TRUE(dp.WriteTags_ToStream(m));
    m.SetPosition(0);
    TFarrowkit_DataParser back;
    ASSERT_TRUE(back.ReadTags_FromStream(m));
    // Cleared so that the value from the first read cannot stand in for this one.
    v = 0;
    ASSERT_TRUE(back.ParseTagF(u"F", v));
    EXPECT_EQ(v, c.Value);
  }
}

TEST(DataParserStorage, TextLinesMayEndInCrLfLfOrCrAlone) {
  const struct {
    const char* Name;
    std::string Text;
    std::vector<String> Lines;
  } cases[] = {
      {"CR alone", "A_TAG_START\rv\rA_TAG_END\r", {u"A_TAG_START", u"v", u"A_TAG_END"}},
      {"CR LF", "a\r\nb\r\n", {u"a", u"b"}},
      {"LF alone", "a\nb", {u"a", u"b"}},
      {"mixed", "a\r\nb\nc\rd", {u"a", u"b", u"c", u"d"}},
      {"empty lines between CRs", "a\r\r\rb\r", {u"a", u"", u"", u"b"}},
      {"LF CR is two ends", "a\n\rb", {u"a", u"", u"b"}},
  };
  // CR LF counts as one end, but a CR followed by another CR counts as two: in the case with three
  // CRs the first ends a and the others each end an empty line.
  for (const auto& c : cases) EXPECT_EQ(LinesOfText(c.Text), c.Lines) << c.Name;
  // A file saved with CR line ends by an old editor: its blocks are found.
  TMemoryStream m;
  const std::string text = "P_TAG_START\rTYPEINT\r12\rP_TAG_END\r";
  m.WriteBuffer(text.data(), int64_t(text.size()));
  m.SetPosition(0);
  TFarrowkit_DataParser dp;
  ASSERT_TRUE(dp.ReadTags_FromStream(m));
  int32_t i = 0;
  EXPECT_TRUE(dp.ParseTagI(u"P", i));
  EXPECT_EQ(i, 12);
}

// The block read last belongs to the list it was found in: after any read, elements come from the new
// list's block.
TEST(DataParserStorage, ReadingANewListForgetsTheBlockFoundInTheOldOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TFarrowkit_DataParser first, second;
  first.AddTag(u"S", u"old");
  second.AddValue(u"header");
  second.AddValue(u"more");
  second.AddTag(u"S", u"new");
  const std::string firstFile = TempFile(dir, "first.txt"), secondFile = TempFile(dir, "second.txt");
  ASSERT_TRUE(first.WriteTags_ToTextFile(firstFile));
  ASSERT_TRUE(second.WriteTags_ToTextFile(secondFile));
  TIniFile ini(TempFile(dir, "settings.ini"));
  ASSERT_TRUE(second.WriteTags_ToIniFile(ini, u"Second"));
  TMemoryStream stream;
  ASSERT_TRUE(second.WriteTags_ToStream(stream));

  const std::function<bool(TFarrowkit_DataParser&)> reads[] = {
      [&](TFarrowkit_DataParser& dp) { return dp.ReadTags_FromTextFile(secondFile); },
      [&](TFarrowkit_DataParser& dp) { return dp.ReadTags_FromIniFile(ini, u"Second"); },
      [&](TFarrowkit_DataParser& dp) {
        // Writing the list left the position at the end, so the stream has to be rewound for the
        // read.
        stream.SetPosition(0);
        return dp.ReadTags_FromStream(stream);
      },
  };
  for (size_t r = 0; r < std::size(reads); ++r) {
    TFarrowkit_DataParser dp;
    ASSERT_TRUE(dp.ReadTags_FromTextFile(firstFile));
    String v;
    ASSERT_TRUE(dp.ParseTag_Element(u"S", 0, v));
    EXPECT_EQ(v, u"old");
    EXPECT_EQ(dp.CurrentIdx(), 2);
    ASSERT_TRUE(reads[r](dp)) << "read " << r;
    EXPECT_EQ(dp.CurrentIdx(), 0) << "read " << r;
    EXPECT_EQ(dp.GetNextString(), u"more") << "read " << r;
    ASSERT_TRUE(dp.ParseTag_Element(u"S", 0, v)) << "read " << r;
    EXPECT_EQ(v, u"new") << "read " << r;
    EXPECT_EQ(dp.CurrentTag().StartIdx, 2) << "read " << r;
  }
}

// Whatever a write accepted reads back; what could not be read back is refused when written, and the
// target keeps what it held.
TEST(DataParserStorage, ListsBeyondAMegabyteReadBackFromIniOrAreRefusedWhenWritten) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string iniName = TempFile(dir, "big.ini");
  // 40000 lines of 40 characters: over a megabyte of keys and values.
  TFarrowkit_DataParser dp;
  dp.AddOpenTag(u"BIG");
  // 32 letters and 8 digits make 40 characters; the running number makes each line different, so a
  // lost or swapped line shows up.
  for (int i = 0; i < 40000; ++i) dp.AddValue(String(32, u'x') + UTF8ToString(std::to_string(10000000 + i)));
  dp.AddCloseTag(u"BIG");
  {
    TIniFile ini(iniName);
    ASSERT_TRUE(dp.WriteTags_ToIniFile(ini, u"Brush"));
  }
  {
    TIniFile ini(iniName);
    TFarrowkit_DataParser back;
    ASSERT_TRUE(back.ReadTags_FromIniFile(ini, u"Brush"));
    EXPECT_EQ(back.Lines(), dp.Lines());
    String v;
    // The last of the 40000 elements, which ends in 10000000 + 39999 = 10039999.
    EXPECT_TRUE(back.ParseTag_Element(u"BIG", 39999, v));
    EXPECT_EQ(v, String(32, u'x') + u"10039999");
  }
  // A list too large for the ini file to be read again is refused; the section and file keep the old list.
  TFarrowkit_DataParser huge;
  // 17 lines of 1048576 characters, 17825792 in all before keys and line ends.
  for (int i = 0; i < 17; ++i) huge.AddValue(String(1024 * 1024, u'y'));
  {
    TIniFile ini(iniName);
    EXPECT_FALSE(huge.WriteTags_ToIniFile(ini, u"Brush"));
    // A refused write must not leave a new empty section behind either.
    EXPECT_FALSE(huge.WriteTags_ToIniFile(ini, u"Other"));
    EXPECT_FALSE(ini.SectionExists(u"Other"));
    TFarrowkit_DataParser back;
    ASSERT_TRUE(back.ReadTags_FromIniFile(ini, u"Brush"));
    EXPECT_EQ(back.Lines(), dp.Lines());
  }
  {
    // Opened afresh, this reads the file and not the sections held in memory by the object above.
    TIniFile ini(iniName);
    TFarrowkit_DataParser back;
    ASSERT_TRUE(back.ReadTags_FromIniFile(ini, u"Brush"));
    EXPECT_EQ(back.Lines().size(), dp.Lines().size());
  }
  // Texts: a list whose text would pass the read limit is not written at all.
  TFarrowkit_DataParser tooLong;
  // The text alone is as long as the limit, so its CR LF takes it two bytes beyond.
  tooLong.AddValue(String(size_t(TFarrowkit_DataParser::MaxReadSize), u'z'));
  TMemoryStream m;
  EXPECT_FALSE(tooLong.WriteTags_ToStream(m));
  EXPECT_EQ(m.Size(), 0);
  const std::string textName = TempFile(dir, "big.txt");
  EXPECT_FALSE(tooLong.WriteTags_ToTextFile(textName));
  EXPECT_FALSE(FileExists(textName));
  // Just below the limit, with its line end: written and read back.
  TFarrowkit_DataParser longest;
  // With CR LF this comes to exactly MaxReadSize bytes, the largest size that is accepted.
  longest.AddValue(String(size_t(TFarrowkit_DataParser::MaxReadSize) - 2, u'z'));
  // Reuses the stream of the refused write, which the check above showed to be still empty.
  ASSERT_TRUE(longest.WriteTags_ToStream(m));
  m.SetPosition(0);
  TFarrowkit_DataParser back;
  ASSERT_TRUE(back.ReadTags_FromStream(m));
  EXPECT_EQ(back.Lines(), longest.Lines());
}

// Many sections are indexed once: a file of about 4 MB in 120000 sections opens, and every section
// reads and writes back as it stands.
TEST(IniFile, AFileOfManySectionsOpensAndReadsCorrectly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string name = TempFile(dir, "many.ini");
  constexpr int kSections = 120000;
  {
    std::string text;
    for (int i = 0; i < kSections; ++i)
      text += "[Section" + std::to_string(i) + "]\r\nkey=value " + std::to_string(i) + "\r\nk2=" + std::to_string(i * 7) + "\r\n\r\n";
    // Makes sure the file really has the size the test is about, should the entries be changed.
    ASSERT_GT(text.size(), 4000000u);
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  TIniFile ini(name);
  for (int i : {0, 1, 4711, 65535, kSections - 1}) {
    // Capitals in section and key check that lookups ignore case in a large file too.
    const String section = u"SECTION" + UTF8ToString(std::to_string(i));
    EXPECT_TRUE(ini.SectionExists(section)) << i;
    EXPECT_EQ(ini.ReadString(section, u"KEY", u"?"), u"value " + UTF8ToString(std::to_string(i)));
    std::vector<String> values;
    ini.ReadSectionValues(section, values);
    EXPECT_EQ(values.size(), 2u);
  }
  // Sections are numbered from 0, so this number is one past the last.
  EXPECT_FALSE(ini.SectionExists(u"Section" + UTF8ToString(std::to_string(kSections))));
  // Erasing one section keeps every other one found.
  ini.EraseSection(u"Section5");
  ini.WriteString(u"Section6", u"k2", u"changed");
  ini.WriteString(u"New", u"a", u"b");
  TIniFile again(name);
  EXPECT_FALSE(again.SectionExists(u"Section5"));
  EXPECT_EQ(again.ReadString(u"Section6", u"k2", u"?"), u"changed");
  // This section follows the erased and the changed one, so it shows that its neighbours' edits
  // did not disturb it: 7 x 7 = 49.
  EXPECT_EQ(again.ReadString(u"Section7", u"k2", u"?"), u"49");
  EXPECT_EQ(again.ReadString(u"Section" + UTF8ToString(std::to_string(kSections - 1)), u"k2", u"?"),
            UTF8ToString(std::to_string((kSections - 1) * 7)));
  EXPECT_EQ(again.ReadString(u"new", u"A", u"?"), u"b");
}

TEST(IniFile, LinesMayEndInCrAlone) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string name = TempFile(dir, "cr.ini");
  FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs("[A]\rx=1\ry=2\r[B]\rz=3\r", f);
  std::fclose(f);
  TIniFile ini(name);
  std::vector<String> values;
  ini.ReadSectionValues(u"A", values);
  EXPECT_EQ(values, (std::vector<String>{u"x=1", u"y=2"}));
  EXPECT_EQ(ini.ReadString(u"B", u"z", u"?"), u"3");
}
