// The view state stream: its bytes in field order, round trips into a fresh view, older versions, streams
// that are ignored, damaged streams that leave the view as it was, and the reset to a fresh state.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/ieimage.h"
#include "imaging/layers/ielayerbounds.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/Streams.h"
#include "file_limit_util.h"

namespace {

// A view without window holding a 600 x 400 picture and a shape layer, selection coordinates in bitmap pixels.
std::unique_ptr<TDuvarEzView> MakeView() {
  auto v = std::make_unique<TDuvarEzView>();
  v->SetSelectionBase(iesbBitmap);
  v->IEBitmap()->Allocate(600, 400, ie24RGB);
  v->IEBitmap()->Fill(static_cast<double>(ColorToRGB(clRed)));
  v->Update();
  v->LayersAddEx(ielkShape, 40, 50, 120, 80, nullptr, true, false, false, true);
  return v;
}

std::vector<uint8_t> Bytes(TMemoryStream& S) {
  return std::vector<uint8_t>(S.Memory(), S.Memory() + S.Size());
}

std::vector<uint8_t> SaveState(TDuvarEzView& V) {
  TMemoryStream s;
  V.SaveState(s);
  return Bytes(s);
}

void LoadState(TDuvarEzView& V, const std::vector<uint8_t>& B) {
  TMemoryStream s;
  if (!B.empty()) s.WriteBuffer(B.data(), static_cast<int64_t>(B.size()));
  s.SetPosition(0);
  V.LoadState(s);
}

int64_t SelectionSize(TDuvarEzView& V) {
  TMemoryStream s;
  V.SaveSelectionToStream(s);
  return s.Size();
}

template <typename T>
T At(const std::vector<uint8_t>& B, int64_t Offset) {
  T v;
  std::memcpy(&v, B.data() + Offset, sizeof(T));
  return v;
}

// Offsets of the fixed fields after the selection, counted from the selection's end.
constexpr int64_t kZoomX = 0, kZoomY = 8, kViewX = 16, kViewY = 20, kLegacy = 24, kHAlign = 25, kVAlign = 26,
                  kZoomFilter = 27, kBackground = 28, kGrid = 29, kAutoFit = 30, kSelOptions = 33,
                  kMouseInteract = 35, kScrollBars = 41, kLayers = 58;

// The view's visible state in one comparable record.
struct TSnapshot {
  int32_t Layers, Current, PicW, PicH;
  double ZoomX, ZoomY;
  int32_t ViewX, ViewY;
  TIEHAlign H;
  TIEVAlign V;
  bool Selected;
  int32_t SelX1, SelY1, SelX2, SelY2;
  int32_t Layer1X;
  bool operator==(const TSnapshot&) const = default;
};
TSnapshot Snap(TDuvarEzView& V) {
  return {V.LayersCount(), V.LayersCurrent(), V.Layers(0)->GetBitmap()->Width(), V.Layers(0)->GetBitmap()->Height(),
          V.ZoomX(), V.ZoomY(), V.ViewX(), V.ViewY(), V.ImageHorizAlignment(), V.ImageVertAlignment(), V.Selected(),
          V.SelectionMask()->X1(), V.SelectionMask()->Y1(), V.SelectionMask()->X2(), V.SelectionMask()->Y2(),
          V.LayersCount() > 1 ? V.Layers(1)->PosX() : -1};
}

}  // namespace

