// Seeds of the layers-stream target: small views holding a layer of every kind, written raw, deflated and
// with each image layer encoded as a picture, with and without a thumbnail.
#include <sys/stat.h>

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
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

namespace {

constexpr size_t kFirstRecord = 25 + 8 + 4 + 1;
// Offsets in the common part of a record without user data and name.
constexpr size_t kWidth = 28, kHeight = 32, kPosX = 51, kShadowEnabled = 152, kShadowRadius = 153,
                 kShadowOffsetX = 161, kShadowOffsetY = 165;

template <typename T>
void Put(std::vector<uint8_t>& B, size_t At, T V) {
  if (At + sizeof(T) <= B.size()) std::memcpy(B.data() + At, &V, sizeof(T));
}

size_t RecordStart(const std::vector<uint8_t>& B, int Index) {
  size_t at = kFirstRecord;
  for (int i = 0; i < Index && at + 4 <= B.size(); ++i) {
    int32_t size = 0;
    std::memcpy(&size, B.data() + at, 4);
    at += size_t(size);
  }
  return at;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& Raw) {
  std::vector<uint8_t> z(compressBound(uLong(Raw.size())));
  uLongf n = uLongf(z.size());
  if (compress(z.data(), &n, Raw.data(), uLong(Raw.size())) != Z_OK) return {};
  z.resize(n);
  return z;
}

void Append(std::vector<uint8_t>& B, const void* P, size_t N) {
  const auto* c = static_cast<const uint8_t*>(P);
  B.insert(B.end(), c, c + N);
}
template <typename T>
void Append(std::vector<uint8_t>& B, T V) {
  Append(B, &V, sizeof(T));
}

// Streams whose records declare what placing, painting, shadowing or decoding could not reach, and some
// that stand just within the bounds: the starting points for the fuzzer's search around them.
void WriteBoundSeeds(const std::string& Dir, int& N) {
  TDuvarEzView v;
  Picture(v.IEBitmap(), 4, 3, false);
  v.LayersAddEx(ielkShape, 1, 1, 20, 10, nullptr, true, false, false, true);
  auto* poly = static_cast<TIEPolylineLayer*>(v.GetLayer(v.LayersAddEx(ielkPolyline, 1, 1, 20, 10, nullptr, true, false, false, true)));
  poly->SetPoints(std::vector<TPoint>{{0, 0}, {1000, 1000}}, false);
  TMemoryStream base;
  v.LayersSaveToStream(base, -2, false, false, false, nullptr);
  const std::vector<uint8_t> b = base.Bytes();
  auto variant = [&](auto&& Edit) {
    std::vector<uint8_t> c = b;
    Edit(c);
    Save(Dir, N++, c);
  };
  variant([](auto& c) { Put<int32_t>(c, RecordStart(c, 0) + kWidth, 2000000000); Put<int32_t>(c, RecordStart(c, 0) + kHeight, 2000000000); });
  variant([](auto& c) { Put<int32_t>(c, RecordStart(c, 1) + kWidth, 6881292); Put<int32_t>(c, RecordStart(c, 1) + kHeight, 8); });
  variant([](auto& c) { Put<int32_t>(c, RecordStart(c, 2) + kWidth, 16777216); Put<int32_t>(c, RecordStart(c, 2) + kHeight, 10); });
  variant([](auto& c) { Put<int32_t>(c, RecordStart(c, 1) + kPosX, INT32_MIN + 5); });
  variant([](auto& c) {
    c[RecordStart(c, 1) + kShadowEnabled] = 1;
    Put<int32_t>(c, RecordStart(c, 1) + kShadowOffsetX, 2000000000);
  });
  // Within the bounds (at the fuzzers' pixel limit): the widest shape, and a soft shadow.
  variant([](auto& c) { Put<int32_t>(c, RecordStart(c, 1) + kWidth, 65536); Put<int32_t>(c, RecordStart(c, 1) + kHeight, 1); });
  variant([](auto& c) {
    const size_t at = RecordStart(c, 1);
    c[at + kShadowEnabled] = 1;
    Put<double>(c, at + kShadowRadius, 10.0);
    Put<int32_t>(c, at + kShadowOffsetX, 3);
    Put<int32_t>(c, at + kShadowOffsetY, -2);
  });

  // A version-7000 stream with its thumbnail (no size field before the PNG).
  {
    TIEBitmap thumb(8, 8, ie24RGB);
    thumb.Fill(255.0);
    TMemoryStream png;
    if (thumb.Write(png, ioPNG)) {
      std::vector<uint8_t> c(b.begin(), b.begin() + 25);
      Put<int32_t>(c, 13, 7000);
      Append<int32_t>(c, 4);
      Append<int32_t>(c, 3);
      Append<int32_t>(c, 0);
      Append<uint8_t>(c, 1);
      const std::vector<uint8_t> p = png.Bytes();
      Append(c, p.data(), p.size());
      Append(c, b.data() + kFirstRecord, b.size() - kFirstRecord);
      Save(Dir, N++, c);
    }
  }

  // Deflated raw dumps declaring 2^20 x 2^20 grey pixels, and 2^27 x 2 48-bit ones (within the pixel
  // limit), with a few rows.
  for (const auto& [w, h, pf] : {std::tuple{1 << 20, 1 << 20, ie8g}, std::tuple{1 << 27, 2, ie48RGB}}) {
    TIEBitmap g(2, 2, ie8g);
    TMemoryStream dump;
    g.SaveRAWToBufferOrStream(nullptr, &dump, false);
    std::vector<uint8_t> raw = dump.Bytes();
    Put<int32_t>(raw, 20, w);
    Put<int32_t>(raw, 24, h);
    raw[28] = uint8_t(pf);
    raw.resize(75);
    raw.resize(75 + 4096, 0);
    const std::vector<uint8_t> z = Deflate(raw);
    TDuvarEzView one;
    Picture(one.IEBitmap(), 4, 3, false);
    TMemoryStream s;
    one.LayersSaveToStream(s, -1, false, false, false, nullptr);
    std::vector<uint8_t> c = s.Bytes();
    // The pixel block is the record's tail: int32 n and the deflated dump.
    const size_t rec = RecordStart(c, 0), code = rec + 176 + 27;
    c.resize(code + 4);
    Append<int32_t>(c, int32_t(z.size()));
    Append(c, z.data(), z.size());
    Put<int32_t>(c, rec, int32_t(c.size() - rec));
    Save(Dir, N++, c);
  }

  // An old stream whose four records all point at one deflated picture.
  {
    TIEBitmap pic(300, 300, ie24RGB);
    pic.Fill(0);
    TMemoryStream dump;
    pic.SaveRAWToBufferOrStream(nullptr, &dump, false);
    const std::vector<uint8_t> z = Deflate(dump.Bytes());
    constexpr int32_t count = 4, record = 98;
    std::vector<uint8_t> c(b.begin(), b.begin() + 13);
    Append<int32_t>(c, 9);
    Append<int32_t>(c, -1);
    Append<int32_t>(c, count);
    const int32_t pixels = 25 + record * count;
    for (int i = 0; i < count; ++i) {
      const uint8_t head[] = {1, 0};
      Append(c, head, 2);
      Append<int32_t>(c, 255);
      Append<double>(c, 1.0);
      Append<int32_t>(c, 0);
      Append<int32_t>(c, 0);
      Append<uint16_t>(c, 0);     // cropped, locked
      Append<uint8_t>(c, 0);      // magnifier enabled
      Append<double>(c, 2.0);     // rate
      Append<uint16_t>(c, 0);     // style, source
      Append<uint8_t>(c, 0);      // operation
      Append<int32_t>(c, 0);      // width
      Append<int32_t>(c, 0);      // height
      Append<uint16_t>(c, 0);     // resample filter, use
      Append<int32_t>(c, 0);      // name
      Append<int32_t>(c, 0);      // user data
      Append<uint8_t>(c, 0);      // is mask
      Append<uint8_t>(c, 1);      // selectable
      Append<uint8_t>(c, 0);      // draw outer
      Append<int32_t>(c, 0);      // feathering
      Append<double>(c, 0.5);
      Append<double>(c, 0.5);
      Append<double>(c, 0.0);
      Append<int32_t>(c, 0);      // group
      Append<uint8_t>(c, 0);      // selected
      Append<int32_t>(c, pixels);
      Append<int32_t>(c, 0);
    }
    Append<int32_t>(c, int32_t(z.size()));
    Append(c, z.data(), z.size());
    Save(Dir, N++, c);
  }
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
  WriteBoundSeeds(dir, n);
}
