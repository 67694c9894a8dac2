// Symmetric nearest neighbour (bands, thread counts, black border), pixelize (block size, selection) and the
// lens (no-op refractions, ellipse, cut to the picture, alpha).
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/effects/ieeffects.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "imaging/view_probe_util.h"
#include "imaging/tone_test_util.h"

namespace {

std::unique_ptr<TIEBitmap> Varied(int w, int h) {
  return Make24(w, h, [](int x, int y) {
    return Rgb((x * 37 + y * 11) % 256, (x * 13 + y * 59) % 256, (x * x + y * 7) % 256);
  });
}

// Threading settings for a test: the given worker limit, small pictures threaded too, enough cores.
struct TThreads {
  int32_t maxThreads = IEGlobalSettings().ImageProcMaxThreads();
  int64_t minSize = IEGlobalSettings().ImageProcThreadsMinSize;
  int32_t cores = IEGlobalSettings().DefaultCoresCount;
  explicit TThreads(int32_t n) {
    IEGlobalSettings().SetImageProcMaxThreads(n);
    IEGlobalSettings().ImageProcThreadsMinSize = 1;
    IEGlobalSettings().DefaultCoresCount = 8;
  }
  ~TThreads() {
    IEGlobalSettings().SetImageProcMaxThreads(maxThreads);
    IEGlobalSettings().ImageProcThreadsMinSize = minSize;
    IEGlobalSettings().DefaultCoresCount = cores;
  }
};

std::vector<TRGB> SnnWith(int threads, int w, int h, int radius, std::vector<int>* progress = nullptr) {
  TThreads t(threads);
  auto b = Varied(w, h);
  IESymmetricNearestNeighbourOpt(b.get(), radius, [&](TObject*, int p) {
    if (progress) progress->push_back(p);
  });
  return Pixels(*b);
}

}  // namespace

// ---- symmetric nearest neighbour -----------------------------------------------------------------------------------

TEST(EffectsSNN, RadiusZeroOrBelowLeavesThePicture) {
  for (int r : {0, -1, -5}) {
    auto b = Varied(6, 5);
    const auto before = Pixels(*b);
    TDuvarEzProc::CreateFromBitmap(b.get())->SymmetricNearestNeighbour(r);
    EXPECT_EQ(Pixels(*b), before) << r;
  }
}

TEST(EffectsSNN, BorderPixelsArePulledTowardsBlack) {
  // One row 10, 200, 200, radius 1: pairs off the row read black on both sides and add 0. Pixel 0 takes the
  // black left neighbour (closer to 10 than 200): 10 / 4 = 2. Pixel 1 takes 200 over 10: (200 + 200) / 4.
  auto b = Make24(3, 1, [](int x, int) { return Gray(x == 0 ? 10 : 200); });
  IESymmetricNearestNeighbourOpt(b.get(), 1);
  EXPECT_EQ(Pixels(*b), (std::vector<TRGB>{Gray(2), Gray(100), Gray(100)}));
}

TEST(EffectsSNN, UniformInteriorIsKeptAndColourDistanceDecidesPairs) {
  // A 3 x 3 gray square inside black: the centre's pairs are all gray.
  auto b = Make24(5, 5, [](int x, int y) { return (x >= 1 && x <= 3 && y >= 1 && y <= 3) ? Gray(120) : Gray(0); });
  IESymmetricNearestNeighbourOpt(b.get(), 1);
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 2), Gray(120));
}

TEST(EffectsSNN, SevenRowsOnFourWorkersMatchOneWorker) {
  // Bands 0, 1, 2 and 3..6: every row filtered once, as on one worker.
  const auto one = SnnWith(1, 12, 7, 2);
  const auto four = SnnWith(4, 12, 7, 2);
  EXPECT_EQ(four, one);
  EXPECT_NE(one, Pixels(*Varied(12, 7)));
}

TEST(EffectsSNN, IdenticalPixelsForAnyWorkerCountAndLargeRadius) {
  for (int r : {1, 3, 40}) EXPECT_EQ(SnnWith(4, 33, 21, r), SnnWith(1, 33, 21, r)) << r;
}

TEST(EffectsSNN, ProgressComesFromTheFirstBand) {
  // One worker: rows 0..9 of one band, Trunc(y / 9.5 * 100) after each row.
  std::vector<int> p;
  SnnWith(1, 4, 10, 1, &p);
  EXPECT_EQ(p, (std::vector<int>{0, 10, 21, 31, 42, 52, 63, 73, 84, 94}));
  // Four workers: the first band (rows 0, 1) reports on the caller's thread, in order.
  std::vector<int> q;
  SnnWith(4, 4, 10, 1, &q);
  EXPECT_TRUE(std::is_sorted(q.begin(), q.end()));
  ASSERT_FALSE(q.empty());
  EXPECT_EQ(q.back(), 66);  // Trunc(1 / 1.5 * 100)
  for (int v : q) EXPECT_TRUE(v == 0 || v == 66) << v;
}

