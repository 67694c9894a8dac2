/*
 * Runs tasks on threads of their own or inline, and works out how many workers an image gets. Add
 * takes a task and starts it; WaitFor or Join then waits for the threads and rethrows on the
 * caller's thread the first error found. The core count is measured on first use and kept in the
 * global settings.
 */
#include "imaging/util/iethreadpool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "imaging/util/iesettings.h"

TIEExecutorThread::TIEExecutorThread(std::function<void()> ExecFunc) : fExecFunc(std::move(ExecFunc)) {}

// Destroying a std::thread that is still joinable ends the process, so the join has to come first.
TIEExecutorThread::~TIEExecutorThread() { WaitFor(); }

void TIEExecutorThread::Start() {
  if (fStarted) return;
  fThread = std::thread([this] { Execute(); });
  fStarted = true;
}

void TIEExecutorThread::Execute() {
  try {
    if (fExecFunc) fExecFunc();
  } catch (...) {
    // An exception that left the thread function would end the process. It is kept here for
    // WaitAll to collect.
    fError = std::current_exception();
  }
}

void TIEExecutorThread::WaitFor() {
  if (fThread.joinable()) fThread.join();
}

TIEExecutor::TIEExecutor(bool ExecInThread) {
  // Bound through this, so the thread runs the override of the finished object.
  if (ExecInThread) fThread = std::make_unique<TIEExecutorThread>([this] { Execute(); });
}

TIEExecutor::~TIEExecutor() {
  if (fThread) fThread->WaitFor();
}

void TIEExecutor::Execute() { throw EIEException("Abstract Error"); }

TIEThreadPool::~TIEThreadPool() {
  try {
    Join();
  } catch (...) {
  }
}

void TIEThreadPool::Add(TIEExecutor* Task) {
  if (!Task) return;
  // The list owns the task before it runs, so one that throws inline is still freed by Join or the
  // destructor.
  fThreads.emplace_back(Task);
  if (TIEExecutorThread* t = Task->GetThread())
    t->Start();
  else
    Task->Execute();
}

void TIEThreadPool::WaitAll() {
  for (auto& task : fThreads) {
    if (TIEExecutorThread* t = task->GetThread()) {
      t->WaitFor();
      // First means first in list order, not in time.
      if (!fFirstError && t->FatalException()) fFirstError = t->FatalException();
    }
  }
}

void TIEThreadPool::RaiseFirstError() {
  if (fFirstError) {
    // Taken out before the throw, so a later wait does not raise the same error again.
    std::exception_ptr e = std::exchange(fFirstError, nullptr);
    std::rethrow_exception(e);
  }
}

void TIEThreadPool::WaitFor() {
  WaitAll();
  RaiseFirstError();
}

void TIEThreadPool::Join() {
  WaitAll();
  // Cleared before raising, so the tasks are freed even when an error follows.
  fThreads.clear();
  RaiseFirstError();
}

TIEExecutor* TIEThreadPool::Threads(int Index) const {
  if (Index < 0 || Index >= Count()) throw EIEException("List index out of bounds (" + IntToStr(Index) + ")");
  return fThreads[Index].get();
}

namespace {

bool ReadInt(const std::string& path, long& v) {
  std::ifstream f(path);
  return static_cast<bool>(f >> v);
}

// Physical cores among the processors this process may run on, from the kernel's topology.
int MeasureCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  std::set<std::pair<long, long>> cores;
  const int logical = CPU_COUNT(&set);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    long core = 0, package = 0;
    // Without topology every logical processor counts as a core.
    if (!ReadInt(base + "core_id", core) || !ReadInt(base + "physical_package_id", package)) return std::max(logical, 1);
    // Logical processors of one core give the same pair and count once: 8 of them, two per core,
    // make 4. The package is part of the key because core numbers can repeat between packages.
    cores.insert({package, core});
  }
  return cores.empty() ? 1 : static_cast<int>(cores.size());
}

}  // namespace

int IEGetCoresCount() {
  std::atomic_ref<int32_t> cached(IEGlobalSettings().DefaultCoresCount);
  int32_t n = cached.load(std::memory_order_relaxed);
  if (n != -1) return n;
  // Callers that arrive during the measurement get 1 instead of measuring as well.
  cached.store(1, std::memory_order_relaxed);
  n = MeasureCores();
  if (n < 1) n = 1;
  cached.store(n, std::memory_order_relaxed);
  return n;
}

int IEGetRequiredThreads(int32_t Width, int32_t Height) {
  const TIEDuvarEzGlobalSettings& s = IEGlobalSettings();
  // Multiplied in 64 bits, as 50000 x 50000 is already beyond the int32 range.
  const int64_t pixels = static_cast<int64_t>(Width) * Height;
  if (pixels < s.ImageProcThreadsMinSize) return 1;
  return std::max(1, std::min(s.ImageProcMaxThreads(), IEGetCoresCount()));
}
