// A turned image layer is drawn from the part of the turned picture the view shows: the same pixels as the
// whole turned picture gives, at a cost that follows the view, however large the layer is shown.
#include <cstdint>
#include <ostream>
#include <string>

#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/layers/ielayer.h"
#include "imaging/util/iesettings.h"
#include "view_control_util.h"

namespace {

// Draws turned layers through the whole turned picture, as before windows, while it lives.
struct TWholeTurnScope {
  TWholeTurnScope() { ieinternal::IESetTurnedLayerWindows(false); }
  ~TWholeTurnScope() { ieinternal::IESetTurnedLayerWindows(true); }
};

// Memory blocks above Bytes fail, and no picture moves to a temporary file instead.
struct TAllocationLimit {
  int64_t Saved = IEAllocationLimit();
  bool SavedOnDisk = IEGlobalSettings().AutoLocateOnDisk;
  explicit TAllocationLimit(int64_t Bytes) {
    IESetAllocationLimit(Bytes);
    IEGlobalSettings().AutoLocateOnDisk = false;
  }
  ~TAllocationLimit() {
    IESetAllocationLimit(Saved);
    IEGlobalSettings().AutoLocateOnDisk = SavedOnDisk;
  }
};

struct TTurnCase {
  const char* Name;
  int32_t ShownW, ShownH;  // 0: the bitmap's own size
  double Angle, CenterX, CenterY;
  int32_t X, Y;
  double Zoom;
  int32_t ViewX, ViewY;
  TResampleFilter ZoomFilter;
  bool LayerFilter;  // the layer resamples with its own Lanczos filter
  bool Antialias;    // the view turns with bilinear anti-aliasing
  friend void PrintTo(const TTurnCase& c, std::ostream* os) { *os << c.Name; }
};

class ViewTurnedLayer : public ViewControlTest, public ::testing::WithParamInterface<TTurnCase> {
 protected:
  // A 37 x 23 gradient with a graded alpha over a grey 200 x 150 picture, in a 240 x 180 client.
  void Build() {
    const TTurnCase& c = GetParam();
    View->SetBounds(0, 0, 240, 180);
    LoadPicture(200, 150, clGray);
    const int32_t i = View->LayersInsertEx(1, ielkImage, c.X, c.Y, 37, 23, nullptr, false, false, false, false);
    TIELayer* l = View->Layers(i);
    TIEBitmap* b = l->GetBitmap();
    for (int32_t y = 0; y < 23; ++y)
      for (int32_t x = 0; x < 37; ++x) {
        b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(7 * x), uint8_t(11 * y), uint8_t(200 - 3 * x - 2 * y)});
        b->AlphaChannel()->SetPixels_ie8(x, y, uint8_t(x == 3 ? 0 : 120 + 4 * y));
      }
    b->AlphaChannel()->SetFull(false);
    l->SetWidth(c.ShownW);
    l->SetHeight(c.ShownH);
    l->SetPosX(c.X);
    l->SetPosY(c.Y);
    l->SetRotate(c.Angle);
    l->SetRotateCenterX(c.CenterX);
    l->SetRotateCenterY(c.CenterY);
    auto* img = static_cast<TIEImageLayer*>(l);
    img->SetUseResampleFilter(c.LayerFilter);
    img->SetResampleFilter(rfLanczos3);
    View->SetZoomFilter(c.ZoomFilter);
    View->SetLayersRotationAntialias(c.Antialias);
    View->SetLayersRotationUseFilterOnPreview(c.Antialias);
    View->SetLayersRotationFilter(ierBilinear);
    View->SetLayersCurrent(0);
    View->SetZoom(c.Zoom);
    View->SetViewXY(c.ViewX, c.ViewY);
    View->Update();
  }
  std::vector<uint8_t> Paint() {
    TIEBitmap out(View->ClientWidth(), View->ClientHeight(), ie24RGB);
    View->PaintToEx(&out, nullptr, true, false);
    std::vector<uint8_t> px;
    for (int32_t y = 0; y < out.Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(out.GetScanLine(y));
      px.insert(px.end(), row, row + out.Width() * 3);
    }
    return px;
  }
};

