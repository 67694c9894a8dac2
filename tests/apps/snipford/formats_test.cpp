// Pictures of every pixel format the open dialog's files may hold, opened, cut, painted back with the
// restore brush and saved through the cutting window: the saved file and the view show the cut-out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "apps/app_test_util.h"
#include "apps/snipford/autocutting.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/ControlPeer.h"

namespace {

namespace fs = std::filesystem;

// A subject rectangle on a plain background.
constexpr int kW = 160, kH = 120;
constexpr QRect kSubject(50, 35, 60, 50);

struct FormatCase {
  const char* Name;
  // A PNG written by Qt in this format, or (Format_Invalid) a TIFF written by the program's own writer in
  // the pixel format Loaded: Qt's PNG reader and writer have no 16-bit grey, 48-bit or 1-bit pixels.
  QImage::Format Format;
  QRgb Background, Subject;  // grey formats: equal channels
  // The chroma key tells colours apart by their chroma: in a picture without colour every pixel has the
  // key's, so a click removes the subject too (the restore brush brings it back).
  bool Chromatic;
  TIEPixelFormat Loaded;  // what the file holds
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.Name; }

QImage Picture(const FormatCase& c) {
  QImage img(kW, kH, QImage::Format_ARGB32);
  img.fill(c.Background);
  for (int y = kSubject.top(); y <= kSubject.bottom(); ++y)
    for (int x = kSubject.left(); x <= kSubject.right(); ++x) img.setPixel(x, y, c.Subject);
  return img;
}

// Writes the case's file and answers its name.
std::string WriteCase(const FormatCase& c, const fs::path& Folder) {
  const QImage img = Picture(c);
  if (c.Format != QImage::Format_Invalid) {
    const std::string name = (Folder / "picture.png").string();
    const QImage out = c.Format == QImage::Format_Indexed8 ? img.convertToFormat(c.Format, {c.Background, c.Subject})
                                                           : img.convertToFormat(c.Format);
    EXPECT_TRUE(out.save(QString::fromStdString(name)));
    return name;
  }
  const std::string name = (Folder / "picture.tif").string();
  TIEBitmap b;
  b.Allocate(kW, kH, ie24RGB);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const QRgb p = img.pixel(x, y);
      b.SetPixels_ie24RGB(x, y, TRGB{uint8_t(qBlue(p)), uint8_t(qGreen(p)), uint8_t(qRed(p))});
    }
  b.SetDefaultDitherMethod(ieThreshold);
  b.SetPixelFormat(c.Loaded);
  TDuvarEzIO io(&b);
  EXPECT_TRUE(io.SaveToFile(name));
  return name;
}

class SnipfordFormatsTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  void SetUp() override { CollectMessages(Messages); }
  void TearDown() override {
    Form.reset();
    MessageBoxHook = nullptr;
  }
  TDuvarEzView* View() { return Form->DuvarEzView1.get(); }
  TIEBitmap* Layer0() { return View()->Layers(0)->Bitmap(); }
  QWidget* ViewWidget() { return IEControlWidget(View()); }
  QPoint At(int32_t x, int32_t y) { return QPoint(View()->XBmp2Scr(x), View()->YBmp2Scr(y)); }
  uint8_t Alpha(int32_t x, int32_t y) { return Layer0()->HasAlphaChannel() ? Layer0()->GetAlpha(x, y) : 255; }
  static bool WaitFor(const std::function<bool()>& Pred, int Ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QTest::qWait(5);
    }
    return true;
  }

  apptest::ProgramFolder Program;
  std::vector<std::string> Messages;
  std::unique_ptr<TfrmAutoCutting> Form;
};

