#include "ImageProcessing_Addon/iemultiproc.h"

// Threaded runs are switched off (TBE::MultiThreadEnabled false) until the band runner is in place; a
// caller that switches them on is told so instead of getting an unprocessed picture.
TIEMultiProc_EX_RunResult TIEMultiProc_EX::Run(uint32_t, TIEBitmap*, const TRect&,
                                               const TIEMultiProc_EX_ProcFilterMethod&, TIEProc_EX_Filter*, uint32_t,
                                               TIEMultiProc_EX_OverlapMethod, bool) {
  throw EIEException("Multithreaded filter runs are not available");
}
