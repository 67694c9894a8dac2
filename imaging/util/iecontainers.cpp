/*
 * Implements a growable list of fixed-size raw items, an integer-keyed hash map with an RGB front
 * end, a growable byte array, an index-based quick sort, and MD2, MD4, MD5 and SHA-1 digests
 * behind a stream. The containers own their storage and move it when it is resized, so pointers
 * into a list or byte array last only until the next reallocation. Digest classes share one
 * interface: data goes in through Update in pieces, and Final pads, runs the last blocks and
 * returns the bytes. The hash stream either feeds a digest as data is written, or keeps the data
 * in memory and digests it on request.
 */
#include "imaging/util/iecontainers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/util/iepixfmt.h"

// ---- TIEList ----

TIEList::TIEList(int32_t ItemSize) : fItemSize(ItemSize < 0 ? 0 : ItemSize) {}

// Changes the number of items, reallocating only when n exceeds the capacity; shrinking keeps the
// block. Items gained by growing are not initialised, so the caller must fill them, as AddItem
// does. A negative n is ignored.
void TIEList::SetCount(int32_t n) {
  if (n < 0) return;
  if (n > fCapacity) {
    // Capacity at least doubles so that repeated AddItem calls don't copy the list each time. From
    // capacity 4, asking for 5 gives 8, while asking for 20 gives 20. The 64-bit product can't
    // overflow before it is capped at INT32_MAX.
    const int64_t doubled = static_cast<int64_t>(fCapacity) * 2;
    const int32_t newCap = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(doubled, n), INT32_MAX));
    // The extra byte keeps the allocation non-empty even when the item size is 0.
    std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(newCap) * fItemSize + 1]);
    const int32_t keep = std::min(fCount, n);
    if (keep > 0) std::memcpy(block.get(), fData.get(), static_cast<size_t>(keep) * fItemSize);
    fData = std::move(block);
    fCapacity = newCap;
  }
  fCount = n;
  fChanged.Include(ielItems);
}

// Returns the index of the new item. The change flag is set by SetCount, so it isn't repeated
// here.
int32_t TIEList::AddItem(const void* Item) {
  SetCount(fCount + 1);
  std::memcpy(ItemPtr(fCount - 1), Item, fItemSize);
  return fCount - 1;
}

// An Index at or past the end appends instead, and a negative one is ignored. Otherwise the list
// is rebuilt in a block sized for exactly one more item, so spare capacity is dropped.
void TIEList::InsertItem(int32_t Index, const void* Item) {
  if (Index < 0) return;
  if (Index >= fCount) {
    AddItem(Item);
    return;
  }
  const size_t sz = fItemSize;
  std::unique_ptr<uint8_t[]> block(new uint8_t[(static_cast<size_t>(fCount) + 1) * sz + 1]);
  std::memcpy(block.get(), fData.get(), Index * sz);
  std::memcpy(block.get() + Index * sz, Item, sz);
  // Shifts the tail up one slot. With 3 items and Index 1, item 0 stays, the new item takes slot
  // 1, and old items 1 and 2 land in slots 2 and 3. The old block must live until this copy is
  // done.
  std::memcpy(block.get() + (Index + 1) * sz, ItemPtr(Index), (fCount - Index) * sz);
  fData = std::move(block);
  ++fCount;
  fCapacity = fCount;
  fChanged.Include(ielItems);
}

// Rebuilds the list without the item, leaving capacity equal to count, so the next AddItem has to
// reallocate. An index out of range is ignored.
void TIEList::Delete(int32_t Index) {
  if (Index < 0 || Index >= fCount) return;
  const size_t sz = fItemSize;
  std::unique_ptr<uint8_t[]> block(new uint8_t[(static_cast<size_t>(fCount) - 1) * sz + 1]);
  std::memcpy(block.get(), fData.get(), Index * sz);
  // For the last item the length works out to 0, so nothing is copied after the gap.
  std::memcpy(block.get() + Index * sz, ItemPtr(Index + 1), (fCount - Index - 1) * sz);
  fData = std::move(block);
  --fCount;
  fCapacity = fCount;
  fChanged.Include(ielItems);
}

