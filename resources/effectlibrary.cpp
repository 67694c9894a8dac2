// The effect library of the effects program, drawn from formulas and hashed noise with fixed seeds, so
// two runs write the same bytes. Each gallery's pictures suit its blend operation: bright light leaks
// for multiply, colour sparks on black for screen, gray-centred strokes and weaves for the light and
// fader modes, wood grain, tone ramps and hue fields for the colour modes.
#include "resources/effectlibrary.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace {

struct TRgbF {
  double r, g, b;
};

uint8_t Byte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); }

// An integer hash of a lattice point and a seed, as a value in [0, 1).
double Hash(int32_t x, int32_t y, uint32_t Seed) {
  uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ Seed * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return double(h) / 4294967296.0;
}

// Smooth value noise in [0, 1) with lattice spacing Cell pixels.
double Noise(double x, double y, double Cell, uint32_t Seed) {
  const double fx = x / Cell, fy = y / Cell;
  const double x0 = std::floor(fx), y0 = std::floor(fy);
  const double tx = fx - x0, ty = fy - y0;
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const int32_t ix = int32_t(x0), iy = int32_t(y0);
  const double a = Hash(ix, iy, Seed), b = Hash(ix + 1, iy, Seed);
  const double c = Hash(ix, iy + 1, Seed), d = Hash(ix + 1, iy + 1, Seed);
  return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Four octaves of value noise, in [0, 1).
double Fbm(double x, double y, double Cell, uint32_t Seed) {
  double sum = 0, amp = 0.5, norm = 0;
  for (int o = 0; o < 4; ++o) {
    sum += amp * Noise(x, y, Cell, Seed + uint32_t(o) * 101u);
    norm += amp;
    amp *= 0.5;
    Cell *= 0.5;
  }
  return sum / norm;
}

TRgbF Hsv(double h, double s, double v) {
  h = h - std::floor(h);
  const double c = v * s, hp = h * 6, xx = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1)), m = v - c;
  double r = 0, g = 0, b = 0;
  switch (int(hp) % 6) {
    case 0: r = c, g = xx; break;
    case 1: r = xx, g = c; break;
    case 2: g = c, b = xx; break;
    case 3: g = xx, b = c; break;
    case 4: r = xx, b = c; break;
    default: r = c, b = xx; break;
  }
  return {255 * (r + m), 255 * (g + m), 255 * (b + m)};
}

