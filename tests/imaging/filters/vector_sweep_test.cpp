// Every operation that runs hand-written vector kernels gives, on every kernel family this processor
// has, the bytes of its plain loops: widths 1 .. 300 leave every tail of every vector step and of every
// strip of columns, heights 1 .. 5 every short band, in each pixel format the operation takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/bitmaps/iepixelrows.h"
#include "imaging/io/duvarezio.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/analysis/iewand.h"
#include "imaging/proc/colour/iechromakey.h"
#include "imaging/proc/enhance/ieautoenh.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/geometry/iegeomops.h"
#include "imaging/proc/geometry/ierotate.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/tone/ietone.h"
#include "imaging/proc_threads_util.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesimd.h"
#include "platform/core/Streams.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Everything a picture holds: size, format, the pixel bytes of each row (not the padding) and the alpha.
void Append(TBytes& out, TIEBitmap& b) {
  const int32_t w = b.Width(), h = b.Height();
  for (int32_t v : {w, h, int32_t(b.PixelFormat())})
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
  const size_t bytes = (size_t(w) * size_t(IEPixelFormat2BitCount(b.PixelFormat())) + 7) / 8;
  for (int32_t y = 0; y < h; ++y) {
    const auto* r = static_cast<const uint8_t*>(b.GetScanLine(y));
    out.insert(out.end(), r, r + bytes);
  }
  out.push_back(b.HasAlphaChannel());
  if (b.HasAlphaChannel()) Append(out, *b.AlphaChannel());
}

TBytes Bytes(TIEBitmap& b) {
  TBytes out;
  Append(out, b);
  return out;
}

void Append(TBytes& out, TIEMask& m) {
  for (int32_t v : {m.Width(), m.Height(), m.X1(), m.Y1(), m.X2(), m.Y2(), int32_t(m.Full())})
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
  if (!m.HasBits()) return;
  for (int32_t y = 0; y < m.Height(); ++y) {
    const uint8_t* r = m.GetScanLine(y);
    out.insert(out.end(), r, r + m.Rowlen());
  }
}

// The operation on a copy of the picture.
template <typename F>
void OnCopy(TBytes& out, TIEBitmap& src, F&& f) {
  TIEBitmap b;
  b.Assign(&src);
  f(b);
  Append(out, b);
}

// Strips of 32 pixels (the narrowest the blur cuts), so small pictures cross several.
struct TNarrowStrips {
  size_t saved = ieinternal::IEGBlurRingBytes.exchange(1);
  ~TNarrowStrips() { ieinternal::IEGBlurRingBytes.store(saved); }
};

TBytes SaveAs(TIEBitmap& b, TIOFileType type) {
  TDuvarEzIO io(&b);
  TMemoryStream m;
  EXPECT_TRUE(io.SaveToStream(m, type));
  return TBytes(m.Memory(), m.Memory() + m.Size());
}

void Noise(TIEBitmap& b, uint32_t seed, int values) {
  std::mt19937 rng(seed);
  const size_t bytes = (size_t(b.Width()) * size_t(IEPixelFormat2BitCount(b.PixelFormat())) + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (size_t i = 0; i < bytes; ++i) r[i] = uint8_t(values >= 256 ? rng() : rng() % values * (255 / std::max(values - 1, 1)));
  }
}

struct TSweepOp {
  std::string Name;
  std::vector<TIEPixelFormat> Formats;
  // Heights tried at each width: 5 takes 1 .. 5; fewer take some of them, turning with the width so that
  // every height meets every residue of the vector widths.
  int Heights;
  // Distinct values of the picture's bytes, spread over 0 .. 255 (few make large areas of one colour).
  int Values;
  // Workers at every third width (3 is prime to the vector widths, so those widths still leave every
  // tail); one elsewhere. Several only where a kernel runs only with several: the calls start threads.
  int Workers;
  std::function<TBytes(TIEBitmap&)> Run;
};

TBytes Blurs(TIEBitmap& src, std::initializer_list<double> radii) {
  TBytes out;
  for (double r : radii) OnCopy(out, src, [&](TIEBitmap& b) { _IEGBlur(&b, r); });
  return out;
}

