// A copy of a whole picture into a buffer (Assign and the other calls that replace all of its content),
// refused for memory at any point, raises and leaves the buffer exactly as it was: picture, alpha channel,
// palette, storage and every other property. Granted, the buffer holds the source exactly. Either way the
// step after works: a further copy, and a read of every row.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "alloc_fail_util.h"
#include "bitmap_test_util.h"
#include "c_alloc_fail_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iedib.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/extras/ieicc.h"
#include "imaging/io/ioparams.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Graphics.h"
#include "temp_file_util.h"

namespace {

constexpr int32_t kW = 300, kH = 200;        // the picture the buffer holds
constexpr int32_t kNewW = 350, kNewH = 180;  // a source of another size

enum class TDest { Memory, Fragments, TempFile, PlatformBitmap, LentMemory, LentPlatformBitmap };
enum class TSource { Memory, ParkedFile, PlatformBitmap };

std::string DestName(TDest d) {
  switch (d) {
    case TDest::Memory: return "Memory";
    case TDest::Fragments: return "Fragments";
    case TDest::TempFile: return "TempFile";
    case TDest::PlatformBitmap: return "PlatformBitmap";
    case TDest::LentMemory: return "LentMemory";
    case TDest::LentPlatformBitmap: return "LentPlatformBitmap";
  }
  return "?";
}

std::string SourceName(TSource s) {
  switch (s) {
    case TSource::Memory: return "Memory";
    case TSource::ParkedFile: return "ParkedFile";
    case TSource::PlatformBitmap: return "PlatformBitmap";
  }
  return "?";
}

std::string FormatName(TIEPixelFormat pf) {
  static const char* const names[] = {"null", "1g", "8p", "8g", "16g", "24RGB", "32f", "CMYK", "48RGB", "CIELab", "32RGB"};
  return unsigned(pf) < std::size(names) ? names[pf] : "?";
}

// The platform bitmap format that holds pf; pfCustom when none does.
TPixelFormat PlatformFormat(TIEPixelFormat pf) {
  switch (pf) {
    case ie1g: return pf1bit;
    case ie8p:
    case ie8g: return pf8bit;
    case ie24RGB: return pf24bit;
    case ie32RGB: return pf32bit;
    default: return pfCustom;
  }
}

// A byte pattern of the seed's own over every pixel byte; for ie8p a palette of its own too.
void Paint(TIEBitmap& b, int Seed) {
  const size_t n = (size_t(b.Width()) * size_t(b.BitCount()) + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (size_t x = 0; x < n; ++x) r[x] = uint8_t(x * 7 + size_t(y) * 13 + size_t(Seed) * 31);
  }
  if (b.PixelFormat() == ie8p)
    for (int i = 0; i < 256; ++i) b.SetPalette(i, TRGB{uint8_t(i + Seed), uint8_t(i * 3), uint8_t(i * 5 + Seed)});
}

void PaintAlpha(TIEBitmap& b, int Seed) {
  TIEBitmap* a = b.GetAlphaChannel();
  for (int32_t y = 0; y < a->Height(); ++y) {
    auto* r = static_cast<uint8_t*>(a->GetScanLine(y));
    for (int32_t x = 0; x < a->Width(); ++x) r[x] = uint8_t(x + y * 3 + Seed * 50);
  }
}

// The size, format, pixel bytes (not the padding) and palette of a picture; 0 for none.
uint64_t PixelsDigest(TIEBitmap& b) {
  if (b.Width() <= 0 || b.Height() <= 0) return 0;
  const int32_t meta[3] = {b.Width(), b.Height(), int32_t(b.PixelFormat())};
  uint64_t h = ietest::Fnv(reinterpret_cast<const uint8_t*>(meta), sizeof meta);
  const size_t whole = size_t(b.Width()) * size_t(b.BitCount()) / 8, bits = size_t(b.Width()) * size_t(b.BitCount()) % 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* r = static_cast<const uint8_t*>(b.GetScanLine(y));
    h = ietest::Fnv(h, r, whole);
    if (bits) {
      const uint8_t last = uint8_t(r[whole] & (0xFF00 >> bits));
      h = ietest::Fnv(h, &last, 1);
    }
  }
  if (b.PixelFormat() == ie8p && b.GetPaletteBuffer())
    h = ietest::Fnv(h, reinterpret_cast<const uint8_t*>(b.GetPaletteBuffer()), sizeof(TRGB) * 256);
  return h;
}

uint64_t AlphaDigest(TIEBitmap& b) {
  TIEBitmap* a = b.GetAlphaChannelOpt();
  return a ? PixelsDigest(*a) ^ 0x5a5a : 0;
}

