/*
 * Draws the editing view's cursors from strokes in code and registers them as screen cursors.
 * Picture chooses a drawing by index and builds it with the TCursorPicture strokes, which all end
 * in Dot, then adds the outline. IELoadViewCursors goes through the indexes once, turns each
 * picture into an image and a mask, and passes them on with the hot spot.
 */
#include "imaging/view/ieviewcursors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/system/Application.h"
#include "platform/ui/Controls.h"

namespace {
// A 32 x 32 two-colour picture: Ink pixels are black, Halo pixels white, the rest transparent.
struct TCursorPicture {
  uint32_t Ink[32] = {};
  uint32_t Halo[32] = {};
  void Dot(int x, int y) {
    // Bit 31 is the leftmost column, so x = 0 sets 0x80000000. Points outside the square are
    // dropped, which also keeps the shift count within 0 to 31.
    if (x >= 0 && x < 32 && y >= 0 && y < 32) Ink[y] |= 1u << (31 - x);
  }
  void Line(int x0, int y0, int x1, int y1) {
    // The longer side sets the step count, so a stroke has no gaps: (2,29) to (24,7) gives n = 22
    // and 23 dots. Equal end points give n = 0, a single dot, and the tests on n avoid dividing by
    // zero.
    const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= n; ++i)
      Dot(x0 + (n ? (x1 - x0) * i / n : 0), y0 + (n ? (y1 - y0) * i / n : 0));
  }
  void Circle(int cx, int cy, int r) {
    // Three degrees move about 0.42 pixel at radius 8, so the ring closes; above a radius of about
    // 19 gaps can appear.
    for (int a = 0; a < 360; a += 3) {
      const double t = a * 3.14159265358979 / 180.0;
      Dot(cx + static_cast<int>(std::lround(r * std::cos(t))), cy + static_cast<int>(std::lround(r * std::sin(t))));
    }
  }
  void Box(int x0, int y0, int x1, int y1) {
    Line(x0, y0, x1, y0);
    Line(x1, y0, x1, y1);
    Line(x1, y1, x0, y1);
    Line(x0, y1, x0, y0);
  }
  void Arrow(int x0, int y0, int x1, int y1) {
    Line(x0, y0, x1, y1);
    // The signs of the direction place the barbs behind the tip: (15,15) to (26,15) has dx = 1, dy
    // = 0 and barb ends (23,18) and (23,12).
    const int dx = (x1 > x0) - (x1 < x0), dy = (y1 > y0) - (y1 < y0);
    Line(x1, y1, x1 - 3 * dx - 3 * dy, y1 - 3 * dy + 3 * dx);
    Line(x1, y1, x1 - 3 * dx + 3 * dy, y1 - 3 * dy - 3 * dx);
  }
  // A white outline one pixel around the ink keeps the cursor visible on dark pictures.
  void MakeHalo() {
    for (int y = 0; y < 32; ++y)
      for (int dy = -1; dy <= 1; ++dy) {
        const int yy = y + dy;
        if (yy < 0 || yy >= 32) continue;
        // Bits shifted past the left or right edge are lost, so the outline does not wrap round.
        Halo[yy] |= Ink[y] | (Ink[y] << 1) | (Ink[y] >> 1);
      }
  }
};

void Magnifier(TCursorPicture& p, bool Plus) {
  p.Circle(12, 12, 8);
  p.Line(18, 18, 28, 28);
  p.Line(19, 18, 29, 28);
  p.Line(8, 12, 16, 12);
  if (Plus) p.Line(12, 8, 12, 16);
}

// A Gap of 0 joins the arms at the centre; 2 leaves pixels 14 to 16 clear.
void Cross(TCursorPicture& p, int Gap, int Size) {
  p.Line(15 - Size, 15, 15 - Gap, 15);
  p.Line(15 + Gap, 15, 15 + Size, 15);
  p.Line(15, 15 - Size, 15, 15 - Gap);
  p.Line(15, 15 + Gap, 15, 15 + Size);
}

void Moves(TCursorPicture& p, bool Horz, bool Vert) {
  if (Horz) {
    p.Arrow(15, 15, 4, 15);
    p.Arrow(15, 15, 26, 15);
  }
  if (Vert) {
    p.Arrow(15, 15, 15, 4);
    p.Arrow(15, 15, 15, 26);
  }
}

