#pragma once
// Row kernels of the pixel-format conversions that run at memory speed: byte shuffles with SSSE3 where
// the processor has it, the plain loops otherwise. Rows are in memory order (B, G, R for 24 bits,
// B, G, R, A for 32); both forms give the same bytes.
#include <cstddef>
#include <cstdint>

// How a kernel stores its row: through the caches, or around them where the processor can (for a
// destination far larger than the caches, which a store through them would first read in). Same bytes.
enum class TIERowStores { Cached, Streamed };

// Rows stored with TIERowStores::Streamed are complete in memory for other threads once the thread that
// stored them has called this, once after its last row.
void IEFinishStreamedRows();

// 24-bit to 32-bit, alpha byte 255.
void IERow24To32(const uint8_t* Src, uint8_t* Dst, int32_t Width, TIERowStores Stores = TIERowStores::Cached);
// 32-bit to 24-bit, the fourth byte dropped.
void IERow32To24(const uint8_t* Src, uint8_t* Dst, int32_t Width, TIERowStores Stores = TIERowStores::Cached);
// Grey to 24-bit, the level in all three channels.
void IERow8gTo24(const uint8_t* Src, uint8_t* Dst, int32_t Width, TIERowStores Stores = TIERowStores::Cached);
// 24-bit to grey: (R × KR + G × KG + B × KB) div 100, kept as its low byte.
void IERow24To8g(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t KR, int32_t KG, int32_t KB);
// 24-bit pixels with their first and third bytes exchanged (B, G, R to R, G, B and back); Src may be Dst.
void IERow24SwapRB(const uint8_t* Src, uint8_t* Dst, int32_t Width);

// Mirrors a 24-bit row of Width pixels in place from both ends towards the middle, as far as whole
// vector steps go; answers how many pixels at each end were swapped (the caller swaps the middle).
int32_t IEMirrorRow24Ends(uint8_t* Row, int32_t Width);
// The same for rows of 1-, 3- or 4-byte pixels (none swapped for other sizes).
int32_t IEMirrorRowEnds(uint8_t* Row, int32_t Width, int32_t PixelBytes);

// Exchanges the Bytes bytes of rows A and B (apart from each other). NextA and NextB, the pair the caller
// exchanges next (or null), are fetched ahead while this pair is exchanged.
void IESwapRows(uint8_t* A, uint8_t* B, size_t Bytes, const uint8_t* NextA = nullptr, const uint8_t* NextB = nullptr);

namespace ieinternal {
// The plain loops, the reference of the shuffles.
void Row24To32Plain(const uint8_t* Src, uint8_t* Dst, int32_t Width);
void Row32To24Plain(const uint8_t* Src, uint8_t* Dst, int32_t Width);
void Row8gTo24Plain(const uint8_t* Src, uint8_t* Dst, int32_t Width);
void Row24To8gPlain(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t KR, int32_t KG, int32_t KB);
void Row24SwapRBPlain(const uint8_t* Src, uint8_t* Dst, int32_t Width);
void SwapRowsPlain(uint8_t* A, uint8_t* B, size_t Bytes);
}  // namespace ieinternal
