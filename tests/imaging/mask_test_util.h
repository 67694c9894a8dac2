#pragma once
// Selection masks as text pictures: '#' for a set pixel, '.' for a clear one, a line per row.
#include <initializer_list>
#include <string>

#include "imaging/bitmaps/iemask.h"

inline std::string Picture(const TIEMask& m) {
  std::string s;
  for (int y = 0; y < m.Height(); ++y) {
    for (int x = 0; x < m.Width(); ++x) s += m.GetPixel(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

inline std::string Lines(std::initializer_list<const char*> rows) {
  std::string s;
  for (const char* r : rows) s += std::string(r) + '\n';
  return s;
}
