// PSD files saved from a view's current layer: the same bytes as ever, into a stream (at any position) or
// a file, at one worker or several, with vector kernels or without, read back with the pixels and transparency saved; a save that fails
// leaves the stream or the file that was there as it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_limit_util.h"
#include "imaging/bitmap_test_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/digest_test_util.h"
#include "imaging/io_test_util.h"
#include "imaging/io/duvarezio.h"
#include "imaging/io/iocodecs.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"
#include "platform/core/Streams.h"

using ietest::Fnv;

namespace {

// An own temporary folder, removed with what it holds.
struct TTempDir {
  std::string Path;
  TTempDir() {
    char tmpl[] = "/tmp/ie_psd_XXXXXX";
    if (const char* p = mkdtemp(tmpl)) Path = std::string(p) + "/";
  }
  ~TTempDir() {
    std::error_code e;
    if (!Path.empty()) std::filesystem::remove_all(Path, e);
  }
};

// Sets the workers of threaded passes for one test (small pictures included) and puts them back.
class TWorkersScope {
 public:
  explicit TWorkersScope(int32_t n)
      : fKeep(IEGlobalSettings().ImageProcMaxThreads()), fKeepMin(IEGlobalSettings().ImageProcThreadsMinSize) {
    IEGlobalSettings().SetImageProcMaxThreads(n);
    IEGlobalSettings().ImageProcThreadsMinSize = 0;
  }
  ~TWorkersScope() {
    IEGlobalSettings().SetImageProcMaxThreads(fKeep);
    IEGlobalSettings().ImageProcThreadsMinSize = fKeepMin;
  }

 private:
  int32_t fKeep;
  int64_t fKeepMin;
};

// Rows of runs and literals of every length around the 128-byte limit of a packed record: each piece is a
// repeated byte or distinct bytes, 1 to 300 long, so rows end inside runs, inside literals and on pairs.
void FillRuns(uint8_t* d, size_t n, uint32_t& seed) {
  auto rnd = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  size_t i = 0;
  while (i < n) {
    const uint32_t r = rnd();
    const size_t len = std::min<size_t>(n - i, 1 + r % 300);
    const bool run = (r >> 9) & 1;
    const uint8_t v = uint8_t(rnd());
    for (size_t k = 0; k < len; ++k) d[i + k] = run ? v : uint8_t(v + k * 37 + (k & 1));
    i += len;
  }
}

// Fills an allocated picture.
void FillPixels(TIEBitmap& b, bool alpha, uint32_t seed) {
  const int W = b.Width(), H = b.Height();
  const TIEPixelFormat pf = b.PixelFormat();
  for (int y = 0; y < H; ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    if (pf == ie32f) {
      for (int x = 0; x < W; ++x) {
        seed = seed * 1103515245u + 12345u;
        const float v = ((x / 5) & 1) ? float((seed >> 16) & 1023) / 1023.0f : float(x) / float(W);
        std::memcpy(r + 4 * x, &v, 4);
      }
    } else {
      FillRuns(r, size_t(b.RowLen()), seed);
    }
  }
  if (pf == ie8p && b.PaletteBuffer())
    for (int i = 0; i < b.PaletteLen(); ++i) b.PaletteBuffer()[i] = TRGB{uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7)};
  if (!alpha) return;
  TIEBitmap* a = b.AlphaChannel();
  for (int y = 0; y < H; ++y) FillRuns(static_cast<uint8_t*>(a->GetScanLine(y)), size_t(W), seed);
  a->SetFull(false);
}

void Fill(TIEBitmap& b, TIEPixelFormat pf, bool alpha, int W, int H, uint32_t seed) {
  b.Allocate(W, H, pf);
  FillPixels(b, alpha, seed);
}

struct TPsdCase {
  const char* Name;
  TIEPixelFormat Format;
  bool Alpha;
  int W, H;
  int Layers;      // layers of the view; the last is the current one, saved
  int PosX, PosY;  // the saved layer's place (negative: partly off the canvas)
  bool Meta;       // profile, XMP and IPTC records in the parameters
  int64_t Size;
  uint64_t Hash;
};

