#pragma once
// Coloured-pencil sketch: the colours are quantised to a few levels, every colour cell that occurs gets a
// texture of random strokes (direction from the hue, spread from the saturation, density from the
// darkness), each pixel blends the textures of its neighbouring cells, and local contrast darkens edges.
// Strokes come from the process-wide uniform generator (Random), so a seeded generator repeats a sketch.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/util/ietypes.h"

class TIEBitmap;
class TIERGBMap;

// Redraws an ie24RGB picture as a pencil sketch. Pictures under 2 pixels wide or high, LineThickness,
// LineAlpha or Lightness of 0 or less, and LineDensity below 0 or not finite leave the picture unchanged.
// LevelSteps is taken within 2..254 and lowered until at most MaxTextures cells are needed (or it falls
// below 3).
void IEPencilSketch(TIEBitmap* bitmap, bool GrayScale, int32_t LevelSteps, int32_t MaxTextures, int32_t EdgeBlurAmount,
                    double EdgeAmount, double LineThickness, double DarkeningFactor, double LineAlpha,
                    double LineDensity, double Lightness, bool AntialiasedLines, const TIEProgressEvent& OnProgress = {},
                    TObject* Sender = nullptr);

// Stroke rasterisers on a W x H byte texture (255 = no ink). A texel (x, y) is the byte x + W * y and is
// touched only when that index lies within the texture, so a point past a row's end lands on the next row.
// Bresenham's line, both ends included; each texel becomes Trunc((1 - alpha) * texel).
void IEPencilSketchPlotLine(uint8_t* texture, int32_t W, int32_t H, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                            double alpha);
// Antialiased line of the given thickness (Zingl's thick-line rasteriser).
void IEPencilSketchPlotLineAntialias(uint8_t* texture, int32_t W, int32_t H, int32_t x0, int32_t y0, int32_t x1,
                                     int32_t y1, double thickness, double alpha);

class TIEPencilSketch {
 public:
  TIEPencilSketch(TIEBitmap* bitmap, bool GrayScale, int32_t LevelSteps, int32_t MaxTextures, int32_t EdgeBlurAmount,
                  double EdgeAmount, double LineThickness, double DarkeningFactor, double LineAlpha, double LineDensity,
                  double Lightness, bool AntialiasedLines, const TIEProgressEvent& OnProgress, TObject* Sender);
  ~TIEPencilSketch();
  TIEPencilSketch(const TIEPencilSketch&) = delete;
  TIEPencilSketch& operator=(const TIEPencilSketch&) = delete;

  void Run();

  // Copies the pixels and finds the colour cells needed, lowering the levels until they fit.
  void CalcRequiredColours();
  // Makes the stroke texture and the stroke colour of every needed cell.
  void CreateTextures();
  // A W x H texture of count = Trunc(W * density * H / length / thickness / alpha) random strokes.
  std::vector<uint8_t> DirectionalStrokes(int32_t W, int32_t H, double angle, double angleVariation, double thickness,
                                          double length, double density, double alpha);
  // The local colour deviation of every pixel (row-major), window side m_edgeBlurAmount.
  std::vector<double> CalcStandardDeviation();
  // The sketched colour of the pixel at index, from the textures of the cells around its colour.
  TRGB GetPixel(int64_t index, const TRGB& c);

  // Index of a cell's texture and stroke colour: its slot once the needed cells are known, else 0, the
  // slot of no texture.
  size_t CellIndex(int32_t ri, int32_t gi, int32_t bi) const;
  // Gives every needed cell its slot. Only needed cells are kept: on a small picture with many levels a
  // table over all (L + 2)^3 cells would be most of the memory.
  void IndexCells();

  TIEBitmap* m_bitmap;
  int32_t m_levelSteps;
  int32_t m_maxTextures;
  int32_t m_edgeBlurAmount;
  bool m_grayScale;
  double m_edgeAmount;
  double m_lineThickness;
  double m_darkeningFactor;
  double m_lineAlpha;
  double m_lineDensity;
  double m_lightness;
  bool m_antialiasedLines;
  TIEProgressEvent m_onProgress;
  TObject* m_sender;
  std::vector<TRGB> m_srcPixels;
  std::vector<std::vector<uint8_t>> m_textures;  // by slot (CellIndex); slot 0 empty, for cells not needed
  std::vector<TRGB> m_texturesColor;             // by slot
  std::vector<int32_t> m_cellSlot;               // slot of every cell of the (L + 2)^3 when that is small
  std::vector<uint32_t> m_cellKeys;              // otherwise the needed cells (r << 16 | g << 8 | b), sorted
  std::unique_ptr<TIERGBMap> m_requiredColours;
  double m_lineLength;
};
