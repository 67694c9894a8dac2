/*
 * Tests the behaviour that layers share (position, rotation, selection, copying, user data,
 * painting geometry) and the bookkeeping of the view that holds them. A layer is built either
 * alone, with a null owner, or handed to a TProbeView, where layer 0 already exists and the first
 * added layer gets index 1. The probe view writes the calls it receives into Log, so tests clear
 * that list after the setup and then compare what one action adds. The last tests drive whole
 * views through list changes and check that layers still know their index. One test replaces the
 * process-wide grid pen and has to leave a usable one behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imaging/layers/ielayer.h"
#include "imaging/layers/ielayerbounds.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iesettings.h"
#include "layer_test_util.h"

using namespace layertest;
using viewtest::TProbeView;

namespace {

// A view whose layer 0 is w0 wide and high at (x0, y0), with one more image layer of 100 x 40 on top.
struct TAligned {
  TProbeView v;
  // Points into v, which took ownership of the layer, so it is valid only as long as v keeps that
  // layer.
  TIELayer* top;
  TAligned(int32_t w0, int32_t x0) {
    v.Layers(0)->GetBitmap()->Allocate(w0, w0, ie24RGB);
    v.Layers(0)->SetPosX(x0);
    v.Layers(0)->SetPosY(x0);
    top = v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v, 100, 40)));
    // 7 differs from the results expected of the alignment values, so a case that still reads 7
    // shows that the setter left the position alone.
    top->SetPosX(7);
    top->SetPosY(7);
  }
};

// One row of the table. Layer0Width serves as layer 0's height too, and Value goes to both axes; X
// and Y still differ for centred and far-edge alignment because the top layer is 100 wide but 40
// high.
struct TPosCase {
  int32_t Layer0Width;
  int32_t Value;
  int32_t X, Y;
};
// Supplies the text of a case in failure messages and also the raw test name built in the
// instantiation below.
std::ostream& operator<<(std::ostream& os, const TPosCase& c) {
  return os << c.Value << "_over_" << c.Layer0Width << "_gives_" << c.X << "_" << c.Y;
}

class LayerPosition : public testing::TestWithParam<TPosCase> {};

// Layer 0 sits at (10, 10), so results that follow its origin can be told from plain zeros.
TEST_P(LayerPosition, AlignmentValuesPlaceTheLayerAgainstLayerZero) {
  const TPosCase& c = GetParam();
  TAligned a(c.Layer0Width, 10);
  a.top->SetPosX(c.Value);
  a.top->SetPosY(c.Value);
  EXPECT_EQ(a.top->PosX(), c.X);
  EXPECT_EQ(a.top->PosY(), c.Y);
}

// Values just below the 32-bit maximum act as commands, not coordinates. With layer 0 300 wide at
// 10, the near edge gives 10, the centre gives 10 + (300 - 100) / 2 = 110 across and 10 + (300 -
// 40) / 2 = 140 down, and the far edge gives 10 + 300 - 100 = 210 and 10 + 300 - 40 = 270. The
// next value up changes nothing. Other numbers are clamped to plus or minus IELayerMaxPosition,
// and a layer 0 of size 1 makes the alignments yield 0.
INSTANTIATE_TEST_SUITE_P(Table, LayerPosition,
                         testing::Values(TPosCase{300, 2147483636, 10, 10}, TPosCase{300, 2147483637, 110, 140},
                                         TPosCase{300, 2147483638, 210, 270}, TPosCase{300, 2147483639, 7, 7},
                                         TPosCase{300, 2147483635, IELayerMaxPosition, IELayerMaxPosition},
                                         TPosCase{300, -IELayerMaxPosition - 1, -IELayerMaxPosition, -IELayerMaxPosition},
                                         TPosCase{1, 2147483636, 0, 0}, TPosCase{1, 2147483637, 0, 0},
                                         TPosCase{1, 2147483638, 0, 0}, TPosCase{300, -25, -25, -25}),
                         [](const auto& info) {
                           std::ostringstream os;
                           os << info.param;
                           std::string s = os.str();
                           // Test names may hold only letters, digits and underscores, so a minus
                           // sign becomes m: -25 yields m25_over_300_gives_m25_m25. Names must
                           // also be unique, which the pair of value and width ensures.
                           std::replace(s.begin(), s.end(), '-', 'm');
                           return s;
                         });

TEST(LayerModel, AlignmentWithoutOwnerSetsZero) {
  TIEImageLayer l(nullptr, 10, 10);
  // Starting from 33 proves that the zero comes from the alignment and is not the default
  // position.
  l.SetPosX(33);
  l.SetPosX(IELayerAlignCenter);
  EXPECT_EQ(l.PosX(), 0);
}

// Whole turns are removed and the sign is kept, like a floating-point remainder: 725 - 2 * 360 =
// 5, and -400 + 360 = -40 rather than 320.
TEST(LayerModel, RotationIsKeptWithinAFullTurn) {
  const std::pair<double, double> cases[] = {{720, 0}, {725, 5}, {-400, -40}, {360.5, 0.5}, {-720, 0}, {359, 359}};
  for (auto [in, out] : cases) {
    TIEImageLayer l(nullptr, 4, 4);
    l.SetRotate(in);
    EXPECT_DOUBLE_EQ(l.Rotate(), out) << in;
  }
  TIEImageLayer l(nullptr, 4, 4);
  l.SetRotate(30);
  // Not-a-number has no remainder to keep, so the earlier angle of 30 must survive.
  l.SetRotate(std::nan(""));
  EXPECT_EQ(l.Rotate(), 30);
}

TEST(LayerModel, ImageLayerDefaults) {
  TIEImageLayer l(nullptr, 30, 20);
  EXPECT_EQ(l.Kind(), ielkImage);
  EXPECT_TRUE(l.Visible() && l.VisibleBox() && l.Selectable() && l.AntiAlias());
  EXPECT_FALSE(l.Cropped() || l.Locked() || l.IsMask() || l.DrawOuter() || l.fSelected || l.AspectRatioLocked());
  EXPECT_EQ(l.Transparency(), 255);
  EXPECT_EQ(l.Opacity(), 1.0);
  EXPECT_EQ(l.PosX(), 0);
  // WidthD is the stored size and Width the effective one; zero in the store means that no size
  // has been set.
  EXPECT_EQ(l.WidthD(), 0);
  EXPECT_EQ(l.Width(), 30);  // stored size 0: the bitmap's
  EXPECT_EQ(l.Height(), 20);
  EXPECT_EQ(l.RotateCenterX(), 0.5);
  EXPECT_EQ(l.Operation(), ielNormal);
  EXPECT_EQ(l.BorderColor(), clNone);
  EXPECT_EQ(l.BorderWidth(), 1);
  EXPECT_EQ(l.FillColor(), 0);
  EXPECT_EQ(l.FillGradient(), gdHorizontal);
  EXPECT_FALSE(l.Magnify.Enabled);
  EXPECT_EQ(l.Magnify.Rate, 2.0);
  EXPECT_EQ(l.Magnify.Style, iemRectangle);
  EXPECT_EQ(l.Magnify.Source, iemCanvas);
  EXPECT_EQ(l.ResampleFilter(), rfFastLinear);
  EXPECT_FALSE(l.UseResampleFilter());
  EXPECT_FALSE(l.SoftShadow->Enabled);
  EXPECT_EQ(l.SoftShadow->Radius, 3.0);
  EXPECT_EQ(l.SoftShadow->OffsetX, 0);
  EXPECT_EQ(l.SoftShadow->Intensity, 100);
  EXPECT_FALSE(l.Modified());
  EXPECT_EQ(l.GetIndex(), -1);
  // Two layers made independently must differ in identity, even though their other settings start
  // out equal.
  TIEImageLayer other(nullptr);
  EXPECT_FALSE(l.Guid() == other.Guid());
  // Another kind reports at least 1 pixel.
  TSolidLayer s(nullptr, 0, 0);
  EXPECT_EQ(s.Width(), 1);
  // The one-pixel minimum does not hold for image layers: without a bitmap size the width is
  // really 0.
  TIEImageLayer empty(nullptr);
  EXPECT_EQ(empty.Width(), 0);
}

TEST(LayerModel, SettersNotifyTheOwnerAndKeepOrResetTheCache) {
  TProbeView v;
  TIELayer* l = v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v, 5, 5)));
  // Set by hand because nothing has been drawn yet; otherwise the checks below could not tell a
  // kept cache from one that never existed.
  l->fLayerCacheValid = true;
  v.Log.clear();
  // Opacity leaves the cached picture usable, while a new fill colour makes it stale. Both still
  // tell the owner once, hence the two equal entries in the log.
  l->SetOpacity(0.5);
  EXPECT_TRUE(l->fLayerCacheValid);
  l->SetFillColor(clRed);
  EXPECT_FALSE(l->fLayerCacheValid);
  EXPECT_EQ(v.Log, (std::vector<std::string>{"imagechange", "imagechange"}));
  EXPECT_TRUE(l->Modified());
  l->SetModified(false);
  EXPECT_FALSE(l->Modified());
  l->GetBitmap()->SetModified(true);
  EXPECT_TRUE(l->Modified());  // an image layer follows its bitmap
}

// Without the multi-select option the view's current index decides what Selected answers, and
// SetSelected does nothing, not even notify. With the option on, the layer's own fSelected flag
// decides, so the current layer a stops counting as selected.
TEST(LayerModel, SelectionFollowsTheMultiSelectOption) {
  TProbeView v;
  TIELayer* a = v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v, 5, 5)));
  TIELayer* b = v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v, 5, 5)));
  v.fLayerOptions = {};
  v.fLayersCurrent = 1;
  v.Log.clear();
  b->SetSelected(true);
  EXPECT_FALSE(b->fSelected);
  EXPECT_TRUE(v.Log.empty());
  EXPECT_TRUE(a->Selected());  // the current layer
  EXPECT_FALSE(b->Selected());

  v.fLayerOptions = {loAllowMultiSelect};
  b->SetSelected(true);
  EXPECT_TRUE(b->Selected());
  EXPECT_FALSE(a->Selected());
  EXPECT_EQ(v.Log, std::vector<std::string>{"update"});

  // A selected layer selects its group; an unselected one joins when the group's first layer is selected.
  v.Log.clear();
  b->SetGroupIndex(3);
  EXPECT_EQ(v.Log.front(), "selectgroup 3");
  // Written to the fields directly, so that no setter runs its group logic and only c's own
  // SetGroupIndex is under test.
  a->fGroupIndex = 4;
  a->fSelected = true;
  TIELayer* c = v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v, 5, 5)));
  c->SetGroupIndex(4);
  EXPECT_TRUE(c->Selected());
  TIELayer* d = v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v, 5, 5)));
  d->SetGroupIndex(9);  // first of its group, unselected
  EXPECT_FALSE(d->Selected());
  TIEImageLayer alone(nullptr, 2, 2);
  EXPECT_FALSE(alone.Selected());
}

// Assign copies looks and, between image layers, pixels. Identity, tag and user data stay with the
// target, unlike in Swap, which exchanges the tag and identity as well.
TEST(LayerModel, AssignCopiesCommonSettingsAndTheKindsOwnOnlyBetweenEqualKinds) {
  auto src = SolidImage(nullptr, 6, 4, Rgb(10, 20, 30));
  src->SetPosX(12);
  src->SetOpacity(0.25);
  src->SetName(u"effect");
  src->SetRotate(15);
  src->SoftShadow->Radius = 7;
  src->Magnify.Rate = 4;
  src->SetResampleFilter(rfBicubic);
  src->SetTag(99);
  uint8_t bytes[3] = {1, 2, 3};
  src->SetUserData(bytes, 3);

  TIEImageLayer dst(nullptr, 1, 1);
  // Taken before the copy, as the comparison needs the identity that dst had on its own.
  const TGUID guid = dst.Guid();
  dst.Assign(src.get());
  EXPECT_EQ(dst.PosX(), 12);
  EXPECT_EQ(dst.Opacity(), 0.25);
  EXPECT_EQ(dst.Name(), u"effect");
  EXPECT_EQ(dst.Rotate(), 15);
  EXPECT_EQ(dst.SoftShadow->Radius, 7);
  EXPECT_EQ(dst.Magnify.Rate, 4);
  EXPECT_EQ(dst.ResampleFilter(), rfBicubic);
  EXPECT_EQ(dst.GetBitmap()->Width(), 6);
  EXPECT_EQ(Pixel(dst.GetBitmap(), 5, 3), Rgb(10, 20, 30));
  EXPECT_TRUE(dst.Guid() == guid);
  EXPECT_EQ(dst.Tag(), 0);
  EXPECT_EQ(dst.UserDataLen(), 0);
  EXPECT_EQ(dst.UserData(), nullptr);

  // Between kinds only the common settings travel.
  TSolidLayer shape(nullptr, 50, 60);
  shape.SetOpacity(0.75);
  TIEImageLayer img(nullptr, 3, 3);
  img.Assign(&shape);
  EXPECT_EQ(img.Opacity(), 0.75);
  // The shape's size of 50 becomes the stored size of the image layer, while its bitmap keeps its
  // 3 pixels: the picture is now shown stretched.
  EXPECT_EQ(img.Width(), 50);
  EXPECT_EQ(img.GetBitmap()->Width(), 3);
}

// The layers differ in size, colour and alpha, so a swap that forgets one of these is noticed: b
// must end without the alpha channel that its old pixels had.
TEST(LayerModel, SwapExchangesBothPixelSetsAndIdentities) {
  TProbeView v;
  auto* a = static_cast<TIEImageLayer*>(v.Layers(viewtest::AddLayer(v, SolidImage(&v, 4, 3, Rgb(200, 0, 0)))));
  auto* b = static_cast<TIEImageLayer*>(v.Layers(viewtest::AddLayer(v, SolidImage(&v, 7, 2, Rgb(0, 0, 200), 90))));
  a->SetPosX(5);
  b->SetTag(8);
  const TGUID ga = a->Guid(), gb = b->Guid();
  TIEBitmap* bitmapA = a->GetBitmap();
  a->Swap(b);
  EXPECT_EQ(a->GetBitmap(), bitmapA);  // objects stay, contents trade places
  EXPECT_EQ(a->GetBitmap()->Width(), 7);
  EXPECT_EQ(Pixel(a->GetBitmap(), 6, 1), Rgb(0, 0, 200));
  EXPECT_EQ(a->GetBitmap()->GetAlpha(0, 0), 90);
  EXPECT_EQ(b->GetBitmap()->Width(), 4);
  EXPECT_EQ(Pixel(b->GetBitmap(), 3, 2), Rgb(200, 0, 0));
  EXPECT_FALSE(b->GetBitmap()->HasAlphaChannel());
  EXPECT_EQ(b->PosX(), 5);
  EXPECT_EQ(a->Tag(), 8);
  EXPECT_TRUE(a->Guid() == gb && b->Guid() == ga);
}

TEST(LayerModel, KindMismatchesRaiseTheirTexts) {
  TIEImageLayer img(nullptr, 2, 2);
  TSolidLayer shape(nullptr, 2, 2);
  try {
    img.Swap(&shape);
    // Reached only if no exception came. FAIL records the failure and returns from the test, so
    // the handler below is not entered.
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Layers must be of same type");
  }
  try {
    shape.SetIsMask(true);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "IsMask can only be applied to TIEImageLayer");
  }
  // The refused call must leave the flag as it was.
  EXPECT_FALSE(shape.IsMask());
  img.SetIsMask(true);
  EXPECT_TRUE(img.IsMask());
}

// Covers who owns the memory. With a length the layer holds a private copy, so the caller's buffer
// may change or go away; without one it merely remembers the pointer.
TEST(LayerModel, UserDataOfPositiveLengthIsTheLayersOwnCopy) {
  TIEImageLayer l(nullptr, 2, 2);
  uint8_t bytes[4] = {9, 8, 7, 6};
  l.SetUserData(bytes, 4);
  ASSERT_NE(l.UserData(), nullptr);
  EXPECT_NE(l.UserData(), static_cast<void*>(bytes));
  EXPECT_EQ(std::memcmp(l.UserData(), bytes, 4), 0);
  // Shortening keeps the leading bytes, so index 1 still reads 8.
  l.SetUserDataLen(2);
  EXPECT_EQ(l.UserDataLen(), 2);
  EXPECT_EQ(static_cast<uint8_t*>(l.UserData())[1], 8);
  l.SetDefaults();
  EXPECT_EQ(l.UserData(), nullptr);
  EXPECT_EQ(l.UserDataLen(), 0);
  // A pointer without length stays the caller's; giving it a length copies the bytes it shows.
  l.SetUserData(bytes);
  EXPECT_EQ(l.UserData(), static_cast<void*>(bytes));
  // The layer now reads three bytes through the caller's pointer, so that buffer must still exist
  // and be at least that long.
  l.SetUserDataLen(3);
  EXPECT_NE(l.UserData(), static_cast<void*>(bytes));
  EXPECT_EQ(static_cast<uint8_t*>(l.UserData())[2], 7);
}

TEST(LayerModel, IndexAndMaskComeFromTheOwner) {
  TProbeView v;
  TIELayer* a = v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v, 5, 5)));
  TIELayer* m = v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v, 5, 5)));
  m->SetIsMask(true);
  // Layer 0 belongs to the view from the start, so a is 1 and m, directly above it, is 2.
  EXPECT_EQ(a->GetIndex(), 1);
  EXPECT_EQ(a->GetLayerMask(), m);
  EXPECT_EQ(m->GetLayerMask(), nullptr);  // top layer
  TIEImageLayer alone(nullptr, 1, 1);
  EXPECT_EQ(alone.GetLayerMask(), nullptr);
}

TEST(LayerModel, FeaturesOfTheImageKind) {
  TIEImageLayer l(nullptr, 2, 2);
  EXPECT_TRUE(l.SupportsFeature(ielfBorder));
  EXPECT_TRUE(l.SupportsFeature(ielfRotation));
  EXPECT_TRUE(l.SupportsFeature(ielfMoveRotationCenter));
  EXPECT_FALSE(l.SupportsFeature(ielfFill));
  EXPECT_FALSE(l.SupportsFeature(ielfGradient));
  EXPECT_FALSE(l.SupportsFeature(ielfTextEditing));
}

// The bitmap is 2:1 and the box 100 x 100, so fitting keeps the width and halves the height to 50.
// The 50 rows set free are split evenly, which moves the top from 0 to 25; the left edge stays at
// 10.
TEST(LayerModel, RestoringTheAspectRatioCentresTheFittedBox) {
  TIEImageLayer l(nullptr, 200, 100);
  l.SetPosX(10);
  l.SetWidth(100);
  l.SetHeight(100);
  l.RestoreAspectRatio(true);
  EXPECT_EQ(l.Width(), 100);
  EXPECT_EQ(l.Height(), 50);
  EXPECT_EQ(l.PosX(), 10);
  EXPECT_EQ(l.PosY(), 25);
}

TEST(LayerModel, CoordinatesConvertThroughTheViewsZoomAndOffsets) {
  TProbeView v;
  TIELayer* l = v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v, 50, 40)));
  l->SetPosX(10);
  l->SetWidth(100);  // shown at twice its bitmap width
  viewtest::ZoomAtOrigin(v, 200);
  // The view places layer 0 at the client's left edge: the layer's bitmap x 10 is view x 20 plus its place.
  EXPECT_EQ(l->ConvXBmp2Scr(10), Trunc(20 * 2.0) + 20);
  // Going back undoes the place, the zoom and the stretch: (60 - 20) / 4 = 10, where 4 is zoom 2
  // times stretch 2.
  EXPECT_EQ(l->ConvXScr2Bmp(l->ConvXBmp2Scr(10)), 10);
  l->CalcClientAreaBox();
  // At double zoom the left edge is 10 * 2 = 20, the right edge (10 + 100) * 2 = 220 and the
  // bottom 40 * 2 = 80.
  EXPECT_EQ(l->ClientAreaBox(), TRect(20, 0, 220, 80));
  TIEImageLayer alone(nullptr, 5, 5);
  // With no view there is no zoom or offset to convert with, and the answer is 0.
  EXPECT_EQ(alone.ConvXScr2Bmp(3), 0);
}

// A 50 x 50 layer at (-20, 80) overhangs layer 0 on two sides. Across, 20 columns are lost, so the
// source starts at 20 and 30 remain; down, rows 80 to 99 remain, which is 20. Source and target
// shrink by the same amount, so the picture is cut and not squeezed.
TEST(LayerModel, CroppedLayersArePaintedWithinLayerZero) {
  TProbeView v(100, 100);
  TIELayer* l = v.Layers(viewtest::AddLayer(v, std::make_unique<TIEImageLayer>(&v, 50, 50)));
  l->SetPosX(-20);
  l->SetPosY(80);
  l->SetCropped(true);
  l->CalcClientAreaBox();
  int32_t xd = 0, yd = 0, dxd = 0, dyd = 0, xs = 0, ys = 0, dxs = 0, dys = 0;
  l->CalcPaintPos(50, 50, xd, yd, dxd, dyd, xs, ys, dxs, dys);
  EXPECT_EQ(xd, 0);
  EXPECT_EQ(dxd, 30);
  EXPECT_EQ(xs, 20);
  EXPECT_EQ(dxs, 30);
  EXPECT_EQ(yd, 80);
  EXPECT_EQ(dyd, 20);
  EXPECT_EQ(dys, 20);
  EXPECT_EQ(l->DrawingInfo().WidthSrc, 30);
}

TEST(LayerModel, ConvertingAsksTheView) {
  TProbeView v;
  TIELayer* l = v.Layers(viewtest::AddLayer(v, std::make_unique<TSolidLayer>(&v, 5, 5)));
  // Drops the entries made by adding the layer, so the first one can only come from the
  // conversion.
  v.Log.clear();
  l->ConvertToImageLayer(2.0, true);
  ASSERT_FALSE(v.Log.empty());
  EXPECT_EQ(v.Log.front(), "convert 1");
}

// Letter case is ignored but blanks are not trimmed, so "TRUE " counts as false. Unknown text is
// false too, not an error.
TEST(LayerModel, TextToBoolean) {
  for (const char* t : {"1", "TRUE", "true", "t", "T", "True"}) EXPECT_TRUE(IEStr2BoolS(t)) << t;
  for (const char* f : {"0", "", "yes", "False", "2", " 1", "TRUE "}) EXPECT_FALSE(IEStr2BoolS(f)) << f;
}

// The pen is shared by the whole process, so the order matters: finalizing clears the pointer, and
// initializing only sets up a pen that exists and never creates one. The test therefore puts in a
// new pen before the last initialization, or later code would find none.
TEST(LayerModel, ViewModuleSetsUpAndFreesTheGridPen) {
  TPen* pen = IEGlobalSettings().GridPen;
  ASSERT_NE(pen, nullptr);  // the library was started before the tests
  EXPECT_EQ(pen->Mode(), pmNot);
  EXPECT_EQ(pen->Style(), psSolid);
  EXPECT_EQ(pen->Width(), 1);
  IELayersSharedBitmap();
  IEFinalize_duvarezview();
  EXPECT_EQ(IEGlobalSettings().GridPen, nullptr);
  IEInitialize_duvarezview();  // nothing to set up: no pen
  EXPECT_EQ(IEGlobalSettings().GridPen, nullptr);
  IEGlobalSettings().GridPen = new TPen();
  IEInitialize_duvarezview();
  EXPECT_EQ(IEGlobalSettings().GridPen->Mode(), pmNot);
}

}  // namespace

namespace {

// Each layer's own answer against a walk of its view's list.
void ExpectPlacesKnown(TDuvarEzView& V, const char* After) {
  // Layers(i) is the list's view of the order and GetIndex the layer's own, so a stale stored
  // place shows up as a mismatch. An empty list passes.
  for (int32_t i = 0; i < V.LayersCount(); ++i) EXPECT_EQ(V.Layers(i)->GetIndex(), i) << "after " << After;
}

// Counts the view's answers for layers by place.
class TCountingView : public TProbeView {
 public:
  TIELayer* GetLayer(int32_t Index) override {
    // Counting happens before the call is passed on, so requests for places that hold no layer
    // count as well.
    ++Asked;
    return TProbeView::GetLayer(Index);
  }
  int64_t Asked = 0;
};

}  // namespace

// Whatever changes the list, every layer knows its place in it, and a layer out of it has none.
TEST(LayerModel, EveryChangeOfTheListKeepsEachLayersPlace) {
  TProbeView v(40, 30);
  // Without room for undo steps the removal below could not be taken back.
  v.Proc()->SetUndoLimit(8);
  // Mixed kinds, so that the later steps meet shapes, text and lines as well as images; with layer
  // 0 the list now holds seven.
  for (TIELayerKind k : {ielkImage, ielkShape, ielkText, ielkLine, ielkPolyline, ielkImage}) viewtest::AddLayer(v, k);
  ExpectPlacesKnown(v, "adding");
  v.LayersInsert(2, ielkShape);
  v.LayersInsert(1, iesStar6);
  ExpectPlacesKnown(v, "inserting");
  v.LayersRemoveEx(3, true);
  ExpectPlacesKnown(v, "removing");
  ASSERT_TRUE(v.Proc()->Undo(false));
  ExpectPlacesKnown(v, "undoing the removal");
  v.LayersMove(1, 5);
  v.LayersMove(6, 2);
  // Starts at 2 so that the layer below the mask is at least layer 1 and the background stays in
  // place. The loop stops after the first image layer, because the move has just reordered the
  // list it walks.
  for (int32_t i = 2; i < v.LayersCount(); ++i)
    if (v.Layers(i)->Kind() == ielkImage) {
      v.Layers(i)->SetIsMask(true);
      v.LayersMove(i - 1, v.LayersCount() - 1);  // with its mask
      break;
    }
  ExpectPlacesKnown(v, "moving");
  v.LayersConvertToImageLayers(3);
  ExpectPlacesKnown(v, "converting");
  v.LayersMerge(2, 3);
  v.LayersMerge({1, 4, 5});
  ExpectPlacesKnown(v, "merging");
  TMemoryStream ms;
  v.LayersSaveToStream(ms, -1, false, false, false, nullptr);
  for (bool append : {true, false}) {
    // Saving, and then the first load, leave the position behind the data, so each round has to
    // rewind.
    ms.SetPosition(0);
    ASSERT_TRUE(v.LayersLoadFromStream(ms, append, nullptr));
    ExpectPlacesKnown(v, append ? "appending a stream" : "loading a stream");
  }
  TProbeView w;
  // Both views are checked afterwards: layers that moved must answer with their place in w, not
  // the one they had in v.
  v.MoveContentTo(&w);
  ExpectPlacesKnown(v, "handing the layers over");
  ExpectPlacesKnown(w, "taking the layers over");
  w.LayersMergeAll();
  ExpectPlacesKnown(w, "merging all");
  // Merging has reduced the list, so one more layer is added to give the clearing something to
  // remove.
  viewtest::AddLayer(w, ielkShape);
  w.LayersClear();
  ExpectPlacesKnown(w, "clearing");
  // A layer of the view that is not (or no longer) in its list has no place.
  TIEImageLayer loose(&w, 2, 2);
  EXPECT_EQ(loose.GetIndex(), -1);
}

// A layer finds its place without walking the list: a change to the lowest of many asks the view once.
TEST(LayerModel, APropertyChangeAsksTheViewForOnePlace) {
  TCountingView v;
  for (int i = 0; i < 200; ++i) viewtest::AddLayer(v, ielkShape);
  for (int32_t i : {1, 100, 200}) {
    // Reset after the 200 additions, which may ask the view themselves. Indices 1, 100 and 200 are
    // the bottom, middle and top of the added layers.
    v.Asked = 0;
    v.Layers(i)->SetTransparency(100);
    // The limit stays at two wherever the layer lies, leaving room for the test's own lookup; a
    // walk through the list would need far more requests for layers at one end of it.
    EXPECT_LE(v.Asked, 2) << "layer " << i;
    EXPECT_EQ(v.Layers(i)->GetIndex(), i);
  }
}
