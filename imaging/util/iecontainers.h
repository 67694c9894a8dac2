#pragma once
// Inline record lists, integer and colour hash maps, a growable byte array, an index quick sort, and a
// write-only digest stream (MD2, MD4, MD5, SHA-1).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imaging/util/ietypes.h"
#include "platform/core/Sets.h"
#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"

using TIEListCurrentValueEvent = std::function<void(TObject* Sender, void* Value)>;
enum TIEListChangesItem : uint8_t { ielItems, ielRange, ielCurrentValue };
using TIEListChanges = TSet<TIEListChangesItem, 8>;

// A growable array of fixed-size records stored inline in one block.
class TIEList : public TObject {
 public:
  explicit TIEList(int32_t ItemSize = 0);
  ~TIEList() override = default;
  TIEList(const TIEList&) = delete;
  TIEList& operator=(const TIEList&) = delete;

  int32_t Count() const { return fCount; }
  int32_t Capacity() const { return fCapacity; }
  int32_t ItemSize() const { return fItemSize; }
  // Growing beyond the capacity reserves max(2 * capacity, n); new items are not cleared.
  virtual void SetCount(int32_t n);
  virtual void Delete(int32_t Index);
  virtual void Clear();
  virtual void Assign(const TIEList* Source);

  int32_t AddItem(const void* Item);
  void InsertItem(int32_t Index, const void* Item);
  int32_t IndexOfItem(const void* Item) const;
  // Address of the item (valid until the list changes); null outside the list.
  void* BaseGetItem(int32_t Index) const;
  void BaseSetItem(int32_t Index, const void* Item);
  // Raises "List index out of bounds (%d)" for an index outside the list.
  void ExchangeItems(int32_t i, int32_t j);
  void Sort(const std::function<int(const void* a, const void* b)>& Compare);
  void DoGetCurrentValue(void* Value);
  void DoSetCurrentValue(void* Value);

  TIEListCurrentValueEvent fOnGetCurrentValue;
  TIEListCurrentValueEvent fOnSetCurrentValue;
  TIEListChanges fChanged;

 protected:
  uint8_t* ItemPtr(int32_t Index) const { return fData.get() + static_cast<int64_t>(Index) * fItemSize; }
  int32_t fCapacity = 0;
  int32_t fCount = 0;
  int32_t fItemSize = 0;
  std::unique_ptr<uint8_t[]> fData;
};

class TIERecordList : public TIEList {
 public:
  TIERecordList(int32_t RecordSize, TIEListCurrentValueEvent GetCurrentValue = nullptr,
                TIEListCurrentValueEvent SetCurrentValue = nullptr);
  int32_t Add(const void* Item) { return AddItem(Item); }
  void Insert(int32_t Index, const void* Item) { InsertItem(Index, Item); }
  int32_t IndexOf(const void* Item) const { return IndexOfItem(Item); }
  void* GetItem(int32_t Index) const { return BaseGetItem(Index); }
  void SetItem(int32_t Index, const void* Item) { BaseSetItem(Index, Item); }
};

struct TIEIntegerMapItem {
  int32_t key = 0;
  int32_t value = 0;
  TIEIntegerMapItem* nextitem = nullptr;
};

// A set of integer keys, each carrying an integer value, in a fixed number of chains.
class TIEIntegerMap : public TObject {
 public:
  explicit TIEIntegerMap(int32_t BucketsCount);
  ~TIEIntegerMap() override;
  TIEIntegerMap(const TIEIntegerMap&) = delete;
  TIEIntegerMap& operator=(const TIEIntegerMap&) = delete;

