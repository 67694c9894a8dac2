#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <utility>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "alloc_fail_util.h"
#include "file_limit_util.h"
#include "imaging/bitmap_test_util.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/temp_file_util.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iesettings.h"
#include "platform/core/Streams.h"
#include "imaging/view_probe_util.h"
#include "imaging/frame/undo_fixture_util.h"

using namespace viewtest;

namespace {

uint8_t Val(TIEBitmap* b) { return Px(b, 0, 0).r; }

// Sets every pixel to Value through the frame (snapshot with the given caption first when AutoUndo).
void Op(TDuvarEzProc& p, uint8_t Value, const String& Caption = u"") {
  int32_t x1, y1, x2, y2;
  TIEBitmap* pb = nullptr;
  TIEMask* mask = nullptr;
  ASSERT_TRUE(p.BeginImageProcessing({ie24RGB}, x1, y1, x2, y2, Caption, pb, mask, 51));
  for (int32_t y = y1; y < y2; ++y)
    for (int32_t x = x1; x < x2; ++x) SetPx(pb, x, y, Value);
  p.EndImageProcessing(pb, mask);
  p.DoFinishWork();
}

struct Fixture {
  TIEBitmap b{4, 3, ie24RGB};
  TDuvarEzProc p;
  explicit Fixture(TIELocation loc, int32_t limit = 10) {
    b.Fill(TRGBA{0, 0, 0, 255});
    p.SetAttachedIEBitmap(&b);
    p.SetAutoUndo(true);
    p.SetUndoLimit(limit);
    p.SetUndoLocation(loc);
  }
};

}  // namespace

TEST(ProcUndo, LimitOneKeepsTheStateBeforeTheLastOperation) {
  for (TIELocation loc : {ieMemory, ieFile}) {
    Fixture f(loc, 1);
    Op(f.p, 10);
    Op(f.p, 20);
    ASSERT_EQ(f.p.UndoCount(), 1);
    auto* snap = dynamic_cast<TIEBitmap*>(f.p.UndoList()->UndoObjects(0));
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->Location(), loc);
    EXPECT_EQ(Val(snap), 10);
    EXPECT_TRUE(f.p.Undo(false));
    EXPECT_EQ(Val(&f.b), 10);
  }
}

TEST(ProcUndo, SnapshotsStayWhereTheStoreSays) {
  // A large minimum file size must not pull file snapshots into memory, nor a tiny one push memory
  // snapshots into files.
  for (TIELocation loc : {ieMemory, ieFile}) {
    Fixture f(loc);
    f.b.SetMinFileSize(loc == ieFile ? INT64_MAX : 0);
    f.b.GetAlphaChannel()->Fill(TRGBA{0, 0, 0, 128});
    f.p.SaveUndo(ieuImage, true);
    auto* snap = dynamic_cast<TIEBitmap*>(f.p.UndoList()->UndoObjects(0));
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->Location(), loc);
    ASSERT_TRUE(snap->HasAlphaChannel());
    EXPECT_EQ(snap->AlphaChannel()->Location(), loc);
  }
}

// Platform-bitmap snapshots: formats a platform bitmap cannot hold are kept in memory and come back whole.
TEST(ProcUndo, PlatformBitmapLocationKeepsEveryFormat) {
  for (TIEPixelFormat pf : {ie8g, ie24RGB, ie16g, ie32f, ieCMYK, ie48RGB, ieCIELab}) {
    SCOPED_TRACE(int(pf));
    TIEBitmap b(5, 4, pf);
    const int64_t n = b.RowLen();
    for (int32_t y = 0; y < 4; ++y)
      for (int64_t i = 0; i < n; ++i) static_cast<uint8_t*>(b.GetScanLine(y))[i] = uint8_t(i * 7 + y * 31 + 1);
    TIEBitmap before;
    before.Assign(&b);
    TDuvarEzProc p;
    p.SetAttachedIEBitmap(&b);
    p.SetUndoLimit(3);
    p.SetUndoLocation(ieTBitmap);
    p.SaveUndo(ieuImage, true);
    ASSERT_EQ(p.UndoCount(), 1);
    auto* snap = dynamic_cast<TIEBitmap*>(p.UndoList()->UndoObjects(0));
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->PixelFormat(), pf);
    for (int32_t y = 0; y < 4; ++y) std::memset(b.GetScanLine(y), 0, size_t(n));
    EXPECT_TRUE(p.Undo(false));
    ASSERT_EQ(b.PixelFormat(), pf);
    for (int32_t y = 0; y < 4; ++y)
      EXPECT_EQ(std::memcmp(b.GetScanLine(y), before.GetScanLine(y), size_t(std::min(n, before.RowLen()))), 0) << y;
  }
}

// Idle file snapshots keep their descriptor only up to the kept budget, and hold none of their own beyond
// it: a long undo list leaves the program its descriptors, and every snapshot still comes back.
TEST(ProcUndo, FileSnapshotsKeepDescriptorsOnlyWithinTheBudget) {
  struct TBudget {
    TBudget() { IESetKeptTempFileBudget(IEKeptTempFileCount() + 16); }
    ~TBudget() { IESetKeptTempFileBudget(-1); }
  } budget;
  Fixture f(ieFile, 400);
  f.b.GetAlphaChannel()->Fill(200.0);
  const int before = OpenDescriptors();
  for (int i = 1; i <= 300; ++i) Op(f.p, uint8_t(i % 251));
  EXPECT_EQ(f.p.UndoCount(), 300);
  EXPECT_LT(OpenDescriptors() - before, 16 + 10);
  for (int i = 299; i >= 1; --i) {
    ASSERT_TRUE(f.p.Undo(true));
    ASSERT_EQ(Val(&f.b), i % 251) << i;
  }
  EXPECT_EQ(f.b.GetAlpha(1, 1), 200);
  EXPECT_LT(OpenDescriptors() - before, 16 + 10);
}

