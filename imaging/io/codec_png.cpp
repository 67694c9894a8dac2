// PNG over libpng. libpng reports errors through longjmp to the setjmp point of the function that
// drives it; that function keeps its state in a heap record and catches C++ errors of its own calls.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "imaging/io/iocodecs.h"

namespace {

// libpng allocates through these, so that a refusal of its own memory (or zlib's, which it hands on) is
// known when it then gives up: a shortage, not the file's fault. MemPtr is the state's refused flag.
png_voidp PngMalloc(png_structp png, png_alloc_size_t n) {
  void* p = std::malloc(n);
  if (!p)
    if (auto* refused = static_cast<bool*>(png_get_mem_ptr(png))) *refused = true;
  return p;
}

void PngFree(png_structp, png_voidp p) { std::free(p); }

// The vectors live here and not in ReadCore because a longjmp would skip their destructors; this
// way they are freed with the record. data, img, params and prog belong to the caller and have to
// outlive the read.
struct TPngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  TIEDecodedImage* img = nullptr;
  TIOParams* params = nullptr;
  TIEIOProgress* prog = nullptr;
  std::vector<uint8_t> raw;  // decoded rows before splitting off alpha
  std::vector<png_bytep> rowPtrs;
  std::vector<TRGB> palette;
  std::vector<uint8_t> trnsAlpha;
  bool aborted = false;
  bool refused = false;  // an allocation of libpng was refused
  std::string error;
  std::exception_ptr shortage;  // a refused allocation of ours: raised as it came
  char message[200] = {0};
};

