// The layers stream of the view: the byte layout, round trips of every layer kind, older stream versions,
// damaged streams, and the undo store reaching it on a real view.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/duvarezio.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieimage.h"
#include "imaging/layers/ielayerstream.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/core/Streams.h"
#include "file_limit_util.h"

namespace {

// Offsets in a version 7003 stream written without description and thumbnail.
constexpr int64_t kFirstRecord = 25 + 8 + 4 + 1;
// Holds only while a record's user data and name are empty: both lie inside the common part,
// behind their lengths at 78 and 82, so every byte they hold moves what follows. In the first
// image record of a stream the pixels flag is then at 38 + 202 = 240, the code at 241, the dump
// length at 245 and a raw dump at 249.
constexpr int64_t kCommonPart = 176;
constexpr int64_t kHasPixels = kCommonPart + 26;  // after the magnifier block and the two filter bytes
constexpr int64_t kCode = kHasPixels + 1;

// Copies instead of casting the pointer, because stream offsets such as 13 and 17 are not aligned
// for an int32. There is no bounds check, so a test has to make sure the stream is long enough
// first.
int32_t I32At(const TMemoryStream& s, int64_t at) {
  int32_t v;
  std::memcpy(&v, s.Memory() + at, 4);
  return v;
}
// Overwrites four bytes in place and never grows the vector; at + 4 must not pass its end.
void PutI32(std::vector<uint8_t>& b, int64_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Little-endian builder for hand-made streams.
struct TBytes {
  // Public because callers need the size so far to work out a position inside the stream, and
  // sometimes cut or patch the finished bytes.
  std::vector<uint8_t> b;
  // Appends n bytes as they lie in memory and returns the builder, so that a record can be written
  // as one chain in field order. Numbers come out little-endian only because the host is.
  TBytes& Raw(const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
    return *this;
  }
  TBytes& I32(int32_t v) { return Raw(&v, 4); }
  TBytes& U8(uint8_t v) { return Raw(&v, 1); }
  TBytes& F64(double v) { return Raw(&v, 8); }
  // Writes 25 bytes: the 13 letters without the literal's closing zero, then three int32 values at
  // 13, 17 and 21. What follows depends on the version, so the caller adds it.
  TBytes& Header(int32_t Version, int32_t Code, int32_t Count) {
    Raw("DUVAREZLAYERS", 13);
    return I32(Version).I32(Code).I32(Count);
  }
  // Hands back a stream over a copy of the bytes, rewound, since writing leaves the position at
  // the end and a loader reads from where the stream stands.
  TMemoryStream Stream() const {
    TMemoryStream s;
    if (!b.empty()) s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    s.SetPosition(0);
    return s;
  }
};

// Asks for neither description nor thumbnail, which is what makes kFirstRecord and RecordStart
// valid for the result. Code -2 stores pixels raw and -1 deflated.
std::vector<uint8_t> Save(TDuvarEzView& V, int32_t Code = -2, bool SelectedOnly = false) {
  TMemoryStream s;
  V.LayersSaveToStream(s, Code, SelectedOnly, false, false, nullptr);
  return s.Bytes();
}

// Answers what the view answers: false for bytes that are no layers stream. A damaged stream
// raises EIEException instead, and that passes through to the caller.
bool Load(TDuvarEzView& V, const std::vector<uint8_t>& Bytes, bool Append = false) {
  TMemoryStream s;
  if (!Bytes.empty()) s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  s.SetPosition(0);
  return V.LayersLoadFromStream(s, Append, nullptr);
}

// Each pixel can be worked out from its place: at (5, 4) red is 35, green 52, blue 9 and alpha
// 246. The casts wrap at 256, so in wide pictures the values repeat.
void FillPattern(TIEBitmap* b, int32_t W, int32_t H, bool Alpha) {
  b->Allocate(W, H, ie24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 7), uint8_t(y * 13), uint8_t(x + y)});
  if (Alpha)
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) b->AlphaChannel()->SetPixels_ie8(x, y, uint8_t(255 - x - y));
}

// A view holding a picture and one layer of each other kind, every one with non-default settings.
void BuildAllKinds(TDuvarEzView& V) {
  // The order of the layers is part of the contract: tests address the picture as 0, the shape as
  // 1, the line as 2, the polyline as 3 and the text as 4. The name and user data given to the
  // picture also shift the fields of its record, so the fixed offsets above do not fit a stream of
  // this view.
  FillPattern(V.IEBitmap(), 12, 9, true);
  TIELayer* l0 = V.GetLayer(0);
  l0->SetName(u"picture");
  l0->SetTag(77);
  // Static storage keeps these bytes alive after the function returns, so nothing here depends on
  // whether the layer copies them.
  static uint8_t ud[5] = {1, 2, 3, 4, 5};
  l0->SetUserData(ud, 5);
  auto* img = static_cast<TIEImageLayer*>(l0);
  img->Magnify.Enabled = true;
  img->Magnify.Rate = 3.5;
  img->SetResampleFilter(rfLanczos3);

  auto* shape = static_cast<TIEShapeLayer*>(V.GetLayer(V.LayersAddEx(ielkShape, 5, 6, 40, 30, nullptr, true, false, false, true)));
  shape->SetShape(iesHeart);
  shape->SetShapeModifier(3);
  shape->SetOpacity(0.5);
  shape->SetRotate(30);
  shape->SetGroupIndex(1004);
  shape->SoftShadow->Enabled = true;
  shape->SoftShadow->ShadowColor = TRGB{10, 20, 30};

  auto* line = static_cast<TIELineLayer*>(V.GetLayer(V.LayersAddEx(ielkLine, 1, 2, 50, 20, nullptr, true, false, false, true)));
  line->SetLabelText(u"label");
  line->SetStartShape(ieesArrow);
  line->SetLineColor(clRed);
  line->SetAutoSize(false);

  auto* poly = static_cast<TIEPolylineLayer*>(V.GetLayer(V.LayersAddEx(ielkPolyline, 3, 3, 60, 60, nullptr, true, false, false, true)));
  poly->SetPoints(std::vector<TPoint>{{0, 0}, {1000, 500}, {200, 1000}}, true);
  poly->SetSelected(true);

  auto* text = static_cast<TIETextLayer*>(V.GetLayer(V.LayersAddEx(ielkText, 7, 8, 80, 25, nullptr, true, false, false, true)));
  text->SetText(u"Hello\nworld");
  text->SetAlignment(iejCenter);
  text->SetBorderShape(iesEllipse);
  text->SetName(u"caption");
  // As a loaded stream leaves it: layer 0 current, and with multi-select selected.
  V.SetLayersCurrent(0);
}

// Everything the view holds, as the stream tells it.
std::vector<uint8_t> Snapshot(TDuvarEzView& V) {
  // The current layer's index goes in as an extra byte, so that a load which only moved the
  // current layer would still show up when two snapshots are compared.
  std::vector<uint8_t> b = Save(V);
  b.push_back(static_cast<uint8_t>(V.LayersCurrent()));
  return b;
}

// Loading Bytes into V raises an error that says Text and leaves V as it was.
void ExpectRefusedUnchanged(TDuvarEzView& V, const std::vector<uint8_t>& Bytes, const std::string& Text) {
  // The state is taken before the load and compared after the error. FAIL leaves the function at
  // once, so a load that wrongly succeeds is reported without the comparison. Text may stand
  // anywhere in the message, unlike in the damage table, where it must be the start.
  const std::vector<uint8_t> before = Snapshot(V);
  try {
    Load(V, Bytes);
    FAIL() << "no error";
  } catch (const EIEException& e) {
    EXPECT_NE(std::string(e.what()).find(Text), std::string::npos) << e.what();
  }
  EXPECT_EQ(Snapshot(V), before);
}

}  // namespace

TEST(LayersStream, AnImageLayerWithRawPixelsHasTheDocumentedBytes) {
  TDuvarEzView v;
  v.IEBitmap()->Allocate(100, 80, ie24RGB);
  TMemoryStream s;
  v.LayersSaveToStream(s, -2, false, false, false, nullptr);
  // Guards the direct memory reads below: the last field read as a number ends at 38 + 203 + 8 =
  // 249, and the raw dump's mark starts there.
  ASSERT_GT(s.Size(), kFirstRecord + kCode + 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 13), "DUVAREZLAYERS");
  EXPECT_EQ(I32At(s, 13), 7003);
  EXPECT_EQ(I32At(s, 17), -2);
  EXPECT_EQ(I32At(s, 21), 1);
  EXPECT_EQ(I32At(s, 25), 100);
  EXPECT_EQ(I32At(s, 29), 80);
  EXPECT_EQ(I32At(s, 33), 0);  // description
  EXPECT_EQ(s.Memory()[37], 0);  // no thumbnail
  const int64_t r = kFirstRecord;
  // A record's size field counts itself too, so adding it to the record's start gives the start of
  // the next record. RecordStart relies on this.
  EXPECT_EQ(I32At(s, r), s.Size() - r);
  EXPECT_EQ(I32At(s, r + 4), 7003);
  EXPECT_EQ(I32At(s, r + 8), int32_t(ielkImage));
  EXPECT_EQ(I32At(s, r + 28), 0);  // shown at the bitmap's size
  EXPECT_EQ(I32At(s, r + 32), 0);
  EXPECT_EQ(s.Memory()[r + kHasPixels], 1);
  EXPECT_EQ(I32At(s, r + kCode), -2);
  EXPECT_EQ(I32At(s, r + kCode + 4), v.IEBitmap()->CalcRAWSize());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory() + r + kCode + 8), 12), "TIEBITMAPRAW");
  // Saving also notes the record's size in the layer, and it has to equal the size field just
  // checked.
  EXPECT_EQ(v.GetLayer(0)->fLayerSize, s.Size() - r);
}

