// Layer records of the layers stream: the common part every kind shares, each kind's own data, the legacy
// image record, and the header helpers. Records arrive from files, the clipboard and undo data, so a record
// is read whole into a layer held aside, with every length checked against the bytes the record declares,
// and only then handed to the layer it is meant for.
#include "imaging/bitmaps/iebitmap_exchange.h"
#include "imaging/layers/ielayerstream.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/io/duvarezio.h"
#include "imaging/io/iocodecs.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iestreamrec.h"
#include "platform/core/Strings.h"
#include "platform/graphics/Graphics.h"

namespace {

constexpr int32_t kRecordHeadSize = IELayerRecordMinSize;

[[noreturn]] void LoadFail(const std::string& What) { throw EIEException("Load Error: " + What); }

constexpr const char* kOverBudget = "the pictures of the layers decode to more than the stream can hold";

// Reads one record, never past the end the record declares.
class TRecReader {
 public:
  TRecReader(TStream& S, int64_t End) : fS(S), fEnd(End) {}
  int64_t Left() { return fEnd - fS.Position(); }
  void Read(void* P, int64_t N) {
    if (N < 0 || N > Left()) LoadFail("the layer record is truncated");
    if (N > 0) fS.ReadBuffer(P, N);
  }
  void Skip(int64_t N) {
    if (N < 0 || N > Left()) LoadFail("the layer record is truncated");
    fS.Seek(N, soCurrent);
  }
  template <typename T>
  T Get() {
    T v{};
    Read(&v, sizeof(T));
    return v;
  }
  int32_t I32() { return Get<int32_t>(); }
  bool B() { return Get<uint8_t>() != 0; }
  double F64() {
    const double v = Get<double>();
    if (!std::isfinite(v)) LoadFail("a layer setting is not a number");
    return v;
  }
  // An enumeration stored as a byte, at most Max.
  template <typename E>
  E Enum(int Max) {
    const uint8_t v = Get<uint8_t>();
    if (v > Max) LoadFail("a layer setting is out of range");
    return static_cast<E>(v);
  }
  // A count N of Unit-byte items that must fit in the record.
  int32_t Count(int64_t Unit) {
    const int32_t n = I32();
    if (n < 0 || int64_t(n) * Unit > Left()) LoadFail("a length in the layer record is out of range");
    return n;
  }
  String WStr() {
    const int32_t n = Count(2);
    String s(static_cast<size_t>(n), u'\0');
    for (int32_t i = 0; i < n; ++i) s[size_t(i)] = static_cast<char16_t>(Get<uint16_t>());
    return s;
  }
  void Font(TFont& F) {
    const String name = WStr();
    const uint8_t charset = Get<uint8_t>();
    const int32_t color = I32();
    const int32_t height = I32();
    const uint8_t style = Get<uint8_t>();
    F.SetName(name);
    F.SetCharset(charset);
    F.SetColor(color);
    F.SetHeight(height);
    F.SetStyle(TFontStyles::FromBits(style & 0x0F));
  }
  TStream& Stream() { return fS; }

 private:
  TStream& fS;
  int64_t fEnd;
};

void WriteWStr(TStream& S, const String& V) { IESaveStringToStream(S, V); }
void WriteB(TStream& S, bool V) { S.WriteValue<uint8_t>(V ? 1 : 0); }
void WriteU8(TStream& S, int V) { S.WriteValue<uint8_t>(static_cast<uint8_t>(V)); }

void WriteGuid(TStream& S, const TGUID& G) {
  S.WriteValue(G.D1);
  S.WriteValue(G.D2);
  S.WriteValue(G.D3);
  S.WriteBuffer(G.D4, 8);
}

// Patches the record size written by SaveMetaToStream.
void EndRecord(TIELayer& L, TStream& S, int64_t Start) {
  const int64_t end = S.Position();
  const int64_t size = end - Start;
  if (size > INT32_MAX) throw EIEException("The layer record is too large for the layers stream");
  L.fLayerSize = static_cast<int32_t>(size);
  S.SeekExactly(Start);
  S.WriteValue(L.fLayerSize);
  S.SeekExactly(end);
}

bool IsRawCode(int32_t Code) { return Code == -1 || Code == -2; }

// A memory block of N bytes at the stream's position, read in place when the stream is in memory.
class TBlock {
 public:
  TBlock(TStream& S, int64_t N) {
    if (auto* m = dynamic_cast<TMemoryStream*>(&S)) {
      fData = m->Memory() + m->Position();
      S.Seek(N, soCurrent);
    } else {
      fOwn.resize(static_cast<size_t>(N));
      S.ReadBuffer(fOwn.data(), N);
      fData = fOwn.data();
    }
    fSize = N;
  }
  const uint8_t* Data() const { return fData; }
  int64_t Size() const { return fSize; }

