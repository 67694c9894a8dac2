#pragma once
// C memory that runs short at a chosen point: while a TCAllocFailScope lives, the K-th call (counting from
// 1) of malloc, calloc or realloc made on the thread that created the scope returns null with errno ENOMEM,
// and every one after it succeeds again. This reaches the C libraries (the codecs), which allocate with
// these and never with operator new; operator new of plain builds goes through malloc and so is counted
// too. Other threads are not counted, so that the K-th allocation is the same one from run to run, nor
// are the C library's allocations for its own use, which it does without when refused (qsort).
// Only plain builds can count: the sanitizers bring their own malloc, which the test program cannot stand
// in front of (CountsHeap answers false, and a scope then counts and refuses nothing).
#include <cstdint>

// Where the K-th allocation was asked for: by realloc (Grows when of a block it already had), and the calls
// on the way (Frames[0] the innermost), for a Spare that tells refusals a library does not survive.
struct TCAllocSite {
  bool Realloc;
  bool Grows;
  void* const* Frames;
  int Count;
};
using TCAllocSpare = bool (*)(const TCAllocSite&);

class TCAllocFailScope {
 public:
  // Unless SetsErrno, the refusal leaves errno as it was, as an allocator of a program's own may. When
  // Spare answers true for the K-th allocation, it is granted instead of refused (see Spared).
  explicit TCAllocFailScope(int64_t K, bool SetsErrno = true, TCAllocSpare Spare = nullptr);
  ~TCAllocFailScope();
  TCAllocFailScope(const TCAllocFailScope&) = delete;
  TCAllocFailScope& operator=(const TCAllocFailScope&) = delete;
  // Whether the K-th allocation came and was refused.
  bool Refused() const;
  // Whether the K-th allocation came and Spare granted it.
  bool Spared() const;
  // Allocations counted so far in this scope.
  int64_t Count() const;
  // Whether malloc, calloc and realloc are counted in this build.
  static bool CountsHeap();
};
