// The effect operations of the processing component: each runs its core on the processed bitmap within the
// frame, with the component's progress event.
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/effects/ieeffects.h"
#include "imaging/proc/effects/iepencil.h"
#include "imaging/proc/effects/ieperspective.h"
#include "imaging/proc/frame/ietone_frame.h"
#include "imaging/util/iepixfmt.h"

using ietone::RunFramed;

void TDuvarEzProc::RemoveRedEyes() {
  // This is the one RunFramed callback here that passes the rectangle on; the others let their
  // core work on the whole bitmap they receive.
  RunFramed(*this, {ie24RGB}, IEOP_RemoveRedEyes, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    _IERemoveRedEyes(b, x1, y1, x2, y2, OnProgress, this);
  });
}

void TDuvarEzProc::Wave(int32_t amplitude, int32_t wavelength, int32_t phase, bool reflective) {
  RunFramed(*this, {ie8g, ie24RGB, ieCMYK, ie32RGB}, IEOP_Wave, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // IEWave takes its progress record by non-const reference, so a named local is needed; a
    // temporary would not bind.
    TProgressRec progress = ProgressRec(this, OnProgress, nullptr);
    IEWave(b, amplitude, wavelength, phase, reflective, progress);
  });
}

// Each channel has its own four coefficients. With A, B and C at 0, a D of 1 maps every radius to
// itself, while 0.5 reads from half the radius and so magnifies that channel twofold.
void TDuvarEzProc::RadialStretch(double ARed, double BRed, double CRed, double DRed, double AGreen, double BGreen,
                                 double CGreen, double DGreen, double ABlue, double BBlue, double CBlue, double DBlue) {
  RunFramed(*this, {ie24RGB}, IEOP_RadialStretch, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    _IERadialStretch(b, ARed, BRed, CRed, DRed, AGreen, BGreen, CGreen, DGreen, ABlue, BBlue, CBlue, DBlue, OnProgress,
                     this);
  });
}

void TDuvarEzProc::Reflection(int32_t minAlpha, int32_t maxAlpha, int32_t percentage) {
  RunFramed(*this, {ie24RGB}, IEOP_Reflection, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // The bitmap leaves this call at twice its height, so sizes read before it no longer hold.
    IEReflectionEffect(b, minAlpha, maxAlpha, percentage, OnProgress, this);
  });
}

void TDuvarEzProc::RoundImage(int32_t RoundWidth, int32_t RoundHeight) {
  // The format list names nothing because the core rounds corners in any pixel format.
  RunFramed(*this, {}, IEOP_RoundImage, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    _IERoundImage(b, RoundWidth, RoundHeight, OnProgress, this);
  });
}

void TDuvarEzProc::PerspectiveDraw(TIEBitmap* Source, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                   int32_t y2, int32_t x3, int32_t y3, int32_t alphaMin, int32_t alphaMax,
                                   bool mergeAlpha) {
  // The format list is for the destination b; RunFramed is not given Source, so the list says
  // nothing about its format. No progress handler is handed on either.
  RunFramed(*this, {ie24RGB}, IEOP_PerspectiveDraw, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IEPerspectiveTransform(Source, b, x0, y0, x1, y1, x2, y2, x3, y3, alphaMin, alphaMax, mergeAlpha, 255);
  });
}

TIEQuadCoords TDuvarEzProc::ProjectDraw(TIEBitmap* Source, int32_t centerDestX, int32_t centerDestY, int32_t destWidth,
                                        int32_t destHeight, double depth, int32_t translateX, int32_t translateY,
                                        double rotateX, double rotateY, int32_t specularAlphaMin,
                                        int32_t specularAlphaMax, bool mergeAlpha) {
  // Declared outside the callback and captured by reference, so the corners the core writes
  // survive it. If the callback does not run, the caller gets this initial value.
  TIEQuadCoords result;
  RunFramed(*this, {ie24RGB}, IEOP_ProjectDraw, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // The core takes the translations before depth, the reverse of this method's order. Integers
    // and doubles convert silently, so a mix-up would still compile.
    IEProjectBitmap2(Source, b, centerDestX, centerDestY, destWidth, destHeight, translateX, translateY, depth, rotateX,
                     rotateY, specularAlphaMin, specularAlphaMax, result, ieovoFULLOP, mergeAlpha, 255);
  });
  return result;
}

