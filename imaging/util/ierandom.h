#pragma once
// Seed-determined pseudo-random generator, floating-point exception guard, string hashes and the MMX test.
#include <cstdint>
#include <string>

#include "platform/core/Types.h"

// Marsaglia's xorshift128: the sequence depends only on the seed.
class TIERandomGenerator {
 public:
  TIERandomGenerator(uint32_t Seed1, uint32_t Seed2, uint32_t Seed3, uint32_t Seed4);
  explicit TIERandomGenerator(uint32_t Seed);
  explicit TIERandomGenerator(const AnsiString& Seed);
  uint32_t NextDWORD();
  // Low 32 bits from the first draw, high 32 bits from the second.
  uint64_t NextINT64();

  uint32_t x, y, z, w;
};

// Masks the floating-point exceptions for its lifetime and restores the control word afterwards. On this
// platform floating-point exceptions are masked already, so the guard changes nothing.
class TIE8087ExceptionsDisabler {
 public:
  TIE8087ExceptionsDisabler();
  ~TIE8087ExceptionsDisabler();
  TIE8087ExceptionsDisabler(const TIE8087ExceptionsDisabler&) = delete;
  TIE8087ExceptionsDisabler& operator=(const TIE8087ExceptionsDisabler&) = delete;
  uint16_t FPUControlWord = 0;
};

// ELF (PJW) hash of the UTF-16 characters, reduced modulo TableSize (0 for a table size of 0).
uint32_t IE_ELFHash(const WideString& Key, uint32_t TableSize);
// MurmurHash2 over the bytes of the UTF-16 characters (little-endian).
uint32_t IE_MMHash(const WideString& Key, uint32_t Seed);
// True when the processor has the MMX instruction set.
bool IEMMXSupported();
