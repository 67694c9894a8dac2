// Hidden data in the lowest bits of a 24-bit picture, and the enciphering of a working buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/protect/iecrypt.h"
#include "imaging/util/iepixfmt.h"

namespace {

// The stored bytes of every row, padding included.
std::vector<uint8_t> Bytes(TIEBitmap& b) {
  // With the padding included, a comparison of two results also shows a stray write behind the
  // last pixel of a row.
  std::vector<uint8_t> r;
  for (int y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanLine(y));
    r.insert(r.end(), p, p + b.RowLen());
  }
  return r;
}
// Every byte of the stored rows from a repeatable pattern.
void Pattern(TIEBitmap& b, int seed = 0) {
  for (int y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanLine(y));
    // The sum wraps at 256. Row 0 with seed 0 starts 5, 42, 79 and row 1 starts with 16, so
    // neighbouring bytes and rows differ.
    for (int64_t i = 0; i < b.RowLen(); ++i) p[i] = uint8_t(i * 37 + y * 11 + seed * 101 + 5);
  }
}
// The carrier bytes (width * 3 of each row) in walking order.
std::vector<uint8_t> Carrier(TIEBitmap& b) {
  std::vector<uint8_t> r;
  for (int y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanLine(y));
    // Padding carries no hidden bits, so it is left out: a picture 10 pixels wide gives 30 bytes a
    // row.
    r.insert(r.end(), p, p + b.Width() * 3);
  }
  return r;
}
// Writes bytes into the carrier's lowest bits directly, as another program would have.
void Plant(TIEBitmap& b, const std::vector<uint8_t>& bytes) {
  // Counts on through all bytes and rows, lowest bit of each byte first. With 30 carrier bytes a
  // row, bit 30, which is bit 6 of the fourth byte, lands in the first byte of row 1.
  int64_t bit = 0;
  const int64_t rowBytes = int64_t(b.Width()) * 3;
  for (uint8_t v : bytes)
    for (int i = 0; i < 8; ++i, ++bit) {
      auto* row = static_cast<uint8_t*>(b.GetScanLine(int32_t(bit / rowBytes)));
      uint8_t& c = row[bit % rowBytes];
      // Replaces the lowest bit alone; the upper seven bits of the colour byte stay.
      c = uint8_t((c & 0xFE) | ((v >> i) & 1));
    }
}
// Builds the eight bytes before the payload: four zeros, then the length with its low byte first.
// 299 is 0x12B and gives 0x2B, 1, 0, 0. The unsigned copy lets a negative length such as -5 be
// split the same way.
std::vector<uint8_t> Header(int32_t length) {
  const auto u = uint32_t(length);
  return {0, 0, 0, 0, uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

// The bitmap is declared before the processor, so the processor is destroyed first and its
// attached bitmap outlives it. Undo is on, which lets a test tell from UndoCount whether a write
// really took place.
struct THidden {
  TIEBitmap b;
  TDuvarEzProc p;
  explicit THidden(int w, int h, TIEPixelFormat pf = ie24RGB) : b(w, h, pf) {
    Pattern(b);
    p.SetAttachedIEBitmap(&b);
    p.SetAutoUndo(true);
    p.SetUndoLimit(10);
  }
};

}  // namespace

// ---- hidden data -----------------------------------------------------------------------------------------------

TEST(HiddenData, RoundTripGivesTheBytesBackAndMovesNoColourByteByMoreThanOne) {
  THidden h(10, 10);
  const std::vector<uint8_t> before = Carrier(h.b);
  const std::vector<uint8_t> payload = {'h', 'i', 0, 255, 0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(h.p.WriteHiddenData(payload.data(), int32_t(payload.size())), int32_t(payload.size()));
  const std::vector<uint8_t> after = Carrier(h.b);
  // The bytes are promoted to int before the subtraction, so a step down gives -1 and not 255.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_LE(std::abs(after[i] - before[i]), 1) << i;
  EXPECT_NE(after, before);

  // Four bytes longer than the payload and filled with 0xEE, so that a copy running too far would
  // be seen.
  std::vector<uint8_t> back(payload.size() + 4, 0xEE);
  EXPECT_EQ(h.p.ReadHiddenData(back.data(), int32_t(back.size())), int32_t(payload.size()));
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), back.begin()));
  EXPECT_EQ(back[payload.size()], 0xEE);  // nothing beyond the stored length
  EXPECT_EQ(h.p.UndoCount(), 1);
  EXPECT_EQ(h.p.UndoCaptions(0), u"Write Hidden Data");
}

