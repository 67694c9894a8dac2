// ImageMagick's side of bench/compare, through MagickWand: before each run (untimed) a fresh wand holds
// the picture in a pixel cache of its own (a cloned wand would share the cache and copy it inside the
// timed run at the first write); the thread resource limit sets the workers. Debian's build keeps 16 bits
// per sample and always an opacity channel: 8 bytes per pixel where the others read 3.
// bench/compare raises the policy's memory caps for this process so no result is paged to disk.
#include <wand/MagickWand.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/peers/peer.h"

namespace {

using peer::TOp;
using peer::TRun;

struct TWand {
  MagickWand* W = nullptr;
  ~TWand() {
    if (W) DestroyMagickWand(W);
  }
  // A fresh, empty wand in place of the one held.
  void Renew() {
    if (W) DestroyMagickWand(W);
    W = NewMagickWand();
  }
};

void Check(MagickWand* W, MagickBooleanType Ok) {
  if (Ok) return;
  ExceptionType severity;
  char* text = MagickGetException(W, &severity);
  const std::string e = text ? text : "ImageMagick failed";
  MagickRelinquishMemory(text);
  throw std::runtime_error(e);
}

// Runs Op on a fresh wand holding the picture, made again before each run.
template <typename F>
std::function<void(TRun&)> Op(const peer::TPicture& P, F Body) {
  return [&P, Body](TRun& r) {
    auto w = std::make_shared<TWand>();
    r.Reset = [&P, w] {
      w->Renew();
      Check(w->W, MagickConstituteImage(w->W, P.W, P.H, "RGB", CharPixel, P.RGB.data()));
    };
    r.Body = [w, Body] { Check(w->W, Body(w->W)); };
  };
}

// Writes the picture into a file image in memory; Setup (untimed) chooses the format and its options on a
// wand made once, since writing leaves the picture as it is.
template <typename F>
std::function<void(TRun&)> Encode(const peer::TPicture& P, F Setup) {
  return [&P, Setup](TRun& r) {
    auto w = std::make_shared<TWand>();
    w->W = NewMagickWand();
    Check(w->W, MagickConstituteImage(w->W, P.W, P.H, "RGB", CharPixel, P.RGB.data()));
    Setup(w->W);
    r.Body = [w] {
      size_t len = 0;
      unsigned char* blob = MagickGetImageBlob(w->W, &len);
      if (!blob) Check(w->W, MagickFalse);
      MagickRelinquishMemory(blob);
    };
  };
}

// Normalised kernel of Order x Order values.
std::vector<double> Kernel(std::vector<double> K) {
  double sum = 0;
  for (double v : K) sum += v;
  for (double& v : K) v /= sum;
  return K;
}

MagickBooleanType Dilate(MagickWand* W, const char* Shape) {
  KernelInfo* k = AcquireKernelInfo(Shape);
  if (!k) return MagickFalse;
  const MagickBooleanType ok = MagickMorphologyImage(W, DilateMorphology, 1, k);
  DestroyKernelInfo(k);
  return ok;
}

// Convolution by the kernels of Shape, each normalised to a sum of 1.
MagickBooleanType Convolve(MagickWand* W, const char* Shape) {
  KernelInfo* k = AcquireKernelInfo(Shape);
  if (!k) return MagickFalse;
  ScaleKernelInfo(k, 1.0, NormalizeValue);
  const MagickBooleanType ok = MagickMorphologyImage(W, ConvolveMorphology, 1, k);
  DestroyKernelInfo(k);
  return ok;
}

// The merge's layers as RGBA wands (layer 2: the negative); the lower one is made again before each run,
// since the composite draws into it.
std::function<void(TRun&)> Composite(const peer::TPicture& P, CompositeOperator Compose, double Opacity) {
  return [&P, Compose, Opacity](TRun& r) {
    auto lowerPixels = std::make_shared<std::vector<uint8_t>>(peer::MergeLayerRGBA(P, 1, Opacity));
    auto upper = std::make_shared<TWand>();
    upper->W = NewMagickWand();
    const std::vector<uint8_t> upperPixels = peer::MergeLayerRGBA(P, 2, Opacity);
    Check(upper->W, MagickConstituteImage(upper->W, P.W, P.H, "RGBA", CharPixel, upperPixels.data()));
    auto lower = std::make_shared<TWand>();
    r.Reset = [&P, lower, lowerPixels] {
      lower->Renew();
      Check(lower->W, MagickConstituteImage(lower->W, P.W, P.H, "RGBA", CharPixel, lowerPixels->data()));
    };
    r.Body = [lower, upper, Compose] {
      Check(lower->W, MagickCompositeImage(lower->W, upper->W, Compose, 0, 0));
    };
  };
}

int Run(int argc, char** argv) {
  const peer::TArgs args = peer::ParseArgs(argc, argv);
  MagickSetResourceLimit(ThreadResource, args.Threads);
  const peer::TPicture p = peer::ReadPPM(args.Picture);
  // A 12000 x 8000 result holds 768 MB of pixels: below that cap the cache would be a disk file.
  const MagickSizeType need = MagickSizeType(p.W) * p.H * 4 * 8;
  for (ResourceType t : {MemoryResource, MapResource, AreaResource})
    if (MagickGetResourceLimit(t) < need) MagickSetResourceLimit(t, need * 2);
  if (MagickGetResourceLimit(MemoryResource) < need)
    std::fprintf(stderr, "ImageMagick's memory cap stays below %llu bytes: large results go to disk\n",
                 static_cast<unsigned long long>(need));
  const int W = p.W, H = p.H;
  const std::vector<double> k3 = Kernel({1, 2, 1, 2, 4, 2, 1, 2, 1});
  std::unique_ptr<PixelWand, PixelWand* (*)(PixelWand*)> black(NewPixelWand(), DestroyPixelWand);
  PixelSetColor(black.get(), "black");
  PixelWand* bg = black.get();

  const std::vector<TOp> ops = {
      {"gblur2", "16-bit, taps down to 1/65535", Op(p, [](MagickWand* w) { return MagickBlurImage(w, 0, 2); })},
      {"lab", "16-bit", Op(p, [](MagickWand* w) { return MagickTransformImageColorspace(w, LabColorspace); })},
      {"grey", "16-bit", Op(p, [](MagickWand* w) { return MagickTransformImageColorspace(w, GRAYColorspace); })},
      {"rgba", "opacity always stored; sets it", Op(p, [](MagickWand* w) { return MagickSetImageAlphaChannel(w, OpaqueAlphaChannel); })},
      {"box25", "", Op(p, [W, H](MagickWand* w) { return MagickResizeImage(w, W / 4, H / 4, BoxFilter, 1.0); })},
      {"rot17", "distort SRT, filter point, bilinear",
       Op(p, [bg](MagickWand* w) {
         Image* img = GetImageFromMagickWand(w);
         img->filter = PointFilter;  // interpolation instead of the elliptical weighted average
         MagickSetImageInterpolateMethod(w, BilinearInterpolatePixel);
         MagickSetImageVirtualPixelMethod(w, BackgroundVirtualPixelMethod);
         MagickSetImageBackgroundColor(w, bg);
         const double angle = 17;
         return MagickDistortImage(w, ScaleRotateTranslateDistortion, 1, &angle, MagickTrue);
       })},
      {"lz50", "", Op(p, [W, H](MagickWand* w) { return MagickResizeImage(w, W / 2, H / 2, LanczosFilter, 1.0); })},
      {"lz200", "", Op(p, [W, H](MagickWand* w) { return MagickResizeImage(w, W * 2, H * 2, LanczosFilter, 1.0); })},
      {"gamma", "16-bit table", Op(p, [](MagickWand* w) { return MagickGammaImage(w, 1.1); })},
      {"tiff", "from 16-bit samples",
       Encode(p,
              [](MagickWand* w) {
                Check(w, MagickSetImageFormat(w, "TIFF"));
                Check(w, MagickSetImageCompression(w, NoCompression));
                Check(w, MagickSetImageDepth(w, 8));
              })},
      {"jpegdec", "into 16-bit samples",
       [&args](TRun& r) {
         auto data = std::make_shared<std::vector<uint8_t>>(peer::ReadFile(peer::JpegPath(args)));
         auto w = std::make_shared<TWand>();
         r.Reset = [w] { w->Renew(); };
         r.Body = [data, w] { Check(w->W, MagickReadImageBlob(w->W, data->data(), data->size())); };
       }},
      {"jpegenc", "from 16-bit samples",
       Encode(p,
              [](MagickWand* w) {
                Check(w, MagickSetImageFormat(w, "JPEG"));
                Check(w, MagickSetImageCompressionQuality(w, 90));
                const double factors[] = {2, 2};
                Check(w, MagickSetSamplingFactors(w, 2, factors));
              })},
      {"rot90", "", Op(p, [bg](MagickWand* w) { return MagickRotateImage(w, bg, 90); })},
      {"conv3", "", Op(p, [&k3](MagickWand* w) { return MagickConvolveImage(w, 3, k3.data()); })},
      // Both 9 x 9 rows as two 9-tap passes (a list of two kernels, each applied to the other's result).
      {"conv9", "separable: two 9-tap passes, 16-bit",
       Op(p, [](MagickWand* w) { return Convolve(w, "9x1: 1,1,1,1,1,1,1,1,1; 1x9: 1,1,1,1,1,1,1,1,1"); })},
      {"conv9sep", "two 9-tap passes, 16-bit",
       Op(p, [](MagickWand* w) { return Convolve(w, "9x1: 1,8,28,56,70,56,28,8,1; 1x9: 1,8,28,56,70,56,28,8,1"); })},
      {"lowpass2", "rounds, ours truncates", Op(p, [&k3](MagickWand* w) { return MagickConvolveImage(w, 3, k3.data()); })},
      {"blur10", "16-bit, taps down to 1/65535", Op(p, [](MagickWand* w) { return MagickBlurImage(w, 0, 10); })},
      {"usm2", "", Op(p, [](MagickWand* w) { return MagickUnsharpMaskImage(w, 0, 2, 0.9, 0.05); })},
      {"usm4", "", Op(p, [](MagickWand* w) { return MagickUnsharpMaskImage(w, 0, 4, 1.0, 0.05); })},
      {"median5", "per-channel median", Op(p, [](MagickWand* w) { return MagickStatisticImage(w, MedianStatistic, 5, 5); })},
      {"max1", "per-channel maximum", Op(p, [](MagickWand* w) { return Dilate(w, "Square:1"); })},
      {"max3", "per-channel maximum", Op(p, [](MagickWand* w) { return Dilate(w, "Square:3"); })},
      // Mirroring: the wand's flip makes a new picture.
      {"fliph", "into a second picture, ours in place", Op(p, [](MagickWand* w) { return MagickFlopImage(w); })},
      {"flipv", "into a second picture, ours in place", Op(p, [](MagickWand* w) { return MagickFlipImage(w); })},
      // Layer merging: the upper layer's opacity is taken into its alpha beforehand.
      {"merge", "16-bit samples", Composite(p, OverCompositeOp, 1.0)},
      {"mergemul", "16-bit samples; opacity in the alpha beforehand", Composite(p, MultiplyCompositeOp, 0.5)},
  };
  return peer::Serve(ops);
}

}  // namespace

int main(int argc, char** argv) {
  MagickWandGenesis();
  const int rc = Run(argc, argv);  // every wand is released before the library closes
  MagickWandTerminus();
  return rc;
}