TEST(ProcUndo, LimitZeroOrNegativeSavesNothing) {
  for (int32_t limit : {0, -3}) {
    Fixture f(ieMemory, limit);
    int calls = 0;
    f.p.OnSaveUndo = [&](TObject*, TIEUndoSource) { ++calls; };
    Op(f.p, 5);
    f.p.SaveUndo(ieuImage, true);
    f.p.SaveRedo(ieuImage);
    EXPECT_EQ(f.p.UndoCount(), 0);
    EXPECT_EQ(f.p.RedoCount(), 0);
    EXPECT_FALSE(f.p.CanUndo());
    EXPECT_EQ(calls, 0);
  }
}

TEST(ProcUndo, UndoAtWithAutoRedoMovesEntriesAndCaptions) {
  for (TIELocation loc : {ieMemory, ieFile}) {
    Fixture f(loc);
    // Entry k holds the state before operation k, that is the value 10*k.
    for (int k = 0; k < 5; ++k) Op(f.p, uint8_t(10 * (k + 1)), u"op" + String(1, char16_t(u'0' + k)));
    ASSERT_EQ(f.p.UndoCount(), 5);
    TObject* state3 = f.p.UndoList()->UndoObjects(3);
    TObject* state4 = f.p.UndoList()->UndoObjects(4);
    EXPECT_TRUE(f.p.UndoAt(2, true));
    EXPECT_EQ(Val(&f.b), 20);  // state of entry 2
    EXPECT_EQ(f.p.UndoCount(), 2);
    ASSERT_EQ(f.p.RedoCount(), 3);
    // Oldest first: the present state, entry 4's state, entry 3's state, with captions of 4, 3, 2.
    TIEUndoStore* r = f.p.RedoList();
    EXPECT_EQ(Val(dynamic_cast<TIEBitmap*>(r->UndoObjects(0))), 50);
    EXPECT_EQ(r->UndoObjects(1), state4);
    EXPECT_EQ(r->UndoObjects(2), state3);
    EXPECT_EQ(r->Captions(0), u"op4");
    EXPECT_EQ(r->Captions(1), u"op3");
    EXPECT_EQ(r->Captions(2), u"op2");
    EXPECT_EQ(r->UndoOperations(2), 51);
    EXPECT_EQ(f.p.RedoCaptions(0), u"op2");
    EXPECT_TRUE(f.p.Redo(true));
    EXPECT_EQ(Val(&f.b), 30);  // the image after operation 2
    EXPECT_EQ(f.p.RedoCount(), 2);
    EXPECT_EQ(f.p.UndoCount(), 3);
    EXPECT_EQ(f.p.UndoCaptions(0), u"op2");
  }
}

TEST(ProcUndo, ProgramUndoAndRedoCommands) {
  Fixture f(ieFile);
  Op(f.p, 10, u"a");
  Op(f.p, 20, u"b");
  // Undo command: save redo, restore, drop the entry.
  f.p.SaveRedo(ieuImage);
  EXPECT_TRUE(f.p.Undo(false));
  EXPECT_TRUE(f.p.Undo(false));  // twice: the same state, the list unchanged
  EXPECT_EQ(Val(&f.b), 10);
  EXPECT_EQ(f.p.UndoCount(), 2);
  f.p.ClearUndo();
  EXPECT_EQ(f.p.UndoCount(), 1);
  // Redo command: save undo without clearing redo, restore, drop the redo entry.
  f.p.SaveUndo(ieuImage, false);
  EXPECT_TRUE(f.p.Redo(false));
  EXPECT_EQ(Val(&f.b), 20);
  f.p.ClearRedo();
  EXPECT_EQ(f.p.RedoCount(), 0);
  EXPECT_EQ(f.p.UndoCount(), 2);
}

TEST(ProcUndo, HandledCallbackSkipsTheRestoreButEntriesMove) {
  Fixture f(ieMemory);
  Op(f.p, 10);
  Op(f.p, 20);
  int calls = 0;
  f.p.fMViewIndex = 7;
  f.p.fOnUndoRedoEvent = [&](TObject* s, bool isUndo, TIEUndoSource src, TObject* obj, int32_t idx, bool& handled) {
    ++calls;
    EXPECT_EQ(s, &f.p);
    EXPECT_TRUE(isUndo);
    EXPECT_EQ(src, ieuImage);
    EXPECT_NE(obj, nullptr);
    EXPECT_EQ(idx, 0);  // entries saved before fMViewIndex changed
    handled = true;
  };
  EXPECT_TRUE(f.p.Undo(true));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Val(&f.b), 20);
  EXPECT_EQ(f.p.UndoCount(), 1);
  EXPECT_EQ(f.p.RedoCount(), 1);
  EXPECT_EQ(f.p.RedoList()->MViewIndexes(0), 0);
}

