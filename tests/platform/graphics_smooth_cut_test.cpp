#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/graphics/Graphics.h"
#include "platform/graphics/SmoothCanvas.h"

namespace {

constexpr int kW = 120, kH = 90;

// Lines and polygons whose points lie past a kW x kH area, by up to 600 pixels.
struct TFigure {
  std::string Name;
  bool Closed;
  std::vector<TPointF> Points;
  // Also a rectangle and an ellipse reaching past the area, in the same path.
  bool WithCurves = false;
};

std::vector<TFigure> Figures() {
  std::vector<TFigure> f = {
      {"a line across", false, {{-140, 20}, {250, 71.3}}},
      {"a line from inside", false, {{60.4, 45.2}, {-150, -97}}},
      {"a zigzag", false, {{-150, -100}, {60, 45}, {270, -120}, {100.5, 200}, {-130, 80}}},
      {"a triangle", true, {{-90, -60}, {200, 30.25}, {40, 230}}},
      {"a sliver along the top", true, {{-100, -3}, {220, 2.5}, {220, 4}, {-100, -1.5}}},
      {"a crossed polygon", true, {{-60, -40}, {180, 130}, {180, -40}, {-60, 130}}},
      {"a polygon round a corner", true, {{-300, -300}, {50, -10}, {20, 40}, {-10, 50}}},
      {"lines reaching six hundred pixels", false, {{-600, 10}, {700, 80.5}, {60, -550}, {75, 600}}},
      {"with a rectangle and an ellipse", true, {{30, -200}, {260, 60}, {-20, 80}}, true},
  };
  // And a few of any shape, from a fixed seed.
  uint32_t s = 12345;
  const auto next = [&](double Lo, double Hi) {
    s = s * 1664525u + 1013904223u;
    return Lo + (Hi - Lo) * (s >> 8) / double(1 << 24);
  };
  for (int i = 0; i < 12; ++i) {
    const double reach = i % 3 == 0 ? 150 : i % 3 == 1 ? 350 : 600;
    TFigure g{"seeded figure " + std::to_string(i), i % 2 == 1, {}};
    const int n = 2 + i % 5;
    for (int k = 0; k < n; ++k) g.Points.push_back({next(-reach, kW + reach), next(-reach, kH + reach)});
    f.push_back(g);
  }
  return f;
}

// How the area is reached: the canvas's transform and clips.
struct TPlacement {
  const char* Name;
  double Angle, Scale, DX, DY;
  bool CanvasClip, TargetClip;
};

constexpr TPlacement kPlacements[] = {
    {"plain", 0, 1, 0, 0, false, false},
    {"turned and scaled", 30, 1.5, 20, -10, false, false},
    {"clipped by the canvas and the target", 0, 1, 0, 0, true, true},
};

struct TCuttingBack {
  ~TCuttingBack() { SetSmoothCanvasCutting(true); }
};

void Draw(TBitmap& B, const TFigure& F, const TPlacement& Where, double Width, bool Fill, bool Smooth) {
  TCanvas& c = B.Canvas();
  c.Brush().SetColor(clWhite);
  c.Brush().SetStyle(bsSolid);
  c.FillRect(Rect(0, 0, kW, kH));
  if (Where.TargetClip) c.IntersectClipRect(Rect(10, 8, kW - 15, kH - 6));
  TSmoothCanvas s(&c);
  s.AntiAlias = Smooth;
  s.Translate(Where.DX, Where.DY);
  s.Rotate(Where.Angle);
  s.Scale(Where.Scale, Where.Scale);
  if (Where.CanvasClip) s.SetClipRect(-5, 3, kW - 20, kH + 40);
  TSmoothPath p;
  if (F.Closed) p.AddPolygon(F.Points.data(), static_cast<int>(F.Points.size()));
  else p.AddPolyline(F.Points.data(), static_cast<int>(F.Points.size()));
  if (F.WithCurves) {
    p.AddRect(-50, 30, 400, 25.5);
    p.AddEllipse(70, -40, 160, 110);
  }
  TSmoothPen pen;
  pen.Color = clRed;
  pen.Width = Width;
  pen.Alpha = 230;
  TSmoothBrush brush;
  brush.Color = clBlue;
  brush.Alpha = 160;
  s.DrawPath(p, &pen, Fill ? &brush : nullptr);
  c.ResetClip();
}

}  // namespace

// Cutting what reaches the rasterizer changes no pixel: figures reaching past the area, by up to 900 pixels
// (600 scaled by 1.5), draw what they draw handed over whole, for thin and wide pens, smooth and aliased, filled or not,
// under a transform and clips.
TEST(SmoothCanvasCutting, FiguresReachingPastTheAreaDrawThePixelsTheyDrawWhole) {
  TCuttingBack back;
  TBitmap cut(kW, kH, pf24bit), whole(kW, kH, pf24bit);
  int drawn = 0;
  for (const TFigure& f : Figures())
    for (const TPlacement& where : kPlacements)
      for (double width : {0.5, 1.0, 2.5, 7.0})
        for (bool fill : {false, true})
          for (bool smooth : {true, false}) {
            if (fill && !f.Closed) continue;
            const std::string what = f.Name + ", " + where.Name + ", pen " + std::to_string(width) +
                                     (fill ? ", filled" : "") + (smooth ? ", smooth" : ", aliased");
            SetSmoothCanvasCutting(true);
            Draw(cut, f, where, width, fill, smooth);
            SetSmoothCanvasCutting(false);
            Draw(whole, f, where, width, fill, smooth);
            int wrong = 0, first = -1, worst = 0;
            bool any = false;
            for (int y = 0; y < kH; ++y)
              for (int x = 0; x < kW * 3; ++x) {
                const int a = cut.ScanLine(y)[x], b = whole.ScanLine(y)[x];
                any = any || b != 255;
                if (a == b) continue;
                if (wrong++ == 0) first = y * kW + x / 3;
                worst = std::max(worst, std::abs(a - b));
              }
            drawn += any;
            EXPECT_EQ(wrong, 0) << what << ": first at (" << first % kW << ", " << first / kW << "), up to " << worst
                                << " levels";
          }
  // The figures do cross the area.
  EXPECT_GT(drawn, 300);
}

// What cutting is for stays: a figure whose lines are long in all (beyond 65,536 pixels) is handed to the
// rasterizer cut near the area, so it costs what shows of it; a shorter one is handed over whole.
TEST(SmoothCanvasCutting, OnlyFiguresOfLongLinesAreCut) {
  TBitmap b(kW, kH, pf24bit);
  const TFigure near{"near", false, {{-900, 10}, {kW + 900, 80}}};
  const TFigure far{"far", false, {{-60000, 10}, {kW + 60000, 80}}};
  TFigure many{"many", false, {}};
  for (int i = 0; i < 100; ++i) many.Points.push_back({i % 2 ? -400.0 : kW + 400.0, double(i % 7 * 13)});
  TakeSmoothCanvasWidestDrawn();
  Draw(b, near, kPlacements[0], 3, false, true);
  EXPECT_GT(TakeSmoothCanvasWidestDrawn(), 1900);
  Draw(b, far, kPlacements[0], 3, false, true);
  EXPECT_LT(TakeSmoothCanvasWidestDrawn(), 200);
  // 100 lines of 920 pixels, near but long in all.
  Draw(b, many, kPlacements[0], 3, false, true);
  EXPECT_LT(TakeSmoothCanvasWidestDrawn(), 200);
}
