#include "alloc_fail_util.h"
#include "c_alloc_fail_util.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "imaging/bitmaps/iefilebuffer.h"

namespace {

std::atomic<bool> gFailArmed{false};
std::atomic<int64_t> gFailCount{0};
std::atomic<int64_t> gFailAt{0};
std::atomic<int64_t> gFailRun{1};
std::atomic<bool> gFailRefused{false};
std::atomic<bool> gFailPixelsOnly{false};

// Counts one allocation of an armed scope (asked for from Caller, when known); true for the one to refuse.
bool RefuseThisAllocationFrom(const void* Caller) {
  if (!gFailArmed.load(std::memory_order_relaxed)) return false;
  if (AllocFailCountingPaused() || (Caller && AllocFailToolkitOwn(Caller))) return false;
  const int64_t n = gFailCount.fetch_add(1, std::memory_order_relaxed) + 1;
  const int64_t at = gFailAt.load(std::memory_order_relaxed);
  if (n < at || n >= at + gFailRun.load(std::memory_order_relaxed)) return false;
  gFailRefused.store(true, std::memory_order_relaxed);
  return true;
}

bool RefuseThisAllocation() { return RefuseThisAllocationFrom(nullptr); }

}  // namespace

TAllocFailScope::TAllocFailScope(int64_t K, bool PixelsOnly) {
  gFailPixelsOnly.store(PixelsOnly);
  gFailCount.store(0);
  gFailAt.store(K);
  gFailRun.store(1);
  gFailRefused.store(false);
  IESetAllocationProbe(&RefuseThisAllocation);
  gFailArmed.store(true);
}

TAllocFailScope::~TAllocFailScope() {
  gFailArmed.store(false);
  IESetAllocationProbe(nullptr);
}

void TAllocFailScope::SetRun(int64_t Run) { gFailRun.store(Run < 1 ? 1 : Run); }

bool TAllocFailScope::Refused() const { return gFailRefused.load(); }
int64_t TAllocFailScope::Count() const { return gFailCount.load(); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool TAllocFailScope::CountsHeap() { return false; }
#else
bool TAllocFailScope::CountsHeap() { return true; }

// The other forms of new (arrays, nothrow) reach this one through the standard library's own definitions;
// the default operator delete frees what malloc gave.
void* operator new(std::size_t Size) {
  const void* caller = __builtin_return_address(0);
  if (!gFailPixelsOnly.load(std::memory_order_relaxed) && RefuseThisAllocationFrom(caller)) throw std::bad_alloc();
  // As the standard one: the new handler may free memory and have the allocation tried again. The malloc
  // below is counted as asked for by the caller of new.
  for (;;) {
    AllocFailNoteNewCaller(caller);
    void* p = std::malloc(Size == 0 ? 1 : Size);
    AllocFailNoteNewCaller(nullptr);
    if (p) return p;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
#endif