TEST(LayersStream, TiffCompressionIsStoredAsPngWithThePictureEncoded) {
  TDuvarEzView v;
  FillPattern(v.IEBitmap(), 20, 10, false);
  TMemoryStream s;
  v.LayersSaveToStream(s, ioTIFF, false, false, false, nullptr);
  const int64_t r = kFirstRecord;
  EXPECT_EQ(I32At(s, 17), ioTIFF);
  // The stream header keeps the code the caller asked for while the record carries the one really
  // used. An encoded picture follows the record's code directly, without the length that stands
  // before a raw dump, which is why detection starts at kCode + 4 and not + 8.
  EXPECT_EQ(I32At(s, r + kCode), ioPNG);
  EXPECT_EQ(IEDetectFormat(s.Memory() + r + kCode + 4, size_t(s.Size() - r - kCode - 4)), ioPNG);
  TDuvarEzView w;
  s.SetPosition(0);
  ASSERT_TRUE(w.LayersLoadFromStream(s, false, nullptr));
  EXPECT_EQ(w.IEBitmap()->Width(), 20);
  EXPECT_EQ(w.IEBitmap()->GetPixels(3, 4).r, v.IEBitmap()->GetPixels(3, 4).r);
}

TEST(LayersStream, MetaOnlyWritesNoPixelsAndLoadingItKeepsTheBitmap) {
  TDuvarEzView v;
  FillPattern(v.IEBitmap(), 8, 8, false);
  TMemoryStream s;
  // A layer saved by itself has no stream header, so the offsets count from byte 0 here. The
  // record ends four bytes after the flag: 203 + 4 = 207 bytes.
  v.GetLayer(0)->SaveToStream(s, true, -2);
  EXPECT_EQ(s.Memory()[kHasPixels], 0);
  EXPECT_EQ(s.Size(), kCode + 4);
  // Starts with a size unlike the saved 8 x 8, so a width of 3 after loading proves that the
  // layer's own bitmap survived, while the guid proves that the other fields were taken over.
  TIEImageLayer other(nullptr, 3, 2);
  other.fBitmap->Fill(static_cast<double>(clRed));
  s.SetPosition(0);
  other.LoadFromStream(s);
  EXPECT_EQ(other.fBitmap->Width(), 3);
  EXPECT_EQ(other.Guid(), v.GetLayer(0)->Guid());
  EXPECT_FALSE(other.Modified());
}

struct TPixelCase {
  int32_t W, H;
  // The flag expected in the record. Only 1 x 1 gives 0: a bitmap of 1 x 50 or 50 x 1 is one pixel
  // thin but still holds a picture, so both sides have to be looked at.
  uint8_t HasPixels;
};
class LayersStreamPixels : public ::testing::TestWithParam<TPixelCase> {};

TEST_P(LayersStreamPixels, EveryBitmapLargerThanOnePixelCarriesItsPixels) {
  TIEImageLayer l(nullptr, GetParam().W, GetParam().H);
  TMemoryStream s;
  l.SaveToStream(s, false, -2);
  EXPECT_EQ(s.Memory()[kHasPixels], GetParam().HasPixels);
  TIEImageLayer back(nullptr);
  s.SetPosition(0);
  back.LoadFromStream(s);
  // Without pixels there is no size in the record to compare, so the 1 x 1 case ends with the
  // flag.
  if (GetParam().HasPixels) {
    EXPECT_EQ(back.fBitmap->Width(), GetParam().W);
    EXPECT_EQ(back.fBitmap->Height(), GetParam().H);
  }
}
INSTANTIATE_TEST_SUITE_P(Sizes, LayersStreamPixels,
                         ::testing::Values(TPixelCase{1, 1, 0}, TPixelCase{1, 50, 1}, TPixelCase{50, 1, 1},
                                           TPixelCase{2, 2, 1}),
                         [](const auto& i) {
                           return std::to_string(i.param.W) + "x" + std::to_string(i.param.H);
                         });

class LayersStreamRoundTrip : public ::testing::TestWithParam<int32_t> {};

// Saves, loads into an empty view and saves again; equal bytes show that no stored field was lost
// or altered on the way. The single checks that follow are needed because a field that the writer
// and the reader both mishandle alike could still give equal bytes.
TEST_P(LayersStreamRoundTrip, EveryKindReadIntoAFreshViewWritesTheSameBytes) {
  TDuvarEzView a;
  BuildAllKinds(a);
  const std::vector<uint8_t> first = Save(a, GetParam());
  TDuvarEzView b;
  ASSERT_TRUE(Load(b, first));
  ASSERT_EQ(b.GetLayersCount(), 5);
  EXPECT_EQ(b.LayersCurrent(), 0);
  EXPECT_EQ(Save(b, GetParam()), first);
  EXPECT_EQ(b.GetLayer(1)->Kind(), ielkShape);
  EXPECT_EQ(static_cast<TIEShapeLayer*>(b.GetLayer(1))->Shape(), iesHeart);
  EXPECT_EQ(static_cast<TIETextLayer*>(b.GetLayer(4))->Text(), u"Hello\nworld");
  EXPECT_EQ(b.GetLayer(0)->UserDataLen(), 5);
  // Green at (5, 4) is 4 * 13 = 52, and alpha is 255 - 5 - 4 = 246.
  EXPECT_EQ(b.IEBitmap()->GetPixels(5, 4).g, uint8_t(4 * 13));
  EXPECT_TRUE(b.IEBitmap()->HasAlphaChannel());
  EXPECT_EQ(b.IEBitmap()->AlphaChannel()->GetPixels_ie8(5, 4), 255 - 9);
}
INSTANTIATE_TEST_SUITE_P(Codes, LayersStreamRoundTrip, ::testing::Values(-2, -1),
                         [](const auto& i) { return i.param == -1 ? std::string("Deflated") : std::string("Raw"); });

TEST(LayersStream, AppendAddsEveryRecordOnTopAndReplaceStartsAtLayerZero) {
  TDuvarEzView src;
  BuildAllKinds(src);
  const std::vector<uint8_t> bytes = Save(src);
  TDuvarEzView v;
  FillPattern(v.IEBitmap(), 4, 4, false);
  v.LayersAddEx(ielkShape, 0, 0, 10, 10, nullptr, true, false, false, true);
  ASSERT_TRUE(Load(v, bytes, true));
  // The view's own picture and shape stay as 0 and 1, the stream's five layers become 2 to 6, and
  // the last of them is current. Note that the stream's picture arrives as an ordinary image layer
  // at 2 and leaves layer 0 alone.
  EXPECT_EQ(v.GetLayersCount(), 2 + 5);
  EXPECT_EQ(v.GetLayer(0)->GetBitmap()->Width(), 4);
  EXPECT_EQ(v.GetLayer(2)->Kind(), ielkImage);
  EXPECT_EQ(v.LayersCurrent(), 6);
  // Replacing instead puts the stream's picture into layer 0, whose width goes from 4 to 12, and
  // drops the rest of what was there.
  ASSERT_TRUE(Load(v, bytes, false));
  EXPECT_EQ(v.GetLayersCount(), 5);
  EXPECT_EQ(v.GetLayer(0)->GetBitmap()->Width(), 12);
  EXPECT_EQ(v.GetLayer(0)->Name(), u"picture");
}

