// How the correction window looks under the programs' style: at its designed size and filling a 1920 x 1080
// screen every caption fits its control and every tool button shows a glyph with a tooltip.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "apps/look_test_util.h"
#include "apps/tonevale/glowmend.h"

namespace {

class TonevaleLookTest : public looktest::TLookTest<TGlowmend> {
 protected:
  TonevaleLookTest() : TLookTest("tonevale") {}
};

TEST_P(TonevaleLookTest, EveryCaptionFitsAndEveryToolButtonShowsAGlyph) {
  ShowAndCheckCaptions();
  // The tool bar's buttons are told apart by their glyphs.
  for (QToolButton* b : {Form->btnBrowseFolder, Form->btnSave, Form->btn2, Form->btn3, Form->btn4,
                         Form->btnSkinSpeedButton4}) {
    EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly) << b->toolTip().toStdString();
    EXPECT_FALSE(b->icon().isNull()) << b->toolTip().toStdString();
  }
  EXPECT_EQ(Form->btn4->toolTip(), "Hand Tool");
  ASSERT_TRUE(Form->btnSaveToPictorell->isVisible());
  EXPECT_EQ(Form->btnSaveToPictorell->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  CloseEveryPanelAndCheckCaptions();
}

INSTANTIATE_TEST_SUITE_P(Sizes, TonevaleLookTest,
                         ::testing::Values(looktest::LookCase{"designed", 1280, 860},
                                           looktest::LookCase{"maximised", 1920, 1080}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
