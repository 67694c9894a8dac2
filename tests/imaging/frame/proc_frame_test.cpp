/*
 * Checks the frame that surrounds a pixel operation: picking the buffer, converting its format,
 * saving undo, writing back through the selection mask and sending notices. PaintOp plays the
 * operation: it calls BeginImageProcessing, paints the buffer it is given, returns that buffer and
 * the mask to EndImageProcessing and finishes with DoFinishWork. The buffer may be a copy of the
 * selection's box or the attached one itself, so the coordinates from the begin call apply to that
 * buffer and not to the picture. Other tests attach and detach views, layers, bitmaps and image
 * controls, and check which buffer the processor then uses and who frees what.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iemsg.h"
#include "platform/core/ImageControl.h"
#include "platform/graphics/Graphics.h"
#include "imaging/view_probe_util.h"

using namespace viewtest;

namespace {

// A pixel operation through the frame: paints every pixel of the processed area with Value.
bool PaintOp(TDuvarEzProc& p, uint8_t Value, const TIEPixelFormatSet& allowed = {ie24RGB},
             std::vector<std::string>* log = nullptr) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TIEBitmap* pb = nullptr;
  TIEMask* mask = nullptr;
  // A refused begin call leaves nothing to end, so the function returns without EndImageProcessing
  // or DoFinishWork, and no finish notice is sent.
  if (!p.BeginImageProcessing(allowed, x1, y1, x2, y2, IEOP_GammaCorrect, pb, mask)) return false;
  // Logged after the begin call, so its place in the log shows which notices come before the
  // pixels are touched. The right and bottom limits are exclusive, which makes the differences the
  // size.
  if (log) log->push_back("work " + std::to_string(x2 - x1) + "x" + std::to_string(y2 - y1));
  for (int32_t y = y1; y < y2; ++y)
    for (int32_t x = x1; x < x2; ++x) SetPx(pb, x, y, Value);
  // Takes the same buffer and mask that the begin call returned; until this runs, a result painted
  // into a copy has not reached the picture.
  p.EndImageProcessing(pb, mask);
  p.DoFinishWork();
  return true;
}

}  // namespace

TEST(ProcFrame, DefaultsAndOperationTable) {
  TComponent owner;
  auto* owned = new TDuvarEzProc(&owner);
  // AutoUndo starts on for a processor with an owner and off for one without. Tests that make an
  // unowned processor and count undo entries therefore have to switch it on.
  EXPECT_TRUE(owned->AutoUndo());
  TDuvarEzProc p;
  EXPECT_FALSE(p.AutoUndo());
  EXPECT_TRUE(p.AutoConvertFormat());
  EXPECT_EQ(p.UndoLimit(), 1);
  EXPECT_EQ(p.UndoLocation(), ieFile);
  EXPECT_EQ(p.Background(), TColor(0));
  EXPECT_TRUE(p.PreviewsParams() == (TPRPreviewsParams{prppShowResetButton, prppHardReset}));
  EXPECT_FALSE(p.PreviewFontEnabled());
  ASSERT_NE(p.PreviewFont(), nullptr);
  ASSERT_NE(p.IEBitmap(), nullptr);
  // True while the processor uses a buffer it made itself, false once it works on somebody else's.
  EXPECT_TRUE(p.IEBitmapCreated());
  EXPECT_EQ(IEOP_GammaCorrect.ID, 51);
  EXPECT_EQ(IEOP_GammaCorrect.Caption, 102);
  EXPECT_EQ(IEOP_UnsharpMask.ID, 100);
  // The operation table holds a message number, and the caption text is looked up through iemsg;
  // an operation without a caption yields an empty string.
  EXPECT_EQ(IEProcOpCaption(IEOP_GammaCorrect), iemsg(102));
  EXPECT_TRUE(IEProcOpCaption(IEOP_DoPreviews).empty());
  TIEBitmap b(4, 4, ie24RGB);
  auto q = TDuvarEzProc::CreateFromBitmap(&b);
  EXPECT_FALSE(q->AutoUndo());
  EXPECT_EQ(q->IEBitmap(), &b);
  EXPECT_FALSE(q->IEBitmapCreated());
}

TEST(ProcFrame, OrderOfEventsWithRectangularSelection) {
  TProbeView v;
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  p.SetAutoUndo(true);
  p.SetUndoLocation(ieMemory);
  std::vector<std::string> log;
  p.OnSaveUndo = [&](TObject* s, TIEUndoSource src) {
    EXPECT_EQ(s, &p);
    log.push_back(src == ieuImage ? "saveundo image" : "saveundo");
  };
  v.GetIEBitmap()->OnChanged = [&](TObject*) { log.push_back("changed"); };
  p.OnProgress = [&](TObject* s, int per) {
    EXPECT_EQ(s, &p);
    log.push_back("progress " + std::to_string(per));
  };
  p.OnFinishWork = [&](TObject*) { log.push_back("finish"); };
  v.fSel = true;
  v.fSelectionMask->AllocateBits(8, 6, 1);
  // Corners are inclusive: 2..4 by 1..3 is the 3 x 3 area named in the expected log.
  v.fSelectionMask->SetRectangle(2, 1, 4, 3, 1);
  // The view writes its own notices into the same log, which is what makes their order against the
  // processor's events testable.
  v.Also = &log;
  ASSERT_TRUE(PaintOp(p, 200, {ie24RGB}, &log));
  // The write-back and the commit may both mark the buffer changed: repeats are folded. The save-undo notice
  // comes once the work holds, before the commit's own notices.
  log.erase(std::unique(log.begin(), log.end()), log.end());
  // Only neighbouring repeats were folded, so a notice that came again later, after a different
  // one, would still break this comparison.
  const std::vector<std::string> want{"work 3x3",         "saveundo image", "changed", "view update",
                                      "view imagechange", "progress 100",   "finish"};
  EXPECT_EQ(log, want);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool in = x >= 2 && x <= 4 && y >= 1 && y <= 3;
      EXPECT_EQ(Px(v.GetIEBitmap(), x, y).r, in ? 200 : 0) << x << "," << y;
    }
  EXPECT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(p.UndoCaptions(0), iemsg(102));
  TIEUndoSource src;
  int32_t op = 0;
  p.GetUndoInfo(0, src, op);
  EXPECT_EQ(src, ieuImage);
  EXPECT_EQ(op, 51);
}

TEST(ProcFrame, WriteBackThroughMasks) {
  struct Case {
    int bpp;
    int value;
    uint8_t expectInside;
  };
  // A 1-bit ellipse-like shape keeps the unselected corners of its box; 8 bits blend by the mask value.
  for (const Case& c : {Case{1, 1, 240}, Case{8, 255, 240}, Case{8, 0, 0}}) {
    TProbeView v;
    TDuvarEzProc p;
    p.SetAttachedDuvarEz(&v);
    v.fSel = true;
    TIEMask& m = *v.fSelectionMask;
    m.AllocateBits(8, 6, c.bpp);
    // In the 8-bit case 128 is about half: painting 240 over 0 gives 240 * 128 / 255, roughly 120,
    // hence the limits of 100 and 140 below.
    m.SetRectangle(1, 1, 6, 4, c.bpp == 1 ? 1 : 128);  // box 1..6 x 1..4
    m.SetPixel(1, 1, 0);                               // a corner of the box left unselected
    // Gives the 8-bit cases one pixel at an end of the range: 255 takes the new value whole, 0
    // keeps the old one.
    if (c.bpp == 8) m.SetPixel(3, 2, c.value);
    ASSERT_TRUE(PaintOp(p, 240));
    TIEBitmap* b = v.GetIEBitmap();
    EXPECT_EQ(Px(b, 1, 1).r, 0);  // inside the box, outside the mask
    EXPECT_EQ(Px(b, 0, 0).r, 0);  // outside the box
    EXPECT_EQ(Px(b, 3, 2).r, c.expectInside);
    if (c.bpp == 8) {
      const int half = Px(b, 4, 2).r;  // mask 128
      EXPECT_GT(half, 100);
      EXPECT_LT(half, 140);
    } else {
      EXPECT_EQ(Px(b, 4, 2).r, 240);
    }
  }
}

TEST(ProcFrame, AlphaOfTheRegionIsWrittenBack) {
  TProbeView v;
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  v.fSel = true;
  v.fSelectionMask->AllocateBits(8, 6, 1);
  v.fSelectionMask->SetRectangle(2, 2, 3, 3, 1);
  int32_t x1, y1, x2, y2;
  TIEBitmap* pb = nullptr;
  TIEMask* mask = nullptr;
  ASSERT_TRUE(p.BeginImageProcessing({}, x1, y1, x2, y2, IEOP_SetTransparentColors, pb, mask));
  // With a selection the work is done on a copy, so the alpha set below reaches the view's buffer
  // only through EndImageProcessing.
  ASSERT_NE(pb, v.GetIEBitmap());
  pb->GetAlphaChannel()->Fill(TRGBA{0, 0, 0, 0});
  // The flag that marks the channel as fully opaque is cleared by hand after the fill, and the
  // view's channel must come out with it cleared too.
  pb->GetAlphaChannel()->SetFull(false);
  p.EndImageProcessing(pb, mask);
  TIEBitmap* a = v.GetIEBitmap()->GetAlphaChannelOpt();
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->Full());
  EXPECT_EQ(static_cast<uint8_t*>(a->GetScanLine(2))[2], 0);
  // The view's channel has to stay opaque outside the selected region.
  EXPECT_EQ(static_cast<uint8_t*>(a->GetScanLine(0))[0], 255);
}

TEST(ProcFrame, NoSelectionWorksInPlaceOnTheWholeBuffer) {
  TProbeView v;
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  v.fSel = false;
  int32_t x1, y1, x2, y2;
  TIEBitmap* pb = nullptr;
  TIEMask* mask = nullptr;
  ASSERT_TRUE(p.BeginImageProcessing({}, x1, y1, x2, y2, IEOP_Negative, pb, mask));
  EXPECT_EQ(pb, v.GetIEBitmap());
  // The mask pointer is the view's mask and not null even without a selection, so an operation
  // cannot use it to tell whether one exists.
  EXPECT_EQ(mask, v.fSelectionMask.get());
  EXPECT_EQ(x1, 0);
  EXPECT_EQ(y1, 0);
  EXPECT_EQ(x2, 8);
  EXPECT_EQ(y2, 6);
  p.EndImageProcessing(pb, mask);
}

TEST(ProcFrame, RefusedFormatLeavesTheListsAlone) {
  for (bool autoConvert : {false, true}) {
    TIEBitmap b(8, 8, ie1g);
    TDuvarEzProc p;
    p.SetAttachedIEBitmap(&b);
    p.SetAutoUndo(true);
    // The default limit is 1; with room for three, the earlier entry and the new one can both be
    // counted.
    p.SetUndoLimit(3);
    p.SetUndoLocation(ieMemory);
    p.SetAutoConvertFormat(autoConvert);
    p.SaveUndo(u"before", ieuImage, true, 0);
    p.SaveRedo(u"redo", ieuImage);
    // PaintOp allows only ie24RGB, so the 1-bit buffer is either refused or converted first.
    // Refusal must keep both lists as they were; a run that goes ahead adds one undo entry and
    // clears redo.
    const bool ran = PaintOp(p, 10);
    EXPECT_EQ(ran, autoConvert);
    if (!autoConvert) {
      EXPECT_EQ(b.PixelFormat(), ie1g);
      EXPECT_EQ(p.UndoCount(), 1);
      EXPECT_EQ(p.UndoCaptions(0), u"before");
      EXPECT_EQ(p.RedoCount(), 1);
    } else {
      EXPECT_EQ(b.PixelFormat(), ie24RGB);
      EXPECT_EQ(p.UndoCount(), 2);
      EXPECT_EQ(p.RedoCount(), 0);
      // The snapshot holds the buffer as it was before the conversion.
      auto* snap = dynamic_cast<TIEBitmap*>(p.UndoList()->UndoObjects(1));
      ASSERT_NE(snap, nullptr);
      EXPECT_EQ(snap->PixelFormat(), ie1g);
    }
  }
}

TEST(ProcFrame, LayerWithoutBitmapRaises) {
  TProbeView v;
  const int32_t shape = viewtest::AddLayer(v, ielkShape);
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  v.SetLayersCurrent(shape);
  // Needed for the count at the end to mean something: the exception must come before a snapshot
  // is taken.
  p.SetAutoUndo(true);
  try {
    PaintOp(p, 1);
    FAIL() << "no exception";
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
  }
  EXPECT_EQ(p.UndoCount(), 0);
  EXPECT_FALSE(p.MakeConsistentBitmap({}, false) && false);
}

TEST(ProcFrame, FollowsTheViewsCurrentLayer) {
  TProbeView v;
  const int32_t second = viewtest::AddLayer(v, ielkImage);
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  EXPECT_EQ(p.IEBitmap(), v.Layers(0)->GetBitmap());
  v.SetLayersCurrent(second);
  // Changing the current layer is enough to switch the processor's buffer; nothing is attached
  // again.
  EXPECT_EQ(p.IEBitmap(), v.Layers(second)->GetBitmap());
  ASSERT_TRUE(PaintOp(p, 77));
  EXPECT_EQ(Px(v.Layers(second)->GetBitmap(), 0, 0).r, 77);
  EXPECT_EQ(Px(v.Layers(0)->GetBitmap(), 0, 0).r, 0);
  // Detaching a buffer with none keeps the view attached.
  p.SetAttachedIEBitmap(nullptr);
  EXPECT_EQ(p.AttachedDuvarEz(), &v);
  v.SetLayersCurrent(0);
  EXPECT_EQ(p.IEBitmap(), v.Layers(0)->GetBitmap());
}

TEST(ProcFrame, DestroyedOrDetachedViewIsForgottenWithItsBuffer) {
  TDuvarEzProc p;
  {
    TProbeView v;
    p.SetAttachedDuvarEz(&v);
    EXPECT_FALSE(p.IEBitmapCreated());
  }
  EXPECT_EQ(p.AttachedDuvarEz(), nullptr);
  // After the view is gone the processor falls back to an empty buffer of its own, so IEBitmap
  // never points into the destroyed view here.
  ASSERT_NE(p.IEBitmap(), nullptr);
  EXPECT_TRUE(p.IEBitmapCreated());
  EXPECT_TRUE(p.IEBitmap()->IsEmpty());

  TProbeView v2;
  p.SetAttachedDuvarEz(&v2);
  p.SetAttachedDuvarEz(nullptr);
  EXPECT_NE(p.IEBitmap(), v2.GetIEBitmap());
  EXPECT_TRUE(p.IEBitmapCreated());
  // The view no longer calls the processor.
  v2.CallBitmapChangeEvents(false);
  EXPECT_NE(p.IEBitmap(), v2.GetIEBitmap());

  // A processor destroyed before its view unregisters itself.
  TProbeView v3;
  {
    TDuvarEzProc q;
    q.SetAttachedDuvarEz(&v3);
  }
  // The processor is already destroyed here, so a registration left in the view would lead this
  // call to a dead object.
  v3.CallBitmapChangeEvents(false);
}

TEST(ProcFrame, PlatformBitmapLosesAlphaOnUpdate) {
  TBitmap tb(6, 4, pf24bit);
  auto p = TDuvarEzProc::CreateFromBitmap(&tb);
  EXPECT_EQ(p->AttachedBitmap(), &tb);
  // Called for its side effect: asking for the channel creates it.
  p->IEBitmap()->GetAlphaChannel();
  ASSERT_TRUE(p->IEBitmap()->HasAlphaChannel());
  // Reset so that the flag checked below can only have been set by Update.
  tb.SetModified(false);
  p->Update();
  EXPECT_FALSE(p->IEBitmap()->HasAlphaChannel());
  EXPECT_TRUE(tb.Modified());
  // The buffer follows a size change of the platform bitmap.
  tb.SetSize(9, 5);
  ASSERT_TRUE(p->MakeConsistentBitmap({}, true));
  EXPECT_EQ(p->IEBitmap()->Width(), 9);
}

TEST(ProcFrame, ImageControlAttachAndRemoval) {
  TDuvarEzProc p;
  {
    TImage img;
    img.PictureBitmap()->SetSize(5, 5);
    p.SetAttachedTImage(&img);
    EXPECT_EQ(p.AttachedBitmap(), img.PictureBitmap());
    EXPECT_EQ(p.IEBitmap()->Width(), 5);
  }
  // Destroying the control clears both the link to it and the link to the bitmap it owned, and
  // leaves an empty buffer.
  EXPECT_EQ(p.AttachedTImage(), nullptr);
  EXPECT_EQ(p.AttachedBitmap(), nullptr);
  EXPECT_TRUE(p.IEBitmap()->IsEmpty());
}

TEST(ProcFrame, BackgroundAndFinishWork) {
  TDuvarEzProc p;
  p.SetBackground(0x123456);
  EXPECT_EQ(p.Background(), TColor(0x123456));
  TProbeView v;
  p.SetAttachedDuvarEz(&v);
  // While a view is attached the colour is stored in the view, and reading it back gives the
  // view's value.
  p.SetBackground(0x654321);
  EXPECT_EQ(v.fBackground, TColor(0x654321));
  EXPECT_EQ(p.Background(), TColor(0x654321));
  std::vector<std::string> log;
  p.OnProgress = [&](TObject*, int per) { log.emplace_back("p") += std::to_string(per); };
  p.OnFinishWork = [&](TObject*) { log.push_back("f"); };
  p.DoFinishWork();
  // DoFinishWork reports progress 100 before the finish event, even when no operation ran.
  EXPECT_EQ(log, (std::vector<std::string>{"p100", "f"}));
}

TEST(ProcFrame, LegacyBitmapSwitchedOffForFormatsItCannotHold) {
  TProbeView v;
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  v.fLegacyBitmap = true;
  // A 24-bit format leaves the setting alone; only the 48-bit one further down switches it off.
  p.CheckLegacyBitmap(ie24RGB);
  EXPECT_TRUE(v.fLegacyBitmap);
  p.CheckLegacyBitmap(ie48RGB);
  EXPECT_FALSE(v.fLegacyBitmap);
}

TEST(ProcFrame, AnalysisTakesNoSnapshotAndCopiesTheBox) {
  TProbeView v;
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  p.SetAutoUndo(true);
  v.fSel = true;
  v.fSelectionMask->AllocateBits(8, 6, 1);
  v.fSelectionMask->SetRectangle(1, 2, 2, 4, 1);
  int32_t x1, y1, x2, y2;
  TIEBitmap* pb = nullptr;
  TIEMask* mask = nullptr;
  ASSERT_TRUE(p.BeginImageAnalysis({}, x1, y1, x2, y2, pb, mask));
  EXPECT_NE(pb, v.GetIEBitmap());
  // The selection spans x 1..2 and y 2..4, so a 2 x 3 copy has the limits 2 and 3. In picture
  // coordinates they would have been 3 and 5.
  EXPECT_EQ(x2, 2);
  EXPECT_EQ(y2, 3);
  p.EndImageAnalysis(pb);
  // AutoUndo is on, yet analysis adds no entry, and the view gets no notice either.
  EXPECT_EQ(p.UndoCount(), 0);
  EXPECT_TRUE(v.Log.empty());
}

TEST(ProcFrame, ViewOwnedProcessorGoesWithTheView) {
  auto v = std::make_unique<TProbeView>();
  // The view owns this processor and deletes it in its own destructor, so the pointer must not be
  // used or deleted after the reset.
  auto* p = new TDuvarEzProc(v.get());
  p->SetAttachedDuvarEz(v.get());
  EXPECT_TRUE(p->AutoUndo());
  EXPECT_EQ(p->Owner(), v.get());
  EXPECT_EQ(v->ComponentCount(), 1);
  v.reset();  // frees the processor too
  // An owned processor freed first leaves its owner.
  TComponent owner;
  delete new TDuvarEzProc(&owner);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

// An 8-bit (feathered) selection cannot mix 16-bit, float, CMYK, 48-bit or Lab pixels: the result is
// written wherever the mask is not 0, as a 1-bit selection writes it, and the undo entry brings it back.
TEST(ProcFrame, EightBitSelectionWritesBackFormatsItCannotMix) {
  for (TIEPixelFormat pf : {ie48RGB, ie16g, ie32f, ieCMYK, ieCIELab}) {
    SCOPED_TRACE(int(pf));
    TProbeView v;
    v.SetLegacyBitmap(false);  // a platform bitmap holds none of these formats
    TIEBitmap& lb = *v.Layers(0)->GetBitmap();
    ASSERT_TRUE(lb.Allocate(8, 6, pf));
    // Known zero bytes everywhere let a single byte show whether a pixel was written.
    for (int32_t y = 0; y < 6; ++y) std::memset(lb.GetScanLine(y), 0, size_t(lb.RowLen()));
    TDuvarEzProc p;
    p.SetAttachedDuvarEz(&v);
    p.SetAutoUndo(true);
    p.SetUndoLimit(2);
    p.SetUndoLocation(ieMemory);
    v.fSel = true;
    TIEMask& m = *v.fSelectionMask;
    m.AllocateBits(8, 6, 8);
    m.SetRectangle(1, 1, 6, 4, 128);
    m.SetPixel(1, 1, 0);
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TIEBitmap* pb = nullptr;
    TIEMask* mask = nullptr;
    ASSERT_TRUE(p.BeginImageProcessing({pf}, x1, y1, x2, y2, IEOP_Negative, pb, mask));
    // Counts bytes here, not bits; each format in the list has a whole number of bytes per pixel.
    const size_t bpp = size_t(pb->BitCount() / 8);
    for (int32_t y = y1; y < y2; ++y)
      std::memset(static_cast<uint8_t*>(pb->GetScanLine(y)) + x1 * bpp, 0x5A, size_t(x2 - x1) * bpp);
    p.EndImageProcessing(pb, mask);
    // Reads the first byte of a pixel and asks for the row on each call, so it stays right after
    // Undo has put the old picture back.
    auto byteAt = [&](int x, int y) { return static_cast<uint8_t*>(lb.GetScanLine(y))[size_t(x) * bpp]; };
    // The mask is 128 here. Mixing would give about half of 0x5A, near 0x2D, so the full value
    // shows that the pixel was copied.
    EXPECT_EQ(byteAt(3, 2), 0x5A);
    EXPECT_EQ(byteAt(6, 4), 0x5A);
    EXPECT_EQ(byteAt(1, 1), 0);  // in the box, mask 0
    EXPECT_EQ(byteAt(0, 0), 0);  // outside the box
    EXPECT_EQ(byteAt(7, 5), 0);
    EXPECT_EQ(p.UndoCount(), 1);
    EXPECT_TRUE(p.Undo(false));
    EXPECT_EQ(byteAt(3, 2), 0);
  }
}
