// Typed dictionary with its JSON and XML text forms.
#include "imaging/util/iedict.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <locale.h>

#include "imaging/util/ierandom.h"
#include "platform/core/Strings.h"

namespace {

// Bucket counts are kept within this bound so that a caller's absurd count cannot allocate gigabytes.
constexpr uint32_t kMaxBuckets = 1u << 20;

// Upper case of one UTF-16 unit through the C.UTF-8 character tables, so that the result does not
// depend on the process locale. Surrogates and units whose upper case leaves the BMP stay unchanged.
char16_t UpperUnit(char16_t c) {
  // ASCII letters take this short path, so common keys never touch the locale tables.
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  // The locale object is created on first use and kept for the life of the process. If the system
  // has no C.UTF-8 locale, non-ASCII units come back unchanged, so keys with such letters then
  // compare by exact case.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return c;
  const wint_t u = towupper_l(static_cast<wint_t>(c), loc);
  return u <= 0xFFFF && !(u >= 0xD800 && u <= 0xDFFF) ? static_cast<char16_t>(u) : c;
}

// One unit maps to one unit, so the result has the length of the input.
WideString UpperW(const WideString& s) {
  WideString r(s);
  for (char16_t& c : r) c = UpperUnit(c);
  return r;
}

// Widens byte by byte without decoding, so the input must be plain ASCII, such as number text or a
// class name.
WideString Ascii(const std::string& s) { return WideString(s.begin(), s.end()); }

// The ASCII form of a numeric word; false when it holds anything else.
bool NarrowNumeric(const WideString& w, std::string& out) {
  out.clear();
  out.reserve(w.size());
  for (char16_t c : w) {
    if (c >= 0x80) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

// Accepts a word only when the whole of it is a decimal number that fits 32 bits. "12x" fails
// because characters are left over, and "2147483648" fails as out of range, which lets WordValue
// try it as a double.
bool StrToInt32(const WideString& w, int32_t& v) {
  std::string s;
  if (!NarrowNumeric(w, s) || s.empty()) return false;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // from_chars takes a leading minus but not a plus, so the plus is skipped by hand. A lone "+"
  // then leaves nothing to read and is refused below.
  if (*b == '+') ++b;
  if (b == e) return false;
  const auto r = std::from_chars(b, e, v, 10);
  return r.ec == std::errc() && r.ptr == e;
}

// A decimal number with "." or "," as separator, optionally with an exponent.
bool StrToDouble(const WideString& w, double& v) {
  std::string s;
  if (!NarrowNumeric(w, s)) return false;
  // Leading and trailing blanks are tolerated, as a number typed into a field would have them.
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  s = s.substr(first, s.find_last_not_of(' ') - first + 1);
  // from_chars ignores the locale and knows only the point, so commas become points first: "1,5"
  // reads as 1.5. A grouped number such as "1,000.5" turns into "1.000.5", which is not consumed
  // to its end and is refused.
  std::replace(s.begin(), s.end(), ',', '.');
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (*b == '+') ++b;
  if (b == e) return false;
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == e;
}

// Writes a decimal character reference, for example "&#60;" for code 60, which DecodeEntities
// turns back into the character.
void AppendRef(WideString& out, uint32_t code) {
  out += u"&#";
  out += Ascii(std::to_string(code));
  out += u';';
}

// These are the characters IsTokenChar stops at in XML mode, plus "&", which has to be escaped
// because it would otherwise start a reference when the name is decoded. Keep the two sets in
// step.
bool IsXMLSpecial(char16_t c) {
  return c == u'<' || c == u'>' || c == u'/' || c == u'\'' || c == u'"' || c == u'=' || c == u'?' ||
         c == u'&';
}

// An element name: every character the parser would stop at becomes a character reference.
WideString EncodeXMLName(const WideString& key) {
  WideString r;
  r.reserve(key.size());
  for (char16_t c : key) {
    if (c <= 32 || IsXMLSpecial(c))
      AppendRef(r, c);
    else
      r += c;
  }
  return r;
}

// Code points above the BMP become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
// bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00. The caller must pass at most
// 0x10FFFF, or the high half would leave its range.
void AppendCodePoint(WideString& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// Resolves the five predefined entities and decimal or hexadecimal character references; anything
// else is kept as written.
WideString DecodeEntities(const WideString& s) {
  if (s.find(u'&') == WideString::npos) return s;
  WideString r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != u'&') {
      r += s[i++];
      continue;
    }
    const size_t semi = s.find(u';', i + 1);
    // A reference name may have at most 11 characters between "&" and ";". A plain ampersand in
    // running text with a semicolon much further on is therefore copied as it is.
    if (semi == WideString::npos || semi - i > 12) {
      r += s[i++];
      continue;
    }
    const WideString name = s.substr(i + 1, semi - i - 1);
    bool ok = true;
    if (name == u"amp") r += u'&';
    else if (name == u"lt") r += u'<';
    else if (name == u"gt") r += u'>';
    else if (name == u"quot") r += u'"';
    else if (name == u"apos") r += u'\'';
    else if (name.size() >= 2 && name[0] == u'#') {
      const bool hex = name[1] == u'x' || name[1] == u'X';
      std::string digits;
      if (!NarrowNumeric(name.substr(hex ? 2 : 1), digits) || digits.empty()) {
        ok = false;
      } else {
        uint32_t cp = 0;
        const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        // The digits must be consumed to the end and name a code point within Unicode, so both
        // "&#65;" and "&#x41;" give "A", while "&#6z;" stays as written. An overflow of 32 bits is
        // reported through ec.
        if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() || cp > 0x10FFFF)
          ok = false;
        else
          AppendCodePoint(r, cp);
      }
    } else {
      ok = false;
    }
    if (ok) {
      // Scanning goes on after the semicolon and decoded output is not read again, so "&amp;lt;"
      // yields the text "&lt;" and not "<".
      i = semi + 1;
    } else {
      // Only the ampersand is copied, so a valid reference inside the rejected span is still
      // found: "&a&lt;" becomes "&a<".
      r += s[i++];
    }
  }
  return r;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Backslash escapes of a JSON string body; an unknown escape keeps its backslash.
WideString DecodeJSONEscapes(const WideString& s) {
  if (s.find(u'\\') == WideString::npos) return s;
  WideString r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    // A backslash that is the last character has nothing to escape and is kept.
    if (c != u'\\' || i + 1 >= s.size()) {
      r += c;
      continue;
    }
    const char16_t n = s[i + 1];
    switch (n) {
      case u'"': r += u'"'; ++i; break;
      case u'\'': r += u'\''; ++i; break;
      case u'\\': r += u'\\'; ++i; break;
      case u'/': r += u'/'; ++i; break;
      case u'b': r += u'\b'; ++i; break;
      case u'f': r += u'\f'; ++i; break;
      case u'n': r += u'\n'; ++i; break;
      case u'r': r += u'\r'; ++i; break;
      case u't': r += u'\t'; ++i; break;
      case u'u': {
        int v = 0;
        // The four digits sit at i + 2 to i + 5, so i + 5 must still be inside the string.
        bool ok = i + 5 < s.size();
        for (size_t k = 2; ok && k < 6; ++k) {
          const int d = HexDigit(s[i + k]);
          if (d < 0) ok = false; else v = v * 16 + d;
        }
        if (ok) {
          // One escape gives one UTF-16 unit. A character beyond the BMP arrives as two escapes in
          // a row, whose units form the surrogate pair in the result.
          r += static_cast<char16_t>(v);
          // Skips "u" and the four digits; the loop's own step then passes the backslash, six
          // characters in all.
          i += 5;
        } else {
          r += c;
        }
        break;
      }
      // Only the backslash is copied here. The next round copies the character after it, so "\q"
      // stays "\q".
      default: r += c; break;
    }
  }
  return r;
}

// Strips all units up to 32 from both ends, control characters included. Text made only of these
// gives an empty string.
WideString TrimW(const WideString& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= 32) ++b;
  while (e > b && s[e - 1] <= 32) --e;
  return s.substr(b, e - b);
}

