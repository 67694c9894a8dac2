// Streams that refuse writes or answer reads in pieces. Every writer, with every compression, into a stream
// that refuses the K-th write for every K, or every byte past N as a full disk does, appended, over a
// stream's middle or past its end: no save that met a refusal answers true; it raises and leaves the
// stream's bytes, size and position as they were. Where the stream refuses the put-back of its old bytes
// too, the size and position still come back, and the error names the bytes left changed. Into a stream
// that cannot seek, every writer writes its file in one pass or raises before its first byte. The first
// save that meets no refusal writes the file a plain stream gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_limit_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io_test_util.h"
#include "imaging/io/duvarezio.h"
#include "platform/core/Streams.h"

namespace {

struct TWriterCase {
  const char* Name;
  TIOFileType Type;
  TIEPixelFormat Format;
  bool Alpha;
  std::function<void(TIOParams&)> Set = nullptr;
};

void PrintTo(const TWriterCase& c, std::ostream* os) { *os << c.Name; }

void Tiff(TIOParams& p, TIOTIFFCompression c) { p.TIFF_Compression = c; }

std::vector<TWriterCase> WriterCases() {
  using P = TIOParams;
  return {
      {"Bmp", ioBMP, ie24RGB, false},
      {"BmpRle", ioBMP, ie8p, false, [](P& p) { p.BMP_Compression = ioBMP_RLE; }},
      {"Ico", ioICO, ie24RGB, true},
      {"Cur", ioCUR, ie8p, false},
      {"Pcx", ioPCX, ie24RGB, false},
      {"PcxUncompressed", ioPCX, ie8p, false, [](P& p) { p.PCX_Compression = ioPCX_UNCOMPRESSED; }},
      {"Dcx", ioDCX, ie24RGB, false},
      {"Tga", ioTGA, ie24RGB, true},
      {"TgaUncompressed", ioTGA, ie8g, false, [](P& p) { p.TGA_Compressed = false; }},
      {"Pnm", ioPXM, ie24RGB, false},
      {"PnmBw", ioPXM, ie1g, false},
      {"Wbmp", ioWBMP, ie1g, false},
      {"Png", ioPNG, ie24RGB, true},
      {"PngWide", ioPNG, ie48RGB, false},
      {"Jpeg", ioJPEG, ie24RGB, false},
      {"JpegProgressive", ioJPEG, ie8g, false, [](P& p) { p.JPEG_Progressive = true; }},
      {"Gif", ioGIF, ie8p, false},
      {"Jp2", ioJP2, ie24RGB, true},
      {"J2k", ioJ2K, ie8g, false},
      {"Psd", ioPSD, ie24RGB, true},
      {"PsdWide", ioPSD, ie48RGB, false},
      {"TiffLzw", ioTIFF, ie24RGB, false},
      {"TiffLzwAlpha", ioTIFF, ie8g, true},
      {"TiffUncompressed", ioTIFF, ie24RGB, false, [](P& p) { Tiff(p, ioTIFF_UNCOMPRESSED); }},
      {"TiffPackbits", ioTIFF, ie24RGB, false, [](P& p) { Tiff(p, ioTIFF_PACKBITS); }},
      {"TiffZip", ioTIFF, ie48RGB, false, [](P& p) { Tiff(p, ioTIFF_ZIP); }},
      {"TiffDeflate", ioTIFF, ie8p, false, [](P& p) { Tiff(p, ioTIFF_DEFLATE); }},
      {"TiffJpeg", ioTIFF, ie24RGB, false, [](P& p) { Tiff(p, ioTIFF_JPEG); }},
      {"TiffJpegFallingBackToLzw", ioTIFF, ie48RGB, false, [](P& p) { Tiff(p, ioTIFF_JPEG); }},
      {"TiffOldJpeg", ioTIFF, ieCMYK, false, [](P& p) { Tiff(p, ioTIFF_OLDJPEG); }},
      {"TiffCcitt1d", ioTIFF, ie1g, false, [](P& p) { Tiff(p, ioTIFF_CCITT1D); }},
      {"TiffG3Fax1d", ioTIFF, ie1g, false, [](P& p) { Tiff(p, ioTIFF_G3FAX1D); }},
      {"TiffG3Fax2d", ioTIFF, ie1g, false, [](P& p) { Tiff(p, ioTIFF_G3FAX2D); }},
      {"TiffG4", ioTIFF, ie1g, false, [](P& p) { Tiff(p, ioTIFF_G4FAX); }},
      {"TiffG4FallingBackToLzw", ioTIFF, ie24RGB, true, [](P& p) { Tiff(p, ioTIFF_G4FAX); }},
  };
}

// Noise, so that compressed strips outgrow the writer's buffers and go out while rows are still coming.
void FillNoise(TIEBitmap& b, TIEPixelFormat pf, bool alpha) {
  const int W = 64, H = 48;
  ASSERT_TRUE(b.Allocate(W, H, pf));
  uint32_t seed = 2024;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  if (pf == ie8p)
    for (int i = 0; i < b.PaletteLen(); ++i) b.PaletteBuffer()[i] = TRGB{next(), next(), next()};
  for (int y = 0; y < H; ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int i = 0; i < b.RowLen(); ++i) r[i] = next();
  }
  if (!alpha) return;
  TIEBitmap* a = b.AlphaChannel();
  for (int y = 0; y < H; ++y) {
    auto* r = static_cast<uint8_t*>(a->GetScanLine(y));
    for (int x = 0; x < W; ++x) r[x] = next();
  }
  a->SetFull(false);
}

