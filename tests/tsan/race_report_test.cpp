// The race detector still sees the project's memory when Qt touches it. A deliberate race, run in a process
// of its own under the suppressions the suite runs with: a task of the project's pool writes a buffer of
// ours while the main thread copies it through QByteArray (Qt's own memcpy). The two sides are ordered
// only by relaxed atomics, which the detector does not take for a hand-over, so it must report.
#include <gtest/gtest.h>

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "imaging/util/iethreadpool.h"

namespace {

// Relaxed: no ordering the detector counts.
void AwaitStep(const std::atomic<int>& Step, int Value) {
  while (Step.load(std::memory_order_relaxed) < Value) std::this_thread::yield();
}

__attribute__((noinline)) void WriteOurBuffer(uint8_t* P, size_t N) {
  for (size_t i = 0; i < N; ++i) P[i] = static_cast<uint8_t>(i * 7 + 1);
}

__attribute__((noinline)) char CopyThroughQByteArray(const uint8_t* P, size_t N) {
  const QByteArray copy(reinterpret_cast<const char*>(P), static_cast<qsizetype>(N));
  return copy.at(copy.size() / 2);
}

class TWriter : public TIEExecutor {
 public:
  TWriter(std::vector<uint8_t>& Buffer, std::atomic<int>& Step, bool First)
      : TIEExecutor(true), fBuffer(Buffer), fStep(Step), fFirst(First) {}
  void Execute() override {
    if (!fFirst) AwaitStep(fStep, 1);
    WriteOurBuffer(fBuffer.data(), fBuffer.size());
    if (fFirst) fStep.store(1, std::memory_order_relaxed);
  }

 private:
  std::vector<uint8_t>& fBuffer;
  std::atomic<int>& fStep;
  bool fFirst;
};

void Race(bool WriteFirst) {
  std::vector<uint8_t> buffer(64 * 1024);
  std::atomic<int> step{0};
  TIEThreadPool pool;
  pool.Add(new TWriter(buffer, step, WriteFirst));
  if (WriteFirst) AwaitStep(step, 1);
  volatile char c = CopyThroughQByteArray(buffer.data(), buffer.size());
  (void)c;
  if (!WriteFirst) step.store(1, std::memory_order_relaxed);
  pool.Join();
}

struct TCase {
  const char* Test;
  const char* What;
};

}  // namespace

// Run only by the test below, each in a process of its own.
TEST(RaceReport, DISABLED_TaskWritesThenMainCopies) { Race(true); }
TEST(RaceReport, DISABLED_MainCopiesThenTaskWrites) { Race(false); }

TEST(RaceReport, AWriteRacingQtsCopyOfOurBufferIsReportedUnderTheSuitesSuppressions) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const TCase& c : {TCase{"RaceReport.DISABLED_TaskWritesThenMainCopies", "the copy after the write"},
                         TCase{"RaceReport.DISABLED_MainCopiesThenTaskWrites", "the write after the copy"}}) {
    const std::string command = "TSAN_OPTIONS='halt_on_error=1:exitcode=66:suppressions=" +
                                std::string(IE_TSAN_SUPPRESSIONS) + "' timeout 300 '" + exe +
                                "' --gtest_also_run_disabled_tests --gtest_filter='" + c.Test + "' 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, child)) > 0;) out.append(buf, n);
    const int status = ::pclose(child);
    // The report is the deliberate one: our task's write against Qt's copy.
    const bool reported = WIFEXITED(status) && WEXITSTATUS(status) == 66 &&
                          out.find("WARNING: ThreadSanitizer: data race") != std::string::npos &&
                          out.find("WriteOurBuffer") != std::string::npos &&
                          out.find("QByteArray::QByteArray") != std::string::npos;
    EXPECT_TRUE(reported) << c.What << " (wait status " << status << "):\n" << out;
  }
}
