// Seeds of the selection-record target: records written by a view (empty, rectangles, an ellipse, two
// polygons, an 8-bit mask, a selection over a shifted layer) and small hand-made records whose layer
// positions, outline points or boxes once cost seconds and gigabytes to read or to move.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/bitmaps/iemask.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/Streams.h"

void WriteSelectionSeeds(const std::string& Root);

namespace {

void Save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& d) {
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fwrite(d.data(), 1, d.size(), f);
  std::fclose(f);
}

// A record field by field; Rows holds H rows of ((W + 31) / 32) * 4 bytes, bottom row first.
struct TRecord {
  int32_t W = 1, H = 1;
  std::vector<TPoint> Points;
  int32_t RX1 = 0, RY1 = 0, RX2 = 0, RY2 = 0;
  int32_t OX = 0, OY = 0;
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  std::vector<uint8_t> Rows{0x80, 0, 0, 0};  // the pixel (0, 0) of a 1 x 1 mask
  size_t Trailing = 0;

  std::vector<uint8_t> Bytes() const {
    TMemoryStream s;
    s.WriteValue<int32_t>(W);
    s.WriteValue<int32_t>(H);
    s.WriteValue<int32_t>(int32_t(Points.size()));
    for (const TPoint& p : Points) {
      s.WriteValue<int32_t>(p.X);
      s.WriteValue<int32_t>(p.Y);
    }
    for (int32_t v : {RX1, RY1, RX2, RY2}) s.WriteValue<int32_t>(v);
    s.WriteValue<uint8_t>(1);
    s.WriteValue<int32_t>(OX);
    s.WriteValue<int32_t>(OY);
    s.WriteValue<int32_t>(1);
    for (int32_t v : {X1, Y1, X2, Y2}) s.WriteValue<int32_t>(v);
    s.WriteValue<uint8_t>(0);
    if (!Rows.empty()) s.WriteBuffer(Rows.data(), int64_t(Rows.size()));
    for (size_t i = 0; i < Trailing; ++i) s.WriteValue<uint8_t>(0);
    return s.Bytes();
  }
};

std::vector<uint8_t> Written(TDuvarEzView& V) {
  TMemoryStream s;
  V.SaveSelectionToStream(s);
  return s.Bytes();
}

}  // namespace

void WriteSelectionSeeds(const std::string& Root) {
  const std::string dir = Root + "/selection";
  mkdir(dir.c_str(), 0755);
  {
    TDuvarEzView v;
    v.IEBitmap()->Allocate(24, 12, ie24RGB);
    v.SetSelectionBase(iesbBitmap);
    Save(dir, "empty", Written(v));
    v.Select(2, 3, 9, 8);
    Save(dir, "rectangle", Written(v));
    v.Select(12, 1, 20, 10, iespAdd);
    Save(dir, "tworectangles", Written(v));
    v.SelectEllipse(12, 6, 16, 9);
    Save(dir, "ellipse", Written(v));
    v.Deselect();
    for (const TPoint p : {TPoint(1, 1), TPoint(9, 2), TPoint(4, 10)}) v.AddSelPoint(p.X, p.Y);
    v.AddSelBreak();
    for (const TPoint p : {TPoint(14, 1), TPoint(22, 6), TPoint(13, 11), TPoint(18, 5)}) v.AddSelPoint(p.X, p.Y);
    v.EndSelect();
    Save(dir, "polygons", Written(v));
  }
  {
    TDuvarEzView v;
    v.IEBitmap()->Allocate(16, 10, ie24RGB);
    v.SetSelectionMaskDepth(8);
    v.SetSelectionBase(iesbBitmap);
    v.SelectEllipse(8, 5, 12, 8);
    Save(dir, "depth8", Written(v));
  }
  {
    TDuvarEzView v;
    v.IEBitmap()->Allocate(30, 20, ie24RGB);
    TIEBitmap b(12, 9, ie24RGB);
    const int32_t i = v.LayersAddEx(ielkImage, 7, 5, 12, 9, &b, true, false, false, true);
    v.Layers(i)->SetPosX(7);
    v.Layers(i)->SetPosY(5);
    v.SetLayersCurrent(i);
    v.SetSelectionBase(iesbBitmap);
    v.Select(1, 1, 6, 5);
    Save(dir, "overlayer", Written(v));
  }
  // One selected pixel saved over a layer sixteen million pixels away (62 bytes).
  TRecord far;
  far.OX = 16000000;
  far.OY = 900;
  Save(dir, "farlayer", far.Bytes());
  // An outline point twenty million rows above the picture, the box reaching to x = 32767 (90 bytes).
  TRecord above;
  above.W = above.H = 0;
  above.Rows.clear();
  above.X1 = above.Y1 = INT32_MAX;
  above.X2 = above.Y2 = 0;
  above.Points = {{0, 0}, {10, 0}, {10, -20000000}, {0, 10}};
  above.RX2 = 32767;
  above.RY2 = 10;
  Save(dir, "pointabove", above.Bytes());
  // Layer positions at the ends of the integer range with an outline (116 bytes with two spare).
  TRecord ends;
  ends.OX = INT32_MIN;
  ends.OY = INT32_MIN;
  ends.Points = {{0, 0}, {1, 0}, {1, 1}, {IEPOLYBREAK, IEPOLYBREAK}, {0, 0}, {1, 1}};
  ends.RX2 = ends.RY2 = 1;
  ends.Trailing = 6;
  Save(dir, "intends", ends.Bytes());
  // A zigzag outline whose vertices lie a million rows above its mask (154 bytes).
  TRecord zigzag;
  zigzag.H = 2;
  zigzag.Rows = {0x80, 0, 0, 0, 0x80, 0, 0, 0};
  zigzag.Y2 = 1;
  for (int32_t i = 0; i < 11; ++i) zigzag.Points.push_back(TPoint(i * 3, i % 2 ? 1 : -1000000));
  zigzag.RY1 = -1000000;
  zigzag.RX2 = 30;
  zigzag.RY2 = 1;
  Save(dir, "zigzag", zigzag.Bytes());
}