TEST(ViewState, WritesTheMagicVersionSelectionSettingsAndLayersInFieldOrder) {
  auto v = MakeView();
  v->Select(10, 20, 110, 70);
  v->SetZoom(150);
  v->SetImageHorizAlignment(iehRight);
  v->SetImageVertAlignment(ievTop);
  v->SetZoomFilter(rfLanczos3);
  v->SetBackgroundStyle(iebsChessboard);
  v->SetDisplayGridKind(iedgGuideLines);
  v->SetScrollBars(ssVertical);
  v->SetMouseInteract({miZoom, miScroll});
  const std::vector<uint8_t> b = SaveState(*v);

  ASSERT_GT(b.size(), 20u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 16), "DUVAREZVIEWSTATE");
  EXPECT_EQ(At<int32_t>(b, 16), 3);
  TMemoryStream sel;
  v->SaveSelectionToStream(sel);
  const int64_t s = 20 + sel.Size();
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + s), Bytes(sel));
  EXPECT_EQ(At<double>(b, s + kZoomX), 150.0);
  EXPECT_EQ(At<double>(b, s + kZoomY), 150.0);
  EXPECT_EQ(At<int32_t>(b, s + kViewX), v->ViewX());
  EXPECT_EQ(At<int32_t>(b, s + kViewY), v->ViewY());
  EXPECT_EQ(b[size_t(s + kLegacy)], v->LegacyBitmap() ? 1 : 0);
  EXPECT_EQ(b[size_t(s + kHAlign)], iehRight);
  EXPECT_EQ(b[size_t(s + kVAlign)], ievTop);
  EXPECT_EQ(b[size_t(s + kZoomFilter)], rfLanczos3);
  EXPECT_EQ(b[size_t(s + kBackground)], iebsChessboard);
  EXPECT_EQ(b[size_t(s + kGrid)], iedgGuideLines);
  EXPECT_EQ(At<uint16_t>(b, s + kSelOptions), v->SelectionOptions().ToBits());
  EXPECT_EQ(At<uint32_t>(b, s + kMouseInteract), (1u << miZoom) | (1u << miScroll));
  EXPECT_EQ(b[size_t(s + kScrollBars)], ssVertical);
  EXPECT_EQ(At<int32_t>(b, s + kScrollBars + 1), v->ClientWidth());
  EXPECT_EQ(At<int32_t>(b, s + kScrollBars + 13), v->Height());

  TMemoryStream layers;
  v->LayersSaveToStream(layers, -1, false, false, false, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + s + kLayers, b.end()), Bytes(layers));
  // The selection pushed while the layers were written is popped again.
  EXPECT_EQ(v->SavedSelectionsCount(), 0);
  EXPECT_TRUE(v->Selected());
}

TEST(ViewState, RoundTripIntoAFreshViewGivesTheSameLayersSelectionZoomAndOrigin) {
  auto v = MakeView();
  v->Select(10, 20, 110, 70);
  v->SetZoom(150);
  v->SetViewXY(20, 30);
  ASSERT_EQ(v->ViewX(), 20);
  ASSERT_EQ(v->ViewY(), 30);
  const std::vector<uint8_t> b = SaveState(*v);

  TDuvarEzView fresh;
  fresh.SetSelectionBase(iesbBitmap);
  LoadState(fresh, b);
  ASSERT_EQ(fresh.LayersCount(), 2);
  EXPECT_EQ(fresh.Layers(1)->Kind(), ielkShape);
  EXPECT_EQ(fresh.Layers(1)->PosX(), 40);
  EXPECT_EQ(fresh.Layers(1)->PosY(), 50);
  EXPECT_EQ(fresh.Layers(1)->Width(), 120);
  EXPECT_EQ(fresh.Layers(0)->GetBitmap()->Width(), 600);
  EXPECT_TRUE(fresh.Selected());
  EXPECT_EQ(fresh.SelectionMask()->X1(), 10);
  EXPECT_EQ(fresh.SelectionMask()->Y1(), 20);
  EXPECT_EQ(fresh.SelectionMask()->X2(), 109);
  EXPECT_EQ(fresh.SelectionMask()->Y2(), 69);
  EXPECT_EQ(fresh.ZoomX(), 150);
  EXPECT_EQ(fresh.ZoomY(), 150);
  EXPECT_EQ(fresh.ViewX(), 20);
  EXPECT_EQ(fresh.ViewY(), 30);
  EXPECT_EQ(fresh.SavedSelectionsCount(), 0);
}