void Rotate(TCursorPicture& p, int Quarter) {
  // With y growing downwards the arc runs clockwise on screen: Quarter 0 starts at (24,15) and
  // ends at (15,6).
  for (int a = 0; a < 270; a += 3) {
    const double t = (a + Quarter * 90) * 3.14159265358979 / 180.0;
    p.Dot(15 + static_cast<int>(std::lround(9 * std::cos(t))), 15 + static_cast<int>(std::lround(9 * std::sin(t))));
  }
  const double t = (270 + Quarter * 90) * 3.14159265358979 / 180.0;
  const int ex = 15 + static_cast<int>(std::lround(9 * std::cos(t))), ey = 15 + static_cast<int>(std::lround(9 * std::sin(t)));
  p.Line(ex, ey, ex - 3, ey - 3);
  p.Line(ex, ey, ex + 3, ey - 3);
}

void Sign(TCursorPicture& p, int Kind) {  // 0 none, 1 plus, 2 minus, at the lower right
  if (Kind == 0) return;
  p.Line(22, 25, 28, 25);
  if (Kind == 1) p.Line(25, 22, 25, 28);
}

TCursorPicture Picture(int Index, int& HotX, int& HotY) {
  TCursorPicture p;
  HotX = 15;
  HotY = 15;
  switch (Index) {
    case 0: Magnifier(p, false); HotX = HotY = 12; break;                     // ZOOMMENO
    case 1: Magnifier(p, true); HotX = HotY = 12; break;                      // ZOOMPIU
    case 2: Cross(p, 0, 10); break;                                           // CROCE
    case 3: p.Box(8, 8, 22, 22); p.Line(8, 15, 22, 15); break;                // GOMMA
    case 4:                                                                   // MANO
      p.Circle(15, 17, 8);
      for (int f = 0; f < 4; ++f) p.Line(9 + 4 * f, 10, 9 + 4 * f, 4);
      break;
    case 5: p.Line(2, 29, 24, 7); p.Line(4, 29, 26, 7); HotX = 2; HotY = 29; break;  // PENNA
    case 6: Cross(p, 2, 10); break;                                           // CROCE1
    case 7: Cross(p, 3, 8); break;                                            // CROCE3
    case 8: Moves(p, true, true); p.Box(12, 12, 18, 18); break;               // MOVE2
    case 9: Moves(p, false, true); break;                                     // MOVEY
    case 10: Moves(p, true, true); p.Circle(15, 15, 3); break;                // MOVE1
    case 11: Moves(p, true, false); break;                                    // MOVEX
    case 12: Moves(p, true, true); break;                                     // MOVE
    case 13: Cross(p, 3, 8); Sign(p, 1); break;                               // CROCE3+
    case 14: Cross(p, 3, 8); Sign(p, 2); break;                               // CROCE3-
    case 15: Cross(p, 1, 6); break;                                           // CROCE2
    case 16: Cross(p, 1, 6); Sign(p, 1); break;                               // CROCE2+
    case 17: case 18: Cross(p, 1, 6); Sign(p, 2); break;                      // CROCE2-
    case 33: case 34: case 35: case 36: Rotate(p, Index - 33); break;         // ROT1..ROT4
    default:                                                                  // the numbered grip cursors
      // Indexes 19 to 32 come here. The box moves 2 pixels per step of Index % 4, so the pictures
      // repeat every four indexes.
      Cross(p, 2, 6);
      p.Box(4 + (Index % 4) * 2, 4, 10 + (Index % 4) * 2, 10);
      break;
  }
  // Must follow the last stroke, as the outline is derived from the finished ink.
  p.MakeHalo();
  return p;
}
}  // namespace

void IELoadViewCursors() {
  // Tested before the once flag, so a call made too early does not use up the registration.
  if (!ApplicationExists()) return;
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 37; ++i) {
      int hx = 0, hy = 0;
      TCursorPicture p = Picture(i, hx, hy);
      // Ink black over a white halo: the mask holds both, the image only the halo's white.
      uint32_t image[32], mask[32];
      for (int y = 0; y < 32; ++y) {
        mask[y] = p.Ink[y] | p.Halo[y];
        image[y] = p.Ink[y];
      }
      IERegisterScreenCursor(1778 + i, image, mask, hx, hy);
    }
  });
}
