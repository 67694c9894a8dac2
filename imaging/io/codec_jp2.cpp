// JPEG 2000 (JP2 files and J2K code streams) over OpenJPEG, through memory streams. OpenJPEG's
// messages go to handlers that keep the first error for the exception text.
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "imaging/io/iocodecs.h"

namespace {

struct TOpjMem {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t>* out = nullptr;
  uint64_t pos = 0;
  std::string error;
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
  if (m->out->size() < m->pos + n) m->out->resize(m->pos + n);
  std::memcpy(m->out->data() + m->pos, buf, n);
  m->pos += n;
  return n;
}

OPJ_OFF_T OpjSkip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<TOpjMem*>(user);
  const uint64_t sz = m->out ? UINT64_C(1) << 40 : m->size;
  int64_t np = static_cast<int64_t>(m->pos) + n;
  if (np < 0) np = 0;
  if (static_cast<uint64_t>(np) > sz) np = static_cast<int64_t>(sz);
  OPJ_OFF_T moved = np - static_cast<int64_t>(m->pos);
  m->pos = static_cast<uint64_t>(np);
  if (m->out && m->out->size() < m->pos) m->out->resize(m->pos);
  return moved;
}

OPJ_BOOL OpjSeek(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<TOpjMem*>(user);
  if (n < 0) return OPJ_FALSE;
  if (!m->out && static_cast<uint64_t>(n) > m->size) return OPJ_FALSE;
  m->pos = static_cast<uint64_t>(n);
  if (m->out && m->out->size() < m->pos) m->out->resize(m->pos);
  return OPJ_TRUE;
}

void OpjError(const char* msg, void* user) {
  auto* m = static_cast<TOpjMem*>(user);
  if (m && m->error.empty() && msg) {
    m->error = msg;
    while (!m->error.empty() && (m->error.back() == '\n' || m->error.back() == '\r')) m->error.pop_back();
  }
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
  // Layer-first orders walk every layer of every resolution and component of the ranges; position-first
  // orders every precinct position of the tile for each resolution and component.
  bool LayerFirst() const { return Order <= 1; }
  uint64_t Cells() const { return Reads() ? uint64_t(ResEnd - ResStart) * (CompEnd - CompStart) : 0; }
};

uint64_t CeilShift(uint64_t v, uint32_t s) { return (v + (UINT64_C(1) << s) - 1) >> s; }
uint64_t CeilDiv(uint64_t v, uint64_t by) { return (v + by - 1) / by; }

// Precincts along one axis of a tile-component spanning [c0, c1) at a resolution `shift` levels down.
uint64_t PrecinctsAcross(uint64_t c0, uint64_t c1, uint32_t shift, uint32_t exponent) {
  const uint64_t r0 = CeilShift(c0, shift), r1 = CeilShift(c1, shift);
  return r1 > r0 ? CeilShift(r1, exponent) - (r0 >> exponent) : 0;
}

