// Shared by the program windows' look tests: the programs' own style applied for one test, and a walk over
// a window's visible controls that lists every caption its control cannot show whole.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QTextDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "apps/app_test_util.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/ExPanel.h"
#include "platform/ui/Style.h"

namespace looktest {

// The style sheet the programs start with, read from the built program's folder; the default look again
// when the scope ends.
class TProgramStyle {
 public:
  explicit TProgramStyle(const std::string& ProgramDir) {
    SetProgramFolder(ProgramDir);
    Applied = TrySetStyle("Aqua Light Slate");
    SetProgramFolder("");
  }
  ~TProgramStyle() {
    qApp->setStyleSheet(QString());
    QIcon::setThemeSearchPaths(Paths);
    QIcon::setThemeName(Theme);
  }
  // The start-up may choose an icon theme; it is the platform's again afterwards.
  QString Theme = QIcon::themeName();
  QStringList Paths = QIcon::themeSearchPaths();
  bool Applied = false;
};

// The caption as it is drawn: without the mnemonic marks.
inline QString Shown(QString Text) {
  Text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  Text.remove(QLatin1Char('&'));
  Text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return Text;
}

inline std::string Describe(const QWidget* W, const QString& Text, const std::string& Why) {
  return W->metaObject()->className() + std::string(" '") + W->objectName().toStdString() + "' \"" +
         Text.toStdString() + "\": " + Why;
}

// Width a tool button keeps for its content: the style's margins, border and padding taken off.
inline int ToolButtonContentWidth(QToolButton* B) {
  QStyleOptionToolButton Opt;
  Opt.initFrom(B);
  Opt.toolButtonStyle = B->toolButtonStyle();
  Opt.text = B->text();
  Opt.icon = B->icon();
  Opt.iconSize = B->iconSize();
  Opt.features = QStyleOptionToolButton::None;
  const QSize Frame = B->style()->sizeFromContents(QStyle::CT_ToolButton, &Opt, QSize(0, 0), B);
  return B->width() - Frame.width();
}

// A tool button passes with an arrow, or with a glyph and a tooltip when it shows no caption; else when
// its caption (with the glyph beside it) fits its content. A push button, check box or radio button passes when its caption
// fits the style's content rectangle; a label when its text fits its contents rectangle.
inline void CheckControl(QWidget* W, std::vector<std::string>& Problems) {
  if (auto* Tb = qobject_cast<QToolButton*>(W)) {
    const QString Text = Shown(Tb->text());
    if (Tb->arrowType() != Qt::NoArrow) return;  // the style draws the arrow
    const bool Glyph = !Tb->icon().isNull();
    if (Glyph && Tb->toolTip().isEmpty()) return Problems.push_back(Describe(W, Text, "glyph without a tooltip"));
    if (Glyph && Tb->iconSize().width() > ToolButtonContentWidth(Tb))
      return Problems.push_back(Describe(W, Text, "glyph wider than the button: " + std::to_string(Tb->width()) + " wide, " + std::to_string(ToolButtonContentWidth(Tb)) + " for the glyph"));
    // Without a glyph the caption is shown whatever the button's style.
    const Qt::ToolButtonStyle Kind = Glyph ? Tb->toolButtonStyle() : Qt::ToolButtonTextOnly;
    if (Kind == Qt::ToolButtonIconOnly) return;
    if (Text.isEmpty()) return Problems.push_back(Describe(W, Text, "neither glyph nor caption"));
    int Need = Tb->fontMetrics().horizontalAdvance(Text);
    if (Kind == Qt::ToolButtonTextBesideIcon) Need += Tb->iconSize().width() + 4;
    const int Have = ToolButtonContentWidth(Tb);
    if (Need > Have)
      Problems.push_back(Describe(W, Text, "needs " + std::to_string(Need) + " px, has " + std::to_string(Have)));
    return;
  }
  if (auto* B = qobject_cast<QAbstractButton*>(W)) {
    const QString Text = Shown(B->text());
    if (Text.trimmed().isEmpty()) return;
    QStyleOptionButton Opt;
    Opt.initFrom(B);
    Opt.text = B->text();
    Opt.icon = B->icon();
    Opt.iconSize = B->iconSize();
    QStyle::SubElement Element = QStyle::SE_PushButtonContents;
    if (qobject_cast<QCheckBox*>(B)) Element = QStyle::SE_CheckBoxContents;
    if (qobject_cast<QRadioButton*>(B)) Element = QStyle::SE_RadioButtonContents;
    const QRect Content = B->style()->subElementRect(Element, &Opt, B);
    int Need = B->fontMetrics().horizontalAdvance(Text);
    if (!B->icon().isNull()) Need += B->iconSize().width() + 4;
    if (Need > Content.width())
      Problems.push_back(
          Describe(W, Text, "needs " + std::to_string(Need) + " px, has " + std::to_string(Content.width())));
    return;
  }
  if (auto* L = qobject_cast<QLabel*>(W)) {
    QString Text = L->text();
    if (Text.trimmed().isEmpty() || !L->pixmap().isNull()) return;
    if (Qt::mightBeRichText(Text)) {
      QTextDocument Doc;
      Doc.setHtml(Text);
      Text = Doc.toPlainText();
    }
    Text = Shown(Text);
    const QRect Content = L->contentsRect().adjusted(L->margin(), L->margin(), -L->margin(), -L->margin());
    if (L->wordWrap()) {
      const QRect Need = L->fontMetrics().boundingRect(Content, int(Qt::TextWordWrap), Text);
      if (Need.height() > Content.height()) Problems.push_back(Describe(W, Text, "wrapped text taller than the label"));
      return;
    }
    const int Need = L->fontMetrics().horizontalAdvance(Text);
    if (Need > Content.width())
      Problems.push_back(
          Describe(W, Text, "needs " + std::to_string(Need) + " px, has " + std::to_string(Content.width())));
  }
}

// True when W lies whole inside every parent up to Window (a scrolled area may hold more than it shows).
inline bool ShownWhole(QWidget* W, QWidget* Window) {
  QRect R = W->rect();
  for (QWidget* C = W; C != Window && C->parentWidget(); C = C->parentWidget()) {
    QWidget* P = C->parentWidget();
    if (qobject_cast<QAbstractScrollArea*>(P->parentWidget())) return true;
    R.translate(C->pos());
    if (!P->rect().contains(R)) return false;
  }
  return true;
}

// Every caption of the window's visible controls that its control does not show whole.
inline std::vector<std::string> CaptionsThatDoNotFit(QWidget* Window) {
  std::vector<std::string> Problems;
  for (QWidget* W : Window->findChildren<QWidget*>()) {
    if (!W->isVisibleTo(Window) || W->width() <= 0 || W->height() <= 0) continue;
    if (!qobject_cast<QAbstractButton*>(W) && !qobject_cast<QLabel*>(W)) continue;
    // Controls that belong to composite widgets (spin box arrows, tab bar scrollers, dialogs' internals).
    if (W->objectName().startsWith(QStringLiteral("qt_"))) continue;
    CheckControl(W, Problems);
    if (!ShownWhole(W, Window)) Problems.push_back(Describe(W, qobject_cast<QAbstractButton*>(W)
                                                                   ? static_cast<QAbstractButton*>(W)->text()
                                                                   : static_cast<QLabel*>(W)->text(),
                                                           "cut off by its panel"));
  }
  return Problems;
}

inline std::string Joined(const std::vector<std::string>& Lines) {
  std::string Out;
  for (const std::string& l : Lines) Out += "\n  " + l;
  return Out;
}

inline void SaveShot(QWidget* W, const std::string& Name) {
  W->grab().save(QString::fromStdString(ScreenshotFolder() + Name));
}

struct LookCase {
  const char* Name;
  int W, H;
};

// A program's main window of type TForm, started in its own program folder over a handed-over photograph,
// shown at the case's size: its screenshot is kept, it keeps the size and every caption fits.
template <typename TForm>
class TLookTest : public ::testing::TestWithParam<LookCase> {
 protected:
  explicit TLookTest(const char* Program)
      : Program(Program), Style(std::string(IE_BUILD_DIR "/apps/") + Program + "/") {}
  void SetUp() override {
    if (!QFile::exists(QStringLiteral(IE_PHOTOS_DIR "/coffee.png"))) GTEST_SKIP() << "no test photographs";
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
  void ShowAndCheckCaptions() {
    Form = std::make_unique<TForm>();
    Form->resize(GetParam().W, GetParam().H);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    QTest::qWait(20);
    SaveShot(Form.get(), std::string(Program) + "_look_" + GetParam().Name + ".png");
    EXPECT_EQ(Form->size(), QSize(GetParam().W, GetParam().H)) << Form->width() << " x " << Form->height();
    const std::vector<std::string> Bad = CaptionsThatDoNotFit(Form.get());
    EXPECT_TRUE(Bad.empty()) << Joined(Bad);
  }
  // Closes every roll-up panel that shows, the innermost first: at each depth the buttons the panels leave
  // in their places show their captions whole. The window is kept with all closed.
  void CloseEveryPanelAndCheckCaptions() {
    auto Depth = [this](QWidget* W) {
      int d = 0;
      for (; W && W != Form.get(); W = W->parentWidget()) ++d;
      return d;
    };
    QList<TscExPanel*> Panels = Form->template findChildren<TscExPanel*>();
    std::stable_sort(Panels.begin(), Panels.end(), [&](QWidget* a, QWidget* b) { return Depth(a) > Depth(b); });
    for (qsizetype i = 0; i < Panels.size(); ++i) {
      if (Panels[i]->isVisible()) QTest::mouseClick(Panels[i]->CloseButton(), Qt::LeftButton);
      if (i + 1 < Panels.size() && Depth(Panels[i + 1]) == Depth(Panels[i])) continue;
      QCoreApplication::processEvents();
      const std::vector<std::string> Bad = CaptionsThatDoNotFit(Form.get());
      EXPECT_TRUE(Bad.empty()) << "depth " << Depth(Panels[i]) << Joined(Bad);
    }
    for (TscExPanel* P : Panels) EXPECT_FALSE(P->isVisible()) << P->objectName().toStdString();
    SaveShot(Form.get(), std::string(Program) + "_look_" + GetParam().Name + "_panels_closed.png");
  }
  const char* Program;
  TProgramStyle Style;
  QTemporaryDir Dir;
  std::vector<std::string> Messages;
  std::unique_ptr<TForm> Form;
};

}  // namespace looktest
