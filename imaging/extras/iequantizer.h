#pragma once
// Colour quantiser: reduces the colours of a 24-bit picture to a map of at most N entries (median cut
// over a 5-bit-per-channel histogram with exact box means) and answers, for any colour, the index of
// the nearest map entry. Deterministic: the same picture and count always give the same map.
#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/util/ietypes.h"

class TIEBitmap;

class TIEQuantizer {
 public:
  // Row source: answers the address of row y (Width TRGB pixels), y in 0 .. Height - 1.
  using TRowSource = std::function<const TRGB*(int32_t y)>;

  // Fills ColorMap[0 .. NColors - 1] from the picture; Source must be an ie24RGB buffer.
  // NColors below 1 is taken as 1.
  TIEQuantizer(TIEBitmap* Source, TRGB* ColorMap, int32_t NColors);
  TIEQuantizer(const TRowSource& Rows, int32_t Width, int32_t Height, TRGB* ColorMap, int32_t NColors);

  // Index (0 .. ColorCount() - 1) of the map entry nearest to Color (least squared distance,
  // the lowest index among equals).
  int32_t GetRGBIndex(const TRGB& Color);
  // Number of map entries filled.
  int32_t ColorCount() const { return static_cast<int32_t>(fMap.size()); }
  // Colours actually used by the picture's map (at most the count asked).
  const std::vector<TRGB>& Map() const { return fMap; }

 private:
  void Build(const TRowSource& Rows, int32_t Width, int32_t Height, int32_t NColors);
  int32_t Nearest(const TRGB& c) const;

  std::vector<TRGB> fMap;
  // Map indexes sorted by green, for the nearest-colour search.
  std::vector<int32_t> fByGreen;
  std::vector<uint8_t> fSortedGreen;
  // Direct-mapped cache of looked-up colours: key (24-bit colour + 1, 0 = empty) and index.
  std::vector<uint32_t> fCacheKey;
  std::vector<int32_t> fCacheIdx;
};
