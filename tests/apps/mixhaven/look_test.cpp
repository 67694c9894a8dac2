// How the effects window looks under the programs' style: at its designed size and filling a 1920 x 1080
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
#include "apps/mixhaven/mixhaven.h"

namespace {

class MixhavenLookTest : public looktest::TLookTest<TfrmMixhaven> {
 protected:
  MixhavenLookTest() : TLookTest("mixhaven") {}
};

TEST_P(MixhavenLookTest, EveryCaptionFitsAndEveryToolButtonShowsAGlyph) {
  ShowAndCheckCaptions();
  // The bottom bar's buttons show a glyph beside their whole caption.
  for (QToolButton* b : {Form->btnBrowseFolder, Form->btnSave, Form->SpeedButton5, Form->btn2, Form->SpeedButton30,
                         Form->spSkinSpeedButton8, Form->SpeedButton2}) {
    EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextBesideIcon) << b->text().toStdString();
    EXPECT_FALSE(b->icon().isNull()) << b->text().toStdString();
    EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + b->iconSize().width())
        << b->text().toStdString();
  }
  CloseEveryPanelAndCheckCaptions();
}

INSTANTIATE_TEST_SUITE_P(Sizes, MixhavenLookTest,
                         ::testing::Values(looktest::LookCase{"designed", 1366, 786},
                                           looktest::LookCase{"maximised", 1920, 1080}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