TEST(ProcUndo, OutOfRangeAndEmpty) {
  Fixture f(ieMemory);
  EXPECT_FALSE(f.p.Undo(true));
  EXPECT_FALSE(f.p.Redo(true));
  Op(f.p, 1);
  EXPECT_FALSE(f.p.UndoAt(1, true));
  EXPECT_FALSE(f.p.UndoAt(-1, true));
  TIEUndoSource src = ieuImage;
  int32_t op = 9;
  f.p.GetUndoInfo(5, src, op);
  EXPECT_EQ(src, ieuUnknown);
  EXPECT_EQ(op, 0);
  f.p.GetRedoInfo(0, src, op);
  EXPECT_EQ(src, ieuUnknown);
  EXPECT_TRUE(f.p.UndoCaptions(3).empty());
  f.p.SetUndoCaptions(0, u"renamed");
  EXPECT_EQ(f.p.UndoCaptions(0), u"renamed");
  f.p.ClearUndoAt(4);
  EXPECT_EQ(f.p.UndoCount(), 1);
  TIEUndoStore& s = *f.p.UndoList();
  EXPECT_EQ(s.MViewIndexes(-1), -1);
  EXPECT_EQ(s.LayerIndexes(3), -1);
  EXPECT_EQ(s.UndoObjects(3), nullptr);
  s.SetCaptions(3, u"x");
  s.ClearAt(3, true);
  EXPECT_EQ(s.Count(), 1);
  // Without a buffer undo does nothing.
  TDuvarEzProc q;
  q.SetAttachedIEBitmap(nullptr);
  EXPECT_FALSE(q.Undo(false));
}

TEST(ProcUndo, TinyImagesAreNotSavedAndNothingIsCopiedOntoOlderRedoEntries) {
  TIEBitmap b(1, 1, ie24RGB);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  p.SetUndoLimit(5);
  int calls = 0;
  p.OnSaveUndo = [&](TObject*, TIEUndoSource) { ++calls; };
  p.SaveUndo(ieuImage, true);
  EXPECT_EQ(p.UndoCount(), 0);
  EXPECT_EQ(calls, 1);  // the callback runs although nothing was saved
  // An undo entry made while the picture was larger, and an older redo entry.
  b.Allocate(4, 4, ie24RGB);
  p.SaveUndo(u"big", ieuImage, false, 3);
  p.SaveRedo(u"older", ieuImage);
  b.Allocate(1, 1, ie24RGB);
  EXPECT_TRUE(p.Undo(true));
  EXPECT_EQ(b.Width(), 4);
  ASSERT_EQ(p.RedoCount(), 1);
  EXPECT_EQ(p.RedoCaptions(0), u"older");
  EXPECT_EQ(p.RedoList()->UndoOperations(0), 0);
}

TEST(ProcUndo, UndoRectRestoresTheInclusiveRectangle) {
  Fixture f(ieMemory);
  f.b.Allocate(6, 5, ie24RGB);
  f.b.Fill(TRGBA{0, 0, 0, 255});
  f.p.SaveUndo(ieuImage, true);
  f.b.Fill(TRGBA{9, 9, 9, 255});
  f.p.UndoRect(3, 3, 1, 2);  // corners in any order
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool in = x >= 1 && x <= 3 && y >= 2 && y <= 3;
      EXPECT_EQ(Px(&f.b, x, y).r, in ? 0 : 9) << x << "," << y;
    }
  EXPECT_EQ(f.p.UndoCount(), 1);
}

TEST(ProcUndo, ImageSnapshotsGoBackToTheirLayer) {
  TProbeView v;
  const int32_t l1 = viewtest::AddLayer(v, ielkImage);
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  p.SetUndoLimit(5);
  p.SetUndoLocation(ieMemory);
  v.SetLayersCurrent(l1);
  p.SaveUndo(ieuImage, true);
  EXPECT_EQ(p.UndoList()->LayerIndexes(0), l1);
  SetPx(v.Layers(l1)->GetBitmap(), 0, 0, 99);
  v.SetLayersCurrent(0);
  v.Log.clear();
  EXPECT_TRUE(p.Undo(false));
  EXPECT_EQ(Val(v.Layers(l1)->GetBitmap()), 0);
  EXPECT_EQ(v.Log, (std::vector<std::string>{"update", "imagechange"}));
  // The layer moved down by one: found by its identity.
  v.LayersRemove(0);
  v.SetLayersCurrent(0);
  SetPx(v.Layers(0)->GetBitmap(), 0, 0, 99);
  EXPECT_TRUE(p.Undo(false));
  EXPECT_EQ(Val(v.Layers(0)->GetBitmap()), 0);
  // Gone: nothing is restored into another layer.
  v.fLayers.clear();
  v.fLayers.push_back(std::make_unique<TIEImageLayer>(&v, 8, 6));
  v.SyncLayers();
  v.CallBitmapChangeEvents();
  SetPx(v.Layers(0)->GetBitmap(), 0, 0, 99);
  EXPECT_FALSE(p.Undo(false));
  EXPECT_EQ(Val(v.Layers(0)->GetBitmap()), 99);
  // Same identity but no longer an image layer: refused too.
  TProbeView w;
  const int32_t s = viewtest::AddLayer(w, ielkImage);
  TDuvarEzProc q;
  q.SetAttachedDuvarEz(&w);
  q.SetUndoLimit(2);
  w.SetLayersCurrent(s);
  q.SaveUndo(ieuImage, true);
  w.Layers(s)->fKind = ielkShape;
  EXPECT_FALSE(q.Undo(false));
}

