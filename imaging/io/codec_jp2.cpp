// JPEG 2000 (JP2 files and J2K code streams) over OpenJPEG, through memory streams. OpenJPEG's
// messages go to handlers that keep the first error for the exception text.
#include <openjpeg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "imaging/io/iocodecs.h"

namespace {

struct TOpjMem {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t>* out = nullptr;
  uint64_t pos = 0;
  std::string error;
  bool noMemory = false;  // an allocation failed: the library's own, the output's or the message's
};

OPJ_SIZE_T OpjRead(void* buf, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<TOpjMem*>(user);
  if (m->pos >= m->size) return static_cast<OPJ_SIZE_T>(-1);
  size_t k = std::min<uint64_t>(n, m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return k;
}

OPJ_SIZE_T OpjWrite(void* buf, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<TOpjMem*>(user);
  try {  // nothing may cross the library's C frames
    if (m->out->size() < m->pos + n) m->out->resize(m->pos + n);
  } catch (const std::bad_alloc&) {
    m->noMemory = true;
    return static_cast<OPJ_SIZE_T>(-1);
  }
  std::memcpy(m->out->data() + m->pos, buf, n);
  m->pos += n;
  return n;
}

// The output grown to the position; false when that was refused memory.
bool GrowOut(TOpjMem& m) {
  try {  // nothing may cross the library's C frames
    if (m.out->size() < m.pos) m.out->resize(m.pos);
  } catch (const std::bad_alloc&) {
    m.noMemory = true;
    return false;
  }
  return true;
}

OPJ_OFF_T OpjSkip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<TOpjMem*>(user);
  const uint64_t sz = m->out ? UINT64_C(1) << 40 : m->size;
  int64_t np = static_cast<int64_t>(m->pos) + n;
  if (np < 0) np = 0;
  if (static_cast<uint64_t>(np) > sz) np = static_cast<int64_t>(sz);
  OPJ_OFF_T moved = np - static_cast<int64_t>(m->pos);
  const uint64_t was = m->pos;
  m->pos = static_cast<uint64_t>(np);
  if (m->out && !GrowOut(*m)) {
    m->pos = was;
    return -1;
  }
  return moved;
}

OPJ_BOOL OpjSeek(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<TOpjMem*>(user);
  if (n < 0) return OPJ_FALSE;
  if (!m->out && static_cast<uint64_t>(n) > m->size) return OPJ_FALSE;
  const uint64_t was = m->pos;
  m->pos = static_cast<uint64_t>(n);
  if (m->out && !GrowOut(*m)) {
    m->pos = was;
    return OPJ_FALSE;
  }
  return OPJ_TRUE;
}

// The library reports an error right after the call that failed, and errno was cleared before the library
// was entered: ENOMEM then means an allocation failed. The message's words are not taken for a shortage,
// for some are the same where the file's sizes, not memory, stopped the library.
void OpjError(const char* msg, void* user) {
  const bool noMemory = errno == ENOMEM;
  auto* m = static_cast<TOpjMem*>(user);
  if (!m) return;
  if (noMemory) m->noMemory = true;
  if (m->error.empty() && msg) {
    try {  // nothing may cross the library's C frames
      m->error = msg;
    } catch (const std::bad_alloc&) {
      m->noMemory = true;
    }
    while (!m->error.empty() && (m->error.back() == '\n' || m->error.back() == '\r')) m->error.pop_back();
  }
}

// A library call's failure: a shortage when an allocation failed on the way (its errno left, or reported),
// else the file's fault for reading, the writer's for writing.
[[noreturn]] void OpjFailed(const TOpjMem& m, const char* F, bool Writing, const std::string& What) {
  if (m.noMemory || errno == ENOMEM)
    throw EOutOfMemory(std::string("Not enough memory to ") + (Writing ? "write" : "read") + " the " + F + " file");
  if (Writing) throw EIEException("Cannot write the " + std::string(F) + " file: " + (m.error.empty() ? What : m.error));
  IEDamaged(F, m.error.empty() ? What : m.error);
}
void OpjQuiet(const char*, void*) {}

struct TOpjHolder {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ~TOpjHolder() {
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    if (image) opj_image_destroy(image);
  }
};

opj_stream_t* MakeStream(TOpjMem& m, bool input) {
  opj_stream_t* s = opj_stream_create(1 << 16, input ? OPJ_TRUE : OPJ_FALSE);
  if (!s) return nullptr;
  opj_stream_set_user_data(s, &m, nullptr);
  if (input) {
    opj_stream_set_user_data_length(s, m.size);
    opj_stream_set_read_function(s, OpjRead);
  } else {
    opj_stream_set_write_function(s, OpjWrite);
  }
  opj_stream_set_skip_function(s, OpjSkip);
  opj_stream_set_seek_function(s, OpjSeek);
  return s;
}

int32_t CompValue(const opj_image_comp_t& c, int32_t x, int32_t y, int32_t x0, int32_t y0) {
  const uint32_t dx = c.dx ? c.dx : 1, dy = c.dy ? c.dy : 1;
  // Component grids start at ceil(x0 / dx); the sample of a reference-grid pixel is its cell.
  int64_t cx = (static_cast<int64_t>(x0) + x) / dx - static_cast<int64_t>(c.x0);
  int64_t cy = (static_cast<int64_t>(y0) + y) / dy - static_cast<int64_t>(c.y0);
  cx = std::clamp<int64_t>(cx, 0, static_cast<int64_t>(c.w) - 1);
  cy = std::clamp<int64_t>(cy, 0, static_cast<int64_t>(c.h) - 1);
  int32_t v = c.data[cy * c.w + cx];
  if (c.sgnd) v += 1 << (c.prec - 1);
  return v;
}

uint32_t Scale(int32_t v, uint32_t prec, uint32_t toMax) {
  const uint64_t maxv = (UINT64_C(1) << prec) - 1;
  if (v < 0) v = 0;
  if (static_cast<uint64_t>(v) > maxv) v = static_cast<int32_t>(maxv);
  return static_cast<uint32_t>((static_cast<uint64_t>(v) * toMax + maxv / 2) / maxv);
}

// The code stream's place in the file. A JP2 file is a sequence of boxes, each a 4-byte length (0: to the
// end of the file, 1: a 64-bit length follows the type) and a 4-byte type; the code stream is the content
// of the first `jp2c` box. Metadata boxes before it may hold any bytes, the start of a code stream too.
// The decoder reads the code stream on to its end marker whatever its box says, so the checks see every
// byte from its start.
struct TCodeStream {
  const uint8_t* Data;
  size_t Size;
};

uint32_t BE16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

std::string BoxName(const uint8_t* t) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    if (t[i] < 0x20 || t[i] > 0x7E) return "of type 0x" + IntToHex(BE32(t), 8);
    s += char(t[i]);
  }
  return "'" + s + "'";
}

