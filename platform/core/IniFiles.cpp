/*
 * Loads the whole settings file into a list of sections at construction, answers reads from
 * memory, and rewrites the entire file on each change. A lookup goes from the upper-cased name
 * through fIndex to a position in fSections, so adding or removing a section has to keep the two
 * in step. WriteString and WriteSectionValues change memory first, then call Save, and undo the
 * change when it raises. Comment lines and keys before the first header are not held, so the first
 * save drops them.
 */
#include "platform/core/IniFiles.h"

#include "platform/core/Streams.h"
#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"

namespace {

char16_t UpCase(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool SameTextW(const String& a, const String& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpCase(a[i]) != UpCase(b[i])) return false;
  return true;
}

String UpperW(String s) {
  for (char16_t& c : s) c = UpCase(c);
  return s;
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
    // A line ends at CR LF, LF or CR.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == AnsiString::npos) end = text.size();
    const String w = AnsiToString(text.substr(pos, end - pos));
    // When the last line has no line end, compare sees an empty rest and pos becomes size + 1,
    // which ends the loop.
    pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    const String t = TrimW(w);
    if (t.empty() || t[0] == u';') continue;
    // A lone "[" fails the second test, so t has at least two characters here and size minus 2
    // cannot wrap.
    if (t.front() == u'[' && t.back() == u']') {
      const String name = t.substr(1, t.size() - 2);
      // A repeated header, in whatever ASCII case, continues the earlier section, so names stay
      // unique in the index.
      cur = FindSection(name);
      if (!cur) cur = &AddSection(name);
      continue;
    }
    if (!cur) continue;
    const size_t eq = w.find(u'=');
    if (eq == String::npos) continue;
    // Split from the untrimmed line so that blanks in the value survive: " Width = 80" gives the
    // key "Width" and the value " 80".
    cur->Values.emplace_back(TrimW(w.substr(0, eq)), w.substr(eq + 1));
  }
}

TIniFile::TSection* TIniFile::FindSection(const String& Name) {
  const auto it = fIndex.find(UpperW(Name));
  return it == fIndex.end() ? nullptr : &fSections[it->second];
}

const TIniFile::TSection* TIniFile::FindSection(const String& Name) const {
  const auto it = fIndex.find(UpperW(Name));
  return it == fIndex.end() ? nullptr : &fSections[it->second];
}

// Appends at the end, so a caller can undo it with pop_back and one index erase. The reference
// holds only until fSections next changes size.
TIniFile::TSection& TIniFile::AddSection(const String& Name) {
  fSections.push_back({Name, {}});
  fIndex.emplace(UpperW(Name), fSections.size() - 1);
  return fSections.back();
}

void TIniFile::RebuildIndex() {
  fIndex.clear();
  for (size_t i = 0; i < fSections.size(); ++i) fIndex.emplace(UpperW(fSections[i].Name), i);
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
  const bool added = !s;
  if (added) s = &AddSection(Section);
  std::pair<String, String>* hit = nullptr;
  // The first match is taken, as in ReadString, so with duplicate keys the value written is the
  // one read back.
  for (auto& kv : s->Values)
    if (SameTextW(kv.first, Ident)) {
      hit = &kv;
      break;
    }
  String old;
  if (hit)
    old = std::exchange(hit->second, Value);
  else
    s->Values.emplace_back(Ident, Value);
  try {
    Save();
  } catch (...) {
    // A new section takes its key with it; an existing one gets back the old value or loses the
    // appended key.
    if (added) {
      fSections.pop_back();
      fIndex.erase(UpperW(Section));
    } else if (hit) {
      hit->second = std::move(old);
    } else {
      s->Values.pop_back();
    }
    throw;
  }
}

void TIniFile::EraseSection(const String& Section) {
  const auto it = fIndex.find(UpperW(Section));
  if (it == fIndex.end()) return;
  fSections.erase(fSections.begin() + ptrdiff_t(it->second));
  // Sections after the erased one moved down by one, so their stored positions are stale until
  // this runs.
  RebuildIndex();
  Save();
}

void TIniFile::WriteSectionValues(const String& Section, const std::vector<std::pair<String, String>>& Values) {
  TSection* s = FindSection(Section);
  const bool added = !s;
  if (added) s = &AddSection(Section);
  // The old lines are kept aside until Save succeeds, so a failed write can put them back.
  std::vector<std::pair<String, String>> old = std::exchange(s->Values, Values);
  try {
    Save();
  } catch (...) {
    if (added) {
      fSections.pop_back();
      fIndex.erase(UpperW(Section));
    } else {
      s->Values = std::move(old);
    }
    throw;
  }
}

void TIniFile::Save() {
  AnsiString text;
  for (auto& s : fSections) {
    text += '[';
    text += StringToAnsi(s.Name);
    text += "]\r\n";
    for (auto& kv : s.Values) {
      text += StringToAnsi(kv.first);
      text += '=';
      text += StringToAnsi(kv.second);
      text += "\r\n";
    }
    text += "\r\n";
    // A larger file would be refused when read again: the settings would be lost without a word.
    if (static_cast<int64_t>(text.size()) > MaxFileSize) throw EWriteError("Settings file too large");
  }
  TSafeFileStream f(fFileName);
  f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  // Without Commit the stream's destructor discards the temporary file and the old settings stay.
  f.Commit();
}