TEST(LayersStream, ALineRecordOfVersion7001HasNoLengthAndKeepsAutoSize) {
  TIELineLayer src(nullptr);
  src.SetLabelText(u"x");
  TMemoryStream s;
  src.SaveToStream(s, false, -2);
  // The older layout ends with two ignored doubles instead of the length and AutoSize.
  std::vector<uint8_t> b = s.Bytes();
  ASSERT_GT(b.size(), 9u);
  // Takes off the last 9 bytes and puts 16 in their place, so the record grows by 7. The size at
  // offset 0 has to be patched after that, and the version at 4 is what tells the loader to expect
  // the older ending. The 0xAB filler would show if it were read as a length.
  b.erase(b.end() - 9, b.end());
  b.insert(b.end(), 16, 0xAB);
  PutI32(b, 0, static_cast<int32_t>(b.size()));
  PutI32(b, 4, 7001);
  TBytes t;
  t.Raw(b.data(), b.size());
  TMemoryStream old = t.Stream();
  TIELineLayer l(nullptr);
  // Both fields get values that differ from what a careless load would leave: the length must be
  // reset from 55 to -1, while AutoSize, absent from this version, must stay false.
  l.SetAutoSize(false);
  l.fLastLineLength = 55;
  l.LoadFromStream(old);
  EXPECT_EQ(l.fLastLineLength, -1);
  EXPECT_FALSE(l.AutoSize());
  EXPECT_EQ(l.LabelText(), u"x");
  // The doubles are ignored but still have to be passed over, or the next record of a stream would
  // be read from the wrong place.
  EXPECT_EQ(old.Position(), old.Size());
}

TEST(LayersStream, AVersion7002StreamWithAThumbnailLoads) {
  TDuvarEzView src;
  FillPattern(src.IEBitmap(), 6, 5, false);
  const std::vector<uint8_t> full = Save(src);
  TIEBitmap thumb(8, 8, ie24RGB);
  thumb.Fill(static_cast<double>(clBlue));
  TMemoryStream png;
  ASSERT_TRUE(thumb.Write(png, ioPNG));
  TBytes t;
  // Only the stream header says 7002; the records keep their own version. The PNG follows its flag
  // with no length in front, so a reader must find the end of the picture itself before it can
  // reach the first record.
  t.Header(7002, -2, 1).I32(6).I32(5).I32(0).U8(1).Raw(png.Memory(), size_t(png.Size()));
  t.Raw(full.data() + kFirstRecord, full.size() - kFirstRecord);
  TMemoryStream s = t.Stream();
  TDuvarEzView v;
  ASSERT_TRUE(v.LayersLoadFromStream(s, false, nullptr));
  EXPECT_EQ(v.IEBitmap()->Width(), 6);
  EXPECT_EQ(s.Position(), s.Size());
  // The header reader decodes it when asked.
  s.SetPosition(0);
  TLayerHeader h;
  int32_t w = 0, hh = 0;
  String d;
  TIEBitmap got;
  ASSERT_TRUE(IELayersLoadHeaderFromStream(s, h, w, hh, d, &got, true));
  EXPECT_EQ(got.Width(), 8);
  EXPECT_EQ(h.Version, 7002);
}

TEST(LayersStream, AThumbnailIsReducedSoItsLargerSideIsTheThumbnailSize) {
  TDuvarEzView v;
  // 500 x 25 pixels: with a thumbnail size of 100 the scale is 1/5, which gives 100 x 5.
  FillPattern(v.IEBitmap(), 2000 / 4, 100 / 4, false);
  const int32_t keep = IEGlobalSettings().ThumbnailSize;
  IEGlobalSettings().ThumbnailSize = 100;
  TMemoryStream s;
  v.LayersSaveToStream(s, -2, false, false, true, nullptr);
  // The setting is global, so it is put back before the first ASSERT, which could leave the test
  // early and let 100 leak into other tests.
  IEGlobalSettings().ThumbnailSize = keep;
  // The thumbnail flag sits at 25 + 8 + 4 = 37, right after the empty description's length.
  ASSERT_EQ(s.Memory()[37], 1);
  s.SetPosition(0);
  TLayerHeader h;
  int32_t w = 0, hh = 0;
  String d;
  TIEBitmap thumb;
  ASSERT_TRUE(IELayersLoadHeaderFromStream(s, h, w, hh, d, &thumb, true));
  EXPECT_EQ(thumb.Width(), 100);
  EXPECT_EQ(thumb.Height(), 5);
  TDuvarEzView back;
  s.SetPosition(0);
  ASSERT_TRUE(back.LayersLoadFromStream(s, false, nullptr));
  EXPECT_EQ(back.IEBitmap()->Width(), 500);
}

TEST(LayersStream, AVersion6999StreamHasRecordsRightAfterTheHeader) {
  TDuvarEzView src;
  FillPattern(src.IEBitmap(), 6, 5, false);
  src.LayersAddEx(ielkShape, 1, 1, 10, 10, nullptr, true, false, false, true);
  const std::vector<uint8_t> full = Save(src);
  TBytes t;
  // This version has no picture size, description or thumbnail flag, so the records start at byte
  // 25 instead of 38.
  t.Header(6999, -2, 2).Raw(full.data() + kFirstRecord, full.size() - kFirstRecord);
  TDuvarEzView v;
  // A value that the stream cannot produce, so the 6 checked below must come from the load. With
  // no size in the stream header, it can only be taken from the layer.
  v.IO()->Params().Width = 1;
  TMemoryStream s = t.Stream();
  ASSERT_TRUE(v.LayersLoadFromStream(s, false, nullptr));
  EXPECT_EQ(v.GetLayersCount(), 2);
  EXPECT_EQ(v.IO()->Params().Width, 6);
  EXPECT_EQ(v.IO()->Params().IEN_Version, 6999);
}

namespace {

// A legacy stream of version V holding one image layer whose raw pixels follow the record.
std::vector<uint8_t> LegacyStream(int32_t V, int64_t PixelPosOverride = -1) {
  // Builds the old layout, where a record has neither size nor version of its own: which fields
  // are present follows from the stream's version alone. One field too many or too few therefore
  // shifts everything after it, so the order and the conditions below must match the loader
  // exactly.
  TIEBitmap b;
  FillPattern(&b, 5, 4, false);
  TMemoryStream dump;
  b.SaveRAWToBufferOrStream(nullptr, &dump, false);
  TBytes t;
  t.Header(V, -2, 1);
  t.U8(1).U8(0).I32(200);
  if (V >= 7) t.F64(0.25);
  t.I32(11).I32(-12).U8(0).U8(1);
  t.U8(1).F64(2.5).U8(1);
  if (V >= 3) t.U8(0);
  t.U8(0).I32(0).I32(0);
  if (V >= 3) {
    t.U8(2).U8(1);
    // Names are stored here as a byte count and single-byte characters; the test reads this one
    // back as a wide string.
    t.I32(3).Raw("old", 3);
    t.I32(0);
    t.U8(0);
  }
  if (V >= 4) t.U8(1);
  if (V >= 6) t.U8(0);
  if (V >= 8) t.I32(4);
  if (V >= 9) t.F64(0.5).F64(0.5).F64(15).I32(1003).U8(1);
  // The position counts from the start of the stream, and the pixels come right after the 8 bytes
  // of the position itself, hence size + 8. A caller can override it to point elsewhere; -1 keeps
  // the computed place.
  const int64_t pos = PixelPosOverride >= 0 ? PixelPosOverride : int64_t(t.b.size()) + 8;
  // The position is split into a low and a high half. An override of 2^40 gives 0 and 256, so a
  // reader that drops the high half would see position 0.
  t.I32(int32_t(pos & 0xFFFFFFFF)).I32(int32_t(pos >> 32));
  t.I32(int32_t(dump.Size())).Raw(dump.Memory(), size_t(dump.Size()));
  return t.b;
}

}  // namespace

class LayersStreamLegacy : public ::testing::TestWithParam<int32_t> {};

TEST_P(LayersStreamLegacy, ALegacyRecordLoadsIntoLayerZero) {
  TDuvarEzView v;
  v.IO();
  ASSERT_TRUE(Load(v, LegacyStream(GetParam())));
  TIELayer* l = v.GetLayer(0);
  EXPECT_EQ(v.GetLayersCount(), 1);
  EXPECT_EQ(l->GetBitmap()->Width(), 5);
  EXPECT_EQ(l->PosX(), 11);
  EXPECT_EQ(l->PosY(), -12);
  EXPECT_EQ(l->Transparency(), 200);
  EXPECT_TRUE(static_cast<TIEImageLayer*>(l)->Magnify.Enabled);
  EXPECT_EQ(static_cast<TIEImageLayer*>(l)->Magnify.Rate, 2.5);
  // Fields are checked only where the version stores them: the name from 3 on, rotation and group
  // from 9 on.
  if (GetParam() >= 3) {
    EXPECT_EQ(l->Name(), u"old");
  }
  if (GetParam() >= 9) {
    EXPECT_EQ(l->Rotate(), 15);
    EXPECT_EQ(l->GroupIndex(), 1003);
    EXPECT_EQ(l->Opacity(), 0.25);
  }
  EXPECT_EQ(l->ClientAreaBox(), TRect());
  EXPECT_EQ(v.IO()->Params().Width, 5);
}
INSTANTIATE_TEST_SUITE_P(Versions, LayersStreamLegacy, ::testing::Values(3, 9),
                         [](const auto& i) { return "Version" + std::to_string(i.param); });

