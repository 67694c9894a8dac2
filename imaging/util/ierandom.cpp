/*
 * Keeps a four-word xorshift generator and hashes UTF-16 strings. The constructors differ in how
 * they fill the state x, y, z, w; after that NextDWORD advances it, and NextINT64 draws through
 * NextDWORD, so both share one sequence. The hash functions hold no state, so equal arguments give
 * equal results.
 */
#include "imaging/util/ierandom.h"

namespace {
// Default state of the seeded constructors.
constexpr uint32_t K1 = 123456789u;
constexpr uint32_t K2 = 362436069u;
constexpr uint32_t K3 = 521288629u;
constexpr uint32_t K4 = 88675123u;
}  // namespace

TIERandomGenerator::TIERandomGenerator(uint32_t Seed1, uint32_t Seed2, uint32_t Seed3, uint32_t Seed4)
    : x(Seed1), y(Seed2), z(Seed3), w(Seed4) {}

TIERandomGenerator::TIERandomGenerator(uint32_t Seed)
    : x(Seed ^ K1), y((Seed << 8) ^ K2), z((Seed << 16) ^ K3), w((Seed << 24) ^ K4) {}

TIERandomGenerator::TIERandomGenerator(const AnsiString& Seed) : x(K1), y(K2), z(K3), w(K4) {
  for (unsigned char c : Seed) {
    x ^= c;
    y ^= static_cast<uint32_t>(c) << 8;
    z ^= static_cast<uint32_t>(c) << 16;
    w ^= static_cast<uint32_t>(c) << 24;
  }
}

uint32_t TIERandomGenerator::NextDWORD() {
  // Mixes the oldest word before the shift below overwrites x; the new word lands in w and the
  // other three move down one place.
  const uint32_t t = x ^ (x << 11);
  x = y;
  y = z;
  z = w;
  w = w ^ (w >> 19) ^ t ^ (t >> 8);
  return w;
}

uint64_t TIERandomGenerator::NextINT64() {
  // Two separate statements fix the order of the draws; inside one expression the compiler could
  // call them in either order and swap the halves.
  const uint64_t lo = NextDWORD();
  const uint64_t hi = NextDWORD();
  return (hi << 32) | lo;
}

TIE8087ExceptionsDisabler::TIE8087ExceptionsDisabler() = default;
TIE8087ExceptionsDisabler::~TIE8087ExceptionsDisabler() = default;

uint32_t IE_ELFHash(const WideString& Key, uint32_t TableSize) {
  uint32_t h = 0;
  for (char16_t c : Key) {
    h = (h << 4) + c;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      // Folds the top four bits into bits 4 to 7 and then clears them, so the next shift by four
      // loses no bits.
      h ^= g >> 24;
      h &= ~g;
    }
  }
  return TableSize == 0 ? 0 : h % TableSize;
}

uint32_t IE_MMHash(const WideString& Key, uint32_t Seed) {
  constexpr uint32_t m = 0x5BD1E995u;
  // Counts bytes, two for each UTF-16 unit, so n is even and the loop leaves either 0 or 2 bytes
  // for the tail step.
  uint32_t n = static_cast<uint32_t>(Key.size() * 2);
  uint32_t h = Seed ^ n;
  size_t i = 0;
  while (n >= 4) {
    uint32_t k = static_cast<uint32_t>(Key[i]) | (static_cast<uint32_t>(Key[i + 1]) << 16);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = (h * m) ^ k;
    i += 2;
    n -= 4;
  }
  if (n == 2) {
    const uint32_t c = Key[i];
    h ^= (c >> 8) << 8;
    h ^= c & 0xFF;
    h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

bool IEMMXSupported() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("mmx");
#else
  return false;
#endif
}