TRgbF Mix(TRgbF a, TRgbF b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

using TPixelFn = std::function<TRgbF(double x, double y)>;

// One effect image of a gallery: variant k (0..2) of its style.
TPixelFn Style(int Gallery, int k) {
  const double W = EffectWidth, H = EffectHeight;
  const uint32_t seed = uint32_t(1000 + Gallery * 10 + k);
  switch (Gallery) {
    case 0:  // light leaks: near white, warm glows from one edge
      return [=](double x, double y) -> TRgbF {
        const double ex = k == 1 ? W - x : x, ey = k == 2 ? H - y : y;
        const double glow = std::exp(-(ex / W) * 3.0) * (0.6 + 0.4 * Fbm(x, y, 160, seed));
        const TRgbF warm = Hsv(0.02 + 0.06 * k, 0.8, 1.0);
        return Mix({252, 250, 246}, warm, std::clamp(glow + 0.25 * std::exp(-ey / H * 4), 0.0, 1.0));
      };
    case 1:  // colour sparks and blobs on black
      return [=](double x, double y) -> TRgbF {
        const double n = Fbm(x, y, 48, seed);
        const double spark = std::pow(std::clamp((n - 0.45) * 3.2, 0.0, 1.0), 2.0);
        const TRgbF c = Hsv(Noise(x, y, 220, seed + 7) + 0.33 * k, 0.85, 1.0);
        return {c.r * spark, c.g * spark, c.b * spark};
      };
    case 2:  // brush strokes around mid gray
      return [=](double x, double y) -> TRgbF {
        const double a = 0.4 + 0.5 * k;
        const double u = x * std::cos(a) + y * std::sin(a), v = -x * std::sin(a) + y * std::cos(a);
        const double s = Fbm(u * 0.15, v * 2.5, 40, seed);
        const double g = 128 + 110 * (s - 0.5) * 2;
        const TRgbF tint = Hsv(0.08 + 0.3 * k, 0.25, 1.0);
        return {g * tint.r / 255, g * tint.g / 255, g * tint.b / 255};
      };
    case 3:  // soft clouds with a gentle tint
      return [=](double x, double y) -> TRgbF {
        const double n = Fbm(x, y, 200, seed);
        const TRgbF c = Hsv(0.55 + 0.2 * k, 0.35, 0.35 + 0.5 * n);
        return c;
      };
    case 4:  // canvas weave
      return [=](double x, double y) -> TRgbF {
        const double p = 5.0 + k;
        const double wx = 0.5 + 0.5 * std::sin(2 * M_PI * x / p), wy = 0.5 + 0.5 * std::sin(2 * M_PI * y / p);
        const bool over = (int(x / p) + int(y / p)) % 2 == 0;
        const double t = (over ? wx : wy) * 0.7 + 0.3 * Hash(int32_t(x), int32_t(y), seed);
        return Mix({150, 135, 110}, {235, 225, 200}, t);
      };
    case 5:  // wood grain
      return [=](double x, double y) -> TRgbF {
        const double cx = -W * (0.3 + 0.2 * k), cy = H * 0.5;
        const double d = std::hypot((x - cx) * 0.35, y - cy) + 40 * Fbm(x, y, 120, seed);
        const double ring = 0.5 + 0.5 * std::sin(d / (6.0 + k));
        const double streak = Noise(x * 0.05, y * 3, 20, seed + 3);
        return Mix({96, 56, 28}, {196, 140, 84}, std::clamp(0.75 * ring + 0.25 * streak, 0.0, 1.0));
      };
    case 6:  // multi-colour tone ramps
      return [=](double x, double y) -> TRgbF {
        const double t = (x / W + y / H) * 0.5;
        const TRgbF a = Hsv(0.1 * k, 0.9, 1.0), b = Hsv(0.1 * k + 0.5, 0.9, 0.6);
        return Mix(a, b, std::clamp(t + 0.15 * (Fbm(x, y, 180, seed) - 0.5), 0.0, 1.0));
      };
    case 7:
    case 8:
    case 9: {  // one channel: tone ramps with noise in the gallery's channel
      const int ch = Gallery - 7;
      return [=](double x, double y) -> TRgbF {
        const double ramp = k == 0 ? x / W : k == 1 ? y / H : std::hypot(x - W / 2, y - H / 2) / std::hypot(W / 2, H / 2);
        const double v = 255 * std::clamp(0.8 * ramp + 0.4 * (Fbm(x, y, 90, seed) - 0.5), 0.0, 1.0);
        TRgbF c{60, 60, 60};
        (ch == 0 ? c.r : ch == 1 ? c.g : c.b) = v;
        return c;
      };
    }
    case 10:  // hue fields
      return [=](double x, double y) -> TRgbF { return Hsv(Fbm(x, y, 260, seed) * 1.5 + 0.2 * k, 0.9, 0.9); };
    case 11:  // two colours split by a soft noise edge
      return [=](double x, double y) -> TRgbF {
        const double t = std::clamp((Fbm(x, y, 220, seed) - 0.5) * 6 + 0.5, 0.0, 1.0);
        return Mix(Hsv(0.6 + 0.12 * k, 0.85, 0.9), Hsv(0.05 + 0.12 * k, 0.85, 0.9), t);
      };
    default:  // colorize: rainbow bands
      return [=](double x, double y) -> TRgbF {
        const double t = k == 0 ? x / W : k == 1 ? y / H : (x + y) / (W + H);
        return Hsv(t + 0.1 * Fbm(x, y, 150, seed), 0.8, 0.85);
      };
  }
}

// A gray mask of EffectStyle: vignettes and frames (white keeps, black hides).
std::function<double(double, double)> MaskStyle(int k) {
  const double W = EffectWidth, H = EffectHeight;
  return [=](double x, double y) -> double {
    const double u = (x - W / 2) / (W / 2), v = (y - H / 2) / (H / 2);
    switch (k) {
      case 0:  // round vignette
        return 255 * std::clamp(1.6 - 1.3 * std::hypot(u, v), 0.0, 1.0);
      case 1: {  // soft oval
        const double d = std::hypot(u / 0.8, v / 0.7);
        return 255 * std::clamp((1.0 - d) * 4.0, 0.0, 1.0);
      }
      case 2: {  // straight frame with a soft inner edge
        const double e = std::min({x, y, W - 1 - x, H - 1 - y});
        return 255 * std::clamp((e - 24) / 16.0, 0.0, 1.0);
      }
      default: {  // rough frame
        const double e = std::min({x, y, W - 1 - x, H - 1 - y}) + 30 * (Fbm(x, y, 30, 77) - 0.5);
        return 255 * std::clamp((e - 30) / 6.0, 0.0, 1.0);
      }
    }
  };
}

void Save(const QImage& Img, const std::string& File, int Quality) {
  if (!Img.save(QString::fromStdString(File), "JPG", Quality))
    throw std::runtime_error("cannot write " + File);
}

QImage Thumbnail(const QImage& Img) {
  return Img.scaled(EffectWidth / 4, EffectHeight / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage Draw(const TPixelFn& Fn) {
  QImage Img(EffectWidth, EffectHeight, QImage::Format_RGB32);
  for (int y = 0; y < EffectHeight; ++y) {
    QRgb* Row = reinterpret_cast<QRgb*>(Img.scanLine(y));
    for (int x = 0; x < EffectWidth; ++x) {
      const TRgbF c = Fn(x, y);
      Row[x] = qRgb(Byte(c.r), Byte(c.g), Byte(c.b));
    }
  }
  return Img;
}

QImage DrawMask(const std::function<double(double, double)>& Fn) {
  QImage Img(EffectWidth, EffectHeight, QImage::Format_Grayscale8);
  for (int y = 0; y < EffectHeight; ++y) {
    uchar* Row = Img.scanLine(y);
    for (int x = 0; x < EffectWidth; ++x) Row[x] = Byte(Fn(x, y));
  }
  return Img;
}

// Three named variants per gallery, then "Plain".
const char* const kVariantNames[13][3] = {
    {"Leak01", "Leak02", "Leak03"},       {"Spark01", "Spark02", "Spark03"}, {"Stroke01", "Stroke02", "Stroke03"},
    {"Cloud01", "Cloud02", "Cloud03"},    {"Weave01", "Weave02", "Weave03"}, {"Wood01", "Wood02", "Wood03"},
    {"Ramp01", "Ramp02", "Ramp03"},       {"Red01", "Red02", "Red03"},       {"Green01", "Green02", "Green03"},
    {"Blue01", "Blue02", "Blue03"},       {"Hue01", "Hue02", "Hue03"},       {"Duo01", "Duo02", "Duo03"},
    {"Rainbow01", "Rainbow02", "Rainbow03"}};
const char* const kMaskNames[4] = {"Vignette01", "Oval01", "Frame01", "Frame02"};

}  // namespace

void WriteEffectLibrary(const std::string& Folder) {
  namespace fs = std::filesystem;
  for (int g = 0; g < 13; ++g) {
    const std::string dir = Folder + "Effect/" + EffectGalleryFolders[g] + "/";
    fs::create_directories(dir);
    for (int k = 0; k < 3; ++k) {
      const QImage Img = Draw(Style(g, k));
      Save(Img, dir + kVariantNames[g][k] + ".efc", 90);
      Save(Thumbnail(Img), dir + kVariantNames[g][k] + ".jpg", 85);
    }
    // The plain effect at quality 100: a flat colour survives the JPEG round trip within one level.
    const TEffectColour c = PlainEffectColours[g];
    QImage Plain(EffectWidth, EffectHeight, QImage::Format_RGB32);
    Plain.fill(qRgb(c.R, c.G, c.B));
    Save(Plain, dir + "Plain.efc", 100);
    Save(Thumbnail(Plain), dir + "Plain.jpg", 100);
  }
  const std::string styles = Folder + "Effect/EffectStyle/";
  fs::create_directories(styles);
  for (int k = 0; k < 4; ++k) Save(DrawMask(MaskStyle(k)), styles + kMaskNames[k] + ".jpg", 90);
  QImage Half(EffectWidth, EffectHeight, QImage::Format_Grayscale8);
  Half.fill(PlainMaskGray);
  Save(Half, styles + "Plain.jpg", 100);
  fs::create_directories(Folder + "Masks/");
  Save(DrawMask(MaskStyle(0)), Folder + "Masks/A001.jpg", 90);
}