  // key mod (buckets - 1): the last chain stays unused. Negative keys and one-chain maps are mapped
  // into range rather than indexing outside the chains.
  int32_t HashFunc(int32_t Key) const;
  // True when the key was added; Item is the key's element either way.
  bool Insert(int32_t Key, TIEIntegerMapItem*& Item);
  bool Insert(int32_t Key);
  bool KeyExists(int32_t Key) const;
  bool IterateBegin();
  bool IterateNext();
  int32_t IterateGetKey() const { return fIterateItem ? fIterateItem->key : 0; }
  int32_t IterateGetValue() const { return fIterateItem ? fIterateItem->value : 0; }
  void Clear();
  // "%d => %d" (chain index, length) per non-empty chain, each line ended by CR LF.
  std::string DumpStats() const;
  int32_t KeysCount() const { return fKeysCount; }
  int32_t BucketsCount() const { return fBucketsCount; }

 protected:
  std::unique_ptr<TIEIntegerMapItem*[]> fItems;
  int32_t fBucketsCount = 0;
  int32_t fIterateIndex = -1;
  TIEIntegerMapItem* fIterateItem = nullptr;
  int32_t fKeysCount = 0;
};

// Keyed by the 24-bit value of a colour.
class TIERGBMap : public TIEIntegerMap {
 public:
  using TIEIntegerMap::TIEIntegerMap;
  using TIEIntegerMap::Insert;
  using TIEIntegerMap::KeyExists;
  bool Insert(const TRGB& Color);
  // Sets the element's value whether or not the colour was new.
  bool Insert(const TRGB& Color, int32_t Value);
  bool KeyExists(const TRGB& Color) const;
  TRGB IterateGetKey() const;
};

// A growable byte buffer, reserved in blocks.
class TIEByteArray {
 public:
  explicit TIEByteArray(int32_t BlockSize);
  void SetSize(int32_t n);
  void AddByte(uint8_t b);
  void Clear();
  // Reads up to Count bytes onto the end; answers the number read.
  int32_t AppendFromStream(TStream& Stream, int32_t Count);
  int32_t Size() const { return fSize; }
  int32_t RSize() const { return fRSize; }
  int32_t BlockSize() const { return fBlockSize; }
  uint8_t* Data() { return fData.get(); }
  const uint8_t* Data() const { return fData.get(); }

 private:
  void Reserve(int32_t n, int32_t keep);
  int32_t fSize = 0;
  int32_t fRSize = 0;
  int32_t fBlockSize = 1;
  std::unique_ptr<uint8_t[]> fData;
};

// Sorts positions 0..Count - 1 through the two callbacks.
void IEQuickSort(int32_t Count, const std::function<int(int32_t i, int32_t j)>& Compare,
                 const std::function<void(int32_t i, int32_t j)>& Swap);
void QuickSort1(int32_t Left, int32_t Right, const std::function<int(int32_t i, int32_t j)>& Compare,
                const std::function<void(int32_t i, int32_t j)>& Swap);

enum TIEHashAlgorithm : uint32_t { iehaMD2 = 0x8001, iehaMD4 = 0x8002, iehaMD5 = 0x8003, iehaSHA = 0x8004 };

class TIEDigest;

// A stream that digests what is written to it. A buffered stream keeps the bytes (and can be read,
// sought, saved and loaded); an unbuffered one feeds them to the digest at once.
class TIEHashStream : public TStream {
 public:
  TIEHashStream(TIEHashAlgorithm Algorithm, bool Buffered);
  ~TIEHashStream() override;
  TIEHashStream(const TIEHashStream&) = delete;
  TIEHashStream& operator=(const TIEHashStream&) = delete;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  // The digest as lower-case hexadecimal digits, two per byte.
  std::string GetHash();
  void SaveToStream(TStream& Stream);
  void SaveToFile(const std::string& FileName);
  void LoadFromStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);

 private:
  TIEHashAlgorithm fAlgorithm;
  std::unique_ptr<TMemoryStream> m_MemStream;
  std::unique_ptr<TIEDigest> m_CryptHash;
  int64_t fWritten = 0;
  std::string fFinal;
};

// One-shot digest of a block, as lower-case hexadecimal.
std::string IEDigestHex(TIEHashAlgorithm Algorithm, const void* Data, size_t Size);
