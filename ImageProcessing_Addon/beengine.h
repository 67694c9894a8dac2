#pragma once
// The filter engine: runs one filter on an inclusive rectangle of a bitmap, in place. It skips filters
// whose no-change parameters all stand at their defaults, may split the work over the band runner, and
// dispatches on the filter's ID: its own tone filters (1 to 4), colour-cast removal (5, 6) and the
// wrapped processing operations (1000001 to 1000025).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "ImageProcessing_Addon/becurves.h"
#include "ImageProcessing_Addon/bemask.h"
#include "ImageProcessing_Addon/bepreview.h"
#include "ImageProcessing_Addon/filtertypes.h"
#include "ImageProcessing_Addon/iemultiproc.h"
#include "imaging/util/ietypes.h"

class TDuvarEzProc;
class TIEBitmap;

using TIEProc_Ex_CustomMultiThreadInfoEvent =
    std::function<void(TIEProc_EX_Filter* filter, TIEProc_EX_Filter_MultiThreadEnabled& MtEnabled,
                       uint32_t& MtNrThreads, uint32_t& theOverlap, bool& bAutoOverlap,
                       TIEMultiProc_EX_OverlapMethod& OverlapMethod)>;
// Blue, green, red, alpha.
using TbeBGRAbytearray = std::array<uint8_t, 4>;

// Side of the reduced copy that the analysis filters work on during a preview.
constexpr int32_t BEReducedSize = 400;
// Size of the reduced copy of a width x height picture: the long side 400, the other in proportion (at
// least 1).
TSize BEReducedPairSize(int32_t width, int32_t height);
// A point of the picture scaled to the reduced copy.
TPoint BEScaleToReduced(int32_t x, int32_t y, int32_t width, int32_t height, int32_t reducedWidth,
                        int32_t reducedHeight);

class TBE : public TObject {
 public:
  TBE();
  ~TBE() override;
  TBE(const TBE&) = delete;
  TBE& operator=(const TBE&) = delete;

  bool MultiThreadEnabled() const { return fMultiThreadEnabled; }
  void SetMultiThreadEnabled(bool v) { fMultiThreadEnabled = v; }
  uint32_t MultiThreadNrThreads() const { return fMultiThreadNrThreads; }
  void SetMultiThreadNrThreads(uint32_t v) { fMultiThreadNrThreads = v == 0 ? 1 : v; }
  TIEMultiProc_EX_OverlapMethod MultiThreadDefOverlapMethod() const { return fMultiThreadDefOverlapMethod; }
  void SetMultiThreadDefOverlapMethod(TIEMultiProc_EX_OverlapMethod v) { fMultiThreadDefOverlapMethod = v; }
  TIEProgressEvent OnProgress;
  std::function<void(TObject* Sender)> OnFinishWork;
  TIEProc_Ex_CustomMultiThreadInfoEvent OnFilter_CustomMultiThreadInfo;

  TbePreviewMasks* PreviewMasks() const { return fPreviewMasks.get(); }
  bool MultiIsRunning() const { return fMultiIsRunning.load(); }

  // Runs theFilter on the inclusive rectangle of theiebitmap, reporting through OnProgress.
  void ExecFilter(TObject* sender, TIEProc_EX_Filter* theFilter, TIEBitmap* theiebitmap, const TRect& EditedRect);
  // The band procedure handed to the runner; reports through FilterProgress.
  void ExecFilterProc(TObject* sender, TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap, const TRect& EditRect,
                      const TIEProgressEvent& FilterProgress);
  // Colours that the shadows, midtones and highlights of the rectangle drift to (elements 0 to 2).
  void GetAutoColorCasts_SMH(int32_t GuessAmount, TbeBGRAbytearray& Cast_Sh, TbeBGRAbytearray& Cast_Mid,
                             TbeBGRAbytearray& Cast_Hi, TIEBitmap* bitmap, const TRect& editrect);

  // Shared helpers of the filter procedures.
  static void DoFilterProgress(TObject* sender, int32_t percent, const TIEProgressEvent& FilterProgress);
  // Exists, has pixels and is ie8p, ie8g, ie24RGB or ie32RGB.
  static bool CanProcess(TIEBitmap* bitmap);
  // The rectangle starts at (0, 0) and covers width x height.
  static bool IsWholeBitmapRect(const TRect& rect, int32_t width, int32_t height);
  // dest takes the source's format and the clipped rectangle's pixels (no alpha). "Destination cannot be
  // nil" without dest; dest is freed when the source is missing or empty.
  static void CopyEditRect(TIEBitmap* source, const TRect& rect, std::unique_ptr<TIEBitmap>& dest);
  // A processing object without owner or undo, attached to the bitmap, reporting to FilterProgress.
  static std::unique_ptr<TDuvarEzProc> CreateTempProc(TIEBitmap* bitmap, const TIEProgressEvent& FilterProgress);

