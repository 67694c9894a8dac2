// The paint engine's settings tag parser and the ini file it is kept in, fed any text: a list reads or is
// refused, every query answers or raises a conversion error, and a list written out as text reads back
// with as many lines. (Writing an ini file waits for the disk on every input, so only its reading is
// fuzzed; the unit tests write and read back.)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PaintEngine/pe_dataparser.h"
#include "platform/core/IniFiles.h"
#include "platform/core/Streams.h"
#include "platform/core/Strings.h"

namespace {

// A folder of this process for the ini file, removed at exit; in memory where the system has such a
// folder, since every input is written there.
struct TFolder {
  std::string Dir;
  TFolder() {
    char shm[] = "/dev/shm/fuzz_settings_XXXXXX", tmp[] = "/tmp/fuzz_settings_XXXXXX";
    const char* d = mkdtemp(shm);
    if (!d) d = mkdtemp(tmp);
    if (!d) std::abort();
    Dir = d;
  }
  ~TFolder() {
    std::remove(In().c_str());
    rmdir(Dir.c_str());
  }
  std::string In() const { return Dir + "/in.ini"; }
};

const TFolder& Folder() {
  static const TFolder folder;
  return folder;
}

// Block names met in the lines (start lines and section headers), a few at most, and one that is absent.
std::vector<String> NamesIn(const std::vector<String>& Lines) {
  std::vector<String> names;
  for (const String& l : Lines) {
    if (names.size() >= 6) break;
    const size_t p = l.find(u"_TAG_START");
    if (p != String::npos) names.push_back(l.substr(0, p));
  }
  names.push_back(u"ABSENT");
  return names;
}

template <typename Read>
void Guarded(Read&& read) {
  try {
    read();
  } catch (const EConvertError&) {
    // a malformed number is reported to the caller this way
  }
}

void Query(TFarrowkit_DataParser& dp) {
  for (const String& n : NamesIn(dp.Lines())) {
    String s;
    double f = 0;
    int32_t i = 0;
    bool b = false;
    dp.TagExists(n);
    dp.ParseTag(n, s);
    Guarded([&] { dp.ParseTagF(n, f); });
    Guarded([&] { dp.ParseTagI(n, i); });
    Guarded([&] { dp.ParseTagB(n, b); });
    for (int32_t k : {0, 1, 2, 5, 1 << 30}) {
      dp.ParseTag_Element(n, k, s);
      Guarded([&] { dp.ParseTag_ElementF(n, k, f); });
      Guarded([&] { dp.ParseTag_ElementI(n, k, i); });
      Guarded([&] { dp.ParseTag_ElementB(n, k, b); });
    }
    dp.GetNextString();
    dp.GetNextTagStart();
    dp.GetNextTagEnd();
  }
}

void ParseText(const uint8_t* Data, size_t Size) {
  TMemoryStream in;
  in.Write(Data, static_cast<int64_t>(Size));
  in.SetPosition(0);
  TFarrowkit_DataParser dp;
  if (!dp.ReadTags_FromStream(in)) {
    if (static_cast<int64_t>(Size) <= TFarrowkit_DataParser::MaxReadSize) __builtin_trap();
    return;
  }
  Query(dp);
  TMemoryStream out;
  if (!dp.WriteTags_ToStream(out)) return;  // too long once every line end is CR LF
  out.SetPosition(0);
  TFarrowkit_DataParser back;
  if (!back.ReadTags_FromStream(out) || back.Lines().size() != dp.Lines().size()) __builtin_trap();
}

void ParseIni(const uint8_t* Data, size_t Size) {
  const std::string name = Folder().In();
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(Data, 1, Size, f);
  std::fclose(f);
  try {
    TIniFile ini(name);
    std::vector<String> sections{u"S", u"PaintParams"};
    std::string text(reinterpret_cast<const char*>(Data), Size);
    for (size_t p = 0; (p = text.find('[', p)) != std::string::npos && sections.size() < 8; ++p) {
      const size_t e = text.find(']', p);
      if (e == std::string::npos) break;
      sections.push_back(AnsiToString(text.substr(p + 1, e - p - 1)));
    }
    TFarrowkit_DataParser dp;
    for (const String& s : sections) {
      if (!dp.ReadTags_FromIniFile(ini, s)) __builtin_trap();
      Query(dp);
    }
  } catch (const EStreamError&) {
    // an unreadable file
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  ParseText(Data, Size);
  ParseIni(Data, Size);
  return 0;
}