TEST(LayersStream, LoadingALegacyRecordIntoALayerWithoutOwnerIsRefused) {
  TIEImageLayer l(nullptr);
  TMemoryStream s;
  try {
    // The stream is empty, so getting this message shows that the owner is tested before any data
    // is read. The text is compared letter for letter, so changing it in the loader breaks this
    // test.
    l.LoadFromLegacyStream(s, 9, -2);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Onwer not assigned");
  }
}

// ---- damaged streams ----------------------------------------------------------------------------------------

namespace {

// Three records: 0 the picture with alpha, 1 a text layer, 2 a polyline with two points. None has
// a name or user data, because the damage table addresses their fields by fixed offsets.
std::vector<uint8_t> SmallStream(int32_t Code = -2) {
  TDuvarEzView v;
  FillPattern(v.IEBitmap(), 4, 3, true);
  auto* t = static_cast<TIETextLayer*>(v.GetLayer(v.LayersAddEx(ielkText, 1, 1, 20, 10, nullptr, true, false, false, true)));
  t->SetText(u"abc");
  auto* p = static_cast<TIEPolylineLayer*>(v.GetLayer(v.LayersAddEx(ielkPolyline, 1, 1, 20, 10, nullptr, true, false, false, true)));
  p->SetPoints(std::vector<TPoint>{{0, 0}, {1000, 1000}}, false);
  return Save(v, Code);
}

// Offsets of the records of SmallStream.
int64_t RecordStart(const std::vector<uint8_t>& b, int Index) {
  // Walks the records by their size fields, starting at 38. The sizes of the records before Index
  // must still be intact, so a case has to look up its offsets before it spoils an earlier size.
  int64_t at = kFirstRecord;
  for (int i = 0; i < Index; ++i) {
    int32_t size;
    std::memcpy(&size, b.data() + at, 4);
    at += size;
  }
  return at;
}

struct TDamage {
  const char* Name;
  // A plain function pointer, which a lambda without captures converts to. The stream is thus
  // built inside the running test and not while the table is set up at program start.
  std::vector<uint8_t> (*Make)();
  const char* Message;  // the start of the error text
};

// Takes and returns the bytes by value, so calls can be nested and the caller's vector stays as it
// was.
std::vector<uint8_t> Set32(std::vector<uint8_t> b, int64_t at, int32_t v) {
  PutI32(b, at, v);
  return b;
}
std::vector<uint8_t> SetF64(std::vector<uint8_t> b, int64_t at, double v) {
  std::memcpy(b.data() + at, &v, 8);
  return b;
}

// A picture, a shape layer and a polyline layer, written raw.
std::vector<uint8_t> VectorStream() {
  TDuvarEzView v;
  FillPattern(v.IEBitmap(), 4, 3, false);
  v.LayersAddEx(ielkShape, 1, 1, 20, 10, nullptr, true, false, false, true);
  auto* p = static_cast<TIEPolylineLayer*>(v.GetLayer(v.LayersAddEx(ielkPolyline, 1, 1, 20, 10, nullptr, true, false, false, true)));
  p->SetPoints(std::vector<TPoint>{{0, 0}, {1000, 1000}}, false);
  return Save(v);
}

// Offsets in the common part of a record without user data and name.
constexpr int64_t kWidth = 28, kHeight = 32, kPosX = 51, kPosY = 55, kBox = 59, kRotate = 88, kBorderWidth = 139, kShadowEnabled = 152,
                  kShadowRadius = 153, kShadowOffsetX = 161, kShadowOffsetY = 165;

// Record Index of a stream with the given width and height.
std::vector<uint8_t> Sized(std::vector<uint8_t> b, int Index, int32_t W, int32_t H) {
  const int64_t at = RecordStart(b, Index);
  return Set32(Set32(b, at + kWidth, W), at + kHeight, H);
}
std::vector<uint8_t> Shadowed(std::vector<uint8_t> b, int64_t Field, int32_t V, int Index = 1) {
  const int64_t at = RecordStart(b, Index);
  // Switches the shadow on together with setting one of its fields, so that the value under test
  // belongs to a shadow that is really in use.
  b[size_t(at + kShadowEnabled)] = 1;
  return Set32(b, at + Field, V);
}

const TDamage kDamages[] = {
    {"CountPastTheEnd", [] { return Set32(SmallStream(), 21, 1000); }, "Load Error"},
    {"NegativeCount", [] { return Set32(SmallStream(), 21, -1); }, "Load Error"},
    {"RecordSizeZero", [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 1), 0); }, "Load Error"},
    {"RecordSizeNegative", [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 1), -5); }, "Load Error"},
    {"RecordSizeTooLarge", [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 2), 1 << 30); }, "Load Error"},
    {"RecordSizeShorterThanItsFields",
     [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 1), 100); }, "Load Error"},
    {"KindSeven", [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 1) + 8, 7); }, "Load Error"},
    {"RecordVersion6399", [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 2) + 4, 6399); },
     "Unknown data version"},
    {"RecordVersion7004", [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 2) + 4, 7004); },
     "Unknown data version"},
    {"StreamVersion7004", [] { return Set32(SmallStream(), 13, 7004); }, "Unknown data version"},
    {"NameLengthPastTheRecord",
     [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 1) + 82, 0x10000000); }, "Load Error"},
    {"UserDataLengthNegative",
     [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 1) + 78, -3); }, "Load Error"},
    {"PointCountPastTheRecord",
     [] {
       // A polyline's point count is the first field after the common part. This value is far
       // beyond what the record holds, so the loader must compare it with the bytes left before it
       // reserves room for the points.
       auto b = SmallStream();
       return Set32(b, RecordStart(b, 2) + kCommonPart, 0x7FFFFFFF);
     },
     "Load Error"},
    {"DumpLengthPastTheRecord",
     [] { return Set32(SmallStream(), kFirstRecord + kCode + 4, 0x7FFFFFF0); }, "Load Error"},
    {"RawDumpDamaged",
     [] {
       // Hits the first letter of the mark that opens the raw dump, at 38 + 203 + 8 = 249. Size,
       // code and length stay valid, so only the check of the dump itself can refuse it.
       auto b = SmallStream();
       b[size_t(kFirstRecord + kCode + 8)] = 'X';
       return b;
     },
     "Load Error"},
    {"FirstLayerNotAnImage", [] { auto b = SmallStream(); return Set32(b, kFirstRecord + 8, int32_t(ielkShape)); },
     "Load Error"},
    {"DeflatedDumpDamaged",
     [] {
       // Inverts a byte ten bytes into the deflated data, past the code and the length, so the
       // record's layout is sound and the error has to come from inflating.
       auto b = SmallStream(-1);
       b[size_t(kFirstRecord + kCode + 8 + 10)] ^= 0xFF;
       return b;
     },
     "Load Error"},
    {"LegacyPixelPositionOutside", [] { return LegacyStream(9, 1 << 20); }, "Load Error"},
    // Sizes and positions that placing, painting and shadowing a layer could not reach.
    {"PictureShownAt2e9By2e9", [] { return Sized(SmallStream(), 0, 2000000000, 2000000000); }, "Load Error"},
    {"ShapeOf6881292By8", [] { return Sized(VectorStream(), 1, 6881292, 8); }, "Load Error"},
    {"PolylineOf16777216By10", [] { return Sized(VectorStream(), 2, 16777216, 10); }, "Load Error"},
    {"TextOf65537By1", [] { return Sized(SmallStream(), 1, 65537, 1); }, "Load Error"},
    {"ShapeAreaAboveAQuarterOfThePixelLimit", [] { return Sized(VectorStream(), 1, 65536, 1025); }, "Load Error"},
    {"PictureShownAboveThePixelLimit", [] { return Sized(SmallStream(), 0, 1 << 20, 257); }, "Load Error"},
    {"NegativeWidthFarOut", [] { return Sized(SmallStream(), 1, -2000000000, 5); }, "Load Error"},
    {"PositionNearMinInt",
     [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 1) + kPosX, INT32_MIN + 5); }, "Load Error"},
    {"PositionNearMaxInt",
     [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 2) + kPosY, INT32_MAX - 20); }, "Load Error"},
    {"PictureAt16777217", [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 0) + kPosX, 16777217); },
     "Load Error"},
    {"ClientBoxAtMinInt",
     [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 1) + kBox + 8, INT32_MIN); }, "Load Error"},
    {"ShadowOffsetX2e9", [] { return Shadowed(SmallStream(), kShadowOffsetX, 2000000000); }, "Load Error"},
    {"ShadowOffsetYMinInt", [] { return Shadowed(SmallStream(), kShadowOffsetY, INT32_MIN); }, "Load Error"},
    {"RotationOf1e120Degrees",
     [] { auto b = SmallStream(); return SetF64(b, RecordStart(b, 1) + kRotate, -1e120); }, "Load Error"},
    {"RotationCentreFarOutside",
     [] { auto b = SmallStream(); return SetF64(b, RecordStart(b, 2) + kRotate + 8, 4.8e160); }, "Load Error"},
    {"PictureRotationCentreSeventeenSizesAway",
     [] { auto b = SmallStream(); return SetF64(b, RecordStart(b, 0) + kRotate + 16, 17.0); }, "Load Error"},
    {"BorderWidthMaxInt",
     [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 1) + kBorderWidth, INT32_MAX); },
     "Load Error: a pen or font size"},
    // The text "abc", its border shape, then the font: name "Arial", character set, colour, height.
    {"FontHeightMinInt",
     [] { auto b = SmallStream(); return Set32(b, RecordStart(b, 1) + kCommonPart + 4 + 6 + 1 + 4 + 10 + 1 + 4, INT32_MIN); },
     "Load Error: a pen or font size"},
    {"ShadowGrowingAWideShapePastItsAreaBound",
     [] { return Shadowed(Sized(VectorStream(), 1, 65536, 1000), kShadowOffsetX, 1000); }, "Load Error"},
    {"ShadowRadius1e12",
     [] {
       // Setting the offset to 0 is only a way to switch the shadow on; the radius is a double and
       // needs its own call.
       auto b = Shadowed(SmallStream(), kShadowOffsetX, 0);
       return SetF64(b, RecordStart(b, 1) + kShadowRadius, 1e12);
     },
     "Load Error"},
    {"LegacyPixelPositionFarOutside", [] { return LegacyStream(9, int64_t(1) << 40); }, "Load Error"},
};

