// libvips' side of bench/compare, through its C API: the picture wrapped (not copied) as an sRGB image,
// each operation's pipeline written out whole into a memory image, the operation cache off (a repeated
// call would otherwise answer the previous result) and vips_concurrency_set for the workers.
#include <vips/vips.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/peers/peer.h"

namespace {

using peer::TOp;
using peer::TRun;

void Check(int Failed) {
  if (!Failed) return;
  const std::string e = vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error(e.empty() ? "vips failed" : e);
}

// Computes Out into memory, as a caller needing the pixels does, and releases it.
void Sink(VipsImage* Out) {
  VipsImage* m = vips_image_new_memory();
  const int failed = vips_image_write(Out, m);
  g_object_unref(m);
  g_object_unref(Out);
  Check(failed);
}

// The project's grey weights (21, 71, 8 per cent) as a recombination, cast back to 8 bits.
VipsImage* Grey(VipsImage* In) {
  VipsImage* m = vips_image_new_matrixv(3, 1, 0.21, 0.71, 0.08);
  VipsImage *f = nullptr, *g = nullptr;
  const int failed = vips_recomb(In, &f, m, nullptr) || vips_cast_uchar(f, &g, nullptr);
  g_object_unref(m);
  if (f) g_object_unref(f);
  Check(failed);
  return g;
}

// Unsharp mask as the project defines it, from libvips' calls (as OpenCV's row composes it): where twice
// |picture - blur| reaches Threshold x 255, the picture plus Amount x the difference, per channel.
int Unsharp(VipsImage* In, VipsImage** Out, double Sigma, double Amount, double Threshold) {
  VipsImage *blur = nullptr, *diff = nullptr, *mag = nullptr, *mask = nullptr, *scaled = nullptr, *sum = nullptr,
            *sharp = nullptr;
  const int failed = vips_gaussblur(In, &blur, Sigma, nullptr) || vips_subtract(In, blur, &diff, nullptr) ||
                     vips_abs(diff, &mag, nullptr) ||
                     vips_relational_const1(mag, &mask, VIPS_OPERATION_RELATIONAL_MOREEQ, Threshold * 255 / 2, nullptr) ||
                     vips_linear1(diff, &scaled, Amount, 0, nullptr) || vips_add(In, scaled, &sum, nullptr) ||
                     vips_cast_uchar(sum, &sharp, nullptr) || vips_ifthenelse(mask, sharp, In, Out, nullptr);
  for (VipsImage* t : {blur, diff, mag, mask, scaled, sum, sharp})
    if (t) g_object_unref(t);
  return failed;
}

// A conv mask of W x H values with the given scale.
std::shared_ptr<VipsImage> Mask(int W, int H, const std::vector<double>& Values, double Scale) {
  VipsImage* m = vips_image_new_matrix(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) *VIPS_MATRIX(m, x, y) = Values[size_t(y) * W + x];
  vips_image_set_double(m, "scale", Scale);
  return std::shared_ptr<VipsImage>(m, [](VipsImage* i) { g_object_unref(i); });
}

// An operation whose result is computed into memory; Op answers the (lazy) result image.
template <typename F>
std::function<void(TRun&)> Op(VipsImage* In, F Make) {
  return [In, Make](TRun& r) {
    r.Body = [In, Make] {
      VipsImage* out = nullptr;
      Check(Make(In, &out));
      Sink(out);
    };
  };
}

// Writes In into a file image in memory through Save(In, &buffer, &length), then releases the buffer.
template <typename F>
std::function<void(TRun&)> Encode(VipsImage* In, F Save) {
  return [In, Save](TRun& r) {
    r.Body = [In, Save] {
      void* buf = nullptr;
      size_t len = 0;
      Check(Save(In, &buf, &len));
      g_free(buf);
    };
  };
}

// The merge's layers as RGBA memory images (layer 2: the negative), then vips_composite2 of the two.
std::function<void(TRun&)> Composite(const peer::TPicture& P, VipsBlendMode Mode, double Opacity) {
  return [&P, Mode, Opacity](TRun& r) {
    auto make = [&P, Opacity](int N) {
      auto px = std::make_shared<std::vector<uint8_t>>(peer::MergeLayerRGBA(P, N, Opacity));
      VipsImage* raw = vips_image_new_from_memory(px->data(), px->size(), P.W, P.H, 4, VIPS_FORMAT_UCHAR);
      VipsImage* img = nullptr;
      const int failed = vips_copy(raw, &img, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
      g_object_unref(raw);
      Check(failed);
      return std::make_pair(px, std::shared_ptr<VipsImage>(img, [](VipsImage* i) { g_object_unref(i); }));
    };
    auto lower = make(1), upper = make(2);
    r.Body = [lower, upper, Mode] {
      VipsImage* out = nullptr;
      Check(vips_composite2(lower.second.get(), upper.second.get(), &out, Mode, nullptr));
      Sink(out);
    };
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  const peer::TArgs args = peer::ParseArgs(argc, argv);
  vips_cache_set_max(0);
  vips_concurrency_set(args.Threads);
  peer::TPicture p = peer::ReadPPM(args.Picture);
  VipsImage* raw = vips_image_new_from_memory(p.RGB.data(), p.Bytes(), p.W, p.H, 3, VIPS_FORMAT_UCHAR);
  VipsImage* src = nullptr;
  Check(vips_copy(raw, &src, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr));
  const auto k3 = Mask(3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16);
  const auto u9 = Mask(9, 1, std::vector<double>(9, 1.0), 9);
  const auto b9 = Mask(9, 1, {1, 8, 28, 56, 70, 56, 28, 8, 1}, 256);

  const std::vector<TOp> ops = {
      {"gblur2", "taps down to 20 % of the peak: 7, ours 19",
       Op(src, [](VipsImage* i, VipsImage** o) { return vips_gaussblur(i, o, 2.0, nullptr); })},
      {"lab", "float Lab out",
       Op(src, [](VipsImage* i, VipsImage** o) { return vips_colourspace(i, o, VIPS_INTERPRETATION_LAB, nullptr); })},
      {"grey", "float recomb + cast",
       Op(src, [](VipsImage* i, VipsImage** o) {
         *o = Grey(i);
         return 0;
       })},
      {"rgba", "", Op(src, [](VipsImage* i, VipsImage** o) { return vips_bandjoin_const1(i, o, 255.0, nullptr); })},
      {"box25", "", Op(src, [](VipsImage* i, VipsImage** o) { return vips_shrink(i, o, 4.0, 4.0, nullptr); })},
      {"rot17", "", Op(src, [](VipsImage* i, VipsImage** o) { return vips_rotate(i, o, 17.0, nullptr); })},
      {"lz50", "",
       Op(src, [](VipsImage* i, VipsImage** o) { return vips_resize(i, o, 0.5, "kernel", VIPS_KERNEL_LANCZOS3, nullptr); })},
      {"lz200", "",
       Op(src, [](VipsImage* i, VipsImage** o) { return vips_resize(i, o, 2.0, "kernel", VIPS_KERNEL_LANCZOS3, nullptr); })},
      {"gamma", "", Op(src, [](VipsImage* i, VipsImage** o) { return vips_gamma(i, o, "exponent", 1.1, nullptr); })},
      {"tiff", "",
       Encode(src, [](VipsImage* i, void** buf, size_t* len) {
         return vips_tiffsave_buffer(i, buf, len, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_NONE, nullptr);
       })},
      {"jpegdec", "",
       [&args](TRun& r) {
         auto data = std::make_shared<std::vector<uint8_t>>(peer::ReadFile(peer::JpegPath(args)));
         r.Body = [data] {
           VipsImage* out = nullptr;
           Check(vips_jpegload_buffer(data->data(), data->size(), &out, nullptr));
           Sink(out);
         };
       }},
      {"jpegenc", "",
       Encode(src, [](VipsImage* i, void** buf, size_t* len) {
         return vips_jpegsave_buffer(i, buf, len, "Q", 90, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON, nullptr);
       })},
      {"rot90", "", Op(src, [](VipsImage* i, VipsImage** o) { return vips_rot(i, o, VIPS_ANGLE_D90, nullptr); })},
      {"conv3", "float precision",
       Op(src, [k3](VipsImage* i, VipsImage** o) { return vips_conv(i, o, k3.get(), "precision", VIPS_PRECISION_FLOAT, nullptr); })},
      // Both 9 x 9 rows as libvips' separable integer convolution: one 9-tap pass across, one down.
      {"conv9", "separable, integer; rows rounded to 8 bits between the passes",
       Op(src, [u9](VipsImage* i, VipsImage** o) { return vips_convsep(i, o, u9.get(), "precision", VIPS_PRECISION_INTEGER, nullptr); })},
      {"conv9sep", "integer; rows rounded to 8 bits between the passes",
       Op(src, [b9](VipsImage* i, VipsImage** o) { return vips_convsep(i, o, b9.get(), "precision", VIPS_PRECISION_INTEGER, nullptr); })},
      {"lowpass2", "integer precision, rounds; ours truncates",
       Op(src, [k3](VipsImage* i, VipsImage** o) { return vips_conv(i, o, k3.get(), "precision", VIPS_PRECISION_INTEGER, nullptr); })},
      {"blur10", "taps down to 20 % of the peak: 35, ours 83",
       Op(src, [](VipsImage* i, VipsImage** o) { return vips_gaussblur(i, o, 10.0, nullptr); })},
      {"usm2", "composed of 8 calls; blur taps down to 20 % of the peak",
       Op(src, [](VipsImage* i, VipsImage** o) { return Unsharp(i, o, 2, 0.9, 0.05); })},
      {"usm4", "composed of 8 calls; blur taps down to 20 % of the peak",
       Op(src, [](VipsImage* i, VipsImage** o) { return Unsharp(i, o, 4, 1.0, 0.05); })},
      {"median5", "per-channel median", Op(src, [](VipsImage* i, VipsImage** o) { return vips_median(i, o, 5, nullptr); })},
      {"max1", "per-channel maximum", Op(src, [](VipsImage* i, VipsImage** o) { return vips_rank(i, o, 3, 3, 8, nullptr); })},
      {"max3", "per-channel maximum", Op(src, [](VipsImage* i, VipsImage** o) { return vips_rank(i, o, 7, 7, 48, nullptr); })},
      {"hist", "no grey", Op(src, [](VipsImage* i, VipsImage** o) { return vips_hist_find(i, o, nullptr); })},
      {"sobel", "grey by recomb, then vips_sobel",
       Op(src, [](VipsImage* i, VipsImage** o) {
         VipsImage* g = Grey(i);
         const int failed = vips_sobel(g, o, nullptr);
         g_object_unref(g);
         return failed;
       })},
      // Mirroring: libvips has no in-place form.
      {"fliph", "into a second picture, ours in place",
       Op(src, [](VipsImage* i, VipsImage** o) { return vips_flip(i, o, VIPS_DIRECTION_HORIZONTAL, nullptr); })},
      {"flipv", "into a second picture, ours in place",
       Op(src, [](VipsImage* i, VipsImage** o) { return vips_flip(i, o, VIPS_DIRECTION_VERTICAL, nullptr); })},
      // Layer merging: RGBA layers made once; the upper layer's opacity is taken into its alpha beforehand.
      {"merge", "float, premultiplied", Composite(p, VIPS_BLEND_MODE_OVER, 1.0)},
      {"mergemul", "float, premultiplied; opacity in the alpha beforehand", Composite(p, VIPS_BLEND_MODE_MULTIPLY, 0.5)},
  };
  const int rc = peer::Serve(ops);
  g_object_unref(src);
  g_object_unref(raw);
  vips_shutdown();
  return rc;
}
