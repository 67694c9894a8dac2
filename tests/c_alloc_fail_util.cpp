#include "c_alloc_fail_util.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

// The thread whose allocations an armed scope counts (0: none). Only atomics and a thread_local of the
// program itself are touched on the way, so that counting allocates nothing and takes no lock.
std::atomic<std::uintptr_t> gCArmedThread{0};
std::atomic<int64_t> gCCount{0};
std::atomic<int64_t> gCFailAt{0};
std::atomic<bool> gCRefused{false};
thread_local char tThreadMark;

std::uintptr_t ThisThread() { return reinterpret_cast<std::uintptr_t>(&tThreadMark); }

// Counts one allocation of an armed scope; true for the one to refuse.
[[maybe_unused]] bool RefuseThisCAllocation() {
  const std::uintptr_t armed = gCArmedThread.load(std::memory_order_relaxed);
  if (armed == 0 || armed != ThisThread()) return false;
  if (gCCount.fetch_add(1, std::memory_order_relaxed) + 1 != gCFailAt.load(std::memory_order_relaxed)) return false;
  gCRefused.store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace

TCAllocFailScope::TCAllocFailScope(int64_t K) {
  gCCount.store(0);
  gCFailAt.store(K);
  gCRefused.store(false);
  if (CountsHeap()) gCArmedThread.store(ThisThread());
}

TCAllocFailScope::~TCAllocFailScope() { gCArmedThread.store(0); }

bool TCAllocFailScope::Refused() const { return gCRefused.load(); }
int64_t TCAllocFailScope::Count() const { return gCCount.load(); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool TCAllocFailScope::CountsHeap() { return false; }
#else
bool TCAllocFailScope::CountsHeap() { return true; }

// The program's own malloc, calloc and realloc stand in front of the C library's for every library of the
// process; each forwards to the C library's allocator, so free and the other functions stay its own.
extern "C" {
void* __libc_malloc(std::size_t Size);
void* __libc_calloc(std::size_t Count, std::size_t Size);
void* __libc_realloc(void* Block, std::size_t Size);

void* malloc(std::size_t Size) noexcept {
  if (RefuseThisCAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(Size);
}

void* calloc(std::size_t Count, std::size_t Size) noexcept {
  if (RefuseThisCAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(Count, Size);
}

// A realloc to size 0 frees the block: that is no allocation to refuse. A refused one keeps the block.
void* realloc(void* Block, std::size_t Size) noexcept {
  if (!(Block && Size == 0) && RefuseThisCAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(Block, Size);
}
}
#endif
