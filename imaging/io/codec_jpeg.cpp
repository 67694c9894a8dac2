// JPEG over libjpeg-turbo. libjpeg reports errors through longjmp: every libjpeg call runs in a frame
// that owns a setjmp point and holds no object that a longjmp would have to destroy; the error is
// turned into EIEException after the codec object was released.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <memory>
#include <vector>

#include "imaging/io/iocodecs.h"

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace {

bool IEPaletteIsGray(const std::vector<TRGB>& pal) {
  for (const TRGB& c : pal)
    if (c.r != c.g || c.g != c.b) return false;
  return true;
}

constexpr int kMaxScans = 1000;  // a progressive file with more scans is a denial-of-service attempt

// pub has to stay the first member: libjpeg knows only the address of pub, through cinfo.err, and
// the callbacks cast it back to the whole record to reach jump and message.
struct TJpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  // The library's own memory was refused: a shortage, not the file's fault.
  bool noMemory;
};

// Must not return, because libjpeg's code does not expect to go on after an error exit. The text
// is formatted before the jump, while the codec object is still whole, and is read by the entry
// functions after that object is destroyed.
void JpegErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<TJpegError*>(c->err);
  e->noMemory = c->err->msg_code == JERR_OUT_OF_MEMORY;
  (*c->err->format_message)(c, e->message);
  longjmp(e->jump, 1);
}

// A negative level is a warning. Returning lets the codec carry on, while jumping ends the work as
// JpegErrorExit does, so each case below decides whether the picture can still be used.
void JpegEmitMessage(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  c->err->num_warnings++;
  // Corrupt or missing entropy-coded data is a damaged file, not a warning: libjpeg would go on and fill
  // the rest grey, which also lets a tiny file with a huge header cost seconds and gigabytes.
  auto* e = reinterpret_cast<TJpegError*>(c->err);
  switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
      std::snprintf(e->message, sizeof e->message, "the data ends too early");
      longjmp(e->jump, 1);
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
      (*c->err->format_message)(c, e->message);
      longjmp(e->jump, 1);
    case JWRN_BOGUS_ICC:  // metadata only: the picture is whole
      break;
    default:
      // The arithmetic decoder's corrupt-data warning has no code in every build of the library.
      (*c->err->format_message)(c, e->message);
      if (std::strncmp(e->message, "Corrupt JPEG data", 17) == 0) longjmp(e->jump, 1);
      // A tolerated warning is wiped so that its text cannot show up as the cause of a later
      // failure; IEReadJPEG takes an empty message to mean that there is nothing to quote.
      e->message[0] = 0;
      break;
  }
}

void JpegOutputMessage(j_common_ptr) {}

// For a multi-scan file jpeg_start_decompress reads the scans before the first row comes out, so
// the row loop could not stop it. This hook runs during that work: scan 1000 passes and scan 1001
// jumps out.
void JpegProgressMonitor(j_common_ptr c) {
  if (c->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number > kMaxScans) {
      auto* e = reinterpret_cast<TJpegError*>(c->err);
      std::snprintf(e->message, sizeof e->message, "too many scans");
      longjmp(e->jump, 1);
    }
  }
}

// jpeg_std_error comes first, as it fills the whole table with defaults, three of which are then
// replaced. Both core functions call this before creating the codec object, since creation itself
// can already raise an error.
void InitError(TJpegError& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.emit_message = JpegEmitMessage;
  err.pub.output_message = JpegOutputMessage;
  err.message[0] = 0;
  err.noMemory = false;
}

// The length is compared first, so memcmp does not read past a short marker. len is passed in
// because the prefixes contain zero bytes, where strlen would stop: "Exif\0\0" counts 6 bytes, not
// 4.
bool HasPrefix(const jpeg_saved_marker_ptr m, const char* prefix, size_t len) {
  return m->data_length >= len && std::memcmp(m->data, prefix, len) == 0;
}

// Everything the decoder touches lives here, outside the setjmp frame's registers.
struct TJpegDecodeState {
  jpeg_decompress_struct cinfo;
  TJpegError err;
  jpeg_progress_mgr progress;
  bool created = false;
  const uint8_t* data = nullptr;
  size_t size = 0;
  TIEDecodedImage* img = nullptr;
  TIOParams* params = nullptr;
  TIEIOProgress* prog = nullptr;
  size_t consumed = 0;
  bool aborted = false;
  std::string error;  // set when a C++ exception stopped the decode
  std::exception_ptr shortage;  // set when it was a refused allocation: raised as it came
  std::vector<uint8_t> first;  // the first row, decoded before the picture is allocated
  TIEPixelFormat pf = ienull;
};

