// The worker's side of a stroke: sampling the mouse into the position queue and walking the brush
// along each segment. Nothing here calls the view; positions go through the published mapping.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "PaintEngine/pe_engine.h"
#include "imaging/layers/ieview_intf.h"

// Copies what the worker needs, so it must run where the view may be called. An 800 x 600 client
// gives a margin of 800: X covers -800 to 1599 and Y covers -800 to 1399.
void TPeCoordMap::Take(TDuvarEzView* View) {
  const int32_t cw = std::max(View->ClientWidth(), 1), ch = std::max(View->ClientHeight(), 1);
  // A stroke may leave the control while the button is held: keep one control size of margin around it.
  const int32_t m = std::max(cw, ch);
  Lo = -m;
  X.resize(size_t(cw + 2 * m));
  Y.resize(size_t(ch + 2 * m));
  for (size_t i = 0; i < X.size(); ++i) X[i] = View->XScr2Bmp(Lo + int32_t(i), false);
  for (size_t i = 0; i < Y.size(); ++i) Y[i] = View->YScr2Bmp(Lo + int32_t(i), false);
  // Scr2Bmp divides by the zoom, so 0 must not get through.
  ZoomX = View->ZoomX() > 0 ? View->ZoomX() : 100;
  ZoomY = View->ZoomY() > 0 ? View->ZoomY() : 100;
  OffX = View->OffsetX();
  OffY = View->OffsetY();
  O1X = View->fo1x;
  O1Y = View->fo1y;
  TIEBitmap* b = View->GetIEBitmap();
  BitmapW = b ? b->Width() : 0;
  BitmapH = b ? b->Height() : 0;
  if (TIELayer* l = View->CurrentLayer()) {
    LayerX = l->PosX();
    LayerY = l->PosY();
    LayerW = l->Width();
    LayerH = l->Height();
  } else {
    LayerX = LayerY = 0;
    LayerW = BitmapW;
    LayerH = BitmapH;
  }
}

namespace {
int32_t Scr2Bmp(const std::vector<int32_t>& T, int32_t Lo, int32_t v, int32_t Off, double Zoom, int32_t O1) {
  const int64_t i = int64_t(v) - Lo;
  if (i >= 0 && i < int64_t(T.size())) return T[size_t(i)];
  // Beyond the table the mapping goes on as a straight line: v = 2000, Off = 0, Zoom = 200 and O1
  // = 50 give 1050.
  return Trunc((double(v) - Off) * 100.0 / Zoom + O1);
}
// (v - pos) x bitmap size / layer size, truncated toward zero; a layer of no size leaves the scale out.
int32_t ToLayer(int32_t v, int32_t Pos, int32_t BitmapSize, int32_t LayerSize) {
  const int64_t d = int64_t(v) - Pos;
  if (LayerSize <= 0) return int32_t(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
  // For a layer at 10, 200 wide, over a 400-wide bitmap, v = 110 becomes 100 x 400 / 200 = 200.
  return int32_t(std::clamp<int64_t>(d * BitmapSize / LayerSize, INT32_MIN, INT32_MAX));
}
}  // namespace

int32_t TPeCoordMap::ToBitmapX(int32_t x) const {
  return ToLayer(Scr2Bmp(X, Lo, x, OffX, ZoomX, O1X), LayerX, BitmapW, LayerW);
}
int32_t TPeCoordMap::ToBitmapY(int32_t y) const {
  return ToLayer(Scr2Bmp(Y, Lo, y, OffY, ZoomY, O1Y), LayerY, BitmapH, LayerH);
}

void TDuvarEzPaintEngine::AcquirePositions() {
  if (Terminated()) return;
  tPeCoords& c = fpeCoords;
  tPeStatus& s = fpeStatus;
  const tPePaintParams& pp = *fpeParams_Paint;
  const double r = fDab.Brush.PaintRadius;
  const double alphaEdit = AlphaEdit();
  const double zoomF = fPeIEViewStatus.ZoomF;
  const double rf = std::clamp(r / 400.0, 0.05, 1.0);
  const double sr = std::min(1.0, double(std::max<uint32_t>(pp.Step, 1)) / std::max(r, 1.0));
  const double dx = std::abs(c.memx - c.mem2x), dy = std::abs(c.memy - c.mem2y);
  // 0 for an exact diagonal, close to 1 for a long movement along one axis.
  const double dirr = std::pow(std::abs(dx - dy) / (dx + dy + 1), 2);
  const double zf = 1 + std::max(0.0, std::min(((1 - rf) * (1 - rf) * 7 + 1) * zoomF, zoomF * 10 * (0.5 - dirr)));
  const uint32_t now = Now();
  const double elapsed = double(uint32_t(now - s.Paint_TickCount));
  int32_t samples = 1;
  double sleep = 0;
  if (pp.RotateBrush) {
    sleep = 12;
  } else {
    if (pp.LargeSteps) {
      sleep = std::max(0, Round(5 * rf + 5 + 5 * alphaEdit));
      // One sample per 5 ticks since the last pass, so 30 ticks give 6, held within 1 to 8.
      samples = std::clamp(int32_t(elapsed / 5), 1, 8);
    } else {
      sleep = std::max(0, Round(5 * sr + 12 + 15 * rf + 5 * alphaEdit - pp.Precision() * 20 / 100.0 - 10 * zf));
      const double limit =
          ((1 - sr) * 3 * (1 - rf) + 1 + pp.Precision() * 2 / 100.0 - 2.5 * alphaEdit - 6.5 * rf) * sleep;
      samples = elapsed < limit ? 2 : 1;
    }
    if (samples > 1)
      ++s.CtrAcqPosMulti;
    else
      ++s.CtrAcqPosSingle;
    s.Paint_TickCount = now;
    if (IsTabletActive(*fpeParams_Tablet)) sleep = Round(sleep * 0.8);
  }
  // While queued positions still wait to be painted nothing is added; just the mouse fields are
  // kept current.
  if (c.ret_idx < c.ret_counter - 1) {
    const TPoint p = ReadClientMouse();
    c.mouse_x = p.X;
    c.mouse_y = p.Y;
    return;
  }
  auto queue = [&](TPoint p) {
    // ret_counter is the number of valid entries; the array itself can be longer.
    if (c.ret_counter >= int32_t(c.ret_array.size())) c.ret_array.resize(c.ret_array.size() + 1000);
    // Stored in bitmap coordinates, so a later scroll or zoom doesn't move points already queued.
    c.ret_array[size_t(c.ret_counter)] = TPoint{fCoordMap.ToBitmapX(p.X), fCoordMap.ToBitmapY(p.Y)};
    ++c.ret_counter;
    c.mouse_x = p.X;
    c.mouse_y = p.Y;
  };
  // Every position the press went through is queued, however fast the events came; with none new a
  // sample of where the mouse rests keeps a still brush painting (continuous painting). A stroke that is
  // ending paints what was recorded and waits for nothing.
  std::vector<TPoint> path;
  for (int32_t i = 0; i < samples; ++i) {
    const bool going = fPeGoEvent.load(std::memory_order_acquire);
    // Waiting before the read gives the press path time to collect events.
    if (going && sleep > 0) std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(sleep)));
    path.clear();
    if (ReadPressPath(path)) {
      for (const TPoint& p : path) queue(p);
    } else if (going) {
      queue(ReadClientMouse());
    } else {
      break;
    }
  }
}

