/*
 * Keeps named settings as a flat list of text lines in fSl and turns them into typed values on
 * demand. Append methods push marker, type and value lines at the end; storage methods move the
 * whole list to or from an ini section, a file or a stream. Parse methods look up both markers of
 * a block, check the distance between them, convert the lines after the start and then record the
 * block in fCurrentTag. Element methods reuse that record while the name matches, and the GetNext
 * methods read on from fCurrentIdx, which a sequential parser moves to the end line of each block
 * it parses.
 */
#include "PaintEngine/pe_dataparser.h"

#include <charconv>
#include <cmath>

#include "platform/core/IniFiles.h"
#include "platform/core/Streams.h"
#include "platform/core/Strings.h"

namespace {

// The markers are joined straight to the block name, so block "A" starts at the line
// "A_TAG_START".
const String kTagStart = u"_TAG_START";
const String kTagEnd = u"_TAG_END";
const String kTypeFloat = u"TYPEFLOAT";
const String kTypeBool = u"TYPEBOOL";
const String kTypeInt = u"TYPEINT";

// Folds a to z and leaves other characters as they are, so accented letters in block names must
// match exactly.
char16_t UpCase(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool SameTextW(const String& a, const String& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpCase(a[i]) != UpCase(b[i])) return false;
  return true;
}

// Strips outer blanks and narrows to bytes for std::from_chars. Text with a character above 0x7F
// becomes one control character, which fails the conversion; blank text becomes empty, which both
// converters reject by a test of their own.
std::string TrimmedAscii(const String& s) {
  std::string r;
  for (char16_t c : s) {
    if (c > 0x7F) return "\x01";  // never a number
    r += static_cast<char>(c);
  }
  size_t b = r.find_first_not_of(" \t"), e = r.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : r.substr(b, e - b + 1);
}

// Converts with the separator stored beside the number: "3,5" with "," becomes "3.5" and gives
// 3.5. The error message quotes the text as it was before trimming and replacing.
double TextToFloat(const String& Text, char16_t Separator) {
  std::string s = TrimmedAscii(Text);
  const std::string shown = StringToUTF8(Text);
  bool ok = !s.empty();
  if (ok && Separator != u'.') {
    // With another separator a "." in the text is refused; otherwise "1.5" stored with "," would
    // pass as 1.5.
    if (s.find('.') != std::string::npos || Separator > 0x7F) ok = false;
    for (auto& c : s)
      if (c == static_cast<char>(Separator)) c = '.';
  }
  double v = 0;
  if (ok) {
    const char* first = s.data();
    // std::from_chars accepts a minus sign but no leading plus, so the plus is stepped over.
    if (*first == '+') ++first;
    auto [p, ec] = std::from_chars(first, s.data() + s.size(), v, std::chars_format::general);
    // The number must use up the whole text, so "12abc" fails although 12 was read.
    // std::from_chars also accepts "inf" and "nan", which isfinite turns away.
    ok = ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
  }
  if (!ok) throw EConvertError("'" + shown + "' is not a valid floating point value");
  return v;
}

// Takes decimal digits with an optional sign. 2147483648 does not fit in 32 bits, so from_chars
// reports a range error and this raises EConvertError instead of wrapping round.
int32_t TextToInt(const String& Text) {
  std::string s = TrimmedAscii(Text);
  const char* first = s.data();
  if (!s.empty() && *first == '+') ++first;
  int32_t v = 0;
  auto [p, ec] = std::from_chars(first, s.data() + s.size(), v, 10);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size())
    throw EConvertError("'" + StringToUTF8(Text) + "' is not a valid integer value");
  return v;
}

}  // namespace

void TFarrowkit_DataParser::AddOpenTag(const String& TagName) { fSl.push_back(TagName + kTagStart); }
void TFarrowkit_DataParser::AddCloseTag(const String& TagName) { fSl.push_back(TagName + kTagEnd); }

// Gives the smallest block ParseTag accepts: start line, one value line, end line.
void TFarrowkit_DataParser::AddTag(const String& TagName, const String& Value) {
  AddOpenTag(TagName);
  AddValue(Value);
  AddCloseTag(TagName);
}

void TFarrowkit_DataParser::AddValue(const String& Value) { fSl.push_back(Value); }

// The three lines go in the order ReadFloatAt expects: type, separator, number. It must be called
// between AddOpenTag and AddCloseTag for ParseTagF to find the value.
void TFarrowkit_DataParser::AddValueF(double Value) {
  fSl.push_back(kTypeFloat);
  fSl.push_back(u".");
  fSl.push_back(UTF8ToString(FloatToStr(Value)));
}

