#pragma once
// The band runner: runs one filter over horizontal bands of an edit rectangle on several worker threads
// and merges the bands back. Only the filter-method form used by the engine is declared here.
#include <cstdint>
#include <functional>

#include "imaging/util/ietypes.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

class TIEBitmap;
class TIEProc_EX_Filter;

enum TIEMultiProc_EX_RunResult : uint8_t { RunOk, RunAborted, RunAbortedWithError };
enum TIEMultiProc_EX_OverlapMethod : uint8_t { omAddExtraPixels, omAddExtraThreads };

// A band procedure that also receives the filter: Sender is the worker thread, the bitmap is the band's
// own, the rectangle covers the whole band bitmap.
using TIEMultiProc_EX_ProcFilterMethod = std::function<void(TObject* Sender, TIEProc_EX_Filter* theFilter,
                                                            TIEBitmap* bitmap, const TRect& EditRect,
                                                            const TIEProgressEvent& FilterProgress)>;

// A worker thread of the runner; band procedures receive it as Sender.
class TIEMultiProc_EX_Thread : public TObject {};

class TIEMultiProc_EX : public TObject {
 public:
  TIEMultiProc_EX() = default;

  TIEMultiProc_EX_RunResult Run(uint32_t NThreads, TIEBitmap* theBitmap, const TRect& EditRect,
                                const TIEMultiProc_EX_ProcFilterMethod& ProcFilterMethod,
                                TIEProc_EX_Filter* theFilter, uint32_t Overlap,
                                TIEMultiProc_EX_OverlapMethod OverlapMethod, bool bAutoOverlap);

  bool ProcessMessagesWhileInProgress() const { return fProcessMessagesWhileInProgress; }
  void SetProcessMessagesWhileInProgress(bool v) { fProcessMessagesWhileInProgress = v; }
  std::function<void(TObject* Sender)> OnInitialized;
  std::function<void(TObject* Sender)> OnFinished;
  TIEProgressEvent OnProgress;

 private:
  bool fProcessMessagesWhileInProgress = false;
};
