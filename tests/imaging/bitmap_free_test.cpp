// Freeing pixels allocates nothing and raises nothing, and a new size that cannot be had leaves the picture
// as it was: memory refused at each allocation in turn (operator new and the pixel allocators, then C
// malloc) of a free, of a reallocation, and of the operations and undo saves that free pictures on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "c_alloc_fail_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/graphics/Graphics.h"

namespace {

// 12 MB of RGB: above the size from which freed blocks are kept.
constexpr int32_t kW = 2000, kH = 2000;

// Runs Sweep in a child process, so that an error raised out of a destructor ends the child, not the test
// program. Sweep answers an empty string when every step held, else what went wrong.
void InChild(const std::function<std::string()>& Sweep) {
  EXPECT_EXIT(
      {
        std::string fault;
        try {
          fault = Sweep();
        } catch (const std::exception& e) {
          fault = std::string("raised: ") + e.what();
        }
        if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
        std::fflush(stderr);
        std::_Exit(fault.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Refuses the K-th allocation of one kind while it lives.
struct TRefusal {
  const char* Name;
  std::function<bool(int64_t K, const std::function<void()>& Step)> Run;  // whether the K-th came
  bool (*ReachesPixels)();  // whether the pixels' own allocations are counted in this build
};

template <class Scope>
bool RefuseKth(int64_t K, const std::function<void()>& Step) {
  Scope s(K);
  Step();
  return s.Refused();
}

const TRefusal kRefusals[] = {{"operator new", RefuseKth<TAllocFailScope>, [] { return true; }},
                              {"malloc", RefuseKth<TCAllocFailScope>, TCAllocFailScope::CountsHeap}};

// Runs Step with the k-th allocation refused for k = 1, 2, ... until a run meets no refusal; Check, after
// each run, answers what went wrong (empty when nothing did).
std::string Sweep(const TRefusal& r, const std::function<void()>& Prepare, const std::function<void()>& Step,
                  const std::function<std::string()>& Check) {
  for (int64_t k = 1; k < 100000; ++k) {
    Prepare();
    bool refused = false;
    try {
      refused = r.Run(k, Step);
    } catch (const std::exception& e) {
      return std::string(r.Name) + " refused at " + std::to_string(k) + ": raised " + e.what();
    }
    if (const std::string f = Check(); !f.empty())
      return std::string(r.Name) + " refused at " + std::to_string(k) + ": " + f;
    if (!refused) return {};
  }
  return "no end";
}

std::string Where(const std::string& What, const std::string& Fault) {
  return Fault.empty() ? Fault : What + ", " + Fault;
}

void FillRgb(TIEBitmap& b, uint8_t v) {
  for (int32_t y = 0; y < b.Height(); ++y) std::memset(b.GetScanLine(y), v, size_t(b.GetRowLen()));
}

}  // namespace

// Deleting a large picture allocates nothing, so no refusal reaches it: alone, beside another picture in
// use (whose presence lets the freed block be kept), with an alpha channel and a palette, in a temporary
// file.
TEST(BitmapFreeDeathTest, DeletingAPictureAllocatesNothing) {
  struct TCase {
    const char* Name;
    std::function<TIEBitmap*()> Make;
  };
  const TCase cases[] = {
      {"memory", [] { return new TIEBitmap(kW, kH, ie24RGB); }},
      {"palette and alpha",
       [] {
         auto* b = new TIEBitmap(3000, 3000, ie8p);
         b->GetAlphaChannel()->Fill(7);
         return b;
       }},
      {"file",
       [] {
         auto* b = new TIEBitmap();
         b->SetMinFileSize(0);
         b->Allocate(kW, kH, ie24RGB);
         return b;
       }},
  };
  for (const bool another : {false, true})
    for (const TCase& c : cases)
      for (const TRefusal& r : kRefusals)
        InChild([&]() -> std::string {
          std::unique_ptr<TIEBitmap> inUse;
          if (another) inUse = std::make_unique<TIEBitmap>(kW, kH, ie24RGB);
          TIEBitmap* b = nullptr;
          const std::string where = std::string(c.Name) + (another ? " beside another" : "");
          {
            TIEBitmap* warm = c.Make();  // a first free sets up whatever it sets up once
            delete warm;
          }
          TAllocFailScope counted(INT64_MAX);
          TCAllocFailScope cCounted(INT64_MAX);
          b = c.Make();
          const int64_t n0 = counted.Count(), c0 = cCounted.Count();
          delete b;
          if (counted.Count() != n0 || cCounted.Count() != c0) return where + ": the free allocated";
          return Where(where, Sweep(
                                  r, [&] { b = c.Make(); }, [&] { delete b; }, [] { return std::string(); }));
        });
}

// A new size refused at any allocation answers false and leaves the picture, its alpha channel and its
// palette as they were; granted, it has the new size without them.
TEST(BitmapFreeDeathTest, ARefusedNewSizeLeavesThePictureAlphaAndPaletteWhole) {
  static constexpr TRGB kEntry{1, 2, 3};
  for (const bool fallBack : {true, false})
    for (const TRefusal& r : kRefusals)
      InChild([&]() -> std::string {
        // Without fragments and a temporary file to fall back on, a refused block refuses the new size.
        IEGlobalSettings().AutoLocateOnDisk = fallBack;
        IEGlobalSettings().AutoFragmentBitmap = fallBack;
        TIEBitmap inUse(kW, kH, ie24RGB);
        TIEBitmap b;
        bool ok = true;
        int refusedSizes = 0;
        const std::string fault = Sweep(
            r,
            [&] {
              b.FreeImage(true);
              b.Allocate(3000, 3000, ie8p);
              b.Fill(9);
              b.GetAlphaChannel()->Fill(77);
              b.SetPalette(5, kEntry);
            },
            [&] { ok = b.Allocate(3100, 2900, ie8p); },
            [&]() -> std::string {
              if (ok) {
                if (b.Width() != 3100 || b.Height() != 2900 || b.HasAlphaChannel() || b.GetPaletteLen() != 256)
                  return "granted, but not as asked";
                return {};
              }
              ++refusedSizes;
              if (b.Width() != 3000 || b.Height() != 3000 || b.PixelFormat() != ie8p) return "the size was lost";
              const TRGB entry = b.GetPalette(5);
              if (!b.HasAlphaChannel() || b.GetAlpha(0, 0) != 77 || b.GetAlpha(2999, 2999) != 77)
                return "the alpha was lost";
              if (b.GetPaletteLen() != 256 || std::memcmp(&kEntry, &entry, sizeof entry) != 0)
                return "the palette was lost";
              if (b.GetPixels_ie8(0, 0) != 9 || b.GetPixels_ie8(2999, 2999) != 9) return "the pixels were lost";
              return {};
            });
        if (!fault.empty()) return fault;
        return !fallBack && r.ReachesPixels() && refusedSizes == 0 ? "no refusal reached the new pixels" : "";
      });
}

// The processing component's crop and resample without undo, and the second image snapshot of a view
// that keeps one in memory (the old one goes), free pictures at every refusal: nothing ends the program,
// and the picture is the old or the new one.
TEST(BitmapFreeDeathTest, OperationsThatFreePicturesSurviveEveryRefusal) {
  struct TCase {
    const char* Name;
    std::function<void(TDuvarEzProc&)> Run;
    int32_t W, H;  // the size after the operation
  };
  const TCase cases[] = {
      {"crop", [](TDuvarEzProc& p) { p.Crop(100, 100, 1599, 1399); }, 1500, 1300},
      {"resample", [](TDuvarEzProc& p) { p.Resample(1500, 1300); }, 1500, 1300},
  };
  for (const TCase& c : cases)
    for (const TRefusal& r : kRefusals)
      InChild([&]() -> std::string {
        TIEBitmap b;
        TDuvarEzProc p;
        p.SetAttachedIEBitmap(&b);
        p.SetAutoUndo(false);
        return Where(c.Name, Sweep(
                                 r,
                                 [&] {
                                   b.Allocate(kW, kH, ie24RGB);
                                   FillRgb(b, 40);
                                 },
                                 [&] {
                                   try {
                                     c.Run(p);
                                   } catch (const std::exception&) {
                                     // A shortage reported is what a refusal may give.
                                   }
                                 },
                                 [&]() -> std::string {
                                   const bool before = b.Width() == kW && b.Height() == kH;
                                   const bool after = b.Width() == c.W && b.Height() == c.H;
                                   return before || after ? ""
                                                          : "the picture is " + std::to_string(b.Width()) + " x " +
                                                                std::to_string(b.Height());
                                 }));
      });
  for (const TRefusal& r : kRefusals)
    InChild([&]() -> std::string {
      TDuvarEzView v;
      v.Proc()->SetAutoUndo(true);
      v.Proc()->SetUndoLimit(1);
      v.Proc()->SetUndoLocation(ieMemory);
      v.IEBitmap()->Allocate(kW, kH, ie24RGB);
      FillRgb(*v.IEBitmap(), 40);
      v.Proc()->SaveUndo(ieuImage);
      return Where("view undo", Sweep(
                                    r, [] {},
                                    [&] {
                                      try {
                                        v.Proc()->SaveUndo(ieuImage);
                                      } catch (const std::exception&) {
                                      }
                                    },
                                    [&]() -> std::string {
                                      return v.Proc()->UndoCount() == 1
                                                 ? ""
                                                 : "undo entries: " + std::to_string(v.Proc()->UndoCount());
                                    }));
    });
}

// Every kind of storage and pixel format: a new size refused at any allocation answers false (nothing
// raises) and leaves the size, the pixels and the alpha channel as they were.
TEST(BitmapFreeDeathTest, ARefusedNewSizeLeavesEveryKindOfStorageWhole) {
  static std::vector<uint8_t> lent;
  struct TKind {
    const char* Name;
    std::function<void(TIEBitmap&, TIEPixelFormat)> Make;  // a 600 x 500 picture
  };
  const TKind kinds[] = {
      {"memory", [](TIEBitmap& b, TIEPixelFormat f) { b.Allocate(600, 500, f); }},
      {"file",
       [](TIEBitmap& b, TIEPixelFormat f) {
         b.SetMinFileSize(0);
         b.Allocate(600, 500, f);
       }},
      {"platform bitmap",
       [](TIEBitmap& b, TIEPixelFormat f) {
         b.SetLocation(ieTBitmap);
         b.Allocate(600, 500, f);
       }},
      {"lent memory",
       [](TIEBitmap& b, TIEPixelFormat f) {
         const int64_t rowLen = IEBitmapRowLen64(600, IEPixelFormat2BitCount(f), 32);
         lent.assign(size_t(rowLen * 500), 0);
         b.EncapsulateMemory(lent.data(), 600, 500, f, true, ieboBOTTOMLEFT);
       }},
      {"lent platform bitmap",
       [](TIEBitmap& b, TIEPixelFormat f) {
         static TBitmap platform;
         platform.SetPixelFormat(f == ie1g ? pf1bit : f == ie8p || f == ie8g ? pf8bit : f == ie32RGB ? pf32bit : pf24bit);
         platform.SetSize(600, 500);
         b.EncapsulateTBitmap(&platform, true);
       }},
  };
  for (const TKind& kind : kinds)
    for (const TIEPixelFormat f : {ie1g, ie8p, ie8g, ie24RGB, ie32RGB, ieCMYK, ie48RGB})
      for (const TRefusal& r : kRefusals) {
        {
          TIEBitmap b;
          kind.Make(b, f);
          if (b.Width() != 600) continue;  // a platform bitmap holds some formats only
        }
        InChild([&]() -> std::string {
          IEGlobalSettings().AutoLocateOnDisk = false;
          IEGlobalSettings().AutoFragmentBitmap = false;
          std::unique_ptr<TIEBitmap> b;
          bool ok = true;
          std::vector<uint8_t> row0;
          TIEPixelFormat had = ienull;
          const std::string where = std::string(kind.Name) + " " + std::to_string(int(f));
          return Where(where, Sweep(
                                  r,
                                  [&] {
                                    b = std::make_unique<TIEBitmap>();
                                    kind.Make(*b, f);
                                    had = b->PixelFormat();  // a platform bitmap may hold another
                                    for (int32_t y = 0; y < b->Height(); ++y)
                                      std::memset(b->GetScanLine(y), 0x5a, size_t(b->GetRowLen()));
                                    b->GetAlphaChannel()->Fill(77);
                                  },
                                  [&] { ok = b->Allocate(700, 400, f); },
                                  [&]() -> std::string {
                                    if (ok) return b->Width() == 700 && b->Height() == 400 ? "" : "granted, not as asked";
                                    if (b->Width() != 600 || b->Height() != 500 || b->PixelFormat() != had)
                                      return "the size was lost";
                                    if (!b->HasAlphaChannel() || b->GetAlpha(599, 499) != 77) return "the alpha was lost";
                                    const auto* p = static_cast<const uint8_t*>(b->GetScanLine(499));
                                    if (p[0] != 0x5a) return "the pixels were lost";
                                    return {};
                                  }));
        });
      }
}

// A view that goes holds layers, a picture in a temporary file and image snapshots: its destruction
// allocates nothing that a refusal could turn into an end of the program.
TEST(BitmapFreeDeathTest, DeletingAViewSurvivesEveryRefusal) {
  for (const TRefusal& r : kRefusals)
    InChild([&]() -> std::string {
      TDuvarEzView* v = nullptr;
      return Where("view", Sweep(
                               r,
                               [&] {
                                 v = new TDuvarEzView;
                                 v->Proc()->SetAutoUndo(true);
                                 v->Proc()->SetUndoLimit(2);
                                 v->Proc()->SetUndoLocation(ieMemory);
                                 v->IEBitmap()->Allocate(kW, kH, ie24RGB);
                                 v->Proc()->SaveUndo(ieuImage);
                                 v->LayersAdd(kW, kH, ie24RGB);
                                 v->IEBitmap()->SetMinFileSize(0);
                                 v->IEBitmap()->Allocate(1000, 1000, ie24RGB);
                               },
                               [&] { delete v; }, [] { return std::string(); }));
    });
}
