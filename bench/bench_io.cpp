// Decoding and encoding of a 6000 x 4000 photograph as JPEG (quality 90) and PNG, and encoding as
// uncompressed TIFF, through the input/output component, in megapixels per second. Saving a two-layer view
// as PSD, in milliseconds and in memory taken above the view's own.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/graphics/Graphics.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr double kMegapixels = kW * double(kH) / 1e6;

struct TPhoto {
  TIEBitmap bmp;
  std::vector<uint8_t> jpeg, png, bmpFile;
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
    TMemoryStream b;
    io.SaveToStream(b, ioBMP);
    bmpFile.assign(b.Memory(), b.Memory() + b.Size());
  }
};

TPhoto& Photo() {
  static TPhoto p;
  return p;
}

// Where the decoded picture goes: a buffer in memory, one over a platform bitmap its caller lent, or one
// that keeps its picture in a platform bitmap of its own (as a view does).
enum class TInto { Memory, LentBitmap, OwnBitmap };

void Decode(benchmark::State& state, TIOFileType type, TInto into = TInto::Memory) {
  const std::vector<uint8_t>& data = type == ioJPEG ? Photo().jpeg : type == ioPNG ? Photo().png : Photo().bmpFile;
  // One target for every repetition, as a program reloads into its buffer: fresh memory's first touch
  // (costly on virtual machines) would otherwise be measured instead of the decoder.
  static TIEBitmap plain;
  static TBitmap platform(1, 1, pf24bit);
  static TIEBitmap wrapper;
  static TIEBitmap own;
  if (into == TInto::LentBitmap && !wrapper.EncapsulatedFromTBitmap()) wrapper.EncapsulateTBitmap(&platform, true);
  if (into == TInto::OwnBitmap) own.SetLocation(ieTBitmap);
  TIEBitmap& target = into == TInto::LentBitmap ? wrapper : into == TInto::OwnBitmap ? own : plain;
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
void BM_IO_DecodeBMP(benchmark::State& s) { Decode(s, ioBMP); }
void BM_IO_DecodeBMPIntoLentBitmap(benchmark::State& s) { Decode(s, ioBMP, TInto::LentBitmap); }
void BM_IO_DecodeJPEGIntoLentBitmap(benchmark::State& s) { Decode(s, ioJPEG, TInto::LentBitmap); }
void BM_IO_DecodeBMPIntoOwnBitmap(benchmark::State& s) { Decode(s, ioBMP, TInto::OwnBitmap); }
void BM_IO_DecodeJPEGIntoOwnBitmap(benchmark::State& s) { Decode(s, ioJPEG, TInto::OwnBitmap); }
void BM_IO_EncodePNG(benchmark::State& s) { Encode(s, ioPNG); }
void BM_IO_EncodeTIFF(benchmark::State& s) { Encode(s, ioTIFF); }
void BM_IO_DecodeJPEGCodecOnly(benchmark::State& s) { DecodeCodec(s, ioJPEG); }
void BM_IO_DecodePNGCodecOnly(benchmark::State& s) { DecodeCodec(s, ioPNG); }

// A kB figure ("VmRSS:", "VmHWM:") of /proc/self/status.
int64_t StatusKiB(const char* Key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(Key);
  while (std::getline(f, line))
    if (line.compare(0, n, Key) == 0) return std::atoll(line.c_str() + n);
  return 0;
}

// Clears the process's peak resident size to its current one; false where the kernel does not allow it.
bool ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The picture as layer 0 and, above it and current, a cut-out of it: the same pixels with an alpha channel
// that is opaque in an ellipse, clear outside, with a soft edge, as the cutting program leaves it.
std::unique_ptr<TDuvarEzView> MakeTwoLayerView() {
  auto v = std::make_unique<TDuvarEzView>();
  v->SetBorderStyle(bsNone);
  v->SetOffScreenPaint(true);
  v->SetBounds(0, 0, 1280, 800);
  v->SetLegacyBitmap(false);
  TIEBitmap& photo = IEBenchPhoto();
  TIEBitmap* b = v->IEBitmap();
  b->SetLocation(ieMemory);
  b->Assign(&photo);
  auto* cut = new TIEBitmap();
  cut->SetLocation(ieMemory);
  cut->Assign(&photo);
  TIEBitmap* a = cut->AlphaChannel();
  const double cx = kW / 2.0, cy = kH / 2.0, rx = kW * 0.4, ry = kH * 0.4;
  for (int y = 0; y < kH; ++y) {
    auto* q = static_cast<uint8_t*>(a->GetScanLine(y));
    for (int x = 0; x < kW; ++x) {
      const double dx = (x - cx) / rx, dy = (y - cy) / ry, d = dx * dx + dy * dy;
      q[x] = static_cast<uint8_t>(std::clamp((1.0 - d) * 40.0 * 255.0, 0.0, 255.0));
    }
  }
  a->SetFull(false);
  const int32_t i = v->LayersAddEx(ielkImage, 0, 0, 0, 0, cut, false, false, false, false);
  v->SetLayersCurrent(i);
  return v;
}

// Arg 0: into a memory stream that keeps its block between repetitions; 1: into a file on /dev/shm
// (replaced through a temporary file, as every save is). Counter extraMiB: the largest rise of the peak
// resident size over the size before the save (heap returned to the system first), so the file case shows
// what the writer itself holds.
void BM_IO_SavePSDTwoLayerView(benchmark::State& state) {
  const bool toFile = state.range(0) == 1;
  auto v = MakeTwoLayerView();
  TDuvarEzIO* io = v->IO();
  const std::string file = "/dev/shm/ie_bench_psd_" + std::to_string(getpid()) + ".psd";
  TMemoryStream m;
  if (!toFile) io->SaveToStream(m, ioPSD);
  double extra = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!toFile) m.SetSize(0);
    malloc_trim(0);
    const bool peak = ResetPeak();
    const int64_t before = StatusKiB("VmRSS:");
    state.ResumeTiming();
    if (toFile)
      io->SaveToFile(file, ioPSD);
    else
      io->SaveToStream(m, ioPSD);
    state.PauseTiming();
    if (peak) extra = std::max(extra, double(StatusKiB("VmHWM:") - before) / 1024.0);
    state.ResumeTiming();
  }
  if (toFile) std::remove(file.c_str());
  state.counters["extraMiB"] = extra;
  state.counters["MP/s"] = benchmark::Counter(kMegapixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_IO_SavePSDTwoLayerView)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_DecodeJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_EncodeJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_DecodePNG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_DecodeBMP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_DecodeBMPIntoLentBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_DecodeJPEGIntoLentBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_DecodeBMPIntoOwnBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_DecodeJPEGIntoOwnBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_EncodePNG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_EncodeTIFF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_DecodeJPEGCodecOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IO_DecodePNGCodecOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
