#pragma once
// Readers and writers of every file format, over the codecs' own picture (ieimage.h).
// A reader decodes Data into a fresh Img, fills what the file said into Params (size, resolution,
// metadata, format settings) and answers the number of bytes it consumed. It raises EIEException
// with a clear message for damaged or unsupported data, EIEAborted when the progress handler set the
// aborting flag, and never reads outside Data.
// A writer appends the encoded file to Out.
#include <cstddef>
#include <cstdint>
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
// A TIFF file written straight into Stream from its position on (no copy of the file in memory); a
// failure leaves the position where it was and cuts an appended stream back.
void IEWriteTIFFToStream(TStream& Stream, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress);
// A PSD document written straight into Stream from its position on, a step of rows at a time; a failure
// leaves the stream as it was (position, size and the bytes from the position on).
void IEWritePSDToStream(TStream& Stream, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress);
// Puts a stream back as a writer found it unless Done is set before it goes: the position, the size, and
// the bytes Keep saved when the writer overwrites a stream's middle.
class TIEStreamRestore {
 public:
  explicit TIEStreamRestore(TStream& Stream);
  ~TIEStreamRestore();
  TIEStreamRestore(const TIEStreamRestore&) = delete;
  TIEStreamRestore& operator=(const TIEStreamRestore&) = delete;
  int64_t Start() const { return fStart; }
  // Saves the stream's bytes that Span bytes written from the start will cover (none when appending).
  // False when they cannot be read back: the writer then must not write over them in place.
  bool Keep(int64_t Span);
  // Writes Count bytes from the start, where the stream stands, and leaves the position after them. Over
  // bytes Keep could not save, the part past the stream's old end goes first, so that a full disk refuses
  // before an old byte changes.
  void WriteWhole(const void* Data, int64_t Count);
  bool Done = false;

 private:
  TStream& fStream;
  int64_t fStart;
  int64_t fSize;
  std::vector<uint8_t> fKept;
};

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