// The most components a picture is read with.
constexpr size_t kMaxComponents = 16;

// The boxes of a JP2 header box. A palette makes as many components of the code stream's one as it has
// columns, each as large as the picture, as the decoder decodes: a count the reader refuses is refused
// before that. The decoder reports the boxes it cannot read.
void CheckHeaderBoxes(const uint8_t* Data, size_t Size, const char* F) {
  for (size_t p = 0; Size - p >= 8;) {
    uint64_t len = BE32(Data + p), head = 8;
    if (len == 1) {
      if (Size - p < 16) return;
      len = (uint64_t(BE32(Data + p + 8)) << 32) | BE32(Data + p + 12);
      head = 16;
    } else if (len == 0) {
      len = Size - p;
    }
    if (len < head || len > Size - p) return;
    if (std::memcmp(Data + p + 4, "pclr", 4) == 0 && len >= head + 3) {
      const size_t columns = Data[p + head + 2];
      if (columns > kMaxComponents) IEUnsupported(F, IntToStr(int64_t(columns)) + " components");
    }
    p += static_cast<size_t>(len);
  }
}

TCodeStream FindCodeStream(const uint8_t* Data, size_t Size, bool Boxes, const char* F) {
  static const uint8_t kSOC[] = {0xFF, 0x4F, 0xFF, 0x51};
  TCodeStream cs{Data, Size};
  if (Boxes) {
    static const uint8_t kSignature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    if (Size < sizeof kSignature || std::memcmp(Data, kSignature, sizeof kSignature) != 0)
      IEDamaged(F, "the JP2 signature box is missing");
    size_t p = 0;
    for (;;) {
      if (p == Size) IEDamaged(F, "the file holds no code stream box");
      const size_t left = Size - p;
      if (left < 8) IEDamaged(F, "the box header at offset " + IntToStr(int64_t(p)) + " is cut short");
      uint64_t len = BE32(Data + p), head = 8;
      if (len == 1) {
        if (left < 16) IEDamaged(F, "the box header at offset " + IntToStr(int64_t(p)) + " is cut short");
        len = (uint64_t(BE32(Data + p + 8)) << 32) | BE32(Data + p + 12);
        head = 16;
      } else if (len == 0) {
        len = left;
      }
      const std::string what = "the box " + BoxName(Data + p + 4) + " at offset " + IntToStr(int64_t(p));
      if (len < head) IEDamaged(F, what + " has an invalid length of " + IntToStr(int64_t(len)) + " bytes");
      if (len > left)
        IEDamaged(F, what + " runs past the end of the file (" + IntToStr(int64_t(std::min<uint64_t>(len, INT64_MAX))) +
                         " bytes, " + IntToStr(int64_t(left)) + " left)");
      if (std::memcmp(Data + p + 4, "jp2h", 4) == 0) CheckHeaderBoxes(Data + p + head, static_cast<size_t>(len - head), F);
      if (std::memcmp(Data + p + 4, "jp2c", 4) == 0) {
        cs = {Data + p + head, static_cast<size_t>(left - head)};
        break;
      }
      p += static_cast<size_t>(len);
    }
  }
  if (cs.Size < sizeof kSOC || std::memcmp(cs.Data, kSOC, sizeof kSOC) != 0)
    IEDamaged(F, "the code stream does not start with its start and size markers");
  return cs;
}

// The precinct partition of a coding style: decomposition levels and, per resolution from the lowest,
// the precinct's width and height exponents (15 without a partition).
struct TPrecinctStyle {
  uint32_t Levels = 0;
  uint8_t Exponents[33] = {};  // width in the low nibble, height in the high
};

// The style's parameters from the decomposition levels on; false when they are cut short or invalid.
bool ReadPrecinctStyle(const uint8_t* s, size_t avail, bool partitioned, TPrecinctStyle& out) {
  if (avail < 5 || s[0] > 32) return false;
  out.Levels = s[0];
  if (!partitioned) {
    std::memset(out.Exponents, 0xFF, sizeof out.Exponents);
    return true;
  }
  if (avail < 5 + out.Levels + 1) return false;
  std::memcpy(out.Exponents, s + 5, out.Levels + 1);
  return true;
}

// A progression change as the decoder applies it: layers [0, Layers) of resolutions [ResStart, ResEnd) and
// components [CompStart, CompEnd), in one of the five orders (another order reads nothing).
struct TProgressionChange {
  uint32_t ResStart = 0, ResEnd = 0, CompStart = 0, CompEnd = 0, Layers = 0, Order = 0;
  bool Reads() const { return Order <= 4 && ResEnd > ResStart && CompEnd > CompStart; }
  // Layer-first orders step through every layer of every resolution and component of the ranges;
  // position-first orders through every precinct position of the tile for each resolution and component.
  bool LayerFirst() const { return Order <= 1; }
};

uint64_t CeilShift(uint64_t v, uint32_t s) { return (v + (UINT64_C(1) << s) - 1) >> s; }
uint64_t CeilDiv(uint64_t v, uint64_t by) { return (v + by - 1) / by; }

// Precincts along one axis of a tile-component spanning [c0, c1) at a resolution `shift` levels down.
uint64_t PrecinctsAcross(uint64_t c0, uint64_t c1, uint32_t shift, uint32_t exponent) {
  const uint64_t r0 = CeilShift(c0, shift), r1 = CeilShift(c1, shift);
  return r1 > r0 ? CeilShift(r1, exponent) - (r0 >> exponent) : 0;
}

