// TIFF files written straight into the output stream: the same bytes as ever, whatever the stream, and a
// failed write leaves the stream as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/digest_test_util.h"
#include "imaging/io_test_util.h"
#include "imaging/io/duvarezio.h"
#include "platform/core/Streams.h"
#include "platform/system/System.h"

using ietest::Fnv;
using iotest::FillPattern;

namespace {

// Gives CaseName the format part of a test name. Formats without a case of their own share
// "Other", so two such formats with the same alpha and compression would get the same name within
// one suite, and gtest refuses duplicate names. Add a case here when a table gains a new format.
const char* FormatName(TIEPixelFormat pf) {
  switch (pf) {
    case ie1g: return "Bw1";
    case ie8p: return "Palette8";
    case ie8g: return "Grey8";
    case ie16g: return "Grey16";
    case ie24RGB: return "Rgb24";
    case ie32f: return "Float32";
    case ieCMYK: return "Cmyk";
    case ie48RGB: return "Rgb48";
    case ieCIELab: return "Lab";
    case ie32RGB: return "Rgb32";
    default: return "Other";
  }
}

// One picture and the exact output expected for it. Size and Hash cover the whole stream, so they
// mean different things in the two suites: TiffBytes counts the four bytes it writes ahead of the
// file, while TiffStrips starts with an empty stream and counts the file alone. A row cannot be
// moved from one table to the other unchanged.
struct TTiffCase {
  TIEPixelFormat Format;
  bool Alpha;
  TIOTIFFCompression Compression;
  int64_t Size;  // with the 4-byte prefix
  uint64_t Hash;
};

class TiffBytes : public ::testing::TestWithParam<TTiffCase> {};

// Saves one picture twice, after a prefix in memory and then to a file of its own, and compares
// the two. They can match only if the offsets stored in the TIFF count from where the file begins
// and not from the start of the stream.
TEST_P(TiffBytes, AreTheSameInAMemoryStreamAFileAndAByteBlock) {
  const TTiffCase& c = GetParam();
  TIEBitmap b;
  FillPattern(b, c.Format, c.Alpha);
  TDuvarEzIO io(&b);
  io.Params().TIFF_Compression = c.Compression;
  TMemoryStream m;
  // Puts the file at offset 4, so that a writer assuming it starts at position 0 would be caught.
  // These bytes also go into the hash, so changing the value changes every Hash of the Formats
  // table of this suite.
  m.WriteValue<uint32_t>(0xDEADBEEF);
  ASSERT_TRUE(io.SaveToStream(m, ioTIFF));
  EXPECT_EQ(m.Position(), m.Size());
  // Fatal on a mismatch, because the memcmp at the end relies on this size to stay inside the
  // buffer.
  ASSERT_EQ(m.Size(), c.Size);
  EXPECT_EQ(Fnv(m.Memory(), size_t(m.Size())), c.Hash);

  const std::string name = GetTempFolder() + "tiffstream-" + RandomHex8() + ".tif";
  ASSERT_TRUE(io.SaveToFile(name, ioTIFF));
  TMemoryStream f;
  f.LoadFromFile(name);
  // Removed as soon as it is read back, before the comparisons, so that a mismatch leaves no file
  // behind in the temporary folder.
  std::remove(name.c_str());
  // Less the four bytes of the prefix, which the file on disk does not have: 2780 in the table
  // means a file of 2776 bytes.
  ASSERT_EQ(f.Size(), c.Size - 4);
  EXPECT_EQ(0, std::memcmp(f.Memory(), m.Memory() + 4, size_t(f.Size())));
}

// Builds names such as "Rgb24AlphaLzw". Any compression other than LZW is called "Uncompressed",
// so a row with a third compression needs a new branch here, or it is mislabelled and may clash
// with the uncompressed row of its format.
std::string CaseName(const ::testing::TestParamInfo<TTiffCase>& i) {
  return std::string(FormatName(i.param.Format)) + (i.param.Alpha ? "Alpha" : "") +
         (i.param.Compression == ioTIFF_LZW ? "Lzw" : "Uncompressed");
}

// The hashes depend on the pixels FillPattern draws as well as on the writer, so a change to the
// pattern alters them too. LZW does not have to be smaller: grey with alpha takes 2442 bytes
// against 1928 uncompressed.
INSTANTIATE_TEST_SUITE_P(Formats, TiffBytes,
                         ::testing::Values(TTiffCase{ie24RGB, false, ioTIFF_UNCOMPRESSED, 2780, 0x98225f2ea0f58764ull},
                                           TTiffCase{ie24RGB, false, ioTIFF_LZW, 1976, 0x61de5da8d99df16full},
                                           TTiffCase{ie24RGB, true, ioTIFF_UNCOMPRESSED, 3646, 0x94fe00103b5b3acfull},
                                           TTiffCase{ie24RGB, true, ioTIFF_LZW, 3216, 0x7af4fd8534af7f6eull},
                                           TTiffCase{ie8g, false, ioTIFF_UNCOMPRESSED, 1066, 0x7a0a01d2398e0eabull},
                                           TTiffCase{ie8g, false, ioTIFF_LZW, 856, 0x67bc6e9a20869015ull},
                                           TTiffCase{ie8g, true, ioTIFF_UNCOMPRESSED, 1928, 0x77240a7aabd7c144ull},
                                           TTiffCase{ie8g, true, ioTIFF_LZW, 2442, 0x50ee27fd0f5c2c91ull},
                                           TTiffCase{ie1g, false, ioTIFF_UNCOMPRESSED, 330, 0x87afb2b3e85d3b17ull},
                                           TTiffCase{ie1g, false, ioTIFF_LZW, 346, 0xe5fc9c60f156ed9cull},
                                           TTiffCase{ie1g, true, ioTIFF_UNCOMPRESSED, 1928, 0x0fc92abcae360490ull},
                                           TTiffCase{ie1g, true, ioTIFF_LZW, 1692, 0x939211aadbd6db18ull},
                                           TTiffCase{ie48RGB, false, ioTIFF_UNCOMPRESSED, 5332, 0x8ebc47b75fde9276ull},
                                           TTiffCase{ie48RGB, false, ioTIFF_LZW, 2164, 0x90dbad99202c0b1aull},
                                           TTiffCase{ie48RGB, true, ioTIFF_UNCOMPRESSED, 7050, 0x105cd9fd70a6eb35ull},
                                           TTiffCase{ie48RGB, true, ioTIFF_LZW, 4434, 0x75b1f3cdf5c511b8ull}),
                         CaseName);

// Pictures of many strips, 1001 pixels wide so that every row ends in a partial vector step.
class TiffStrips : public ::testing::TestWithParam<TTiffCase> {};

// Compares only size and hash, with no prefix before the file. The checks are not fatal, so a
// failing case shows both, which tells a change of layout from a change of content.
TEST_P(TiffStrips, KeepTheirBytes) {
  const TTiffCase& c = GetParam();
  TIEBitmap b;
  FillPattern(b, c.Format, c.Alpha, 1001, 70);
  TDuvarEzIO io(&b);
  io.Params().TIFF_Compression = c.Compression;
  TMemoryStream m;
  ASSERT_TRUE(io.SaveToStream(m, ioTIFF));
  EXPECT_EQ(m.Size(), c.Size);
  EXPECT_EQ(Fnv(m.Memory(), size_t(m.Size())), c.Hash);
}

// The sizes show how the samples are stored. Rgb24 holds 1001 * 3 * 70 = 210210 bytes of pixels in
// a file of 210642, and Rgb32 without alpha has the same size, so its fourth byte is not written.
// Bw1 packs a row into 126 bytes, but with alpha it is as large as Grey8 with alpha, two bytes a
// pixel. Palette8 with alpha is as large as Rgb24 with alpha, four bytes a pixel.
INSTANTIATE_TEST_SUITE_P(Formats, TiffStrips,
                         ::testing::Values(TTiffCase{ie24RGB, false, ioTIFF_UNCOMPRESSED, 210642, 0xdbd76ca8ec628430ull},
                                           TTiffCase{ie24RGB, true, ioTIFF_UNCOMPRESSED, 280728, 0xd6bce133ee0b5d92ull},
                                           TTiffCase{ie24RGB, false, ioTIFF_LZW, 117228, 0xc2529538b0f8cbb9ull},
                                           TTiffCase{ie32RGB, false, ioTIFF_UNCOMPRESSED, 210642, 0xe70e477ff3298830ull},
                                           TTiffCase{ie32RGB, true, ioTIFF_UNCOMPRESSED, 280728, 0xd2d0fb4173b2930aull},
                                           TTiffCase{ie8g, false, ioTIFF_UNCOMPRESSED, 70334, 0xb629eaa06f69b2faull},
                                           TTiffCase{ie8g, true, ioTIFF_UNCOMPRESSED, 140470, 0x7d2f06ead1929b02ull},
                                           TTiffCase{ie8p, false, ioTIFF_UNCOMPRESSED, 71882, 0x91ee196180572593ull},
                                           TTiffCase{ie8p, true, ioTIFF_UNCOMPRESSED, 280728, 0x4937b00c864a65afull},
                                           TTiffCase{ie1g, false, ioTIFF_UNCOMPRESSED, 9038, 0x6fde9762926da045ull},
                                           TTiffCase{ie1g, true, ioTIFF_UNCOMPRESSED, 140470, 0xa300447a7ae17e33ull},
                                           TTiffCase{ie16g, false, ioTIFF_UNCOMPRESSED, 140458, 0xbde9d9f5c8b0de10ull},
                                           TTiffCase{ie16g, true, ioTIFF_UNCOMPRESSED, 280712, 0x4d392a82ef9f3d0dull},
                                           TTiffCase{ie32f, false, ioTIFF_UNCOMPRESSED, 280700, 0xa98194dc5f83a175ull},
                                           TTiffCase{ie48RGB, false, ioTIFF_UNCOMPRESSED, 421062, 0x9e187bedaf3b9505ull},
                                           TTiffCase{ieCMYK, false, ioTIFF_UNCOMPRESSED, 280728, 0x310a6714fd24fed6ull},
                                           TTiffCase{ieCIELab, true, ioTIFF_UNCOMPRESSED, 280728, 0xfdbc9556c588f2fcull}),
                         CaseName);

// Six hundred one-row strips: the directory's strip table is larger than a page.
TEST(TiffStream, AnUncompressedFileTakesOneBlockOfAMemoryStream) {
  // Checks the memory taken as well as the bytes. The pixels are 3000 * 3 * 600 = 5400000 bytes,
  // which leaves 3822 for the header, the directory and its tables.
  TIEBitmap b;
  FillPattern(b, ie24RGB, false, 3000, 600);
  TDuvarEzIO io(&b);
  io.Params().TIFF_Compression = ioTIFF_UNCOMPRESSED;
  TMemoryStream m;
  ASSERT_TRUE(io.SaveToStream(m, ioTIFF));
  EXPECT_EQ(m.Size(), 5403822);
  EXPECT_EQ(Fnv(m.Memory(), size_t(m.Size())), 0xc315adb39737adf8ull);
  // Allows 16 bytes a strip and 4096 more, 13696 in all or about a quarter of a percent of the
  // file. A buffer enlarged in proportion to its size would be likely to end with more spare room
  // than that.
  EXPECT_LE(m.Capacity(), m.Size() + 600 * 16 + 4096);
}

TEST(TiffStream, ReportsProgressEverySixtyFourRows) {
  TIEBitmap b;
  FillPattern(b, ie24RGB, false, 101, 300);
  TDuvarEzIO io(&b);
  io.Params().TIFF_Compression = ioTIFF_UNCOMPRESSED;
  std::vector<int> seen;
  io.OnProgress = [&](TObject*, int per) { seen.push_back(per); };
  TMemoryStream m;
  ASSERT_TRUE(io.SaveToStream(m, ioTIFF));
  // The percentage is the row times 100 / 300, rounded down: rows 0, 64, 128, 192 and 256 give 0,
  // 21, 42, 64 and 85. The closing 100 is a report of its own, since 300 is not a multiple of 64.
  EXPECT_EQ(seen, (std::vector<int>{0, 21, 42, 64, 85, 100}));
}

// A memory stream that refuses every write beyond a byte budget.
class TShortStream : public TMemoryStream {
 public:
  explicit TShortStream(int64_t Budget) : budget_(Budget) {}
  int64_t Write(const void* Buffer, int64_t Count) override {
    // The limit is on the position a write would end at, not on the total written, so going back
    // to patch earlier bytes still works. A write that crosses the limit is refused whole: nothing
    // is stored and 0 is returned.
    if (Position() + Count > budget_) return 0;
    return TMemoryStream::Write(Buffer, Count);
  }