uint64_t ProfileDigest(TIEBitmap& b) {
  const auto& raw = b.ColorProfile()->Raw();
  return ietest::Fnv(raw.data(), raw.size()) + (b.ColorProfile()->IsSRGB() ? 1 : 0);
}

// The size, format, pixels and palette of a platform bitmap.
uint64_t PlatformDigest(TBitmap* t) {
  if (!t) return 0;
  const int32_t meta[3] = {t->Width(), t->Height(), int32_t(t->PixelFormat())};
  uint64_t h = ietest::Fnv(reinterpret_cast<const uint8_t*>(meta), sizeof meta);
  for (int32_t y = 0; y < t->Height(); ++y) h = ietest::Fnv(h, t->ScanLine(y), size_t(t->RowLength()));
  TRGBQuad table[256];
  const int n = t->GetColorTable(0, 256, table);
  return ietest::Fnv(h, reinterpret_cast<const uint8_t*>(table), sizeof(TRGBQuad) * size_t(n));
}

// Everything of a buffer that a caller sees.
struct TLook {
  uint64_t Pixels = 0, Alpha = 0, Profile = 0;
  int32_t Width = 0, Height = 0;
  TIEPixelFormat Format = ienull;
  TIELocation Location = ieMemory;
  bool Full = false, AlphaFull = false, Modified = false, LentMemory = false, LentBitmap = false;
  TIEBitmapOrigin Origin = ieboBOTTOMLEFT;
  int32_t Alignment = 0, PaletteLen = 0, PaletteUsed = 0;
  int64_t RowLen = 0;
  const void* Memory = nullptr;
  const void* Bitmap = nullptr;
  const void* AlphaObject = nullptr;
  int32_t Dither = 0, Contrast = 0, Offset0 = 0, DpiX = 0;
  double Black = 0, White = 0;
  bool OffsetsOn = false;
  uint64_t Lent = 0;  // the caller's memory or platform bitmap, when the buffer wraps one

  bool operator==(const TLook&) const = default;
};

TLook LookOf(TIEBitmap& b, uint64_t Lent = 0) {
  TLook l;
  l.Width = b.Width();
  l.Height = b.Height();
  l.Format = b.PixelFormat();
  l.Pixels = PixelsDigest(b);
  l.Alpha = AlphaDigest(b);
  l.Profile = ProfileDigest(b);
  l.Location = b.Location();
  l.Full = b.Full();
  l.AlphaFull = b.GetAlphaChannelOpt() && b.GetAlphaChannelOpt()->Full();
  l.Modified = b.Modified();
  l.LentMemory = b.EncapsulatedFromMemory();
  l.LentBitmap = b.EncapsulatedFromTBitmap();
  l.Origin = b.Origin();
  l.Alignment = b.BitAlignment();
  l.PaletteLen = b.GetPaletteLen();
  l.PaletteUsed = b.GetPaletteUsed();
  l.RowLen = b.GetRowLen();
  l.Memory = b.fMemory;
  l.Bitmap = b.fBitmap;
  l.AlphaObject = b.GetAlphaChannelOpt();
  l.Dither = int32_t(b.DefaultDitherMethod());
  l.Contrast = b.Contrast();
  l.Offset0 = b.fChannelOffset[0];
  l.OffsetsOn = b.fEnableChannelOffset;
  l.DpiX = b.ParamsEnabled() ? b.Params()->DpiX : -1;
  l.Black = b.BlackValue();
  l.White = b.WhiteValue();
  l.Lent = Lent;
  return l;
}

// What differs between two looks, "" when nothing does.
std::string Differences(const TLook& a, const TLook& b) {
  std::string d;
  auto note = [&](bool differs, const char* what) {
    if (differs) d += std::string(d.empty() ? "" : ", ") + what;
  };
  note(a.Width != b.Width || a.Height != b.Height,
       ("size " + std::to_string(a.Width) + " x " + std::to_string(a.Height) + " against " + std::to_string(b.Width) +
        " x " + std::to_string(b.Height))
           .c_str());
  note(a.Format != b.Format, "format");
  note(a.Pixels != b.Pixels, "pixels or palette");
  note(a.Alpha != b.Alpha, "alpha channel");
  note(a.AlphaObject != b.AlphaObject, "alpha channel object");
  note(a.AlphaFull != b.AlphaFull, "alpha full flag");
  note(a.Profile != b.Profile, "colour profile");
  note(a.Location != b.Location, "location");
  note(a.Full != b.Full, "full flag");
  note(a.Modified != b.Modified, "modified flag");
  note(a.LentMemory != b.LentMemory || a.LentBitmap != b.LentBitmap, "wrapping");
  note(a.Origin != b.Origin || a.Alignment != b.Alignment || a.RowLen != b.RowLen, "layout");
  note(a.PaletteLen != b.PaletteLen || a.PaletteUsed != b.PaletteUsed, "palette length");
  note(a.Memory != b.Memory || a.Bitmap != b.Bitmap, "storage");
  note(a.Dither != b.Dither || a.Contrast != b.Contrast || a.Offset0 != b.Offset0 || a.OffsetsOn != b.OffsetsOn ||
           a.Black != b.Black || a.White != b.White,
       "display values");
  note(a.DpiX != b.DpiX, "params");
  note(a.Lent != b.Lent, "the caller's storage");
  return d;
}