void TFarrowkit_DataParser::AddValueB(bool Value) {
  fSl.push_back(kTypeBool);
  fSl.push_back(Value ? u"1" : u"0");
}

void TFarrowkit_DataParser::AddValueI(int32_t Value) {
  fSl.push_back(kTypeInt);
  fSl.push_back(UTF8ToString(IntToStr(Value)));
}

// ---- storage ------------------------------------------------------------------------------------------

bool TFarrowkit_DataParser::WriteTags_ToIniFile(TIniFile& theIniFile, const String& theSection) {
  try {
    // The section is replaced whole, so entries of a longer earlier list do not come back on reading. The
    // ini refuses a write that would make its file too large to read again; the section then stays.
    std::vector<std::pair<String, String>> values;
    values.reserve(fSl.size());
    // The index gives each line a key of its own, so two equal lines stay two entries.
    for (size_t i = 0; i < fSl.size(); ++i) values.emplace_back(u"data_" + UTF8ToString(IntToStr(int64_t(i))), fSl[i]);
    theIniFile.WriteSectionValues(theSection, values);
    return true;
  } catch (...) {
    return false;
  }
}

bool TFarrowkit_DataParser::ReadTags_FromIniFile(TIniFile& theIniFile, const String& theSection) {
  try {
    // No limit of its own: the ini file is bounded when it is read and when it is written, so whatever
    // list went into a section comes back.
    std::vector<String> entries;
    // Entries are gathered in a local list and handed over at the end, so an exception on the way
    // leaves the old lines in place.
    theIniFile.ReadSectionValues(theSection, entries);
    // Every entry is key=value: the key and its first "=" go, so an empty value reads back empty.
    for (auto& e : entries) {
      const size_t eq = e.find(u'=');
      // A value may itself hold "=": "data_3=a=b" becomes "a=b". An entry without "=" is kept
      // whole.
      if (eq != String::npos) e.erase(0, eq + 1);
    }
    SetLines(std::move(entries));
    return true;
  } catch (...) {
    return false;
  }
}

// The last line gets its CR LF too, so a trailing empty line survives: "a" and "" become "a", CR
// LF, CR LF and read back as two lines.
AnsiString TFarrowkit_DataParser::TextOfLines() const {
  AnsiString text;
  for (auto& l : fSl) text += StringToAnsi(l) + "\r\n";
  return text;
}

