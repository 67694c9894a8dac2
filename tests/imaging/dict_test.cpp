// Typed dictionary, its JSON and XML forms and the parser.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "imaging/util/iedict.h"
#include "platform/core/Strings.h"

namespace {

// Orders two keys so that the first enumerates first, with a hash that puts them in buckets 0 and 1.
uint32_t FirstCharHash(const WideString& k, uint32_t n) { return k.empty() ? 0 : (k[0] - u'A') % n; }

// Failure messages stream into a char-based ostream, which has no form for the wide text, so it
// goes out as UTF-8.
std::string U8(const WideString& s) { return StringToUTF8(s); }

}  // namespace

// IENextPrime looks strictly above its argument: 103 is prime itself, yet the answer is 107, and 2
// gives 3. Below the first prime it starts at 2, so 0 and 1 both give 2.
TEST(DictPrimes, IsPrimeAndNextPrime) {
  EXPECT_EQ(IENextPrime(100), 101u);
  EXPECT_EQ(IENextPrime(103), 107u);
  EXPECT_TRUE(IEIsPrime(103));
  EXPECT_EQ(IENextPrime(0), 2u);
  EXPECT_EQ(IENextPrime(1), 2u);
  EXPECT_EQ(IENextPrime(2), 3u);
  EXPECT_TRUE(IEIsPrime(2));
  EXPECT_FALSE(IEIsPrime(4));
  EXPECT_FALSE(IEIsPrime(100));
  EXPECT_FALSE(IEIsPrime(1));
  EXPECT_FALSE(IEIsPrime(0));
  EXPECT_FALSE(IEIsPrime(9));
  // This is 2^32 - 5, the largest prime that fits uint32_t. 65535 squared is still below it and
  // 65536 squared no longer fits 32 bits, so a trial division bounded by a 32-bit i * i would wrap
  // before passing it.
  EXPECT_TRUE(IEIsPrime(4294967291u));
}

TEST(DictBasics, InsertGetAndConversions) {
  TIEDictionary d;
  EXPECT_TRUE(d.IsEmpty());
  d.Insert(u"s", u"12");
  d.Insert(u"i", 42);
  d.Insert(u"f", 2.5);
  d.Insert(u"b", true);
  d.Insert(u"bad", u"x1");
  EXPECT_EQ(d.Count(), 5);
  // Without constructor arguments the table has 103 buckets, and five entries leave that number
  // alone.
  EXPECT_EQ(d.BucketCount(), 103u);
  EXPECT_EQ(d.GetString(u"s"), u"12");
  EXPECT_EQ(d.GetString(u"i"), u"42");
  // Values keep the type they were inserted with and are converted when read. 2.5 as an integer
  // gives 2, which fits both truncation and rounding half to even.
  EXPECT_EQ(d.GetString(u"f"), u"2.5");
  EXPECT_EQ(d.GetInteger(u"s"), 12);
  EXPECT_EQ(d.GetInteger(u"f"), 2);
  EXPECT_DOUBLE_EQ(d.GetDouble(u"i"), 42);
  EXPECT_TRUE(d.GetBoolean(u"i"));
  EXPECT_TRUE(d.GetBoolean(u"b"));
  // Two kinds of failure are told apart: a stored type that the getter does not take raises
  // EInvalidCast, while text of a fitting type that is no number raises EConvertError.
  EXPECT_THROW(d.GetString(u"b"), EInvalidCast);
  EXPECT_THROW(d.GetInteger(u"bad"), EConvertError);
  EXPECT_THROW(d.GetDictionary(u"i"), EInvalidCast);
  EXPECT_THROW(d.GetList(u"i"), EInvalidCast);

  // Text read as a double is more lenient than text read as an integer: a decimal comma counts as
  // a point, and text that is no number gives 0, where GetInteger threw for "x1".
  d.Insert(u"comma", u"3,25");
  EXPECT_DOUBLE_EQ(d.GetDouble(u"comma"), 3.25);
  d.Insert(u"junk", u"abc");
  EXPECT_EQ(d.GetDouble(u"junk"), 0);
  d.Insert(u"t", u"true");
  d.Insert(u"T", u"TRUE");  // same key, case-insensitive
  // The second Insert replaced the value, so the text under this key is now "TRUE", and upper-case
  // text reads as false.
  EXPECT_FALSE(d.GetBoolean(u"t"));

  // EXPECT_THROW cannot look at the message, hence the explicit try. FAIL() also leaves the test
  // if Get returns normally.
  try {
    d.Get(u"missing");
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Key \"missing\" not found");
  }
  // With true as second argument a missing key gives a null pointer instead of the exception.
  EXPECT_EQ(d.Get(u"missing", true), nullptr);
  EXPECT_FALSE(d.HasKey(u"missing"));
}