// Also drops the pending change flags, unlike SetCount(0), which keeps the block and marks the
// items as changed. The item size stays as it was.
void TIEList::Clear() {
  fData.reset();
  fCapacity = 0;
  fCount = 0;
  fChanged = TIEListChanges();
}

// Takes over the source's item size and change flags along with its bytes, so this list's former
// item size is lost. The current-value handlers are not copied. A null source or the list itself
// leaves everything untouched.
void TIEList::Assign(const TIEList* Source) {
  if (!Source || Source == this) return;
  const size_t bytes = static_cast<size_t>(Source->fCount) * Source->fItemSize;
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes + 1]);
  if (bytes) std::memcpy(block.get(), Source->fData.get(), bytes);
  fData = std::move(block);
  fCount = Source->fCount;
  fItemSize = Source->fItemSize;
  fChanged = Source->fChanged;
  fCapacity = fCount;
}

// Compares raw bytes, so padding inside a record counts too. With duplicates the lowest index is
// returned, and -1 means no match.
int32_t TIEList::IndexOfItem(const void* Item) const {
  for (int32_t i = 0; i < fCount; ++i)
    if (std::memcmp(ItemPtr(i), Item, fItemSize) == 0) return i;
  return -1;
}

// Returns a pointer into the list's own block, or null for a bad index. Adding, inserting,
// deleting or clearing can free that block, so the pointer must not be kept across such calls.
void* TIEList::BaseGetItem(int32_t Index) const {
  if (Index < 0 || Index >= fCount) return nullptr;
  return ItemPtr(Index);
}

void TIEList::BaseSetItem(int32_t Index, const void* Item) {
  if (Index < 0 || Index >= fCount) return;
  std::memcpy(ItemPtr(Index), Item, fItemSize);
  fChanged.Include(ielItems);
}

// Swaps two items byte by byte in place, without a temporary item. Unlike the Base accessors, it
// throws on a bad index rather than ignoring it.
void TIEList::ExchangeItems(int32_t i, int32_t j) {
  if (i < 0 || i >= fCount) throw EIEException("List index out of bounds (" + IntToStr(i) + ")");
  if (j < 0 || j >= fCount) throw EIEException("List index out of bounds (" + IntToStr(j) + ")");
  if (i == j) return;
  uint8_t* a = ItemPtr(i);
  uint8_t* b = ItemPtr(j);
  for (int32_t k = 0; k < fItemSize; ++k) std::swap(a[k], b[k]);
}

// In-place quick sort that partitions around a middle value, recurses into the left part and loops
// over the right. Compare returns negative, zero or positive and must be a consistent order,
// because the inner scans have no bounds check and rely on it to stop. Equal items may change
// their relative order.
void TIEList::Sort(const std::function<int(const void*, const void*)>& Compare) {
  if (fCount <= 1) return;
  // One pivot buffer serves all recursion levels: a nested call overwrites it, but each pass
  // copies a fresh pivot before comparing.
  std::vector<uint8_t> pivot(fItemSize + 1);
  std::function<void(int32_t, int32_t)> sortRange = [&](int32_t L, int32_t R) {
    int32_t I;
    do {
      I = L;
      int32_t J = R;
      // The pivot value stays fixed for the whole pass.
      std::memcpy(pivot.data(), ItemPtr(static_cast<int32_t>((static_cast<int64_t>(L) + R) / 2)), fItemSize);
      do {
        while (Compare(ItemPtr(I), pivot.data()) < 0) ++I;
        while (Compare(ItemPtr(J), pivot.data()) > 0) --J;
        // Tracing 3, 1, 2: the pivot is 1, so slots 0 and 1 swap to give 1, 3, 2, with I = 1 and J
        // = 0. The left part is then done, and the next pass over slots 1 to 2 swaps 3 and 2.
        if (I <= J) {
          if (I != J) ExchangeItems(I, J);
          ++I;
          --J;
        }
      } while (I <= J);
      if (L < J) sortRange(L, J);
      // The right part is handled by the loop instead of a second recursive call, which saves
      // stack.
      L = I;
    } while (I < R);
  };
  sortRange(0, fCount - 1);
}