// libpng does not allow an error handler to return, so this ends in the jump to ReadCore's setjmp.
// The text is copied first and cut to 199 characters.
void PngError(png_structp png, png_const_charp msg) {
  auto* s = static_cast<TPngReadState*>(png_get_error_ptr(png));
  if (s) std::snprintf(s->message, sizeof s->message, "%s", msg);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// pos never passes size, so the subtraction cannot wrap, and a request for more than is left fails
// before anything is copied. IEReadPNG returns pos as the number of bytes used.
void PngRead(png_structp png, png_bytep out, png_size_t len) {
  auto* s = static_cast<TPngReadState*>(png_get_io_ptr(png));
  if (len > s->size - s->pos) png_error(png, "the data ends too early");
  std::memcpy(out, s->data + s->pos, len);
  s->pos += len;
}

// Describes a row as it looks after libpng's transformations. ReadCore picks the value together
// with the pixel format, and the two have to agree, because StoreRow writes as many bytes per
// pixel as the value implies.
enum TSplit { spNone, spGray8A, spGray16A, spBGRA, spRGBA16, spGray16, spRGB16 };

// Copies one decoded row into the picture, splitting interleaved alpha off.
void StoreRow(TIEDecodedImage& img, int32_t y, const uint8_t* r, TSplit split) {
  uint8_t* d = img.Row(y);
  const int32_t w = img.Width;
  switch (split) {
    case spNone:
      std::memcpy(d, r, img.RowLen);
      break;
    case spGray8A: {
      uint8_t* a = img.AlphaRow(y);
      for (int32_t x = 0; x < w; ++x) { d[x] = r[2 * x]; a[x] = r[2 * x + 1]; }
      break;
    }
    case spGray16: {
      for (int32_t x = 0; x < w; ++x) {
        // PNG stores 16-bit samples high byte first, so 0x12, 0x34 becomes 0x1234 whatever the
        // machine's byte order. memcpy then stores it without needing an aligned row.
        uint16_t v = static_cast<uint16_t>((r[2 * x] << 8) | r[2 * x + 1]);
        std::memcpy(d + 2 * x, &v, 2);
      }
      break;
    }
    case spGray16A: {
      uint8_t* a = img.AlphaRow(y);
      for (int32_t x = 0; x < w; ++x) {
        uint16_t v = static_cast<uint16_t>((r[4 * x] << 8) | r[4 * x + 1]);
        std::memcpy(d + 2 * x, &v, 2);
        // The alpha plane has 8 bits per pixel, so only the high byte is kept: 0x80FF becomes
        // 0x80.
        a[x] = r[4 * x + 2];
      }
      break;
    }
    case spBGRA: {
      uint8_t* a = img.AlphaRow(y);
      for (int32_t x = 0; x < w; ++x, r += 4, d += 3) { d[0] = r[0]; d[1] = r[1]; d[2] = r[2]; a[x] = r[3]; }
      break;
    }
    case spRGB16:
    case spRGBA16: {
      // Both 16-bit colour layouts share this loop: without alpha a stays null and pixels are 6
      // bytes apart, with alpha 8.
      uint8_t* a = split == spRGBA16 ? img.AlphaRow(y) : nullptr;
      const int step = split == spRGBA16 ? 8 : 6;
      for (int32_t x = 0; x < w; ++x, r += step, d += 6) {
        TRGB48 p;
        p.r = static_cast<uint16_t>((r[0] << 8) | r[1]);
        p.g = static_cast<uint16_t>((r[2] << 8) | r[3]);
        p.b = static_cast<uint16_t>((r[4] << 8) | r[5]);
        std::memcpy(d, &p, 6);
        if (a) a[x] = r[6];
      }
      break;
    }
  }
}

// Runs after png_read_info, so it sees the chunks that stand before the picture data. A field
// whose chunk is absent keeps its value. The png_get calls are finished before the first
// std::string is built, and exceptions from the copies are caught in ReadCore.
void ReadPngMetadata(TPngReadState& s) {
  TIOParams& p = *s.params;
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  if (png_get_pHYs(s.png, s.info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx > 0 && ry > 0) {
    // Pixels per metre become pixels per inch: 11811 * 0.0254 = 299.9994, which has to be rounded
    // to give 300; cutting would give 299.
    p.DpiX = static_cast<int32_t>(std::lround(rx * 0.0254));
    p.DpiY = static_cast<int32_t>(std::lround(ry * 0.0254));
  }
  png_charp name = nullptr;
  int comp = 0;
  png_bytep prof = nullptr;
  png_uint_32 profLen = 0;
  if (png_get_iCCP(s.png, s.info, &name, &comp, &prof, &profLen) && prof && profLen)
    p.ICC_Profile.assign(prof, prof + profLen);
  png_uint_32 exifLen = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(s.png, s.info, &exifLen, &exif) && exif && exifLen) p.EXIF_Data.assign(exif, exif + exifLen);
  png_textp text = nullptr;
  int nText = 0;
  if (png_get_text(s.png, s.info, &text, &nText) && text) {
    for (int i = 0; i < nText; ++i) {
      std::string key = text[i].key ? text[i].key : "";
      // libpng gives the length of international text, marked by a compression value above 0, in
      // itxt_length and that of other text in text_length. The field not in use is zero, so the
      // wrong choice would lose the value.
      size_t len = text[i].compression > 0 ? text[i].itxt_length : text[i].text_length;
      std::string val = text[i].text ? std::string(text[i].text, len) : std::string();
      if (key == "XML:com.adobe.xmp")
        p.XMP_Data.assign(val.begin(), val.end());
      else
        p.PNG_TextKeys.push_back({key, val});
    }
  }
}

bool ReadCore(TPngReadState& s) {
  // png_error comes back here and becomes a plain false. The catch blocks below leave the same way
  // after storing their reason in s, and IEReadPNG then frees libpng's structures and raises.
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_read_fn(s.png, &s, PngRead);
  // libpng's own limits follow the pixel limit: no side above it, no ancillary chunk above its bytes.
  const int64_t limit = IEGetMaxImagePixels();
  // The cap at 0x7FFFFFFF keeps the casts of w and h to int32_t below from turning negative. The
  // chunk limit is at least 8 MiB, so that a low pixel limit does not shut out larger metadata.
  const png_uint_32 side = static_cast<png_uint_32>(std::min<int64_t>(limit, 0x7FFFFFFF));
  png_set_user_limits(s.png, side, side);
  png_set_chunk_malloc_max(s.png, static_cast<png_alloc_size_t>(std::max<int64_t>(limit, int64_t(8) << 20)));
  png_read_info(s.png, s.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, ct = 0, il = 0;
  png_get_IHDR(s.png, s.info, &w, &h, &depth, &ct, &il, nullptr, nullptr);
  // The size is checked against the pixel limit and the data before libpng allocates its row buffers.
  try {
    if (IEAbovePixelLimit(static_cast<int32_t>(w), static_cast<int32_t>(h)))
      s.img->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), ie8g, "PNG");  // raises the size error
    // Row bytes are those of the file's own format, plus one filter byte per row. A file of 1000
    // bytes may claim up to 1040000 + 1048576 = 2088576 bytes. The test is repeated once the
    // transformations have widened the rows.
    if ((static_cast<double>(png_get_rowbytes(s.png, s.info)) + 1) * h > static_cast<double>(s.size) * 1040.0 + 1048576.0)
      IEDamaged("PNG", "the picture size does not match the data");
  } catch (const std::bad_alloc&) {
    s.shortage = std::current_exception();
    return false;
  } catch (const EOutOfMemory&) {
    s.shortage = std::current_exception();
    return false;
  } catch (const std::exception& e) {
    s.error = e.what();
    return false;
  }
  const bool trns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;

  TIEPixelFormat pf = ie24RGB;
  TSplit split = spNone;
  bool alpha = false;
  std::vector<TRGB>& palette = s.palette;
  std::vector<uint8_t>& trnsAlpha = s.trnsAlpha;
  if (ct == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int n = 0;
    png_get_PLTE(s.png, s.info, &pal, &n);
    for (int i = 0; i < n; ++i) palette.push_back(TRGB{pal[i].blue, pal[i].green, pal[i].red});
    if (trns) {
      png_bytep ta = nullptr;
      int nt = 0;
      png_get_tRNS(s.png, s.info, &ta, &nt, nullptr);
      // tRNS may cover fewer entries than the palette, and the rest are opaque. With 256 entries
      // the table has a value for any 8-bit index that the lookup at the end can meet.
      trnsAlpha.assign(256, 255);
      for (int i = 0; i < nt && i < 256; ++i) trnsAlpha[i] = ta[i];
      alpha = true;
    }
    // Only black followed by white can be taken as 1-bit grey, since the bits are then copied
    // unchanged. A swapped or coloured pair, or one with transparency, stays a palette picture.
    if (depth == 1 && !trns && n == 2 && palette[0] == TRGB{0, 0, 0} && palette[1] == TRGB{255, 255, 255}) {
      pf = ie1g;
    } else {
      pf = ie8p;
      // Spreads the indices to one byte each without changing their values. Grey samples are
      // scaled instead, further down: a 2-bit 3 becomes 255.
      if (depth < 8) png_set_packing(s.png);
    }
  } else if (ct == PNG_COLOR_TYPE_GRAY && !trns) {
    if (depth == 1) {
      pf = ie1g;
    } else if (depth == 16) {
      pf = ie16g;
      split = spGray16;
    } else {
      pf = ie8g;
      if (depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
    }
  } else if (ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA) {
    alpha = true;
    // The one transparent grey value is turned into an alpha channel, so such a file reaches
    // StoreRow in the same interleaved form as a file with real alpha.
    if (trns) png_set_tRNS_to_alpha(s.png);
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
    if (depth == 16) {
      pf = ie16g;
      split = spGray16A;
    } else {
      pf = ie8g;
      split = spGray8A;
    }
  } else {  // RGB, RGBA
    if (depth == 16) {
      pf = ie48RGB;
      split = spRGB16;
    } else {
      // 8-bit rows are swapped here because the picture stores blue first. 16-bit rows keep the
      // file's order, since StoreRow fills the fields of TRGB48 by name.
      png_set_bgr(s.png);
    }
    if (ct == PNG_COLOR_TYPE_RGB_ALPHA || trns) {
      alpha = true;
      if (trns) png_set_tRNS_to_alpha(s.png);
      split = depth == 16 ? spRGBA16 : spBGRA;
    }
  }
  // Returns 7 for an Adam7 file and 1 otherwise. Like the other png_set calls it has to come
  // before png_read_update_info, after which png_get_rowbytes gives the length of a transformed
  // row.
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  const size_t rowbytes = png_get_rowbytes(s.png, s.info);

  try {
    // Deflate shrinks data at most about 1032 times: a size the data cannot hold is a damaged file.
    if ((static_cast<double>(rowbytes) + 1) * h > static_cast<double>(s.size) * 1040.0 + 1048576.0)
      IEDamaged("PNG", "the picture size does not match the data");
    s.img->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), pf, "PNG");
    s.img->Palette = palette;
    // StoreRow and the tRNS loop at the end both write through AlphaRow, so the plane has to exist
    // before the first row is read.
    if (alpha) s.img->AllocateAlpha();
    TIOParams& p = *s.params;
    p.BitsPerSample = depth;
    p.SamplesPerPixel = png_get_channels(s.png, s.info);
    p.PNG_Interlaced = il != PNG_INTERLACE_NONE;
    p.ColorMap = palette;
    ReadPngMetadata(s);
    if (passes > 1) {
      // An interlaced picture is built up over the passes, each adding pixels to rows left by the
      // one before, so the rows are kept until the last pass. Without interlacing one row buffer
      // is reused.
      s.raw.resize(rowbytes * h);
      s.rowPtrs.resize(h);
      for (png_uint_32 y = 0; y < h; ++y) s.rowPtrs[y] = s.raw.data() + rowbytes * y;
    } else {
      s.raw.resize(rowbytes);
    }
    s.prog->Step(0, 1);
  } catch (const EIEAborted&) {
    s.aborted = true;
    return false;
  } catch (const std::bad_alloc&) {
    s.shortage = std::current_exception();
    return false;
  } catch (const EOutOfMemory&) {
    s.shortage = std::current_exception();
    return false;
  } catch (const std::exception& e) {
    s.error = e.what();
    return false;
  }

  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < h; ++y) {
      png_bytep r = passes > 1 ? s.rowPtrs[y] : s.raw.data();
      png_read_row(s.png, r, nullptr);
      if (passes == 1) StoreRow(*s.img, static_cast<int32_t>(y), r, split);
      if ((y & 31) == 0) {
        try {
          // Each pass counts as a whole picture: with 100 rows and 7 passes, row 32 of pass 3 is
          // reported as 332 of 700.
          s.prog->Step(static_cast<int64_t>(pass) * h + y, static_cast<int64_t>(passes) * h);
        } catch (...) {
          s.aborted = true;
          return false;
        }
      }
    }
  }
  if (passes > 1)
    for (png_uint_32 y = 0; y < h; ++y) StoreRow(*s.img, static_cast<int32_t>(y), s.rowPtrs[y], split);
  // The stored rows hold palette indices, so the alpha can be looked up once they are in place.
  // They have one byte per pixel, because a file with tRNS is never given the 1-bit format above.
  if (!trnsAlpha.empty()) {
    for (png_uint_32 y = 0; y < h; ++y) {
      const uint8_t* r = s.img->Row(static_cast<int32_t>(y));
      uint8_t* a = s.img->AlphaRow(static_cast<int32_t>(y));
      for (png_uint_32 x = 0; x < w; ++x) a[x] = trnsAlpha[r[x]];
    }
  }
  // Reads through the end chunk, so pos finishes behind it. With no info record given, chunks
  // after the picture are read but not kept.
  png_read_end(s.png, nullptr);
  return true;
}