TEST(DictBasics, CaseInsensitiveKeysKeepFirstSpelling) {
  TIEDictionary d;
  d.Insert(u"Name", 1);
  d.Insert(u"NAME", 2);
  EXPECT_EQ(d.Count(), 1);
  EXPECT_EQ(d.GetInteger(u"name"), 2);
  // Replacing a value leaves the stored key alone, so the dump shows the spelling of the first
  // Insert with the number of the second.
  EXPECT_EQ(d.DumpJSON(), u"{\"Name\":2}");
  // Letters outside ASCII fold too.
  d.Insert(u"\u00e9t\u00e9", 1);
  EXPECT_TRUE(d.HasKey(u"\u00c9T\u00c9"));

  // 103 repeats the default bucket count just to reach the second argument, which makes keys
  // case-sensitive.
  TIEDictionary cs(103, true);
  cs.Insert(u"Name", 1);
  cs.Insert(u"NAME", 2);
  EXPECT_EQ(cs.Count(), 2);
}

TEST(DictBasics, EraseEnumerateClearAndRecursiveGet) {
  // Twenty keys in seven buckets must share some of them, so enumeration and Erase also have to
  // work within a bucket.
  TIEDictionary d(7, false);
  for (int i = 0; i < 20; ++i) d.Insert(WideString{u'k', char16_t(u'a' + i)}, i);
  int n = 0, sum = 0;
  TIEStrStrEnumerator e;
  // The count and the sum together show that no entry is skipped or met twice: 0 + 1 + ... + 19 =
  // 190. The cast holds because every value so far was inserted as an int.
  while (d.GetNext(e)) {
    ++n;
    sum += static_cast<TIEDictionaryValueInteger*>(e.item->value)->value;
  }
  EXPECT_EQ(n, 20);
  EXPECT_EQ(sum, 190);
  EXPECT_EQ(e.item, nullptr);  // reset at the end

  // The key was stored as "ka"; removal ignores case as well, and a second try finds nothing and
  // says so.
  EXPECT_TRUE(d.Erase(u"KA"));
  EXPECT_FALSE(d.Erase(u"ka"));
  EXPECT_EQ(d.Count(), 19);
  // The pointer has to be fetched before the entry goes. Erase with false unlinks the entry
  // without deleting its value, so from then on the caller must free it.
  TObject* kept = d.Get(u"kb");
  EXPECT_TRUE(d.Erase(u"kb", false));
  std::unique_ptr<TObject> owned(kept);  // the caller took it over
  EXPECT_EQ(static_cast<TIEDictionaryValueInteger*>(owned.get())->value, 1);

  // The key "deep" sits two levels down, in a dictionary inside a list. The dictionary moves into
  // the list and the list into d, so d ends up owning both.
  auto inner = std::make_unique<TIEDictionary>();
  inner->Insert(u"deep", u"here");
  auto list = std::make_unique<TIEObjectList>();
  list->Add(std::move(inner));
  d.Insert(u"list", std::move(list));
  EXPECT_FALSE(d.HasKey(u"deep"));
  EXPECT_TRUE(d.HasKey(u"deep", true));
  EXPECT_EQ(d.GetString(u"deep", true), u"here");

  d.Clear();
  EXPECT_TRUE(d.IsEmpty());
  EXPECT_FALSE(d.GetNext(e));
  // A null object is refused, so a stored entry has a value behind it.
  EXPECT_THROW(d.Insert(u"x", std::unique_ptr<TObject>()), EIEException);
}

