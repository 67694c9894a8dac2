/*
 * Fixes the byte layout of strings, string lists and fonts in a stream, and what loading does with
 * damaged data. Records start with a four-byte count, lowest byte first, and follow each other
 * without separators, so they must be read in the order they were written. Saving leaves the
 * position at the end, so the tests rewind before loading. On a failed load the target must keep
 * its old value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/util/iestreamrec.h"
#include "platform/graphics/Graphics.h"

namespace {
std::vector<uint8_t> Bytes(TMemoryStream& s) { return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()); }
// The write is skipped for an empty vector, whose data pointer may be null. The position goes back
// to the start so that a loader can read at once.
TMemoryStream FromBytes(const std::vector<uint8_t>& b) {
  TMemoryStream s;
  if (!b.empty()) s.Write(b.data(), static_cast<int64_t>(b.size()));
  s.SetPosition(0);
  return s;
}
}  // namespace

TEST(StreamRec, StringBytes) {
  TMemoryStream s;
  IESaveStringToStream(s, AnsiString());
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0, 0, 0, 0}));
  TMemoryStream w;
  IESaveStringToStream(w, String(u"AB"));
  // The count is in characters, not bytes: 2 is followed by four bytes, two for each character.
  EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{2, 0, 0, 0, 0x41, 0, 0x42, 0}));
  TMemoryStream w2;
  IESaveStringToStreamW(w2, WideString(u"AB"));
  EXPECT_EQ(Bytes(w2), Bytes(w));
  TMemoryStream a;
  IESaveStringToStream(a, AnsiString("xyz"));
  EXPECT_EQ(Bytes(a), (std::vector<uint8_t>{3, 0, 0, 0, 'x', 'y', 'z'}));
}

TEST(StreamRec, StringRoundTrip) {
  TMemoryStream s;
  IESaveStringToStream(s, AnsiString("hello"));
  IESaveStringToStream(s, String(u"\u00e8t\u00e9 \u4e2d"));
  IESaveStringToStream(s, AnsiString());
  s.SetPosition(0);
  AnsiString a = "old";
  IELoadStringFromStream(s, a);
  EXPECT_EQ(a, "hello");
  WideString w;
  IELoadStringFromStreamW(s, w);
  EXPECT_EQ(w, u"\u00e8t\u00e9 \u4e2d");
  IELoadStringFromStream(s, a);
  EXPECT_EQ(a, "");
}

TEST(StreamRec, StringListBytes) {
  TMemoryStream s;
  IESaveStringListToStream(s, std::vector<String>{u""});
  // One empty item is not the same as an empty list: the list count is 1, followed by that item's
  // own count of 0.
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  TMemoryStream t;
  IESaveStringListToStream(t, std::vector<String>{u"a", u"\u00e9"});
  EXPECT_EQ(Bytes(t), (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 0xE9}));
  t.SetPosition(0);
  std::vector<String> back{u"junk"};
  IELoadStringListFromStream(t, back);
  EXPECT_EQ(back, (std::vector<String>{u"a", u"\u00e9"}));
}

TEST(StreamRec, FontBytes) {
  TFont f;
  f.SetName(u"Arial");
  f.SetCharset(1);
  f.SetColor(0);
  f.SetHeight(-11);
  f.SetStyle(TFontStyles{fsBold});
  TMemoryStream s;
  IESaveFontToStream(s, f);
  // In order: the name's count 5 and its ten bytes, one byte of charset, four of colour, four of
  // height and one of style. The height -11 is 0xFFFFFFF5, stored lowest byte first.
  std::vector<uint8_t> expect{5, 0, 0, 0, 'A', 0, 'r', 0, 'i', 0, 'a', 0, 'l', 0, 1, 0, 0, 0, 0, 0xF5, 0xFF, 0xFF, 0xFF, 1};
  EXPECT_EQ(Bytes(s), expect);

  TFont g;
  g.SetName(u"Courier");
  g.SetHeight(30);
  g.SetColor(clRed);
  g.SetStyle(TFontStyles{fsItalic, fsStrikeOut});
  TMemoryStream t;
  IESaveFontToStream(t, g);
  std::vector<uint8_t> tb = Bytes(t);
  // The style is a set of bits: italic gives 2 and strike-out 8, together 0x0A, while bold alone
  // gave 1 above.
  EXPECT_EQ(tb.back(), 0x0A);
  t.SetPosition(0);
  IELoadFontFromStream(t, f);
  EXPECT_EQ(f.Name(), u"Courier");
  EXPECT_EQ(f.Height(), 30);
  EXPECT_EQ(f.Color(), clRed);
  EXPECT_TRUE(f.Style() == (TFontStyles{fsItalic, fsStrikeOut}));
  // System colours are kept unresolved.
  g.SetColor(clWindowText);
  TMemoryStream u;
  IESaveFontToStream(u, g);
  u.SetPosition(0);
  IELoadFontFromStream(u, f);
  EXPECT_EQ(f.Color(), clWindowText);
}

TEST(StreamRec, ShortOrAbsurdRecordsRaise) {
  struct {
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{}},                                  // no count
      {{3, 0}},                              // short count
      {{5, 0, 0, 0, 'a', 'b'}},              // fewer bytes than promised
      {{0xFF, 0xFF, 0xFF, 0x7F, 'a'}},       // absurd count
  };
  for (auto& c : cases) {
    TMemoryStream s = FromBytes(c.bytes);
    AnsiString a = "keep";
    EXPECT_THROW(IELoadStringFromStream(s, a), EIEException);
    EXPECT_EQ(a, "keep");
    TMemoryStream s2 = FromBytes(c.bytes);
    WideString w = u"keep";
    EXPECT_THROW(IELoadStringFromStreamW(s2, w), EIEException);
    EXPECT_EQ(w, u"keep");
  }
  // A list whose second item is cut short leaves the list as it was.
  TMemoryStream l = FromBytes({2, 0, 0, 0, 1, 0, 0, 0, 'a', 4, 0, 0, 0, 'b'});
  std::vector<String> list{u"x"};
  EXPECT_THROW(IELoadStringListFromStream(l, list), EIEException);
  EXPECT_EQ(list, (std::vector<String>{u"x"}));
  // A count of 2147483647 items cannot be met by the four bytes that follow, so it has to end in
  // an exception.
  TMemoryStream huge = FromBytes({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0});
  EXPECT_THROW(IELoadStringListFromStream(huge, list), EIEException);
  // A font record without its tail leaves the font unchanged.
  TMemoryStream f = FromBytes({1, 0, 0, 0, 'Z', 0, 1, 0, 0});
  TFont font;
  font.SetName(u"Arial");
  EXPECT_THROW(IELoadFontFromStream(f, font), EIEException);
  EXPECT_EQ(font.Name(), u"Arial");
  // A negative count reads as an empty text.
  TMemoryStream n = FromBytes({0xFE, 0xFF, 0xFF, 0xFF});
  AnsiString a = "x";
  IELoadStringFromStream(n, a);
  EXPECT_EQ(a, "");
}

TEST(StreamRec, SetStringA) {
  AnsiString s = "old";
  IESetStringA(s, "abcdef", 3);
  EXPECT_EQ(s, "abc");
  // The length decides, not the terminator: the zero in the middle is kept and all 6 characters
  // arrive.
  IESetStringA(s, "abc\0de", 6);
  EXPECT_EQ(s.size(), 6u);
  // A null source gives an empty string even with a length of 4.
  IESetStringA(s, nullptr, 4);
  EXPECT_EQ(s, "");
}