// The view: a 40 x 30 picture as layer 0, more layers above; the saved one is made last.
void MakeView(TDuvarEzView& v, const TPsdCase& c) {
  v.SetLegacyBitmap(false);
  TIEBitmap* b0 = v.Layers(0)->GetBitmap();
  if (c.Layers == 1) {
    Fill(*b0, c.Format, c.Alpha, c.W, c.H, 7);
    v.Update();
    return;
  }
  Fill(*b0, ie24RGB, false, 40, 30, 3);
  for (int i = 1; i < c.Layers; ++i) {
    TIEBitmap l;
    const bool last = i == c.Layers - 1;
    if (last)
      Fill(l, c.Format, c.Alpha, c.W, c.H, 7);
    else
      Fill(l, ie24RGB, true, 17, 9, 11);
    const int32_t k = v.LayersAddEx(ielkImage, last ? c.PosX : 2, last ? c.PosY : 3, l.Width(), l.Height(), &l,
                                    true, false, false, false);
    v.SetLayersCurrent(k);
  }
  v.Update();
}

void SetMeta(TIOParams& p) {
  p.DpiX = 300;
  p.DpiY = 72;
  p.ICC_Profile.assign(131, 0x5A);
  p.XMP_Data.assign(77, 'x');
  // Two IPTC records, one of an odd length.
  const uint8_t iptc[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0,
                          '8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 2, 9, 8};
  p.IPTC_Data.assign(iptc, iptc + sizeof iptc);
}

std::vector<uint8_t> SaveToStream(TDuvarEzView& v, const TPsdCase& c) {
  TDuvarEzIO* io = v.IO();
  if (c.Meta) SetMeta(io->Params());
  TMemoryStream m;
  m.WriteBuffer("head", 4);
  EXPECT_TRUE(io->SaveToStream(m, ioPSD));
  EXPECT_EQ(m.Position(), m.Size());
  return std::vector<uint8_t>(m.Memory() + 4, m.Memory() + m.Size());
}

class PsdBytes : public ::testing::TestWithParam<TPsdCase> {};

TEST_P(PsdBytes, AreTheSameAtEveryWorkerCountInAStreamAndAFile) {
  const TPsdCase& c = GetParam();
  TDuvarEzView v;
  MakeView(v, c);
  TIEBitmap* saved = v.IO()->GetIEBitmap();
  ASSERT_EQ(saved->Width(), c.W);
  std::vector<uint8_t> one;
  {
    TWorkersScope w(1);
    one = SaveToStream(v, c);
  }
  EXPECT_EQ(int64_t(one.size()), c.Size);
  EXPECT_EQ(Fnv(one.data(), one.size()), c.Hash) << std::hex << "0x" << Fnv(one.data(), one.size()) << "ull";
  for (int n : {2, 3, 8}) {
    TWorkersScope w(n);
    EXPECT_EQ(SaveToStream(v, c), one) << n << " workers";
  }
  {
    TIEVectorLevelScope plain(0);
    EXPECT_EQ(SaveToStream(v, c), one) << "plain loops";
  }
  TTempDir dir;
  ASSERT_FALSE(dir.Path.empty());
  const std::string name = dir.Path + "saved.psd";
  ASSERT_TRUE(v.IO()->SaveToFile(name));
  TMemoryStream f;
  f.LoadFromFile(name);
  ASSERT_EQ(std::vector<uint8_t>(f.Memory(), f.Memory() + f.Size()), one);

  // Read back: the layer's pixels (as the file stores its format) and transparency.
  TIEBitmap back;
  TDuvarEzIO in(&back);
  in.SetNativePixelFormat(true);
  ASSERT_TRUE(in.LoadFromFile(name));
  ASSERT_EQ(back.Width(), c.W);
  ASSERT_EQ(back.Height(), c.H);
  ASSERT_EQ(back.HasAlphaChannel(), c.Alpha);
  if (c.Format == ie8g || c.Format == ie16g || c.Format == ie24RGB || c.Format == ie48RGB) {
    ASSERT_EQ(back.PixelFormat(), c.Format);
    const size_t len = IEPackedRowLen(c.W, c.Format);
    for (int y = 0; y < c.H; ++y) ASSERT_EQ(0, std::memcmp(back.GetScanLine(y), saved->GetScanLine(y), len)) << y;
  }
  if (c.Alpha) {
    for (int y = 0; y < c.H; ++y)
      ASSERT_EQ(0, std::memcmp(back.AlphaChannel()->GetScanLine(y), saved->AlphaChannel()->GetScanLine(y), size_t(c.W))) << y;
  }
}

std::string CaseName(const ::testing::TestParamInfo<TPsdCase>& i) { return i.param.Name; }

INSTANTIATE_TEST_SUITE_P(
    Views, PsdBytes,
    ::testing::Values(TPsdCase{"Rgb24AlphaOffCanvas", ie24RGB, true, 37, 23, 2, -5, -3, false, 3388, 0x03c9fd9e7605ca9bull},
                      TPsdCase{"Rgb24OneLayer", ie24RGB, false, 37, 23, 1, 0, 0, false, 2428, 0x4d7dc303ffe52110ull},
                      TPsdCase{"Rgb24AlphaOnePixel", ie24RGB, true, 1, 1, 2, 39, 29, false, 192, 0x09cc806ac7e947f4ull},
                      TPsdCase{"Rgb24OnePixelOneLayer", ie24RGB, false, 1, 1, 1, 0, 0, false, 188, 0xe15a2471e0cc10a7ull},
                      TPsdCase{"Rgb24AlphaWide", ie24RGB, true, 1001, 70, 1, 0, 0, false, 290951, 0xf2fc6f14c699f446ull},
                      TPsdCase{"Rgb24AlphaThreeLayersMeta", ie24RGB, true, 129, 41, 3, 10, 20, true, 25761, 0x74ef866ab1916dc6ull},
                      TPsdCase{"Rgb24OneRow", ie24RGB, false, 300, 1, 2, 0, 0, false, 852, 0xc8fad00eb1ea7288ull},
                      TPsdCase{"Rgb24OneColumn", ie24RGB, true, 1, 300, 2, 0, 0, false, 9760, 0x042bd8e678daf748ull},
                      TPsdCase{"Grey8Alpha", ie8g, true, 37, 23, 2, 3, 4, false, 1664, 0x256986eb528c4fc3ull},
                      TPsdCase{"Grey8Wide", ie8g, false, 1001, 70, 1, 0, 0, true, 76154, 0x472ccb3a94b70a36ull},
                      TPsdCase{"Grey16Alpha", ie16g, true, 37, 23, 2, 0, 0, false, 3040, 0x77535af685fbab2eull},
                      TPsdCase{"Grey16", ie16g, false, 129, 5, 1, 0, 0, false, 1371, 0x727af86f8a029126ull},
                      TPsdCase{"Rgb48Alpha", ie48RGB, true, 37, 23, 2, -36, 0, false, 5659, 0xbe16359290d36140ull},
                      TPsdCase{"Rgb48OnePixel", ie48RGB, false, 1, 1, 1, 0, 0, false, 195, 0x3a6dd058e3820d29ull},
                      TPsdCase{"Bw1", ie1g, false, 37, 23, 1, 0, 0, false, 1951, 0xc6d77e0cdb3b56d1ull},
                      TPsdCase{"Bw1AlphaWide", ie1g, true, 1001, 70, 2, 0, 0, false, 200627, 0x6dd7bd756070bd01ull},
                      TPsdCase{"Palette8Alpha", ie8p, true, 37, 23, 2, 0, 0, false, 2768, 0x9ee6c0edac67c768ull},
                      TPsdCase{"Cmyk", ieCMYK, false, 37, 23, 1, 0, 0, false, 2563, 0x57b1d66db42949cbull},
                      TPsdCase{"Float32", ie32f, false, 37, 23, 1, 0, 0, false, 5779, 0x2e1ddb6f1e1a83edull},
                      TPsdCase{"LabAlpha", ieCIELab, true, 37, 23, 2, 0, 0, false, 3408, 0xd1924ae310d99701ull},
                      TPsdCase{"Grey8AlphaTall", ie8g, true, 4100, 1100, 1, 0, 0, false, 9306516, 0x89bb79d19de553fbull}),
    CaseName);

// PackBits written down plainly, a byte at a time: a run of 2 to 128 equal bytes is (257 - n, byte), else a
// literal of up to 128 bytes that ends where two equal bytes begin.
std::vector<uint8_t> PlainPackBits(const uint8_t* s, size_t n) {
  std::vector<uint8_t> o;
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && s[i + run] == s[i]) ++run;
    if (run >= 2) {
      o.push_back(uint8_t(257 - run));
      o.push_back(s[i]);
      i += run;
      continue;
    }
    size_t lit = 1;
    while (i + lit < n && lit < 128 && !(i + lit + 1 < n && s[i + lit] == s[i + lit + 1])) ++lit;
    o.push_back(uint8_t(lit - 1));
    o.insert(o.end(), s + i, s + i + lit);
    i += lit;
  }
  return o;
}