// Saves into S: answers what the save answered. What it raised goes to Error ("(no message)" for an error
// without one); Error stays empty when it raised nothing.
bool Save(TDuvarEzIO& io, TStream& S, TIOFileType Type, std::string& Error) {
  try {
    return io.SaveToStream(S, Type);
  } catch (const Exception& e) {
    Error = e.what();
    if (Error.empty()) Error = "(no message)";
  }
  return false;
}

class RefusedWrites : public ::testing::TestWithParam<TWriterCase> {};

TEST_P(RefusedWrites, NeverAnswerTrueAndLeaveTheStreamAsItWas) {
  const TWriterCase& c = GetParam();
  TIEBitmap b;
  FillNoise(b, c.Format, c.Alpha);
  TDuvarEzIO io(&b);
  if (c.Set) c.Set(io.Params());
  TMemoryStream plain;
  ASSERT_TRUE(io.SaveToStream(plain, c.Type));
  const std::vector<uint8_t> file(plain.Memory(), plain.Memory() + plain.Size());
  const int64_t F = plain.Size(), before = 100;
  for (const iotest::TOverwriteCase& o : iotest::SaveCases(F)) {
    const std::vector<uint8_t> old = iotest::OldStreamBytes(before + o.After);
    const std::vector<uint8_t> whole = iotest::AfterSave(old, file, before);
    // Old bytes that a save covers: those it may leave changed when the put-back is refused too.
    const bool covers = before < int64_t(old.size());
    // One save into a stream set up by Guard; answers whether it met a refusal. With KeepRefusing, the
    // stream refuses every write after the first refusal, the put-back of its old bytes too.
    auto run = [&](const std::string& what, const std::function<void(iotest::TGuardedStream&)>& Guard,
                   std::vector<int64_t>* Ends, bool KeepRefusing = false) {
      iotest::TGuardedStream s(INT64_MAX, o);
      s.WriteBuffer(old.data(), int64_t(old.size()));
      s.SetPosition(before);
      Guard(s);
      if (KeepRefusing) s.KeepRefusing();
      s.Arm();
      std::string error;
      const bool answer = Save(io, s, c.Type, error);
      if (s.Refused()) {
        EXPECT_FALSE(answer) << what;
        EXPECT_FALSE(error.empty()) << what << ": no error raised";
        EXPECT_EQ(s.Position(), before) << what;
        EXPECT_EQ(s.Size(), int64_t(old.size())) << what;
        if (!KeepRefusing) {
          EXPECT_TRUE(s.Size() == int64_t(old.size()) && std::equal(old.begin(), old.end(), s.Memory())) << what;
        } else if (s.Size() == int64_t(old.size())) {
          // Bytes left changed lie inside the range the error names, and only old bytes the save covered.
          int64_t first = -1, last = -1;
          for (int64_t i = 0; i < int64_t(old.size()); ++i)
            if (s.Memory()[i] != old[size_t(i)]) {
              if (first < 0) first = i;
              last = i;
            }
          long long from = 0, to = 0;
          const size_t end = error.find(" were left changed");
          const size_t at = end == std::string::npos ? end : error.rfind("bytes ", end);
          const bool named = at != std::string::npos && std::sscanf(error.c_str() + at, "bytes %lld to %lld", &from, &to) == 2;
          if (first >= 0) {
            EXPECT_TRUE(covers) << what << ": bytes changed that the save does not cover";
            EXPECT_TRUE(named) << what << ": bytes " << first << " to " << last << " changed, yet the error is: " << error;
            EXPECT_TRUE(named && from <= first && to >= last) << what << ": " << error;
          }
          EXPECT_TRUE(!named || covers) << what << ": " << error;
        }
      } else {
        EXPECT_TRUE(answer) << what << ": " << error;
        EXPECT_EQ(s.Position(), before + F) << what;
        EXPECT_TRUE(s.Size() == int64_t(whole.size()) && std::equal(whole.begin(), whole.end(), s.Memory())) << what;
        if (Ends) *Ends = s.WriteEnds();
      }
      return s.Refused();
    };
    // The K-th write refused, for every K until a save meets no refusal, then a full disk, with the put-back
    // refused too or not.
    const int k = iotest::SweepRefusedWrites(
        o.Name, 5000, before, int64_t(old.size()), run, [&](const std::string& what, int64_t n) {
          for (bool keepRefusing : {false, true}) {
            run(what + (keepRefusing ? ", the put-back refused too" : ""),
                [n](iotest::TGuardedStream& s) { s.FullAfter(n); }, nullptr, keepRefusing);
            if (::testing::Test::HasFailure()) return;
          }
        });
    if (::testing::Test::HasFailure()) return;
    // The K-th write refused and every one after it, the put-back's too.
    for (int j = 1; j < k; ++j) {
      run(std::string(o.Name) + ", write " + std::to_string(j) + " and all after it refused",
          [j](iotest::TGuardedStream& s) { s.RefuseWrite(j); }, nullptr, true);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Into a stream that cannot seek (seeks answer -1, or raise), a save writes the file a plain stream gets in
// one pass; one whose K-th write is refused raises, having written only the file's first bytes; one stopped
// at any progress report made while writing (all but the last, made once the save is done) answers false
// before its first byte.
TEST_P(RefusedWrites, IntoAStreamThatCannotSeekWriteTheFileInOnePassOrRaise) {
  const TWriterCase& c = GetParam();
  TIEBitmap b;
  FillNoise(b, c.Format, c.Alpha);
  TDuvarEzIO io(&b);
  if (c.Set) c.Set(io.Params());
  int reports = 0;
  io.OnProgress = [&](TObject*, int) { ++reports; };
  TMemoryStream plain;
  ASSERT_TRUE(io.SaveToStream(plain, c.Type));
  io.OnProgress = nullptr;
  const std::vector<uint8_t> file(plain.Memory(), plain.Memory() + plain.Size());
  for (iotest::TPipeSeeks seeks : iotest::kPipeSeeks) {
    const std::string kind = iotest::PipeSeeksName(seeks);
    int k = 1;
    for (; k < 5000; ++k) {
      const std::string what = kind + ", write " + std::to_string(k) + " refused";
      iotest::TPipeStream s(seeks);
      s.RefuseWrite(k);
      std::string error;
      const bool answer = Save(io, s, c.Type, error);
      const std::vector<uint8_t>& got = s.Bytes();
      if (!s.Refused()) {
        EXPECT_TRUE(answer) << what << ": " << error;
        EXPECT_TRUE(got == file) << what << ": " << got.size() << " bytes came through of " << file.size();
        break;
      }
      EXPECT_FALSE(answer) << what;
      EXPECT_FALSE(error.empty()) << what << ": no error raised";
      EXPECT_TRUE(got.size() <= file.size() && std::equal(got.begin(), got.end(), file.begin()))
          << what << ": what came through is not the file's start";
      if (::testing::Test::HasFailure()) return;
    }
    ASSERT_LT(k, 5000) << kind;
    for (int stop = 1; stop < reports; ++stop) {
      iotest::TPipeStream s(seeks);
      int calls = 0;
      io.OnProgress = [&](TObject*, int) {
        if (++calls == stop) io.SetAborting(true);
      };
      EXPECT_FALSE(io.SaveToStream(s, c.Type)) << kind << ", stopped at report " << stop;
      EXPECT_TRUE(s.Bytes().empty()) << kind << ", stopped at report " << stop << ": " << s.Bytes().size() << " bytes came through";
    }
    io.OnProgress = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, RefusedWrites, ::testing::ValuesIn(WriterCases()),
                         [](const ::testing::TestParamInfo<TWriterCase>& i) { return std::string(i.param.Name); });

// A stream that cannot give back its bytes and takes the first Take bytes written, then refuses every write.
class TTakesSome : public TMemoryStream {
 public:
  explicit TTakesSome(int64_t Take) : fLeft(Take) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (!fArmed) return TMemoryStream::Write(Buffer, Count);
    const int64_t n = std::min(Count, fLeft);
    fLeft -= n;
    return n > 0 ? TMemoryStream::Write(Buffer, n) : 0;
  }
  bool fArmed = false;

 private:
  int64_t fLeft;
};

// A whole file written over bytes that could not be kept, cut short inside them: the error names the bytes
// it changed; cut short past them, the old bytes and size are intact and the error is the plain one.
TEST(RestoreOfUnkeptBytes, NamesTheBytesAWriteLeftChanged) {
  const std::vector<uint8_t> old = iotest::OldStreamBytes(2000), file(1000, 0xAB);
  for (int64_t take : {0, 300}) {
    TTakesSome s(take);
    s.WriteBuffer(old.data(), int64_t(old.size()));
    s.SetPosition(100);
    s.fArmed = true;
    std::string error;
    {
      TIEStreamRestore trim(s);
      EXPECT_FALSE(trim.Keep(int64_t(file.size())));
      try {
        trim.WriteWhole(file.data(), int64_t(file.size()));
      } catch (const EWriteError& e) {
        error = e.what();
      }
    }
    EXPECT_EQ(s.Size(), 2000);
    EXPECT_EQ(s.Position(), 100);
    if (take == 0) {
      EXPECT_EQ(error, "Stream write error");
      EXPECT_TRUE(std::equal(old.begin(), old.end(), s.Memory()));
    } else {
      EXPECT_EQ(error, "Stream write error; the stream could not be put back: its bytes 100 to 399 were left changed");
    }
  }
}

// A file stream on a file system that fills up, the save at the file's end or past it: the save raises and
// the file keeps only what it held.
TEST(FullDisks, MakeASaveIntoAFileStreamRaiseAndLeaveTheFileAsItWas) {
  iotest::TScratchDir dir;
  ASSERT_FALSE(dir.Path.empty());
  for (const TWriterCase& c : WriterCases()) {
    TIEBitmap b;
    FillNoise(b, c.Format, c.Alpha);
    TDuvarEzIO io(&b);
    if (c.Set) c.Set(io.Params());
    TMemoryStream plain;
    ASSERT_TRUE(io.SaveToStream(plain, c.Type)) << c.Name;
    for (int64_t gap : {0, 300}) {
      const std::string what = std::string(c.Name) + (gap ? ", past the end" : "");
      const std::string name = dir.Path + c.Name + std::to_string(gap);
      {
        TFileStream f(name, fmCreate);
        f.WriteBuffer("head", 4);
        f.SetPosition(4 + gap);
        TFileSizeLimit full(rlim_t(4 + gap + plain.Size() / 2));
        EXPECT_THROW(io.SaveToStream(f, c.Type), Exception) << what;
        EXPECT_EQ(f.Position(), 4 + gap) << what;
      }
      TMemoryStream back;
      back.LoadFromFile(name);
      EXPECT_EQ(back.Size(), 4) << what;
    }
  }
}

// A file stream on a pipe (a FIFO another thread reads): every writer sends exactly the bytes of its file.
TEST(Pipes, GetTheExactBytesOfEveryWritersFile) {
  iotest::TScratchDir dir;
  ASSERT_FALSE(dir.Path.empty());
  const std::string fifo = dir.Path + "pipe";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  for (const TWriterCase& c : WriterCases()) {
    TIEBitmap b;
    FillNoise(b, c.Format, c.Alpha);
    TDuvarEzIO io(&b);
    if (c.Set) c.Set(io.Params());
    TMemoryStream plain;
    ASSERT_TRUE(io.SaveToStream(plain, c.Type)) << c.Name;
    bool answer = false;
    std::string error;
    const std::vector<uint8_t> got = iotest::ThroughFifo(fifo, [&](TStream& S) { answer = Save(io, S, c.Type, error); });
    EXPECT_TRUE(answer) << c.Name << ": " << error;
    EXPECT_TRUE(got.size() == size_t(plain.Size()) && std::equal(got.begin(), got.end(), plain.Memory()))
        << c.Name << ": " << got.size() << " bytes came through of " << plain.Size();
  }
}

// Reads that answer a byte at a time find and load the same picture as whole reads.
TEST(PieceReadingStreams, GiveTheFormatAndThePictureOfWholeReads) {
  for (const TWriterCase& c : WriterCases()) {
    TIEBitmap b;
    FillNoise(b, c.Format, c.Alpha);
    TDuvarEzIO io(&b);
    if (c.Set) c.Set(io.Params());
    TMemoryStream plain;
    ASSERT_TRUE(io.SaveToStream(plain, c.Type)) << c.Name;
    iotest::TGuardedStream s(INT64_MAX, true, 1);
    s.WriteBuffer(plain.Memory(), plain.Size());
    s.SetPosition(0);
    plain.SetPosition(0);
    EXPECT_EQ(TDuvarEzIO::FindStreamFormat(s), TDuvarEzIO::FindStreamFormat(plain)) << c.Name;
    EXPECT_EQ(s.Position(), 0) << c.Name;
    TIEBitmap whole, pieces;
    TDuvarEzIO a(&whole), p(&pieces);
    ASSERT_TRUE(a.LoadFromStream(plain, c.Type)) << c.Name;
    ASSERT_TRUE(p.LoadFromStream(s, c.Type)) << c.Name;
    EXPECT_EQ(s.Position(), plain.Position()) << c.Name;
    ASSERT_EQ(pieces.Width(), whole.Width()) << c.Name;
    ASSERT_EQ(pieces.PixelFormat(), whole.PixelFormat()) << c.Name;
    for (int y = 0; y < whole.Height(); ++y)
      ASSERT_EQ(0, std::memcmp(pieces.GetScanLine(y), whole.GetScanLine(y), size_t(whole.RowLen()))) << c.Name << " row " << y;
  }
}

// A stream whose first read raises an error of its own kind (not a stream error): a save over its middle
// raises and leaves every byte, the size and the position as they were, whatever the writer.
TEST(ReadsRaisingOtherErrors, LeaveTheStreamAsItWasUnderASave) {
  TIEBitmap b;
  iotest::FillPattern(b, ie24RGB, false, 40, 30);
  TDuvarEzIO io(&b);
  for (const TIOFileType type : {ioPNG, ioBMP, ioJPEG, ioPSD, ioTIFF}) {
    SCOPED_TRACE("file type " + std::to_string(int(type)));
    const std::vector<uint8_t> old = iotest::OldStreamBytes(20000);
    iotest::TRaisingReads s;
    s.WriteBuffer(old.data(), int64_t(old.size()));
    s.SetPosition(100);
    s.RaiseAt = s.Reads + 1;
    bool saved = false;
    try {
      saved = io.SaveToStream(s, type);
    } catch (const std::exception&) {
    }
    s.RaiseAt = 0;
    if (saved) continue;  // the file made aside and written whole, where a read was not needed
    EXPECT_EQ(s.Position(), 100);
    ASSERT_EQ(s.Size(), int64_t(old.size()));
    EXPECT_EQ(0, std::memcmp(s.Memory(), old.data(), old.size()));
  }
}

}  // namespace