// A merge replaces its layers with a new one: handed over, their snapshots restore into it; a snapshot of
// another size stays with its vanished layer.
TEST(ProcUndo, HandedOverSnapshotsRestoreIntoTheMergedLayer) {
  TProbeView v;
  const int32_t l1 = viewtest::AddLayer(v, ielkImage);
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  p.SetUndoLimit(5);
  p.SetUndoLocation(ieMemory);
  v.SetLayersCurrent(l1);
  p.SaveUndo(ieuImage, true);
  const TGUID gone = v.Layers(l1)->Guid();
  v.fLayers.clear();
  v.fLayers.push_back(std::make_unique<TIEImageLayer>(&v, 8, 6));
  v.fLayers.push_back(std::make_unique<TIEImageLayer>(&v, 3, 3));
  v.SyncLayers();
  v.CallBitmapChangeEvents();
  SetPx(v.Layers(0)->GetBitmap(), 0, 0, 99);
  p.HandOverImageSnapshots({gone}, v.Layers(1));
  EXPECT_FALSE(p.Undo(false));
  p.HandOverImageSnapshots({gone}, v.Layers(0));
  EXPECT_EQ(p.UndoList()->LayerIndexes(0), 0);
  EXPECT_TRUE(p.Undo(false));
  EXPECT_EQ(Val(v.Layers(0)->GetBitmap()), 0);
}

// Layer 0 edited, then layer 1: two undos and two redos give each layer its own states back, through the
// automatic moves and through the programs' commands, with snapshots in memory and in files.
TEST(ProcUndo, UndoAndRedoRoundTripOverTwoLayers) {
  for (TIELocation loc : {ieMemory, ieFile})
    for (bool automatic : {true, false}) {
      SCOPED_TRACE(testing::Message() << (loc == ieMemory ? "memory" : "file") << (automatic ? ", automatic" : ", commands"));
      TProbeView v;
      const int32_t l1 = viewtest::AddLayer(v, ielkImage);
      TDuvarEzProc p;
      p.SetAttachedDuvarEz(&v);
      p.SetAutoUndo(true);
      p.SetUndoLimit(10);
      p.SetUndoLocation(loc);
      v.SetLayersCurrent(0);
      Op(p, 10);
      v.SetLayersCurrent(l1);
      Op(p, 20);
      auto undo = [&] {
        if (automatic) {
          EXPECT_TRUE(p.Undo(true));
        } else {
          p.SaveRedo(ieuImage);
          EXPECT_TRUE(p.Undo(false));
          p.ClearUndo();
        }
      };
      auto redo = [&] {
        if (automatic) {
          EXPECT_TRUE(p.Redo(true));
        } else {
          p.SaveUndo(ieuImage, false);
          EXPECT_TRUE(p.Redo(false));
          p.ClearRedo();
        }
      };
      auto expect = [&](int a, int b) {
        EXPECT_EQ(Val(v.Layers(0)->GetBitmap()), a);
        EXPECT_EQ(Val(v.Layers(l1)->GetBitmap()), b);
      };
      undo();
      expect(10, 0);
      undo();
      expect(0, 0);
      redo();
      expect(10, 0);
      redo();
      expect(10, 20);
      EXPECT_EQ(p.UndoCount(), 2);
      EXPECT_EQ(p.RedoCount(), 0);
      // And back down again from the redone state.
      undo();
      undo();
      expect(0, 0);
    }
}

TEST(ProcUndo, LayerEntriesMatchLayersByIdentity) {
  TProbeView v;
  const int32_t a = viewtest::AddLayer(v, ielkImage), b = viewtest::AddLayer(v, ielkText);
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  p.SetUndoLimit(5);
  v.Layers(a)->SetPosX(3);
  v.Layers(b)->SetPosX(4);
  p.SaveUndo(ieuLayer, true);
  v.Layers(a)->SetPosX(30);
  v.Layers(b)->SetPosX(40);
  v.LayersRemove(a);  // deleted since the snapshot: ignored
  v.Log.clear();
  EXPECT_TRUE(p.Undo(false));
  EXPECT_EQ(v.GetLayersCount(), 2);
  EXPECT_EQ(v.Layers(1)->PosX(), 4);
  ASSERT_FALSE(v.Log.empty());
  EXPECT_EQ(v.Log.back(), "update");  // once the layers are back

  // Full-layer entries carry the current layer's pixels.
  v.fLayersCurrent = 0;
  p.SaveUndo(ieuFullLayer, true);
  SetPx(v.Layers(0)->GetBitmap(), 0, 0, 123);
  EXPECT_TRUE(p.Undo(false));
  EXPECT_EQ(Val(v.Layers(0)->GetBitmap()), 0);
}

TEST(ProcUndo, DamagedLayerRecordIsAnError) {
  for (int32_t size : {0, -5, 100000}) {
    TProbeView v;
    TDuvarEzProc p;
    p.SetAttachedDuvarEz(&v);
    p.SetUndoLimit(2);
    p.SaveUndo(ieuLayer, true);
    auto* s = dynamic_cast<TMemoryStream*>(p.UndoList()->UndoObjects(0));
    ASSERT_NE(s, nullptr);
    std::memcpy(s->Memory(), &size, 4);
    EXPECT_THROW(p.Undo(false), EIEException);
  }
  // A stream too short for a record header.
  TProbeView v;
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  p.SaveUndo(ieuLayer, true);
  auto* s = dynamic_cast<TMemoryStream*>(p.UndoList()->UndoObjects(0));
  s->SetSize(10);
  EXPECT_THROW(p.Undo(true), EIEException);
  EXPECT_EQ(p.UndoCount(), 0);  // the unreadable entry went, and nothing took its place
  EXPECT_EQ(p.RedoCount(), 0);
}

