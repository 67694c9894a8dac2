/*
 * Holds the user-visible texts in one flat table, a block of identifiers for each language, and
 * looks them up by identifier. The English block is filled when the table is first touched; other
 * languages stay empty until IESetTranslationWord stores something. A lookup takes the language
 * from the global settings or, for msSystem, from the locale variables of the environment, and
 * falls back to English when the chosen text is empty. Thus an empty entry means "not translated",
 * and a partly translated language still shows something for identifiers that have English text.
 */
#include "imaging/util/iemsg.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/util/iesettings.h"

namespace {

// One built-in text with its identifier. Id is used as a table index without a check, so it has to
// stay below IEMsgWordsCount.
struct TIEEnglishText {
  uint16_t Id;
  const char16_t* Text;
};

// English texts of the identifiers the imaging core uses.
constexpr TIEEnglishText kEnglish[] = {
    {7, u"Contrast"},
    {10, u"Saturation"},
    {23, u"Equalization"},
    {24, u"Threshold"},
    {35, u"Lens"},
    {60, u"Transparent color"},
    {66, u"Filter"},
    {67, u"Wave"},
    {75, u"Maximum"},
    {76, u"Minimum"},
    {77, u"Opening"},
    {78, u"Closing"},
    {79, u"Rotate"},
    {80, u"Flip"},
    {81, u"Horizontal"},
    {82, u"Vertical"},
    {85, u"Clear"},
    {90, u"Bump Map"},
    {102, u"Gamma correction"},
    {137, u"Sharpen"},
    {169, u"Convert to Gray"},
    {174, u"Crop to Selection"},
    {176, u"Cut Selection"},
    {177, u"Cut"},
    {200, u"Insert Text"},
    {211, u"Move Layers"},
    {212, u"Negative"},
    {215, u"Paste"},
    {224, u"Remove Layer"},
    {225, u"Remove Red-Eyes"},
    {226, u"Resize Layers"},
    {228, u"Rotate Layers"},
    {385, u"Resize Image"},
    {427, u"Add Soft Shadow"},
    {432, u"Auto-Enhance"},
    {440, u"Crop Image"},
    {466, u"Group Layers"},
    {468, u"Ungroup Layers"},
    {470, u"Merge Layers"},
    {482, u"Add Inner Shadow"},
    {483, u"Adjust Brightness/Contrast/Saturation"},
    {484, u"Adjust Gain Offset"},
    {485, u"Adjust Luminance/Saturation"},
    {486, u"Adjust Temperature"},
    {487, u"Adjust Tint"},
    {489, u"Auto Sharpen"},
    {490, u"Blur"},
    {491, u"Cast Alpha"},
    {492, u"Cast Color"},
    {493, u"Cast Color Range"},
    {494, u"Clear Selection"},
    {495, u"Colorize"},
    {496, u"Convert Pixels"},
    {497, u"Convert to 24bit"},
    {498, u"Convert to Palette"},
    {499, u"Sepia"},
    {500, u"Convolve"},
    {501, u"Decrypt"},
    {502, u"Deinterlace"},
    {503, u"Reorder Color Channels"},
    {504, u"Edge Detection"},
    {505, u"Encrypt"},
    {506, u"Feather Edges"},
    {507, u"Fill"},
    {508, u"Clear FFT Zone"},
    {509, u"Auto-Equalization"},
    {510, u"Intensity"},
    {512, u"Map Gray to Color"},
    {513, u"Match HSV Range"},
    {514, u"Median Filter"},
    {515, u"Merge with Mask"},
    {516, u"Merge"},
    {517, u"Monochrome"},
    {518, u"Motion Blur"},
    {519, u"Paint Mark"},
    {520, u"Perspective Draw"},
    {522, u"Project Draw"},
    {523, u"Radial Stretch"},
    {524, u"Randomize"},
    {525, u"Reflection"},
    {526, u"Remove Chroma-Key"},
    {527, u"Remove Isolated Pixels"},
    {528, u"Remove Noise"},
    {529, u"Resize Canvas to %dx%d"},
    {530, u"Rotate and Crop"},
    {531, u"Round Image"},
    {532, u"Convert to %d colors"},
    {533, u"Shift Channel"},
    {534, u"Tile Image"},
    {535, u"Unsharpen"},
    {536, u"Wallis Filter"},
    {537, u"White Balance"},
    {538, u"Write Hidden Data"},
    {539, u"Adjust HSV"},
    {540, u"Adjust HSL"},
    {541, u"Adjust RGB"},
    {552, u"Symmetric Nearest Neighbour"},
    {553, u"Pixelize"},
    {554, u"Pencil Sketch"},
    {591, u"Crop Background to Selection"},
    {601, u"Select Image"},
    {612, u"Add Image Layer"},
    {613, u"Add Shape Layer"},
    {614, u"Add Line Layer"},
    {615, u"Add Polyline Layer"},
    {616, u"Add Text Layer"},
    {619, u"Convert to Image Layer"},
    {621, u"Arrange Layers"},
    {622, u"Set Layer Properties"},
    {627, u"Edit Layer Text"},
};

// All languages by all identifiers, language-major. Made on first use so that start-up code running
// before other statics finds it ready.
std::vector<String>& Table() {
  static std::vector<String> table = [] {
    // Every entry starts as an empty string, which iemsg reads as missing.
    std::vector<String> t(static_cast<size_t>(IEMsgLanguageCount) * IEMsgWordsCount);
    // The index is language times 631 plus identifier; in a language block numbered 2, identifier
    // 79 is at 1341.
    for (const auto& e : kEnglish) t[static_cast<size_t>(msEnglish) * IEMsgWordsCount + e.Id] = e.Text;
    return t;
  }();
  return table;
}

// Does no range check, so callers must validate both arguments first, as iemsg does. The reference
// points into the shared table and shows later changes to that entry.
inline const String& Entry(TMsgLanguage Language, int Identifier) {
  return Table()[static_cast<size_t>(Language) * IEMsgWordsCount + Identifier];
}

// Language code of the user's locale ("it_IT.UTF-8" gives "it" and region "IT").
void LocaleLanguage(std::string& lang, std::string& region) {
  // The usual POSIX precedence: the first variable that is set and not empty wins, and the others
  // are not consulted.
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string v;
  for (const char* name : vars) {
    const char* s = std::getenv(name);
    if (s && *s) {
      v = s;
      break;
    }
  }
  size_t end = v.find_first_of("_.@");
  // With no separator, end is npos and the whole value becomes the language. A value such as "C"
  // then matches no known code and leads to English.
  lang = v.substr(0, end);
  region.clear();
  // Only an underscore introduces a region, so "de.UTF-8" has none.
  if (end != std::string::npos && v[end] == '_') {
    // The region ends at the encoding or modifier: "zh_TW.Big5" has end 2 and e2 5, which leaves
    // "TW".
    size_t e2 = v.find_first_of(".@", end + 1);
    region = v.substr(end + 1, e2 == std::string::npos ? std::string::npos : e2 - end - 1);
  }
}

}  // namespace