// The noreturn mark lets the typed getters end with this call without a return statement after it.
[[noreturn]] void NotConvertible() { throw EInvalidCast("Invalid class typecast"); }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Primes and number text

bool IEIsPrime(uint32_t n) {
  if (n < 2) return false;
  if (n % 2 == 0) return n == 2;
  // The bound is written as a division because d * d could overflow 32 bits for large n.
  for (uint32_t d = 3; d <= n / d; d += 2)
    if (n % d == 0) return false;
  return true;
}

// The result is greater than n even when n is prime itself: 7 tries 9 and then returns 11.
// Candidates are odd and held in 64 bits, so stepping past the 32-bit limit ends the loop instead
// of wrapping round.
uint32_t IENextPrime(uint32_t n) {
  if (n <= 1) return 2;
  uint64_t c = (n % 2 == 0) ? uint64_t(n) + 1 : uint64_t(n) + 2;
  while (c <= 0xFFFFFFFFu && !IEIsPrime(static_cast<uint32_t>(c))) c += 2;
  return c <= 0xFFFFFFFFu ? static_cast<uint32_t>(c) : 4294967291u;  // the largest 32-bit prime
}

WideString IEDictionaryFloatToStr(double v) {
  if (std::isnan(v)) return u"NaN";
  if (std::isinf(v)) return v > 0 ? u"Infinity" : u"-Infinity";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // to_chars writes 3.0 as "3", which WordValue would read back as an integer. Adding ".0" keeps
  // the type over a round trip; a form with an exponent, such as "1e+20", already reads as a
  // double.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return Ascii(s);
}

// ---------------------------------------------------------------------------------------------------
// TIEObjectList

TObject* TIEObjectList::Items(int32_t i) const {
  // The list keeps ownership of the returned object, so the pointer is good only while the list
  // holds it.
  if (i < 0 || i >= Count()) throw EIEException("List index out of bounds (" + IntToStr(i) + ")");
  return fItems[static_cast<size_t>(i)].get();
}

void TIEObjectList::Add(std::unique_ptr<TObject> item) { fItems.push_back(std::move(item)); }

// ---------------------------------------------------------------------------------------------------
// TIEDictionary