TEST_P(SnipfordFormatsTest, OpenCutRestoreAndSave) {
  const FormatCase& c = GetParam();
  const std::string in = WriteCase(c, Program.Path()), out = (Program / "cut.png").string();
  const QImage source = Picture(c);
  {
    TIEBitmap read;
    TDuvarEzIO io(&read);
    io.SetNativePixelFormat(true);
    ASSERT_TRUE(io.LoadFromFile(in));
    ASSERT_EQ(int(read.PixelFormat()), int(c.Loaded));
  }
  Form = std::make_unique<TfrmAutoCutting>();
  Form->resize(1000, 760);
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));

  // Open through the dialog.
  AnswerFileDialog("OpenDuvarEzDialog", QString::fromStdString(in));
  QTest::mouseClick(Form->SpeedButton7, Qt::LeftButton);
  ASSERT_EQ(Layer0()->Width(), kW);
  EXPECT_TRUE(Messages.empty()) << Messages.front();

  // Cut: "Auto Cutting Mode" and a click on the background.
  Form->rgModes->Button(0)->click();
  ASSERT_EQ(Form->rgModes->ItemIndex(), 0);
  QTest::mouseClick(ViewWidget(), Qt::LeftButton, {}, At(5, 5));
  ASSERT_TRUE(WaitFor([this] { return !Form->tmrUpdateChromaKey->Enabled(); }));
  EXPECT_EQ(Alpha(5, 100), 0);
  if (c.Chromatic) {
    EXPECT_EQ(Alpha(kSubject.center().x(), kSubject.center().y()), 255);
  }

  // Restore along row 12 of the cut background.
  QTest::mouseClick(Form->TBPaint, Qt::LeftButton);
  Form->tbRadius->setValue(6);
  constexpr int32_t kRow = 12, kFrom = 20, kTo = 140;
  QTest::mousePress(ViewWidget(), Qt::LeftButton, {}, At(kFrom, kRow));
  ASSERT_TRUE(WaitFor([this] { return Form->PEM1->IsRunning(); }));
  for (int32_t x = kFrom; x <= kTo; x += 3) {
    QTest::mouseMove(ViewWidget(), At(x, kRow));
    QTest::qWait(4);
  }
  QTest::qWait(80);
  QTest::mouseRelease(ViewWidget(), Qt::LeftButton, {}, At(kTo, kRow));
  ASSERT_TRUE(WaitFor([this] { return !Form->PEM1->IsRunning() && !Form->PEM1->Engine()->IsRunningNow(); }));
  EXPECT_TRUE(Messages.empty()) << Messages.front();
  for (int32_t x = kFrom + 5; x <= kTo - 10; x += 10) EXPECT_EQ(Alpha(x, kRow), 255) << "x = " << x;

  // The view shows the restored row as loaded and the checkerboard where the background was cut.
  const QImage shown = ViewWidget()->grab().toImage();
  const QPoint restored = At(80, kRow) + QPoint(2, 2), cut = At(5, 100) + QPoint(2, 2);
  EXPECT_EQ(shown.pixel(restored) & 0xFFFFFF, source.pixel(80, kRow) & 0xFFFFFF);
  for (const QPoint p : {cut, At(140, 100) + QPoint(2, 2)}) {
    const QRgb v = shown.pixel(p);
    EXPECT_TRUE(qRed(v) == qGreen(v) && qGreen(v) == qBlue(v) && qRed(v) >= 0xC8) << std::hex << v;
  }

  // Save as PNG and read it back with another reader.
  AnswerFileDialog("SaveDuvarEzDialog", QString::fromStdString(out));
  QTest::mouseClick(Form->SpeedButton1, Qt::LeftButton);
  ASSERT_TRUE(fs::exists(out));
  const QImage saved = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(saved.size(), QSize(kW, kH));
  const QRgb bg = source.pixel(0, 0), subject = source.pixel(kSubject.center());
  EXPECT_EQ(qAlpha(saved.pixel(5, 100)), 0);
  if (c.Chromatic) {
    EXPECT_EQ(saved.pixel(kSubject.center()), subject);
  }
  for (int32_t x = kFrom + 5; x <= kTo - 10; x += 10) EXPECT_EQ(saved.pixel(x, kRow), bg) << "x = " << x;
  EXPECT_TRUE(Messages.empty()) << Messages.front();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SnipfordFormatsTest,
    ::testing::Values(FormatCase{"Grey8", QImage::Format_Grayscale8, qRgb(200, 200, 200), qRgb(40, 40, 40), false, ie8g},
                      FormatCase{"Palette", QImage::Format_Indexed8, qRgb(30, 190, 40), qRgb(200, 60, 50), true, ie8p},
                      FormatCase{"Grey16", QImage::Format_Invalid, qRgb(200, 200, 200), qRgb(40, 40, 40), false, ie16g},
                      FormatCase{"Rgb48", QImage::Format_Invalid, qRgb(30, 190, 40), qRgb(200, 60, 50), true, ie48RGB},
                      FormatCase{"Mono", QImage::Format_Invalid, qRgb(255, 255, 255), qRgb(0, 0, 0), false, ie1g},
                      FormatCase{"Rgba", QImage::Format_ARGB32, qRgb(30, 190, 40), qRgb(200, 60, 50), true, ie24RGB}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