 private:
  std::vector<uint8_t> fOwn;
  const uint8_t* fData = nullptr;
  int64_t fSize = 0;
};

// The width and height a raw dump declares (after the palette count at byte 16 and the palette); false when
// the block is too short to tell.
bool DumpSides(const uint8_t* P, int64_t N, int32_t& W, int32_t& H) {
  if (N < 20) return false;
  int32_t pal = 0;
  std::memcpy(&pal, P + 16, 4);
  if (pal < 0 || pal > 256 || N < 28 + 3 * int64_t(pal)) return false;
  std::memcpy(&W, P + 20 + 3 * pal, 4);
  std::memcpy(&H, P + 24 + 3 * pal, 4);
  return true;
}

int64_t PixelsOf(TIEBitmap* B) { return int64_t(B->Width()) * B->Height(); }

// Bytes of a loaded picture, its alpha channel included.
int64_t BytesOf(TIEBitmap* B) {
  int64_t n = B->Rowlen() * B->Height();
  if (B->HasAlphaChannel()) n += B->GetAlphaChannel()->Rowlen() * B->Height();
  return n;
}

// Pixels of code -1 or -2: int32 n, then n bytes of the raw dump, deflated for -1. The declared size is
// charged to the budget before anything as large is allocated.
void ReadRawPixels(TStream& S, int64_t End, int32_t Code, TIEBitmap* Dest, TIEDecodeBudget& Budget) {
  TRecReader r(S, End);
  const int32_t n = r.Count(1);
  TBlock block(S, n);
  bool ok;
  if (Code == -1) {
    const std::vector<uint8_t> dump = IEInflateRawDump(block.Data(), block.Size(), Budget.Bytes);
    int32_t w = 0, h = 0;
    if (DumpSides(dump.data(), int64_t(dump.size()), w, h) && w > 0 && h > 0) Budget.Take(int64_t(w) * h, 0);
    ok = Dest->LoadRAWFromBufferOrStream(dump.data(), static_cast<int64_t>(dump.size()), nullptr);
  } else {
    int32_t w = 0, h = 0;
    if (DumpSides(block.Data(), block.Size(), w, h) && w > 0 && h > 0) Budget.Take(int64_t(w) * h, 0);
    ok = Dest->LoadRAWFromBufferOrStream(block.Data(), block.Size(), nullptr);
  }
  if (!ok) LoadFail("the pixels of an image layer are damaged");
  Budget.Take(0, BytesOf(Dest));
}

// Pixels in an I/O file format, from the position to End. The decoders refuse a picture above what the
// budget has left (counted at one byte a pixel) before they allocate it.
void ReadEncodedPixels(TStream& S, int64_t End, int32_t Code, TIEBitmap* Dest, bool Native, TIEDecodeBudget& Budget) {
  if (!IEFileTypeReadable(Code)) LoadFail("unknown compression format " + IntToStr(Code));
  const int64_t n = End - S.Position();
  if (n <= 0) LoadFail("the pixels of an image layer are missing");
  TBlock block(S, n);
  {
    TIEPixelLimitScope limit(std::min(Budget.Pixels, Budget.Bytes));
    TDuvarEzIO io(Dest);
    io.SetNativePixelFormat(Native);
    if (!io.LoadFromBuffer(block.Data(), block.Size(), Code)) LoadFail("the pixels of an image layer are damaged");
  }
  Budget.Take(PixelsOf(Dest), BytesOf(Dest));
}

// A TStream that deflates what is written into another stream (zlib wrapper, default level).
class TDeflateSink : public TStream {
 public:
  explicit TDeflateSink(TStream& Out) : fOut(Out) {
    if (deflateInit(&fZ, Z_DEFAULT_COMPRESSION) != Z_OK) throw EIEException("The deflate stream cannot start");
    fBuf.resize(1 << 16);
  }
  ~TDeflateSink() override { deflateEnd(&fZ); }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    int64_t left = Count;
    while (left > 0) {
      const uInt chunk = static_cast<uInt>(std::min<int64_t>(left, 1 << 30));
      fZ.next_in = const_cast<Bytef*>(p);
      fZ.avail_in = chunk;
      Pump(Z_NO_FLUSH);
      p += chunk;
      left -= chunk;
    }
    fWritten += Count;
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // Only position queries: the raw dump asks where it stands.
    if (Offset == 0 && Origin != soBeginning) return fWritten;
    return fWritten;
  }
  int64_t Size() override { return fWritten; }
  void SetSize(int64_t) override {}
  void Finish() {
    fZ.next_in = nullptr;
    fZ.avail_in = 0;
    Pump(Z_FINISH);
  }

 private:
  void Pump(int Flush) {
    for (;;) {
      fZ.next_out = fBuf.data();
      fZ.avail_out = static_cast<uInt>(fBuf.size());
      const int rc = deflate(&fZ, Flush);
      if (rc == Z_STREAM_ERROR) throw EIEException("The deflate stream failed");
      const size_t have = fBuf.size() - fZ.avail_out;
      if (have > 0) fOut.WriteBuffer(fBuf.data(), static_cast<int64_t>(have));
      if (Flush == Z_FINISH ? rc == Z_STREAM_END : (fZ.avail_in == 0 && fZ.avail_out != 0)) break;
    }
  }
  TStream& fOut;
  z_stream fZ{};
  std::vector<uint8_t> fBuf;
  int64_t fWritten = 0;
};

void WriteRawPixels(TStream& S, TIEBitmap* Bmp, int32_t Code) {
  const int64_t at = S.Position();
  S.WriteValue<int32_t>(0);
  if (Code == -2) {
    Bmp->SaveRAWToBufferOrStream(nullptr, &S, true);
  } else {
    TDeflateSink z(S);
    Bmp->SaveRAWToBufferOrStream(nullptr, &z, false);
    z.Finish();
  }
  const int64_t end = S.Position();
  const int64_t n = end - at - 4;
  if (n > INT32_MAX) throw EIEException("The layer's pixels are too large for the layers stream");
  S.SeekExactly(at);
  S.WriteValue(static_cast<int32_t>(n));
  S.SeekExactly(end);
}

void WriteEncodedPixels(TStream& S, TIEBitmap* Bmp, int32_t Code) {
  TDuvarEzIO io(Bmp);
  TIOParams& p = io.Params();
  switch (Bmp->PixelFormat()) {
    case ie1g:
      p.BitsPerSample = 1;
      p.SamplesPerPixel = 1;
      break;
    case ie8g:
      p.BitsPerSample = 8;
      p.SamplesPerPixel = 1;
      p.JPEG_ColorSpace = ioJPEG_GRAYLEV;
      break;
    default:
      p.BitsPerSample = 8;
      p.SamplesPerPixel = 3;
      p.JPEG_ColorSpace = ioJPEG_YCbCr;
      break;
  }
  if (!io.SaveToStream(S, Code)) throw EIEException("The layer's pixels could not be encoded");
}

// The 24-byte magnifier block: Enabled, 7 zero bytes, Rate, Style, Source, 6 zero bytes.
void WriteMagnify(TStream& S, const TIELayerMagnification& M) {
  uint8_t b[24] = {};
  b[0] = M.Enabled ? 1 : 0;
  std::memcpy(b + 8, &M.Rate, 8);
  b[16] = static_cast<uint8_t>(M.Style);
  b[17] = static_cast<uint8_t>(M.Source);
  S.WriteBuffer(b, 24);
}