class LayersStreamDamaged : public ::testing::TestWithParam<TDamage> {};

// A view with content of its own, to tell that a failed load changed nothing.
void BuildTarget(TDuvarEzView& V) {
  // Layer 1 is made current because a successful replacing load ends at layer 0. A failed load
  // that had already reset the current layer would otherwise go unnoticed.
  FillPattern(V.IEBitmap(), 7, 7, false);
  V.LayersAddEx(ielkShape, 2, 2, 10, 10, nullptr, true, false, false, true);
  V.LayersAddEx(ielkText, 2, 2, 10, 10, nullptr, true, false, false, true);
  V.SetLayersCurrent(1);
}

}  // namespace

TEST_P(LayersStreamDamaged, RaisesAClearErrorAndLeavesTheViewAsItWas) {
  TDuvarEzView v;
  BuildTarget(v);
  const std::vector<uint8_t> before = Snapshot(v);
  try {
    Load(v, GetParam().Make());
    FAIL() << "no error";
  } catch (const EIEException& e) {
    // rfind from position 0 matches only at the start of the text, so the message has to begin
    // with the expected words and may go on with details.
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().Message, 0), 0u) << e.what();
  }
  // The load locks updates of the view while it works; the lock must be released on the error path
  // too, or the view would stay frozen afterwards.
  EXPECT_EQ(v.LockUpdateCount(), 0);
  EXPECT_EQ(Snapshot(v), before);
}
INSTANTIATE_TEST_SUITE_P(Cases, LayersStreamDamaged, ::testing::ValuesIn(kDamages),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST(LayersStream, AStreamCutAnywhereIsRefusedAndTheViewStaysAsItWas) {
  for (int32_t code : {-2, -1}) {
    const std::vector<uint8_t> whole = SmallStream(code);
    TDuvarEzView v;
    BuildTarget(v);
    const std::vector<uint8_t> before = Snapshot(v);
    // Tries each shorter length, from nothing at all to one byte missing. Cuts may end in false or
    // in an error, and both count as refused. The snapshot uses ASSERT so that the first cut which
    // changes the view ends the test instead of spoiling all later comparisons.
    for (size_t n = 0; n < whole.size(); ++n) {
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
      bool loaded = true;
      try {
        loaded = Load(v, cut);
      } catch (const EIEException&) {
        loaded = false;
      }
      EXPECT_FALSE(loaded) << "cut at " << n;
      ASSERT_EQ(Snapshot(v), before) << "cut at " << n;
    }
  }
}

TEST(LayersStream, ADeflatedDumpInflatingPastItsDeclaredSizeIsRefused) {
  // A dump that declares 2 x 2 pixels, grey or with a full palette (the longest header), but inflates to
  // more: far more, or with an alpha channel (whose end is the dump's largest) one byte more.
  for (TIEPixelFormat f : {ie8g, ie8p})
    for (bool alpha : {false, true}) {
      const size_t surplus = alpha ? 1 : 100000;
      TIEBitmap b(2, 2, f);
      if (alpha) b.AlphaChannel();
      TMemoryStream dump;
      b.SaveRAWToBufferOrStream(nullptr, &dump, false);
      std::vector<uint8_t> raw = dump.Bytes();
      raw.resize(raw.size() + surplus, 0);
      std::vector<uint8_t> z(compressBound(uLong(raw.size())));
      // compress reads this as the room in z and overwrites it with the length produced, so it has
      // to be set again before the second call below.
      uLongf zn = uLongf(z.size());
      ASSERT_EQ(compress(z.data(), &zn, raw.data(), uLong(raw.size())), Z_OK);
      try {
        IEInflateRawDump(z.data(), int64_t(zn));
        FAIL() << int(f) << " " << alpha;
      } catch (const EIEException& e) {
        EXPECT_NE(std::string(e.what()).find("inflate past"), std::string::npos) << e.what();
      }
      // Without the surplus it inflates whole.
      raw.resize(dump.Bytes().size());
      zn = uLongf(z.size());
      ASSERT_EQ(compress(z.data(), &zn, raw.data(), uLong(raw.size())), Z_OK);
      EXPECT_EQ(IEInflateRawDump(z.data(), int64_t(zn)), raw) << int(f);
    }
}

TEST(LayersStream, TheLargestSizesAndPositionsStillLoad) {
  // Each value lies on the accepted side of a limit whose other side is in the damage table: 65536
  // x 1024 against 65536 x 1025, position 16777216 against 16777217, and rotation centre 16
  // against 17. Moving a limit means changing both places.
  auto b = Sized(VectorStream(), 1, 65536, 1024);
  PutI32(b, RecordStart(b, 1) + kPosX, -16777216);
  PutI32(b, RecordStart(b, 2) + kPosY, 16777216);
  b = Shadowed(b, kShadowOffsetX, -1000, 2);
  b = SetF64(b, RecordStart(b, 2) + kShadowRadius, 100);
  b = SetF64(b, RecordStart(b, 2) + kRotate, -360);
  b = SetF64(b, RecordStart(b, 2) + kRotate + 8, 16);
  TDuvarEzView v;
  ASSERT_TRUE(Load(v, b));
  EXPECT_EQ(v.GetLayer(1)->Width(), 65536);
  EXPECT_EQ(v.GetLayer(1)->PosX(), -16777216);
  EXPECT_EQ(v.GetLayer(2)->PosY(), 16777216);
  EXPECT_EQ(v.GetLayer(2)->SoftShadow->OffsetX, -1000);
  // The two records write out as they were read.
  const std::vector<uint8_t> again = Save(v);
  // The offset is taken from b but used in both vectors, which works because the picture's record
  // in front has the same length in each.
  const int64_t at = RecordStart(b, 1);
  EXPECT_EQ(std::vector<uint8_t>(again.begin() + at, again.end()), std::vector<uint8_t>(b.begin() + at, b.end()));
}

TEST(LayersStream, AppendingALayerFarFromThePictureDropsASelectionThatCannotFollowIt) {
  auto b = VectorStream();
  PutI32(b, RecordStart(b, 2) + kPosX, 16777216);
  TDuvarEzView v;
  v.SetSelectionBase(iesbBitmap);
  FillPattern(v.IEBitmap(), 40, 30, false);
  v.Update();
  v.Select(2, 2, 20, 20);
  ASSERT_TRUE(v.Selected());
  ASSERT_TRUE(Load(v, b, true));
  // The picture plus three appended layers. The last, at 16777216, becomes the current one, and
  // the selection would have to move that far with it.
  EXPECT_EQ(v.GetLayersCount(), 4);
  EXPECT_EQ(v.LayersCurrent(), 3);
  EXPECT_EQ(v.GetLayer(3)->PosX(), 16777216);
  EXPECT_FALSE(v.Selected());
  // Nothing may be left on the stack of saved selections or in the update lock when the selection
  // is given up halfway through the load.
  EXPECT_EQ(v.SavedSelectionsCount(), 0);
  EXPECT_EQ(v.LockUpdateCount(), 0);
}

namespace {
// Sets the pixel limit for one test.
struct TPixelLimit {
  // Read by the member initializer, which runs before the constructor's body sets the new limit.
  // The order matters, since the limit is global and the destructor puts this value back, also
  // when an ASSERT leaves the test early.
  int64_t Old = IEGetMaxImagePixels();
  explicit TPixelLimit(int64_t V) { IESetMaxImagePixels(V); }
  ~TPixelLimit() { IESetMaxImagePixels(Old); }
};

// A legacy stream of Count records that all point at one deflated picture of W x H blank pixels.
std::vector<uint8_t> LegacySharedPicture(int32_t Count, int32_t W, int32_t H) {
  TIEBitmap b(W, H, ie24RGB);
  b.Fill(0);
  TMemoryStream dump;
  b.SaveRAWToBufferOrStream(nullptr, &dump, false);
  const std::vector<uint8_t> raw = dump.Bytes();
  std::vector<uint8_t> z(compressBound(uLong(raw.size())));
  uLongf zn = uLongf(z.size());
  EXPECT_EQ(compress(z.data(), &zn, raw.data(), uLong(raw.size())), Z_OK);
  TBytes t;
  t.Header(9, -1, Count);
  // The terms follow the fields written in the loop and add up to 98 bytes. With two records the
  // picture therefore starts at 25 + 2 * 98 = 221. Every record needs this position before the
  // later ones are written, so it is computed ahead and checked after the loop.
  const int64_t record = 2 + 4 + 8 + 8 + 2 + 1 + 8 + 1 + 1 + 1 + 8 + 2 + 4 + 4 + 1 + 1 + 1 + 4 + 24 + 4 + 1 + 8;
  const int64_t pixels = 25 + record * Count;
  for (int32_t i = 0; i < Count; ++i) {
    t.U8(1).U8(0).I32(255).F64(1).I32(0).I32(0).U8(0).U8(0);
    t.U8(0).F64(2).U8(0).U8(0);
    t.U8(0).I32(0).I32(0);
    t.U8(0).U8(0).I32(0).I32(0).U8(0);
    t.U8(1).U8(0).I32(0);
    t.F64(0.5).F64(0.5).F64(0).I32(0).U8(0);
    // The same position goes into each record, so a small stream makes the loader decode one
    // picture Count times.
    t.I32(int32_t(pixels)).I32(0);
  }
  EXPECT_EQ(int64_t(t.b.size()), pixels);
  t.I32(int32_t(zn)).Raw(z.data(), zn);
  return t.b;
}
}  // namespace

TEST(LayersStream, TheLayersOfOneStreamShareOnePixelBudget) {
  TDuvarEzView src;
  FillPattern(src.IEBitmap(), 80, 80, false);
  for (int i = 0; i < 2; ++i) {
    const int32_t l = src.LayersAddEx(ielkImage, 0, 0, 80, 80, nullptr, true, false, false, true);
    FillPattern(src.GetLayer(l)->GetBitmap(), 80, 80, false);
  }
  // Written where the limit allows it, read where it does not: one layer of 6400 pixels is within the
  // limit, three together are not.
  const std::vector<uint8_t> three = Save(src, -1);
  // Set only now, because the three-layer stream has to be written under the larger limit. One
  // picture of 80 x 80 is 6400 pixels and fits in 10000; three make 19200 and do not.
  const TPixelLimit limit(10000);
  TDuvarEzView single, one;
  FillPattern(single.IEBitmap(), 80, 80, false);
  ASSERT_TRUE(Load(one, Save(single, -1)));
  TDuvarEzView v;
  BuildTarget(v);
  ExpectRefusedUnchanged(v, three, "pixel limit");
}

TEST(LayersStream, OldRecordsSharingOnePictureCannotDecodeMoreThanTheStreamHolds) {
  // 300 x 300 blank pixels (270 KB) deflate to well under 1 KB; the budget is 1 MiB here.
  const TPixelLimit limit(1 << 20);
  TDuvarEzView v;
  // Two pictures take 2 * 270000 = 540000 bytes, which is below 1048576.
  ASSERT_TRUE(Load(v, LegacySharedPicture(2, 300, 300)));
  EXPECT_EQ(v.GetLayersCount(), 2);
  EXPECT_EQ(v.GetLayer(1)->GetBitmap()->Width(), 300);
  TDuvarEzView w;
  BuildTarget(w);
  // Eight decode to 2160000 bytes and pass the budget, yet they have only 720000 pixels and stay
  // within the pixel limit of 1048576. So it is the bound on decoded bytes that has to refuse
  // them, as the expected text shows.
  ExpectRefusedUnchanged(w, LegacySharedPicture(8, 300, 300), "more than the stream can hold");
}

TEST(LayersStream, ADeflatedDumpDeclaringMoreThanThePixelLimitIsRefusedBeforeItsPixelsInflate) {
  // The header of a 1048576 x 1048576 grey dump, then 4 MB of zero rows: far less than it declares, so
  // the old reader inflated all of it and only then found it short.
  TIEBitmap b(2, 2, ie8g);
  TMemoryStream dump;
  b.SaveRAWToBufferOrStream(nullptr, &dump, false);
  std::vector<uint8_t> raw = dump.Bytes();
  // Width and height lie at 20 and 24 in a raw dump. Setting both to 2^20 declares 2^40 pixels.
  PutI32(raw, 20, 1 << 20);
  PutI32(raw, 24, 1 << 20);
  // Cuts back to the header first; growing the vector directly would keep the old pixel bytes in
  // front of the zeros.
  raw.resize(75);
  raw.resize(75 + (4 << 20), 0);
  std::vector<uint8_t> z(compressBound(uLong(raw.size())));
  uLongf zn = uLongf(z.size());
  ASSERT_EQ(compress(z.data(), &zn, raw.data(), uLong(raw.size())), Z_OK);
  try {
    IEInflateRawDump(z.data(), int64_t(zn));
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_NE(std::string(e.what()).find("larger than the pixel limit"), std::string::npos) << e.what();
  }
}

TEST(LayersStream, AVersion7000ThumbnailIsPassedOverWithoutDecodingIt) {
  TDuvarEzView src;
  FillPattern(src.IEBitmap(), 6, 5, false);
  const std::vector<uint8_t> full = Save(src);
  TIEBitmap thumb(8, 8, ie24RGB);
  thumb.Fill(static_cast<double>(clBlue));
  TMemoryStream png;
  ASSERT_TRUE(thumb.Write(png, ioPNG));
  std::vector<uint8_t> p = png.Bytes();
  // The picture data is spoiled (chunk sizes kept): only a decoder notices.
  const auto idat = std::search(p.begin(), p.end(), std::begin("IDAT"), std::begin("IDAT") + 4);
  ASSERT_NE(idat, p.end());
  // In a PNG chunk the data follows the four letters of its type, so this changes packed pixels
  // and leaves the length in front of the type alone. A reader that steps from chunk to chunk by
  // length still finds the end.
  idat[4] ^= 0xFF;
  idat[6] ^= 0xFF;
  TBytes t;
  t.Header(7000, -2, 1).I32(6).I32(5).I32(0).U8(1).Raw(p.data(), p.size());
  t.Raw(full.data() + kFirstRecord, full.size() - kFirstRecord);
  TMemoryStream s = t.Stream();
  TDuvarEzView v;
  ASSERT_TRUE(v.LayersLoadFromStream(s, false, nullptr));
  EXPECT_EQ(v.IEBitmap()->Width(), 6);
  EXPECT_EQ(s.Position(), s.Size());
  // A thumbnail whose chunks run past the stream is still refused.
  std::vector<uint8_t> cut = t.b;
  // Keeps 20 bytes of the PNG: its 8-byte signature, the 8 bytes of length and type, and 4 of the
  // 13 data bytes of the first chunk. The chunk thus claims more than the stream has.
  cut.resize(25 + 12 + 1 + 20);
  EXPECT_THROW(Load(v, cut), EIEException);
}

TEST(LayersStream, NotALayersStreamAnswersFalse) {
  TDuvarEzView v;
  TBytes t;
  // The mark is right but version 0 is not a layers stream, and that is answered with false and
  // not with an error.
  t.Header(0, -2, 0);
  TMemoryStream s = t.Stream();
  EXPECT_FALSE(v.LayersLoadFromStream(s, false, nullptr));
  EXPECT_EQ(v.LockUpdateCount(), 0);
  EXPECT_FALSE(IETryIEN(s));
  // Starts in the middle of the mark. The position must come back as 3, which shows that the probe
  // restores where it found the stream and does not simply rewind to 0.
  s.SetPosition(3);
  EXPECT_FALSE(IETryIEN(s));
  EXPECT_EQ(s.Position(), 3);
  TBytes good;
  good.Header(7003, -2, 0);
  TMemoryStream g = good.Stream();
  EXPECT_TRUE(IETryIEN(g));
  EXPECT_EQ(g.Position(), 0);
}

TEST(LayersStream, ProgressCountsTheWrittenLayersWithTheIOComponentAsSender) {
  TDuvarEzView v;
  BuildAllKinds(v);
  // Sets the field itself, so that exactly layers 3 and 4 are marked whatever was selected before.
  for (int32_t i = 0; i < v.GetLayersCount(); ++i) v.GetLayer(i)->fSelected = i >= 3;
  std::vector<int> seen;
  TObject* sender = nullptr;
  TMemoryStream s;
  v.LayersSaveToStream(s, -2, true, false, false, [&](TObject* S, int p) {
    sender = S;
    seen.push_back(p);
  });
  // Only the two written layers count. Progress goes in thirds, 0, 33 and 67, so 100 is not
  // reported; with all five layers counted the steps would be smaller.
  EXPECT_EQ(seen, (std::vector<int>{0, 33, 67}));
  EXPECT_EQ(sender, static_cast<TObject*>(v.IO()));
  EXPECT_EQ(I32At(s, 21), 2);
}

TEST(LayersStream, WritingSwitchesTheSelectableConstraintOffAndBack) {
  TDuvarEzView v;
  BuildAllKinds(v);
  v.SetLayersCurrent(2);
  std::vector<bool> seen;
  TMemoryStream s;
  // The progress callback serves as a window into the running save: it notes the constraint each
  // time it is called. The check that it was called at all comes first, because an empty list
  // would satisfy the count of zero.
  v.LayersSaveToStream(s, -2, false, false, false, [&](TObject*, int) { seen.push_back(v.LayersSelectConstrains()); });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 0);
  EXPECT_TRUE(v.LayersSelectConstrains());
  EXPECT_EQ(v.LayersCurrent(), 2);
}