// Without a handler, Value is left exactly as the caller passed it.
void TIEList::DoGetCurrentValue(void* Value) {
  if (fOnGetCurrentValue) fOnGetCurrentValue(this, Value);
}

void TIEList::DoSetCurrentValue(void* Value) {
  if (fOnSetCurrentValue) fOnSetCurrentValue(this, Value);
}

TIERecordList::TIERecordList(int32_t RecordSize, TIEListCurrentValueEvent GetCurrentValue,
                             TIEListCurrentValueEvent SetCurrentValue)
    : TIEList(RecordSize) {
  Clear();
  fOnGetCurrentValue = std::move(GetCurrentValue);
  fOnSetCurrentValue = std::move(SetCurrentValue);
}

// ---- TIEIntegerMap ----

TIEIntegerMap::TIEIntegerMap(int32_t BucketsCount) : fBucketsCount(BucketsCount < 1 ? 1 : BucketsCount) {
  fItems.reset(new TIEIntegerMapItem*[fBucketsCount]());
}

TIEIntegerMap::~TIEIntegerMap() { Clear(); }

// The unsigned cast keeps negative keys from giving a negative index: with 11 buckets, key -1
// becomes 4294967295 and lands in bucket 5. A single bucket is handled first because the divisor
// would be 0.
int32_t TIEIntegerMap::HashFunc(int32_t Key) const {
  if (fBucketsCount <= 1) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(Key) % static_cast<uint32_t>(fBucketsCount - 1));
}

// Finds or creates the entry for Key; Item is set either way, and the result tells whether it is
// new. An existing entry keeps its value, a new one starts at 0. The map owns the entry, so Item
// is valid only until Clear or destruction.
bool TIEIntegerMap::Insert(int32_t Key, TIEIntegerMapItem*& Item) {
  const int32_t h = HashFunc(Key);
  for (TIEIntegerMapItem* p = fItems[h]; p; p = p->nextitem) {
    if (p->key == Key) {
      Item = p;
      return false;
    }
  }
  TIEIntegerMapItem* n = new TIEIntegerMapItem;
  n->key = Key;
  n->value = 0;
  // New entries go to the front of the bucket's chain, so no walk to its tail is needed.
  n->nextitem = fItems[h];
  fItems[h] = n;
  ++fKeysCount;
  Item = n;
  return true;
}

bool TIEIntegerMap::Insert(int32_t Key) {
  TIEIntegerMapItem* item;
  return Insert(Key, item);
}

bool TIEIntegerMap::KeyExists(int32_t Key) const {
  for (TIEIntegerMapItem* p = fItems[HashFunc(Key)]; p; p = p->nextitem)
    if (p->key == Key) return true;
  return false;
}

// Starting at -1 makes the scan in IterateNext begin with bucket 0. False means the map is empty.
bool TIEIntegerMap::IterateBegin() {
  fIterateIndex = -1;
  fIterateItem = nullptr;
  return IterateNext();
}

// Follows the current chain to its end before looking for the next non-empty bucket. Entries
// therefore come in bucket order, not in key or insertion order.
bool TIEIntegerMap::IterateNext() {
  if (fIterateItem && fIterateItem->nextitem) {
    fIterateItem = fIterateItem->nextitem;
    return true;
  }
  for (int32_t i = fIterateIndex + 1; i < fBucketsCount; ++i) {
    if (fItems[i]) {
      fIterateIndex = i;
      fIterateItem = fItems[i];
      return true;
    }
  }
  // Parking the index past the last bucket makes further calls keep returning false until
  // IterateBegin.
  fIterateIndex = fBucketsCount;
  fIterateItem = nullptr;
  return false;
}

