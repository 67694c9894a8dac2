#include "c_alloc_fail_util.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// The thread whose allocations an armed scope counts (0: none). Only atomics and a thread_local of the
// program itself are touched on the way, so that counting allocates nothing and takes no lock.
std::atomic<std::uintptr_t> gCArmedThread{0};
std::atomic<int64_t> gCCount{0};
std::atomic<int64_t> gCFailAt{0};
std::atomic<int64_t> gCFailRun{1};
// Non-zero: every counted allocation of at least this size is refused (TCLargeAllocRefusal).
std::atomic<std::size_t> gCRefuseFrom{0};
std::atomic<bool> gCRefused{false};
std::atomic<bool> gCSetsErrno{true};
std::atomic<bool> gCSpared{false};
std::atomic<TCAllocSpare> gCSpare{nullptr};
thread_local char tThreadMark;

std::uintptr_t ThisThread() { return reinterpret_cast<std::uintptr_t>(&tThreadMark); }

// Where the C library's own code lies. What it allocates for itself it does without when refused, by
// other means whose results can differ (qsort sorts without its scratch block, and not stably): such a
// refusal is no shortage that a caller sees, so those allocations are not counted.
std::atomic<std::uintptr_t> gLibcBegin{0}, gLibcEnd{0};

void FindLibc() {
  if (gLibcEnd.load() != 0) return;
  // The C library's own qsort, not a stub of the program that leads to it.
  void* lib = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return;
  struct TRange {
    std::uintptr_t base = 0, at = 0, begin = 0, end = 0;
  } range;
  range.at = reinterpret_cast<std::uintptr_t>(dlsym(lib, "qsort"));
  dlclose(lib);
  Dl_info info{};
  if (!range.at || !dladdr(reinterpret_cast<void*>(range.at), &info) || !info.dli_fbase) return;
  range.base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  dl_iterate_phdr(
      [](dl_phdr_info* i, size_t, void* data) {
        auto* r = static_cast<TRange*>(data);
        if (i->dlpi_addr != r->base) return 0;
        for (int k = 0; k < i->dlpi_phnum; ++k) {
          const ElfW(Phdr)& ph = i->dlpi_phdr[k];
          const std::uintptr_t from = i->dlpi_addr + ph.p_vaddr;
          if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && r->at >= from && r->at < from + ph.p_memsz) {
            r->begin = from;
            r->end = from + ph.p_memsz;
          }
        }
        return 0;
      },
      &range);
  if (range.end == 0) return;
  gLibcBegin.store(range.begin);
  gLibcEnd.store(range.end);
}

// The toolkit's code (see AllocFailSpareToolkit) and, within it, the function that allocates an image's
// pixels. Found once, before any scope counts.
struct TCodeRange {
  std::uintptr_t Begin = 0, End = 0;
};
constexpr int kMaxToolkitRanges = 32;
TCodeRange gToolkit[kMaxToolkitRanges];
std::atomic<int> gToolkitRanges{0};
TCodeRange gImagePixels;
std::atomic<bool> gSpareToolkit{false};
thread_local const void* tNewCaller = nullptr;
thread_local bool tPaused = false;

void FindToolkit() {
  static bool found = false;
  if (found) return;
  found = true;
  int n = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* i, size_t, void* data) {
        int& n = *static_cast<int*>(data);
        const char* name = i->dlpi_name ? i->dlpi_name : "";
        // The Qt libraries, and the text shaper their text layout keeps its glyph buffers in (a line edit's
        // new text refused there leaves the toolkit's layout broken for its next paint).
        bool qt = std::strstr(name, "libharfbuzz") != nullptr;
        for (const char* c = name; *c && !qt; ++c) qt = c[0] == 'l' && c[1] == 'i' && c[2] == 'b' && c[3] == 'Q' && c[4] == 't';
        if (!qt) return 0;
        for (int k = 0; k < i->dlpi_phnum && n < kMaxToolkitRanges; ++k) {
          const ElfW(Phdr)& ph = i->dlpi_phdr[k];
          if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
          gToolkit[n].Begin = i->dlpi_addr + ph.p_vaddr;
          gToolkit[n].End = gToolkit[n].Begin + ph.p_memsz;
          ++n;
        }
        return 0;
      },
      &n);
  if (void* create = dlsym(RTLD_DEFAULT, "_ZN10QImageData6createERK5QSizeN6QImage6FormatE")) {
    Dl_info info{};
    void* entry = nullptr;
    if (dladdr1(create, &info, &entry, RTLD_DL_SYMENT) && entry) {
      const auto* sym = static_cast<const ElfW(Sym)*>(entry);
      gImagePixels.Begin = reinterpret_cast<std::uintptr_t>(create);
      gImagePixels.End = gImagePixels.Begin + sym->st_size;
    }
  }
  gToolkitRanges.store(n);
}