TEST(DictDump, JSONAndXMLForms) {
  // The expected texts below fix the order of the two members, and enumeration order depends on
  // the hash, so the test brings its own.
  TIEDictionary d(103, FirstCharHash, false);
  d.Insert(u"a", 1);
  d.Insert(u"b", u"x\"y");
  EXPECT_EQ(d.DumpJSON(), u"{\"a\":1,\"b\":\"x\\\"y\"}");
  // In XML the members become sibling elements without a root around them, and the quote is
  // written as an entity instead of with a backslash.
  EXPECT_EQ(d.Dump(ieplXML), u"<a>1</a><b>x&quot;y</b>");

  TIEDictionary n;
  n.Insert(u"f", 0.1);
  n.Insert(u"g", 2.0);
  auto l = std::make_unique<TIEObjectList>();
  l->Add(std::make_unique<TIEDictionaryValueBoolean>(false));
  l->Add(std::make_unique<TIEDictionaryValueInteger>(-3));
  n.Insert(u"l", std::move(l));
  TIEDictionary copy;
  copy.Assign(&n);
  EXPECT_EQ(copy.DumpJSON(), n.DumpJSON());
  EXPECT_DOUBLE_EQ(copy.GetDouble(u"f"), 0.1);
  // GetDouble would convert an integer too, so the stored type itself is checked.
  EXPECT_NE(dynamic_cast<TIEDictionaryValueDouble*>(copy.Get(u"g")), nullptr);  // stays a double
  EXPECT_EQ(copy.GetList(u"l")->Count(), 2);
  // Other objects are written by class name.
  TIEDictionary o;
  o.Insert(u"obj", std::make_unique<TObject>());
  // The class name stands without quotes, so a dictionary that holds such an object does not dump
  // as valid JSON.
  EXPECT_EQ(o.DumpJSON(), u"{\"obj\":TObject}");
}

TEST(DictDump, FloatText) {
  EXPECT_EQ(IEDictionaryFloatToStr(2.5), u"2.5");
  // A whole number keeps its ".0", which tells a double from an integer in the dumped text.
  EXPECT_EQ(IEDictionaryFloatToStr(2), u"2.0");
  EXPECT_EQ(IEDictionaryFloatToStr(1e20), u"1e+20");
  EXPECT_EQ(IEDictionaryFloatToStr(std::numeric_limits<double>::infinity()), u"Infinity");
  // These need up to 17 significant digits or lie at the ends of the range: 5e-324 is the smallest
  // positive double and 1.7976931348623157e308 the largest finite one. EXPECT_EQ demands the very
  // same value, not a close one.
  for (double v : {0.1, 1.0 / 3, -123456.789e-300, 5e-324, 1.7976931348623157e308}) {
    TIEDictionary d;
    d.Insert(u"v", v);
    TIEDictionary r;
    ASSERT_TRUE(r.Parse(d.DumpJSON()));
    EXPECT_EQ(r.GetDouble(u"v"), v) << U8(d.DumpJSON());
  }
}

TEST(DictRoundTrip, AwkwardStringsJSON) {
  // The entry with an embedded zero passes its length, 3 + 1 + 4 = 8, because a plain literal
  // would end at the zero.
  const WideString awkward[] = {
      u"",
      u"plain",
      u"quote \" inside",
      u"back\\slash",
      u"ends with backslash\\",
      u"\\\"",
      u"tab\tnew\nline\rcr",
      WideString(u"nul\0byte", 8),
      u"\x01\x1f control",
      u"  spaced  ",
      u"{\"fake\":1}",
      u"<xml attr='1'>&amp;</xml>",
      u"caf\u00e9 \u65e5\u672c \U0001F600",
      u"single ' quote",
  };
  TIEDictionary d;
  int i = 0;
  for (const WideString& s : awkward) {
    // Values go under kA, kB and so on. The same text with "#key" appended serves as a key for its
    // index, so even the empty string gives a usable key.
    d.Insert(WideString{u'k', char16_t(u'A' + i)}, s);
    // Awkward text as keys too.
    d.Insert(s + u"#key", i);
    ++i;
  }
  const WideString json = d.DumpJSON();
  TIEDictionary r;
  ASSERT_TRUE(r.Parse(json)) << U8(json);
  // Equal dumps show that the order of the entries and the types of the numbers survive too, which
  // the getters below would not notice.
  EXPECT_EQ(r.DumpJSON(), json);
  i = 0;
  for (const WideString& s : awkward) {
    EXPECT_EQ(r.GetString(WideString{u'k', char16_t(u'A' + i)}), s) << i;
    EXPECT_EQ(r.GetInteger(s + u"#key"), i) << i;
    ++i;
  }
}