// Frees the entries but keeps the bucket array, so the map can be filled again. The iterator is
// reset because it may point at a deleted entry.
void TIEIntegerMap::Clear() {
  for (int32_t i = 0; i < fBucketsCount; ++i) {
    TIEIntegerMapItem* p = fItems[i];
    while (p) {
      // The link must be read before the entry that holds it is deleted.
      TIEIntegerMapItem* next = p->nextitem;
      delete p;
      p = next;
    }
    fItems[i] = nullptr;
  }
  fKeysCount = 0;
  fIterateIndex = -1;
  fIterateItem = nullptr;
}

// Lists the chain length of each non-empty bucket, which shows how evenly the keys spread. Bucket
// 4 with three entries gives "4 => 3".
std::string TIEIntegerMap::DumpStats() const {
  std::string out;
  char line[64];
  for (int32_t i = 0; i < fBucketsCount; ++i) {
    int32_t n = 0;
    for (TIEIntegerMapItem* p = fItems[i]; p; p = p->nextitem) ++n;
    if (n > 0) {
      std::snprintf(line, sizeof line, "%d => %d\r\n", i, n);
      out += line;
    }
  }
  return out;
}

bool TIERGBMap::Insert(const TRGB& Color) { return TIEIntegerMap::Insert(static_cast<int32_t>(IERGBToKey(Color))); }

// Stores Value even when the colour is already present, so the last value wins; the result still
// reports whether the colour was new.
bool TIERGBMap::Insert(const TRGB& Color, int32_t Value) {
  TIEIntegerMapItem* item;
  const bool added = TIEIntegerMap::Insert(static_cast<int32_t>(IERGBToKey(Color)), item);
  item->value = Value;
  return added;
}

bool TIERGBMap::KeyExists(const TRGB& Color) const {
  return TIEIntegerMap::KeyExists(static_cast<int32_t>(IERGBToKey(Color)));
}

// Unpacks the key from its lowest byte upward, so 0x030201 gives {1, 2, 3}. The order has to
// mirror the packing in IERGBToKey. Call it only while the iteration stands on an entry.
TRGB TIERGBMap::IterateGetKey() const {
  const uint32_t k = static_cast<uint32_t>(TIEIntegerMap::IterateGetKey());
  return TRGB{static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 16)};
}

// ---- TIEByteArray ----

TIEByteArray::TIEByteArray(int32_t BlockSize) : fBlockSize(BlockSize < 1 ? 1 : BlockSize) {
  Reserve(fBlockSize, 0);
}

// Moves the array to a block of exactly n bytes, carrying over the first keep bytes. The caller
// must ensure that keep exceeds neither n nor the old block; fSize is left for the caller to
// update.
void TIEByteArray::Reserve(int32_t n, int32_t keep) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(n)]);
  if (keep > 0) std::memcpy(block.get(), fData.get(), static_cast<size_t>(keep));
  fData = std::move(block);
  fRSize = n;
}

// Each reallocation leaves one block size of slack, and the block shrinks only when more than that
// is spare, so small changes back and forth don't reallocate. With a block size of 100, growing
// from 100 to 101 reserves 201 bytes, and only a size below 101 then shrinks it. Added bytes are
// not initialised.
void TIEByteArray::SetSize(int32_t n) {
  if (n < 0) n = 0;
  const int64_t want = static_cast<int64_t>(n) + fBlockSize;
  if (want > INT32_MAX) throw EIEException("Out of memory");
  if (n > fRSize)
    Reserve(static_cast<int32_t>(want), fSize);
  else if (n < fRSize - fBlockSize)
    Reserve(static_cast<int32_t>(want), std::min(n, fSize));
  fSize = n;
}

void TIEByteArray::AddByte(uint8_t b) {
  SetSize(fSize + 1);
  fData[fSize - 1] = b;
}

