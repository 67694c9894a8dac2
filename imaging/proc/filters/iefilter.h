#pragma once
// imaging/proc/filters/: convolution, 3 x 3 filters, Gaussian blur, sharpening and their row kernels.
//
// Linear filters of 24-bit pictures: convolution with a kernel of any odd size (rows split over the
// thread pool), the 3 x 3 integer filter through product tables (and its 8-bit grey form), and the
// process-wide list of named 3 x 3 filter presets.
#include <cstdint>
#include <span>
#include <memory>
#include <memory_resource>
#include <vector>

#include "imaging/util/iedefs.h"
#include "imaging/util/iethreadpool.h"
#include "imaging/util/ietypes.h"
#include "platform/core/Types.h"

class TIEBitmap;
namespace ieinternal {
class TIERowsProgress;
}

// What every convolution worker reads; handed by value to each.
struct TConvolveSharedFields {
  const double* kernel = nullptr;  // KernelWidth x KernelHeight coefficients, row by row
  double factor = 0;
  TIEBitmap* bitmap = nullptr;  // source (and final target)
  int32_t ksize = 0;
  TIEBitmap* newbmp = nullptr;  // result, the source's size, ie24RGB, in memory; null: into bitmap
  const int32_t* coXMap = nullptr;
  const int32_t* coYMap = nullptr;
  int32_t bitmapMaxX = 0;
  int32_t bitmapMaxY = 0;
  TIEProgressEvent OnProgress;
  TObject* Sender = nullptr;
  // Bands on worker threads count their rows here (and stop when it says so); else band 0 reports.
  ieinternal::TIERowsProgress* Rows = nullptr;
  // Bands that write into bitmap itself first copy each row's columns of the rectangle here (row y at
  // (y - keptY1) x the rectangle's row bytes), so that a stopped convolution can put them back.
  uint8_t* kept = nullptr;
  int32_t keptY1 = 0;
};

// One band (rows y1_ .. y2_, columns x1_ .. x2_, inclusive) of a convolution.
// A band's scratch memory (defined where the bands run).
struct TConvolveScratch;

class TConvolveThread : public TIEExecutor {
 public:
  TConvolveThread(bool useThread, int32_t x1_, int32_t y1_, int32_t x2_, int32_t y2_,
                  const TConvolveSharedFields& sharedFields_, int32_t threadIndex_);
  ~TConvolveThread() override;
  // Counts the band's scratch memory on Pool (a TIEBandScratch share, had by the caller before any band
  // starts: memory running short cannot stop one band after another has rewritten rows in place), or,
  // without one, has it from the heap, as Execute does when it starts without it. Like, a band of the
  // same call already counted, lends its reading of the kernel, which is the same for every band.
  void Reserve(std::pmr::memory_resource* Pool = nullptr, const TConvolveThread* Like = nullptr);
  void Execute() override;
  void DoProgress();
  // When the band writes its rows into the source itself (no result buffer): copies of the source rows
  // next to the band that another band rewrites, rows AboveFrom .. y1_ - 1 and y2_ + 1 onwards, each
  // as the band reads it (columns x1_ - hx .. x2_ + hx, the edge pixels repeated), taken before any band
  // starts: AboveRows rows at Above, BelowRows at Below, held by the caller until the band has ended.
  void SetEdgeRows(int32_t AboveFrom, const uint8_t* Above, int32_t AboveRows, const uint8_t* Below, int32_t BelowRows);
  // Rows of the band written so far, from its first row on.
  int32_t RowsWritten() const { return fWritten; }

 private:
  TConvolveSharedFields fShared;
  int32_t fAboveFrom = 0, fAboveRows = 0, fBelowRows = 0;
  const uint8_t* fAbove = nullptr;
  const uint8_t* fBelow = nullptr;
  int32_t fX1, fY1, fX2, fY2;
  int32_t fThreadIndex;
  bool fInline;
  int32_t fLastPer = -1;
  int32_t fWritten = 0;
  std::unique_ptr<TConvolveScratch> fScratch;
};

// Inclusive row ranges of the n convolution bands of rows y1 .. Y2 - 1: band 0 takes step + 1 rows,
// step = (Y2 - 1 - y1) div n, each next one the following step + 1 rows, the last ends at Y2 - 1; a
// band whose first row is past its last is empty.
struct TConvolveBand {
  int32_t First, Last;
};
std::vector<TConvolveBand> IEConvolveBands(int32_t y1, int32_t Y2, int32_t n);

// Convolution of the rectangle of an ie24RGB bitmap; pixels beyond the picture repeat the edge pixels;
// each channel becomes clamped Round(sum x factor). A factor of 0, even or non-positive sizes, fewer than
// kernelWidth x kernelHeight values or a result buffer that cannot be had change nothing. A progress
// handler that raises stops it with the bitmap as it was: with a handler the result is computed into
// storage beside the bitmap that takes the bitmap's place when done (its alpha channel and the rest stay),
// so a stop drops it. Before, when given, is a copy of the bitmap as it was (ie24RGB, its size, in memory)
// that the stop puts the rows back from instead, so that the bitmap is rewritten in place; Scratch says
// the caller drops the bitmap when stopped, so it too is rewritten in place and nothing is put back.
void IEConvolve(TIEBitmap* bitmap, std::span<const double> kernel, int32_t kernelWidth, int32_t kernelHeight,
                double factor, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TIEProgressEvent& fOnProgress = {},
                TObject* Sender = nullptr, TIEBitmap* Before = nullptr, bool Scratch = false);

// 3 x 3 integer filter of the rectangle (ie24RGB, or ie8g for the grey form): each channel becomes
// clamped |sum| div Divisor (0 counting as 1); edge pixels stand in beyond the picture.
void _ApplyFilter(TIEBitmap* bitmap, const TGraphFilter& filter, int32_t fSelx1, int32_t fSely1, int32_t fSelx2,
                  int32_t fSely2, TProgressRec& Progress);
void _ApplyFilter8g(TIEBitmap* bitmap, const TGraphFilter& filter, int32_t fSelx1, int32_t fSely1, int32_t fSelx2,
                    int32_t fSely2);

// ---- filter presets ---------------------------------------------------------------------------------------------
// Name of built-in preset 0 .. 8; empty for any other index.
String FiltPresNames(int32_t index);
// Makes the list with the nine built-in presets (again only after IEFreeFilterPresets) and installs the
// component's ApplyFilterPresetHook. The other preset calls make it first when it is missing.
void IEInitFilterPresets();
// Appends a copy of the filter; answers its index.
int32_t IEAddNewFilter(const TGraphFilter& filter, const String& name);
// The list's own record; an index outside the list raises "List index out of bounds (%d)".
TGraphFilter* IEGetFilter(int32_t i);
String IEGetFilterName(int32_t i);
int32_t IEGetFiltersCount();
void IEFreeFilterPresets();
