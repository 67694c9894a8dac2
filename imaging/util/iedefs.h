#pragma once
// Enumerations shared by the buffers, the processing operations and the layers. Their member order is
// part of the interface: streams and user-interface lists keep them by number.
#include <cstdint>

#include "platform/core/Sets.h"

// The ways one colour pixel is combined with the pixel below it; a layer keeps its blend mode as one.
enum TIERenderOperation : uint8_t {
  ielNormal,
  ielAdd,
  ielSub,
  ielDiv,
  ielMul,
  ielOR,
  ielAND,
  ielXOR,
  ielMAX,
  ielMIN,
  ielAverage,
  ielScreen,
  ielNegation,
  ielExclusion,
  ielOverlay,
  ielHardLight,
  ielSoftLight,
  ielXFader,
  ielColorEdge,
  ielColorBurn,
  ielInverseColorDodge,
  ielInverseColorBurn,
  ielSoftDodge,
  ielSoftBurn,
  ielReflect,
  ielGlow,
  ielFreeze,
  ielEat,
  ielSubtractive,
  ielInterpolation,
  ielStamp,
  ielRed,
  ielGreen,
  ielBlue,
  ielHue,
  ielSaturation,
  ielColor,
  ielLuminosity,
  ielStereoBW,
  ielStereoColor,
  ielStereoColorDubois,
  ielStereoEven,
  ielStereoOdd,
  ielLuminosity2
};

// Where an image buffer keeps its pixels.
enum TIELocation : uint8_t { ieMemory, ieFile, ieTBitmap };

// Row order of a buffer's pixels in memory.
enum TIEBitmapOrigin : uint8_t { ieboBOTTOMLEFT, ieboTOPLEFT };

// Allocator of a buffer's memory block: process heap, system allocator, or chosen by size.
enum TIEMemoryAllocator : uint8_t { iemaVCL, iemaSystem, iemaAuto };

// Whether rows taken from a file store are read from it and written back to it.
enum TIEDataAccessItem : uint8_t { iedRead, iedWrite };

enum TIEDitherMethod : uint8_t { ieOrdered, ieThreshold, ieDithering };

using TIEDataAccess = TSet<TIEDataAccessItem, 8>;