// The precinct indices along one axis (of 2^e samples) that the samples [b0, b1) of a band meet, as [lo, hi).
std::pair<uint64_t, uint64_t> PrecinctsMet(uint64_t b0, uint64_t b1, uint32_t e) {
  return b1 > b0 ? std::pair(b0 >> e, CeilShift(b1, e)) : std::pair(uint64_t(0), uint64_t(0));
}
uint64_t Count(std::pair<uint64_t, uint64_t> s) { return s.second - s.first; }
uint64_t Common(std::pair<uint64_t, uint64_t> a, std::pair<uint64_t, uint64_t> b) {
  const uint64_t lo = std::max(a.first, b.first), hi = std::min(a.second, b.second);
  return hi > lo ? hi - lo : 0;
}

// The precincts of resolution r (of `levels`, exponents ex, ey) of a tile-component spanning [x0, x1) x
// [y0, y1) that hold code-blocks: at the lowest resolution those meeting it; above it those meeting one of
// its three bands, which halve the precincts (a precinct whose part of the resolution is one sample of the
// low-pass of both axes holds none). A band of level n spans ceil((c - o 2^(n-1)) / 2^n) from each end c,
// o being 1 on the axes where it is high-pass.
uint64_t PrecinctsHoldingBlocks(uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1, uint32_t levels, uint32_t r,
                                uint32_t ex, uint32_t ey) {
  if (r == 0) return PrecinctsAcross(x0, x1, levels, ex) * PrecinctsAcross(y0, y1, levels, ey);
  const uint32_t n = levels - r + 1;
  const uint64_t half = UINT64_C(1) << (n - 1);
  auto low = [&](uint64_t c0, uint64_t c1, uint32_t e) { return PrecinctsMet(CeilShift(c0, n), CeilShift(c1, n), e); };
  auto high = [&](uint64_t c0, uint64_t c1, uint32_t e) {
    auto end = [&](uint64_t c) { return c > half ? CeilShift(c - half, n) : 0; };
    return PrecinctsMet(end(c0), end(c1), e);
  };
  // The decoder refuses a precinct of one sample above the lowest resolution.
  const uint32_t bx = std::max<uint32_t>(ex, 1) - 1, by = std::max<uint32_t>(ey, 1) - 1;
  const auto lx = low(x0, x1, bx), hx = high(x0, x1, bx), ly = low(y0, y1, by), hy = high(y0, y1, by);
  // High-low, low-high and high-high: |Hx| |Ly u Hy| + |Lx| |Hy| - |Hx n Lx| |Hy|.
  return Count(hx) * (Count(ly) + Count(hy) - Common(ly, hy)) + Count(lx) * Count(hy) - Common(hx, lx) * Count(hy);
}

// Marker codes (the low byte) the decoder knows. Between others it skips word by word to the next of these,
// whatever a segment's length says; in a tile-part header it refuses any other.
bool KnownMarker(uint8_t m) {
  static const uint8_t kKnown[] = {0x50, 0x51, 0x52, 0x53, 0x55, 0x57, 0x58, 0x59, 0x5C, 0x5D, 0x5E,
                                   0x5F, 0x60, 0x61, 0x63, 0x64, 0x74, 0x75, 0x77, 0x78, 0x90, 0x91};
  return std::find(std::begin(kKnown), std::end(kKnown), m) != std::end(kKnown);
}
// Those it accepts in the main header and in a tile-part header (it refuses the others there).
bool MainHeaderMarker(uint8_t m) { return KnownMarker(m) && m != 0x51 && m != 0x58 && m != 0x61 && m != 0x91; }
bool TilePartMarker(uint8_t m) {
  return m == 0x52 || m == 0x53 || m == 0x5C || m == 0x5D || m == 0x5E || m == 0x5F || m == 0x58 || m == 0x61 ||
         m == 0x64 || m == 0x74 || m == 0x75 || m == 0x77;
}

// The coding styles and progression changes of the main header or of one tile's tile-part headers.
struct THeaderStyles {
  int32_t Style = -1;         // the coding style's precinct partition, an index into the styles
  uint32_t Layers = 0, Order = 0;
  std::vector<int32_t> Comps;  // per component: its own partition, or -1
  std::vector<TProgressionChange> Changes;
};