// Rows around every limit of the packer: widths about the 8-byte step and the 128-byte record, equal pairs
// and runs at and beside those places, at the row's start and end.
std::vector<std::vector<uint8_t>> EdgeRows(size_t W) {
  std::vector<std::vector<uint8_t>> rows;
  auto distinct = [W] {
    std::vector<uint8_t> r(W);
    for (size_t x = 0; x < W; ++x) r[x] = uint8_t(x * 37 + 1);
    return r;
  };
  rows.push_back(std::vector<uint8_t>(W, 200));
  rows.push_back(distinct());
  for (size_t p : {size_t(0), size_t(1), size_t(6), size_t(7), size_t(8), size_t(9), size_t(15), size_t(16), size_t(126),
                   size_t(127), size_t(128), size_t(129), W - 2, W - 3}) {
    auto r = distinct();
    if (p < W && p + 1 < W) r[p + 1] = r[p];
    rows.push_back(r);
  }
  for (size_t len : {2, 3, 8, 9, 127, 128, 129, 130, 256, 257}) {
    for (bool atEnd : {false, true}) {
      auto r = distinct();
      const size_t from = atEnd && len < W ? W - len : 0;
      for (size_t k = from; k < std::min(W, from + len); ++k) r[k] = 77;
      rows.push_back(r);
    }
  }
  uint32_t seed = uint32_t(W);
  for (int k = 0; k < 4; ++k) {
    std::vector<uint8_t> r(W);
    for (auto& v : r) {
      seed = seed * 1103515245u + 12345u;
      v = k < 2 ? uint8_t((seed >> 16) & 1) : uint8_t(seed >> 16);  // many short runs, then noise
    }
    rows.push_back(r);
  }
  return rows;
}

