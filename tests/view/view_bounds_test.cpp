// The bounds of a layer's settings and of the zoom, kept on the way in (setters, text properties, the
// mouse tools on the shown view) as well as on reading: every value a layer can take is written and read
// back through the layers stream, the view state and undo; a value only a public field can hold is refused
// before anything is written; an undo entry that cannot be restored goes, with a clear error.
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/io/ieimage.h"
#include "imaging/layers/ielayerbounds.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Streams.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "view_control_util.h"

namespace {

// A fresh view without window, with a small picture, to load into.
std::unique_ptr<TDuvarEzView> FreshView() {
  auto v = std::make_unique<TDuvarEzView>();
  v->IEBitmap()->Allocate(20, 20, ie24RGB);
  v->Update();
  return v;
}

// A 4 x 4 layer of Kind at (2, 3), with undo on; answers its index.
int32_t AddSmallLayer(TDuvarEzView& V, TIELayerKind Kind) {
  V.Proc()->SetAutoUndo(true);
  return V.LayersAddEx(Kind, 2, 3, 4, 4, nullptr, true, false, false, true);
}

// One value of one setting: Set stores Value on the layer, Get reads the setting back.
struct TBoundCase {
  const char* Name;
  TIELayerKind Kind;
  std::function<void(TIELayer&, double)> Set;
  std::function<double(TIELayer&)> Get;
  double Value;
  double Kept;  // what the layer holds afterwards
};

std::function<void(TIELayer&, double)> Prop(const char* Key) {
  return [Key](TIELayer& l, double v) { l.SetProperties(UTF8ToString(Key), UTF8ToString(std::to_string(int64_t(v)))); };
}
TIETextLayer& Text(TIELayer& l) { return static_cast<TIETextLayer&>(l); }
TIELineLayer& Line(TIELayer& l) { return static_cast<TIELineLayer&>(l); }
void FontHeight(TFont& F, double V) { F.SetHeight(int32_t(V)); }

constexpr double kPos = IELayerMaxPosition, kVec = IEVectorLayerMaxSide, kImg = IEImageLayerMaxSide,
                 kCentre = IELayerMaxRotateCenter, kPen = IELayerMaxPen;
// The area of a shape is a quarter of the pixel limit (256 Mpixels): beside a side of 9500 the other keeps 7064.
constexpr double kShapeAreaSide = (int64_t(256) << 20) / 4 / 9500;
// With a soft shadow of radius 3 (a margin of 15) beside a height of 8000: (8372 + 0) * 8015 fits, 8373 does not.
constexpr double kShadowedSide = (int64_t(256) << 20) / 4 / 8015 - 15;

#define IE_CASES(Name, Kind, Set, Get, Bound, Kept)                             \
  TBoundCase{Name "AtTheBound", Kind, Set, Get, Bound, Bound}, TBoundCase {     \
    Name "OnePast", Kind, Set, Get, (Bound) + ((Bound) < 0 ? -1 : 1), Kept      \
  }

const auto kPosX = [](TIELayer& l, double v) { l.SetPosX(int32_t(v)); };
const auto kGetPosX = [](TIELayer& l) { return double(l.PosX()); };
const auto kPosY = [](TIELayer& l, double v) { l.SetPosY(int32_t(v)); };
const auto kGetPosY = [](TIELayer& l) { return double(l.PosY()); };
const auto kW = [](TIELayer& l, double v) { l.SetWidthD(v); };
const auto kGetW = [](TIELayer& l) { return double(l.Width()); };
const auto kH = [](TIELayer& l, double v) { l.SetHeightD(v); };
const auto kGetH = [](TIELayer& l) { return double(l.Height()); };
const auto kCX = [](TIELayer& l, double v) { l.SetRotateCenterX(v); };
const auto kGetCX = [](TIELayer& l) { return l.RotateCenterX(); };
const auto kCY = [](TIELayer& l, double v) { l.SetRotateCenterY(v); };
const auto kGetCY = [](TIELayer& l) { return l.RotateCenterY(); };
const auto kBorder = [](TIELayer& l, double v) { l.SetBorderWidth(int32_t(v)); };
const auto kGetBorder = [](TIELayer& l) { return double(l.BorderWidth()); };
const auto kGetShadowR = [](TIELayer& l) { return l.SoftShadow->Radius; };
const auto kGetShadowX = [](TIELayer& l) { return double(l.SoftShadow->OffsetX); };
const auto kGetShadowY = [](TIELayer& l) { return double(l.SoftShadow->OffsetY); };
const auto kGetTransparency = [](TIELayer& l) { return double(l.Transparency()); };
const auto kGetLineWidth = [](TIELayer& l) { return double(Line(l).fLineWidth); };

const TBoundCase kBoundCases[] = {
    IE_CASES("PosX", ielkShape, kPosX, kGetPosX, kPos, kPos),
    IE_CASES("NegativePosX", ielkShape, kPosX, kGetPosX, -kPos, -kPos),
    IE_CASES("PosY", ielkShape, kPosY, kGetPosY, kPos, kPos),
    IE_CASES("NegativePosY", ielkText, kPosY, kGetPosY, -kPos, -kPos),
    IE_CASES("ShapeWidth", ielkShape, kW, kGetW, kVec, kVec),
    IE_CASES("ShapeHeight", ielkShape, kH, kGetH, kVec, kVec),
    IE_CASES("LineWidthD", ielkLine, kW, kGetW, kVec, kVec),
    IE_CASES("ImageWidth", ielkImage, kW, kGetW, kImg, kImg),
    IE_CASES("ImageHeight", ielkImage, kH, kGetH, kImg, kImg),
    IE_CASES("ShapeAreaHeight", ielkShape, ([](TIELayer& l, double v) { l.SetWidthD(9500), l.SetHeightD(v); }), kGetH,
             kShapeAreaSide, kShapeAreaSide),
    IE_CASES("ImageAreaHeight", ielkImage, ([](TIELayer& l, double v) { l.SetWidthD(kImg), l.SetHeightD(v); }), kGetH,
             256, 256),
    IE_CASES("ShadowedShapeAreaWidth", ielkShape, ([](TIELayer& l, double v) {
               l.SoftShadow->Enabled = true;
               l.SetHeightD(8000);
               l.SetWidthD(v);
             }),
             kGetW, kShadowedSide, kShadowedSide),
    IE_CASES("RotateCenterX", ielkShape, kCX, kGetCX, kCentre, kCentre),
    IE_CASES("NegativeRotateCenterY", ielkImage, kCY, kGetCY, -kCentre, -kCentre),
    IE_CASES("Rotate", ielkShape, ([](TIELayer& l, double v) { l.SetRotate(v); }),
             ([](TIELayer& l) { return l.Rotate(); }), 359, 0),
    IE_CASES("Transparency", ielkShape, ([](TIELayer& l, double v) { l.SetTransparency(int32_t(v)); }),
             kGetTransparency, 255, 255),
    IE_CASES("BorderWidth", ielkShape, kBorder, kGetBorder, kPen, kPen),
    IE_CASES("NegativeBorderWidth", ielkText, kBorder, kGetBorder, -kPen, -kPen),
    IE_CASES("LineWidth", ielkLine, kBorder, kGetLineWidth, kPen, kPen),
    IE_CASES("LineShapeSize", ielkLine, ([](TIELayer& l, double v) { Line(l).SetShapeSize(int32_t(v)); }),
             ([](TIELayer& l) { return double(Line(l).ShapeSize()); }), kPen, kPen),
    IE_CASES("TextFontHeight", ielkText, ([](TIELayer& l, double v) {
               TFont f;
               f.Assign(Text(l).Font());
               FontHeight(f, v);
               Text(l).SetFont(f);
             }),
             ([](TIELayer& l) { return double(Text(l).Font().Height()); }), -kPen, -kPen),
    IE_CASES("LineLabelFontHeight", ielkLine, ([](TIELayer& l, double v) {
               TFont f;
               f.Assign(Line(l).LabelFont());
               FontHeight(f, v);
               Line(l).SetLabelFont(f);
             }),
             ([](TIELayer& l) { return double(Line(l).LabelFont().Height()); }), kPen, kPen),
    IE_CASES("PropWidth", ielkShape, Prop("IELP_Width"), kGetW, kVec, kVec),
    IE_CASES("PropPosX", ielkImage, Prop("IELP_PosX"), kGetPosX, -kPos, -kPos),
    IE_CASES("PropRotateCenterX", ielkShape, Prop("IELP_RotateCenterX"), kGetCX, kCentre, kCentre),
    IE_CASES("PropRotateCenterY", ielkShape, Prop("IELP_RotateCenterY"), kGetCY, -kCentre, -kCentre),
    IE_CASES("PropRotate", ielkShape, Prop("IELP_Rotate"), ([](TIELayer& l) { return l.Rotate(); }), 359, 0),
    IE_CASES("PropBorderWidth", ielkShape, Prop("IELP_BorderWidth"), kGetBorder, kPen, kPen),
    IE_CASES("PropTransparency", ielkShape, Prop("IELP_Transparency"), kGetTransparency, 255, 255),
    TBoundCase{"PropTransparencyBelowZero", ielkShape, Prop("IELP_Transparency"), kGetTransparency, -1, 0},
    IE_CASES("PropShadowRadius", ielkShape, Prop("IELP_SoftShadowRadius"), kGetShadowR, IELayerMaxShadowRadius,
             IELayerMaxShadowRadius),
    IE_CASES("PropShadowOffsetX", ielkShape, Prop("IELP_SoftShadowOffsetX"), kGetShadowX, IELayerMaxShadowOffset,
             IELayerMaxShadowOffset),
    IE_CASES("PropShadowOffsetY", ielkImage, Prop("IELP_SoftShadowOffsetY"), kGetShadowY, -IELayerMaxShadowOffset,
             -IELayerMaxShadowOffset),
    IE_CASES("PropLineWidth", ielkLine, Prop("IELP_LineWidth"), kGetLineWidth, kPen, kPen),
    IE_CASES("PropLineShapeSize", ielkLine, Prop("IELP_LineShapeSize"),
             ([](TIELayer& l) { return double(Line(l).ShapeSize()); }), -kPen, -kPen),
};
#undef IE_CASES

void PrintTo(const TBoundCase& C, std::ostream* Os) { *Os << C.Name; }

class ViewLayerBounds : public ::testing::TestWithParam<TBoundCase> {};

}  // namespace

