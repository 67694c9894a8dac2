// The editing view's polygon copies between its bitmap and a platform bitmap, and the two rotation settings
// that are views of other settings.
#include <memory>
#include <vector>

#include "imaging/bitmaps/iedib.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/graphics/Graphics.h"

namespace {

// The view's bitmap as a platform bitmap: its own while the buffer is held as one, else a copy that is
// written back when Writeback is asked for.
class TViewPlatformBitmap {
 public:
  explicit TViewPlatformBitmap(TIEBitmap* B) : fBuffer(B) {
    if (!B) return;
    if (B->Location() == ieTBitmap && B->VclBitmap()) {
      fBitmap = B->VclBitmap();
    } else {
      fCopy = std::make_unique<TBitmap>();
      B->CopyToTBitmap(fCopy.get());
      fBitmap = fCopy.get();
    }
  }
  TBitmap* Get() const { return fBitmap; }
  void Writeback() {
    if (fCopy && fBuffer) fBuffer->CopyFromTBitmap(fCopy.get());
  }

 private:
  TIEBitmap* fBuffer = nullptr;
  TBitmap* fBitmap = nullptr;
  std::unique_ptr<TBitmap> fCopy;
};

}  // namespace

void TDuvarEzView::CopyFromPolygon(TBitmap* Source, const std::vector<TPoint>& Polygon, int32_t PolygonLen,
                                   TPoint Position) {
  if (!Source) return;
  SyncBitmapToCurrentLayer();
  TViewPlatformBitmap own(fIEBitmap);
  if (!own.Get()) return;
  _CopyPolygonToPoint(Source, Polygon, PolygonLen, own.Get(), Position);
  own.Writeback();
  Update();
}

void TDuvarEzView::CopyToPolygon(TBitmap* Dest, const std::vector<TPoint>& Polygon, int32_t PolygonLen,
                                 TPoint Position) {
  if (!Dest) return;
  SyncBitmapToCurrentLayer();
  TViewPlatformBitmap own(fIEBitmap);
  if (!own.Get()) return;
  _CopyPointToPolygon(own.Get(), Polygon, PolygonLen, Dest, Position);
}

void TDuvarEzView::SetAutoFixRotationBorders(bool Value) {
  TIELayerOptionsSet o = fLayerOptions;
  if (Value)
    o.Include(loAutoFixBorders);
  else
    o.Exclude(loAutoFixBorders);
  SetLayerOptions(o);
}
