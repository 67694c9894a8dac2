// The view's layer list: the current layer, inserting, removing, moving, merging, hit tests and the undo
// snapshots the list operations take.
#include <string>
#include <vector>

#include "imaging/layers/ievectlayers.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iemsg.h"
#include "view_control_util.h"
#include "view_layerlist_util.h"

namespace {

// An image layer of W x H in one colour.
int32_t AddImage(TDuvarEzView& V, int32_t W, int32_t H, TRGB C, int32_t X = 0, int32_t Y = 0) {
  // Inserting at LayersCount() asks for the top, and the index returned is the one the layer
  // really got.
  const int32_t i = V.LayersInsertEx(V.LayersCount(), ielkImage, X, Y, W, H, nullptr, false, false, false, true);
  TIEBitmap* b = V.Layers(i)->GetBitmap();
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) b->SetPixels_ie24RGB(x, y, C);
  return i;
}

int32_t AddMask(TDuvarEzView& V, int32_t W, int32_t H) {
  const int32_t i = AddImage(V, W, H, TRGB{255, 255, 255});
  // A mask is an image layer with its flag set, and it acts on the layer directly below. White
  // lets everything through, so a test that wants to hide pixels paints them black.
  V.Layers(i)->SetIsMask(true);
  return i;
}

int32_t AddKind(TDuvarEzView& V, TIELayerKind K) {
  return V.LayersInsertEx(V.LayersCount(), K, 0, 0, 0, 0, nullptr, false, false, false, true);
}

// The pointers identify layers across a change of order, so tests compare who is where instead of
// what a layer looks like. The view owns the layers: after a removal an old pointer may be
// compared but not used.
std::vector<TIELayer*> Snapshot(TDuvarEzView& V) {
  std::vector<TIELayer*> r;
  for (int32_t i = 0; i < V.LayersCount(); ++i) r.push_back(V.Layers(i));
  return r;
}

