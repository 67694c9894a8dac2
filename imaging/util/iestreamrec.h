#pragma once
// Byte records of strings, string lists and fonts within streams: a little-endian length or count
// followed by the payload, with no tag or terminator. Loaders check every count against the bytes left
// and raise EIEException on a short or absurd record, leaving the target unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Streams.h"
#include "platform/core/Types.h"

class TFont;

// 8-bit string: int32 byte count L, then L bytes.
void IESaveStringToStream(TStream& Stream, const AnsiString& Value);
void IELoadStringFromStream(TStream& Stream, AnsiString& Value);
// Wide string: int32 character count N, then N UTF-16LE code units.
void IESaveStringToStream(TStream& Stream, const String& Value);
void IESaveStringToStreamW(TStream& Stream, const WideString& Value);
void IELoadStringFromStreamW(TStream& Stream, WideString& Value);
// String list: int32 count C, then C 8-bit string records in Windows-1252.
void IESaveStringListToStream(TStream& Stream, const std::vector<String>& List);
void IELoadStringListFromStream(TStream& Stream, std::vector<String>& List);
// Font: wide name, byte charset, int32 colour, int32 height, byte style bits (bold, italic, underline,
// strike-out from bit 0).
void IESaveFontToStream(TStream& Stream, const TFont& Font);
void IELoadFontFromStream(TStream& Stream, TFont& Font);
void IESetStringA(AnsiString& Value, const void* Buffer, int32_t Length);