TEST_P(ViewTurnedLayer, PaintsThePixelsOfTheWholeTurnedPicture) {
  Build();
  std::vector<uint8_t> whole;
  {
    TWholeTurnScope scope;
    whole = Paint();
  }
  const std::vector<uint8_t> windowed = Paint();
  ASSERT_EQ(windowed.size(), whole.size());
  size_t differing = 0;
  for (size_t k = 0; k < whole.size(); ++k) differing += whole[k] != windowed[k];
  EXPECT_EQ(differing, 0u);
  // The layer is there to compare: not every pixel is the picture's grey or the background.
  size_t drawn = 0;
  for (size_t k = 0; k + 2 < whole.size(); k += 3) drawn += whole[k] != 128 || whole[k + 1] != 128;
  EXPECT_GT(drawn, 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewTurnedLayer,
    ::testing::Values(
        TTurnCase{"OwnSize30", 0, 0, 30, 0.5, 0.5, 40, 30, 100, 0, 0, rfNone, false, false},
        TTurnCase{"Enlarged45LeftOut", 90, 60, 45, 0.5, 0.5, -20, 10, 100, 0, 0, rfNone, false, false},
        TTurnCase{"Enlarged45Zoomed", 90, 60, 45, 0.5, 0.5, -20, 10, 250, 0, 0, rfNone, false, false},
        TTurnCase{"Reduced120HalfZoom", 25, 15, 120, 0.2, 0.8, 30, 40, 50, 0, 0, rfFastLinear, false, false},
        TTurnCase{"Minus135RightEdge", 70, 40, -135, 0.5, 0.5, 170, 120, 100, 0, 0, rfNone, false, false},
        TTurnCase{"LanczosZoomed175", 80, 50, 20, 0.5, 0.5, 10, 10, 175, 0, 0, rfNone, true, false},
        TTurnCase{"Scrolled300", 90, 60, 60, 0.5, 0.5, 10, 20, 300, 120, 90, rfNone, false, false},
        TTurnCase{"Right90", 60, 30, 90, 0.5, 0.5, 50, 20, 100, 0, 0, rfNone, false, false},
        TTurnCase{"Half180Zoom80", 0, 0, 180, 0.3, 0.3, 50, 50, 80, 0, 0, rfFastLinear, false, false},
        TTurnCase{"AntialiasedStaysWhole", 90, 60, 33, 0.5, 0.5, 20, 20, 100, 0, 0, rfNone, false, true}),
    [](const ::testing::TestParamInfo<TTurnCase>& i) { return std::string(i.param.Name); });

// A red picture of 2 x 2 pixels shown 2^20 x 64 and turned by 45 degrees about its centre, which lies on the
// picture's centre: drawn with no memory block above 1 MB, where one row of the picture at its shown size
// takes 3 MB (and the whole 201 MB).
enum class THugeDrawing { Nearest, LayerFilter, SoftShadow };

class ViewHugeTurnedLayer : public ViewControlTest, public ::testing::WithParamInterface<THugeDrawing> {};

TEST_P(ViewHugeTurnedLayer, PaintsWithSmallMemoryBlocks) {
  View->SetBounds(0, 0, 240, 180);
  LoadPicture(200, 150, clGray);
  const int32_t i = View->LayersInsertEx(1, ielkImage, 0, 0, 2, 2, nullptr, false, false, false, false);
  TIELayer* l = View->Layers(i);
  l->GetBitmap()->Fill(static_cast<double>(ColorToRGB(clRed)));
  l->GetBitmap()->RemoveAlphaChannel();
  const int32_t w = 1 << 20, h = 64;
  l->SetWidth(w);
  l->SetHeight(h);
  l->SetPosX(100 - w / 2);
  l->SetPosY(75 - h / 2);
  l->SetRotate(45);
  static_cast<TIEImageLayer*>(l)->SetUseResampleFilter(GetParam() == THugeDrawing::LayerFilter);
  l->SoftShadow->Enabled = GetParam() == THugeDrawing::SoftShadow;
  static_cast<TIEImageLayer*>(l)->SetResampleFilter(rfLanczos3);
  View->SetLayersCurrent(0);
  View->Update();
  TIEBitmap out(View->ClientWidth(), View->ClientHeight(), ie24RGB);
  {
    const TAllocationLimit limit(1 << 20);
    View->PaintToEx(&out, nullptr, true, false);
  }
  EXPECT_EQ(out.GetPixels(View->XBmp2Scr(100, false), View->YBmp2Scr(75, false)), (TRGB{0, 0, 255}));
  // The band is 64 pixels across: two corners of the picture lie on its line, the other two stay grey.
  int grey = 0;
  for (const TPoint& p : {TPoint{0, 0}, TPoint{199, 0}, TPoint{0, 149}, TPoint{199, 149}})
    grey += out.GetPixels(View->XBmp2Scr(p.X, false), View->YBmp2Scr(p.Y, false)) == TRGB{128, 128, 128};
  EXPECT_EQ(grey, 2);
  // The stored size comes back after painting.
  EXPECT_EQ(l->Width(), w);
  EXPECT_EQ(l->Height(), h);
}

INSTANTIATE_TEST_SUITE_P(Drawings, ViewHugeTurnedLayer,
                         ::testing::Values(THugeDrawing::Nearest, THugeDrawing::LayerFilter, THugeDrawing::SoftShadow),
                         [](const auto& i) {
                           return i.param == THugeDrawing::Nearest       ? "Nearest"
                                  : i.param == THugeDrawing::LayerFilter ? "LayerFilter"
                                                                         : "SoftShadow";
                         });

}  // namespace
