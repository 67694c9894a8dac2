// Start-up of the processing module within the library start-up.
#include <gtest/gtest.h>

#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iesettings.h"
#include "platform/system/Desktop.h"

TEST(ProcModule, StartupRegistersTheOwnClipboardFormatsBeforeAnyClipboardUse) {
  ASSERT_GE(IEInitializationCount(), 1);  // the library starts before any program code
  // Registered by the start-up, before main: the first two names the process registered.
  EXPECT_EQ(RegisterClipboardFormat(u"DUVAREZ RAW FORMAT"), 0xC000u);
  EXPECT_EQ(RegisterClipboardFormat(u"DUVAREZ LAYER FORMAT"), 0xC001u);
  EXPECT_EQ(IERawClipboardFormat(), 0xC000u);
  EXPECT_EQ(IELayerClipboardFormat(), 0xC001u);
  EXPECT_EQ(GetClipboardFormatName(IERawClipboardFormat()), u"DUVAREZ RAW FORMAT");
}
