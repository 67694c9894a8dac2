// Writes small valid files of every format into <dir>/<format>/ as the fuzzers' starting corpus.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/bomb_seeds.h"
#include "imaging/io/iocodecs.h"
#include "platform/system/Application.h"

// buffer_seeds.cpp: the DIB and raw-dump targets' seeds.
void WriteBufferSeeds(const std::string& Root);
// layers_seeds.cpp: layers streams written by a view (an offscreen application).
void WriteLayersSeeds(const std::string& Root);
// settings_seeds.cpp: tag lists and an ini file of the settings target.
void WriteSettingsSeeds(const std::string& Root);
// tone_seeds.cpp: curves presets and levels files as the correction program writes them.
void WriteToneSeeds(const std::string& Root);
// viewstate_seeds.cpp: view states written by a view.
void WriteViewStateSeeds(const std::string& Root);
// selection_seeds.cpp: selection records written by a view and hand-made ones.
void WriteSelectionSeeds(const std::string& Root);

namespace {

TIEDecodedImage Picture(TIEPixelFormat pf, int w, int h, bool alpha) {
  TIEDecodedImage img;
  img.Allocate(w, h, pf, "seed");
  for (int y = 0; y < h; ++y)
    for (size_t i = 0; i < img.RowLen; ++i) img.Row(y)[i] = static_cast<uint8_t>(i * 7 + y * 13);
  if (pf == ie8p)
    for (int i = 0; i < 16; ++i) img.Palette.push_back(TRGB{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5)});
  if (pf == ie8p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.Row(y)[x] &= 15;
  if (alpha) {
    img.AllocateAlpha();
    for (size_t i = 0; i < img.Alpha.size(); ++i) img.Alpha[i] = static_cast<uint8_t>(i * 3);
  }
  return img;
}

void Save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& d) {
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fwrite(d.data(), 1, d.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root = argc > 1 ? argv[1] : "corpus";
  mkdir(root.c_str(), 0755);
  struct TWriter {
    const char* dir;
    void (*fn)(std::vector<uint8_t>&, const TIEImageRows&, const TIOParams&, TIEIOProgress&);
  };
  const TWriter writers[] = {{"jpeg", IEWriteJPEG}, {"png", IEWritePNG}, {"tiff", IEWriteTIFF}, {"gif", IEWriteGIF},
                             {"jp2", IEWriteJP2},   {"j2k", IEWriteJ2K}, {"bmp", IEWriteBMP},   {"ico", IEWriteICO},
                             {"pcx", IEWritePCX},   {"tga", IEWriteTGA}, {"pnm", IEWritePNM},   {"psd", IEWritePSD}};
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie48RGB, ieCMYK};
  for (const TWriter& w : writers) {
    const std::string dir = root + "/" + w.dir;
    mkdir(dir.c_str(), 0755);
    int n = 0;
    for (TIEPixelFormat pf : formats)
      for (bool alpha : {false, true}) {
        TIOParams p;
        if (n % 2) {
          p.TIFF_Compression = ioTIFF_PACKBITS;
          p.BMP_Compression = ioBMP_RLE;
          p.PNG_Interlaced = true;
          p.JPEG_Progressive = true;
          p.TGA_Compressed = false;
        }
        std::vector<uint8_t> out;
        TIEIOProgress prog;
        try {
          TIEDecodedImage img = Picture(pf, 11 + n, 7 + n % 3, alpha);
          w.fn(out, IERowsOf(img), p, prog);
        } catch (const EIEException&) {
          continue;
        }
        Save(dir, "seed" + std::to_string(n++), out);
      }
  }
  WriteBufferSeeds(root);
  WriteSettingsSeeds(root);
  WriteToneSeeds(root);
  InitApplication(argc, argv);
  WriteLayersSeeds(root);
  WriteViewStateSeeds(root);
  WriteSelectionSeeds(root);
  // One bomb per decoder that had one: a tiny file whose header promises far more than its data.
  TIEDecodedImage img = Picture(ie24RGB, 16, 16, false);
  auto encoded = [&](void (*fn)(std::vector<uint8_t>&, const TIEImageRows&, const TIOParams&, TIEIOProgress&)) {
    std::vector<uint8_t> out;
    TIOParams p;
    TIEIOProgress prog;
    fn(out, IERowsOf(img), p, prog);
    return out;
  };
  Save(root + "/jpeg", "bomb", iebombs::JpegStoppingEarly(encoded(IEWriteJPEG), 2048, 2048));
  Save(root + "/png", "bomb", iebombs::PngHugeRow(encoded(IEWritePNG)));
  Save(root + "/gif", "bomb", iebombs::GifHugeScreenNoData());
  Save(root + "/psd", "bomb", iebombs::PsdShortRows());
  Save(root + "/jp2", "bomb", iebombs::Jpeg2000ManyTiles(encoded(IEWriteJP2)));
  Save(root + "/j2k", "bomb", iebombs::Jpeg2000ManyTiles(encoded(IEWriteJ2K)));
  Save(root + "/jp2", "layers", iebombs::Jpeg2000ManyLayers(encoded(IEWriteJP2)));
  Save(root + "/j2k", "layers", iebombs::Jpeg2000ManyLayers(encoded(IEWriteJ2K)));
  return 0;
}
