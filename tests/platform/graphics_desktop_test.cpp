#include <gtest/gtest.h>

#include "platform/system/Desktop.h"

TEST(GraphicsDesktop, KeyState) {
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
  SetKeyDown('Q', true);
  EXPECT_NE(GetKeyState('Q') & 0x8000, 0);
  EXPECT_LT(GetAsyncKeyState('Q'), 0);
  SetKeyDown('Q', false);
  EXPECT_EQ(GetKeyState('Q') & 0x8000, 0);
  SetKeyDown(VK_CONTROL, true);
  EXPECT_LT(GetKeyState(VK_LCONTROL), 0);
  SetKeyDown(VK_CONTROL, false);
  EXPECT_EQ(GetKeyState(-5), 0);
  EXPECT_EQ(GetKeyState(300), 0);
}

TEST(GraphicsDesktop, ScreenFontsAndMetrics) {
  EXPECT_GT(GetScreenBitsPerPixel(), 0);
  EXPECT_GT(GetScreenDPIX(), 0);
  EXPECT_GT(GetScreenDPIY(), 0);
  EXPECT_FALSE(GetFontNames().empty());
  EXPECT_TRUE(IsFontInstalled(GetFontNames().front()));
  EXPECT_FALSE(IsFontInstalled(u"No Such Font Family 123"));
  EXPECT_EQ(GetSystemMetrics(SM_CXEDGE), 2);
  EXPECT_EQ(GetSystemMetrics(SM_CYBORDER), 1);
  EXPECT_GT(GetSystemMetrics(SM_CXVSCROLL), 0);
  EXPECT_FALSE(IsRemoteSession());
}

TEST(GraphicsDesktop, ClipboardFormatNamesAreStable) {
  const uint32_t a = RegisterClipboardFormat(u"DUVAREZ RAW FORMAT");
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterClipboardFormat(u"duvarez raw format"), a);
  EXPECT_NE(RegisterClipboardFormat(u"DUVAREZ LAYER FORMAT"), a);
  EXPECT_EQ(GetClipboardFormatName(a), u"DUVAREZ RAW FORMAT");
  EXPECT_EQ(GetClipboardFormatName(CF_DIB), u"");
  EXPECT_EQ(RegisterClipboardFormat(u""), 0u);
}

TEST(GraphicsDesktop, MessageBoxWithoutDisplayAnswersDefault) {
  EXPECT_EQ(MessageBox(u"t", u"c", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBox(u"t", u"c", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
  MessageBoxHook = [](const String&, const String& c, uint32_t) { return c == u"x" ? IDNO : IDOK; };
  EXPECT_EQ(MessageBox(u"t", u"x", MB_YESNO), IDNO);
  MessageBoxHook = nullptr;
  Beep();
}
