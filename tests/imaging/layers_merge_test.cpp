#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "imaging/layers/ielayer.h"
#include "imaging/layers/ievectlayers.h"
#include "alloc_fail_util.h"
#include "layer_test_util.h"

using namespace layertest;

namespace {

const TRGB A = Rgb(200, 100, 50), B = Rgb(100, 100, 100), BG = Rgb(1, 2, 3);

struct TProbe {
  int32_t x, y;
  TRGB c;
  int alpha;  // -1: the result has no alpha channel
};

struct TMergeCase {
  const char* Name;
  int32_t x1, y1, x2, y2;
  double o1, o2;
  int a2;  // alpha of layer 2, -1 none
  bool cropped;
  TIERenderOperation op;
  bool mask;  // a 50 x 100 mask at (0, 0): 0 on its left half, 255 on its right half
  int32_t W, H;
  std::vector<TProbe> probes;
};
std::ostream& operator<<(std::ostream& os, const TMergeCase& c) { return os << c.Name; }

class LayersMerge : public testing::TestWithParam<TMergeCase> {};

TEST_P(LayersMerge, ComposesExactColoursAndAlphas) {
  const TMergeCase& c = GetParam();
  auto l1 = SolidImage(nullptr, 100, 100, A);
  auto l2 = SolidImage(nullptr, 100, 100, B, c.a2);
  l1->SetPosX(c.x1);
  l1->SetPosY(c.y1);
  l2->SetPosX(c.x2);
  l2->SetPosY(c.y2);
  l1->SetOpacity(c.o1);
  l2->SetOpacity(c.o2);
  l2->SetCropped(c.cropped);
  l2->SetOperation(c.op);
  std::unique_ptr<TIEImageLayer> m;
  if (c.mask) {
    m = SolidImage(nullptr, 50, 100, Rgb(0, 0, 0));
    m->GetBitmap()->FillRect(25, 0, 49, 99, static_cast<double>(clWhite));
  }
  TIEBitmap out;
  IELayersMerge(l1.get(), l2.get(), m.get(), &out, rfNone, RGB(1, 2, 3), false, false);
  ASSERT_EQ(out.Width(), c.W);
  ASSERT_EQ(out.Height(), c.H);
  EXPECT_EQ(out.PixelFormat(), ie24RGB);
  for (const TProbe& p : c.probes) {
    EXPECT_EQ(Pixel(&out, p.x, p.y), p.c) << p.x << "," << p.y;
    if (p.alpha < 0)
      EXPECT_FALSE(out.HasAlphaChannel());
    else if (out.HasAlphaChannel())
      EXPECT_EQ(out.GetAlpha(p.x, p.y), p.alpha) << p.x << "," << p.y;
    else
      ADD_FAILURE() << "no alpha channel";
  }
}

// Merged into the lower layer's own bitmap (as a merge of several layers accumulates): the same bytes as
// into a bitmap of its own, in place over the lower layer's box and made aside over any other, with or
// without an alpha channel on the lower layer.
TEST_P(LayersMerge, IntoTheLowerLayersOwnBitmapGivesTheSameResult) {
  const TMergeCase& c = GetParam();
  for (int a1 : {-1, 200}) {
    SCOPED_TRACE(a1);
    std::unique_ptr<TIEImageLayer> l[2];
    TIEBitmap apart;
    for (auto& l1 : l) {
      l1 = SolidImage(nullptr, 100, 100, A, a1);
      l1->GetBitmap()->FillRect(10, 10, 30, 20, static_cast<double>(RGB(9, 8, 7)));
    }
    auto l2 = SolidImage(nullptr, 100, 100, B, c.a2);
    l2->SetPosX(c.x2);
    l2->SetPosY(c.y2);
    l2->SetOpacity(c.o2);
    l2->SetCropped(c.cropped);
    l2->SetOperation(c.op);
    std::unique_ptr<TIEImageLayer> m;
    if (c.mask) {
      m = SolidImage(nullptr, 50, 100, Rgb(0, 0, 0));
      m->GetBitmap()->FillRect(25, 0, 49, 99, static_cast<double>(clWhite));
    }
    for (auto& l1 : l) {
      l1->SetPosX(c.x1);
      l1->SetPosY(c.y1);
      l1->SetOpacity(c.o1);
    }
    IELayersMerge(l[0].get(), l2.get(), m.get(), &apart, rfNone, RGB(1, 2, 3), false, false);
    TIEBitmap* own = l[1]->GetBitmap();
    IELayersMerge(l[1].get(), l2.get(), m.get(), own, rfNone, RGB(1, 2, 3), false, false);
    ASSERT_EQ(own->Width(), apart.Width());
    ASSERT_EQ(own->Height(), apart.Height());
    ASSERT_EQ(own->PixelFormat(), apart.PixelFormat());
    ASSERT_EQ(own->HasAlphaChannel(), apart.HasAlphaChannel());
    for (int32_t y = 0; y < apart.Height(); ++y) {
      ASSERT_EQ(0, std::memcmp(own->GetScanLine(y), apart.GetScanLine(y), size_t(apart.Width()) * 3)) << y;
      if (apart.HasAlphaChannel()) {
        ASSERT_EQ(0, std::memcmp(own->AlphaChannel()->GetScanLine(y), apart.AlphaChannel()->GetScanLine(y),
                                 size_t(apart.Width())))
            << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayersMerge,
    testing::Values(
        TMergeCase{"apart", 0, 0, 50, 50, 1, 1, -1, false, ielNormal, false, 150, 150,
                   {{10, 10, A, 255}, {140, 140, B, 255}, {75, 75, B, 255}, {120, 10, BG, 0}, {10, 120, BG, 0}}},
        TMergeCase{"cropped_upper", 0, 0, 50, 50, 1, 1, -1, true, ielNormal, false, 100, 100,
                   {{25, 25, A, -1}, {75, 75, B, -1}, {99, 40, A, -1}}},
        TMergeCase{"lower_left_of_zero", -20, 0, 50, 50, 1, 1, -1, false, ielNormal, false, 170, 150,
                   {{69, 60, A, 255}, {70, 60, B, 255}, {169, 149, B, 255}, {150, 10, BG, 0}}},
        TMergeCase{"same_box", 0, 0, 0, 0, 1, 1, -1, false, ielNormal, false, 100, 100, {{0, 0, B, -1}, {99, 99, B, -1}}},
        TMergeCase{"half_opacity", 0, 0, 0, 0, 1, 0.5, -1, false, ielNormal, false, 100, 100,
                   {{50, 50, Rgb(150, 100, 75), -1}}},
        TMergeCase{"lower_half_opacity", 0, 0, 50, 50, 0.5, 1, 0, false, ielNormal, false, 150, 150,
                   {{10, 10, A, 127}, {75, 75, A, 128}, {140, 140, B, 0}}},
        TMergeCase{"mask", 0, 0, 0, 0, 1, 1, -1, false, ielNormal, true, 100, 100,
                   {{10, 10, A, -1}, {30, 10, B, -1}, {49, 99, B, -1}, {50, 10, A, -1}}},
        TMergeCase{"multiply", 0, 0, 0, 0, 1, 1, -1, false, ielMul, false, 100, 100, {{5, 5, Rgb(78, 39, 19), -1}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Layers in other pixel formats merge as their 24-bit copies do.
class LayersMergeFormat : public testing::TestWithParam<TIEPixelFormat> {};

TEST_P(LayersMergeFormat, MergesLikeA24BitCopy) {
  auto lower = SolidImage(nullptr, 20, 10, A);
  auto upper = std::make_unique<TIEImageLayer>(nullptr, 12, 6);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 12; ++x)
      upper->GetBitmap()->SetPixels(x, y, Rgb(uint8_t(x * 20), uint8_t(y * 40), uint8_t(x * y)));
  upper->GetBitmap()->AlphaChannel()->FillRect(0, 0, 5, 5, 100);
  upper->SetPosX(4);
  upper->SetPosY(2);
  upper->SetOpacity(0.7);
  auto copy = std::make_unique<TIEImageLayer>(nullptr, 1, 1);
  copy->Assign(upper.get());
  copy->GetBitmap()->SetPixelFormat(GetParam());
  copy->GetBitmap()->SetPixelFormat(ie24RGB);
  upper->GetBitmap()->SetPixelFormat(GetParam());
  TIEBitmap direct, reference;
  IELayersMerge(lower.get(), upper.get(), nullptr, &direct, rfNone, clWhite, false, false);
  IELayersMerge(lower.get(), copy.get(), nullptr, &reference, rfNone, clWhite, false, false);
  EXPECT_EQ(upper->GetBitmap()->PixelFormat(), GetParam());  // the input is left as it was
  ASSERT_EQ(direct.Width(), reference.Width());
  for (int32_t y = 0; y < direct.Height(); ++y)
    for (int32_t x = 0; x < direct.Width(); ++x) {
      ASSERT_EQ(Pixel(&direct, x, y), Pixel(&reference, x, y)) << x << "," << y;
      ASSERT_EQ(direct.GetAlpha(x, y), reference.GetAlpha(x, y)) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, LayersMergeFormat, testing::Values(ie8g, ie32RGB, ie1g),
                         [](const auto& info) { return info.param == ie8g ? "ie8g" : info.param == ie1g ? "ie1g" : "ie32RGB"; });

// A merge into the lower layer's own bitmap that is refused at any allocation leaves that bitmap as it was,
// and the one that holds gives what a merge into a bitmap apart gives: whether it writes in place (in
// bands, a blend or a 1-bit upper layer needing scratch per band) or reads a copy of the lower layer.
struct TOwnRefusalCase {
  const char* Name;
  TIEPixelFormat LowerFormat;
  int32_t LowerWidth;  // displayed width of the lower layer (its bitmap is 400 wide)
  TIEPixelFormat UpperFormat;
  TIERenderOperation Op;
};
std::ostream& operator<<(std::ostream& os, const TOwnRefusalCase& c) { return os << c.Name; }

class LayersMergeOwnRefused : public testing::TestWithParam<TOwnRefusalCase> {};

TEST_P(LayersMergeOwnRefused, LeavesTheLowerLayerWholeAndTheNextMergeMatches) {
  const TOwnRefusalCase& c = GetParam();
  const auto make = [&] {
    auto l1 = SolidImage(nullptr, 400, 400, A, 200);
    l1->GetBitmap()->FillRect(10, 10, 300, 20, static_cast<double>(RGB(9, 8, 7)));
    l1->GetBitmap()->SetPixelFormat(c.LowerFormat);
    l1->SetWidth(c.LowerWidth);
    return l1;
  };
  auto l2 = SolidImage(nullptr, 200, 300, B, 150);
  l2->GetBitmap()->FillRect(0, 0, 99, 299, static_cast<double>(clBlack));
  l2->GetBitmap()->SetPixelFormat(c.UpperFormat);
  l2->SetPosX(50);
  l2->SetPosY(60);
  l2->SetOperation(c.Op);
  TIEBitmap apart;
  {
    auto l1 = make();
    IELayersMerge(l1.get(), l2.get(), nullptr, &apart, rfNone, RGB(1, 2, 3), false, false);
  }
  const auto same = [](TIEBitmap* a, TIEBitmap* b) {
    if (a->Width() != b->Width() || a->Height() != b->Height() || a->PixelFormat() != b->PixelFormat() ||
        a->HasAlphaChannel() != b->HasAlphaChannel())
      return false;
    const size_t row = (size_t(a->Width()) * size_t(a->BitCount()) + 7) / 8;
    for (int32_t y = 0; y < a->Height(); ++y) {
      if (std::memcmp(a->GetScanLine(y), b->GetScanLine(y), row) != 0) return false;
      if (a->HasAlphaChannel() &&
          std::memcmp(a->AlphaChannel()->GetScanLine(y), b->AlphaChannel()->GetScanLine(y), size_t(a->Width())) != 0)
        return false;
    }
    return true;
  };
  int refused = 0;
  for (int64_t k = 1;; ++k) {
    auto l1 = make();
    TIEBitmap before;
    before.Assign(l1->GetBitmap());
    bool raised = false, hit = false;
    {
      TAllocFailScope fail(k);
      try {
        IELayersMerge(l1.get(), l2.get(), nullptr, l1->GetBitmap(), rfNone, RGB(1, 2, 3), false, false);
      } catch (...) {
        raised = true;
      }
      hit = fail.Refused();
    }
    if (raised) {
      ++refused;
      ASSERT_TRUE(same(l1->GetBitmap(), &before)) << "refused at " << k;
      // The next merge, with memory, gives the whole result.
      IELayersMerge(l1.get(), l2.get(), nullptr, l1->GetBitmap(), rfNone, RGB(1, 2, 3), false, false);
    }
    ASSERT_TRUE(same(l1->GetBitmap(), &apart)) << "at " << k;
    if (!hit || k > 5000) break;
  }
  // Pictures this small take no pixel block: where only those are counted (the sanitizers' builds), no
  // refusal may come.
  if (TAllocFailScope::CountsHeap()) {
    EXPECT_GT(refused, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayersMergeOwnRefused,
    testing::Values(TOwnRefusalCase{"in_place_blend_1bit_upper", ie24RGB, 400, ie1g, ielMul},
                    TOwnRefusalCase{"in_place_blend", ie24RGB, 400, ie24RGB, ielScreen},
                    TOwnRefusalCase{"grey_lower", ie8g, 400, ie24RGB, ielNormal},
                    TOwnRefusalCase{"resized_lower", ie24RGB, 300, ie24RGB, ielNormal}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LayersMergeInputs, OtherKindsAndResizedLayersAreDrawnFirst) {
  TSolidLayer shape(nullptr, 30, 20, Rgb(0, 0, 255));
  shape.SetPosX(5);
  auto img = SolidImage(nullptr, 10, 10, A);
  img->SetWidth(20);  // shown at twice its width
  TIEBitmap out;
  IELayersMerge(img.get(), &shape, nullptr, &out, rfNone, clWhite, false, false);
  EXPECT_EQ(out.Width(), 35);
  EXPECT_EQ(out.Height(), 20);
  EXPECT_EQ(Pixel(&out, 2, 2), A);
  EXPECT_EQ(Pixel(&out, 6, 15), Rgb(0, 0, 255));
  EXPECT_EQ(out.GetAlpha(2, 15), 0);  // below the image layer
  EXPECT_EQ(img->GetBitmap()->Width(), 10);  // the inputs are left alone

  // The mask is read as grey, and left as it was.
  auto mask = SolidImage(nullptr, 35, 20, Rgb(255, 255, 255));
  IELayersMerge(img.get(), &shape, mask.get(), &out, rfNone, clWhite, false, true);
  EXPECT_EQ(mask->GetBitmap()->PixelFormat(), ie24RGB);
  EXPECT_EQ(out.Width(), 20);
}

}  // namespace

namespace {

// Every pair of alpha values (layer 1's alpha along x, layer 2's along y) over varied colours: the result
// is the documented formula, rounded half to even, for each of two opacity and transparency settings.
// A shape wider than half the integers is refused before it is drawn: supersampling would double its size.
TEST(LayersMergeInputs, AShapeTooLargeToDrawIsRefusedLeavingTheDestination) {
  TIEShapeLayer shape(nullptr);
  shape.SetAntiAlias(true);
  // Past what the setters take: only the field holds such a size.
  shape.fResizedWidth = (1 << 30) + 8;
  shape.SetHeight(4);
  auto image = SolidImage(nullptr, 10, 10, A);
  TIEBitmap out(3, 3, ie24RGB);
  try {
    IELayersMerge(image.get(), &shape, nullptr, &out, rfNone, RGB(1, 2, 3), false, false);
    ADD_FAILURE() << "merged";
  } catch (const EIEException& e) {
    EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
  }
  EXPECT_EQ(out.Width(), 3);
  EXPECT_EQ(shape.Kind(), ielkShape);
}

TEST(LayersMergeFormula, EveryAlphaPairGivesTheDocumentedColourAndAlpha) {
  struct TSetting {
    double o1, o2;
    int32_t t1, t2;
  };
  for (const TSetting& s : {TSetting{1.0, 0.5, 255, 255}, TSetting{0.73, 0.9, 200, 128}}) {
    TIEImageLayer l1(nullptr), l2(nullptr);
    for (TIEImageLayer* l : {&l1, &l2}) {
      TIEBitmap* b = l->GetBitmap();
      b->Allocate(256, 256, ie24RGB);
      for (int y = 0; y < 256; ++y) {
        auto* p = static_cast<TRGB*>(b->GetScanLine(y));
        auto* a = static_cast<uint8_t*>(b->AlphaChannel()->GetScanLine(y));
        for (int x = 0; x < 256; ++x) {
          p[x] = l == &l1 ? Rgb(uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t(x ^ y)) : Rgb(uint8_t(y * 5), uint8_t(x + y * 11), uint8_t(255 - x));
          a[x] = uint8_t(l == &l1 ? x : y);
        }
      }
      b->AlphaChannel()->SetFull(false);
      l->SetWidth(256);
      l->SetHeight(256);
    }
    l1.SetOpacity(s.o1);
    l2.SetOpacity(s.o2);
    l1.SetTransparency(s.t1);
    l2.SetTransparency(s.t2);
    TIEBitmap out;
    IELayersMerge(&l1, &l2, nullptr, &out, rfNone, clWhite, false, false);
    ASSERT_EQ(out.Width(), 256);
    ASSERT_TRUE(out.HasAlphaChannel());
    for (int y = 0; y < 256; ++y) {
      const auto* p1 = static_cast<const TRGB*>(l1.GetBitmap()->GetScanLine(y));
      const auto* p2 = static_cast<const TRGB*>(l2.GetBitmap()->GetScanLine(y));
      const auto* r = static_cast<const TRGB*>(out.GetScanLine(y));
      const auto* ra = static_cast<const uint8_t*>(out.AlphaChannel()->GetScanLine(y));
      for (int x = 0; x < 256; ++x) {
        const double al1 = std::min(x, s.t1) / 255.0 * s.o1, al2 = std::min(y, s.t2) / 255.0 * s.o2;
        const double q = (1 - al2) * al1, A = al2 + q;
        const auto ch = [&](uint8_t c, uint8_t b) {
          return A == 0 ? c : uint8_t(std::clamp<int64_t>(Round64((c * al2 + b * q) / A), 0, 255));
        };
        const TRGB want{ch(p2[x].b, p1[x].b), ch(p2[x].g, p1[x].g), ch(p2[x].r, p1[x].r)};
        ASSERT_TRUE(r[x].r == want.r && r[x].g == want.g && r[x].b == want.b) << x << ", " << y;
        ASSERT_EQ(ra[x], uint8_t(std::clamp<int64_t>(Round64(A * 255), 0, 255))) << x << ", " << y;
      }
    }
  }
}

}  // namespace