// ---- pixelize ---------------------------------------------------------------------------------------------------

TEST(EffectsPixelize, WithoutSelectionThePictureStaysButUndoIsTaken) {
  auto b = Varied(6, 4);
  const auto before = Pixels(*b);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(b.get());
  p.SetAutoUndo(true);
  p.Pixelize(0.3);
  EXPECT_EQ(Pixels(*b), before);
  EXPECT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(p.UndoCaptions(0), u"Pixelize");
}

TEST(EffectsPixelize, AmountOneHundredthOnTwoHundredByOneHundredMakesTwoByTwoBlocks) {
  // Ceil(0.01 * 300 / 2) = Ceil(1.5) = 2.
  auto b = Varied(200, 100);
  auto src = Varied(200, 100);
  TIEMask m;
  m.AllocateBits(200, 100, 1);
  m.Fill(1);
  IEPixelize(b.get(), &m, 0.01, 0, 0, 200, 100);
  for (auto [bx, by] : {std::pair{0, 0}, std::pair{50, 20}, std::pair{99, 49}}) {
    int r = 0, g = 0, bl = 0;
    for (int y = 2 * by; y < 2 * by + 2; ++y)
      for (int x = 2 * bx; x < 2 * bx + 2; ++x) {
        const TRGB s = src->GetPixels_ie24RGB(x, y);
        r += s.r;
        g += s.g;
        bl += s.b;
      }
    const TRGB want = Rgb(r / 4, g / 4, bl / 4);
    for (int y = 2 * by; y < 2 * by + 2; ++y)
      for (int x = 2 * bx; x < 2 * bx + 2; ++x) EXPECT_EQ(b->GetPixels_ie24RGB(x, y), want) << x << "," << y;
  }
}

TEST(EffectsPixelize, BlocksAcrossTheSelectionBorderAverageBothSides) {
  // Selection (2, 1)-(4, 3) on 8 x 6, side Ceil(0.2 * 14 / 2) = 2, blocks counted from (2, 1): the block
  // of (4, 1) holds columns 4, 5 (5 unselected); the block of (2, 3) holds rows 3, 4 (4 below the box).
  viewtest::TProbeView v;
  TIEBitmap* b = v.GetIEBitmap();
  auto src = Varied(8, 6);
  b->Assign(src.get());
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  v.fSel = true;
  v.fSelectionMask->AllocateBits(8, 6, 1);
  v.fSelectionMask->SetRectangle(2, 1, 4, 3, 1);
  p.Pixelize(0.2);
  const auto avg = [&](int x0, int y0) {
    int r = 0, g = 0, bl = 0;
    for (int y = y0; y < y0 + 2; ++y)
      for (int x = x0; x < x0 + 2; ++x) {
        const TRGB s = src->GetPixels_ie24RGB(x, y);
        r += s.r;
        g += s.g;
        bl += s.b;
      }
    return Rgb(r / 4, g / 4, bl / 4);
  };
  EXPECT_EQ(b->GetPixels_ie24RGB(4, 1), avg(4, 1));
  EXPECT_EQ(b->GetPixels_ie24RGB(5, 1), src->GetPixels_ie24RGB(5, 1));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 3), avg(2, 3));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 4), src->GetPixels_ie24RGB(2, 4));
  EXPECT_EQ(b->GetPixels_ie24RGB(3, 2), avg(2, 1));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1), src->GetPixels_ie24RGB(1, 1));
}

TEST(EffectsPixelize, AmountZeroOrBelowDoesNothing) {
  for (double a : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    auto b = Varied(6, 4);
    const auto before = Pixels(*b);
    TIEMask m;
    m.AllocateBits(6, 4, 1);
    m.Fill(1);
    IEPixelize(b.get(), &m, a, 0, 0, 6, 4);
    EXPECT_EQ(Pixels(*b), before);
  }
}

// ---- lens -------------------------------------------------------------------------------------------------------

TEST(EffectsLens, RefractionOneLeavesThePictureAndBelowOneDoesNothing) {
  for (double r : {1.0, -1.0, 0.5, 0.0}) {
    auto b = Varied(20, 16);
    const auto before = Pixels(*b);
    TDuvarEzProc::CreateFromBitmap(b.get())->Lens(10, 8, 14, 12, r);
    EXPECT_EQ(Pixels(*b), before) << r;
  }
}