TEST(PsdRows, ArePackedAsTheRecordsWrittenDownPlainly) {
  for (size_t W : {1, 2, 3, 7, 8, 9, 15, 16, 17, 127, 128, 129, 130, 255, 256, 257, 300, 1031}) {
    const auto rows = EdgeRows(W);
    TIEDecodedImage img;
    img.Allocate(int32_t(W), int32_t(rows.size()), ie8g, "test");
    for (size_t y = 0; y < rows.size(); ++y) std::memcpy(img.Row(int32_t(y)), rows[y].data(), W);
    // The merged composite ends the file: the compression field, the row table, the rows.
    std::vector<uint8_t> tail = {0, 1}, body;
    for (const auto& r : rows) {
      const std::vector<uint8_t> p = PlainPackBits(r.data(), W);
      tail.push_back(uint8_t(p.size() >> 8));
      tail.push_back(uint8_t(p.size()));
      body.insert(body.end(), p.begin(), p.end());
    }
    tail.insert(tail.end(), body.begin(), body.end());
    for (int workers : {1, 3}) {
      TIEImageRows src = IERowsOf(img);
      src.Workers = workers;
      std::vector<uint8_t> f;
      TIEIOProgress prog;
      IEWritePSD(f, src, TIOParams(), prog);
      ASSERT_GE(f.size(), tail.size());
      EXPECT_TRUE(std::equal(tail.begin(), tail.end(), f.end() - std::ptrdiff_t(tail.size()))) << W << " " << workers;
    }
  }
}

// A memory stream that refuses every write beyond a byte budget.
class TShortStream : public TMemoryStream {
 public:
  explicit TShortStream(int64_t Budget) : fBudget(Budget) {}
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (Position() + Count > fBudget) return 0;
    return TMemoryStream::Write(Buffer, Count);
  }

 private:
  int64_t fBudget;
};

const TPsdCase kTall{"Tall", ie24RGB, true, 301, 517, 2, 0, 0, false, 0, 0};

// Pictures in every storage give the same bytes (rows kept in a temporary file or a platform bitmap are
// read by one thread).
TEST(PsdStream, EveryStorageGivesTheSameBytes) {
  TWorkersScope w(8);
  std::vector<uint8_t> first;
  for (TStorageKind kind : {TStorageKind::MemoryBlock, TStorageKind::Fragments, TStorageKind::TempFile,
                            TStorageKind::PlatformBitmap}) {
    TIEBitmap b;
    ASSERT_TRUE(AllocateIn(b, kind, 301, 517, ie24RGB)) << StorageName(kind);
    FillPixels(b, true, 5);
    TDuvarEzIO io(&b);
    TMemoryStream m;
    ASSERT_TRUE(io.SaveToStream(m, ioPSD));
    std::vector<uint8_t> bytes(m.Memory(), m.Memory() + m.Size());
    if (first.empty())
      first = bytes;
    else
      EXPECT_EQ(bytes, first) << StorageName(kind);
  }
}

TEST(PsdStream, AFailedWriteLeavesTheStreamAsItWas) {
  TDuvarEzView v;
  MakeView(v, kTall);
  for (int64_t budget : {10, 2000, 200000}) {
    TShortStream s(budget);
    s.WriteBuffer("head", 4);
    EXPECT_THROW(v.IO()->SaveToStream(s, ioPSD), EStreamError) << budget;
    EXPECT_EQ(s.Size(), 4) << budget;
    EXPECT_EQ(s.Position(), 4) << budget;
    EXPECT_EQ(0, std::memcmp(s.Memory(), "head", 4));
  }
}

