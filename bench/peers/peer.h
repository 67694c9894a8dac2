// What every in-process driver of bench/compare shares: the picture (a binary PPM the project's driver
// writes, read here into memory before anything is timed), the commands bench/compare sends (Serve: it
// alternates the tools run by run and takes the medians) and the timing of one run with its CPU time.
// The library under test is the only thing a driver links besides this header, so the drivers keep
// their own allocators and thread pools apart.
#pragma once

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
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
};

// The same picture as a JPEG of quality 90 (4:2:0), written beside it by the project's driver.
inline std::string JpegPath(const TArgs& Args) { return Args.Picture + ".jpg"; }

// driver PICTURE THREADS
inline TArgs ParseArgs(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PICTURE.ppm THREADS   (then commands on standard input)\n", argv[0]);
    std::exit(2);
  }
  TArgs a;
  a.Picture = argv[1];
  a.Threads = std::max(1, std::atoi(argv[2]));
  return a;
}

// CPU time of one thread of this process (nanoseconds), 0 once it has ended.
inline int64_t ThreadCpuNs(int Tid) {
  // The kernel's per-thread CPU clock of a thread id: CPUCLOCK_SCHED with the per-thread bit.
  const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(Tid) << 3) | 6);
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// CPU time of every thread of this process.
inline std::map<int, int64_t> ThreadsCpuNs() {
  std::map<int, int64_t> t;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') t[std::atoi(e->d_name)] = ThreadCpuNs(std::atoi(e->d_name));
    closedir(d);
  }
  return t;
}

inline double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// One timed run: wall seconds, CPU seconds of the whole process, and the threads that worked (each used at
// least a twentieth of the process's CPU time, and half a millisecond; threads that ended inside the run
// counted by a lower bound). On a loaded machine CPU / wall
// time says little about how many threads a tool used; the threads that shared the work do.
struct TTiming {
  double Wall = 0, Cpu = 0;
  int Busy = 0;
};
inline TTiming Time(const std::function<void()>& Body) {
  const std::map<int, int64_t> before = ThreadsCpuNs();
  const double c0 = ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  Body();
  TTiming t;
  t.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.Cpu = ProcessCpuSeconds() - c0;
  const double least = std::max(t.Cpu / 20, 0.0005);
  double seen = 0;
  for (const auto& [tid, ns] : ThreadsCpuNs()) {
    const auto b = before.find(tid);
    const double used = std::max<int64_t>(0, ns - (b == before.end() ? 0 : b->second)) * 1e-9;
    seen += used;
    if (used >= least) ++t.Busy;
  }
  // Threads started and ended inside the run are gone from the list: their CPU time counts as at least as
  // many threads as it kept busy on average (a lower bound: enough to tell one thread from several).
  const double gone = t.Cpu - seen;
  if (gone >= least) t.Busy += std::max(1, static_cast<int>(gone / std::max(t.Wall, 1e-9) + 0.5));
  return t;
}

// The drivers are servers: bench/compare starts each once per thread count and alternates the tools run
// by run. Commands on standard input, one answer line each on standard output:
//   prepare ID   ->  ok <TAB> note          (buffers made, untimed)   or  none  or  failed <TAB> reason
//   run ID       ->  seconds <TAB> cpu seconds <TAB> busy threads   (after the untimed reset) or failed <TAB> reason
//   release ID   ->  ok                    (the operation's buffers freed)
//   quit
inline int Serve(const std::vector<TOp>& Ops) {
  std::map<std::string, TRun> prepared;
  auto find = [&Ops](const std::string& Id) -> const TOp* {
    for (const TOp& op : Ops)
      if (op.Id == Id) return &op;
    return nullptr;
  };
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string cmd, id;
    in >> cmd >> id;
    if (cmd == "quit") break;
    try {
      if (cmd == "prepare") {
        const TOp* op = find(id);
        if (!op) {
          std::printf("none\n");
        } else {
          prepared.erase(id);
          TRun run;
          op->Make(run);
          prepared[id] = std::move(run);
          std::printf("ok\t%s\n", op->Note.c_str());
        }
      } else if (cmd == "run") {
        const auto r = prepared.find(id);
        if (r == prepared.end()) throw std::runtime_error(id + " is not prepared");
        if (r->second.Reset) r->second.Reset();
        const TTiming t = Time(r->second.Body);
        std::printf("%.6f\t%.6f\t%d\n", t.Wall, t.Cpu, t.Busy);
      } else if (cmd == "release") {
        prepared.erase(id);
        std::printf("ok\n");
      } else {
        std::printf("failed\tunknown command %s\n", cmd.c_str());
      }
    } catch (const std::exception& e) {
      std::string why = e.what();
      std::replace(why.begin(), why.end(), '\n', ' ');
      std::printf("failed\t%s\n", why.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace peer
