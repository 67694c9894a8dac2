// Edge detection. Sobel reads only from a copy and writes each output row once, so its rows split over
// the band workers with the same pixels for any count. Morphology is in iemorph.cpp.
#include "imaging/proc/morphology/ieedges.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iepixelrows.h"
#include "imaging/bitmaps/ieworkbitmap.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/filters/ietaps.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iesettings.h"
#include "platform/core/SysUtils.h"

namespace {
using ietone::TGrayCoefs;
using ietone::ReadGrayCoefs;

inline uint8_t GrayByte(const uint8_t* p, const TGrayCoefs& k) {
  const int32_t v = (p[2] * k.r + p[1] * k.g + p[0] * k.b) / 100;
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

// ---- Sobel ----------------------------------------------------------------------------------------------------------

void IESobel(TIEBitmap* bitmap, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (W <= 0 || H <= 0) return;
  // The grey copy lies where its size puts it, in a temporary file like any large buffer: its rows stay
  // valid together there as well, and the workers may share it.
  TIEBitmap gray;
  if (bitmap->PixelFormat() == ie24RGB && !IEStoredInFile(bitmap)) {
    // The buffer's own 24-bit to grey row conversion, without the intermediate colour copy.
    IEAllocateOrRaise(&gray, W, H, ie8g);
    const TGrayCoefs k = ReadGrayCoefs();
    IEParallelBands(H, IEBandWorkers(W, H), [&](int32_t first, int32_t count, int) {
      for (int32_t y = first; y < first + count; ++y)
        IERow24To8g(static_cast<const uint8_t*>(bitmap->GetScanLine(y)), static_cast<uint8_t*>(gray.GetScanLine(y)), W,
                    k.r, k.g, k.b);
    });
  } else {
    gray.Assign(bitmap);
    if (gray.PixelFormat() != ie8g && !gray.ConvertToPixelFormat(ie8g)) return;
  }
  const bool rgb = bitmap->Location() == ieTBitmap;
  // The edges are drawn beside the picture, which takes them whole (without an alpha channel, as a
  // reallocation of the picture would leave it).
  TIEBitmap edges;
  IEPrepareResult(&edges, bitmap);
  IEAllocateOrRaise(&edges, W, H, rgb ? ie24RGB : ie8g);
  TIEBitmap* out = &edges;
  const int32_t rows = H - 2;
  const int workers = IEBandWorkers(W, H, {bitmap, out});
  const bool rowProgress = workers <= 1 && OnProgress;
  const size_t rowLen = rgb ? size_t(W) * 3 : size_t(W);
  // The border rows and columns stay 0.
  std::memset(out->GetScanLine(0), 0, rowLen);
  if (H > 1) std::memset(out->GetScanLine(H - 1), 0, rowLen);
  if (rows > 0) {
    IEParallelBands(rows, workers, [&](int32_t first, int32_t count, int) {
      std::vector<uint8_t> line(rgb ? size_t(W) : 0);
      std::vector<int16_t> scratch(2 * size_t(W));
      for (int32_t y = 1 + first; y < 1 + first + count; ++y) {
        uint8_t* d = static_cast<uint8_t*>(out->GetScanLine(y));
        uint8_t* g = rgb ? line.data() : d;
        g[0] = g[W - 1] = 0;
        if (W > 2)
          ieinternal::IESobelRow(static_cast<const uint8_t*>(gray.GetScanLine(y - 1)),
                                 static_cast<const uint8_t*>(gray.GetScanLine(y)),
                                 static_cast<const uint8_t*>(gray.GetScanLine(y + 1)), g, W, scratch.data());
        if (rgb) IERow8gTo24(g, d, W);
        if (rowProgress) OnProgress(Sender, Trunc(static_cast<double>(y) / H * 100));
      }
    });
  }
  if (OnProgress && !rowProgress && rows > 0) OnProgress(Sender, Trunc(static_cast<double>(H - 2) / H * 100));
  IEPutResult(bitmap, out);
}

// ---- Shen-Castan ------------------------------------------------------------------------------------------------------

namespace {

constexpr int32_t kOutline = 25;

inline float* FRow(TIEWorkBitmap& m, int32_t r) { return static_cast<float*>(m.GetScanline(r)); }
inline uint8_t* BRow(TIEWorkBitmap& m, int32_t r) { return static_cast<uint8_t*>(m.GetScanline(r)); }

void sh_report(tsh_rc& rc, int32_t stage) {
  if (rc.Progress.fOnProgress) rc.Progress.fOnProgress(rc.Progress.Sender, Trunc(stage * rc.Progress.per1));
}

}  // namespace

std::unique_ptr<TIEWorkBitmap> sh_CreateGrayPixMap(tsh_rc& rc, TIEBitmap* src) {
  auto g = std::make_unique<TIEWorkBitmap>(rc.imwidth, rc.imheight, 8);
  const TGrayCoefs k = ReadGrayCoefs();
  for (int32_t y = 0; y < rc.imheight; ++y) {
    const uint8_t* s = static_cast<const uint8_t*>(src->GetRow(y));
    uint8_t* d = BRow(*g, y);
    for (int32_t x = 0; x < rc.imwidth; ++x) d[x] = GrayByte(s + size_t(x) * 3, k);
    src->FreeRow(y);
  }
  return g;
}

// The grey map with a periodic margin of width + 2 on every side.
std::unique_ptr<TIEWorkBitmap> sh_embed(tsh_rc& rc, TIEWorkBitmap& gray, int32_t width) {
  const int32_t m = width + 2, W = rc.imwidth, H = rc.imheight;
  rc.nr = H + 2 * m;
  rc.nc = W + 2 * m;
  auto e = std::make_unique<TIEWorkBitmap>(rc.nc, rc.nr, 8);
  for (int32_t i = 0; i < rc.nr; ++i) {
    const uint8_t* s = BRow(gray, ((i - m) % H + H) % H);
    uint8_t* d = BRow(*e, i);
    for (int32_t j = 0; j < rc.nc; ++j) d[j] = s[((j - m) % W + W) % W];
  }
  return e;
}

namespace {

// One ISEF pass over a line of n samples at x[k * stride], in place; A and B are scratch of n floats.
void ISEFLine(float* x, int32_t n, ptrdiff_t stride, double b, std::vector<float>& A, std::vector<float>& B) {
  const double b1 = (1 - b) / (1 + b), b2 = b * b1;
  A[0] = static_cast<float>(b1 * x[0]);
  B[size_t(n - 1)] = static_cast<float>(b2 * x[(n - 1) * stride]);
  for (int32_t k = 1; k < n; ++k) A[size_t(k)] = static_cast<float>(b1 * x[k * stride] + b * A[size_t(k - 1)]);
  for (int32_t k = n - 2; k >= 0; --k) B[size_t(k)] = static_cast<float>(b2 * x[k * stride] + b * B[size_t(k + 1)]);
  x[(n - 1) * stride] = A[size_t(n - 1)];
  for (int32_t k = 0; k < n - 1; ++k) x[k * stride] = A[size_t(k)] + B[size_t(k + 1)];
}

}  // namespace

void sh_apply_ISEF_vertical(tsh_rc& rc, TIEWorkBitmap& S) {
  std::vector<float> A(size_t(rc.nr)), B(size_t(rc.nr)), col(size_t(rc.nr));
  for (int32_t c = 0; c < rc.nc; ++c) {
    for (int32_t r = 0; r < rc.nr; ++r) col[size_t(r)] = FRow(S, r)[c];
    ISEFLine(col.data(), rc.nr, 1, rc.b, A, B);
    for (int32_t r = 0; r < rc.nr; ++r) FRow(S, r)[c] = col[size_t(r)];
  }
}

void sh_apply_ISEF_horizontal(tsh_rc& rc, TIEWorkBitmap& S) {
  std::vector<float> A(size_t(rc.nc)), B(size_t(rc.nc));
  for (int32_t r = 0; r < rc.nr; ++r) ISEFLine(FRow(S, r), rc.nc, 1, rc.b, A, B);
}

// S = ISEF of the grey values G (whole numbers, exact as floats): columns first, then the rows of that
// result.
std::unique_ptr<TIEWorkBitmap> sh_compute_ISEF(tsh_rc& rc, TIEWorkBitmap& G) {
  auto S = std::make_unique<TIEWorkBitmap>(rc.nc, rc.nr, 32);
  for (int32_t r = 0; r < rc.nr; ++r) {
    const uint8_t* g = BRow(G, r);
    float* d = FRow(*S, r);
    for (int32_t c = 0; c < rc.nc; ++c) d[c] = g[c];
  }
  sh_apply_ISEF_vertical(rc, *S);
  sh_apply_ISEF_horizontal(rc, *S);
  return S;
}

// Sign map of the band-limited Laplacian: 1 where S - G > 0, inside the outline.
std::unique_ptr<TIEWorkBitmap> sh_compute_bli(tsh_rc& rc, TIEWorkBitmap& S, TIEWorkBitmap& G) {
  auto L = std::make_unique<TIEWorkBitmap>(rc.nc, rc.nr, 8);
  for (int32_t r = 0; r < rc.nr; ++r) std::memset(BRow(*L, r), 0, size_t(rc.nc));
  for (int32_t r = kOutline; r <= rc.nr - kOutline - 1; ++r) {
    const float* s = FRow(S, r);
    const uint8_t* g = BRow(G, r);
    uint8_t* l = BRow(*L, r);
    for (int32_t c = kOutline; c <= rc.nc - kOutline - 1; ++c) l[c] = s[c] - float(g[c]) > 0 ? 1 : 0;
  }
  return L;
}

bool sh_is_candidate_edge(TIEWorkBitmap& L, TIEWorkBitmap& S, int32_t r, int32_t c) {
  const uint8_t* l = BRow(L, r);
  if (l[c] != 1) return false;
  const auto s = [&](int32_t rr, int32_t cc) { return FRow(S, rr)[cc]; };
  if (BRow(L, r + 1)[c] == 0) return s(r + 1, c) - s(r - 1, c) > 0;
  if (l[c + 1] == 0) return s(r, c + 1) - s(r, c - 1) > 0;
  if (BRow(L, r - 1)[c] == 0) return s(r + 1, c) - s(r - 1, c) < 0;
  if (l[c - 1] == 0) return s(r, c + 1) - s(r, c - 1) < 0;
  return false;
}

double sh_compute_adaptive_gradient(tsh_rc& rc, TIEWorkBitmap& L, TIEWorkBitmap& S, int32_t r, int32_t c) {
  const int32_t h = rc.window_size / 2;
  double sumOn = 0, sumOff = 0;
  int64_t nOn = 0, nOff = 0;
  for (int32_t i = std::max(0, r - h); i <= std::min(rc.nr - 1, r + h); ++i) {
    const uint8_t* l = BRow(L, i);
    const float* s = FRow(S, i);
    for (int32_t j = std::max(0, c - h); j <= std::min(rc.nc - 1, c + h); ++j) {
      if (l[j] == 1) {
        sumOn += s[j];
        ++nOn;
      } else {
        sumOff += s[j];
        ++nOff;
      }
    }
  }
  const double avgOn = sumOn != 0 && nOn > 0 ? sumOn / nOn : 0;
  const double avgOff = sumOff != 0 && nOff > 0 ? sumOff / nOff : 0;
  return avgOff - avgOn;
}

// The gradients at the zero crossings, 0 elsewhere, written over S: a row of S is read by the rows within
// half a window of it, so each row's results wait in a ring until no later row reads that row of S.
void sh_locate_zero_crossings(tsh_rc& rc, TIEWorkBitmap& S, TIEWorkBitmap& L) {
  const int32_t lag = std::max(2, rc.window_size / 2 + 1);
  std::vector<float> ring(size_t(lag) * size_t(rc.nc));
  const auto flush = [&](int32_t r) { std::copy_n(&ring[size_t(r % lag) * rc.nc], rc.nc, FRow(S, r)); };
  for (int32_t r = 0; r < rc.nr; ++r) {
    if (r >= lag) flush(r - lag);
    float* f = &ring[size_t(r % lag) * rc.nc];
    std::fill_n(f, rc.nc, 0.0f);
    if (r >= kOutline && r <= rc.nr - kOutline - 1)
      for (int32_t c = kOutline; c <= rc.nc - kOutline - 1; ++c)
        if (sh_is_candidate_edge(L, S, r, c)) f[c] = static_cast<float>(sh_compute_adaptive_gradient(rc, L, S, r, c));
  }
  for (int32_t r = std::max(0, rc.nr - lag); r < rc.nr; ++r) flush(r);
}

void sh_estimate_thresh(tsh_rc& rc, double& low, double& high) {
  TIEWorkBitmap& F = *rc.lap;
  double vmin = std::fabs(FRow(F, 20)[20]), vmax = vmin;
  for (int32_t r = kOutline; r <= rc.nr - kOutline - 1; ++r)
    for (int32_t c = kOutline; c <= rc.nc - kOutline - 1; ++c) {
      const double v = FRow(F, r)[c];
      if (v < vmin) vmin = v;
      if (v > vmax) vmax = v;
    }
  const double scale = 256.0 / (vmax - vmin + 1);
  int64_t hist[256] = {};
  for (int32_t r = kOutline; r <= rc.nr - kOutline - 1; ++r)
    for (int32_t c = kOutline; c <= rc.nc - kOutline - 1; ++c)
      ++hist[std::clamp(Trunc((FRow(F, r)[c] - vmin) * scale), 0, 255)];
  const int64_t target = Trunc64(static_cast<double>(rc.nr) * rc.ratio * rc.nc);
  int32_t k = 255;
  int64_t count = hist[255];
  while (count < target) {
    --k;
    if (k < 0) break;
    count += hist[k];
  }
  high = k / scale + vmin;
  low = high / 2;
}

// Marks the edge through (i, j) and every pixel connected to it; the recursion of the definition runs
// on an explicit stack, visiting in the same order, since one edge can chain through the whole picture.
bool sh_mark_connected(tsh_rc& rc, int32_t i, int32_t j, int32_t level) {
  static constexpr int32_t di[8] = {0, 0, 1, 1, 1, -1, -1, -1};
  static constexpr int32_t dj[8] = {1, -1, 1, 0, -1, -1, 0, 1};
  TIEWorkBitmap& E = *rc.edges;
  TIEWorkBitmap& F = *rc.lap;
  struct TFrame {
    int32_t i, j, level;
    int8_t next;
    bool notEnd;
  };
  // Enters a point: false when it is not part of an edge, else marks it and makes it a frame.
  const auto enter = [&](int32_t ii, int32_t jj) {
    if (ii < 0 || jj < 0 || ii >= rc.nr || jj >= rc.nc) return false;
    uint8_t& e = BRow(E, ii)[jj];
    const float f = FRow(F, ii)[jj];
    if (e != 0 || f == 0) return false;
    e = f > rc.low_thresh ? 1 : 255;
    return true;
  };
  if (!enter(i, j)) return false;
  std::vector<TFrame> stack;
  stack.push_back({i, j, level, 0, false});
  while (!stack.empty()) {
    TFrame& t = stack.back();
    if (t.next < 8) {
      const int n = t.next++;
      const int32_t ni = t.i + di[n], nj = t.j + dj[n], nl = t.level + 1;
      if (enter(ni, nj)) {
        t.notEnd = true;
        stack.push_back({ni, nj, nl, 0, false});  // t may move: not used after this
      }
      continue;
    }
    if (t.notEnd && t.level > 0 && rc.thinFactor > 0 && t.level % rc.thinFactor != 0) BRow(E, t.i)[t.j] = 255;
    stack.pop_back();
  }
  return true;
}

void sh_threshold_edges(tsh_rc& rc) {
  double low = 0, high = 0;
  sh_estimate_thresh(rc, low, high);
  if (!rc.do_hysteresis) low = high;
  rc.low_thresh = low;
  rc.high_thresh = high;
  TIEWorkBitmap& E = *rc.edges;
  for (int32_t r = 0; r < rc.nr; ++r) std::memset(BRow(E, r), 0, size_t(rc.nc));
  for (int32_t r = kOutline; r <= rc.nr - kOutline - 1; ++r)
    for (int32_t c = kOutline; c <= rc.nc - kOutline - 1; ++c)
      if (FRow(*rc.lap, r)[c] > high) sh_mark_connected(rc, r, c, 0);
  for (int32_t r = 0; r < rc.nr; ++r) {
    uint8_t* e = BRow(E, r);
    for (int32_t c = 0; c < rc.nc; ++c)
      if (e[c] == 255) e[c] = 0;
  }
}

// The grey picture goes as soon as the sign map is made, the zero crossings take the place of the
// smoothed picture and the edge map is made only then: one float plane and two byte planes at most.
void sh_shen(tsh_rc& rc, std::unique_ptr<TIEWorkBitmap>& embedded, std::unique_ptr<TIEWorkBitmap>& edges) {
  rc.Progress.per1 = 100.0 / 6;
  sh_report(rc, 1);
  auto S = sh_compute_ISEF(rc, *embedded);
  sh_report(rc, 2);
  auto L = sh_compute_bli(rc, *S, *embedded);
  embedded.reset();
  sh_report(rc, 3);
  sh_locate_zero_crossings(rc, *S, *L);
  sh_report(rc, 4);
  auto F = std::move(S);
  L.reset();
  edges = std::make_unique<TIEWorkBitmap>(rc.nc, rc.nr, 8);
  rc.edges = edges.get();
  rc.lap = F.get();
  sh_threshold_edges(rc);
  sh_report(rc, 5);
  TIEWorkBitmap& E = *rc.edges;
  for (int32_t r = 0; r < rc.nr; ++r) {
    uint8_t* e = BRow(E, r);
    for (int32_t c = 0; c < rc.nc; ++c) e[c] = e[c] == 0 ? 255 : 0;
  }
  rc.lap = nullptr;
  F.reset();
  sh_report(rc, 6);
}

void sh_debed2(tsh_rc& rc, TIEBitmap* dst, int32_t width) {
  const int32_t m = width + 2, W = rc.imwidth, H = rc.imheight;
  // Drawn beside the destination (which may be the source) and given to it whole.
  TIEBitmap out;
  IEPrepareResult(&out, dst);
  if (!out.Allocate(W, H, ie1g))
    throw EOutOfMemory("Not enough memory for the edges of a " + IntToStr(W) + " x " + IntToStr(H) + " picture");
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* d = static_cast<uint8_t*>(out.GetScanLine(y));
    std::memset(d, 0, size_t((W + 7) / 8));
    if (y == H - 1) {
      std::memset(d, 0xFF, size_t((W + 7) / 8));
      continue;
    }
    const uint8_t* e = BRow(*rc.edges, y + m);
    d[0] |= 0x80;
    for (int32_t x = 1; x < W; ++x)
      if (e[x + m]) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  IEPutResult(dst, &out);
}

void _IEEdgeDetect_ShenCastan(TIEBitmap* SrcBitmap, TIEBitmap* DstBitmap, double Ratio, double Smooth,
                              int32_t WindowSize, int32_t ThinFactor, bool DoHysteresis, TProgressRec& Progress) {
  if (!SrcBitmap || !DstBitmap || SrcBitmap->PixelFormat() != ie24RGB) return;
  if (SrcBitmap->Width() <= 0 || SrcBitmap->Height() <= 0) return;
  tsh_rc rc;
  rc.imwidth = SrcBitmap->Width();
  rc.imheight = SrcBitmap->Height();
  rc.b = Smooth;
  rc.ratio = Ratio;
  rc.window_size = std::min(WindowSize, 50);
  rc.do_hysteresis = DoHysteresis;
  rc.thinFactor = ThinFactor;
  rc.Progress = Progress;
  std::unique_ptr<TIEWorkBitmap> embedded;
  {
    auto gray = sh_CreateGrayPixMap(rc, SrcBitmap);
    embedded = sh_embed(rc, *gray, kOutline);
  }
  std::unique_ptr<TIEWorkBitmap> edges;
  sh_shen(rc, embedded, edges);
  sh_debed2(rc, DstBitmap, kOutline);
  Progress.per1 = rc.Progress.per1;
}
