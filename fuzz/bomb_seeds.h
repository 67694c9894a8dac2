#pragma once
// Tiny files whose headers promise far more than their data holds: each decoder must refuse them at once,
// before it allocates from the header. The fuzz corpus starts from them and the tests load them.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace iebombs {

inline void PutBE32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void PutBE16(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  d[at] = static_cast<uint8_t>(v >> 8);
  d[at + 1] = static_cast<uint8_t>(v);
}
inline size_t FindMarker(const std::vector<uint8_t>& d, uint8_t second, size_t from = 2) {
  for (size_t i = from; i + 1 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] == second) return i;
  return 0;
}

// A valid JPEG whose scan data stops after four bytes with an end-of-image marker, its frame header
// claiming W x H.
inline std::vector<uint8_t> JpegStoppingEarly(std::vector<uint8_t> d, uint16_t W, uint16_t H) {
  const size_t sos = FindMarker(d, 0xDA);
  if (sos == 0) return d;
  const size_t scan = sos + 2 + ((size_t(d[sos + 2]) << 8) | d[sos + 3]);
  if (scan + 4 > d.size()) return d;
  d.resize(scan + 4);
  d.push_back(0xFF);
  d.push_back(0xD9);
  size_t sof = FindMarker(d, 0xC0);
  if (sof == 0) sof = FindMarker(d, 0xC2);
  if (sof != 0) {
    PutBE16(d, sof + 5, H);
    PutBE16(d, sof + 7, W);
  }
  return d;
}

// A GIF whose logical screen and only frame are 16000 x 16000, with no frame data at all.
inline std::vector<uint8_t> GifHugeScreenNoData() {
  std::vector<uint8_t> d = {'G', 'I', 'F', '8', '9', 'a', 0x80, 0x3E, 0x80, 0x3E, 0x80, 0,    0, 0, 0, 0,
                            255, 255, 255, 0x2C, 0, 0, 0, 0, 0x80, 0x3E, 0x80, 0x3E, 0, 8, 0x3B};
  d.resize(100, 0);
  return d;
}

// A valid PNG whose header (with its checksum mended) says 2147483647 x 1 pixels.
inline std::vector<uint8_t> PngHugeRow(std::vector<uint8_t> d) {
  if (d.size() < 33) return d;
  PutBE32(d, 16, 0x7FFFFFFF);
  PutBE32(d, 20, 1);
  PutBE32(d, 29, static_cast<uint32_t>(crc32(0, d.data() + 12, 17)));
  return d;
}

// A PSD of 1024 x 1024 RGB whose run-length row table gives every row 2 bytes: far too little for its
// 1024 bytes, so the planes must not be allocated (the file is long enough to pass the coarse size check).
inline std::vector<uint8_t> PsdShortRows() {
  std::vector<uint8_t> d(26 + 12, 0);  // the header, then empty colour data, resources and layers
  std::memcpy(d.data(), "8BPS", 4);
  PutBE16(d, 4, 1);
  PutBE16(d, 12, 3);
  PutBE32(d, 14, 1024);
  PutBE32(d, 18, 1024);
  PutBE16(d, 22, 8);
  PutBE16(d, 24, 3);
  d.push_back(0);
  d.push_back(1);  // run-length compression
  for (int i = 0; i < 3 * 1024; ++i) {
    d.push_back(0);
    d.push_back(2);
  }
  for (int i = 0; i < 3 * 1024; ++i) {
    d.push_back(0x81);  // 128 copies of the next byte
    d.push_back(0x40);
  }
  d.resize(d.size() + 26000, 0x80);  // enough bytes that the data could expand to the planes' size
  return d;
}

// A valid JPEG 2000 code stream (or JP2 file) whose size marker cuts the 256 x 255 picture into 1 x 1
// tiles, 65280 of them, with no tile data left.
inline std::vector<uint8_t> Jpeg2000ManyTiles(std::vector<uint8_t> d) {
  const size_t siz = FindMarker(d, 0x51, 0);
  if (siz == 0 || siz + 38 > d.size()) return d;
  PutBE32(d, siz + 6, 256);
  PutBE32(d, siz + 10, 255);
  PutBE32(d, siz + 14, 0);
  PutBE32(d, siz + 18, 0);
  PutBE32(d, siz + 22, 1);
  PutBE32(d, siz + 26, 1);
  PutBE32(d, siz + 30, 0);
  PutBE32(d, siz + 34, 0);
  const size_t sot = FindMarker(d, 0x90, siz);
  if (sot == 0) return d;
  d.resize(sot);
  d.push_back(0xFF);
  d.push_back(0xD9);
  // In a JP2 file the code-stream box now runs to the end of the file.
  for (size_t i = 4; i + 4 <= siz; ++i)
    if (std::memcmp(d.data() + i, "jp2c", 4) == 0) {
      PutBE32(d, i - 4, 0);
      break;
    }
  return d;
}

// A valid JPEG 2000 code stream (or JP2 file) whose coding-style marker declares 63998 quality layers.
inline std::vector<uint8_t> Jpeg2000ManyLayers(std::vector<uint8_t> d) {
  const size_t cod = FindMarker(d, 0x52, 0);
  if (cod == 0 || cod + 8 > d.size()) return d;
  PutBE16(d, cod + 6, 63998);
  return d;
}

}  // namespace iebombs
