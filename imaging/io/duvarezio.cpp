#include "imaging/io/duvarezio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/extras/ieicc.h"
#include "imaging/io/iocodecs.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/util/iesettings.h"
#include "platform/core/Strings.h"

namespace {

// Signatures strong enough to overrule a file name's extension.
bool StrongSignature(TIOFileType t) {
  return t != ioUnknown && t != ioTGA && t != ioPCX && t != ioICO && t != ioCUR && t != ioWMF;
}

// The portable map a file name asks for: ".pgm" grey (P5), ".pbm" bits (P4), ".ppm" colour (P6); ienull
// for ".pxm" and other names, which write the kind the picture's pixel format has.
TIEPixelFormat PortableMapKind(const std::string& FileName) {
  const std::string ext = LowerCase(ExtractFileExt(FileName));
  if (ext == ".pgm") return ie8g;
  if (ext == ".pbm") return ie1g;
  if (ext == ".ppm") return ie24RGB;
  return ienull;
}

// Whether rows of Have are written as they are into a portable map of kind Want.
bool SamePortableKind(TIEPixelFormat Have, TIEPixelFormat Want) {
  switch (Want) {
    case ie8g: return Have == ie8g || Have == ie16g;
    case ie16g: return Have == ie16g;
    case ie1g: return Have == ie1g;
    case ie24RGB: return Have == ie24RGB || Have == ie48RGB;
    default: return true;
  }
}

// Rows converted one at a time into As (ie8g, ie1g, ie24RGB, or ie16g from ie48RGB), for a writer that
// reads them in order on one thread; bits are set where the grey level is 128 or above (white), as the
// bitmap writers do.
TIEImageRows ConvertedRows(const TIEImageRows& Src, TIEPixelFormat As) {
  TIEImageRows out;
  out.Width = Src.Width;
  out.Height = Src.Height;
  out.PixelFormat = As;
  out.Workers = 1;
  auto grey = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(Src.Width));
  auto row = std::make_shared<std::vector<uint8_t>>(std::max(IEPackedRowLen(Src.Width, As), size_t(1)));
  out.Row = [Src, As, grey, row](int32_t y) -> const uint8_t* {
    uint8_t* d = row->data();
    if (As == ie16g) {
      const uint8_t* s = Src.Row(y);
      for (int32_t x = 0; x < Src.Width; ++x) {
        TRGB48 c;
        std::memcpy(&c, s + 6 * size_t(x), 6);
        const auto g = static_cast<uint16_t>((int64_t(c.r) * 21 + int64_t(c.g) * 71 + int64_t(c.b) * 8) / 100);
        std::memcpy(d + 2 * size_t(x), &g, 2);
      }
      return d;
    }
    if (As == ie24RGB) {
      IERowToBGR(Src, y, d);
      return d;
    }
    IERowToGray(Src, y, As == ie8g ? d : grey->data());
    if (As == ie1g) {
      std::memset(d, 0, row->size());
      const uint8_t* g = grey->data();
      for (int32_t x = 0; x < Src.Width; ++x)
        if (g[x] >= 128) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    return d;
  };
  return out;
}

[[noreturn]] void NotSupported(TIOFileType t, bool writing) {
  if (t == ioUnknown || t < 0) throw EIEException("Unknown file format");
  throw EIEException(std::string(IEFileTypeName(t)) + " files cannot be " + (writing ? "written" : "read") +
                     " on this platform");
}

// The profile a file embeds describes the buffer's pixels only while they keep its colour space; Into
// receives it (or stays empty) and the target's profile is exchanged with it when the load commits.
void ReadColorProfile(TIEPixelFormat pf, const std::vector<uint8_t>& Icc, TIEICC& Into) {
  if (Icc.empty()) return;
  TIEICC loaded;
  if (!loaded.LoadFromBuffer(Icc.data(), static_cast<int64_t>(Icc.size()))) return;
  bool fits = false;
  switch (loaded.ColorSpace()) {
    case iecsRGB: fits = pf == ie24RGB || pf == ie48RGB || pf == ie32RGB || pf == ie8p; break;
    case iecsCMYK: fits = pf == ieCMYK; break;
    case iecsGray: fits = pf == ie8g || pf == ie16g; break;
    default: break;
  }
  if (fits) Into.Swap(loaded);
}

// The commit below exchanges the parameters, so it must not copy them.
static_assert(std::is_nothrow_move_assignable_v<TIOParams>);

}  // namespace