// The size marker and the marker segments of the headers are checked before the decoder reads them. The
// decoder sets up every tile of the grid first (seconds and hundreds of megabytes for a 100-byte stream of
// 65280 tiles): a stream numbers at most 65535 tiles, each with at least its 14-byte tile header. It then
// walks every declared quality layer of every packet (one per precinct of each resolution of each
// tile-component) whether the data holds it or not: seconds for 256 tiles of 64000 layers in 65000 bytes,
// or for one tile of 60000 layers over a thousand small precincts. A complete stream holds at least one
// byte per packet and layer (an empty packet's header), so it never declares more than its bytes hold.
// Progression changes restrict the walk to the packets inside their ranges, which alone need bytes; the
// walk over their ranges is bounded by the bytes as well.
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
  std::vector<uint32_t> dx(comps), dy(comps);
  for (size_t c = 0; c < comps; ++c) {
    dx[c] = std::max<uint32_t>(d[43 + 3 * c], 1);
    dy[c] = std::max<uint32_t>(d[44 + 3 * c], 1);
  }
  // A tile column's (row's) span on the grid, and on a component's grid.
  auto spanX = [&](uint64_t i) { return std::pair(std::max(xto + i * xts, xo), std::min(xto + (i + 1) * xts, xs)); };
  auto spanY = [&](uint64_t j) { return std::pair(std::max(yto + j * yts, yo), std::min(yto + (j + 1) * yts, ys)); };

  // Marker segments one after the other; a tile-part's data is skipped by its length. The walk ends at the
  // first thing that is not a marker, which the decoder itself reports when it matters. Coding styles of
  // the main header hold for every tile without its own; component styles for their component.
  std::vector<TPrecinctStyle> styles;
  int32_t mainStyle = -1;
  std::vector<int32_t> mainComp(comps, -1);
  struct TTileStyles {
    uint32_t Layers = 0;
    int32_t Style = -1;
    std::vector<std::pair<uint32_t, int32_t>> Comps;  // component, style
    std::vector<TProgressionChange> Changes;
  };
  std::vector<int32_t> own(tiles, -1);  // index into owned, for tiles with styles of their own
  std::vector<TTileStyles> owned;
  uint32_t mainLayers = 0, most = 0;
  std::vector<TProgressionChange> mainChanges;
  bool mainChanged = false, tileChanged = false;
  bool precise = true;  // every style was read
  size_t p = 4 + lsiz, tilePart = 0, tilePartLen = 0, tile = SIZE_MAX;
  while (p + 4 <= n && d[p] == 0xFF) {
    const uint8_t m = d[p + 1];
    if (m == 0xD9) break;
    if (m == 0x93) {
      if (tilePartLen == 0 || tilePart + tilePartLen <= p) break;
      p = tilePart + tilePartLen;
      continue;
    }
    const size_t len = BE16(d + p + 2);
    if (len < 2) break;
    const size_t avail = std::min(len - 2, n - (p + 4));
    if (m == 0x90 && avail >= 6) {
      tilePart = p;
      tile = BE16(d + p + 4);
      tilePartLen = BE32(d + p + 6);
    }
    TTileStyles* ts = nullptr;
    if ((m == 0x52 || m == 0x53 || m == 0x5F) && tile != SIZE_MAX && tile < tiles) {
      if (own[tile] < 0) {
        own[tile] = static_cast<int32_t>(owned.size());
        owned.emplace_back();
      }
      ts = &owned[own[tile]];
    }
    if (m == 0x52 && avail >= 10) {
      const uint32_t layers = BE16(d + p + 6);
      most = std::max(most, layers);
      TPrecinctStyle s;
      if (!ReadPrecinctStyle(d + p + 9, avail - 5, d[p + 4] & 1, s)) precise = false;
      styles.push_back(s);
      if (tile == SIZE_MAX) {
        mainLayers = std::max(mainLayers, layers);
        mainStyle = static_cast<int32_t>(styles.size() - 1);
      } else if (ts) {
        ts->Layers = std::max(ts->Layers, layers);
        ts->Style = static_cast<int32_t>(styles.size() - 1);
      }
    }
    if (m == 0x53) {
      const size_t at = comps < 257 ? 1 : 2;  // the component's index takes one or two bytes
      const size_t c = at == 1 ? d[std::min(p + 4, n - 1)] : (avail >= 2 ? BE16(d + p + 4) : SIZE_MAX);
      TPrecinctStyle s;
      if (avail < at + 1 || c >= comps || !ReadPrecinctStyle(d + p + 5 + at, avail - at - 1, d[p + 4 + at] & 1, s)) {
        precise = false;
      } else {
        styles.push_back(s);
        if (tile == SIZE_MAX) mainComp[c] = static_cast<int32_t>(styles.size() - 1);
        else if (ts) ts->Comps.emplace_back(static_cast<uint32_t>(c), static_cast<int32_t>(styles.size() - 1));
      }
    }
    if (m == 0x5F && (tile == SIZE_MAX || ts)) {
      // Progression changes: records of 7 bytes (9 with two-byte component indices). The decoder refuses a
      // segment of no whole records, cut short, or taking a tile past 31 records (the main header's count
      // for every tile). It clamps the layer end to the layers declared so far and the component end to
      // the components, and keeps the main header's records in a tile that has its own.
      const size_t at = comps < 257 ? 1 : 2, size = 5 + 2 * at, count = (len - 2) / size;
      std::vector<TProgressionChange>& into = ts ? ts->Changes : mainChanges;
      const size_t before = mainChanges.size() + (ts ? ts->Changes.size() : 0);
      if (count && (len - 2) % size == 0 && avail == len - 2 && before + count < 32) {
        const uint32_t declared = ts && ts->Layers ? ts->Layers : mainLayers;
        for (size_t i = 0; i < count; ++i) {
          const uint8_t* r = d + p + 4 + i * size;
          TProgressionChange c;
          c.ResStart = r[0];
          c.CompStart = at == 1 ? r[1] : BE16(r + 1);
          c.Layers = std::min(BE16(r + 1 + at), declared);
          c.ResEnd = r[3 + at];
          c.CompEnd = std::min<uint32_t>(at == 1 ? r[4 + at] : BE16(r + 4 + at), uint32_t(comps));
          c.Order = r[4 + 2 * at];
          into.push_back(c);
        }
        (ts ? tileChanged : mainChanged) = true;
      }
    }
    p += 2 + len;
  }
  if (mainStyle < 0) precise = false;

  // The bytes the declared layers need at the least, with the packets each tile-component has per layer.
  // Where a style could not be read, or the count would take long (many components and tiles), each
  // tile-component holding a sample counts as one packet; one with progression changes as none, for the
  // decoder reads only the packets inside their ranges.
  __extension__ typedef unsigned __int128 TCount;
  auto holds = [](uint64_t lo, uint64_t hi, uint64_t step) { return lo < hi && (hi + step - 1) / step > (lo + step - 1) / step; };
  auto layersOf = [&](uint64_t t) { return own[t] >= 0 && owned[own[t]].Layers ? owned[own[t]].Layers : mainLayers; };
  auto changed = [&](uint64_t t) { return mainChanged || (own[t] >= 0 && !owned[own[t]].Changes.empty()); };
  auto surelyRead = [&](uint64_t t) { return changed(t) ? 0 : layersOf(t); };
  const uint32_t mainSurelyRead = mainChanged ? 0 : mainLayers;
  const uint64_t kWork = UINT64_C(1) << 22;
  TCount need = 0;
  {
    std::vector<uint32_t> keys(comps);  // components by subsampling
    for (size_t c = 0; c < comps; ++c) keys[c] = (dx[c] << 8) | dy[c];
    std::sort(keys.begin(), keys.end());
    std::vector<std::pair<uint32_t, uint64_t>> groups;  // subsampling, components
    for (uint32_t k : keys) {
      if (groups.empty() || groups.back().first != k) groups.emplace_back(k, 0);
      groups.back().second++;
    }
    std::vector<uint64_t> colCount(256, 0), rowCount(256, 0);
    std::vector<std::vector<uint8_t>> colHolds(256), rowHolds(256);
    for (const auto& [k, count] : groups) {
      const uint32_t sx = k >> 8, sy = k & 0xFF;
      if (colHolds[sx].empty()) {
        colHolds[sx].resize(cols);
        for (uint64_t i = 0; i < cols; ++i) colCount[sx] += colHolds[sx][i] = holds(spanX(i).first, spanX(i).second, sx);
      }
      if (rowHolds[sy].empty()) {
        rowHolds[sy].resize(rows);
        for (uint64_t j = 0; j < rows; ++j) rowCount[sy] += rowHolds[sy][j] = holds(spanY(j).first, spanY(j).second, sy);
      }
      need += TCount(count) * colCount[sx] * rowCount[sy];
    }
    if (groups.size() * owned.size() <= kWork) {
      need *= mainSurelyRead;
      for (uint64_t t = 0; t < tiles; ++t) {
        if (own[t] < 0) continue;
        uint64_t held = 0;
        for (const auto& [k, count] : groups) held += count * (colHolds[k >> 8][t % cols] & rowHolds[k & 0xFF][t / cols]);
        need = need - TCount(held) * mainSurelyRead + TCount(held) * surelyRead(t);
      }
    } else {
      uint32_t fewest = mainSurelyRead;
      for (uint64_t t = 0; t < tiles; ++t) fewest = std::min(fewest, surelyRead(t));
      need *= fewest;
    }
  }
  // Without progression changes the decoder takes up to a step per resolution (33) of each component (16
  // at most, the reader refuses more) for each packet it reads. With them it walks every layer (or precinct
  // position) of each record's resolutions and components, packets there or not: a walk of more steps
  // than that per byte is refused as well.
  const uint64_t kStepsPerByte = 33 * 16;
  TCount walk = 0;
  if (precise) {
    // The count's own work grows with the tile grid, the components and the markers, all bounded by the bytes.
    const uint64_t budget = kWork + 64 * uint64_t(n);
    uint64_t work = 0;
    // The layers read of each component's resolutions (33 at most) in a tile with progression changes: the
    // records all start at the first layer, so the most any record covering the resolution reaches.
    constexpr uint32_t kRes = 33;
    auto readLayers = [&](const std::vector<TProgressionChange>& records, uint32_t layers, uint32_t* table) {
      for (const TProgressionChange& c : records) {
        if (!c.Reads()) continue;
        for (uint32_t k = c.CompStart; k < c.CompEnd; ++k)
          for (uint32_t r = c.ResStart; r < std::min(c.ResEnd, kRes); ++r)
            table[k * kRes + r] = std::max(table[k * kRes + r], std::min(c.Layers, layers));
      }
    };
    auto walkOf = [](const std::vector<TProgressionChange>& records, uint32_t layers, uint64_t positions) {
      TCount w = 0;
      for (const TProgressionChange& c : records) w += TCount(c.Cells()) * (c.LayerFirst() ? std::min(c.Layers, layers) : positions);
      return w;
    };
    std::vector<uint32_t> mainTable, mainRead;  // the main header's records, unclamped and for its layers
    if (mainChanged) {
      work += (mainChanges.size() + 2) * comps * kRes;
      if (work > budget) precise = false;
      if (precise) {
        mainTable.assign(comps * kRes, 0);
        readLayers(mainChanges, UINT32_MAX, mainTable.data());
        mainRead = mainTable;
        for (uint32_t& v : mainRead) v = std::min(v, mainLayers);
      }
    }
    const uint32_t* mainRow = mainRead.empty() ? nullptr : mainRead.data();
    // Every tile with the main header's styles: the sums over tile columns and rows factor per resolution.
    std::vector<std::tuple<uint64_t, uint64_t, size_t>> keys(comps);  // subsampling, style, component
    for (size_t c = 0; c < comps; ++c) keys[c] = {(dx[c] << 8) | dy[c], uint64_t(mainComp[c] >= 0 ? mainComp[c] : mainStyle), c};
    std::sort(keys.begin(), keys.end());
    TCount exact = 0;
    for (size_t c = 0; c < comps && precise;) {
      size_t e = c;
      while (e < comps && std::get<0>(keys[e]) == std::get<0>(keys[c]) && std::get<1>(keys[e]) == std::get<1>(keys[c])) ++e;
      const uint32_t sx = uint32_t(std::get<0>(keys[c]) >> 8), sy = uint32_t(std::get<0>(keys[c]) & 0xFF);
      const TPrecinctStyle& s = styles[std::get<1>(keys[c])];
      work += (s.Levels + 1) * (cols + rows + (mainRow ? e - c : 0));
      if (work > budget) precise = false;
      for (uint32_t r = 0; r <= s.Levels && precise; ++r) {
        uint64_t across = 0, down = 0;
        for (uint64_t i = 0; i < cols; ++i)
          across += PrecinctsAcross(CeilDiv(spanX(i).first, sx), CeilDiv(spanX(i).second, sx), s.Levels - r, s.Exponents[r] & 15);
        for (uint64_t j = 0; j < rows; ++j)
          down += PrecinctsAcross(CeilDiv(spanY(j).first, sy), CeilDiv(spanY(j).second, sy), s.Levels - r, s.Exponents[r] >> 4);
        if (!mainRow) exact += TCount(e - c) * across * down * mainLayers;
        else
          for (size_t k = c; k < e; ++k) exact += TCount(across) * down * mainRow[std::get<2>(keys[k]) * kRes + r];
      }
      c = e;
    }
    // The decoder's position walk steps by the smallest precinct of any resolution of any component, on
    // the reference grid; it starts at the tile's corner.
    auto step = [&](size_t c, const TPrecinctStyle& s, bool down) {
      uint64_t least = UINT64_MAX;
      for (uint32_t r = 0; r <= s.Levels; ++r)
        least = std::min(least, uint64_t(down ? dy[c] : dx[c]) << ((down ? s.Exponents[r] >> 4 : s.Exponents[r] & 15) + s.Levels - r));
      return least;
    };
    auto stops = [](std::pair<uint64_t, uint64_t> span, uint64_t by) -> uint64_t {
      return span.first < span.second ? 1 + (span.second - 1) / by - span.first / by : 0;
    };
    uint64_t mainStepX = UINT64_MAX, mainStepY = UINT64_MAX;
    if (precise && (mainChanged || tileChanged)) {
      work += comps * 2 * kRes;
      if (work > budget) precise = false;
      for (size_t c = 0; c < comps && precise; ++c) {
        const TPrecinctStyle& s = styles[mainComp[c] >= 0 ? mainComp[c] : mainStyle];
        mainStepX = std::min(mainStepX, step(c, s, false));
        mainStepY = std::min(mainStepY, step(c, s, true));
      }
    }
    if (precise && mainChanged) {
      uint64_t across = 0, down = 0;
      for (uint64_t i = 0; i < cols; ++i) across += stops(spanX(i), mainStepX);
      for (uint64_t j = 0; j < rows; ++j) down += stops(spanY(j), mainStepY);
      walk = TCount(tiles) * walkOf(mainChanges, mainLayers, 0) + walkOf(mainChanges, 0, 1) * across * down;
    }
    // Tiles with styles or progression changes of their own: their main-header count is replaced by their own.
    auto packets = [&](uint64_t t, size_t c, const TPrecinctStyle& s, const uint32_t* row, uint32_t layers) {
      const uint64_t x0 = CeilDiv(spanX(t % cols).first, dx[c]), x1 = CeilDiv(spanX(t % cols).second, dx[c]);
      const uint64_t y0 = CeilDiv(spanY(t / cols).first, dy[c]), y1 = CeilDiv(spanY(t / cols).second, dy[c]);
      TCount sum = 0;
      for (uint32_t r = 0; r <= s.Levels; ++r)
        sum += TCount(PrecinctsAcross(x0, x1, s.Levels - r, s.Exponents[r] & 15)) * PrecinctsAcross(y0, y1, s.Levels - r, s.Exponents[r] >> 4) *
               (row ? row[c * kRes + r] : layers);
      return sum;
    };
    std::vector<int32_t> tileComp(comps, -1);
    std::vector<uint32_t> table;
    for (uint64_t t = 0; t < tiles && precise; ++t) {
      if (own[t] < 0) continue;
      const TTileStyles& ts = owned[own[t]];
      const bool tileChanges = changed(t);
      work += comps * 66 + (tileChanges ? (ts.Changes.size() + 4) * comps * kRes : 0);
      if (work > budget) {
        precise = false;
        break;
      }
      const uint32_t layers = layersOf(t);
      if (tileChanges) {
        table.assign(comps * kRes, 0);
        if (mainChanged)
          for (size_t i = 0; i < table.size(); ++i) table[i] = std::min(mainTable[i], layers);
        readLayers(ts.Changes, layers, table.data());
      }
      for (const auto& [c, s] : ts.Comps) tileComp[c] = s;
      uint64_t stepX = UINT64_MAX, stepY = UINT64_MAX;
      for (size_t c = 0; c < comps; ++c) {
        const int32_t main = mainComp[c] >= 0 ? mainComp[c] : mainStyle;
        const int32_t mine = tileComp[c] >= 0 ? tileComp[c] : (ts.Style >= 0 ? ts.Style : main);
        exact = exact - packets(t, c, styles[main], mainRow, mainLayers) +
                packets(t, c, styles[mine], tileChanges ? table.data() : nullptr, layers);
        if (tileChanges) {
          stepX = std::min(stepX, step(c, styles[mine], false));
          stepY = std::min(stepY, step(c, styles[mine], true));
        }
      }
      for (const auto& [c, s] : ts.Comps) tileComp[c] = -1;
      const auto spans = std::pair(spanX(t % cols), spanY(t / cols));
      if (mainChanged) walk -= walkOf(mainChanges, mainLayers, stops(spans.first, mainStepX) * stops(spans.second, mainStepY));
      if (tileChanges) {
        const uint64_t positions = stops(spans.first, stepX) * stops(spans.second, stepY);
        walk += walkOf(mainChanges, layers, positions) + walkOf(ts.Changes, layers, positions);
      }
    }
    if (precise) need = std::max(need, exact);
  }
  const std::string over = ", more than its " + IntToStr(int64_t(n)) + " bytes can hold over " + IntToStr(int64_t(tiles)) + (tiles == 1 ? " tile" : " tiles");
  if (need > n) IEDamaged(F, "the coding style declares " + IntToStr(most) + " quality layers" + over);
  if (precise && walk / kStepsPerByte > n) IEDamaged(F, "the progression changes declare more decoding steps" + over);
}

