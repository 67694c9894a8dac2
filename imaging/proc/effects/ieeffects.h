#pragma once
// imaging/proc/effects/: lens, waves, warp, red eye, pencil, bump map, shadows, perspective, transitions.
//
// Picture effects: red-eye desaturation, field-warp morphing frames, concentric waves, radial stretch
// (lens distortion and colour-fringe correction), floor reflection, rounded corners, the
// symmetric-nearest-neighbour smoothing, pixelize and the glass lens.
//
// Rectangles are x1, y1 inclusive and x2, y2 exclusive. Every routine leaves an empty bitmap, or one of a
// format it does not handle, unchanged; no routine lets a NaN or an infinity reach a pixel address.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/util/iethreadpool.h"
#include "imaging/util/ietypes.h"
#include "platform/core/Types.h"

class TIEBitmap;
class TIEMask;

// ---- red eyes and field warp --------------------------------------------------------------------------------

// Desaturates strongly red pixels of the rectangle (ie24RGB); others stay.
void _IERemoveRedEyes(TIEBitmap* bitmap, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2,
                      const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);

struct TIELine {
  TPoint P, Q;
};

// Appends num_frames - 1 in-between frames of the morph from the source lines to the destination lines
// (Beier-Neely field warping, nearest pixel). Nothing is appended when the source is not ie24RGB,
// num_lines is outside 1..100 or beyond either array, num_frames is below 2, or a source, destination or
// in-between line has no length.
void IEFields_warp(TIEBitmap* source, std::span<const TIELine> asource_lines, std::span<const TIELine> adest_lines,
                   int32_t num_lines, int32_t num_frames, std::vector<std::unique_ptr<TIEBitmap>>& outimages);

// ---- wave, radial stretch, reflection, rounded corners ------------------------------------------------------

// Concentric ripples around the centre (ie8g, ie24RGB, ieCMYK, ie32RGB), the alpha channel waved the same
// way. phase in degrees; nothing happens when amplitude or wavelength is 0.
void IEWave(TIEBitmap* Bitmap, int32_t amplitude, int32_t wavelength, int32_t phase, bool reflective,
            TProgressRec& Progress);

// Per channel, the source of a pixel at radius r (in half the shorter side) lies at r * (A r^3 + B r^2 + C r
// + D) from the centre; sources outside the picture give 0 (ie24RGB, alpha follows the blue channel).
void _IERadialStretch(TIEBitmap* bitmap, double ARed, double BRed, double CRed, double DRed, double AGreen,
                      double BGreen, double CGreen, double DGreen, double ABlue, double BBlue, double CBlue,
                      double DBlue, const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);

// Doubles the height with a mirror image below that fades from percentage % of the source alpha next to
// the picture to minAlpha at the bottom, every mirror alpha kept within minAlpha..maxAlpha (and 0..255).
void IEReflectionEffect(TIEBitmap* bitmap, int32_t minAlpha, int32_t maxAlpha, int32_t percentage,
                        const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Cuts transparent rounded corners along cubic Bezier curves (any format; the alpha channel is created).
// A RoundWidth or RoundHeight of 0 or less, or a sum of both beyond 4194304 curve points, does nothing.
void _IERoundImage(TIEBitmap* ProcBitmap, int32_t RoundWidth, int32_t RoundHeight,
                   const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);

// ---- symmetric nearest neighbour and pixelize ---------------------------------------------------------------

// Edge-preserving smoothing (ie24RGB): of each pair of opposite neighbours within Radius the one closer in
// colour to the centre is averaged; the picture reads black beyond its edges. Row bands run on the thread
// pool; only the first band reports progress. A Radius of 0 or less leaves the picture unchanged.
void IESymmetricNearestNeighbourOpt(TIEBitmap* Bitmap, int32_t Radius, const TIEProgressEvent& OnProgress = {},
                                    TObject* Sender = nullptr);

// The work of one band of rows y1..y2 (inclusive) of the filter, run by the band helper. oldbmp is the
// shared black-padded copy of the picture, PaddedWidth pixels a row, the picture at (PadX, PadY); rows
// holds the addresses of the picture's rows. The first band (threadIndex 0) keeps percentage; on the
// caller's thread it raises OnProgress itself, on a pool thread (useThread) it leaves the value in Shared
// for the caller to report.
class TSNNThread : public TIEExecutor {
 public:
  TSNNThread(int32_t Radius, const TRGB* oldbmp, int32_t PaddedWidth, int32_t PadX, int32_t PadY, TRGB* const* rows,
             int32_t Width, int32_t y1, int32_t y2, int32_t threadIndex, const TIEProgressEvent& OnProgress,
             TObject* Sender, bool useThread, std::atomic<int32_t>* Shared);
  void Execute() override;
  // Raises OnProgress with percentage.
  void DoProgress();

  int32_t Radius;
  const TRGB* oldbmp;
  TRGB* const* Bitmap;
  int32_t y1, y2;
  int32_t threadIndex;
  int32_t percentage = -1;
  TIEProgressEvent OnProgress;
  TObject* Sender;

 private:
  int32_t fPaddedWidth, fPadX, fPadY, fWidth;
  bool fUseThread;
  std::atomic<int32_t>* fShared;
};

// Replaces the selected pixels of the rectangle by the average of their square block (side Ceil(Amount *
// (W + H) / 2)), blocks counted from (x1, y1) and completed up to the picture's edge (ie24RGB). Without a
// mask, or with an empty one, no pixel changes; an Amount of 0 or less does nothing.
void IEPixelize(TIEBitmap* Bitmap, TIEMask* Mask, double Amount, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// ---- lens ---------------------------------------------------------------------------------------------------

// Where the ray through the point (x, y) of an elliptic half-ellipsoid lens of semi-axes a, b lands;
// refraction 0 or less makes the surface concave.
void find_projected_pos(double refraction, double a, double b, double x, double y, double& projx, double& projy);

// A glass lens over the ellipse inscribed in the rectangle of Width x Height centred at (cx, cy), cut to the
// picture (ie24RGB; the alpha channel follows). |Refraction| below 1, or a negative or empty size, does nothing.
void _lens(TIEBitmap* bitmap, int32_t cx, int32_t cy, int32_t Width, int32_t Height, double Refraction,
           TProgressRec& Progress);