// Display values, params, a colour profile and a full flag, of the seed's own.
void Dress(TIEBitmap& b, int Seed) {
  if (Seed == 1)
    b.ColorProfile()->Assign_sRGBProfile();
  else
    b.ColorProfile()->Assign_CMYKProfile();
  b.SetDefaultDitherMethod(Seed == 1 ? ieOrdered : ieDithering);
  b.SetBlackValue(Seed);
  b.SetWhiteValue(Seed * 2);
  b.SetContrast(Seed * 3);
  b.fChannelOffset[0] = Seed * 4;
  b.fEnableChannelOffset = Seed == 1;
  b.SetParamsEnabled(true);
  b.Params()->DpiX = 70 + Seed;
  b.SetFull(Seed != 1);
}

// The buffer under test, made anew before each run: a picture of the given format in storage of the given
// kind, with an alpha channel when asked, painted and dressed as seed 1.
class TDestPicture {
 public:
  TDestPicture(TDest Kind, TIEPixelFormat Format, bool Alpha) : fKind(Kind), fFormat(Format), fAlpha(Alpha) {}

  // False when this kind of storage cannot hold the format.
  bool Make() {
    fB.reset();
    fLentMemory.clear();
    fLentBitmap.reset();
    fB = std::make_unique<TIEBitmap>();
    TIEBitmap& b = *fB;
    bool ok = false;
    switch (fKind) {
      case TDest::Memory: ok = AllocateIn(b, TStorageKind::MemoryBlock, kW, kH, fFormat); break;
      case TDest::Fragments: ok = AllocateIn(b, TStorageKind::Fragments, kW, kH, fFormat); break;
      case TDest::TempFile: ok = AllocateIn(b, TStorageKind::TempFile, kW, kH, fFormat); break;
      case TDest::PlatformBitmap:
        ok = PlatformFormat(fFormat) != pfCustom && AllocateIn(b, TStorageKind::PlatformBitmap, kW, kH, fFormat);
        break;
      case TDest::LentMemory:
        fLentMemory.assign(size_t(IEBitmapRowLen64(kW, IEPixelFormat2BitCount(fFormat), 32) * kH), 0);
        b.EncapsulateMemory(fLentMemory.data(), kW, kH, fFormat, true, ieboBOTTOMLEFT);
        ok = true;
        break;
      case TDest::LentPlatformBitmap:
        if (PlatformFormat(fFormat) == pfCustom) return false;
        fLentBitmap = std::make_unique<TBitmap>();
        fLentBitmap->SetPixelFormat(PlatformFormat(fFormat));
        fLentBitmap->SetSize(kW, kH);
        b.EncapsulateTBitmap(fLentBitmap.get(), true);
        ok = true;
        break;
    }
    if (!ok || b.PixelFormat() != fFormat || b.Width() != kW) return false;
    Paint(b, 1);
    if (fAlpha) PaintAlpha(b, 1);
    Dress(b, 1);
    b.SetModified(false);
    fMade = Look();
    return true;
  }

  TIEBitmap& B() { return *fB; }
  // The look of the buffer as Make left it.
  const TLook& Made() const { return fMade; }
  TLook Look() {
    uint64_t lent = 0;
    if (fLentBitmap) lent = PlatformDigest(fLentBitmap.get());
    if (!fLentMemory.empty()) lent = ietest::Fnv(fLentMemory.data(), fLentMemory.size());
    return LookOf(*fB, lent);
  }

 private:
  TDest fKind;
  TIEPixelFormat fFormat;
  bool fAlpha;
  std::vector<uint8_t> fLentMemory;   // outlives the buffer that wraps it
  std::unique_ptr<TBitmap> fLentBitmap;
  std::unique_ptr<TIEBitmap> fB;
  TLook fMade;
};

