/*
 * Converts text between UTF-16, UTF-8 and Windows-1252, with UTF-16 as the hub: the conversions
 * between UTF-8 and 8-bit text go through it. Input that cannot be converted raises no error; it
 * becomes U+FFFD in Unicode output and '?' in 8-bit output. The file-local helpers work on one
 * character, while the public functions loop over the text and deal with surrogate pairs and
 * multi-byte sequences.
 */
#include "platform/core/Strings.h"

namespace {
// Windows-1252 0x80..0x9F; 0 marks the five undefined positions, which map to the same C1 code point.
const char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// 0x80 gives U+20AC from the table, while 0x81, undefined there, gives U+0081, which
// WideCharToAnsi turns back into 0x81.
char16_t AnsiCharToWide(unsigned char c) {
  if (c >= 0x80 && c < 0xA0) {
    char16_t w = kCp1252High[c - 0x80];
    return w ? w : static_cast<char16_t>(c);
  }
  return static_cast<char16_t>(c);
}

char WideCharToAnsi(char16_t w) {
  if (w < 0x80 || (w >= 0xA0 && w <= 0xFF)) return static_cast<char>(w);
  for (int i = 0; i < 32; ++i) {
    // An undefined slot stands for its own code point, as in AnsiCharToWide, so those five bytes
    // survive a round trip.
    char16_t m = kCp1252High[i] ? kCp1252High[i] : static_cast<char16_t>(0x80 + i);
    if (m == w) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// U+20AC needs three bytes: 0xE0 | 0x02, 0x80 | 0x02 and 0x80 | 0x2C, that is E2 82 AC. The caller
// passes no surrogates and nothing above 0x10FFFF.
void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

String UTF8ToString(const std::string& s) {
  String out;
  out.reserve(s.size());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (i + len > n) {
      out += u'\uFFFD';
      break;
    }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += u'\uFFFD';
      // Just one byte is passed over, so a good character that follows a broken lead byte is still
      // read.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200,
      // give 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string StringToUTF8(const String& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form.
      c = 0xFFFD;
    }
    AppendUTF8(out, c);
  }
  return out;
}

String AnsiToString(const AnsiString& s) {
  String out;
  out.reserve(s.size());
  for (char c : s) out += AnsiCharToWide(static_cast<unsigned char>(c));
  return out;
}

AnsiString StringToAnsi(const String& s) {
  AnsiString out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t w = s[i];
    // A surrogate pair is one character: one replacement.
    if (w >= 0xD800 && w <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
    out += WideCharToAnsi(w);
  }
  return out;
}

// Characters beyond Windows-1252 come out as '?', so going there and back may lose text.
AnsiString UTF8ToAnsi(const std::string& s) { return StringToAnsi(UTF8ToString(s)); }
std::string AnsiToUTF8(const AnsiString& s) { return StringToUTF8(AnsiToString(s)); }
