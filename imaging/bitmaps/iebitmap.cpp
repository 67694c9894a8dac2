// Image buffer storage: construction, the choice of storage location, allocation and release, wrapping of
// caller's pixels, the content exchange and the saved-state stack; and row access on every location.
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iebitmap_exchange.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/io/ieimage.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"

namespace {

constexpr int64_t kMinFragmentSize = 10485760;

[[noreturn]] void AbstractError() { throw Exception("Abstract Error"); }

}  // namespace

int64_t IEBitmapRowLen64(int64_t Width, int64_t BitCount, int64_t BitAlignment) {
  if (Width <= 0 || BitCount <= 0 || BitAlignment <= 0 || BitAlignment % 8 != 0) return 0;
  return ((Width * BitCount + BitAlignment - 1) / BitAlignment) * (BitAlignment / 8);
}

// ---- TIEBaseBitmap: every operation is abstract -----------------------------------------------------------

void* TIEBaseBitmap::GetScanLine(int32_t) { AbstractError(); }
int32_t TIEBaseBitmap::GetBitCount() { AbstractError(); }
int32_t TIEBaseBitmap::GetHeight() { AbstractError(); }
int32_t TIEBaseBitmap::GetWidth() { AbstractError(); }
void TIEBaseBitmap::SetWidth(int32_t) { AbstractError(); }
void TIEBaseBitmap::SetHeight(int32_t) { AbstractError(); }
TIEPixelFormat TIEBaseBitmap::GetPixelFormat() { AbstractError(); }
int64_t TIEBaseBitmap::GetRowLen() { AbstractError(); }
TRGB* TIEBaseBitmap::GetPaletteBuffer() { AbstractError(); }
TRGB TIEBaseBitmap::GetPalette(int32_t) { AbstractError(); }
void TIEBaseBitmap::SetPalette(int32_t, TRGB) { AbstractError(); }
int32_t TIEBaseBitmap::GetPaletteLen() { AbstractError(); }
int32_t TIEBaseBitmap::GetPaletteUsed() { AbstractError(); }
void TIEBaseBitmap::SetPaletteUsed(int32_t) { AbstractError(); }
bool TIEBaseBitmap::Allocate(int32_t, int32_t, TIEPixelFormat) { AbstractError(); }
void TIEBaseBitmap::Assign(TObject*) { AbstractError(); }
void TIEBaseBitmap::AssignImage(TIEBaseBitmap*) { AbstractError(); }
void TIEBaseBitmap::CopyPaletteTo(TIEBaseBitmap*) { AbstractError(); }

// ---- construction ----------------------------------------------------------------------------------------

TIEBitmap::TIEBitmap() {
  const int64_t def = IEGlobalSettings().DefMinFileSize;
  if (def != -1) {
    fMinFileSize = def;
  } else {
    const uint64_t total = IEGetMemory(false);
    if (total != 0)
      fMinFileSize = static_cast<int64_t>(static_cast<long double>(total) / 1.1L);
    else
      fMinFileSize = 33554432;
  }
  fColorProfile = IECreateColorProfile(false);
  fRenderColorProfile = IECreateColorProfile(true);
}

TIEBitmap::TIEBitmap(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) : TIEBitmap() {
  Allocate(ImageWidth, ImageHeight, ImagePixelFormat);
  fModified = false;
}

TIEBitmap::TIEBitmap(const std::string& FileName, TIOParams* IOParams) : TIEBitmap() {
  Read(FileName, IOParams, true);
  fModified = false;
}

TIEBitmap::TIEBitmap(TIEBitmap* image) : TIEBitmap() {
  Assign(image);
  fModified = false;
}

TIEBitmap::TIEBitmap(TIEBitmap* image, const TRect& Rect) : TIEBitmap() {
  if (image) {
    const int64_t w = static_cast<int64_t>(Rect.Right) - Rect.Left + 1;
    const int64_t h = static_cast<int64_t>(Rect.Bottom) - Rect.Top + 1;
    if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX &&
        Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), image->GetPixelFormat()))
      image->CopyRectTo(this, Rect.Left, Rect.Top, 0, 0, fWidth, fHeight, true);
  }
  fModified = false;
}

TIEBitmap::TIEBitmap(const void* Buffer, int64_t BufferSize, int32_t Format) : TIEBitmap() {
  Read(Buffer, BufferSize, Format, nullptr);
  fModified = false;
}

