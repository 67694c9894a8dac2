#pragma once
// Memory that runs short at a chosen point: while a TAllocFailScope lives, the K-th allocation from then on
// (counting from 1) fails, and every one after it succeeds again. Counted are the pixel allocators of the
// imaging library and, in plain builds, every operator new of the process (the sanitizers bring their own
// operator new, so there only the pixel allocators are counted). A sweep runs an operation with K = 1, 2, ...
// until a run meets no refusal: then every allocation point of the operation has failed once.
#include <cstdint>

class TAllocFailScope {
 public:
  // PixelsOnly: only the pixel allocators are counted, which ask for the large blocks a limit on the
  // address space refuses.
  explicit TAllocFailScope(int64_t K, bool PixelsOnly = false);
  ~TAllocFailScope();
  TAllocFailScope(const TAllocFailScope&) = delete;
  TAllocFailScope& operator=(const TAllocFailScope&) = delete;
  // Memory that stays short: the K-th allocation and the Run - 1 after it are refused (Run >= 1; 1 unless
  // set).
  void SetRun(int64_t Run);
  // Whether the K-th allocation came and was refused.
  bool Refused() const;
  // Allocations counted so far in this scope.
  int64_t Count() const;
  // Whether operator new is counted in this build.
  static bool CountsHeap();
};
