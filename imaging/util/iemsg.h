#pragma once
// The table of localised messages: captions of undo steps and layer edits, and dialog texts.
#include <cstdint>

#include "imaging/util/iedefs.h"
#include "platform/core/Types.h"

// Message identifier, 0..630.
using TMsgLanguageWords = uint16_t;
constexpr int IEMsgWordsCount = 631;

// Text of the identifier in the language of the setting MsgLanguage (the system's language for
// msSystem), falling back to English when that text is empty. An identifier outside the table answers
// an empty text.
String iemsg(int Identifier);
// Stores the text of one identifier in one language.
void IESetTranslationWord(TMsgLanguage Language, int Identifier, const String& Text);
// Fills the built-in columns (English); run by the library start-up.
void IEFillMessageTable();
// Column chosen from the system's language for msSystem (msSystem itself when no column matches).
TMsgLanguage IESystemMsgLanguage();
// Column of a primary language code (and sub-language code for Chinese); msSystem when none.
TMsgLanguage IEMsgLanguageOfPrimaryCode(int PrimaryLanguage, int SubLanguage);

// Message identifiers used by the imaging core.
enum : uint16_t {
  IEMSG_CONTRAST = 7,
  IEMSG_SATURATION = 10,
  IEMSG_EQUALIZATION = 23,
  IEMSG_THRESHOLD = 24,
  IEMSG_LENS = 35,
  IEMSG_TRANSPARENTCOLOR = 60,
  IEMSG_FILTER = 66,
  IEMSG_WAVE = 67,
  IEMSG_MAXIMUM = 75,
  IEMSG_MINIMUM = 76,
  IEMSG_OPENING = 77,
  IEMSG_CLOSING = 78,
  IEMSG_ROTATE = 79,
  IEMSG_FLIP = 80,
  IEMSG_HORIZONTAL = 81,
  IEMSG_VERTICAL = 82,
  IEMSG_CLEAR = 85,
  IEMSG_BUMPMAP = 90,
  IEMSG_GAMMACORRECTION = 102,
  IEMSG_SHARPEN = 137,
  IEMSG_CONVERTTOGRAY = 169,
  IEMSG_CROPTOSELECTION = 174,
  IEMSG_CUTSELECTION = 176,
  IEMSG_CUT = 177,
  IEMSG_INSERTTEXT = 200,
  IEMSG_MOVELAYERS = 211,
  IEMSG_NEGATIVE = 212,
  IEMSG_PASTE = 215,
  IEMSG_REMOVELAYER = 224,
  IEMSG_REMOVEREDEYES = 225,
  IEMSG_RESIZELAYERS = 226,
  IEMSG_ROTATELAYERS = 228,
  IEMSG_RESIZEIMAGE = 385,
  IEMSG_ADDSOFTSHADOW = 427,
  IEMSG_AUTOENHANCE = 432,
  IEMSG_CROPIMAGE = 440,
  IEMSG_GROUPLAYERS = 466,
  IEMSG_UNGROUPLAYERS = 468,
  IEMSG_MERGELAYERS = 470,
  IEMSG_CROPBACKGROUNDTOSELECTION = 591,
  IEMSG_SELECTIMAGE = 601,
  IEMSG_ADDIMAGELAYER = 612,
  IEMSG_ADDSHAPELAYER = 613,
  IEMSG_ADDLINELAYER = 614,
  IEMSG_ADDPOLYLINELAYER = 615,
  IEMSG_ADDTEXTLAYER = 616,
  IEMSG_CONVERTTOIMAGELAYER = 619,
  IEMSG_ARRANGELAYERS = 621,
  IEMSG_SETLAYERPROPERTIES = 622,
  IEMSG_EDITLAYERTEXT = 627
};
