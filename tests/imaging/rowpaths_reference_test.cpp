// Flips and the conversions between 24-bit, 32-bit and grey pixels run vector row kernels over rows taken
// in the order of their addresses; they give the bytes of a plain per-pixel loop for every storage, row
// order, row padding, kernel family and worker count, on pictures small enough to leave every tail.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/bitmap_test_util.h"
#include "imaging/proc/geometry/iegeomops.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"

namespace {

struct TLayout {
  TStorageKind Kind;
  TIEBitmapOrigin Origin;
  int32_t Alignment;  // bits; 128 pads every row of these widths
};

std::string LayoutName(const TLayout& l) {
  return StorageName(l.Kind) + (l.Origin == ieboTOPLEFT ? " top-down" : " bottom-up") + " aligned to " +
         std::to_string(l.Alignment);
}

// Platform bitmaps keep their own row layout, so only the default alignment.
std::vector<TLayout> Layouts() {
  std::vector<TLayout> v;
  for (TStorageKind k : {TStorageKind::MemoryBlock, TStorageKind::Fragments, TStorageKind::TempFile, TStorageKind::PlatformBitmap})
    for (TIEBitmapOrigin o : {ieboBOTTOMLEFT, ieboTOPLEFT})
      for (int32_t a : {32, 128})
        if (k != TStorageKind::PlatformBitmap || a == 32) v.push_back({k, o, a});
  return v;
}

std::vector<int32_t> Widths() {
  std::vector<int32_t> v;
  for (int32_t w = 1; w <= 67; w += 2) v.push_back(w);
  v.push_back(64);
  return v;
}

const int32_t kHeights[] = {1, 2, 3, 9};

bool Allocate(TIEBitmap& b, const TLayout& l, int32_t w, int32_t h, TIEPixelFormat pf) {
  b.SetOrigin(l.Origin);
  b.SetBitAlignment(l.Alignment);
  return AllocateIn(b, l.Kind, w, h, pf);
}

// The rows of a buffer as the caller sees them, padding included.
using TRows = std::vector<std::vector<uint8_t>>;

TRows Read(TIEBitmap& b) {
  TRows r(static_cast<size_t>(b.Height()), std::vector<uint8_t>(static_cast<size_t>(b.RowLen())));
  for (int32_t y = 0; y < b.Height(); ++y) std::memcpy(r[size_t(y)].data(), b.GetScanLine(y), r[size_t(y)].size());
  return r;
}

void Write(TIEBitmap& b, const TRows& r) {
  for (int32_t y = 0; y < b.Height(); ++y) std::memcpy(b.GetScanLine(y), r[size_t(y)].data(), r[size_t(y)].size());
}

TRows Noise(TIEBitmap& b, unsigned Seed) {
  std::mt19937 rng(Seed);
  TRows r(static_cast<size_t>(b.Height()), std::vector<uint8_t>(static_cast<size_t>(b.RowLen())));
  for (auto& row : r)
    for (uint8_t& v : row) v = static_cast<uint8_t>(rng());
  return r;
}

// Every worker count from the smallest picture on.
struct TWorkersScope {
  int32_t keepMax = IEGlobalSettings().ImageProcMaxThreads();
  int64_t keepMin = IEGlobalSettings().ImageProcThreadsMinSize;
  explicit TWorkersScope(int32_t n) {
    IEGlobalSettings().SetImageProcMaxThreads(n);
    IEGlobalSettings().ImageProcThreadsMinSize = 1;
  }
  ~TWorkersScope() {
    IEGlobalSettings().SetImageProcMaxThreads(keepMax);
    IEGlobalSettings().ImageProcThreadsMinSize = keepMin;
  }
};

// Kernel families down to the plain loops, on one worker; several workers on the widest family, for the
// tallest pictures only (the shorter ones leave the bands a row or none).
struct TRun {
  int Level;
  int32_t Workers;
};
const TRun kRuns[] = {{3, 1}, {2, 1}, {1, 1}, {0, 1}, {3, 3}, {3, 8}};
bool Skipped(const TRun& Run, int32_t Height) { return Run.Workers > 1 && Height < 9; }

// A flip by the plain rule: rows whole (padding included) top to bottom; pixels left to right inside
// the row, its padding kept, a 1-bit row's spare bits cleared.
TRows PlainFlip(const TRows& In, TIEPixelFormat Pf, int32_t W, TFlipDir Dir) {
  const size_t h = In.size();
  TRows out = In;
  if (Dir == fdVertical) {
    for (size_t y = 0; y < h; ++y) out[y] = In[h - 1 - y];
    return out;
  }
  const int32_t c = IEPixelFormat2BitCount(Pf) / 8;
  for (size_t y = 0; y < h; ++y) {
    if (c == 0) {
      for (int32_t x = 0; x < (W + 7) / 8; ++x) out[y][size_t(x)] = 0;
      for (int32_t x = 0; x < W; ++x) {
        const int32_t s = W - 1 - x;
        if (In[y][size_t(s / 8)] & (0x80 >> (s % 8))) out[y][size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
      }
    } else {
      for (int32_t x = 0; x < W; ++x)
        for (int32_t k = 0; k < c; ++k) out[y][size_t(x * c + k)] = In[y][size_t((W - 1 - x) * c + k)];
    }
  }
  return out;
}

// A conversion by the plain rule over the target's rows: pixels written, padding kept.
TRows PlainConvert(const TRows& Src, TIEPixelFormat Sf, TRows Dst, TIEPixelFormat Df, int32_t W) {
  for (size_t y = 0; y < Src.size(); ++y) {
    const uint8_t* s = Src[y].data();
    uint8_t* d = Dst[y].data();
    for (int32_t x = 0; x < W; ++x) {
      if (Sf == ie24RGB && Df == ie32RGB) {
        for (int k = 0; k < 3; ++k) d[4 * x + k] = s[3 * x + k];
        d[4 * x + 3] = 255;
      } else if (Sf == ie32RGB && Df == ie24RGB) {
        for (int k = 0; k < 3; ++k) d[3 * x + k] = s[4 * x + k];
      } else if (Sf == ie8g && Df == ie24RGB) {
        for (int k = 0; k < 3; ++k) d[3 * x + k] = s[x];
      }
    }
  }
  return Dst;
}

}  // namespace

TEST(RowPaths, FlipsGiveThePlainRowsInEveryLayout) {
  for (const TLayout& l : Layouts())
    for (TIEPixelFormat pf : {ie1g, ie8g, ie16g, ie24RGB, ie32RGB, ieCMYK, ie48RGB})
      for (int32_t w : Widths())
        for (int32_t h : kHeights) {
          TIEBitmap b;
          if (!Allocate(b, l, w, h, pf)) continue;
          const TRows original = Noise(b, unsigned(w * 131 + h * 7 + pf));
          for (TFlipDir dir : {fdVertical, fdHorizontal}) {
            // A platform bitmap holds 16-bit grey as 8-bit grey.
            const TRows expect = PlainFlip(original, b.PixelFormat(), w, dir);
            for (const TRun& run : kRuns) {
              if (Skipped(run, h)) continue;
              TIEVectorLevelScope level(run.Level);
              TWorkersScope workers(run.Workers);
              Write(b, original);
              b.Flip(dir);
              ASSERT_EQ(Read(b), expect) << LayoutName(l) << ", format " << int(pf) << ", " << w << " x " << h
                                         << (dir == fdVertical ? ", top-bottom" : ", left-right") << ", level " << run.Level
                                         << ", " << run.Workers << " workers";
            }
          }
        }
}

TEST(RowPaths, ConversionsGiveThePlainPixelsBetweenEveryPairOfLayouts) {
  const struct {
    TIEPixelFormat From, To;
  } pairs[] = {{ie24RGB, ie32RGB}, {ie32RGB, ie24RGB}, {ie8g, ie24RGB}};
  const std::vector<TLayout> layouts = Layouts();
  for (const auto& p : pairs)
    for (const TLayout& ls : layouts)
      for (TIEBitmapOrigin dstOrigin : {ieboBOTTOMLEFT, ieboTOPLEFT})
        for (int32_t w : Widths())
          for (int32_t h : kHeights) {
            // The target in the source's storage (in memory for a platform bitmap, which takes no
            // conversion into it), either way up.
            const TLayout ld{ls.Kind == TStorageKind::PlatformBitmap ? TStorageKind::MemoryBlock : ls.Kind, dstOrigin,
                             ls.Alignment};
            TIEBitmap s, d;
            if (!Allocate(s, ls, w, h, p.From) || !Allocate(d, ld, w, h, p.To)) continue;
            const TRows src = Noise(s, unsigned(w * 17 + h));
            Write(s, src);
            const TRows before = Noise(d, unsigned(w * 29 + h + 5));
            const TRows expect = PlainConvert(src, p.From, before, p.To, w);
            for (const TRun& run : kRuns) {
              if (Skipped(run, h)) continue;
              TIEVectorLevelScope level(run.Level);
              TWorkersScope workers(run.Workers);
              Write(d, before);
              ASSERT_TRUE(d.CopyAndConvertFormat(&s));
              ASSERT_EQ(Read(d), expect) << int(p.From) << " to " << int(p.To) << ", " << LayoutName(ls) << " into "
                                         << LayoutName(ld) << ", " << w << " x " << h << ", level " << run.Level << ", "
                                         << run.Workers << " workers";
            }
          }
}