TEST(ViewState, StreamsWithOtherLeadingBytesOrNoPositiveVersionAreIgnored) {
  auto v = MakeView();
  v->SetZoom(150);
  std::vector<uint8_t> b = SaveState(*v);
  auto other = MakeView();
  other->Select(1, 1, 5, 5);
  const TSnapshot before = Snap(*other);

  std::vector<uint8_t> wrongMagic = b;
  wrongMagic[3] = 'X';
  EXPECT_NO_THROW(LoadState(*other, wrongMagic));
  EXPECT_EQ(Snap(*other), before);

  std::vector<uint8_t> zeroVersion = b;
  std::memset(zeroVersion.data() + 16, 0, 4);
  EXPECT_NO_THROW(LoadState(*other, zeroVersion));
  EXPECT_EQ(Snap(*other), before);

  EXPECT_NO_THROW(LoadState(*other, std::vector<uint8_t>(b.begin(), b.begin() + 10)));
  EXPECT_EQ(Snap(*other), before);
}

// An ignored stream is left where it was found, so the caller can read it as something else.
TEST(ViewState, AnIgnoredStreamKeepsItsPosition) {
  auto v = MakeView();
  const std::vector<uint8_t> b = SaveState(*v);
  std::vector<uint8_t> wrongMagic = b, zeroVersion = b, negativeVersion = b;
  wrongMagic[0] = 'd';
  std::memset(zeroVersion.data() + 16, 0, 4);
  std::memset(negativeVersion.data() + 16, 0xFF, 4);
  const std::vector<uint8_t> shortHead(b.begin(), b.begin() + 10);
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
  } cases[] = {{"WrongMagic", wrongMagic},
               {"ZeroVersion", zeroVersion},
               {"NegativeVersion", negativeVersion},
               {"ShorterThanTheMagic", shortHead}};
  for (const auto& c : cases) {
    TMemoryStream s;
    s.WriteBuffer("leading", 7);
    s.WriteBuffer(c.bytes.data(), int64_t(c.bytes.size()));
    s.SetPosition(7);
    auto other = MakeView();
    EXPECT_NO_THROW(other->LoadState(s)) << c.name;
    EXPECT_EQ(s.Position(), 7) << c.name;
  }
}

TEST(ViewState, VersionOneWithCentreByteZeroLoadsLeftAndTop) {
  auto v = MakeView();
  std::vector<uint8_t> b = SaveState(*v);
  const int64_t s = 20 + SelectionSize(*v);
  // Version 1: one centre byte in place of the two alignments.
  std::memcpy(b.data() + 16, "\x01\x00\x00\x00", 4);
  b.erase(b.begin() + s + kHAlign, b.begin() + s + kVAlign + 1);
  b.insert(b.begin() + s + kHAlign, uint8_t(0));

  TDuvarEzView fresh;
  LoadState(fresh, b);
  EXPECT_EQ(fresh.ImageHorizAlignment(), iehLeft);
  EXPECT_EQ(fresh.ImageVertAlignment(), ievTop);
  EXPECT_EQ(fresh.LayersCount(), 2);

  // A non-zero centre byte centres both; versions 1 and 2 read the grid byte as on or off.
  b[size_t(s + kHAlign)] = 1;
  b[size_t(s + kGrid - 1)] = 7;
  TDuvarEzView centred;
  centred.SetImageHorizAlignment(iehLeft);
  LoadState(centred, b);
  EXPECT_EQ(centred.ImageHorizAlignment(), iehCenter);
  EXPECT_EQ(centred.ImageVertAlignment(), ievCenter);
  EXPECT_EQ(centred.DisplayGridKind(), iedgPixelGrid);
}

namespace {
struct TDamage {
  const char* Name;
  // Offset from the end of the selection (or from the start when FromStart), the byte written there; or a
  // length to cut the stream at.
  int64_t Offset;
  int Value;
  bool FromStart = false;
  bool Cut = false;
  // When not 0: a double written at Offset instead of the byte.
  double Real = 0;
  // When not 0: a 32-bit value written at Offset instead of the byte, Offset then counting from the start
  // of the layer record numbered Record.
  int32_t Int = 0;
  int Record = 0;
};
void PrintTo(const TDamage& D, std::ostream* os) { *os << D.Name; }

class ViewStateDamaged : public ::testing::TestWithParam<TDamage> {};
}  // namespace