TEST(LayersStream, AFileIsWrittenWholeAndReadBack) {
  TDuvarEzView a;
  BuildAllKinds(a);
  const std::string name = ::testing::TempDir() + "layers_stream_test.lyr";
  a.LayersSaveToFile(name, -1);
  TDuvarEzView b;
  ASSERT_TRUE(b.LayersLoadFromFile(name, false));
  // The file was written deflated, but both views are compared through raw saves, so the check is
  // about the layers and not about the compression.
  EXPECT_EQ(Save(b), Save(a));
  std::remove(name.c_str());
}

TEST(LayersStream, AFileThatCannotBeWrittenIsNamedInTheErrorAndTheOldFileStays) {
  std::string dir = ::testing::TempDir() + "layers_write_XXXXXX";
  // mkdtemp replaces the X letters in the string itself, so dir holds the real path from here on
  // and needs writable storage.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string name = dir + "/picture.lyr";
  TDuvarEzView small;
  FillPattern(small.IEBitmap(), 4, 4, false);
  small.LayersSaveToFile(name, -2);
  TDuvarEzView big;
  FillPattern(big.IEBitmap(), 300, 300, false);
  try {
    // Lives only inside the try block, so the limit is gone before the old file is read back. The
    // 270000 bytes of pixels in the big picture cannot fit in 4096, while the 4 x 4 picture was
    // saved before the limit applied.
    const TFileSizeLimit limit(4096);
    big.LayersSaveToFile(name, -2);
    FAIL() << "no error";
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Cannot write the file \"picture.lyr\": Stream write error");
  }
  TDuvarEzView back;
  ASSERT_TRUE(back.LayersLoadFromFile(name, false));
  EXPECT_EQ(back.IEBitmap()->Width(), 4);
  std::filesystem::remove_all(dir);
}

