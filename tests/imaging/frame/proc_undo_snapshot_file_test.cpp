// Undo and redo from snapshots kept in temporary files: cut while they were parked, or parked beyond the
// budget of kept descriptors.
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

// A snapshot file cut short is never restored: its entry goes and says so, the picture and the other list
// stay as they were.
TEST_P(DamagedSnapshotFile, IsRemovedAndThePictureStays) {
  const TDamagedCase c = GetParam();
  for (bool autoMove : {true, false}) {
    const std::string what = autoMove ? "moving" : "in place";
    TOwnTempFolder dir;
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
      for (TFileDamage d : {TFileDamage::CutToHalf, TFileDamage::CutToZero})
        for (bool isUndo : {true, false})
          for (bool alpha : {false, true}) cases.push_back({d, isUndo, alpha});
      return cases;
    }()),
    [](const auto& info) {
      return FileDamageName(info.param.Damage) + (info.param.IsUndo ? "Undo" : "Redo") +
             (info.param.Alpha ? "Alpha" : "Pixels");
    });

// The programs' own undo restores in place and keeps the entry. Beyond the budget of kept descriptors a
// parked snapshot holds no descriptor of its own, a cleaner of the temporary folder finds nothing to take
// (here when the restored picture reports its change), and the snapshot comes back every time.
TEST(ProcUndoSnapshotFile, BeyondTheKeptBudgetASnapshotHoldsNoDescriptorAndACleanerTakesNothing) {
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
  int cleaned = 0;
  for (int i = 0; i < 3; ++i) {
    b.OnChanged = [&](TObject*) { cleaned += dir.Clean(); };
    EXPECT_TRUE(p.Undo(false));
    b.OnChanged = nullptr;
    EXPECT_EQ(Px(&b, 10, 10).r, 100) << i;
    EXPECT_EQ(IEKeptTempFileCount(), kept) << i;
    EXPECT_EQ(OpenDescriptors(), before) << i;
    ASSERT_EQ(p.UndoCount(), 1) << i;
    b.Fill(TRGBA{7, 7, 7, 255});
  }
  EXPECT_EQ(cleaned, 0);
}
