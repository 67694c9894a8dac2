#pragma once
// Root object, exceptions and the numeric conventions shared by every layer.
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "platform/core/Types.h"

class TObject {
 public:
  virtual ~TObject() = default;
  // Class name without namespace or compiler decoration.
  virtual std::string ClassName() const;
};

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
  std::string Message() const { return what(); }
};

// The imaging core's own error: carries a fixed English text.
class EIEException : public Exception {
 public:
  explicit EIEException(const std::string& msg) : Exception(msg) {}
};

// Raises the imaging core's error for memory it was refused, What saying what could not be had ("Not
// enough memory for ..."): the refusal (a std::bad_alloc) rides nested in it, so that a caller that says
// "not enough memory" in its own words tells it from other failures, and one that catches the core's
// error catches it as before.
[[noreturn]] void IERaiseNoMemory(const std::string& What);

class EStreamError : public Exception {
 public:
  explicit EStreamError(const std::string& msg) : Exception(msg) {}
};
class EReadError : public EStreamError {
 public:
  explicit EReadError(const std::string& msg) : EStreamError(msg) {}
};
class EWriteError : public EStreamError {
 public:
  explicit EWriteError(const std::string& msg) : EStreamError(msg) {}
};
class EFOpenError : public EStreamError {
 public:
  explicit EFOpenError(const std::string& msg) : EStreamError(msg) {}
};
// A text that does not convert to the requested number.
class EConvertError : public Exception {
 public:
  explicit EConvertError(const std::string& msg) : Exception(msg) {}
};
// A value of another kind than the one asked for.
class EInvalidCast : public Exception {
 public:
  explicit EInvalidCast(const std::string& msg = "Invalid class typecast") : Exception(msg) {}
};
class EOutOfMemory : public Exception {
 public:
  explicit EOutOfMemory(const std::string& msg = "Out of memory") : Exception(msg) {}
};

// Rounding to the nearest integer, halves to even. NaN gives 0; values beyond the range saturate
// rather than invoke undefined behaviour.
inline int64_t Round64(double v) {
  if (std::isnan(v)) return 0;
  double r = std::nearbyint(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}
inline int32_t Round(double v) {
  if (std::isnan(v)) return 0;
  double r = std::nearbyint(v);
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}
// Truncation toward zero, saturating like Round.
inline int64_t Trunc64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
inline int32_t Trunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
// Largest integer not above v (Floor) and smallest not below (Ceil), saturating.
inline int32_t Floor(double v) { return Trunc(std::floor(v)); }
inline int32_t Ceil(double v) { return Trunc(std::ceil(v)); }
// Fractional part, as Frac: v - Trunc(v).
inline double Frac(double v) { return v - std::trunc(v); }

// Delphi-style text helpers used by messages and file names; FloatToStr writes "." in every locale.
std::string IntToStr(int64_t v);
std::string IntToHex(uint64_t v, int digits);
std::string FloatToStr(double v);
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
// The user's number format: the decimal separator of the locale in force when first read (LC_NUMERIC);
// a program may change it.
struct TFormatSettings {
  char DecimalSeparator = '.';
};
TFormatSettings& FormatSettings();
// Compares ignoring ASCII letter case.
bool SameText(const std::string& a, const std::string& b);
std::string ExtractFileExt(const std::string& path);   // with the dot, as ".jpg"
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);  // with the trailing '/'
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool DeleteFile(const std::string& path);
