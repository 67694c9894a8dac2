// Peak memory of what a program does to shrink a photograph: the input/output component loads a JPEG
// into an image buffer, the processing component resamples it to half its sides with the Lanczos3
// filter, and the component saves it as a JPEG. Prints the peak resident set (VmHWM) of each step and
// of the whole process, in MiB; run it under heaptrack for the peak heap and where it comes from.
//   peak_resize --make OUT.jpg        writes the benchmarks' 6000 x 4000 picture as a JPEG of quality 90
//   peak_resize IN.jpg OUT.jpg        load, resample, save (workers: IE_BENCH_THREADS, default 1)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iesettings.h"

namespace {

// A field of /proc/self/status in KiB (0 when missing).
long StatusKiB(const char* Field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string key = std::string(Field) + ":";
  while (std::getline(f, line))
    if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return 0;
}

// Sets the peak resident set back to the current one, so that the next step's peak is its own.
void ResetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

double MiB(long KiB) { return KiB / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--make") {
    TIEBitmap b;
    if (!IEBenchPaint(b, 6000, 4000)) return 1;
    TDuvarEzIO io(&b);
    io.Params().JPEG_Quality = 90;
    return io.SaveToFile(std::string(argv[2]), ioJPEG) ? 0 : 1;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: peak_resize IN.jpg OUT.jpg | peak_resize --make OUT.jpg\n");
    return 2;
  }
  const char* t = std::getenv("IE_BENCH_THREADS");
  IEGlobalSettings().SetImageProcMaxThreads(t && *t ? std::atoi(t) : 1);
  const long base = StatusKiB("VmRSS");
  // Most of the resident set at the start is the libraries' code, mapped from their files.
  std::printf("start     %.1f MiB: %.1f MiB mapped files, %.1f MiB anonymous\n", MiB(base), MiB(StatusKiB("RssFile")),
              MiB(StatusKiB("RssAnon")));
  long whole = 0;
  auto step = [&whole](const char* Name) {
    const long hwm = StatusKiB("VmHWM");
    whole = std::max(whole, hwm);
    std::printf("%-9s peak %7.1f MiB, after %7.1f MiB\n", Name, MiB(hwm), MiB(StatusKiB("VmRSS")));
    ResetPeak();
  };
  ResetPeak();
  TIEBitmap b;
  TDuvarEzIO io(&b);
  if (!io.LoadFromFile(std::string(argv[1]))) return 1;
  step("load");
  const auto proc = TDuvarEzProc::CreateFromBitmap(&b);
  proc->Resample(b.Width() / 2, b.Height() / 2, rfLanczos3);
  step("resample");
  io.Params().JPEG_Quality = 90;
  if (!io.SaveToFile(std::string(argv[2]), ioJPEG)) return 1;
  step("save");
  std::printf("%d x %d, start %.1f MiB, whole process peak %.1f MiB\n", b.Width(), b.Height(), MiB(base), MiB(whole));
  return 0;
}
