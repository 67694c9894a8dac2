#pragma once
// Memory kept for work in progress. The large blocks the library's own users give back (the pixel blocks of
// image buffers, the scratch of band operations and of the chroma key) are kept for the next request of
// about their size: a block mapped afresh costs a page fault and the kernel's zeroing per page at its first
// touch, which a kept block has paid, and the C allocator alone would decide by thresholds that whatever ran
// before has moved whether a freed block goes back to the system. One store and one rule for every user:
// - while the program is at work, at most kKeptBlocksMax blocks and IEKeptBytesMax() bytes stay kept, the
//   ones given back last; a request takes the smallest kept block that fits it closely;
// - everything kept goes back when the program is idle (no block taken or given back for half a minute,
//   seen at the next give-back and by IEKeptTrim, which the programs call from their event loop), when
//   memory runs short (a new block refused, operator new failing) and when a limit is seen under which a kept
//   block could make another allocation fail (an address-space or data limit, strict overcommit, a cgroup
//   limit near).
// Giving back allocates nothing, reads no file and never raises.
#include <cstddef>
#include <cstdint>

// Who gave a kept block back last: told apart only in what IEKeptBytes counts.
enum TIEKeptUse : uint8_t { iekuPixels, iekuScratch };

inline constexpr int kKeptBlocksMax = 8;

// A block of at least Bytes: the smallest kept one of at most an eighth and 64 KiB more (holding what it
// held), else a new one from the C allocator, zeroed when Zeroed, of Bytes rounded up to 64 KiB. When a new
// block is refused, what is kept goes back and it is asked for once more. Size answers the block's real
// size, which IEKeptGive takes back. Null when memory runs short.
uint8_t* IEKeptTake(size_t Bytes, TIEKeptUse Use, size_t& Size, bool Zeroed = false);
// Gives a block of IEKeptTake back, with the size it answered: kept, or freed when the rule above says so.
void IEKeptGive(uint8_t* Block, size_t Size, TIEKeptUse Use) noexcept;
// Gives every kept block back; whether there was any.
bool IEKeptRelease() noexcept;
// Gives every kept block back when the program has been idle or a memory limit is set now.
void IEKeptTrim() noexcept;
// The bytes kept now of blocks given back last by Use, and the most all kept blocks may hold (a sixteenth of
// the physical memory, at most 1 GiB).
size_t IEKeptBytes(TIEKeptUse Use);
size_t IEKeptBytesMax();

// Test support: the clock of the idle rule, in nanoseconds; null for the system's monotonic clock.
using TIEKeptClock = int64_t (*)();
void IEKeptSetClock(TIEKeptClock Clock);