void PrepareLayer0(TDuvarEzView& V, int32_t W = 40, int32_t H = 30) {
  V.IEBitmap()->Allocate(W, H, ie24RGB);
  // Blue, so that merge tests can tell layer 0's pixels from those of the layers put over it.
  V.IEBitmap()->Fill(static_cast<double>(RGB(0, 0, 255)));
  V.Update();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Inserting

TEST(ViewLayerList, ANonImageLayerAddedToAOneLayerViewLandsAtOne) {
  TDuvarEzView view;
  PrepareLayer0(view);
  // -2 is not an index the test can expect, so 0 below proves that the handler ran.
  int32_t reported = -2;
  TIELayerKind kind = ielkImage;
  view.OnNewLayer = [&](TObject*, int32_t Idx, TIELayerKind K) { reported = Idx, kind = K; };
  // A text layer cannot be the bottom one, so it goes to 1, although the handler is told the 0
  // that was asked for.
  view.LayersInsert(0, ielkText);
  ASSERT_EQ(view.LayersCount(), 2);
  EXPECT_EQ(view.Layers(1)->Kind(), ielkText);
  EXPECT_EQ(view.LayersCurrent(), 1);
  EXPECT_EQ(reported, 0);  // the position asked for
  EXPECT_EQ(kind, ielkText);
  // The working bitmap stays layer 0's while a text layer is current.
  EXPECT_FALSE(view.fIEBitmapValid);
  // Needed because a text layer has no picture of its own to work on; code that uses IEBitmap()
  // still finds layer 0's pixels.
  EXPECT_EQ(view.IEBitmap(), view.Layers(0)->GetBitmap());
}

TEST(ViewLayerList, InsertingAtAMasksIndexGoesBelowTheMaskedLayer) {
  TDuvarEzView view;
  PrepareLayer0(view);
  AddImage(view, 10, 10, TRGB{1, 2, 3});
  AddMask(view, 10, 10);
  const std::vector<TIELayer*> before = Snapshot(view);
  // The list is layer 0, image, mask. Inserting at 2 would come between the image and its mask, so
  // the shape goes to 1 and the pair moves up together.
  EXPECT_EQ(view.LayersInsertEx(2, ielkShape, 0, 0, 0, 0, nullptr, false, false, false, true), 1);
  ASSERT_EQ(view.LayersCount(), 4);
  EXPECT_EQ(view.Layers(1)->Kind(), ielkShape);
  EXPECT_EQ(view.Layers(2), before[1]);
  EXPECT_EQ(view.Layers(3), before[2]);
}

TEST(ViewLayerList, InsertPositionsOutsideTheListAreClamped) {
  TDuvarEzView view;
  PrepareLayer0(view);
  // 99 is cut to the end of a list of one layer, which is 1.
  EXPECT_EQ(view.LayersInsertEx(99, ielkShape, 0, 0, 0, 0, nullptr, false, false, false, true), 1);
  // -5 is cut to 0, and then a shape is pushed on to 1, as it may not be the bottom layer. The
  // image layer on the next line may stay at 0.
  EXPECT_EQ(view.LayersInsertEx(-5, ielkShape, 0, 0, 0, 0, nullptr, false, false, false, true), 1);
  EXPECT_EQ(view.LayersInsertEx(-5, ielkImage, 0, 0, 5, 5, nullptr, false, false, false, true), 0);
  EXPECT_EQ(view.LayersCount(), 4);
}

TEST(ViewLayerList, AnUnknownKindRaisesAndLeavesTheListAndUndoAlone) {
  TRecordingView view;
  // The inner catch checks the text and throws again, so that the macro can check the type;
  // without the second throw the macro would see no exception and fail.
  EXPECT_THROW(
      {
        try {
          view.LayersInsertEx(1, static_cast<TIELayerKind>(7), -1, -1, 0, 0, nullptr, false, true, false, true);
        } catch (const EIEException& e) {
          EXPECT_STREQ(e.what(), "Layer insertion error - Invalid Type: 7");
          throw;
        }
      },
      EIEException);
  EXPECT_EQ(view.LayersCount(), 1);
  // No entry means that the kind is refused before a snapshot is taken, so an undo list does not
  // get a step for a change that did not happen.
  EXPECT_TRUE(view.Recorder.Entries.empty());
}

TEST(ViewLayerList, AnImageLayerWithoutSizeTakesTheWorkingBitmapsShapeInTheBackgroundColour) {
  TDuvarEzView view;
  PrepareLayer0(view, 12, 7);
  view.IEBitmap()->AlphaChannel();  // layer 0 has an alpha channel: the new layer must not
  // The components differ, so a swapped colour order would show in the checks below.
  view.fBackground = RGB(10, 20, 30);
  // Width and height 0 ask for the size of the working bitmap, here layer 0's 12 by 7.
  const int32_t i = view.LayersInsertEx(1, ielkImage, 0, 0, 0, 0, nullptr, false, false, false, true);
  TIEBitmap* b = view.Layers(i)->GetBitmap();
  EXPECT_EQ(b->Width(), 12);
  EXPECT_EQ(b->Height(), 7);
  EXPECT_FALSE(b->HasAlphaChannel());
  const TRGB p = b->GetPixels(5, 3);
  EXPECT_EQ(p.r, 10);
  EXPECT_EQ(p.g, 20);
  EXPECT_EQ(p.b, 30);
  // The new layer is now the current one, so the working bitmap has changed over to its pixels.
  EXPECT_EQ(view.IEBitmap(), b);
}

TEST(ViewLayerList, AnAddedBitmapIsCopiedOrTakenOver) {
  TDuvarEzView view;
  TIEBitmap src(6, 4, ie24RGB);
  // With true the layer gets its own copy, and src stays the test's to destroy.
  EXPECT_EQ(view.LayersAdd(&src, true), 1);
  EXPECT_NE(view.Layers(1)->GetBitmap(), &src);
  // Made with new, because false hands the bitmap to the layer, which frees it; an object on the
  // stack must not be passed this way.
  auto* own = new TIEBitmap(3, 2, ie24RGB);
  EXPECT_EQ(view.LayersAdd(own, false), 2);
  EXPECT_EQ(view.Layers(2)->GetBitmap(), own);  // freed with the layer
  // Width, height, pixel format, then the position.
  EXPECT_EQ(view.LayersAdd(8, 9, ie8g, 3, 4), 3);
  EXPECT_EQ(view.Layers(3)->GetBitmap()->PixelFormat(), ie8g);
  EXPECT_EQ(view.Layers(3)->PosX(), 3);
  EXPECT_EQ(view.Layers(3)->Width(), 8);
}

TEST(ViewLayerList, ATextLayerTakesItsTextAndFont) {
  TDuvarEzView view;
  view.LayersAdd(u"Hello", 30, RGB(1, 2, 3), u"Arial", TFontStyles{fsBold}, 5, 6);
  // The added layer is current, and the cast checks its kind as well as giving access to the text
  // and font.
  auto* t = dynamic_cast<TIETextLayer*>(view.CurrentLayer());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Text(), u"Hello");
  EXPECT_EQ(t->Font().Size(), 30);
  EXPECT_EQ(t->Font().Color(), RGB(1, 2, 3));
  EXPECT_TRUE(t->Font().Style().Contains(fsBold));
  EXPECT_EQ(t->PosX(), 5);
}

TEST(ViewLayerList, LayerDefaultsApplyToNewLayers) {
  TDuvarEzView view;
  // A default is a line of name=value, applied as a layer is created, so it has to be there before
  // the layer is added.
  view.GetLayerDefaults()->push_back("IELP_Transparency=100");
  view.LayersAdd(ielkShape);
  EXPECT_EQ(view.CurrentLayer()->Transparency(), 100);
}

