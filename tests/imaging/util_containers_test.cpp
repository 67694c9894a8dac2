/*
 * Exercises the growable containers, the index-based sort and the digest stream through their
 * public calls. Much of what is checked is bookkeeping that callers can observe: capacities after
 * growth and shrinking, what an out-of-range index does, and the exact text of exceptions. Sorted
 * results are compared with std::sort on a copy of the same keys, and digests with known values.
 * The order of calls matters inside each test, because most expectations depend on the state left
 * by the calls before them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "imaging/util/iecontainers.h"
#include "imaging/util/iepixfmt.h"

namespace {
// Sorting and listing go by a, while b tells records with equal a apart.
struct Rec {
  int32_t a;
  int32_t b;
};
std::vector<int32_t> Keys(const TIEList& l) {
  std::vector<int32_t> out;
  for (int i = 0; i < l.Count(); ++i) out.push_back(static_cast<Rec*>(l.BaseGetItem(i))->a);
  return out;
}
}  // namespace

TEST(Containers, ListGrowth) {
  TIERecordList l(sizeof(Rec));
  EXPECT_EQ(l.Count(), 0);
  l.SetCount(1);
  EXPECT_EQ(l.Capacity(), 1);
  l.SetCount(3);
  // The expected capacities fit the larger of the wanted count and twice the old capacity: 1 to 3
  // gives 3, since twice 1 is too small, and 3 to 4 gives 6.
  EXPECT_EQ(l.Capacity(), 3);
  l.SetCount(4);
  EXPECT_EQ(l.Capacity(), 6);
  l.SetCount(2);  // shrinking keeps the block
  EXPECT_EQ(l.Capacity(), 6);
  EXPECT_TRUE(l.fChanged.Contains(ielItems));
  // Unlike a smaller count, clearing gives up the block, and it also empties the set of recorded
  // changes.
  l.Clear();
  EXPECT_EQ(l.Capacity(), 0);
  EXPECT_TRUE(l.fChanged.Empty());
}

TEST(Containers, ListEditing) {
  TIERecordList l(sizeof(Rec));
  for (int i = 0; i < 3; ++i) {
    Rec r{i, i * 10};
    EXPECT_EQ(l.Add(&r), i);
  }
  Rec x{7, 70};
  l.Insert(3, &x);  // index = count appends
  EXPECT_EQ(Keys(l), (std::vector<int32_t>{0, 1, 2, 7}));
  Rec y{9, 90};
  l.Insert(1, &y);
  EXPECT_EQ(Keys(l), (std::vector<int32_t>{0, 9, 1, 2, 7}));
  // Insertion leaves no spare room, and the deletion below brings the capacity down to 4 with the
  // count.
  EXPECT_EQ(l.Capacity(), 5);
  // Both indexes are just outside 0 to 4 and are ignored without an exception.
  l.Delete(-1);
  l.Delete(5);
  EXPECT_EQ(l.Count(), 5);
  l.Delete(0);
  EXPECT_EQ(Keys(l), (std::vector<int32_t>{9, 1, 2, 7}));
  EXPECT_EQ(l.Capacity(), 4);
  // The search compares contents, not addresses: x is a local variable and the list finds its own
  // equal record.
  EXPECT_EQ(l.IndexOf(&x), 3);
  // It differs from the record at index 0 only in b, so -1 shows that the whole record is
  // compared.
  Rec z{9, 91};
  EXPECT_EQ(l.IndexOf(&z), -1);
  l.SetItem(1, &z);
  EXPECT_EQ(l.IndexOf(&z), 1);
  l.SetItem(10, &z);  // ignored
  EXPECT_EQ(l.GetItem(10), nullptr);

  TIERecordList c(4);
  // The target was made for 4-byte items and takes over the record size of its source together
  // with the items.
  c.Assign(&l);
  EXPECT_EQ(c.ItemSize(), static_cast<int32_t>(sizeof(Rec)));
  EXPECT_EQ(Keys(c), Keys(l));
  EXPECT_EQ(c.Capacity(), 4);
  // A null source leaves the list as it was.
  c.Assign(nullptr);
  EXPECT_EQ(c.Count(), 4);
}

TEST(Containers, ExchangeOutOfBounds) {
  TIERecordList l(sizeof(Rec));
  l.SetCount(3);
  try {
    l.ExchangeItems(0, 5);
    // Reached only if the call did not throw. The message must name the offending index, whichever
    // argument it was.
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (5)");
  }
  try {
    l.ExchangeItems(-2, 1);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (-2)");
  }
}

TEST(Containers, ListSortAndCallbacks) {
  std::mt19937 gen(3);
  TIERecordList l(sizeof(Rec));
  std::vector<int32_t> ref;
  for (int i = 0; i < 200; ++i) {
    // 200 records share at most 50 keys, so the sort meets many equal ones. Their relative order
    // is not checked, as only a is compared.
    Rec r{static_cast<int32_t>(gen() % 50), i};
    l.Add(&r);
    ref.push_back(r.a);
  }
  // The keys lie between 0 and 49, so the difference cannot overflow.
  l.Sort([](const void* a, const void* b) { return static_cast<const Rec*>(a)->a - static_cast<const Rec*>(b)->a; });
  std::sort(ref.begin(), ref.end());
  EXPECT_EQ(Keys(l), ref);

  int got = 0;
  // The callback adds 100 for a non-null sender, so 105 = 5 + 100 shows that both the sender and
  // the value pointer arrive.
  TIERecordList cb(4, [&](TObject* s, void* v) { got = *static_cast<int*>(v) + (s ? 100 : 0); });
  int v = 5;
  cb.DoGetCurrentValue(&v);
  EXPECT_EQ(got, 105);
  cb.DoSetCurrentValue(&v);  // unset: nothing
}

TEST(Containers, IndexQuickSort) {
  for (int n : {0, 1, 2, 3, 17, 500}) {
    std::mt19937 gen(n);
    std::vector<int> v(n);
    for (int& x : v) x = static_cast<int>(gen() % 20);
    std::vector<int> ref = v;
    std::sort(ref.begin(), ref.end());
    // The sort sees only indexes and reaches the data through the two callbacks, so it must cope
    // with 0 and 1 items without calling them out of range.
    IEQuickSort(n, [&](int i, int j) { return v[i] - v[j]; }, [&](int i, int j) { std::swap(v[i], v[j]); });
    EXPECT_EQ(v, ref) << n;
  }
}

TEST(Containers, IntegerMap) {
  TIEIntegerMap m(262144);
  // The expected values fit a remainder by the number of chains less one: 262143 mod 262143 = 0.
  // The two keys share chain 0, and both must still be stored.
  EXPECT_EQ(m.HashFunc(0), m.HashFunc(262143));
  EXPECT_EQ(m.HashFunc(262143), 0);
  EXPECT_TRUE(m.Insert(0));
  EXPECT_TRUE(m.Insert(262143));
  EXPECT_FALSE(m.Insert(0));
  EXPECT_EQ(m.KeysCount(), 2);
  // A line gives a chain and its number of keys, and empty chains are left out.
  EXPECT_EQ(m.DumpStats(), "0 => 2\r\n");
  EXPECT_TRUE(m.Insert(5));
  EXPECT_EQ(m.DumpStats(), "0 => 2\r\n5 => 1\r\n");
  std::vector<int> seen;
  for (bool ok = m.IterateBegin(); ok; ok = m.IterateNext()) seen.push_back(m.IterateGetKey());
  // Sorted first, so that the test does not depend on the order of iteration.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 5, 262143}));
  EXPECT_FALSE(m.IterateNext());
  m.Clear();
  EXPECT_EQ(m.KeysCount(), 0);
  EXPECT_FALSE(m.IterateBegin());
  EXPECT_FALSE(m.KeyExists(5));

  // Guarded: negative keys and one-chain maps stay inside the chains.
  TIEIntegerMap one(1);
  EXPECT_EQ(one.HashFunc(12345), 0);
  EXPECT_TRUE(one.Insert(-7));
  EXPECT_TRUE(one.KeyExists(-7));
  TIEIntegerMap small(8);
  int h = small.HashFunc(-1);
  EXPECT_GE(h, 0);
  // With 8 chains the hash stays in 0 to 6, for a negative key as well.
  EXPECT_LT(h, 7);
  EXPECT_TRUE(small.Insert(-1));
  EXPECT_TRUE(small.KeyExists(-1));
  TIEIntegerMap zero(0);
  EXPECT_TRUE(zero.Insert(3));
}

TEST(Containers, RGBMap) {
  TIERGBMap m(262144);
  TRGB c = CreateRGB(10, 20, 30);
  EXPECT_TRUE(m.Insert(c, 4));
  // False means that the key was already there, but the value is still replaced: 9 is read back
  // below, not 4.
  EXPECT_FALSE(m.Insert(c, 9));
  ASSERT_TRUE(m.IterateBegin());
  EXPECT_EQ(m.IterateGetValue(), 9);
  EXPECT_EQ(m.IterateGetKey(), c);
  EXPECT_TRUE(m.KeyExists(c));
  EXPECT_FALSE(m.KeyExists(CreateRGB(10, 20, 31)));
  // The colour is stored under the integer 10 * 65536 + 20 * 256 + 30 = 660510. The call names the
  // base class to look it up by that integer.
  EXPECT_TRUE(m.TIEIntegerMap::KeyExists(10 * 65536 + 20 * 256 + 30));
}

TEST(Containers, ByteArray) {
  // The argument is the spare room kept behind the data, so the reserved size is the size plus 16:
  // 20 gives 36, 5 gives 21.
  TIEByteArray a(16);
  EXPECT_EQ(a.RSize(), 16);
  a.SetSize(20);
  EXPECT_EQ(a.RSize(), 36);
  a.SetSize(5);
  EXPECT_EQ(a.RSize(), 21);
  a.SetSize(5);
  EXPECT_EQ(a.RSize(), 21);
  a.SetSize(4);
  EXPECT_EQ(a.RSize(), 20);
  a.Clear();
  // 40 bytes exceed the spare 16 more than once, so earlier bytes must survive several growths.
  for (int i = 0; i < 40; ++i) a.AddByte(static_cast<uint8_t>(i));
  EXPECT_EQ(a.Size(), 40);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(a.Data()[i], i);
  TMemoryStream s;
  const char text[] = "hello";
  s.Write(text, 5);
  // Reading starts at the current position, which leaves "ello", 4 of the 100 bytes asked for.
  s.SetPosition(1);
  EXPECT_EQ(a.AppendFromStream(s, 100), 4);  // only what the stream holds
  EXPECT_EQ(a.Size(), 44);
  EXPECT_EQ(a.Data()[40], 'e');
  EXPECT_EQ(a.AppendFromStream(s, 10), 0);
  EXPECT_EQ(a.Size(), 44);
}

TEST(Containers, Digests) {
  struct {
    TIEHashAlgorithm alg;
    const char* in;
    const char* hex;
  } cases[] = {
      {iehaMD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {iehaMD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {iehaMD5, "The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {iehaSHA, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {iehaSHA, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {iehaMD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {iehaMD4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {iehaMD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {iehaMD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
      {iehaMD2, "", "8350e5a3e24c153df2275c9f80692773"},
      {iehaMD2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {iehaMD2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {iehaMD2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
  };
  for (auto& c : cases) {
    for (bool buffered : {false, true}) {
      TIEHashStream h(c.alg, buffered);
      std::string in = c.in;
      // Written in uneven pieces to cross block borders.
      for (size_t i = 0; i < in.size(); i += 3) h.Write(in.data() + i, std::min<size_t>(3, in.size() - i));
      EXPECT_EQ(h.GetHash(), c.hex) << c.in << " " << c.alg;
    }
    // The digest computed in a single call must agree with the one written in pieces.
    EXPECT_EQ(IEDigestHex(c.alg, c.in, std::strlen(c.in)), c.hex);
  }
  // 1000 bytes are 15 full blocks of 64 and a rest of 40, so the state has to carry over between
  // blocks.
  std::string big(1000, 'a');
  EXPECT_EQ(IEDigestHex(iehaMD5, big.data(), big.size()), "cabe45dcc9ae5b66ba86600cca6b8ba8");
  EXPECT_EQ(IEDigestHex(iehaSHA, big.data(), big.size()), "291e9a6c66994949b57ba5e650361e98fc36b1ba");
}

TEST(Containers, HashStreamBuffering) {
  TIEHashStream u(iehaMD5, false);
  char buf[4];
  try {
    u.Read(buf, 4);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Read error. Hash stream not Buffered, please create Buffered stream.");
  }
  try {
    u.Seek(0, soBeginning);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Seek error. Hash stream not Buffered, please create Buffered stream.");
  }
  TMemoryStream m;
  try {
    u.SaveToStream(m);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "SaveToStream error. Hash stream not Buffered, please create Buffered stream.");
  }
  try {
    u.LoadFromStream(m);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "LoadFromStream error. Hash stream not Buffered, please create Buffered stream.");
  }
  // The refused calls above have added nothing, so this is the digest of empty input, and asking
  // twice gives the same text.
  EXPECT_EQ(u.GetHash(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(u.GetHash(), "d41d8cd98f00b204e9800998ecf8427e");
  // Once the digest has been taken, further data is refused.
  EXPECT_THROW(u.Write("x", 1), EIEException);

  TIEHashStream b(iehaMD5, true);
  b.Write("abc", 3);
  b.SetPosition(0);
  EXPECT_EQ(b.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  TMemoryStream out;
  b.SaveToStream(out);
  EXPECT_EQ(out.Size(), 3);
  // Rewinding, reading and saving must not disturb the digest of what was written.
  EXPECT_EQ(b.GetHash(), "900150983cd24fb0d6963f7d28e17f72");
  TMemoryStream in;
  in.Write("The quick brown fox jumps over the lazy dog", 43);
  in.SetPosition(0);
  // Loading replaces the earlier content and starts a new digest, even though one was already
  // taken: the result covers the 43 loaded bytes without "abc".
  b.LoadFromStream(in);
  EXPECT_EQ(b.GetHash(), "9e107d9d372bb6826bd81d3542a419d6");
}