// Whatever a setter takes, the layer holds within the bounds and gets back through the layers stream, the
// view state and undo.
TEST_P(ViewLayerBounds, TheSetterKeepsTheValueWithinTheBoundsAndEveryStreamGivesItBack) {
  const TBoundCase& c = GetParam();
  auto v = FreshView();
  const int32_t idx = AddSmallLayer(*v, c.Kind);
  TIELayer* l = v->Layers(idx);
  if (c.Kind == ielkLine) Line(*l).SetAutoSize(false);
  c.Set(*l, c.Value);
  ASSERT_EQ(c.Get(*l), c.Kept);
  EXPECT_EQ(IELayerBoundsFault(*l, l->Kind() == ielkImage ? l->GetBitmap() : nullptr), nullptr);

  TMemoryStream layers;
  v->LayersSaveToStream(layers, -1, false, false, false, nullptr);
  layers.SetPosition(0);
  auto other = FreshView();
  ASSERT_TRUE(other->LayersLoadFromStream(layers, false, nullptr));
  EXPECT_EQ(c.Get(*other->Layers(idx)), c.Kept);

  TMemoryStream state;
  v->SaveState(state);
  state.SetPosition(0);
  auto third = FreshView();
  third->LoadState(state);
  EXPECT_EQ(c.Get(*third->Layers(idx)), c.Kept);

  v->Proc()->SaveUndo(ieuLayer, true);
  l->SetDefaults();
  l->SetPosX(7);
  ASSERT_TRUE(v->Proc()->Undo(false));
  EXPECT_EQ(c.Get(*v->Layers(idx)), c.Kept);
}
INSTANTIATE_TEST_SUITE_P(Settings, ViewLayerBounds, ::testing::ValuesIn(kBoundCases),
                         [](const auto& i) { return std::string(i.param.Name); });