size_t ReadJpeg2000(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress,
                    OPJ_CODEC_FORMAT fmt, const char* F) {
  CheckCodeStream(FindCodeStream(Data, Size, fmt == OPJ_CODEC_JP2, F), F);
  TOpjMem m;
  m.data = Data;
  m.size = Size;
  TOpjHolder h;
  h.codec = opj_create_decompress(fmt);
  if (!h.codec) throw EIEException("Cannot create the JPEG 2000 reader");
  opj_set_error_handler(h.codec, OpjError, &m);
  opj_set_warning_handler(h.codec, OpjQuiet, &m);
  opj_set_info_handler(h.codec, OpjQuiet, &m);
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  if (!opj_setup_decoder(h.codec, &dp)) IEDamaged(F, "the decoder cannot be set up");
  h.stream = MakeStream(m, true);
  if (!h.stream) throw EIEException("Cannot create the JPEG 2000 reader");
  if (!opj_read_header(h.stream, h.codec, &h.image) || !h.image)
    IEDamaged(F, m.error.empty() ? "the header cannot be read" : m.error);
  opj_image_t* im = h.image;
  const int64_t w = static_cast<int64_t>(im->x1) - im->x0, hh = static_cast<int64_t>(im->y1) - im->y0;
  if (w <= 0 || hh <= 0 || w > 0x7FFFFFFF || hh > 0x7FFFFFFF) IEDamaged(F, "the picture size is " + IntToStr(w) + " x " + IntToStr(hh));
  if (w * hh > IEGetMaxImagePixels())
    throw EIEException(std::string("The ") + F + " picture is too large: " + IntToStr(w) + " x " + IntToStr(hh) +
                       " pixels exceeds the limit of " + IntToStr(IEGetMaxImagePixels()) + " pixels");
  if (im->numcomps == 0 || im->numcomps > 16) IEUnsupported(F, IntToStr(im->numcomps) + " components");
  Progress.Step(0, 1);
  if (!opj_decode(h.codec, h.stream, im) || !opj_end_decompress(h.codec, h.stream))
    IEDamaged(F, m.error.empty() ? "the picture cannot be decoded" : m.error);
  Progress.Step(80, 100);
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
  h.image = opj_image_create(nc, cp, gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  if (!h.image) throw EIEException("Cannot write the JPEG 2000 file: out of memory");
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
  TOpjMem m;
  m.out = &Out;
  m.pos = Out.size();
  const uint64_t base = m.pos;
  (void)base;
  h.codec = opj_create_compress(fmt);
  if (!h.codec) throw EIEException("Cannot create the JPEG 2000 writer");
  opj_set_error_handler(h.codec, OpjError, &m);
  opj_set_warning_handler(h.codec, OpjQuiet, &m);
  opj_set_info_handler(h.codec, OpjQuiet, &m);
  if (!opj_setup_encoder(h.codec, &ep, im)) throw EIEException("Cannot write the JPEG 2000 file: " + m.error);
  h.stream = MakeStream(m, false);
  if (!h.stream || !opj_start_compress(h.codec, im, h.stream) || !opj_encode(h.codec, h.stream) ||
      !opj_end_compress(h.codec, h.stream))
    throw EIEException("Cannot write the JPEG 2000 file: " + (m.error.empty() ? std::string("encoder failure") : m.error));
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
