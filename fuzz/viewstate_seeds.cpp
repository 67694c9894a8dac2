// Seeds of the view-state target: states of small views with a selection, layers of every kind and
// display settings, the older versions, and states whose zoom or layer sizes stand at or past the bounds.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/Streams.h"

void WriteViewStateSeeds(const std::string& Root);

namespace {

void Save(const std::string& dir, int n, const std::vector<uint8_t>& d) {
  FILE* f = std::fopen((dir + "/seed" + std::to_string(n)).c_str(), "wb");
  if (!f) return;
  std::fwrite(d.data(), 1, d.size(), f);
  std::fclose(f);
}

template <typename T>
void Put(std::vector<uint8_t>& B, size_t At, T V) {
  if (At + sizeof(T) <= B.size()) std::memcpy(B.data() + At, &V, sizeof(T));
}

void Build(TDuvarEzView& V, bool AllKinds) {
  V.SetSelectionBase(iesbBitmap);
  TIEBitmap* b = V.IEBitmap();
  b->Allocate(7, 5, ie24RGB);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 31), uint8_t(y * 47), uint8_t(x ^ y)});
  V.Update();
  V.LayersAddEx(ielkShape, 1, 2, 9, 7, nullptr, true, false, false, true);
  if (AllKinds) {
    static_cast<TIELineLayer*>(V.GetLayer(V.LayersAddEx(ielkLine, 0, 1, 10, 4, nullptr, true, false, false, true)))
        ->SetLabelText(u"a");
    static_cast<TIEPolylineLayer*>(V.GetLayer(V.LayersAddEx(ielkPolyline, 2, 2, 8, 8, nullptr, true, false, false, true)))
        ->SetPoints(std::vector<TPoint>{{0, 0}, {1000, 400}, {300, 1000}}, true);
    static_cast<TIETextLayer*>(V.GetLayer(V.LayersAddEx(ielkText, 3, 1, 12, 6, nullptr, true, false, false, true)))
        ->SetText(u"Hi");
  }
  V.Select(1, 1, 5, 4);
}

}  // namespace

void WriteViewStateSeeds(const std::string& Root) {
  const std::string dir = Root + "/viewstate";
  mkdir(dir.c_str(), 0755);
  int n = 0;
  for (bool all : {false, true}) {
    TDuvarEzView v;
    Build(v, all);
    v.SetZoom(all ? 150 : 100);
    v.SetBackgroundStyle(all ? iebsPhotoLike : iebsChessboard);
    TMemoryStream s;
    v.SaveState(s);
    const std::vector<uint8_t> b = s.Bytes();
    Save(dir, n++, b);
    if (all) continue;
    TMemoryStream sel;
    v.SaveSelectionToStream(sel);
    const size_t at = 20 + size_t(sel.Size());
    // Version 2: one grid byte; version 1 also one centre byte in place of the two alignments.
    std::vector<uint8_t> v2 = b;
    Put<int32_t>(v2, 16, 2);
    Save(dir, n++, v2);
    std::vector<uint8_t> v1 = v2;
    Put<int32_t>(v1, 16, 1);
    if (v1.size() > at + 27) v1.erase(v1.begin() + long(at + 26));
    Save(dir, n++, v1);
    // Zooms at and past the bounds, and a layer shown far larger than a view can paint.
    for (double z : {0.01, 10000.0, 1e6}) {
      std::vector<uint8_t> c = b;
      Put<double>(c, at, z);
      Put<double>(c, at + 8, z);
      Save(dir, n++, c);
    }
    std::vector<uint8_t> big = b;
    const size_t layers = at + 58, first = layers + 38;
    int32_t size0 = 0;
    if (first + 4 <= big.size()) std::memcpy(&size0, big.data() + first, 4);
    Put<int32_t>(big, first + size_t(size0) + 28, 2000000000);
    Save(dir, n++, big);
  }
}