// A source picture painted and dressed as seed 2, in storage of the given kind. False when that storage
// cannot hold the format.
bool MakeSource(TIEBitmap& s, TSource Kind, int32_t W, int32_t H, TIEPixelFormat Format, bool Alpha) {
  bool ok = false;
  switch (Kind) {
    case TSource::Memory: ok = AllocateIn(s, TStorageKind::MemoryBlock, W, H, Format); break;
    case TSource::ParkedFile: ok = AllocateIn(s, TStorageKind::TempFile, W, H, Format); break;
    case TSource::PlatformBitmap:
      ok = PlatformFormat(Format) != pfCustom && AllocateIn(s, TStorageKind::PlatformBitmap, W, H, Format);
      break;
  }
  if (!ok || s.PixelFormat() != Format) return false;
  Paint(s, 2);
  if (Alpha) PaintAlpha(s, 2);
  Dress(s, 2);
  return true;
}

// Refuses the K-th allocation of one kind while Step runs; answers whether the K-th came, and what Step raised
// ("" when it completed).
struct TRefusal {
  const char* Name;
  bool (*Counts)();  // whether this kind is counted in this build
  bool (*Run)(int64_t K, const std::function<void()>& Step, std::string& Raised);
};

template <class Scope>
bool RefuseKth(int64_t K, const std::function<void()>& Step, std::string& Raised) {
  Scope s(K);
  try {
    Step();
  } catch (const std::exception& e) {
    Raised = std::string("raised: ") + e.what();
  } catch (...) {
    Raised = "raised something that is no exception";
  }
  return s.Refused();
}

const TRefusal kRefusals[] = {{"operator new", [] { return true; }, RefuseKth<TAllocFailScope>},
                              {"malloc", TCAllocFailScope::CountsHeap, RefuseKth<TCAllocFailScope>}};

// The verdict of one run: Raised is what it raised, "" when it completed; Refused whether the K-th allocation
// came. Answers "" or what went wrong.
using TJudge = std::function<std::string(const std::string& Raised, bool Refused)>;

// Runs Op with the k-th allocation refused for k = 1, 2, ... until a run meets no refusal, Prepare making the
// buffer anew before each run and Judge judging what the run left. Answers "" or the first fault; Refusals
// counts the runs that met a refusal.
std::string Sweep(const TRefusal& r, const std::function<void()>& Prepare, const std::function<void()>& Op,
                  const TJudge& Judge, int64_t& Refusals) {
  for (int64_t k = 1; k < 100000; ++k) {
    Prepare();
    std::string raised;
    const bool refused = r.Run(k, Op, raised);
    if (const std::string f = Judge(raised, refused); !f.empty())
      return std::string(r.Name) + (refused ? " refused at " + std::to_string(k) : std::string(" never refused")) +
             ": " + f + (raised.empty() ? "" : " (" + raised + ")");
    if (!refused) return {};
    ++Refusals;
  }
  return "no end";
}

// A judge for a copy into the buffer: a run that raised left the buffer as it was made; one that completed
// left it as Same wants. Then the steps after: the buffer copied out and dumped (and the dump loaded back)
// gives what it holds, and a further copy of Again into the buffer holds it exactly.
TJudge CopyJudge(TDestPicture& d, const std::function<std::string(const TLook&)>& Same, TIEBitmap& Again) {
  return [&d, Same, &Again](const std::string& Raised, bool) -> std::string {
    const TLook now = d.Look();
    if (!Raised.empty()) {
      if (const std::string diff = Differences(d.Made(), now); !diff.empty()) return "raised, and changed: " + diff;
    } else if (const std::string f = Same(now); !f.empty()) {
      return "completed, but " + f;
    }
    TIEBitmap out;
    if (const std::string f = ietest::RunCaught([&] { out.Assign(&d.B()); }); !f.empty()) return "a copy of it " + f;
    if (PixelsDigest(out) != now.Pixels || AlphaDigest(out) != now.Alpha) return "a copy of it differs";
    // AssignImage keeps the alpha channel of the old size, which a dump cannot hold until it is fitted.
    TIEBitmap* const alpha = d.B().GetAlphaChannelOpt();
    if (now.Width > 0 && (!alpha || (alpha->Width() == now.Width && alpha->Height() == now.Height))) {
      TMemoryStream dump;
      TIEBitmap back;
      if (const std::string f = ietest::RunCaught([&] { d.B().SaveRAWToBufferOrStream(nullptr, &dump, true); });
          !f.empty())
        return "its dump " + f;
      dump.SetPosition(0);
      if (!back.LoadRAWFromBufferOrStream(nullptr, 0, &dump)) return "its dump does not load";
      if (PixelsDigest(back) != now.Pixels) return "its dump loads another picture";
      if (AlphaDigest(back) != now.Alpha) return "its dump loads another alpha channel";
    }
    const std::string next = ietest::RunCaught([&] { d.B().Assign(&Again); });
    if (!next.empty()) return "the next copy " + next;
    const TLook after = d.Look();
    if (after.Pixels != PixelsDigest(Again) || after.Alpha != AlphaDigest(Again)) return "the next copy is not whole";
    return {};
  };
}