 private:
  void ForwardProgress(TObject* sender, int per);
  // A palette picture becomes true colour before the engine's own filters and before a wrapped filter
  // that runs on a rectangle of it or on bands.
  static void ConvertPaletteForRun(const TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap, const TRect& EditRect,
                                   bool Banded);
  // The wrapped filters whose result depends on statistics or a point of the whole picture: never banded.
  static bool NeedsWholePicture(int32_t ID);
  // Runs core on the bitmap or on a copy of the rectangle that is pasted back.
  void RunInRect(TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress,
                 const std::function<void(TIEBitmap*)>& core);

  // Tone filters (IDs 1 to 4).
  void ToneFilter(TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress,
                  const TGUID& PreviewID, TBEMaskSmartMode mode, TBECurveFunc curve, int32_t amount, int32_t radius);
  void FillBackLight(TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress,
                     const TGUID& PreviewID, int32_t fill, int32_t back, int32_t radius);
  // The tone mask for the bitmap: a cached one, or a new one in owned (cacheable tells where it goes).
  TBEMask* ToneMask(TIEBitmap* B, TBEMaskSmartMode mode, int32_t radius, const TGUID& PreviewID,
                    std::unique_ptr<TBEMask>& owned, bool& cacheable, String& key);
  void ReleaseToneMask(std::unique_ptr<TBEMask>& owned, bool cacheable, const TGUID& PreviewID, const String& key);
  // Use(mask) with the tone mask of the bitmap; a new mask goes to the preview cache or is freed
  // afterwards, also when Use throws.
  void WithToneMask(TIEBitmap* B, TBEMaskSmartMode mode, int32_t radius, const TGUID& PreviewID,
                    const std::function<void(TBEMask*)>& Use);

  // Colour casts (IDs 5 and 6).
  void ColorBands(TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress,
                  const int32_t (&SH)[3], const int32_t (&MID)[3], const int32_t (&HI)[3], const int32_t (&ALL)[3],
                  bool Uniform);
  void AutoColor(TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress, int32_t S);

  // Wrapped processing operations (IDs 1000001 to 1000025).
  void Wrapped(TIEProc_EX_Filter* f, TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress);
  // The analysis filters: statistics from the whole picture, or a reduced pair during a preview.
  enum TReduceBy : uint8_t { rbInternalProc, rbStretch };
  // op runs the operation on a processing object attached to target (the bitmap, a whole copy of it or
  // the reduced working copy).
  using TAnalysisOp = std::function<void(TDuvarEzProc* proc, TIEBitmap* target)>;
  void AnalysisFilter(TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress,
                      bool FullApply, bool WholeRunsInPlaceOnPreview, TReduceBy reduce, const TAnalysisOp& op);
  // R0 (the reduced copy) and R1 (the working copy) of the bitmap.
  void MakeReducedPair(TIEBitmap* bitmap, TReduceBy reduce, std::unique_ptr<TIEBitmap>& R0,
                       std::unique_ptr<TIEBitmap>& R1);
  static void TransferDifference(TIEBitmap* B, const TRect& rect, TIEBitmap* R0, TIEBitmap* R1);
  friend class TBETestAccess;

  std::unique_ptr<TIEMultiProc_EX> fMultiProc;
  std::unique_ptr<TbePreviewMasks> fPreviewMasks;
  std::unique_ptr<TDuvarEzProc> fInternalProc;
  bool fMultiThreadEnabled = false;
  std::atomic<bool> fMultiIsRunning{false};
  uint32_t fMultiThreadNrThreads = 2;
  TIEMultiProc_EX_OverlapMethod fMultiThreadDefOverlapMethod = omAddExtraThreads;
};

// A filter's parameter by name; one the filter lacks reads as an empty value.
namespace beparams {
inline const TIEProc_EX_Filter_Param* P(const TIEProc_EX_Filter* f, const char16_t* name) {
  return f->Params()->Param_Byname(name);
}
inline int32_t PInt(const TIEProc_EX_Filter* f, const char16_t* name) {
  const TIEProc_EX_Filter_Param* p = P(f, name);
  return p ? p->GetValue_int() : 0;
}
inline double PDbl(const TIEProc_EX_Filter* f, const char16_t* name) {
  const TIEProc_EX_Filter_Param* p = P(f, name);
  return p ? p->GetValue_double() : 0;
}
inline bool PBool(const TIEProc_EX_Filter* f, const char16_t* name) {
  const TIEProc_EX_Filter_Param* p = P(f, name);
  return p ? p->GetValue_bool() : false;
}
}  // namespace beparams