TIEDictionary::TIEDictionary(uint32_t Buckets, bool CaseSensitive)
    : TIEDictionary(Buckets, IE_ELFHash, CaseSensitive) {}

TIEDictionary::TIEDictionary(uint32_t Buckets, THashFunction HashFunction, bool CaseSensitive)
    : m_bucketCount(std::min(Buckets, kMaxBuckets)),
      m_hashFunction(HashFunction ? std::move(HashFunction) : THashFunction(IE_ELFHash)),
      m_caseSensitive(CaseSensitive) {}

TIEDictionary::~TIEDictionary() { Clear(); }

// The table is built on first use. Methods that index m_buckets must come through here first,
// directly or by way of Find. Rounding up to a prime also turns a requested count of 0 into 2, so
// the modulo never divides by zero; 100 becomes 101 and 103 stays.
void TIEDictionary::CheckInit() {
  if (m_initDone) return;
  if (!IEIsPrime(m_bucketCount)) m_bucketCount = IENextPrime(m_bucketCount);
  m_buckets.assign(m_bucketCount, nullptr);
  m_initDone = true;
}

// Keys are hashed and compared in this form but stored as given. In a case-insensitive dictionary
// "Name" and "NAME" therefore reach the same bucket and match, while dumps show the stored
// spelling.
WideString TIEDictionary::KeyForm(const WideString& Key) const { return m_caseSensitive ? Key : UpperW(Key); }

TIEDictionaryBucket* TIEDictionary::Find(const WideString& Key) {
  CheckInit();
  const WideString k = KeyForm(Key);
  // The modulo is taken again here so that a caller's own hash function may return a number beyond
  // the bucket count without indexing past the table.
  const uint32_t idx = m_hashFunction(k, m_bucketCount) % m_bucketCount;
  for (TIEDictionaryBucket* b = m_buckets[idx]; b; b = b->next)
    if (KeyForm(b->key) == k) return b;
  return nullptr;
}

// Takes ownership of the value. An existing key gets the new value but keeps its first spelling
// and its place, and the count is unchanged. Null is refused, which lets Get and HasKey treat a
// null result as a missing key.
void TIEDictionary::Insert(const WideString& Key, std::unique_ptr<TObject> Value) {
  if (!Value) throw EIEException("Dictionary value missing");
  CheckInit();
  const WideString k = KeyForm(Key);
  const uint32_t idx = m_hashFunction(k, m_bucketCount) % m_bucketCount;
  // link is the address of the pointer that leads to the current bucket, either the table slot or
  // the previous bucket's next. After the loop it is the empty end of the chain, so a first entry
  // and a later one are attached in the same way.
  TIEDictionaryBucket** link = &m_buckets[idx];
  for (TIEDictionaryBucket* b = *link; b; b = b->next) {
    if (KeyForm(b->key) == k) {
      if (b->value != Value.get()) {
        // Pointers to the old value that callers got from Get are invalid from here on.
        delete b->value;
        b->value = Value.release();
      }
      return;
    }
    link = &b->next;
  }
  auto* nb = new TIEDictionaryBucket{Key, Value.release(), nullptr};
  *link = nb;
  ++m_count;
}

void TIEDictionary::Insert(const WideString& Key, const WideString& Value) {
  Insert(Key, std::make_unique<TIEDictionaryValueWideString>(Value));
}
// This overload is needed because a char16_t pointer, such as a literal, would otherwise convert
// to bool in preference to WideString and be stored as a boolean. A null pointer is stored as an
// empty string.
void TIEDictionary::Insert(const WideString& Key, const char16_t* Value) {
  Insert(Key, std::make_unique<TIEDictionaryValueWideString>(Value ? WideString(Value) : WideString()));
}
void TIEDictionary::Insert(const WideString& Key, int32_t Value) {
  Insert(Key, std::make_unique<TIEDictionaryValueInteger>(Value));
}
void TIEDictionary::Insert(const WideString& Key, double Value) {
  Insert(Key, std::make_unique<TIEDictionaryValueDouble>(Value));
}
void TIEDictionary::Insert(const WideString& Key, bool Value) {
  Insert(Key, std::make_unique<TIEDictionaryValueBoolean>(Value));
}

// With FreeValue false the value outlives its entry and passes to the caller. Only a bool is
// returned, so the caller must have taken the pointer beforehand.
bool TIEDictionary::Erase(const WideString& Key, bool FreeValue) {
  CheckInit();
  const WideString k = KeyForm(Key);
  const uint32_t idx = m_hashFunction(k, m_bucketCount) % m_bucketCount;
  TIEDictionaryBucket** link = &m_buckets[idx];
  for (TIEDictionaryBucket* b = *link; b; b = b->next) {
    if (KeyForm(b->key) == k) {
      *link = b->next;
      if (FreeValue) delete b->value;
      delete b;
      --m_count;
      return true;
    }
    link = &b->next;
  }
  return false;
}