TIEBitmap::TIEBitmap(const TIEBitmap& Like, TAsideTag) {
  fIsAlpha = Like.fIsAlpha;
  fLocation = Like.fLocation;
  fMinFileSize = Like.fMinFileSize;
  fMemoryAllocator = Like.fMemoryAllocator;
  fBitAlignment = Like.fBitAlignment;
  fOrigin = Like.fOrigin;
}

std::unique_ptr<TIEBitmap> TIEBitmap::CreateAsAlphaChannel(int32_t ImageWidth, int32_t ImageHeight,
                                                           TIELocation ImageLocation) {
  auto a = std::make_unique<TIEBitmap>();
  a->fEncapsulatedFromTBitmap = false;
  a->fEncapsulatedFromMemory = false;
  a->fIsAlpha = true;
  a->fLocation = ImageLocation == ieTBitmap ? ieMemory : ImageLocation;
  a->Allocate(ImageWidth, ImageHeight, ie8g);
  a->Fill(255);
  return a;
}

std::unique_ptr<TIEBitmap> TIEBitmap::CreateInstance() const { return std::make_unique<TIEBitmap>(); }

TIEBitmap::~TIEBitmap() {
  try {
    ReleaseROI();
  } catch (...) {
    // A destructor cannot report; the region stays as it was in the buffer it came from.
  }
  FreeIECanvas();
  FreeImage(true);
  fmemmap.DeAllocate();
  fVirtualBitmapProvider.reset();
  fSavedBitmaps.clear();
}

// ---- accessors -------------------------------------------------------------------------------------------

int32_t TIEBitmap::GetWidth() { return Synced(fWidth); }
int32_t TIEBitmap::GetHeight() { return Synced(fHeight); }
TIEPixelFormat TIEBitmap::GetPixelFormat() { return Synced(fPixelFormat); }
int64_t TIEBitmap::GetRowLen() { return Synced(fRowLen); }
int32_t TIEBitmap::GetBitCount() { return Synced(fBitCount); }
int32_t TIEBitmap::GetChannelCount() { return Synced(fChannelCount); }

bool TIEBitmap::GetIsVirtual() { return static_cast<bool>(OnRenderVirtualPixel) || fVirtualBitmapProvider != nullptr; }

void TIEBitmap::SetVirtualBitmapProvider(std::unique_ptr<TIEVirtualBitmapProvider> Value) {
  if (Value.get() == fVirtualBitmapProvider.get()) {
    (void)Value.release();
    return;
  }
  fVirtualBitmapProvider = std::move(Value);
}

void TIEBitmap::SetMemoryAllocator(TIEMemoryAllocator Value) {
  if (fRealMemory != nullptr && !fEncapsulatedFromMemory) return;
  fMemoryAllocator = Value;
}

void TIEBitmap::Changed() {
  fModified = true;
  if (OnChanged) OnChanged(this);
}

void TIEBitmap::SetModified(bool Value) {
  if (Value)
    Changed();
  else
    fModified = false;
}

bool TIEBitmap::IsEmpty() { return GetWidth() == 0 || GetHeight() == 0 || GetRowLen() == 0 || GetBitCount() == 0; }

void TIEBitmap::Clear() {
  SetWidth(0);
  SetHeight(0);
}

void TIEBitmap::NoPixels() const { throw EIEException("The image buffer holds no pixels"); }

// ---- allocation ------------------------------------------------------------------------------------------

namespace {

// A buffer's geometry (its size, pixel format and the layout that follows from them), saved before new
// storage is had and put back when it cannot be. Bound to the buffer's own fields; saving and restoring are
// plain copies, which allocate and raise nothing.
class TSavedGeometry {
 public:
  TSavedGeometry(int32_t& Width, int32_t& Height, int32_t& BitCount, int32_t& ChannelCount, int64_t& RowLen,
                 TIEPixelFormat& PixelFormat) noexcept
      : fWidth(Width),
        fHeight(Height),
        fBitCount(BitCount),
        fChannelCount(ChannelCount),
        fRowLen(RowLen),
        fPixelFormat(PixelFormat),
        fSaved{Width, Height, BitCount, ChannelCount, RowLen, PixelFormat} {}
  TSavedGeometry(const TSavedGeometry&) = delete;
  TSavedGeometry& operator=(const TSavedGeometry&) = delete;