TEST(ViewLayerList, AutomaticPlacementCascadesAndSkipsALayerThatDoesNotFit) {
  TDuvarEzView view;
  // Without a border the client width equals the 1000 set below, on which the expected positions
  // depend.
  view.SetBorderStyle(bsNone);
  view.SetOffScreenPaint(true);
  view.SetBounds(0, 0, 1000, 800);
  ASSERT_EQ(view.ClientWidth(), 1000);
  std::vector<int32_t> pos;
  for (int k = 0; k < 4; ++k) {
    // A position of -1, -1 asks the view to place the layer.
    const int32_t i = view.LayersAddEx(ielkImage, -1, -1, 100, 100, nullptr, false, false, false, true);
    EXPECT_EQ(view.Layers(i)->PosX(), view.Layers(i)->PosY());
    pos.push_back(view.Layers(i)->PosX());
  }
  EXPECT_EQ(pos, (std::vector<int32_t>{40, 80, 120, 160}));
  // The next step would be 200, and 200 + 950 = 1150 goes past the client width of 1000, so the
  // layer is put at 0.
  const int32_t wide = view.LayersAddEx(ielkImage, -1, -1, 950, 100, nullptr, false, false, false, true);
  EXPECT_EQ(view.Layers(wide)->PosX(), 0);
  const int32_t next = view.LayersAddEx(ielkImage, -1, -1, 100, 100, nullptr, false, false, false, true);
  // 160 + 40 = 200: the wide layer did not use up a step of the cascade.
  EXPECT_EQ(view.Layers(next)->PosX(), 200);
}

// ---------------------------------------------------------------------------------------------------
// Removing

struct TRemoveCase {
  // Used as the test's name suffix, so it must be unique and hold letters, digits or underscores,
  // as GoogleTest requires.
  const char* Name;
  std::vector<TIELayerKind> Kinds;  // above layer 0; ielkImage + 100 marks a mask
  int32_t CountAfter;
  // True where layer 0 stays as the same object and is emptied to one white pixel; false where the
  // image layer above takes its place.
  bool Layer0Cleared;
};

class ViewLayerRemoveZero : public ::testing::TestWithParam<TRemoveCase> {};

TEST_P(ViewLayerRemoveZero, RemovesLayerZeroOnlyForAnImageSuccessor) {
  const TRemoveCase& c = GetParam();
  TDuvarEzView view;
  PrepareLayer0(view);
  for (TIELayerKind k : c.Kinds) {
    // The marker is not a real kind, so it has to be sorted out here before a layer is made from
    // it.
    if (k == ielkImage + 100)
      AddMask(view, 5, 5);
    else if (k == ielkImage)
      AddImage(view, 7, 7, TRGB{9, 9, 9});
    else
      AddKind(view, k);
  }
  // Kept to tell a layer that was emptied from one that was replaced.
  TIELayer* old0 = view.Layers(0);
  view.LayersRemoveEx(0, false);
  EXPECT_EQ(view.LayersCount(), c.CountAfter);
  if (c.Layer0Cleared) {
    EXPECT_EQ(view.Layers(0), old0);
    EXPECT_EQ(view.Layers(0)->GetBitmap()->Width(), 1);
    EXPECT_EQ(view.Layers(0)->GetBitmap()->Height(), 1);
    const TRGB p = view.Layers(0)->GetBitmap()->GetPixels(0, 0);
    // No component can exceed 255, so a sum of 765 means that all three are 255, that is white.
    EXPECT_EQ(p.r + p.g + p.b, 3 * 255);
  } else {
    EXPECT_NE(view.Layers(0), old0);
    EXPECT_EQ(view.Layers(0)->Kind(), ielkImage);
    EXPECT_FALSE(view.Layers(0)->IsMask());
  }
  // Whichever way layer 0 went, the current index must still point into the list.
  EXPECT_GE(view.LayersCurrent(), 0);
  EXPECT_LT(view.LayersCurrent(), view.LayersCount());
}

// What counts is a plain image layer above layer 0. In ImageImage it takes over and one layer is
// left; in ImageMask the mask cannot take over, so both layers stay and layer 0 is emptied.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewLayerRemoveZero,
    ::testing::Values(TRemoveCase{"ImageText", {ielkText}, 2, true},
                      TRemoveCase{"ImageImage", {ielkImage}, 1, false},
                      TRemoveCase{"ImageMask", {static_cast<TIELayerKind>(ielkImage + 100)}, 2, true},
                      TRemoveCase{"ImageMaskText", {static_cast<TIELayerKind>(ielkImage + 100), ielkText}, 3, true},
                      TRemoveCase{"Alone", {}, 1, true}),
    [](const ::testing::TestParamInfo<TRemoveCase>& i) { return std::string(i.param.Name); });