TEST(HiddenData, TextRoundTripsAndCarrierBytesMoveUpExcept255) {
  THidden h(10, 10);
  // In a white picture a 0 bit can only be stored by going down, as 255 + 1 does not fit in a
  // byte.
  h.b.Fill(TRGBA{255, 255, 255, 255});
  EXPECT_EQ(h.p.WriteHiddenText("text"), 4);
  const std::vector<uint8_t> c = Carrier(h.b);
  // The header's first byte is 0: every one of its eight carrier bytes, all 255, becomes 254.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c[i], 254) << i;
  EXPECT_EQ(h.p.ReadHiddenText(), "text");

  // The opposite case: in a black picture the 1 bits are the ones that change a byte, and 0 bits
  // leave it at 0.
  h.b.Fill(TRGBA{0, 0, 0, 255});
  h.p.WriteHiddenData("\xFF", 1);
  // Bits 1 go into zero bytes as 1; the first payload byte's eight carrier bytes start at 64.
  const std::vector<uint8_t> z = Carrier(h.b);
  for (int i = 64; i < 72; ++i) EXPECT_EQ(z[i], 1) << i;
  EXPECT_EQ(z[0], 0);
}

TEST(HiddenData, SpaceIsCarrierBytesLessTheHeader) {
  THidden ten(10, 10);
  EXPECT_EQ(ten.p.GetHiddenDataSpace(), 29);  // 300 / 8 - 8
  THidden small(7, 3);                        // 21 pixels: the header does not fit
  // 63 carrier bytes hold 7 whole bytes, one less than the header needs: 63 / 8 - 8 = -1.
  EXPECT_EQ(small.p.GetHiddenDataSpace(), -1);
  THidden fits(11, 2);  // 22 pixels: exactly the header
  // 66 carrier bytes hold 8 whole bytes, so the header fits and nothing is left for a payload.
  EXPECT_EQ(fits.p.GetHiddenDataSpace(), 0);
}

TEST(HiddenData, ZeroLengthReadsZeroAndEmptyText) {
  THidden h(10, 10);
  EXPECT_EQ(h.p.WriteHiddenData(nullptr, 0), 0);
  // A refused write also answers 0. The undo entry shows that this one was accepted and stored a
  // header with length 0.
  EXPECT_EQ(h.p.UndoCount(), 1);
  uint8_t buf[4] = {7, 7, 7, 7};
  EXPECT_EQ(h.p.ReadHiddenData(buf, 4), 0);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(h.p.ReadHiddenText(), "");
}

TEST(HiddenData, EraseFormMakesEveryReadAnswerZero) {
  THidden h(10, 10);
  h.p.WriteHiddenText("secret");
  EXPECT_EQ(h.p.WriteHiddenData(nullptr, -1), -1);
  uint8_t buf[8] = {};
  // The header no longer begins with four zero bytes, so the reader finds no valid data and
  // answers 0, not -1.
  EXPECT_EQ(h.p.ReadHiddenData(buf, 8), 0);
  EXPECT_EQ(h.p.ReadHiddenData(nullptr, 0), 0);
  EXPECT_EQ(h.p.ReadHiddenText(), "");
  // Seven header bytes of 0xFF were written, the eighth keeps the former length byte.
  const std::vector<uint8_t> c = Carrier(h.b);
  for (int i = 0; i < 56; ++i) EXPECT_EQ(c[i] & 1, 1) << i;
}