void ReadMagnify(TRecReader& R, TIELayerMagnification& M) {
  uint8_t b[24];
  R.Read(b, 24);
  double rate;
  std::memcpy(&rate, b + 8, 8);
  if (!std::isfinite(rate) || b[16] > iemEllipse || b[17] > iemCanvas) LoadFail("the magnifier settings are damaged");
  M.Enabled = b[0] != 0;
  M.Rate = rate;
  M.Style = static_cast<TIEMagnifyStyle>(b[16]);
  M.Source = static_cast<TIEMagnifySource>(b[17]);
}

// The common part after the record size, version and kind.
void ReadMeta(TIELayer& L, TRecReader& R, int32_t Version) {
  TGUID g;
  g.D1 = R.Get<uint32_t>();
  g.D2 = R.Get<uint16_t>();
  g.D3 = R.Get<uint16_t>();
  R.Read(g.D4, 8);
  L.fGuid = g;
  L.fResizedWidth = R.I32();
  L.fResizedHeight = R.I32();
  L.fVisible = R.B();
  L.fVisibleBox = R.B();
  L.fSelectable = R.B();
  L.fTransparency = std::clamp(R.I32(), 0, 255);
  L.fOpacity = R.F64();
  L.fPosX = R.I32();
  L.fPosY = R.I32();
  TRect box;
  box.Left = R.I32();
  box.Top = R.I32();
  box.Right = R.I32();
  box.Bottom = R.I32();
  L.fClientAreaBox = box;
  L.fCropped = R.B();
  L.fLocked = R.B();
  L.fOperation = R.Enum<TIERenderOperation>(ielLuminosity2);
  const int32_t udLen = R.Count(1);
  if (udLen > 0) {
    std::vector<uint8_t> ud(static_cast<size_t>(udLen));
    R.Read(ud.data(), udLen);
    L.SetUserData(ud.data(), udLen);
  } else {
    L.SetUserData(nullptr, 0);
  }
  L.fName = R.WStr();
  L.fIsMask = R.B();
  L.fDrawOuter = R.B();
  L.fRotate = R.F64();
  L.fRotateCenterX = R.F64();
  L.fRotateCenterY = R.F64();
  L.fAlphaEdgeFeathering = R.I32();
  L.fSelected = R.B();
  L.fGroupIndex = R.I32();
  L.fAspectRatioLocked = R.B();
  L.fAntiAlias = R.B();
  L.fOriginalAspectRatio = R.F64();
  if (Version > 7000) L.fTag = R.I32();
  L.fBorderColor = static_cast<TColor>(R.I32());
  L.fBorderWidth = R.I32();
  L.fFillColor = static_cast<TColor>(R.I32());
  L.fFillColor2 = static_cast<TColor>(R.I32());
  L.fFillGradient = R.Enum<TIEGradientDir>(gdVertical);
  TIEVSoftShadow& sh = *L.SoftShadow;
  sh.Enabled = R.B();
  sh.Radius = R.F64();
  sh.OffsetX = R.I32();
  sh.OffsetY = R.I32();
  sh.Intensity = R.I32();
  uint8_t c[3];
  R.Read(c, 3);
  sh.ShadowColor = TRGB{c[0], c[1], c[2]};
}

void ReadKind(TIELayer& L, TRecReader& R, int32_t Version, bool& HadPixels, int64_t End, TIEDecodeBudget& Budget) {
  HadPixels = false;
  switch (L.Kind()) {
    case ielkImage: {
      auto& l = static_cast<TIEImageLayer&>(L);
      ReadMagnify(R, l.Magnify);
      l.fResampleFilter = R.Enum<TResampleFilter>(rfWICFant);
      l.fUseResampleFilter = R.B();
      const uint8_t has = R.Get<uint8_t>();
      const int32_t code = R.I32();
      if (has > 1) LoadFail("the layer record is damaged");
      if (has) {
        if (IsRawCode(code))
          ReadRawPixels(R.Stream(), End, code, l.fBitmap, Budget);
        else
          ReadEncodedPixels(R.Stream(), End, code, l.fBitmap, false, Budget);
        HadPixels = true;
      }
      break;
    }
    case ielkShape: {
      auto& l = static_cast<TIEShapeLayer&>(L);
      l.fShape = R.Enum<TIEShape>(iesCircularFrame);
      l.fShapeModifier = R.I32();
      break;
    }
    case ielkLine: {
      auto& l = static_cast<TIELineLayer&>(L);
      l.fLineColor = static_cast<TColor>(R.I32());
      l.fLineWidth = R.I32();
      l.fLineFillColor = static_cast<TColor>(R.I32());
      R.Font(l.fLabelFont);
      l.fLabelText = R.WStr();
      l.fLabelAlignment = R.Enum<TIEAlignment>(iejJustify);
      l.fLabelPosition = R.Enum<TIELineLabelPos>(ielpAtEnd);
      l.fLabelShape = R.Enum<TIEShape>(iesCircularFrame);
      l.fReadOnly = R.B();
      l.fShapeSize = R.I32();
      l.fStartShape = R.Enum<TIELineEndShape>(ieesCircle);
      l.fEndShape = R.Enum<TIELineEndShape>(ieesCircle);
      if (Version <= 7001) {
        // Two doubles of an older layout, and no AutoSize.
        R.Skip(16);
        l.fLastLineLength = -1;
      } else {
        l.fLastLineLength = R.F64();
        l.fAutoSize = R.B();
      }
      break;
    }
    case ielkPolyline: {
      auto& l = static_cast<TIEPolylineLayer&>(L);
      const int32_t n = R.Count(8);
      std::vector<TPoint> pts(static_cast<size_t>(n));
      // As stored: the public point list holds any value, and the drawing holds any point.
      for (auto& p : pts) {
        p.X = R.I32();
        p.Y = R.I32();
      }
      l.fPolyPoints = std::move(pts);
      l.fPolylineClosed = R.B();
      break;
    }
    case ielkText: {
      auto& l = static_cast<TIETextLayer&>(L);
      l.fText = R.WStr();
      l.fBorderShape = R.Enum<TIEShape>(iesCircularFrame);
      R.Font(l.fFont);
      l.fAutoSize = R.B();
      l.fReadOnly = R.B();
      l.fAlignment = R.Enum<TIEAlignment>(iejJustify);
      l.fLayout = R.Enum<TIELayout>(ielCenter);
      break;
    }
  }
}