TEST(PsdStream, AnAbortedSaveLeavesTheStreamAndTheFileAsTheyWere) {
  TDuvarEzView v;
  MakeView(v, kTall);
  TDuvarEzIO* io = v.IO();
  TTempDir dir;
  ASSERT_FALSE(dir.Path.empty());
  const std::string name = dir.Path + "kept.psd";
  {
    TMemoryStream old;
    old.WriteBuffer("previous", 8);
    old.SaveToFile(name);
  }
  // Aborted at each report in turn.
  for (int stop = 1; stop <= 3; ++stop) {
    int calls = 0;
    io->OnProgress = [&](TObject*, int) {
      if (++calls == stop) io->SetAborting(true);
    };
    TMemoryStream m;
    m.WriteBuffer("head", 4);
    EXPECT_FALSE(io->SaveToStream(m, ioPSD)) << stop;
    EXPECT_TRUE(io->Aborting());
    EXPECT_EQ(m.Size(), 4) << stop;
    EXPECT_EQ(m.Position(), 4) << stop;
    calls = 0;
    EXPECT_FALSE(io->SaveToFile(name)) << stop;
    TMemoryStream f;
    f.LoadFromFile(name);
    ASSERT_EQ(f.Size(), 8) << stop;
    EXPECT_EQ(0, std::memcmp(f.Memory(), "previous", 8));
  }
  io->OnProgress = nullptr;
}

// Saves written over the middle of a stream that holds other bytes: a stopped or failed one leaves every
// byte, the size and the position as they were; a whole one leaves the bytes before and after the file.
TEST(PsdStream, ASaveOverAStreamsMiddleKeepsItsBytesUnlessItEndsWhole) {
  TDuvarEzView v;
  MakeView(v, kTall);
  TDuvarEzIO* io = v.IO();
  TMemoryStream plain;
  ASSERT_TRUE(io->SaveToStream(plain, ioPSD));
  const std::vector<uint8_t> file(plain.Memory(), plain.Memory() + plain.Size());
  const int64_t F = plain.Size(), before = 100;
  for (const iotest::TOverwriteCase& c : iotest::OverwriteCases(F)) {
    const std::vector<uint8_t> old = iotest::OldStreamBytes(before + c.After);
    // Stopped at each report in turn (0: not stopped), then failing writes at a budget inside the file.
    for (int stop = 0; stop <= 4; ++stop) {
      iotest::TGuardedStream s(stop == 4 ? F / 2 : INT64_MAX, c);
      s.WriteBuffer(old.data(), int64_t(old.size()));
      s.SetPosition(before);
      s.Arm();
      int calls = 0;
      io->OnProgress = [&](TObject*, int) {
        if (++calls == stop && stop < 4) io->SetAborting(true);
      };
      std::vector<uint8_t> expected = old;
      if (stop == 0) {
        EXPECT_TRUE(io->SaveToStream(s, ioPSD)) << c.Name;
        expected.resize(std::max(old.size(), size_t(before + F)));
        std::copy(file.begin(), file.end(), expected.begin() + before);
        EXPECT_EQ(s.Position(), before + F) << c.Name;
      } else {
        if (stop == 4)
          EXPECT_THROW(io->SaveToStream(s, ioPSD), EStreamError) << c.Name;
        else
          EXPECT_FALSE(io->SaveToStream(s, ioPSD)) << c.Name << " " << stop;
        EXPECT_EQ(s.Position(), before) << c.Name << " " << stop;
      }
      ASSERT_EQ(s.Size(), int64_t(expected.size())) << c.Name << " " << stop;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), s.Memory())) << c.Name << " " << stop;
    }
  }
  io->OnProgress = nullptr;
}

TEST(PsdStream, AFullDiskLeavesTheFileThatWasThere) {
  TDuvarEzView v;
  MakeView(v, kTall);
  TTempDir dir;
  ASSERT_FALSE(dir.Path.empty());
  const std::string name = dir.Path + "kept.psd";
  {
    TMemoryStream old;
    old.WriteBuffer("previous", 8);
    old.SaveToFile(name);
  }
  {
    TFileSizeLimit full(100000);
    EXPECT_THROW(v.IO()->SaveToFile(name), EIEException);
  }
  TMemoryStream f;
  f.LoadFromFile(name);
  ASSERT_EQ(f.Size(), 8);
  EXPECT_EQ(0, std::memcmp(f.Memory(), "previous", 8));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path), std::filesystem::directory_iterator()), 1);
}

}  // namespace
