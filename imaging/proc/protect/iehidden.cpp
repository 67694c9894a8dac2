// Hidden data in the lowest bits of a 24-bit picture's colour bytes, and the enciphering of a whole working
// buffer. Both act on the whole buffer and ignore any selection.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/frame/ietone_frame.h"
#include "imaging/util/iepixfmt.h"

namespace {

// The carrier: the first width * 3 bytes of every row, rows from the top, one bit in each byte.
class TCarrier {
 public:
  explicit TCarrier(TIEBitmap* Bitmap)
      : fBitmap(Bitmap), fRowBytes(int64_t(Bitmap->Width()) * 3), fHeight(Bitmap->Height()) {}

  // Stores the eight bits of v from bit 0 up, moving each carrier byte by one step at most (255 holding a
  // 0 becomes 254). False when the picture ended first.
  bool WriteByte(uint8_t v) {
    for (int bit = 0; bit < 8; ++bit) {
      uint8_t* c = Next();
      if (!c) return false;
      if ((*c & 1) != ((v >> bit) & 1)) *c = *c == 255 ? 254 : uint8_t(*c + 1);
    }
    return true;
  }
  // False, v unchanged, when the picture ends before eight more bits.
  bool ReadByte(uint8_t& v) {
    uint8_t r = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const uint8_t* c = Next();
      if (!c) return false;
      r = uint8_t(r | (*c & 1) << bit);
    }
    v = r;
    return true;
  }

 private:
  uint8_t* Next() {
    while (fPos == fLen) {
      if (fY >= fHeight || fRowBytes <= 0) return nullptr;
      fRow = static_cast<uint8_t*>(fBitmap->GetScanLine(fY++));
      fPos = 0;
      fLen = fRowBytes;
    }
    return fRow + fPos++;
  }

  TIEBitmap* fBitmap;
  int64_t fRowBytes;
  int32_t fHeight;
  int32_t fY = 0;
  uint8_t* fRow = nullptr;
  int64_t fPos = 0, fLen = 0;
};

constexpr int HeaderSize = 8;

// Payload bytes a w x h picture holds besides the header (negative when the header does not fit).
int64_t HiddenSpace(TIEBitmap& b) { return int64_t(b.Width()) * b.Height() * 3 / 8 - HeaderSize; }

void CipherWorkingBuffer(TDuvarEzProc& p, const TIEPasskey& Passkey, TIEEncryptionAlgorithm Algorithm,
                         bool Encipher) {
  uint32_t key[4];
  for (int j = 0; j < 4; ++j) {
    const uint8_t* k = Passkey.data() + 4 * j;
    key[j] = uint32_t(k[0]) | uint32_t(k[1]) << 8 | uint32_t(k[2]) << 16 | uint32_t(k[3]) << 24;
  }
  if (!p.MakeConsistentBitmap(TIEPixelFormatSet{}, true)) return;
  const TIEProcOp& op = Encipher ? IEOP_Encrypt : IEOP_Decrypt;
  const bool tea2 = Algorithm == ieeaTEA2;
  const auto routine = Encipher ? (tea2 ? IEEncipherBitmap_TEA2 : IEEncipherBitmap_TEA)
                                : (tea2 ? IEDecipherBitmap_TEA2 : IEDecipherBitmap_TEA);
  // Ciphered in place: one that stops partway puts the picture back, with no undo entry.
  ietone::RunWholeFramed(p, IEProcOpCaption(op), op.ID, [&](TIEBitmap* b) {
    routine(b, key, p.OnProgress, &p);
    if (b->HasAlphaChannel()) routine(b->GetAlphaChannel(), key, p.OnProgress, &p);
  });
  p.DoFinishWork();
}

}  // namespace