void TIEByteArray::Clear() {
  fData.reset();
  fSize = 0;
  Reserve(fBlockSize, 0);
}

int32_t TIEByteArray::AppendFromStream(TStream& Stream, int32_t Count) {
  if (Count <= 0) return 0;
  // Never reserve more than the stream can still deliver.
  const int64_t left = Stream.Remaining();
  if (left < Count) Count = static_cast<int32_t>(std::max<int64_t>(left, 0));
  const int32_t old = fSize;
  SetSize(old + Count);
  const int64_t got = Count > 0 ? Stream.Read(fData.get() + old, Count) : 0;
  // A read may deliver less than asked for, so the size is cut back to the bytes that really
  // arrived.
  SetSize(old + static_cast<int32_t>(got));
  return static_cast<int32_t>(got);
}

// ---- quick sort by index ----

void QuickSort1(int32_t Left, int32_t Right, const std::function<int(int32_t, int32_t)>& Compare,
                const std::function<void(int32_t, int32_t)>& Swap) {
  int32_t I;
  do {
    I = Left;
    int32_t J = Right;
    int32_t P = Left + (Right - Left) / 2;
    do {
      while (Compare(I, P) < 0) ++I;
      while (Compare(J, P) > 0) --J;
      if (I <= J) {
        if (I != J) {
          Swap(I, J);
          // Follow the pivot item to where it moved.
          if (P == I)
            P = J;
          else if (P == J)
            P = I;
        }
        ++I;
        --J;
      }
    } while (I <= J);
    if (Left < J) QuickSort1(Left, J, Compare, Swap);
    Left = I;
  } while (I < Right);
}

void IEQuickSort(int32_t Count, const std::function<int(int32_t, int32_t)>& Compare,
                 const std::function<void(int32_t, int32_t)>& Swap) {
  if (Count > 1) QuickSort1(0, Count - 1, Compare, Swap);
}

// ---- digests ----

class TIEDigest {
 public:
  virtual ~TIEDigest() = default;
  virtual void Update(const uint8_t* p, size_t n) = 0;
  virtual std::vector<uint8_t> Final() = 0;
};

namespace {

// n must lie between 1 and 31: with 0, the right shift would be by 32 bits, which is undefined for
// a 32-bit value.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Shared block buffering of the Merkle-Damgard digests (64-byte blocks, 64-bit length).
class TBlockDigest : public TIEDigest {
 public:
  // Collects input until 64 bytes are there and then runs Block, so the digest doesn't depend on
  // how the data was split. A partial block waits in fBuf for the next call or for Pad.
  void Update(const uint8_t* p, size_t n) override {
    fLength += n;
    while (n > 0) {
      const size_t take = std::min(n, static_cast<size_t>(64 - fFill));
      std::memcpy(fBuf + fFill, p, take);
      fFill += static_cast<int>(take);
      p += take;
      n -= take;
      if (fFill == 64) {
        Block(fBuf);
        fFill = 0;
      }
    }
  }

 protected:
  void Pad(bool BigEndianLength) {
    // Must be taken before the padding goes in, because Update adds the padding bytes to fLength
    // as well.
    const uint64_t bits = fLength * 8;
    uint8_t pad[72] = {0x80};
    // Padding stops 8 bytes short of a block end, leaving room for the length. With 3 bytes
    // buffered it is 53 bytes long, and 3 + 53 + 8 = 64. With 60 buffered the length no longer
    // fits, so 60 bytes fill this block and 56 of the next.
    const size_t padLen = (fFill < 56) ? (56 - fFill) : (120 - fFill);
    Update(pad, padLen);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(BigEndianLength ? bits >> (56 - 8 * i) : bits >> (8 * i));
    Update(len, 8);
  }
  virtual void Block(const uint8_t* b) = 0;
  uint8_t fBuf[64] = {};
  int fFill = 0;
  uint64_t fLength = 0;
};

// MD4 and MD5 share their state, padding and little-endian output.
class TMDDigest : public TBlockDigest {
 public:
  std::vector<uint8_t> Final() override {
    Pad(false);
    std::vector<uint8_t> out(16);
    // Writes each word with its lowest byte first, so 0x67452301 comes out as 01 23 45 67.
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) out[i * 4 + k] = static_cast<uint8_t>(h[i] >> (8 * k));
    return out;
  }

