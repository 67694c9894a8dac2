// Undo and redo from snapshots kept in temporary files that a cleaner of the temporary folder or another
// program cut, replaced or took while they were parked.
#include <gtest/gtest.h>

#include <string>

#include "imaging/frame/undo_fixture_util.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/temp_file_util.h"
#include "imaging/view_probe_util.h"

using namespace viewtest;

namespace {

struct TDamagedCase {
  TFileDamage Damage;
  bool IsUndo;
  bool Alpha;  // the alpha channel's file is damaged, not the pixels'
};

class DamagedSnapshotFile : public ::testing::TestWithParam<TDamagedCase> {};

}  // namespace

// A snapshot file cut short or replaced under its name is never restored: its entry goes and says so, the
// picture and the other list stay as they were. A file made again under the name of one parked by name
// (beyond the budget of kept descriptors) may get its inode number, so the inode alone proves nothing.
TEST_P(DamagedSnapshotFile, IsRemovedAndThePictureStays) {
  const TDamagedCase c = GetParam();
  for (bool autoMove : {true, false}) {
    const std::string what = autoMove ? "moving" : "in place";
    TOwnTempFolder dir;
    TKeptBudgetScope budget(c.Damage == TFileDamage::Replaced ? IEKeptTempFileCount() : -1);
    TRestoreFixture f(ieFile, c.Alpha);
    ASSERT_EQ(f.Value(c.Alpha), 155);
    TIEUndoStore* damaged = c.IsUndo ? f.p.UndoList() : f.p.RedoList();
    TIEUndoStore* other = c.IsUndo ? f.p.RedoList() : f.p.UndoList();
    TObject* otherState = other->UndoObjects(0);
    auto* saved = dynamic_cast<TIEBitmap*>(damaged->UndoObjects(0));
    ASSERT_NE(saved, nullptr);
    TIEBitmap* file = c.Alpha ? saved->GetAlphaChannelOpt() : saved;
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Location(), ieFile);
    ASSERT_TRUE(DamageParkedFile(file->fmemmap, c.Damage));
    const std::string message = f.Step(c.IsUndo, autoMove);
    EXPECT_EQ(message.rfind(std::string(c.IsUndo ? "Undo" : "Redo") +
                                " Error: the saved state cannot be restored and was removed (",
                            0),
              0u)
        << what << ": " << message;
    EXPECT_EQ(f.Value(c.Alpha), 155) << what;
    EXPECT_EQ(damaged->Count(), 0) << what;
    ASSERT_EQ(other->Count(), 1) << what;
    EXPECT_EQ(other->UndoObjects(0), otherState) << what;
    // The other list's snapshot is sound and comes back.
    EXPECT_EQ(f.Step(!c.IsUndo, autoMove), "") << what;
    EXPECT_EQ(f.Value(c.Alpha), 100) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSnapshotFile,
    ::testing::ValuesIn([] {
      std::vector<TDamagedCase> cases;
      for (TFileDamage d : {TFileDamage::CutToHalf, TFileDamage::CutToZero, TFileDamage::Replaced})
        for (bool isUndo : {true, false})
          for (bool alpha : {false, true}) cases.push_back({d, isUndo, alpha});
      return cases;
    }()),
    [](const auto& info) {
      return FileDamageName(info.param.Damage) + (info.param.IsUndo ? "Undo" : "Redo") +
             (info.param.Alpha ? "Alpha" : "Pixels");
    });

// The programs' own undo restores in place and keeps the entry. A snapshot parked by name (beyond the
// budget of kept descriptors) is reopened for it; a cleaner takes its name meanwhile (here when the
// restored picture reports its change). Parked again, it cannot keep its descriptor beyond the budget: it
// is lost, and the next try says it was removed, never that it was kept for want of anything.
TEST(ProcUndoSnapshotFile, ACleanerBeyondTheKeptBudgetCostsASnapshotNeverADescriptor) {
  TOwnTempFolder dir;
  const int kept = IEKeptTempFileCount();
  TKeptBudgetScope none(kept);
  TIEBitmap b(300, 200, ie24RGB);
  b.Fill(TRGBA{100, 100, 100, 255});
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  p.SetAutoUndo(true);
  p.SetUndoLimit(10);
  p.SetUndoLocation(ieFile);
  p.Negative();
  ASSERT_EQ(p.UndoCount(), 1);
  const int before = OpenDescriptors();
  b.OnChanged = [&](TObject*) { dir.Clean(); };
  EXPECT_TRUE(p.Undo(false));
  b.OnChanged = nullptr;
  EXPECT_EQ(Px(&b, 10, 10).r, 100);
  EXPECT_EQ(IEKeptTempFileCount(), kept);
  EXPECT_EQ(OpenDescriptors(), before);
  ASSERT_EQ(p.UndoCount(), 1);
  p.Negative();
  p.ClearUndo();  // the snapshot just taken; the lost one is next
  ASSERT_EQ(p.UndoCount(), 1);
  try {
    p.Undo(false);
    ADD_FAILURE() << "a lost snapshot was restored";
  } catch (const EIEException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Undo Error: the saved state cannot be restored and was removed (", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(p.UndoCount(), 0);
  EXPECT_EQ(Px(&b, 10, 10).r, 155);
}
