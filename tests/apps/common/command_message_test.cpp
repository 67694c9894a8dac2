// The message of a command or step that failed is made before it runs: where memory stays short after the
// failure, saying it allocates nothing and is still in the program's words.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "apps/app_keep.h"
#include "apps/app_step.h"
#include "apps/app_test_util.h"
#include "apps/refusal_util.h"
#include "c_alloc_fail_util.h"
#include "platform/core/Strings.h"

namespace {

// Every allocation refused for the scope's life: operator new, the pixel blocks and the C heap.
class TNothingGranted {
 public:
  TNothingGranted() {
    fC.SetRun(kRefusedToTheEnd);
    fNew.SetRun(kRefusedToTheEnd);
  }

 private:
  TCAllocFailScope fC{1};
  TAllocFailScope fNew{1};
};

TEST(CommandMessage, AShortageThatLastsStillGetsItsOneMessageInTheProgramsWords) {
  if (!TAllocFailScope::CountsHeap() || !TCAllocFailScope::CountsHeap())
    GTEST_SKIP() << "this build cannot refuse every allocation";
  TCommandMessage correction("apply Auto Levels", u"Tonevale");
  TStepMessages steps(u"Tonevale");
  TCommandFailure memory, fault;
  memory.Memory = true;
  fault.Text = "the curve file is damaged";
  apptest::Messages messages;
  TIEStepOutcome undo, redo;
  {
    TNothingGranted nothing;
    correction.Show(memory, MB_OK);
    // The fault's own words cannot be put in: the message says it without them.
    correction.Show(fault, MB_OK);
    undo = IEProgramStep(steps.Of(true), [](bool*) { throw std::bad_alloc(); });
    redo = IEProgramStep(steps.Of(false), [](bool* Committed) {
      *Committed = true;
      throw std::bad_alloc();
    });
  }
  EXPECT_EQ(messages.Texts, (std::vector<std::string>{"Not enough memory to apply Auto Levels; the picture is unchanged.",
                                                      "Could not apply Auto Levels; the picture is unchanged."}));
  EXPECT_FALSE(undo.Taken);
  EXPECT_EQ(StringToUTF8(undo.Message()), "Not enough memory to undo; the picture is unchanged.");
  // A step taken before memory ran short says nothing: its caller shows the picture afresh.
  EXPECT_TRUE(redo.Taken);
  EXPECT_FALSE(redo.Says());
  // With memory, the fault's own words are put in.
  correction.Show(fault, MB_OK);
  EXPECT_EQ(messages.Texts.back(), "Could not apply Auto Levels: the curve file is damaged; the picture is unchanged.");
}

}  // namespace