namespace {
// A value only a public field can hold past the bounds, and the reason the writer gives.
struct TRefusedCase {
  const char* Name;
  TIELayerKind Kind;
  std::function<void(TIELayer&)> Spoil;
  const char* Reason;
};
const TRefusedCase kRefusedCases[] = {
    {"ShadowRadius", ielkShape, [](TIELayer& l) { l.SoftShadow->Radius = IELayerMaxShadowRadius + 1; }, "soft shadow"},
    {"ShadowOffsetX", ielkImage, [](TIELayer& l) { l.SoftShadow->OffsetX = -IELayerMaxShadowOffset - 1; },
     "soft shadow"},
    {"ShadowMarginPastTheArea", ielkShape,
     [](TIELayer& l) {
       l.SetWidthD(8000), l.SetHeightD(8000);
       l.SoftShadow->Enabled = true;
       l.SoftShadow->Radius = 100;
     },
     "soft shadow"},
    {"TextFontHeight", ielkText, [](TIELayer& l) { Text(l).fFont.SetHeight(IELayerMaxPen + 1); }, "font size"},
    {"LineWidthField", ielkLine, [](TIELayer& l) { Line(l).fLineWidth = IELayerMaxPen + 1; }, "pen"},
    {"PositionField", ielkShape, [](TIELayer& l) { l.fPosX = IELayerMaxPosition + 1; }, "position"},
};
void PrintTo(const TRefusedCase& C, std::ostream* Os) { *Os << C.Name; }
class ViewLayerRefused : public ::testing::TestWithParam<TRefusedCase> {};
}  // namespace

