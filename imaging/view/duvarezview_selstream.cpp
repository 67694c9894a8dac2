// The selection stream (no tag, little-endian): mask width and height, the outline's point count and points,
// the outline's box, the selected flag, the current layer's position, the mask's depth, box and full flag,
// then the mask rows as stored (bottom row first). Files, merging and the view's stack of saved selections.
// A record is read whole and checked before anything of the view changes.
#include <algorithm>
#include <cstring>

#include "imaging/io/ieimage.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"

namespace {
// How far beyond the mask's sides an outline may reach: a lasso drawn past the picture's edge leaves points
// outside it, but filling the outline walks every row from its top point, so a point far off is refused.
constexpr int64_t kMaxOutlineReach = int64_t(1) << 20;

int64_t MaskRowBytes(int64_t w, int64_t bpp) { return ((w * bpp + 31) / 32) * 4; }

struct TSelRecord {
  int32_t W = 0, H = 0;
  std::vector<TPoint> Points;
  int32_t RX1 = 0, RY1 = 0, RX2 = 0, RY2 = 0;
  bool Selected = false;
  int32_t OX = 0, OY = 0;
  int32_t Bpp = 1;
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  bool Full = false;
  std::vector<uint8_t> Rows;
};

[[noreturn]] void Bad(const char* What) { throw EIEException(std::string("Invalid selection data: ") + What); }

template <typename T>
T Take(TStream& S, int64_t& Left, const char* What) {
  if (Left < int64_t(sizeof(T))) Bad(What);
  T v;
  S.ReadBuffer(&v, sizeof(T));
  Left -= int64_t(sizeof(T));
  return v;
}

// Points of the outline other than break markers; the outline's box is their span once there are two.
int32_t RealPoints(const TSelRecord& r) {
  int32_t n = 0;
  for (const TPoint& p : r.Points) n += p.X != IEPOLYBREAK;
  return n;
}

bool BoxWithinReach(const TSelRecord& r, int64_t W, int64_t H) {
  const auto within = [](int64_t v, int64_t side) { return v >= -kMaxOutlineReach && v <= side + kMaxOutlineReach; };
  return within(r.RX1, W) && within(r.RX2, W) && within(r.RY1, H) && within(r.RY2, H);
}

// A break marker has both coordinates set; the box must lie within reach of the mask and every point within
// the box.
void CheckOutline(const TSelRecord& r) {
  for (const TPoint& p : r.Points)
    if (p.X == IEPOLYBREAK && p.Y != IEPOLYBREAK) Bad("points");
  if (RealPoints(r) < 2) return;
  if (r.RX1 > r.RX2 || r.RY1 > r.RY2 || !BoxWithinReach(r, r.W, r.H)) Bad("outline box");
  for (const TPoint& p : r.Points)
    if (p.X != IEPOLYBREAK && (p.X < r.RX1 || p.X > r.RX2 || p.Y < r.RY1 || p.Y > r.RY2)) Bad("points");
}

TSelRecord ReadRecord(TStream& S) {
  TSelRecord r;
  int64_t left = S.Size() - S.Position();
  r.W = Take<int32_t>(S, left, "mask size");
  r.H = Take<int32_t>(S, left, "mask size");
  // A mask is the size of the picture it selects: any side a picture within the pixel limit may have.
  if (r.W < 0 || r.H < 0 || IEAbovePixelLimit(r.W, r.H)) Bad("mask size");
  const int32_t count = Take<int32_t>(S, left, "point count");
  if (count < 0 || int64_t(count) * 8 > left) Bad("point count");
  r.Points.resize(size_t(count));
  for (auto& p : r.Points) {
    p.X = Take<int32_t>(S, left, "points");
    p.Y = Take<int32_t>(S, left, "points");
  }
  r.RX1 = Take<int32_t>(S, left, "outline box");
  r.RY1 = Take<int32_t>(S, left, "outline box");
  r.RX2 = Take<int32_t>(S, left, "outline box");
  r.RY2 = Take<int32_t>(S, left, "outline box");
  r.Selected = Take<uint8_t>(S, left, "selected flag") != 0;
  r.OX = Take<int32_t>(S, left, "layer position");
  r.OY = Take<int32_t>(S, left, "layer position");
  r.Bpp = Take<int32_t>(S, left, "bits per pixel");
  if (r.Bpp != 1 && r.Bpp != 8) Bad("bits per pixel");
  r.X1 = Take<int32_t>(S, left, "mask box");
  r.Y1 = Take<int32_t>(S, left, "mask box");
  r.X2 = Take<int32_t>(S, left, "mask box");
  r.Y2 = Take<int32_t>(S, left, "mask box");
  r.Full = Take<uint8_t>(S, left, "full flag") != 0;
  CheckOutline(r);
  const int64_t bytes = MaskRowBytes(r.W, r.Bpp) * r.H;
  if (bytes > left) Bad("mask rows");
  r.Rows.resize(size_t(bytes));
  if (bytes > 0) S.ReadBuffer(r.Rows.data(), bytes);
  return r;
}

// The record's mask as a mask object; a box that does not fit the mask is recomputed from the rows.
void BuildMask(const TSelRecord& r, TIEMask& m) {
  m.AllocateBits(r.W, r.H, r.Bpp);
  if (!r.Rows.empty()) std::memcpy(m.GetBits(), r.Rows.data(), r.Rows.size());
  const bool emptyBox = r.X1 == 2147483647;
  const bool inside = r.X1 >= 0 && r.Y1 >= 0 && r.X1 <= r.X2 && r.Y1 <= r.Y2 && r.X2 < r.W && r.Y2 < r.H;
  if (inside) {
    m.fX1 = r.X1;
    m.fY1 = r.Y1;
    m.fX2 = r.X2;
    m.fY2 = r.Y2;
    m.fFull = r.Full;
  } else if (!emptyBox) {
    m.SyncRect();
    m.SyncFull();
  }
}
}  // namespace