// Whether an image layer's record carries its pixels.
bool WritesPixels(TIEBitmap* B, bool MetaOnly) { return !MetaOnly && B && (B->Width() > 1 || B->Height() > 1); }

// The length of a plain raw dump is stored as an int32, so a larger dump is refused before the first byte.
// (A deflated dump's length is known only once written.)
void CheckRawLength(TIEBitmap* B, bool MetaOnly, int32_t Code) {
  if (Code == -2 && WritesPixels(B, MetaOnly) && B->CalcRAWSize() > INT32_MAX)
    throw EIEException("Save Error: the pixels of an image layer are too large for the layers stream");
}

void WriteRecordTo(TIELayer& L, TStream& S, bool MetaOnly, int32_t Code);

// The code a record is written with, checked before its first byte.
int32_t RecordCode(TIELayer& L, bool MetaOnly, int32_t Code) {
  if (Code == ioTIFF) Code = ioPNG;
  if (L.Kind() == ielkImage && !IsRawCode(Code) && !IEFileTypeWritable(Code))
    throw EIEException("Unknown compression format " + IntToStr(Code));
  if (L.Kind() == ielkImage) CheckRawLength(static_cast<TIEImageLayer&>(L).fBitmap, MetaOnly, Code);
  return Code;
}

// Writes the record of any kind. The record's sizes are patched once written, so it goes through
// IEWriteRestoring, which stages it when the stream cannot seek and puts the stream back when it fails.
void WriteRecord(TIELayer& L, TStream& S, bool MetaOnly, int32_t Code) {
  Code = RecordCode(L, MetaOnly, Code);
  IEWriteRestoring(S, [&](TStream& Out) { WriteRecordTo(L, Out, MetaOnly, Code); });
}

void WriteRecordTo(TIELayer& L, TStream& S, bool MetaOnly, int32_t Code) {
  const int64_t start = L.SaveMetaToStream(S);
  switch (L.Kind()) {
    case ielkImage: {
      auto& l = static_cast<TIEImageLayer&>(L);
      TIEBitmap* b = l.fBitmap;
      const bool pixels = WritesPixels(b, MetaOnly);
      WriteMagnify(S, l.Magnify);
      WriteU8(S, l.fResampleFilter);
      WriteB(S, l.fUseResampleFilter);
      WriteB(S, pixels);
      S.WriteValue<int32_t>(Code);
      if (pixels) {
        if (IsRawCode(Code))
          WriteRawPixels(S, b, Code);
        else
          WriteEncodedPixels(S, b, Code);
      }
      break;
    }
    case ielkShape: {
      auto& l = static_cast<TIEShapeLayer&>(L);
      WriteU8(S, l.fShape);
      S.WriteValue<int32_t>(l.fShapeModifier);
      break;
    }
    case ielkLine: {
      auto& l = static_cast<TIELineLayer&>(L);
      S.WriteValue<int32_t>(static_cast<int32_t>(l.fLineColor));
      S.WriteValue<int32_t>(l.fLineWidth);
      S.WriteValue<int32_t>(static_cast<int32_t>(l.fLineFillColor));
      IESaveFontToStream(S, l.fLabelFont);
      WriteWStr(S, l.fLabelText);
      WriteU8(S, l.fLabelAlignment);
      WriteU8(S, l.fLabelPosition);
      WriteU8(S, l.fLabelShape);
      WriteB(S, l.fReadOnly);
      S.WriteValue<int32_t>(l.fShapeSize);
      WriteU8(S, l.fStartShape);
      WriteU8(S, l.fEndShape);
      S.WriteValue<double>(l.fLastLineLength);
      WriteB(S, l.fAutoSize);
      break;
    }
    case ielkPolyline: {
      auto& l = static_cast<TIEPolylineLayer&>(L);
      S.WriteValue<int32_t>(static_cast<int32_t>(l.fPolyPoints.size()));
      for (const TPoint& p : l.fPolyPoints) {
        S.WriteValue<int32_t>(p.X);
        S.WriteValue<int32_t>(p.Y);
      }
      WriteB(S, l.fPolylineClosed);
      break;
    }
    case ielkText: {
      auto& l = static_cast<TIETextLayer&>(L);
      WriteWStr(S, l.fText);
      WriteU8(S, l.fBorderShape);
      IESaveFontToStream(S, l.fFont);
      WriteB(S, l.fAutoSize);
      WriteB(S, l.fReadOnly);
      WriteU8(S, l.fAlignment);
      WriteU8(S, l.fLayout);
      break;
    }
  }
  EndRecord(L, S, start);
}

// Reads a record for Target into a layer of its kind held aside. A record without pixels keeps Target's, so
// the bounds are checked against those.
std::unique_ptr<TIELayer> ReadRecordFor(TIELayer& Target, TStream& S, bool& HadPixels) {
  HadPixels = false;
  std::unique_ptr<TIELayer> l = IEReadLayerRecord(S, Target.Owner(), &Target, HadPixels);
  if (l->Kind() != Target.Kind()) throw EIEException("Layers must be of same type");
  if (!HadPixels && l->Kind() == ielkImage) IECheckLoadedLayer(*l, Target.GetBitmap());
  return l;
}

// Reads a record into a layer of its kind held aside and hands it to Target.
void LoadRecordInto(TIELayer& Target, TStream& S) {
  bool had = false;
  std::unique_ptr<TIELayer> l = ReadRecordFor(Target, S, had);
  IETakeLoadedLayer(&Target, l.get(), !had);
}

void SwapPixels(TIEBitmap* A, TIEBitmap* B) {
  TIEBitmap held;
  IEExchangeContent(A, B, &held);
}

}  // namespace

// ---- common part ------------------------------------------------------------------------------------------

