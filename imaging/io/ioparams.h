#pragma once
// TIOParams: what a file said about its picture when it was read, and how the next write encodes it.
// Metadata blocks (EXIF, IPTC, XMP, ICC) read from a file are kept here, so a picture that is
// corrected and saved again keeps them.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/ieformats.h"
#include "imaging/util/ietypes.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

enum TIOJPEGColorSpace { ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK, ioJPEG_RGB, ioJPEG_UNKNOWN };

enum TIOJPEGDCTMethod { ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT };

enum TIOTIFFCompression {
  ioTIFF_UNCOMPRESSED,
  ioTIFF_CCITT1D,
  ioTIFF_G3FAX1D,
  ioTIFF_G3FAX2D,
  ioTIFF_G4FAX,
  ioTIFF_LZW,
  ioTIFF_OLDJPEG,
  ioTIFF_JPEG,
  ioTIFF_PACKBITS,
  ioTIFF_ZIP,
  ioTIFF_DEFLATE,
  ioTIFF_UNKNOWN
};

enum TIOTIFFPhotometInterpret {
  ioTIFF_WHITEISZERO,
  ioTIFF_BLACKISZERO,
  ioTIFF_RGB,
  ioTIFF_RGBPALETTE,
  ioTIFF_TRANSPMASK,
  ioTIFF_CMYK,
  ioTIFF_YCBCR,
  ioTIFF_CIELAB
};

enum TIOBMPCompression { ioBMP_UNCOMPRESSED, ioBMP_RLE };

enum TIOPCXCompression { ioPCX_UNCOMPRESSED, ioPCX_RLE };

// One JPEG marker kept as it was read (APPn other than JFIF, ICC and Adobe; COM).
struct TIEJpegMarker {
  uint8_t Marker = 0;
  std::vector<uint8_t> Data;
  friend bool operator==(const TIEJpegMarker&, const TIEJpegMarker&) = default;
};

struct TIETextEntry {
  std::string Key;
  std::string Value;
  friend bool operator==(const TIETextEntry&, const TIETextEntry&) = default;
};

class TIOParams : public TObject {
 public:
  TIOParams();
  TIOParams(const TIOParams&) = default;
  TIOParams& operator=(const TIOParams&) = default;
  TIOParams(TIOParams&&) noexcept = default;
  TIOParams& operator=(TIOParams&&) noexcept = default;

  void Assign(const TIOParams& Source) { *this = Source; }
  // Back to the defaults: no metadata, default encoder settings.
  void ResetToDefaults();
  // Drops what described the last picture read (size, metadata) and keeps the encoder settings.
  void ResetInfo();
  void SetIsResource(bool Value) { IsResource = Value; }

  // Picture read last (or to be written).
  TIOFileType FileType = ioUnknown;
  std::string FileName;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t OriginalWidth = 0;
  int32_t OriginalHeight = 0;
  int32_t BitsPerSample = 8;
  int32_t SamplesPerPixel = 3;
  int32_t DpiX = 300;
  int32_t DpiY = 300;
  int32_t ImageIndex = 0;   // page to read from multi-image files
  int32_t ImageCount = 1;   // pages found by the last read
  bool IsResource = false;
  std::vector<TRGB> ColorMap;  // palette of the last paletted picture read

  // Layers stream header values.
  String IEN_Description;
  int32_t IEN_Compression = 0;
  int32_t IEN_LayerCount = 0;
  int32_t IEN_Version = 0;

  // Metadata, kept across formats where the format can carry it.
  std::vector<uint8_t> EXIF_Data;  // TIFF-structured EXIF block (starting "II*\0" or "MM\0*")
  std::vector<uint8_t> IPTC_Data;  // image-resource block ("8BIM" records) that holds the IPTC record
  std::vector<uint8_t> XMP_Data;   // XMP packet
  std::vector<uint8_t> ICC_Profile;

  // JPEG
  int32_t JPEG_Quality = 80;
  TIOJPEGColorSpace JPEG_ColorSpace = ioJPEG_YCbCr;
  TIOJPEGDCTMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  bool JPEG_Progressive = false;
  bool JPEG_OptimalHuffman = false;
  int32_t JPEG_Smooth = 0;
  std::vector<TIEJpegMarker> JPEG_MarkerList;

  // PNG
  bool PNG_Interlaced = false;
  int32_t PNG_Compression = 6;  // zlib level 0..9
  std::vector<TIETextEntry> PNG_TextKeys;

  // TIFF
  TIOTIFFCompression TIFF_Compression = ioTIFF_LZW;
  TIOTIFFPhotometInterpret TIFF_PhotometInterpret = ioTIFF_RGB;
  int32_t TIFF_JPEGQuality = 80;

  // GIF
  bool GIF_Interlaced = false;
  int32_t GIF_ImageCount = 1;
  TRGB GIF_Background{0, 0, 0};

  // BMP
  TIOBMPCompression BMP_Compression = ioBMP_UNCOMPRESSED;
  int32_t BMP_HeaderSize = 40;

  // PCX
  TIOPCXCompression PCX_Compression = ioPCX_RLE;

  // TGA
  bool TGA_Compressed = true;
  std::string TGA_ImageName;

  // PNM
  std::string PXM_Comments;

  // JPEG 2000: compression rate 0 (or 1 and above) is lossless; 0 < rate < 1 the fraction of the
  // uncompressed size to aim at.
  double J2000_Rate = 0;

  // SVG: the raster format pictures are embedded in.
  TIOFileType SVG_ImageCompression = ioPNG;

  // ICO / CUR
  int32_t ICO_HotSpotX = 0;
  int32_t ICO_HotSpotY = 0;
};
