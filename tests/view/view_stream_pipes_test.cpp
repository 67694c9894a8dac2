// Layers streams, layer records and view states written into streams that cannot go back: a file stream on
// a FIFO another thread reads, and streams whose seeks answer -1, raise, or answer the count written (a
// wrapper that only counts). The writers patch sizes once a record is written; each still sends exactly the
// bytes a memory stream gets, and those load back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/io_test_util.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/core/Streams.h"

namespace {

// A view without window: a 6 x 5 picture with alpha, an image layer of 40 x 30 over it, a polyline layer and
// a selection.
std::unique_ptr<TDuvarEzView> MakeView() {
  auto v = std::make_unique<TDuvarEzView>();
  v->SetSelectionBase(iesbBitmap);
  iotest::FillPattern(*v->IEBitmap(), ie24RGB, true, 6, 5);
  v->Update();
  const int32_t i = v->LayersAddEx(ielkImage, 2, 1, 40, 30, nullptr, true, false, false, true);
  iotest::FillPattern(*v->Layers(i)->GetBitmap(), ie24RGB, true, 40, 30);
  const int32_t j = v->LayersAddEx(ielkPolyline, 3, 4, 30, 12, nullptr, true, false, false, true);
  static_cast<TIEPolylineLayer*>(v->Layers(j))->SetPoints({{0, 0}, {1000, 400}, {300, 1000}});
  v->SetLayersCurrent(i);
  v->Select(2, 3, 20, 15);
  return v;
}

std::vector<uint8_t> Bytes(TMemoryStream& S) { return std::vector<uint8_t>(S.Memory(), S.Memory() + S.Size()); }

// Loads B into a fresh view (or layer) from a stream over it: answers the layers it then holds and where the
// reading stopped.
using TReload = std::function<std::pair<int32_t, int64_t>(TPointerStream& In)>;

struct TPipeCase {
  const char* Name;
  std::function<void(TDuvarEzView&, TStream&)> Write;
  TReload Load;
  bool Record = false;  // one layer's record, not the view's layers
  // The layers and the bytes a load takes from B.
  std::pair<int32_t, int64_t> Reload(const std::vector<uint8_t>& B) const {
    TPointerStream in(B.data(), int64_t(B.size()));
    return Load(in);
  }
};
void PrintTo(const TPipeCase& c, std::ostream* os) { *os << c.Name; }

TPipeCase LayersCase(const char* Name, int32_t Code) {
  return {Name, [Code](TDuvarEzView& V, TStream& S) { V.LayersSaveToStream(S, Code, false, false, false, nullptr); },
          [](TPointerStream& In) {
            TDuvarEzView v;
            EXPECT_TRUE(v.LayersLoadFromStream(In, false, nullptr));
            return std::make_pair(v.LayersCount(), In.Position());
          }};
}

std::vector<TPipeCase> PipeCases() {
  return {
      LayersCase("LayersRaw", -2),
      LayersCase("LayersDeflated", -1),
      LayersCase("LayersPng", ioPNG),
      {"State", [](TDuvarEzView& V, TStream& S) { V.SaveState(S); },
       [](TPointerStream& In) {
         TDuvarEzView v;
         v.LoadState(In);
         return std::make_pair(v.LayersCount(), In.Position());
       }},
      {"ImageLayerRecord", [](TDuvarEzView& V, TStream& S) { V.Layers(1)->SaveToStream(S, false, -1); },
       [](TPointerStream& In) {
         TIEImageLayer l(nullptr);
         l.LoadFromStream(In);
         return std::make_pair(l.GetBitmap()->Width() == 40 ? 1 : 0, In.Position());
       },
       true},
  };
}

// Each case's view and the bytes its writer puts into a memory stream.
class StreamsThatCannotSeek : public ::testing::TestWithParam<TPipeCase> {
 protected:
  void SetUp() override {
    View = MakeView();
    TMemoryStream plain;
    GetParam().Write(*View, plain);
    File = Bytes(plain);
  }
  // The view goes on as before.
  void TearDown() override {
    EXPECT_EQ(View->SavedSelectionsCount(), 0);
    EXPECT_TRUE(View->Selected());
  }
  std::unique_ptr<TDuvarEzView> View;
  std::vector<uint8_t> File;
};

TEST_P(StreamsThatCannotSeek, GetTheBytesOfAMemoryStreamThatLoadBack) {
  const TPipeCase& c = GetParam();
  const std::pair<int32_t, int64_t> whole(c.Record ? 1 : View->LayersCount(), int64_t(File.size()));
  ASSERT_EQ(c.Reload(File), whole);

  iotest::TScratchDir dir;
  ASSERT_FALSE(dir.Path.empty());
  const std::string fifo = dir.Path + "pipe";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  std::vector<std::pair<std::string, std::vector<uint8_t>>> got;
  got.emplace_back("a FIFO", iotest::ThroughFifo(fifo, [&](TStream& S) { c.Write(*View, S); }));
  for (iotest::TPipeSeeks seeks : iotest::kPipeSeeks) {
    iotest::TPipeStream s(seeks);
    c.Write(*View, s);
    got.emplace_back(iotest::PipeSeeksName(seeks), s.Bytes());
  }
  for (const auto& [what, bytes] : got) {
    EXPECT_EQ(bytes.size(), File.size()) << what;
    EXPECT_TRUE(bytes == File) << what;
    if (bytes == File) {
      EXPECT_EQ(c.Reload(bytes), whole) << what;
    }
  }
}

// A pipe that refuses the first write: the save raises and nothing came through.
TEST_P(StreamsThatCannotSeek, RaiseWhenAWriteIsRefused) {
  const TPipeCase& c = GetParam();
  for (iotest::TPipeSeeks seeks : iotest::kPipeSeeks) {
    iotest::TPipeStream s(seeks);
    s.RefuseWrite(1);
    EXPECT_THROW(c.Write(*View, s), EStreamError) << iotest::PipeSeeksName(seeks);
    EXPECT_TRUE(s.Bytes().empty()) << iotest::PipeSeeksName(seeks);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, StreamsThatCannotSeek, ::testing::ValuesIn(PipeCases()),
                         [](const ::testing::TestParamInfo<TPipeCase>& i) { return std::string(i.param.Name); });

}  // namespace
