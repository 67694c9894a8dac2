// Seeds of the layers-stream target: small views holding a layer of every kind, written raw, deflated and
// with each image layer encoded as a picture, with and without a thumbnail.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/io/ieformats.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/Streams.h"

void WriteLayersSeeds(const std::string& Root);

// The font library keeps one-time allocations for the life of the process (the text layer loads a font).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libfreetype.so\n"; }

namespace {

void Save(const std::string& dir, int n, const std::vector<uint8_t>& d) {
  FILE* f = std::fopen((dir + "/seed" + std::to_string(n)).c_str(), "wb");
  if (!f) return;
  std::fwrite(d.data(), 1, d.size(), f);
  std::fclose(f);
}

void Picture(TIEBitmap* b, int32_t W, int32_t H, bool Alpha) {
  b->Allocate(W, H, ie24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 31), uint8_t(y * 47), uint8_t(x ^ y)});
  if (Alpha) b->AlphaChannel()->Fill(200);
}

}  // namespace

void WriteLayersSeeds(const std::string& Root) {
  const std::string dir = Root + "/layers";
  mkdir(dir.c_str(), 0755);
  int n = 0;
  for (int kinds : {0, 1}) {
    TDuvarEzView v;
    Picture(v.IEBitmap(), 6, 5, kinds == 1);
    if (kinds) {
      v.LayersAddEx(ielkShape, 1, 2, 9, 7, nullptr, true, false, false, true);
      auto* line = static_cast<TIELineLayer*>(v.GetLayer(v.LayersAddEx(ielkLine, 0, 1, 10, 4, nullptr, true, false, false, true)));
      line->SetLabelText(u"a");
      auto* poly = static_cast<TIEPolylineLayer*>(v.GetLayer(v.LayersAddEx(ielkPolyline, 2, 2, 8, 8, nullptr, true, false, false, true)));
      poly->SetPoints(std::vector<TPoint>{{0, 0}, {1000, 400}, {300, 1000}}, true);
      auto* text = static_cast<TIETextLayer*>(v.GetLayer(v.LayersAddEx(ielkText, 3, 1, 12, 6, nullptr, true, false, false, true)));
      text->SetText(u"Hi");
      const int32_t img = v.LayersAddEx(ielkImage, 1, 1, 3, 2, nullptr, true, false, false, true);
      Picture(v.GetLayer(img)->GetBitmap(), 3, 2, true);
    }
    for (int32_t code : {-2, -1, int32_t(ioPNG)})
      for (bool thumb : {false, true}) {
        if (thumb && code != -2) continue;
        TMemoryStream s;
        v.LayersSaveToStream(s, code, false, false, thumb, nullptr);
        Save(dir, n++, s.Bytes());
      }
  }
}