 protected:
  // Adds the result of a block to the state from before it, which chains the blocks together.
  void AddState(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
};

class TMD5 : public TMDDigest {
 protected:
  void Block(const uint8_t* b) override {
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t M[16];
    // Words are read lowest byte first. The top byte is cast before shifting because 0x80 or more
    // shifted by 24 would not fit a signed int.
    for (int i = 0; i < 16; ++i)
      M[i] = b[i * 4] | (b[i * 4 + 1] << 8) | (b[i * 4 + 2] << 16) | (static_cast<uint32_t>(b[i * 4 + 3]) << 24);
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3];
    // Each group of 16 steps has its own mixing function and visits the 16 message words in its
    // own order. The index g starts at 0, 1, 5 and 0 in the four groups; step 17, for example,
    // uses (5 * 17 + 1) % 16 = 6.
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (bb & c) | (~bb & d);
        g = i;
      } else if (i < 32) {
        f = (d & bb) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = bb ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (bb | ~d);
        g = (7 * i) % 16;
      }
      // The old d has to be saved first, since the shift below overwrites it before it becomes the
      // new a.
      const uint32_t t = d;
      d = c;
      c = bb;
      bb = bb + Rol(a + f + K[i] + M[g], S[i]);
      a = t;
    }
    AddState(a, bb, c, d);
  }
};

class TMD4 : public TMDDigest {
 protected:
  void Block(const uint8_t* b) override {
    uint32_t X[16];
    for (int i = 0; i < 16; ++i)
      X[i] = b[i * 4] | (b[i * 4 + 1] << 8) | (b[i * 4 + 2] << 16) | (static_cast<uint32_t>(b[i * 4 + 3]) << 24);
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3];
    auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
    static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
    static const int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static const int o1[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    uint32_t* v[4] = {&a, &bb, &c, &d};
    // Each round rotates the roles of the four words one step per operation.
    auto round = [&](auto Fn, const int* Order, uint32_t K, const int* R) {
      for (int i = 0; i < 16; ++i) {
        // The words are rotated by index instead of being moved. At i = 0 the target is a, with b,
        // c and d as inputs; at i = 1 it is d, with a, b and c. After 16 steps the roles are back
        // where they began.
        uint32_t& A = *v[(16 - i) % 4];
        const uint32_t B = *v[(17 - i) % 4], C = *v[(18 - i) % 4], D = *v[(19 - i) % 4];
        A = Rol(A + Fn(B, C, D) + X[Order[i]] + K, R[i % 4]);
      }
    };
    round(F, o1, 0, r1);
    round(G, o2, 0x5A827999u, r2);
    round(H, o3, 0x6ED9EBA1u, r3);
    AddState(a, bb, c, d);
  }
};

class TSHA1 : public TBlockDigest {
 public:
  // Unlike the MD4 and MD5 digests, both the length in the padding and the output words have their
  // highest byte first.
  std::vector<uint8_t> Final() override {
    Pad(true);
    std::vector<uint8_t> out(20);
    for (int i = 0; i < 5; ++i)
      for (int k = 0; k < 4; ++k) out[i * 4 + k] = static_cast<uint8_t>(h[i] >> (24 - 8 * k));
    return out;
  }

