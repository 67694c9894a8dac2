#pragma once
// Settings kept as text lines: named blocks between "<name>_TAG_START" and "<name>_TAG_END" lines, and
// typed values of one to three lines ("TYPEFLOAT", separator, number; "TYPEBOOL", 0/1; "TYPEINT",
// number). The list goes to and from an ini section ("data_<index>" keys), a text file or a stream.
// Block names compare without regard to letter case; a search always starts at line 0, so a repeated
// name finds its first block.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

class TIniFile;
class TStream;

struct TFarrowkit_DataParserTag {
  int32_t StartIdx = 0;
  int32_t EndIdx = 0;
  String Name;
};

class TFarrowkit_DataParser : public TObject {
 public:
  // What a search that finds nothing answers.
  static constexpr int32_t NotFound = -1234;
  // Texts larger than this are refused when written to a file or stream and when read from one, so that
  // whatever was written reads back. Ini sections follow the ini file's own limit (TIniFile::MaxFileSize).
  static constexpr int64_t MaxReadSize = 1024 * 1024;

  explicit TFarrowkit_DataParser(bool bSequentialFindTag = true) : fbSequentialFindTag(bSequentialFindTag) {}

  std::vector<String>& Lines() { return fSl; }
  int32_t CurrentIdx() const { return fCurrentIdx; }
  const TFarrowkit_DataParserTag& CurrentTag() const { return fCurrentTag; }

  // Appending lines.
  void AddOpenTag(const String& TagName);
  void AddCloseTag(const String& TagName);
  void AddTag(const String& TagName, const String& Value);
  void AddValue(const String& Value);
  // Written with "." as the decimal separator, which is stored on the line before the number.
  void AddValueF(double Value);
  void AddValueB(bool Value);
  void AddValueI(int32_t Value);

  // Storage: False on any failure (nothing raised); a failed read leaves the list unchanged, a successful
  // one also forgets the block found last and the current line. Text lines may end in CR LF, LF or CR.
  bool WriteTags_ToIniFile(TIniFile& theIniFile, const String& theSection);
  bool ReadTags_FromIniFile(TIniFile& theIniFile, const String& theSection);
  bool WriteTags_ToTextFile(const std::string& theFilename);
  bool WriteTags_ToStream(TStream& thestream);
  bool ReadTags_FromTextFile(const std::string& theFilename);
  bool ReadTags_FromStream(TStream& thestream);

  // Blocks. A malformed number in a floating-point or integer value raises EConvertError.
  bool TagExists(const String& TagName);
  bool ParseTag(const String& TagName, String& Value);
  bool ParseTagF(const String& TagName, double& Value);
  bool ParseTagB(const String& TagName, bool& Value);
  bool ParseTagI(const String& TagName, int32_t& Value);
  // Element DataIdx of the block (plain: one line each, floating point: three, Boolean and integer: two);
  // the block is located first unless it is the current one. A negative index answers False.
  bool ParseTag_Element(const String& TagName, int32_t DataIdx, String& Value);
  bool ParseTag_ElementF(const String& TagName, int32_t DataIdx, double& Value);
  bool ParseTag_ElementB(const String& TagName, int32_t DataIdx, bool& Value);
  bool ParseTag_ElementI(const String& TagName, int32_t DataIdx, int32_t& Value);

  // The line after the current one (a sequential parser's current line is the end line of the block read
  // last), or empty at the end. None of these three moves the current line.
  String GetNextString();
  // From the current line on, the first start (end) line; empty when none.
  String GetNextTagStart();
  String GetNextTagEnd();
  bool IsValid() const { return true; }

 private:
  int32_t FindLine(const String& Line) const;
  bool LocateBlock(const String& TagName, int32_t MinSpan);
  void SetCurrent(const String& TagName, int32_t StartIdx, int32_t EndIdx);
  bool ReadFloatAt(int32_t k, double& Value) const;
  bool ReadBoolAt(int32_t k, bool& Value) const;
  bool ReadIntAt(int32_t k, int32_t& Value) const;
  bool HasLine(int64_t k) const { return k >= 0 && k < static_cast<int64_t>(fSl.size()); }
  bool ReadLines(const AnsiString& Text);
  void SetLines(std::vector<String>&& Lines);
  AnsiString TextOfLines() const;
  String GetNextContaining(const String& Part);

  std::vector<String> fSl;
  int32_t fCurrentIdx = 0;
  TFarrowkit_DataParserTag fCurrentTag;
  bool fbSequentialFindTag;
};
