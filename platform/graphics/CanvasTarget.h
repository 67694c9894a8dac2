#pragma once
// Paint targets behind TCanvas. Platform-internal: includes Qt; the layers above never include this.
#include <QImage>

#include "platform/graphics/Graphics.h"

// What one drawing operation works on: a 3-byte (BGR888) or 4-byte (RGB32/ARGB32) image whose pixel
// (0, 0) is the logical pixel (OX, OY). With Flip the image rows run bottom-up (row 0 of the image is
// the last logical row of the region).
struct TCanvasSurface {
  QImage* Image = nullptr;
  int OX = 0;
  int OY = 0;
  bool Flip = false;
  QImage Temp;  // holds converted pixels when the target cannot be drawn on directly
  // Set before Begin: the fourth byte of 32-bit pixels is alpha (ARGB32 rather than RGB32).
  bool WantAlpha = false;
  TRect Area;
  uint8_t* Row(int LogicalY) {
    int r = LogicalY - OY;
    if (Flip) r = Image->height() - 1 - r;
    return Image->scanLine(r);
  }
  int BytesPerPixel() const { return Image->depth() / 8; }
};

class TCanvasTarget {
 public:
  virtual ~TCanvasTarget() = default;
  virtual TSize Size() const = 0;
  // Opens Area (inside the bounds, not empty) for drawing; End writes it back.
  virtual void Begin(const TRect& Area, TCanvasSurface& S) = 0;
  virtual void End(TCanvasSurface& S, bool Changed) = 0;
  // A top-down RGB32 copy of Area; pixels outside the target are black.
  virtual QImage Read(const TRect& Area) = 0;
  virtual TColor GetPixel(int X, int Y) = 0;
  virtual void SetPixel(int X, int Y, TColor RGBValue) = 0;
  // Turns a system, palette-index or palette-relative colour into 0x00BBGGRR.
  virtual TColor Resolve(TColor C);
  // Fills Area (inside the bounds) with a resolved colour.
  virtual void FillSolid(const TRect& Area, TColor RGBValue);
  // Called once after an operation changed pixels.
  virtual void Changed() {}
};

// Draws on the bitmap's own memory for 24 and 32 bits; other formats go through a converted copy of
// the touched area.
class TBitmapCanvasTarget : public TCanvasTarget {
 public:
  explicit TBitmapCanvasTarget(TBitmap* B) : fBitmap(B) {}
  TSize Size() const override;
  void Begin(const TRect& Area, TCanvasSurface& S) override;
  void End(TCanvasSurface& S, bool Changed) override;
  QImage Read(const TRect& Area) override;
  TColor GetPixel(int X, int Y) override;
  void SetPixel(int X, int Y, TColor RGBValue) override;
  TColor Resolve(TColor C) override;
  void FillSolid(const TRect& Area, TColor RGBValue) override;
  void Changed() override;
  TBitmap* Bitmap() const { return fBitmap; }

 private:
  TBitmap* fBitmap;
};

// Draws on a QImage owned elsewhere (a window's back buffer): any 32-bit RGB format or BGR888.
class TQImageCanvasTarget : public TCanvasTarget {
 public:
  explicit TQImageCanvasTarget(QImage* Img) : fImage(Img) {}
  TSize Size() const override;
  void Begin(const TRect& Area, TCanvasSurface& S) override;
  void End(TCanvasSurface& S, bool Changed) override;
  QImage Read(const TRect& Area) override;
  TColor GetPixel(int X, int Y) override;
  void SetPixel(int X, int Y, TColor RGBValue) override;
  QImage* Image() const { return fImage; }
  void SetImage(QImage* Img) { fImage = Img; }

 private:
  QImage* fImage;
};

// QFont for a TFont (size from Height).
class QFont;
QFont IEToQFont(const TFont& F);
// Fonts need the GUI application; without one text is measured roughly and not drawn.
bool IEFontsAvailable();
TSize IERoughTextExtent(const TFont& F, const String& Text);