// Keys at this level win over nested ones. The search then goes depth first in bucket order, so
// among several nested matches the one found depends on hashing and not on the order of the source
// text. Dictionaries that are direct items of a list are searched, but a list inside a list is
// not.
TObject* TIEDictionary::GetRecursive(const WideString& Key, int Depth) {
  if (TIEDictionaryBucket* b = Find(Key)) return b->value;
  // The limit is twice the parser's because an XML element uses two dictionary levels, its
  // attributes and its "#content", for one level of parser depth.
  if (Depth >= TIEDictionaryParser::MaxDepth * 2) return nullptr;
  for (uint32_t i = 0; i < m_bucketCount; ++i) {
    for (TIEDictionaryBucket* b = m_buckets[i]; b; b = b->next) {
      if (auto* d = dynamic_cast<TIEDictionary*>(b->value)) {
        if (TObject* r = d->GetRecursive(Key, Depth + 1)) return r;
      } else if (auto* l = dynamic_cast<TIEObjectList*>(b->value)) {
        for (int32_t j = 0; j < l->Count(); ++j)
          if (auto* ld = dynamic_cast<TIEDictionary*>(l->Items(j)))
            if (TObject* r = ld->GetRecursive(Key, Depth + 1)) return r;
      }
    }
  }
  return nullptr;
}

// The returned object still belongs to the dictionary. Silent changes only how a missing key is
// reported: null instead of an exception.
TObject* TIEDictionary::Get(const WideString& Key, bool Silent, bool Recursive) {
  TObject* r = nullptr;
  if (Recursive) {
    r = GetRecursive(Key, 0);
  } else if (TIEDictionaryBucket* b = Find(Key)) {
    r = b->value;
  }
  if (r == nullptr && !Silent) throw EIEException("Key \"" + StringToUTF8(Key) + "\" not found");
  return r;
}

bool TIEDictionary::HasKey(const WideString& Key, bool Recursive) { return Get(Key, true, Recursive) != nullptr; }

WideString TIEDictionary::GetString(const WideString& Key, bool Recursive) {
  TObject* v = Get(Key, false, Recursive);
  if (auto* s = dynamic_cast<TIEDictionaryValueWideString*>(v)) return s->value;
  if (auto* i = dynamic_cast<TIEDictionaryValueInteger*>(v)) return Ascii(std::to_string(i->value));
  if (auto* d = dynamic_cast<TIEDictionaryValueDouble*>(v)) return IEDictionaryFloatToStr(d->value);
  // A parsed XML element is a dictionary whose text lies under "#content" as "#text", so the
  // recursive search reads the "hi" of <a>hi</a> as the string value of "a". The other scalar
  // getters use the same step. An element without text throws as a missing key.
  if (auto* dict = dynamic_cast<TIEDictionary*>(v)) return dict->GetString(u"#text", true);
  NotConvertible();
}

int32_t TIEDictionary::GetInteger(const WideString& Key, bool Recursive) {
  TObject* v = Get(Key, false, Recursive);
  if (auto* i = dynamic_cast<TIEDictionaryValueInteger*>(v)) return i->value;
  if (auto* d = dynamic_cast<TIEDictionaryValueDouble*>(v)) return Trunc(d->value);
  if (auto* s = dynamic_cast<TIEDictionaryValueWideString*>(v)) {
    int32_t r;
    // Text must be a whole integer here: "12.5" throws, whereas GetDouble answers unreadable text
    // with 0.0.
    if (!StrToInt32(s->value, r))
      throw EConvertError("'" + StringToUTF8(s->value) + "' is not a valid integer value");
    return r;
  }
  if (auto* dict = dynamic_cast<TIEDictionary*>(v)) return dict->GetInteger(u"#text", true);
  NotConvertible();
}

double TIEDictionary::GetDouble(const WideString& Key, bool Recursive) {
  TObject* v = Get(Key, false, Recursive);
  if (auto* d = dynamic_cast<TIEDictionaryValueDouble*>(v)) return d->value;
  if (auto* i = dynamic_cast<TIEDictionaryValueInteger*>(v)) return i->value;
  if (auto* s = dynamic_cast<TIEDictionaryValueWideString*>(v)) {
    double r;
    return StrToDouble(s->value, r) ? r : 0.0;
  }
  if (auto* dict = dynamic_cast<TIEDictionary*>(v)) return dict->GetDouble(u"#text", true);
  NotConvertible();
}

bool TIEDictionary::GetBoolean(const WideString& Key, bool Recursive) {
  TObject* v = Get(Key, false, Recursive);
  if (auto* b = dynamic_cast<TIEDictionaryValueBoolean*>(v)) return b->value;
  if (auto* i = dynamic_cast<TIEDictionaryValueInteger*>(v)) return i->value != 0;
  if (auto* d = dynamic_cast<TIEDictionaryValueDouble*>(v)) return d->value != 0;
  // Only the exact lower-case word counts as true; "TRUE" and "1" as text are false.
  if (auto* s = dynamic_cast<TIEDictionaryValueWideString*>(v)) return s->value == u"true";
  if (auto* dict = dynamic_cast<TIEDictionary*>(v)) return dict->GetBoolean(u"#text", true);
  NotConvertible();
}

TIEDictionary* TIEDictionary::GetDictionary(const WideString& Key, bool Recursive) {
  if (auto* d = dynamic_cast<TIEDictionary*>(Get(Key, false, Recursive))) return d;
  NotConvertible();
}

