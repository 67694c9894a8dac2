#pragma once
// Scratch buffer of typed elements (bytes, words, RGB triples, singles, integers, doubles, bits) for the
// inner work of operations: one memory block, or fragments when one block cannot be had.
#include <cstdint>
#include <vector>

#include "imaging/util/ietypes.h"

class TIEWorkBitmap {
 public:
  // Allocates when width and height are both positive.
  TIEWorkBitmap(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount);
  ~TIEWorkBitmap();
  TIEWorkBitmap(const TIEWorkBitmap&) = delete;
  TIEWorkBitmap& operator=(const TIEWorkBitmap&) = delete;

  // Keeps the contents when size and bit count are unchanged. Raises EOutOfMemory when neither a block
  // nor fragments can be had; the work bitmap is then empty.
  void AllocateBits(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount);
  void FreeBits();

  // Row r: bottom-up in a block, top-down in fragments.
  void* GetScanline(int32_t row) const {
    if (static_cast<uint32_t>(row) >= static_cast<uint32_t>(fHeight)) RowError(row);
    if (fBits) return fBits + static_cast<int64_t>(fRowLen) * (fHeight - 1 - row);
    return fFragments[static_cast<size_t>(row / fRowsPerFragment)] +
           static_cast<int64_t>(row % fRowsPerFragment) * fRowLen;
  }
  uint8_t* GetPByte(int32_t row, int32_t col) const { return static_cast<uint8_t*>(GetScanline(row)) + col; }
  uint16_t* GetPWord(int32_t row, int32_t col) const {
    return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(GetScanline(row)) + static_cast<int64_t>(col) * 2);
  }
  TRGB* GetPRGB(int32_t row, int32_t col) const {
    return reinterpret_cast<TRGB*>(static_cast<uint8_t*>(GetScanline(row)) + static_cast<int64_t>(col) * 3);
  }
  float* GetPSingle(int32_t row, int32_t col) const {
    return reinterpret_cast<float*>(static_cast<uint8_t*>(GetScanline(row)) + static_cast<int64_t>(col) * 4);
  }
  int32_t* GetPInteger(int32_t row, int32_t col) const {
    return reinterpret_cast<int32_t*>(static_cast<uint8_t*>(GetScanline(row)) + static_cast<int64_t>(col) * 4);
  }
  double* GetPDouble(int32_t row, int32_t col) const {
    return reinterpret_cast<double*>(static_cast<uint8_t*>(GetScanline(row)) + static_cast<int64_t>(col) * 8);
  }
  void SetBit(int32_t row, int32_t col, int32_t value) {
    uint8_t& b = static_cast<uint8_t*>(GetScanline(row))[col >> 3];
    const uint8_t mask = static_cast<uint8_t>(128 >> (col & 7));
    if (value != 0)
      b |= mask;
    else
      b &= static_cast<uint8_t>(~mask);
  }

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitCount() const { return fBitCount; }
  int32_t RowLen() const { return fRowLen; }

  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitCount = 0;
  int32_t fRowLen = 0;
  uint8_t* fBits = nullptr;
  int32_t fRowsPerFragment = 0;
  std::vector<uint8_t*> fFragments;

 private:
  bool AllocateFragments();
  void FreeFragments();
  [[noreturn]] static void RowError(int32_t row);
};
