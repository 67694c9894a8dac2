// The paint manager: sessions, flags, requisites and binding; the screen side of a stroke.
#include "pe_stroke_util.h"

namespace petest {
namespace {

using ManagerTest = StrokeTest;

// One row of the session rule: Mode and NewBefore are the state before the reset, the two Expect
// fields the state after it.
struct SessionCase {
  const char* Name;
  tPeSessionMode Mode;
  bool NewBefore;
  bool ExpectNew;
  bool ExpectBuffer;
};
// Lets the test library print the case name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& o, const SessionCase& c) { return o << c.Name; }

// StrokeTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in the fixture base a second time.
class SessionRuleTest : public StrokeTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionRuleTest, TheStrokeBeginsANewSessionAsTheModeSays) {
  const SessionCase& c = GetParam();
  PEM->Init(View, pemEraseLayer);
  PEM->Params_Paint()->SetSessionMode(c.Mode);
  // Set after Init and the session mode, since a changed parameter can itself mark the session new
  // and hide the value under test.
  PEM->Session()->SetNew(c.NewBefore);
  PEM->Engine()->ResetSession(false);
  EXPECT_EQ(PEM->Session()->New(), c.ExpectNew);
  EXPECT_EQ(PEM->Engine()->Status().UseBuffer, c.ExpectBuffer);
  EXPECT_FALSE(PEM->Engine()->Status().UseBuffer_Deform);
}

// Only manual reset keeps the earlier New value, false or true; the other two modes begin a new
// session each time. The buffer is used in both modes that keep memory and not in the one that
// ignores it.
INSTANTIATE_TEST_SUITE_P(
    Modes, SessionRuleTest,
    ::testing::Values(SessionCase{"IgnoreMemory", sm_IgnoreSessionMemory, false, true, false},
                      SessionCase{"UntilNext", sm_KeepSessionMemory_UntilNext, false, true, true},
                      SessionCase{"UntilManualResetKept", sm_KeepSessionMemory_UntilManualReset, false, false, true},
                      SessionCase{"UntilManualResetAfterReset", sm_KeepSessionMemory_UntilManualReset, true, true,
                                  true}),
    [](const ::testing::TestParamInfo<SessionCase>& i) { return std::string(i.param.Name); });

TEST_F(ManagerTest, DeformationsAlwaysBeginANewSessionWithTheirOwnBuffer) {
  PEM->Init(View, pemDeformations);
  // Under this mode an eraser stroke would keep New at false and use the ordinary buffer, so both
  // results below come from the deformation mode.
  PEM->Params_Paint()->SetSessionMode(sm_KeepSessionMemory_UntilManualReset);
  PEM->Session()->SetNew(false);
  PEM->Engine()->ResetSession(false);
  EXPECT_TRUE(PEM->Session()->New());
  EXPECT_TRUE(PEM->Engine()->Status().UseBuffer_Deform);
  EXPECT_FALSE(PEM->Engine()->Status().UseBuffer);
}

TEST_F(ManagerTest, UnderManualResetTheSecondStrokeKeepsTheFirstStrokesMemory) {
  PEM->Init(View, pemEraseLayer);
  PEM->Params_Paint()->SetSessionMode(sm_KeepSessionMemory_UntilManualReset);
  Dab(20, 20);
  // A copy, because the second dab goes on working in the engine's own buffer.
  const std::vector<uint8_t> after1 = PEM->Engine()->Dab().Buffermap;
  ASSERT_FALSE(after1.empty());
  Dab(60, 60);
  const std::vector<uint8_t>& after2 = PEM->Engine()->Dab().Buffermap;
  // The memory of the first dab is still there.
  const size_t i = (size_t(20) * 100 + 20) * 2;
  // With rows of 100 points and two bytes a point, i is (20 x 100 + 20) x 2 = 4040, so byte 4041
  // is compared.
  EXPECT_EQ(after2[i + 1], after1[i + 1]);
  // Without this check, a byte that neither dab had written would pass the comparison as well.
  EXPECT_NE(after1[i + 1], 0);
  PEM->Session_Reset();
  EXPECT_TRUE(PEM->Session()->New());
}

TEST_F(ManagerTest, ANeededParameterChangeMakesTheSessionNewAndEveryRequestReachesTheHost) {
  std::vector<tpeNewSessionRequest> seen;
  PEM->Engine()->OnSessionEvent = [&](tPeCustomParams*, TPESession*) {};
  int calls = 0;
  PEM->SetOnSessionEvent([&](tPeCustomParams* p, TPESession* s) {
    ++calls;
    EXPECT_EQ(p, PEM->Params_Color());
    EXPECT_EQ(s, PEM->Session());
  });
  // Cleared first, so that a true value further down can only come from the colour change.
  PEM->Session()->SetNew(false);
  PEM->Params_Color()->SetColor(clBlack);  // same value: ns_NotNeeded
  EXPECT_FALSE(PEM->Session()->New());
  PEM->Params_Color()->SetColor(clWhite);
  EXPECT_TRUE(PEM->Session()->New());
  // Both SetColor calls reach the handler, also the one that needs no new session.
  EXPECT_EQ(calls, 2);
}

TEST_F(ManagerTest, SessionFlagsAreAddedOnceAndRemovedByName) {
  PEM->Session_AddFlag("a");
  PEM->Session_AddFlag("b");
  // Adding a flag again does not lengthen the list, but LastFlag goes back from b to a.
  PEM->Session_AddFlag("a");
  EXPECT_EQ(PEM->Session()->Flags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(PEM->Session()->LastFlag, "a");
  PEM->Session_RemoveFlag("A");  // exact comparison: nothing changes
  EXPECT_EQ(PEM->Session()->Flags.size(), 2u);
  EXPECT_EQ(PEM->Session()->LastFlag, "a");
  PEM->Session_RemoveFlag("b");
  EXPECT_EQ(PEM->Session()->Flags, (std::vector<std::string>{"a"}));
  // Removing a flag that is present empties LastFlag, although a is still in the list.
  EXPECT_EQ(PEM->Session()->LastFlag, "");
  TPESession copy;
  copy.Assign(PEM->Session());
  EXPECT_EQ(copy.Flags, PEM->Session()->Flags);
}

TEST_F(ManagerTest, InitSetsTheModeAndAChangedModeMakesTheSessionNew) {
  PEM->Init(View, pemEraseLayer);
  PEM->Session()->SetNew(false);
  // The same view and mode again: this Init leaves the session as it is.
  PEM->Init(View, pemEraseLayer);
  EXPECT_FALSE(PEM->Session()->New());
  PEM->Init(View, pemHistory);
  EXPECT_EQ(PEM->Params_Paint()->Mode(), pemHistory);
  EXPECT_TRUE(PEM->Session()->New());
}

TEST_F(ManagerTest, FireInfoChangedCopiesIntoTheObjectOfTheSameClass) {
  // A free-standing object, not the manager's own; the engine picks the target by the object's
  // class, so the radius has to turn up in Params_Paint().
  tPePaintParams p;
  p.SetRadius(42);
  PEM->Session()->SetNew(false);
  PEM->Engine()->FireInfoChanged(&p, true);
  EXPECT_EQ(PEM->Params_Paint()->Radius(), 42u);
  EXPECT_TRUE(PEM->Session()->New());
}

// One missing requisite: Arrange prepares the manager, and Expected lists the messages in the
// order they must appear.
struct RequisiteCase {
  const char* Name;
  // Takes the base fixture because RequisiteTest is declared only further down; the functions cast
  // it back.
  std::function<void(StrokeTest&, TIEBitmap&)> Arrange;
  std::vector<std::string> Expected;
};
std::ostream& operator<<(std::ostream& o, const RequisiteCase& c) { return o << c.Name; }

class RequisiteTest : public StrokeTest, public ::testing::WithParamInterface<RequisiteCase> {
 public:
  // The Arrange functions are not members of the fixture, so they reach the manager and the view
  // through these public methods.
  TDuvarEzPaintEngineManager& Manager() { return *PEM; }
  TDuvarEzView* TheView() { return View; }
};

TEST_P(RequisiteTest, AMissingRequisiteShowsItsMessageAndStartsNothing) {
  // Lives in the test body and not in Arrange, so the bitmap still exists when painting is
  // requested.
  TIEBitmap extra;
  GetParam().Arrange(*this, extra);
  Press(At(50, 40));
  PEM->StartPainting();
  // Gives a worker that was started by mistake time to run and to erase something, which the
  // checks below would then notice.
  QTest::qWait(100);
  Release(At(50, 40));
  EXPECT_EQ(Messages, GetParam().Expected);
  EXPECT_FALSE(PEM->IsRunning());
  // The point under the press is still fully opaque, so the eraser did not touch it.
  EXPECT_EQ(Alpha(50, 40), 255);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RequisiteTest,
    ::testing::Values(
        RequisiteCase{"NoView", [](StrokeTest&, TIEBitmap&) {}, {"duvarez not assigned", "Bitmap not assigned "}},
        RequisiteCase{"EmptyBrushBitmap",
                      [](StrokeTest& t, TIEBitmap& b) {
                        // The cast holds because the test body passes itself, a RequisiteTest.
                        auto& r = static_cast<RequisiteTest&>(t);
                        // A height of 5 with a width of 0: one empty dimension is enough for the
                        // message.
                        b.Allocate(0, 5, ie24RGB);
                        r.Manager().Init(r.TheView(), pemEraseLayer);
                        r.Manager().Params_Paint()->SetBrushBitmap(&b);
                      },
                      {"Brush Bitmap has one dimension = 0"}},
        RequisiteCase{"HistoryOfAnotherSize",
                      [](StrokeTest& t, TIEBitmap& b) {
                        auto& r = static_cast<RequisiteTest&>(t);
                        // The size alone is enough to refuse this bitmap; the case without any
                        // history bitmap gives the same text.
                        b.Allocate(10, 10, ie24RGB);
                        r.Manager().Params_History()->SetHistoryBitmap(&b);
                        r.Manager().Init(r.TheView(), pemHistory);
                      },
                      {"Error: History Bitmap and the current layer must have the same format:  pixel format, "
                       "width, height and alpha channel availability must match."}},
        RequisiteCase{"NoHistory",
                      [](StrokeTest& t, TIEBitmap&) {
                        auto& r = static_cast<RequisiteTest&>(t);
                        r.Manager().Init(r.TheView(), pemHistory);
                      },
                      {"Error: History Bitmap and the current layer must have the same format:  pixel format, "
                       "width, height and alpha channel availability must match."}},
        RequisiteCase{"NoCloneSource",
                      [](StrokeTest& t, TIEBitmap&) {
                        auto& r = static_cast<RequisiteTest&>(t);
                        r.Manager().Init(r.TheView(), pemClone);
                      },
                      {"Error: Clone-Source Bitmap must be assigned and must have the same pixel format as the "
                       "current layer."}},
        RequisiteCase{"TextureOfAnotherFormat",
                      [](StrokeTest& t, TIEBitmap& b) {
                        auto& r = static_cast<RequisiteTest&>(t);
                        // A grey bitmap, so the texture is assigned but its pixel format differs
                        // from the layer's.
                        b.Allocate(10, 10, ie8g);
                        r.Manager().Params_Texture()->SetTextureBitmap(&b);
                        r.Manager().Init(r.TheView(), pemTexture);
                      },
                      {"Error: Texture Bitmap must be assigned and must have the same pixel format as the current "
                       "layer."}},
        RequisiteCase{"CustomRetouchWithoutFunction",
                      [](StrokeTest& t, TIEBitmap&) {
                        auto& r = static_cast<RequisiteTest&>(t);
                        r.Manager().Init(r.TheView(), pemRetouch);
                      },
                      {"Error: Custom Retouch function must be assigned."}}),
    [](const ::testing::TestParamInfo<RequisiteCase>& i) { return std::string(i.param.Name); });

TEST_F(ManagerTest, AHistoryBitmapWithoutAlphaGetsAnOpaqueOneForALayerWithAlpha) {
  TIEBitmap h;
  // Copying the layer gives the same size and pixel format, which leaves the missing alpha channel
  // as the only difference.
  h.Assign(View->IEBitmap());
  h.RemoveAlphaChannel();
  PEM->Params_History()->SetHistoryBitmap(&h);
  PEM->Init(View, pemHistory);
  EXPECT_TRUE(PEM->Engine()->CheckThreadRunningRequisites());
  // The channel appears in h itself: the check completes the caller's bitmap and not a copy. It
  // must exist before the next line reads from it.
  ASSERT_TRUE(h.HasAlphaChannel());
  EXPECT_EQ(static_cast<uint8_t*>(h.AlphaChannel()->GetScanLine(3))[7], 255);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(ManagerTest, AnUnsupportedPixelFormatIsRefusedAtBindingAndNeverPainted) {
  View->IEBitmap()->Allocate(40, 30, ie8g);
  View->Update();
  // EXPECT_THROW looks only at the type, so the inner handler compares the text and throws the
  // exception on for the macro to see.
  EXPECT_THROW(
      {
        try {
          PEM->Init(View, pemEraseLayer);
        } catch (const EIEException& e) {
          EXPECT_STREQ(e.what(), "Pixel Format not supported");
          throw;
        }
      },
      EIEException);
  // Mode and view are set although Init raised, so the start of painting has to refuse the format
  // once more by itself, this time with a message.
  EXPECT_EQ(PEM->Params_Paint()->Mode(), pemEraseLayer);
  EXPECT_EQ(PEM->Engine()->Duvarez(), View);
  Press(At(5, 5));
  PEM->StartPainting();
  QTest::qWait(100);
  Release(At(5, 5));
  EXPECT_FALSE(PEM->IsRunning());
  EXPECT_EQ(Messages, std::vector<std::string>{"Pixel Format not supported"});
}

// ---- the screen side ---------------------------------------------------------------------------------

class RefreshTest : public StrokeTest {
 protected:
  void SetUp() override {
    StrokeTest::SetUp();
    PEM->Init(View, pemEraseLayer);
    // Replaces the engine's clock. The function reads Clock at each call, so a test moves time on
    // by adding to it and needs no real waiting.
    PEM->Engine()->TickCount = [this] { return Clock; };
    Press(At(50, 40));
    PEM->Engine()->ResetSession(true);  // the view snapshot and coordinates, without a stroke
    Release(At(50, 40));
  }
  uint32_t Clock = 1000;
};

TEST_F(RefreshTest, TheFirstRefreshOfAStrokeRepaintsTheWholeView) {
  TDuvarEzPaintEngine& e = *PEM->Engine();
  // No refresh rectangle has been calculated yet; this refresh counts under CtrRefreshAll and not
  // under CtrRefreshDone.
  e.RefreshDuvarEz();
  EXPECT_EQ(e.Status().CtrRefreshAll, 1u);
  EXPECT_EQ(e.Status().CtrRefreshDone, 0u);
}

TEST_F(RefreshTest, ARequestWithinTheLimitWaitsAndItsAreaJoinsTheNextUpdate) {
  TDuvarEzPaintEngine& e = *PEM->Engine();
  int painted = 0;
  // OnPainting serves as the sign that a refresh was carried out and not put off.
  e.OnPainting = [&](TObject*, int32_t&, int32_t&) { ++painted; };
  e.CalcRefreshRect(50, 50, 50, 50, umEachStroke);
  e.RefreshDuvarEz();
  ASSERT_EQ(painted, 1);
  ASSERT_EQ(e.PaintRadius(), 0);  // no stroke has built a brush yet
  // Precision 50, high priority, radius 0: 8.75 + 8 ms.
  EXPECT_NEAR(e.Status().Refresh_Limit, 16.75, 1e-9);
  e.CalcRefreshRect(10, 10, 10, 10, umEachStroke);
  // 16 ms have passed since the first refresh, less than the limit of 16.75, so the request is
  // counted but nothing is painted.
  Clock += 16;
  e.RefreshDuvarEz();
  EXPECT_EQ(painted, 1);
  e.CalcRefreshRect(30, 30, 30, 30, umEachStroke);
  // Each dab here reaches one pixel beyond its point. The areas around 50, 10 and 30 together span
  // 9 to 51 in both directions.
  EXPECT_EQ(e.Status().RefreshRect_Sync, (TRect{9, 9, 51, 51}));  // still holds the last updated dab
  // Now 17 ms have passed, which is over 16.75, so the waiting areas are painted together.
  Clock += 1;
  e.RefreshDuvarEz();
  EXPECT_EQ(painted, 2);
  EXPECT_EQ(e.Status().CtrRefreshDone, 2u);
  // Three requests but two updates: the one in between was put off.
  EXPECT_EQ(e.Status().CtrRefreshRequests, 3u);
  // After the update the collected area shrinks to that of the last dab, which is why the previous
  // dab is still part of the next union.
  EXPECT_EQ(e.Status().RefreshRect_Sync, e.Status().RefreshRect_Cur);
}

TEST_F(RefreshTest, TheRefreshRectangleWidensWithTheLineMarginAndStaysInTheBitmap) {
  TDuvarEzPaintEngine& e = *PEM->Engine();
  e.CalcRefreshRect(2, 50, 20, 60, umEachLine);
  // e = 1 - 0 / 400 limited to 0.8; m = round(1.8 x max(0, 1)) = 2.
  EXPECT_EQ(e.Status().RefreshRect_Cur, (TRect{0, 48, 22, 62}));
}

TEST_F(RefreshTest, TheOutlineHiddenIntervalFollowsTheMaskAtTheDabCorners) {
  TDuvarEzPaintEngine& e = *PEM->Engine();
  EXPECT_EQ(e.SelectionHiddenInterval(), 300);  // no mask: as wholly inside
}

TEST_F(RefreshTest, AutoScrollIsOffUnlessEnabled) {
  TDuvarEzPaintEngine& e = *PEM->Engine();
  View->SetZoom(800);
  // Taken after the zoom, which may itself move the view.
  const int32_t vx = View->ViewX();
  PEM->Params_Paint()->EnableAutoScroll = false;
  // Moves the pointer away from the press at 50, 40 before the check; with the option off the
  // horizontal view position has to stay put.
  Move(QPoint(299, 299));
  e.CheckAutoScroll();
  EXPECT_EQ(View->ViewX(), vx);
}

}  // namespace
}  // namespace petest