// The size marker and the marker segments of the headers are checked before the decoder reads them. The
// decoder sets up every tile of the grid and each of its components as it reads the main header, whatever
// the tiles hold: about 9 KB a tile and 1 KB more a tile-component (650 MB for 65535 tiles of one
// component, 1.7 GB of sixteen). A stream numbers at most 65535 tiles, and a real encoder writes for each
// its 14-byte tile-part header and for each of its components with samples in it a packet of a byte or
// more (a subsampled component has none in a tile narrower or shorter than its step): the stream's bytes
// bound the set-up. A count of components the reader refuses is refused before it. As it decodes a tile,
// the decoder sets up each of its precincts and their code-blocks (about half a kilobyte for a precinct of
// one code-block: 2.3 GB for one tile of 2048 x 2048 in precincts of one sample), however few of the tile's
// packets its tile-parts hold. A real encoder writes a packet of a byte or more for each layer of each
// precinct holding code-blocks that the walk reads, so the bytes bound those too; precincts outside every
// progression change have no packets, nor have those of a change whose packets the encoder left out (the
// decoder takes a tile's packets beyond its data as empty): those two are bounded by the samples. The decoder then
// walks every declared quality layer of every packet (one per precinct of each resolution of each
// tile-component) whether the data holds one or not, and with progression changes every layer or precinct
// position of each record's ranges; real encoders declare more packets than they write. That walk is
// bounded: a fixed allowance (about a tenth of a second), a few steps per sample and per tile, whose
// decoding costs as much anyway, and two a byte of the stream, for a packet written takes a byte or more
// and the decoder passes its place in the walk once more (a picture in tiles of a few samples with many
// layers holds more packets than samples); real encoders' streams stay below it.
void CheckCodeStream(const TCodeStream& Cs, const char* F) {
  const uint8_t* d = Cs.Data;
  const size_t n = Cs.Size;
  if (n < 42) return;  // the decoder reports the short size marker
  const uint64_t xs = BE32(d + 8), ys = BE32(d + 12), xo = BE32(d + 16), yo = BE32(d + 20);
  const uint64_t xts = BE32(d + 24), yts = BE32(d + 28), xto = BE32(d + 32), yto = BE32(d + 36);
  if (xts == 0 || yts == 0 || xto > xs || yto > ys) IEDamaged(F, "the tile grid is invalid");
  const uint64_t cols = (xs - xto + xts - 1) / xts, rows = (ys - yto + yts - 1) / yts, tiles = cols * rows;
  if (tiles == 0 || tiles > 65535) IEDamaged(F, "the tile grid has " + IntToStr(int64_t(tiles)) + " tiles");
  if (tiles * 14 > n) IEDamaged(F, "the data is too short for its " + IntToStr(int64_t(tiles)) + " tiles");
  const size_t lsiz = BE16(d + 4), comps = BE16(d + 40);
  if (comps == 0 || lsiz != 38 + 3 * comps || 4 + lsiz > n) return;  // the decoder refuses the size marker
  if (comps > kMaxComponents) IEUnsupported(F, IntToStr(int64_t(comps)) + " components");
  std::vector<uint32_t> dx(comps), dy(comps);
  for (size_t c = 0; c < comps; ++c) {
    dx[c] = std::max<uint32_t>(d[43 + 3 * c], 1);
    dy[c] = std::max<uint32_t>(d[44 + 3 * c], 1);
  }
  // A tile column's (row's) span on the grid.
  auto spanX = [&](uint64_t i) { return std::pair(std::max(xto + i * xts, xo), std::min(xto + (i + 1) * xts, xs)); };
  auto spanY = [&](uint64_t j) { return std::pair(std::max(yto + j * yts, yo), std::min(yto + (j + 1) * yts, ys)); };
  // A component has samples in a tile where the tile spans a multiple of its step across and down; in a tile
  // narrower or shorter than the step it may have none, and so no packets. Along one axis of tiles of `size`
  // from `origin`, over the picture's [lo, hi): where the step is no less than the size, each multiple lies in
  // a tile of its own; else every whole tile holds one, and only the first and last may be cut short of it.
  auto holding = [](uint64_t origin, uint64_t size, uint64_t lo, uint64_t hi, uint32_t step) -> uint64_t {
    lo = std::max(lo, origin);
    if (lo >= hi) return 0;
    if (step >= size) return CeilDiv(hi, step) - CeilDiv(lo, step);
    const uint64_t first = (lo - origin) / size, last = (hi - 1 - origin) / size;
    auto holds = [&](uint64_t i) {
      const uint64_t a = std::max(origin + i * size, lo), b = std::min(origin + (i + 1) * size, hi);
      return uint64_t(CeilDiv(b, step) > CeilDiv(a, step));
    };
    return first == last ? holds(first) : holds(first) + (last - first - 1) + holds(last);
  };
  uint64_t held = 0;  // tile-components holding samples
  for (size_t c = 0; c < comps; ++c) held += holding(xto, xts, xo, xs, dx[c]) * holding(yto, yts, yo, ys, dy[c]);
  if (tiles * 14 + held > n)
    IEDamaged(F, "the data is too short for its " + IntToStr(int64_t(tiles)) + " tiles of " + IntToStr(int64_t(comps)) +
                     (comps == 1 ? " component" : " components"));
  if (xo >= xs || yo >= ys) return;  // the decoder refuses before decoding

  // The headers as the decoder reads them. Where it refuses the stream (a segment cut short, of an invalid
  // length, in the wrong header, a style or change it cannot read), the walk ends: what came before is
  // counted, for the decoder may have decoded tiles before, and the tiles not reached count with the main
  // header's styles.
  std::vector<TPrecinctStyle> styles;
  THeaderStyles main;
  main.Comps.assign(comps, -1);
  std::vector<int32_t> own(tiles, -1);  // index into owned, for tiles with styles of their own
  std::vector<THeaderStyles> owned;
  uint32_t most = 0;                         // the most layers any coding style declares
  const size_t at = comps < 257 ? 1 : 2;  // a component's index takes one or two bytes
  // A coding style, component style or progression change segment at p of `len` bytes, in h; false where
  // the decoder refuses it.
  auto segment = [&](size_t p, size_t len, THeaderStyles& h, bool inTile) {
    const uint8_t m = d[p + 1];
    const size_t body = len - 2;
    const uint8_t* s = d + p + 4;
    if (m == 0x52) {
      TPrecinctStyle st;
      if (body < 10 || !ReadPrecinctStyle(s + 5, body - 5, s[0] & 1, st)) return false;
      h.Layers = BE16(s + 2);
      h.Order = s[1];
      // The decoder gives every component the coding style, over any component style read before it.
      std::fill(h.Comps.begin(), h.Comps.end(), -1);
      most = std::max(most, h.Layers);
      styles.push_back(st);
      h.Style = static_cast<int32_t>(styles.size() - 1);
    } else if (m == 0x53) {
      TPrecinctStyle st;
      if (body < at + 1) return false;
      const size_t c = at == 1 ? s[0] : BE16(s);
      if (c >= comps || !ReadPrecinctStyle(s + at + 1, body - at - 1, s[at] & 1, st)) return false;
      styles.push_back(st);
      h.Comps[c] = static_cast<int32_t>(styles.size() - 1);
    } else if (m == 0x5F) {
      // Records of 7 bytes (9 with two-byte component indices). The decoder refuses a segment of no whole
      // records or taking a tile past 31 records (the main header's count for every tile, whose records it
      // keeps in a tile with its own). It clamps the component end to the components.
      const size_t size = 5 + 2 * at, count = body / size;
      const size_t before = main.Changes.size() + (inTile ? h.Changes.size() : 0);
      if (count == 0 || body % size != 0 || before + count >= 32) return false;
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = s + i * size;
        TProgressionChange c;
        c.ResStart = r[0];
        c.CompStart = at == 1 ? r[1] : BE16(r + 1);
        c.Layers = BE16(r + 1 + at);
        c.ResEnd = r[3 + at];
        c.CompEnd = std::min<uint32_t>(at == 1 ? r[4 + at] : BE16(r + 4 + at), uint32_t(comps));
        c.Order = r[4 + 2 * at];
        h.Changes.push_back(c);
      }
    }
    return true;
  };
  // The main header: the decoder passes over a marker it does not know (whatever its length) word by word
  // to the next it knows, and ends the header at the first tile-part.
  size_t p = 4 + lsiz;
  for (;;) {
    if (p + 2 > n || d[p] != 0xFF) return;
    if (!KnownMarker(d[p + 1])) {
      p += 2;
      while (p + 2 <= n && !(d[p] == 0xFF && KnownMarker(d[p + 1]))) p += 2;
      if (p + 2 > n) return;
    }
    if (d[p + 1] == 0x90) break;
    if (!MainHeaderMarker(d[p + 1]) || p + 4 > n) return;
    const size_t len = BE16(d + p + 2);
    if (len < 2 || p + 2 + len > n || !segment(p, len, main, false)) return;
    p += 2 + len;
  }
  if (main.Style < 0) return;  // the decoder requires a coding style in the main header
  // The decoder's walk, tile by tile, against the allowance, and its set-up of precincts against the bytes.
  __extension__ typedef unsigned __int128 TCount;
  TCount samples = 0;
  for (size_t c = 0; c < comps; ++c) samples += TCount(CeilDiv(xs, dx[c]) - CeilDiv(xo, dx[c])) * (CeilDiv(ys, dy[c]) - CeilDiv(yo, dy[c]));
  const TCount allowance = (TCount(1) << 20) + 8 * samples + 64 * TCount(tiles) + 2 * TCount(n);
  // Precincts no packet of the walk reaches (outside every progression change) are set up all the same, with
  // no bytes to pay for them: above the lowest resolution (a precinct of each of three bands) about 2 KB and
  // 5-8 us each where a tile holds hundreds of thousands, far less time in small tiles. The decoder keeps a
  // component's precincts of each resolution from tile to tile, as many as the most any tile had there: it
  // holds the sum of those most (one tile's where the tiles share their styles).
  // A real encoder leaves resolutions out: a change over the lowest only, in precincts of 4 x 4 at the full
  // resolution and 2 x 2 below (the smallest the decoder takes above the lowest), leaves one per 6.9 samples
  // unread, at about 250 MB and a second a million samples in one tile, as the encoder's own file costs;
  // with 2 x 2 at the full resolution too, one per 4 (430 bytes a sample), which it writes in tiles. So a
  // tile's, with the precincts beyond the bytes (wherever they lie), are bounded by one per 6 samples of the
  // picture (room for precincts cut by tile edges) and a fixed number, and so are those the decoder holds;
  // all tiles' by one per 3 samples and the fixed number. Held at once they are bounded also by a number
  // that does not grow with the picture: a million (about 2 GB and 8 s); the encoder needs several times
  // that to write such a tile (above 8 GB for 2048 x 2048), and writes larger pictures of the shape in tiles.
  constexpr TCount kHeldMost = TCount(1) << 20;
  const TCount tileAllowance = std::min((TCount(1) << 17) + samples / 6, kHeldMost);
  const TCount unreadAllowance = (TCount(1) << 17) + samples / 3;
  constexpr uint32_t kRes = 33;
  std::vector<uint64_t> before(comps * (kRes + 1));  // per component, the precincts of its resolutions below r
  std::vector<uint64_t> filled(comps * (kRes + 1));   // per component and resolution, those holding code-blocks
  std::vector<uint8_t> reached(comps * (kRes + 1));   // per component and resolution, whether the walk reads it
  std::vector<uint32_t> levels(comps);
  // Per component and resolution, the most precincts any tile leaves unread there; keptSum, their sum.
  std::vector<uint64_t> kept(comps * (kRes + 1));
  TCount keptSum = 0;
  std::vector<TProgressionChange> records;
  struct TTileCost {
    TCount Work = 0, Read = 0, Unread = 0;  // steps; precincts holding code-blocks the walk reads, and not
  };
  // The cost of tile t with the styles h (nullptr: the main header's).
  auto tileCost = [&](uint64_t t, const THeaderStyles* h) {
    const uint32_t layers = h && h->Style >= 0 ? h->Layers : main.Layers;
    const uint32_t order = h && h->Style >= 0 ? h->Order : main.Order;
    const auto sx = spanX(t % cols), sy = spanY(t / cols);
    uint32_t resolutions = 0;
    uint64_t stepX = UINT64_MAX, stepY = UINT64_MAX;  // the position walk's steps on the grid
    for (size_t c = 0; c < comps; ++c) {
      // A tile-part's component style, else its coding style, else the main header's.
      const int32_t i = h && h->Comps[c] >= 0 ? h->Comps[c] : (h && h->Style >= 0 ? h->Style : (main.Comps[c] >= 0 ? main.Comps[c] : main.Style));
      const TPrecinctStyle& s = styles[i];
      const uint64_t x0 = CeilDiv(sx.first, dx[c]), x1 = CeilDiv(sx.second, dx[c]);
      const uint64_t y0 = CeilDiv(sy.first, dy[c]), y1 = CeilDiv(sy.second, dy[c]);
      levels[c] = s.Levels;
      resolutions = std::max(resolutions, s.Levels + 1);
      uint64_t* b = &before[c * (kRes + 1)];
      b[0] = 0;
      for (uint32_t r = 0; r <= s.Levels; ++r) {
        const uint32_t ex = s.Exponents[r] & 15, ey = s.Exponents[r] >> 4;
        b[r + 1] = b[r] + PrecinctsAcross(x0, x1, s.Levels - r, ex) * PrecinctsAcross(y0, y1, s.Levels - r, ey);
        filled[c * (kRes + 1) + r] = PrecinctsHoldingBlocks(x0, x1, y0, y1, s.Levels, r, ex, ey);
        reached[c * (kRes + 1) + r] = 0;
        stepX = std::min(stepX, uint64_t(dx[c]) << (ex + s.Levels - r));
        stepY = std::min(stepY, uint64_t(dy[c]) << (ey + s.Levels - r));
      }
    }
    auto stops = [](std::pair<uint64_t, uint64_t> span, uint64_t by) -> uint64_t {
      return span.first < span.second ? 1 + (span.second - 1) / by - span.first / by : 0;
    };
    const TCount positions = TCount(stops(sx, stepX)) * stops(sy, stepY);
    records = main.Changes;
    if (h) records.insert(records.end(), h->Changes.begin(), h->Changes.end());
    // Without changes one walk over everything in the coding style's order.
    if (records.empty()) records.push_back({0, resolutions, 0, uint32_t(comps), layers, std::min<uint32_t>(order, 4)});
    TTileCost cost;
    for (const TProgressionChange& r : records) {
      if (!r.Reads()) continue;
      const uint32_t l = std::min(r.Layers, most);
      TCount packets = 0;
      for (uint32_t c = r.CompStart; c < r.CompEnd; ++c) {
        const uint64_t* b = &before[c * (kRes + 1)];
        packets += b[std::min(r.ResEnd, levels[c] + 1)] - b[std::min(r.ResStart, levels[c] + 1)];
        if (l > 0)
          for (uint32_t k = r.ResStart; k < std::min(r.ResEnd, levels[c] + 1); ++k) reached[c * (kRes + 1) + k] = 1;
      }
      const TCount cells = TCount(r.ResEnd - r.ResStart) * (r.CompEnd - r.CompStart);
      cost.Work += packets * l + cells * (r.LayerFirst() ? TCount(l) : positions);
    }
    for (size_t c = 0; c < comps; ++c)
      for (uint32_t k = 0; k <= levels[c]; ++k) {
        const size_t i = c * (kRes + 1) + k;
        if (reached[i]) {
          cost.Read += filled[i];
        } else {
          cost.Unread += filled[i];
          if (filled[i] > kept[i]) keptSum += filled[i] - kept[i], kept[i] = filled[i];
        }
      }
    return cost;
  };
  const auto big = [](TCount v) { return IntToStr(int64_t(std::min<TCount>(v, INT64_MAX))); };
  TCount work = 0, read = 0, unread = 0;
  // The decoder sets up every precinct of a tile and its code-blocks (about half a kilobyte a precinct of
  // one code-block) before it reads the tile's packets, however few the tile-parts hold: a packet the walk
  // reads is a byte or more of a real encoder's stream for each layer of each precinct holding code-blocks.
  auto add = [&](const TTileCost& w) {
    work += w.Work;
    read += w.Read;
    unread += w.Unread;
    if (work > allowance)
      IEDamaged(F, "the coding style declares " + IntToStr(most) + " quality layers, more than " + big(allowance) +
                       " decoding steps over " + IntToStr(int64_t(tiles)) + (tiles == 1 ? " tile" : " tiles") + " of " +
                       big(samples) + " samples");
    // The decoder reads a tile's packets until its data runs out and takes the rest as empty: a real encoder
    // may leave out a progression change's packets (an empty last tile-part). Precincts the bytes do not pay
    // for count with those no packet reaches.
    const TCount paid = n > 14 * TCount(tiles) ? n - 14 * TCount(tiles) : 0;
    const TCount unpaid = read > paid ? read - paid : 0;
    if (unpaid + keptSum <= tileAllowance && unpaid + unread <= unreadAllowance) return;
    if (unpaid > 0) IEDamaged(F, "the data is too short for its " + big(read) + " precincts");
    const bool one = unpaid + keptSum > tileAllowance;
    IEDamaged(F, "the progression leaves " + big(one ? keptSum : unread) + " precincts unread" +
                     (one && tiles > 1 ? " held at once" : "") +
                     (one && tileAllowance == kHeldMost ? ", more than the decoder may hold (" + big(kHeldMost) + ")"
                                                        : ", more than " + big(samples) + " samples warrant"));
  };
  // The decoder decodes a tile once, when a tile-part says it is the tile's last: with the styles of the
  // tile-parts read so far, which later ones may change. A tile is counted with the most costly styles it had
  // at the end of any of its tile-parts; its styles are reckoned again only once a tile-part changed them.
  std::vector<TTileCost> peak(tiles);
  std::vector<uint8_t> changed(tiles, 0);
  auto settle = [&](size_t t) {
    if (!changed[t]) return;
    changed[t] = 0;
    const TTileCost w = tileCost(t, &owned[own[t]]);
    TTileCost& p = peak[t];
    TTileCost more;
    if (w.Work > p.Work) more.Work = w.Work - p.Work, p.Work = w.Work;
    if (w.Read > p.Read) more.Read = w.Read - p.Read, p.Read = w.Read;
    if (w.Unread > p.Unread) more.Unread = w.Unread - p.Unread, p.Unread = w.Unread;
    add(more);
  };

  // Tile-parts one after the other, each skipped by its length (to the end of the stream where it is 0).
  while (p + 12 <= n && BE16(d + p) == 0xFF90 && BE16(d + p + 2) == 10) {
    const size_t tile = BE16(d + p + 4), length = BE32(d + p + 6);
    if (tile >= tiles || (length && length < 14)) break;
    if (own[tile] >= 0) {
      settle(tile);  // its styles at the end of its previous tile-part
    } else {
      own[tile] = static_cast<int32_t>(owned.size());
      owned.emplace_back().Comps.assign(comps, -1);
      changed[tile] = 1;
    }
    const size_t end = length ? std::min<uint64_t>(uint64_t(p) + length, n) : n;
    size_t q = p + 12;
    bool refused = false;
    while (!refused && q + 2 <= end && BE16(d + q) != 0xFF93) {
      const size_t len = q + 4 <= end ? BE16(d + q + 2) : 0;
      refused = d[q] != 0xFF || !TilePartMarker(d[q + 1]) || len < 2 || q + 2 + len > end ||
                !segment(q, len, owned[own[tile]], true);
      if (d[q + 1] == 0x52 || d[q + 1] == 0x53 || d[q + 1] == 0x5F) changed[tile] = 1;
      q += 2 + len;
    }
    if (refused || q + 2 > end || !length) break;
    p += length;
  }
  for (uint64_t t = 0; t < tiles; ++t) {
    if (own[t] >= 0) settle(t);
    else add(tileCost(t, nullptr));
  }
}

