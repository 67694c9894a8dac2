// Channel planes. Every loop walks rows through the buffer's row access, one row of each buffer at a time,
// so buffers kept in temporary files work as well.
#include "imaging/proc/colour/iechannels.h"

#include <algorithm>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iecolorspace.h"

using namespace ietone;

namespace {

// Writes v into the three bytes of each pixel of a grey ie24RGB row.
inline void PutGray(uint8_t* d, uint8_t v) { d[0] = d[1] = d[2] = v; }

// Fills up to three grey pictures, one per plane, from each source pixel: Planes(pixel, out[3]).
template <typename Planes>
void ExtractPlanes(TIEBitmap* bitmap, TIEBitmap* const* dest, int count, const TIEProgressEvent& OnProgress,
                   TObject* Sender, Planes planes) {
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  // The targets are reallocated before the first source row is read, so a target has to be a
  // buffer other than the source.
  for (int i = 0; i < count; ++i) dest[i]->Allocate(w, h, ie24RGB);
  const TBufferProgress pr(OnProgress, Sender, h, true);
  // One row of results, three bytes per pixel even when count is 1, because a Planes function such
  // as HsvPlanes may write all three. Plane i of pixel x sits at x * 3 + i, so plane 1 of pixel 2
  // is byte 7.
  std::vector<uint8_t> vals(static_cast<size_t>(w) * 3);
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* s = static_cast<const TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) planes(s[x], &vals[static_cast<size_t>(x) * 3]);
    // The source row is fully converted into vals before a target row is fetched, so the pixel
    // conversion runs once per pixel however many planes are wanted.
    for (int i = 0; i < count; ++i) {
      uint8_t* d = static_cast<uint8_t*>(dest[i]->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x, d += 3) PutGray(d, vals[static_cast<size_t>(x) * 3 + i]);
    }
    pr.Row(y);
  }
}

// HSV planes scaled to 0..255.
inline void HsvPlanes(const TRGB& c, uint8_t* out) {
  // The divisors make hue 359 and saturation or value 99 land exactly on 255. Fractions are
  // dropped: hue 180 gives 127.86 and is stored as 127, saturation 50 gives 128.79 and is stored
  // as 128.
  int32_t H, S, V;
  RGB2HSV(c, H, S, V);
  out[0] = static_cast<uint8_t>(Trunc(H / 359.0 * 255));
  out[1] = static_cast<uint8_t>(Trunc(S / 99.0 * 255));
  out[2] = static_cast<uint8_t>(Trunc(V / 99.0 * 255));
}

// The result indexes the old[4] arrays of IEDisposeChannels, where entry 3 is the constant 0. The
// -1 for an unknown letter must not get that far; IEValidChannelCode filters it out.
int ChannelCode(char16_t c) {
  switch (c) {
    case u'B': case u'b': return 0;
    case u'G': case u'g': return 1;
    case u'R': case u'r': return 2;
    case u'0': return 3;
    default: return -1;
  }
}

}  // namespace

std::unique_ptr<TIEBitmap> _GetRGBChannel(TIEBitmap* bitmap, int32_t Position, const TIEProgressEvent& OnProgress,
                                          TObject* Sender) {
  if (!Is24(bitmap)) return nullptr;
  const int pos = std::clamp(Position, 0, 2);
  auto r = std::make_unique<TIEBitmap>();
  TIEBitmap* d[1] = {r.get()};
  // pos indexes the pixel's raw bytes, so this depends on TRGB being laid out blue, green, red.
  ExtractPlanes(bitmap, d, 1, OnProgress, Sender,
                [pos](const TRGB& c, uint8_t* out) { out[0] = reinterpret_cast<const uint8_t*>(&c)[pos]; });
  return r;
}

std::unique_ptr<TIEBitmap> _GetHSVChannel(TIEBitmap* bitmap, int32_t ch, const TIEProgressEvent& OnProgress,
                                          TObject* Sender) {
  if (!Is24(bitmap)) return nullptr;
  // The plane number is the index HsvPlanes writes to: 0 hue, 1 saturation, 2 value.
  const int plane = ch == 1 || ch == 2 ? ch : 0;
  auto r = std::make_unique<TIEBitmap>();
  TIEBitmap* d[1] = {r.get()};
  ExtractPlanes(bitmap, d, 1, OnProgress, Sender, [plane](const TRGB& c, uint8_t* out) {
    uint8_t v[3];
    HsvPlanes(c, v);
    out[0] = v[plane];
  });
  return r;
}

void _GetRGBChannelAll(TIEBitmap* bitmap, TIEBitmap* BitmapR, TIEBitmap* BitmapG, TIEBitmap* BitmapB,
                       const TIEProgressEvent& OnProgress, TObject* Sender) {
  // All three targets are required; if one is null, none of them is reallocated or written.
  if (!Is24(bitmap) || !BitmapR || !BitmapG || !BitmapB) return;
  TIEBitmap* d[3] = {BitmapR, BitmapG, BitmapB};
  // The output order has to match d, red first, which is the reverse of the byte order inside the
  // pixel.
  ExtractPlanes(bitmap, d, 3, OnProgress, Sender, [](const TRGB& c, uint8_t* out) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
  });
}