  void Restore() const noexcept {
    fWidth = fSaved.Width;
    fHeight = fSaved.Height;
    fBitCount = fSaved.BitCount;
    fChannelCount = fSaved.ChannelCount;
    fRowLen = fSaved.RowLen;
    fPixelFormat = fSaved.PixelFormat;
  }

 private:
  int32_t& fWidth;
  int32_t& fHeight;
  int32_t& fBitCount;
  int32_t& fChannelCount;
  int64_t& fRowLen;
  TIEPixelFormat& fPixelFormat;
  const struct {
    int32_t Width, Height, BitCount, ChannelCount;
    int64_t RowLen;
    TIEPixelFormat PixelFormat;
  } fSaved;
};

}  // namespace

bool TIEBitmap::Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) {
  if (!GetIsVirtual() && IEAbovePixelLimit(ImageWidth, ImageHeight)) return false;
  const bool result = AllocateQuiet(ImageWidth, ImageHeight, ImagePixelFormat);
  Changed();
  return result;
}

bool TIEBitmap::AllocateQuiet(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) {
  if (!GetIsVirtual() && IEAbovePixelLimit(ImageWidth, ImageHeight)) return false;
  bool result = true;
  if (fFullReallocate || ImageWidth != fWidth || ImageHeight != fHeight || ImagePixelFormat != fPixelFormat) {
    const bool hasPixels = !fEncapsulatedFromTBitmap && !GetIsVirtual() &&
                           (fRealMemory || fFragments || fmemmap.IsAllocated() || fBitmap);
    if (hasPixels) {
      result = ReplaceStorage(ImageWidth, ImageHeight, ImagePixelFormat);
    } else if (fEncapsulatedFromTBitmap) {
      // The caller's bitmap is resized in place and keeps its picture when that fails: so do the sizes
      // and the alpha channel here.
      const TSavedGeometry geometry(fWidth, fHeight, fBitCount, fChannelCount, fRowLen, fPixelFormat);
      fWidth = ImageWidth;
      fHeight = ImageHeight;
      fPixelFormat = ImagePixelFormat;
      result = AllocateImage();
      if (result)
        fAlphaChannel.reset();
      else
        geometry.Restore();
    } else {
      FreeImage(true);
      fWidth = ImageWidth;
      fHeight = ImageHeight;
      fPixelFormat = ImagePixelFormat;
      result = AllocateImage();
      if (!result) {
        fWidth = 0;
        fHeight = 0;
      }
    }
    if (result || !hasPixels) fFullReallocate = false;
  }
  return result;
}

namespace {

void ReleaseBlock(TIEMemoryAllocator Allocator, void* p) {
  switch (Allocator) {
    case iemaVCL:
      ::operator delete(p);
      break;
    case iemaSystem:
      IESystemFree(p);
      break;
    default:
      IEAutoFreePixels(p);
      break;
  }
}

void ReleaseFragments(uint8_t** Fragments, int32_t Count) {
  if (!Fragments) return;
  for (int32_t i = 0; i < Count; ++i) IESystemFree(Fragments[i]);
  std::free(Fragments);
}

}  // namespace

bool TIEBitmap::ReplaceStorage(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) {
  // The new pixels are had beside the old ones (a block, fragments, a file, a platform bitmap or a caller's
  // memory): a buffer that cannot have them keeps its picture, alpha channel and palette as they were, and
  // one that has them frees the old ones after (a caller's memory stays the caller's).
  TIEBitmap aside(*this, TAsideTag{});
  aside.fWidth = ImageWidth;
  aside.fHeight = ImageHeight;
  aside.fPixelFormat = ImagePixelFormat;
  if (!aside.AllocateImage()) return false;
  ExchangeStorage(aside);
  // What FreeImage(true) frees goes now; the old storage goes with the aside buffer.
  fAlphaChannel.reset();
  std::free(fVirtualBitmapRowBuffer);
  fVirtualBitmapRowBuffer = nullptr;
  ClearColorProfile();
  return true;
}