// As in the read state, the vectors are here so that a longjmp skips no destructor. texts holds
// pointers into the strings of params and into xmp, so neither may change before png_set_text.
struct TPngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t>* out = nullptr;
  const TIEImageRows* src = nullptr;
  const TIOParams* params = nullptr;
  TIEIOProgress* prog = nullptr;
  std::vector<uint8_t> row;
  std::vector<uint8_t> tmp;
  std::vector<png_color> palette;
  std::vector<png_text> texts;
  std::string xmp;
  bool aborted = false;
  bool refused = false;  // an allocation of libpng or of the output was refused
  char message[200] = {0};
};

// Separate from PngError because the error pointer leads to a different record here, with message
// at a different place.
void PngWriteError(png_structp png, png_const_charp msg) {
  auto* s = static_cast<TPngWriteState*>(png_get_error_ptr(png));
  if (s) std::snprintf(s->message, sizeof s->message, "%s", msg);
  png_longjmp(png, 1);
}

void PngWrite(png_structp png, png_bytep data, png_size_t len) {
  auto* s = static_cast<TPngWriteState*>(png_get_io_ptr(png));
  // No C++ exception may pass through libpng's frames: a refusal leaves by libpng's own error path.
  bool grown = true;
  try {
    s->out->insert(s->out->end(), data, data + len);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) {
    // The output vector does not allocate through PngMalloc, so the flag is set by hand; otherwise
    // the shortage would be reported as a common write error. The jump is made outside the catch
    // block, where the caught exception is already destroyed.
    s->refused = true;
    png_error(png, "out of memory");
  }
}

