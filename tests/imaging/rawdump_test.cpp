// Raw image dump: record layout, round trips in every pixel format, and damaged records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/ieimage.h"
#include "platform/core/Streams.h"

namespace {

const TIEPixelFormat kFormats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};

// Fills every byte of every row (padding included) with a pattern.
void Pattern(TIEBitmap& b, int seed) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = static_cast<uint8_t*>(b.GetScanLine(y));
    // The sum wraps at 256. The seed shifts the whole pattern, so pictures made with different
    // seeds can be told apart.
    for (int64_t i = 0; i < b.Rowlen(); ++i) r[i] = uint8_t(seed + y * 31 + i * 7);
  }
}

std::vector<uint8_t> Dump(TIEBitmap& b) {
  // CalcRAWSize has to agree with what the saver writes, since this buffer has no room to spare.
  std::vector<uint8_t> buf(size_t(b.CalcRAWSize()));
  b.SaveRAWToBufferOrStream(buf.data(), nullptr, false, int64_t(buf.size()));
  return buf;
}

bool SameRows(TIEBitmap& a, TIEBitmap& b) {
  // The row lengths have to agree before the rows are compared, or memcmp could read past the
  // shorter ones.
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat() ||
      a.Rowlen() != b.Rowlen())
    return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), size_t(a.Rowlen())) != 0) return false;
  return true;
}

template <class T>
void Put(std::vector<uint8_t>& v, size_t off, T x) {
  // Copied bytewise because the fields are packed without alignment: the first double stands at
  // offset 34. T must be exactly the field's type, as its size decides how many bytes change.
  std::memcpy(v.data() + off, &x, sizeof x);
}

}  // namespace

TEST(RawDump, SizesAndHeaderBytes) {
  TIEBitmap b;
  b.Allocate(10, 10, ie24RGB);
  // 10 pixels take 30 bytes, rounded up to a multiple of four.
  EXPECT_EQ(b.Rowlen(), 32);
  // 75 bytes before the rows, 10 rows of 32, and the alpha flag: 75 + 320 + 1 = 396.
  EXPECT_EQ(b.CalcRAWSize(), 396);
  b.AlphaChannel();
  EXPECT_EQ(b.AlphaChannel()->Rowlen(), 12);
  // The alpha channel adds 10 rows of 12 bytes and its own Full byte: 396 + 120 + 1 = 517.
  EXPECT_EQ(b.CalcRAWSize(), 517);
  b.SetBlackValue(1.5);
  b.SetContrast(-7);
  b.SetChannelOffset(1, 3);
  std::vector<uint8_t> d = Dump(b);
  ASSERT_EQ(d.size(), 517u);
  // The signature is stored without a terminator, so the version follows at offset 12.
  EXPECT_EQ(std::string(d.begin(), d.begin() + 12), "TIEBITMAPRAW");
  int32_t i32;
  std::memcpy(&i32, &d[12], 4);
  EXPECT_EQ(i32, 0);  // version
  std::memcpy(&i32, &d[16], 4);
  EXPECT_EQ(i32, 0);  // no palette
  std::memcpy(&i32, &d[20], 4);
  EXPECT_EQ(i32, 10);
  EXPECT_EQ(d[28], uint8_t(ie24RGB));
  double dv;
  std::memcpy(&dv, &d[34], 8);
  EXPECT_EQ(dv, 1.5);
  std::memcpy(&i32, &d[54], 4);
  EXPECT_EQ(i32, 3);  // second channel offset
  // Setting one channel offset was enough to switch the offsets on; the test never sets this flag
  // itself.
  EXPECT_EQ(d[66], 1);
  std::memcpy(&i32, &d[67], 4);
  EXPECT_EQ(i32, -7);
  std::memcpy(&i32, &d[71], 4);
  EXPECT_EQ(i32, 32);
  // The flag stands at 395, right after the picture rows. The alpha rows fill 396 to 515, which
  // leaves 516 for the last byte.
  EXPECT_EQ(d[75 + 320], 1);  // alpha flag
  EXPECT_EQ(d[516], 1);       // alpha Full
}

