#pragma once
// A settings file of [section] headers and key=value lines. Sections and keys keep their file order;
// values are stored as given (no quoting or escaping). Text is Windows-1252 with CR LF line ends (LF or
// CR alone is read too). Every write goes to disk at once, through a temporary file renamed over the
// target. Sections are found through an index of their names, so a file of many sections opens in time
// proportional to its size.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/Types.h"

class TIniFile {
 public:
  // Larger files are refused when read, and a write that would make the file larger is refused (so
  // that what is written can always be read back).
  static constexpr int64_t MaxFileSize = 16 * 1024 * 1024;

  // Reads the file when it exists; raises EFOpenError or EReadError when it cannot be read or is larger
  // than MaxFileSize. A missing file gives an empty set.
  explicit TIniFile(const std::string& FileName);

  const std::string& FileName() const { return fFileName; }
  // Key names compare without regard to ASCII letter case.
  String ReadString(const String& Section, const String& Ident, const String& Default) const;
  bool SectionExists(const String& Section) const;
  // Every line of the section as "key=value", in file order.
  void ReadSectionValues(const String& Section, std::vector<String>& Strings) const;
  // Replaces the key's value or appends the key; raises EWriteError when the file cannot be written or
  // would grow beyond MaxFileSize, and then nothing changes.
  void WriteString(const String& Section, const String& Ident, const String& Value);
  void EraseSection(const String& Section);
  // Replaces the whole section with the given keys and values, in order, in one write; fails as
  // WriteString.
  void WriteSectionValues(const String& Section, const std::vector<std::pair<String, String>>& Values);

 private:
  struct TSection {
    String Name;
    std::vector<std::pair<String, String>> Values;
  };
  TSection* FindSection(const String& Name);
  const TSection* FindSection(const String& Name) const;
  TSection& AddSection(const String& Name);
  void RebuildIndex();
  void Save();

  std::string fFileName;
  std::vector<TSection> fSections;
  // Position in fSections by name with ASCII letters upper-cased.
  std::unordered_map<String, size_t> fIndex;
};