namespace {

// Memory or descriptors run short while a sound saved state is restored.
enum class TShortage { Memory, Descriptors };

struct TShortageSettings {
  TSettingsScope keep;
  TShortageSettings() {
    // Memory that runs short is not made up for by a file.
    IEGlobalSettings().AutoLocateOnDisk = false;
    IEGlobalSettings().AutoFragmentBitmap = false;
  }
};

}  // namespace

// A restore that cannot read its sound saved state for want of memory or descriptors changes nothing:
// the picture stays, both lists are as they were, the message says the entry was kept, and the same step
// succeeds once the shortage is over.
TEST(ProcUndo, ARestoreShortOfMemoryOrDescriptorsChangesNothing) {
  struct TCase {
    TShortage Shortage;
    TIELocation Location;
  };
  const TCase cases[] = {{TShortage::Memory, ieMemory},
                         {TShortage::Memory, ieFile},
                         {TShortage::Descriptors, ieFile}};
  for (const TCase& c : cases)
    for (bool isUndo : {true, false})
      for (bool autoMove : {true, false}) {
        if (c.Shortage == TShortage::Descriptors && !TDescriptorLimit::Usable()) continue;
        const std::string what = std::string(c.Shortage == TShortage::Memory ? "memory" : "descriptors") +
                                 (c.Location == ieFile ? ", file" : ", memory") + (isUndo ? ", undo" : ", redo") +
                                 (autoMove ? ", moving" : ", in place");
        TShortageSettings settings;
        TRestoreFixture f(c.Location);
        ASSERT_EQ(f.Value(), 155) << what;
        TObject* undoState = f.p.UndoList()->UndoObjects(0);
        TObject* redoState = f.p.RedoList()->UndoObjects(0);
        std::string message;
        {
          std::unique_ptr<TAllocLimitScope> memory;
          std::unique_ptr<TDescriptorLimit> descriptors;
          if (c.Shortage == TShortage::Memory)
            memory = std::make_unique<TAllocLimitScope>(4096);
          else
            descriptors = std::make_unique<TDescriptorLimit>();
          message = f.Step(isUndo, autoMove);
        }
        // A saved state that needs no new descriptor to be read is simply restored.
        if (message.empty() && c.Shortage == TShortage::Descriptors) {
          EXPECT_EQ(f.Value(), 100) << what;
          continue;
        }
        EXPECT_NE(message.find("was kept"), std::string::npos) << what << ": " << message;
        EXPECT_EQ(message.find("removed"), std::string::npos) << what << ": " << message;
        EXPECT_EQ(f.Value(), 155) << what;
        ASSERT_EQ(f.p.UndoCount(), 1) << what;
        ASSERT_EQ(f.p.RedoCount(), 1) << what;
        EXPECT_EQ(f.p.UndoList()->UndoObjects(0), undoState) << what;
        EXPECT_EQ(f.p.RedoList()->UndoObjects(0), redoState) << what;
        EXPECT_EQ(f.Step(isUndo, autoMove), "") << what;
        EXPECT_EQ(f.Value(), 100) << what;
      }
}

// A saved picture that lost its pixels cannot come back: its entry goes and says so, and the picture and
// the other list stay as they were.
TEST(ProcUndo, AnUnreadableSavedPictureIsRemovedAndNothingElseChanges) {
  for (TIELocation loc : {ieMemory, ieFile})
    for (bool isUndo : {true, false})
      for (bool autoMove : {true, false}) {
        const std::string what = std::string(loc == ieFile ? "file" : "memory") + (isUndo ? ", undo" : ", redo") +
                                 (autoMove ? ", moving" : ", in place");
        TRestoreFixture f(loc);
        TIEUndoStore* damaged = isUndo ? f.p.UndoList() : f.p.RedoList();
        TIEUndoStore* other = isUndo ? f.p.RedoList() : f.p.UndoList();
        TObject* otherState = other->UndoObjects(0);
        dynamic_cast<TIEBitmap*>(damaged->UndoObjects(0))->FreeImage(true);
        const std::string message = f.Step(isUndo, autoMove);
        EXPECT_EQ(message.rfind(std::string(isUndo ? "Undo" : "Redo") +
                                    " Error: the saved state cannot be restored and was removed",
                                0),
                  0u)
            << what << ": " << message;
        EXPECT_EQ(f.Value(), 155) << what;
        EXPECT_EQ(damaged->Count(), 0) << what;
        ASSERT_EQ(other->Count(), 1) << what;
        EXPECT_EQ(other->UndoObjects(0), otherState) << what;
      }
}

// An operation stopped while memory runs short keeps its snapshot as an undo step when the picture cannot
// be put back, and never blanks the picture; the redo entries stay.
TEST(ProcUndo, AStoppedOperationThatCannotPutThePictureBackKeepsItsSnapshot) {
  for (TIELocation loc : {ieMemory, ieFile}) {
    TShortageSettings settings;
    TRestoreFixture f(loc);
    f.p.OnProgress = [](TObject*, int32_t) {
      IESetAllocationLimit(4096);
      throw EIEException("stopped");
    };
    const int64_t keep = IEAllocationLimit();
    EXPECT_THROW(f.p.Negative(), EIEException);
    IESetAllocationLimit(keep);
    f.p.OnProgress = nullptr;
    EXPECT_NE(f.Value(), -1) << loc;  // whole, whatever part the operation had done
    ASSERT_EQ(f.p.UndoCount(), 2) << loc;
    EXPECT_EQ(f.p.RedoCount(), 1) << loc;
    EXPECT_TRUE(f.p.Undo(false));
    EXPECT_EQ(f.Value(), 155) << loc;
  }
}

