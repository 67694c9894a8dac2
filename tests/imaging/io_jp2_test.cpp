// JPEG 2000 reading: the code stream is found through the JP2 boxes, and the bound on the decoder's walk
// accepts every stream of a real encoder while refusing streams that declare far more decoding work than
// their picture warrants.
#include <openjpeg.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "c_alloc_fail_util.h"
#include "io_test_util.h"

using namespace iotest;

namespace {

std::string DecodeError(const std::vector<uint8_t>& d, TIOFileType t) {
  TIEDecodedImage img;
  TIOParams p;
  TIEIOProgress prog;
  try {
    TDuvarEzIO::DecodeImage(d.data(), d.size(), t, img, p, prog);
  } catch (const EIEException& e) {
    return e.what();
  }
  return "";
}

void PutBE16(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  d[at] = uint8_t(v >> 8);
  d[at + 1] = uint8_t(v);
}
void PutBE32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (24 - 8 * i));
}
uint32_t BE16(const std::vector<uint8_t>& d, size_t at) { return (uint32_t(d[at]) << 8) | d[at + 1]; }
uint32_t BE32(const std::vector<uint8_t>& d, size_t at) { return (BE16(d, at) << 16) | BE16(d, at + 2); }

std::vector<uint8_t> Box(const char* type, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> b(8);
  PutBE32(b, 0, uint32_t(8 + content.size()));
  std::memcpy(b.data() + 4, type, 4);
  b.insert(b.end(), content.begin(), content.end());
  return b;
}

// The offset of the first top-level box of the type in a JP2 file (the file's own boxes are well formed).
size_t FindBox(const std::vector<uint8_t>& d, const char* type) {
  for (size_t p = 0; p + 8 <= d.size(); p += BE32(d, p)) {
    if (std::memcmp(d.data() + p + 4, type, 4) == 0) return p;
    if (BE32(d, p) < 8) break;
  }
  ADD_FAILURE() << "no " << type << " box";
  return 0;
}

std::vector<uint8_t> Insert(std::vector<uint8_t> d, size_t at, const std::vector<uint8_t>& what) {
  d.insert(d.begin() + std::ptrdiff_t(at), what.begin(), what.end());
  return d;
}

// Bytes that look like the start of a code stream whose size marker has no valid tile grid, then like
// one whose coding style declares 60000 quality layers.
std::vector<uint8_t> CodeStreamLookalike() {
  std::vector<uint8_t> u(16, 0x5A);  // the box's identifier
  const uint8_t start[] = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29};
  u.insert(u.end(), start, start + sizeof start);
  u.resize(u.size() + 60, 0);
  const uint8_t cod[] = {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0xEA, 0x60, 0x00, 0x05, 0x04, 0x04, 0x00, 0x01};
  u.insert(u.end(), start, start + 4);
  u.insert(u.end(), cod, cod + sizeof cod);
  return u;
}

TIEDecodedImage SmallPicture() { return MakeImage(ie24RGB, 24, 16, false); }

}  // namespace

// Metadata before the code stream may hold any bytes: the reader walks the boxes to the code stream.
TEST(Jpeg2000Boxes, MetadataHoldingTheStartOfACodeStreamIsSkipped) {
  const std::vector<uint8_t> plain = Encode(SmallPicture(), ioJP2);
  const TIEDecodedImage want = Decode(plain, ioJP2);
  const std::vector<uint8_t> uuid = Box("uuid", CodeStreamLookalike());
  for (const char* before : {"jp2h", "jp2c"}) {
    const std::vector<uint8_t> d = Insert(plain, FindBox(plain, before), uuid);
    EXPECT_EQ(DecodeError(d, ioJP2), "") << "before " << before;
    EXPECT_EQ(Decode(d, ioJP2).Pixels, want.Pixels) << "before " << before;
  }
  // The same box with a 64-bit length, and as the last box of the file.
  std::vector<uint8_t> wide = uuid;
  PutBE32(wide, 0, 1);
  const uint8_t xl[] = {0, 0, 0, 0, 0, 0, 0, 0};
  wide.insert(wide.begin() + 8, xl, xl + 8);
  PutBE32(wide, 12, uint32_t(wide.size()));
  std::vector<uint8_t> d = Insert(plain, FindBox(plain, "jp2c"), wide);
  EXPECT_EQ(Decode(d, ioJP2).Pixels, want.Pixels);
  d = plain;
  d.insert(d.end(), uuid.begin(), uuid.end());
  EXPECT_EQ(Decode(d, ioJP2).Pixels, want.Pixels);
}

// The code-stream box with a 64-bit length, or with 0 (to the end of the file), reads as well.
TEST(Jpeg2000Boxes, CodeStreamBoxLengthsOfEveryFormRead) {
  const std::vector<uint8_t> plain = Encode(SmallPicture(), ioJP2);
  const TIEDecodedImage want = Decode(plain, ioJP2);
  const size_t c = FindBox(plain, "jp2c");
  std::vector<uint8_t> toEnd = plain;
  PutBE32(toEnd, c, 0);
  EXPECT_EQ(Decode(toEnd, ioJP2).Pixels, want.Pixels);
  std::vector<uint8_t> wide = plain;
  PutBE32(wide, c, 1);
  const uint8_t xl[] = {0, 0, 0, 0, 0, 0, 0, 0};
  wide.insert(wide.begin() + std::ptrdiff_t(c + 8), xl, xl + 8);
  PutBE32(wide, c + 12, uint32_t(plain.size() - c + 8));
  EXPECT_EQ(Decode(wide, ioJP2).Pixels, want.Pixels);
}

struct TBrokenBoxes {
  const char* Name;
  std::vector<uint8_t> (*Make)(std::vector<uint8_t> jp2);
  const char* Expect;
};
void PrintTo(const TBrokenBoxes& c, std::ostream* os) { *os << c.Name; }

class Jpeg2000BrokenBoxes : public ::testing::TestWithParam<TBrokenBoxes> {};

const TBrokenBoxes kBrokenBoxes[] = {
    {"NoSignature", [](std::vector<uint8_t> d) { d[4] = 'x'; return d; }, "signature box is missing"},
    {"OnlyTheSignature", [](std::vector<uint8_t> d) { d.resize(12); return d; }, "no code stream box"},
    {"HeaderCutShort", [](std::vector<uint8_t> d) { d.resize(FindBox(d, "jp2h") + 5); return d; }, "cut short"},
    {"LengthBelowItsHeader", [](std::vector<uint8_t> d) { PutBE32(d, FindBox(d, "jp2h"), 7); return d; }, "invalid length of 7 bytes"},
    {"LengthPastTheEnd", [](std::vector<uint8_t> d) { PutBE32(d, FindBox(d, "jp2h"), 0xFFFFFFF0); return d; }, "'jp2h' at offset 32 runs past the end"},
    {"LengthZeroBeforeTheCodeStream", [](std::vector<uint8_t> d) { PutBE32(d, FindBox(d, "jp2h"), 0); return d; }, "no code stream box"},
    {"WideLengthBelowItsHeader",
     [](std::vector<uint8_t> d) {
       const size_t h = FindBox(d, "jp2h");
       PutBE32(d, h, 1);
       PutBE32(d, h + 8, 0);
       PutBE32(d, h + 12, 15);
       return d;
     },
     "invalid length of 15 bytes"},
    {"WideLengthPastTheEnd",
     [](std::vector<uint8_t> d) {
       const size_t h = FindBox(d, "jp2h");
       PutBE32(d, h, 1);
       PutBE32(d, h + 8, 0x80000000);
       return d;
     },
     "runs past the end"},
    {"WideHeaderCutShort",
     [](std::vector<uint8_t> d) {
       const size_t h = FindBox(d, "jp2h");
       PutBE32(d, h, 1);
       d.resize(h + 12);
       return d;
     },
     "cut short"},
    {"CodeStreamCutShort", [](std::vector<uint8_t> d) { d.resize(d.size() - 10); return d; }, "'jp2c' at offset"},
    {"CodeStreamWithoutItsStart", [](std::vector<uint8_t> d) { d[FindBox(d, "jp2c") + 9] = 0x4E; return d; }, "does not start"},
    {"UnprintableType", [](std::vector<uint8_t> d) { PutBE32(d, 12, 0xFFFFFF00); d[16] = 1; return d; }, "box of type 0x01747970 at offset 12 runs past"},
};

