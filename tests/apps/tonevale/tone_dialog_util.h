#pragma once
// Shared fixtures of the tone dialog tests: a temporary program folder, captured message boxes,
// small pictures, mouse events with explicit buttons and a way to act inside a modal dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dialog_test_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"

namespace tonetest {

namespace fs = std::filesystem;

// A fresh program folder for the test's lifetime.
struct TempProgramFolder {
  fs::path Path;
  TempProgramFolder() {
    char tmpl[] = "/tmp/tonevale_dialogsXXXXXX";
    Path = mkdtemp(tmpl);
    SetProgramFolder(Path.string() + "/");
  }
  ~TempProgramFolder() {
    SetProgramFolder("");
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
  std::string Curves() const { return Path.string() + "/Curves/"; }
};

// Message boxes answer OK and are recorded.
struct CapturedMessages {
  std::vector<std::string> Texts;
  CapturedMessages() {
    MessageBoxHook = [this](const String& Text, const String&, uint32_t) {
      Texts.push_back(StringToUTF8(Text));
      return IDOK;
    };
  }
  ~CapturedMessages() { MessageBoxHook = nullptr; }
};

// A 24-bit picture whose pixel (x, y) is red 4x, green 4y, blue 4(x + y) / 2 (values < 256).
inline void FillGradient(TIEBitmap& B, int W = 64, int H = 48) {
  B.Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    auto* p = static_cast<uint8_t*>(B.GetScanLine(y));
    for (int x = 0; x < W; ++x, p += 3) {
      p[2] = uint8_t(4 * x);
      p[1] = uint8_t(4 * y);
      p[0] = uint8_t(2 * (x + y));
    }
  }
}

// The bytes blue, green, red of pixel (x, y).
inline std::vector<uint8_t> Pixel(TIEBitmap& B, int x, int y) {
  const auto* p = static_cast<const uint8_t*>(B.GetScanLine(y)) + 3 * x;
  return {p[0], p[1], p[2]};
}

inline bool SamePixels(TIEBitmap& A, TIEBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat()) return false;
  const size_t Row = size_t(A.Width()) * 3;
  for (int y = 0; y < A.Height(); ++y)
    if (std::memcmp(A.GetScanLine(y), B.GetScanLine(y), Row) != 0) return false;
  return true;
}

inline void SendMouse(QWidget* W, QEvent::Type Type, QPoint P, Qt::MouseButton Button, Qt::MouseButtons Buttons) {
  QMouseEvent e(Type, QPointF(P), W->mapToGlobal(QPointF(P)), Button, Buttons, Qt::NoModifier);
  QApplication::sendEvent(W, &e);
}
inline void Press(QWidget* W, QPoint P, Qt::MouseButton B = Qt::LeftButton) {
  SendMouse(W, QEvent::MouseButtonPress, P, B, B);
}
inline void MoveHeld(QWidget* W, QPoint P, Qt::MouseButtons B = Qt::LeftButton) {
  SendMouse(W, QEvent::MouseMove, P, Qt::NoButton, B);
}
inline void Release(QWidget* W, QPoint P, Qt::MouseButton B = Qt::LeftButton) {
  SendMouse(W, QEvent::MouseButtonRelease, P, B, Qt::NoButton);
}

// Runs Action on the next modal dialog of type T once it is shown (through the dialog watch: a dialog
// that never comes fails the test, as does one nobody expected).
template <typename T>
void WhenModal(std::function<void(T*)> Action) {
  dialogtest::ExpectDialog<T>({}, std::move(Action));
}

inline void SaveScreenshot(QWidget* W, const std::string& Name) {
  fs::create_directories(IE_BUILD_DIR "/screenshots");
  W->grab().save(QString::fromStdString(std::string(IE_BUILD_DIR "/screenshots/") + Name));
}

}  // namespace tonetest