// Counts one allocation of Size of an armed scope, asked for from Caller; true for one to refuse.
[[maybe_unused]] bool RefuseThisCAllocation(const void* Caller, std::size_t Size, bool Realloc = false,
                                            bool Grows = false) {
  const std::uintptr_t armed = gCArmedThread.load(std::memory_order_relaxed);
  if (armed == 0 || armed != ThisThread()) return false;
  const auto c = reinterpret_cast<std::uintptr_t>(Caller);
  if (c >= gLibcBegin.load(std::memory_order_relaxed) && c < gLibcEnd.load(std::memory_order_relaxed)) return false;
  if (tPaused || AllocFailToolkitOwn(tNewCaller ? tNewCaller : Caller)) return false;
  const int64_t n = gCCount.fetch_add(1, std::memory_order_relaxed) + 1;
  if (const std::size_t from = gCRefuseFrom.load(std::memory_order_relaxed); from > 0) {
    if (Size < from) return false;
    gCRefused.store(true, std::memory_order_relaxed);
    return true;
  }
  const int64_t at = gCFailAt.load(std::memory_order_relaxed);
  if (n < at || n >= at + gCFailRun.load(std::memory_order_relaxed)) return false;
  if (const TCAllocSpare spare = gCSpare.load(std::memory_order_relaxed)) {
    // The walk is made unarmed: whatever it allocates is neither counted nor refused.
    gCArmedThread.store(0);
    void* frames[48];
    const int n = backtrace(frames, 48);
    const bool spared = spare(TCAllocSite{Realloc, Grows, frames, n});
    gCArmedThread.store(armed);
    if (spared) {
      gCSpared.store(true, std::memory_order_relaxed);
      return false;
    }
  }
  gCRefused.store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace

void AllocFailSpareToolkit(bool On) {
  if (On) FindToolkit();
  gSpareToolkit.store(On);
}

bool AllocFailToolkitOwn(const void* Caller) {
  if (!gSpareToolkit.load(std::memory_order_relaxed)) return false;
  const auto c = reinterpret_cast<std::uintptr_t>(Caller);
  if (c >= gImagePixels.Begin && c < gImagePixels.End) return false;
  const int n = gToolkitRanges.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i)
    if (c >= gToolkit[i].Begin && c < gToolkit[i].End) return true;
  return false;
}

void AllocFailNoteNewCaller(const void* Caller) { tNewCaller = Caller; }

void AllocFailPauseCounting(bool Paused) { tPaused = Paused; }
bool AllocFailCountingPaused() { return tPaused; }

TCAllocFailScope::TCAllocFailScope(int64_t K, bool SetsErrno, TCAllocSpare Spare) {
  gCCount.store(0);
  gCSetsErrno.store(SetsErrno);
  gCFailAt.store(K);
  gCFailRun.store(1);
  gCRefuseFrom.store(0);
  gCRefused.store(false);
  gCSpared.store(false);
  gCSpare.store(Spare);
  if (!CountsHeap()) return;
  FindLibc();
  if (Spare) {
    // The first walk loads the unwinder, which allocates: done here, before counting starts.
    void* frames[2];
    backtrace(frames, 2);
  }
  gCArmedThread.store(ThisThread());
}

TCAllocFailScope::~TCAllocFailScope() { gCArmedThread.store(0); }

void TCAllocFailScope::SetRun(int64_t Run) { gCFailRun.store(Run < 1 ? 1 : Run); }

TCLargeAllocRefusal::TCLargeAllocRefusal(std::size_t Bytes) {
  gCCount.store(0);
  gCSetsErrno.store(true);
  gCFailAt.store(0);
  gCRefused.store(false);
  gCSpared.store(false);
  gCSpare.store(nullptr);
  gCRefuseFrom.store(Bytes < 1 ? 1 : Bytes);
  if (!TCAllocFailScope::CountsHeap()) return;
  FindLibc();
  gCArmedThread.store(ThisThread());
}

TCLargeAllocRefusal::~TCLargeAllocRefusal() {
  gCArmedThread.store(0);
  gCRefuseFrom.store(0);
}

bool TCLargeAllocRefusal::Refused() const { return gCRefused.load(); }

bool TCAllocFailScope::Refused() const { return gCRefused.load(); }
bool TCAllocFailScope::Spared() const { return gCSpared.load(); }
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
  if (RefuseThisCAllocation(__builtin_return_address(0), Size)) {
    if (gCSetsErrno.load(std::memory_order_relaxed)) errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(Size);
}

void* calloc(std::size_t Count, std::size_t Size) noexcept {
  if (RefuseThisCAllocation(__builtin_return_address(0), Count * Size)) {
    if (gCSetsErrno.load(std::memory_order_relaxed)) errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(Count, Size);
}

// A realloc to size 0 frees the block: that is no allocation to refuse. A refused one keeps the block.
void* realloc(void* Block, std::size_t Size) noexcept {
  if (!(Block && Size == 0) && RefuseThisCAllocation(__builtin_return_address(0), Size, true, Block != nullptr)) {
    if (gCSetsErrno.load(std::memory_order_relaxed)) errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(Block, Size);
}
}
#endif
