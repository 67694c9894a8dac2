/*
 * Finds the format code of a picture from its file name or its bytes, and answers the name of a
 * code and whether it can be read or written. The tables are searched from the top and the first
 * match wins. IEDetectFormat judges just the bytes it is given: a long run of signatures comes
 * first, and headers judged by plausible field values follow, so a loose test does not claim data
 * that carries a clear mark. A recognised code may still have no reader, which is why
 * IEFileTypeReadable is a separate question.
 */
#include "imaging/io/ieformats.h"

#include <cstring>

#include "imaging/util/iepixfmt.h"
#include "platform/core/SysUtils.h"

namespace {

struct TFormatName {
  TIOFileType Type;
  const char* Name;
};

constexpr TFormatName kNames[] = {
    {ioTIFF, "TIFF"},  {ioGIF, "GIF"},         {ioJPEG, "JPEG"},      {ioPCX, "PCX"},
    {ioBMP, "BMP"},    {ioICO, "ICO"},         {ioCUR, "CUR"},        {ioPNG, "PNG"},
    {ioWMF, "WMF"},    {ioEMF, "EMF"},         {ioTGA, "TGA"},        {ioPXM, "PNM"},
    {ioJP2, "JPEG 2000"}, {ioJ2K, "JPEG 2000 code stream"}, {ioWBMP, "WBMP"},
    {ioPS, "PostScript"}, {ioPDF, "PDF"},      {ioDCX, "DCX"},        {ioRAW, "camera RAW"},
    {ioBMPRAW, "raw bitmap"}, {ioPSD, "PSD"},  {ioIEV, "vector objects"}, {ioLYR, "layers"},
    {ioALL, "layers and objects"}, {ioDICOM, "DICOM"}, {ioHDP, "HD Photo"}, {ioSVG, "SVG"},
};

struct TExtEntry {
  const char* Ext;
  TIOFileType Type;
};

// Extensions stand in lower case and without the dot, the form IEExtToFileType brings a file
// name's extension to; an entry with a capital or a dot would never match.
constexpr TExtEntry kExts[] = {
    {"tif", ioTIFF},  {"tiff", ioTIFF}, {"fax", ioTIFF},  {"g3n", ioTIFF},  {"g3f", ioTIFF},
    {"xif", ioTIFF},  {"gif", ioGIF},   {"jpg", ioJPEG},  {"jpeg", ioJPEG}, {"jpe", ioJPEG},
    {"jif", ioJPEG},  {"jfif", ioJPEG}, {"pcx", ioPCX},   {"bmp", ioBMP},   {"dib", ioBMP},
    {"rle", ioBMP},   {"ico", ioICO},   {"cur", ioCUR},   {"png", ioPNG},   {"wmf", ioWMF},
    {"emf", ioEMF},   {"tga", ioTGA},   {"targa", ioTGA}, {"vda", ioTGA},   {"icb", ioTGA},
    {"vst", ioTGA},   {"pxm", ioPXM},   {"ppm", ioPXM},   {"pgm", ioPXM},   {"pbm", ioPXM},
    {"pnm", ioPXM},   {"jp2", ioJP2},   {"j2k", ioJ2K},   {"jpc", ioJ2K},   {"j2c", ioJ2K},
    {"wbmp", ioWBMP}, {"ps", ioPS},     {"eps", ioPS},    {"pdf", ioPDF},   {"dcx", ioDCX},
    {"crw", ioRAW},   {"cr2", ioRAW},   {"nef", ioRAW},   {"raw", ioRAW},   {"pef", ioRAW},
    {"raf", ioRAW},   {"x3f", ioRAW},   {"bay", ioRAW},   {"orf", ioRAW},   {"srf", ioRAW},
    {"mrw", ioRAW},   {"dcr", ioRAW},   {"sr2", ioRAW},   {"dng", ioRAW},   {"arw", ioRAW},
    {"rw2", ioRAW},   {"nrw", ioRAW},   {"psd", ioPSD},   {"psb", ioPSD},   {"iev", ioIEV},
    {"lyr", ioLYR},   {"all", ioALL},   {"dcm", ioDICOM}, {"dicom", ioDICOM}, {"dic", ioDICOM},
    {"hdp", ioHDP},   {"wdp", ioHDP},   {"jxr", ioHDP},   {"svg", ioSVG},   {"pix", ioTGA},
};

// Data too short for the signature is a mismatch, and the length test runs before memcmp so that
// nothing past n is read: "DICM" at 128 needs at least 132 bytes.
bool StartsWith(const uint8_t* d, size_t n, const void* sig, size_t len, size_t at = 0) {
  return n >= at + len && std::memcmp(d + at, sig, len) == 0;
}

// Two letters are weak evidence, so the header size at offset 14 must also be one of the listed
// lengths. Reading its four bytes is what needs 18 bytes.
bool LooksLikeBMP(const uint8_t* d, size_t n) {
  if (n < 18 || d[0] != 'B' || d[1] != 'M') return false;
  uint32_t hs = IEReadLE32(d + 14);
  return hs == 12 || hs == 16 || hs == 40 || hs == 52 || hs == 56 || hs == 64 || hs == 108 || hs == 124;
}

bool LooksLikePCX(const uint8_t* d, size_t n) {
  if (n < 128 || d[0] != 0x0A) return false;
  if (d[1] != 0 && d[1] != 2 && d[1] != 3 && d[1] != 4 && d[1] != 5) return false;
  if (d[2] > 1) return false;
  if (d[3] != 1 && d[3] != 2 && d[3] != 4 && d[3] != 8) return false;
  // The window corners are inclusive, so equal corners mean a picture one pixel wide or high and
  // pass.
  uint16_t x0 = IEReadLE16(d + 4), y0 = IEReadLE16(d + 6), x1 = IEReadLE16(d + 8), y1 = IEReadLE16(d + 10);
  return x1 >= x0 && y1 >= y0 && d[65] >= 1 && d[65] <= 4;
}

// The two calls differ in kind: 1 for icons, 2 for cursors. The 22 bytes are the 6-byte header and
// the first 16-byte directory entry.
bool LooksLikeICO(const uint8_t* d, size_t n, uint16_t kind) {
  if (n < 22 || IEReadLE16(d) != 0 || IEReadLE16(d + 2) != kind) return false;
  uint16_t count = IEReadLE16(d + 4);
  if (count == 0 || count > 256) return false;
  // First directory entry: reserved byte 0, a plausible data size and offset.
  uint32_t size = IEReadLE32(d + 6 + 8), off = IEReadLE32(d + 6 + 12);
  // Picture data cannot begin inside the directory: with 3 entries the first offset must be at
  // least 6 + 48 = 54.
  return d[6 + 3] == 0 && size > 0 && off >= 6u + 16u * count;
}

// This header has no signature, so each tested field must be plausible and the fields must agree
// with each other.
bool LooksLikeTGA(const uint8_t* d, size_t n) {
  if (n < 18) return false;
  uint8_t cmt = d[1], type = d[2], bpp = d[16];
  if (cmt > 1) return false;
  if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return false;
  // Types 1 and 9 are the colour-mapped ones and need a map; the other accepted types must have
  // none.
  if ((type == 1 || type == 9) != (cmt == 1)) return false;
  if (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // With a map its entry size must be a known one; without a map its origin, length and entry size
  // must all be zero.
  if (cmt == 1) {
    uint8_t cbits = d[7];
    if (cbits != 15 && cbits != 16 && cbits != 24 && cbits != 32) return false;
  } else if (IEReadLE16(d + 3) != 0 || IEReadLE16(d + 5) != 0 || d[7] != 0) {
    return false;
  }
  return IEReadLE16(d + 12) > 0 && IEReadLE16(d + 14) > 0 && (d[17] & 0xC0) == 0;
}

// White space or a comment mark must follow the digit, so text such as "P1x" is refused.
bool LooksLikePNM(const uint8_t* d, size_t n) {
  return n >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' &&
         (d[2] == ' ' || d[2] == '\n' || d[2] == '\r' || d[2] == '\t' || d[2] == '#');
}

bool ContainsText(const uint8_t* d, size_t n, const char* text) {
  size_t len = std::strlen(text);
  if (n < len) return false;
  for (size_t i = 0; i + len <= n; ++i)
    if (std::memcmp(d + i, text, len) == 0) return true;
  return false;
}

}  // namespace

const char* IEFileTypeName(TIOFileType FileType) {
  for (const auto& e : kNames)
    if (e.Type == FileType) return e.Name;
  return "Unknown";
}

// The extension comes with its dot, so fewer than two characters mean none or a lone dot.
// "Scan.TIFF" gives ".tiff", then "tiff", then ioTIFF.
TIOFileType IEExtToFileType(const std::string& FileName) {
  std::string ext = LowerCase(ExtractFileExt(FileName));
  if (ext.size() < 2) return ioUnknown;
  ext.erase(0, 1);
  for (const auto& e : kExts)
    if (ext == e.Ext) return e.Type;
  return ioUnknown;
}

// Signatures that contain a zero byte rely on the explicit length, since a string comparison would
// stop at the zero. ioWBMP is not among the answers, so that type has to come from the extension
// or the caller.
TIOFileType IEDetectFormat(const uint8_t* d, size_t n) {
  if (!d || n < 2) return ioUnknown;
  static const uint8_t kPNG[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static const uint8_t kJP2[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  static const uint8_t kJ2K[] = {0xFF, 0x4F, 0xFF, 0x51};
  static const uint8_t kJPEG[] = {0xFF, 0xD8, 0xFF};
  static const uint8_t kWMFPlaceable[] = {0xD7, 0xCD, 0xC6, 0x9A};
  static const uint8_t kDCX[] = {0xB1, 0x68, 0xDE, 0x3A};
  static const uint8_t kEPSBin[] = {0xC5, 0xD0, 0xD3, 0xC6};
  if (StartsWith(d, n, kJPEG, 3)) return ioJPEG;
  if (StartsWith(d, n, kPNG, 8)) return ioPNG;
  if (StartsWith(d, n, "GIF87a", 6) || StartsWith(d, n, "GIF89a", 6)) return ioGIF;
  if (StartsWith(d, n, "8BPS", 4) && n >= 6 && d[4] == 0 && (d[5] == 1 || d[5] == 2)) return ioPSD;
  if (StartsWith(d, n, kJP2, 12)) return ioJP2;
  if (StartsWith(d, n, kJ2K, 4)) return ioJ2K;
  if (StartsWith(d, n, "DUVAREZLAYERS", 13)) return ioLYR;
  // Camera raw formats whose container is not a plain TIFF.
  if (StartsWith(d, n, "HEAPCCDR", 8, 6) || StartsWith(d, n, "FUJIFILMCCD-RAW", 15) ||
      StartsWith(d, n, "FOVb", 4) || StartsWith(d, n, "\0MRM", 4) || StartsWith(d, n, "IIRO", 4) ||
      StartsWith(d, n, "IIRS", 4) || StartsWith(d, n, "IIU\0", 4) || StartsWith(d, n, "MMOR", 4))
    return ioRAW;
  // Both byte orders of classic TIFF (42, '*') and of BigTIFF (43, '+').
  if (StartsWith(d, n, "II*\0", 4) || StartsWith(d, n, "MM\0*", 4) || StartsWith(d, n, "II+\0", 4) ||
      StartsWith(d, n, "MM\0+", 4)) {
    // Raw files in a TIFF container carry a maker signature right after the header.
    if (StartsWith(d, n, "CR", 2, 8)) return ioRAW;
    return ioTIFF;
  }
  if (StartsWith(d, n, "II\xBC", 3)) return ioHDP;
  if (StartsWith(d, n, "%PDF", 4)) return ioPDF;
  if (StartsWith(d, n, "%!PS", 4) || StartsWith(d, n, kEPSBin, 4)) return ioPS;
  if (StartsWith(d, n, kWMFPlaceable, 4)) return ioWMF;
  if (n >= 44 && IEReadLE32(d) == 1 && StartsWith(d, n, " EMF", 4, 40)) return ioEMF;
  if (StartsWith(d, n, "DICM", 4, 128)) return ioDICOM;
  if (StartsWith(d, n, kDCX, 4)) return ioDCX;
  if (LooksLikeBMP(d, n)) return ioBMP;
  if (LooksLikePNM(d, n)) return ioPXM;
  if (LooksLikeICO(d, n, 1)) return ioICO;
  if (LooksLikeICO(d, n, 2)) return ioCUR;
  if (LooksLikePCX(d, n)) return ioPCX;
  {
    // An XML prolog alone says little, so the svg tag must appear too; looking no further than 4
    // KiB bounds the search.
    size_t m = n < 4096 ? n : 4096;
    if ((StartsWith(d, n, "<?xml", 5) || StartsWith(d, n, "<svg", 4)) && ContainsText(d, m, "<svg"))
      return ioSVG;
  }
  // The footer mark starts 18 bytes before the end of the bytes given. When these are just the
  // head of a file it is not found, and the header test below decides.
  if (n >= 18 && n >= 26 && StartsWith(d, n, "TRUEVISION-XFILE", 16, n - 18)) return ioTGA;
  if (LooksLikeTGA(d, n)) return ioTGA;
  // Windows metafile without the placeable header: type 1 or 2, header size 9 words.
  if (n >= 18 && (IEReadLE16(d) == 1 || IEReadLE16(d) == 2) && IEReadLE16(d + 2) == 9 && (IEReadLE16(d + 4) == 0x100 || IEReadLE16(d + 4) == 0x300))
    return ioWMF;
  return ioUnknown;
}

// Formats that detection can name but this list leaves out, such as ioPDF, ioRAW or ioSVG, answer
// false.
bool IEFileTypeReadable(TIOFileType t) {
  switch (t) {
    case ioTIFF: case ioGIF: case ioJPEG: case ioPCX: case ioBMP: case ioICO: case ioCUR: case ioPNG:
    case ioTGA: case ioPXM: case ioJP2: case ioJ2K: case ioWBMP: case ioDCX: case ioPSD:
      return true;
    default:
      return false;
  }
}

// Reading and writing share one set; a format with a reader alone would need its own case here.
bool IEFileTypeWritable(TIOFileType t) { return IEFileTypeReadable(t); }
