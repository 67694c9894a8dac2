#pragma once
// Putting a finished result into the picture it replaces. An operation that owns its result exchanges
// storage with the picture instead of copying it in: no second picture's worth of memory is needed at the
// end, and nothing there can run short and leave the picture empty.
#include "imaging/bitmaps/iebitmap.h"

// Readies an empty buffer for a result that will replace Target's picture, so that it is kept where
// Target keeps its own (memory or temporary file, with its allocator) and can be exchanged.
void IEPrepareResult(TIEBitmap* Result, TIEBitmap* Target);

// Whether Result's storage can simply take Target's place: both own storage of the same kind (memory or
// temporary file), neither lends it from a platform bitmap, a caller's memory or a virtual image, and
// neither is an alpha channel or has a region of interest open.
bool IECanExchangeStorage(TIEBitmap* Target, TIEBitmap* Result);

// Puts Result, a finished picture the caller owns, into Target: Target takes Result's pixels, size,
// format, palette and alpha channel, and keeps what makes it the same picture (its change callback, owner,
// storage kind, colour profile, display values and I/O params). Result is left with Target's old storage
// or empty. Storage of one kind is exchanged and nothing can fail; otherwise the result is copied in
// without Target giving up its picture first: in place when the size and format match (a lent platform
// bitmap or caller's memory keeps its pixels where they are), into new storage of Target's kind that is
// then exchanged, or for lent storage of another size by Assign, which resizes a platform bitmap only once
// its new pixels are had. Raises, with Target unchanged, when the copy cannot be made. KeepAlpha: Target
// keeps its own alpha channel, as AssignImage leaves it.
void IEPutResult(TIEBitmap* Target, TIEBitmap* Result, bool KeepAlpha = false);

// Allocates Buffer, a result or work buffer of an operation, at Width x Height in Format, or raises
// EOutOfMemory: an operation that cannot have its memory says so, as every other shortage does, instead of
// returning with the picture as it was as if it were done.
void IEAllocateOrRaise(TIEBitmap* Buffer, int32_t Width, int32_t Height, TIEPixelFormat Format);

// The same refusal where an operation finds a buffer it needed without its pixels (an alpha channel or a
// copy that could not be had).
[[noreturn]] void IERaiseNoMemoryFor(int64_t Width, int64_t Height);

// Puts Result, a finished picture in memory or a temporary file that the caller owns, into Target, which
// keeps its picture in a platform bitmap (its own or one its caller lent), whole or not at all: Target
// takes Result's pixels, size, format, palette and, unless KeepAlpha, alpha channel (Result gives up its
// palette and alpha channel), and the bitmap stays the one its owner holds. What the put needs is had
// first and the bitmap's resize comes last of it: refused, it raises with the bitmap and Target as they
// were; after it only copies and exchanges follow. Target's change notice and the bitmap's own are
// left to the caller, to be sent once everything else is in.
void IEPutIntoPlatformBitmap(TIEBitmap* Target, TIEBitmap* Result, bool KeepAlpha = false);

// Whether a platform bitmap can hold pixels of Format as they are.
bool IEPlatformBitmapHolds(TIEPixelFormat Format);
