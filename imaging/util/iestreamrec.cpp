/*
 * Writes and reads length-prefixed records of strings, string lists and fonts. Each loader
 * collects its result in locals and hands it to the target after the last read, so an exception
 * halfway leaves the target as it was. Counts pass through ReadCount, which holds them against the
 * bytes left before memory is reserved for them. Lists and fonts are built on the string records,
 * so a change to a string format changes theirs too.
 */
#include "imaging/util/iestreamrec.h"

#include "platform/core/Strings.h"
#include "platform/graphics/Graphics.h"

namespace {

void Truncated() { throw EIEException("Invalid or truncated stream record"); }

// Reads a count and checks that Unit * count bytes are still in the stream.
int32_t ReadCount(TStream& Stream, int64_t Unit) {
  int32_t n = 0;
  if (!Stream.TryReadValue(n)) Truncated();
  // A negative count is read as an empty record, not as an error.
  if (n < 0) n = 0;
  // The product is taken in 64 bits. A count of 2147483647 with Unit 4 gives 8589934588 and is
  // refused; in 32 bits it would wrap to -4 and pass.
  if (static_cast<int64_t>(n) * Unit > Stream.Remaining()) Truncated();
  return n;
}

void WriteWide(TStream& Stream, const char16_t* p, size_t n) {
  const int32_t count = static_cast<int32_t>(n);
  Stream.WriteValue(count);
  for (size_t i = 0; i < n; ++i) Stream.WriteValue(static_cast<uint16_t>(p[i]));
}

}  // namespace

void IESaveStringToStream(TStream& Stream, const AnsiString& Value) {
  const int32_t n = static_cast<int32_t>(Value.size());
  Stream.WriteValue(n);
  if (n > 0) Stream.WriteBuffer(Value.data(), n);
}

void IELoadStringFromStream(TStream& Stream, AnsiString& Value) {
  const int32_t n = ReadCount(Stream, 1);
  AnsiString s(static_cast<size_t>(n), '\0');
  if (n > 0) Stream.ReadBuffer(s.data(), n);
  Value = std::move(s);
}

void IESaveStringToStream(TStream& Stream, const String& Value) { WriteWide(Stream, Value.data(), Value.size()); }

void IESaveStringToStreamW(TStream& Stream, const WideString& Value) { WriteWide(Stream, Value.data(), Value.size()); }

void IELoadStringFromStreamW(TStream& Stream, WideString& Value) {
  const int32_t n = ReadCount(Stream, 2);
  WideString s(static_cast<size_t>(n), u'\0');
  for (int32_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(Stream.ReadValue<uint16_t>());
  Value = std::move(s);
}

void IESaveStringListToStream(TStream& Stream, const std::vector<String>& List) {
  const int32_t n = static_cast<int32_t>(List.size());
  Stream.WriteValue(n);
  for (const String& item : List) IESaveStringToStream(Stream, StringToAnsi(item));
}

void IELoadStringListFromStream(TStream& Stream, std::vector<String>& List) {
  // Every item takes at least its 4-byte length.
  const int32_t n = ReadCount(Stream, 4);
  std::vector<String> items;
  items.reserve(static_cast<size_t>(n));
  AnsiString s;
  for (int32_t i = 0; i < n; ++i) {
    IELoadStringFromStream(Stream, s);
    items.push_back(AnsiToString(s));
  }
  List = std::move(items);
}

void IESaveFontToStream(TStream& Stream, const TFont& Font) {
  IESaveStringToStream(Stream, Font.Name());
  Stream.WriteValue(static_cast<uint8_t>(Font.Charset()));
  Stream.WriteValue(static_cast<int32_t>(Font.Color()));
  Stream.WriteValue(static_cast<int32_t>(Font.Height()));
  Stream.WriteValue(static_cast<uint8_t>(Font.Style().ToBits() & 0x0F));
}

void IELoadFontFromStream(TStream& Stream, TFont& Font) {
  WideString name;
  IELoadStringFromStreamW(Stream, name);
  // The fixed part after the name is 1 + 4 + 4 + 1 = 10 bytes. Checking it in one go means none of
  // the four reads below can run short.
  if (Stream.Remaining() < 10) Truncated();
  const uint8_t charset = Stream.ReadValue<uint8_t>();
  const int32_t color = Stream.ReadValue<int32_t>();
  const int32_t height = Stream.ReadValue<int32_t>();
  const uint8_t style = Stream.ReadValue<uint8_t>();
  Font.SetName(name);
  Font.SetCharset(charset);
  Font.SetColor(color);
  Font.SetHeight(height);
  Font.SetStyle(TFontStyles::FromBits(style & 0x0F));
}

void IESetStringA(AnsiString& Value, const void* Buffer, int32_t Length) {
  // A negative Length must not reach the cast below, where it would turn into a huge size.
  if (Length <= 0 || !Buffer) {
    Value.clear();
    return;
  }
  Value.assign(static_cast<const char*>(Buffer), static_cast<size_t>(Length));
}