TIEObjectList* TIEDictionary::GetList(const WideString& Key, bool Recursive) {
  if (auto* l = dynamic_cast<TIEObjectList*>(Get(Key, false, Recursive))) return l;
  NotConvertible();
}

// Start with a fresh enumerator and call until false. It holds a raw bucket pointer, so erasing
// the current entry or clearing the dictionary between calls leaves it dangling.
bool TIEDictionary::GetNext(TIEStrStrEnumerator& Enumerator) {
  CheckInit();
  if (Enumerator.item && Enumerator.item->next) {
    Enumerator.item = Enumerator.item->next;
    return true;
  }
  // With an item set, its chain is finished and the search moves to the next bucket; without one,
  // the search begins at the enumerator's own bucket.
  uint32_t i = Enumerator.item ? Enumerator.bucket + 1 : Enumerator.bucket;
  for (; i < m_bucketCount; ++i) {
    if (m_buckets[i]) {
      Enumerator.bucket = i;
      Enumerator.item = m_buckets[i];
      return true;
    }
  }
  // Resetting at the end lets the same enumerator start a new pass.
  Enumerator = TIEStrStrEnumerator{};
  return false;
}

void TIEDictionary::Clear() {
  for (TIEDictionaryBucket*& head : m_buckets) {
    TIEDictionaryBucket* b = head;
    while (b) {
      // The next pointer must be read before the bucket is deleted.
      TIEDictionaryBucket* n = b->next;
      delete b->value;
      delete b;
      b = n;
    }
    // The slots are emptied but the table stays allocated, so the dictionary can be filled again
    // without a new CheckInit.
    head = nullptr;
  }
  m_count = 0;
}

WideString TIEDictionary::EncodeString(const WideString& Text) {
  WideString r;
  r.reserve(Text.size());
  for (char16_t c : Text) {
    switch (c) {
      case u'"': r += u"\\\""; break;
      case u'\\': r += u"\\\\"; break;
      case u'\b': r += u"\\b"; break;
      case u'\f': r += u"\\f"; break;
      case u'\n': r += u"\\n"; break;
      case u'\r': r += u"\\r"; break;
      case u'\t': r += u"\\t"; break;
      default:
        if (c < 0x20) {
          static const char16_t hex[] = u"0123456789ABCDEF";
          r += u"\\u00";
          r += hex[(c >> 4) & 0xF];
          r += hex[c & 0xF];
        } else {
          r += c;
        }
    }
  }
  return r;
}

WideString TIEDictionary::EncodeXMLString(const WideString& Text) {
  // Blanks at either end are written as references so that the reader's trimming keeps them.
  size_t lead = 0, trail = Text.size();
  while (lead < Text.size() && Text[lead] == u' ') ++lead;
  while (trail > lead && Text[trail - 1] == u' ') --trail;
  WideString r;
  r.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    switch (c) {
      case u'&': r += u"&amp;"; break;
      case u'<': r += u"&lt;"; break;
      case u'>': r += u"&gt;"; break;
      case u'"': r += u"&quot;"; break;
      case u'\'': r += u"&apos;"; break;
      default:
        // Control characters become references as well, so a newline is written as "&#10;". For "
        // a" the result is "&#32;a". In a text of blanks alone, lead equals the length and they
        // are all written as references.
        if (c < 0x20 || (c == u' ' && (i < lead || i >= trail)))
          AppendRef(r, c);
        else
          r += c;
    }
  }
  return r;
}

namespace {

// Declared ahead because DumpJSON and DumpValueJSON call each other for nested dictionaries.
void DumpValueJSON(TObject* v, WideString& out);

}  // namespace

// Entries appear in bucket order, not in the order of insertion. An empty dictionary gives "{}".
WideString TIEDictionary::DumpJSON() {
  CheckInit();
  WideString Out;
  Out += u'{';
  bool first = true;
  for (uint32_t i = 0; i < m_bucketCount; ++i) {
    for (TIEDictionaryBucket* b = m_buckets[i]; b; b = b->next) {
      if (!first) Out += u',';
      first = false;
      Out += u'"';
      Out += EncodeString(b->key);
      Out += u"\":";
      DumpValueJSON(b->value, Out);
    }
  }
  Out += u'}';
  return Out;
}

