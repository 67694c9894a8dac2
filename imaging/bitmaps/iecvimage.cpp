/*
 * Describes a block of image rows, either allocated and zeroed here or laid over memory the caller
 * keeps alive, and translates between pixel formats and pairs of channel format and channel count.
 * Both constructors raise negative sizes to 0 and the channel count to at least 1.
 */
#include "imaging/bitmaps/iecvimage.h"

#include <algorithm>

#include "platform/core/SysUtils.h"

namespace {
int32_t BytesOf(TIECVChannelFormat f) { return f == ievUINT8 ? 1 : (f == ievUINT16 ? 2 : 4); }
}  // namespace

TIECVImage::TIECVImage(int32_t Width, int32_t Height, TIECVChannelFormat Format, int32_t Channels)
    : fWidth(std::max(0, Width)), fHeight(std::max(0, Height)), fFormat(Format), fChannels(std::max(1, Channels)) {
  // Rounds up to a multiple of 4 bytes: 5 pixels of 3 byte channels take 15 bytes, so the row
  // becomes 16.
  fRowLen = ((int64_t(fWidth) * fChannels * BytesOf(fFormat) + 3) / 4) * 4;
  // At least one byte is allocated, so OwnsPixels stays true even for an empty image.
  fOwned.assign(size_t(std::max<int64_t>(1, fRowLen * fHeight)), 0);
  fData = fOwned.data();
}

TIECVImage::TIECVImage(int32_t Width, int32_t Height, TIECVChannelFormat Format, int32_t Channels, int64_t RowLen,
                       void* FirstRow)
    : fWidth(std::max(0, Width)),
      fHeight(std::max(0, Height)),
      fFormat(Format),
      fChannels(std::max(1, Channels)),
      fRowLen(RowLen),
      fData(static_cast<uint8_t*>(FirstRow)) {
  // Longer rows are accepted as padding; a negative row length is refused.
  if (!fData || RowLen < int64_t(fWidth) * fChannels * BytesOf(fFormat))
    throw EIEException("Invalid image rows for the vision image");
}

void IECVConvPixelFormat(TIEPixelFormat Format, TIECVChannelFormat& ChannelFormat, int32_t& Channels) {
  ChannelFormat = ievUINT8;
  Channels = 0;
  switch (Format) {
    case ie8g: Channels = 1; break;
    case ie16g: ChannelFormat = ievUINT16; Channels = 1; break;
    case ie24RGB: Channels = 3; break;
    case ie32f: ChannelFormat = ievFLOAT32; Channels = 1; break;
    case ie48RGB: ChannelFormat = ievUINT16; Channels = 3; break;
    case ie32RGB: Channels = 4; break;
    default: break;
  }
}

// Combinations without a counterpart, such as two channels, give ienull.
TIEPixelFormat IECVConvPixelFormat(TIECVChannelFormat ChannelFormat, int32_t Channels) {
  switch (ChannelFormat) {
    case ievUINT8: return Channels == 1 ? ie8g : Channels == 3 ? ie24RGB : Channels == 4 ? ie32RGB : ienull;
    case ievUINT16: return Channels == 1 ? ie16g : Channels == 3 ? ie48RGB : ienull;
    case ievFLOAT32: return Channels == 1 ? ie32f : ienull;
  }
  return ienull;
}