// A picture that states no resolution gets the global default one.
static void DefaultResolution(TIOParams& p) {
  p.DpiX = IEGlobalSettings().DefaultDPIX;
  p.DpiY = IEGlobalSettings().DefaultDPIY;
}

std::function<std::string(TDuvarEzIO* IO)> IEOpenPictureDialogHook;

TDuvarEzIO::TDuvarEzIO() { DefaultResolution(fParams); }

std::string TDuvarEzIO::ExecuteOpenDialog() { return IEOpenPictureDialogHook ? IEOpenPictureDialogHook(this) : std::string(); }

TDuvarEzIO::TDuvarEzIO(TIEBitmap* Bitmap) : fBitmap(Bitmap) { DefaultResolution(fParams); }

TDuvarEzIO::~TDuvarEzIO() { DetachView(); }

void TDuvarEzIO::DetachView() {
  if (fView && fViewEvent) fView->RemoveBitmapChangeEvent(fViewEvent);
  fView = nullptr;
  fViewEvent = nullptr;
}

void TDuvarEzIO::SetAttachedIEBitmap(TIEBitmap* Value) {
  DetachView();
  fBitmap = Value;
}

void TDuvarEzIO::SetAttachedIEView(TIEView* Value) {
  if (Value == fView) return;
  DetachView();
  fBitmap = nullptr;
  fView = Value;
  if (!fView) return;
  // The view calls this with Destroying true from its destructor; the handle dies with the view.
  fViewEvent = fView->RegisterBitmapChangeEvent([this](TObject*, bool Destroying) {
    if (!Destroying) return;
    fView = nullptr;
    fViewEvent = nullptr;
  });
}

TIEBitmap* TDuvarEzIO::GetIEBitmap() const {
  if (fView) return fView->GetIEBitmap();
  return fBitmap;
}

void TDuvarEzIO::ViewLoaded() {
  if (TDuvarEzView* v = dynamic_cast<TDuvarEzView*>(fView)) {
    v->Update();
    v->ImageChange();
  }
}

TIEIOProgress TDuvarEzIO::MakeProgress() { return TIEIOProgress(OnProgress, this, &fAborting); }

void TDuvarEzIO::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

size_t TDuvarEzIO::DecodeImage(const uint8_t* Data, size_t Size, TIOFileType FileType, TIEDecodedImage& Img,
                               TIOParams& Params, TIEIOProgress& Progress) {
  if (!Data || Size == 0) throw EIEException("The file is empty");
  if (FileType <= 0) FileType = IEDetectFormat(Data, Size);
  Img.Clear();
  // The codec libraries allocate on their own: kept pixel blocks must not stand in their way.
  IETrimKeptPixelBlocks();
  switch (FileType) {
    case ioJPEG: return IEReadJPEG(Data, Size, Img, Params, Progress);
    case ioPNG: return IEReadPNG(Data, Size, Img, Params, Progress);
    case ioTIFF: return IEReadTIFF(Data, Size, Img, Params, Progress);
    case ioGIF: return IEReadGIF(Data, Size, Img, Params, Progress);
    case ioJP2: return IEReadJP2(Data, Size, Img, Params, Progress);
    case ioJ2K: return IEReadJ2K(Data, Size, Img, Params, Progress);
    case ioBMP: return IEReadBMP(Data, Size, Img, Params, Progress);
    case ioICO: return IEReadICO(Data, Size, Img, Params, Progress);
    case ioCUR: return IEReadCUR(Data, Size, Img, Params, Progress);
    case ioPCX: return IEReadPCX(Data, Size, Img, Params, Progress);
    case ioDCX: return IEReadDCX(Data, Size, Img, Params, Progress);
    case ioTGA: return IEReadTGA(Data, Size, Img, Params, Progress);
    case ioPXM: return IEReadPNM(Data, Size, Img, Params, Progress);
    case ioWBMP: return IEReadWBMP(Data, Size, Img, Params, Progress);
    case ioPSD: return IEReadPSD(Data, Size, Img, Params, Progress);
    default: NotSupported(FileType, false);
  }
}