TIEQuadCoords TDuvarEzProc::ProjectDraw(TIEBitmap* Source, int32_t centerDestX, int32_t centerDestY, double scale,
                                        double depth, int32_t translateX, int32_t translateY, double rotateX,
                                        double rotateY, int32_t specularAlphaMin, int32_t specularAlphaMax,
                                        bool mergeAlpha) {
  TIEQuadCoords result;
  RunFramed(*this, {ie24RGB}, IEOP_ProjectDraw, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // The size is truncated, not rounded: a 640 x 480 source at scale 0.33 gives 211 x 158. A null
    // Source yields 0 x 0 instead of being dereferenced here.
    const int32_t w = Source ? Trunc(Source->Width() * scale) : 0;
    const int32_t h = Source ? Trunc(scale * Source->Height()) : 0;
    IEProjectBitmap1(Source, b, centerDestX, centerDestY, w, h, translateX, translateY, depth, rotateX, rotateY,
                     specularAlphaMin, specularAlphaMax, result, ieovoFULLOP, mergeAlpha, 255);
  });
  return result;
}

void TDuvarEzProc::SymmetricNearestNeighbour(int32_t Radius) {
  RunFramed(*this, {ie24RGB}, IEOP_SymmetricNearestNeighbour, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // Work grows with the square of the radius: the core compares up to (Radius + 1)^2 pairs per
    // pixel, 25 for a Radius of 4.
    IESymmetricNearestNeighbourOpt(b, Radius, OnProgress, this);
  });
}

// The steps are written out here because the core needs the selection mask, which RunFramed's
// callback does not receive. When BeginImageProcessing fails, neither EndImageProcessing nor
// DoFinishWork runs.
void TDuvarEzProc::Pixelize(double Amount) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TIEBitmap* pb = nullptr;
  TIEMask* mask = nullptr;
  // The whole picture in place: blocks may reach past the selection's box.
  if (!BeginImageProcessing({ie24RGB}, x1, y1, x2, y2, IEOP_Pixelize, pb, mask, false)) return;
  // On a 640 x 480 picture an Amount of 0.01 gives blocks of side Ceil(5.6) = 6. For x1 = 10 and
  // x2 = 20 that makes two blocks, whose averages read columns 10 to 21 although only columns 10
  // to 19 can change.
  IEPixelize(pb, mask, Amount, x1, y1, x2, y2, OnProgress, this);
  // Takes the same bitmap and mask that BeginImageProcessing set, and comes before DoFinishWork.
  EndImageProcessing(pb, mask);
  DoFinishWork();
}

void TDuvarEzProc::Lens(int32_t cx, int32_t cy, int32_t Width, int32_t Height, double Refraction) {
  RunFramed(*this, {ie24RGB}, IEOP_Lens, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    TProgressRec progress = ProgressRec(this, OnProgress, nullptr);
    // The ellipse is fitted to the rectangle after it is cut to the picture, so a lens over an
    // edge is squeezed, not cropped: cx 10 with Width 100 spans columns 0 to 60 of a wide picture.
    // Half sizes are integers, so a Width of 101 acts like 100.
    _lens(b, cx, cy, Width, Height, Refraction, progress);
  });
}

void TDuvarEzProc::PencilSketch(bool GrayScale, int32_t LevelSteps, int32_t MaxTextures, int32_t EdgeBlurAmount,
                                double EdgeAmount, double LineThickness, double DarkeningFactor, double LineAlpha,
                                double LineDensity, double Lightness, bool AntialiasedLines) {
  RunFramed(*this, {ie24RGB}, IEOP_PencilSketch, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // Six doubles follow one another from EdgeAmount to Lightness; swapping two would compile
    // unnoticed, so keep the order in step with the core.
    IEPencilSketch(b, GrayScale, LevelSteps, MaxTextures, EdgeBlurAmount, EdgeAmount, LineThickness, DarkeningFactor,
                   LineAlpha, LineDensity, Lightness, AntialiasedLines, OnProgress, this);
  });
}