TEST(LayersStream, TheUndoStoreRestoresTheLayersOfARealView) {
  TDuvarEzView v;
  BuildAllKinds(v);
  const std::vector<uint8_t> before = Save(v);
  v.Proc()->SaveUndo(ieuObjectsAndLayers);
  // Removes the polyline and changes the shape, so undo has to bring back a missing layer at its
  // old index as well as a changed field in one that is still there.
  v.LayersRemoveEx(3, false);
  v.GetLayer(1)->SetOpacity(0.1);
  ASSERT_EQ(v.GetLayersCount(), 4);
  ASSERT_TRUE(v.Proc()->Undo());
  EXPECT_EQ(v.GetLayersCount(), 5);
  EXPECT_EQ(Save(v), before);
}

TEST(LayersStream, TheUndoStoreRestoresOneLayerRecord) {
  TDuvarEzView v;
  BuildAllKinds(v);
  v.SetLayersCurrent(2);
  const std::vector<uint8_t> before = Save(v);
  v.Proc()->SaveUndo(ieuFullLayer);
  static_cast<TIELineLayer*>(v.GetLayer(2))->SetLabelText(u"changed");
  // Layer 2 was current when the undo was saved, but the final comparison covers all layers, so
  // this move has to be gone as well.
  v.GetLayer(1)->SetPosX(99);
  ASSERT_TRUE(v.Proc()->Undo());
  EXPECT_EQ(Save(v), before);
}

// A 5 x 3 picture shown 65536 rows tall, its record without pixels: within the limit while the record's own
// bitmap is empty, not once it keeps the 5 x 3 pixels it lands on (layer 0's, or the picture a new layer
// starts from).
class LayersStreamKeptPixels : public ::testing::TestWithParam<int32_t> {};

TEST_P(LayersStreamKeptPixels, APictureRecordWithoutPixelsIsMeasuredByThePixelsItKeeps) {
  const int32_t tall = GetParam();
  TDuvarEzView src;
  FillPattern(src.IEBitmap(), 5, 3, false);
  if (tall == 1) {
    // Added without a size: it starts from the picture and stores its width as 0.
    src.LayersAddEx(ielkImage, 0, 0, 0, 0, nullptr, true, false, false, true);
  }
  // The parameter is also the index of the tall layer. 5 x 65536 makes 327680 pixels, above the
  // limit of 2^18 = 262144 set for the load.
  src.GetLayer(tall)->SetHeight(65536);
  std::vector<uint8_t> bytes = Save(src, -2);
  TMemoryStream record;
  src.GetLayer(tall)->SaveToStream(record, false, -2);
  // The tall layer is the last one written, so its record ends the stream and its start is found
  // by counting back. The ASSERT on the flag confirms the place before the byte is cleared.
  const int64_t start = int64_t(bytes.size()) - record.Size();
  ASSERT_EQ(bytes[size_t(start + kHasPixels)], 1);
  // Only the flag changes. The record keeps its size and its dump bytes, so the stream stays
  // consistent as far as record sizes go.
  bytes[size_t(start + kHasPixels)] = 0;

  // Written where the limit allows the tall picture, read where it does not.
  const TPixelLimit limit(1 << 18);
  TDuvarEzView v;
  FillPattern(v.IEBitmap(), 5, 3, false);
  ExpectRefusedUnchanged(v, bytes, "size of a layer");
}

INSTANTIATE_TEST_SUITE_P(Records, LayersStreamKeptPixels, ::testing::Values(0, 1),
                         [](const auto& Info) { return Info.param == 0 ? "Picture" : "LayerAbove"; });

// Records carrying pixels, appended onto a large picture: each new layer takes the record's pixels, so it
// is not first made as a copy of the picture (which the record held aside would keep until the load ends).
// A record without pixels still keeps the picture-sized bitmap a new layer starts from.
TEST(LayersStream, AppendedRecordsWithPixelsNeverCopyThePicture) {
  constexpr int32_t kCount = 40;
  TDuvarEzView src;
  FillPattern(src.IEBitmap(), 4, 4, false);
  for (int32_t i = 0; i < kCount; ++i) {
    auto* l = src.GetLayer(src.LayersAddEx(ielkImage, 3 * i, 2 * i, 2, 1, nullptr, true, false, false, false));
    l->GetBitmap()->SetPixels_ie24RGB(0, 0, TRGB{uint8_t(i), uint8_t(2 * i), 7});
    l->GetBitmap()->SetPixels_ie24RGB(1, 0, TRGB{9, uint8_t(i), uint8_t(3 * i)});
    l->SetRotate(i % 7 * 10);
  }
  src.LayersAddEx(ielkImage, 5, 6, 1, 1, nullptr, true, false, false, false);  // written without pixels
  const std::vector<uint8_t> bytes = Save(src, -2);

  TDuvarEzView v;
  v.IEBitmap()->Allocate(1200, 1000, ie24RGB);
  v.IEBitmap()->Fill(0);
  v.Update();
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  TIELoadedLayers loaded;
  // Does the load in its two steps, reading and then taking over, because the test needs the
  // loaded records afterwards to see which bitmaps they were left with.
  ASSERT_TRUE(IEReadLayersStream(s, loaded, nullptr));
  v.LayersTakeLoaded(loaded, true);

  // What the records leave behind once taken is the one-pixel start of each new layer.
  for (int32_t i = 0; i <= kCount; ++i) {
    TIEBitmap* left = loaded.Layers[size_t(i)]->GetBitmap();
    EXPECT_LE(int64_t(left->Width()) * left->Height(), 1) << i;
  }
  ASSERT_EQ(v.GetLayersCount(), 1 + kCount + 2);
  for (int32_t i = 1; i <= kCount; ++i) {
    TMemoryStream a, b;
    src.GetLayer(i)->SaveToStream(a, false, -2);
    // The view's own picture is layer 0 and the stream's picture becomes layer 1, so source layer
    // i ends up at i + 1. Comparing whole records covers position and rotation along with the
    // pixels.
    v.GetLayer(i + 1)->SaveToStream(b, false, -2);
    EXPECT_EQ(a.Bytes(), b.Bytes()) << i;
  }
  EXPECT_EQ(v.GetLayer(kCount + 2)->GetBitmap()->Width(), 1200);
  EXPECT_EQ(v.GetLayer(kCount + 2)->GetBitmap()->Height(), 1000);
}