TEST(ViewLayerList, RemovingALayerTakesItsMaskAndKeepsTheCurrentLayer) {
  TDuvarEzView view;
  PrepareLayer0(view);
  AddImage(view, 5, 5, TRGB{1, 1, 1});
  AddMask(view, 5, 5);
  const int32_t top = AddKind(view, ielkShape);
  TIELayer* topLayer = view.Layers(top);
  // The list is layer 0, image, mask, shape. Removing 1 takes the mask at 2 with it, so the shape,
  // current at 3, must be followed down to 1.
  view.LayersRemoveEx(1, false);
  ASSERT_EQ(view.LayersCount(), 2);
  EXPECT_EQ(view.CurrentLayer(), topLayer);
  EXPECT_EQ(view.LayersCurrent(), 1);
}

TEST(ViewLayerList, RemovingTheCurrentLayerMakesTheOneBelowCurrent) {
  TDuvarEzView view;
  PrepareLayer0(view);
  AddKind(view, ielkShape);
  AddKind(view, ielkText);
  // The text layer was added last and is current, so removing it has to find a new current layer,
  // the shape at 1.
  view.LayersRemove(2);
  EXPECT_EQ(view.LayersCount(), 2);
  EXPECT_EQ(view.LayersCurrent(), 1);
  view.LayersRemove(7);  // outside: nothing
  EXPECT_EQ(view.LayersCount(), 2);
}

TEST(ViewLayerList, RemovingTheSelectedLayersRemovesEachOfThem) {
  TDuvarEzView view;
  PrepareLayer0(view);
  for (int k = 0; k < 4; ++k) AddKind(view, ielkShape);
  std::vector<TIELayer*> l = Snapshot(view);
  // Two layers with one between them: the second removal must allow for the first one having moved
  // the indices.
  for (int32_t i = 0; i < view.LayersCount(); ++i) view.Layers(i)->fSelected = (i == 1 || i == 3);
  // -2 stands for the selected layers.
  view.LayersRemoveEx(-2, false);
  EXPECT_EQ(Snapshot(view), (std::vector<TIELayer*>{l[0], l[2], l[4]}));
}

TEST(ViewLayerList, ClearingLeavesALockedLayerZeroWithoutBoxFilledWithTheBackground) {
  TDuvarEzView view;
  PrepareLayer0(view);
  // Lock and box are set to the opposite of what is expected, so the checks below see the work of
  // the clearing and not earlier values.
  view.Layers(0)->fLocked = false;
  view.Layers(0)->fVisibleBox = true;
  AddKind(view, ielkShape);
  view.fBackground = RGB(3, 4, 5);
  view.LayersClear();
  ASSERT_EQ(view.LayersCount(), 1);
  EXPECT_EQ(view.LayersCurrent(), 0);
  EXPECT_TRUE(view.Layers(0)->Locked());
  EXPECT_FALSE(view.Layers(0)->VisibleBox());
  // Red 3 comes from the background colour; the picture was blue with red 0.
  EXPECT_EQ(view.IEBitmap()->GetPixels(0, 0).r, 3);
}

// ---------------------------------------------------------------------------------------------------
// Moving

class ViewLayerMoveWithMask : public ::testing::TestWithParam<std::pair<const char*, int32_t>> {};

// [0, A, mask of A, B]: A travels with its mask whichever way it moves.
TEST_P(ViewLayerMoveWithMask, KeepsTheMaskDirectlyAboveTheLayer) {
  TDuvarEzView view;
  PrepareLayer0(view);
  AddImage(view, 5, 5, TRGB{1, 1, 1});
  AddMask(view, 5, 5);
  AddKind(view, ielkShape);
  const std::vector<TIELayer*> l = Snapshot(view);
  view.LayersMove(1, GetParam().second);
  std::vector<TIELayer*> expected;
  // A is an image layer, so it may become layer 0, with its mask following at 1. The other two
  // targets give one and the same order, as B is the sole layer above the pair.
  if (GetParam().second == -9)
    expected = {l[1], l[2], l[0], l[3]};
  else
    expected = {l[0], l[3], l[1], l[2]};
  EXPECT_EQ(Snapshot(view), expected);
  // B was added last and was therefore current; the index has to follow it to its new place.
  EXPECT_EQ(view.CurrentLayer(), l[3]);  // the current layer stays current
}

INSTANTIATE_TEST_SUITE_P(Targets, ViewLayerMoveWithMask,
                         ::testing::Values(std::make_pair("OneUp", -7), std::make_pair("ToTheTop", -6),
                                           std::make_pair("ToTheBottom", -9)),
                         [](const auto& i) { return std::string(i.param.first); });

TEST(ViewLayerList, MovingTheSelectedLayersToTheTopKeepsTheirOrder) {
  TDuvarEzView view;
  PrepareLayer0(view);
  for (int k = 0; k < 4; ++k) AddKind(view, ielkShape);
  const std::vector<TIELayer*> l = Snapshot(view);
  for (int32_t i = 0; i < 5; ++i) view.Layers(i)->fSelected = (i == 1 || i == 3);
  // The selected layers 1 and 3 end at 3 and 4, in that order; moving them to the top one by one
  // from above would have turned them round.
  view.LayersMove(-2, -6);
  EXPECT_EQ(Snapshot(view), (std::vector<TIELayer*>{l[0], l[2], l[4], l[1], l[3]}));
}