TEST(RawDump, RoundTripEveryFormat) {
  for (TIEPixelFormat pf : kFormats) {
    for (bool alpha : {false, true}) {
      TIEBitmap a;
      ASSERT_TRUE(a.Allocate(7, 5, pf)) << int(pf);
      Pattern(a, int(pf));
      if (pf == ie8p)
        for (int i = 0; i < 256; ++i) a.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
      if (alpha) {
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < 7; ++x) a.AlphaChannel()->SetPixels_ie8(x, y, uint8_t(x * 30 + y));
        // A new alpha channel is saved as full, as the test above shows. Clearing the flag proves
        // that the loader takes it from the record.
        a.AlphaChannel()->SetFull(false);
      }
      a.SetWhiteValue(99.25);
      a.SetChannelOffset(3, -4);
      std::vector<uint8_t> d = Dump(a);
      TIEBitmap b;
      // The target starts with another size, another format and an alpha channel, so that anything
      // the load fails to replace is noticed.
      b.Allocate(2, 2, ie24RGB);
      b.AlphaChannel();
      ASSERT_TRUE(b.LoadRAWFromBufferOrStream(d.data(), int64_t(d.size()), nullptr)) << int(pf);
      EXPECT_TRUE(SameRows(a, b)) << int(pf);
      EXPECT_EQ(b.HasAlphaChannel(), alpha);
      if (alpha) {
        EXPECT_TRUE(SameRows(*a.AlphaChannel(), *b.AlphaChannel()));
        EXPECT_FALSE(b.AlphaChannel()->Full());
      }
      EXPECT_EQ(b.WhiteValue(), 99.25);
      EXPECT_EQ(b.GetChannelOffset(3), -4);
      EXPECT_TRUE(b.EnableChannelOffset());
      EXPECT_FALSE(b.Modified());
      if (pf == ie8p) {
        // Entry 10 was set to 10, 255 - 10 = 245 and 10 * 3 = 30.
        EXPECT_EQ(b.GetPalette(10), (TRGB{10, 245, 30}));
      }
    }
  }
}