TEST(DictRoundTrip, AwkwardStringsXML) {
  // Blanks at both ends must come back, although the parser drops plain blanks and line breaks
  // around element text; the dump therefore has to write them in a form that the parser keeps.
  const WideString awkward[] = {
      u"plain", u"a<b>c", u"x&y;&amp;", u"quote \" and ' apostrophe", u"  lead and trail  ",
      u"line\nbreak\ttab", u"</k>", u"<?x?>", u"back\\slash\\\"",
  };
  for (const WideString& s : awkward) {
    TIEDictionary d;
    d.Insert(u"k", s);
    // Space, slash, equals sign and question mark cannot stand in an XML element name, so the dump
    // has to encode the key and Parse has to decode it.
    d.Insert(u"odd key/=?", 7);
    const WideString xml = d.DumpXML();
    TIEDictionary r;
    ASSERT_TRUE(r.Parse(xml)) << U8(xml);
    // An element reads back as its attributes with its content under "#content".
    EXPECT_EQ(r.GetString(u"k"), s) << U8(xml);
    EXPECT_EQ(r.GetInteger(u"odd key/=?"), 7) << U8(xml);
  }
}

TEST(DictParse, DuplicateKeysBecomeLists) {
  TIEDictionary d;
  // Insert replaces the value of an existing key, but Parse collects the values in a list, in the
  // order of the text.
  ASSERT_TRUE(d.Parse(u"{\"k\":1,\"k\":2}"));
  TIEObjectList* l = d.GetList(u"k");
  ASSERT_EQ(l->Count(), 2);
  EXPECT_EQ(static_cast<TIEDictionaryValueInteger*>(l->Items(0))->value, 1);
  EXPECT_EQ(static_cast<TIEDictionaryValueInteger*>(l->Items(1))->value, 2);

  TIEDictionary e;
  // "K" differs in case alone and so counts as a duplicate. Here the first value is a list
  // already.
  ASSERT_TRUE(e.Parse(u"{\"k\":[1],\"K\":2}"));
  EXPECT_EQ(e.GetList(u"k")->Count(), 2);

  // Parsing merges into what is there.
  TIEDictionary m;
  m.Insert(u"k", 0);
  // Parse does not clear the dictionary first: the 0 inserted before and the 1 from the text end
  // up together in one list.
  ASSERT_TRUE(m.Parse(u"{\"k\":1, \"z\": true}"));
  EXPECT_EQ(m.GetList(u"k")->Count(), 2);
  EXPECT_TRUE(m.GetBoolean(u"z"));
}

TEST(DictParse, ValuesAndWords) {
  TIEDictionary d;
  ASSERT_TRUE(d.Parse(u"  {\"i\": -12, \"f\": 1.5, \"e\": 1e3, \"x\": -2.5E-2, \"n\": null, \"big\": 9999999999,"
                      u" \"t\": true, \"s\": 'single', \"o\": {\"x\": [1, [2, 3], {}]}, \"u\": \"\\u00e9\\/\"}"));
  EXPECT_EQ(d.GetInteger(u"i"), -12);
  EXPECT_DOUBLE_EQ(d.GetDouble(u"f"), 1.5);
  // An exponent makes the number a double even when its value is whole.
  EXPECT_NE(dynamic_cast<TIEDictionaryValueDouble*>(d.Get(u"e")), nullptr);
  EXPECT_DOUBLE_EQ(d.GetDouble(u"e"), 1000);
  EXPECT_DOUBLE_EQ(d.GetDouble(u"x"), -0.025);
  // null is accepted as a value and reads as 0.
  EXPECT_EQ(d.GetInteger(u"n"), 0);
  // 9999999999 is beyond the 32-bit integer range but well below 2^53, so a double holds it
  // exactly.
  EXPECT_DOUBLE_EQ(d.GetDouble(u"big"), 9999999999.0);
  EXPECT_TRUE(d.GetBoolean(u"t"));
  EXPECT_EQ(d.GetString(u"s"), u"single");
  EXPECT_EQ(d.GetDictionary(u"o")->GetList(u"x")->Count(), 3);
  EXPECT_EQ(d.GetString(u"u"), u"\u00e9/");
}

