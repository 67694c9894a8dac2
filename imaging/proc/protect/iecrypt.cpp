/*
 * Enciphers and deciphers the pixel rows of a bitmap in place with a 32-round cipher on 64-bit
 * blocks, and derives the key from a password. The four bitmap functions differ only in direction
 * and key source: each builds its source and passes it to TransformRows, which asks it for one key
 * per whole 8-byte piece, row by row from row 0. A drawn key source advances with every piece, so
 * both directions must visit the pieces in the same order.
 */
#include "imaging/proc/protect/iecrypt.h"

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/ierandom.h"

namespace {

constexpr uint32_t Delta = 0x9E3779B9u;
constexpr uint32_t DeltaTimes32 = 0xC6EF3720u;  // 32 * Delta mod 2^32

// The round function as the format has it: ((((v shl 4) + ka) xor v) + sum) xor (v shr 5), plus kb.
inline uint32_t Mix(uint32_t v, uint32_t sum, uint32_t ka, uint32_t kb) {
  return (((((v << 4) + ka) ^ v) + sum) ^ (v >> 5)) + kb;
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Key of each 8-byte piece: the passkey itself, or four words drawn per piece from a generator seeded
// with it (every call starts its own, so a buffer and its alpha channel draw the same sequence).
struct TFixedKey {
  const uint32_t* K;
  const uint32_t* Next() { return K; }
};
struct TDrawnKey {
  TIERandomGenerator Gen;
  uint32_t K[4];
  explicit TDrawnKey(const uint32_t* Key) : Gen(Key[0], Key[1], Key[2], Key[3]) {}
  const uint32_t* Next() {
    // Overwrites the words handed out by the previous call, so a returned key is valid only until
    // the next one.
    for (uint32_t& k : K) k = Gen.NextDWORD();
    return K;
  }
};

template <bool Encipher, typename KeySource>
void TransformRows(TIEBitmap* Bitmap, const uint32_t* Key, KeySource& Keys, const TIEProgressEvent& OnProgress,
                   TObject* Sender) {
  if (!Bitmap || !Key) return;
  const int32_t h = Bitmap->Height();
  const int64_t rowLen = IEBitmapRowLen(Bitmap->Width(), Bitmap->BitCount(), 8);
  if (h <= 0 || rowLen <= 0) return;
  uint8_t keyBytes[8];
  StoreLE32(keyBytes, Key[0]);
  StoreLE32(keyBytes + 4, Key[1]);
  // Pieces never span rows: a 24-bit row 5 pixels wide has 15 bytes, one piece and a tail of 7.
  const int64_t pieces = rowLen / 8;
  const int64_t tail = rowLen % 8;
  for (int32_t y = 0; y < h; ++y) {
    auto* p = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    for (int64_t i = 0; i < pieces; ++i, p += 8) {
      uint32_t v[2] = {IEReadLE32(p), IEReadLE32(p + 4)};
      if constexpr (Encipher)
        IETEAEncipher64(v, v, Keys.Next());
      else
        IETEADecipher64(v, v, Keys.Next());
      StoreLE32(p, v[0]);
      StoreLE32(p + 4, v[1]);
    }
    // XOR undoes itself, so both directions share this step. The tail has at most 7 bytes, which
    // two key words cover, and it draws nothing from Keys.
    for (int64_t i = 0; i < tail; ++i) p[i] ^= keyBytes[i];
    // The last row reports less than 100: four rows give 0, 25, 50, 75.
    if (OnProgress) OnProgress(Sender, static_cast<int>(int64_t(y) * 100 / h));
  }
}

}  // namespace

void IECreatePasskey(const AnsiString& Password, TIEPasskey& Key) {
  uint32_t k[4] = {0, 0, 0, 0};
  for (unsigned char c : Password)
    for (int j = 0; j < 4; ++j) k[j] = c + (k[j] << (j + 3)) + (k[j] << (j + 13)) - k[j];
  for (int j = 0; j < 4; ++j) StoreLE32(Key.data() + 4 * j, k[j]);
}

void IETEAEncipher64(const uint32_t* V, uint32_t* W, const uint32_t* K) {
  uint32_t y = V[0], z = V[1], sum = 0;
  for (int i = 0; i < 32; ++i) {
    sum += Delta;
    y += Mix(z, sum, K[0], K[1]);
    z += Mix(y, sum, K[2], K[3]);
  }
  W[0] = y;
  W[1] = z;
}

void IETEADecipher64(const uint32_t* V, uint32_t* W, const uint32_t* K) {
  uint32_t y = V[0], z = V[1], sum = DeltaTimes32;
  for (int i = 0; i < 32; ++i) {
    // Undoes a round backwards: z was changed last, using the new y, so it is restored first.
    z -= Mix(y, sum, K[2], K[3]);
    y -= Mix(z, sum, K[0], K[1]);
    sum -= Delta;
  }
  W[0] = y;
  W[1] = z;
}

void IEEncipherBitmap_TEA(TIEBitmap* Bitmap, const uint32_t* Key, const TIEProgressEvent& OnProgress,
                          TObject* Sender) {
  TFixedKey keys{Key};
  TransformRows<true>(Bitmap, Key, keys, OnProgress, Sender);
}

void IEDecipherBitmap_TEA(TIEBitmap* Bitmap, const uint32_t* Key, const TIEProgressEvent& OnProgress,
                          TObject* Sender) {
  TFixedKey keys{Key};
  TransformRows<false>(Bitmap, Key, keys, OnProgress, Sender);
}

void IEEncipherBitmap_TEA2(TIEBitmap* Bitmap, const uint32_t* Key, const TIEProgressEvent& OnProgress,
                           TObject* Sender) {
  // The TDrawnKey constructor reads Key before TransformRows can test it; TFixedKey merely stores
  // the pointer.
  if (!Key) return;
  TDrawnKey keys(Key);
  TransformRows<true>(Bitmap, Key, keys, OnProgress, Sender);
}

void IEDecipherBitmap_TEA2(TIEBitmap* Bitmap, const uint32_t* Key, const TIEProgressEvent& OnProgress,
                           TObject* Sender) {
  if (!Key) return;
  TDrawnKey keys(Key);
  TransformRows<false>(Bitmap, Key, keys, OnProgress, Sender);
}