// Nothing to flush, as PngWrite has already appended the bytes. It is still passed, because with a
// null pointer libpng may fall back on its stdio flush.
void PngFlush(png_structp) {}

// Chooses the PNG type and the row conversion from the pixel format, hands over the metadata, then
// writes row by row. C++ exceptions are caught here only around Step; those from its other calls
// pass to IEWritePNG, which frees libpng's structures first.
bool WriteCore(TPngWriteState& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  const TIEImageRows& src = *s.src;
  const TIOParams& p = *s.params;
  png_set_write_fn(s.png, &s, PngWrite, PngFlush);
  // A metadata chunk libpng rejects (a malformed profile) is dropped; the picture is still written.
  png_set_benign_errors(s.png, 1);
  const bool alpha = src.HasAlpha();
  const int w = src.Width;
  int ct, depth;
  enum { kBGR, kGray, kRaw, kGray16, kRGB16 } mode;
  switch (src.PixelFormat) {
    case ie1g:
      // PNG has no grey with alpha below 8 bits, so a 1-bit picture with alpha is widened to 8.
      if (!alpha) { ct = PNG_COLOR_TYPE_GRAY; depth = 1; mode = kRaw; break; }
      ct = PNG_COLOR_TYPE_GRAY_ALPHA; depth = 8; mode = kGray; break;
    case ie8p:
      // A palette cannot express alpha that differs between pixels of one colour, so such a
      // picture is written as RGBA. One without any palette entries goes out as true colour too.
      if (!alpha && !src.Palette.empty()) { ct = PNG_COLOR_TYPE_PALETTE; depth = 8; mode = kRaw; break; }
      ct = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB; depth = 8; mode = kBGR; break;
    case ie8g:
      ct = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY; depth = 8; mode = kGray; break;
    case ie16g:
      ct = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY; depth = 16; mode = kGray16; break;
    case ie48RGB:
      ct = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB; depth = 16; mode = kRGB16; break;
    default:
      ct = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB; depth = 8; mode = kBGR; break;
  }
  png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(src.Height), depth, ct,
               p.PNG_Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(s.png, p.PNG_Compression < 0 ? 0 : (p.PNG_Compression > 9 ? 9 : p.PNG_Compression));
  if (ct == PNG_COLOR_TYPE_PALETTE) {
    for (const TRGB& c : src.Palette) {
      // PNG allows 256 palette entries at most; further ones are not written.
      if (s.palette.size() == 256) break;
      s.palette.push_back(png_color{c.r, c.g, c.b});
    }
    png_set_PLTE(s.png, s.info, s.palette.data(), static_cast<int>(s.palette.size()));
  }
  // Written only if both values are positive. 300 / 0.0254 = 11811.02 is rounded to 11811 pixels
  // per metre, which ReadPngMetadata turns back into 300.
  if (p.DpiX > 0 && p.DpiY > 0)
    png_set_pHYs(s.png, s.info, static_cast<png_uint_32>(std::lround(p.DpiX / 0.0254)),
                 static_cast<png_uint_32>(std::lround(p.DpiY / 0.0254)), PNG_RESOLUTION_METER);
  if (!p.ICC_Profile.empty() && p.ICC_Profile.size() >= 132)
    png_set_iCCP(s.png, s.info, "ICC profile", 0, p.ICC_Profile.data(), static_cast<png_uint_32>(p.ICC_Profile.size()));
  if (!p.EXIF_Data.empty())
    png_set_eXIf_1(s.png, s.info, static_cast<png_uint_32>(p.EXIF_Data.size()), const_cast<png_bytep>(p.EXIF_Data.data()));
  for (const auto& t : p.PNG_TextKeys) {
    // PNG keywords have 1 to 79 bytes; a pair outside that range is skipped without an error.
    if (t.Key.empty() || t.Key.size() > 79) continue;
    png_text tx{};
    tx.compression = PNG_TEXT_COMPRESSION_NONE;
    tx.key = const_cast<png_charp>(t.Key.c_str());
    tx.text = const_cast<png_charp>(t.Value.c_str());
    tx.text_length = t.Value.size();
    s.texts.push_back(tx);
  }
  std::string& xmp = s.xmp;
  xmp.assign(p.XMP_Data.begin(), p.XMP_Data.end());
  if (!xmp.empty()) {
    png_text tx{};
    // XMP goes out as international text, so its length belongs in itxt_length, the field
    // ReadPngMetadata reads for that kind.
    tx.compression = PNG_ITXT_COMPRESSION_NONE;
    tx.key = const_cast<png_charp>("XML:com.adobe.xmp");
    tx.text = const_cast<png_charp>(xmp.c_str());
    tx.itxt_length = xmp.size();
    tx.lang = const_cast<png_charp>("");
    tx.lang_key = const_cast<png_charp>("");
    s.texts.push_back(tx);
  }
  if (!s.texts.empty()) png_set_text(s.png, s.info, s.texts.data(), static_cast<int>(s.texts.size()));
  // Header, palette and the metadata set so far are written here, so anything meant to stand
  // before the picture has to be set above.
  png_write_info(s.png, s.info);
  if (mode == kBGR) png_set_bgr(s.png);

  // With interlacing libpng picks the pixels of each pass itself. It therefore expects every row
  // in full in every pass, and the conversion below is repeated for each.
  const int passes = png_set_interlace_handling(s.png);
  const int ch = png_get_channels(s.png, s.info);
  // Channels times bytes per sample: 100 pixels of 16-bit RGBA take 100 * 4 * 2 = 800 bytes, plus
  // 8 spare. tmp holds an intermediate row of at most 3 bytes per pixel.
  s.row.resize(static_cast<size_t>(w) * ch * (depth == 16 ? 2 : 1) + 8);
  s.tmp.resize(static_cast<size_t>(w) * 3 + 8);
  for (int pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < src.Height; ++y) {
      uint8_t* r = s.row.data();
      const uint8_t* a = alpha ? src.AlphaRow(y) : nullptr;
      switch (mode) {
        case kRaw:
          std::memcpy(r, src.Row(y), IEPackedRowLen(w, src.PixelFormat));
          break;
        case kGray:
          IERowToGray(src, y, s.tmp.data());
          if (a) {
            for (int x = 0; x < w; ++x) { r[2 * x] = s.tmp[x]; r[2 * x + 1] = a[x]; }
          } else {
            std::memcpy(r, s.tmp.data(), static_cast<size_t>(w));
          }
          break;
        case kGray16: {
          const uint8_t* g = src.Row(y);
          const int step = a ? 4 : 2;
          for (int x = 0; x < w; ++x) {
            uint16_t v;
            std::memcpy(&v, g + 2 * x, 2);
            r[step * x] = static_cast<uint8_t>(v >> 8);
            r[step * x + 1] = static_cast<uint8_t>(v);
            // The 8-bit alpha fills both bytes, so 255 becomes the full 65535 and 0x80 becomes
            // 0x8080. StoreRow keeps the high byte and so gets the old value back.
            if (a) { r[step * x + 2] = a[x]; r[step * x + 3] = a[x]; }
          }
          break;
        }
        case kRGB16: {
          const uint8_t* g = src.Row(y);
          const int step = a ? 8 : 6;
          for (int x = 0; x < w; ++x) {
            TRGB48 px;
            std::memcpy(&px, g + 6 * x, 6);
            uint8_t* o = r + step * x;
            o[0] = static_cast<uint8_t>(px.r >> 8); o[1] = static_cast<uint8_t>(px.r);
            o[2] = static_cast<uint8_t>(px.g >> 8); o[3] = static_cast<uint8_t>(px.g);
            o[4] = static_cast<uint8_t>(px.b >> 8); o[5] = static_cast<uint8_t>(px.b);
            if (a) { o[6] = a[x]; o[7] = a[x]; }
          }
          break;
        }
        case kBGR:
          if (a) {
            // 24-bit rows are read in place. Other formats go through tmp, because the row in r is
            // spread to 4 bytes per pixel.
            const uint8_t* bgr;
            if (src.PixelFormat == ie24RGB) {
              bgr = src.Row(y);
            } else {
              IERowToBGR(src, y, s.tmp.data());
              bgr = s.tmp.data();
            }
            for (int x = 0; x < w; ++x) {
              r[4 * x] = bgr[3 * x]; r[4 * x + 1] = bgr[3 * x + 1]; r[4 * x + 2] = bgr[3 * x + 2]; r[4 * x + 3] = a[x];
            }
          } else if (src.PixelFormat == ie24RGB) {
            std::memcpy(r, src.Row(y), static_cast<size_t>(w) * 3);
          } else {
            IERowToBGR(src, y, r);
          }
          break;
      }
      png_write_row(s.png, r);
      if ((y & 31) == 0) {
        try {
          s.prog->Step(static_cast<int64_t>(pass) * src.Height + y, static_cast<int64_t>(passes) * src.Height);
        } catch (...) {
          s.aborted = true;
          return false;
        }
      }
    }
  }
  png_write_end(s.png, s.info);
  return true;
}

}  // namespace