std::vector<TSweepOp> Ops() {
  const std::vector<TIEPixelFormat> rgb{ie24RGB}, grayAndRgb{ie8g, ie24RGB};
  std::vector<TSweepOp> ops;
  // Radius 3 takes strips of 1184 pixels at 24 bits: one strip here.
  ops.push_back({"GaussBlur", grayAndRgb, 2, 256, 1, [](TIEBitmap& b) { return Blurs(b, {3.0}); }});
  // Byte taps of a size built into the kernel (1.5: 6 taps each side) and of any size (4: 17), 16-bit
  // taps (0.4: a centre weight beyond the byte taps' range).
  ops.push_back({"GaussBlurNarrowStrips", grayAndRgb, 2, 256, 1, [](TIEBitmap& b) {
                   TNarrowStrips narrow;
                   return Blurs(b, {0.4, 1.5, 4.0});
                 }});
  // A kernel reaching further than a strip of 32 pixels is wide (37 taps each side): the strips widen to it.
  ops.push_back({"GaussBlurWideKernel", grayAndRgb, 1, 256, 1, [](TIEBitmap& b) {
                   TNarrowStrips narrow;
                   return Blurs(b, {9.0});
                 }});
  ops.push_back({"GaussBlurRect8", {ie8g}, 2, 256, 1, [](TIEBitmap& src) {
                   TNarrowStrips narrow;
                   TBytes out;
                   OnCopy(out, src, [](TIEBitmap& b) { _IEGBlurRect8(&b, 1, 0, b.Width() - 2, b.Height() - 1, 2.5); });
                   return out;
                 }});
  ops.push_back({"GaussBlurLine", grayAndRgb, 1, 256, 1, [](TIEBitmap& b) {
                   TIEGaussKernel k;
                   _IEMakeGaussKernel(k, 2.5);
                   const size_t bytes = size_t(b.Width()) * (b.PixelFormat() == ie8g ? 1 : 3);
                   TBytes out(bytes * size_t(b.Height()));
                   for (int32_t y = 0; y < b.Height(); ++y) {
                     const auto* s = static_cast<const uint8_t*>(b.GetScanLine(y));
                     uint8_t* d = out.data() + bytes * size_t(y);
                     if (b.PixelFormat() == ie8g)
                       _IEBlurRow8Bit(k, s, d, b.Width());
                     else
                       _IEBlurRow24Bit(k, reinterpret_cast<const TRGB*>(s), reinterpret_cast<TRGB*>(d), b.Width());
                   }
                   return out;
                 }});
  ops.push_back({"UnsharpMask", rgb, 2, 256, 1, [](TIEBitmap& src) {
                   TNarrowStrips narrow;
                   TBytes out;
                   OnCopy(out, src, [](TIEBitmap& b) { IEUnsharpMask(&b, 0, 0, b.Width(), b.Height(), 2.0, 1.3, 0.02); });
                   return out;
                 }});
  ops.push_back({"Convolve", rgb, 1, 256, 1, [](TIEBitmap& src) {
                   struct TKernel {
                     int32_t w, h;
                     std::vector<double> k;
                     double f;
                   };
                   const int bin[5] = {1, 4, 6, 4, 1};
                   std::vector<double> binomial(25);
                   for (int j = 0; j < 5; ++j)
                     for (int i = 0; i < 5; ++i) binomial[size_t(j * 5 + i)] = bin[j] * bin[i];
                   // Separable taps, box sums with a fixed-point rounding and without, every tap of a
                   // general integer kernel.
                   const TKernel kernels[] = {{5, 5, binomial, 1.0 / 256},
                                              {3, 3, std::vector<double>(9, 1.0), 1.0 / 9},
                                              {5, 3, std::vector<double>(15, 1.0), 0.07},
                                              {3, 3, {-1, 3, 2, 0, 5, -4, 1, 1, -2}, 0.3}};
                   TBytes out;
                   for (const TKernel& k : kernels)
                     OnCopy(out, src, [&](TIEBitmap& b) { IEConvolve(&b, k.k, k.w, k.h, k.f, 0, 0, b.Width(), b.Height()); });
                   return out;
                 }});
  ops.push_back({"Filter3x3", grayAndRgb, 2, 256, 1, [](TIEBitmap& src) {
                   TGraphFilter f;
                   const int32_t v[3][3] = {{-1, -2, -1}, {0, 1, 0}, {1, 2, 3}};
                   std::memcpy(f.Values, v, sizeof v);
                   f.Divisor = 3;
                   TBytes out;
                   OnCopy(out, src, [&](TIEBitmap& b) {
                     TProgressRec pr;
                     if (b.PixelFormat() == ie8g)
                       _ApplyFilter8g(&b, f, 0, 0, b.Width(), b.Height());
                     else
                       _ApplyFilter(&b, f, 0, 0, b.Width(), b.Height(), pr);
                   });
                   return out;
                 }});
  ops.push_back({"Sobel", grayAndRgb, 2, 256, 1, [](TIEBitmap& src) {
                   TBytes out;
                   OnCopy(out, src, [](TIEBitmap& b) { IESobel(&b); });
                   return out;
                 }});
  const auto medians = [](TIEBitmap& src) {
    TBytes out;
    OnCopy(out, src, [](TIEBitmap& b) { _IEMedianFilter(&b, 3, 3, 0, 0, 1, 0, mfMedianFilter); });
    OnCopy(out, src, [](TIEBitmap& b) { _IEMedianFilter(&b, 5, 5, 50, 1, 0, 40, mfMedianFilter); });
    OnCopy(out, src, [](TIEBitmap& b) { _IEMedianFilter(&b, 3, 5, 0, 0, 2, 0, mfSharpen); });
    OnCopy(out, src, [](TIEBitmap& b) { _IEMedianFilter(&b, 3, 3, 0, 0, 1, 30, mfEdgeExtract); });
    return out;
  };
  ops.push_back({"Median", rgb, 2, 256, 1, medians});
  // Black and white only: no window pixel lies within 255 of the window's means, so the substitute is
  // searched the long way.
  ops.push_back({"MedianTwoLevels", rgb, 2, 2, 1, medians});
  ops.push_back({"Morphology", grayAndRgb, 2, 16, 1, [](TIEBitmap& src) {
                   TBytes out;
                   // Opening and closing are these two one after the other.
                   for (int32_t window : {1, 2})
                     for (int32_t op : {0, 1})
                       OnCopy(out, src, [&](TIEBitmap& b) { IEMorphFilter(&b, window, op, 0, 0, b.Width(), b.Height()); });
                   return out;
                 }});
  ops.push_back({"Flip", {ie1g, ie8g, ie16g, ie24RGB, ie32RGB, ieCMYK, ie48RGB}, 2, 256, 1, [](TIEBitmap& src) {
                   TBytes out;
                   for (TFlipDir d : {fdHorizontal, fdVertical}) OnCopy(out, src, [&](TIEBitmap& b) { _FlipEx(&b, d); });
                   return out;
                 }});
  ops.push_back({"ConvertPixels", {ie24RGB, ie32RGB, ie8g, ieCIELab}, 2, 256, 1, [](TIEBitmap& src) {
                   TBytes out;
                   std::vector<TIEPixelFormat> to{ie24RGB};
                   if (src.PixelFormat() == ie24RGB) to = {ie32RGB, ie8g, ieCIELab};
                   for (TIEPixelFormat pf : to) OnCopy(out, src, [&](TIEBitmap& b) { EXPECT_TRUE(b.ConvertToPixelFormat(pf)); });
                   return out;
                 }});
  // The row conversions' streamed stores, which the buffers take only for pictures of many megabytes.
  ops.push_back({"StreamedRows", {ie24RGB, ie32RGB, ie8g}, 5, 256, 1, [](TIEBitmap& src) {
                   const int32_t w = src.Width();
                   const TIEPixelFormat pf = src.PixelFormat();
                   TIEBitmap d(w, src.Height(), pf == ie24RGB ? ie32RGB : ie24RGB);
                   for (int32_t y = 0; y < src.Height(); ++y) {
                     const auto* s = static_cast<const uint8_t*>(src.GetScanLine(y));
                     auto* o = static_cast<uint8_t*>(d.GetScanLine(y));
                     if (pf == ie24RGB)
                       IERow24To32(s, o, w, TIERowStores::Streamed);
                     else if (pf == ie32RGB)
                       IERow32To24(s, o, w, TIERowStores::Streamed);
                     else
                       IERow8gTo24(s, o, w, TIERowStores::Streamed);
                   }
                   IEFinishStreamedRows();
                   return Bytes(d);
                 }});
  // Also a picture as tall as this one is wide and 6 .. 10 pixels wide: the turned rows are as long as
  // the source is tall, and the 24-bit turns take blocks of four rows of at least six pixels.
  ops.push_back({"QuarterTurns", grayAndRgb, 2, 256, 3, [](TIEBitmap& src) {
                   TBytes out;
                   TIEBitmap tall(src.Height() + 5, src.Width(), src.PixelFormat());
                   Noise(tall, uint32_t(src.Width()), 256);
                   for (TIEBitmap* p : {&src, &tall})
                     for (double a : {90.0, -90.0}) OnCopy(out, *p, [&](TIEBitmap& b) { IEGRotate(&b, a, clBlack); });
                   return out;
                 }});
  // Bilinear 24-bit rows have vector kernels; a small angle keeps the turned picture short.
  ops.push_back({"Rotate", rgb, 2, 256, 1, [](TIEBitmap& src) {
                   TBytes out;
                   for (double a : {3.0, -177.0})
                     OnCopy(out, src, [&](TIEBitmap& b) { IEQRotate(&b, a, clBlack, ierBilinear); });
                   return out;
                 }});
  ops.push_back({"Resample", grayAndRgb, 1, 256, 1, [](TIEBitmap& src) {
                   TBytes out;
                   const int32_t w = src.Width(), h = src.Height();
                   const int32_t sizes[][2] = {{std::max(1, w * 2 / 3), std::max(1, h - 1)}, {w + w / 3 + 1, h + 2}};
                   for (TResampleFilter f : {rfFastLinear, rfLanczos3})
                     for (const auto& s : sizes) {
                       TIEBitmap d;
                       d.Allocate(s[0], s[1], src.PixelFormat());
                       _IEResampleIEBitmap(&src, &d, f);
                       Append(out, d);
                     }
                   return out;
                 }});
  ops.push_back({"ToneTables", rgb, 5, 256, 1, [](TIEBitmap& src) {
                   TBytes out;
                   OnCopy(out, src, [](TIEBitmap& b) { _IntensityRGBAll(&b, 30, -20, 5, 0, 0, b.Width(), b.Height()); });
                   return out;
                 }});
  ops.push_back({"ChromaKey", rgb, 2, 8, 1, [](TIEBitmap& src) {
                   TBytes out;
                   for (TRGB key : {TRGB{36, 216, 36}, TRGB{0, 0, 0}})
                     OnCopy(out, src, [&](TIEBitmap& b) { IERemoveChromaKey(&b, key, 0.3, 0, 0, 0, false); });
                   return out;
                 }});
  ops.push_back({"MagicWand", grayAndRgb, 2, 3, 1, [](TIEBitmap& src) {
                   TBytes out;
                   const int32_t w = src.Width(), h = src.Height();
                   for (bool maxFilter : {false, true}) {
                     TIEMask m;
                     m.AllocateBits(w, h, 8);
                     _MakeMagicWandPointsEx(&src, w / 2, h / 2, maxFilter, 10, &m, 200);
                     Append(out, m);
                   }
                   for (int32_t bits : {1, 8}) {
                     TIEMask m;
                     m.AllocateBits(w, h, bits);
                     _MakeMagicWandPointsEx2(&src, 0, 0, 10, &m, 255);
                     Append(out, m);
                   }
                   return out;
                 }});
  ops.push_back({"Retinex", rgb, 1, 256, 1, [](TIEBitmap& src) {
                   TBytes out;
                   OnCopy(out, src, [](TIEBitmap& b) { IERetinex(&b, 3, 2, 1.8f, 40, false); });
                   return out;
                 }});
  ops.push_back({"Histogram", rgb, 2, 256, 1, [](TIEBitmap& b) {
                   TBytes out;
                   const TIEHistogram hist =
                       IEGetHistogram(&b, 0, 0, b.Width() - 1, b.Height() - 1, nullptr, {iehcRed, iehcGray});
                   for (const THistogramItem& i : hist)
                     for (uint32_t v : {i.R, i.Gray})
                       for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
                   int32_t gray[256];
                   _IEGetHistogram(&b, gray);
                   for (int32_t v : gray)
                     for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
                   return out;
                 }});
  ops.push_back({"FileWriters", rgb, 1, 256, 1, [](TIEBitmap& b) {
                   TBytes out = SaveAs(b, ioPSD), tiff = SaveAs(b, ioTIFF);
                   out.insert(out.end(), tiff.begin(), tiff.end());
                   return out;
                 }});
  return ops;
}