void TIEBitmap::ExchangeStorage(TIEBitmap& Other) noexcept {
  fmemmap.Swap(Other.fmemmap);
  std::swap(fRealMemory, Other.fRealMemory);
  std::swap(fMemory, Other.fMemory);
  std::swap(fFragments, Other.fFragments);
  std::swap(fFragmentsCount, Other.fFragmentsCount);
  std::swap(fRowsPerFragment, Other.fRowsPerFragment);
  std::swap(fBitmap, Other.fBitmap);
  fBitmapScanlines.swap(Other.fBitmapScanlines);
  std::swap(fEncapsulatedFromTBitmap, Other.fEncapsulatedFromTBitmap);
  std::swap(fEncapsulatedFromMemory, Other.fEncapsulatedFromMemory);
  // A memory block goes back to the allocator that gave it.
  std::swap(fMemoryAllocator, Other.fMemoryAllocator);
  std::swap(fRGBPalette, Other.fRGBPalette);
  std::swap(fRGBPaletteLen, Other.fRGBPaletteLen);
  std::swap(fWidth, Other.fWidth);
  std::swap(fHeight, Other.fHeight);
  std::swap(fBitCount, Other.fBitCount);
  std::swap(fChannelCount, Other.fChannelCount);
  std::swap(fRowLen, Other.fRowLen);
  std::swap(fPixelFormat, Other.fPixelFormat);
  std::swap(fLocation, Other.fLocation);
  std::swap(fFull, Other.fFull);
  std::swap(fOrigin, Other.fOrigin);
  std::swap(fBitAlignment, Other.fBitAlignment);
  // A canvas draws on the pixels it was made over: it goes with them.
  fIECanvas.swap(Other.fIECanvas);
}

bool TIEBitmap::AllocateImage() {
  if (fWidth <= 0 || fHeight <= 0 || fPixelFormat == ienull) return false;
  if (static_cast<unsigned>(fPixelFormat) > ie32RGB) return false;
  FreeIECanvas();
  if (fPixelFormat == ie8p) {
    if (!fRGBPalette) {
      fRGBPalette = static_cast<TRGB*>(std::calloc(256, sizeof(TRGB)));
      if (!fRGBPalette) return false;
    }
    fRGBPaletteLen = 256;
  }
  fBitCount = IEPixelFormat2BitCount(fPixelFormat);
  fChannelCount = IEPixelFormat2ChannelCount(fPixelFormat);
  fRowLen = IEBitmapRowLen64(fWidth, fBitCount, fBitAlignment);
  if (fRowLen <= 0) return false;  // an alignment that is not a multiple of 8 bits
  if (GetIsVirtual()) {
    fFull = false;
    return true;
  }
  if (fHeight > 0 && fRowLen > INT64_MAX / fHeight) return false;
  const int64_t size = fRowLen * fHeight;
  if (fLocation == ieFile || fLocation == ieMemory) fLocation = size <= fMinFileSize ? ieMemory : ieFile;
  if (fLocation == ieFile) {
    // A file that cannot be mapped serves no rows: memory is tried instead, as for a file not created.
    if (!fmemmap.AllocateFile(size, "IMG", true) || !fmemmap.View()) {
      fmemmap.DeAllocate();
      fLocation = ieMemory;
    }
  }
  if (fLocation == ieMemory) {
    AllocateMemory(size, fRealMemory, fMemory);
    if (!fMemory) {
      if (!FragmentedAlloc(fRowLen, fHeight)) {
        if (!IEGlobalSettings().AutoLocateOnDisk) return false;
        fLocation = ieFile;
        if (!fmemmap.AllocateFile(size, "IMG", true) || !fmemmap.View()) {
          fmemmap.DeAllocate();
          return false;
        }
      }
    }
  } else if (fLocation == ieTBitmap) {
    if (!AllocatePlatformBitmap()) return false;
  }
  fFull = false;
  return true;
}

void TIEBitmap::AllocateMemory(int64_t size, uint8_t*& RealMemory, uint8_t*& Memory) {
  Memory = nullptr;
  RealMemory = nullptr;
  if (size < 0 || size > INT64_MAX - 128) return;
  const int64_t total = size + 128;
  switch (fMemoryAllocator) {
    case iemaVCL: {
      void* p = nullptr;
      IESilentGetMem(p, total);
      RealMemory = static_cast<uint8_t*>(p);
      break;
    }
    case iemaSystem:
      RealMemory = static_cast<uint8_t*>(IESystemAlloc(total));
      break;
    default:
      RealMemory = static_cast<uint8_t*>(IEAutoAllocPixels(total));
      break;
  }
  if (RealMemory) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(RealMemory);
    Memory = RealMemory + ((64 - (a % 64)) % 64);
  }
}

void TIEBitmap::FreeMemoryBlock() {
  if (!fRealMemory) return;
  if (!fEncapsulatedFromMemory) ReleaseBlock(fMemoryAllocator, fRealMemory);
  fRealMemory = nullptr;
  fMemory = nullptr;
}