// What the reader would refuse is not written: a clear error, nothing in the stream, no undo entry.
TEST_P(ViewLayerRefused, TheWritersRefuseALayerPastTheBoundsBeforeWritingAByte) {
  const TRefusedCase& c = GetParam();
  auto v = FreshView();
  const int32_t idx = AddSmallLayer(*v, c.Kind);
  c.Spoil(*v->Layers(idx));
  TMemoryStream s;
  try {
    v->Layers(idx)->SaveToStream(s, false, -1);
    FAIL() << "written";
  } catch (const EIEException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Save Error: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
  }
  EXPECT_EQ(s.Size(), 0);
  EXPECT_THROW(v->SaveState(s), EIEException);
  EXPECT_THROW(v->Proc()->SaveUndo(ieuLayer, true), EIEException);
  EXPECT_EQ(v->Proc()->UndoCount(), 0);
}
INSTANTIATE_TEST_SUITE_P(Fields, ViewLayerRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& i) { return std::string(i.param.Name); });

namespace {
// Sets the pixel limit for the test's length.
class TPixelLimit {
 public:
  explicit TPixelLimit(int64_t Limit) : fSaved(IEGetMaxImagePixels()) { IESetMaxImagePixels(Limit); }
  ~TPixelLimit() { IESetMaxImagePixels(fSaved); }

 private:
  int64_t fSaved;
};
class ViewUndoBounds : public ::testing::TestWithParam<bool> {};
}  // namespace

// An entry saved while the layer was within the bounds, then read where they are tighter (a lower pixel
// limit), cannot be restored: it goes with a clear error, the layer stays as it is, and the next entry works.
TEST_P(ViewUndoBounds, AnEntryThatCannotBeRestoredIsRemovedWithAClearError) {
  const bool undo = GetParam();
  auto v = FreshView();
  TDuvarEzProc* p = v->Proc();
  p->SetUndoLimit(10);
  const int32_t idx = v->LayersAddEx(ielkShape, 2, 3, 100, 100, nullptr, true, false, false, true);
  TIELayer* l = v->Layers(idx);
  auto save = [&] { undo ? p->SaveUndo(ieuLayer, false) : p->SaveRedo(ieuLayer); };
  l->SetPosX(10);
  save();
  l->SetPosX(20);
  save();
  l->SetPosX(30);
  {
    // The shape's 10000 pixels are past a quarter of this limit.
    TPixelLimit limit(4 * 9999);
    const int32_t before = undo ? p->UndoCount() : p->RedoCount();
    try {
      undo ? p->Undo(false) : p->Redo(false);
      FAIL() << "restored";
    } catch (const EIEException& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(undo ? "Undo" : "Redo") +
                    " Error: the saved state cannot be restored and was removed (Load Error: the size of a layer is "
                    "out of range)");
    }
    EXPECT_EQ(undo ? p->UndoCount() : p->RedoCount(), before - 1);
    EXPECT_EQ(l->PosX(), 30);
  }
  EXPECT_TRUE(undo ? p->Undo(false) : p->Redo(false));
  EXPECT_EQ(l->PosX(), 10);
}
INSTANTIATE_TEST_SUITE_P(Lists, ViewUndoBounds, ::testing::Values(true, false),
                         [](const auto& i) { return std::string(i.param ? "Undo" : "Redo"); });