void _GetHSVChannelAll(TIEBitmap* bitmap, TIEBitmap* BitmapH, TIEBitmap* BitmapS, TIEBitmap* BitmapV,
                       const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap) || !BitmapH || !BitmapS || !BitmapV) return;
  TIEBitmap* d[3] = {BitmapH, BitmapS, BitmapV};
  ExtractPlanes(bitmap, d, 3, OnProgress, Sender, HsvPlanes);
}

namespace {

// The shift for one value type (uint8_t for ie24RGB, uint16_t for ie48RGB). Only the shifted channel is
// kept aside, as one plane, so the pixels can be rewritten row by row in place.
template <typename T>
void ShiftPlane(TIEBitmap* bitmap, int64_t ox, int64_t oy, int ch, int32_t fillValue,
                const TIEProgressEvent& OnProgress, TObject* Sender) {
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  // The copy is needed because the shift reads from pixels that an in-place pass may already have
  // overwritten. The factors are widened before multiplying, so large pictures do not overflow 32
  // bits.
  std::vector<T> plane(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) {
    const T* s = static_cast<const T*>(bitmap->GetScanLine(y));
    T* p = plane.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x) p[x] = s[static_cast<size_t>(x) * 3 + static_cast<size_t>(ch)];
  }
  // Only the low bits survive: 300 becomes 44 for 8-bit values. A negative fillValue is never
  // stored, as it selects the edge mode below.
  const T fill = static_cast<T>(fillValue);
  const TBufferProgress pr(OnProgress, Sender, h);
  for (int32_t y = 0; y < h; ++y) {
    T* d = static_cast<T*>(bitmap->GetScanLine(y)) + ch;
    // Each target row looks back to the row it came from: with oy = 2, row 5 reads row 3, while
    // rows 0 and 1 get -2 and -1 and count as uncovered. The 64-bit offsets keep extreme shifts
    // from overflowing.
    int64_t sy = y - oy;
    const bool rowInside = sy >= 0 && sy < h;
    if (fillValue < 0) sy = std::clamp<int64_t>(sy, 0, h - 1);
    // For an uncovered row in fill mode src just points at row 0 to stay valid; nothing is read
    // through it.
    const T* src = plane.data() + static_cast<size_t>(rowInside || fillValue < 0 ? sy : 0) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x, d += 3) {
      // With w = 4 and ox = 1, columns 1 to 3 take old columns 0 to 2, and column 0 gets sx = -1:
      // the fill, or old column 0 in edge mode. Old column 3 is lost.
      int64_t sx = x - ox;
      if (fillValue < 0)
        *d = src[std::clamp<int64_t>(sx, 0, w - 1)];
      else
        *d = rowInside && sx >= 0 && sx < w ? src[sx] : fill;
    }
    pr.Row(y);
  }
}

}  // namespace

void IEShift(TIEBitmap* bitmap, int32_t offsetX, int32_t offsetY, int32_t Channel, int32_t fillValue,
             const TIEProgressEvent& OnProgress, TObject* Sender) {
  // Empty pictures must stop here, since the clamps in ShiftPlane need an upper bound of at least
  // 0. Channel is later used unchecked as an offset into the pixel.
  if (!bitmap || Channel < 0 || Channel > 2 || bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  if (bitmap->PixelFormat() == ie24RGB)
    ShiftPlane<uint8_t>(bitmap, offsetX, offsetY, Channel, fillValue, OnProgress, Sender);
  else if (bitmap->PixelFormat() == ie48RGB)
    ShiftPlane<uint16_t>(bitmap, offsetX, offsetY, Channel, fillValue, OnProgress, Sender);
}

bool IEValidChannelCode(const String& Code) {
  // The length is checked before indexing, so callers may read characters 0 to 2 of an accepted
  // code.
  if (Code.size() < 3) return false;
  for (size_t i = 0; i < 3; ++i)
    if (ChannelCode(Code[i]) < 0) return false;
  return true;
}

// Position in the code selects the new channel and the letter selects the old one. "RGB" gives nb
// = 2, ng = 1, nr = 0 and so swaps red and blue, "BG0" clears red, and "BGR" changes nothing.
void IEDisposeChannels(TIEBitmap* bitmap, const String& newDispo, const TIEProgressEvent& OnProgress,
                       TObject* Sender) {
  if (!bitmap || !IEValidChannelCode(newDispo)) return;
  const bool is48 = bitmap->PixelFormat() == ie48RGB;
  if (!is48 && bitmap->PixelFormat() != ie24RGB) return;
  // New blue, green, red from old (blue, green, red, 0).
  const int nb = ChannelCode(newDispo[0]), ng = ChannelCode(newDispo[1]), nr = ChannelCode(newDispo[2]);
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  const TBufferProgress pr(OnProgress, Sender, h);
  for (int32_t y = 0; y < h; ++y) {
    if (is48) {
      TRGB48* p = static_cast<TRGB48*>(bitmap->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x, ++p) {
        // The old values are copied first because the pixel is overwritten as a whole. They are
        // listed blue, green, red as in the 24-bit branch, so the same codes serve both formats;
        // only the initialiser order differs, TRGB48 starting with red.
        const uint16_t old[4] = {p->b, p->g, p->r, 0};
        *p = TRGB48{old[nr], old[ng], old[nb]};
      }
    } else {
      TRGB* p = static_cast<TRGB*>(bitmap->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x, ++p) {
        const uint8_t old[4] = {p->b, p->g, p->r, 0};
        *p = TRGB{old[nb], old[ng], old[nr]};
      }
    }
    pr.Row(y);
  }
}