void TDuvarEzIO::EncodeImage(std::vector<uint8_t>& Out, const TIEImageRows& Src, TIOFileType FileType,
                             const TIOParams& Params, TIEIOProgress& Progress) {
  IETrimKeptPixelBlocks();
  switch (FileType) {
    case ioJPEG: IEWriteJPEG(Out, Src, Params, Progress); break;
    case ioPNG: IEWritePNG(Out, Src, Params, Progress); break;
    case ioTIFF: IEWriteTIFF(Out, Src, Params, Progress); break;
    case ioGIF: IEWriteGIF(Out, Src, Params, Progress); break;
    case ioJP2: IEWriteJP2(Out, Src, Params, Progress); break;
    case ioJ2K: IEWriteJ2K(Out, Src, Params, Progress); break;
    case ioBMP: IEWriteBMP(Out, Src, Params, Progress); break;
    case ioICO: IEWriteICO(Out, Src, Params, Progress); break;
    case ioCUR: IEWriteCUR(Out, Src, Params, Progress); break;
    case ioPCX: IEWritePCX(Out, Src, Params, Progress); break;
    case ioDCX: IEWriteDCX(Out, Src, Params, Progress); break;
    case ioTGA: IEWriteTGA(Out, Src, Params, Progress); break;
    case ioPXM: IEWritePNM(Out, Src, Params, Progress); break;
    case ioWBMP: IEWriteWBMP(Out, Src, Params, Progress); break;
    case ioPSD: IEWritePSD(Out, Src, Params, Progress); break;
    default: NotSupported(FileType, true);
  }
}

namespace {

// Whether Target keeps its picture in a platform bitmap, lent or its own: its owner and the view hold that
// bitmap, so the bitmap takes a load by copy and is never exchanged.
bool InPlatformBitmap(TIEBitmap* Target) { return Target->Location() == ieTBitmap && Target->fBitmap; }

// Readies the buffer a load builds its picture in: kept as the target keeps its own, or in memory for a
// target kept in a platform bitmap, which takes the picture by copy.
void StageFor(TIEBitmap& Staged, TIEBitmap* Target) {
  const bool platform = InPlatformBitmap(Target);
  Staged.SetLocation(platform ? ieMemory : Target->Location());
  Staged.SetMinFileSize(platform ? INT64_MAX : Target->MinFileSize());
  Staged.SetBitAlignment(Target->BitAlignment());
  Staged.SetDefaultDitherMethod(Target->DefaultDitherMethod());
}

// The picture that will replace the target, offered to the JPEG and PNG decoders so that they decode into
// it and no whole decoded copy sits beside it. Only formats the target stores as decoded are taken, and
// only in memory (a file-backed buffer has no lasting row addresses).
class TDirectRows : public TIERowTarget {
 public:
  explicit TDirectRows(TIEBitmap* Target) : fTarget(Target) {}
  std::vector<uint8_t*> Provide(int32_t W, int32_t H, TIEPixelFormat pf) override {
    fBitmap.reset();
    if (!fEnabled || (pf != ie24RGB && pf != ie8g && pf != ie1g && pf != ie8p)) return {};
    auto b = std::make_unique<TIEBitmap>();
    StageFor(*b, fTarget);
    if (!b->Allocate(W, H, pf) || b->Location() != ieMemory || b->Width() != W || b->Height() != H ||
        static_cast<size_t>(b->RowLen()) < IEPackedRowLen(W, pf))
      return {};
    std::vector<uint8_t*> rows(static_cast<size_t>(H));
    for (int32_t y = 0; y < H; ++y) rows[size_t(y)] = static_cast<uint8_t*>(b->GetScanLine(y));
    fBitmap = std::move(b);
    return rows;
  }
  // Only the decoders that write every row whole before they succeed may use the rows.
  void Enable(TIOFileType Type) {
    fEnabled = Type == ioJPEG || Type == ioPNG;
    fBitmap.reset();
  }
  TIEBitmap* Bitmap() const { return fBitmap.get(); }