// The kernel families the processor has, above the plain loops (level 0).
std::vector<int> VectorLevels() {
  TIEVectorLevelScope all(3);
  std::vector<int> v;
  if (IEHasSSSE3()) v.push_back(1);
  if (IEHasAVX2()) v.push_back(2);
  if (IEHasAVX512F()) v.push_back(3);
  return v;
}

std::string FormatName(TIEPixelFormat pf) {
  switch (pf) {
    case ie1g: return "ie1g";
    case ie8g: return "ie8g";
    case ie16g: return "ie16g";
    case ie24RGB: return "ie24RGB";
    case ie32RGB: return "ie32RGB";
    case ieCMYK: return "ieCMYK";
    case ie48RGB: return "ie48RGB";
    case ieCIELab: return "ieCIELab";
    default: return "format " + std::to_string(int(pf));
  }
}

class VectorSweep : public testing::TestWithParam<size_t> {};

}  // namespace

TEST_P(VectorSweep, EveryKernelFamilyGivesThePlainLoopsBytes) {
  const TSweepOp op = Ops()[GetParam()];
  const std::vector<int> levels = VectorLevels();
  for (TIEPixelFormat pf : op.Formats)
    for (int32_t w = 1; w <= 300; ++w)
      for (int i = 0; i < op.Heights; ++i) {
        const int32_t h = 1 + (w + i * (5 / op.Heights)) % 5;
        const int workers = w % 3 ? 1 : op.Workers;
        TIEBitmap src(w, h, pf);
        Noise(src, uint32_t(w * 8 + h + int(pf) * 4099), op.Values);
        TBytes plain;
        {
          TIEVectorLevelScope off(0);
          WithThreads(workers, [&] { plain = op.Run(src); });
        }
        for (int level : levels) {
          TIEVectorLevelScope cap(level);
          TBytes got;
          WithThreads(workers, [&] { got = op.Run(src); });
          const auto diff = std::mismatch(got.begin(), got.end(), plain.begin(), plain.end());
          ASSERT_TRUE(diff.first == got.end() && diff.second == plain.end())
              << op.Name << ", " << FormatName(pf) << ", " << w << " x " << h << ", vector level " << level << ", "
              << workers << " workers: " << got.size() << " bytes against " << plain.size() << ", first difference at "
              << (diff.first - got.begin());
        }
      }
}

INSTANTIATE_TEST_SUITE_P(Operations, VectorSweep, testing::Range<size_t>(0, Ops().size()),
                         [](const testing::TestParamInfo<size_t>& i) { return Ops()[i.param].Name; });

// A strip of columns narrower than the byte taps' step after full ones: 1185 pixels at radius 3 are a
// strip of 1184 and one of a single pixel.
TEST(GaussBlurStrips, LastStripOfOnePixelIsBlurredLikeTheOthers) {
  TIEBitmap b(1185, 40, ie24RGB), want;
  Noise(b, 1185, 256);
  want.Assign(&b);
  {
    TIEVectorLevelScope off(0);
    _IEGBlur(&want, 3);
  }
  auto p = TDuvarEzProc::CreateFromBitmap(&b);
  p->Blur(3);
  EXPECT_EQ(Bytes(b), Bytes(want));
}