namespace {

void DumpValueJSON(TObject* v, WideString& out) {
  if (auto* s = dynamic_cast<TIEDictionaryValueWideString*>(v)) {
    out += u'"';
    out += TIEDictionary::EncodeString(s->value);
    out += u'"';
  } else if (auto* i = dynamic_cast<TIEDictionaryValueInteger*>(v)) {
    out += Ascii(std::to_string(i->value));
  } else if (auto* d = dynamic_cast<TIEDictionaryValueDouble*>(v)) {
    out += IEDictionaryFloatToStr(d->value);
  } else if (auto* b = dynamic_cast<TIEDictionaryValueBoolean*>(v)) {
    out += b->value ? u"true" : u"false";
  } else if (auto* dict = dynamic_cast<TIEDictionary*>(v)) {
    out += dict->DumpJSON();
  } else if (auto* l = dynamic_cast<TIEObjectList*>(v)) {
    out += u'[';
    for (int32_t k = 0; k < l->Count(); ++k) {
      if (k > 0) out += u',';
      DumpValueJSON(l->Items(k), out);
    }
    out += u']';
  } else {
    out += Ascii(v->ClassName());
  }
}

void DumpValueXML(TObject* v, WideString& out) {
  if (auto* s = dynamic_cast<TIEDictionaryValueWideString*>(v)) {
    out += TIEDictionary::EncodeXMLString(s->value);
  } else if (auto* i = dynamic_cast<TIEDictionaryValueInteger*>(v)) {
    out += Ascii(std::to_string(i->value));
  } else if (auto* d = dynamic_cast<TIEDictionaryValueDouble*>(v)) {
    out += IEDictionaryFloatToStr(d->value);
  } else if (auto* b = dynamic_cast<TIEDictionaryValueBoolean*>(v)) {
    out += b->value ? u"true" : u"false";
  } else if (auto* dict = dynamic_cast<TIEDictionary*>(v)) {
    out += dict->DumpXML();
  } else if (auto* l = dynamic_cast<TIEObjectList*>(v)) {
    for (int32_t k = 0; k < l->Count(); ++k) DumpValueXML(l->Items(k), out);
  } else {
    out += Ascii(v->ClassName());
  }
}

}  // namespace

// Writes one element for a key and no root element around them. Nested dictionaries recurse
// through DumpValueXML, so attributes read from XML come out as child elements.
WideString TIEDictionary::DumpXML() {
  CheckInit();
  WideString Out;
  for (uint32_t i = 0; i < m_bucketCount; ++i) {
    for (TIEDictionaryBucket* b = m_buckets[i]; b; b = b->next) {
      // Escaping keeps a key such as "a b" in one word, "a&#32;b", which the parser's GetWord
      // reads whole and DecodeEntities restores.
      const WideString name = EncodeXMLName(b->key);
      Out += u'<';
      Out += name;
      Out += u'>';
      DumpValueXML(b->value, Out);
      Out += u"</";
      Out += name;
      Out += u'>';
    }
  }
  return Out;
}

WideString TIEDictionary::Dump(TIEDictionaryParserLang Language) {
  return Language == ieplXML ? DumpXML() : DumpJSON();
}

// Adds to the present entries without clearing them, and a key that already exists is combined
// into a list by Store. After a false result, entries read before the error remain.
bool TIEDictionary::Parse(const WideString& Text) {
  TIEDictionaryParser p(Text);
  return p.Parse(this);
}

void TIEDictionary::Assign(TIEDictionary* Source) {
  // Without this test, Clear would destroy the source before it is dumped.
  if (Source == this) return;
  Clear();
  // The copy goes through JSON text, so the two dictionaries share no objects. Nested dictionaries
  // are rebuilt with the parser's settings, 103 buckets and case-insensitive, whatever the source
  // used.
  if (Source) Parse(Source->DumpJSON());
}

// ---------------------------------------------------------------------------------------------------
// TIEDictionaryParser

TIEDictionaryParser::TIEDictionaryParser(const WideString& Text)
    : m_text(Text), m_textLen(static_cast<int32_t>(std::min<size_t>(Text.size(), INT32_MAX - 1))) {
  while (TextRemains() && IsSpace(CharAt(m_textPos))) ++m_textPos;
  if (!TextRemains()) {
    m_abort = true;
  } else if (CharAt(m_textPos) == u'{') {
    m_lang = ieplJSON;
  } else if (CharAt(m_textPos) == u'<') {
    m_lang = ieplXML;
  } else {
    m_abort = true;
  }
  // Positions count from 1. The constructor only looks at the first non-blank character to choose
  // the language, then rewinds.
  m_textPos = 1;
}

bool TIEDictionaryParser::IsSpace(char16_t c) const { return c == 8 || c == 9 || c == 10 || c == 13 || c == 32; }

// These characters end a word in GetWord. In XML "&" is not among them, so references inside a
// name stay in the word for DecodeEntities.
bool TIEDictionaryParser::IsTokenChar(char16_t c) const {
  if (m_lang == ieplJSON)
    return c == u'{' || c == u'}' || c == u'[' || c == u']' || c == u'"' || c == u':' || c == u',';
  return c == u'<' || c == u'>' || c == u'/' || c == u'\'' || c == u'"' || c == u'=' || c == u'?';
}

char16_t TIEDictionaryParser::GetToken() {
  while (TextRemains() && IsSpace(CharAt(m_textPos))) ++m_textPos;
  // A blank marks the end of the text. It cannot be confused with a real token because blanks have
  // just been skipped.
  if (!TextRemains()) return u' ';
  return CharAt(m_textPos++);
}

char16_t TIEDictionaryParser::PeekToken() {
  // The restored position lies before any skipped blanks, which ParseXML relies on to copy the
  // blanks of running text.
  const int32_t saved = m_textPos;
  const char16_t c = GetToken();
  m_textPos = saved;
  return c;
}