TEST_P(ViewStateDamaged, RaisesAndLeavesTheViewAsItWas) {
  const TDamage& d = GetParam();
  auto src = MakeView();
  src->Select(10, 20, 110, 70);
  src->SetZoom(150);
  std::vector<uint8_t> b = SaveState(*src);
  int64_t at = d.FromStart ? d.Offset : 20 + SelectionSize(*src) + d.Offset;
  if (d.Int != 0) {
    // The first layer record follows the 38 bytes of the layers header.
    at = 20 + SelectionSize(*src) + kLayers + 38;
    for (int i = 0; i < d.Record; ++i) at += At<int32_t>(b, at);
    std::memcpy(b.data() + at + d.Offset, &d.Int, 4);
  } else if (d.Real != 0) {
    std::memcpy(b.data() + at, &d.Real, 8);
  } else if (d.Cut) {
    b.resize(size_t(at));
  } else if (d.Value < 0) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(b.data() + at, &nan, 8);
  } else {
    b[size_t(at)] = static_cast<uint8_t>(d.Value);
  }

  auto target = MakeView();
  target->Select(3, 4, 30, 40);
  target->SetZoom(50);
  const TSnapshot before = Snap(*target);
  EXPECT_THROW(LoadState(*target, b), EIEException);
  EXPECT_EQ(Snap(*target), before);
  EXPECT_EQ(target->SavedSelectionsCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ViewStateDamaged,
    ::testing::Values(TDamage{"VersionAboveThree", 16, 4, true}, TDamage{"CutInTheSelection", 40, 0, true, true},
                      TDamage{"CutInTheSettings", kViewY, 0, false, true},
                      TDamage{"CutBeforeTheLayers", kLayers, 0, false, true},
                      TDamage{"CutInTheLayers", kLayers + 30, 0, false, true},
                      TDamage{"ZoomNotANumber", kZoomX, -1}, TDamage{"LegacyBitmapTwo", kLegacy, 2},
                      TDamage{"HorizontalAlignmentThree", kHAlign, 3}, TDamage{"VerticalAlignmentThree", kVAlign, 3},
                      TDamage{"ZoomFilterEighteen", kZoomFilter, 18}, TDamage{"BackgroundFifteen", kBackground, 15},
                      TDamage{"GridKindThree", kGrid, 3}, TDamage{"AutoFitTwo", kAutoFit, 2},
                      TDamage{"SelectionOptionBitFifteen", kSelOptions + 1, 0x80},
                      TDamage{"MouseInteractBitEighteen", kMouseInteract + 2, 0x04},
                      TDamage{"ScrollBarsFour", kScrollBars, 4}, TDamage{"LayersMagic", kLayers, 'X'},
                      TDamage{"FirstLayerNotAnImage", kLayers + 25 + 8 + 4 + 1 + 8, ielkText},
                      // Zooms and layer sizes that the view could not show within reach.
                      TDamage{"ZoomXAMillion", kZoomX, 0, false, false, 1e6},
                      TDamage{"ZoomYAboveTheLargest", kZoomY, 0, false, false, 10000.5},
                      TDamage{"ZoomXBelowTheSmallest", kZoomX, 0, false, false, 0.005},
                      TDamage{"ZoomYTiny", kZoomY, 0, false, false, 1e-300},
                      TDamage{"PictureShownAt2e9Wide", 28, 0, false, false, 0, 2000000000, 0},
                      TDamage{"ShapeOf6881292Wide", 28, 0, false, false, 0, 6881292, 1},
                      TDamage{"ShapeAtMinInt", 51, 0, false, false, 0, INT32_MIN + 3, 1}),
    [](const ::testing::TestParamInfo<TDamage>& i) { return std::string(i.param.Name); });

namespace {
// Accepts a given number of bytes, then fails every write.
class TShortStream : public TMemoryStream {
 public:
  explicit TShortStream(int64_t Limit) : fLimit(Limit) {}
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (Size() + Count > fLimit) throw EWriteError("Stream write error");
    return TMemoryStream::Write(Buffer, Count);
  }