// A broken box structure gives a clear error naming the box, never a crash or a read past the data.
TEST_P(Jpeg2000BrokenBoxes, GiveAClearError) {
  const std::vector<uint8_t> d = GetParam().Make(Encode(SmallPicture(), ioJP2));
  const std::string msg = DecodeError(d, ioJP2);
  EXPECT_EQ(msg.rfind("Damaged JPEG 2000 file: ", 0), 0u) << msg;
  EXPECT_NE(msg.find(GetParam().Expect), std::string::npos) << msg;
}
INSTANTIATE_TEST_SUITE_P(Cases, Jpeg2000BrokenBoxes, ::testing::ValuesIn(kBrokenBoxes),
                         [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------------
// Streams of the codec library's own encoder with the features real encoders write.

// A progression change the encoder writes into the first tile-part header of tile Tile - 1 (the encoder
// gives the tile with the k-th such record the values of the k-th record of the list): layers [0, LayerEnd)
// of resolutions [ResStart, ResEnd) and components [CompStart, CompEnd) in the order.
struct TProgressionChange {
  int Tile = 1, ResStart = 0, CompStart = 0, LayerEnd = 1, ResEnd = 1, CompEnd = 1;
  OPJ_PROG_ORDER Order = OPJ_LRCP;
};

struct TEncoding {
  const char* Name;
  int W = 40, H = 30, Comps = 1, Prec = 8, Layers = 1, Resolutions = 3;
  int TileW = 0, TileH = 0;    // 0: one tile
  int X0 = 0, Y0 = 0;          // picture origin on the grid
  int TileX0 = 0, TileY0 = 0;  // tile grid origin
  int ChromaStep = 1;          // subsampling of the components after the first, across
  int ChromaStepY = 0;         // and down (0: as across)
  bool Flat = false;           // every sample at the middle of its range: the least data a tile can have
  OPJ_PROG_ORDER Order = OPJ_LRCP;
  char TileParts = 0;  // 'R', 'L', 'C' or none
  bool Plt = false, Tlm = false, Sop = false, Eph = false;
  int Precinct = 0;  // precinct side in every resolution, 0: none
  std::vector<TProgressionChange> Changes = {};
  bool ChangesInMainHeader = false;  // moved there from the tile-part headers, which hold the same
  bool Partial = false;              // the changes leave out packets of data: the picture is not exact
  int RoiShift = 0;
  int CodeBlock = 64;
  bool Irreversible = false;
  bool Graded = false;  // layers of falling compression ratios, else all in the first
  int RateFrom = 0, RateStep = 0;  // compression ratios RateFrom, RateFrom - RateStep, ... where RateFrom is set
  bool Jp2 = false;
};
void PrintTo(const TEncoding& e, std::ostream* os) { *os << e.Name; }

int Sample(int c, int x, int y, int prec, bool flat = false) {
  if (flat) return 1 << (prec - 1);
  const uint32_t h = uint32_t(x * 73 + y * 151 + c * 977) * 2654435761u;
  return int((uint32_t(x * 5 + y * 3 + c * 40) + (h >> 28)) & ((1u << prec) - 1));
}

// The offset of the first marker segment of the main header with the code (or of the first tile-part).
size_t MainHeaderMarker(const std::vector<uint8_t>& d, uint32_t Code) {
  size_t p = 2;
  while (p + 4 <= d.size() && BE16(d, p) != Code && BE16(d, p) != 0xFF90) p += 2 + BE16(d, p + 2);
  return p;
}

// The stream with the progression changes of its tile-part headers removed and those of the first put into
// the main header.
std::vector<uint8_t> ChangesToMainHeader(std::vector<uint8_t> d) {
  std::vector<uint8_t> changes;
  for (size_t p = MainHeaderMarker(d, 0xFF90); p + 12 <= d.size() && BE16(d, p) == 0xFF90;) {
    for (size_t q = p + 12; q + 4 <= d.size() && BE16(d, q) != 0xFF93;) {
      const size_t len = 2 + BE16(d, q + 2);
      if (BE16(d, q) != 0xFF5F) {
        q += len;
        continue;
      }
      if (changes.empty()) changes.assign(d.begin() + std::ptrdiff_t(q), d.begin() + std::ptrdiff_t(q + len));
      d.erase(d.begin() + std::ptrdiff_t(q), d.begin() + std::ptrdiff_t(q + len));
      PutBE32(d, p + 6, uint32_t(BE32(d, p + 6) - len));
    }
    p += BE32(d, p + 6);
  }
  d.insert(d.begin() + std::ptrdiff_t(MainHeaderMarker(d, 0xFF90)), changes.begin(), changes.end());
  return d;
}

std::vector<uint8_t> EncodeWithLibrary(const TEncoding& e, std::string* Error = nullptr) {
  std::vector<opj_image_cmptparm_t> cp(size_t(e.Comps));
  for (int c = 0; c < e.Comps; ++c) {
    const int sx = c ? e.ChromaStep : 1, sy = c ? (e.ChromaStepY ? e.ChromaStepY : e.ChromaStep) : 1;
    cp[size_t(c)] = {};
    cp[size_t(c)].dx = OPJ_UINT32(sx);
    cp[size_t(c)].dy = OPJ_UINT32(sy);
    cp[size_t(c)].x0 = OPJ_UINT32((e.X0 + sx - 1) / sx);
    cp[size_t(c)].y0 = OPJ_UINT32((e.Y0 + sy - 1) / sy);
    cp[size_t(c)].w = OPJ_UINT32((e.X0 + e.W + sx - 1) / sx - (e.X0 + sx - 1) / sx);
    cp[size_t(c)].h = OPJ_UINT32((e.Y0 + e.H + sy - 1) / sy - (e.Y0 + sy - 1) / sy);
    cp[size_t(c)].prec = OPJ_UINT32(e.Prec);
  }
  opj_image_t* im = opj_image_create(OPJ_UINT32(e.Comps), cp.data(), e.Comps >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  if (!im) return {};
  im->x0 = OPJ_UINT32(e.X0);
  im->y0 = OPJ_UINT32(e.Y0);
  im->x1 = OPJ_UINT32(e.X0 + e.W);
  im->y1 = OPJ_UINT32(e.Y0 + e.H);
  for (int c = 0; c < e.Comps; ++c) {
    const opj_image_comp_t& k = im->comps[c];
    for (OPJ_UINT32 y = 0; y < k.h; ++y)
      for (OPJ_UINT32 x = 0; x < k.w; ++x) k.data[y * k.w + x] = Sample(c, int(x), int(y), e.Prec, e.Flat);
  }
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = e.Layers;
  // Falling compression ratios down to lossless: the first layers of a small picture are nearly empty.
  // Graded layers of falling compression ratios down to lossless (the first layers of a small picture are
  // nearly empty), or all in the first layer and the others empty (the encoder is faster so).
  for (int i = 0; i < e.Layers; ++i) p.tcp_rates[i] = e.Graded && i + 1 < e.Layers ? float(4 * (e.Layers - i) + 4) : 0.0f;
  if (e.RateFrom) {
    for (int i = 0; i < e.Layers; ++i) p.tcp_rates[i] = float(e.RateFrom - e.RateStep * i);
  }
  p.cp_disto_alloc = 1;
  p.irreversible = e.Irreversible;
  p.tcp_mct = e.Comps >= 3 && e.ChromaStep == 1 && e.ChromaStepY <= 1 ? 1 : 0;
  p.numresolution = e.Resolutions;
  p.cblockw_init = p.cblockh_init = e.CodeBlock;
  p.prog_order = e.Order;
  if (e.TileW) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tdx = e.TileW;
    p.cp_tdy = e.TileH;
    p.cp_tx0 = e.TileX0;
    p.cp_ty0 = e.TileY0;
  }
  if (e.TileParts) {
    p.tp_on = 1;
    p.tp_flag = e.TileParts;
  }
  if (e.Sop) p.csty |= 0x02;
  if (e.Eph) p.csty |= 0x04;
  if (e.Precinct) {
    p.csty |= 0x01;
    p.res_spec = 1;
    p.prcw_init[0] = p.prch_init[0] = e.Precinct;
  }
  p.numpocs = OPJ_UINT32(e.Changes.size());
  for (size_t i = 0; i < e.Changes.size(); ++i) {
    const TProgressionChange& c = e.Changes[i];
    p.POC[i].tile = OPJ_UINT32(c.Tile);
    p.POC[i].resno0 = OPJ_UINT32(c.ResStart), p.POC[i].compno0 = OPJ_UINT32(c.CompStart), p.POC[i].layno1 = OPJ_UINT32(c.LayerEnd);
    p.POC[i].resno1 = OPJ_UINT32(c.ResEnd), p.POC[i].compno1 = OPJ_UINT32(c.CompEnd), p.POC[i].prg1 = c.Order;
  }
  if (e.RoiShift) {
    p.roi_compno = 0;
    p.roi_shift = e.RoiShift;
  }
  struct TOut {
    std::vector<uint8_t> Bytes;
    size_t Pos = 0;
  } out;
  opj_codec_t* codec = opj_create_compress(e.Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  std::string ignored;
  opj_set_error_handler(
      codec, [](const char* m, void* u) { *static_cast<std::string*>(u) += m; }, Error ? Error : &ignored);
  opj_stream_t* s = opj_stream_default_create(OPJ_FALSE);
  opj_stream_set_user_data(s, &out, nullptr);
  opj_stream_set_write_function(s, [](void* b, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
    auto* o = static_cast<TOut*>(u);
    if (o->Bytes.size() < o->Pos + n) o->Bytes.resize(o->Pos + n);
    std::memcpy(o->Bytes.data() + o->Pos, b, n);
    o->Pos += n;
    return n;
  });
  opj_stream_set_skip_function(s, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
    static_cast<TOut*>(u)->Pos += size_t(n);
    return n;
  });
  opj_stream_set_seek_function(s, [](OPJ_OFF_T n, void* u) -> OPJ_BOOL {
    static_cast<TOut*>(u)->Pos = size_t(n);
    return OPJ_TRUE;
  });
  std::vector<const char*> extra;
  if (e.Plt) extra.push_back("PLT=YES");
  if (e.Tlm) extra.push_back("TLM=YES");
  extra.push_back(nullptr);
  const bool ok = opj_setup_encoder(codec, &p, im) && opj_encoder_set_extra_options(codec, extra.data()) &&
                  opj_start_compress(codec, im, s) && opj_encode(codec, s) && opj_end_compress(codec, s);
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  opj_image_destroy(im);
  if (!ok) out.Bytes.clear();
  if (ok && e.ChangesInMainHeader) out.Bytes = ChangesToMainHeader(out.Bytes);
  return out.Bytes;
}

// The tiles of side T from Origin over [From, To) that hold a sample of a component of the step.
int TilesHolding(int From, int To, int Origin, int T, int Step) {
  int n = 0;
  for (int a = Origin + (From - Origin) / T * T; a < To; a += T) {
    const int lo = std::max(a, From), hi = std::min(a + T, To);
    n += (hi + Step - 1) / Step > (lo + Step - 1) / Step;
  }
  return n;
}

// The number of layers times the tile-components holding samples: the packets the stream holds at the least.
int64_t LayerPackets(const TEncoding& e) {
  const int tw = e.TileW ? e.TileW : e.X0 + e.W, th = e.TileH ? e.TileH : e.Y0 + e.H;
  int64_t held = 0;
  for (int c = 0; c < e.Comps; ++c) {
    const int sx = c ? e.ChromaStep : 1, sy = c ? (e.ChromaStepY ? e.ChromaStepY : e.ChromaStep) : 1;
    held += int64_t(TilesHolding(e.X0, e.X0 + e.W, e.TileX0, tw, sx)) * TilesHolding(e.Y0, e.Y0 + e.H, e.TileY0, th, sy);
  }
  return held * e.Layers;
}

const TEncoding kEncodings[] = {
    {.Name = "ManyLayersOnATinyPicture", .W = 8, .H = 8, .Layers = 100},
    {.Name = "ManyGradedLayersOnATinyPicture", .W = 8, .H = 8, .Layers = 100, .Graded = true},
    {.Name = "ManyLayersInTinyTiles", .W = 64, .H = 64, .Layers = 100, .TileW = 4, .TileH = 4},
    {.Name = "ManyLayersInTilesOfColour", .W = 48, .H = 48, .Comps = 3, .Layers = 60, .TileW = 8, .TileH = 8},
    {.Name = "OneByOneTiles", .W = 16, .H = 16, .Layers = 20, .Resolutions = 1, .TileW = 1, .TileH = 1},
    {.Name = "PictureAndTilesOffTheOrigin", .W = 37, .H = 29, .Comps = 3, .Layers = 60, .TileW = 8, .TileH = 8, .X0 = 5, .Y0 = 3},
    {.Name = "ChromaSubsampledInOddTiles", .W = 31, .H = 23, .Comps = 3, .Layers = 40, .Resolutions = 2, .TileW = 5, .TileH = 5, .X0 = 1, .Y0 = 1, .ChromaStep = 2},
    // A component subsampled past a tile's width or height may have no samples, and so no packets, in it:
    // flat pictures, whose other tile-components hold a byte each.
    {.Name = "FlatChromaHalvedInOneByOneTiles", .W = 24, .H = 16, .Comps = 3, .Resolutions = 1, .TileW = 1, .TileH = 1, .ChromaStep = 2, .Flat = true},
    {.Name = "FlatChromaHalvedAcrossInOneByTwoTiles", .W = 32, .H = 16, .Comps = 3, .Resolutions = 1, .TileW = 1, .TileH = 2, .ChromaStep = 2, .ChromaStepY = 1, .Flat = true},
    {.Name = "FlatChromaQuarteredInTwoByTwoTiles", .W = 32, .H = 32, .Comps = 3, .Resolutions = 1, .TileW = 2, .TileH = 2, .ChromaStep = 4, .Flat = true},
    {.Name = "FlatChromaHalvedInTilesASampleIntoThePicture", .W = 512, .H = 5, .Comps = 3, .Resolutions = 1, .TileW = 4, .TileH = 4, .X0 = 3, .Y0 = 3, .ChromaStep = 2, .Flat = true},
    {.Name = "FlatChromaHalvedInTilesOffTheOrigin", .W = 64, .H = 24, .Comps = 3, .Resolutions = 1, .TileW = 2, .TileH = 2, .X0 = 5, .Y0 = 6, .TileX0 = 4, .TileY0 = 5, .ChromaStep = 2, .Flat = true},
    {.Name = "ManyLayersInChromaHalvedOneByOneTiles", .W = 16, .H = 16, .Comps = 3, .Layers = 20, .Resolutions = 1, .TileW = 1, .TileH = 1, .ChromaStep = 2, .Flat = true},
    {.Name = "ResolutionLayerOrder", .Comps = 3, .Layers = 30, .TileW = 16, .TileH = 16, .Order = OPJ_RLCP},
    {.Name = "ResolutionPositionOrder", .Comps = 3, .Layers = 30, .TileW = 16, .TileH = 16, .Order = OPJ_RPCL},
    {.Name = "PositionComponentOrder", .Comps = 3, .Layers = 30, .TileW = 16, .TileH = 16, .Order = OPJ_PCRL},
    {.Name = "ComponentPositionOrder", .Comps = 3, .Layers = 30, .TileW = 16, .TileH = 16, .Order = OPJ_CPRL},
    {.Name = "TilePartsByResolution", .Comps = 3, .Layers = 30, .TileW = 8, .TileH = 8, .Order = OPJ_RLCP, .TileParts = 'R'},
    {.Name = "TilePartsByLayer", .Comps = 3, .Layers = 30, .TileW = 8, .TileH = 8, .TileParts = 'L'},
    {.Name = "TilePartsByComponent", .Comps = 3, .Layers = 30, .TileW = 8, .TileH = 8, .Order = OPJ_CPRL, .TileParts = 'C'},
    {.Name = "PacketAndTilePartLengths", .Comps = 3, .Layers = 50, .TileW = 8, .TileH = 8, .TileParts = 'L', .Plt = true, .Tlm = true},
    {.Name = "PacketStartAndHeaderEndMarkers", .Comps = 3, .Layers = 10, .TileW = 16, .TileH = 16, .Sop = true, .Eph = true},
    {.Name = "Precincts", .W = 64, .H = 64, .Comps = 3, .Layers = 10, .Resolutions = 4, .Order = OPJ_RPCL, .Precinct = 16, .CodeBlock = 8},
    {.Name = "ProgressionChanges", .Comps = 3, .Layers = 20, .Changes = {{.LayerEnd = 10, .ResEnd = 3, .CompEnd = 3, .Order = OPJ_CPRL}, {.LayerEnd = 20, .ResEnd = 3, .CompEnd = 3}}},
    // Changes that leave packets out: the decoder reads only those inside them.
    {.Name = "ProgressionChangeOverTheFirstLayers", .W = 64, .H = 48, .Comps = 3, .Layers = 100, .Resolutions = 4,
     .Changes = {{.LayerEnd = 10, .ResEnd = 4, .CompEnd = 3}}, .Partial = true, .RateFrom = 400, .RateStep = 2},
    {.Name = "ProgressionChangeOverTheLowResolutions", .W = 64, .H = 64, .Comps = 3, .Layers = 60, .Resolutions = 5,
     .Changes = {{.LayerEnd = 60, .ResEnd = 2, .CompEnd = 3, .Order = OPJ_RLCP}}, .Partial = true},
    // Two records where the later reaches more layers, of falling compression ratios: the encoder writes far
    // fewer bytes than the declared packets, the decoder reads what is there.
    {.Name = "LaterProgressionChangeReachingFurther", .W = 64, .H = 48, .Comps = 3, .Layers = 30, .Resolutions = 4,
     .Changes = {{.LayerEnd = 3, .ResEnd = 4, .CompEnd = 3}, {.LayerEnd = 30, .ResEnd = 4, .CompEnd = 3, .Order = OPJ_RLCP}},
     .Partial = true, .RateFrom = 400, .RateStep = 10},
    {.Name = "ProgressionChangeInTheMainHeader", .W = 64, .H = 48, .Comps = 3, .Layers = 100, .Resolutions = 4,
     .Changes = {{.LayerEnd = 10, .ResEnd = 4, .CompEnd = 3}}, .ChangesInMainHeader = true, .Partial = true, .RateFrom = 400, .RateStep = 2},
    {.Name = "RegionOfInterest", .Comps = 3, .Layers = 20, .TileW = 16, .TileH = 16, .RoiShift = 7},
    {.Name = "SixteenBitComponents", .Comps = 3, .Prec = 16, .Layers = 60, .TileW = 8, .TileH = 8},
    {.Name = "TinyCodeBlocks", .W = 32, .H = 32, .Layers = 80, .Resolutions = 4, .TileW = 16, .TileH = 16, .CodeBlock = 4},
    {.Name = "ManyResolutions", .W = 128, .H = 128, .Layers = 100, .Resolutions = 8},
    {.Name = "ManyLayersInSmallPrecincts", .W = 64, .H = 64, .Layers = 6, .Resolutions = 3, .Precinct = 8, .CodeBlock = 4},
    {.Name = "ManyLayersInSmallPrecinctsOfColourTiles", .W = 64, .H = 48, .Comps = 3, .Layers = 4, .Resolutions = 3, .TileW = 32, .TileH = 32, .X0 = 3, .Y0 = 1, .Precinct = 8, .CodeBlock = 4},
    {.Name = "Irreversible", .Comps = 3, .Layers = 40, .TileW = 8, .TileH = 8, .Irreversible = true},
    {.Name = "InAJp2File", .W = 48, .H = 48, .Comps = 3, .Layers = 60, .TileW = 8, .TileH = 8, .Jp2 = true},
};

class Jpeg2000Encodings : public ::testing::TestWithParam<TEncoding> {};

// Every complete stream reads, however many layers and tiles it has, and reads its samples exactly where
// it is lossless and not subsampled.
TEST_P(Jpeg2000Encodings, ReadBack) {
  const TEncoding& e = GetParam();
  std::string error;
  const std::vector<uint8_t> d = EncodeWithLibrary(e, &error);
  ASSERT_FALSE(d.empty()) << error;
  if (e.Changes.empty()) {
    ASSERT_GE(int64_t(d.size()), LayerPackets(e));  // every packet written (changes leave packets out)
  }
  TIEDecodedImage img;
  TIOParams p;
  TIEIOProgress prog;
  ASSERT_NO_THROW(TDuvarEzIO::DecodeImage(d.data(), d.size(), e.Jp2 ? ioJP2 : ioJ2K, img, p, prog));
  ASSERT_EQ(img.Width, e.W);
  ASSERT_EQ(img.Height, e.H);
  if (e.Irreversible || e.ChromaStep != 1 || e.ChromaStepY > 1 || e.Partial) return;
  int wrong = 0;
  for (int y = 0; y < e.H; ++y)
    for (int x = 0; x < e.W; ++x)
      for (int c = 0; c < e.Comps; ++c) {
        const uint8_t* row = img.Row(y);
        int got;
        if (e.Prec == 16) {
          uint16_t v;
          std::memcpy(&v, row + (2 * e.Comps) * x + 2 * c, 2);  // grey, or red, green, blue
          got = v;
        } else {
          got = e.Comps == 1 ? row[x] : row[3 * x + 2 - c];  // blue, green, red
        }
        wrong += got != Sample(c, x, y, e.Prec, e.Flat);
      }
  EXPECT_EQ(wrong, 0);
}
INSTANTIATE_TEST_SUITE_P(Library, Jpeg2000Encodings, ::testing::ValuesIn(kEncodings),
                         [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------------
// Streams declaring far more layers than their packets' bytes can hold: the decoder would walk every
// declared layer of every packet, tens of millions of steps for a small picture.

// The stream of E (one layer) with its coding style then declaring Layers, padded with a comment to about
// Pad bytes; with OwnStyle each tile-part header carries the declaration instead of the main header.
std::vector<uint8_t> DeclareLayers(const TEncoding& E, uint16_t Layers, size_t Pad, bool OwnStyle) {
  std::vector<uint8_t> d = EncodeWithLibrary(E);
  if (d.empty()) return d;
  size_t cod = 2 + 2 + BE16(d, 4);  // after the size marker
  while (cod + 4 < d.size() && BE16(d, cod) != 0xFF52) cod += 2 + BE16(d, cod + 2);
  std::vector<uint8_t> style(d.begin() + std::ptrdiff_t(cod), d.begin() + std::ptrdiff_t(cod + 2 + BE16(d, cod + 2)));
  PutBE16(style, 6, Layers);
  if (OwnStyle) {
    size_t p = cod;
    while (p + 4 < d.size() && BE16(d, p) != 0xFF90) p += 2 + BE16(d, p + 2);
    while (p + 12 <= d.size() && BE16(d, p) == 0xFF90) {
      PutBE32(d, p + 6, uint32_t(BE32(d, p + 6) + style.size()));
      d = Insert(d, p + 12, style);
      p += BE32(d, p + 6);
    }
  } else {
    std::copy(style.begin(), style.end(), d.begin() + std::ptrdiff_t(cod));
  }
  const size_t pad = Pad > d.size() + 6 ? std::min<size_t>(Pad - d.size() - 6, 65000) : 0;
  std::vector<uint8_t> comment(6 + pad, 'x');
  PutBE16(comment, 0, 0xFF64);
  PutBE16(comment, 2, uint32_t(4 + pad));
  PutBE16(comment, 4, 1);
  return Insert(d, cod, comment);
}

struct TDeclaration {
  const char* Name;
  TEncoding Stream;
  uint16_t Held;  // layers the padded stream's packets can hold
  const char* Expect;
};
void PrintTo(const TDeclaration& c, std::ostream* os) { *os << c.Name; }

const TDeclaration kDeclarations[] = {
    // 256 tiles of two resolutions: 512 packets per layer.
    {"ManyTiles", {.Name = "", .W = 64, .H = 64, .Resolutions = 2, .TileW = 4, .TileH = 4}, 100, "over 256 tiles"},
    // One tile of 128 x 128 in precincts of 8 x 8 and smaller: hundreds of packets per layer.
    {"SmallPrecincts", {.Name = "", .W = 128, .H = 128, .Resolutions = 3, .Precinct = 8, .CodeBlock = 4}, 50, "over 1 tile"},
};

class Jpeg2000Layers : public ::testing::TestWithParam<TDeclaration> {};

// 64000 layers in 65000 bytes, in the main header or in every tile's own, are refused at once.
TEST_P(Jpeg2000Layers, BeyondWhatThePacketsHoldAreRefused) {
  for (bool own : {false, true}) {
    const std::vector<uint8_t> d = DeclareLayers(GetParam().Stream, 64000, 65000, own);
    ASSERT_GT(d.size(), 64000u);
    ASSERT_LT(d.size(), 65536u);
    const std::string msg = DecodeError(d, ioJ2K);
    EXPECT_NE(msg.find("64000 quality layers"), std::string::npos) << "tile's own style " << own << ": " << msg;
    EXPECT_NE(msg.find(GetParam().Expect), std::string::npos) << msg;
  }
}

// In a JP2 file as well, where the decoder reads the code stream to its end whatever its box's length says.
TEST_P(Jpeg2000Layers, BeyondWhatThePacketsHoldAreRefusedInJp2Files) {
  const std::vector<uint8_t> cs = DeclareLayers(GetParam().Stream, 64000, 65000, true);
  std::vector<uint8_t> d = Encode(SmallPicture(), ioJP2);
  const size_t c = FindBox(d, "jp2c");
  d.resize(c);
  for (uint32_t len : {uint32_t(8 + cs.size()), uint32_t(8 + 200)}) {
    std::vector<uint8_t> f = Box("jp2c", cs);
    PutBE32(f, 0, len);
    f.insert(f.begin(), d.begin(), d.end());
    const std::string msg = DecodeError(f, ioJP2);
    EXPECT_NE(msg.find("64000 quality layers"), std::string::npos) << "box of " << len << " bytes: " << msg;
  }
}

// A declaration of more layers than the stream holds, within the allowance, is read: the stream holds one
// layer and decodes it.
TEST_P(Jpeg2000Layers, ThatThePacketsCanHoldAreRead) {
  const TIEDecodedImage want = Decode(EncodeWithLibrary(GetParam().Stream), ioJ2K);
  for (bool own : {false, true}) {
    const std::vector<uint8_t> d = DeclareLayers(GetParam().Stream, GetParam().Held, 60000, own);
    EXPECT_EQ(DecodeError(d, ioJ2K), "") << own;
    EXPECT_EQ(Decode(d, ioJ2K).Pixels, want.Pixels) << own;
  }
}
INSTANTIATE_TEST_SUITE_P(Streams, Jpeg2000Layers, ::testing::ValuesIn(kDeclarations),
                         [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------------
// Progression changes: the decoder reads only the packets inside them, and walks every layer, resolution
// and component of their ranges.

// A progression change record: resolutions [RS, RE), components [CS, CE), layers up to LE, in order P.
struct TChange {
  uint8_t RS, CS;
  uint16_t LE;
  uint8_t RE, CE, P;
};

std::vector<uint8_t> ChangeMarker(const std::vector<TChange>& Records) {
  std::vector<uint8_t> m(4);
  PutBE16(m, 0, 0xFF5F);
  PutBE16(m, 2, uint32_t(2 + 7 * Records.size()));
  for (const TChange& r : Records) {
    const uint8_t b[] = {r.RS, r.CS, uint8_t(r.LE >> 8), uint8_t(r.LE), r.RE, r.CE, r.P};
    m.insert(m.end(), b, b + 7);
  }
  return m;
}

// The one-layer stream of E (whose tile-part headers hold progression changes) with its coding style
// then declaring Layers, the changes of every tile-part header replaced by TileRecords and, where
// MainRecords is not empty, the main header holding those.
std::vector<uint8_t> DeclareChanges(const TEncoding& E, uint16_t Layers, const std::vector<TChange>& TileRecords,
                                    const std::vector<TChange>& MainRecords = {}) {
  std::vector<uint8_t> d = EncodeWithLibrary(E);
  if (d.empty()) return d;
  PutBE16(d, MainHeaderMarker(d, 0xFF52) + 6, Layers);
  const std::vector<uint8_t> tileMarker = ChangeMarker(TileRecords);
  for (size_t p = MainHeaderMarker(d, 0xFF90); p + 12 <= d.size() && BE16(d, p) == 0xFF90; p += BE32(d, p + 6)) {
    if (BE16(d, p + 12) != 0xFF5F) continue;
    const size_t len = 2 + BE16(d, p + 14);
    d.erase(d.begin() + std::ptrdiff_t(p + 12), d.begin() + std::ptrdiff_t(p + 12 + len));
    d.insert(d.begin() + std::ptrdiff_t(p + 12), tileMarker.begin(), tileMarker.end());
    PutBE32(d, p + 6, uint32_t(BE32(d, p + 6) - len + tileMarker.size()));
  }
  if (!MainRecords.empty()) d = Insert(d, MainHeaderMarker(d, 0xFF90), ChangeMarker(MainRecords));
  return d;
}

// Three components of three resolutions; every tile-part header holds a progression change.
TEncoding ChangedStream(int Resolutions = 3, int Precinct = 0, int Side = 32) {
  return {.Name = "", .W = Side, .H = Side, .Comps = 3, .Resolutions = Resolutions, .Precinct = Precinct,
          .Changes = {{.LayerEnd = 1, .ResEnd = Resolutions, .CompEnd = 3}}, .CodeBlock = Precinct ? 8 : 64};
}
// The same of 128 x 128 in precincts of 8 x 8: 64000 layers of its largest resolution are a walk of 16 million
// packets.
TEncoding ChangedStreamOfSmallPrecincts() { return ChangedStream(3, 8, 128); }

// Declared layers beyond every change need no bytes: the stream reads as its one layer.
TEST(Jpeg2000ProgressionChanges, LayersOutsideThemNeedNoBytes) {
  const TIEDecodedImage want = Decode(EncodeWithLibrary(ChangedStream()), ioJ2K);
  const std::vector<uint8_t> d = DeclareChanges(ChangedStream(), 64000, {{0, 0, 1, 3, 3, 0}});
  ASSERT_LT(d.size(), 64000u);
  EXPECT_EQ(DecodeError(d, ioJ2K), "");
  EXPECT_EQ(Decode(d, ioJ2K).Pixels, want.Pixels);
}

struct THostileChanges {
  const char* Name;
  TEncoding Stream;
  std::vector<TChange> Tile, Main;
  const char* Expect;
};
void PrintTo(const THostileChanges& c, std::ostream* os) { *os << c.Name; }

// A layer-0 change over every packet followed by 30 changes over resolutions no component has.
std::vector<TChange> OverAbsentResolutions(uint8_t From, uint16_t Layers, uint8_t Order) {
  std::vector<TChange> r = {{0, 0, 1, From, 3, Order}};
  r.insert(r.end(), 30, TChange{From, 0, Layers, 255, 3, Order});
  return r;
}

const THostileChanges kHostileChanges[] = {
    {"OverEveryLayer", ChangedStreamOfSmallPrecincts(), {{0, 0, 64000, 3, 3, 0}}, {}, "64000 quality layers"},
    {"OverEveryLayerOfOneResolution", ChangedStreamOfSmallPrecincts(), {{0, 0, 1, 3, 3, 0}, {2, 2, 64000, 3, 3, 1}}, {}, "64000 quality layers"},
    // The decoder keeps the main header's changes and adds those of the tile-part headers.
    {"InTheMainHeaderOverEveryLayer", ChangedStreamOfSmallPrecincts(), {{0, 0, 1, 3, 3, 0}}, {{0, 0, 64000, 3, 3, 0}}, "64000 quality layers"},
    {"OverAbsentResolutionsOfEveryLayer", ChangedStream(), OverAbsentResolutions(3, 64000, 0), {}, "decoding steps"},
    {"InTheMainHeaderOverAbsentResolutions", ChangedStream(), {{0, 0, 1, 3, 3, 0}}, OverAbsentResolutions(3, 64000, 1), "decoding steps"},
    // Position orders walk every precinct position of the tile, for each resolution of the range.
    {"OverAbsentResolutionsOfSmallPrecincts", {.Name = "", .W = 128, .H = 128, .Comps = 3, .Resolutions = 1, .Precinct = 4,
     .Changes = {{.LayerEnd = 1, .ResEnd = 1, .CompEnd = 3}}, .CodeBlock = 4, .RateFrom = 200}, OverAbsentResolutions(1, 1, 2), {}, "decoding steps"},
};

class Jpeg2000HostileChanges : public ::testing::TestWithParam<THostileChanges> {};

// Changes that make the decoder walk tens of millions of steps over a small picture are refused at once.
TEST_P(Jpeg2000HostileChanges, AreRefused) {
  const THostileChanges& c = GetParam();
  const std::vector<uint8_t> d = DeclareChanges(c.Stream, 64000, c.Tile, c.Main);
  ASSERT_FALSE(d.empty());
  const std::string msg = DecodeError(d, ioJ2K);
  EXPECT_EQ(msg.rfind("Damaged JPEG 2000 file: ", 0), 0u) << msg;
  EXPECT_NE(msg.find(c.Expect), std::string::npos) << msg;
}
INSTANTIATE_TEST_SUITE_P(Streams, Jpeg2000HostileChanges, ::testing::ValuesIn(kHostileChanges),
                         [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------------
// Marker segments the decoder does not know: it passes over them word by word to the next marker it knows,
// whatever their length says, and reads the rest of the main header.

struct TUnknownSegment {
  const char* Name;
  std::vector<uint8_t> Bytes;  // inserted after the size marker
  bool OverTheHeader = false;  // its length then spans the rest of the main header
};
void PrintTo(const TUnknownSegment& u, std::ostream* os) { *os << u.Name; }

const TUnknownSegment kUnknownSegments[] = {
    {"LengthUnderTwo", {0xFF, 0x01, 0x00, 0x01}},
    {"NoLength", {0xFF, 0x30}},
    {"EndOfStreamMarkerInTheMainHeader", {0xFF, 0xD9, 0xFF, 0x93}},
    {"LengthOverTheRestOfTheHeader", {0xFF, 0x01, 0x00, 0x00}, true},
};

class Jpeg2000UnknownSegments : public ::testing::TestWithParam<TUnknownSegment> {};

// Streams declaring far too long a walk in their main header's coding style or progression change are
// refused with an unknown segment between any two segments of the main header as well.
TEST_P(Jpeg2000UnknownSegments, HideNoDeclaration) {
  const TUnknownSegment& u = GetParam();
  const std::vector<uint8_t> streams[] = {
      DeclareLayers(kDeclarations[0].Stream, 64000, 65000, false),
      DeclareChanges(ChangedStreamOfSmallPrecincts(), 64000, {{0, 0, 1, 3, 3, 0}}, {{0, 0, 64000, 3, 3, 0}})};
  for (const std::vector<uint8_t>& s : streams) {
    ASSERT_FALSE(s.empty());
    const size_t tilePart = MainHeaderMarker(s, 0xFF90);
    for (size_t at = 4 + BE16(s, 4); at < tilePart; at += 2 + BE16(s, at + 2)) {
      std::vector<uint8_t> segment = u.Bytes;
      if (u.OverTheHeader) PutBE16(segment, 2, uint32_t(tilePart - at + 2));
      const std::string msg = DecodeError(Insert(s, at, segment), ioJ2K);
      EXPECT_NE(msg.find("64000 quality layers"), std::string::npos) << "at " << at << ": " << msg;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Streams, Jpeg2000UnknownSegments, ::testing::ValuesIn(kUnknownSegments),
                         [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------------
// A coding style applies to every component, whatever component styles came before it in the same header.

// The stream of DeclareLayers with a component style of one precinct per resolution for component 0 before
// each declaring coding style.
std::vector<uint8_t> ComponentStyleBeforeStyle(bool OwnStyle) {
  std::vector<uint8_t> d = DeclareLayers(kDeclarations[1].Stream, 64000, 60000, OwnStyle);
  if (d.empty()) return d;
  const size_t cod = MainHeaderMarker(d, 0xFF52);
  std::vector<uint8_t> coc = {0xFF, 0x53, 0x00, 0x09, 0x00, 0x00};
  coc.insert(coc.end(), d.begin() + std::ptrdiff_t(cod + 9), d.begin() + std::ptrdiff_t(cod + 14));
  if (!OwnStyle) return Insert(d, cod, coc);
  for (size_t p = MainHeaderMarker(d, 0xFF90); p + 12 <= d.size() && BE16(d, p) == 0xFF90; p += BE32(d, p + 6)) {
    d = Insert(d, p + 12, coc);
    PutBE32(d, p + 6, uint32_t(BE32(d, p + 6) + coc.size()));
  }
  return d;
}

TEST(Jpeg2000ComponentStyles, BeforeACodingStyleHideNoDeclaration) {
  for (bool own : {false, true}) {
    const std::vector<uint8_t> d = ComponentStyleBeforeStyle(own);
    ASSERT_FALSE(d.empty());
    const std::string msg = DecodeError(d, ioJ2K);
    EXPECT_NE(msg.find("64000 quality layers"), std::string::npos) << "tile's own style " << own << ": " << msg;
  }
}

// A tile-part saying it is its tile's last has the decoder decode the tile with the styles read so far:
// those of a later tile-part of the tile come too late to shorten the walk.
TEST(Jpeg2000TileParts, StylesAfterTheLastHideNoDeclaration) {
  const std::vector<uint8_t> declared = DeclareLayers(kDeclarations[1].Stream, 64000, 0, true);
  ASSERT_FALSE(declared.empty());
  const size_t cod = MainHeaderMarker(declared, 0xFF52), sot = MainHeaderMarker(declared, 0xFF90);
  ASSERT_EQ(BE32(declared, sot + 6) + sot + 2, declared.size());  // one tile-part, then the end marker
  const std::vector<uint8_t> oneLayer(declared.begin() + std::ptrdiff_t(cod),
                                      declared.begin() + std::ptrdiff_t(cod + 2 + BE16(declared, cod + 2)));
  for (const std::vector<uint8_t>& later : {oneLayer, ChangeMarker({{0, 0, 1, 3, 1, 0}})}) {
    std::vector<uint8_t> part = {0xFF, 0x90, 0x00, 0x0A, 0, 0, 0, 0, 0, 0, 1, 0};
    part.insert(part.end(), later.begin(), later.end());
    part.insert(part.end(), {0xFF, 0x93});
    PutBE32(part, 6, uint32_t(part.size()));
    std::vector<uint8_t> d = Insert(declared, declared.size() - 2, part);
    d[sot + 11] = 1;  // the first tile-part is the last
    const std::string msg = DecodeError(d, ioJ2K);
    EXPECT_NE(msg.find("64000 quality layers"), std::string::npos) << "later " << BE16(later, 0) << ": " << msg;
  }
}

// ---------------------------------------------------------------------------------------------------
// The decoder sets up every tile and each of its components as it reads the main header, before any data:
// the stream pays for that set-up with a tile-part per tile and a byte or more per tile-component.

// A code stream of W x H pixels in tiles of 1 x 1 with Comps 8-bit components (those after the first
// subsampled by Step), of Layers quality layers and no decomposition levels, then for every tile a tile-part
// of Psot bytes (0: a byte for each layer of each component with a sample in the tile): its header, the data
// marker and zeros (each an empty packet).
std::vector<uint8_t> BareTiles(uint32_t W, uint32_t H, uint32_t Comps, uint32_t Psot, uint32_t Step = 1,
                               uint16_t Layers = 1) {
  std::vector<uint8_t> d = {0xFF, 0x4F, 0xFF, 0x51};
  const size_t siz = d.size();
  d.resize(siz + 38 + 3 * Comps);
  PutBE16(d, siz, 38 + 3 * Comps);
  PutBE32(d, siz + 4, W);
  PutBE32(d, siz + 8, H);
  PutBE32(d, siz + 20, 1);
  PutBE32(d, siz + 24, 1);
  PutBE16(d, siz + 36, Comps);
  for (uint32_t c = 0; c < Comps; ++c) {
    d[siz + 38 + 3 * c] = 7;
    d[siz + 39 + 3 * c] = d[siz + 40 + 3 * c] = uint8_t(c ? Step : 1);
  }
  // COD: LRCP, 1 layer, no transform of the components, no levels, code-blocks of 64 x 64; QCD: no
  // quantization, one band.
  const uint8_t styles[] = {0xFF, 0x52, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 4, 4, 0, 0, 0xFF, 0x5C, 0x00, 0x04, 0x20, 0x40};
  d.insert(d.end(), styles, styles + sizeof styles);
  PutBE16(d, siz + 38 + 3 * Comps + 6, Layers);
  for (uint32_t t = 0; t < W * H; ++t) {
    const bool sampled = t % W % Step == 0 && t / W % Step == 0;
    const uint32_t size = Psot ? Psot : 14 + (sampled ? Comps : 1) * Layers;
    std::vector<uint8_t> part(size, 0);
    PutBE16(part, 0, 0xFF90);
    PutBE16(part, 2, 10);
    PutBE16(part, 4, t);
    PutBE32(part, 6, size);
    part[11] = 1;
    PutBE16(part, 12, 0xFF93);
    d.insert(d.end(), part.begin(), part.end());
  }
  d.insert(d.end(), {0xFF, 0xD9});
  return d;
}

struct TTileSetUp {
  const char* Name;
  uint32_t W, H, Comps, Psot;
  const char* Expect;
  uint32_t Step = 1;
};
void PrintTo(const TTileSetUp& c, std::ostream* os) { *os << c.Name; }

const TTileSetUp kTileSetUps[] = {
    // 65535 tiles of 917 KB: the decoder's set-up alone would take from 650 MB (one component) to gigabytes.
    {"OneComponent", 255, 257, 1, 14, "too short for its 65535 tiles of 1 component"},
    {"SixteenComponents", 255, 257, 16, 14, "too short for its 65535 tiles of 16 components"},
    {"SixteenComponentsWithAByteOfEach", 255, 257, 16, 15, "too short for its 65535 tiles of 16 components"},
    {"FewerTiles", 64, 64, 16, 20, "too short for its 4096 tiles of 16 components"},
    // Components subsampled by 2 have samples in a quarter of the tiles: a byte for each tile is not enough.
    {"SubsampledComponentsWithAByteOfEachTile", 255, 257, 16, 15, "too short for its 65535 tiles of 16 components", 2},
    // A count the reader refuses is refused before the decoder sets up the tiles.
    {"SeventeenComponents", 255, 257, 17, 14, "Unsupported JPEG 2000 file: 17 components"},
    {"ManyComponents", 255, 257, 16384, 14, "Unsupported JPEG 2000 file: 16384 components"},
    {"ManyComponentsInOneTile", 1, 1, 16384, 14, "Unsupported JPEG 2000 file: 16384 components"},
};

class Jpeg2000TileSetUp : public ::testing::TestWithParam<TTileSetUp> {};

// Refused from the size marker: the decoder, which would make an allocation or more per tile, is never
// reached (counted where the build counts C allocations).
TEST_P(Jpeg2000TileSetUp, IsRefusedBeforeTheDecoderSpendsIt) {
  const TTileSetUp& c = GetParam();
  const std::vector<uint8_t> d = BareTiles(c.W, c.H, c.Comps, c.Psot, c.Step);
  std::string msg;
  int64_t allocations = 0;
  {
    TCAllocFailScope count(INT64_MAX);
    msg = DecodeError(d, ioJ2K);
    allocations = count.Count();
  }
  EXPECT_NE(msg.find(c.Expect), std::string::npos) << msg;
  if (TCAllocFailScope::CountsHeap()) {
    EXPECT_LT(allocations, 100) << msg;
  }
}
INSTANTIATE_TEST_SUITE_P(Streams, Jpeg2000TileSetUp, ::testing::ValuesIn(kTileSetUps),
                         [](const auto& i) { return std::string(i.param.Name); });

// A byte of packet for every tile-component, as the least a real encoder writes, pays for the set-up:
// the stream is read, at the most components the reader takes.
TEST(Jpeg2000TileSetUp, AByteForEveryTileComponentIsRead) {
  for (uint32_t comps : {1u, 3u, 16u}) {
    const std::vector<uint8_t> d = BareTiles(24, 16, comps, 14 + comps);
    TIEDecodedImage img;
    TIOParams p;
    TIEIOProgress prog;
    ASSERT_NO_THROW(TDuvarEzIO::DecodeImage(d.data(), d.size(), ioJ2K, img, p, prog)) << comps;
    EXPECT_EQ(img.Width, 24);
    EXPECT_EQ(img.Height, 16);
    EXPECT_EQ(p.SamplesPerPixel, int32_t(comps));
  }
}

// A subsampled component has no samples, and so no packets, in the tiles between its samples: a byte for
// each tile-component that has, as a real encoder writes, is read.
TEST(Jpeg2000TileSetUp, AByteForEveryTileComponentWithSamplesIsRead) {
  for (uint32_t comps : {3u, 16u})
    for (uint32_t step : {2u, 4u}) {
      const std::vector<uint8_t> d = BareTiles(24, 16, comps, 0, step);
      TIEDecodedImage img;
      TIOParams p;
      TIEIOProgress prog;
      ASSERT_NO_THROW(TDuvarEzIO::DecodeImage(d.data(), d.size(), ioJ2K, img, p, prog)) << comps << " step " << step;
      EXPECT_EQ(img.Width, 24);
      EXPECT_EQ(img.Height, 16);
      EXPECT_EQ(p.SamplesPerPixel, int32_t(comps));
    }
}

// Each layer of each tile's packet written, as a real encoder writes empty layers, in 4096 tiles of one
// sample: more packets than samples, paid for by the stream's bytes. The same declaration with one byte a
// tile is refused.
TEST(Jpeg2000TileSetUp, AByteForEveryPacketOfManyLayersInTinyTilesIsRead) {
  const std::vector<uint8_t> d = BareTiles(64, 64, 1, 0, 1, 200);
  TIEDecodedImage img;
  TIOParams p;
  TIEIOProgress prog;
  ASSERT_NO_THROW(TDuvarEzIO::DecodeImage(d.data(), d.size(), ioJ2K, img, p, prog));
  EXPECT_EQ(img.Width, 64);
  EXPECT_EQ(img.Height, 64);
  const std::string msg = DecodeError(BareTiles(64, 64, 1, 15, 1, 200), ioJ2K);
  EXPECT_NE(msg.find("200 quality layers"), std::string::npos) << msg;
}

// The tile-components holding samples, tile by tile: a component's extent in a tile runs from the ceiling of
// the tile's start over its step to that of its end, on each axis.
uint64_t HeldTileComponents(uint64_t xs, uint64_t ys, uint64_t xo, uint64_t yo, uint64_t xts, uint64_t yts, uint64_t xto,
                            uint64_t yto, const std::vector<std::pair<uint32_t, uint32_t>>& Steps) {
  auto ceilDiv = [](uint64_t v, uint64_t by) { return (v + by - 1) / by; };
  uint64_t held = 0;
  for (uint64_t x = xto; x < xs; x += xts)
    for (uint64_t y = yto; y < ys; y += yts) {
      const uint64_t x0 = std::max(x, xo), x1 = std::min(x + xts, xs), y0 = std::max(y, yo), y1 = std::min(y + yts, ys);
      for (const auto& [dx, dy] : Steps)
        held += ceilDiv(x1, dx) > ceilDiv(x0, dx) && ceilDiv(y1, dy) > ceilDiv(y0, dy);
    }
  return held;
}

// The stream's bytes pay for each tile's tile-part and a byte of each tile-component holding samples: a
// stream of that many bytes passes the bound and one byte fewer is refused, over random grids with tile
// offsets on either side of the picture's, tiles of one sample, steps up to 255 and offsets near 2^32.
TEST(Jpeg2000TileSetUp, TheBoundCountsTheTileComponentsHoldingSamples) {
  std::mt19937 rng(2011);
  auto pick = [&](uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng); };
  const uint32_t kSteps[] = {1, 2, 3, 4, 5, 7, 8, 16, 100, 128, 254, 255};
  int checked = 0;
  for (int round = 0; round < 1500; ++round) {
    // One axis: the picture's offset and end, the tiles' size and offset.
    auto axis = [&](uint64_t& s, uint64_t& o, uint64_t& ts, uint64_t& to) {
      const uint64_t base = pick(0, 2) == 0 ? 0 : pick(0, 2) == 0 ? pick(0, 1000) : UINT32_MAX - pick(301, 3000);
      const uint64_t extent = pick(0, 3) == 0 ? pick(1, 8) : pick(1, 1200);
      ts = pick(0, 3) == 0 ? pick(1, 3) : pick(std::max<uint64_t>(1, extent / 12), extent + 300);
      to = base + (pick(0, 2) == 0 ? 0 : pick(0, std::min<uint64_t>(ts - 1, 300)));
      o = base + (pick(0, 3) == 0 ? 0 : pick(0, std::min<uint64_t>(ts - 1, 300)));
      s = std::min<uint64_t>(std::max(o, to) + extent, UINT32_MAX);
    };
    uint64_t xs, xo, xts, xto, ys, yo, yts, yto;
    axis(xs, xo, xts, xto);
    axis(ys, yo, yts, yto);
    const uint64_t tiles = (xs - xto + xts - 1) / xts * ((ys - yto + yts - 1) / yts);
    if (tiles == 0 || tiles > 300) continue;
    std::vector<std::pair<uint32_t, uint32_t>> steps(pick(0, 3) == 0 ? pick(1, 16) : pick(1, 4));
    for (auto& st : steps) st = {kSteps[pick(0, std::size(kSteps) - 1)], kSteps[pick(0, std::size(kSteps) - 1)]};
    const size_t bound = size_t(tiles * 14 + HeldTileComponents(xs, ys, xo, yo, xts, yts, xto, yto, steps));
    // A size marker and zeros: past the bound the stream fails for want of a coding style.
    std::vector<uint8_t> d = {0xFF, 0x4F, 0xFF, 0x51};
    d.resize(4 + 38 + 3 * steps.size());
    if (bound <= d.size()) continue;
    PutBE16(d, 4, uint32_t(38 + 3 * steps.size()));
    const uint64_t grid[] = {xs, ys, xo, yo, xts, yts, xto, yto};
    for (size_t i = 0; i < 8; ++i) PutBE32(d, 8 + 4 * i, uint32_t(grid[i]));
    PutBE16(d, 40, uint32_t(steps.size()));
    for (size_t c = 0; c < steps.size(); ++c) {
      d[42 + 3 * c] = 7;
      d[43 + 3 * c] = uint8_t(steps[c].first);
      d[44 + 3 * c] = uint8_t(steps[c].second);
    }
    const std::string what = "grid " + std::to_string(xs) + " x " + std::to_string(ys) + " from " + std::to_string(xo) + "," +
                             std::to_string(yo) + ", tiles " + std::to_string(xts) + " x " + std::to_string(yts) + " from " +
                             std::to_string(xto) + "," + std::to_string(yto) + ", " + std::to_string(steps.size()) +
                             " components, " + std::to_string(bound) + " bytes";
    d.resize(bound - 1, 0);
    std::string msg = DecodeError(d, ioJ2K);
    ASSERT_NE(msg.find("too short for its " + std::to_string(tiles) + " tiles"), std::string::npos) << what << ": " << msg;
    d.resize(bound, 0);
    msg = DecodeError(d, ioJ2K);
    ASSERT_EQ(msg.find("too short"), std::string::npos) << what << ": " << msg;
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

// ---------------------------------------------------------------------------------------------------
// The decoder sets up each precinct of a tile and its code-blocks (about half a kilobyte for a precinct of
// one code-block) before it reads the tile's packets, however few the tile-parts hold: a packet of a byte or
// more for each precinct holding code-blocks pays for it.

// The answer of a load run in a child process that may take Seconds and, outside the sanitizers (whose
// reservations do not fit under an address-space limit), 256 MB more memory than it holds: "" when it
// loaded, its error, or the signal that ended it (SIGALRM: out of time).
std::string BoundedDecodeError(const std::vector<uint8_t>& d, TIOFileType t, unsigned Seconds) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "no process";
  if (pid == 0) {
    close(fds[0]);
    alarm(Seconds);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
    const rlimit rl{limit, limit};
    if (pages <= 0 || setrlimit(RLIMIT_AS, &rl) != 0) _exit(2);
#endif
    std::string msg;
    try {  // the child ends here whatever the load raises
      msg = DecodeError(d, t);
    } catch (const std::exception& e) {
      msg = std::string("raised ") + e.what();
    } catch (...) {
      msg = "raised";
    }
    for (size_t done = 0; done < msg.size();) {
      const ssize_t n = write(fds[1], msg.data() + done, msg.size() - done);
      if (n <= 0) _exit(3);
      done += size_t(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) said.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "the child failed with " + std::to_string(WEXITSTATUS(status));
  return said;
}

// A code stream of a W x H picture in tiles of TileW x TileH (0: one tile) of Comps 8-bit components, with
// no transform of the components, Exponents.size() - 1 decomposition levels, code-blocks of 4 x 4 and
// precincts of the exponents (per resolution from the lowest, the width's in the low nibble), one layer;
// then one tile-part for the first tile holding Data zeros (each an empty packet). With InTilePart the
// tile-part header holds that coding style, the main header one without precincts; Changes, where not empty,
// are a progression change in the main header.
std::vector<uint8_t> PrecinctStream(uint32_t W, uint32_t H, uint32_t Comps, const std::vector<uint8_t>& Exponents,
                                    size_t Data, bool InTilePart = false, const std::vector<TChange>& Changes = {},
                                    uint32_t TileW = 0, uint32_t TileH = 0) {
  std::vector<uint8_t> d = {0xFF, 0x4F, 0xFF, 0x51};
  d.resize(4 + 38 + 3 * Comps);
  PutBE16(d, 4, 38 + 3 * Comps);
  PutBE32(d, 8, W);
  PutBE32(d, 12, H);
  PutBE32(d, 24, TileW ? TileW : W);
  PutBE32(d, 28, TileH ? TileH : H);
  PutBE16(d, 40, Comps);
  for (uint32_t c = 0; c < Comps; ++c) d[42 + 3 * c] = 7, d[43 + 3 * c] = d[44 + 3 * c] = 1;
  const uint8_t levels = uint8_t(Exponents.size() - 1);
  auto style = [&](bool partitioned) {
    std::vector<uint8_t> s = {0xFF, 0x52, 0, 0, uint8_t(partitioned), 0, 0, 1, 0, levels, 0, 0, 0, 1};
    if (partitioned) s.insert(s.end(), Exponents.begin(), Exponents.end());
    PutBE16(s, 2, uint32_t(s.size() - 2));
    return s;
  };
  const std::vector<uint8_t> main = style(!InTilePart);
  d.insert(d.end(), main.begin(), main.end());
  std::vector<uint8_t> qcd = {0xFF, 0x5C, 0, 0, 0x20};
  qcd.insert(qcd.end(), 3 * levels + 1, 0x40);
  PutBE16(qcd, 2, uint32_t(qcd.size() - 2));
  d.insert(d.end(), qcd.begin(), qcd.end());
  if (!Changes.empty()) {
    const std::vector<uint8_t> poc = ChangeMarker(Changes);
    d.insert(d.end(), poc.begin(), poc.end());
  }
  std::vector<uint8_t> part = {0xFF, 0x90, 0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0, 1};
  if (InTilePart) {
    const std::vector<uint8_t> own = style(true);
    part.insert(part.end(), own.begin(), own.end());
  }
  part.insert(part.end(), {0xFF, 0x93});
  part.resize(part.size() + Data, 0);
  PutBE32(part, 6, uint32_t(part.size()));
  d.insert(d.end(), part.begin(), part.end());
  d.insert(d.end(), {0xFF, 0xD9});
  return d;
}

struct TPrecinctSetUp {
  const char* Name;
  std::vector<uint8_t> Stream;
  const char* Expect;
};
void PrintTo(const TPrecinctSetUp& c, std::ostream* os) { *os << c.Name; }

const TPrecinctSetUp kPrecinctSetUps[] = {
    // A 90-byte stream whose set-up took 2.3 GB and 20 to 60 seconds.
    {"PrecinctsOfOneSample", PrecinctStream(2048, 2048, 1, {0x00}, 1), "too short for its 4194304 precincts"},
    {"PrecinctsOfOneSampleInTheTilePartHeader", PrecinctStream(2048, 2048, 1, {0x00}, 1, true),
     "too short for its 4194304 precincts"},
    // Above the lowest resolution a precinct of two samples holds one of each of three bands.
    {"TwoResolutionsOfSmallPrecincts", PrecinctStream(2048, 2048, 1, {0x00, 0x11}, 2), "too short for its 2097152 precincts"},
    {"SixteenComponents", PrecinctStream(512, 512, 16, {0x00}, 16), "too short for its 4194304 precincts"},
    // Precincts outside every progression change have no packets: a real encoder's stream has none to speak of.
    {"OutsideTheProgression", PrecinctStream(2048, 2048, 1, {0xFF, 0x11}, 1, false, {{0, 0, 1, 1, 1, 0}}),
     "leaves 1048576 precincts unread"},
};

class Jpeg2000PrecinctSetUp : public ::testing::TestWithParam<TPrecinctSetUp> {};

// Refused before the decoder spends it: within a second's work and 256 MB, where the decoder took seconds
// and gigabytes (given 20 seconds, whatever the machine's load).
TEST_P(Jpeg2000PrecinctSetUp, IsRefusedBeforeTheDecoderSpendsIt) {
  const TPrecinctSetUp& c = GetParam();
  ASSERT_LT(c.Stream.size(), 200u);
  const std::string msg = BoundedDecodeError(c.Stream, ioJ2K, 20);
  EXPECT_EQ(msg.rfind("Damaged JPEG 2000 file: ", 0), 0u) << msg;
  EXPECT_NE(msg.find(c.Expect), std::string::npos) << msg;
}
INSTANTIATE_TEST_SUITE_P(Streams, Jpeg2000PrecinctSetUp, ::testing::ValuesIn(kPrecinctSetUps),
                         [](const auto& i) { return std::string(i.param.Name); });

// The precincts that samples of a picture warrant without bytes to pay for them: those outside every
// progression change and those the walk reads beyond the stream's bytes (a byte each, as a real encoder
// writes each packet) together.
uint64_t UnpaidAllowance(uint64_t Samples) { return 131072 + Samples / 6; }

// The decoder takes the packets beyond a tile's data as empty, and a real encoder leaves out a progression
// change's packets: fewer bytes than precincts load (in the tile-part's coding style too, and in a
// progression of the resolutions that have them); beyond what the samples warrant they are refused.
TEST(Jpeg2000PrecinctSetUp, PrecinctsBeyondTheBytesCountWithTheUnreadOnes) {
  for (bool own : {false, true}) {
    for (size_t data : {size_t(1), size_t(4096)}) {
      const std::vector<uint8_t> d = PrecinctStream(64, 64, 1, {0x00}, data, own);
      EXPECT_EQ(DecodeError(d, ioJ2K), "") << own << " " << data;
      EXPECT_EQ(Decode(d, ioJ2K).Width, 64) << own << " " << data;
    }
    // 4194304 precincts of one sample: the stream one byte short of paying for all but the allowance.
    const size_t headers = PrecinctStream(2048, 2048, 1, {0x00}, 0, own).size();
    const size_t least = 14 + 4194304 - UnpaidAllowance(2048 * 2048);
    const std::string msg = DecodeError(PrecinctStream(2048, 2048, 1, {0x00}, least - 1 - headers, own), ioJ2K);
    EXPECT_NE(msg.find("too short for its 4194304 precincts"), std::string::npos) << own << ": " << msg;
    // A byte more passes the bound (the decoder, given 256 MB, may then run short).
    const std::string more = BoundedDecodeError(PrecinctStream(2048, 2048, 1, {0x00}, least - headers, own), ioJ2K, 60);
    EXPECT_EQ(more.find("too short"), std::string::npos) << own << ": " << more;
  }
  // The low resolution in a progression of its own, the higher in one precinct of the default size.
  const std::vector<uint8_t> d = PrecinctStream(64, 64, 1, {0x00, 0xFF}, 1100, false, {{0, 0, 1, 1, 1, 0}, {1, 0, 1, 2, 1, 0}});
  EXPECT_EQ(DecodeError(d, ioJ2K), "");
}

// The decoder holds one tile's precincts at a time and spends time on every tile's: those no packet reaches
// are bounded in each tile by what the picture's samples warrant, and over all tiles by twice that. The full
// resolution left out in precincts of 2 x 2 (one precinct per 4 samples; the encoder writes it in tiles)
// loads in tiles and is refused in one tile; a second component left out in precincts of one sample (one per
// 2 samples of the picture) is refused in tiles too.
TEST(Jpeg2000PrecinctSetUp, UnreadPrecinctsAreBoundedInATileAndOverAllTiles) {
  const std::vector<TChange> lowest = {{0, 0, 1, 1, 1, 0}};
  std::string msg = DecodeError(PrecinctStream(1280, 1536, 1, {0xFF, 0x11}, 1, false, lowest), ioJ2K);
  EXPECT_NE(msg.find("leaves 491520 precincts unread, more than"), std::string::npos) << msg;
  // Bytes for a tile-part header and a packet of each tile.
  msg = DecodeError(PrecinctStream(1280, 1536, 1, {0xFF, 0x11}, 30 * 15, false, lowest, 256, 256), ioJ2K);
  EXPECT_EQ(msg, "");
  // The first component's precincts paid for by the bytes; refused at the tile that takes the count over.
  const std::vector<TChange> first = {{0, 0, 1, 1, 1, 0}};
  msg = DecodeError(PrecinctStream(1024, 1024, 2, {0x00}, 1100000, false, first, 64, 64), ioJ2K);
  EXPECT_NE(msg.find("precincts unread, more than 2097152 samples warrant"), std::string::npos) << msg;
  // Precincts of 4 x 4 at the full resolution and 2 x 2 below left out in one tile of 4096 x 4096: within
  // what the samples warrant, beyond what the decoder may hold (115 bytes for 4 GB).
  msg = BoundedDecodeError(PrecinctStream(4096, 4096, 1, {0xFF, 0x11, 0x11, 0x22}, 1, false, lowest), ioJ2K, 60);
  EXPECT_NE(msg.find("precincts unread, more than the decoder may hold (1048576)"), std::string::npos) << msg;
}

// A one-component W x H picture in strips of tiles, the main header's progression over the lowest
// resolution only; each strip's tile-part holds a coding style of its own with the strip's levels, the full
// resolution in precincts of 2 x 2 and those below in one, and a byte of data.
std::vector<uint8_t> StripsOfTheirOwnLevels(uint32_t W, uint32_t H, const std::vector<uint8_t>& Levels) {
  const uint32_t strips = uint32_t(Levels.size()), most = *std::max_element(Levels.begin(), Levels.end());
  std::vector<uint8_t> d = PrecinctStream(W, H, 1, {0xFF, 0xFF}, 0, false, {{0, 0, 1, 1, 1, 0}}, W, (H + strips - 1) / strips);
  d.resize(MainHeaderMarker(d, 0xFF90));
  // The quantization for the most levels of any tile.
  const size_t q = MainHeaderMarker(d, 0xFF5C);
  std::vector<uint8_t> qcd = {0xFF, 0x5C, 0, 0, 0x20};
  qcd.insert(qcd.end(), 3 * most + 1, 0x40);
  PutBE16(qcd, 2, uint32_t(qcd.size() - 2));
  d.erase(d.begin() + ptrdiff_t(q), d.begin() + ptrdiff_t(q + 2 + BE16(d, q + 2)));
  d.insert(d.begin() + ptrdiff_t(q), qcd.begin(), qcd.end());
  for (uint32_t t = 0; t < strips; ++t) {
    std::vector<uint8_t> part = {0xFF, 0x90, 0x00, 0x0A, 0, uint8_t(t), 0, 0, 0, 0, 0, 1};
    std::vector<uint8_t> style = {0xFF, 0x52, 0, 0, 1, 0, 0, 1, 0, Levels[t], 0, 0, 0, 1};
    style.insert(style.end(), Levels[t], 0xFF);
    style.push_back(0x11);
    PutBE16(style, 2, uint32_t(style.size() - 2));
    part.insert(part.end(), style.begin(), style.end());
    part.insert(part.end(), {0xFF, 0x93, 0});
    PutBE32(part, 6, uint32_t(part.size()));
    d.insert(d.end(), part.begin(), part.end());
  }
  d.insert(d.end(), {0xFF, 0xD9});
  return d;
}

// The decoder keeps a component's precincts of each resolution from tile to tile, as many as the most any
// tile had there: tiles leaving out resolutions of different numbers of levels hold all of theirs at once.
// Two strips whose full resolutions in precincts of 2 x 2 are left out load with the same levels (one
// strip's held) and are refused with different ones (both held: 1.8 GB at 2048 x 2048 in 243 bytes).
TEST(Jpeg2000PrecinctSetUp, UnreadPrecinctsTheDecoderKeepsFromTileToTileAreBounded) {
  std::string msg = BoundedDecodeError(StripsOfTheirOwnLevels(2048, 2048, {1, 2}), ioJ2K, 20);
  EXPECT_NE(msg.find("leaves 1048576 precincts unread held at once, more than 4194304 samples"), std::string::npos) << msg;
  msg = DecodeError(StripsOfTheirOwnLevels(1280, 1536, {1, 2}), ioJ2K);
  EXPECT_NE(msg.find("leaves 491520 precincts unread held at once"), std::string::npos) << msg;
  EXPECT_EQ(DecodeError(StripsOfTheirOwnLevels(1280, 1536, {2, 2}), ioJ2K), "");
}

// The precincts holding code-blocks, tile by tile: those that samples of the resolution meet, above the
// lowest resolution only samples odd on an axis (the even ones on both are the resolution below's).
uint64_t HeldPrecincts(uint64_t xs, uint64_t ys, uint64_t xts, uint64_t yts, uint32_t dx, uint32_t dy,
                       const std::vector<uint8_t>& Exponents) {
  auto ceilShift = [](uint64_t v, uint32_t s) { return (v + (uint64_t(1) << s) - 1) >> s; };
  const uint32_t levels = uint32_t(Exponents.size() - 1);
  uint64_t held = 0;
  for (uint64_t tx = 0; tx < xs; tx += xts)
    for (uint64_t ty = 0; ty < ys; ty += yts) {
      const uint64_t x0 = (tx + dx - 1) / dx, x1 = (std::min(tx + xts, xs) + dx - 1) / dx;
      const uint64_t y0 = (ty + dy - 1) / dy, y1 = (std::min(ty + yts, ys) + dy - 1) / dy;
      for (uint32_t r = 0; r <= levels; ++r) {
        const uint32_t s = levels - r, ex = Exponents[r] & 15, ey = Exponents[r] >> 4;
        std::set<std::pair<uint64_t, uint64_t>> met;
        for (uint64_t u = ceilShift(x0, s); u < ceilShift(x1, s); ++u)
          for (uint64_t v = ceilShift(y0, s); v < ceilShift(y1, s); ++v)
            if (r == 0 || u % 2 || v % 2) met.insert({u >> ex, v >> ey});
        held += met.size();
      }
    }
  return held;
}

// The stream's bytes pay for each tile's tile-part and a byte of each precinct holding code-blocks beyond
// what the samples warrant: a stream of that many bytes passes the bound and one byte fewer is refused, over
// random pictures, tiles, levels, precincts and subsampling.
TEST(Jpeg2000PrecinctSetUp, TheBoundCountsThePrecinctsHoldingCodeBlocks) {
  std::mt19937 rng(2027);
  auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  int checked = 0;
  // Pictures in precincts small enough that the precincts the samples warrant without bytes are used up.
  for (int round = 0; round < 60; ++round) {
    const uint32_t w = pick(480, 640), h = pick(480, 640), tw = pick(4, 400), th = pick(4, 400), step = pick(1, 3);
    std::vector<uint8_t> exps(pick(1, 4));
    for (size_t r = 0; r < exps.size(); ++r) exps[r] = uint8_t(pick(r ? 1 : 0, 1) | pick(r ? 1 : 0, 1) << 4);
    const uint64_t tiles = uint64_t((w + tw - 1) / tw) * ((h + th - 1) / th);
    const uint64_t samples = uint64_t(w) * h + uint64_t((w + step - 1) / step) * ((h + step - 1) / step);
    const uint64_t held = HeldPrecincts(w, h, tw, th, 1, 1, exps) + HeldPrecincts(w, h, tw, th, step, step, exps);
    if (held <= UnpaidAllowance(samples)) continue;
    const uint64_t bound = tiles * 14 + held - UnpaidAllowance(samples);
    std::vector<uint8_t> d = PrecinctStream(w, h, 2, exps, 0, false, {}, tw, th);
    d[46] = d[47] = uint8_t(step);  // the second component subsampled
    d.resize(d.size() - 2);         // the end marker: the zeros run to the end
    if (bound <= d.size() + 1) continue;
    const std::string what = std::to_string(w) + " x " + std::to_string(h) + " in tiles of " + std::to_string(tw) + " x " +
                             std::to_string(th) + ", step " + std::to_string(step) + ", " + std::to_string(exps.size()) +
                             " resolutions, " + std::to_string(bound) + " bytes";
    PutBE32(d, d.size() - 8, 0);  // the tile-part runs to the end
    d.resize(size_t(bound) - 1, 0);
    std::string msg = DecodeError(d, ioJ2K);
    ASSERT_NE(msg.find("too short for its"), std::string::npos) << what << ": " << msg;
    d.resize(size_t(bound), 0);
    msg = DecodeError(d, ioJ2K);
    ASSERT_EQ(msg.find("too short"), std::string::npos) << what << ": " << msg;
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

// ---------------------------------------------------------------------------------------------------
// A palette box makes as many components as it has columns, each as large as the picture, from the code
// stream's one.

// A JP2 file of a grey code stream whose header maps its one component through a palette of 256 entries
// and Columns columns (column k of entry e holds e + 85 k).
std::vector<uint8_t> PaletteFile(const std::vector<uint8_t>& CodeStream, uint32_t Columns) {
  std::vector<uint8_t> ihdr(14, 0);
  PutBE32(ihdr, 0, BE32(CodeStream, 12));
  PutBE32(ihdr, 4, BE32(CodeStream, 8));
  PutBE16(ihdr, 8, 1);
  ihdr[10] = 7;
  ihdr[11] = 7;
  std::vector<uint8_t> colr = {1, 0, 0, 0, 0, 0, 16};
  std::vector<uint8_t> pclr = {1, 0, uint8_t(Columns)};
  pclr.insert(pclr.end(), Columns, 7);
  std::vector<uint8_t> cmap;
  for (uint32_t e = 0; e < 256; ++e)
    for (uint32_t k = 0; k < Columns; ++k) pclr.push_back(uint8_t(e + 85 * k));
  for (uint32_t k = 0; k < Columns; ++k) cmap.insert(cmap.end(), {0, 0, 1, uint8_t(k)});
  std::vector<uint8_t> header = Box("ihdr", ihdr);
  for (const auto& b : {Box("colr", colr), Box("pclr", pclr), Box("cmap", cmap)}) header.insert(header.end(), b.begin(), b.end());
  std::vector<uint8_t> d = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  for (const auto& b : {Box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}), Box("jp2h", header),
                        Box("jp2c", CodeStream)})
    d.insert(d.end(), b.begin(), b.end());
  return d;
}

// A palette of more columns than the reader takes is refused before the decoder makes them (a 2 KB file
// of a blank 2000 x 2000 picture and 255 columns took a minute and 4 GB).
TEST(Jpeg2000Palette, ColumnsTheReaderRefusesAreRefusedBeforeDecoding) {
  const std::vector<uint8_t> cs = Encode(MakeImage(ie8g, 64, 48, false), ioJ2K);
  for (uint32_t columns : {17u, 255u}) {
    const std::vector<uint8_t> d = PaletteFile(cs, columns);
    std::string msg;
    int64_t allocations = 0;
    {
      TCAllocFailScope count(INT64_MAX);
      msg = DecodeError(d, ioJP2);
      allocations = count.Count();
    }
    EXPECT_NE(msg.find("Unsupported JPEG 2000 file: " + std::to_string(columns) + " components"), std::string::npos)
        << columns << ": " << msg;
    if (TCAllocFailScope::CountsHeap()) {
      EXPECT_LT(allocations, 100) << columns;
    }
  }
}

// Palettes the reader takes still load, through their colours.
TEST(Jpeg2000Palette, ColumnsTheReaderTakesLoad) {
  const std::vector<uint8_t> cs = Encode(MakeImage(ie8g, 64, 48, false), ioJ2K);
  TIEDecodedImage grey = Decode(cs, ioJ2K);
  for (uint32_t columns : {3u, 16u}) {
    TIEDecodedImage img;
    TIOParams p;
    TIEIOProgress prog;
    const std::vector<uint8_t> d = PaletteFile(cs, columns);
    ASSERT_NO_THROW(TDuvarEzIO::DecodeImage(d.data(), d.size(), ioJP2, img, p, prog)) << columns;
    EXPECT_EQ(p.SamplesPerPixel, int32_t(columns));
    ASSERT_EQ(img.Width, 64);
    ASSERT_EQ(img.Height, 48);
    ASSERT_EQ(img.PixelFormat, ie24RGB);
    for (int32_t y = 0; y < 48; y += 7)
      for (int32_t x = 0; x < 64; x += 5) {
        const uint8_t e = grey.Row(y)[x];
        for (int k = 0; k < 3; ++k)  // stored blue first
          EXPECT_EQ(img.Row(y)[3 * x + 2 - k], uint8_t(e + 85 * k)) << columns << " " << x << "," << y;
      }
  }
}
