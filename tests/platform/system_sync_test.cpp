// Calls synchronised into the main thread from worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/system/Application.h"

// The call runs only while the main thread pumps ProcessMessages, so the loop comes before the
// join; joining first would leave both threads waiting.
TEST(Synchronize, RunsTheCallOnTheMainThreadAndWaitsForIt) {
  int value = 0;
  bool onMain = false;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Synchronize([&] {
      onMain = IsMainThread();
      value = 42;
    });
    EXPECT_EQ(value, 42);  // the worker sees what the call wrote
    done = true;
  });
  while (!done) ProcessMessages();
  worker.join();
  EXPECT_TRUE(onMain);
}

// The exception leaves the call on the main thread and is caught in the worker, its text kept.
TEST(Synchronize, PassesAnErrorBackToTheWorker) {
  std::atomic<bool> done{false};
  std::string caught;
  std::thread worker([&] {
    try {
      Synchronize([] { throw std::runtime_error("from main"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
    done = true;
  });
  while (!done) ProcessMessages();
  worker.join();
  EXPECT_EQ(caught, "from main");
}

// Nothing pumps messages here, so the call must have run before Synchronize returns.
TEST(Synchronize, RunsInlineOnTheMainThread) {
  int value = 0;
  Synchronize([&] { value = 7; });
  EXPECT_EQ(value, 7);
}