TEST(ViewLayerList, ASelectedTextLayerMovedToTheBottomEndsAtOne) {
  TDuvarEzView view;
  PrepareLayer0(view);
  AddKind(view, ielkShape);
  const int32_t t = AddKind(view, ielkText);
  TIELayer* text = view.Layers(t);
  for (int32_t i = 0; i < 3; ++i) view.Layers(i)->fSelected = i == t;
  // The bottom is asked for, but the text layer stops at 1, because layer 0 must be an image
  // layer.
  view.LayersMove(-2, -9);
  EXPECT_EQ(view.Layers(1), text);
  view.LayersMove(2, 0);  // a single non-image layer never goes to 0 either
  EXPECT_EQ(view.Layers(0)->Kind(), ielkImage);
}

// ---------------------------------------------------------------------------------------------------
// Merging

TEST(ViewLayerList, MergingTwoLayersLeavesTheMergeAtTheLowerIndexAndCurrent) {
  TDuvarEzView view;
  PrepareLayer0(view, 20, 10);
  AddImage(view, 5, 5, TRGB{0, 255, 0}, 2, 3);
  view.LayersMerge({0, 1});
  ASSERT_EQ(view.LayersCount(), 1);
  EXPECT_EQ(view.LayersCurrent(), 0);
  TIEBitmap* b = view.IEBitmap();
  ASSERT_EQ(b->Width(), 20);
  // The green layer covers (2, 3) to (6, 7), so (3, 4) is green and (10, 8) still shows layer 0's
  // blue.
  const TRGB in = b->GetPixels(3, 4), out = b->GetPixels(10, 8);
  EXPECT_EQ(in.g, 255);
  EXPECT_EQ(in.b, 0);
  EXPECT_EQ(out.b, 255);
}

TEST(ViewLayerList, MergingWithAMaskLeavesTheLayerMaskedOverTransparency) {
  TDuvarEzView view;
  PrepareLayer0(view, 8, 8);
  const int32_t m = AddMask(view, 8, 8);
  TIEBitmap* mb = view.Layers(m)->GetBitmap();
  // Columns 0 to 3 turn black and 4 to 7 stay white, so the two halves must come out with
  // different alpha.
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 4; ++x) mb->SetPixels_ie24RGB(x, y, TRGB{0, 0, 0});
  view.LayersMerge(0, 1, true);
  ASSERT_EQ(view.LayersCount(), 1);
  TIEBitmap* b = view.IEBitmap();
  ASSERT_TRUE(b->HasAlphaChannel());
  // The mask ends up in the alpha channel: x = 1 under black becomes 0, x = 6 under white 255,
  // where the blue is kept as well.
  EXPECT_EQ(b->AlphaChannel()->GetPixels_ie8(1, 1), 0);
  EXPECT_EQ(b->AlphaChannel()->GetPixels_ie8(6, 1), 255);
  EXPECT_EQ(b->GetPixels(6, 1).b, 255);
}

// A merge too large to make is refused as it starts, in every form: the shape stays a shape, no layer is
// added or removed and no undo is taken.
TEST(ViewLayerList, AMergeTooLargeIsRefusedBeforeAnythingChanges) {
  TRecordingView view;
  PrepareLayer0(view);
  view.SetLayerOptions(view.LayerOptions() + TIELayerOptionsSet{loAutoUndoChangesByCode});
  AddImage(view, 5, 5, TRGB{0, 255, 0});
  const int32_t s = AddKind(view, ielkShape);
  TIELayer* shape = view.Layers(s);
  shape->SetAntiAlias(true);
  // Past what the setters take: only the field holds such a size.
  shape->fResizedWidth = (1 << 30) + 8;
  // The height stays small, so it is the width alone that makes the merge too large.
  shape->SetHeight(4);
  // Drops the entries made while setting up, so that an entry at the end could come only from a
  // refused merge.
  view.Recorder.Entries.clear();
  const std::vector<TIELayer*> before = Snapshot(view);
  TIEBitmap out;
  // The three forms in turn: into a bitmap of the caller, two layers, and a list. Each has to
  // refuse before it turns the shape into an image layer.
  EXPECT_THROW(view.LayersMergeTo(1, s, &out), EIEException);
  EXPECT_THROW(view.LayersMerge(1, s, true), EIEException);
  EXPECT_THROW(view.LayersMerge({0, 1, s}), EIEException);
  EXPECT_EQ(Snapshot(view), before);
  EXPECT_EQ(view.Layers(s)->Kind(), ielkShape);
  EXPECT_TRUE(view.Recorder.Entries.empty());
}

