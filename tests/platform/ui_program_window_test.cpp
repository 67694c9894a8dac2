// A program's main window that cannot be made for want of memory or a thread: one message, captioned with
// the program's name, says the program cannot start and why, and the start answers false (the program
// ends with it) instead of the error ending the process; the next start with memory enough goes through,
// and any other fault is not taken for a shortage.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Desktop.h"
#include "platform/ui/ProgramWindow.h"

namespace {

struct TMessages {
  std::vector<std::pair<std::string, std::string>> Said;  // text, caption
  TMessages() {
    MessageBoxHook = [this](const String& Text, const String& Caption, uint32_t) {
      Said.emplace_back(StringToUTF8(Text), StringToUTF8(Caption));
      return IDOK;
    };
  }
  ~TMessages() { MessageBoxHook = nullptr; }
};

struct TShortage {
  const char* Name;
  void (*Raise)();
  const char* Cause;  // in the message
};
void PrintTo(const TShortage& S, std::ostream* Os) { *Os << S.Name; }

class ProgramWindowTest : public ::testing::TestWithParam<TShortage> {};

TEST_P(ProgramWindowTest, AWindowThatCannotBeMadeForAShortageIsSaidOnceAndTheStartEnds) {
  TMessages messages;
  bool made = true;
  EXPECT_NO_THROW(made = CreateProgramWindow("Tester", [] { GetParam().Raise(); }));
  EXPECT_FALSE(made);
  ASSERT_EQ(messages.Said.size(), 1u);
  EXPECT_EQ(messages.Said[0].first.rfind("Tester cannot start: ", 0), 0u) << messages.Said[0].first;
  EXPECT_NE(messages.Said[0].first.find(GetParam().Cause), std::string::npos) << messages.Said[0].first;
  EXPECT_EQ(messages.Said[0].second, "Tester");
  // The next start, with memory enough, makes its window and says nothing.
  bool ran = false;
  EXPECT_TRUE(CreateProgramWindow("Tester", [&ran] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(messages.Said.size(), 1u);
}

// Under a limit of the process's own the advice is to raise it; the limit is put back.
TEST(ProgramWindow, MemoryRefusedUnderTheProgramsOwnLimitAdvisesAHigherLimit) {
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &was), 0);
  rlimit limited = was;
  limited.rlim_cur = rlim_t(64) << 40;
  if (was.rlim_max != RLIM_INFINITY && limited.rlim_cur > was.rlim_max) limited.rlim_cur = was.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
  TMessages messages;
  const bool made = CreateProgramWindow("Tester", [] { throw std::bad_alloc(); });
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &was), 0);
  EXPECT_FALSE(made);
  ASSERT_EQ(messages.Said.size(), 1u);
  EXPECT_NE(messages.Said[0].first.find("higher memory limit"), std::string::npos) << messages.Said[0].first;
}

TEST(ProgramWindow, AnotherFaultIsNotTakenForAShortage) {
  TMessages messages;
  EXPECT_THROW(CreateProgramWindow("Tester", [] { throw std::logic_error("broken"); }), std::logic_error);
  EXPECT_TRUE(messages.Said.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Shortages, ProgramWindowTest,
    ::testing::Values(TShortage{"Refused", [] { throw std::bad_alloc(); }, "memory"},
                      TShortage{"OutOfMemory", [] { throw EOutOfMemory("Not enough memory for a picture"); }, "memory"},
                      TShortage{"NoThread",
                                [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
                                "thread"}),
    [](const ::testing::TestParamInfo<TShortage>& I) { return std::string(I.param.Name); });

}  // namespace
