#pragma once
// Stand-in for the platform's picture control: a component that holds one picture bitmap.
#include <memory>

#include "platform/core/Component.h"
#include "platform/graphics/Graphics.h"

class TImage : public TComponent {
 public:
  explicit TImage(TComponent* AOwner = nullptr) : TComponent(AOwner), fBitmap(std::make_unique<TBitmap>()) {}
  ~TImage() override { Destroying(); }
  // The picture's bitmap, owned by the control; never null.
  TBitmap* PictureBitmap() { return fBitmap.get(); }
  // Repaints; the control has no window here.
  void Invalidate() {}

 private:
  std::unique_ptr<TBitmap> fBitmap;
};