TEST(ViewLayerList, MergingEqualInvalidOrOutsideIndicesDoesNothing) {
  TDuvarEzView view;
  PrepareLayer0(view);
  AddKind(view, ielkShape);
  const std::vector<TIELayer*> l = Snapshot(view);
  view.LayersMerge(0, -1);
  view.LayersMerge(1, 1);
  // One index outside the list stops the whole merge, although 0 and 1 are valid.
  view.LayersMerge({0, 5, 1});
  TIEBitmap out;
  view.LayersMergeTo(0, 0, &out);
  EXPECT_EQ(Snapshot(view), l);
}

TEST(ViewLayerList, MergingAListTargetsTheLowestIndexAndDropsRepeats) {
  TDuvarEzView view;
  PrepareLayer0(view, 20, 10);
  AddKind(view, ielkShape);
  AddImage(view, 5, 5, TRGB{0, 255, 0});
  AddImage(view, 5, 5, TRGB{255, 0, 0}, 10, 0);
  // The repeated 3 counts once, so layers 1, 2 and 3 are merged at index 1, the lowest. Two layers
  // are left, and the shape's place is now held by an image layer.
  view.LayersMerge({3, 1, 3, 2});
  ASSERT_EQ(view.LayersCount(), 2);
  EXPECT_EQ(view.LayersCurrent(), 1);
  EXPECT_EQ(view.Layers(1)->Kind(), ielkImage);
  view.LayersMerge(std::vector<int32_t>{});  // two layers left: those two
  EXPECT_EQ(view.LayersCount(), 1);
}

// A list merge accumulates into its own merged layer: the same layer, pixel for pixel, as merging the
// same layers two at a time, each into a new layer, at target 0 (the merge grows past layer 0's box) and
// above it, with opacity, alpha, a blend operation and a mask.
TEST(ViewLayerList, MergingAListGivesWhatMergingItsLayersTwoAtATimeGives) {
  const auto build = [](TDuvarEzView& V, bool Below) {
    PrepareLayer0(V, 40, 30);
    // With this extra layer the merge starts at 1, and layer 0 stays out of it.
    if (Below) AddImage(V, 6, 6, TRGB{9, 9, 9});
    const int32_t a = AddImage(V, 10, 8, TRGB{200, 10, 10}, 5, 4);
    V.Layers(a)->SetOpacity(0.5);
    // Starts at x = -3 and reaches down to row 34, so it sticks out of the 40 by 30 picture on the
    // left and at the bottom, and the merged bitmap has to grow.
    const int32_t b = AddImage(V, 12, 15, TRGB{10, 200, 10}, -3, 20);
    V.Layers(b)->GetBitmap()->AlphaChannel()->Fill(128);
    // Follows the half-transparent layer directly and so masks that one, not the layer added next.
    AddMask(V, 8, 30);
    const int32_t c = AddImage(V, 30, 10, TRGB{120, 130, 140}, 8, 12);
    V.Layers(c)->SetOperation(ielMul);
  };
  for (bool below : {false, true}) {
    SCOPED_TRACE(below);
    TDuvarEzView listed, paired;
    build(listed, below);
    build(paired, below);
    // The index of the lowest layer merged, in both views.
    const int32_t t = below ? 1 : 0;
    std::vector<int32_t> all;
    for (int32_t i = t; i < listed.LayersCount(); ++i) all.push_back(i);
    listed.LayersMerge(all);
    while (paired.LayersCount() > t + 1) paired.LayersMerge(t, t + 1, true);
    ASSERT_EQ(listed.LayersCount(), t + 1);
    TIELayer* l = listed.Layers(t);
    TIELayer* p = paired.Layers(t);
    // Growing to the left moves the origin, so equal pixels alone would not prove the same result.
    EXPECT_EQ(l->PosX(), p->PosX());
    EXPECT_EQ(l->PosY(), p->PosY());
    TIEBitmap* lb = l->GetBitmap();
    TIEBitmap* pb = p->GetBitmap();
    // These stop the test on a difference, because the loops read both bitmaps within the bounds
    // of the first.
    ASSERT_EQ(lb->Width(), pb->Width());
    ASSERT_EQ(lb->Height(), pb->Height());
    ASSERT_EQ(lb->PixelFormat(), pb->PixelFormat());
    ASSERT_EQ(lb->HasAlphaChannel(), pb->HasAlphaChannel());
    for (int32_t y = 0; y < lb->Height(); ++y)
      for (int32_t x = 0; x < lb->Width(); ++x) {
        // Stops at the first pixel that differs and prints where it is, instead of reporting
        // thousands of them.
        ASSERT_EQ(lb->GetPixels_ie24RGB(x, y), pb->GetPixels_ie24RGB(x, y)) << x << "," << y;
        if (lb->HasAlphaChannel()) {
          ASSERT_EQ(lb->AlphaChannel()->GetPixels_ie8(x, y), pb->AlphaChannel()->GetPixels_ie8(x, y)) << x << "," << y;
        }
      }
  }
}

// ---------------------------------------------------------------------------------------------------
// The current layer and hit tests