int64_t TIELayer::SaveMetaToStream(TStream& S) {
  // A layer the reader would refuse is not written: nothing reaches the stream.
  if (const char* fault = IELayerBoundsFault(*this)) throw EIEException(std::string("Save Error: ") + fault);
  const int64_t start = S.Position();
  S.WriteValue<int32_t>(0);  // patched when the record is complete
  S.WriteValue<int32_t>(IELayerRecordVersion);
  S.WriteValue<int32_t>(static_cast<int32_t>(fKind));
  WriteGuid(S, fGuid);
  S.WriteValue<int32_t>(Round(fResizedWidth));
  S.WriteValue<int32_t>(Round(fResizedHeight));
  WriteB(S, fVisible);
  WriteB(S, fVisibleBox);
  WriteB(S, fSelectable);
  S.WriteValue<int32_t>(fTransparency);
  S.WriteValue<double>(fOpacity);
  S.WriteValue<int32_t>(PosX());
  S.WriteValue<int32_t>(PosY());
  S.WriteValue<int32_t>(fClientAreaBox.Left);
  S.WriteValue<int32_t>(fClientAreaBox.Top);
  S.WriteValue<int32_t>(fClientAreaBox.Right);
  S.WriteValue<int32_t>(fClientAreaBox.Bottom);
  WriteB(S, fCropped);
  WriteB(S, fLocked);
  WriteU8(S, fOperation);
  const int32_t udLen = fUserData ? std::max(fUserDataLen, 0) : 0;
  S.WriteValue<int32_t>(udLen);
  if (udLen > 0) S.WriteBuffer(fUserData, udLen);
  WriteWStr(S, fName);
  WriteB(S, fIsMask);
  WriteB(S, fDrawOuter);
  S.WriteValue<double>(fRotate);
  S.WriteValue<double>(fRotateCenterX);
  S.WriteValue<double>(fRotateCenterY);
  S.WriteValue<int32_t>(fAlphaEdgeFeathering);
  WriteB(S, fSelected);
  S.WriteValue<int32_t>(fGroupIndex);
  WriteB(S, fAspectRatioLocked);
  WriteB(S, fAntiAlias);
  S.WriteValue<double>(fOriginalAspectRatio);
  S.WriteValue<int32_t>(fTag);
  S.WriteValue<int32_t>(static_cast<int32_t>(fBorderColor));
  S.WriteValue<int32_t>(fBorderWidth);
  S.WriteValue<int32_t>(static_cast<int32_t>(fFillColor));
  S.WriteValue<int32_t>(static_cast<int32_t>(fFillColor2));
  WriteU8(S, fFillGradient);
  const TIEVSoftShadow& sh = *SoftShadow;
  WriteB(S, sh.Enabled);
  S.WriteValue<double>(sh.Radius);
  S.WriteValue<int32_t>(sh.OffsetX);
  S.WriteValue<int32_t>(sh.OffsetY);
  S.WriteValue<int32_t>(sh.Intensity);
  const uint8_t c[3] = {sh.ShadowColor.b, sh.ShadowColor.g, sh.ShadowColor.r};
  S.WriteBuffer(c, 3);
  return start;
}

namespace {

// The size, version and kind that open every layer record, checked against the bytes left.
struct TRecordHead {
  int64_t Start;
  int32_t Size, Version, Kind;
};

TRecordHead ReadRecordHead(TStream& S) {
  TRecordHead h{S.Position(), 0, 0, 0};
  const int64_t avail = S.Remaining();
  if (avail < kRecordHeadSize) LoadFail("the layer record is truncated");
  h.Size = S.ReadValue<int32_t>();
  h.Version = S.ReadValue<int32_t>();
  h.Kind = S.ReadValue<int32_t>();
  if (h.Size < kRecordHeadSize || h.Size > avail) LoadFail("the layer record size is out of range");
  if (h.Version < IELayerRecordMinVersion || h.Version > IELayerRecordVersion)
    throw EIEException("Unknown data version");
  return h;
}

}  // namespace

int32_t TIELayer::LoadMetaFromStream(TStream& S) {
  const TRecordHead h = ReadRecordHead(S);
  const int64_t start = h.Start;
  const int32_t size = h.Size, version = h.Version, kind = h.Kind;
  if (kind != static_cast<int32_t>(fKind)) throw EIEException("Layers must be of same type");
  TRecReader r(S, start + size);
  ReadMeta(*this, r, version);
  fLayerSize = size;
  return version;
}

// ---- kinds ------------------------------------------------------------------------------------------------

void TIEImageLayer::SaveToStream(TStream& Stream, bool MetaOnly, int32_t CompressionFormat) {
  WriteRecord(*this, Stream, MetaOnly, CompressionFormat);
}
void TIEShapeLayer::SaveToStream(TStream& Stream, bool MetaOnly, int32_t CompressionFormat) {
  WriteRecord(*this, Stream, MetaOnly, CompressionFormat);
}
void TIELineLayer::SaveToStream(TStream& Stream, bool MetaOnly, int32_t CompressionFormat) {
  WriteRecord(*this, Stream, MetaOnly, CompressionFormat);
}
void TIEPolylineLayer::SaveToStream(TStream& Stream, bool MetaOnly, int32_t CompressionFormat) {
  WriteRecord(*this, Stream, MetaOnly, CompressionFormat);
}
void TIETextLayer::SaveToStream(TStream& Stream, bool MetaOnly, int32_t CompressionFormat) {
  WriteRecord(*this, Stream, MetaOnly, CompressionFormat);
}

void TIEImageLayer::LoadFromStream(TStream& Stream) { LoadRecordInto(*this, Stream); }
void TIEShapeLayer::LoadFromStream(TStream& Stream) { LoadRecordInto(*this, Stream); }
void TIELineLayer::LoadFromStream(TStream& Stream) { LoadRecordInto(*this, Stream); }
void TIEPolylineLayer::LoadFromStream(TStream& Stream) { LoadRecordInto(*this, Stream); }
void TIETextLayer::LoadFromStream(TStream& Stream) { LoadRecordInto(*this, Stream); }

void TIEImageLayer::LoadFromLegacyStream(TStream& Stream, int32_t HdrVersion, int32_t FileFormat) {
  if (!fOwner) throw EIEException("Onwer not assigned");
  std::unique_ptr<TIEImageLayer> l = IEReadLegacyLayerRecord(Stream, fOwner, HdrVersion, FileFormat);
  IETakeLoadedLayer(this, l.get(), false);
}

