// The processing module's start-up and shutdown.
#include <gtest/gtest.h>

#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/util/iesettings.h"

TEST(ProcModule, StartUpMakesTheTablesAndShutdownFreesThePresets) {
  IEFreeFilterPresets();
  IEInitialize_duvarezproc();
  EXPECT_EQ(IEGetFiltersCount(), 9);
  EXPECT_EQ(C1TO24[0x80][0], (TRGB{255, 255, 255}));
  EXPECT_EQ(C1TO24[0x80][1], (TRGB{0, 0, 0}));
  EXPECT_EQ(C1TO24[0x01][7], (TRGB{255, 255, 255}));
  const TGraphFilter f{{{0, 0, 0}, {0, 3, 0}, {0, 0, 0}}, 1};
  EXPECT_EQ(IEAddNewFilter(f, u"Thrice"), 9);
  // A nested start-up and its shutdown leave the module alone.
  ASSERT_GE(IEInitializationCount(), 1);
  IEInitializeDuvarEz();
  EXPECT_EQ(IEGetFiltersCount(), 10);
  IEFinalizeDuvarEz();
  EXPECT_EQ(IEGetFiltersCount(), 10);
  // The module's shutdown, which the last library shutdown runs, frees the list; it is made anew on use.
  IEFinalize_duvarezproc();
  EXPECT_EQ(IEGetFiltersCount(), 9);
  EXPECT_EQ(IEGetFilterName(8), String(u"Low Pass 2"));
}