bool TIEBitmap::FragmentedAlloc(int64_t RowLen, int32_t Height) {
  FreeFragments();
  if (!IEGlobalSettings().AutoFragmentBitmap) return false;
  if (Height <= 0 || RowLen <= 0) return false;
  int64_t n = 4;
  for (;;) {
    const int64_t rowsPer = (static_cast<int64_t>(Height) + n - 1) / n;
    if (rowsPer > INT64_MAX / RowLen) return false;
    const int64_t fragSize = rowsPer * RowLen;
    if (fragSize < kMinFragmentSize && n > 4) return false;
    uint8_t** arr = static_cast<uint8_t**>(std::calloc(static_cast<size_t>(n), sizeof(uint8_t*)));
    if (!arr) return false;
    bool ok = true;
    for (int64_t i = 0; i < n; ++i) {
      arr[i] = static_cast<uint8_t*>(IESystemAlloc(fragSize));
      if (!arr[i]) {
        ok = false;
        break;
      }
    }
    if (ok) {
      fFragments = arr;
      fFragmentsCount = static_cast<int32_t>(n);
      fRowsPerFragment = static_cast<int32_t>(rowsPer);
      return true;
    }
    for (int64_t i = 0; i < n; ++i) IESystemFree(arr[i]);
    std::free(arr);
    n *= 2;
    if (n >= Height) return false;
  }
}

void TIEBitmap::FreeFragments() {
  ReleaseFragments(fFragments, fFragmentsCount);
  fFragments = nullptr;
  fFragmentsCount = 0;
  fRowsPerFragment = 0;
}

void TIEBitmap::FreeImage(bool freeAlpha) {
  if (freeAlpha) fAlphaChannel.reset();
  std::free(fRGBPalette);
  fRGBPalette = nullptr;
  fmemmap.DeAllocate();
  FreeMemoryBlock();
  FreeIECanvas();
  FreePlatformBitmap();
  FreeBitmapScanlines();
  FreeFragments();
  fMemory = nullptr;
  fRealMemory = nullptr;
  fBitmap = nullptr;
  fRGBPaletteLen = 0;
  fWidth = 0;
  fHeight = 0;
  fRowLen = 0;
  fBitCount = 0;
  fChannelCount = 0;
  fFull = false;
  fEncapsulatedFromTBitmap = false;
  fEncapsulatedFromMemory = false;
  std::free(fVirtualBitmapRowBuffer);
  fVirtualBitmapRowBuffer = nullptr;
  ClearColorProfile();
}

void TIEBitmap::FreeIECanvas() { fIECanvas.reset(); }

void TIEBitmap::ClearColorProfile() {
  if (fColorProfile) IEClearColorProfile(fColorProfile.get());
}

// ---- wrapping a caller's memory --------------------------------------------------------------------------

void TIEBitmap::EncapsulateMemory(void* mem, int32_t bmpWidth, int32_t bmpHeight, TIEPixelFormat bmpPixelFormat,
                                  bool DoFreeImage, TIEBitmapOrigin Origin) {
  if (DoFreeImage) FreeImage(true);
  if (!mem) return;
  if (bmpWidth < 0 || bmpHeight < 0 || static_cast<unsigned>(bmpPixelFormat) > ie32RGB)
    throw EIEException("Invalid image size or pixel format");
  if (!DoFreeImage) {
    // The buffer's own storage is given up for the caller's memory: release it rather than leak it.
    FreeAllMaps();
    fmemmap.DeAllocate();
    FreeMemoryBlock();
    FreePlatformBitmap();
    FreeFragments();
  }
  fWidth = bmpWidth;
  fHeight = bmpHeight;
  fPixelFormat = bmpPixelFormat;
  fBitCount = IEPixelFormat2BitCount(bmpPixelFormat);
  fChannelCount = IEPixelFormat2ChannelCount(bmpPixelFormat);
  fRowLen = IEBitmapRowLen64(bmpWidth, fBitCount, fBitAlignment);
  fLocation = ieMemory;
  fEncapsulatedFromTBitmap = false;
  fEncapsulatedFromMemory = true;
  fMemory = static_cast<uint8_t*>(mem);
  fRealMemory = static_cast<uint8_t*>(mem);
  fOrigin = Origin;
  if (fPixelFormat == ie8p && !fRGBPalette) {
    fRGBPalette = static_cast<TRGB*>(std::calloc(256, sizeof(TRGB)));
    if (!fRGBPalette) throw EOutOfMemory();
    fRGBPaletteLen = 256;
  }
  FreeIECanvas();
  BuildBitmapScanlines();
}

