#pragma once
// imaging/proc/protect/: hidden data in the lowest bits and the enciphering of pixels.
//
// Byte-level transforms of a buffer's pixels: a 64-bit block cipher on the TEA schedule with its own
// grouping of the round function, applied to every row of a buffer. The transform is kept byte-exact
// so that pictures enciphered elsewhere decipher here; it hides pixels from a casual look and is no
// protection (equal pieces encipher alike under ieeaTEA, row tails are only XORed with key bytes).
#include <array>
#include <cstdint>

#include "imaging/util/ietypes.h"
#include "platform/core/Types.h"

class TIEBitmap;

// ieeaTEA: every 8-byte piece under the passkey; ieeaTEA2: every piece under four words drawn from a
// generator seeded with the passkey's words.
enum TIEEncryptionAlgorithm { ieeaTEA, ieeaTEA2 };

// 16 bytes, read as four little-endian words k0..k3.
using TIEPasskey = std::array<uint8_t, 16>;

// Derives a passkey from an 8-bit password; the empty password gives zeros.
void IECreatePasskey(const AnsiString& Password, TIEPasskey& Key);

// Enciphers the block V[0], V[1] under K[0..3] into W[0], W[1]; V and W may be the same block.
void IETEAEncipher64(const uint32_t* V, uint32_t* W, const uint32_t* K);
void IETEADecipher64(const uint32_t* V, uint32_t* W, const uint32_t* K);

// Transform every row's pixel bytes (no padding, no palette) in place: 8-byte pieces by the cipher, a
// row's shorter tail XORed with the first key bytes. Key: four words. OnProgress gets Trunc(row / height
// * 100) after each row.
void IEEncipherBitmap_TEA(TIEBitmap* Bitmap, const uint32_t* Key, const TIEProgressEvent& OnProgress = {},
                          TObject* Sender = nullptr);
void IEDecipherBitmap_TEA(TIEBitmap* Bitmap, const uint32_t* Key, const TIEProgressEvent& OnProgress = {},
                          TObject* Sender = nullptr);
void IEEncipherBitmap_TEA2(TIEBitmap* Bitmap, const uint32_t* Key, const TIEProgressEvent& OnProgress = {},
                           TObject* Sender = nullptr);
void IEDecipherBitmap_TEA2(TIEBitmap* Bitmap, const uint32_t* Key, const TIEProgressEvent& OnProgress = {},
                           TObject* Sender = nullptr);
