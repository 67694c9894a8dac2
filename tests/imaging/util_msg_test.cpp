/*
 * Checks how message texts are found: by number in the chosen language, from the column a program
 * can fill itself, and by deriving a language from the system locale. The chosen language lives in
 * the global settings object, so the tests that change it hold a LangGuard, which puts the old
 * value back when the test ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "imaging/util/iemsg.h"
#include "imaging/util/iesettings.h"

namespace {
struct LangGuard {
  TMsgLanguage saved = IEGlobalSettings().MsgLanguage();
  ~LangGuard() { IEGlobalSettings().SetMsgLanguage(saved); }
};
}  // namespace

TEST(Messages, EnglishTexts) {
  LangGuard g;
  IEGlobalSettings().SetMsgLanguage(msEnglish);
  EXPECT_EQ(iemsg(79), u"Rotate");
  EXPECT_EQ(iemsg(529), u"Resize Canvas to %dx%d");
  EXPECT_EQ(iemsg(532), u"Convert to %d colors");
  EXPECT_EQ(iemsg(483), u"Adjust Brightness/Contrast/Saturation");
  EXPECT_EQ(iemsg(226), u"Resize Layers");
  EXPECT_EQ(iemsg(470), u"Merge Layers");
  EXPECT_EQ(iemsg(612), u"Add Image Layer");
  EXPECT_EQ(iemsg(613), u"Add Shape Layer");
  EXPECT_EQ(iemsg(627), u"Edit Layer Text");
  EXPECT_EQ(iemsg(7), u"Contrast");
  EXPECT_EQ(iemsg(IEMSG_REMOVEREDEYES), u"Remove Red-Eyes");
  // Outside the table.
  EXPECT_EQ(iemsg(-1), u"");
  EXPECT_EQ(iemsg(631), u"");
  EXPECT_EQ(iemsg(65535), u"");
}

TEST(Messages, UserColumnFallsBackToEnglish) {
  LangGuard g;
  IEGlobalSettings().SetMsgLanguage(msUser);
  EXPECT_EQ(iemsg(79), u"Rotate");
  IESetTranslationWord(msUser, 79, u"Ruota");
  EXPECT_EQ(iemsg(79), u"Ruota");
  EXPECT_EQ(iemsg(80), u"Flip");
  // Storing an empty text undoes the translation: an empty entry counts as untranslated, so the
  // lookup falls back to English.
  IESetTranslationWord(msUser, 79, u"");
  EXPECT_EQ(iemsg(79), u"Rotate");
  // Out-of-range writes are ignored.
  IESetTranslationWord(msUser, 5000, u"x");
  IESetTranslationWord(TMsgLanguage(200), 1, u"x");
}

TEST(Messages, SystemLanguageChoice) {
  // The second argument matters for primary code 4, where 1 gives the traditional column, 2 gives
  // msChinese and an unknown 3 ends at msSystem.
  EXPECT_EQ(IEMsgLanguageOfPrimaryCode(3, 1), msSystem);
  EXPECT_EQ(IEMsgLanguageOfPrimaryCode(4, 1), msChineseTraditionalBig5);
  EXPECT_EQ(IEMsgLanguageOfPrimaryCode(4, 2), msChinese);
  EXPECT_EQ(IEMsgLanguageOfPrimaryCode(4, 3), msSystem);
  EXPECT_EQ(IEMsgLanguageOfPrimaryCode(16, 1), msItalian);
  EXPECT_EQ(IEMsgLanguageOfPrimaryCode(41, 1), msFarsi);
  EXPECT_EQ(IEMsgLanguageOfPrimaryCode(29, 1), msSwedish);

  LangGuard g;
  const char* old = std::getenv("LC_ALL");
  // The text is copied before the first setenv, which may invalidate the pointer from getenv.
  // Afterwards old only tells whether the variable was set at all.
  std::string saved = old ? old : "";
  IEGlobalSettings().SetMsgLanguage(msSystem);
  setenv("LC_ALL", "ca_ES.UTF-8", 1);  // Catalan: no column
  EXPECT_EQ(IESystemMsgLanguage(), msSystem);
  EXPECT_EQ(iemsg(79), u"Rotate");
  setenv("LC_ALL", "it_IT.UTF-8", 1);
  EXPECT_EQ(IESystemMsgLanguage(), msItalian);
  EXPECT_EQ(iemsg(79), u"Rotate");  // empty Italian text falls back
  setenv("LC_ALL", "zh_TW.UTF-8", 1);
  EXPECT_EQ(IESystemMsgLanguage(), msChineseTraditionalBig5);
  if (old)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
}
