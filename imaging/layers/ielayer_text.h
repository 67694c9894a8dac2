#pragma once
// Conversions of the layers' "IELP_" text form, shared by the kinds (internal to the layers code).
#include <cstdint>
#include <string>

#include "platform/core/Colors.h"
#include "platform/core/Types.h"

namespace ielayertext {

std::string Trimmed(const std::string& s);
String Trimmed(const String& s);
// False (Out unchanged) when the text is not a number of that kind.
bool ToInt(const String& Value, int32_t& Out);
bool ToReal(const String& Value, double& Out);
bool ToColor(const String& Value, TColor& Out);
// True for "1", "TRUE", "T" in any case.
bool ToBool(const String& Value);
String FromInt(int64_t v);
String FromReal(double v);
String FromBool(bool v);
String FromColor(TColor c);
// "Key=Value".
String Line(const char* Key, const String& Value);

}  // namespace ielayertext
