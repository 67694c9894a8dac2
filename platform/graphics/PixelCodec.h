#pragma once
// Reading and writing single pixels of the bitmap formats (platform-internal helper).
#include <array>
#include <cstdint>

#include "platform/graphics/Graphics.h"

// Maps RGB colours to a format's pixel values, remembering recent palette look-ups.
class TPixelEncoder {
 public:
  TPixelEncoder(TPixelFormat F, const TRGBQuad* Table, int TableSize);
  // Writes colour (0x00BBGGRR) at pixel X of Row.
  void Put(uint8_t* Row, int X, uint32_t RGBColor);
  uint8_t Nearest(uint8_t R, uint8_t G, uint8_t B);

 private:
  TPixelFormat fFormat;
  const TRGBQuad* fTable;
  int fSize;
  std::array<uint32_t, 1024> fKeys;
  std::array<uint8_t, 1024> fValues;
};

// Colour (0x00BBGGRR) of pixel X of Row in format F, with the colour table for palette formats.
uint32_t GetRowPixel(TPixelFormat F, const TRGBQuad* Table, const uint8_t* Row, int X);
uint8_t NearestTableIndex(const TRGBQuad* Table, int Count, uint8_t R, uint8_t G, uint8_t B);