bool TFarrowkit_DataParser::ReadLines(const AnsiString& Text) {
  // Lines end at CR LF, LF or CR; a last line without an end still counts.
  std::vector<String> lines;
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t end = Text.find_first_of("\r\n", pos);
    if (end == AnsiString::npos) end = Text.size();
    lines.push_back(AnsiToString(Text.substr(pos, end - pos)));
    // For "a", CR LF, "b" the first line ends at 1 and pos moves to 3; the second ends at the text
    // size 4 and pos becomes 5, which stops the loop. The comparison at the text size sees an
    // empty piece and does not throw.
    pos = end + (Text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  SetLines(std::move(lines));
  return true;
}

// A new list: the block found last and the current line belonged to the old one.
void TFarrowkit_DataParser::SetLines(std::vector<String>&& Lines) {
  fSl = std::move(Lines);
  // Emptying the name makes the element methods search the new list instead of using line numbers
  // of the old one.
  fCurrentTag = TFarrowkit_DataParserTag();
  fCurrentIdx = 0;
}

bool TFarrowkit_DataParser::WriteTags_ToTextFile(const std::string& theFilename) {
  try {
    const AnsiString text = TextOfLines();
    // The size is tested before the stream is opened, so a list that is too large does not reach
    // the file.
    if (static_cast<int64_t>(text.size()) > MaxReadSize) return false;  // could not be read back
    TSafeFileStream f(theFilename);
    f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    f.Commit();
    return true;
  } catch (...) {
    return false;
  }
}

// Writes at the stream's current position without a length in front. ReadTags_FromStream takes the
// rest of the stream, so the text has to be the last thing in it.
bool TFarrowkit_DataParser::WriteTags_ToStream(TStream& thestream) {
  try {
    const AnsiString text = TextOfLines();
    if (static_cast<int64_t>(text.size()) > MaxReadSize) return false;  // could not be read back
    thestream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    return true;
  } catch (...) {
    return false;
  }
}

bool TFarrowkit_DataParser::ReadTags_FromTextFile(const std::string& theFilename) {
  try {
    TFileStream f(theFilename, fmOpenRead | fmShareDenyNone);
    return ReadTags_FromStream(f);
  } catch (...) {
    return false;
  }
}

bool TFarrowkit_DataParser::ReadTags_FromStream(TStream& thestream) {
  try {
    // Reads from the current position, not from the beginning. The range is tested before the
    // buffer is allocated, so an oversized stream costs no memory.
    const int64_t left = thestream.Size() - thestream.Position();
    if (left < 0 || left > MaxReadSize) return false;
    AnsiString text(static_cast<size_t>(left), '\0');
    thestream.ReadBuffer(text.data(), left);
    return ReadLines(text);
  } catch (...) {
    return false;
  }
}

// ---- finding and reading ------------------------------------------------------------------------------

int32_t TFarrowkit_DataParser::FindLine(const String& Line) const {
  for (size_t i = 0; i < fSl.size(); ++i)
    if (SameTextW(fSl[i], Line)) return static_cast<int32_t>(i);
  return NotFound;
}

// Looks up the two markers independently; their order and the lines between them are tested by
// LocateBlock.
bool TFarrowkit_DataParser::TagExists(const String& TagName) {
  return FindLine(TagName + kTagStart) != NotFound && FindLine(TagName + kTagEnd) != NotFound;
}

// Finds the block and checks that it spans at least MinSpan lines from start to end line; does not make it
// current.
bool TFarrowkit_DataParser::LocateBlock(const String& TagName, int32_t MinSpan) {
  const int32_t s = FindLine(TagName + kTagStart);
  const int32_t e = FindLine(TagName + kTagEnd);
  if (s == NotFound || e == NotFound) return false;
  if (int64_t(e) - s < MinSpan) return false;
  fCurrentTag.StartIdx = s;  // provisional; SetCurrent completes it
  fCurrentTag.EndIdx = e;
  return true;
}

void TFarrowkit_DataParser::SetCurrent(const String& TagName, int32_t StartIdx, int32_t EndIdx) {
  fCurrentTag.StartIdx = StartIdx;
  fCurrentTag.EndIdx = EndIdx;
  // The element methods compare this name exactly, so asking in other letter case costs a new
  // search but still finds the block.
  fCurrentTag.Name = TagName;
  if (fbSequentialFindTag) fCurrentIdx = EndIdx;
}

// Returns the first line of the block; further lines are reached with ParseTag_Element. Value
// stays untouched when the block is missing or has no line inside.
bool TFarrowkit_DataParser::ParseTag(const String& TagName, String& Value) {
  const TFarrowkit_DataParserTag old = fCurrentTag;
  if (!LocateBlock(TagName, 2)) {
    fCurrentTag = old;
    return false;
  }
  Value = fSl[size_t(fCurrentTag.StartIdx) + 1];
  SetCurrent(TagName, fCurrentTag.StartIdx, fCurrentTag.EndIdx);
  return true;
}

bool TFarrowkit_DataParser::ParseTagF(const String& TagName, double& Value) {
  const TFarrowkit_DataParserTag old = fCurrentTag;
  bool ok = LocateBlock(TagName, 4);
  const TFarrowkit_DataParserTag found = fCurrentTag;
  // The old block is put back before converting, because ReadFloatAt can raise EConvertError. Both
  // a False answer and an exception then leave the earlier block current.
  fCurrentTag = old;
  if (!ok || !ReadFloatAt(found.StartIdx + 1, Value)) return false;
  SetCurrent(TagName, found.StartIdx, found.EndIdx);
  return true;
}

// Needs a span of 3 for the type line and the digit. A digit line other than "0" or "1" answers
// False instead of raising.
bool TFarrowkit_DataParser::ParseTagB(const String& TagName, bool& Value) {
  const TFarrowkit_DataParserTag old = fCurrentTag;
  bool ok = LocateBlock(TagName, 3);
  const TFarrowkit_DataParserTag found = fCurrentTag;
  fCurrentTag = old;
  if (!ok || !ReadBoolAt(found.StartIdx + 1, Value)) return false;
  SetCurrent(TagName, found.StartIdx, found.EndIdx);
  return true;
}

bool TFarrowkit_DataParser::ParseTagI(const String& TagName, int32_t& Value) {
  const TFarrowkit_DataParserTag old = fCurrentTag;
  bool ok = LocateBlock(TagName, 3);
  const TFarrowkit_DataParserTag found = fCurrentTag;
  // TextToInt can raise as well, so the earlier block is restored first here too.
  fCurrentTag = old;
  if (!ok || !ReadIntAt(found.StartIdx + 1, Value)) return false;
  SetCurrent(TagName, found.StartIdx, found.EndIdx);
  return true;
}

// Expects the type at k, the separator at k + 1 and the number at k + 2. A wrong layout answers
// False, a bad number raises. Type names are compared exactly, unlike block names.
bool TFarrowkit_DataParser::ReadFloatAt(int32_t k, double& Value) const {
  if (!HasLine(k) || !HasLine(int64_t(k) + 2) || fSl[size_t(k)] != kTypeFloat) return false;
  const String& sep = fSl[size_t(k) + 1];
  if (sep.size() != 1) return false;
  Value = TextToFloat(fSl[size_t(k) + 2], sep[0]);
  return true;
}

bool TFarrowkit_DataParser::ReadBoolAt(int32_t k, bool& Value) const {
  if (!HasLine(k) || !HasLine(int64_t(k) + 1) || fSl[size_t(k)] != kTypeBool) return false;
  const String& v = fSl[size_t(k) + 1];
  if (v == u"0") {
    Value = false;
    return true;
  }
  if (v == u"1") {
    Value = true;
    return true;
  }
  return false;
}

bool TFarrowkit_DataParser::ReadIntAt(int32_t k, int32_t& Value) const {
  if (!HasLine(k) || !HasLine(int64_t(k) + 1) || fSl[size_t(k)] != kTypeInt) return false;
  Value = TextToInt(fSl[size_t(k) + 1]);
  return true;
}

bool TFarrowkit_DataParser::ParseTag_Element(const String& TagName, int32_t DataIdx, String& Value) {
  if (DataIdx < 0) return false;
  String dummy;
  // The cached start and end lines are used without a new search. Appending lines leaves them
  // valid; inserting or removing earlier lines through Lines() would shift the block away from
  // them.
  if (fCurrentTag.Name != TagName && !ParseTag(TagName, dummy)) return false;
  const int64_t k = int64_t(fCurrentTag.StartIdx) + 1 + DataIdx;
  if (k >= fCurrentTag.EndIdx || !HasLine(k)) return false;
  Value = fSl[size_t(k)];
  return true;
}

bool TFarrowkit_DataParser::ParseTag_ElementF(const String& TagName, int32_t DataIdx, double& Value) {
  if (DataIdx < 0) return false;
  double dummy = 0;
  if (fCurrentTag.Name != TagName && !ParseTagF(TagName, dummy)) return false;
  const int64_t k = int64_t(fCurrentTag.StartIdx) + 1 + 3 * int64_t(DataIdx);
  if (k >= fCurrentTag.EndIdx) return false;
  return ReadFloatAt(static_cast<int32_t>(k), Value);
}

bool TFarrowkit_DataParser::ParseTag_ElementB(const String& TagName, int32_t DataIdx, bool& Value) {
  if (DataIdx < 0) return false;
  bool dummy = false;
  if (fCurrentTag.Name != TagName && !ParseTagB(TagName, dummy)) return false;
  const int64_t k = int64_t(fCurrentTag.StartIdx) + 1 + 2 * int64_t(DataIdx);
  if (k >= fCurrentTag.EndIdx) return false;
  return ReadBoolAt(static_cast<int32_t>(k), Value);
}

bool TFarrowkit_DataParser::ParseTag_ElementI(const String& TagName, int32_t DataIdx, int32_t& Value) {
  if (DataIdx < 0) return false;
  int32_t dummy = 0;
  // Locating the block converts its first value into the dummy, so that value has to be well
  // formed even when a later element is wanted.
  if (fCurrentTag.Name != TagName && !ParseTagI(TagName, dummy)) return false;
  const int64_t k = int64_t(fCurrentTag.StartIdx) + 1 + 2 * int64_t(DataIdx);
  if (k >= fCurrentTag.EndIdx) return false;
  return ReadIntAt(static_cast<int32_t>(k), Value);
}

String TFarrowkit_DataParser::GetNextString() {
  if (fCurrentIdx < 0 || int64_t(fCurrentIdx) + 1 >= static_cast<int64_t>(fSl.size())) return String();
  return fSl[size_t(fCurrentIdx) + 1];
}

// The search includes the current line itself and respects letter case.
String TFarrowkit_DataParser::GetNextContaining(const String& Part) {
  for (int64_t i = std::max<int32_t>(fCurrentIdx, 0); i < static_cast<int64_t>(fSl.size()); ++i)
    if (fSl[size_t(i)].find(Part) != String::npos) return fSl[size_t(i)];
  return String();
}

String TFarrowkit_DataParser::GetNextTagStart() { return GetNextContaining(kTagStart); }
String TFarrowkit_DataParser::GetNextTagEnd() { return GetNextContaining(kTagEnd); }
