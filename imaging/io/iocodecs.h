#pragma once
// Readers and writers of every file format, over the codecs' own picture (ieimage.h).
// A reader decodes Data into a fresh Img, fills what the file said into Params (size, resolution,
// metadata, format settings) and answers the number of bytes it consumed. It raises EIEException
// with a clear message for damaged or unsupported data, EIEAborted when the progress handler set the
// aborting flag, and never reads outside Data.
// A writer appends the encoded file to Out.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "imaging/io/ieimage.h"
#include "imaging/io/ioparams.h"

#define IE_DECLARE_CODEC(NAME)                                                                       \
  size_t IERead##NAME(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params,  \
                      TIEIOProgress& Progress);                                                    \
  void IEWrite##NAME(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, \
                     TIEIOProgress& Progress);

IE_DECLARE_CODEC(JPEG)
IE_DECLARE_CODEC(PNG)
IE_DECLARE_CODEC(TIFF)
IE_DECLARE_CODEC(GIF)
IE_DECLARE_CODEC(JP2)  // JP2 files
IE_DECLARE_CODEC(J2K)  // JPEG 2000 code streams
IE_DECLARE_CODEC(BMP)
IE_DECLARE_CODEC(ICO)
IE_DECLARE_CODEC(CUR)
IE_DECLARE_CODEC(PCX)
IE_DECLARE_CODEC(DCX)
IE_DECLARE_CODEC(TGA)
IE_DECLARE_CODEC(PNM)
IE_DECLARE_CODEC(WBMP)
IE_DECLARE_CODEC(PSD)

#undef IE_DECLARE_CODEC

class TStream;
// Reads up to Count bytes, calling Read again while a read answers fewer bytes than asked (a stream may);
// answers the bytes read, fewer only at the end of the stream or when a read answers nothing.
int64_t IEReadUpTo(TStream& Stream, void* Buffer, int64_t Count);
// A TIFF file written straight into Stream from its position on (no copy of the file in memory, but into a
// stream that cannot seek, which gets the file made in memory in one pass); a failure leaves the stream as
// TIEStreamRestore puts it back.
void IEWriteTIFFToStream(TStream& Stream, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress);
// A PSD document written straight into Stream from its position on, a step of rows at a time (into a
// stream that cannot seek, made in memory and written in one pass); a failure leaves the stream as it was
// (position, size and the bytes from the position on), or raises an error that names what it changed.
void IEWritePSDToStream(TStream& Stream, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress);
// Puts a stream back as a writer found it unless Done is set before it goes: the position, the size, and
// the bytes Keep saved when the writer overwrites a stream's middle. The size comes back first, then the
// bytes, then the position. The destructor does it silently, as a last resort; a writer's error path calls
// Undo, which also tells when the stream could not be put back. A stream that cannot seek (a pipe: its
// position or size is unknown) cannot be put back: a writer makes its file aside and writes it through
// WriteWhole, in one pass.
class TIEStreamRestore {
 public:
  explicit TIEStreamRestore(TStream& Stream);
  ~TIEStreamRestore();
  TIEStreamRestore(const TIEStreamRestore&) = delete;
  TIEStreamRestore& operator=(const TIEStreamRestore&) = delete;
  int64_t Start() const { return fStart; }
  bool Seekable() const { return fSeekable; }
  // Saves the stream's bytes that Span bytes written from the start will cover (none when appending).
  // False when they cannot be read back, or the stream cannot seek: the writer then must not write in
  // place, but make the file aside and hand it to WriteWhole.
  bool Keep(int64_t Span);
  // Takes Bytes as the stream's old bytes from the start on, for a writer that kept them as it went.
  void Adopt(std::vector<uint8_t>&& Bytes) { fKept = std::move(Bytes); }
  // Writes Count bytes from the start, where the stream stands, and leaves the position after them. The
  // part past the stream's old end goes first, so that a full disk refuses before an old byte changes. A
  // failure puts the stream back as Undo does.
  void WriteWhole(const void* Data, int64_t Count);
  // Puts the stream back now, for a writer's error path with the error that stopped it (Why); the caller
  // then raises Why again. When the stream cannot be put back wholly, raises instead an error of Why's
  // kind (a stream error stays one) with Why's message, naming the old bytes left changed and the size
  // left, so that no caller takes the stream for intact.
  void Undo(const std::exception& Why);
  bool Done = false;

 private:
  // What a put-back left: old bytes From up to To (excluded) changed, and the stream's size (-1: unknown).
  struct TLeft {
    int64_t From = 0, To = 0, Size = -1;
  };
  TLeft PutBack() noexcept;
  TStream& fStream;
  int64_t fStart = -1;
  int64_t fSize = -1;
  bool fSeekable = false;
  bool fUndone = false;
  int64_t fOverEnd = -1;  // WriteWhole wrote over old bytes it had no copy of, up to here
  std::vector<uint8_t> fKept;
};

// Writes into Stream what Write writes, so that a raise leaves the stream as it was (or names what it
// changed, as TIEStreamRestore::Undo does). Appended, or into a stream that cannot seek, it goes straight
// through and is cut back; over a stream's middle it is made in memory and written whole, the bytes it
// covers kept.
void IEWriteRestoring(TStream& Stream, const std::function<void(TStream&)>& Write);

// Appends what a stream writer writes to Out: Out's own block is lent to a memory stream for the call, so
// the file is not copied.
using TIEStreamWriter = void (*)(TStream&, const TIEImageRows&, const TIOParams&, TIEIOProgress&);
void IEWriteThroughStream(TIEStreamWriter Write, std::vector<uint8_t>& Out, const TIEImageRows& Src,
                          const TIOParams& Params, TIEIOProgress& Progress);

// A device-independent bitmap (BITMAPINFOHEADER and what follows, without the file header), as
// BMP files and icons hold it. With IconMask the height is doubled and an AND mask follows the
// pixels. Answers the bytes consumed.
size_t IEReadDIB(const uint8_t* Data, size_t Size, size_t PixelOffset, TIEDecodedImage& Img, TIOParams& Params,
                 TIEIOProgress& Progress, bool IconMask);

// Reduces a picture to at most MaxColors palette entries (median cut); Index gets one byte per
// pixel. Pixels whose alpha is below 128 get the index Transparent when that is >= 0 (the palette
// then leaves that entry free).
void IEQuantize(const TIEImageRows& Src, int MaxColors, int Transparent, std::vector<TRGB>& Palette,
                std::vector<uint8_t>& Index);