int32_t TDuvarEzProc::WriteHiddenData(const void* data, int32_t count) {
  // Refused before anything changes: a count the walk would read past, and a payload that would not fit
  // (its header would claim bytes the picture does not hold).
  if (count < -1 || (!data && count > 0)) return 0;
  CheckHaveValidBitmap();
  if (count >= 0 && count > HiddenSpace(*fIEBitmap)) return 0;
  if (!MakeConsistentBitmap({ie24RGB}, true)) return 0;

  uint8_t header[HeaderSize] = {};
  for (int i = 0; i < 4; ++i) header[4 + i] = uint8_t(uint32_t(count) >> (8 * i));
  int64_t total = int64_t(count) + HeaderSize;
  if (count == -1) {
    std::memset(header, 0xFF, sizeof header);
    total = HeaderSize - 1;  // the erase form's last header byte is not written
  }
  const auto* payload = static_cast<const uint8_t*>(data);
  // A write that fails partway puts the picture back from the snapshot, which adds no entry.
  ietone::RunWholeFramed(*this, IEProcOpCaption(IEOP_WriteHiddenData), IEOP_WriteHiddenData.ID, [&](TIEBitmap* b) {
    TCarrier carrier(b);
    for (int64_t p = 0; p < total; ++p)
      if (!carrier.WriteByte(p < HeaderSize ? header[p] : payload[p - HeaderSize])) break;
  });
  DoFinishWork();
  return count;
}

int32_t TDuvarEzProc::WriteHiddenText(const AnsiString& text) {
  if (text.size() > size_t(INT32_MAX)) return 0;
  return WriteHiddenData(text.data(), static_cast<int32_t>(text.size()));
}

int32_t TDuvarEzProc::ReadHiddenData(void* data, int32_t maxlen) {
  if (!MakeConsistentBitmap({ie24RGB}, true)) return 0;
  // Nowhere to write, or no bound on what may be written: only the header is read.
  if (!data || maxlen < 0) maxlen = 0;
  TCarrier carrier(fIEBitmap);
  uint8_t header[HeaderSize] = {};
  bool complete = true;
  for (int j = 0; j < HeaderSize && complete; ++j) complete = carrier.ReadByte(header[j]);
  const int32_t length = static_cast<int32_t>(IEReadLE32(header + 4));
  const int64_t carrierBits = int64_t(fIEBitmap->Width()) * fIEBitmap->Height() * 3;
  const bool valid = length >= 0 && length < carrierBits && !(header[0] | header[1] | header[2] | header[3]);
  if (valid && complete) {
    auto* out = static_cast<uint8_t*>(data);
    const int32_t n = std::min(maxlen, length);
    for (int32_t i = 0; i < n; ++i)
      if (!carrier.ReadByte(out[i])) break;
  }
  DoFinishWork();
  return valid ? length : 0;
}

AnsiString TDuvarEzProc::ReadHiddenText() {
  const int32_t n = ReadHiddenData(nullptr, 0);
  if (n <= 0) return {};
  // A header may claim more than the picture holds: the text never outgrows the space, so an arbitrary
  // picture cannot ask for a large string.
  const int32_t len = std::min(n, std::max(GetHiddenDataSpace(), 0));
  if (len <= 0) return {};
  AnsiString s(size_t(len), '\0');
  ReadHiddenData(s.data(), len);
  return s;
}

int32_t TDuvarEzProc::GetHiddenDataSpace() {
  if (!MakeConsistentBitmap({ie24RGB}, true)) return 0;
  return static_cast<int32_t>(std::min<int64_t>(HiddenSpace(*fIEBitmap), INT32_MAX));
}

void TDuvarEzProc::ClearHiddenText() {
  const int32_t s = GetHiddenDataSpace();
  if (s <= 0) return;
  const std::vector<uint8_t> zeros(size_t(s), 0);
  WriteHiddenData(zeros.data(), s);
  WriteHiddenData(zeros.data(), 0);
  DoFinishWork();
}

void TDuvarEzProc::Encrypt(const TIEPasskey& Passkey, TIEEncryptionAlgorithm Algorithm) {
  CipherWorkingBuffer(*this, Passkey, Algorithm, true);
}

void TDuvarEzProc::Encrypt(const AnsiString& Passkey, TIEEncryptionAlgorithm Algorithm) {
  TIEPasskey key;
  IECreatePasskey(Passkey, key);
  Encrypt(key, Algorithm);
}

void TDuvarEzProc::Decrypt(const TIEPasskey& Passkey, TIEEncryptionAlgorithm Algorithm) {
  CipherWorkingBuffer(*this, Passkey, Algorithm, false);
}

void TDuvarEzProc::Decrypt(const AnsiString& Passkey, TIEEncryptionAlgorithm Algorithm) {
  TIEPasskey key;
  IECreatePasskey(Passkey, key);
  Decrypt(key, Algorithm);
}