TEST(ViewLayerList, ANonSelectableLayerGivesWayToTheNearestSelectableOneBelow) {
  TDuvarEzView view;
  PrepareLayer0(view);
  AddKind(view, ielkShape);
  AddKind(view, ielkShape);
  AddKind(view, ielkShape);
  // Takes the current layer away from 3, where the adding left it, so that the results below come
  // from the calls under test.
  view.SetLayersCurrent(0);
  view.Layers(3)->fSelectable = false;
  view.Layers(2)->fSelectable = false;
  // Layers 3 and 2 cannot be selected, so the search goes down to 1.
  view.SetLayersCurrent(3);
  EXPECT_EQ(view.LayersCurrent(), 1);
  // With the constraint off, the selectable flag no longer matters and layer 3 itself becomes
  // current.
  view.SetLayersSelectConstrains(false);
  view.SetLayersCurrent(3);
  EXPECT_EQ(view.LayersCurrent(), 3);
}

TEST(ViewLayerList, MakingALayerCurrentByTheUserNotifiesDeselectionAndSelectsItsMask) {
  TDuvarEzView view;
  PrepareLayer0(view);
  view.SetLayerOptions(view.LayerOptions() + TIELayerOptionsSet{loAutoSelectMask});
  AddImage(view, 5, 5, TRGB{1, 1, 1});
  AddMask(view, 5, 5);
  // Puts layer 0 in the selected state before the handler is set, so this step is not among the
  // recorded events.
  view.SetLayersCurrentEx(0, false, true, false);
  ASSERT_TRUE(view.Layers(0)->fSelected);
  std::vector<std::pair<int32_t, TIELayerEvent>> events;
  view.OnLayerNotify = [&](TObject*, int32_t L, TIELayerEvent E) { events.emplace_back(L, E); };
  EXPECT_TRUE(view.SetLayersCurrentEx(1, true, true, true));
  EXPECT_EQ(view.LayersCurrent(), 1);
  EXPECT_FALSE(view.Layers(0)->fSelected);
  EXPECT_TRUE(view.Layers(1)->fSelected);
  EXPECT_TRUE(view.Layers(2)->fSelected);
  // Order matters: the old layer is reported first. The selection is reported once, for the mask
  // at 2, although the current layer is 1.
  EXPECT_EQ(events, (std::vector<std::pair<int32_t, TIELayerEvent>>{{0, ielDeselected}, {2, ielSelected}}));
  EXPECT_FALSE(view.SetLayersCurrentEx(1, true, false, true));  // nothing left to change
}

TEST(ViewLayerList, SettingPropertiesReachesTheTargetLayers) {
  TDuvarEzView view;
  AddKind(view, ielkShape);
  AddKind(view, ielkShape);
  // -1 reaches all three layers, layer 0 included.
  view.LayersSetProperties(-1, u"IELP_Transparency", u"77");
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(view.Layers(i)->Transparency(), 77);
  // The list form with an index changes that one layer; layer 2 keeps its 77.
  view.LayersSetProperties(1, TIELayerProps{u"IELP_Transparency=10"});
  EXPECT_EQ(view.Layers(1)->Transparency(), 10);
  EXPECT_EQ(view.Layers(2)->Transparency(), 77);
}

TEST(ViewLayerList, ConvertingMakesImageLayersButNeverLayerZeroByIndex) {
  TDuvarEzView view;
  PrepareLayer0(view);
  AddKind(view, ielkShape);
  // Index 0 is passed over, so the call that does the work is the next one.
  view.LayersConvertToImageLayers(0);
  view.LayersConvertToImageLayers(1);
  EXPECT_EQ(view.Layers(1)->Kind(), ielkImage);
  EXPECT_EQ(view.LayersCurrent(), 1);
  // The current layer now has pixels of its own, so the working bitmap is its bitmap again and not
  // layer 0's.
  EXPECT_TRUE(view.fIEBitmapValid);
}

TEST_F(ViewControlTest, FindLayerAtSkipsTransparentPixelsUnlessAskedNotTo) {
  LoadPicture(200, 200, clWhite);
  const int32_t i = AddImage(*View, 50, 50, TRGB{0, 0, 0}, 0, 0);
  TIEBitmap* a = View->Layers(i)->GetBitmap()->AlphaChannel();
  a->Fill(255.0);
  // Columns 0 to 24 become transparent and 25 to 49 stay opaque, so one layer offers both cases.
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 25; ++x) a->SetPixels_ie8(x, y, 0);
  View->Update();
  Grab();
  // Column 10 lies in the transparent half and column 40 in the opaque one; the row is inside the
  // layer for both.
  const int32_t sx = View->XBmp2Scr(10), sx2 = View->XBmp2Scr(40), sy = View->YBmp2Scr(10);
  // The point is inside the layer's box, but its pixel there is transparent, so the hit falls
  // through to layer 0.
  EXPECT_EQ(View->FindLayerAt(sx, sy), 0);
  EXPECT_EQ(View->FindLayerAt(sx2, sy), i);
  View->SetSelectionOptions(View->SelectionOptions() + TIESelectionOptions{iesoSelectTranspLayers});
  EXPECT_EQ(View->FindLayerAt(sx, sy), i);
  EXPECT_TRUE(View->IsPointInsideLayer(sx, sy, i));
  // Column 150 is on the picture but outside the layer, which is 50 wide. An index of -1, on the
  // next line, gives false as well.
  EXPECT_FALSE(View->IsPointInsideLayer(View->XBmp2Scr(150), sy, i));
  EXPECT_FALSE(View->IsPointInsideLayer(sx, sy, -1));
}

