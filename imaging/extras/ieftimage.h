#pragma once
// The Fourier-transform image: the two-dimensional discrete spectrum of a picture (one per colour channel,
// or one of its grey image), a picture of that spectrum, zones of it set to a value, and the inverse
// transform back to a picture.
//
// Sizes: the transform is taken at the source's own size W x H (any size; nothing is padded), real to
// complex in single precision, so it holds H x (W div 2 + 1) complex values per channel (6000 x 4000 RGB:
// about 290 MB). Zone and spectrum-picture coordinates are those of the centred spectrum, W x H, with the
// zero frequency at (W div 2, H div 2). CalcSuitableSourceSize answers the size unchanged, CalcFFTImageSize
// the longer side, and FFTN the longer side of the transformed source, so the scale FFTN / CalcFFTImageSize
// of a buffer's own transform is 1.
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/util/ietypes.h"

class TIEBitmap;
class TObject;

enum TIEFtImageType : uint8_t { ieitUnknown, ieitRGB, ieitGrayscale };

class TIEFtImage {
 public:
  TIEFtImage();
  ~TIEFtImage();
  TIEFtImage(const TIEFtImage&) = delete;
  TIEFtImage& operator=(const TIEFtImage&) = delete;

  // Progress 0..100 of each call that transforms, raised with ProgressSender.
  TIEProgressEvent OnProgress;
  TObject* ProgressSender = nullptr;

  // Transforms the picture (converted to 24-bit colour on a copy when it is of another format); ieitUnknown
  // or an empty picture leaves an empty transform. Raises EIEException when memory runs short.
  void BuildFT(TIEBitmap* source, TIEFtImageType ImageType);
  // Writes the inverse transform into Bitmap as an ie24RGB picture of the transformed size (grey for a
  // grey transform). An empty transform leaves Bitmap unchanged.
  void BuildBitmap(TIEBitmap* Bitmap);
  // Writes the centred log-magnitude spectrum, scaled so that its largest value is 255, as an ie24RGB
  // picture of the transformed size. An empty transform leaves Bitmap unchanged.
  void GetFTImage(TIEBitmap* Bitmap);
  // Sets every frequency of the inclusive zone (centred coordinates, limited to the spectrum) to
  // Real + i Imag, its mirror frequency to the conjugate, so the inverse stays real.
  void ClearZone(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Real, double Imag);

  static void CalcSuitableSourceSize(int32_t Width, int32_t Height, int32_t& NewWidth, int32_t& NewHeight);
  static int32_t CalcFFTImageSize(int32_t Width, int32_t Height);

  int32_t FFTN() const { return fWidth > fHeight ? fWidth : fHeight; }
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  TIEFtImageType ImageType() const { return fImageType; }
  // Stored coefficient of channel c (0 blue, 1 green, 2 red; 0 for grey) at the unshifted frequency
  // (kx, ky), kx in 0 .. W div 2.
  std::complex<float> Coefficient(int c, int32_t kx, int32_t ky) const;

 private:
  struct TPlane;
  int32_t fWidth = 0, fHeight = 0;
  TIEFtImageType fImageType = ieitUnknown;
  std::vector<std::unique_ptr<TPlane>> fPlanes;
  void Progress(int32_t per);
  void Clear();
};
