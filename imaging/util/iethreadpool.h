#pragma once
// Band workers of the pixel operations: one task per band of rows, one thread per task at most, no
// reuse. A task either gets its own thread or runs at once on the caller's thread.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/SysUtils.h"

class TIEExecutorThread {
 public:
  // Created suspended; Start runs ExecFunc once on a new thread.
  explicit TIEExecutorThread(std::function<void()> ExecFunc);
  ~TIEExecutorThread();
  TIEExecutorThread(const TIEExecutorThread&) = delete;
  TIEExecutorThread& operator=(const TIEExecutorThread&) = delete;
  void Start();
  // Waits until the thread has finished (nothing to wait for when it never started).
  void WaitFor();
  bool Started() const { return fStarted; }
  // The error that ended the thread's work, if any (valid after WaitFor).
  std::exception_ptr FatalException() const { return fError; }

 private:
  void Execute();
  std::function<void()> fExecFunc;
  std::thread fThread;
  bool fStarted = false;
  std::exception_ptr fError;
};

class TIEExecutor : public TObject {
 public:
  // With ExecInThread the task gets a suspended thread that will run its Execute.
  explicit TIEExecutor(bool ExecInThread);
  ~TIEExecutor() override;
  // The task's work. The base class has none.
  virtual void Execute();
  TIEExecutorThread* GetThread() const { return fThread.get(); }

 protected:
  std::unique_ptr<TIEExecutorThread> fThread;
};

class TIEThreadPool : public TObject {
 public:
  TIEThreadPool() = default;
  // Joins; an error still held is dropped here (call Join to receive it).
  ~TIEThreadPool() override;
  TIEThreadPool(const TIEThreadPool&) = delete;
  TIEThreadPool& operator=(const TIEThreadPool&) = delete;

  // Takes ownership; starts the task's thread, or runs the task now when it has none (an error of an
  // inline task leaves Add at once).
  void Add(TIEExecutor* Task);
  // Waits for every thread, in list order; tasks stay. Then raises the first error a worker hit.
  void WaitFor();
  // Waits for every thread and frees every task; then raises the first error a worker hit.
  void Join();
  TIEExecutor* Threads(int Index) const;
  int Count() const { return static_cast<int>(fThreads.size()); }

 private:
  void WaitAll();
  void RaiseFirstError();
  std::vector<std::unique_ptr<TIEExecutor>> fThreads;
  std::exception_ptr fFirstError;
};

// Workers for an image of that size: 1 below ImageProcThreadsMinSize pixels, else the smaller of
// ImageProcMaxThreads and the number of processor cores.
int IEGetRequiredThreads(int32_t Width, int32_t Height);
// Physical processor cores available to the process, measured once and cached in DefaultCoresCount.
int IEGetCoresCount();