// The present state cannot be saved (a layer setting out of range): the step is still done, both lists
// show it, and the message says what was lost.
TEST(ProcUndo, AStepWhosePresentStateCannotBeSavedIsDoneAndSaysSo) {
  for (bool isUndo : {true, false}) {
    TProbeView v;
    TDuvarEzProc p;
    p.SetAttachedDuvarEz(&v);
    p.SetUndoLimit(5);
    TIELayer* l = v.Layers(0);
    l->SetPosX(10);
    isUndo ? p.SaveUndo(ieuLayer, true) : p.SaveRedo(ieuLayer);
    l->SetPosX(20);
    l->SoftShadow->Radius = 150;
    try {
      isUndo ? p.Undo(true) : p.Redo(true);
      ADD_FAILURE() << "no message";
    } catch (const EIEException& e) {
      EXPECT_EQ(std::string(e.what()).rfind(std::string(isUndo ? "Undo done, but it cannot be redone"
                                                               : "Redo done, but it cannot be undone"),
                                            0),
                0u)
          << e.what();
    }
    EXPECT_EQ(l->PosX(), 10) << isUndo;
    EXPECT_EQ(l->SoftShadow->Radius, 3.0) << isUndo;
    EXPECT_EQ(p.UndoCount(), 0) << isUndo;
    EXPECT_EQ(p.RedoCount(), 0) << isUndo;
  }
}

// With memory snapshots, a picture that fits once but not twice cannot be edited: the operation is refused
// before it changes anything, and the message says so.
TEST(ProcUndo, AnOperationShortOfMemoryForItsSnapshotIsNotDoneAndSaysSo) {
  TShortageSettings settings;
  TRestoreFixture f(ieMemory);
  const int32_t undo = f.p.UndoCount(), redo = f.p.RedoCount();
  std::string message;
  bool nestsRefusal = false;
  {
    TAllocLimitScope memory(4096);
    try {
      f.p.Negative();
    } catch (const EIEException& e) {
      message = e.what();
      // The refusal itself rides along, for a caller that says so in its own words.
      try {
        std::rethrow_if_nested(e);
      } catch (const std::bad_alloc&) {
        nestsRefusal = true;
      } catch (const EOutOfMemory&) {
        nestsRefusal = true;
      } catch (...) {
      }
    }
  }
  // The text names no exception.
  EXPECT_EQ(message, "There is not enough memory for the undo copy of the picture, so the operation was not done");
  EXPECT_TRUE(nestsRefusal);
  EXPECT_EQ(f.Value(), 155);
  EXPECT_EQ(f.p.UndoCount(), undo);
  EXPECT_EQ(f.p.RedoCount(), redo);
}

namespace {

// Attaches p to B with memory snapshots and makes B negative, so that there is a step to undo; for a redo,
// undoes it, so that there is one to redo.
void ReadyToStep(TDuvarEzProc& p, TIEBitmap& B, bool isUndo) {
  p.SetAttachedIEBitmap(&B);
  p.SetAutoUndo(true);
  p.SetUndoLimit(10);
  p.SetUndoLocation(ieMemory);
  p.Negative();
  if (!isUndo) {
    ASSERT_TRUE(p.Undo(true));
  }
}

}  // namespace

// The present picture can never be copied (its own temporary file was cut short): the step is taken all the
// same, for a refusal would hold every older state back for good; the message says it cannot be reversed.
// Undo and Redo with the entries moving and the programs' one-call step follow the one rule.
TEST(ProcUndo, AStepWhosePresentPictureCanNeverBeSavedIsDoneAndSaysSo) {
  for (TStep way : kSteps) {
    const bool isUndo = IsUndo(way);
    const std::string what = StepName(way);
    TOwnTempFolder dir;
    TIEBitmap b;
    b.SetMinFileSize(0);
    b.SetLocation(ieFile);
    ASSERT_TRUE(b.Allocate(300, 200, ie24RGB));
    b.Fill(TRGBA{100, 100, 100, 255});
    TDuvarEzProc p;
    ASSERT_NO_FATAL_FAILURE(ReadyToStep(p, b, isUndo));
    ASSERT_EQ(b.Location(), ieFile) << what;
    b.ParkFileStore();
    ASSERT_TRUE(DamageParkedFile(b.fmemmap, TFileDamage::CutToHalf)) << what;
    std::string message;
    try {
      TakeStep(p, way);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message.rfind(isUndo ? "Undo done, but it cannot be redone" : "Redo done, but it cannot be undone", 0),
              0u)
        << what << ": " << message;
    EXPECT_EQ(p.UndoCount(), 0) << what;
    EXPECT_EQ(p.RedoCount(), 0) << what;
    if (!message.empty() && message.find("nothing was changed") != std::string::npos) continue;  // unreadable
    EXPECT_EQ(Val(&b), isUndo ? 100 : 155) << what;
  }
}