void TDuvarEzPaintEngine::DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  tPeCoords& c = fpeCoords;
  tPeStatus& s = fpeStatus;
  const int32_t r = fDab.Brush.PaintRadius;
  {
    const int32_t h = Round(r * 1.05);
    // The lock ends with this block, so it is not held during the dabs or the Sync calls, where
    // the main thread could be waiting for it.
    std::lock_guard<std::mutex> g(fEditedRectLock);
    TRect& e = s.EditedRect;
    e.Left = std::min(e.Left, c.CurX - h);
    e.Top = std::min(e.Top, c.CurY - h);
    e.Right = std::max(e.Right, c.CurX + h);
    e.Bottom = std::max(e.Bottom, c.CurY + h);
  }
  const double slope = x2 == x1 ? 1.0 : double(y2 - y1) / double(x2 - x1);
  const int32_t n = std::max(s.NStrokes, 1);
  // The steps come from the stored positions, so the arguments must describe the same movement for
  // the last dab to land on x2, y2.
  const double sx = double(c.memx - c.mem1x) / n, sy = double(c.memy - c.mem1y) / n;
  for (int32_t i = 1; i <= n; ++i) {
    // Steps follow the longer axis and the other coordinate is derived from the rounded one, which
    // keeps dabs close to the line. From 0,0 to 10,4 with n = 4 the third dab has x = 7.5 rounded
    // to 8, then y = 3.2 rounded to 3.
    if (x1 == x2 || y1 == y2) {
      c.CurX = x1 + Round(i * sx);
      c.CurY = y1 + Round(i * sy);
    } else if (std::abs(x2 - x1) > std::abs(y2 - y1)) {
      c.CurX = x1 + Round(i * sx);
      c.CurY = y1 + Round((c.CurX - x1) * slope);
    } else {
      c.CurY = y1 + Round(i * sy);
      c.CurX = x1 + Round((c.CurY - y1) / slope);
    }
    fDab.SetDabBox(c.CurX, c.CurY);
    // SelectionHiddenInterval reads this box to time the blinking.
    s.xret1 = fDab.xret1;
    s.yret1 = fDab.yret1;
    s.xret2 = fDab.xret2;
    s.yret2 = fDab.yret2;
    if (c.ret_idx <= c.ret_counter - 1) {
      // A box whose ends have crossed is empty and has nothing to paint.
      if (fDab.xret1 <= fDab.xret2 && fDab.yret1 <= fDab.yret2) DoPaint(fDab);
      if (fUpdateMode == umEachStroke) {
        // The area must be added before the refresh that uses it. While catching up the refresh is
        // left out, and the area stays gathered in RefreshRect_Sync for the next one.
        CalcRefreshRect(c.CurX, c.CurY, c.CurX, c.CurY, umEachStroke);
        if (!fCatchingUp) Sync([this] { RefreshDuvarEz(); });
      }
    }
  }
  if (fUpdateMode == umEachLine) {
    CalcRefreshRect(x1, y1, x2, y2, umEachLine);
    if (!fCatchingUp) Sync([this] { RefreshDuvarEz(); });
  }
}