void IECheckSelectionRecord(TStream& Stream) { (void)ReadRecord(Stream); }

void IECheckSelectionToWrite(const TIEMask& Mask) {
  if (IEAbovePixelLimit(Mask.Width(), Mask.Height()))
    throw EIEException("Save Error: the selection mask is larger than the pixel limit");
}

void TDuvarEzView::SaveSelectionToStream(TStream& Stream) {
  TIEMask& m = *fSelectionMask;
  // What the reader would refuse is not written: nothing reaches the stream.
  IECheckSelectionToWrite(m);
  const int32_t bpp = (m.BitsPerPixel() == 1 || m.BitsPerPixel() == 8) ? m.BitsPerPixel() : fSelectionMaskDepth;
  Stream.WriteValue<int32_t>(m.Width());
  Stream.WriteValue<int32_t>(m.Height());
  Stream.WriteValue<int32_t>(fHPolySel->PolyCount);
  for (int32_t i = 0; i < fHPolySel->PolyCount; ++i) {
    Stream.WriteValue<int32_t>(fHPolySel->Poly[size_t(i)].X);
    Stream.WriteValue<int32_t>(fHPolySel->Poly[size_t(i)].Y);
  }
  Stream.WriteValue<int32_t>(fHPolySel->RX1);
  Stream.WriteValue<int32_t>(fHPolySel->RY1);
  Stream.WriteValue<int32_t>(fHPolySel->RX2);
  Stream.WriteValue<int32_t>(fHPolySel->RY2);
  Stream.WriteValue<uint8_t>(fSel ? 1 : 0);
  TIELayer* l = GetCurrentLayer();
  Stream.WriteValue<int32_t>(l ? l->PosX() : 0);
  Stream.WriteValue<int32_t>(l ? l->PosY() : 0);
  Stream.WriteValue<int32_t>(bpp);
  Stream.WriteValue<int32_t>(m.X1());
  Stream.WriteValue<int32_t>(m.Y1());
  Stream.WriteValue<int32_t>(m.X2());
  Stream.WriteValue<int32_t>(m.Y2());
  Stream.WriteValue<uint8_t>(m.Full() ? 1 : 0);
  const int64_t bytes = MaskRowBytes(m.Width(), bpp) * m.Height();
  if (bytes <= 0) return;
  if (m.HasBits() && m.Rowlen() * m.Height() == bytes) {
    Stream.WriteBuffer(m.fBits.get(), bytes);
  } else {
    const std::vector<uint8_t> zeros(size_t(bytes), 0);
    Stream.WriteBuffer(zeros.data(), bytes);
  }
}