// ---- records held aside -----------------------------------------------------------------------------------

std::unique_ptr<TIELayer> IECreateLayerOfKind(TIELayerKind Kind, TDuvarEzView* Owner) {
  switch (Kind) {
    case ielkImage: return std::make_unique<TIEImageLayer>(Owner);
    case ielkShape: return std::make_unique<TIEShapeLayer>(Owner);
    case ielkLine: return std::make_unique<TIELineLayer>(Owner);
    case ielkPolyline: return std::make_unique<TIEPolylineLayer>(Owner);
    case ielkText: return std::make_unique<TIETextLayer>(Owner);
  }
  return nullptr;
}

std::unique_ptr<TIELayer> IEReadLayerRecord(TStream& S, TDuvarEzView* Owner, TIELayer* Seed, bool& HadPixels,
                                            TIEDecodeBudget* Budget) {
  HadPixels = false;
  const TRecordHead h = ReadRecordHead(S);
  TIEDecodeBudget own = TIEDecodeBudget::ForStream(h.Size);
  TIEDecodeBudget& budget = Budget ? *Budget : own;
  const int64_t start = h.Start;
  const int32_t size = h.Size, version = h.Version, kind = h.Kind;
  if (kind < ielkImage || kind > ielkText) LoadFail("unknown layer kind " + IntToStr(kind));
  // Held aside without owner: reading it tells the view nothing.
  std::unique_ptr<TIELayer> l = IECreateLayerOfKind(static_cast<TIELayerKind>(kind), nullptr);
  if (Seed && Seed->Kind() == l->Kind()) {
    // What older record versions do not hold stays as the target has it.
    l->fTag = Seed->fTag;
    if (l->Kind() == ielkLine)
      static_cast<TIELineLayer&>(*l).fAutoSize = static_cast<TIELineLayer*>(Seed)->fAutoSize;
  }
  const int64_t end = start + size;
  S.SetPosition(start);
  l->LoadMetaFromStream(S);
  TRecReader r(S, end);
  ReadKind(*l, r, version, HadPixels, end, budget);
  IECheckLoadedLayer(*l);
  S.SetPosition(end);
  l->fOwner = Owner;
  return l;
}

std::unique_ptr<TIEImageLayer> IEReadLegacyLayerRecord(TStream& S, TDuvarEzView* Owner, int32_t V,
                                                       int32_t FileFormat, TIEDecodeBudget* Budget) {
  const int64_t streamSize = S.Size();
  TIEDecodeBudget own = TIEDecodeBudget::ForStream(streamSize);
  TIEDecodeBudget& budget = Budget ? *Budget : own;
  auto l = std::make_unique<TIEImageLayer>(nullptr);
  TRecReader r(S, streamSize);
  l->fVisible = r.B();
  l->fVisibleBox = r.B();
  l->fTransparency = std::clamp(r.I32(), 0, 255);
  if (V >= 7) l->fOpacity = r.F64();
  l->fPosX = r.I32();
  l->fPosY = r.I32();
  l->fCropped = r.B();
  l->fLocked = r.B();
  l->Magnify.Enabled = r.B();
  l->Magnify.Rate = r.F64();
  l->Magnify.Style = r.Enum<TIEMagnifyStyle>(iemEllipse);
  if (V >= 3) l->Magnify.Source = r.Enum<TIEMagnifySource>(iemCanvas);
  l->fOperation = r.Enum<TIERenderOperation>(ielLuminosity2);
  l->fResizedWidth = r.I32();
  l->fResizedHeight = r.I32();
  if (V >= 3) {
    l->fResampleFilter = r.Enum<TResampleFilter>(rfWICFant);
    l->fUseResampleFilter = r.B();
    const int32_t n = r.Count(1);
    AnsiString name(static_cast<size_t>(n), '\0');
    r.Read(name.data(), n);
    l->fName = AnsiToString(name);
    const int32_t udLen = r.Count(1);
    std::vector<uint8_t> ud(static_cast<size_t>(udLen));
    r.Read(ud.data(), udLen);
    l->SetUserData(ud.data(), udLen);
    l->fIsMask = r.B();
  }
  if (V >= 4) l->fSelectable = r.B();
  if (V >= 6) l->fDrawOuter = r.B();
  if (V >= 8) l->fAlphaEdgeFeathering = r.I32();
  if (V >= 9) {
    l->fRotateCenterX = r.F64();
    l->fRotateCenterY = r.F64();
    l->fRotate = r.F64();
    l->fGroupIndex = r.I32();
    l->fSelected = r.B();
  }
  const uint32_t lo = r.Get<uint32_t>();
  const uint32_t hi = r.Get<uint32_t>();
  const uint64_t pos = (uint64_t(hi) << 32) | lo;
  const int64_t recordEnd = S.Position();
  if (pos >= uint64_t(streamSize)) LoadFail("the pixel position of a layer lies outside the stream");
  l->fClientAreaBox = TRect();
  S.SetPosition(static_cast<int64_t>(pos));
  if (IsRawCode(FileFormat))
    ReadRawPixels(S, streamSize, FileFormat, l->fBitmap, budget);
  else
    ReadEncodedPixels(S, streamSize, FileFormat, l->fBitmap, l->fIsMask, budget);
  IECheckLoadedLayer(*l);
  S.SetPosition(recordEnd);
  l->fOwner = Owner;
  return l;
}

void IETakeLoadedLayer(TIELayer* Target, TIELayer* Loaded, bool KeepPixels) {
  auto* ti = dynamic_cast<TIEImageLayer*>(Target);
  auto* li = dynamic_cast<TIEImageLayer*>(Loaded);
  // The exchange trades pixels, not bitmap objects: ownership of each object stays where it was.
  const bool targetFrees = ti ? ti->fFreeBitmapOnDestroy : true;
  const bool loadedFrees = li ? li->fFreeBitmapOnDestroy : true;
  if (KeepPixels && ti && li) SwapPixels(ti->fBitmap, li->fBitmap);
  Loaded->fOwner = Target->fOwner;
  Target->Swap(Loaded);
  if (ti && li) {
    ti->fFreeBitmapOnDestroy = targetFrees;
    li->fFreeBitmapOnDestroy = loadedFrees;
  }
  Target->fLayerSize = Loaded->fLayerSize;
  Target->SetModified(false);
  Loaded->fOwner = nullptr;
}