TEST(EffectsLens, OnlyPixelsInsideTheEllipseChange) {
  auto b = Varied(20, 16);
  auto src = Varied(20, 16);
  TProgressRec rec;
  std::vector<int> log;
  rec.fOnProgress = [&](TObject*, int p) { log.push_back(p); };
  _lens(b.get(), 10, 8, 12, 10, 2.0, rec);  // rectangle 4..15 x 3..12, a = 6, b = 5
  int changed = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) {
      const double ex = x - 4 - 6 + 0.5, ey = -(y - 3 - 5) - 0.5;
      const bool inside = x >= 4 && x < 16 && y >= 3 && y < 13 && 25 - 25 * ex * ex / 36 > ey * ey;
      if (!inside)
        EXPECT_EQ(b->GetPixels_ie24RGB(x, y), src->GetPixels_ie24RGB(x, y)) << x << "," << y;
      else if (!(b->GetPixels_ie24RGB(x, y) == src->GetPixels_ie24RGB(x, y)))
        ++changed;
    }
  EXPECT_GT(changed, 10);
  ASSERT_EQ(log.size(), 12u);
  EXPECT_EQ(log.front(), Trunc(100 / 12.5));
  EXPECT_EQ(log.back(), Trunc(1200 / 12.5));
}

TEST(EffectsLens, ALensPartlyOutsideIsCutToThePicture) {
  // Centre 1, width 10: x1 = max(0, -4) = 0, x2 = 6, the same rectangle as centre 3, width 6.
  auto a = Varied(16, 12);
  auto b = Varied(16, 12);
  TProgressRec rec;
  _lens(a.get(), 1, 6, 10, 8, 1.7, rec);
  _lens(b.get(), 3, 6, 6, 8, 1.7, rec);
  EXPECT_EQ(Pixels(*a), Pixels(*b));
  EXPECT_NE(Pixels(*a), Pixels(*Varied(16, 12)));
  // Negative or empty sizes change nothing.
  for (auto [w, h] : {std::pair{-10, 8}, std::pair{10, -8}, std::pair{1, 8}}) {
    auto c = Varied(16, 12);
    _lens(c.get(), 8, 6, w, h, 1.7, rec);
    EXPECT_EQ(Pixels(*c), Pixels(*Varied(16, 12)));
  }
}

TEST(EffectsLens, AlphaFollowsThePixelsAndConcaveLensesWork) {
  // Each pixel's colour names its position; the alpha of the same position must come with it.
  for (double r : {1.8, -1.8}) {
    auto b = Make24(24, 20, [](int x, int y) { return Rgb(x, y, 0); });
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 24; ++x) b->SetAlpha(x, y, uint8_t(x * 10 + y));
    TProgressRec rec;
    _lens(b.get(), 12, 10, 16, 14, r, rec);
    int moved = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 24; ++x) {
        const TRGB p = b->GetPixels_ie24RGB(x, y);
        EXPECT_EQ(b->GetAlpha(x, y), p.r * 10 + p.g);
        moved += (p.r != x || p.g != y);
      }
    EXPECT_GT(moved, 10) << r;
    EXPECT_FALSE(b->AlphaChannel()->Full());
  }
}

TEST(EffectsFileBuffers, PicturesInATemporaryFileGiveTheSamePixels) {
  // Such buffers show their rows one at a time: every effect must still read and write the right rows.
  TThreads t(4);
  const auto run = [](TIEBitmap& b) {
    IESymmetricNearestNeighbourOpt(&b, 2);
    TProgressRec rec;
    _lens(&b, 10, 8, 12, 10, 1.6, rec);
    IEWave(&b, 2, 5, 30, false, rec);
    _IERadialStretch(&b, 0, 0, 0.1, 1, 0, 0, 0, 1, 0, 0, 0, 0.9);
    TIEMask m;
    m.AllocateBits(b.Width(), b.Height(), 1);
    m.Fill(1);
    IEPixelize(&b, &m, 0.05, 0, 0, b.Width(), b.Height());
    IEReflectionEffect(&b, 0, 255, 80);
    _IERoundImage(&b, 3, 2);
  };
  auto mem = Varied(22, 17);
  auto file = Varied(22, 17);
  mem->SetLocation(ieMemory);
  file->SetLocation(ieFile);
  ASSERT_EQ(file->Location(), ieFile);
  run(*mem);
  run(*file);
  EXPECT_EQ(Pixels(*file), Pixels(*mem));
  ASSERT_EQ(file->Height(), 34);
  for (int y = 0; y < 34; ++y)
    for (int x = 0; x < 22; ++x) ASSERT_EQ(file->GetAlpha(x, y), mem->GetAlpha(x, y)) << x << "," << y;
}
