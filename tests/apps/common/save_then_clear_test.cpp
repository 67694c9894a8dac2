// Save in Mixhaven and Tonevale writes the picture and then empties the window. Memory refused at one
// allocation after another from the dialog's end on: where the file was written, the user is never told
// that the save failed (one message at most, saying the picture was saved), and no message comes back
// after its OK; where it was not, one message says so. A save with memory enough says nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/app_test_util.h"
#include "save_sweep_util.h"
#include "apps/mixhaven/mixhaven.h"
#include "apps/refusal_util.h"
#include "apps/tonevale/glowmend.h"
#include "c_alloc_fail_util.h"
#include "dialog_test_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"

namespace fs = std::filesystem;

namespace {

using apptest::As;
using savesweep::kPrograms;

constexpr int kW = 48, kH = 32;

bool ReadsBack(const std::string& File) {
  if (!fs::exists(File)) return false;
  TIEBitmap b;
  TDuvarEzIO io(&b);
  return io.LoadFromFile(File) && b.Width() == kW && b.Height() == kH;
}

struct TSaveCase {
  const savesweep::TProgram* Program;
  int64_t Run;  // refusals in a row from the K-th allocation on
};
void PrintTo(const TSaveCase& C, std::ostream* Os) { *Os << C.Program->Name << (C.Run > 1 ? " short to the end" : ""); }

class SaveThenClearTest : public ::testing::TestWithParam<TSaveCase> {
 protected:
  void SetUp() override { apptest::WritePicture((Folder / "image.png").string(), kW, kH); }
  void TearDown() override {
    Window.reset();
    QTest::qWait(1);
  }
  void Open() {
    Window = GetParam().Program->Open();
    Window->resize(900, 700);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }
  // Save clicked and the dialog answered with File; the K-th allocation from the dialog's end on refused
  // (none for K = 0).
  void Save(const std::string& File, int64_t K) {
    savesweep::ClickSave(*GetParam().Program, Window.get(), Refusal, File, K, GetParam().Run, true);
  }

  apptest::ProgramFolder Folder;
  TCommandRefusal Refusal;
  std::unique_ptr<QWidget> Window;
};

TEST_P(SaveThenClearTest, AWrittenFileIsNeverSaidToHaveFailed) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "this build cannot count the allocations";
  {
    // With memory enough: written, the window emptied, nothing said.
    apptest::Messages messages;
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::string file = (Folder / "plain.png").string();
    Save(file, 0);
    EXPECT_TRUE(ReadsBack(file));
    EXPECT_TRUE(GetParam().Program->View(Window.get())->IsEmpty());
    EXPECT_TRUE(messages.Texts.empty());
  }
  // Per refusal: whether the file was written, the window emptied as the save empties it, and a message said.
  struct TRefused {
    bool Written, Emptied, Said;
  };
  std::vector<TRefused> refusals;
  int written = 0;
  int64_t k = 1;
  for (; k < 20000; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
    apptest::Messages messages;
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::string file = (Folder / ("saved-" + std::to_string(k) + ".png")).string();
    Save(file, k);
    const bool refused = Refusal.Refused();
    // The OK answered: the program's own retries (a repaint, a timer) that fail again say nothing more.
    QTest::qWait(30);
    ASSERT_LE(messages.Texts.size(), 1u);
    if (refused) refusals.push_back({ReadsBack(file), GetParam().Program->View(Window.get())->IsEmpty(), !messages.Texts.empty()});
    if (ReadsBack(file)) {
      ++written;
      if (!messages.Texts.empty()) {
        EXPECT_EQ(messages.Texts[0].rfind("The picture was saved to \"saved-" + std::to_string(k) + ".png\".", 0), 0u)
            << messages.Texts[0];
      }
    } else {
      EXPECT_TRUE(refused);
      // Where memory stays short the generic message of a failed command may not be made at all.
      if (GetParam().Run == 1) {
        EXPECT_EQ(messages.Texts.size(), 1u) << "a save that wrote nothing";
      }
      if (!messages.Texts.empty()) {
        EXPECT_EQ(messages.Texts[0].find("was saved"), std::string::npos) << messages.Texts[0];
      }
      // The next Save, with memory enough, writes the picture.
      const std::string again = (Folder / ("again-" + std::to_string(k) + ".png")).string();
      const size_t said = messages.Texts.size();
      Save(again, 0);
      EXPECT_TRUE(ReadsBack(again));
      EXPECT_EQ(messages.Texts.size(), said);
    }
    if (HasFailure() || !refused) break;
  }
  EXPECT_LT(k, 20000);
  // Refusals came after the file was in place (past the last one that kept it from being written), and
  // before it. One there leaves the window emptied as the save empties it, or says (that the picture was
  // saved and) that it could not be emptied.
  size_t after = refusals.size();
  while (after > 0 && refusals[after - 1].Written) --after;
  EXPECT_LT(after, refusals.size()) << "no refusal after the file was written";
  EXPECT_GT(after, 0u) << "no refusal before the file was written";
  for (size_t i = after; i < refusals.size(); ++i) EXPECT_TRUE(refusals[i].Emptied || refusals[i].Said) << "refusal " << i;
  EXPECT_LT(written, k);
}

INSTANTIATE_TEST_SUITE_P(Programs, SaveThenClearTest,
                         ::testing::Values(TSaveCase{&kPrograms[0], 1}, TSaveCase{&kPrograms[1], 1},
                                           TSaveCase{&kPrograms[0], kRefusedToTheEnd},
                                           TSaveCase{&kPrograms[1], kRefusedToTheEnd}),
                         [](const auto& I) {
                           return std::string(I.param.Program->Name) + (I.param.Run > 1 ? "ShortToTheEnd" : "");
                         });

}  // namespace