void IECheckLayersToWrite(const std::vector<TIELayer*>& Layers, int32_t CompressionFormat) {
  int64_t pixels = 0;
  for (TIELayer* l : Layers) {
    TIEBitmap* b = l->Kind() == ielkImage ? static_cast<TIEImageLayer*>(l)->fBitmap : nullptr;
    if (const char* fault = IELayerBoundsFault(*l, b)) throw EIEException(std::string("Save Error: ") + fault);
    CheckRawLength(b, false, CompressionFormat);
    // What WriteRecord stores as pixels.
    if (WritesPixels(b, false)) pixels += PixelsOf(b);
  }
  if (pixels > IEGetMaxImagePixels())
    throw EIEException("Save Error: the pictures of the layers are larger than the pixel limit in all");
}

void IELoadLayerRecords(TStream& S, const std::vector<TIELayer*>& Layers) {
  struct TPending {
    TIELayer* Target;
    std::unique_ptr<TIELayer> Loaded;
    bool KeepPixels;
  };
  std::vector<TPending> pending;
  const int64_t size = S.Size();
  while (S.Position() < size) {
    const int64_t p = S.Position();
    int32_t recSize = 0;
    TIELayerKind kind = ielkImage;
    TGUID guid;
    ReadLayerPropsFromStream(S, false, recSize, kind, guid);
    // A record must move the reader forward and stay within the stream.
    if (recSize <= 0 || recSize > size - p) LoadFail("the layer record size is out of range");
    TIELayer* target = nullptr;
    for (TIELayer* l : Layers)
      if (l && l->fGuid == guid) {
        target = l;
        break;
      }
    S.SetPosition(p);
    if (target) {
      bool had = false;
      std::unique_ptr<TIELayer> l = ReadRecordFor(*target, S, had);
      pending.push_back({target, std::move(l), !had});
    }
    S.SetPosition(p + recSize);
  }
  // The layers change as one: their owner hears of it from the caller once all are in, never from a layer
  // halfway, where a notice that raised would leave the others as they were.
  for (TPending& e : pending) {
    TDuvarEzView* owner = std::exchange(e.Target->fOwner, nullptr);
    IETakeLoadedLayer(e.Target, e.Loaded.get(), e.KeepPixels);
    e.Target->fOwner = owner;
  }
}

// ---- bounds -------------------------------------------------------------------------------------------------

void IECheckLoadedLayer(TIELayer& L) {
  if (const char* fault = IELayerBoundsFault(L)) LoadFail(fault);
}

void IECheckLoadedLayer(TIELayer& L, TIEBitmap* Kept) {
  if (const char* fault = IELayerBoundsFault(L, Kept)) LoadFail(fault);
}

TIEDecodeBudget TIEDecodeBudget::ForStream(int64_t StreamBytes) {
  TIEDecodeBudget b;
  b.Pixels = IEGetMaxImagePixels();
  const int64_t floor = std::min(IELayersMinDecodeBytes, b.Pixels);
  b.Bytes = std::max(floor, std::clamp<int64_t>(StreamBytes, 0, INT64_MAX / IELayersMaxExpansion) * IELayersMaxExpansion);
  return b;
}

void TIEDecodeBudget::Take(int64_t DecodedPixels, int64_t DecodedBytes) {
  if (DecodedPixels > Pixels) LoadFail("the pictures of the layers are larger than the pixel limit in all");
  if (DecodedBytes > Bytes) LoadFail(kOverBudget);
  Pixels -= DecodedPixels;
  Bytes -= DecodedBytes;
}

// ---- raw dump inflation -----------------------------------------------------------------------------------

std::vector<uint8_t> IEInflateRawDump(const uint8_t* Data, int64_t Size, int64_t MaxBytes) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EIEException("The inflate stream cannot start");
  struct TEnd {
    z_stream* Z;
    ~TEnd() { inflateEnd(Z); }
  } end{&z};
  std::vector<uint8_t> out;
  // The dump declares its size in its first fields; until they are in, the limit is the largest header.
  constexpr int64_t kHeadMax = 75 + 3 * 256;
  int64_t limit = kHeadMax, cap = kHeadMax;
  bool sized = false;
  // Until the sizes are known, exactly the header's bytes are asked for: the palette count at 16, then the
  // rest of a header that count makes up to kHeadMax long.
  int64_t need = 20;
  const uint8_t* in = Data;
  int64_t inLeft = Size;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (!sized && static_cast<int64_t>(out.size()) >= 20) {
      int32_t n = 0;
      std::memcpy(&n, out.data() + 16, 4);
      if (n < 0 || n > 256) LoadFail("the pixels of an image layer are damaged");
      const int64_t head = 75 + 3 * int64_t(n);
      need = head;
      if (static_cast<int64_t>(out.size()) >= head) {
        const uint8_t* h = out.data() + 20 + 3 * n;
        int32_t w = 0, ht = 0, align = 0;
        std::memcpy(&w, h, 4);
        std::memcpy(&ht, h + 4, 4);
        const uint8_t fmt = h[8];
        std::memcpy(&align, h + 51, 4);
        if (w < 0 || ht < 0 || align <= 0 || align % 8 != 0 || align > 1024 || fmt > uint8_t(ie32RGB))
          LoadFail("the pixels of an image layer are damaged");
        // The declared picture is measured before its pixels are inflated: by the pixel limit, as a buffer
        // measures it (not by its sides, so every picture a layer holds reads back), and by the budget.
        if (IEAbovePixelLimit(w, ht)) LoadFail("the picture of an image layer is larger than the pixel limit");
        const int64_t row = IEBitmapRowLen64(w, IEPixelFormat2BitCount(static_cast<TIEPixelFormat>(fmt)), align);
        const int64_t alphaRow = IEBitmapRowLen64(w, 8, 32);
        // Without an alpha channel the dump ends one byte after the rows (compared by division: the rows
        // of a raised pixel limit may pass 64 bits).
        if (ht > 0 && row > (MaxBytes - head - 1) / ht) LoadFail(kOverBudget);
        const int64_t least = head + row * ht + 1;
        if (least > MaxBytes) LoadFail(kOverBudget);
        limit = ht > 0 && alphaRow > (INT64_MAX - least - 1) / ht ? INT64_MAX : least + alphaRow * ht + 1;
        cap = std::min(limit, MaxBytes);
        out.reserve(static_cast<size_t>(cap + 1));
        sized = true;
      }
    }
    // Once sized, one byte past the cap tells a dump that inflates further than it declares (or than the
    // budget). Before, no such probe: a header with a full palette is exactly as long as the cap.
    const int64_t want = sized ? std::min<int64_t>(std::max<int64_t>(cap - int64_t(out.size()), 0) + 1, 1 << 24)
                               : need - static_cast<int64_t>(out.size());
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(want));
    z.next_out = out.data() + at;
    z.avail_out = static_cast<uInt>(out.size() - at);
    if (z.avail_in == 0 && inLeft > 0) {
      const uInt chunk = static_cast<uInt>(std::min<int64_t>(inLeft, 1 << 30));
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = chunk;
      in += chunk;
      inLeft -= chunk;
    }
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
      LoadFail("the compressed pixels of an image layer are damaged");
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0)
      LoadFail("the compressed pixels of an image layer are truncated");
    if (static_cast<int64_t>(out.size()) > cap) {
      if (cap < limit) LoadFail(kOverBudget);
      LoadFail("the compressed pixels of an image layer inflate past their declared size");
    }
  }
  return out;
}