WideString TIEDictionaryParser::GetQuotedString() {
  const char16_t q = GetToken();
  if (q != u'"' && q != u'\'') {
    m_abort = true;
    return {};
  }
  WideString raw;
  bool closed = false;
  while (TextRemains()) {
    const char16_t c = CharAt(m_textPos++);
    if (c == q) {
      closed = true;
      break;
    }
    raw += c;
    // An escaped character never ends the string, whatever it is.
    if (c == u'\\' && TextRemains()) raw += CharAt(m_textPos++);
  }
  // A string without its closing quote aborts the whole parse; the empty result is only a filler,
  // so callers test m_abort.
  if (!closed) {
    m_abort = true;
    return {};
  }
  if (m_lang == ieplJSON) return DecodeJSONEscapes(raw);
  WideString r;
  r.reserve(raw.size());
  // In XML only the pair \" loses its backslash, so a value such as "C:\dir" is kept whole.
  // Entities are resolved afterwards.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == u'\\' && i + 1 < raw.size() && raw[i + 1] == u'"') {
      r += u'"';
      ++i;
    } else {
      r += raw[i];
    }
  }
  return DecodeEntities(r);
}

WideString TIEDictionaryParser::GetWord() {
  while (TextRemains() && IsSpace(CharAt(m_textPos))) ++m_textPos;
  WideString w;
  while (TextRemains()) {
    const char16_t c = CharAt(m_textPos);
    if (IsSpace(c) || IsTokenChar(c)) break;
    w += c;
    ++m_textPos;
  }
  return w;
}

// The order of the tests decides the type: "12" is an integer, "3.0" a double, and "3000000000"
// fails as an integer and becomes a double. A word with a point is a double even when unreadable,
// and "null" ends as the integer 0.
std::unique_ptr<TObject> TIEDictionaryParser::WordValue(const WideString& Word) {
  if (Word == u"true") return std::make_unique<TIEDictionaryValueBoolean>(true);
  if (Word == u"false") return std::make_unique<TIEDictionaryValueBoolean>(false);
  int32_t i;
  if (StrToInt32(Word, i)) return std::make_unique<TIEDictionaryValueInteger>(i);
  double d;
  const bool isNum = StrToDouble(Word, d);
  if (Word.find(u'.') != WideString::npos) return std::make_unique<TIEDictionaryValueDouble>(isNum ? d : 0.0);
  // Exponent forms and integers beyond 32 bits are numbers too; any other word reads as 0.
  if (isNum) return std::make_unique<TIEDictionaryValueDouble>(d);
  return std::make_unique<TIEDictionaryValueInteger>(0);
}

// Keeps repeated keys together: the first value is stored plain, the second turns the entry into a
// list of both, and later ones are appended. If the first value was itself an array, it serves as
// that list, so [1] followed by 2 gives [1,2].
void TIEDictionaryParser::Store(TIEDictionary* Dict, const WideString& Key, std::unique_ptr<TObject> Value) {
  TIEDictionaryBucket* b = Dict->Find(Key);
  if (b == nullptr) {
    Dict->Insert(Key, std::move(Value));
    return;
  }
  if (auto* l = dynamic_cast<TIEObjectList*>(b->value)) {
    l->Add(std::move(Value));
    return;
  }
  auto list = std::make_unique<TIEObjectList>();
  list->Add(std::unique_ptr<TObject>(b->value));
  // The list owns the old value now. Clearing the pointer keeps the bucket from owning it too,
  // should building the list fail before the last line.
  b->value = nullptr;
  list->Add(std::move(Value));
  b->value = list.release();
}

// Consumes a comma but leaves the closing character for the caller to check. After a trailing
// comma the caller's loop sees the closing character and stops, so "[1,]" is accepted.
bool TIEDictionaryParser::NextMember(char16_t Close) {
  const char16_t t = PeekToken();
  if (t == Close) return false;
  if (t == u',') {
    GetToken();
    return true;
  }
  m_abort = true;
  return false;
}

// With Merge given, members go straight into that dictionary and the result is null; otherwise a
// new dictionary is returned.
std::unique_ptr<TIEDictionary> TIEDictionaryParser::ParseObject(TIEDictionary* Merge, int Depth) {
  std::unique_ptr<TIEDictionary> own;
  TIEDictionary* dict = Merge;
  if (!dict) {
    own = std::make_unique<TIEDictionary>(103, false);
    dict = own.get();
  }
  // The depth limit bounds the recursion, so deeply nested text ends in an abort and not in an
  // exhausted stack.
  if (Depth > MaxDepth || GetToken() != u'{') {
    m_abort = true;
    return own;
  }
  while (TextRemains() && !m_abort && PeekToken() != u'}') {
    const WideString key = GetQuotedString();
    if (m_abort) break;
    if (GetToken() != u':') {
      m_abort = true;
      break;
    }
    std::unique_ptr<TObject> value = ParseValue(Depth);
    if (m_abort) break;
    Store(dict, key, std::move(value));
    if (!NextMember(u'}')) break;
  }
  // Also catches text that ends early, because GetToken then returns a blank.
  if (!m_abort && GetToken() != u'}') m_abort = true;
  return own;
}

