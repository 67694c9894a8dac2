// JPEG 2000 (JP2 files and J2K code streams) over OpenJPEG, through memory streams. OpenJPEG's
// messages go to handlers that keep the first error for the exception text.
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The tile grid of the code stream's size marker is checked before the decoder reads it: a stream numbers
// at most 65535 tiles and each needs at least its 14-byte tile header, while the decoder sets up every
// tile of the header first (seconds and hundreds of megabytes for a 100-byte file of 65280 tiles).
void CheckTileGrid(const uint8_t* Data, size_t Size, const char* F) {
  for (size_t i = 0; i + 40 <= Size; ++i) {
    if (Data[i] != 0xFF || Data[i + 1] != 0x4F || Data[i + 2] != 0xFF || Data[i + 3] != 0x51) continue;
    const uint8_t* p = Data + i + 2;
    auto be32 = [p](size_t at) {
      return (uint64_t(p[at]) << 24) | (uint64_t(p[at + 1]) << 16) | (uint64_t(p[at + 2]) << 8) | uint64_t(p[at + 3]);
    };
    const uint64_t xs = be32(6), ys = be32(10), xts = be32(22), yts = be32(26), xto = be32(30), yto = be32(34);
    if (xts == 0 || yts == 0 || xto > xs || yto > ys) IEDamaged(F, "the tile grid is invalid");
    const uint64_t tiles = ((xs - xto + xts - 1) / xts) * ((ys - yto + yts - 1) / yts);
    if (tiles == 0 || tiles > 65535) IEDamaged(F, "the tile grid has " + IntToStr(int64_t(tiles)) + " tiles");
    if (tiles * 14 > Size) IEDamaged(F, "the data is too short for its " + IntToStr(int64_t(tiles)) + " tiles");
    return;
  }
}

// The quality layers of the coding-style markers (main and tile-part headers) are checked as well: the
// decoder walks every declared layer of every packet position whether the data holds it or not (seconds
// under a sanitizer for 63998 layers in 470 bytes), and every layer puts at least one byte into the
// packets of each tile, so a whole stream never declares more layers than it has bytes.
void CheckLayers(const uint8_t* Data, size_t Size, const char* F) {
  size_t soc = 0;
  while (soc + 4 <= Size && !(Data[soc] == 0xFF && Data[soc + 1] == 0x4F && Data[soc + 2] == 0xFF && Data[soc + 3] == 0x51))
    ++soc;
  const size_t bytes = Size - soc;
  auto be16 = [Data](size_t at) { return (size_t(Data[at]) << 8) | Data[at + 1]; };
  // Marker segments one after the other; a tile-part's data is skipped by its length. The walk ends at the
  // first thing that is not a marker, which the decoder itself reports when it matters.
  size_t p = soc + 2, tilePart = 0, tilePartLen = 0;
  while (p + 4 <= Size && Data[p] == 0xFF) {
    const uint8_t m = Data[p + 1];
    if (m == 0xD9) return;
    if (m == 0x93) {
      if (tilePartLen == 0 || tilePart + tilePartLen <= p) return;
      p = tilePart + tilePartLen;
      continue;
    }
    const size_t len = be16(p + 2);
    if (len < 2) return;
    if (m == 0x90 && p + 10 <= Size) {
      tilePart = p;
      tilePartLen = (be16(p + 6) << 16) | be16(p + 8);
    }
    if (m == 0x52 && len >= 12 && p + 8 <= Size && be16(p + 6) > bytes)
      IEDamaged(F, "the coding style declares " + IntToStr(int64_t(be16(p + 6))) + " quality layers, more than its " +
                       IntToStr(int64_t(bytes)) + " bytes can hold");
    p += 2 + len;
  }
}

size_t ReadJpeg2000(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress,
                    OPJ_CODEC_FORMAT fmt, const char* F) {
  CheckTileGrid(Data, Size, F);
  CheckLayers(Data, Size, F);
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
