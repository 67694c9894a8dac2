// Tone filters: a curved copy of the picture blended back through a smooth tone mask. During a live
// preview the masks are cached per preview identifier, mode and radius, since the mask is the costly
// part and a change of strength alone needs no new one.
#include <algorithm>

#include "ImageProcessing_Addon/beengine.h"
#include "imaging/bitmaps/iebitmap.h"

TBEMask* TBE::ToneMask(TIEBitmap* B, TBEMaskSmartMode mode, int32_t radius, const TGUID& PreviewID,
                       std::unique_ptr<TBEMask>& owned, bool& cacheable, String& key) {
  cacheable = !IEIsNullGUID(PreviewID) && !fMultiIsRunning;
  key = MaskKey(mode, radius, false);
  if (cacheable) {
    TBEMask* cached = fPreviewMasks->RequireMask(PreviewID, key);
    // A mask made for a bitmap of another size would be read out of place.
    if (cached && cached->Width() == B->Width() && cached->Height() == B->Height()) return cached;
  }
  owned = std::make_unique<TBEMask>();
  owned->GetFromBMPTones(fMultiThreadEnabled && !fMultiIsRunning, mode, B, radius, false);
  return owned.get();
}

void TBE::WithToneMask(TIEBitmap* B, TBEMaskSmartMode mode, int32_t radius, const TGUID& PreviewID,
                       const std::function<void(TBEMask*)>& Use) {
  std::unique_ptr<TBEMask> owned;
  bool cacheable = false;
  String key;
  TBEMask* mask = nullptr;
  try {
    mask = ToneMask(B, mode, radius, PreviewID, owned, cacheable, key);
  } catch (...) {
    // A mask cut short (memory refused while it was made) is never kept for the next preview.
    owned.reset();
    throw;
  }
  try {
    Use(mask);
  } catch (...) {
    ReleaseToneMask(owned, cacheable, PreviewID, key);
    throw;
  }
  ReleaseToneMask(owned, cacheable, PreviewID, key);
}

void TBE::ReleaseToneMask(std::unique_ptr<TBEMask>& owned, bool cacheable, const TGUID& PreviewID,
                          const String& key) {
  if (!owned) return;
  if (cacheable)
    fPreviewMasks->SaveMask(PreviewID, key, std::move(owned));
  else
    owned.reset();
}

void TBE::ToneFilter(TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress,
                     const TGUID& PreviewID, TBEMaskSmartMode mode, TBECurveFunc curve, int32_t amount,
                     int32_t radius) {
  RunInRect(bitmap, EditRect, FilterProgress, [&](TIEBitmap* B) {
    DoFilterProgress(this, 10, FilterProgress);
    WithToneMask(B, mode, std::max(radius, 1), PreviewID, [&](TBEMask* mask) {
      TIEBitmap C;
      DoFilterProgress(this, 50, FilterProgress);
      C.Assign(B);
      ApplyCurveTables(&C, TRect(0, 0, C.Width() - 1, C.Height() - 1), nullptr, nullptr, nullptr, curve);
      mask->CopyBitmap(B, &C, amount, false, false);
      DoFilterProgress(this, 100, FilterProgress);
    });
  });
}

void TBE::FillBackLight(TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress,
                        const TGUID& PreviewID, int32_t fill, int32_t back, int32_t radius) {
  RunInRect(bitmap, EditRect, FilterProgress, [&](TIEBitmap* B) {
    DoFilterProgress(this, 10, FilterProgress);
    WithToneMask(B, sm_shadows_midtones, std::max(radius, 1), PreviewID, [&](TBEMask* mask) {
      TIEBitmap C;
      DoFilterProgress(this, 50, FilterProgress);
      const TRect whole(0, 0, B->Width() - 1, B->Height() - 1);
      if (fill > 0) {
        C.Assign(B);
        ApplyCurveTables(&C, whole, nullptr, nullptr, nullptr, FillLightCurve);
        mask->CopyBitmap(B, &C, fill, false, false);
      }
      DoFilterProgress(this, 75, FilterProgress);
      if (back > 0) {
        C.Assign(B);
        ApplyCurveTables(&C, whole, nullptr, nullptr, nullptr, BECurve<14>);
        mask->CopyBitmap(B, &C, back, false, true);
      }
      DoFilterProgress(this, 100, FilterProgress);
    });
  });
}