// ---- header -------------------------------------------------------------------------------------------------

namespace {

// Passes over a PNG file: the signature, then chunks (length, type, data, CRC) up to and with IEND.
void SkipPng(TRecReader& R) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t sig[8];
  R.Read(sig, 8);
  if (std::memcmp(sig, kSig, 8) != 0) LoadFail("the thumbnail is damaged");
  for (;;) {
    uint8_t head[8];
    R.Read(head, 8);
    const uint32_t len = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (len > 0x7FFFFFFFu) LoadFail("the thumbnail is damaged");
    R.Skip(int64_t(len) + 4);
    if (std::memcmp(head + 4, "IEND", 4) == 0) return;
  }
}

}  // namespace

bool IETryIEN(TStream& Stream) {
  const int64_t pos = Stream.Position();
  uint8_t b[25];
  const int64_t got = Stream.Read(b, 25);
  Stream.SetPosition(pos);
  if (got < 25 || std::memcmp(b, IELayersMagic, 13) != 0) return false;
  int32_t version = 0;
  std::memcpy(&version, b + 13, 4);
  return version > 0;
}

bool IELayersLoadHeaderFromStream(TStream& S, TLayerHeader& Header, int32_t& Width, int32_t& Height,
                                  String& Description, TIEBitmap* Thumbnail, bool LoadThumbnail) {
  uint8_t b[25];
  if (S.Read(b, 25) < 25) return false;
  TLayerHeader h;
  std::memcpy(h.Magic, b, 13);
  std::memcpy(&h.Version, b + 13, 4);
  std::memcpy(&h.Compression, b + 17, 4);
  std::memcpy(&h.LayerCount, b + 21, 4);
  Header = h;
  if (std::memcmp(h.Magic, IELayersMagic, 13) != 0 || h.Version <= 0) return false;
  Width = 0;
  Height = 0;
  Description.clear();
  bool thumb = false;
  if (h.Version >= 7000) {
    TRecReader r(S, S.Size());
    Width = r.I32();
    Height = r.I32();
    Description = r.WStr();
    if (LoadThumbnail) thumb = r.B();
    if (thumb && h.Version >= 7003) {
      const int64_t at = S.Position();
      const int32_t size = r.I32();
      if (size < 4 || size - 4 > r.Left()) LoadFail("the thumbnail size is out of range");
      if (Thumbnail) {
        TBlock block(S, size - 4);
        if (!Thumbnail->Read(block.Data(), block.Size(), ioPNG)) LoadFail("the thumbnail is damaged");
      }
      S.SetPosition(at + size);
    } else if (thumb && Thumbnail) {
      // Older streams: a PNG follows directly, without its size.
      if (!Thumbnail->Read(S, ioPNG)) LoadFail("the thumbnail is damaged");
    } else if (thumb) {
      // Nobody asked for it: its chunks tell where it ends, so it is passed over without being decoded.
      SkipPng(r);
    }
  }
  if (!thumb && Thumbnail) Thumbnail->Clear();
  return true;
}

bool IEReadLayersStream(TStream& S, TIELoadedLayers& L, const std::function<void(int32_t)>& Progress) {
  const int64_t start = S.Position();
  TLayerHeader& h = L.Header;
  if (!IELayersLoadHeaderFromStream(S, h, L.MaxWidth, L.MaxHeight, L.Description, nullptr, true)) return false;
  if (h.Version > IELayersStreamVersion) throw EIEException("Unknown data version");
  const bool legacy = h.Version < IELayerRecordMinVersion;
  const int32_t count = h.LayerCount;
  const int64_t minRecord = legacy ? IELegacyRecordMinSize : IELayerRecordMinSize;
  if (count < 0 || count > S.Remaining() / minRecord) LoadFail("the layer count is out of range");
  TIEDecodeBudget budget = TIEDecodeBudget::ForStream(S.Size() - start);
  L.Layers.clear();
  L.HadPixels.clear();
  L.Layers.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (Progress) Progress(static_cast<int32_t>((int64_t(i + 1) * 100 + (count + 1) / 2) / (count + 1)));
    bool had = true;
    if (legacy)
      L.Layers.push_back(IEReadLegacyLayerRecord(S, nullptr, h.Version, h.Compression, &budget));
    else
      L.Layers.push_back(IEReadLayerRecord(S, nullptr, nullptr, had, &budget));
    L.HadPixels.push_back(had);
  }
  return true;
}

void IEWriteLayerRecord(TIELayer& Layer, TStream& Stream, int32_t CompressionFormat) {
  WriteRecordTo(Layer, Stream, false, RecordCode(Layer, false, CompressionFormat));
}