// ---------------------------------------------------------------------------------------------------
// Undo snapshots

TEST(ViewLayerUndo, EachOperationTakesItsCaptionSourceAndNumberBeforeTheChange) {
  TRecordingView view;
  PrepareLayer0(view);
  // The short forms take their snapshots only with this option; the test after this one covers
  // them without it.
  view.SetLayerOptions(view.LayerOptions() + TIELayerOptionsSet{loAutoUndoChangesByCode});
  // A reference to the recorder's own list, so it fills up as the operations run.
  auto& e = view.Recorder.Entries;
  view.LayersAdd(ielkImage);
  view.LayersAdd(ielkShape);
  view.LayersAdd(ielkLine);
  view.LayersAdd(ielkPolyline);
  view.LayersAdd(ielkText);
  view.LayersRemove(5);
  // Layer 4 is the polyline. It is asked to the bottom, and the count stays at 5.
  view.LayersMove(4, -9);
  view.LayersSetProperties(1, u"IELP_Transparency", u"9");
  view.LayersConvertToImageLayers(2);
  view.LayersMerge(0, 1);
  struct TWant {
    int Caption;
    TIEUndoSource Source;
    int32_t Operation;
    int32_t Layers;
  };
  // The last column is the number of layers at the moment of the snapshot, which shows that it is
  // taken before the change: 1 for the first add, 6 for the removal that leaves 5. A change of
  // properties stores the layer alone; the others store objects and layers.
  const std::vector<TWant> want{
      {IEMSG_ADDIMAGELAYER, ieuObjectsAndLayers, 114, 1},  {IEMSG_ADDSHAPELAYER, ieuObjectsAndLayers, 115, 2},
      {IEMSG_ADDLINELAYER, ieuObjectsAndLayers, 116, 3},   {IEMSG_ADDPOLYLINELAYER, ieuObjectsAndLayers, 117, 4},
      {IEMSG_ADDTEXTLAYER, ieuObjectsAndLayers, 118, 5},   {IEMSG_REMOVELAYER, ieuObjectsAndLayers, 122, 6},
      {IEMSG_ARRANGELAYERS, ieuObjectsAndLayers, 124, 5},  {IEMSG_SETLAYERPROPERTIES, ieuLayer, 125, 5},
      {IEMSG_CONVERTTOIMAGELAYER, ieuObjectsAndLayers, 999, 5}, {IEMSG_MERGELAYERS, ieuObjectsAndLayers, 123, 5}};
  // Stops the test if an entry is missing, as the loop indexes both lists together.
  ASSERT_EQ(e.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(e[k].Caption, iemsg(want[k].Caption));
    EXPECT_EQ(e[k].Source, want[k].Source);
    EXPECT_TRUE(e[k].ClearRedo);
    EXPECT_EQ(e[k].Operation, want[k].Operation);
    EXPECT_EQ(e[k].LayersAtSnapshot, want[k].Layers);
  }
  // The loop compares against the same lookup that made the captions, so two of them are checked
  // as literal text too.
  EXPECT_EQ(e[0].Caption, u"Add Image Layer");
  EXPECT_EQ(e[9].Caption, u"Merge Layers");
}

TEST(ViewLayerUndo, WithoutUndoByCodeTheShortFormsTakeNoSnapshot) {
  TRecordingView view;
  auto& e = view.Recorder.Entries;
  view.LayersAdd(ielkShape);
  view.LayersMove(1, -9);
  view.LayersSetProperties(1, u"IELP_Transparency", u"9");
  view.LayersMerge(0, 1);
  view.LayersRemove(0);
  EXPECT_TRUE(e.empty());
  // The long form asks for its snapshot in the call and brings its own caption, so the option does
  // not matter.
  view.LayersSetPropertiesEx(0, nullptr, u"IELP_Transparency", u"5", true, u"Mine");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Caption, u"Mine");
  // With automatic undo off in the processing object, even an explicit request adds nothing, and
  // the count stays at 1.
  view.Recorder.SetAutoUndo(false);
  view.LayersSetPropertiesEx(0, nullptr, u"IELP_Transparency", u"5", true, u"Mine");
  EXPECT_EQ(e.size(), 1u);
}