TEST(ProcUndo, SelectionAndWholeLayerStreams) {
  TProbeView v;
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  p.SetUndoLimit(5);
  v.fSel = true;
  v.fSelectionMask->AllocateBits(8, 6, 1);
  v.fSelectionMask->SetRectangle(1, 1, 2, 2, 1);
  p.SaveUndo(ieuSelection, true);
  v.fSel = false;
  v.fSelectionMask->Empty();
  EXPECT_TRUE(p.Undo(false));
  EXPECT_TRUE(v.fSel);
  EXPECT_EQ(v.fSelectionMask->X2(), 2);

  viewtest::AddLayer(v, ielkImage);
  p.SaveUndo(ieuObjectsAndLayers, true);
  v.LayersRemove(v.LayersCount() - 1);
  EXPECT_TRUE(p.Undo(false));
  EXPECT_EQ(v.GetLayersCount(), 2);

  // Sources that need a view save nothing without one, but the callback still runs.
  TIEBitmap b(4, 4, ie24RGB);
  TDuvarEzProc q;
  q.SetAttachedIEBitmap(&b);
  int calls = 0;
  q.OnSaveUndo = [&](TObject*, TIEUndoSource) { ++calls; };
  for (TIEUndoSource s : {ieuSelection, ieuObject, ieuLayer, ieuFullLayer, ieuObjectsAndLayers, ieuUnknown})
    q.SaveUndo(s, true);
  EXPECT_EQ(q.UndoCount(), 0);
  EXPECT_EQ(calls, 6);
}

namespace {

// The child's side of the full-disk case: 0 when the snapshot was kept and the picture stayed, 77 when no
// private temporary folder could be mounted, another code naming the check that failed.
int SnapshotOntoAFullDisk(const std::string& dir) {
  if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
  // Private first, so the small folder never shows outside this process.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (::mount("none", dir.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
  IEGlobalSettings().DefTempPath = dir;
  TIEBitmap b(512, 512, ie24RGB);  // 768 KiB: no file of that size can reserve its blocks
  b.Fill(TRGBA{0, 0, 0, 255});
  SetPx(&b, 3, 4, 77);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  p.SetUndoLocation(ieFile);
  // The snapshot's file is refused when it is made, so the snapshot goes to memory, as any buffer whose
  // file cannot be had; nothing is written into a file that has no room.
  try {
    p.SaveUndo();
  } catch (...) {
    return 1;
  }
  if (p.UndoCount() != 1) return 4;
  if (b.Width() != 512 || Px(&b, 3, 4).r != 77 || Px(&b, 0, 0).r != 0) return 5;
  SetPx(&b, 3, 4, 9);
  if (!p.Undo() || Px(&b, 3, 4).r != 77) return 6;
  return 0;
}

}  // namespace