// ---- content exchange and saved states -------------------------------------------------------------------

void TIEBitmap::SwitchTo(TIEBitmap* Target) {
  if (!Target || Target == this) return;
  Target->FreeImage(true);
  Target->FreeAllMaps();
  Target->fmemmap.DeAllocate();

  Target->fWidth = fWidth;
  Target->fHeight = fHeight;
  Target->fBitCount = fBitCount;
  Target->fChannelCount = fChannelCount;
  Target->fRowLen = fRowLen;
  Target->fPixelFormat = fPixelFormat;
  Target->fRGBPalette = fRGBPalette;
  Target->fRGBPaletteLen = fRGBPaletteLen;
  Target->fAlphaChannel = std::move(fAlphaChannel);
  Target->fMemory = fMemory;
  Target->fRealMemory = fRealMemory;
  Target->fBitmap = fBitmap;
  Target->fFull = fFull;
  Target->fEncapsulatedFromTBitmap = fEncapsulatedFromTBitmap;
  Target->fEncapsulatedFromMemory = fEncapsulatedFromMemory;
  Target->fBitmapScanlines = std::move(fBitmapScanlines);
  Target->fFragmentsCount = fFragmentsCount;
  Target->fFragments = fFragments;
  Target->fRowsPerFragment = fRowsPerFragment;
  Target->fOrigin = fOrigin;
  // The file store itself moves: the temporary file is neither copied nor closed.
  Target->fmemmap.Swap(fmemmap);
  Target->OnRenderVirtualPixel = std::move(OnRenderVirtualPixel);
  Target->fVirtualBitmapProvider = std::move(fVirtualBitmapProvider);
  Target->fIECanvas = std::move(fIECanvas);
  Target->OnChanged = std::move(OnChanged);
  // The memory block must go back to the allocator that gave it.
  Target->fMemoryAllocator = fMemoryAllocator;

  Target->fPaletteUsed = fPaletteUsed;
  Target->fIsAlpha = fIsAlpha;
  Target->fLocation = fLocation;
  Target->fDefaultDitherMethod = fDefaultDitherMethod;
  Target->fBitAlignment = fBitAlignment;
  Target->fModified = fModified;
  // The profile moves with the pixels (this buffer's is cleared below): exchanged, which cannot fail, so that
  // no refusal stops the move halfway with both buffers holding the same storage.
  IESwapColorProfiles(Target->fColorProfile.get(), fColorProfile.get());

  fWidth = 0;
  fHeight = 0;
  fBitCount = 0;
  fChannelCount = 0;
  fRowLen = 0;
  fPixelFormat = ienull;
  fRGBPalette = nullptr;
  fRGBPaletteLen = 0;
  fAlphaChannel.reset();
  fMemory = nullptr;
  fRealMemory = nullptr;
  fBitmap = nullptr;
  fBitmapScanlines.clear();
  fFull = false;
  fFullReallocate = true;
  fEncapsulatedFromTBitmap = false;
  fEncapsulatedFromMemory = false;
  fmemmap.DeAllocate();  // the store now here is Target's former one, already empty
  fFragmentsCount = 0;
  fFragments = nullptr;
  fRowsPerFragment = 0;
  fOrigin = ieboBOTTOMLEFT;
  OnRenderVirtualPixel = nullptr;
  fVirtualBitmapProvider.reset();
  fIECanvas.reset();
  OnChanged = nullptr;
  ClearColorProfile();
}

void IEExchangeContent(TIEBitmap* A, TIEBitmap* B, TIEBitmap* Held) {
  if (!A || !B || A == B) return;
  TIEChangedEvent a = std::move(A->OnChanged), b = std::move(B->OnChanged);
  A->SwitchTo(Held);
  B->SwitchTo(A);
  Held->SwitchTo(B);
  A->OnChanged = std::move(a);
  B->OnChanged = std::move(b);
}

void TIEBitmap::SaveState() {
  auto t = std::make_unique<TIEBitmap>();
  fSavedBitmaps.reserve(fSavedBitmaps.size() + 1);
  // The saved state takes the storage and this buffer a copy of it; when the copy cannot be had the storage
  // comes back, and nothing is saved.
  SwitchTo(t.get());
  try {
    Assign(t.get());
  } catch (...) {
    t->SwitchTo(this);
    throw;
  }
  fSavedBitmaps.push_back(std::move(t));
}

