/*
 * A full reset assigns a newly built object, so it covers added fields by itself; the partial
 * reset names each field it clears.
 */
#include "imaging/io/ioparams.h"

TIOParams::TIOParams() = default;

void TIOParams::ResetToDefaults() { *this = TIOParams(); }

void TIOParams::ResetInfo() {
  // Source of the header's initial values, such as 300 for DpiX.
  TIOParams fresh;
  FileType = fresh.FileType;
  Width = Height = OriginalWidth = OriginalHeight = 0;
  BitsPerSample = fresh.BitsPerSample;
  SamplesPerPixel = fresh.SamplesPerPixel;
  DpiX = fresh.DpiX;
  DpiY = fresh.DpiY;
  ImageCount = 1;
  ColorMap.clear();
  EXIF_Data.clear();
  IPTC_Data.clear();
  XMP_Data.clear();
  ICC_Profile.clear();
  JPEG_MarkerList.clear();
  PNG_TextKeys.clear();
  GIF_ImageCount = 1;
  TGA_ImageName.clear();
  PXM_Comments.clear();
}