TEST(ProcUndo, ASnapshotOntoAFullDiskIsKeptInMemoryAndThePictureStays) {
  // A child in its own mount namespace sees a 64 KiB temporary folder, so nothing else fills up.
  char tmpl[] = "/tmp/ie-fulldisk-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(SnapshotOntoAFullDisk(dir));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::rmdir(dir.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An undo or redo whose present state cannot be copied for want of memory refuses: the picture and both
// lists stay, and the message says so. The programs' one-call step does the same.
TEST(ProcUndo, AStepShortOfMemoryForThePresentStateRefusesAndKeepsThePictureAndBothLists) {
  for (TStep way : kSteps) {
    const bool isUndo = IsUndo(way);
    const std::string what = StepName(way);
    TShortageSettings settings;
    TIEBitmap b(300, 200, ie24RGB);
    b.Fill(TRGBA{100, 100, 100, 255});
    TDuvarEzProc p;
    ASSERT_NO_FATAL_FAILURE(ReadyToStep(p, b, isUndo));
    p.SetAutoUndo(false);
    p.Resample(600, 400);
    ASSERT_EQ(b.Width(), 600);
    const int32_t undo = p.UndoCount(), redo = p.RedoCount();
    std::string message;
    {
      TAllocLimitScope memory(300 * 200 * 3 + 4096);
      // Raised as a want of memory, which the programs say in their own words.
      try {
        TakeStep(p, way);
      } catch (const EIENoMemory& e) {
        message = e.what();
      }
    }
    EXPECT_NE(message.find("was kept; nothing was changed"), std::string::npos) << what << ": " << message;
    EXPECT_EQ(b.Width(), 600) << what;
    EXPECT_EQ(b.Height(), 400) << what;
    EXPECT_EQ(p.UndoCount(), undo) << what;
    EXPECT_EQ(p.RedoCount(), redo) << what;
  }
}

namespace {

// A view whose image change notice raises once when armed, as a handler short of memory does.
class TFailingChangeView : public TProbeView {
 public:
  bool Armed = false;
  void ImageChange() override {
    if (std::exchange(Armed, false)) throw std::bad_alloc();
    TProbeView::ImageChange();
  }
};

// The message of what the step raised, empty when none.
std::string StepMessage(TDuvarEzProc& p, TStep Step) {
  try {
    TakeStep(p, Step);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace

// A snapshot of every layer is back once the layers are in: a notice that raises afterwards fails alone, the
// step is taken and the state it left waits in the other list, so the step back brings both layers again.
TEST(ProcUndo, ALayersStepWhoseNoticeFailsIsTakenAndKeepsItsWayBack) {
  for (TStep way : kSteps) {
    const bool isUndo = IsUndo(way);
    const std::string what = StepName(way);
    TFailingChangeView v;
    TDuvarEzProc p;
    p.SetAttachedDuvarEz(&v);
    p.SetUndoLimit(5);
    p.SaveUndo(ieuObjectsAndLayers, true);
    AddLayer(v, ielkImage);
    if (!isUndo) {
      ASSERT_TRUE(p.Undo(true)) << what;
      ASSERT_EQ(v.LayersCount(), 1) << what;
    }
    v.Armed = true;
    const std::string message = StepMessage(p, way);
    EXPECT_FALSE(v.Armed) << what << ": the notice was never given";
    EXPECT_FALSE(message.empty()) << what << ": the failed notice went unreported";
    EXPECT_EQ(message.find("nothing was changed"), std::string::npos) << what << ": " << message;
    EXPECT_EQ(v.LayersCount(), isUndo ? 1 : 2) << what;
    EXPECT_EQ(p.UndoCount(), isUndo ? 0 : 1) << what;
    EXPECT_EQ(p.RedoCount(), isUndo ? 1 : 0) << what;
    EXPECT_EQ(StepMessage(p, Opposite(way)), "") << what;
    EXPECT_EQ(v.LayersCount(), isUndo ? 2 : 1) << what;
  }
}

// The programs' step tells a caller whose step raised whether the picture changed: a notice that raises
// once the layers are in leaves the step taken, the k-th allocation refused before that leaves nothing
// changed.
TEST(ProcUndo, TheProgramsStepTellsWhetherAStepThatRaisedChangedThePicture) {
  for (const bool isUndo : {true, false}) {
    SCOPED_TRACE(isUndo ? "Undo" : "Redo");
    TFailingChangeView v;
    TDuvarEzProc p;
    p.SetAttachedDuvarEz(&v);
    p.SetUndoLimit(5);
    p.SaveUndo(ieuObjectsAndLayers, true);
    AddLayer(v, ielkImage);
    if (!isUndo) {
      ASSERT_TRUE(p.Undo(true));
    }
    auto step = [&](bool Undo, bool* Committed) { Undo ? p.UndoStep(Committed) : p.RedoStep(Committed); };
    bool committed = false;
    v.Armed = true;
    EXPECT_THROW(step(isUndo, &committed), std::bad_alloc);
    EXPECT_TRUE(committed);
    EXPECT_EQ(v.LayersCount(), isUndo ? 1 : 2);
    // The step back, refused at one allocation after another until it is taken.
    for (int64_t k = 1;; ++k) {
      ASSERT_LT(k, 10000);
      const int32_t undo = p.UndoCount(), redo = p.RedoCount();
      committed = true;
      bool raised = false;
      {
        TAllocFailScope refuse(k);
        try {
          step(!isUndo, &committed);
        } catch (const std::exception&) {
          raised = true;
        }
      }
      if (!raised) break;
      EXPECT_FALSE(committed) << k;
      EXPECT_EQ(v.LayersCount(), isUndo ? 1 : 2) << k;
      EXPECT_EQ(p.UndoCount(), undo) << k;
      EXPECT_EQ(p.RedoCount(), redo) << k;
    }
    EXPECT_EQ(v.LayersCount(), isUndo ? 2 : 1);
  }
}

// The programs' step saves the present state as the kind it restores, so the step back brings it whole:
// a selection, the layers' settings (with the current layer's pixels or without) and every layer.
TEST(ProcUndo, TheProgramsStepSavesTheKindItRestores) {
  for (TIEUndoSource kind : {ieuSelection, ieuLayer, ieuFullLayer, ieuObjectsAndLayers}) {
    const std::string what = "kind " + std::to_string(int(kind));
    TProbeView v;
    TDuvarEzProc p;
    p.SetAttachedDuvarEz(&v);
    p.SetUndoLimit(5);
    AddLayer(v, ielkImage);
    v.fSel = true;
    v.fSelectionMask->AllocateBits(8, 6, 1);
    v.fSelectionMask->SetRectangle(1, 1, 2, 2, 1);
    auto paint = [&](uint8_t Value) { v.Layers(0)->GetBitmap()->Fill(TRGBA{Value, Value, Value, 255}); };
    // The state that is saved, then the present one: another picture, selection, place or one layer more.
    paint(10);
    p.SaveUndo(kind, true);
    auto shows = [&](int n) {
      return Val(v.Layers(0)->GetBitmap()) == (n == 1 && kind == ieuFullLayer ? 20 : 10) &&
             v.fSelectionMask->X2() == (n == 1 && kind == ieuSelection ? 4 : 2) &&
             v.Layers(1)->PosX() == (n == 1 && (kind == ieuLayer || kind == ieuFullLayer) ? 3 : 0) &&
             v.LayersCount() == (n == 1 && kind == ieuObjectsAndLayers ? 3 : 2);
    };
    switch (kind) {
      case ieuSelection: v.fSelectionMask->SetRectangle(3, 3, 4, 4, 1); break;
      case ieuFullLayer: paint(20); [[fallthrough]];
      case ieuLayer: v.Layers(1)->SetPosX(3); break;
      default: AddLayer(v, ielkImage); break;
    }
    ASSERT_TRUE(shows(1)) << what;
    EXPECT_TRUE(p.UndoStep()) << what;
    EXPECT_TRUE(shows(0)) << what;
    EXPECT_TRUE(p.RedoStep()) << what;
    EXPECT_TRUE(shows(1)) << what;
    EXPECT_TRUE(p.UndoStep()) << what;
    EXPECT_TRUE(shows(0)) << what;
  }
}
