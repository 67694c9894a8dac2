/*
 * Provides run-time helpers for class names, the out-of-memory error, number and case conversion,
 * path splitting and simple file operations. They keep no state apart from the shared settings
 * object that FormatSettings hands out by reference. Paths are split as plain text on '/', without
 * a look at the disk; the functions at the end ask the system.
 */
#include "platform/core/SysUtils.h"

#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

void IERaiseNoMemory(const std::string& What) {
  try {
    // throw_with_nested stores the exception being handled, so a bad_alloc has to be in flight
    // first.
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    std::throw_with_nested(EIEException(What));
  }
}

std::string TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // __cxa_demangle allocates with malloc, hence free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  auto pos = name.rfind("::");
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

std::string IntToStr(int64_t v) { return std::to_string(v); }

std::string IntToHex(uint64_t v, int digits) {
  char buf[32];
  // digits is a minimum width: 255 with 4 gives 00FF, and a longer value is not cut down to it.
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

// to_chars, not printf: printf follows LC_NUMERIC, which a Qt program takes from the environment, so a
// number written under a comma locale would not read back elsewhere.
std::string FloatToStr(double v) {
  char buf[64];
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

TFormatSettings& FormatSettings() {
  // Runs on the first call, so a later setlocale leaves the value alone. A separator of more than
  // one byte keeps the '.'.
  static TFormatSettings settings = [] {
    TFormatSettings f;
    if (const lconv* lc = std::localeconv(); lc && lc->decimal_point && lc->decimal_point[0] && !lc->decimal_point[1])
      f.DecimalSeparator = lc->decimal_point[0];
    return f;
  }();
  return settings;
}

std::string UpperCase(const std::string& s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string LowerCase(const std::string& s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool SameText(const std::string& a, const std::string& b) { return LowerCase(a) == LowerCase(b); }

std::string ExtractFileExt(const std::string& path) {
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  // A dot in a folder name starts no extension: dir.d/file gives an empty text.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

std::string ExtractFileName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFilePath(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  std::string e = ExtractFileExt(path);
  // ext brings its own dot; a path without an extension just gets it appended.
  return path.substr(0, path.size() - e.size()) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }
