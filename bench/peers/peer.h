// What every in-process driver of bench/compare shares: the picture (a binary PPM the project's driver
// writes, read here into memory before anything is timed), the timing rule (one untimed run, then the
// median of the timed runs, each after an untimed reset, fewer when the untimed run shows that they would
// take longer than the budget) and the lines bench/compare reads:
//   id <TAB> seconds <TAB> note        or        id <TAB> failed <TAB> reason
// The library under test is the only thing a driver links besides this header, so the drivers keep
// their own allocators and thread pools apart.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace peer {

// Interleaved R, G, B rows without padding.
struct TPicture {
  int W = 0, H = 0;
  std::vector<uint8_t> RGB;
  size_t Bytes() const { return RGB.size(); }
};

// Reads a binary PPM of 8-bit samples; a file that is not one, or is shorter than its header says, is an
// error (the script writes it, but a stale or truncated file must not be read past its end).
inline TPicture ReadPPM(const std::string& Path) {
  FILE* f = std::fopen(Path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + Path);
  TPicture p;
  int maxval = 0;
  const bool ok = std::fscanf(f, "P6 %d %d %d", &p.W, &p.H, &maxval) == 3 && std::fgetc(f) != EOF &&
                  maxval == 255 && p.W > 0 && p.H > 0 && p.W <= 65535 && p.H <= 65535;
  if (ok) {
    p.RGB.resize(size_t(p.W) * size_t(p.H) * 3);
    const size_t got = std::fread(p.RGB.data(), 1, p.RGB.size(), f);
    std::fclose(f);
    if (got != p.RGB.size()) throw std::runtime_error(Path + " is shorter than its header says");
    return p;
  }
  std::fclose(f);
  throw std::runtime_error(Path + " is not an 8-bit binary PPM");
}

// The two layers of the layer merge ("merge", "mergemul"): the picture with alpha MergeAlpha(x, y, 1) below,
// its negative with alpha MergeAlpha(x, y, 2) above.
inline uint8_t MergeAlpha(int X, int Y, int Layer) {
  return uint8_t(Layer == 1 ? X * 3 + Y : X * 5 + Y * 3 + 77);
}

// Layer 1 or 2 of the merge as interleaved R, G, B, A rows, the upper layer's alpha scaled by Opacity.
inline std::vector<uint8_t> MergeLayerRGBA(const TPicture& P, int Layer, double Opacity) {
  std::vector<uint8_t> px(size_t(P.W) * P.H * 4);
  for (int y = 0; y < P.H; ++y)
    for (int x = 0; x < P.W; ++x) {
      const uint8_t* s = P.RGB.data() + (size_t(y) * P.W + x) * 3;
      uint8_t* d = px.data() + (size_t(y) * P.W + x) * 4;
      for (int c = 0; c < 3; ++c) d[c] = Layer == 1 ? s[c] : uint8_t(255 - s[c]);
      const uint8_t a = MergeAlpha(x, y, Layer);
      d[3] = Layer == 1 ? a : uint8_t(a * Opacity);
    }
  return px;
}

// The whole of a file (the JPEG the decoders read).
inline std::vector<uint8_t> ReadFile(const std::string& Path) {
  FILE* f = std::fopen(Path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + Path);
  std::vector<uint8_t> data;
  uint8_t buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

// One measured operation. Make prepares the operation's buffers (untimed) and sets Body, the timed work,
// and Reset, what brings the input back between runs (untimed; empty when Body leaves its input alone).
struct TRun {
  std::function<void()> Body;
  std::function<void()> Reset;
};
struct TOp {
  std::string Id;
  std::string Note;  // where this tool's work differs from the project's
  std::function<void(TRun&)> Make;
};

struct TArgs {
  std::string Picture;
  int Threads = 1;
  int Runs = 5;
  double Budget = 60;  // seconds of timed runs an operation may take
  std::set<std::string> Only;  // empty: every operation
};

// The same picture as a JPEG of quality 90 (4:2:0), written beside it by the project's driver.
inline std::string JpegPath(const TArgs& Args) { return Args.Picture + ".jpg"; }

// driver PICTURE THREADS [RUNS [ID,ID,... [BUDGET]]]
inline TArgs ParseArgs(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PICTURE.ppm THREADS [RUNS [ID,ID,... [BUDGET]]]\n", argv[0]);
    std::exit(2);
  }
  TArgs a;
  a.Picture = argv[1];
  a.Threads = std::max(1, std::atoi(argv[2]));
  if (argc > 3) a.Runs = std::max(1, std::atoi(argv[3]));
  if (argc > 4) {
    std::stringstream ids(argv[4]);
    for (std::string id; std::getline(ids, id, ',');)
      if (!id.empty() && id != "all") a.Only.insert(id);
  }
  if (argc > 5) a.Budget = std::max(0.0, std::atof(argv[5]));
  return a;
}

inline double Seconds(const std::function<void()>& Body) {
  const auto t0 = std::chrono::steady_clock::now();
  Body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One untimed run, then the median of Runs timed runs, or of as many as fit in Budget seconds (at least
// one), that number answered in Done.
inline double MedianSeconds(const TRun& Run, int Runs, double Budget, int& Done) {
  if (Run.Reset) Run.Reset();
  const double first = Seconds(Run.Body);
  if (first * Runs > Budget) Runs = std::max(1, static_cast<int>(Budget / std::max(first, 1e-9)));
  Done = Runs;
  std::vector<double> t;
  for (int i = 0; i < Runs; ++i) {
    if (Run.Reset) Run.Reset();
    t.push_back(Seconds(Run.Body));
  }
  std::sort(t.begin(), t.end());
  return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
}

// Measures the operations asked for, in order, each with its buffers released before the next starts.
inline int RunAll(const TArgs& Args, const std::vector<TOp>& Ops) {
  for (const TOp& op : Ops) {
    if (!Args.Only.empty() && !Args.Only.count(op.Id)) continue;
    try {
      TRun run;
      op.Make(run);
      int done = 0;
      const double s = MedianSeconds(run, Args.Runs, Args.Budget, done);
      std::string note = op.Note;
      if (done < Args.Runs) note += (note.empty() ? "" : "; ") + std::string("median of ") + std::to_string(done);
      std::printf("%s\t%.6f\t%s\n", op.Id.c_str(), s, note.c_str());
    } catch (const std::exception& e) {
      std::printf("%s\tfailed\t%s\n", op.Id.c_str(), e.what());
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace peer
