// Decoding and encoding of a 6000 x 4000 photograph as JPEG (quality 90) and PNG, and encoding as
// uncompressed TIFF, through the input/output component, in megapixels per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr double kMegapixels = kW * double(kH) / 1e6;

struct TPhoto {
  TIEBitmap bmp;
  std::vector<uint8_t> jpeg, png;
  TPhoto() {
    bmp.Allocate(kW, kH, ie24RGB);
    // Smooth gradients with fine detail, like a photograph: neither flat nor noise.
    uint32_t seed = 7;
    for (int y = 0; y < kH; ++y) {
      TRGB* r = static_cast<TRGB*>(bmp.GetScanLine(y));
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1103515245u + 12345u;
        const int n = int((seed >> 16) & 7) - 4;
        r[x] = TRGB{uint8_t((x / 24 + n) & 255), uint8_t((y / 16 + x / 40 + n) & 255), uint8_t(((x + y) / 32 + n) & 255)};
      }
    }
    TDuvarEzIO io(&bmp);
    io.Params().JPEG_Quality = 90;
    TMemoryStream m;
    io.SaveToStream(m, ioJPEG);
    jpeg.assign(m.Memory(), m.Memory() + m.Size());
    TMemoryStream p;
    io.SaveToStream(p, ioPNG);
    png.assign(p.Memory(), p.Memory() + p.Size());
  }
};

TPhoto& Photo() {
  static TPhoto p;
  return p;
}

void Decode(benchmark::State& state, TIOFileType type) {
  const std::vector<uint8_t>& data = type == ioJPEG ? Photo().jpeg : Photo().png;
  // One target for every repetition, as a program reloads into its buffer: fresh memory's first touch
  // (costly on virtual machines) would otherwise be measured instead of the decoder.
  static TIEBitmap target;
  TDuvarEzIO io(&target);
  for (auto _ : state) {
    io.LoadFromBuffer(data.data(), int64_t(data.size()), type);
    benchmark::DoNotOptimize(target.GetScanLine(0));
  }
  state.counters["MP/s"] = benchmark::Counter(kMegapixels * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = double(data.size());
}

// The codec alone, into its own decoded picture, without the copy into an image buffer.
void DecodeCodec(benchmark::State& state, TIOFileType type) {
  const std::vector<uint8_t>& data = type == ioJPEG ? Photo().jpeg : Photo().png;
  for (auto _ : state) {
    TIEDecodedImage img;
    TIOParams p;
    TIEIOProgress prog;
    TDuvarEzIO::DecodeImage(data.data(), data.size(), type, img, p, prog);
    benchmark::DoNotOptimize(img.Pixels.data());
  }
  state.counters["MP/s"] = benchmark::Counter(kMegapixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

// One output stream for every repetition, written once untimed and then emptied, keeping its block, as the
// comparison reuses its memory: a fresh block a repetition (72 MB for the TIFF) would time the first touch
// of its pages, about 0.5 s on these machines, instead of the encoder.
void Encode(benchmark::State& state, TIOFileType type) {
  TDuvarEzIO io(&Photo().bmp);
  io.Params().JPEG_Quality = 90;
  io.Params().TIFF_Compression = ioTIFF_UNCOMPRESSED;
  TMemoryStream m;
  io.SaveToStream(m, type);
  for (auto _ : state) {
    m.SetSize(0);
    io.SaveToStream(m, type);
    benchmark::DoNotOptimize(m.Memory());
  }
  state.counters["MP/s"] = benchmark::Counter(kMegapixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_IO_DecodeJPEG(benchmark::State& s) { Decode(s, ioJPEG); }
void BM_IO_EncodeJPEG(benchmark::State& s) { Encode(s, ioJPEG); }
void BM_IO_DecodePNG(benchmark::State& s) { Decode(s, ioPNG); }
void BM_IO_EncodePNG(benchmark::State& s) { Encode(s, ioPNG); }
void BM_IO_EncodeTIFF(benchmark::State& s) { Encode(s, ioTIFF); }
void BM_IO_DecodeJPEGCodecOnly(benchmark::State& s) { DecodeCodec(s, ioJPEG); }
void BM_IO_DecodePNGCodecOnly(benchmark::State& s) { DecodeCodec(s, ioPNG); }

}  // namespace

BENCHMARK(BM_IO_DecodeJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_EncodeJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_DecodePNG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_EncodePNG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_EncodeTIFF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_DecodeJPEGCodecOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_DecodePNGCodecOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
