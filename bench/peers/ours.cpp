// The project's side of bench/compare: the operations called on the library's routines directly, the
// worker count set through ImageProcMaxThreads, and "mempass", one read + write pass over the picture on
// the same number of workers (the bound a memory-bound operation can reach).
// With --dump PATH it writes the benchmarks' 6000 x 4000 picture as the PPM every driver reads, and
// beside it the same picture as a JPEG of quality 90 for the decoders.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchfixture.h"
#include "bench/peers/peer.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/geometry/ierotate.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/proc/tone/ietone.h"
#include "imaging/util/iesettings.h"
#include "platform/core/Streams.h"

namespace {

using peer::TOp;
using peer::TRun;

std::unique_ptr<TIEBitmap> NewBitmap() {
  auto b = std::make_unique<TIEBitmap>();
  b->SetLocation(ieMemory);
  return b;
}

int Dump(const std::string& Path) {
  TIEBitmap b;
  if (!IEBenchPaint(b, 6000, 4000)) return 1;
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", b.Width(), b.Height());
  std::vector<uint8_t> row(size_t(b.Width()) * 3);
  for (int y = 0; y < b.Height(); ++y) {
    const auto* s = static_cast<const TRGB*>(b.GetScanLine(y));
    for (int x = 0; x < b.Width(); ++x) {
      row[size_t(x) * 3] = s[x].r;
      row[size_t(x) * 3 + 1] = s[x].g;
      row[size_t(x) * 3 + 2] = s[x].b;
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  if (std::fclose(f) != 0) return 1;
  TDuvarEzIO io(&b);
  io.Params().JPEG_Quality = 90;
  return io.SaveToFile(Path + ".jpg", ioJPEG) ? 0 : 1;
}

std::unique_ptr<TIEBitmap> Load(const peer::TPicture& p) {
  auto b = NewBitmap();
  if (!b->Allocate(p.W, p.H, ie24RGB)) throw std::runtime_error("cannot allocate the picture");
  for (int y = 0; y < p.H; ++y) {
    auto* d = static_cast<TRGB*>(b->GetScanLine(y));
    const uint8_t* s = p.RGB.data() + size_t(y) * p.W * 3;
    for (int x = 0; x < p.W; ++x) d[x] = TRGB{s[x * 3 + 2], s[x * 3 + 1], s[x * 3]};
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--dump") return Dump(argv[2]);
  const peer::TArgs args = peer::ParseArgs(argc, argv);
  IEGlobalSettings().SetImageProcMaxThreads(args.Threads);
  const auto src = Load(peer::ReadPPM(args.Picture));
  TIEBitmap* S = src.get();
  const int W = S->Width(), H = S->Height();

  // An operation that changes its picture in place works on a copy made again before each run.
  auto inPlace = [S](std::function<void(TIEBitmap*)> Op) {
    return [S, Op](TRun& r) {
      std::shared_ptr<TIEBitmap> b = NewBitmap();
      r.Reset = [S, b] { b->AssignImage(S); };
      r.Body = [b, Op] { Op(b.get()); };
    };
  };
  // A conversion into a target kept from run to run, as a program converting again would.
  auto convert = [S, W, H](TIEPixelFormat To) {
    return [S, W, H, To](TRun& r) {
      std::shared_ptr<TIEBitmap> d = NewBitmap();
      if (!d->Allocate(W, H, To)) throw std::runtime_error("cannot allocate the target");
      r.Body = [S, d] { d->CopyAndConvertFormat(S); };
    };
  };
  // The reverse conversions: the picture converted once (untimed) to the source format, then back to
  // 24 bits into a target kept from run to run.
  auto convertBack = [S, W, H](TIEPixelFormat From) {
    return [S, W, H, From](TRun& r) {
      std::shared_ptr<TIEBitmap> s = NewBitmap(), d = NewBitmap();
      if (!s->Allocate(W, H, From) || !d->Allocate(W, H, ie24RGB)) throw std::runtime_error("cannot allocate the pictures");
      s->CopyAndConvertFormat(S);
      r.Body = [s, d] { d->CopyAndConvertFormat(s.get()); };
    };
  };
  auto resample = [S](int DW, int DH, TResampleFilter F) {
    return [S, DW, DH, F](TRun& r) {
      std::shared_ptr<TIEBitmap> d = NewBitmap();
      if (!d->Allocate(DW, DH, ie24RGB)) throw std::runtime_error("cannot allocate the target");
      r.Body = [S, d, F] { _IEResampleIEBitmap(S, d.get(), F); };
    };
  };

  auto mergeLayers = [S, W, H](TIERenderOperation Op, double Opacity) {
    return [S, W, H, Op, Opacity](TRun& r) {
      auto layer = [S, W, H](int N) {
        auto l = std::make_shared<TIEImageLayer>(nullptr);
        TIEBitmap* b = l->GetBitmap();
        b->SetLocation(ieMemory);
        b->AssignImage(S);
        TIEBitmap* a = b->AlphaChannel();
        for (int y = 0; y < H; ++y) {
          auto* p = static_cast<uint8_t*>(b->GetScanLine(y));
          if (N == 2)
            for (int i = 0; i < W * 3; ++i) p[i] = uint8_t(255 - p[i]);
          auto* q = static_cast<uint8_t*>(a->GetScanLine(y));
          for (int x = 0; x < W; ++x) q[x] = peer::MergeAlpha(x, y, N);
        }
        a->SetFull(false);
        return l;
      };
      std::shared_ptr<TIEImageLayer> lower = layer(1), upper = layer(2);
      upper->SetOperation(Op);
      upper->SetOpacity(Opacity);
      std::shared_ptr<TIEBitmap> d = NewBitmap();
      r.Body = [lower, upper, d] { IELayersMerge(lower.get(), upper.get(), nullptr, d.get(), rfNone, clWhite, false, false); };
    };
  };

  // The view's colour selections (bench/compare_select): a windowless view over a copy of the picture.
  auto select = [S](std::function<void(TDuvarEzView&)> Op) {
    return [S, Op](TRun& r) {
      auto v = std::make_shared<TDuvarEzView>();
      v->SetLegacyBitmap(false);
      v->IEBitmap()->Assign(S);
      v->Update();
      v->SetSelectionBase(iesbBitmap);
      r.Body = [v, Op] { Op(*v); };
    };
  };
  auto wand = [W, H](TIEMagicWandMode Mode) {
    return [W, H, Mode](TDuvarEzView& v) {
      v.MagicWandMode = Mode;
      v.MagicWandTolerance = 40;
      v.SelectMagicWand(W / 2, H / 2, iespReplace);
    };
  };

  const std::vector<TOp> ops = {
      {"mempass", "",
       [S, W, H](TRun& r) {
         std::shared_ptr<TIEBitmap> d = NewBitmap();
         if (!d->Allocate(W, H, ie24RGB)) throw std::runtime_error("cannot allocate the target");
         // Rows in the order of their addresses (the buffers are bottom-up), as the fastest operations go.
         r.Body = [S, d, W, H] {
           IEParallelBands(H, IEBandWorkers(W, H), [&](int32_t First, int32_t Count, int) {
             for (int32_t y = First + Count - 1; y >= First; --y)
               std::memcpy(d->GetScanLine(y), S->GetScanLine(y), size_t(W) * 3);
           });
         };
       }},
      {"gblur2", "", inPlace([](TIEBitmap* b) { _IEGBlur(b, 2); })},
      {"lab", "", convert(ieCIELab)},
      {"grey", "", convert(ie8g)},
      {"rgba", "", convert(ie32RGB)},
      {"box25", "", resample(W / 4, H / 4, rfFastLinear)},
      {"rot17", "",
       [S](TRun& r) {
         // Into a target kept from run to run, as the peers' drivers do.
         std::shared_ptr<TIEBitmap> d = NewBitmap();
         r.Body = [S, d] { IEQRotateTo(S, d.get(), 17, clBlack, ierBilinear); };
       }},
      {"lz50", "", resample(W / 2, H / 2, rfLanczos3)},
      {"lz200", "", resample(W * 2, H * 2, rfLanczos3)},
      {"gamma", "", inPlace([](TIEBitmap* b) { _IEGammaCorrect_RGB8(b, 1.1, TIEChannels{iecRed, iecGreen, iecBlue}); })},
      {"tiff", "",
       [S](TRun& r) {
         r.Body = [S] {
           TDuvarEzIO io(S);
           io.Params().TIFF_Compression = ioTIFF_UNCOMPRESSED;
           TMemoryStream m;
           if (!io.SaveToStream(m, ioTIFF)) throw std::runtime_error("TIFF not written");
         };
       }},
      {"jpegdec", "",
       [&args](TRun& r) {
         auto data = std::make_shared<std::vector<uint8_t>>(peer::ReadFile(peer::JpegPath(args)));
         std::shared_ptr<TIEBitmap> d = NewBitmap();
         r.Body = [data, d] {
           TDuvarEzIO io(d.get());
           if (!io.LoadFromBuffer(data->data(), int64_t(data->size()), ioJPEG)) throw std::runtime_error("JPEG not read");
         };
       }},
      {"jpegenc", "",
       [S](TRun& r) {
         r.Body = [S] {
           TDuvarEzIO io(S);
           io.Params().JPEG_Quality = 90;
           TMemoryStream m;
           if (!io.SaveToStream(m, ioJPEG)) throw std::runtime_error("JPEG not written");
         };
       }},
      {"rot90", "",
       [S](TRun& r) {
         std::shared_ptr<TIEBitmap> d = NewBitmap();
         r.Body = [S, d] { _Rot90Ex(S, d.get()); };
       }},
      {"conv3", "", inPlace([W, H](TIEBitmap* b) {
         static const std::vector<double> k = {1, 2, 1, 2, 4, 2, 1, 2, 1};
         IEConvolve(b, k, 3, 3, 1.0 / 16, 0, 0, W, H);
       })},
      {"conv9", "", inPlace([W, H](TIEBitmap* b) {
         static const std::vector<double> k(81, 1.0);
         IEConvolve(b, k, 9, 9, 1.0 / 81, 0, 0, W, H);
       })},
      {"conv9sep", "", inPlace([W, H](TIEBitmap* b) {
         static const std::vector<double> k = [] {
           const double t[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1};
           std::vector<double> v;
           for (double r : t)
             for (double c : t) v.push_back(r * c);
           return v;
         }();
         IEConvolve(b, k, 9, 9, 1.0 / 65536, 0, 0, W, H);
       })},
      {"lowpass2", "", inPlace([W, H](TIEBitmap* b) {
         TProgressRec pr;
         _ApplyFilter(b, *IEGetFilter(8), 0, 0, W, H, pr);
       })},
      {"blur10", "", inPlace([](TIEBitmap* b) { _IEGBlur(b, 10); })},
      {"usm2", "", inPlace([W, H](TIEBitmap* b) { IEUnsharpMask(b, 0, 0, W, H, 2, 0.9, 0.05); })},
      {"usm4", "", inPlace([W, H](TIEBitmap* b) { IEUnsharpMask(b, 0, 0, W, H, 4, 1.0, 0.05); })},
      {"median5", "", inPlace([](TIEBitmap* b) { _IEMedianFilter(b, 5, 5, 50, 1, 0, 50, mfMedianFilter); })},
      {"max1", "", inPlace([W, H](TIEBitmap* b) { IEMorphFilter(b, 1, 0, 0, 0, W, H); })},
      {"max3", "", inPlace([W, H](TIEBitmap* b) { IEMorphFilter(b, 3, 0, 0, 0, W, H); })},
      {"hist", "",
       [S, W, H](TRun& r) {
         r.Body = [S, W, H] {
           const auto h = IEGetHistogram(S, 0, 0, W, H, nullptr, {iehcRed, iehcGreen, iehcBlue, iehcGray});
           (void)h;
         };
       }},
      {"sobel", "", inPlace([](TIEBitmap* b) { IESobel(b); })},
      {"labrgb", "", convertBack(ieCIELab)},
      {"greyrgb", "", convertBack(ie8g)},
      {"rgbargb", "", convertBack(ie32RGB)},
      // Layer merging: two layers with alpha into a result kept from run to run.
      {"merge", "", mergeLayers(ielNormal, 1.0)},
      {"mergemul", "", mergeLayers(ielMul, 0.5)},
      // Colour selections: the connected and the whole-picture magic wand (tolerance 40, seed at the
      // centre) and a colour box.
      {"wand", "", select(wand(iewExclusive))},
      {"wandglobal", "", select(wand(iewGlobal))},
      {"selcolors", "", select([](TDuvarEzView& v) { v.SelectColors(TRGB{40, 40, 40}, TRGB{200, 200, 200}, iespReplace); })},
      // Mirroring in place.
      {"fliph", "", inPlace([](TIEBitmap* b) { b->Flip(fdHorizontal); })},
      {"flipv", "", inPlace([](TIEBitmap* b) { b->Flip(fdVertical); })},
  };
  return peer::Serve(ops);
}