// Only peeks at the first character, since the chosen reader consumes its own opening quote,
// bracket or brace. Lists and objects both count as one level deeper.
std::unique_ptr<TObject> TIEDictionaryParser::ParseValue(int Depth) {
  const char16_t t = PeekToken();
  if (t == u'"' || t == u'\'') return std::make_unique<TIEDictionaryValueWideString>(GetQuotedString());
  if (t == u'[') return ParseList(Depth + 1);
  if (t == u'{') return ParseObject(nullptr, Depth + 1);
  return WordValue(GetWord());
}

std::unique_ptr<TIEObjectList> TIEDictionaryParser::ParseList(int Depth) {
  auto list = std::make_unique<TIEObjectList>();
  if (Depth > MaxDepth || GetToken() != u'[') {
    m_abort = true;
    return list;
  }
  while (TextRemains() && !m_abort && PeekToken() != u']') {
    std::unique_ptr<TObject> v = ParseValue(Depth);
    if (m_abort) break;
    list->Add(std::move(v));
    if (!NextMember(u']')) break;
  }
  if (!m_abort && GetToken() != u']') m_abort = true;
  return list;
}

// Stops in front of "/", ">" or "?" so that the caller can tell the kind of tag. Values stay
// strings, and a repeated attribute replaces the earlier one, unlike repeated elements, which
// Store gathers in a list.
std::unique_ptr<TIEDictionary> TIEDictionaryParser::ParseAttributes() {
  auto attrs = std::make_unique<TIEDictionary>(103, false);
  while (TextRemains() && !m_abort) {
    const char16_t t = PeekToken();
    if (t == u'/' || t == u'>' || t == u'?') break;
    const WideString name = DecodeEntities(GetWord());
    if (GetToken() != u'=') {
      m_abort = true;
      break;
    }
    const WideString value = GetQuotedString();
    if (m_abort) break;
    attrs->Insert(name, value);
  }
  return attrs;
}

// Reads one level of content: <a x="1">hi</a> becomes "a" holding "x" and "#content", and
// "#content" holds "#text" with "hi". Merge works as in ParseObject.
std::unique_ptr<TIEDictionary> TIEDictionaryParser::ParseXML(TIEDictionary* Merge, int Depth) {
  std::unique_ptr<TIEDictionary> own;
  TIEDictionary* dict = Merge;
  if (!dict) {
    own = std::make_unique<TIEDictionary>(103, false);
    dict = own.get();
  }
  if (Depth > MaxDepth) {
    m_abort = true;
    return own;
  }
  WideString text;
  while (TextRemains() && !m_abort) {
    const int32_t mark = m_textPos;
    if (PeekToken() != u'<') {
      text += CharAt(m_textPos++);
      continue;
    }
    GetToken();  // '<'
    if (PeekToken() == u'/') {
      // Steps back before the closing tag, which belongs to the call that read the start tag.
      m_textPos = mark;
      break;
    }
    if (PeekToken() == u'?') {
      GetToken();
      const WideString name = DecodeEntities(GetWord());
      std::unique_ptr<TIEDictionary> attrs = ParseAttributes();
      if (m_abort) break;
      // A declaration such as <?xml version="1.0"?> is stored under "xml" as its attributes, with
      // no "#content".
      Store(dict, name, std::move(attrs));
      if (GetToken() != u'?' || GetToken() != u'>') m_abort = true;
      continue;
    }
    const WideString name = DecodeEntities(GetWord());
    std::unique_ptr<TIEDictionary> attrsOwned = ParseAttributes();
    if (m_abort) break;
    // Store takes ownership, but the object itself does not move, even into a list, so this
    // pointer stays valid for adding "#content" later.
    TIEDictionary* attrs = attrsOwned.get();
    Store(dict, name, std::move(attrsOwned));
    while (TextRemains() && IsSpace(CharAt(m_textPos))) ++m_textPos;
    if (!TextRemains()) {
      m_abort = true;  // the text ends inside a start tag
      break;
    }
    const char16_t t = GetToken();
    // A self-closing element ends here and gets no "#content" entry.
    if (t == u'/') {
      if (GetToken() != u'>') m_abort = true;
      continue;
    }
    if (t != u'>') continue;
    std::unique_ptr<TIEDictionary> content = ParseXML(nullptr, Depth + 1);
    attrs->Insert(u"#content", std::unique_ptr<TObject>(std::move(content)));
    if (m_abort) break;
    const int32_t before = m_textPos;
    if (GetToken() == u'<' && GetToken() == u'/') {
      if (DecodeEntities(GetWord()) == name) GetToken();
    } else {
      m_textPos = before;
    }
  }
  // Trimming must come before decoding: blanks written as "&#32;" by EncodeXMLString are still
  // references at this point and so survive.
  const WideString trimmed = TrimW(text);
  if (!trimmed.empty()) dict->Insert(u"#text", DecodeEntities(trimmed));
  return own;
}

bool TIEDictionaryParser::Parse(TIEDictionary* Dest) {
  if (m_abort || Dest == nullptr) return false;
  // Rewinding lets a successful parser run again on another destination. An abort is not reset, so
  // after a failure later calls return false at once.
  m_textPos = 1;
  if (m_lang == ieplJSON)
    ParseObject(Dest, 0);
  else
    ParseXML(Dest, 0);
  return !m_abort;
}
