#include "platform/core/IniFiles.h"

#include "platform/core/Streams.h"
#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"

namespace {

bool SameTextW(const String& a, const String& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

String TrimW(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
  return s.substr(b, e - b);
}

}  // namespace

TIniFile::TIniFile(const std::string& FileName) : fFileName(FileName) {
  if (!FileExists(FileName)) return;
  TFileStream f(FileName, fmOpenRead | fmShareDenyNone);
  const int64_t size = f.Size();
  if (size > MaxFileSize) throw EReadError("Settings file too large");
  AnsiString text(static_cast<size_t>(size), '\0');
  f.ReadBuffer(text.data(), size);
  TSection* cur = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == AnsiString::npos) end = text.size();
    AnsiString line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const String w = AnsiToString(line);
    const String t = TrimW(w);
    if (t.empty() || t[0] == u';') continue;
    if (t.front() == u'[' && t.back() == u']') {
      const String name = t.substr(1, t.size() - 2);
      cur = FindSection(name);
      if (!cur) {
        fSections.push_back({name, {}});
        cur = &fSections.back();
      }
      continue;
    }
    if (!cur) continue;
    const size_t eq = w.find(u'=');
    if (eq == String::npos) continue;
    cur->Values.emplace_back(TrimW(w.substr(0, eq)), w.substr(eq + 1));
  }
}

TIniFile::TSection* TIniFile::FindSection(const String& Name) {
  for (auto& s : fSections)
    if (SameTextW(s.Name, Name)) return &s;
  return nullptr;
}

const TIniFile::TSection* TIniFile::FindSection(const String& Name) const {
  for (auto& s : fSections)
    if (SameTextW(s.Name, Name)) return &s;
  return nullptr;
}

String TIniFile::ReadString(const String& Section, const String& Ident, const String& Default) const {
  if (const TSection* s = FindSection(Section))
    for (auto& kv : s->Values)
      if (SameTextW(kv.first, Ident)) return kv.second;
  return Default;
}

bool TIniFile::SectionExists(const String& Section) const { return FindSection(Section) != nullptr; }

void TIniFile::ReadSectionValues(const String& Section, std::vector<String>& Strings) const {
  Strings.clear();
  if (const TSection* s = FindSection(Section))
    for (auto& kv : s->Values) Strings.push_back(kv.first + u"=" + kv.second);
}

void TIniFile::WriteString(const String& Section, const String& Ident, const String& Value) {
  TSection* s = FindSection(Section);
  if (!s) {
    fSections.push_back({Section, {}});
    s = &fSections.back();
  }
  bool found = false;
  for (auto& kv : s->Values)
    if (SameTextW(kv.first, Ident)) {
      kv.second = Value;
      found = true;
      break;
    }
  if (!found) s->Values.emplace_back(Ident, Value);
  Save();
}

void TIniFile::EraseSection(const String& Section) {
  for (auto it = fSections.begin(); it != fSections.end(); ++it)
    if (SameTextW(it->Name, Section)) {
      fSections.erase(it);
      Save();
      return;
    }
}

void TIniFile::WriteSectionValues(const String& Section, const std::vector<std::pair<String, String>>& Values) {
  TSection* s = FindSection(Section);
  if (!s) {
    fSections.push_back({Section, {}});
    s = &fSections.back();
  }
  s->Values = Values;
  Save();
}

void TIniFile::Save() {
  AnsiString text;
  for (auto& s : fSections) {
    text += '[';
    text += StringToAnsi(s.Name);
    text += "]\r\n";
    for (auto& kv : s.Values) text += StringToAnsi(kv.first) + "=" + StringToAnsi(kv.second) + "\r\n";
    text += "\r\n";
  }
  TSafeFileStream f(fFileName);
  f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  f.Commit();
}
