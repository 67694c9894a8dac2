/*
 * Checks the desktop services: recorded key state, screen metrics and fonts, clipboard format
 * names and message boxes. Key state and the message box hook outlast a single call, so tests put
 * them back before ending. The exception is a pair of disabled tests, run in a child process to
 * see a leftover key reported and released.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/system/Desktop.h"

// Run only from HeldKeysFailTheTestThatLeftThem, in a process of their own: the first leaves a key and a
// button recorded as held, the second must start with nothing held.
TEST(GraphicsDesktop, DISABLED_LeavesKeyAndButtonHeld) {
  SetKeyDown('Q', true);
  SetKeyDown(VK_RBUTTON, true);
}
TEST(GraphicsDesktop, DISABLED_StartsWithNothingHeld) {
  EXPECT_TRUE(KeysRecordedDown().empty());
  EXPECT_EQ(GetKeyState(VK_RBUTTON) & 0x8000, 0);
}

// The per-test guard fails the test that leaves a key or button held, naming them, and releases them.
TEST(GraphicsDesktop, HeldKeysFailTheTestThatLeftThem) {
  // The shell popen starts would be /proc/self/exe of its own.
  const std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --gtest_also_run_disabled_tests --gtest_shuffle=0 --gtest_repeat=1"
                              " --gtest_filter='GraphicsDesktop.DISABLED_*' 2>&1";
  // Shuffling is off and the repeat count is one, because the second disabled test relies on
  // running after the first.
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string out;
  char buf[4096];
  // Reads until the child closes its output, so it cannot stall on a full pipe before pclose waits
  // for it.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, child)) > 0;) out.append(buf, n);
  const int status = ::pclose(child);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("the right button, key Q recorded as held"), std::string::npos) << out;
  EXPECT_NE(out.find("[  FAILED  ] GraphicsDesktop.DISABLED_LeavesKeyAndButtonHeld"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] GraphicsDesktop.DISABLED_StartsWithNothingHeld"), std::string::npos) << out;
}

TEST(GraphicsDesktop, KeyState) {
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
  SetKeyDown('Q', true);
  EXPECT_NE(GetKeyState('Q') & 0x8000, 0);
  // The held flag is the top bit of a signed 16-bit result, hence a negative value.
  EXPECT_LT(GetAsyncKeyState('Q'), 0);
  SetKeyDown('Q', false);
  EXPECT_EQ(GetKeyState('Q') & 0x8000, 0);
  SetKeyDown(VK_CONTROL, true);
  // Pressing the general control key also shows as the left one.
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
  // Lookup ignores case, but the spelling registered first is the one returned.
  EXPECT_EQ(GetClipboardFormatName(a), u"DUVAREZ RAW FORMAT");
  EXPECT_EQ(GetClipboardFormatName(CF_DIB), u"");
  EXPECT_EQ(RegisterClipboardFormat(u""), 0u);
}

TEST(GraphicsDesktop, MessageBoxWithoutDisplayAnswersDefault) {
  EXPECT_EQ(MessageBox(u"t", u"c", MB_YESNO), IDYES);
  // The third button of Yes, No, Cancel is the default here.
  EXPECT_EQ(MessageBox(u"t", u"c", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
  MessageBoxHook = [](const String&, const String& c, uint32_t) { return c == u"x" ? IDNO : IDOK; };
  EXPECT_EQ(MessageBox(u"t", u"x", MB_YESNO), IDNO);
  // The hook is global, so leaving it set would answer message boxes in later tests.
  MessageBoxHook = nullptr;
  Beep();
}
