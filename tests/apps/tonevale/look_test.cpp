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

struct LookCase {
  const char* Name;
  int W, H;
};

class TonevaleLookTest : public ::testing::TestWithParam<LookCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    ASSERT_TRUE(Style.Applied);
    SetProgramFolder(Dir.path().toStdString() + "/");
    // A handed-over photograph, so the window shows what it shows while working.
    QFile::copy(QStringLiteral(IE_PHOTOS_DIR "/coffee.png"), Dir.filePath(QStringLiteral("image.png")));
    CollectMessages(Messages);
  }
  void TearDown() override {
    Form.reset();
    SetProgramFolder("");
    MessageBoxHook = nullptr;
  }
  looktest::TProgramStyle Style{IE_BUILD_DIR "/apps/tonevale/"};
  QTemporaryDir Dir;
  std::vector<std::string> Messages;
  std::unique_ptr<TGlowmend> Form;
};

TEST_P(TonevaleLookTest, EveryCaptionFitsAndEveryToolButtonShowsAGlyph) {
  Form = std::make_unique<TGlowmend>();
  Form->resize(GetParam().W, GetParam().H);
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  QTest::qWait(20);
  looktest::SaveShot(Form.get(), std::string("tonevale_look_") + GetParam().Name + ".png");
  EXPECT_EQ(Form->size(), QSize(GetParam().W, GetParam().H)) << Form->width() << " x " << Form->height();
  const std::vector<std::string> Bad = looktest::CaptionsThatDoNotFit(Form.get());
  EXPECT_TRUE(Bad.empty()) << looktest::Joined(Bad);
  // The tool bar's buttons are told apart by their glyphs.
  for (QToolButton* b : {Form->btnBrowseFolder, Form->btnSave, Form->btn2, Form->btn3, Form->btn4,
                         Form->btnSkinSpeedButton4}) {
    EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly) << b->toolTip().toStdString();
    EXPECT_FALSE(b->icon().isNull()) << b->toolTip().toStdString();
  }
  EXPECT_EQ(Form->btn4->toolTip(), "Hand Tool");
  ASSERT_TRUE(Form->btnSaveToPictorell->isVisible());
  EXPECT_EQ(Form->btnSaveToPictorell->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TonevaleLookTest,
                         ::testing::Values(LookCase{"designed", 1280, 860}, LookCase{"maximised", 1920, 1080}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
