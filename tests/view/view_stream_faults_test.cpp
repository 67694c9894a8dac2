// Layers streams and view states under faults. A save that meets a refused write, a full disk or a refused
// allocation raises and leaves the stream's bytes, size and position as they were, appended or over a
// stream's middle; one that meets none writes what a plain stream gets. A load that runs short of memory
// either completes (a repaint failing after it may raise its own error) or raises an error naming the
// shortage and leaves the view's layers, their pixels, the current layer, the selection and the settings as
// they were, and the view still paints them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "view_state_util.h"
#include "imaging/io_test_util.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/core/Streams.h"

namespace {

using viewstate::Bytes;
using viewstate::Fill;
using viewstate::Snapshot;

// A view without window: a picture of W x H as layer 0, an image layer of 40 x 30 over it and, with Text, a
// text layer; the current layer is the last one added.
std::unique_ptr<TDuvarEzView> MakeView(TIEPixelFormat Pf, bool Alpha, int32_t W, int32_t H, bool Text, uint32_t Seed) {
  auto v = std::make_unique<TDuvarEzView>();
  v->SetSelectionBase(iesbBitmap);
  Fill(v->IEBitmap(), W, H, Pf, Alpha, Seed);
  v->Update();
  const int32_t i = v->LayersAddEx(ielkImage, 2, 1, 40, 30, nullptr, true, false, false, true);
  Fill(v->Layers(i)->GetBitmap(), 40, 30, Pf, Alpha, Seed + 1);
  v->Layers(i)->SetName(u"over");
  if (Text) {
    const int32_t j = v->LayersAddEx(ielkText, 3, 4, 30, 12, nullptr, true, false, false, true);
    auto* t = static_cast<TIETextLayer*>(v->Layers(j));
    t->SetText(u"fault");
  }
  // Fixed identities, so that views made alike hold alike layers.
  for (int32_t j = 0; j < v->LayersCount(); ++j) {
    TGUID g;
    g.D1 = Seed * 100 + uint32_t(j);
    v->Layers(j)->SetGuid(g);
  }
  return v;
}

// What the view shows, rendered with its background into a buffer of a fixed size.
std::vector<uint8_t> Paint(TDuvarEzView& V) {
  TIEBitmap out(120, 90, ie24RGB);
  V.PaintToEx(&out, nullptr, true, false);
  std::vector<uint8_t> px;
  for (int32_t y = 0; y < out.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(out.GetScanLine(y));
    px.insert(px.end(), row, row + out.Width() * 3);
  }
  return px;
}

bool NamesTheShortage(const std::string& E) {
  std::string l = E;
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return l.find("not enough memory") != std::string::npos;
}

// ---- saves -------------------------------------------------------------------------------------------------

struct TSaveCase {
  const char* Name;
  TIEPixelFormat Format;
  bool Alpha;
  int32_t Code;  // the layers stream's compression; unused for a view state
  bool State;
};
void PrintTo(const TSaveCase& c, std::ostream* os) { *os << c.Name; }

const TSaveCase kSaveCases[] = {
    {"LayersRaw", ie24RGB, true, -2, false},
    {"LayersDeflated", ie24RGB, true, -1, false},
    {"LayersRawGrey", ie8g, false, -2, false},
    {"LayersDeflatedBlackWhite", ie1g, false, -1, false},
    {"LayersDeflatedPalette", ie8p, false, -1, false},
    {"LayersPng", ie24RGB, false, ioPNG, false},
    {"State", ie24RGB, true, -1, true},
    {"StateGrey", ie8g, false, -1, true},
};

class SaveFaults : public ::testing::TestWithParam<TSaveCase> {
 protected:
  void SetUp() override {
    const TSaveCase& c = GetParam();
    View = MakeView(c.Format, c.Alpha, 6, 5, true, 7);
    View->SetLayersCurrent(1);
    View->Select(2, 3, 20, 15);
    View->SetZoom(150);
  }
  void Write(TStream& S) {
    const TSaveCase& c = GetParam();
    if (c.State)
      View->SaveState(S);
    else
      View->LayersSaveToStream(S, c.Code, false, false, false, nullptr);
  }
  // The view goes on as before: its selection is neither lost nor left pushed, its current layer stays.
  void ExpectViewKept(const std::string& What) {
    EXPECT_EQ(View->SavedSelectionsCount(), 0) << What;
    EXPECT_TRUE(View->Selected()) << What;
    EXPECT_EQ(View->LayersCurrent(), 1) << What;
  }
  std::unique_ptr<TDuvarEzView> View;
};

TEST_P(SaveFaults, ARefusedWriteOrAFullDiskLeavesTheStreamAsItWas) {
  TMemoryStream plain;
  Write(plain);
  const std::vector<uint8_t> file = Bytes(plain);
  const int64_t F = plain.Size(), before = 100;
  for (const iotest::TOverwriteCase& o : iotest::SaveCases(F)) {
    const std::vector<uint8_t> old = iotest::OldStreamBytes(before + o.After);
    const std::vector<uint8_t> whole = iotest::AfterSave(old, file, before);
    // One save into a stream set up by Guard; answers whether it met a refusal.
    auto run = [&](const std::string& What, const std::function<void(iotest::TGuardedStream&)>& Guard,
                   std::vector<int64_t>* Ends) {
      iotest::TGuardedStream s(INT64_MAX, o);
      s.WriteBuffer(old.data(), int64_t(old.size()));
      s.SetPosition(before);
      Guard(s);
      s.Arm();
      std::string error;
      try {
        Write(s);
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "(no message)";
      }
      if (s.Refused()) {
        EXPECT_FALSE(error.empty()) << What << ": no error raised";
        EXPECT_EQ(s.Position(), before) << What;
        EXPECT_EQ(s.Size(), int64_t(old.size())) << What;
        EXPECT_TRUE(s.Size() == int64_t(old.size()) && std::equal(old.begin(), old.end(), s.Memory())) << What;
      } else {
        EXPECT_TRUE(error.empty()) << What << ": " << error;
        EXPECT_EQ(s.Position(), before + F) << What;
        EXPECT_TRUE(s.Size() == int64_t(whole.size()) && std::equal(whole.begin(), whole.end(), s.Memory())) << What;
        if (Ends) *Ends = s.WriteEnds();
      }
      ExpectViewKept(What);
      return s.Refused();
    };
    iotest::SweepRefusedWrites(o.Name, 20000, before, int64_t(old.size()), run,
                               [&](const std::string& what, int64_t n) {
                                 run(what, [n](iotest::TGuardedStream& s) { s.FullAfter(n); }, nullptr);
                               });
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_P(SaveFaults, ARefusedAllocationLeavesTheStreamAsItWas) {
  TMemoryStream plain;
  Write(plain);
  const std::vector<uint8_t> file = Bytes(plain);
  const int64_t F = plain.Size(), before = 100;
  for (const int64_t after : {int64_t(0), F / 3, F + 500}) {
    const std::vector<uint8_t> old = iotest::OldStreamBytes(before + after);
    const std::vector<uint8_t> whole = iotest::AfterSave(old, file, before);
    int64_t k = 1;
    for (; k < 100000; ++k) {
      const std::string what = std::to_string(after) + " bytes after, allocation " + std::to_string(k) + " refused";
      TMemoryStream s;
      s.WriteBuffer(old.data(), int64_t(old.size()));
      s.SetPosition(before);
      std::string error;
      bool refused = false;
      {
        TAllocFailScope fail(k);
        try {
          Write(s);
        } catch (const std::exception& e) {
          error = e.what();
          if (error.empty()) error = "(no message)";
        }
        refused = fail.Refused();
      }
      if (!error.empty()) {
        EXPECT_EQ(s.Position(), before) << what << ": " << error;
        EXPECT_TRUE(s.Size() == int64_t(old.size()) && std::equal(old.begin(), old.end(), s.Memory()))
            << what << ": " << error;
      } else {
        EXPECT_EQ(s.Position(), before + F) << what;
        EXPECT_TRUE(s.Size() == int64_t(whole.size()) && std::equal(whole.begin(), whole.end(), s.Memory())) << what;
      }
      ExpectViewKept(what);
      if (::testing::Test::HasFailure() || !refused) break;
    }
    ASSERT_LT(k, 100000);
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, SaveFaults, ::testing::ValuesIn(kSaveCases),
                         [](const ::testing::TestParamInfo<TSaveCase>& i) { return std::string(i.param.Name); });

// ---- loads -------------------------------------------------------------------------------------------------

struct TLoadCase {
  const char* Name;
  TIEPixelFormat Format;
  bool Alpha;
  int32_t Code;
  bool Append;
  bool State;  // a view state rather than a layers stream
};
void PrintTo(const TLoadCase& c, std::ostream* os) { *os << c.Name; }

const TLoadCase kLoadCases[] = {
    {"LayersRaw", ie24RGB, true, -2, false, false},
    {"LayersDeflated", ie24RGB, false, -1, false, false},
    {"LayersRawGrey", ie8g, false, -2, false, false},
    {"LayersDeflatedBlackWhite", ie1g, false, -1, false, false},
    {"LayersPng", ie24RGB, true, ioPNG, false, false},
    {"LayersAppended", ie24RGB, true, -2, true, false},
    {"LayersAppendedDeflatedGrey", ie8g, false, -1, true, false},
    {"State", ie24RGB, true, -1, false, true},
    {"StateGrey", ie8g, false, -1, false, true},
};

class LoadFaults : public ::testing::TestWithParam<TLoadCase> {
 protected:
  // The view loaded into: a 6 x 5 background and a 40 x 30 image layer, current, with a selection.
  static std::unique_ptr<TDuvarEzView> Target() {
    auto v = MakeView(ie24RGB, false, 6, 5, false, 99);
    v->Select(3, 2, 25, 20);
    v->SetZoom(200);
    return v;
  }
  // A valid stream of two layers (a picture and an image layer over it), or the state of such a view.
  static std::vector<uint8_t> Source(const TLoadCase& c) {
    auto v = MakeView(c.Format, c.Alpha, 12, 9, false, 3);
    v->Select(1, 1, 8, 6);
    v->SetZoom(50);
    TMemoryStream s;
    if (c.State)
      v->SaveState(s);
    else
      v->LayersSaveToStream(s, c.Code, false, false, false, nullptr);
    return Bytes(s);
  }
  static void Load(TDuvarEzView& V, const TLoadCase& c, const std::vector<uint8_t>& B) {
    TPointerStream s(const_cast<uint8_t*>(B.data()), int64_t(B.size()));
    if (c.State)
      V.LoadState(s);
    else
      V.LayersLoadFromStream(s, c.Append, nullptr);
  }
};

TEST_P(LoadFaults, ALoadShortOfMemoryCompletesOrLeavesTheViewAsItWas) {
  const TLoadCase& c = GetParam();
  const std::vector<uint8_t> stream = Source(c);
  // Each view is painted once before the load, as a shown view is (painting places the layers' boxes).
  std::vector<uint8_t> loaded;
  {
    auto v = Target();
    Paint(*v);
    const std::vector<uint8_t> before = Snapshot(*v);
    Load(*v, c, stream);
    loaded = Snapshot(*v);
    ASSERT_NE(loaded, before);
  }
  int64_t k = 1, failed = 0;
  for (; k < 100000; ++k) {
    const std::string what = "allocation " + std::to_string(k) + " refused";
    auto v = Target();
    const std::vector<uint8_t> painted = Paint(*v), before = Snapshot(*v);
    std::string error;
    bool refused = false;
    {
      TAllocFailScope fail(k);
      try {
        Load(*v, c, stream);
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "(no message)";
      }
      refused = fail.Refused();
    }
    const std::vector<uint8_t> after = Snapshot(*v);
    if (error.empty()) {
      EXPECT_EQ(after, loaded) << what;
    } else if (after != loaded) {
      // A repaint that fails once the load is complete leaves the load in place; one before leaves nothing.
      ++failed;
      EXPECT_TRUE(NamesTheShortage(error)) << what << ": " << error;
      EXPECT_EQ(after, before) << what << ": " << error;
      EXPECT_EQ(v->SavedSelectionsCount(), 0) << what;
      EXPECT_EQ(Paint(*v), painted) << what << ": " << error;
    }
    if (::testing::Test::HasFailure() || !refused) break;
  }
  ASSERT_LT(k, 100000);
  // Pixel allocators alone (sanitizer builds) may be refused without the load failing: it falls back.
  if (TAllocFailScope::CountsHeap()) {
    EXPECT_GT(failed, 0) << "no refusal made the load fail";
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, LoadFaults, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<TLoadCase>& i) { return std::string(i.param.Name); });

}  // namespace
