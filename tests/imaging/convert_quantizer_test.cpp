/*
 * Checks a colour quantizer that reads a picture row by row, fills a caller's colour table and
 * then answers which entry suits a colour. Each test builds a small picture, hands its row source
 * to the constructor, and looks at the table only afterwards, since construction fills it. The
 * cases cover pictures with few colours, full tables, error size, repeatability and empty input.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "imaging/extras/iequantizer.h"

namespace {

struct Picture {
  int32_t w, h;
  std::vector<TRGB> px;
  // The returned function keeps a pointer to this Picture, so the Picture must outlive every use
  // of it and must not be moved meanwhile.
  TIEQuantizer::TRowSource Rows() const {
    return [this](int32_t y) { return px.data() + static_cast<size_t>(y) * w; };
  }
};

// Both sides must be at least 2, because the ramps divide by w - 1 and h - 1.
Picture Gradient(int32_t w, int32_t h) {
  Picture p{w, h, std::vector<TRGB>(static_cast<size_t>(w) * h)};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      p.px[static_cast<size_t>(y) * w + x] = TRGB{uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)),
                                                  uint8_t((x + y) * 255 / (w + h - 2))};
  return p;
}

}  // namespace

TEST(Quantizer, FewColoursAreKeptExactly) {
  Picture p{4, 2, {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {0, 0, 255}, {10, 20, 30}, {0, 255, 0}, {0, 0, 255}, {0, 0, 255}}};
  TRGB map[8] = {};
  TIEQuantizer q(p.Rows(), p.w, p.h, map, 8);
  EXPECT_EQ(q.ColorCount(), 4);
  for (const TRGB& c : p.px) EXPECT_EQ(map[q.GetRGBIndex(c)], c);
  // Entries beyond the colours found are black.
  for (int i = 4; i < 8; ++i) EXPECT_EQ(map[i], (TRGB{0, 0, 0}));
}

TEST(Quantizer, FillsTheAskedCountAndMapsToNearest) {
  Picture p = Gradient(64, 48);
  TRGB map[16];
  TIEQuantizer q(p.Rows(), p.w, p.h, map, 16);
  EXPECT_EQ(q.ColorCount(), 16);
  std::set<uint32_t> distinct;
  // Packing the channels into one number makes equal colours collide in the set, so a repeated
  // table entry would lower the count.
  for (const TRGB& c : map) distinct.insert(c.b | c.g << 8 | c.r << 16);
  EXPECT_EQ(distinct.size(), 16u);
  // GetRGBIndex answers the least squared distance (first among equals).
  for (size_t i = 0; i < p.px.size(); i += 37) {
    const TRGB c = p.px[i];
    int best = 0, bestD = 1 << 30;
    for (int k = 0; k < 16; ++k) {
      const int dr = map[k].r - c.r, dg = map[k].g - c.g, db = map[k].b - c.b;
      const int d = dr * dr + dg * dg + db * db;
      // The strict comparison keeps the lowest index on a tie, matching the order the quantizer
      // uses.
      if (d < bestD) bestD = d, best = k;
    }
    EXPECT_EQ(q.GetRGBIndex(c), best);
    EXPECT_EQ(q.GetRGBIndex(c), best);  // from the cache
  }
}

TEST(Quantizer, QualityOnAGradient) {
  Picture p = Gradient(64, 64);
  TRGB map[64];
  TIEQuantizer q(p.Rows(), p.w, p.h, map, 64);
  double err = 0;
  for (const TRGB& c : p.px) {
    const TRGB m = map[q.GetRGBIndex(c)];
    err += (m.r - c.r) * (m.r - c.r) + (m.g - c.g) * (m.g - c.g) + (m.b - c.b) * (m.b - c.b);
  }
  // Mean error per pixel well under a step of 16 levels per channel.
  EXPECT_LT(err / p.px.size(), 3 * 16.0 * 16.0);
}

TEST(Quantizer, Deterministic) {
  Picture p = Gradient(40, 30);
  TRGB a[32], b[32];
  TIEQuantizer q1(p.Rows(), p.w, p.h, a, 32);
  TIEQuantizer q2(p.Rows(), p.w, p.h, b, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(a[i], b[i]);
}

TEST(Quantizer, DegenerateInputs) {
  Picture empty{0, 0, {}};
  // The entries start with non-black values, so a written entry can be told from an untouched one.
  TRGB map[2] = {{1, 2, 3}, {4, 5, 6}};
  TIEQuantizer q(empty.Rows(), 0, 0, map, 0);
  EXPECT_EQ(q.ColorCount(), 1);
  EXPECT_EQ(map[0], (TRGB{0, 0, 0}));
  EXPECT_EQ(map[1], (TRGB{4, 5, 6}));  // a count below 1 fills one entry only
  EXPECT_EQ(q.GetRGBIndex(TRGB{200, 100, 50}), 0);
}
