#pragma once
// C memory that runs short at a chosen point: while a TCAllocFailScope lives, the K-th call (counting from
// 1) of malloc, calloc or realloc made on the thread that created the scope returns null with errno ENOMEM,
// and every one after it succeeds again. This reaches the C libraries (the codecs), which allocate with
// these and never with operator new; operator new of plain builds goes through malloc and so is counted
// too. Other threads are not counted, so that the K-th allocation is the same one from run to run, nor
// are the C library's allocations for its own use, which it does without when refused (qsort).
// Only plain builds can count: the sanitizers bring their own malloc, which the test program cannot stand
// in front of (CountsHeap answers false, and a scope then counts and refuses nothing).
#include <cstddef>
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
  // Memory that stays short: the K-th allocation and the Run - 1 after it are refused (Run >= 1; 1 unless
  // set). For what follows a refusal, which may find memory short again.
  void SetRun(int64_t Run);
  // Whether the K-th allocation came and was refused.
  bool Refused() const;
  // Whether the K-th allocation came and Spare granted it.
  bool Spared() const;
  // Allocations counted so far in this scope.
  int64_t Count() const;
  // Whether malloc, calloc and realloc are counted in this build.
  static bool CountsHeap();
};

// Address space that is short, as under a limit below a picture's size: while a TCLargeAllocRefusal lives,
// every counted allocation (as TCAllocFailScope counts them, on the thread that made it) of at least
// Bytes is refused, and every smaller one granted. Not together with a TCAllocFailScope.
class TCLargeAllocRefusal {
 public:
  explicit TCLargeAllocRefusal(std::size_t Bytes);
  ~TCLargeAllocRefusal();
  TCLargeAllocRefusal(const TCLargeAllocRefusal&) = delete;
  TCLargeAllocRefusal& operator=(const TCLargeAllocRefusal&) = delete;
  // Whether one was refused.
  bool Refused() const;
};

// While on, the allocations a program window's toolkit (the Qt libraries and their text shaper) asks for
// for its own bookkeeping are neither counted nor refused by TCAllocFailScope or TAllocFailScope: its event
// and repaint machinery do not survive a refusal (it crashes), and what a program promises starts where its
// own code runs. The pixel blocks of the toolkit's images still count. Off unless a test turns it on.
void AllocFailSpareToolkit(bool On);
// For the two helpers: whether an allocation asked for from Caller is the toolkit's own, to be spared; and the
// caller that operator new hands on to the malloc it calls (null after).
bool AllocFailToolkitOwn(const void* Caller);
void AllocFailNoteNewCaller(const void* Caller);
// While paused (on the calling thread), neither scope counts or refuses anything: for what a test leaves out
// of a sweep, such as the window's painting, which it checks on its own.
void AllocFailPauseCounting(bool Paused);
bool AllocFailCountingPaused();