 private:
  int64_t budget_;
};

// The same picture takes 2776 bytes in TiffBytes, so with the four bytes of "head" a budget of
// 1500 runs out partway through the file. The save has to raise and also take back what it had
// already written.
TEST(TiffStream, AFailedWriteCutsTheStreamBackToWhereItWas) {
  TIEBitmap b;
  FillPattern(b, ie24RGB, false);
  TDuvarEzIO io(&b);
  io.Params().TIFF_Compression = ioTIFF_UNCOMPRESSED;
  TShortStream s(1500);
  s.WriteBuffer("head", 4);
  EXPECT_THROW(io.SaveToStream(s, ioTIFF), EIEException);
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(s.Position(), 4);
  EXPECT_EQ(0, std::memcmp(s.Memory(), "head", 4));
}

TEST(TiffStream, WritesInTheMiddleOfAStreamKeepTheBytesAfterIt) {
  TIEBitmap b;
  FillPattern(b, ie8g, false);
  TDuvarEzIO io(&b);
  io.Params().TIFF_Compression = ioTIFF_UNCOMPRESSED;
  TMemoryStream whole;
  ASSERT_TRUE(io.SaveToStream(whole, ioTIFF));
  TMemoryStream s;
  // A hundred bytes longer than the file. Written from position 10, the file ends 90 bytes before
  // the end of the stream, so the size must not change and the byte right after the file must
  // still be 0xEE.
  std::vector<uint8_t> tail(size_t(whole.Size()) + 100, 0xEE);
  s.WriteBuffer(tail.data(), int64_t(tail.size()));
  s.SetPosition(10);
  ASSERT_TRUE(io.SaveToStream(s, ioTIFF));
  EXPECT_EQ(s.Position(), 10 + whole.Size());
  EXPECT_EQ(s.Size(), int64_t(tail.size()));
  EXPECT_EQ(0, std::memcmp(s.Memory() + 10, whole.Memory(), size_t(whole.Size())));
  EXPECT_EQ(s.Memory()[10 + whole.Size()], 0xEE);
}

// Saves written over the middle of a stream that holds other bytes, uncompressed (strips handed over
// whole) and compressed (row by row): one stopped at any report of the writing or failing on the way
// leaves every byte, the size and the position as they were; a whole one leaves the bytes before and
// after the file.
TEST(TiffStream, ASaveOverAStreamsMiddleKeepsItsBytesUnlessItEndsWhole) {
  // For each compression, a plain save first gives the reference bytes and the number of reports,
  // and the loops below derive their stopping points from that number. One TDuvarEzIO serves all
  // the saves, so the test also relies on an aborted save not stopping the next one.
  TIEBitmap b;
  FillPattern(b, ie24RGB, true, 1001, 300);
  TDuvarEzIO io(&b);
  for (TIOTIFFCompression comp : {ioTIFF_UNCOMPRESSED, ioTIFF_LZW}) {
    io.Params().TIFF_Compression = comp;
    // The reports of a whole save, the last of them the one made after the file is written.
    int reports = 0;
    io.OnProgress = [&](TObject*, int) { ++reports; };
    TMemoryStream plain;
    ASSERT_TRUE(io.SaveToStream(plain, ioTIFF));
    // Makes sure there are several reports to stop at. With too few, the loop below would pass
    // while hardly testing an abort.
    ASSERT_GE(reports, 4);
    const std::vector<uint8_t> file(plain.Memory(), plain.Memory() + plain.Size());
    const int64_t F = plain.Size(), before = 100;
    for (const iotest::TOverwriteCase& c : iotest::OverwriteCases(F)) {
      const std::vector<uint8_t> old = iotest::OldStreamBytes(before + c.After);
      // Not stopped (0), stopped at each report made while writing, then failing at budgets inside the file.
      const int fails = reports;
      // With 6 reports, case 0 runs to the end, cases 1 to 5 abort at that report, and cases 6, 7
      // and 8 run out of budget. The sixth report is not used for an abort because the file is
      // already written by then.
      for (int stop = 0; stop <= fails + 2; ++stop) {
        const std::string what = std::string(c.Name) + (comp == ioTIFF_LZW ? " lzw" : " uncompressed") + ", case " +
                                 std::to_string(stop);
        // The three failing cases stop the save near its start, halfway and ten bytes short of the
        // file's length. The other cases get a budget they cannot reach.
        const int64_t budget = stop == fails ? 10 : stop == fails + 1 ? F / 2 : stop == fails + 2 ? F - 10 : INT64_MAX;
        iotest::TGuardedStream s(budget, c);
        s.WriteBuffer(old.data(), int64_t(old.size()));
        s.SetPosition(before);
        // Comes after the old bytes are in place. They number at least 100, more than the smallest
        // budget of 10, so the limit must not apply while the stream is being filled.
        s.Arm();
        int calls = 0;
        io.OnProgress = [&](TObject*, int) {
          // calls is already 1 at the first report, so case 0 never aborts. The second condition
          // keeps the budget cases from aborting, which would return false where an exception is
          // expected.
          if (++calls == stop && stop < fails) io.SetAborting(true);
        };
        std::vector<uint8_t> expected = old;
        if (stop == 0) {
          EXPECT_TRUE(io.SaveToStream(s, ioTIFF)) << what;
          // The stream grows only if the file reaches past the old bytes. If they go on beyond it,
          // the old size stays and the bytes after the file are compared as well.
          expected.resize(std::max(old.size(), size_t(before + F)));
          std::copy(file.begin(), file.end(), expected.begin() + before);
          EXPECT_EQ(s.Position(), before + F) << what;
        } else {
          // The two ways of ending early are told apart: a write that fails raises, while an abort
          // asked for by the caller returns false.
          if (stop >= fails)
            EXPECT_THROW(io.SaveToStream(s, ioTIFF), Exception) << what;
          else
            EXPECT_FALSE(io.SaveToStream(s, ioTIFF)) << what;
          EXPECT_EQ(s.Position(), before) << what;
        }
        // Fatal, because the comparison after it reads as many bytes from the stream as expected
        // holds.
        ASSERT_EQ(s.Size(), int64_t(expected.size())) << what;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), s.Memory())) << what;
      }
    }
  }
  // The last callback holds references to variables of the loops, which no longer exist here, so
  // it must not stay set on io.
  io.OnProgress = nullptr;
}