 protected:
  void Block(const uint8_t* b) override {
    uint32_t W[80];
    for (int i = 0; i < 16; ++i)
      W[i] = (static_cast<uint32_t>(b[i * 4]) << 24) | (b[i * 4 + 1] << 16) | (b[i * 4 + 2] << 8) | b[i * 4 + 3];
    // Stretches the 16 message words to 80, each derived from earlier ones, so the loop must run
    // upward.
    for (int i = 16; i < 80; ++i) W[i] = Rol(W[i - 3] ^ W[i - 8] ^ W[i - 14] ^ W[i - 16], 1);
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (bb & c) | (~bb & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = bb ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (bb & c) | (bb & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = bb ^ c ^ d;
        k = 0xCA62C1D6;
      }
      // Computed from all five old words before any of them is shifted along.
      const uint32_t t = Rol(a, 5) + f + e + k + W[i];
      e = d;
      d = c;
      c = Rol(bb, 30);
      bb = a;
      a = t;
    }
    h[0] += a;
    h[1] += bb;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
};

class TMD2 : public TIEDigest {
 public:
  void Update(const uint8_t* p, size_t n) override {
    while (n > 0) {
      const size_t take = std::min(n, static_cast<size_t>(16 - fFill));
      std::memcpy(fBuf + fFill, p, take);
      fFill += static_cast<int>(take);
      p += take;
      n -= take;
      if (fFill == 16) {
        Block(fBuf);
        fFill = 0;
      }
    }
  }
  std::vector<uint8_t> Final() override {
    uint8_t pad[16];
    // Padding is always added, 1 to 16 bytes, each holding the padding length. With 5 bytes
    // buffered, 11 bytes of value 11 follow; with none buffered, a whole block of 16s does.
    const int padLen = 16 - fFill;
    std::memset(pad, padLen, sizeof pad);
    Update(pad, padLen);
    uint8_t check[16];
    // The checksum is copied because hashing it as the last block makes Block change fC while it
    // runs. The padding has just completed a block, so these 16 bytes form one of their own.
    std::memcpy(check, fC, 16);
    Update(check, 16);
    return std::vector<uint8_t>(fX, fX + 16);
  }

 private:
  void Block(const uint8_t* b) {
    static const uint8_t S[256] = {
        41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243,
        192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,
        103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142,
        187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
        128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179,
        72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182,
        118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101,
        230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
        85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
        133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250,
        36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
        59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
        49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};
    // Updates the running checksum first. L starts from the last checksum byte of the previous
    // block, which links the blocks.
    uint8_t L = fC[15];
    for (int j = 0; j < 16; ++j) {
      fC[j] ^= S[b[j] ^ L];
      L = fC[j];
    }
    for (int j = 0; j < 16; ++j) {
      fX[16 + j] = b[j];
      fX[32 + j] = static_cast<uint8_t>(fX[16 + j] ^ fX[j]);
    }
    uint8_t t = 0;
    // Mixes the 48-byte buffer in 18 passes. t carries over from byte to byte and from pass to
    // pass, so the order of both loops matters. The first 16 bytes are what the next block and
    // Final use.
    for (int j = 0; j < 18; ++j) {
      for (int k = 0; k < 48; ++k) {
        fX[k] ^= S[t];
        t = fX[k];
      }
      t = static_cast<uint8_t>(t + j);
    }
  }
  uint8_t fBuf[16] = {};
  int fFill = 0;
  uint8_t fC[16] = {};
  uint8_t fX[48] = {};
};

// Gives null for a value outside the four algorithms; IEDigestHex and the TIEHashStream
// constructor turn that into an exception.
std::unique_ptr<TIEDigest> MakeDigest(TIEHashAlgorithm a) {
  switch (a) {
    case iehaMD2: return std::make_unique<TMD2>();
    case iehaMD4: return std::make_unique<TMD4>();
    case iehaMD5: return std::make_unique<TMD5>();
    case iehaSHA: return std::make_unique<TSHA1>();
  }
  return nullptr;
}

// Two lower-case digits per byte, with a leading zero where needed: 10 becomes "0a". A 16-byte
// digest gives 32 characters, SHA-1 gives 40.
std::string ToHex(const std::vector<uint8_t>& d) {
  std::string s;
  char b[4];
  for (uint8_t v : d) {
    std::snprintf(b, sizeof b, "%.2x", v);
    s += b;
  }
  return s;
}

const char* kNotBuffered = " error. Hash stream not Buffered, please create Buffered stream.";

}  // namespace