// What a completed Assign of Source leaves: its picture, alpha channel, profile and values exactly.
std::function<std::string(const TLook&)> HoldsAll(TIEBitmap& Source) {
  const TLook s = LookOf(Source);
  return [s](const TLook& now) -> std::string {
    TLook want = now;
    want.Width = s.Width;
    want.Height = s.Height;
    want.Format = s.Format;
    want.Pixels = s.Pixels;
    want.Alpha = s.Alpha;
    want.Profile = s.Profile;
    want.Full = s.Full;
    want.Dither = s.Dither;
    want.Contrast = s.Contrast;
    want.Offset0 = s.Offset0;
    want.OffsetsOn = s.OffsetsOn;
    want.Black = s.Black;
    want.White = s.White;
    want.DpiX = s.DpiX;
    const std::string diff = Differences(want, now);
    return diff.empty() ? diff : "differs from the source: " + diff;
  };
}

// A copy of the picture a destination of this kind and format holds before the runs: what the step after
// copies into it.
std::unique_ptr<TIEBitmap> OldCopy(TDest Kind, TIEPixelFormat Format, bool Alpha) {
  TDestPicture d(Kind, Format, Alpha);
  if (!d.Make()) return nullptr;
  auto c = std::make_unique<TIEBitmap>();
  c->Assign(&d.B());
  return c;
}