// Sorts the saved markers into Params by type and prefix and stores the payload without its
// prefix, which EncodeCore adds again. If two markers carry the same prefix, the later one
// replaces the earlier. C++ exceptions are left to the caller's try block.
void ReadMetadata(TJpegDecodeState& s) {
  TIOParams& p = *s.params;
  for (jpeg_saved_marker_ptr m = s.cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && HasPrefix(m, "Exif\0\0", 6)) {
      p.EXIF_Data.assign(m->data + 6, m->data + m->data_length);
    } else if (m->marker == JPEG_APP0 + 1 && HasPrefix(m, "http://ns.adobe.com/xap/1.0/\0", 29)) {
      p.XMP_Data.assign(m->data + 29, m->data + m->data_length);
    } else if (m->marker == JPEG_APP0 + 2 && HasPrefix(m, "ICC_PROFILE\0", 12)) {
      // assembled below by libjpeg
    } else if (m->marker == JPEG_APP0 + 13 && HasPrefix(m, "Photoshop 3.0\0", 14)) {
      p.IPTC_Data.assign(m->data + 14, m->data + m->data_length);
    } else if (m->marker != JPEG_APP0 && m->marker != JPEG_APP0 + 14) {
      // APP0 and APP14 are left out because libjpeg writes its own JFIF and Adobe markers, and a
      // kept copy would appear twice. Other saved markers, comments included, are carried over
      // whole, even an APP1 with an unknown prefix.
      TIEJpegMarker k;
      k.Marker = static_cast<uint8_t>(m->marker);
      k.Data.assign(m->data, m->data + m->data_length);
      p.JPEG_MarkerList.push_back(std::move(k));
    }
  }
  // libjpeg joins the numbered chunks of the profile into one malloc'ed block that belongs to the
  // caller, hence free. If the chunks are missing or inconsistent it returns false and ICC_Profile
  // stays as it was.
  JOCTET* icc = nullptr;
  unsigned int iccLen = 0;
  if (jpeg_read_icc_profile(&s.cinfo, &icc, &iccLen) && icc) {
    p.ICC_Profile.assign(icc, icc + iccLen);
    free(icc);
  }
}