TEST(RawDump, StreamRoundTripKeepsAlignment) {
  TIEBitmap a;
  // Has to come before Allocate, which works out the row length from it.
  a.SetBitAlignment(8);
  a.Allocate(5, 3, ie24RGB);
  Pattern(a, 3);
  TMemoryStream s;
  s.WriteValue<uint16_t>(0xABCD);  // records may start anywhere in a stream
  a.SaveRAWToBufferOrStream(nullptr, &s, true);
  EXPECT_EQ(s.Size(), 2 + a.CalcRAWSize());
  s.SetPosition(2);
  TIEBitmap b;
  ASSERT_TRUE(b.LoadRAWFromBufferOrStream(nullptr, 0, &s));
  EXPECT_EQ(b.BitAlignment(), 8);
  // 5 pixels take 15 bytes. With 8-bit alignment no padding is added, where 32 bits would have
  // made it 16.
  EXPECT_EQ(b.Rowlen(), 15);
  EXPECT_TRUE(SameRows(a, b));
  // The reader stops exactly behind the record, so whatever follows in a stream can be read next.
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(RawDump, LoadingWithoutAlphaRemovesIt) {
  TIEBitmap a, b;
  a.Allocate(3, 3, ie8g);
  b.Allocate(3, 3, ie8g);
  // Gives the target a channel that the record does not have; the load has to drop it and not keep
  // the old one.
  b.AlphaChannel();
  std::vector<uint8_t> d = Dump(a);
  ASSERT_TRUE(b.LoadRAWFromBufferOrStream(d.data(), int64_t(d.size()), nullptr));
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(RawDump, TooSmallBufferForSaving) {
  TIEBitmap a;
  a.Allocate(3, 3, ie8g);
  std::vector<uint8_t> buf(10);
  // Ten bytes do not even hold the header. Saving throws in this case, while a load that fails
  // answers false.
  EXPECT_THROW(a.SaveRAWToBufferOrStream(buf.data(), nullptr, false, 10), EIEException);
}

// One way to spoil a good record: apply changes the bytes in place and may also shorten the
// vector.
struct Damage {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> apply;
};

TEST(RawDump, DamagedRecordsLoadNothing) {
  TIEBitmap a;
  a.Allocate(4, 3, ie24RGB);
  Pattern(a, 1);
  a.AlphaChannel()->Fill(9);
  const std::vector<uint8_t> good = Dump(a);
  // Three rows of 12 bytes follow the 75 header bytes, so the flag is at 111 and the whole record
  // has 75 + 36 + 1 + 12 + 1 = 125 bytes.
  const size_t alphaFlag = 75 + size_t(a.Rowlen()) * 3;
  // Each entry breaks one thing, so a refusal points to one check. Some values are legal alone but
  // not with the bytes at hand: an alignment of 1024 bits makes rows of 128 bytes, and three of
  // them need 384 where the record has 125.
  const Damage cases[] = {
      {"signature", [](auto& v) { v[0] = 'X'; }},
      {"negative version", [](auto& v) { Put<int32_t>(v, 12, -1); }},
      {"palette count", [](auto& v) { Put<int32_t>(v, 16, 100000); }},
      {"negative palette count", [](auto& v) { Put<int32_t>(v, 16, -3); }},
      {"negative width", [](auto& v) { Put<int32_t>(v, 20, -4); }},
      {"huge width", [](auto& v) { Put<int32_t>(v, 20, 2000000000); }},
      {"huge height", [](auto& v) { Put<int32_t>(v, 24, 1 << 19); }},
      {"zero height", [](auto& v) { Put<int32_t>(v, 24, 0); }},
      {"pixel format", [](auto& v) { v[28] = 11; }},
      {"null format", [](auto& v) { v[28] = 0; }},
      {"full flag", [](auto& v) { v[29] = 7; }},
      {"palette used", [](auto& v) { Put<int32_t>(v, 30, 1000); }},
      {"black value", [](auto& v) { Put<double>(v, 34, std::numeric_limits<double>::quiet_NaN()); }},
      {"offset flag", [](auto& v) { v[66] = 2; }},
      {"alignment zero", [](auto& v) { Put<int32_t>(v, 71, 0); }},
      {"alignment odd", [](auto& v) { Put<int32_t>(v, 71, 12); }},
      {"alignment larger rows", [](auto& v) { Put<int32_t>(v, 71, 1024); }},
      {"alpha flag", [alphaFlag](auto& v) { v[alphaFlag] = 5; }},
      {"truncated header", [](auto& v) { v.resize(40); }},
      {"truncated rows", [](auto& v) { v.resize(80); }},
      {"truncated alpha", [alphaFlag](auto& v) { v.resize(alphaFlag + 5); }},
      {"no alpha full byte", [](auto& v) { v.pop_back(); }},
      {"alpha full byte", [](auto& v) { v.back() = 3; }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    c.apply(bad);
    TIEBitmap b;
    b.Allocate(2, 2, ie8g);
    // A known pixel value, size, format and Modified state, so that even a partly done load would
    // be visible after the refusal.
    b.Fill(42);
    b.SetModified(true);
    EXPECT_FALSE(b.LoadRAWFromBufferOrStream(bad.data(), int64_t(bad.size()), nullptr)) << c.what;
    EXPECT_EQ(b.Width(), 2) << c.what;
    EXPECT_EQ(b.PixelFormat(), ie8g) << c.what;
    EXPECT_EQ(b.GetPixels_ie8(1, 1), 42) << c.what;
    EXPECT_FALSE(b.HasAlphaChannel()) << c.what;
    EXPECT_TRUE(b.Modified()) << c.what;
    // The same through a stream, which is left where it was.
    TMemoryStream s;
    s.WriteBuffer(bad.data(), int64_t(bad.size()));
    s.SetPosition(0);
    // A null buffer makes the reader take the stream.
    EXPECT_FALSE(b.LoadRAWFromBufferOrStream(nullptr, 0, &s)) << c.what;
    EXPECT_EQ(s.Position(), 0) << c.what;
    EXPECT_EQ(b.GetPixels_ie8(1, 1), 42) << c.what;
  }
  TIEBitmap b;
  std::vector<uint8_t> ok = good;
  // The untouched record does load, so the refusals above come from the damage and not from the
  // record itself.
  EXPECT_TRUE(b.LoadRAWFromBufferOrStream(ok.data(), int64_t(ok.size()), nullptr));
  EXPECT_FALSE(b.LoadRAWFromBufferOrStream(nullptr, 0, nullptr));
}

TEST(RawDump, EmptyBufferRoundTrip) {
  TIEBitmap a;
  std::vector<uint8_t> d = Dump(a);
  // No rows and no palette: 75 header bytes and the alpha flag.
  EXPECT_EQ(d.size(), 76u);
  TIEBitmap b;
  b.Allocate(3, 3, ie24RGB);
  // An empty record is valid. It loads with success and leaves the target without a picture.
  EXPECT_TRUE(b.LoadRAWFromBufferOrStream(d.data(), int64_t(d.size()), nullptr));
  EXPECT_EQ(b.Width(), 0);
}

TEST(RawDump, LoadingKeepsTheChangeCallback) {
  TIEBitmap a, b;
  a.Allocate(2, 2, ie24RGB);
  std::vector<uint8_t> d = Dump(a);
  int calls = 0;
  b.OnChanged = [&](TObject*) { ++calls; };
  ASSERT_TRUE(b.LoadRAWFromBufferOrStream(d.data(), int64_t(d.size()), nullptr));
  b.Changed();
  // Exactly one call, made by Changed: the load itself makes none, and it leaves the callback
  // attached even though it replaces the picture.
  EXPECT_EQ(calls, 1);
}

namespace {

// A picture of W x H with every row byte and, with Alpha, every alpha byte set from a pattern.
void FillRows(TIEBitmap& b, int32_t W, int32_t H, TIEPixelFormat Pf, bool Alpha) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(b.Allocate(W, H, Pf)) << W << " x " << H;
  Pattern(b, W % 251);
  if (Alpha) Pattern(*b.AlphaChannel(), H % 13);
}

struct TSideCase {
  const char* Name;
  int32_t W, H;
  TIEPixelFormat Pf;
  bool Alpha;
  int64_t Limit;  // the pixel limit in force, 0 for the default
};
// GoogleTest finds this function by its name and prints the case's name in place of the raw bytes
// of the struct.
void PrintTo(const TSideCase& C, std::ostream* Os) { *Os << C.Name; }

// Sides past 2^20, and a picture of exactly as many pixels as a lowered pixel limit.
const TSideCase kSideCases[] = {
    {"Wide", 1048577, 2, ie24RGB, true, 0},
    {"Tall", 2, 1048577, ie8g, false, 0},
    {"OneRow", 3000000, 1, ie1g, true, 0},
    {"AtThePixelLimit", 2097152, 2, ie24RGB, false, int64_t(1) << 22},
};
class RawDumpSides : public ::testing::TestWithParam<TSideCase> {};

// Counts the pixels the reader asks its working buffers for.
class TCountingBitmap : public TIEBitmap {
 public:
  // The largest single request, not a sum. It is static because the reader's working buffers are
  // separate objects from the bitmap under test.
  static inline int64_t Requested = 0;
  // Gives working buffers of this same type, so that their Allocate calls are counted too.
  std::unique_ptr<TIEBitmap> CreateInstance() const override { return std::make_unique<TCountingBitmap>(); }
  bool Allocate(int32_t W, int32_t H, TIEPixelFormat Pf) override {
    Requested = std::max(Requested, int64_t(W) * H);
    return TIEBitmap::Allocate(W, H, Pf);
  }
};

// Sets the pixel limit for one test.
struct TPixelLimit {
  // Read before the constructor's body sets the new limit. The destructor puts it back, also when
  // a failed assertion leaves the test early.
  int64_t Old = IEGetMaxImagePixels();
  explicit TPixelLimit(int64_t V) { IESetMaxImagePixels(V); }
  ~TPixelLimit() { IESetMaxImagePixels(Old); }
};

}  // namespace

// Whatever picture a buffer can hold, its dump reads back: the reader limits it by the pixel limit and
// the bytes at hand, not by its sides.
TEST_P(RawDumpSides, APictureWithinThePixelLimitReadsBackWhole) {
  const TSideCase& c = GetParam();
  TIEPixelLimitScope limit(c.Limit > 0 ? c.Limit : std::numeric_limits<int64_t>::max());
  TIEBitmap a;
  FillRows(a, c.W, c.H, c.Pf, c.Alpha);
  const std::vector<uint8_t> d = Dump(a);
  TIEBitmap b;
  ASSERT_TRUE(b.LoadRAWFromBufferOrStream(d.data(), int64_t(d.size()), nullptr));
  EXPECT_TRUE(SameRows(a, b));
  ASSERT_EQ(b.HasAlphaChannel(), c.Alpha);
  if (c.Alpha) {
    EXPECT_TRUE(SameRows(*a.AlphaChannel(), *b.AlphaChannel()));
  }
  TMemoryStream s;
  a.SaveRAWToBufferOrStream(nullptr, &s, true);
  s.SetPosition(0);
  TIEBitmap e;
  ASSERT_TRUE(e.LoadRAWFromBufferOrStream(nullptr, 0, &s));
  EXPECT_TRUE(SameRows(a, e));
  // The stream form has to end exactly at the record's end for these sizes as well.
  EXPECT_EQ(s.Position(), s.Size());
}
INSTANTIATE_TEST_SUITE_P(Pictures, RawDumpSides, ::testing::ValuesIn(kSideCases),
                         [](const auto& i) { return std::string(i.param.Name); });

// A record declaring a picture far larger than the bytes it brings is refused before the reader asks for
// any picture, also when the sizes would overflow 64 bits, and the buffer stays as it was.
TEST(RawDump, HugeSidesInAShortRecordAreRefusedBeforeAnyAllocation) {
  TIEBitmap small;
  FillRows(small, 4, 3, ie24RGB, false);
  const std::vector<uint8_t> good = Dump(small);
  struct TCase {
    const char* Name;
    int32_t W, H;
    TIEPixelFormat Pf;
    int64_t Limit;  // 0: the default pixel limit
  };
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  // The first three stay within 2^28 pixels, so only the missing bytes can refuse them. The last
  // has about 4.6e18 pixels, which still fits in 64 bits, but at 6 bytes each the size does not.
  const TCase cases[] = {
      {"wide at the pixel limit", 1 << 28, 1, ie48RGB, 0},
      {"tall at the pixel limit", 1, 1 << 28, ie48RGB, 0},
      {"square", 1 << 14, 1 << 14, ie32RGB, 0},
      {"past the pixel limit", kMax, kMax, ie48RGB, 0},
      {"past 64 bits without a pixel limit", kMax, kMax, ie48RGB, std::numeric_limits<int64_t>::max()},
  };
  for (const TCase& c : cases) {
    // Created only for a case that names a limit, and destroyed at the end of each round, so the
    // next case starts from the former value.
    std::optional<TPixelLimit> limit;
    if (c.Limit > 0) limit.emplace(c.Limit);
    std::vector<uint8_t> bad = good;
    // Only the width, height and format are changed; the record keeps the few bytes of its 4 x 3
    // picture.
    Put<int32_t>(bad, 20, c.W);
    Put<int32_t>(bad, 24, c.H);
    bad[28] = uint8_t(c.Pf);
    TCountingBitmap::Requested = 0;
    TCountingBitmap b;
    b.Allocate(2, 2, ie8g);
    b.Fill(42);
    // Reset again because the 2 x 2 Allocate above was itself counted.
    TCountingBitmap::Requested = 0;
    EXPECT_FALSE(b.LoadRAWFromBufferOrStream(bad.data(), int64_t(bad.size()), nullptr)) << c.Name;
    TMemoryStream s;
    s.WriteBuffer(bad.data(), int64_t(bad.size()));
    s.SetPosition(0);
    EXPECT_FALSE(b.LoadRAWFromBufferOrStream(nullptr, 0, &s)) << c.Name;
    EXPECT_EQ(s.Position(), 0) << c.Name;
    // Covers both attempts: neither the buffer nor the stream form got as far as asking for a
    // picture.
    EXPECT_EQ(TCountingBitmap::Requested, 0) << c.Name;
    EXPECT_EQ(b.Width(), 2) << c.Name;
    EXPECT_EQ(b.GetPixels_ie8(1, 1), 42) << c.Name;
    EXPECT_FALSE(b.HasAlphaChannel()) << c.Name;
  }
}
