#pragma once
// What one dab reads and writes: row pointers of the layer, its alpha and the session buffers, the brush
// and the tables, the selection mask and box, the parameters and the per-stroke values. The paint thread
// fills it at stroke start (through the Reset helpers below) and moves the dab box along the stroke;
// DoPaint applies the mode's pixel routine to the current box. Nothing here touches a view or a window.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "PaintEngine/pe_bitmapeditor.h"
#include "PaintEngine/pe_brush.h"
#include "PaintEngine/pe_params.h"
#include "PaintEngine/pe_retouch.h"
#include "PaintEngine/pe_types.h"

class TIEBitmap;
class TIEMask;
class TDuvarEzView;

struct TpeUtilsStatus {
  TbeBGRAbytearray AverageBGRA{};  // selectivity reference colour
  float AverageBGRAsat = 0, AverageBGRAhue = 0, AverageBGRAlum = 0;
  int32_t TextureW = 0, TextureH = 0;
  int32_t CloneW = 0, CloneH = 0;
  int32_t HistoryW = 0, HistoryH = 0;
  bool HistoryHasAlphaChannel = false;
};

// An 8-bit map read at layer coordinates shifted by (dx, dy); 0 outside. Filled only in clone mode from
// the source's alpha, so transparent source pixels do not paint.
class TPeAlphaMap {
 public:
  std::vector<const uint8_t*> Rows;
  int32_t dx = 0, dy = 0, Width = 0, Height = 0;
  bool Filled() const { return !Rows.empty(); }
  uint8_t GetValue(int32_t x, int32_t y) const {
    const int64_t yy = int64_t(y) + dy, xx = int64_t(x) + dx;
    if (yy < 0 || yy >= Height || xx < 0 || xx >= Width) return 0;
    return Rows[size_t(yy)][xx];
  }
};

using TPeRows = std::vector<uint8_t*>;

struct TPeDabContext {
  TPeDabContext();

  // Parameters (owned by the engine).
  tPePaintParams* Paint = nullptr;
  tPeColorParams* Color = nullptr;
  tPeTextureParams* Texture = nullptr;
  tPeHistoryParams* History = nullptr;
  tPeCloningParams* Cloning = nullptr;
  TPeDeformationParams* Warp = nullptr;
  TPeRetouchParams* Retouch = nullptr;
  tPeTabletParams* Tablet = nullptr;
  TpeBitmapEditor* Be = nullptr;

  // The layer: ie8p (one channel) or ie24RGB (blue, green, red).
  int32_t BitmapW = 0, BitmapH = 0;
  int32_t ShiftBy = 3;  // bytes per pixel
  int32_t ReadBy = 2;   // highest channel index
  bool LayerhasAlpha = false;
  int32_t LayerCount = 1;
  TPeRows pDest, pDestAlpha;          // layer and its alpha (empty without alpha)
  TPeRows pBuf, pBufAlpha;            // session (or deformation) buffer: a copy of the layer
  TPeRows pBuf_Sel;                   // the layer at stroke start, for selectivity
  TPeRows pCloneBuf, pCloneAlphaBuf;  // clone source
  TPeRows pHistory, pHistoryAlpha;    // history bitmap
  TPeRows pTexture;                   // texture bitmap

  // Session memory: per pixel, colour target computed and alpha target computed.
  bool UseBuffer = false, UseBuffer_Deform = false, UseBuffer_Selectivity = false;
  std::vector<uint8_t> Buffermap;

  // Selection at stroke start; the box is X1..X2-1, Y1..Y2-1.
  TIEMask* SelMask = nullptr;
  bool HasSelection = false;
  int32_t Xmask1 = 0, Ymask1 = 0, Xmask2 = 0, Ymask2 = 0;

  TPEBrushStatus Brush;
  TPeTranspTable TranspTable{};
  std::unique_ptr<TPeAlphaTable> PaintToAlphaTable, BlendToAlphaTable;
  TpeUtilsStatus Utils;
  TPeRetouchFunction RetouchFunction = nullptr;
  tconvCoeffs ConvCoeffs;

  // The current dab: pen opacity weight (taken by DoPaint), centre and box (inclusive, clipped to the
  // bitmap).
  uint8_t Opacity = 255;
  int32_t CurX = 0, CurY = 0;
  int32_t xret1 = 0, yret1 = 0, xret2 = -1, yret2 = -1;

  // Called when a dab routine caught an error; the engine forwards it to its main thread.
  std::function<void()> OnDebugging;

  // Row pointers of a bitmap and of its alpha channel (left empty when it has none).
  static void TakeRows(TIEBitmap* Bitmap, TPeRows& Rows, TPeRows* AlphaRows);
  // Binds the layer: size, format, rows, alpha. Raises EIEException "Pixel Format not supported" for
  // formats other than ie8p and ie24RGB.
  void SetLayer(TIEBitmap* Layer);
  // Empties the session memory and sizes it for the layer.
  void ResetBuffermap();
  // Places the dab box around (x, y) for the current brush radius and clips it, with the brush offsets.
  void SetDabBox(int32_t x, int32_t y);
  uint8_t* MapAt(int32_t x, int32_t y) { return Buffermap.data() + (size_t(y) * size_t(BitmapW) + size_t(x)) * 2; }
};

// Stroke-start steps that need no view: the transparency and alpha tables; the sizes of the source
// bitmaps, the retouch function or kernel and the selectivity reference; the blend table.
void PeResetTables(TPeDabContext& ctx);
void PeResetUtils(TPeDabContext& ctx);
void PeResetBlending(TPeDabContext& ctx);
// Selection snapshot: attaches the blend object to the view for the moment of reading its selection mask
// and box. HasSelection = a mask that is not empty.
void PeResetSelection(TPeDabContext& ctx, TDuvarEzView* View);

// Applies one dab at the current box with the routine of the paint mode.
void DoPaint(TPeDabContext& ctx);
// The deformation dab: moves the pixels of the box around the centre, from the buffer taken at stroke
// start. Sleeps StepTime ms before every dab but the first of a stroke.
void Paint_Deformation(TPeDabContext& ctx);
