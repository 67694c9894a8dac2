// The correction program's batch as it runs per file: JPEG read, AutoColor (average colour, channel
// offsets at 25 %), Auto Levels (sparse gray levels at divisor 50, equalization between them) and JPEG
// write into "Correction", over ten 6000 x 4000 JPEGs; megapixels per second. The files are written once
// into IE_BENCH_BATCH_DIR when set (bench/compare_batch hands the same files to ImageMagick), else into a
// temporary folder removed at exit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "apps/tonevale/core/autocorrect.h"
#include "benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/util/iepixfmt.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 10, kW = 6000, kH = 4000;

struct TBatchFolder {
  std::string Dir;
  bool Owned = false;
  bool Ready = false;
  TBatchFolder() {
    if (const char* d = std::getenv("IE_BENCH_BATCH_DIR"); d && *d) {
      Dir = d;
    } else {
      Dir = (fs::temp_directory_path() / ("ie-bench-batch-" + std::to_string(::getpid()))).string();
      Owned = true;
    }
    std::error_code ec;
    fs::create_directories(fs::path(Dir) / "Correction", ec);
    TIEBitmap pic;
    if (!IEBenchPaint(pic, kW, kH)) return;
    TDuvarEzIO io(&pic);
    for (int i = 0; i < kFiles; ++i)
      if (!io.SaveToFileJpeg(Dir + "/photo" + std::to_string(i) + ".jpg")) return;
    Ready = true;
  }
  ~TBatchFolder() {
    std::error_code ec;
    if (Owned) fs::remove_all(Dir, ec);
  }
};

TBatchFolder& Folder() {
  static TBatchFolder f;
  return f;
}

// One file of the batch; false when it cannot be read or written.
bool CorrectFile(const std::string& In, const std::string& Out) {
  TIEBitmap b;
  b.SetLocation(ieMemory);
  TDuvarEzIO io(&b);
  if (!io.LoadFromFileJpeg(In)) return false;
  auto p = TDuvarEzProc::CreateFromBitmap(&b);
  p->SetAutoUndo(false);
  const TRGB avg = p->CalcAverageRGB(0);
  int32_t dr = 0, dg = 0, db = 0;
  GlowAutoColorOffsets(avg.r, avg.g, avg.b, 25, dr, dg, db);
  p->IntensityRGBAll(dr, dg, db);
  const TIEHistogram h = p->GetHistogram(TIEHistogramContent{iehcRed, iehcGreen, iehcBlue, iehcGray});
  uint32_t gray[256];
  for (int i = 0; i < 256; ++i) gray[i] = h[size_t(i)].Gray;
  int32_t lo = 0, hi = 0;
  if (GlowCountSparseLevels(gray, 50, 0, 40, 215, 255, lo, hi))
    p->HistEqualize(CreateRGB(uint8_t(lo), uint8_t(lo), uint8_t(lo)),
                    CreateRGB(uint8_t(255 - hi), uint8_t(255 - hi), uint8_t(255 - hi)));
  return io.SaveToFileJpeg(Out);
}

void BM_TonevaleBatch(benchmark::State& state) {
  TBatchFolder& f = Folder();
  if (!f.Ready) {
    state.SkipWithError("cannot write the batch files");
    return;
  }
  for (auto _ : state)
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "photo" + std::to_string(i) + ".jpg";
      if (!CorrectFile(f.Dir + "/" + name, f.Dir + "/Correction/" + name)) {
        state.SkipWithError("a batch file failed");
        return;
      }
    }
  state.counters["MP/s"] =
      benchmark::Counter(double(kW) * kH * kFiles / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_TonevaleBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