 private:
  TIEBitmap* fTarget;
  bool fEnabled = false;
  std::unique_ptr<TIEBitmap> fBitmap;
};

}  // namespace

TIEBitmap* TDuvarEzIO::StoreInto(TIEBitmap* Target, TIEDecodedImage& Img, TIEBitmap* Decoded, TIEBitmap& Staged) {
  if (!fNativePixelFormat) {
    switch (Img.PixelFormat) {
      case ie16g: case ie48RGB: case ieCMYK: case ieCIELab: case ie32f: case ie32RGB:
        IEConvertTo24(Img);
        break;
      default:
        break;
    }
  }
  if (!Target) return nullptr;
  // A platform bitmap holds only some formats; the others come as 24-bit RGB.
  if (Target->Location() == ieTBitmap && !IEPlatformBitmapHolds(Img.PixelFormat)) IEConvertTo24(Img);
  // The picture is built beside the target and put in at the commit, so a failure leaves the target as it
  // was.
  TIEBitmap* dest = &Staged;
  if (Decoded && Img.RowsInTarget()) {
    // Decoded in place: the rows are there already.
    dest = Decoded;
  } else {
    StageFor(Staged, Target);
  }
  if (!Img.RowsInTarget()) {
    if (!dest->Allocate(Img.Width, Img.Height, Img.PixelFormat))
      IERaiseNoMemory("Not enough memory for a picture of " + IntToStr(Img.Width) + " x " +
                      IntToStr(Img.Height) + " pixels");
    const size_t len = std::min<size_t>(Img.RowLen, static_cast<size_t>(dest->RowLen()));
    for (int32_t y = 0; y < Img.Height; ++y) std::memcpy(dest->GetScanLine(y), Img.Row(y), len);
  }
  if (Img.PixelFormat == ie8p && dest->PaletteBuffer()) {
    const int32_t n = std::min<int32_t>(static_cast<int32_t>(Img.Palette.size()), dest->PaletteLen());
    if (n > 0) std::memcpy(dest->PaletteBuffer(), Img.Palette.data(), sizeof(TRGB) * static_cast<size_t>(n));
    dest->SetPaletteUsed(std::max(n, 1));
    // A buffer kept in a platform bitmap reads its palette back from the bitmap's colour table.
    dest->UpdateTBitmapPalette();
  }
  if (Img.HasAlpha()) {
    TIEBitmap* a = dest->AlphaChannel();
    if (!a || a->Width() != Img.Width || a->Height() != Img.Height)
      IERaiseNoMemory("Not enough memory for the alpha channel of a picture of " + IntToStr(Img.Width) + " x " +
                      IntToStr(Img.Height) + " pixels");
    for (int32_t y = 0; y < Img.Height; ++y) std::memcpy(a->GetScanLine(y), Img.AlphaRow(y), static_cast<size_t>(Img.Width));
    a->SyncFull();
  }
  return dest;
}

void TDuvarEzIO::CommitPicture(TIEBitmap* Target, TIEBitmap* Built, TIEICC& Profile) noexcept {
  if (!Target) return;
  if (Built != Target) {
    // SwitchTo carries the change callback too: it goes over and comes back, moved, never copied. The
    // built picture holds no profile, so the target's is only cleared there.
    Built->OnChanged = std::move(Target->OnChanged);
    Built->SwitchTo(Target);
  }
  if (TIEICC* p = Target->ColorProfile()) {
    p->Clear();
    p->Swap(Profile);
  }
}

