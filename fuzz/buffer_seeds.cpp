// Seeds of the buffer-level targets: packed DIBs of every depth the reader takes (from the project's own
// DIB writer, and hand-made headers for 4, 16 and 32 bits, top-down rows and a video layout) and raw dumps
// of every pixel format, with and without alpha.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iedib.h"

void WriteBufferSeeds(const std::string& Root);

namespace {

void Save(const std::string& dir, int n, const std::vector<uint8_t>& d) {
  FILE* f = std::fopen((dir + "/seed" + std::to_string(n)).c_str(), "wb");
  if (!f) return;
  std::fwrite(d.data(), 1, d.size(), f);
  std::fclose(f);
}

void Pattern(TIEBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int64_t i = 0; i < b.RowLen(); ++i) p[i] = uint8_t(i * 13 + y * 31 + 1);
  }
}

void Put32(std::vector<uint8_t>& d, uint32_t v) {
  for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
}

// A 40-byte header, then the extra bytes (colour table or masks), then rows of the given length.
std::vector<uint8_t> Dib(int32_t w, int32_t h, int bits, uint32_t compression, const std::vector<uint8_t>& extra,
                         size_t pixelBytes) {
  std::vector<uint8_t> d;
  Put32(d, 40);
  Put32(d, uint32_t(w));
  Put32(d, uint32_t(h));
  d.push_back(1);
  d.push_back(0);
  d.push_back(uint8_t(bits));
  d.push_back(0);
  Put32(d, compression);
  for (int i = 0; i < 5; ++i) Put32(d, i < 2 ? 0 : (i == 2 ? 2835 : 0));
  d.insert(d.end(), extra.begin(), extra.end());
  for (size_t i = 0; i < pixelBytes; ++i) d.push_back(uint8_t(i * 7 + 3));
  return d;
}

}  // namespace

void WriteBufferSeeds(const std::string& Root) {
  const std::string dib = Root + "/dib", raw = Root + "/rawdump";
  mkdir(dib.c_str(), 0755);
  mkdir(raw.c_str(), 0755);
  int n = 0;
  for (TIEPixelFormat pf : {ie1g, ie8p, ie8g, ie24RGB}) {
    TIEBitmap b(9, 4, pf);
    Pattern(b);
    std::unique_ptr<TIEDIBBlock> block(_CopyBitmaptoDIBEx(&b, 0, 0, 0, 0, 150, 150));
    if (!block) continue;
    const uint8_t* p = block->Lock();
    Save(dib, n++, std::vector<uint8_t>(p, p + block->Size()));
    block->Unlock();
  }
  std::vector<uint8_t> table16(16 * 4);
  for (size_t i = 0; i < table16.size(); ++i) table16[i] = uint8_t(i * 17);
  Save(dib, n++, Dib(7, 3, 4, 0, table16, 3 * 4));
  std::vector<uint8_t> masks565;
  for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) Put32(masks565, m);
  Save(dib, n++, Dib(6, 3, 16, 3, masks565, 3 * 12));
  Save(dib, n++, Dib(5, 2, 16, 0, {}, 2 * 12));
  Save(dib, n++, Dib(4, 3, 32, 0, {}, 3 * 16));
  std::vector<uint8_t> masks888;
  for (uint32_t m : {0xFF0000u, 0x00FF00u, 0x0000FFu}) Put32(masks888, m);
  Save(dib, n++, Dib(4, 3, 32, 3, masks888, 3 * 16));
  Save(dib, n++, Dib(5, -3, 24, 0, {}, 3 * 16));
  Save(dib, n++, Dib(8, 2, 16, 0x32595559u /* "YUY2" */, {}, 8 * 2 * 2));
  Save(dib, n++, Dib(8, 4, 12, 0x30323449u /* "I420" */, {}, 8 * 4 * 3 / 2));

  n = 0;
  for (TIEPixelFormat pf : {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB})
    for (bool alpha : {false, true}) {
      TIEBitmap b(6 + n % 3, 3, pf);
      Pattern(b);
      if (alpha) b.GetAlphaChannel()->Fill(77);
      std::vector<uint8_t> d(size_t(b.CalcRAWSize()));
      b.SaveRAWToBufferOrStream(d.data(), nullptr, false, int64_t(d.size()));
      Save(raw, n++, d);
    }
  // A record declaring one row of 2^28 48-bit pixels (within the pixel limit) but holding a few bytes.
  {
    TIEBitmap b(4, 3, ie24RGB);
    std::vector<uint8_t> d(size_t(b.CalcRAWSize()));
    b.SaveRAWToBufferOrStream(d.data(), nullptr, false, int64_t(d.size()));
    const int32_t w = 1 << 28, h = 1;
    std::memcpy(d.data() + 20, &w, 4);
    std::memcpy(d.data() + 24, &h, 4);
    d[28] = uint8_t(ie48RGB);
    Save(raw, n++, d);
  }
}