size_t ReadJpeg2000(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress,
                    OPJ_CODEC_FORMAT fmt, const char* F) {
  CheckCodeStream(FindCodeStream(Data, Size, fmt == OPJ_CODEC_JP2, F), F);
  TOpjMem m;
  m.data = Data;
  m.size = Size;
  TOpjHolder h;
  errno = 0;  // a library call that fails with ENOMEM left failed an allocation
  h.codec = opj_create_decompress(fmt);
  if (!h.codec) OpjFailed(m, F, false, "the decoder cannot be made");
  opj_set_error_handler(h.codec, OpjError, &m);
  opj_set_warning_handler(h.codec, OpjQuiet, &m);
  opj_set_info_handler(h.codec, OpjQuiet, &m);
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  if (!opj_setup_decoder(h.codec, &dp)) OpjFailed(m, F, false, "the decoder cannot be set up");
  h.stream = MakeStream(m, true);
  if (!h.stream) OpjFailed(m, F, false, "the decoder's stream cannot be made");
  if (!opj_read_header(h.stream, h.codec, &h.image) || !h.image) OpjFailed(m, F, false, "the header cannot be read");
  opj_image_t* im = h.image;
  // The size marker declares at least one component: none means that the library could not have their list
  // and went on.
  if (!im->comps || im->numcomps == 0) OpjFailed(m, F, false, "the header holds no components");
  const int64_t w = static_cast<int64_t>(im->x1) - im->x0, hh = static_cast<int64_t>(im->y1) - im->y0;
  if (w <= 0 || hh <= 0 || w > 0x7FFFFFFF || hh > 0x7FFFFFFF) IEDamaged(F, "the picture size is " + IntToStr(w) + " x " + IntToStr(hh));
  if (w * hh > IEGetMaxImagePixels())
    throw EIEException(std::string("The ") + F + " picture is too large: " + IntToStr(w) + " x " + IntToStr(hh) +
                       " pixels exceeds the limit of " + IntToStr(IEGetMaxImagePixels()) + " pixels");
  if (im->numcomps > kMaxComponents) IEUnsupported(F, IntToStr(im->numcomps) + " components");
  Progress.Step(0, 1);
  errno = 0;
  if (!opj_decode(h.codec, h.stream, im) || !opj_end_decompress(h.codec, h.stream))
    OpjFailed(m, F, false, "the picture cannot be decoded");
  Progress.Step(80, 100);
  // The header's boxes may change the count (a palette makes one component of each column).
  if (!im->comps || im->numcomps == 0) IEDamaged(F, "the picture holds no components");
  if (im->numcomps > kMaxComponents) IEUnsupported(F, IntToStr(im->numcomps) + " components");
  const uint32_t nc = im->numcomps;
  for (uint32_t i = 0; i < nc; ++i) {
    const opj_image_comp_t& c = im->comps[i];
    if (!c.data || c.w == 0 || c.h == 0 || c.prec == 0 || c.prec > 31) IEDamaged(F, "a component holds no data");
  }
  const bool color = nc >= 3 && im->color_space != OPJ_CLRSPC_GRAY;
  const bool cmyk = im->color_space == OPJ_CLRSPC_CMYK && nc >= 4;
  const bool ycc = color && (im->color_space == OPJ_CLRSPC_SYCC || im->color_space == OPJ_CLRSPC_EYCC);
  const uint32_t prec = im->comps[0].prec;
  const int32_t W = static_cast<int32_t>(w), H = static_cast<int32_t>(hh);
  const int32_t x0 = static_cast<int32_t>(im->x0), y0 = static_cast<int32_t>(im->y0);
  TIEPixelFormat pf = cmyk ? ieCMYK : (color ? (prec > 8 ? ie48RGB : ie24RGB) : (prec > 8 ? ie16g : ie8g));
  const uint32_t alphaComp = cmyk ? 4 : (color ? 3 : 1);
  const bool alpha = nc > alphaComp;
  Img.Allocate(W, H, pf, F);
  if (alpha) Img.AllocateAlpha();
  Params.BitsPerSample = static_cast<int32_t>(prec);
  Params.SamplesPerPixel = static_cast<int32_t>(nc);
  if (im->icc_profile_buf && im->icc_profile_len) Params.ICC_Profile.assign(im->icc_profile_buf, im->icc_profile_buf + im->icc_profile_len);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* d = Img.Row(y);
    uint8_t* a = alpha ? Img.AlphaRow(y) : nullptr;
    for (int32_t x = 0; x < W; ++x) {
      if (a) a[x] = static_cast<uint8_t>(Scale(CompValue(im->comps[alphaComp], x, y, x0, y0), im->comps[alphaComp].prec, 255));
      if (cmyk) {
        for (int k = 0; k < 4; ++k)
          d[4 * x + k] = static_cast<uint8_t>(255 - Scale(CompValue(im->comps[k], x, y, x0, y0), im->comps[k].prec, 255));
      } else if (color) {
        const uint32_t top = pf == ie48RGB ? 65535 : 255;
        double r, g, b;
        if (ycc) {
          const double half = top / 2.0 + 0.5;
          double Y = Scale(CompValue(im->comps[0], x, y, x0, y0), im->comps[0].prec, top);
          double Cb = Scale(CompValue(im->comps[1], x, y, x0, y0), im->comps[1].prec, top) - half;
          double Cr = Scale(CompValue(im->comps[2], x, y, x0, y0), im->comps[2].prec, top) - half;
          r = Y + 1.402 * Cr;
          g = Y - 0.344136 * Cb - 0.714136 * Cr;
          b = Y + 1.772 * Cb;
        } else {
          r = Scale(CompValue(im->comps[0], x, y, x0, y0), im->comps[0].prec, top);
          g = Scale(CompValue(im->comps[1], x, y, x0, y0), im->comps[1].prec, top);
          b = Scale(CompValue(im->comps[2], x, y, x0, y0), im->comps[2].prec, top);
        }
        auto cl = [top](double v) { return static_cast<uint32_t>(std::clamp(v + 0.5, 0.0, static_cast<double>(top))); };
        if (pf == ie48RGB) {
          TRGB48 px{static_cast<uint16_t>(cl(r)), static_cast<uint16_t>(cl(g)), static_cast<uint16_t>(cl(b))};
          std::memcpy(d + 6 * x, &px, 6);
        } else {
          d[3 * x] = static_cast<uint8_t>(cl(b)); d[3 * x + 1] = static_cast<uint8_t>(cl(g)); d[3 * x + 2] = static_cast<uint8_t>(cl(r));
        }
      } else if (pf == ie16g) {
        uint16_t v = static_cast<uint16_t>(Scale(CompValue(im->comps[0], x, y, x0, y0), prec, 65535));
        std::memcpy(d + 2 * x, &v, 2);
      } else {
        d[x] = static_cast<uint8_t>(Scale(CompValue(im->comps[0], x, y, x0, y0), prec, 255));
      }
    }
    if ((y & 63) == 0) Progress.Step(80 * static_cast<int64_t>(H) + 20 * static_cast<int64_t>(y), 100 * static_cast<int64_t>(H));
  }
  return std::min<size_t>(Size, m.pos);
}

