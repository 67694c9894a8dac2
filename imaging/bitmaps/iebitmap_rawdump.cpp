// The raw image dump: one uncompressed record of a buffer's rows, display adjustments and alpha channel,
// written to and read from memory blocks or streams. Records come from outside (clipboard, layer and
// undo files), so every field is checked against the bytes there and sane limits before anything is
// allocated, and the buffer changes only when the whole record was read. The sides are bounded only as a
// buffer bounds them (the pixel limit): whatever picture a buffer holds, its dump reads back.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/ieimage.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/Streams.h"

namespace {

const char kRawSignature[12] = {'T', 'I', 'E', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
constexpr int32_t kMaxRawAlignment = 1024;

// Sequential reader over either a memory block or a stream, never past the bytes available.
class RawReader {
 public:
  RawReader(const void* buf, int64_t size, TStream* s) : fBuf(static_cast<const uint8_t*>(buf)), fStream(s) {
    if (fBuf) {
      fAvail = size < 0 ? 0 : size;
    } else if (fStream) {
      fStart = fStream->Position();
      fAvail = std::max<int64_t>(0, fStream->Size() - fStart);
    }
  }
  int64_t Remaining() const { return fAvail - fPos; }
  bool Read(void* dst, int64_t n) {
    if (n < 0 || n > Remaining()) return false;
    if (n == 0) return true;
    if (fBuf) {
      std::memcpy(dst, fBuf + fPos, size_t(n));
    } else if (fStream->Read(dst, n) != n) {
      return false;
    }
    fPos += n;
    return true;
  }
  bool Skip(int64_t n) {
    if (n < 0 || n > Remaining()) return false;
    if (fStream && !fBuf) fStream->Seek(n, soCurrent);
    fPos += n;
    return true;
  }
  template <class T>
  bool Get(T& v) {
    return Read(&v, sizeof(T));
  }
  void Rewind() {
    if (fStream && !fBuf) fStream->SetPosition(fStart);
  }

 private:
  const uint8_t* fBuf;
  TStream* fStream;
  int64_t fAvail = 0, fPos = 0, fStart = 0;
};

class RawWriter {
 public:
  RawWriter(void* buf, int64_t size, TStream* s) : fBuf(static_cast<uint8_t*>(buf)), fSize(size), fStream(s) {}
  void Write(const void* src, int64_t n) {
    if (n <= 0) return;
    if (fBuf) {
      if (fSize >= 0 && fPos + n > fSize) throw EIEException("The raw image buffer is too small");
      std::memcpy(fBuf + fPos, src, size_t(n));
      fPos += n;
    } else {
      fStream->WriteBuffer(src, n);
    }
  }
  template <class T>
  void Put(const T& v) {
    Write(&v, sizeof(T));
  }
  // Grows a sized stream ahead of a block of rows, so the writes do not grow it piece by piece.
  void Reserve(int64_t n) {
    if (fBuf || !fStream) return;
    // A memory stream takes the room without the zero fill that a larger size would cost.
    if (auto* m = dynamic_cast<TMemoryStream*>(fStream)) {
      m->SetCapacity(m->Position() + n);
      return;
    }
    int64_t pos = 0, size = 0;
    try {
      pos = fStream->Position();
      size = fStream->Size();
    } catch (...) {
      return;
    }
    if (size < pos + n) {
      try {
        fStream->SetSize(pos + n);
      } catch (...) {
      }
    }
  }

 private:
  uint8_t* fBuf;
  int64_t fSize;
  TStream* fStream;
  int64_t fPos = 0;
};

}  // namespace

int64_t TIEBitmap::CalcRAWSize() {
  const int32_t N = (fRGBPalette && fRGBPaletteLen > 0) ? fRGBPaletteLen : 0;
  int64_t size = Rowlen() * int64_t(Height()) + 3 * int64_t(N) + 76;
  if (TIEBitmap* a = GetAlphaChannelOpt()) size += a->Rowlen() * int64_t(a->Height()) + 1;
  return size;
}

void TIEBitmap::SaveRAWToBufferOrStream(void* Buffer, TStream* Stream, bool StreamHasSize, int64_t BufferSize) {
  if (!Buffer && !Stream) return;
  if (Buffer && BufferSize >= 0 && BufferSize < CalcRAWSize())
    throw EIEException("The raw image buffer is too small");
  TIEAccessScope access(this, TIEDataAccess{iedRead});
  RawWriter w(Buffer, BufferSize, Stream);
  // The whole dump in one block: a memory stream is not moved as it grows.
  if (auto* m = dynamic_cast<TMemoryStream*>(Stream)) m->SetCapacity(m->Position() + CalcRAWSize());
  w.Write(kRawSignature, 12);
  w.Put(int32_t(0));
  const int32_t N = (fRGBPalette && fRGBPaletteLen > 0) ? fRGBPaletteLen : 0;
  w.Put(N);
  if (N > 0) w.Write(fRGBPalette, 3 * int64_t(N));
  const int32_t W = Width(), H = Height();
  w.Put(W);
  w.Put(H);
  w.Put(uint8_t(PixelFormat()));
  w.Put(uint8_t(fFull ? 1 : 0));
  w.Put(int32_t(GetPaletteUsed()));
  w.Put(fBlackValue);
  w.Put(fWhiteValue);
  for (int i = 0; i < 4; ++i) w.Put(fChannelOffset[i]);
  w.Put(uint8_t(fEnableChannelOffset ? 1 : 0));
  w.Put(fContrast);
  w.Put(fBitAlignment);
  const int64_t R = Rowlen();
  if (StreamHasSize) w.Reserve(R * H);
  for (int32_t y = 0; y < H; ++y) {
    void* row = GetRow(y);
    try {
      w.Write(row, R);
    } catch (...) {
      FreeRow(y);
      throw;
    }
    FreeRow(y);
  }
  TIEBitmap* a = GetAlphaChannelOpt();
  w.Put(uint8_t(a ? 1 : 0));
  if (a) {
    TIEAccessScope aaccess(a, TIEDataAccess{iedRead});
    const int64_t Ra = a->Rowlen();
    if (StreamHasSize) w.Reserve(Ra * a->Height());
    for (int32_t y = 0; y < a->Height(); ++y) w.Write(a->GetScanLine(y), Ra);
    w.Put(uint8_t(a->Full() ? 1 : 0));
  }
}

bool TIEBitmap::LoadRAWFromBufferOrStream(const void* Buffer, int64_t BufferSize, TStream* Stream) {
  if (!Buffer && !Stream) return false;
  RawReader r(Buffer, BufferSize, Stream);
  auto fail = [&]() {
    r.Rewind();
    return false;
  };
  char sig[12];
  if (!r.Read(sig, 12) || std::memcmp(sig, kRawSignature, 12) != 0) return fail();
  int32_t version = 0, N = 0;
  if (!r.Get(version) || version < 0) return fail();
  if (!r.Get(N) || N < 0 || N > 256) return fail();
  std::vector<TRGB> pal(static_cast<size_t>(N));
  if (N > 0 && !r.Read(pal.data(), 3 * int64_t(N))) return fail();
  int32_t W = 0, H = 0, paletteUsed = 0, contrast = 0, align = 0, offs[4] = {0, 0, 0, 0};
  uint8_t fmt = 0, full = 0, enableOffs = 0;
  double black = 0, white = 0;
  if (!r.Get(W) || !r.Get(H) || !r.Get(fmt) || !r.Get(full) || !r.Get(paletteUsed) || !r.Get(black) ||
      !r.Get(white))
    return fail();
  for (int i = 0; i < 4; ++i)
    if (!r.Get(offs[i])) return fail();
  if (!r.Get(enableOffs) || !r.Get(contrast) || !r.Get(align)) return fail();
  // Field checks: an absurd record is refused before any allocation.
  if (W < 0 || H < 0 || ((W == 0) != (H == 0)) || IEAbovePixelLimit(W, H)) return fail();
  if (fmt > uint8_t(ie32RGB) || (fmt == ienull && W != 0)) return fail();
  if (full > 1 || enableOffs > 1) return fail();
  if (paletteUsed < 0 || paletteUsed > 256) return fail();
  if (!std::isfinite(black) || !std::isfinite(white)) return fail();
  if (align <= 0 || align % 8 != 0 || align > kMaxRawAlignment) return fail();
  const TIEPixelFormat pf = TIEPixelFormat(fmt);
  const int64_t R = W > 0 ? IEBitmapRowLen64(W, IEPixelFormat2BitCount(pf), align) : 0;
  // The rows and the alpha flag must all be there (compared by division: R * H may pass 64 bits).
  if (H > 0 && R > (r.Remaining() - 1) / H) return fail();

  auto tmp = CreateInstance();
  tmp->SetMinFileSize(fMinFileSize);
  tmp->SetBitAlignment(align);
  if (W > 0) {
    if (!tmp->Allocate(W, H, pf)) return fail();
    if (tmp->Rowlen() != R) return fail();
    TIEAccessScope access(tmp.get(), TIEDataAccess{iedWrite});
    for (int32_t y = 0; y < H; ++y)
      if (!r.Read(tmp->GetScanLine(y), R)) return fail();
  }
  uint8_t hasAlpha = 0;
  if (!r.Get(hasAlpha) || hasAlpha > 1) return fail();
  std::unique_ptr<TIEBitmap> alpha;
  if (hasAlpha) {
    if (W == 0) return fail();
    // The alpha rows and their Full byte are there before the channel is made.
    const int64_t Ra = IEBitmapRowLen64(W, 8, 32);
    if (Ra > (r.Remaining() - 1) / H) return fail();
    alpha = TIEBitmap::CreateAsAlphaChannel(W, H, ieMemory);
    if (!alpha || alpha->Rowlen() != Ra) return fail();
    for (int32_t y = 0; y < H; ++y)
      if (!r.Read(alpha->GetScanLine(y), Ra)) return fail();
    uint8_t afull = 0;
    if (!r.Get(afull) || afull > 1) return fail();
    alpha->SetFull(afull != 0);
  }

  // The whole record is in: the buffer takes it.
  if (W > 0 && pf == ie8p && tmp->fRGBPalette)
    for (int32_t i = 0; i < N && i < tmp->fRGBPaletteLen; ++i) tmp->fRGBPalette[i] = pal[size_t(i)];
  if (W > 0) {
    tmp->RemoveAlphaChannel();
    // SwitchTo carries the change callback and storage choice too; those stay this buffer's.
    auto keepOnChanged = OnChanged;
    tmp->SwitchTo(this);
    OnChanged = keepOnChanged;
  } else {
    FreeImage(true);
  }
  SetBitAlignment(align);
  if (alpha)
    ReplaceAlphaChannel(std::move(alpha));
  else
    RemoveAlphaChannel();
  fFull = full != 0;
  if (W > 0) SetPaletteUsed(paletteUsed);
  fBlackValue = black;
  fWhiteValue = white;
  for (int i = 0; i < 4; ++i) fChannelOffset[i] = offs[i];
  fEnableChannelOffset = enableOffs != 0;
  fContrast = contrast;
  fModified = false;
  return true;
}
