// Every writer of a picture layer (the layers stream with either raw code, a single layer record with
// either code, the undo store's full-layer and whole-stack snapshots, the view state) reads back a picture
// of every pixel format the buffer holds, with and without alpha, at the smallest size that carries pixels
// and at an ordinary one: the same rows, palette, alpha channel and settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/Streams.h"

namespace {

enum TWriter { wStreamDeflated, wStreamPlain, wRecordDeflated, wRecordPlain, wFullLayerUndo, wLayersUndo, wViewState };

const char* WriterName(TWriter W) {
  switch (W) {
    case wStreamDeflated: return "StreamDeflated";
    case wStreamPlain: return "StreamPlain";
    case wRecordDeflated: return "RecordDeflated";
    case wRecordPlain: return "RecordPlain";
    case wFullLayerUndo: return "FullLayerUndo";
    case wLayersUndo: return "LayersUndo";
    case wViewState: return "ViewState";
  }
  return "?";
}

const char* FormatName(TIEPixelFormat F) {
  switch (F) {
    case ie1g: return "ie1g";
    case ie8p: return "ie8p";
    case ie8g: return "ie8g";
    case ie16g: return "ie16g";
    case ie24RGB: return "ie24RGB";
    case ie32f: return "ie32f";
    case ieCMYK: return "ieCMYK";
    case ie48RGB: return "ie48RGB";
    case ieCIELab: return "ieCIELab";
    case ie32RGB: return "ie32RGB";
    default: return "other";
  }
}

struct TFormatCase {
  TIEPixelFormat Format;
  bool Alpha;
  int32_t W, H;
  TWriter Writer;
};
std::string CaseName(const TFormatCase& C) {
  return std::string(FormatName(C.Format)) + (C.Alpha ? "_Alpha_" : "_") + std::to_string(C.W) + "x" +
         std::to_string(C.H) + "_" + WriterName(C.Writer);
}
void PrintTo(const TFormatCase& C, std::ostream* Os) { *Os << CaseName(C); }

std::vector<TFormatCase> AllCases() {
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};
  const TWriter writers[] = {wStreamDeflated, wStreamPlain, wRecordDeflated, wRecordPlain,
                             wFullLayerUndo,  wLayersUndo,  wViewState};
  std::vector<TFormatCase> all;
  for (TIEPixelFormat f : formats)
    for (bool alpha : {false, true})
      for (int32_t side : {2, 40})
        for (TWriter w : writers) all.push_back({f, alpha, side, side == 2 ? 2 : 30, w});
  return all;
}

// Rows from a pattern that Seed varies; floats stay finite. A palette picture gets a palette of its own.
void FillPicture(TIEBitmap* B, TIEPixelFormat F, int32_t W, int32_t H, bool Alpha, uint8_t Seed) {
  ASSERT_TRUE(B->Allocate(W, H, F));
  for (int32_t y = 0; y < H; ++y) {
    auto* r = static_cast<uint8_t*>(B->GetScanLine(y));
    if (F == ie32f) {
      for (int32_t x = 0; x < W; ++x) {
        const float v = float((Seed + x * 3 + y * 7) % 256) / 255.0f;
        std::memcpy(r + 4 * x, &v, 4);
      }
    } else {
      for (int64_t i = 0; i < B->Rowlen(); ++i) r[i] = uint8_t(Seed + y * 31 + i * 7);
    }
  }
  if (F == ie8p)
    for (int32_t i = 0; i < 256; ++i) B->SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(Seed + i * 3)});
  if (Alpha)
    for (int32_t y = 0; y < H; ++y) {
      auto* r = static_cast<uint8_t*>(B->AlphaChannel()->GetScanLine(y));
      for (int32_t x = 0; x < W; ++x) r[x] = uint8_t(Seed + 255 - x - y * 5);
    }
}

// The picture as its raw dump tells it: rows as stored, palette, alpha channel and settings.
std::vector<uint8_t> Dump(TIEBitmap* B) {
  TMemoryStream s;
  B->SaveRAWToBufferOrStream(nullptr, &s, false);
  return s.Bytes();
}

TMemoryStream Rewound(TMemoryStream& S) {
  TMemoryStream c;
  c.WriteBuffer(S.Memory(), S.Size());
  c.SetPosition(0);
  return c;
}

class LayersStreamFormats : public ::testing::TestWithParam<TFormatCase> {};

}  // namespace

TEST_P(LayersStreamFormats, EveryWriterStoresAPictureThatReadsBackEqual) {
  const TFormatCase& c = GetParam();
  // A 24-bit background and the picture as the current layer above it, in memory (as the programs keep
  // pictures) so that every pixel format can be held.
  TDuvarEzView v;
  v.SetLegacyBitmap(false);
  v.IEBitmap()->Allocate(6, 5, ie24RGB);
  v.IEBitmap()->Fill(0);
  v.Update();
  const int32_t idx = v.LayersAddEx(ielkImage, 0, 0, 0, 0, nullptr, true, false, false, true);
  TIEBitmap* pic = v.GetLayer(idx)->GetBitmap();
  FillPicture(pic, c.Format, c.W, c.H, c.Alpha, 11);
  ASSERT_EQ(pic->PixelFormat(), c.Format);
  ASSERT_EQ(pic->HasAlphaChannel(), c.Alpha);
  const std::vector<uint8_t> before = Dump(pic);

  std::vector<uint8_t> back;
  switch (c.Writer) {
    case wStreamDeflated:
    case wStreamPlain: {
      TMemoryStream s;
      v.LayersSaveToStream(s, c.Writer == wStreamDeflated ? -1 : -2, false, false, false, nullptr);
      TMemoryStream in = Rewound(s);
      TDuvarEzView w;
      ASSERT_TRUE(w.LayersLoadFromStream(in, false, nullptr));
      ASSERT_EQ(w.GetLayersCount(), 2);
      back = Dump(w.GetLayer(1)->GetBitmap());
      break;
    }
    case wRecordDeflated:
    case wRecordPlain: {
      TMemoryStream s;
      v.GetLayer(idx)->SaveToStream(s, false, c.Writer == wRecordDeflated ? -1 : -2);
      TMemoryStream in = Rewound(s);
      TIEImageLayer l(nullptr);
      l.LoadFromStream(in);
      back = Dump(l.GetBitmap());
      break;
    }
    case wFullLayerUndo:
    case wLayersUndo: {
      v.Proc()->SaveUndo(c.Writer == wFullLayerUndo ? ieuFullLayer : ieuObjectsAndLayers);
      FillPicture(pic, ie24RGB, 3, 3, !c.Alpha, 200);
      ASSERT_TRUE(v.Proc()->Undo());
      back = Dump(v.GetLayer(idx)->GetBitmap());
      break;
    }
    case wViewState: {
      TMemoryStream s;
      v.SaveState(s);
      TMemoryStream in = Rewound(s);
      TDuvarEzView w;
      w.LoadState(in);
      ASSERT_EQ(w.GetLayersCount(), 2);
      back = Dump(w.GetLayer(1)->GetBitmap());
      break;
    }
  }
  EXPECT_EQ(back, before);
}

INSTANTIATE_TEST_SUITE_P(Pictures, LayersStreamFormats, ::testing::ValuesIn(AllCases()),
                         [](const auto& Info) { return CaseName(Info.param); });
