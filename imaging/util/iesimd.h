#pragma once
// Processor features for the hand-written vector kernels. The build targets plain x86-64; a kernel
// compiled for a newer instruction set (target attribute) runs only when the processor has it, and a
// plain loop that computes the same integers stands beside each one.

// True when SSSE3 kernels (byte shuffles) may run on this processor.
inline bool IEHasSSSE3() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
#else
  return false;
#endif
}

// True when AVX2 kernels may run on this processor.
inline bool IEHasAVX2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}
