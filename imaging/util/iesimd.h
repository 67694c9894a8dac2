#pragma once
// Processor features for the hand-written vector kernels. The build targets plain x86-64; a kernel
// compiled for a newer instruction set (target attribute) runs only when the processor has it, and a
// plain loop that computes the same integers stands beside each one.
#include <atomic>

namespace ieinternal {
// Highest kernel family the dispatch may pick: 3 AVX-512 with byte permutes (VBMI), 2 AVX2, 1 SSSE3,
// 0 the plain loops. Tests lower it to check that every path gives the same bytes; nothing else does.
inline std::atomic<int> IEVectorLevel{3};
}  // namespace ieinternal

// True when SSSE3 kernels (byte shuffles) may run on this processor.
inline bool IEHasSSSE3() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = __builtin_cpu_supports("ssse3");
  return has && ieinternal::IEVectorLevel.load(std::memory_order_relaxed) >= 1;
#else
  return false;
#endif
}

// True when AVX2 kernels may run on this processor.
inline bool IEHasAVX2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has && ieinternal::IEVectorLevel.load(std::memory_order_relaxed) >= 2;
#else
  return false;
#endif
}

// True when AVX-512 kernels of the foundation set (no byte permutes) may run.
inline bool IEHasAVX512F() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = __builtin_cpu_supports("avx512f");
  return has && ieinternal::IEVectorLevel.load(std::memory_order_relaxed) >= 3;
#else
  return false;
#endif
}

// True when AVX-512 kernels with byte permutes (VBMI: 64 table lookups per instruction) may run.
inline bool IEHasAVX512VBMI() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has && ieinternal::IEVectorLevel.load(std::memory_order_relaxed) >= 3;
#else
  return false;
#endif
}

// Scope that caps the kernel family (see IEVectorLevel) and restores the previous cap at its end.
class TIEVectorLevelScope {
 public:
  explicit TIEVectorLevelScope(int Level) : fSaved(ieinternal::IEVectorLevel.exchange(Level)) {}
  ~TIEVectorLevelScope() { ieinternal::IEVectorLevel.store(fSaved); }
  TIEVectorLevelScope(const TIEVectorLevelScope&) = delete;
  TIEVectorLevelScope& operator=(const TIEVectorLevelScope&) = delete;

 private:
  int fSaved;
};