TEST(HiddenData, SmallMaxlenStoresMaxlenBytesAndAnswersTheStoredLength) {
  THidden h(10, 10);
  h.p.WriteHiddenText("abcdefgh");
  char buf[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
  // The second argument limits only what is copied. The answer is the full stored length, so a
  // caller can ask with 0 first and then size its buffer.
  EXPECT_EQ(h.p.ReadHiddenData(buf, 3), 8);
  EXPECT_EQ(std::string(buf, 8), "abc-----");
  EXPECT_EQ(h.p.ReadHiddenData(buf, 0), 8);
}

TEST(HiddenData, RefusedWritesChangeNothing) {
  struct TCase {
    const char* name;
    int32_t count;
    bool data;
  };
  // Longer than the 29 bytes a 10 x 10 picture can take, so a count of 30 is refused for the space
  // and not for want of data.
  const uint8_t payload[40] = {1, 2, 3};
  for (const TCase& c : {TCase{"payload beyond the space", 30, true}, TCase{"count below -1", -2, true},
                         TCase{"no data with a positive count", 4, false}}) {
    THidden h(10, 10);
    const std::vector<uint8_t> before = Bytes(h.b);
    EXPECT_EQ(h.p.WriteHiddenData(c.data ? payload : nullptr, c.count), 0) << c.name;
    EXPECT_EQ(Bytes(h.b), before) << c.name;
    // The undo entry may be saved only after the arguments are checked, or a refused write would
    // leave one behind.
    EXPECT_EQ(h.p.UndoCount(), 0) << c.name;
  }
  // The whole space fits.
  THidden h(10, 10);
  EXPECT_EQ(h.p.WriteHiddenData(payload, 29), 29);
}

TEST(HiddenData, NegativeOrForeignHeadersAreNotValid) {
  THidden h(10, 10);
  // Planted directly, because WriteHiddenData does not store such headers itself.
  Plant(h.b, Header(-5));
  EXPECT_EQ(h.p.ReadHiddenData(nullptr, 0), 0);
  std::vector<uint8_t> notZero = Header(3);
  // One nonzero byte among the first four is enough to make the header invalid, although its
  // length of 3 would fit.
  notZero[2] = 1;
  Plant(h.b, notZero);
  EXPECT_EQ(h.p.ReadHiddenData(nullptr, 0), 0);
  Plant(h.b, Header(300));  // not below the 300 carrier bits
  EXPECT_EQ(h.p.ReadHiddenData(nullptr, 0), 0);
  Plant(h.b, Header(299));
  // The header check compares the length with the 300 carrier bits and not with the 29 bytes of
  // space, so 299 still passes and is answered as it stands.
  EXPECT_EQ(h.p.ReadHiddenData(nullptr, 0), 299);
}

TEST(HiddenData, TextOfAnOverlongHeaderIsCutToTheSpace) {
  THidden h(10, 10);
  std::vector<uint8_t> block = Header(299);
  // Fills the whole space: 8 header bytes and 29 letters take 296 of the 300 carrier bytes. The
  // last letter is 'A' + 28 % 26, which is 'C'.
  for (int i = 0; i < 29; ++i) block.push_back(uint8_t('A' + i % 26));
  Plant(h.b, block);
  const AnsiString t = h.p.ReadHiddenText();
  ASSERT_EQ(t.size(), 29u);
  EXPECT_EQ(t.substr(0, 3), "ABC");
  EXPECT_EQ(t[28], 'C');
}

TEST(HiddenData, ClearOverwritesWithZerosAndLeavesTwoUndoEntries) {
  THidden h(10, 10);
  // Off while the text is written, so that the entries counted below come from the clearing alone.
  h.p.SetAutoUndo(false);
  h.p.WriteHiddenText("password");
  h.p.SetAutoUndo(true);
  h.p.ClearHiddenText();
  // Clearing makes two writes, and each one saves its own undo entry.
  EXPECT_EQ(h.p.UndoCount(), 2);
  EXPECT_EQ(h.p.UndoCaptions(0), u"Write Hidden Data");
  EXPECT_EQ(h.p.UndoCaptions(1), u"Write Hidden Data");
  EXPECT_EQ(h.p.ReadHiddenData(nullptr, 0), 0);
  // The payload bits after the empty header are zeros.
  const std::vector<uint8_t> c = Carrier(h.b);
  // The header takes carrier bytes 0 to 63; the 29 bytes of space take the 232 after it, up to
  // 295.
  for (int i = 64; i < 64 + 29 * 8; ++i) EXPECT_EQ(c[i] & 1, 0) << i;
}

TEST(HiddenData, ClearOnAPictureWithoutSpaceDoesNothing) {
  for (int w : {7, 11}) {  // space -1 and 0
    // 7 x 3 gives 21 pixels and 11 x 2 gives 22, one on each side of the point where the header
    // just fits.
    THidden h(w, w == 7 ? 3 : 2);
    const std::vector<uint8_t> before = Bytes(h.b);
    h.p.ClearHiddenText();
    EXPECT_EQ(Bytes(h.b), before) << w;
    EXPECT_EQ(h.p.UndoCount(), 0) << w;
  }
}

TEST(HiddenData, OtherFormatsAreConvertedOrRefused) {
  THidden off(10, 10, ie8g);
  // Without conversion a picture that is not 24-bit is refused by all three calls, and the space
  // is 0, not -1.
  off.p.SetAutoConvertFormat(false);
  const std::vector<uint8_t> before = Bytes(off.b);
  EXPECT_EQ(off.p.WriteHiddenText("x"), 0);
  EXPECT_EQ(off.p.ReadHiddenText(), "");
  EXPECT_EQ(off.p.GetHiddenDataSpace(), 0);
  EXPECT_EQ(Bytes(off.b), before);
  EXPECT_EQ(off.b.PixelFormat(), ie8g);

  THidden on(10, 10, ie8g);
  // The processor converts unless told otherwise, so the write itself turns the gray picture into
  // ie24RGB.
  EXPECT_EQ(on.p.WriteHiddenText("x"), 1);
  EXPECT_EQ(on.b.PixelFormat(), ie24RGB);
  EXPECT_EQ(on.p.ReadHiddenText(), "x");
}

// ---- cipher --------------------------------------------------------------------------------------------------

TEST(TEACipher, BlocksMatchTheRoundFunctionAndDecipherBack) {
  struct TCase {
    uint32_t k[4], v[2], w[2];
  };
  // The expected words are fixed numbers because a round trip alone would not show a change that
  // alters both directions alike.
  for (const TCase& c : {TCase{{0, 0, 0, 0}, {0, 0}, {0x649108B1u, 0x647214D4u}},
                         TCase{{1, 2, 3, 4}, {0x01234567u, 0x89ABCDEFu}, {0x4F90933Cu, 0x72034AC7u}}}) {
    uint32_t w[2];
    IETEAEncipher64(c.v, w, c.k);
    EXPECT_EQ(w[0], c.w[0]);
    EXPECT_EQ(w[1], c.w[1]);
    uint32_t back[2];
    IETEADecipher64(w, back, c.k);
    EXPECT_EQ(back[0], c.v[0]);
    EXPECT_EQ(back[1], c.v[1]);
    // In place.
    IETEAEncipher64(back, back, c.k);
    EXPECT_EQ(back[0], c.w[0]);
  }
}

TEST(TEACipher, PasskeyFromPassword) {
  TIEPasskey k;
  // Filled beforehand, so that a key byte the function fails to set would show up as 0xAA.
  k.fill(0xAA);
  IECreatePasskey("ab", k);
  const TIEPasskey expected = {0x09, 0x23, 0x0C, 0x00, 0x11, 0x46, 0x18, 0x00,
                               0x21, 0x8C, 0x30, 0x00, 0x41, 0x18, 0x61, 0x00};
  EXPECT_EQ(k, expected);
  IECreatePasskey("", k);
  EXPECT_EQ(k, TIEPasskey{});
}

namespace {

struct TCipherCase {
  TIEPixelFormat Format;
  TIEEncryptionAlgorithm Algorithm;
  int Width;
};
std::string CipherCaseName(const testing::TestParamInfo<TCipherCase>& i) {
  // Indexed by the pixel format's numeric value, so the order has to follow TIEPixelFormat. Test
  // names may hold only letters, digits and underscores, as in ie1g_TEA_w100.
  static const char* names[] = {"null", "1g", "8p", "8g", "16g", "24RGB", "32f", "CMYK", "48RGB", "CIELab", "32RGB"};
  return std::string("ie") + names[i.param.Format] + (i.param.Algorithm == ieeaTEA ? "_TEA_w" : "_TEA2_w") +
         std::to_string(i.param.Width);
}

class CipherRoundTrip : public testing::TestWithParam<TCipherCase> {};

}  // namespace

TEST_P(CipherRoundTrip, DecryptRestoresPictureAndAlphaWithTheSamePasskeyOnly) {
  const TCipherCase c = GetParam();
  TIEBitmap b(c.Width, 5, c.Format);
  Pattern(b);
  b.GetAlphaChannel();
  Pattern(*b.GetAlphaChannel(), 3);
  if (c.Format == ie8p)
    for (int i = 0; i < 256; ++i) b.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
  // Copies taken before the first call, because Encrypt works in place on the picture and its
  // alpha channel.
  const std::vector<uint8_t> pixels = Bytes(b), alpha = Bytes(*b.GetAlphaChannel());
  std::vector<TRGB> palette;
  for (int i = 0; i < b.PaletteLen(); ++i) palette.push_back(b.Palette(i));

  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  p.Encrypt(AnsiString("pass"), c.Algorithm);
  EXPECT_NE(Bytes(b), pixels);
  EXPECT_NE(Bytes(*b.GetAlphaChannel()), alpha);
  std::vector<TRGB> palAfter;
  for (int i = 0; i < b.PaletteLen(); ++i) palAfter.push_back(b.Palette(i));
  // The palette and the format stay readable; only pixel and alpha bytes are enciphered.
  EXPECT_EQ(palAfter, palette);
  EXPECT_EQ(b.PixelFormat(), c.Format);

  p.Decrypt(AnsiString("pasS"), c.Algorithm);
  EXPECT_NE(Bytes(b), pixels);
  // Deciphering with the wrong password scrambles the bytes further but loses nothing. Enciphering
  // with that same password undoes it exactly, after which the right password restores the
  // picture.
  p.Encrypt(AnsiString("pasS"), c.Algorithm);
  p.Decrypt(AnsiString("pass"), c.Algorithm);
  EXPECT_EQ(Bytes(b), pixels);
  EXPECT_EQ(Bytes(*b.GetAlphaChannel()), alpha);
}

// The widths cover rows with and without a tail after the 8-byte pieces: 16 gray pixels make two
// pieces and no tail, 100 one-bit pixels make 13 bytes, which is one piece and five bytes over.
INSTANTIATE_TEST_SUITE_P(Formats, CipherRoundTrip,
                         testing::Values(TCipherCase{ie1g, ieeaTEA, 100}, TCipherCase{ie1g, ieeaTEA2, 70},
                                         TCipherCase{ie8p, ieeaTEA, 13}, TCipherCase{ie8p, ieeaTEA2, 16},
                                         TCipherCase{ie8g, ieeaTEA2, 9}, TCipherCase{ie16g, ieeaTEA, 7},
                                         TCipherCase{ie24RGB, ieeaTEA, 11}, TCipherCase{ie24RGB, ieeaTEA2, 11},
                                         TCipherCase{ie32f, ieeaTEA2, 3}, TCipherCase{ieCMYK, ieeaTEA, 5},
                                         TCipherCase{ie48RGB, ieeaTEA2, 5}, TCipherCase{ie32RGB, ieeaTEA, 4}),
                         CipherCaseName);

TEST(TEACipher, EqualPiecesEncipherAlikeUnderTEAOnly) {
  for (TIEEncryptionAlgorithm alg : {ieeaTEA, ieeaTEA2}) {
    // Sixteen equal gray bytes make two identical 8-byte pieces in one row.
    TIEBitmap b(16, 1, ie8g);
    b.Fill(7);
    TDuvarEzProc p;
    p.SetAttachedIEBitmap(&b);
    p.Encrypt(AnsiString("k"), alg);
    auto* r = static_cast<uint8_t*>(b.GetScanLine(0));
    // Compares two truth values: the pieces must come out equal under ieeaTEA, which uses one key
    // throughout, and different under ieeaTEA2.
    EXPECT_EQ(std::memcmp(r, r + 8, 8) == 0, alg == ieeaTEA) << int(alg);
  }
}

TEST(TEACipher, OneBitRowOf100PixelsHasOnePieceAndAFiveByteTail) {
  const TIEPasskey key = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 9, 10, 11, 12, 13, 14, 15, 16};
  TIEBitmap b(100, 1, ie1g);
  Pattern(b);
  auto* r = static_cast<uint8_t*>(b.GetScanLine(0));
  std::vector<uint8_t> before(r, r + b.RowLen());
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  p.Encrypt(key, ieeaTEA);
  // Fetched again after the call, so the test does not depend on the row staying at the same
  // address.
  r = static_cast<uint8_t*>(b.GetScanLine(0));

  // The passkey's bytes read as four words with the low byte first: 0x11, 0x22, 0x33, 0x44 become
  // 0x44332211.
  const uint32_t k[4] = {0x44332211u, 0x88776655u, 0x0C0B0A09u, 0x100F0E0Du};
  // The top byte is made unsigned before its shift, since a byte of 0x80 or more shifted by 24
  // would reach the sign bit of an int.
  uint32_t v[2] = {uint32_t(before[0] | before[1] << 8 | before[2] << 16 | uint32_t(before[3]) << 24),
                   uint32_t(before[4] | before[5] << 8 | before[6] << 16 | uint32_t(before[7]) << 24)};
  IETEAEncipher64(v, v, k);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r[i], uint8_t(v[0] >> (8 * i))) << i;
    EXPECT_EQ(r[4 + i], uint8_t(v[1] >> (8 * i))) << i;
  }
  // 100 pixels take 13 bytes. The five after the piece are too few for the cipher and are XORed
  // with the first five key bytes.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r[8 + i], before[8 + i] ^ key[i]) << i;
  // The row's padding is no pixel data.
  for (int64_t i = 13; i < b.RowLen(); ++i) EXPECT_EQ(r[i], before[i]) << i;
}

