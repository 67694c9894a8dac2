// How the cutting window looks under the programs' style: at its designed size and filling a 1920 x 1080
// screen every caption fits its control and every tool button shows a glyph with a tooltip.
#include <gtest/gtest.h>

#include <QPainter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QHeaderView>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <memory>
#include <string>
#include <vector>

#include "apps/look_test_util.h"
#include "apps/snipford/autocutting.h"
#include "platform/ui/Glyphs.h"

namespace {

class SnipfordLookTest : public looktest::TLookTest<TfrmAutoCutting> {
 protected:
  SnipfordLookTest() : TLookTest("snipford") {}
};

TEST_P(SnipfordLookTest, EveryCaptionFitsAndEveryToolButtonShowsAGlyph) {
  ShowAndCheckCaptions();
  // The ten tools and the two brushes are told apart by their glyphs alone.
  for (QToolButton* b : {Form->SpeedButton6, Form->spSkinSpeedButton10, Form->SpeedButton5, Form->SpeedButton9,
                         Form->SpeedButton8, Form->SpeedButton10, Form->spSkinSpeedButton7, Form->spSkinSpeedButton6,
                         Form->spSkinSpeedButton8, Form->spSkinSpeedButton9, Form->TBPaint, Form->TBPaintUndo,
                         Form->SpeedButton7, Form->SpeedButton1}) {
    EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly) << b->toolTip().toStdString();
    EXPECT_FALSE(b->icon().isNull()) << b->toolTip().toStdString();
  }
  EXPECT_EQ(Form->SpeedButton8->toolTip(), "Polygonal Lasso Tool");
  EXPECT_EQ(Form->TBPaint->toolTip(), "Restore Brush");
  EXPECT_EQ(Form->TBPaintUndo->toolTip(), "Eraser");
  CloseEveryPanelAndCheckCaptions();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SnipfordLookTest,
                         ::testing::Values(looktest::LookCase{"designed", 854, 725},
                                           looktest::LookCase{"maximised", 1920, 1080}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// On a platform that names no icon theme (here the offscreen one, as a bare desktop) the start-up selects
// the installed one, so the file dialogs draw folder and picture icons instead of empty squares.
TEST(IconThemeTest, TheStartUpGivesTheFileDialogsFolderAndPictureIcons) {
  const QString Theme = QIcon::themeName();
  const QStringList Paths = QIcon::themeSearchPaths();
  QIcon::setThemeName(QString());
  QIcon::setThemeSearchPaths({QStringLiteral(":/icons")});
  {
    looktest::TProgramStyle Style{IE_BUILD_DIR "/apps/snipford/"};
    ASSERT_TRUE(Style.Applied);
    EXPECT_TRUE(QIcon::hasThemeIcon(QStringLiteral("folder")));
    EXPECT_TRUE(QIcon::hasThemeIcon(QStringLiteral("image-x-generic")));
    QTemporaryDir Pictures;
    ASSERT_TRUE(QDir(Pictures.path()).mkdir(QStringLiteral("Holiday")));
    QFile::copy(QStringLiteral(IE_PHOTOS_DIR "/coffee.png"), Pictures.filePath(QStringLiteral("coffee.png")));
    QFileDialog d;
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    d.setDirectory(Pictures.path());
    d.resize(640, 400);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // The dialog lists the folder on a thread of its own.
    auto* tree = d.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    tree->setVisible(true);
    QTRY_VERIFY_WITH_TIMEOUT(tree->model()->rowCount(tree->rootIndex()) == 2, 30000);
    QTest::qWait(50);
    // The size, type and date of every entry are shown whole: each column is as wide as its widest cell
    // needs, margins included.
    const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
    for (int r = 0; r < 2; ++r)
      for (int c = 1; c < 4; ++c) {
        const QString text = tree->model()->index(r, c, tree->rootIndex()).data().toString();
        EXPECT_GE(tree->header()->sectionSize(c), tree->fontMetrics().horizontalAdvance(text) + 2 * margin)
            << text.toStdString();
      }
    d.grab().save(QString::fromStdString(ScreenshotFolder() + "file_dialog.png"));
    d.close();
  }
  QIcon::setThemeSearchPaths(Paths);
  QIcon::setThemeName(Theme);
}

// Under the style a spin box's arrows have room: each button is wide and half as high as the box, and
// its arrow is drawn.
TEST(SpinBoxStyleTest, TheArrowsAreWholeButtons) {
  looktest::TProgramStyle Style{IE_BUILD_DIR "/apps/snipford/"};
  ASSERT_TRUE(Style.Applied);
  QSpinBox s;
  s.setRange(0, 99);
  s.setValue(8);
  s.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
  QStyleOptionSpinBox o;
  o.initFrom(&s);
  o.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField;
  o.frame = true;
  o.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  const QRect up = s.style()->subControlRect(QStyle::CC_SpinBox, &o, QStyle::SC_SpinBoxUp, &s);
  const QRect down = s.style()->subControlRect(QStyle::CC_SpinBox, &o, QStyle::SC_SpinBoxDown, &s);
  EXPECT_GE(up.width(), 15);
  EXPECT_GE(down.width(), 15);
  EXPECT_GE(up.height(), s.height() / 2 - 2);
  EXPECT_GE(down.height(), s.height() / 2 - 2);
  const QImage shown = s.grab().toImage();
  for (const QRect& r : {up, down}) {
    int ink = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) ink += qGray(shown.pixel(x, y)) < 110;
    EXPECT_GE(ink, 4) << "no arrow drawn";
  }
  shown.scaled(shown.size() * 4).save(QString::fromStdString(ScreenshotFolder() + "spinbox.png"));
}

// Every glyph draws a picture of its own; the sheet of all of them goes to the screenshots.
TEST(GlyphsTest, EveryGlyphIsDrawnAndDiffersFromTheOthers) {
  constexpr int kCount = int(TGlyph::Apply) + 1;
  std::vector<QImage> Drawn;
  QImage Sheet(kCount * 52, 52, QImage::Format_ARGB32);
  Sheet.fill(QColor(0xdd, 0xe3, 0xea));
  QPainter P(&Sheet);
  for (int g = 0; g < kCount; ++g) {
    const QImage Img = GlyphImage(TGlyph(g), 48);
    int Inked = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) Inked += qAlpha(Img.pixel(x, y)) > 128;
    EXPECT_GT(Inked, 48 * 48 / 20) << "glyph " << g;  // a shape, not a speck
    for (size_t k = 0; k < Drawn.size(); ++k) EXPECT_NE(Img, Drawn[k]) << "glyphs " << k << " and " << g;
    Drawn.push_back(Img);
    P.drawImage(g * 52 + 2, 2, Img);
    EXPECT_EQ(GlyphIcon(TGlyph(g)).availableSizes().size(), 5u);
  }
  P.end();
  Sheet.save(QString::fromStdString(ScreenshotFolder() + "glyphs.png"));
}

}  // namespace
