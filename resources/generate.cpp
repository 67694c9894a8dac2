// Writes a program's resources into a folder: the style sheet, the splash picture, for the correction
// program a few curves presets and for the effects program its effect library. Everything is computed
// from fixed formulas, so two runs give the same bytes and tests can pin pixels.
#include <QImage>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "apps/tonevale/core/curvesdata.h"
#include "resources/effectlibrary.h"

namespace {

// The raw string ends at the first closing parenthesis directly followed by a double quote, so no
// rule may contain that pair. main writes the text out unchanged.
const char* kStyle = R"(/* Aqua Light Slate */
QWidget { background-color: #dde3ea; color: #1e2a36; selection-background-color: #6f8fb3; selection-color: #ffffff; }
QPushButton, QToolButton { background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f3f6f9, stop:1 #c9d3de);
  border: 1px solid #8a9bb0; border-radius: 3px; padding: 3px 8px; }
QToolButton[toolButtonStyle="0"] { padding: 3px; }
QPushButton:hover, QToolButton:hover { background-color: #e6eef7; border-color: #5d7fa6; }
QPushButton:pressed, QToolButton:pressed, QToolButton:checked { background-color: #b5c4d6; }
QPushButton:disabled, QToolButton:disabled { color: #8c96a1; }
QLineEdit, QSpinBox, QComboBox, QListView, QListWidget { background-color: #ffffff; border: 1px solid #8a9bb0; border-radius: 2px; }
QSpinBox { padding-right: 18px; min-height: 20px; }
QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 17px; }
QSpinBox::up-button { subcontrol-position: top right; }
QSpinBox::down-button { subcontrol-position: bottom right; }
QTabWidget::pane { border: 1px solid #8a9bb0; }
QTabBar::tab { background: #c9d3de; padding: 4px 10px; border: 1px solid #8a9bb0; }
QTabBar::tab:selected { background: #f3f6f9; }
QSlider::groove:horizontal { height: 4px; background: #9fb0c4; border-radius: 2px; }
QSlider::handle:horizontal { width: 12px; margin: -5px 0; background: #5d7fa6; border-radius: 6px; }
QGroupBox { border: 1px solid #8a9bb0; border-radius: 3px; margin-top: 8px; }
QGroupBox::title { subcontrol-origin: margin; left: 6px; }
#scExPanelHeader { background-color: #8fa5bf; color: #ffffff; }
)";

// Hue counts in turns of the colour circle, so 0.0 and 1.0 give the same accent.
struct Splash {
  int W, H;
  double Hue;  // turns the accent per program
};

// A name that matches neither test falls through to the last size, with hue 0.
Splash SplashOf(const std::string& Program) {
  if (Program == "mixhaven") return {646, 333, 0.35};
  if (Program == "snipford") return {644, 324, 0.7};
  return {645, 325, 0.0};
}

// Clamps before rounding, because a value outside 0..255 would wrap in the cast: 300 gives 255,
// -12 gives 0 and 127.5 gives 128.
uint8_t Byte(double v) { return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// A slate gradient with soft light rings and a band of the program's accent colour.
QImage SplashPicture(const Splash& S) {
  // Format_RGB32 keeps one 32-bit QRgb per pixel, which is what permits the scanLine cast below.
  // The memory starts uninitialised, so the loops must assign each pixel.
  QImage Img(S.W, S.H, QImage::Format_RGB32);
  // The rings' centre lies right of and above the middle: 464.4, 123.5 in a 645 x 325 picture.
  const double cx = S.W * 0.72, cy = S.H * 0.38;
  for (int y = 0; y < S.H; ++y) {
    QRgb* Row = reinterpret_cast<QRgb*>(Img.scanLine(y));
    for (int x = 0; x < S.W; ++x) {
      const double t = double(y) / S.H;
      const double d = std::hypot(x - cx, y - cy);
      // Swings between 0 and 1 with a ring about every 56.5 pixels (2 * pi * 9); Glow, down to 1/e
      // at 160 pixels, fades the rings outwards.
      const double Ring = 0.5 + 0.5 * std::cos(d / 9.0);
      const double Glow = std::exp(-d / 160.0);
      // The gradient alone takes red from 88 in the top row towards 48 at the bottom; the rings
      // add at most 90.
      double r = 48 + 40 * (1 - t) + 90 * Glow * Ring;
      double g = 62 + 46 * (1 - t) + 100 * Glow * Ring;
      double b = 82 + 60 * (1 - t) + 110 * Glow * Ring;
      // A bell curve over the rows, centred at 78% of the height: 1 at the centre, about 0.37 ten
      // rows away.
      const double Band = std::exp(-std::pow((y - S.H * 0.78) / 10.0, 2));
      // The cosines lie a third of a turn apart and sum to zero, so before clamping the band
      // shifts the colour but not r + g + b. Hue 0 adds 120 to red and takes 60 from green and
      // from blue at the band's centre.
      r += Band * 120 * std::cos(2 * M_PI * S.Hue);
      g += Band * 120 * std::cos(2 * M_PI * (S.Hue + 1.0 / 3));
      b += Band * 120 * std::cos(2 * M_PI * (S.Hue + 2.0 / 3));
      Row[x] = qRgb(Byte(r), Byte(g), Byte(b));
    }
  }
  return Img;
}

// Passes each text through SetCurve before saving, so a malformed literal ends the run with an
// exception that main reports.
void WritePresets(const std::string& Folder) {
  std::filesystem::create_directories(Folder);
  // The numbers read as pairs: Brighten takes 128 to 160. Warm and Cool join four lists with bars,
  // and their second and fourth lists move 128 in opposite directions.
  const struct {
    const char* Name;
    const char* Curve;
  } Presets[] = {
      {"Brighten", "0,0,128,160,255,255"},
      {"Darken", "0,0,128,96,255,255"},
      {"More Contrast", "0,0,64,48,192,208,255,255"},
      {"Less Contrast", "0,16,128,128,255,240"},
      {"Warm", "0,0,255,255|0,0,128,140,255,255|0,0,255,255|0,0,128,116,255,255"},
      {"Cool", "0,0,255,255|0,0,128,116,255,255|0,0,255,255|0,0,128,140,255,255"},
  };
  for (const auto& P : Presets) {
    // Declared inside the loop so that no points of the preceding preset can carry over.
    TCurvesState S;
    if (!SetCurve(P.Curve, S)) throw std::runtime_error(std::string("bad preset ") + P.Name);
    SaveCurvePreset(Folder, P.Name, S);
  }
}

}  // namespace

// Returns 2 for a wrong argument count, 1 when a step throws and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ie_resgen tonevale|mixhaven|snipford <folder>\n");
    return 2;
  }
  const std::string Program = argv[1];
  // Paths below are built by plain concatenation, and WriteEffectLibrary requires the closing
  // slash.
  const std::string Out = std::string(argv[2]) + "/";
  try {
    std::filesystem::create_directories(Out);
    // Binary mode keeps the line ends as they stand on every platform; the temporary stream closes
    // at the end of the statement.
    std::ofstream(Out + "AquaLightSlate.qss", std::ios::binary) << kStyle;
    // QImage::save returns false instead of throwing, so the result is turned into an exception to
    // reach the handler below.
    if (!SplashPicture(SplashOf(Program)).save(QString::fromStdString(Out + "Splash.png"), "PNG"))
      throw std::runtime_error("cannot write the splash picture");
    if (Program == "tonevale") WritePresets(Out + "Curves/");
    if (Program == "mixhaven") WriteEffectLibrary(Out);
    // Snipford's about box shows the same kind of picture at its own size.
    if (Program == "snipford" &&
        !SplashPicture(Splash{646, 367, 0.55}).save(QString::fromStdString(Out + "About.png"), "PNG"))
      throw std::runtime_error("cannot write the about picture");
  } catch (const std::exception& E) {
    std::fprintf(stderr, "ie_resgen: %s\n", E.what());
    return 1;
  }
  return 0;
}