 private:
  int64_t fLimit;
};
}  // namespace

TEST(ViewState, EveryBackgroundStyleReadsBack) {
  for (int style = iebsSolid; style <= iebsBlurredImage; ++style) {
    auto v = MakeView();
    v->SetBackgroundStyle(static_cast<TIEBackgroundStyle>(style));
    const std::vector<uint8_t> b = SaveState(*v);
    TDuvarEzView fresh;
    EXPECT_NO_THROW(LoadState(fresh, b)) << style;
    EXPECT_EQ(fresh.BackgroundStyle(), style);
    EXPECT_EQ(fresh.LayersCount(), 2);
  }
}

TEST(ViewState, TheSmallestAndLargestZoomsReadBack) {
  for (double z : {0.01, 10000.0}) {
    auto v = MakeView();
    std::vector<uint8_t> b = SaveState(*v);
    const int64_t s = 20 + SelectionSize(*v);
    std::memcpy(b.data() + s + kZoomX, &z, 8);
    std::memcpy(b.data() + s + kZoomY, &z, 8);
    TDuvarEzView fresh;
    EXPECT_NO_THROW(LoadState(fresh, b)) << z;
    EXPECT_EQ(fresh.LayersCount(), 2);
  }
}

namespace {
// A folder of the test's own, removed with it.
struct TTempDir {
  std::string Path = ::testing::TempDir() + "view_state_XXXXXX";
  TTempDir() { EXPECT_NE(mkdtemp(Path.data()), nullptr); }
  ~TTempDir() { std::filesystem::remove_all(Path); }
};
}  // namespace

TEST(ViewState, AFileThatIsNotAViewStateIsALoadErrorNamingIt) {
  const TTempDir dir;
  auto v = MakeView();
  const std::string layers = dir.Path + "/picture.lyr";
  v->LayersSaveToFile(layers, -2);
  const std::string empty = dir.Path + "/empty.ievs";
  std::fclose(std::fopen(empty.c_str(), "wb"));
  auto target = MakeView();
  target->SetZoom(50);
  const TSnapshot before = Snap(*target);
  for (const std::string& name : {layers, empty}) {
    try {
      target->LoadState(name);
      FAIL() << "no error for " << name;
    } catch (const EIEException& e) {
      const std::string file = name.substr(name.rfind('/') + 1);
      EXPECT_EQ(std::string(e.what()), "Load Error: \"" + file + "\" is not a view state");
    }
    EXPECT_EQ(Snap(*target), before);
  }
}

TEST(ViewState, AFileThatCannotBeWrittenIsNamedInTheErrorAndTheOldFileStays) {
  const TTempDir dir;
  const std::string name = dir.Path + "/state.ievs";
  auto v = MakeView();
  v->SetZoom(200);
  v->SaveState(name);
  v->SetZoom(300);
  // The picture is noise, so that it does not deflate below the limit.
  for (int32_t y = 0; y < 400; ++y)
    for (int32_t x = 0; x < 600; ++x)
      v->IEBitmap()->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 7919 + y * 104729), uint8_t(x * y), uint8_t(x ^ (y * 31))});
  try {
    const TFileSizeLimit limit(4096);
    v->SaveState(name);
    FAIL() << "no error";
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Cannot write the file \"state.ievs\": Stream write error");
  }
  TDuvarEzView back;
  back.LoadState(name);
  EXPECT_EQ(back.ZoomX(), 200);
}

TEST(ViewState, AFailedWriteLeavesNoSavedSelectionBehind) {
  auto v = MakeView();
  v->Select(10, 20, 110, 70);
  const int64_t s = 20 + SelectionSize(*v);
  TShortStream out(s + kLayers + 20);
  EXPECT_ANY_THROW(v->SaveState(out));
  EXPECT_EQ(v->SavedSelectionsCount(), 0);
  EXPECT_TRUE(v->Selected());
}

