/*
 * Checks the parameter objects by themselves, with no layer or stroke: their defaults, the limits
 * in their setters, copying and saving. A setter reports through OnChanged which kind of session
 * request its change calls for, and TRequests collects these in order, so one comparison with a
 * vector fixes the number, the kind and the sequence of notifications. Tests of notifications hook
 * the recorder before the calls they judge.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PaintEngine/pe_dataparser.h"
#include "PaintEngine/pe_params.h"
#include "imaging/bitmaps/iebitmap.h"

namespace {

// Records every notification of a parameter object.
struct TRequests {
  std::vector<tpeNewSessionRequest> Seen;
  void Hook(tPeCustomParams& p) {
    // The handler captures a pointer to this recorder, so the recorder must stay alive and in
    // place while the object can still notify. Assigning OnChanged also replaces whatever handler
    // was set before.
    p.OnChanged = [this](TObject*, tpeNewSessionRequest r) { Seen.push_back(r); };
  }
};

}  // namespace

TEST(PaintParams, DefaultsAreTheDocumentedOnes) {
  tPePaintParams p;
  EXPECT_EQ(p.Mode(), pemColor);
  EXPECT_EQ(p.SessionMode(), sm_KeepSessionMemory_UntilNext);
  EXPECT_TRUE(p.ShowBrushShape);
  EXPECT_FALSE(p.ShowBrushWhenNotRunning);
  EXPECT_EQ(p.Precision(), 50u);
  EXPECT_EQ(p.Step, 10u);
  EXPECT_TRUE(p.EnableEditAlphaChannel());
  EXPECT_EQ(p.Transparence(), 0);
  EXPECT_EQ(p.Radius(), 10u);
  EXPECT_EQ(p.Feather(), 20u);
  EXPECT_EQ(p.Gradation(), 50u);
  EXPECT_EQ(p.Dithering(), 100u);
  EXPECT_EQ(p.BlendMode(), blmnormal);
  EXPECT_EQ(p.SelTolerance(), 20);
  EXPECT_EQ(p.BrushBitmap(), nullptr);
  tPeTabletParams t;
  EXPECT_EQ(t.PressureVar(), 800);
  EXPECT_EQ(t.PressureUnlinearStrength(), 20u);
  EXPECT_TRUE(t.PressureSensitive());
  EXPECT_EQ(t.PressureMode(), pmLinear);
  EXPECT_TRUE(t.PressureDynamics() == (TPETabletPressureDynamics{pdBrushOpacity, pdBrushRadius}));
  TPeDeformationParams d;
  EXPECT_EQ(d.Kind(), dk_WhirlCW);
  EXPECT_EQ(d.Step(), 10);
  EXPECT_EQ(d.StepTime(), 100u);
  TPeRetouchParams r;
  EXPECT_EQ(r.Kind(), rk_Custom);
  tPeCloningParams c;
  EXPECT_EQ(c.SrcType(), cst_IEBitmap);
  EXPECT_FALSE(c.IsSrcPointAssigned());
}

TEST(PaintParams, SettersLimitTheirValues) {
  tPePaintParams p;
  // Values out of range are moved to the nearest limit, not rejected: 1000 becomes 400 rather than
  // leaving the default 10.
  p.SetRadius(1000);
  EXPECT_EQ(p.Radius(), 400u);
  p.SetFeather(250);
  EXPECT_EQ(p.Feather(), 100u);
  p.SetPrecision(101);
  EXPECT_EQ(p.Precision(), 100u);
  p.SetGradation(500);
  EXPECT_EQ(p.Gradation(), 100u);
  p.SetDithering(101);
  EXPECT_EQ(p.Dithering(), 100u);
  p.SetSelTolerance(-5);
  EXPECT_EQ(p.SelTolerance(), 0);
  p.SetSelTolerance(300);
  EXPECT_EQ(p.SelTolerance(), 255);
  tPeTabletParams t;
  // This range does not start at 0, so a low value is raised: 50 becomes 100.
  t.SetPressureVar(50);
  EXPECT_EQ(t.PressureVar(), 100);
  t.SetPressureVar(5000);
  EXPECT_EQ(t.PressureVar(), 1000);
  t.SetPressureUnlinearStrength(300);
  EXPECT_EQ(t.PressureUnlinearStrength(), 100u);
}

TEST(PaintParams, SettersSendTheirSessionRequests) {
  tPePaintParams p;
  TRequests req;
  req.Hook(p);
  p.SetSessionMode(sm_KeepSessionMemory_UntilNext);  // equal: nothing
  EXPECT_TRUE(req.Seen.empty());
  p.SetSessionMode(sm_IgnoreSessionMemory);
  p.SetMode(pemColor);  // equal: not needed
  p.SetMode(pemHistory);
  p.SetRadius(20);
  p.SetSelTolerance(3);  // no notification
  p.SetTransparence(0);
  p.SetTransparence(9);
  // In order: the new session mode, the equal mode, the new mode, the radius, transparence 0 and
  // transparence 9. Equal values are handled in two ways: an equal session mode stays silent,
  // while an equal mode or transparence still notifies with ns_NotNeeded. The radius gives
  // ns_NotNeeded although 20 differs from the default 10.
  EXPECT_EQ(req.Seen, (std::vector<tpeNewSessionRequest>{ns_Needed, ns_NotNeeded, ns_Needed, ns_NotNeeded, ns_NotNeeded,
                                                         ns_Needed}));
}

TEST(PaintParams, ClonePointsAreNeededUntilAssignedAndSourceBitmapsAskTheUser) {
  tPeCloningParams c;
  TRequests req;
  req.Hook(c);
  // Whether a point was assigned is kept apart from its value, so the first (0, 0) counts as a
  // change and the second does not.
  c.SetSrcPoint(TPoint(0, 0));
  c.SetSrcPoint(TPoint(0, 0));
  c.SetTgtPoint(TPoint(0, 0));
  c.SetTgtPoint(TPoint(4, 0));
  TIEBitmap b;
  c.SetSrcIeBitmap(&b);
  // Passing the same bitmap again is not treated as equal; it asks the user once more.
  c.SetSrcIeBitmap(&b);
  EXPECT_EQ(req.Seen,
            (std::vector<tpeNewSessionRequest>{ns_Needed, ns_NotNeeded, ns_Needed, ns_Needed, ns_AskUser, ns_AskUser}));
  EXPECT_TRUE(c.IsSrcPointAssigned());
  EXPECT_EQ(c.SrcIeBitmap(), &b);
  EXPECT_EQ(c.SrcType(), cst_IEBitmap);
  c.SetSrcDuvarEz(nullptr);  // ignored
  // The count stays at 6, so a null source sends no request either.
  EXPECT_EQ(req.Seen.size(), 6u);
}

TEST(PaintParams, CustomRetouchCountsAsChangedOnlyForOtherCode) {
  TPeRetouchParams r;
  TRequests req;
  req.Hook(r);
  static int a = 0, b = 0;
  // The plus sign turns the lambda into a plain function pointer, so both calls below pass the
  // same code and differ just in their data pointer.
  auto fn = +[](void*, const TbeBGRAbytearray& p) { return p; };
  r.SetRetouchCustom({fn, &a});
  r.SetRetouchCustom({fn, &b});
  EXPECT_EQ(req.Seen, (std::vector<tpeNewSessionRequest>{ns_Needed, ns_NotNeeded}));
}

TEST(PaintParams, AssignCopiesOnlyFromTheSameClass) {
  tPePaintParams a, b;
  a.SetRadius(33);
  a.Step = 0;
  a.SetBlendMode(blmscreen);
  a.Selective = true;
  TRequests req;
  req.Hook(b);
  b.Assign(&a);
  EXPECT_EQ(b.Radius(), 33u);
  EXPECT_EQ(b.Step, 0u);
  EXPECT_EQ(b.BlendMode(), blmscreen);
  EXPECT_TRUE(b.Selective);
  // Assign is silent, unlike the setters: a caller that needs a new session after copying gets no
  // request from here.
  EXPECT_TRUE(req.Seen.empty());
  tPeColorParams col;
  col.SetColor(0x123456);
  b.Assign(&col);
  // Another parameter class as source is ignored without an error, and the values copied before
  // remain.
  EXPECT_EQ(b.Radius(), 33u);
  tPeCloningParams c1, c2;
  c1.ShowBrush = true;
  c1.SetSrcPoint(TPoint(3, 4));
  c2.Assign(&c1);
  EXPECT_EQ(c2.SrcPoint(), TPoint(3, 4));
  EXPECT_TRUE(c2.IsSrcPointAssigned());
  // ShowBrush is left out of the copy, while the source point travels together with its assigned
  // flag.
  EXPECT_FALSE(c2.ShowBrush);
}

TEST(PaintParams, TabletParametersSaveAnEmptyTagPair) {
  tPeTabletParams t;
  TFarrowkit_DataParser dp(true);
  t.SaveToDataParser(dp);
  EXPECT_EQ(dp.Lines(), (std::vector<String>{u"TAG_PARAMS_TABLET_TAG_START", u"TAG_PARAMS_TABLET_TAG_END"}));
  tPePaintParams p;
  p.SaveToDataParser(dp);
  // Still two lines: the paint parameters add nothing to the parser, not even a tag pair.
  EXPECT_EQ(dp.Lines().size(), 2u);
}