// Digests a whole memory block in one call. With Size 0, Data is not read, and the result is the
// digest of empty input.
std::string IEDigestHex(TIEHashAlgorithm Algorithm, const void* Data, size_t Size) {
  auto d = MakeDigest(Algorithm);
  if (!d) throw EIEException("Unable to create Crypto Hash");
  d->Update(static_cast<const uint8_t*>(Data), Size);
  return ToHex(d->Final());
}

TIEHashStream::TIEHashStream(TIEHashAlgorithm Algorithm, bool Buffered) : fAlgorithm(Algorithm) {
  // Created for buffered streams as well, where it proves that the algorithm is supported; GetHash
  // relies on this when it makes its own digest without a null check.
  m_CryptHash = MakeDigest(Algorithm);
  if (!m_CryptHash) throw EIEException("Unable to create Crypto Hash");
  if (Buffered) m_MemStream = std::make_unique<TMemoryStream>();
}

// Defined here, where TIEDigest is a complete type, as deleting the digest through its smart
// pointer requires.
TIEHashStream::~TIEHashStream() = default;

int64_t TIEHashStream::Read(void* Buffer, int64_t Count) {
  if (!m_MemStream) throw EIEException(std::string("Read") + kNotBuffered);
  return m_MemStream->Read(Buffer, Count);
}

// A buffered stream only stores the bytes, and hashing waits for GetHash. An unbuffered one hashes
// them at once and keeps nothing but the count, which is why reading, seeking, saving and loading
// need the buffer.
int64_t TIEHashStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (m_MemStream) return m_MemStream->Write(Buffer, Count);
  // A finished digest takes no more data.
  if (!fFinal.empty()) throw EIEException("Unable to add hash data");
  m_CryptHash->Update(static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Count));
  fWritten += Count;
  return Count;
}

int64_t TIEHashStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (!m_MemStream) throw EIEException(std::string("Seek") + kNotBuffered);
  return m_MemStream->Seek(Offset, Origin);
}

// Without a buffer, this is the number of bytes hashed so far.
int64_t TIEHashStream::Size() { return m_MemStream ? m_MemStream->Size() : fWritten; }

std::string TIEHashStream::GetHash() {
  if (m_MemStream) {
    // Digest of the bytes held now; asking again after more writes answers the new digest.
    auto d = MakeDigest(fAlgorithm);
    d->Update(m_MemStream->Memory(), static_cast<size_t>(m_MemStream->Size()));
    return ToHex(d->Final());
  }
  // Final can run only once on a digest, so its text is kept for later calls. A non-empty fFinal
  // also marks the digest as finished, which is what Write tests before adding data.
  if (fFinal.empty()) fFinal = ToHex(m_CryptHash->Final());
  return fFinal;
}

void TIEHashStream::SaveToStream(TStream& Stream) {
  if (!m_MemStream) throw EIEException(std::string("SaveToStream") + kNotBuffered);
  m_MemStream->SaveToStream(Stream);
}

void TIEHashStream::SaveToFile(const std::string& FileName) {
  if (!m_MemStream) throw EIEException(std::string("SaveToStream") + kNotBuffered);
  m_MemStream->SaveToFile(FileName);
}

void TIEHashStream::LoadFromStream(TStream& Stream) {
  if (!m_MemStream) throw EIEException(std::string("LoadFromStream") + kNotBuffered);
  m_MemStream->LoadFromStream(Stream);
}

void TIEHashStream::LoadFromFile(const std::string& FileName) {
  if (!m_MemStream) throw EIEException(std::string("LoadFromStream") + kNotBuffered);
  m_MemStream->LoadFromFile(FileName);
}
