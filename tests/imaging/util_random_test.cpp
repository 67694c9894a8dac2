/*
 * Pins the exact output of the random generator and of two string hashes, so that any change to
 * their arithmetic is noticed. Generators are compared in pairs built from equal seeds, because
 * each draw moves the state on. The last test covers the scope that turns floating-point
 * exceptions off.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/util/ierandom.h"

TEST(Random, XorShiftSequence) {
  TIERandomGenerator g(1, 2, 3, 4);
  // Traced by hand: t = 1 ^ (1 << 11) = 2049, and the result is 4 ^ (4 >> 19) ^ t ^ (t >> 8) = 4 ^
  // 0 ^ 2049 ^ 8 = 2061.
  EXPECT_EQ(g.NextDWORD(), 2061u);
  EXPECT_EQ(g.NextDWORD(), 6175u);
  EXPECT_EQ(g.NextDWORD(), 4u);
  EXPECT_EQ(g.NextDWORD(), 8224u);
}

TEST(Random, SameSeedsSameSequence) {
  TIERandomGenerator a(11, 22, 33, 44), b(11, 22, 33, 44);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.NextDWORD(), b.NextDWORD());
  TIERandomGenerator c(12345u), d(12345u);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(c.NextDWORD(), d.NextDWORD());
  TIERandomGenerator e(std::string("key")), f(std::string("key")), h(std::string("kez"));
  EXPECT_EQ(e.NextDWORD(), f.NextDWORD());
  EXPECT_NE(e.x, h.x);
}

TEST(Random, Int64FromTwoDraws) {
  TIERandomGenerator a(5, 6, 7, 8), twin(5, 6, 7, 8);
  const uint64_t v = a.NextINT64();
  const uint64_t first = twin.NextDWORD();
  const uint64_t second = twin.NextDWORD();
  // The first draw fills the low 32 bits and the second the high 32; taking them in the other
  // order would change the result.
  EXPECT_EQ(v, second * 4294967296ull + first);
}

TEST(Random, SeedDerivation) {
  TIERandomGenerator a(0u), b{std::string()};
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.w, b.w);
  TIERandomGenerator c(std::string("\x01", 1));
  // One key byte enters all four state words, shifted by 0, 8, 16 and 24 bits, so the value 1
  // flips bit 0 of x, bit 8 of y, bit 16 of z and bit 24 of w.
  EXPECT_EQ(c.x, b.x ^ 1u);
  EXPECT_EQ(c.y, b.y ^ 0x100u);
  EXPECT_EQ(c.z, b.z ^ 0x10000u);
  EXPECT_EQ(c.w, b.w ^ 0x1000000u);
}

TEST(Random, ELFHash) {
  EXPECT_EQ(IE_ELFHash(u"", 17), 0u);
  // Each step multiplies by 16 and adds the character: 97, then 97 * 16 + 98 = 1650, then 1650 *
  // 16 + 99 = 26499. With table size 101 the remainder is 37.
  EXPECT_EQ(IE_ELFHash(u"abc", 0xFFFFFFFFu), 26499u);
  EXPECT_EQ(IE_ELFHash(u"abc", 101), 37u);
  EXPECT_EQ(IE_ELFHash(u"ABCDEFGHIJKLMNOP", 0xFFFFFFFFu), 109054432u);
  EXPECT_EQ(IE_ELFHash(u"ABCDEFGHIJKLMNOP", 101), 86u);
  // Guarded table sizes.
  EXPECT_EQ(IE_ELFHash(u"abc", 0), 0u);
  EXPECT_EQ(IE_ELFHash(u"abc", 1), 0u);
}

TEST(Random, MurmurHash) {
  EXPECT_EQ(IE_MMHash(u"", 0), 0u);
  EXPECT_EQ(IE_MMHash(u"", 7), 0x82BC6669u);
  EXPECT_EQ(IE_MMHash(u"ab", 0), 0x707B211Du);   // one block, no tail
  EXPECT_EQ(IE_MMHash(u"abc", 0), 0x1D57A586u);  // one block and a one-character tail
  EXPECT_EQ(IE_MMHash(u"abc", 1234), 0x62918562u);
  EXPECT_EQ(IE_MMHash(u"Hello, World", 42), 0x25EB7DD9u);
  EXPECT_NE(IE_MMHash(u"abc", 0), IE_MMHash(u"abd", 0));
}

TEST(Random, FPUGuardIsAScope) {
  double before = 1.0 / 3.0;
  {
    TIE8087ExceptionsDisabler guard;
    // Volatile keeps the compiler from working out the division in advance, so it really runs
    // while the guard is active.
    volatile double z = 0.0;
    EXPECT_TRUE(std::isinf(1.0 / z));
  }
  EXPECT_EQ(before, 1.0 / 3.0);
#if defined(__x86_64__)
  EXPECT_TRUE(IEMMXSupported());
#endif
}