// Holds no object with a destructor after setjmp; C++ errors are caught and handed back as text.
bool DecodeCore(TJpegDecodeState& s) {
  jpeg_decompress_struct& ci = s.cinfo;
  InitError(s.err);
  ci.err = &s.err.pub;
  // A longjmp from a callback lands here with a nonzero value and becomes a plain false. The
  // message, created and noMemory are kept in s, outside this frame, so the caller can still read
  // them.
  if (setjmp(s.err.jump)) return false;
  jpeg_create_decompress(&ci);
  s.created = true;
  s.progress.progress_monitor = JpegProgressMonitor;
  ci.progress = &s.progress;
  jpeg_mem_src(&ci, s.data, static_cast<unsigned long>(s.size));
  // libjpeg drops these markers unless they are asked for before jpeg_read_header. APP0 and APP14
  // are not requested because it interprets them itself; the limit of 0xFFFF keeps each segment
  // whole.
  for (int m = 1; m < 16; ++m)
    if (m != 14) jpeg_save_markers(&ci, JPEG_APP0 + m, 0xFFFF);
  jpeg_save_markers(&ci, JPEG_COM, 0xFFFF);
  jpeg_read_header(&ci, TRUE);

  TIEPixelFormat pf;
  // Grey stays at one byte per pixel, YCCK is converted to CMYK and the rest comes out blue first.
  // This has to be set before jpeg_start_decompress, which fixes the colour conversion.
  switch (ci.jpeg_color_space) {
    case JCS_GRAYSCALE:
      ci.out_color_space = JCS_GRAYSCALE;
      pf = ie8g;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      ci.out_color_space = JCS_CMYK;
      pf = ieCMYK;
      break;
    default:
      ci.out_color_space = JCS_EXT_BGR;
      pf = ie24RGB;
  }
  TIOParams& p = *s.params;
  switch (ci.jpeg_color_space) {
    case JCS_GRAYSCALE: p.JPEG_ColorSpace = ioJPEG_GRAYLEV; break;
    case JCS_YCbCr: p.JPEG_ColorSpace = ioJPEG_YCbCr; break;
    case JCS_RGB: p.JPEG_ColorSpace = ioJPEG_RGB; break;
    case JCS_CMYK: p.JPEG_ColorSpace = ioJPEG_CMYK; break;
    case JCS_YCCK: p.JPEG_ColorSpace = ioJPEG_YCbCrK; break;
    default: p.JPEG_ColorSpace = ioJPEG_UNKNOWN;
  }
  p.JPEG_Progressive = ci.progressive_mode != 0;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = ci.num_components;
  if (ci.density_unit == 1 && ci.X_density > 0 && ci.Y_density > 0) {
    p.DpiX = ci.X_density;
    p.DpiY = ci.Y_density;
  } else if (ci.density_unit == 2 && ci.X_density > 0 && ci.Y_density > 0) {
    // Unit 2 is dots per centimetre, so the value is multiplied by 2.54 in whole numbers and cut:
    // 118 gives 29972 / 100 = 299. With unit 0 the file states no absolute density and the DPI in
    // Params is left alone.
    p.DpiX = static_cast<int32_t>(ci.X_density * 254 / 100);
    p.DpiY = static_cast<int32_t>(ci.Y_density * 254 / 100);
  }
  // Exceptions are stored in s here and raised by IEReadJPEG once the codec object is gone.
  // Shortages are caught ahead of std::exception so that they keep their type instead of being
  // reduced to text.
  try {
    ReadMetadata(s);
    if (ci.image_width > 0x7FFFFFFF || ci.image_height > 0x7FFFFFFF) IEDamaged("JPEG", "absurd size");
    const int32_t w = static_cast<int32_t>(ci.image_width), h = static_cast<int32_t>(ci.image_height);
    if (w <= 0 || h <= 0 || IEAbovePixelLimit(w, h)) s.img->Allocate(w, h, pf, "JPEG");  // raises the size error
    s.pf = pf;
    s.first.assign(IEPackedRowLen(w, pf), 0);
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

  jpeg_start_decompress(&ci);
  // In a CMYK file the Adobe marker goes with inverted values, the form the buffer uses, so only
  // files without it are turned round: 0 becomes 255 and 200 becomes 55.
  const bool invertCMYK = pf == ieCMYK && !ci.saw_Adobe_marker;
  while (ci.output_scanline < ci.output_height) {
    // The first row is decoded before the picture is allocated, so that a file whose data is missing or
    // damaged fails before a large header costs anything.
    const bool first = ci.output_scanline == 0;
    JSAMPROW row = first ? s.first.data() : s.img->Row(static_cast<int32_t>(ci.output_scanline));
    if (jpeg_read_scanlines(&ci, &row, 1) != 1) {
      std::snprintf(s.err.message, sizeof s.err.message, "the data ends too early");
      return false;
    }
    if (first) {
      try {
        s.img->Allocate(static_cast<int32_t>(ci.image_width), static_cast<int32_t>(ci.image_height), s.pf, "JPEG");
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
      // row still points at s.first. It is moved to the picture so that the CMYK inversion below
      // changes the stored row and not the temporary copy.
      row = s.img->Row(0);
      std::memcpy(row, s.first.data(), std::min(s.first.size(), s.img->RowLen));
    }
    if (invertCMYK) {
      // Plain CMYK stores ink amounts; the buffer stores 255 - ink, as Adobe's files do.
      for (size_t i = 0; i < s.img->RowLen; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
    }
    if ((ci.output_scanline & 31) == 0) {
      try {
        s.prog->Step(ci.output_scanline, ci.output_height);
      } catch (...) {
        s.aborted = true;
        return false;
      }
    }
  }
  // Reads on to the end-of-image marker, so the count below includes it: of 1000 bytes with 40
  // left in the buffer, 960 were consumed.
  jpeg_finish_decompress(&ci);
  s.consumed = s.size - ci.src->bytes_in_buffer;
  return true;
}

// Compressed bytes collect in the fixed buffer and are appended to out when it is full. pub has to
// come first, since the callbacks cast c->dest back to this record.
struct TVectorDest {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
  uint8_t buffer[65536];
};

// Grows the output; a refusal leaves by libjpeg's own error path, since no C++ exception may pass
// through its frames.
void DestAppend(j_compress_ptr c, const uint8_t* data, size_t len) {
  auto* d = reinterpret_cast<TVectorDest*>(c->dest);
  // The failure leaves the handler as a flag because ERREXIT1 jumps away, and a jump out of the
  // catch block would leave the caught exception undestroyed.
  bool grown = true;
  try {
    d->out->insert(d->out->end(), data, data + len);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
}

void DestInit(j_compress_ptr c) {
  auto* d = reinterpret_cast<TVectorDest*>(c->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
}

// By libjpeg's contract the whole buffer is written here, whatever free_in_buffer says, and both
// fields are then reset. Returning FALSE would suspend the compressor.
boolean DestEmpty(j_compress_ptr c) {
  auto* d = reinterpret_cast<TVectorDest*>(c->dest);
  DestAppend(c, d->buffer, sizeof d->buffer);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
  return TRUE;
}

// jpeg_finish_compress calls this for the partly filled last buffer: with 65000 bytes free, 65536
// - 65000 = 536 bytes are appended.
void DestTerm(j_compress_ptr c) {
  auto* d = reinterpret_cast<TVectorDest*>(c->dest);
  DestAppend(c, d->buffer, sizeof d->buffer - d->pub.free_in_buffer);
}

struct TJpegEncodeState {
  jpeg_compress_struct cinfo;
  TJpegError err;
  TVectorDest dest;
  bool created = false;
  const TIEImageRows* src = nullptr;
  const TIOParams* params = nullptr;
  TIEIOProgress* prog = nullptr;
  std::vector<uint8_t> row;  // sized before the setjmp frame runs
  bool aborted = false;
};

// A segment's 16-bit length counts its own two bytes, so prefix and data together may take 65533:
// Exif data fits up to 65527 bytes. Empty or larger data is left out without an error and the
// picture is still written.
void WriteMarker(j_compress_ptr ci, int marker, const char* prefix, size_t prefixLen, const std::vector<uint8_t>& data) {
  if (data.empty() || data.size() + prefixLen > 65533) return;
  jpeg_write_m_header(ci, marker, static_cast<unsigned>(data.size() + prefixLen));
  for (size_t i = 0; i < prefixLen; ++i) jpeg_write_m_byte(ci, static_cast<unsigned char>(prefix[i]));
  for (uint8_t b : data) jpeg_write_m_byte(ci, b);
}

bool EncodeCore(TJpegEncodeState& s) {
  jpeg_compress_struct& ci = s.cinfo;
  InitError(s.err);
  ci.err = &s.err.pub;
  if (setjmp(s.err.jump)) return false;
  jpeg_create_compress(&ci);
  s.created = true;
  ci.dest = &s.dest.pub;
  s.dest.pub.init_destination = DestInit;
  s.dest.pub.empty_output_buffer = DestEmpty;
  s.dest.pub.term_destination = DestTerm;

  const TIEImageRows& src = *s.src;
  const TIOParams& p = *s.params;
  // Grey levels follow the picture: a colour picture loaded from a grey file and coloured since
  // must not lose its colours because the parameters still say grey.
  const bool gray = src.PixelFormat == ie8g || src.PixelFormat == ie1g || src.PixelFormat == ie16g ||
                    src.PixelFormat == ie32f ||
                    (p.JPEG_ColorSpace == ioJPEG_GRAYLEV && src.PixelFormat == ie8p && IEPaletteIsGray(src.Palette));
  const bool cmyk = !gray && src.PixelFormat == ieCMYK;
  ci.image_width = static_cast<JDIMENSION>(src.Width);
  ci.image_height = static_cast<JDIMENSION>(src.Height);
  if (gray) {
    ci.input_components = 1;
    ci.in_color_space = JCS_GRAYSCALE;
  } else if (cmyk) {
    ci.input_components = 4;
    ci.in_color_space = JCS_CMYK;
  } else {
    ci.input_components = 3;
    ci.in_color_space = JCS_EXT_BGR;
  }
  // The defaults depend on in_color_space and overwrite other settings, so this call stands
  // between the input format and the choices below. For CMYK input they also request the Adobe
  // marker, which matches the inverted values in the buffer.
  jpeg_set_defaults(&ci);
  if (cmyk && p.JPEG_ColorSpace == ioJPEG_YCbCrK) jpeg_set_colorspace(&ci, JCS_YCCK);
  if (!gray && !cmyk && p.JPEG_ColorSpace == ioJPEG_RGB) jpeg_set_colorspace(&ci, JCS_RGB);
  int q = p.JPEG_Quality < 1 ? 1 : (p.JPEG_Quality > 100 ? 100 : p.JPEG_Quality);
  jpeg_set_quality(&ci, q, TRUE);
  ci.optimize_coding = p.JPEG_OptimalHuffman ? TRUE : FALSE;
  ci.smoothing_factor = p.JPEG_Smooth < 0 ? 0 : (p.JPEG_Smooth > 100 ? 100 : p.JPEG_Smooth);
  ci.dct_method = p.JPEG_DCTMethod == ioJPEG_IFAST ? JDCT_IFAST : (p.JPEG_DCTMethod == ioJPEG_FLOAT ? JDCT_FLOAT : JDCT_ISLOW);
  // The scan script is built from the colour space and component count, so it has to follow the
  // jpeg_set_colorspace calls.
  if (p.JPEG_Progressive) jpeg_simple_progression(&ci);
  ci.density_unit = 1;
  ci.X_density = static_cast<UINT16>(p.DpiX < 1 ? 1 : (p.DpiX > 65535 ? 65535 : p.DpiX));
  ci.Y_density = static_cast<UINT16>(p.DpiY < 1 ? 1 : (p.DpiY > 65535 ? 65535 : p.DpiY));
  jpeg_start_compress(&ci, TRUE);
  WriteMarker(&ci, JPEG_APP0 + 1, "Exif\0\0", 6, p.EXIF_Data);
  WriteMarker(&ci, JPEG_APP0 + 1, "http://ns.adobe.com/xap/1.0/\0", 29, p.XMP_Data);
  if (!p.ICC_Profile.empty())
    jpeg_write_icc_profile(&ci, p.ICC_Profile.data(), static_cast<unsigned>(p.ICC_Profile.size()));
  WriteMarker(&ci, JPEG_APP0 + 13, "Photoshop 3.0\0", 14, p.IPTC_Data);
  for (const auto& m : p.JPEG_MarkerList)
    if (m.Marker > JPEG_APP0 && m.Marker <= JPEG_APP0 + 15 && m.Marker != JPEG_APP0 + 14) WriteMarker(&ci, m.Marker, "", 0, m.Data);
    else if (m.Marker == JPEG_COM) WriteMarker(&ci, m.Marker, "", 0, m.Data);

  uint8_t* row = s.row.data();
  while (ci.next_scanline < ci.image_height) {
    int32_t y = static_cast<int32_t>(ci.next_scanline);
    JSAMPROW rp;
    // Rows already in the input layout are handed over without a copy, others are converted into
    // row. The const_cast only satisfies libjpeg's signature; the compressor does not write to its
    // input rows.
    if (gray) {
      IERowToGray(src, y, row);
      rp = row;
    } else if (cmyk) {
      rp = const_cast<JSAMPROW>(src.Row(y));
    } else if (src.PixelFormat == ie24RGB) {
      rp = const_cast<JSAMPROW>(src.Row(y));
    } else {
      IERowToBGR(src, y, row);
      rp = row;
    }
    jpeg_write_scanlines(&ci, &rp, 1);
    if ((ci.next_scanline & 31) == 0) {
      try {
        s.prog->Step(ci.next_scanline, ci.image_height);
      } catch (...) {
        s.aborted = true;
        return false;
      }
    }
  }
  jpeg_finish_compress(&ci);
  return true;
}

}  // namespace

// Decodes, destroys the codec object and only then raises, so no exception bypasses the cleanup.
// The order of the tests matters: a cancel, a shortage or a C++ error has its own field and is
// reported as such before libjpeg's message is considered.
size_t IEReadJPEG(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  auto s = std::make_unique<TJpegDecodeState>();
  s->data = Data;
  s->size = Size;
  s->img = &Img;
  s->params = &Params;
  s->prog = &Progress;
  bool ok = DecodeCore(*s);
  if (s->created) jpeg_destroy_decompress(&s->cinfo);
  if (s->aborted) throw EIEAborted();
  if (s->shortage) std::rethrow_exception(s->shortage);
  if (!s->error.empty()) throw EIEException(s->error);
  if (!ok && s->err.noMemory) throw EOutOfMemory("Not enough memory to read the JPEG file");
  if (!ok) IEDamaged("JPEG", s->err.message[0] ? s->err.message : "unreadable data");
  return s->consumed;
}

void IEWriteJPEG(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  if (Src.Width <= 0 || Src.Height <= 0) throw EIEException("Cannot write an empty picture");
  if (Src.Width > 65500 || Src.Height > 65500) throw EIEException("JPEG pictures cannot exceed 65500 pixels per side");
  auto s = std::make_unique<TJpegEncodeState>();
  s->dest.out = &Out;
  s->src = &Src;
  s->params = &Params;
  s->prog = &Progress;
  // Enough for a grey or a three-byte colour row, the two layouts converted into it. Out here a
  // refused allocation can leave as an ordinary exception.
  s->row.resize(static_cast<size_t>(Src.Width) * 4);
  bool ok = EncodeCore(*s);
  if (s->created) jpeg_destroy_compress(&s->cinfo);
  if (s->aborted) throw EIEAborted();
  if (!ok && s->err.noMemory) throw EOutOfMemory("Not enough memory to write the JPEG file");
  if (!ok) throw EIEException(std::string("Cannot write the JPEG file: ") + s->err.message);
}