bool TDuvarEzView::LoadSelectionFromStream(TStream& Stream, TIERSOptions Options) {
  const TSelRecord r = ReadRecord(Stream);
  const int32_t ww = fIEBitmap ? fIEBitmap->Width() : 0, wh = fIEBitmap ? fIEBitmap->Height() : 0;
  TIELayer* cur = GetCurrentLayer();
  const int32_t px = cur ? cur->PosX() : 0, py = cur ? cur->PosY() : 0;
  // An outline is kept only within reach of the bitmap it now lies over, as in the view's own records; beyond
  // it the selection stays as its mask.
  const bool keepOutline = Options != iersSyncLayers && (RealPoints(r) < 2 || BoxWithinReach(r, ww, wh));
  auto mask = std::make_unique<TIEMask>();
  if (Options == iersSyncLayers) {
    // The saved mask is laid at its place in the picture (moved by the layer position it was saved over,
    // dropping what falls left of or above the picture's origin) and seen from the current layer: only the
    // part that overlaps the working bitmap is visited, however far apart the two layers lie.
    TIEMask saved;
    BuildMask(r, saved);
    mask->AllocateBits(ww, wh, r.Bpp);
    if (!saved.IsEmpty() && ww > 0 && wh > 0) {
      const int64_t dx = int64_t(r.OX) - px, dy = int64_t(r.OY) - py;
      const int64_t x1 = std::max({int64_t(saved.X1()), -int64_t(r.OX), -dx});
      const int64_t x2 = std::min(int64_t(saved.X2()), ww - 1 - dx);
      const int64_t y1 = std::max({int64_t(saved.Y1()), -int64_t(r.OY), -dy});
      const int64_t y2 = std::min(int64_t(saved.Y2()), wh - 1 - dy);
      for (int64_t y = y1; y <= y2; ++y)
        for (int64_t x = x1; x <= x2; ++x)
          if (const int32_t v = saved.GetPixel(int32_t(x), int32_t(y)))
            mask->SetPixel(int32_t(x + dx), int32_t(y + dy), v);
    }
    mask->SyncRect();
    mask->SyncFull();
  } else {
    BuildMask(r, *mask);
  }

  // The record is whole and sound: from here on the view changes. The selection in place is set aside whole
  // (the loaded mask and outline take its place by exchange), so that fitting the loaded one to the bitmap,
  // which allocates, puts the old one back when it fails.
  std::vector<TPoint> points(r.Points);
  TIEAnimPoly& poly = *fHPolySel;
  const bool wasSelected = fSel, wasEnabled = poly.Enabled;
  int32_t count = int32_t(points.size()), capacity = count, rx1 = r.RX1, ry1 = r.RY1, rx2 = r.RX2, ry2 = r.RY2;
  auto exchange = [&] {
    fSelectionMask.swap(mask);
    poly.Poly.swap(points);
    std::swap(poly.PolyCount, count);
    std::swap(poly.PolyCapacity, capacity);
    std::swap(poly.RX1, rx1);
    std::swap(poly.RY1, ry1);
    std::swap(poly.RX2, rx2);
    std::swap(poly.RY2, ry2);
  };
  {
    TIEUpdateLockEx lock(this);
    exchange();
    fSel = r.Selected;
    try {
      if (!keepOutline) fHPolySel->PolyCount = 0;
      if (Options != iersSyncLayers && (ww != r.W || wh != r.H)) {
        if (fSelectionMask->IsEmpty()) {
          fSelectionMask->AllocateBits(ww, wh, r.Bpp);
        } else {
          if (Options == iersMoveToAdapt) {
            const int32_t x1 = fSelectionMask->X1(), x2 = fSelectionMask->X2();
            if (x2 >= ww) MoveSelection(ww - (x2 - x1) - 1 - x1, 0, false);
            const int32_t y1 = fSelectionMask->Y1(), y2 = fSelectionMask->Y2();
            if (y2 >= wh) MoveSelection(0, wh - (y2 - y1) - 1 - y1, false);
          }
          fSelectionMask->Resize(ww, wh);
          fSelectionMask->SyncRect();
          fSelectionMask->SyncFull();
        }
      }
      if (fSelectionMask->IsEmpty()) {
        Deselect();
      } else {
        fSel = true;
        ShowSelectionEx(true);
      }
    } catch (...) {
      exchange();
      fSel = wasSelected;
      poly.Enabled = wasEnabled;
      fRectMoving = false;
      throw;
    }
  }
  fUpdateReason = ieurSelectionChanged;
  Update();
  return true;
}

bool TDuvarEzView::MergeSelectionFromStream(TStream& Stream) {
  const TSelRecord r = ReadRecord(Stream);
  TIEMask saved;
  BuildMask(r, saved);
  fHPolySel->PolyCount = 0;
  TIEMask& m = *fSelectionMask;
  if (!saved.IsEmpty()) {
    const bool bothFull = saved.Full() && m.Full();
    const int32_t x2 = std::min(saved.X2(), m.Width() - 1), y2 = std::min(saved.Y2(), m.Height() - 1);
    for (int32_t y = std::max(saved.Y1(), 0); y <= y2; ++y)
      for (int32_t x = std::max(saved.X1(), 0); x <= x2; ++x) {
        int32_t v = saved.GetPixel(x, y);
        if (m.BitsPerPixel() == 8 && saved.BitsPerPixel() == 1 && v) v = fSelectionIntensity;
        if (v > m.GetPixel(x, y)) m.SetPixel(x, y, v);
      }
    m.SyncRect();
    m.fFull = bothFull;
  }
  SelectCustom();
  return true;
}

void TDuvarEzView::SaveSelectionToFile(const std::string& FileName) {
  TSafeFileStream f(FileName);
  SaveSelectionToStream(f);
  f.Commit();
}

void TDuvarEzView::LoadSelectionFromFile(const std::string& FileName, TIERSOptions Options) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyNone);
  LoadSelectionFromStream(f, Options);
}

void TDuvarEzView::MergeSelectionFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyNone);
  MergeSelectionFromStream(f);
}

void TDuvarEzView::SaveSelection() {
  auto s = std::make_unique<TMemoryStream>();
  SaveSelectionToStream(*s);
  fSavedSelection.push_back(std::move(s));
}

bool TDuvarEzView::RestoreSelection(bool Remove, TIERSOptions Options) {
  if (fSavedSelection.empty()) return false;
  TMemoryStream& s = *fSavedSelection.back();
  s.SetPosition(0);
  LoadSelectionFromStream(s, Options);
  if (Remove) fSavedSelection.pop_back();
  return true;
}

bool TDuvarEzView::DiscardSavedSelection() {
  if (fSavedSelection.empty()) return false;
  fSavedSelection.pop_back();
  return true;
}