void TIEBitmap::RestoreState() {
  if (fSavedBitmaps.empty()) return;
  std::unique_ptr<TIEBitmap> t = std::move(fSavedBitmaps.back());
  fSavedBitmaps.pop_back();
  t->SwitchTo(this);
}

// ---- row access ------------------------------------------------------------------------------------------

void* TIEBitmap::GetScanLine(int32_t Row) {
  if (static_cast<uint32_t>(Row) >= static_cast<uint32_t>(fHeight))
    throw EIEException("Row " + IntToStr(Row) + " is outside the image");
  const int32_t p = PhysRow(Row);
  if (fVirtualBitmapProvider) return fVirtualBitmapProvider->GetSegment(this, p, 0, fWidth);
  if (OnRenderVirtualPixel) {
    if (!fVirtualBitmapRowBuffer) {
      fVirtualBitmapRowBuffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(std::max<int64_t>(fRowLen, 1)), 1));
      if (!fVirtualBitmapRowBuffer) throw EOutOfMemory();
    }
    const int32_t step = fBitCount / 8;
    uint8_t* dst = fVirtualBitmapRowBuffer;
    for (int32_t x = 0; x < fWidth; ++x, dst += step) {
      void* px = dst;
      OnRenderVirtualPixel(this, x, p, px);
      // The callback either fills the given address or answers the address of its own pixel.
      if (px != dst && px) std::memcpy(dst, px, static_cast<size_t>(step));
    }
    return fVirtualBitmapRowBuffer;
  }
  switch (fLocation) {
    case ieMemory:
      if (fMemory) return fMemory + static_cast<int64_t>(fHeight - 1 - p) * fRowLen;
      if (fFragments)
        return fFragments[p / fRowsPerFragment] + static_cast<int64_t>(p % fRowsPerFragment) * fRowLen;
      NoPixels();
    case ieFile: {
      // Rows are addresses in a shared mapping of the whole file, never copies released by the next call:
      // callers hold several rows at once (filter windows, groups of output rows, whole row tables) and
      // band workers take rows of one buffer together, exactly as on memory. Once the view is made, a row
      // within it costs one load and one comparison.
      const int64_t at = static_cast<int64_t>(p) * fRowLen;
      if (uint8_t* r = fmemmap.ViewAt(at, fRowLen)) return r;
      if (!fmemmap.IsAllocated()) NoPixels();
      uint8_t* v = fmemmap.View();
      if (!v) IERaiseNoMemory("Not enough memory to map the temporary file");
      // The view spans the store; a row past it is never handed out.
      if (at + fRowLen > fmemmap.Size()) FileTooShort();
      return v + at;
    }
    case ieTBitmap:
      if (static_cast<size_t>(p) < fBitmapScanlines.size()) return fBitmapScanlines[static_cast<size_t>(p)];
      NoPixels();
  }
  NoPixels();
}

void* TIEBitmap::GetSegment(int32_t Row, int32_t Col, int32_t Width) {
  if (static_cast<uint32_t>(Row) >= static_cast<uint32_t>(fHeight))
    throw EIEException("Row " + IntToStr(Row) + " is outside the image");
  if (fVirtualBitmapProvider) return fVirtualBitmapProvider->GetSegment(this, PhysRow(Row), Col, Width);
  if (OnRenderVirtualPixel) {
    const int32_t p = PhysRow(Row);
    const int32_t step = fBitCount / 8;
    const int64_t need = std::max<int64_t>({fRowLen, static_cast<int64_t>(Width) * step, 1});
    if (!fVirtualBitmapRowBuffer || need > fRowLen) {
      std::free(fVirtualBitmapRowBuffer);
      fVirtualBitmapRowBuffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(need), 1));
      if (!fVirtualBitmapRowBuffer) throw EOutOfMemory();
    }
    uint8_t* dst = fVirtualBitmapRowBuffer;
    for (int32_t i = 0; i < Width; ++i, dst += step) {
      void* px = dst;
      OnRenderVirtualPixel(this, Col + i, p, px);
      if (px != dst && px) std::memcpy(dst, px, static_cast<size_t>(step));
    }
    return fVirtualBitmapRowBuffer;
  }
  return static_cast<uint8_t*>(GetScanLine(Row)) + static_cast<int64_t>(Col) * (fBitCount / 8);
}

