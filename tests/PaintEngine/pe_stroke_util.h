#pragma once
// A shown form with an editing view holding a small ie24RGB picture with an opaque alpha channel, and a
// paint manager bound to it; strokes are driven with real Qt mouse events, as a user paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PaintEngine/pe_manager.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/core/Strings.h"
#include "platform/system/Application.h"
#include "platform/system/Desktop.h"
#include "platform/ui/ControlPeer.h"

namespace petest {

class StrokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Messages.clear();
    MessageBoxHook = [this](const String& Text, const String&, uint32_t) {
      Messages.push_back(StringToUTF8(Text));
      return IDOK;
    };
    Form = std::make_unique<TForm>();
    Form->SetBounds(0, 0, 300, 300);
    View = new TDuvarEzView(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 300, 300);
    Form->Show();
    Widget = IEControlWidget(View);
    ASSERT_NE(Widget, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(IEControlWidget(Form.get())));
    LoadPicture(100, 80);
    PEM = std::make_unique<TDuvarEzPaintEngineManager>();
    PEM->Params_Paint()->SetSessionMode(sm_IgnoreSessionMemory);
    PEM->Params_Paint()->SetFeather(0);
    PEM->Params_Paint()->SetRadius(3);
    PEM->Params_Paint()->Step = 1;
  }
  void TearDown() override {
    PEM.reset();
    Form.reset();
    MessageBoxHook = nullptr;
  }

  void LoadPicture(int32_t W, int32_t H) {
    TIEBitmap* b = View->IEBitmap();
    b->Allocate(W, H, ie24RGB);
    b->Fill(TRGBA{40, 80, 120, 255});
    b->AlphaChannel()->Fill(255.0);
    View->Update();
  }
  // Screen point of a bitmap pixel.
  QPoint At(int32_t x, int32_t y) { return QPoint(View->XBmp2Scr(x), View->YBmp2Scr(y)); }
  void Press(QPoint p) { QTest::mousePress(Widget, Qt::LeftButton, {}, p); }
  void Move(QPoint p) { QTest::mouseMove(Widget, p); }
  void Release(QPoint p) { QTest::mouseRelease(Widget, Qt::LeftButton, {}, p); }
  // Runs events until Pred holds or the time is up.
  bool WaitFor(const std::function<bool()>& Pred, int Ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QTest::qWait(2);
    }
    return true;
  }
  bool WaitRunning() { return WaitFor([this] { return PEM->IsRunning(); }); }
  bool WaitStopped() { return WaitFor([this] { return !PEM->IsRunning() && !PEM->Engine()->IsRunningNow(); }); }
  // Press at a pixel, start painting, let the first pass paint, release and wait for the end.
  void Dab(int32_t x, int32_t y) {
    Press(At(x, y));
    PEM->StartPainting();
    ASSERT_TRUE(WaitRunning());
    Release(At(x, y));
    ASSERT_TRUE(WaitStopped());
  }
  uint8_t Alpha(int32_t x, int32_t y) {
    return static_cast<uint8_t*>(View->IEBitmap()->AlphaChannel()->GetScanLine(y))[x];
  }
  int32_t CountAlphaBelow(uint8_t v) {
    int32_t n = 0;
    TIEBitmap* b = View->IEBitmap();
    for (int32_t y = 0; y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x) n += Alpha(x, y) < v;
    return n;
  }

  std::vector<std::string> Messages;
  std::unique_ptr<TForm> Form;
  TDuvarEzView* View = nullptr;
  TControlWidget* Widget = nullptr;
  std::unique_ptr<TDuvarEzPaintEngineManager> PEM;
};

}  // namespace petest
