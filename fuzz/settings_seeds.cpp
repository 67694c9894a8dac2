// Seeds of the settings target: tag lists of every kind of value as the parser writes them (CR LF, LF and
// CR line ends) and an ini file holding one in a section beside plain keys.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "PaintEngine/pe_dataparser.h"
#include "platform/core/IniFiles.h"
#include "platform/core/Streams.h"

// Builds one tag list with the parser, serialises it once and saves that text with three different
// line ends. The same parser then writes its tags into a temporary ini file, whose bytes are read
// back and saved as one more seed. A seed file that cannot be opened is skipped silently.
void WriteSettingsSeeds(const std::string& Root);

namespace {

void SaveText(const std::string& dir, const std::string& name, const std::string& d) {
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fwrite(d.data(), 1, d.size(), f);
  std::fclose(f);
}

std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  // Stepping past the inserted text keeps a replacement from being matched again; from must not be
  // empty, or find would match at every step and the loop would not end.
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

}  // namespace

void WriteSettingsSeeds(const std::string& Root) {
  const std::string dir = Root + "/settings";
  mkdir(dir.c_str(), 0755);
  TFarrowkit_DataParser dp;
  dp.AddTag(u"BRUSH", u"round");
  dp.AddOpenTag(u"RADIUS");
  dp.AddValueF(12.5);
  dp.AddValueF(-0.001);
  dp.AddCloseTag(u"RADIUS");
  dp.AddOpenTag(u"STEP");
  dp.AddValueI(10);
  dp.AddValueI(-3);
  dp.AddCloseTag(u"STEP");
  dp.AddOpenTag(u"FLAGS");
  dp.AddValueB(true);
  dp.AddValueB(false);
  dp.AddCloseTag(u"FLAGS");
  dp.AddOpenTag(u"TAG_PARAMS_TABLET");
  dp.AddCloseTag(u"TAG_PARAMS_TABLET");
  TMemoryStream m;
  dp.WriteTags_ToStream(m);
  const std::string text(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
  SaveText(dir, "crlf", text);
  SaveText(dir, "lf", Replaced(text, "\r\n", "\n"));
  SaveText(dir, "cr", Replaced(text, "\r\n", "\r"));
  // Written by hand, not by the parser: a lone comma and a number with a decimal comma.
  SaveText(dir, "comma", "X_TAG_START\r\nTYPEFLOAT\r\n,\r\n3,75\r\nX_TAG_END\r\n");

  char folder[] = "/tmp/settings_seeds_XXXXXX";
  // On failure only the ini seed is lost, as the four text seeds are already saved.
  if (!mkdtemp(folder)) return;
  const std::string ini = std::string(folder) + "/seed.ini";
  {
    // The inner scope destroys the ini object before the file is reopened for reading.
    TIniFile f(ini);
    f.WriteString(u"Window", u"Left", u"10");
    dp.WriteTags_ToIniFile(f, u"PaintParams");
    f.WriteString(u"S", u"data_0", u"S_TAG_START");
  }
  if (FILE* f = std::fopen(ini.c_str(), "rb")) {
    std::string bytes;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    SaveText(dir, "ini", bytes);
  }
  std::remove(ini.c_str());
  // rmdir removes only an empty directory, so the ini file has to go first.
  rmdir(folder);
}