// The sub-language matters for code 4 alone. A Chinese sub-language other than 1 or 2 gives
// msSystem, as unknown primary codes do.
TMsgLanguage IEMsgLanguageOfPrimaryCode(int PrimaryLanguage, int SubLanguage) {
  switch (PrimaryLanguage) {
    case 1: return msArabic;
    case 4:
      if (SubLanguage == 1) return msChineseTraditionalBig5;
      if (SubLanguage == 2) return msChinese;
      return msSystem;
    case 5: return msCzech;
    case 6: return msDanish;
    case 7: return msGerman;
    case 8: return msGreek;
    case 9: return msEnglish;
    case 10: return msSpanish;
    case 11: return msFinnish;
    case 12: return msFrench;
    case 14: return msHungarian;
    case 16: return msItalian;
    case 17: return msJapanese;
    case 18: return msKorean;
    case 19: return msDutch;
    case 20: return msNorwegian;
    case 21: return msPolish;
    case 22: return msPortuguese;
    case 25: return msRussian;
    case 26: return msSerbian;
    case 29: return msSwedish;
    case 31: return msTurkish;
    case 41: return msFarsi;
    default: return msSystem;
  }
}

// Maps the locale's two-letter code to a numeric language code and passes that to
// IEMsgLanguageOfPrimaryCode, so the choice of column is made in one place. The environment is
// read again on each call.
TMsgLanguage IESystemMsgLanguage() {
  std::string lang, region;
  LocaleLanguage(lang, region);
  // Several ISO codes may share a number: "no", "nb" and "nn" all select Norwegian. Chinese is
  // absent because it needs the region as well.
  struct {
    const char* iso;
    int code;
  } static const kCodes[] = {{"ar", 1},  {"cs", 5},  {"da", 6},  {"de", 7},  {"el", 8},  {"en", 9},
                             {"es", 10}, {"fi", 11}, {"fr", 12}, {"hu", 14}, {"it", 16}, {"ja", 17},
                             {"ko", 18}, {"nl", 19}, {"no", 20}, {"nb", 20}, {"nn", 20}, {"pl", 21},
                             {"pt", 22}, {"ru", 25}, {"sr", 26}, {"sv", 29}, {"tr", 31}, {"fa", 41}};
  if (lang == "zh") {
    // Traditional script regions read as the Taiwan sub-language, mainland and Singapore as simplified.
    const int sub = (region == "TW" || region == "HK" || region == "MO") ? 1 : (region == "CN" || region == "SG") ? 2 : 0;
    // A plain "zh" or another region passes 0 and so gets msSystem, for which iemsg shows English.
    return IEMsgLanguageOfPrimaryCode(4, sub);
  }
  for (const auto& c : kCodes)
    if (lang == c.iso) return IEMsgLanguageOfPrimaryCode(c.code, 1);
  return msSystem;
}

// Returns a copy, so a later change to the table does not alter a text already handed out.
// Placeholders such as %d are left for the caller to fill in.
String iemsg(int Identifier) {
  if (Identifier < 0 || Identifier >= IEMsgWordsCount) return String();
  TMsgLanguage lang = IEGlobalSettings().MsgLanguage();
  if (lang == msSystem) lang = IESystemMsgLanguage();
  // The system language can still be msSystem when no column matches, so it is tested again before
  // it serves as an index.
  if (lang != msSystem && lang < IEMsgLanguageCount) {
    const String& s = Entry(lang, Identifier);
    if (!s.empty()) return s;
  }
  return Entry(msEnglish, Identifier);
}

// Arguments outside the table are ignored without a report. Storing an empty text in another
// language brings back the English one for that identifier.
void IESetTranslationWord(TMsgLanguage Language, int Identifier, const String& Text) {
  if (Language >= IEMsgLanguageCount || Identifier < 0 || Identifier >= IEMsgWordsCount) return;
  Table()[static_cast<size_t>(Language) * IEMsgWordsCount + Identifier] = Text;
}

// Table() has already put these texts in place on first use, so running this again resets English
// entries changed in the meantime. Other languages, and English identifiers without a built-in
// text, keep what they hold.
void IEFillMessageTable() {
  for (const auto& e : kEnglish) IESetTranslationWord(msEnglish, e.Id, e.Text);
}