bool TDuvarEzIO::LoadData(const uint8_t* Data, size_t Size, TIOFileType FileType, TIOFileType ExtType, bool CheckUnknown,
                          const std::string& FileName, size_t* Used) {
  fAborting = false;
  TIOFileType primary = FileType > 0 ? FileType : ioUnknown, fallback = ioUnknown;
  if (primary == ioUnknown) {
    const TIOFileType detected = IEDetectFormat(Data, Size);
    if (ExtType == ioUnknown) {
      primary = detected;
    } else if (CheckUnknown && StrongSignature(detected) && detected != ExtType) {
      primary = detected;
    } else {
      primary = ExtType;
      if (CheckUnknown && detected != ExtType) fallback = detected;
    }
  }
  if (primary == ioUnknown) {
    fAborting = true;
    throw EIEException(FileName.empty() ? "Unknown file format" : "Unknown file format: \"" + ExtractFileName(FileName) + "\"");
  }
  TIEProgressEvent onProgress = OnProgress;
  TIEIOProgress progress = MakeProgress();
  TIEBitmap* target = GetIEBitmap();
  TIEDecodedImage img;
  std::unique_ptr<TDirectRows> direct;
  if (target) direct = std::make_unique<TDirectRows>(target);
  img.Target = direct.get();
  TIOParams params = fParams;
  params.ResetInfo();
  DefaultResolution(params);
  TIOFileType used = primary;
  size_t consumed = 0;
  TIEBitmap staged;
  TIEBitmap* built = nullptr;
  bool copiedIn = false;
  TIEICC profile;
  try {
    try {
      if (direct) direct->Enable(primary);
      consumed = DecodeImage(Data, Size, primary, img, params, progress);
    } catch (const EIEAborted&) {
      throw;
    } catch (const EIEException&) {
      if (fallback == ioUnknown || !IEFileTypeReadable(fallback)) throw;
      params = fParams;
      params.ResetInfo();
      DefaultResolution(params);
      img.Clear();
      used = fallback;
      if (direct) direct->Enable(fallback);
      consumed = DecodeImage(Data, Size, fallback, img, params, progress);
    }
    if (Used) *Used = consumed;
    built = StoreInto(target, img, direct ? direct->Bitmap() : nullptr, staged);
    if (built) ReadColorProfile(built->PixelFormat(), params.ICC_Profile, profile);
    params.FileType = used;
    params.FileName = FileName;
    params.Width = params.OriginalWidth = img.Width;
    params.Height = params.OriginalHeight = img.Height;
    // A platform bitmap cannot take the built storage: the picture is copied into it, as the last step
    // that can fail.
    if (built && built != target && InPlatformBitmap(target)) {
      IEPutIntoPlatformBitmap(target, built);
      built = target;
      copiedIn = true;
    }
  } catch (const EIEAborted&) {
    fAborting = true;
    return false;
  } catch (const EIEException& e) {
    fAborting = true;
    // What the reader says names the damage; the file it was found in is named with it.
    if (FileName.empty()) throw;
    throw EIEException("Cannot read \"" + ExtractFileName(FileName) + "\": " + e.what());
  } catch (...) {
    fAborting = true;
    throw;
  }
  // The commit: exchanges only, nothing in it can fail. What follows are notices; one that raises is
  // reported as its own and the load stays.
  CommitPicture(target, built, profile);
  fParams = std::move(params);
  if (copiedIn) target->fBitmap->Changed();
  if (target) target->Changed();
  ViewLoaded();
  DoFinishWork();
  return true;
}