// Sets up the state, reads, frees libpng's structures and only then raises, so no exception leaves
// them behind. Causes stored by our own code are tested before libpng's message, and refused
// separates a shortage from a damaged file. If the info record cannot be created, ReadCore is not
// run and ok stays false.
size_t IEReadPNG(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  auto s = std::make_unique<TPngReadState>();
  s->data = Data;
  s->size = Size;
  s->img = &Img;
  s->params = &Params;
  s->prog = &Progress;
  s->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, s.get(), PngError, PngWarning, &s->refused, PngMalloc, PngFree);
  if (!s->png && s->refused) throw EOutOfMemory("Not enough memory to read the PNG file");
  if (!s->png) throw EIEException("Cannot create the PNG reader");
  s->info = png_create_info_struct(s->png);
  bool ok = s->info && ReadCore(*s);
  png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, nullptr);
  if (s->aborted) throw EIEAborted();
  if (s->shortage) std::rethrow_exception(s->shortage);
  if (!s->error.empty()) throw EIEException(s->error);
  if (!ok && s->refused) throw EOutOfMemory("Not enough memory to read the PNG file");
  if (!ok) IEDamaged("PNG", s->message[0] ? s->message : "unreadable data");
  return s->pos;
}

// The file is appended to what Out already holds. A failure is raised after the clean-up in a
// fixed order: an exception from the writer's own code, a cancel, a shortage, then libpng's
// message.
void IEWritePNG(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  if (Src.Width <= 0 || Src.Height <= 0) throw EIEException("Cannot write an empty picture");
  auto s = std::make_unique<TPngWriteState>();
  s->out = &Out;
  s->src = &Src;
  s->params = &Params;
  s->prog = &Progress;
  s->png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, s.get(), PngWriteError, PngWarning, &s->refused, PngMalloc, PngFree);
  if (!s->png && s->refused) throw EOutOfMemory("Not enough memory to write the PNG file");
  if (!s->png) throw EIEException("Cannot create the PNG writer");
  s->info = png_create_info_struct(s->png);
  bool ok = false;
  std::exception_ptr raised;  // by our own code in the writer's frame: raised once libpng's memory is freed
  try {
    ok = s->info && WriteCore(*s);
  } catch (...) {
    raised = std::current_exception();
  }
  png_destroy_write_struct(&s->png, s->info ? &s->info : nullptr);
  if (raised) std::rethrow_exception(raised);
  if (s->aborted) throw EIEAborted();
  if (!ok && s->refused) throw EOutOfMemory("Not enough memory to write the PNG file");
  if (!ok) throw EIEException(std::string("Cannot write the PNG file: ") + s->message);
}
