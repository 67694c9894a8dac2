#pragma once
// Fixed-width integer names used across the code base, and the small value types every layer shares.
#include <cstdint>
#include <cstddef>
#include <string>

using Integer = int32_t;
using Cardinal = uint32_t;
using DWORD = uint32_t;
using Byte = uint8_t;
using Word = uint16_t;
using SmallInt = int16_t;
using ShortInt = int8_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using NativeInt = intptr_t;
using NativeUInt = uintptr_t;
using Single = float;
using Extended = long double;

// UTF-16 text, as the platform's String.
using String = std::u16string;
// 8-bit text in Windows-1252, as the stream records' AnsiString.
using AnsiString = std::string;
// Wide string (same representation as String).
using WideString = std::u16string;

struct TPoint {
  Integer X = 0;
  Integer Y = 0;
  constexpr TPoint() = default;
  constexpr TPoint(Integer x, Integer y) : X(x), Y(y) {}
  friend constexpr bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  Integer Left = 0;
  Integer Top = 0;
  Integer Right = 0;
  Integer Bottom = 0;
  constexpr TRect() = default;
  constexpr TRect(Integer l, Integer t, Integer r, Integer b) : Left(l), Top(t), Right(r), Bottom(b) {}
  constexpr Integer Width() const { return Right - Left; }
  constexpr Integer Height() const { return Bottom - Top; }
  constexpr TPoint TopLeft() const { return {Left, Top}; }
  constexpr TPoint BottomRight() const { return {Right, Bottom}; }
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

struct TSize {
  Integer cx = 0;
  Integer cy = 0;
  friend constexpr bool operator==(const TSize&, const TSize&) = default;
};

constexpr TPoint Point(Integer x, Integer y) { return {x, y}; }
constexpr TRect Rect(Integer l, Integer t, Integer r, Integer b) { return {l, t, r, b}; }
constexpr TRect Bounds(Integer l, Integer t, Integer w, Integer h) { return {l, t, l + w, t + h}; }

// Intersection of two rectangles; answers false (and an empty Dst) when they do not overlap.
bool IntersectRect(TRect& Dst, const TRect& A, const TRect& B);
bool UnionRect(TRect& Dst, const TRect& A, const TRect& B);
// Point inside rectangle, right and bottom edges excluded.
bool PtInRect(const TRect& R, const TPoint& P);
bool IsRectEmpty(const TRect& R);
void OffsetRect(TRect& R, Integer dx, Integer dy);
void InflateRect(TRect& R, Integer dx, Integer dy);

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  friend bool operator==(const TGUID&, const TGUID&) = default;
};
// A new random (version 4) GUID.
TGUID CreateGUID();