TEST(TEACipher, TEA2DrawsTheSameKeySequenceForTheAlphaChannel) {
  TIEBitmap b(24, 3, ie8g);
  Pattern(b);
  TIEBitmap* a = b.GetAlphaChannel();
  // The alpha rows get the picture's own bytes, three whole pieces a row. They can only stay equal
  // if the key sequence starts again for the alpha channel.
  for (int y = 0; y < 3; ++y) std::memcpy(a->GetScanLine(y), b.GetScanLine(y), 24);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  p.Encrypt(AnsiString("seed"), ieeaTEA2);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(a->GetScanLine(y), b.GetScanLine(y), 24), 0) << y;
  // The pieces within a row do not repeat the same key.
  b.Fill(0);
  // All pieces are the same before the call, so a difference between the first two can only come
  // from the key changing on the way.
  IEEncipherBitmap_TEA2(&b, std::array<uint32_t, 4>{1, 2, 3, 4}.data());
  auto* r = static_cast<uint8_t*>(b.GetScanLine(0));
  EXPECT_NE(std::memcmp(r, r + 8, 8), 0);
}

TEST(TEACipher, UndoCaptionsAndProgress) {
  TIEBitmap b(8, 3, ie24RGB);
  Pattern(b);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  p.SetAutoUndo(true);
  p.SetUndoLimit(5);
  std::vector<int> progress;
  p.OnProgress = [&](TObject* Sender, int per) {
    EXPECT_EQ(Sender, &p);
    progress.push_back(per);
  };
  p.Encrypt(AnsiString("x"), ieeaTEA);
  // Three rows report 0, 100 / 3 = 33 and 200 / 3 = 66, and a final 100 follows. Checked before
  // Decrypt, which would add its own values to the list.
  EXPECT_EQ(progress, (std::vector<int>{0, 33, 66, 100}));
  p.Decrypt(AnsiString("x"), ieeaTEA);
  ASSERT_EQ(p.UndoCount(), 2);
  // Index 0 is the newest entry, so the later Decrypt stands before Encrypt.
  EXPECT_EQ(p.UndoCaptions(0), u"Decrypt");
  EXPECT_EQ(p.UndoCaptions(1), u"Encrypt");
  TIEUndoSource src;
  int32_t op = 0;
  p.GetUndoInfo(1, src, op);
  // GetUndoInfo counts in the same order as the captions: entry 1 belongs to Encrypt and entry 0
  // to Decrypt.
  EXPECT_EQ(op, 45);
  p.GetUndoInfo(0, src, op);
  EXPECT_EQ(op, 40);
}
