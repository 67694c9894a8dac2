#pragma once
// Conversions between the three text forms: UTF-16 String, UTF-8 std::string and Windows-1252 AnsiString.
#include <string>

#include "platform/core/Types.h"

String UTF8ToString(const std::string& s);
std::string StringToUTF8(const String& s);
// Windows-1252 (the default 8-bit code page of the stream records) to and from UTF-16.
// Characters without a Windows-1252 form become '?'.
String AnsiToString(const AnsiString& s);
AnsiString StringToAnsi(const String& s);
AnsiString UTF8ToAnsi(const std::string& s);
std::string AnsiToUTF8(const AnsiString& s);