// A stream whose K-th read raises, for every K: a save over its middle that fails on the raise leaves every
// byte, the size and the position as they were (the bytes it could not read were never written over); one
// that goes on writes the file and keeps the bytes after it.
TEST(TiffStream, ASaveOverAStreamsMiddleWhoseReadRaisesKeepsItsBytes) {
  TIEBitmap b;
  FillPattern(b, ie24RGB, true, 301, 200);
  TDuvarEzIO io(&b);
  for (TIOTIFFCompression comp : {ioTIFF_UNCOMPRESSED, ioTIFF_LZW}) {
    io.Params().TIFF_Compression = comp;
    TMemoryStream plain;
    ASSERT_TRUE(io.SaveToStream(plain, ioTIFF));
    const std::vector<uint8_t> file(plain.Memory(), plain.Memory() + plain.Size());
    // The save starts at 100 and 1000 bytes are added to the file's length, so 900 old bytes lie
    // behind it. The size is therefore the same whether the save succeeds or not.
    const std::vector<uint8_t> old = iotest::OldStreamBytes(int64_t(file.size()) + 1000);
    bool met = true;
    // Ends with the first save that makes fewer than k reads. If a save made five reads, k = 1 to
    // 5 would each raise once and k = 6 would run undisturbed and finish the loop. A failed check
    // ends it too, and since HasFailure stays set, the next compression then makes no pass either.
    for (int64_t k = 1; met && !::testing::Test::HasFailure(); ++k) {
      SCOPED_TRACE("compression " + std::to_string(int(comp)) + ", read " + std::to_string(k) + " raising");
      iotest::TRaisingReads s;
      s.WriteBuffer(old.data(), int64_t(old.size()));
      s.SetPosition(100);
      // Set only after the stream is filled and positioned, so that the raise falls in the save.
      s.RaiseAt = k;
      bool saved = false;
      try {
        // If this raises, saved stays false and the checks below expect the old bytes. The
        // exception itself is not examined, because a save may also get over the raise and
        // succeed.
        saved = io.SaveToStream(s, ioTIFF);
      } catch (const std::exception&) {
      }
      met = s.Reads >= k;
      // Turned off once met is known, so that nothing done with the stream in the checks can
      // raise.
      s.RaiseAt = 0;
      // A save may fail only if the raise was reached. One that met no raise and still did not
      // succeed is an error.
      EXPECT_TRUE(saved || met);
      // A read that raises before the save begins has the file made aside and written whole.
      std::vector<uint8_t> expected = old;
      if (saved) std::copy(file.begin(), file.end(), expected.begin() + 100);
      EXPECT_EQ(s.Position(), saved ? 100 + int64_t(file.size()) : 100);
      ASSERT_EQ(s.Size(), int64_t(old.size()));
      EXPECT_EQ(0, std::memcmp(s.Memory(), expected.data(), old.size()));
    }
  }
}

}  // namespace