// ---- pictures of any side within the pixel limit --------------------------------------------------------

namespace {

struct TWideCase {
  const char* Name;
  int32_t W, H;
  int64_t Limit;  // the pixel limit in force, 0 for the default
};
void PrintTo(const TWideCase& C, std::ostream* Os) { *Os << C.Name; }

// A side past 2^20, with the default pixel limit and with a limit the picture fills exactly (the raw dump's
// own tests take tall pictures).
const TWideCase kWideCases[] = {
    {"Wide", 1048577, 2, 0},
    {"AtThePixelLimit", 1048578, 2, 2097156},
};
class LayersStreamWide : public ::testing::TestWithParam<TWideCase> {};

// W x H pixels and alpha values from a pattern, written row by row.
void FillRows(TIEBitmap* b, int32_t W, int32_t H, uint8_t Seed) {
  // ASSERT here only leaves this helper, not the test that called it.
  ASSERT_TRUE(b->Allocate(W, H, ie24RGB));
  for (TIEBitmap* m : {b, b->AlphaChannel()})
    for (int32_t y = 0; y < H; ++y) {
      auto* r = static_cast<uint8_t*>(m->GetScanLine(y));
      // The term i >> 9 shifts the pattern every 512 bytes. Without it a row would repeat every
      // 256 bytes, and data moved by such a distance would still compare equal.
      for (int64_t i = 0; i < m->Rowlen(); ++i) r[i] = uint8_t(Seed + y * 31 + i * 7 + (i >> 9));
    }
}

}  // namespace

// Every writer of picture pixels (both raw codes of the stream, the single record of the undo store, the
// full-layer undo snapshot, the view state) stores a picture whose side passes 2^20, or that fills the pixel
// limit, so that it reads back equal.
TEST_P(LayersStreamWide, EveryWriterStoresAPictureThatReadsBackEqual) {
  const TWideCase& c = GetParam();
  TIEPixelLimitScope limit(c.Limit > 0 ? c.Limit : std::numeric_limits<int64_t>::max());
  TDuvarEzView v;
  FillRows(v.IEBitmap(), c.W, c.H, 5);
  v.LayersAddEx(ielkShape, 3, 4, 20, 10, nullptr, true, false, false, true);
  v.SetLayersCurrent(0);
  // The raw save is the yardstick for all the ways below: whatever form the data went through, it
  // is loaded and saved raw again, so one comparison fits each of them.
  const std::vector<uint8_t> before = Save(v, -2);

  for (int32_t code : {-2, -1}) {
    TDuvarEzView w;
    ASSERT_TRUE(Load(w, Save(v, code))) << code;
    EXPECT_EQ(w.IEBitmap()->Width(), c.W) << code;
    EXPECT_EQ(Save(w, -2), before) << code;
  }

  TMemoryStream record;
  v.GetLayer(0)->SaveToStream(record, false, -2);
  TIEImageLayer back(nullptr);
  record.SetPosition(0);
  back.LoadFromStream(record);
  TMemoryStream again;
  back.SaveToStream(again, false, -2);
  EXPECT_EQ(again.Bytes(), record.Bytes());

  v.Proc()->SaveUndo(ieuFullLayer);
  // Seed 99 instead of 5 changes every byte of colour and alpha, so the undo cannot pass by
  // leaving part of the new picture in place.
  FillRows(v.IEBitmap(), c.W, c.H, 99);
  ASSERT_TRUE(v.Proc()->Undo());
  EXPECT_EQ(Save(v, -2), before);

  TMemoryStream state;
  v.SaveState(state);
  state.SetPosition(0);
  TDuvarEzView fresh;
  fresh.LoadState(state);
  EXPECT_EQ(Save(fresh, -2), before);
}
INSTANTIATE_TEST_SUITE_P(Pictures, LayersStreamWide, ::testing::ValuesIn(kWideCases),
                         [](const auto& i) { return std::string(i.param.Name); });

// A record whose dump declares a huge picture within the pixel limit but brings a few bytes is refused with
// a clear error before its pixels are inflated or a picture of that size is made.
TEST(LayersStream, ADumpDeclaringHugeSidesInAShortRecordIsRefused) {
  for (int32_t code : {-2, -1}) {
    TDuvarEzView src;
    FillPattern(src.IEBitmap(), 4, 3, false);
    TMemoryStream dump;
    src.IEBitmap()->SaveRAWToBufferOrStream(nullptr, &dump, false);
    std::vector<uint8_t> raw = dump.Bytes();
    // 2^27 x 2 is 2^28 pixels, and at 6 bytes for a 48-bit pixel they would need about 1.6 GB,
    // while the dump still brings only the bytes of a 4 x 3 picture.
    PutI32(raw, 20, 1 << 27);
    PutI32(raw, 24, 2);
    raw[28] = uint8_t(ie48RGB);
    std::vector<uint8_t> pixels = raw;
    if (code == -1) {
      pixels.resize(compressBound(uLong(raw.size())));
      uLongf zn = uLongf(pixels.size());
      ASSERT_EQ(compress(pixels.data(), &zn, raw.data(), uLong(raw.size())), Z_OK);
      pixels.resize(zn);
    }
    std::vector<uint8_t> b = Save(src, code);
    const int64_t r = kFirstRecord;
    // Cuts the stream right after the record's code, then adds the new length and dump by hand.
    // The record's size has to be patched to match, or it would be refused for that reason and
    // never reach the dump's declared sides.
    b.resize(size_t(r + kCode + 4));
    TBytes t;
    t.b = b;
    t.I32(int32_t(pixels.size())).Raw(pixels.data(), pixels.size());
    PutI32(t.b, r, int32_t(t.b.size() - r));
    TDuvarEzView v;
    BuildTarget(v);
    ExpectRefusedUnchanged(v, t.b, "Load Error");
  }
}

namespace {
// Takes every byte written and keeps none: only how many.
class TCountingSink : public TStream {
 public:
  int64_t Written = 0;
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t Count) override {
    fPos += Count;
    Written += Count;
    // Seeking back to patch a field must not shrink the size, so it follows the furthest position
    // written.
    fSize = std::max(fSize, fPos);
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // Seeking works in full, so the writer can go back and patch sizes as on a real stream;
    // Written still counts those bytes again, as it adds up every write.
    fPos = Origin == soBeginning ? Offset : Origin == soCurrent ? fPos + Offset : fSize + Offset;
    return fPos;
  }
  int64_t Size() override { return fSize; }
  void SetSize(int64_t N) override { fSize = N; }

 private:
  int64_t fPos = 0, fSize = 0;
};
}  // namespace

// A plain raw dump longer than its int32 length field is refused before the record's first byte: here a
// picture of 1 x 2^28 48-bit pixels (2 GiB of rows, a reserved range of zero pages) within the pixel limit.
TEST(LayersStream, APlainDumpPastItsLengthFieldIsRefusedBeforeAByte) {
  // One 48-bit pixel is 6 bytes and its row is padded to 8, so 2^28 rows take 2^31 bytes. That is
  // already one more than an int32 can hold, before the dump's header is added.
  const size_t bytes = size_t(8) << 28;
  void* mem = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  {
    // The layer's bitmap points straight into the mapping, so the inner block ends its life before
    // munmap takes the pages away.
    TIEImageLayer l(nullptr);
    l.fBitmap->EncapsulateMemory(mem, 1, 1 << 28, ie48RGB, true, ieboTOPLEFT);
    ASSERT_GT(l.fBitmap->CalcRAWSize(), std::numeric_limits<int32_t>::max());
    TCountingSink sink;
    try {
      l.SaveToStream(sink, false, -2);
      FAIL() << "written";
    } catch (const EIEException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Save Error: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(sink.Written, 0);
    EXPECT_THROW(IECheckLayersToWrite({&l}, -2), EIEException);
    // The same picture passes with the deflated code, so the bound applies to the length of a
    // plain dump and not to the picture itself.
    EXPECT_NO_THROW(IECheckLayersToWrite({&l}, -1));
  }
  munmap(mem, bytes);
}