bool TDuvarEzIO::ReadFile(const std::string& FileName, std::vector<uint8_t>& Data) {
  try {
    TFileStream f(FileName, fmOpenRead | fmShareDenyNone);
    const int64_t size = f.Size();
    if (size < 0) return false;
    if (size > (INT64_C(1) << 34)) throw EIEException("The file \"" + ExtractFileName(FileName) + "\" is too large");
    Data.resize(static_cast<size_t>(size));
    if (size > 0) f.ReadBuffer(Data.data(), size);
    return true;
  } catch (const EStreamError&) {
    // A file that cannot be opened answers false; a folder is named as one, as an empty file is.
    struct stat st;
    if (::stat(FileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::string name = FileName;
      while (name.size() > 1 && name.back() == '/') name.pop_back();
      fAborting = true;
      throw EIEException("\"" + ExtractFileName(name) + "\" is a folder, not a file");
    }
    return false;
  }
}

bool TDuvarEzIO::LoadFromFileFormat(const std::string& FileName, TIOFileType FileType) {
  std::vector<uint8_t> data;
  if (!ReadFile(FileName, data)) {
    fAborting = true;
    return false;
  }
  if (data.empty()) {
    fAborting = true;
    throw EIEException("The file \"" + ExtractFileName(FileName) + "\" is empty");
  }
  return LoadData(data.data(), data.size(), FileType, ioUnknown, false, FileName, nullptr);
}

bool TDuvarEzIO::LoadFromFile(const std::string& FileName, bool bCheckUnknown) {
  std::vector<uint8_t> data;
  if (!ReadFile(FileName, data)) {
    fAborting = true;
    return false;
  }
  if (data.empty()) {
    fAborting = true;
    throw EIEException("The file \"" + ExtractFileName(FileName) + "\" is empty");
  }
  return LoadData(data.data(), data.size(), ioUnknown, IEExtToFileType(FileName), bCheckUnknown, FileName, nullptr);
}

bool TDuvarEzIO::LoadFromFile(const String& FileName, bool bCheckUnknown) {
  return LoadFromFile(StringToUTF8(FileName), bCheckUnknown);
}

bool TDuvarEzIO::LoadFromFileAuto(const std::string& FileName) {
  std::vector<uint8_t> data;
  if (!ReadFile(FileName, data)) {
    fAborting = true;
    return false;
  }
  if (data.empty()) {
    fAborting = true;
    throw EIEException("The file \"" + ExtractFileName(FileName) + "\" is empty");
  }
  // By content; the extension only serves formats without a signature (WBMP).
  const TIOFileType detected = IEDetectFormat(data.data(), data.size());
  return LoadData(data.data(), data.size(), detected != ioUnknown ? detected : ioUnknown, IEExtToFileType(FileName),
                  false, FileName, nullptr);
}

bool TDuvarEzIO::LoadFromStream(TStream& Stream, TIOFileType FileType) {
  const int64_t start = Stream.Position();
  const int64_t left = Stream.Remaining();
  if (left <= 0) {
    fAborting = true;
    throw EIEException("The stream holds no picture");
  }
  if (left > (INT64_C(1) << 34)) throw EIEException("The stream is too large");
  std::vector<uint8_t> data(static_cast<size_t>(left));
  Stream.ReadBuffer(data.data(), left);
  size_t used = data.size();
  bool ok;
  try {
    ok = LoadData(data.data(), data.size(), FileType, ioUnknown, false, std::string(), &used);
  } catch (...) {
    Stream.SetPosition(start);
    throw;
  }
  Stream.SetPosition(start + static_cast<int64_t>(std::min(used, data.size())));
  return ok;
}

bool TDuvarEzIO::LoadFromBuffer(const void* Buffer, int64_t BufferSize, TIOFileType FileType) {
  if (!Buffer || BufferSize <= 0) {
    fAborting = true;
    throw EIEException("The buffer holds no picture");
  }
  return LoadData(static_cast<const uint8_t*>(Buffer), static_cast<size_t>(BufferSize), FileType, ioUnknown, false,
                  std::string(), nullptr);
}

bool TDuvarEzIO::EncodeToStream(TStream& Stream, TIOFileType FileType, TIEPixelFormat As) {
  fAborting = false;
  TIEBitmap* bmp = GetIEBitmap();
  if (!bmp || bmp->IsEmpty() || bmp->Width() <= 0 || bmp->Height() <= 0) throw EIEException("There is no picture to save");
  if (!IEFileTypeWritable(FileType)) NotSupported(FileType, true);
  TIEImageRows rows;
  rows.Width = bmp->Width();
  rows.Height = bmp->Height();
  rows.PixelFormat = bmp->PixelFormat();
  rows.Row = [bmp](int32_t y) { return static_cast<const uint8_t*>(bmp->GetScanLine(y)); };
  if (bmp->HasAlphaChannel()) {
    TIEBitmap* a = bmp->AlphaChannel();
    if (a->Width() == rows.Width && a->Height() == rows.Height && a->PixelFormat() == ie8g)
      rows.AlphaRow = [a](int32_t y) { return static_cast<const uint8_t*>(a->GetScanLine(y)); };
  }
  if (rows.PixelFormat == ie8p && bmp->PaletteBuffer())
    rows.Palette.assign(bmp->PaletteBuffer(), bmp->PaletteBuffer() + std::max(0, bmp->PaletteLen()));
  // Rows are read from several threads only where each has its own lasting address: in memory, not
  // made on demand by a virtual source.
  auto plainRows = [](TIEBitmap* b) {
    return !b || (b->Location() == ieMemory && !IEStoredInFile(b) && !b->VirtualBitmapProvider() && !b->OnRenderVirtualPixel);
  };
  if (plainRows(bmp) && (!rows.AlphaRow || plainRows(bmp->AlphaChannel())))
    rows.Workers = IEBandWorkers(rows.Width, rows.Height);
  // A grey map of a 16-bit colour picture keeps its 16 bits, as its colour map does.
  if (As == ie8g && rows.PixelFormat == ie48RGB) As = ie16g;
  if (As != ienull && !SamePortableKind(rows.PixelFormat, As)) rows = ConvertedRows(rows, As);
  TIEIOProgress progress = MakeProgress();
  try {
    if (FileType == ioTIFF) {
      IETrimKeptPixelBlocks();  // as EncodeImage does: the codec library allocates on its own
      IEWriteTIFFToStream(Stream, rows, fParams, progress);
    } else if (FileType == ioPSD) {
      IETrimKeptPixelBlocks();
      IEWritePSDToStream(Stream, rows, fParams, progress);
    } else {
      std::vector<uint8_t> out;
      EncodeImage(out, rows, FileType, fParams, progress);
      // A refused write puts back the stream's size, position and the bytes the file went over.
      TIEStreamRestore trim(Stream);
      trim.Keep(static_cast<int64_t>(out.size()));
      trim.WriteWhole(out.data(), static_cast<int64_t>(out.size()));
      trim.Done = true;
    }
  } catch (const EIEAborted&) {
    fAborting = true;
    return false;
  }
  return true;
}

bool TDuvarEzIO::SaveToFile(const std::string& FileName, TIOFileType ImageFormat) {
  TIOFileType t = ImageFormat;
  if (t <= 0) {
    t = IEExtToFileType(FileName);
    if (t == ioUnknown) throw EIEException("Cannot save \"" + ExtractFileName(FileName) + "\": unknown file extension");
  }
  // Once the commit has put the file in place the save has happened: what follows it is made ready before,
  // so that it cannot fail, and the notice cannot turn the save into a failure.
  std::string savedName = FileName;
  try {
    TSafeFileStream f(FileName);
    if (!EncodeToStream(f, t, t == ioPXM ? PortableMapKind(FileName) : ienull)) return false;
    f.Commit();
  } catch (const EStreamError& e) {
    throw EIEException("Cannot write the file \"" + ExtractFileName(FileName) + "\": " + e.what());
  }
  fParams.FileType = t;
  fParams.FileName.swap(savedName);
  try {
    DoFinishWork();
  } catch (...) {
  }
  return true;
}

bool TDuvarEzIO::SaveToFile(const String& FileName, TIOFileType ImageFormat) {
  return SaveToFile(StringToUTF8(FileName), ImageFormat);
}

bool TDuvarEzIO::SaveToStream(TStream& Stream, TIOFileType FileType) {
  if (!EncodeToStream(Stream, FileType)) return false;
  DoFinishWork();
  return true;
}

TIOFileType TDuvarEzIO::FindFileFormat(const std::string& FileName) {
  try {
    TFileStream f(FileName, fmOpenRead | fmShareDenyNone);
    return FindStreamFormat(f);
  } catch (const EStreamError&) {
    return ioUnknown;
  }
}

TIOFileType TDuvarEzIO::FindStreamFormat(TStream& Stream) {
  const int64_t pos = Stream.Position();
  uint8_t head[4096];
  const int64_t n = IEReadUpTo(Stream, head, sizeof head);
  TIOFileType t = n > 0 ? IEDetectFormat(head, static_cast<size_t>(n)) : ioUnknown;
  // The TGA footer lies at the end of the data.
  if (t == ioUnknown || t == ioTGA) {
    const int64_t size = Stream.Size();
    if (size - pos >= 44 && size - pos > n) {
      uint8_t foot[18];
      Stream.SetPosition(size - 18);
      if (IEReadUpTo(Stream, foot, 18) == 18 && std::memcmp(foot, "TRUEVISION-XFILE", 16) == 0) t = ioTGA;
    }
  }
  Stream.SetPosition(pos);
  return t;
}