TEST(DictParse, MalformedInputs) {
  // countAfter matters because a failed Parse keeps what it had stored. A JSON entry goes in once
  // its value is complete: an unfinished list leaves 0 entries, while a good first member before a
  // broken second one leaves 1. Accepted on purpose are a trailing comma, text after the closing
  // brace and an unclosed inner element. The XML declaration counts as an entry of its own.
  struct Case { const char16_t* text; bool ok; int countAfter; };
  const Case cases[] = {
      {u"", false, 0},
      {u"   ", false, 0},
      {u"[1,2]", false, 0},
      {u"hello", false, 0},
      {u"{", false, 0},
      {u"{\"a\"", false, 0},
      {u"{\"a\":", false, 1},          // the empty word reads as 0, then the brace is missing
      {u"{\"a\":1", false, 1},
      {u"{\"a\" 1}", false, 0},
      {u"{\"a\":1 \"b\":2}", false, 1},
      {u"{\"a\":1,\"b\":\"unterminated}", false, 1},
      {u"{a:1}", false, 0},
      {u"{\"a\":[1,2}", false, 0},
      {u"{\"a\":1,}", true, 1},
      {u"{}", true, 0},
      {u"{\"a\":{\"b\":{\"c\":1}}}trailing", true, 1},
      {u"<a x=1/>", false, 0},          // attribute value not quoted
      {u"<a x='1'", false, 1},          // the text ends inside the start tag
      {u"<a><b></a>", true, 1},
      {u"<?xml version='1.0'?><a/>", true, 2},
      {u"<?xml version='1.0'><a/>", false, 1},
      {u"<a/x>", false, 1},
  };
  for (const Case& c : cases) {
    TIEDictionary d;
    EXPECT_EQ(d.Parse(c.text), c.ok) << U8(c.text);
    EXPECT_EQ(d.Count(), c.countAfter) << U8(c.text);
  }
}

TEST(DictParse, DeepNestingIsRefused) {
  WideString deep;
  // The braces are balanced here, so depth is the sole reason for the refusal. Together with the
  // case of 100 levels below, this puts the limit at 100 or more and under 100000.
  for (int i = 0; i < 100000; ++i) deep += u"{\"a\":";
  deep += u"1";
  for (int i = 0; i < 100000; ++i) deep += u"}";
  TIEDictionary d;
  EXPECT_FALSE(d.Parse(deep));

  WideString lists = u"{\"a\":";
  // These lists are never closed and would fail anyway; what counts is that Parse returns instead
  // of using up the stack.
  for (int i = 0; i < 100000; ++i) lists += u"[";
  TIEDictionary l;
  EXPECT_FALSE(l.Parse(lists));

  WideString xml;
  for (int i = 0; i < 100000; ++i) xml += u"<a>";
  TIEDictionary x;
  EXPECT_FALSE(x.Parse(xml));

  // Within the limit nesting is fine.
  WideString ok;
  for (int i = 0; i < 100; ++i) ok += u"{\"a\":";
  ok += u"1";
  for (int i = 0; i < 100; ++i) ok += u"}";
  TIEDictionary o;
  EXPECT_TRUE(o.Parse(ok));
  // The input has no blanks and one key per level, so the dump must give back the same text.
  EXPECT_EQ(o.DumpJSON(), ok);
}

TEST(DictParse, XMLElementsAttributesAndText) {
  TIEDictionary d;
  ASSERT_TRUE(d.Parse(u"<a x='1'>hi</a>"));
  TIEDictionary* a = d.GetDictionary(u"a");
  EXPECT_EQ(a->GetString(u"x"), u"1");
  EXPECT_EQ(a->GetDictionary(u"#content")->GetString(u"#text"), u"hi");
  // Asking the element itself for a string reaches through "#content" to "#text", so callers need
  // not know about the levels in between.
  EXPECT_EQ(d.GetString(u"a"), u"hi");

  TIEDictionary r;
  ASSERT_TRUE(r.Parse(u"<?xml version=\"1.0\"?>\n<root>\n  <item n=\"1\"/>\n  <item n=\"2\">two</item>\n"
                      u"  text &lt;here&gt;\n</root>"));
  EXPECT_EQ(r.GetDictionary(u"xml")->GetString(u"version"), u"1.0");
  TIEDictionary* content = r.GetDictionary(u"root")->GetDictionary(u"#content");
  TIEObjectList* items = content->GetList(u"item");
  ASSERT_EQ(items->Count(), 2);
  // Repeated elements form a list like duplicate JSON keys, and an element with attributes is a
  // dictionary, which the cast relies on.
  EXPECT_EQ(static_cast<TIEDictionary*>(items->Items(1))->GetString(u"n"), u"2");
  // Line breaks and indentation around the text are dropped, and entities are decoded.
  EXPECT_EQ(content->GetString(u"#text"), u"text <here>");
}