// Sweeps Assign from Source into destinations of this kind and format, under each kind of refusal.
void SweepAssign(TDest Kind, TIEPixelFormat Format, bool OldAlpha, TIEBitmap& Source, const std::string& Where,
                 int64_t& Refusals) {
  TDestPicture d(Kind, Format, OldAlpha);
  if (!d.Make()) return;
  const std::unique_ptr<TIEBitmap> again = OldCopy(Kind, Format, OldAlpha);
  for (const TRefusal& r : kRefusals) {
    if (!r.Counts()) continue;
    const std::string fault =
        Sweep(r, [&] { ASSERT_TRUE(d.Make()); if (Source.Location() == ieFile) Source.ParkFileStore(); },
              [&] { d.B().Assign(&Source); }, CopyJudge(d, HoldsAll(Source), *again), Refusals);
    EXPECT_EQ(fault, "") << Where;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Assign: every kind of storage and every pixel format, to the same size and to a new one.

class AssignShortage : public ::testing::TestWithParam<std::tuple<TDest, TIEPixelFormat>> {
 protected:
  TOwnTempFolder fFolder;
};

TEST_P(AssignShortage, ARefusedCopyKeepsTheOldPictureWholeAndAGrantedOneIsExact) {
  const auto [kind, pf] = GetParam();
  int64_t refusals = 0, newSizeRefusals = 0;
  for (const bool newSize : {false, true}) {
    TIEBitmap src;
    ASSERT_TRUE(MakeSource(src, TSource::Memory, newSize ? kNewW : kW, newSize ? kNewH : kH, pf, true));
    SweepAssign(kind, pf, true, src, newSize ? "new size" : "same size", newSize ? newSizeRefusals : refusals);
  }
  // A new size needs new pixels: some refusal must have reached them.
  if (TDestPicture(kind, pf, true).Make()) {
    EXPECT_GT(newSizeRefusals, 0);
  }
  RecordProperty("RefusedRuns", std::to_string(refusals + newSizeRefusals));
}

INSTANTIATE_TEST_SUITE_P(
    EveryStorageAndFormat, AssignShortage,
    ::testing::Combine(::testing::Values(TDest::Memory, TDest::Fragments, TDest::TempFile, TDest::PlatformBitmap,
                                         TDest::LentMemory, TDest::LentPlatformBitmap),
                       ::testing::Values(ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32RGB, ie32f, ieCMYK, ie48RGB, ieCIELab)),
    [](const auto& info) { return DestName(std::get<0>(info.param)) + "_" + FormatName(std::get<1>(info.param)); });

// Sources of every kind: a parked temporary file (brought back by the copy), a platform bitmap.
class AssignFromShortage : public ::testing::TestWithParam<std::tuple<TSource, TDest>> {
 protected:
  TOwnTempFolder fFolder;
};

TEST_P(AssignFromShortage, ARefusedCopyKeepsTheOldPictureWholeAndAGrantedOneIsExact) {
  const auto [from, kind] = GetParam();
  int64_t refusals = 0;
  for (const TIEPixelFormat pf : {ie8p, ie24RGB})
    for (const bool newSize : {false, true}) {
      TIEBitmap src;
      ASSERT_TRUE(MakeSource(src, from, newSize ? kNewW : kW, newSize ? kNewH : kH, pf, true));
      SweepAssign(kind, pf, true, src, FormatName(pf) + (newSize ? ", new size" : ", same size"), refusals);
    }
}

INSTANTIATE_TEST_SUITE_P(EverySource, AssignFromShortage,
                         ::testing::Combine(::testing::Values(TSource::ParkedFile, TSource::PlatformBitmap),
                                            ::testing::Values(TDest::Memory, TDest::TempFile, TDest::PlatformBitmap,
                                                              TDest::LentPlatformBitmap)),
                         [](const auto& info) {
                           return SourceName(std::get<0>(info.param)) + "_into_" + DestName(std::get<1>(info.param));
                         });

// The alpha channel comes, goes or stays away, and the format changes (a palette comes or goes).
class AssignAlphaShortage : public ::testing::TestWithParam<TDest> {
 protected:
  TOwnTempFolder fFolder;
};

TEST_P(AssignAlphaShortage, ARefusedCopyKeepsTheOldAlphaAndPaletteAndAGrantedOneTakesTheSources) {
  const TDest kind = GetParam();
  struct TCase {
    TIEPixelFormat Old;
    bool OldAlpha;
    TIEPixelFormat New;
    bool NewAlpha;
  };
  const TCase cases[] = {{ie24RGB, false, ie24RGB, true}, {ie24RGB, true, ie24RGB, false},
                         {ie24RGB, false, ie24RGB, false}, {ie8p, true, ie24RGB, false},
                         {ie24RGB, false, ie8p, true},   {ie8g, true, ie1g, true}};
  int64_t refusals = 0;
  for (const TCase& c : cases)
    for (const bool newSize : {false, true}) {
      TIEBitmap src;
      ASSERT_TRUE(MakeSource(src, TSource::Memory, newSize ? kNewW : kW, newSize ? kNewH : kH, c.New, c.NewAlpha));
      SweepAssign(kind, c.Old, c.OldAlpha, src,
                  FormatName(c.Old) + (c.OldAlpha ? "+alpha" : "") + " <- " + FormatName(c.New) +
                      (c.NewAlpha ? "+alpha" : "") + (newSize ? ", new size" : ", same size"),
                  refusals);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStorage, AssignAlphaShortage,
                         ::testing::Values(TDest::Memory, TDest::TempFile, TDest::PlatformBitmap,
                                           TDest::LentPlatformBitmap),
                         [](const auto& info) { return DestName(info.param); });

// A copy of the buffer itself changes nothing and allocates nothing.
TEST(AssignShortageSelf, AssigningABufferToItselfChangesAndAllocatesNothing) {
  TOwnTempFolder folder;
  for (const TDest kind : {TDest::Memory, TDest::TempFile, TDest::PlatformBitmap}) {
    TDestPicture d(kind, ie8p, true);
    ASSERT_TRUE(d.Make());
    const TLook old = d.Look();
    TAllocFailScope counted(INT64_MAX);
    d.B().Assign(&d.B());
    EXPECT_EQ(counted.Count(), 0) << DestName(kind);
    EXPECT_EQ(Differences(old, d.Look()), "") << DestName(kind);
  }
}

// The exchange of contents moves storage and profile and allocates nothing: no refusal can stop it halfway
// with two buffers holding the same pixels.
TEST(AssignShortageSelf, SwitchingContentsAllocatesNothing) {
  TOwnTempFolder folder;
  for (const TDest kind : {TDest::Memory, TDest::TempFile, TDest::PlatformBitmap}) {
    TDestPicture d(kind, ie8p, true);
    ASSERT_TRUE(d.Make());
    d.B().ColorProfile()->Assign_CMYKProfile();  // bytes of its own, which a copy would allocate
    const TLook old = d.Look();
    TIEBitmap target(20, 10, ie24RGB);
    target.ColorProfile()->Assign_sRGBProfile();
    int64_t news = 0, mallocs = 0;
    {
      TAllocFailScope counted(INT64_MAX);
      TCAllocFailScope cCounted(INT64_MAX);
      d.B().SwitchTo(&target);
      news = counted.Count();
      mallocs = cCounted.Count();
    }
    EXPECT_EQ(news, 0) << DestName(kind);
    EXPECT_EQ(mallocs, 0) << DestName(kind);
    EXPECT_EQ(PixelsDigest(target), old.Pixels) << DestName(kind);
    EXPECT_EQ(ProfileDigest(target), old.Profile) << DestName(kind);
    EXPECT_TRUE(d.B().IsEmpty()) << DestName(kind);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// The other calls that replace a buffer's whole content.

namespace {

enum class TEntry { AssignImage, AssignPlatformBitmap, CopyFromTDibBitmap, CopyFromMemory, CopyFromTIEMask, AssignRect,
                    AssignEmpty, SaveState, AssignImageFromParked, AssignRectFromParked };

std::string EntryName(TEntry e) {
  switch (e) {
    case TEntry::AssignImage: return "AssignImage";
    case TEntry::AssignPlatformBitmap: return "AssignPlatformBitmap";
    case TEntry::CopyFromTDibBitmap: return "CopyFromTDibBitmap";
    case TEntry::CopyFromMemory: return "CopyFromMemory";
    case TEntry::CopyFromTIEMask: return "CopyFromTIEMask";
    case TEntry::AssignRect: return "AssignRect";
    case TEntry::AssignEmpty: return "AssignEmpty";
    case TEntry::SaveState: return "SaveState";
    case TEntry::AssignImageFromParked: return "AssignImageFromParked";
    case TEntry::AssignRectFromParked: return "AssignRectFromParked";
  }
  return "?";
}

// The sources of the entries, of one size; and the picture each one gives a buffer that had none.
struct TEntrySources {
  TIEBitmap Picture;  // seed 2, alpha, in memory; AssignRect takes (10, 5) onwards of a larger one
  TIEBitmap Parked;   // the same in a temporary file, parked before each run
  TBitmap Platform;
  TIEDibBitmap Dib;
  std::vector<uint8_t> Memory;
  int64_t MemoryRowLen = 0;
  TIEMask Mask;
  TIEBitmap Empty;

  TEntrySources(int32_t W, int32_t H) {
    MakeSource(Picture, TSource::Memory, W + 20, H + 10, ie24RGB, true);
    MakeSource(Parked, TSource::ParkedFile, W + 20, H + 10, ie24RGB, true);
    Platform.SetPixelFormat(pf24bit);
    Platform.SetSize(W, H);
    Dib.AllocateBits(W, H, 24);
    MemoryRowLen = int64_t(W) * 3 + 5;
    Memory.resize(size_t(MemoryRowLen * H));
    Mask.AllocateBits(W, H, 8);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W * 3; ++x) {
        Platform.ScanLine(y)[x] = uint8_t(x + y * 5);
        static_cast<uint8_t*>(Dib.GetScanLine(y))[x] = uint8_t(x * 3 + y);
        Memory[size_t(y * MemoryRowLen + x)] = uint8_t(x ^ y);
      }
      for (int32_t x = 0; x < W; ++x) Mask.GetScanLine(y)[x] = uint8_t(x * y);
    }
  }

  void Run(TEntry e, TIEBitmap& b, int32_t W, int32_t H) {
    switch (e) {
      case TEntry::AssignImage: b.AssignImage(&Picture); break;
      case TEntry::AssignPlatformBitmap: b.Assign(&Platform); break;
      case TEntry::CopyFromTDibBitmap: b.CopyFromTDibBitmap(&Dib); break;
      case TEntry::CopyFromMemory: b.CopyFromMemory(Memory.data(), W, H, ie24RGB, ieboTOPLEFT, MemoryRowLen); break;
      case TEntry::CopyFromTIEMask: b.CopyFromTIEMask(&Mask); break;
      case TEntry::AssignRect: b.AssignRect(&Picture, TRect{10, 5, 10 + W - 1, 5 + H - 1}); break;
      case TEntry::AssignEmpty: b.Assign(&Empty); break;
      case TEntry::SaveState: b.SaveState(); break;
      case TEntry::AssignImageFromParked: b.AssignImage(&Parked); break;
      case TEntry::AssignRectFromParked: b.AssignRect(&Parked, TRect{10, 5, 10 + W - 1, 5 + H - 1}); break;
    }
  }
  void Park() { Parked.ParkFileStore(); }
};

}  // namespace

class WholeCopyShortage : public ::testing::TestWithParam<std::tuple<TEntry, TDest>> {
 protected:
  TOwnTempFolder fFolder;
};

// Refused at any allocation, the call raises and leaves the buffer as it was; granted, the buffer holds what
// the same call gives a buffer of the same kind that asked nothing (a state saved: its own picture, and the
// restore gives it back). The step after works either way.
TEST_P(WholeCopyShortage, ARefusedCopyKeepsTheOldPictureWholeAndAGrantedOneIsExact) {
  const auto [entry, kind] = GetParam();
  if (entry == TEntry::AssignEmpty && (kind == TDest::PlatformBitmap || kind == TDest::LentPlatformBitmap))
    GTEST_SKIP() << "a platform bitmap ignores an empty source";
  int64_t refusals = 0;
  for (const bool newSize : {false, true}) {
    const int32_t W = newSize ? kNewW : kW, H = newSize ? kNewH : kH;
    TEntrySources sources(W, H);
    TDestPicture d(kind, ie24RGB, true);
    ASSERT_TRUE(d.Make());
    const std::unique_ptr<TIEBitmap> again = OldCopy(kind, ie24RGB, true);
    // What the call gives when nothing is refused, made on a buffer of the same kind.
    TDestPicture reference(kind, ie24RGB, true);
    ASSERT_TRUE(reference.Make());
    sources.Run(entry, reference.B(), W, H);
    const TLook want = reference.Look();
    std::function<std::string(const TLook&)> same = [&](const TLook& now) -> std::string {
      if (now.Width != want.Width || now.Height != want.Height || now.Format != want.Format) return "another size";
      if (now.Pixels != want.Pixels) return "other pixels";
      if (now.Alpha != want.Alpha) return "another alpha channel";
      if (now.Profile != want.Profile || now.Dither != want.Dither || now.DpiX != want.DpiX) return "other values";
      return {};
    };
    if (entry == TEntry::SaveState) {
      // The buffer holds a copy of its picture, and the restore gives the picture itself back.
      same = [&](const TLook& now) -> std::string {
        const TLook& old = d.Made();
        if (d.B().SavedStateCount() != 1) return "no state saved";
        if (now.Pixels != old.Pixels || now.Alpha != old.Alpha || now.Profile != old.Profile) return "a changed picture";
        d.B().RestoreState();
        TLook back = d.Look();
        // The copy into the buffer was a change; the display values are the saved copy's (they stay with
        // the buffer through the exchanges).
        back.Modified = old.Modified;
        back.Dither = old.Dither;
        back.Contrast = old.Contrast;
        back.Offset0 = old.Offset0;
        back.OffsetsOn = old.OffsetsOn;
        back.Black = old.Black;
        back.White = old.White;
        const std::string diff = Differences(old, back);
        return diff.empty() ? diff : "the restore differs: " + diff;
      };
    }
    for (const TRefusal& r : kRefusals) {
      if (!r.Counts()) continue;
      TJudge judge = CopyJudge(d, same, *again);
      if (entry == TEntry::SaveState)
        judge = [&, judge](const std::string& Raised, bool Refused) -> std::string {
          if (!Raised.empty() && d.B().SavedStateCount() != 0) return "raised, with a state saved";
          return judge(Raised, Refused);
        };
      const std::string fault = Sweep(
          r,
          [&] {
            ASSERT_TRUE(d.Make());
            sources.Park();
          },
          [&] { sources.Run(entry, d.B(), W, H); }, judge, refusals);
      EXPECT_EQ(fault, "") << (newSize ? "new size" : "same size");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryEntryAndStorage, WholeCopyShortage,
    ::testing::Combine(::testing::Values(TEntry::AssignImage, TEntry::AssignPlatformBitmap, TEntry::CopyFromTDibBitmap,
                                         TEntry::CopyFromMemory, TEntry::CopyFromTIEMask, TEntry::AssignRect,
                                         TEntry::AssignEmpty, TEntry::SaveState, TEntry::AssignImageFromParked,
                                         TEntry::AssignRectFromParked),
                       ::testing::Values(TDest::Memory, TDest::TempFile, TDest::PlatformBitmap,
                                         TDest::LentPlatformBitmap)),
    [](const auto& info) { return EntryName(std::get<0>(info.param)) + "_" + DestName(std::get<1>(info.param)); });

// A rectangle that reaches past its source leaves the alpha channel opaque where the source has none.
TEST(AssignRectEdges, TheAlphaChannelIsOpaqueWhereTheRectangleReachesPastItsSource) {
  TIEBitmap src(10, 10, ie24RGB);
  src.Fill(0x00112233);
  src.GetAlphaChannel()->Fill(7);
  for (const TDest kind : {TDest::Memory, TDest::PlatformBitmap}) {
    TDestPicture d(kind, ie24RGB, true);
    ASSERT_TRUE(d.Make());
    d.B().AssignRect(&src, TRect(5, 5, 14, 14));
    ASSERT_EQ(d.B().Width(), 10) << DestName(kind);
    EXPECT_EQ(d.B().GetAlpha(0, 0), 7) << DestName(kind);
    EXPECT_EQ(d.B().GetAlpha(4, 4), 7) << DestName(kind);
    EXPECT_EQ(d.B().GetAlpha(5, 0), 255) << DestName(kind);
    EXPECT_EQ(d.B().GetAlpha(9, 9), 255) << DestName(kind);
  }
}