// ---------------------------------------------------------------------------------------------------
// The mouse tools on the shown view

namespace {
class ViewToolBounds : public ViewControlTest {
 protected:
  // Moves layer idx by a drag from its middle, with undo, and undoes the move.
  void MoveAndUndo(int32_t idx) {
    View->Proc()->SetAutoUndo(true);
    View->Proc()->ClearAllUndo();
    View->SetMouseInteract(TIEMouseInteractItems{miMoveLayers});
    View->SetLayersCurrent(idx);
    View->Repaint();
    TIELayer* l = View->Layers(idx);
    const int32_t x0 = l->PosX(), y0 = l->PosY();
    const TRect& box = l->ClientAreaBox();
    const QPoint a((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2);
    Drag(a, a + QPoint(30, 20));
    ASSERT_NE(l->PosX(), x0);
    ASSERT_EQ(View->Proc()->UndoCount(), 1);
    EXPECT_TRUE(View->Proc()->Undo(false));
    EXPECT_EQ(l->PosX(), x0);
    EXPECT_EQ(l->PosY(), y0);
  }
  // The layers written and read into a fresh view give back layer idx's geometry.
  void RoundTrip(int32_t idx) {
    TMemoryStream s;
    View->LayersSaveToStream(s, -1, false, false, false, nullptr);
    s.SetPosition(0);
    auto other = FreshView();
    ASSERT_TRUE(other->LayersLoadFromStream(s, false, nullptr));
    TIELayer* a = View->Layers(idx);
    TIELayer* b = other->Layers(idx);
    EXPECT_EQ(b->Width(), a->Width());
    EXPECT_EQ(b->Height(), a->Height());
    EXPECT_EQ(b->RotateCenterX(), a->RotateCenterX());
    EXPECT_EQ(b->RotateCenterY(), a->RotateCenterY());
  }
};
}  // namespace

// A drag whose undo state cannot be taken (a layer setting out of range) does not move the layer: the
// failure is shown once and no entry is half made.
TEST_F(ViewToolBounds, ALayerWhoseUndoStateCannotBeTakenIsNotDragged) {
  LoadPicture(300, 300, clGray);
  const int32_t idx = View->LayersAddEx(ielkShape, 100, 100, 60, 40, nullptr, true, false, false, true);
  TIELayer* l = View->Layers(idx);
  l->SoftShadow->Radius = 150;
  View->Proc()->SetAutoUndo(true);
  View->Proc()->ClearAllUndo();
  View->SetMouseInteract(TIEMouseInteractItems{miMoveLayers});
  View->SetLayersCurrent(idx);
  View->Repaint();
  std::vector<std::string> messages;
  MessageBoxHook = [&](const String& Text, const String&, uint32_t) {
    messages.push_back(StringToUTF8(Text));
    return IDOK;
  };
  const int32_t x0 = l->PosX(), y0 = l->PosY();
  const TRect& box = l->ClientAreaBox();
  const QPoint a((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2);
  Press(a);
  for (int step = 1; step <= 4; ++step) Move(a + QPoint(10 * step, 5 * step));
  Release(a + QPoint(40, 20));
  MessageBoxHook = nullptr;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Save Error"), std::string::npos) << messages[0];
  EXPECT_EQ(l->PosX(), x0);
  EXPECT_EQ(l->PosY(), y0);
  EXPECT_EQ(View->Proc()->UndoCount(), 0);
}

TEST_F(ViewToolBounds, ARotationCentreDraggedFarOutsideStopsAtTheBoundAndTheNextMoveUndoes) {
  LoadPicture(300, 300, clGray);
  const int32_t idx = View->LayersAddEx(ielkShape, 100, 100, 60, 40, nullptr, true, false, false, true);
  View->SetMouseInteract(TIEMouseInteractItems{miRotateLayers});
  View->Repaint();
  TRect g[9];
  View->CalcLayerGripCoords(idx, g);
  const TRect& k = g[ieRotationCenter - 1];
  const QPoint c((k.Left + k.Right) / 2, (k.Top + k.Bottom) / 2);
  // Eighteen layer widths to the right and as many heights down.
  const QPoint far = c + QPoint(18 * 60, 18 * 40);
  Press(c);
  Move((c + far) / 2);
  Move(far);
  Release(far);
  TIELayer* l = View->Layers(idx);
  EXPECT_EQ(l->RotateCenterX(), IELayerMaxRotateCenter);
  EXPECT_EQ(l->RotateCenterY(), IELayerMaxRotateCenter);
  RoundTrip(idx);
  MoveAndUndo(idx);
}

TEST_F(ViewToolBounds, AShapeDrawnAtFivePercentPastTheAreaKeepsWithinItAndTheNextMoveUndoes) {
  LoadPicture(2000, 2000, clGray);
  View->SetZoom(5);
  View->SetMouseInteract({miCreateShapeLayers});
  const QPoint a(10, 10), b(485, 475);
  const int64_t w = std::abs(View->XScr2Bmp(b.x()) - View->XScr2Bmp(a.x()));
  const int64_t h = std::abs(View->YScr2Bmp(b.y()) - View->YScr2Bmp(a.y()));
  ASSERT_GT(w * h, IELayerMaxArea(ielkShape)) << w << " x " << h;
  Drag(a, b);
  ASSERT_EQ(View->LayersCount(), 2);
  TIELayer* l = View->Layers(1);
  EXPECT_EQ(l->Width(), w);
  EXPECT_LE(int64_t(l->Width()) * l->Height(), IELayerMaxArea(ielkShape));
  EXPECT_EQ(l->Height(), IELayerMaxArea(ielkShape) / w);
  RoundTrip(1);
  MoveAndUndo(1);
}

// ---------------------------------------------------------------------------------------------------
// Zoom

namespace {
void Wheel(QWidget* w, QPoint Pos, int Delta) {
  QWheelEvent ev(QPointF(Pos), QPointF(w->mapToGlobal(Pos)), QPoint(), QPoint(0, Delta), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &ev);
}
// The view's state written and read into a fresh view gives the same zoom.
void ExpectZoomRoundTrip(TDuvarEzView* V) {
  TMemoryStream s;
  V->SaveState(s);
  s.SetPosition(0);
  auto other = FreshView();
  ASSERT_NO_THROW(other->LoadState(s));
  EXPECT_EQ(other->ZoomX(), V->ZoomX());
  EXPECT_EQ(other->ZoomY(), V->ZoomY());
}
}  // namespace

TEST_F(ViewControlTest, TheWheelZoomsInUpToTheLargestZoomAViewStateHolds) {
  LoadPicture(4, 3, clRed);
  double last = 0;
  for (int i = 0; i < 500 && View->ZoomX() != last; ++i) {
    last = View->ZoomX();
    Wheel(Widget, QPoint(250, 250), -120);
  }
  EXPECT_EQ(View->ZoomX(), IEMaxZoom);
  ExpectZoomRoundTrip(View);
}

TEST_F(ViewControlTest, FittingATinyPictureStopsAtTheLargestZoomAViewStateHolds) {
  LoadPicture(4, 3, clRed);
  View->Fit(true);
  EXPECT_EQ(View->ZoomX(), IEMaxZoom);
  ExpectZoomRoundTrip(View);
  View->SetZoom(IEMinZoom / 2);
  EXPECT_EQ(View->ZoomX(), IEMinZoom);
  ExpectZoomRoundTrip(View);
}