void* TIEBitmap::GetRow(int32_t Row) {
  // Rows of every location, a temporary file included, stay valid while the pixels stay: nothing to hold.
  return GetScanLine(Row);
}

void TIEBitmap::FreeRow(int32_t) {}

void TIEBitmap::PutRows(int32_t FirstRow, int32_t Count, const uint8_t* const* Rows) {
  if (Count <= 0) return;
  if (FirstRow < 0 || Count > fHeight - FirstRow)
    throw EIEException("Row " + std::to_string(int64_t(FirstRow) + Count - 1) + " is outside the image");
  if (fLocation != ieFile || GetIsVirtual() || !fmemmap.IsAllocated()) {
    for (int32_t i = 0; i < Count; ++i)
      std::memcpy(GetScanLine(FirstRow + i), Rows[i], static_cast<size_t>(fRowLen));
    return;
  }
  // The file holds physical rows top-down: with the default origin the rows follow each other in it.
  if (fOrigin == ieboBOTTOMLEFT) {
    fmemmap.WriteRows(static_cast<int64_t>(FirstRow) * fRowLen, Rows, Count, fRowLen);
    return;
  }
  std::vector<const uint8_t*> reversed(Rows, Rows + Count);
  std::reverse(reversed.begin(), reversed.end());
  fmemmap.WriteRows(static_cast<int64_t>(PhysRow(FirstRow + Count - 1)) * fRowLen, reversed.data(), Count, fRowLen);
}

void TIEBitmap::FileTooShort() const {
  throw EIEStoreUnreadable("The temporary file " + fmemmap.FileName() + " is shorter than the picture's rows");
}

bool TIEBitmap::CopyFileRowsTo(TIEBitmap* Dest) {
  if (fLocation != ieFile || GetIsVirtual() || !fmemmap.IsAllocated()) return false;
  if (!Dest || Dest == this || Dest->GetIsVirtual() || Dest->GetRowLen() != fRowLen) return false;
  const int32_t h = std::min(fHeight, Dest->GetHeight());
  if (h <= 0) return true;
  if (fHeight > fmemmap.Size() / fRowLen) FileTooShort();
  // Logical rows 0 .. h-1 are physical rows first .. first+h-1 of the file, in this order (bottom-left
  // origin) or the reverse.
  const bool downward = fOrigin != ieboBOTTOMLEFT;
  const int64_t first = std::min(PhysRow(0), PhysRow(h - 1));
  const bool destInFile = Dest->fLocation == ieFile && Dest->fmemmap.IsAllocated();
  if (destInFile && Dest->fOrigin == fOrigin) {
    const int64_t destFirst = std::min(Dest->PhysRow(0), Dest->PhysRow(h - 1));
    if (fmemmap.CopyRangeTo(Dest->fmemmap, first * fRowLen, destFirst * fRowLen, int64_t(h) * fRowLen)) return true;
  }
  constexpr int32_t kBatch = 256;
  std::vector<uint8_t> buffer;
  if (destInFile) buffer.resize(static_cast<size_t>(std::min(kBatch, h) * fRowLen));
  uint8_t* rows[kBatch];
  for (int32_t done = 0; done < h;) {
    const int32_t k = std::min(kBatch, h - done);
    // The file rows of logical rows done .. done+k-1, in file order.
    const int64_t at = downward ? first + (h - done - k) : first + done;
    for (int32_t i = 0; i < k; ++i) {
      const int32_t row = downward ? done + k - 1 - i : done + i;
      rows[i] = destInFile ? buffer.data() + int64_t(row - done) * fRowLen : static_cast<uint8_t*>(Dest->GetScanLine(row));
    }
    fmemmap.ReadRows(at * fRowLen, rows, k, fRowLen);
    if (destInFile) {
      const uint8_t* put[kBatch];
      for (int32_t i = 0; i < k; ++i) put[i] = buffer.data() + int64_t(i) * fRowLen;
      Dest->PutRows(done, k, put);
    }
    done += k;
  }
  return true;
}

void TIEBitmap::ParkFileStore() {
  if (fLocation == ieFile) {
    FreeAllMaps();
    fmemmap.Park();
  }
  if (fAlphaChannel) fAlphaChannel->ParkFileStore();
}

void TIEBitmap::FreeAllMaps() { fmemmap.UnMapAll(); }
