/*
 * Checks how many threads a job gets and how the pool runs tasks, either on their own threads or
 * directly inside Add. A task is created, handed to the pool with Add, and finished by WaitFor or
 * Join; WaitFor keeps the tasks in the pool, Join also empties it. An error from a thread surfaces
 * in Join, one from an inline task in Add.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "imaging/util/iesettings.h"
#include "imaging/util/iethreadpool.h"

namespace {

// Fills its own range [first_, last_), so tasks with separate ranges can share the vector without
// a lock; only the run counter is common and therefore atomic. Vector and counter are held by
// reference and must outlive the task. Read thread_ only after waiting for the task.
class BandTask : public TIEExecutor {
 public:
  BandTask(bool inThread, std::vector<int>& out, int first, int last, std::atomic<int>& runs)
      : TIEExecutor(inThread), out_(out), first_(first), last_(last), runs_(runs) {}
  void Execute() override {
    for (int i = first_; i < last_; ++i) out_[i] = i * 2;
    ++runs_;
    thread_ = std::this_thread::get_id();
  }
  std::thread::id thread_;

 private:
  std::vector<int>& out_;
  int first_, last_;
  std::atomic<int>& runs_;
};

// Keeps only the pointer to the message, so the text must live as long as the task; the tests pass
// literals.
class FailingTask : public TIEExecutor {
 public:
  FailingTask(bool inThread, const char* msg) : TIEExecutor(inThread), msg_(msg) {}
  void Execute() override { throw EIEException(msg_); }
  const char* msg_;
};

// Reads both limits when constructed, so it has to be declared before a test changes them, and
// writes them back at the end of the scope.
struct SettingsGuard {
  int32_t maxThreads = IEGlobalSettings().ImageProcMaxThreads();
  int64_t minSize = IEGlobalSettings().ImageProcThreadsMinSize;
  ~SettingsGuard() {
    IEGlobalSettings().SetImageProcMaxThreads(maxThreads);
    IEGlobalSettings().ImageProcThreadsMinSize = minSize;
  }
};

}  // namespace

TEST(ThreadPool, RequiredThreadsThresholds) {
  SettingsGuard g;
  IEGlobalSettings().SetImageProcMaxThreads(4);
  const int cores = IEGetCoresCount();
  EXPECT_GE(cores, 1);
  EXPECT_EQ(IEGetCoresCount(), cores);  // cached
  // The detected number of cores is stored in the global settings, where later calls find it.
  EXPECT_EQ(IEGlobalSettings().DefaultCoresCount, cores);
  // 255 * 256 = 65280 is just under the minimum size of 65536 and stays on one thread; 256 * 256
  // reaches it exactly and gets the full number, limited by setting and cores.
  EXPECT_EQ(IEGetRequiredThreads(255, 256), 1);
  EXPECT_EQ(IEGetRequiredThreads(256, 256), std::min(4, cores));
  EXPECT_EQ(IEGetRequiredThreads(0, 100000), 1);
  EXPECT_EQ(IEGetRequiredThreads(-300, 300), 1);
  // A product beyond 32 bits does not wrap to a small or negative size.
  EXPECT_EQ(IEGetRequiredThreads(70000, 70000), std::min(4, cores));
  // A setting of 0 is raised to 1, so even a large job gets one thread.
  IEGlobalSettings().SetImageProcMaxThreads(0);
  EXPECT_EQ(IEGetRequiredThreads(1000, 1000), 1);
  IEGlobalSettings().ImageProcThreadsMinSize = 10;
  IEGlobalSettings().SetImageProcMaxThreads(2);
  // 4 * 3 = 12 passes the lowered minimum of 10, so the thread limit of 2 now decides.
  EXPECT_EQ(IEGetRequiredThreads(4, 3), std::min(2, cores));
}

TEST(ThreadPool, BandsRunOnThreadsAndInline) {
  for (bool inThread : {false, true}) {
    std::vector<int> out(100, -1);
    std::atomic<int> runs{0};
    TIEThreadPool pool;
    std::vector<BandTask*> tasks;
    for (int b = 0; b < 4; ++b) {
      auto* t = new BandTask(inThread, out, b * 25, (b + 1) * 25, runs);
      EXPECT_EQ(t->GetThread() != nullptr, inThread);
      tasks.push_back(t);
      pool.Add(t);
      if (!inThread) {
        EXPECT_EQ(runs.load(), b + 1);  // ran before Add returned
      }
    }
    EXPECT_EQ(pool.Count(), 4);
    pool.WaitFor();
    // Waiting leaves the tasks in the pool, so their results and Threads() can still be used. The
    // pointers are not touched after Join has emptied it.
    EXPECT_EQ(pool.Count(), 4);
    EXPECT_EQ(runs.load(), 4);
    for (auto* t : tasks) EXPECT_EQ(t->thread_ == std::this_thread::get_id(), !inThread);
    EXPECT_EQ(pool.Threads(2), tasks[2]);
    pool.Join();
    EXPECT_EQ(pool.Count(), 0);
    pool.Join();  // a second join finds nothing
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], i * 2);
  }
}

TEST(ThreadPool, WorkerErrorRaisedAfterAllFinished) {
  std::vector<int> out(40, -1);
  std::atomic<int> runs{0};
  TIEThreadPool pool;
  pool.Add(new BandTask(true, out, 0, 20, runs));
  pool.Add(new FailingTask(true, "first"));
  pool.Add(new FailingTask(true, "second"));
  pool.Add(new BandTask(true, out, 20, 40, runs));
  try {
    // Join waits for every task before it raises, so both bands have run although two tasks
    // failed. The error raised is that of the task added first, whichever thread failed earlier,
    // and the second is dropped.
    pool.Join();
    FAIL() << "no error raised";
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_NO_THROW(pool.Join());
}

TEST(ThreadPool, InlineErrorLeavesAdd) {
  TIEThreadPool pool;
  EXPECT_THROW(pool.Add(new FailingTask(false, "inline")), EIEException);
  // The task is put into the pool before it runs, so it is still counted there after its exception
  // has left Add.
  EXPECT_EQ(pool.Count(), 1);
}

TEST(ThreadPool, AbstractExecuteRaises) {
  // The base class can be created on its own; running it without an override raises an exception.
  TIEExecutor e(false);
  EXPECT_THROW(e.Execute(), EIEException);
  EXPECT_EQ(e.GetThread(), nullptr);
}