TEST(ViewState, TheFileFormsRoundTrip) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "view_state_test";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "state.ievs").string();
  auto v = MakeView();
  v->SetZoom(200);
  v->SaveState(file);
  TDuvarEzView fresh;
  fresh.LoadState(file);
  EXPECT_EQ(fresh.ZoomX(), 200);
  EXPECT_EQ(fresh.LayersCount(), 2);
  // Only the target is left in the folder (the temporary file was renamed over it).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

TEST(ViewState, ResetGivesOneBlankLayerAtZoom100CentredWithoutSelectionOrUndo) {
  auto v = MakeView();
  v->Proc()->SetAutoUndo(true);
  v->Proc()->SaveUndo(ieuImage);
  v->Select(10, 20, 110, 70);
  v->SetZoom(150);
  v->SetViewXY(20, 30);
  v->SetImageHorizAlignment(iehLeft);
  v->ResetState();
  EXPECT_EQ(v->LayersCount(), 1);
  EXPECT_FALSE(v->Selected());
  EXPECT_EQ(v->ZoomX(), 100);
  EXPECT_EQ(v->ViewX(), 0);
  EXPECT_EQ(v->ViewY(), 0);
  EXPECT_EQ(v->ImageHorizAlignment(), iehCenter);
  EXPECT_EQ(v->ImageVertAlignment(), ievCenter);
  EXPECT_EQ(v->Proc()->UndoCount(), 0);
  EXPECT_EQ(v->Proc()->RedoCount(), 0);
  EXPECT_LE(v->IEBitmap()->Width(), 1);
}

