/*
 * Implements the rectangle operations and the random GUIDs of the shared value types. Right and
 * bottom edges lie outside a rectangle, and an empty intersection or union is stored as all zeros.
 */
#include "platform/core/Types.h"

#include <algorithm>
#include <random>

bool IntersectRect(TRect& Dst, const TRect& A, const TRect& B) {
  TRect r(std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
          std::min(A.Bottom, B.Bottom));
  if (r.IsEmpty()) {
    Dst = TRect();
    return false;
  }
  Dst = r;
  return true;
}

bool UnionRect(TRect& Dst, const TRect& A, const TRect& B) {
  // An empty operand is left out, since its coordinates would otherwise stretch the union.
  if (A.IsEmpty()) {
    Dst = B;
  } else if (B.IsEmpty()) {
    Dst = A;
  } else {
    Dst = TRect(std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right),
                std::max(A.Bottom, B.Bottom));
  }
  if (Dst.IsEmpty()) {
    Dst = TRect();
    return false;
  }
  return true;
}

bool PtInRect(const TRect& R, const TPoint& P) {
  return P.X >= R.Left && P.X < R.Right && P.Y >= R.Top && P.Y < R.Bottom;
}

bool IsRectEmpty(const TRect& R) { return R.IsEmpty(); }

void OffsetRect(TRect& R, Integer dx, Integer dy) {
  R.Left += dx;
  R.Right += dx;
  R.Top += dy;
  R.Bottom += dy;
}

void InflateRect(TRect& R, Integer dx, Integer dy) {
  R.Left -= dx;
  R.Right += dx;
  R.Top -= dy;
  R.Bottom += dy;
}

TGUID CreateGUID() {
  // One generator per thread, seeded on first use, needs no lock.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  uint64_t a = gen(), b = gen();
  TGUID g;
  g.D1 = static_cast<uint32_t>(a);
  g.D2 = static_cast<uint16_t>(a >> 32);
  g.D3 = static_cast<uint16_t>(((a >> 48) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(b >> (8 * i));
  // The top two bits become 10, the RFC 4122 variant: 0xFF turns into 0xBF.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}