void WriteJpeg2000(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress,
                   OPJ_CODEC_FORMAT fmt) {
  const int32_t W = Src.Width, H = Src.Height;
  if (W <= 0 || H <= 0) throw EIEException("Cannot write an empty picture");
  const bool alpha = Src.HasAlpha();
  const bool gray = Src.PixelFormat == ie8g || Src.PixelFormat == ie16g || Src.PixelFormat == ie1g || Src.PixelFormat == ie32f;
  const bool wide = Src.PixelFormat == ie16g || Src.PixelFormat == ie48RGB;
  const uint32_t nc = (gray ? 1 : 3) + (alpha ? 1 : 0);
  opj_image_cmptparm_t cp[4];
  std::memset(cp, 0, sizeof cp);
  for (uint32_t i = 0; i < nc; ++i) {
    cp[i].dx = cp[i].dy = 1;
    cp[i].w = static_cast<OPJ_UINT32>(W);
    cp[i].h = static_cast<OPJ_UINT32>(H);
    cp[i].prec = wide ? 16 : 8;
    cp[i].sgnd = 0;
  }
  TOpjHolder h;
  TOpjMem m;
  errno = 0;  // a library call that fails with ENOMEM left failed an allocation
  h.image = opj_image_create(nc, cp, gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  if (!h.image) OpjFailed(m, "JPEG 2000", true, "the picture cannot be made");
  opj_image_t* im = h.image;
  im->x0 = im->y0 = 0;
  im->x1 = static_cast<OPJ_UINT32>(W);
  im->y1 = static_cast<OPJ_UINT32>(H);
  if (alpha) im->comps[nc - 1].alpha = 1;
  std::vector<uint8_t> tmp(static_cast<size_t>(W) * 3);
  for (int32_t y = 0; y < H; ++y) {
    const size_t o = static_cast<size_t>(y) * W;
    const uint8_t* s = Src.Row(y);
    if (gray && wide) {
      for (int32_t x = 0; x < W; ++x) { uint16_t v; std::memcpy(&v, s + 2 * x, 2); im->comps[0].data[o + x] = v; }
    } else if (gray) {
      IERowToGray(Src, y, tmp.data());
      for (int32_t x = 0; x < W; ++x) im->comps[0].data[o + x] = tmp[x];
    } else if (wide) {
      for (int32_t x = 0; x < W; ++x) {
        TRGB48 p; std::memcpy(&p, s + 6 * x, 6);
        im->comps[0].data[o + x] = p.r; im->comps[1].data[o + x] = p.g; im->comps[2].data[o + x] = p.b;
      }
    } else {
      IERowToBGR(Src, y, tmp.data());
      for (int32_t x = 0; x < W; ++x) {
        im->comps[0].data[o + x] = tmp[3 * x + 2]; im->comps[1].data[o + x] = tmp[3 * x + 1]; im->comps[2].data[o + x] = tmp[3 * x];
      }
    }
    if (alpha) {
      const uint8_t* a = Src.AlphaRow(y);
      for (int32_t x = 0; x < W; ++x) im->comps[nc - 1].data[o + x] = wide ? a[x] * 257 : a[x];
    }
  }
  Progress.Step(10, 100);
  opj_cparameters_t ep;
  opj_set_default_encoder_parameters(&ep);
  ep.tcp_numlayers = 1;
  const bool lossy = Params.J2000_Rate > 0 && Params.J2000_Rate < 1;
  ep.tcp_rates[0] = lossy ? static_cast<float>(1.0 / Params.J2000_Rate) : 0.0f;
  ep.irreversible = lossy ? 1 : 0;
  ep.cp_disto_alloc = 1;
  ep.tcp_mct = gray ? 0 : 1;
  int res = 6;
  while (res > 1 && ((std::min(W, H) >> (res - 1)) < 1)) --res;
  ep.numresolution = res;
  m.out = &Out;
  m.pos = Out.size();
  errno = 0;
  h.codec = opj_create_compress(fmt);
  if (!h.codec) OpjFailed(m, "JPEG 2000", true, "the encoder cannot be made");
  opj_set_error_handler(h.codec, OpjError, &m);
  opj_set_warning_handler(h.codec, OpjQuiet, &m);
  opj_set_info_handler(h.codec, OpjQuiet, &m);
  if (!opj_setup_encoder(h.codec, &ep, im)) OpjFailed(m, "JPEG 2000", true, "the encoder cannot be set up");
  h.stream = MakeStream(m, false);
  if (!h.stream || !opj_start_compress(h.codec, im, h.stream) || !opj_encode(h.codec, h.stream) ||
      !opj_end_compress(h.codec, h.stream))
    OpjFailed(m, "JPEG 2000", true, "encoder failure");
  opj_stream_destroy(h.stream);
  h.stream = nullptr;
  Progress.Step(100, 100);
}

}  // namespace

size_t IEReadJP2(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  return ReadJpeg2000(Data, Size, Img, Params, Progress, OPJ_CODEC_JP2, "JPEG 2000");
}
size_t IEReadJ2K(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  return ReadJpeg2000(Data, Size, Img, Params, Progress, OPJ_CODEC_J2K, "JPEG 2000");
}
void IEWriteJP2(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  WriteJpeg2000(Out, Src, Params, Progress, OPJ_CODEC_JP2);
}
void IEWriteJ2K(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  WriteJpeg2000(Out, Src, Params, Progress, OPJ_CODEC_J2K);
}
