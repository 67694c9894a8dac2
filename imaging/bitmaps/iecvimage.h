#pragma once
// A small image of the computer-vision bridge: a block of rows described by size, channel format,
// channel count and row length, either owned or laid over another buffer's pixels.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/util/ietypes.h"

enum TIECVChannelFormat : uint8_t { ievUINT8, ievUINT16, ievFLOAT32 };

class TIECVImage {
 public:
  // Owned, zero-filled rows (row length padded to 4 bytes).
  TIECVImage(int32_t Width, int32_t Height, TIECVChannelFormat Format, int32_t Channels);
  // Laid over rows that belong to someone else, top row first, RowLen bytes apart.
  TIECVImage(int32_t Width, int32_t Height, TIECVChannelFormat Format, int32_t Channels, int64_t RowLen,
             void* FirstRow);

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  TIECVChannelFormat ChannelFormat() const { return fFormat; }
  int32_t Channels() const { return fChannels; }
  int64_t RowLen() const { return fRowLen; }
  bool OwnsPixels() const { return !fOwned.empty(); }
  uint8_t* ScanLine(int32_t Row) const { return fData + int64_t(Row) * fRowLen; }
  // Optional 8-bit alpha image of the same size.
  TIECVImage* AlphaImage() const { return fAlpha.get(); }
  void SetAlphaImage(std::unique_ptr<TIECVImage> Value) { fAlpha = std::move(Value); }

 private:
  int32_t fWidth, fHeight;
  TIECVChannelFormat fFormat;
  int32_t fChannels;
  int64_t fRowLen;
  std::vector<uint8_t> fOwned;
  uint8_t* fData;
  std::unique_ptr<TIECVImage> fAlpha;
};

// Channel format and count of a pixel format; Channels is 0 for a format without counterpart
// (ienull, ie1g, ie8p, ieCIELab, ieCMYK).
void IECVConvPixelFormat(TIEPixelFormat Format, TIECVChannelFormat& ChannelFormat, int32_t& Channels);
// The pixel format of a channel format and count; ienull when there is none.
TIEPixelFormat IECVConvPixelFormat(TIECVChannelFormat ChannelFormat, int32_t Channels);
