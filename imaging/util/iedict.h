#pragma once
// A hash table from string keys to typed values (strings, integers, doubles, Booleans, nested
// dictionaries and lists), with a compact JSON form, a minimal XML form and a parser for both.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

// Value objects held by a dictionary.
class TIEDictionaryValueWideString : public TObject {
 public:
  explicit TIEDictionaryValueWideString(WideString v = {}) : value(std::move(v)) {}
  WideString value;
};
class TIEDictionaryValueInteger : public TObject {
 public:
  explicit TIEDictionaryValueInteger(int32_t v = 0) : value(v) {}
  int32_t value;
};
class TIEDictionaryValueDouble : public TObject {
 public:
  explicit TIEDictionaryValueDouble(double v = 0) : value(v) {}
  double value;
};
class TIEDictionaryValueBoolean : public TObject {
 public:
  explicit TIEDictionaryValueBoolean(bool v = false) : value(v) {}
  bool value;
};

// A list of value objects that owns its items.
class TIEObjectList : public TObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TObject* Items(int32_t i) const;  // raises on an index outside 0..Count - 1
  void Add(std::unique_ptr<TObject> item);
  void Clear() { fItems.clear(); }

 private:
  std::vector<std::unique_ptr<TObject>> fItems;
};

struct TIEDictionaryBucket {
  WideString key;
  TObject* value = nullptr;  // owned
  TIEDictionaryBucket* next = nullptr;
};

// Position of an enumeration with GetNext: start from a default-constructed one.
struct TIEStrStrEnumerator {
  uint32_t bucket = 0;
  TIEDictionaryBucket* item = nullptr;
};

enum TIEDictionaryParserLang { ieplJSON, ieplXML };

class TIEDictionary : public TObject {
 public:
  // Defaults to IE_ELFHash over the key (its upper-case form when keys ignore case).
  using THashFunction = std::function<uint32_t(const WideString& Key, uint32_t TableSize)>;

  explicit TIEDictionary(uint32_t Buckets = 103, bool CaseSensitive = false);
  TIEDictionary(uint32_t Buckets, THashFunction HashFunction, bool CaseSensitive);
  ~TIEDictionary() override;
  TIEDictionary(const TIEDictionary&) = delete;
  TIEDictionary& operator=(const TIEDictionary&) = delete;

  // An existing key keeps its bucket and its first spelling; its old value is freed.
  void Insert(const WideString& Key, const WideString& Value);
  void Insert(const WideString& Key, const char16_t* Value);
  // A narrow literal would silently become a Boolean.
  void Insert(const WideString& Key, const char* Value) = delete;
  void Insert(const WideString& Key, int32_t Value);
  void Insert(const WideString& Key, double Value);
  void Insert(const WideString& Key, bool Value);
  // Any value object, a nested dictionary or a list; the dictionary takes ownership. A missing value
  // raises EIEException.
  void Insert(const WideString& Key, std::unique_ptr<TObject> Value);

  // Unlinks the key. With FreeValue false the value is not freed: the caller, who holds it through
  // Get, takes it over. False when the key is missing.
  bool Erase(const WideString& Key, bool FreeValue = true);

  // The key's value; when missing and Recursive, the first hit of a depth-first search through nested
  // dictionaries and lists. Missing: nullptr when Silent, else EIEException "Key "<key>" not found".
  TObject* Get(const WideString& Key, bool Silent = false, bool Recursive = false);
  bool HasKey(const WideString& Key, bool Recursive = false);
  WideString GetString(const WideString& Key, bool Recursive = false);
  int32_t GetInteger(const WideString& Key, bool Recursive = false);
  double GetDouble(const WideString& Key, bool Recursive = false);
  bool GetBoolean(const WideString& Key, bool Recursive = false);
  TIEDictionary* GetDictionary(const WideString& Key, bool Recursive = false);
  TIEObjectList* GetList(const WideString& Key, bool Recursive = false);

  // Next entry in bucket order, insertion order within a bucket; at the end the enumerator is reset
  // and the answer is false.
  bool GetNext(TIEStrStrEnumerator& Enumerator);
  bool IsEmpty() const { return m_count == 0; }
  int32_t Count() const { return m_count; }
  void Clear();

  // JSON string body: backslash, double quote and control characters escaped.
  static WideString EncodeString(const WideString& Text);
  // XML text: markup characters, quotes and control characters as references.
  static WideString EncodeXMLString(const WideString& Text);

  WideString Dump(TIEDictionaryParserLang Language);
  WideString DumpJSON();
  WideString DumpXML();
  // Merges the text (JSON or XML) into this dictionary. False when the parser aborted; what was read
  // before stays.
  bool Parse(const WideString& Text);
  void Assign(TIEDictionary* Source);

  uint32_t BucketCount() const { return m_bucketCount; }
  bool CaseSensitive() const { return m_caseSensitive; }

 private:
  friend class TIEDictionaryParser;
  void CheckInit();
  WideString KeyForm(const WideString& Key) const;
  TIEDictionaryBucket* Find(const WideString& Key);
  TObject* GetRecursive(const WideString& Key, int Depth);

  bool m_initDone = false;
  uint32_t m_bucketCount;
  std::vector<TIEDictionaryBucket*> m_buckets;
  THashFunction m_hashFunction;
  bool m_caseSensitive;
  int32_t m_count = 0;
};

// Reads JSON or XML text into a dictionary; never raises on bad text.
class TIEDictionaryParser {
 public:
  // Nesting of objects, lists and elements beyond this depth aborts the parse.
  static constexpr int MaxDepth = 256;

  explicit TIEDictionaryParser(const WideString& Text);
  // Parses into Dest (merging). False when the text is not JSON or XML or the parse aborted.
  bool Parse(TIEDictionary* Dest);
  bool Aborted() const { return m_abort; }
  TIEDictionaryParserLang Lang() const { return m_lang; }

 private:
  bool TextRemains() const { return m_textPos <= m_textLen; }
  bool IsSpace(char16_t c) const;
  bool IsTokenChar(char16_t c) const;
  char16_t GetToken();
  char16_t PeekToken();
  WideString GetQuotedString();
  WideString GetWord();
  std::unique_ptr<TObject> WordValue(const WideString& Word);
  // After a member: true at a separator (consumed), false at Close (left for the caller) or on bad text.
  bool NextMember(char16_t Close);
  std::unique_ptr<TIEDictionary> ParseObject(TIEDictionary* Merge, int Depth);
  std::unique_ptr<TObject> ParseValue(int Depth);
  std::unique_ptr<TIEObjectList> ParseList(int Depth);
  std::unique_ptr<TIEDictionary> ParseXML(TIEDictionary* Merge, int Depth);
  std::unique_ptr<TIEDictionary> ParseAttributes();
  void Store(TIEDictionary* Dict, const WideString& Key, std::unique_ptr<TObject> Value);
  char16_t CharAt(int32_t pos) const { return m_text[static_cast<size_t>(pos - 1)]; }

  WideString m_text;
  int32_t m_textLen;
  int32_t m_textPos = 1;
  bool m_abort = false;
  TIEDictionaryParserLang m_lang = ieplJSON;
};

// Odd divisors from 3 up to the square root are tried; even numbers other than 2 are not prime.
bool IEIsPrime(uint32_t n);
// 2 for n <= 1, else the smallest odd prime above n.
uint32_t IENextPrime(uint32_t n);
// The JSON text of a double: shortest form that reads back to the same value, always with a "." or an
// exponent so that it reads back as a double.
WideString IEDictionaryFloatToStr(double v);