// The writer refuses layers it could not read back before it writes a byte: the caller's stream keeps
// its size, position and bytes, and the view its selection.
TEST(ViewState, ARefusedWriteLeavesTheCallersStreamAsItWas) {
  struct TCase {
    const char* Name;
    int64_t Limit;  // the pixel limit in force, 0 for the default
    bool MoveFar;
  };
  const TCase cases[] = {{"position out of range", 0, true}, {"picture past the pixel limit", 100000, false}};
  for (const TCase& c : cases) {
    auto v = MakeView();
    v->Select(10, 20, 110, 70);
    // Lowered once the picture is made, as a picture loaded before the limit changed.
    TIEPixelLimitScope limit(c.Limit > 0 ? c.Limit : std::numeric_limits<int64_t>::max());
    if (c.MoveFar) v->Layers(1)->fPosX = IELayerMaxPosition + 1;
    TMemoryStream out;
    std::vector<uint8_t> prior(64);
    for (size_t i = 0; i < prior.size(); ++i) prior[i] = uint8_t(i * 5 + 1);
    out.WriteBuffer(prior.data(), int64_t(prior.size()));
    out.SetPosition(10);
    try {
      v->SaveState(out);
      FAIL() << "written: " << c.Name;
    } catch (const EIEException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Save Error: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(out.Size(), 64) << c.Name;
    EXPECT_EQ(out.Position(), 10) << c.Name;
    EXPECT_EQ(Bytes(out), prior) << c.Name;
    EXPECT_EQ(v->SavedSelectionsCount(), 0) << c.Name;
    EXPECT_TRUE(v->Selected()) << c.Name;
  }
}

// ---- selections of pictures of any width within the pixel limit ------------------------------------------

namespace {
class ViewStateWide : public ::testing::TestWithParam<int32_t> {};
}  // namespace

// A current layer one row tall at 2^24 pixels and one pixel wider, both within the pixel limit: the view
// state and the selection stream alone read its selection back.
TEST_P(ViewStateWide, ASelectionOfAPictureOfAnyWidthWithinThePixelLimitReadsBack) {
  const int32_t w = GetParam();
  ASSERT_FALSE(IEAbovePixelLimit(w, 1));
  auto v = std::make_unique<TDuvarEzView>();
  v->SetSelectionBase(iesbBitmap);
  ASSERT_TRUE(v->IEBitmap()->Allocate(w, 1, ie1g));
  v->Update();
  v->Select(w - 40, 0, w - 3, 1);
  ASSERT_TRUE(v->Selected());
  const TIEMask& m = *v->SelectionMask();
  ASSERT_EQ(m.Width(), w);
  const int32_t x1 = m.X1(), x2 = m.X2();
  ASSERT_GE(x1, w - 40);

  TMemoryStream state;
  v->SaveState(state);
  state.SetPosition(0);
  TDuvarEzView back;
  back.SetSelectionBase(iesbBitmap);
  back.LoadState(state);
  EXPECT_EQ(back.IEBitmap()->Width(), w);
  EXPECT_TRUE(back.Selected());
  EXPECT_EQ(back.SelectionMask()->Width(), w);
  EXPECT_EQ(back.SelectionMask()->X1(), x1);
  EXPECT_EQ(back.SelectionMask()->X2(), x2);
  EXPECT_TRUE(back.SelectionMask()->IsPointInside(x2, 0));

  TMemoryStream sel;
  v->SaveSelectionToStream(sel);
  v->Deselect();
  sel.SetPosition(0);
  v->LoadSelectionFromStream(sel, iersNone);
  EXPECT_TRUE(v->Selected());
  EXPECT_EQ(v->SelectionMask()->X1(), x1);
  EXPECT_EQ(v->SelectionMask()->X2(), x2);
}
INSTANTIATE_TEST_SUITE_P(Widths, ViewStateWide, ::testing::Values(1 << 24, (1 << 24) + 1),
                         [](const auto& i) { return i.param == 1 << 24 ? "TwoTo24" : "TwoTo24AndOne"; });

// A selection mask its reader would refuse (more pixels than the limit allows) is refused by its writers
// before a byte: the selection stream's and the view state's, whose caller's stream stays as it was.
TEST(ViewState, ASelectionMaskPastThePixelLimitIsRefusedBeforeTheFirstByte) {
  auto v = MakeView();
  v->Select(10, 20, 110, 70);
  // A mask larger than the picture, past a limit that the picture keeps within.
  v->SelectionMask()->AllocateBits(1000, 1000, 1);
  v->SelectionMask()->SetRectangle(10, 20, 110, 70, 1);
  TIEPixelLimitScope limit(500000);
  ASSERT_FALSE(IEAbovePixelLimit(600, 400));
  const auto writers = {+[](TDuvarEzView& V, TStream& S) { V.SaveSelectionToStream(S); },
                        +[](TDuvarEzView& V, TStream& S) { V.SaveState(S); }};
  for (auto write : writers) {
    TMemoryStream out;
    std::vector<uint8_t> prior(64);
    for (size_t i = 0; i < prior.size(); ++i) prior[i] = uint8_t(i * 5 + 1);
    out.WriteBuffer(prior.data(), int64_t(prior.size()));
    out.SetPosition(10);
    try {
      write(*v, out);
      FAIL() << "written";
    } catch (const EIEException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Save Error: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(out.Size(), 64);
    EXPECT_EQ(out.Position(), 10);
    EXPECT_EQ(Bytes(out), prior);
    EXPECT_EQ(v->SavedSelectionsCount(), 0);
  }
}

// The selection reader takes a mask up to the pixel limit in force and refuses one pixel more, as a picture.
TEST(ViewState, ASelectionMaskIsReadUpToThePixelLimit) {
  auto v = std::make_unique<TDuvarEzView>();
  v->SetSelectionBase(iesbBitmap);
  ASSERT_TRUE(v->IEBitmap()->Allocate(50, 20, ie24RGB));
  v->Update();
  v->Select(5, 6, 30, 12);
  TMemoryStream sel;
  v->SaveSelectionToStream(sel);
  for (const int64_t limit : {int64_t(1000), int64_t(999)}) {
    TIEPixelLimitScope scope(limit);
    v->Deselect();
    sel.SetPosition(0);
    if (limit == 1000) {
      v->LoadSelectionFromStream(sel, iersNone);
      EXPECT_TRUE(v->Selected());
      EXPECT_EQ(v->SelectionMask()->X1(), 5);
    } else {
      try {
        v->LoadSelectionFromStream(sel, iersNone);
        FAIL() << "read past the limit";
      } catch (const EIEException& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid selection data: mask size");
      }
      EXPECT_FALSE(v->Selected());
    }
  }
}
