// GIF over giflib (first frame; transparency as alpha) and the median-cut quantiser its writer uses.
#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "imaging/io/iocodecs.h"

namespace {

// Decodes the first image of an in-memory GIF into an 8-bit paletted picture and encodes picture
// rows back to GIF, reducing colours when needed. giflib drives both directions through callbacks
// that reach a memory cursor or an output vector via UserData. Reading walks the records to an
// image descriptor, decodes the frame into a buffer, then places it on the logical screen. Writing
// settles palette and indices first, then emits screen, optional transparency block, image
// descriptor and rows in that order. A closer object releases the giflib handle on each exit, and
// errno must be cleared before giflib is entered.
struct TGifMem {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// Returns fewer bytes than asked at the end of the data, and 0 once it is used up. The copy is
// capped at size - pos, so pos never passes size and the subtraction cannot wrap.
int GifRead(GifFileType* g, GifByteType* buf, int n) {
  auto* m = static_cast<TGifMem*>(g->UserData);
  if (n <= 0) return 0;
  size_t k = std::min<size_t>(static_cast<size_t>(n), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return static_cast<int>(k);
}

// Once raised, refused is not lowered again, so the writer's last check still sees a refusal that
// giflib passed over.
struct TGifOut {
  std::vector<uint8_t>* out;
  bool refused = false;  // the output could not grow
};

// No C++ exception may pass through giflib's frames (nor out of the closer's destructor, which writes):
// a refusal is a short write, told apart by the flag.
int GifWrite(GifFileType* g, const GifByteType* buf, int n) {
  auto* o = static_cast<TGifOut*>(g->UserData);
  try {
    o->out->insert(o->out->end(), buf, buf + n);
  } catch (const std::bad_alloc&) {
    o->refused = true;
    return 0;
  }
  return n;
}

// Frees the handle when an exception unwinds. Setting g to null gives the handle up, which the
// writer does so that it can close the file itself and see the result.
struct TGifCloser {
  GifFileType* g = nullptr;
  bool encoder = false;
  ~TGifCloser() {
    int e = 0;
    if (g) {
      if (encoder) EGifCloseFile(g, &e);
      else DGifCloseFile(g, &e);
    }
  }
};

// giflib does not always say that its memory was refused (a refused colour map reads as a missing screen
// descriptor; some refusals it survives with another file written), but the allocator's ENOMEM stays:
// errno is cleared before giflib runs and a refusal seen in it is a shortage.
[[noreturn]] void GifFail(int code) {
  if (code == D_GIF_ERR_NOT_ENOUGH_MEM || errno == ENOMEM) throw EOutOfMemory("Not enough memory to read the GIF file");
  IEDamaged("GIF", GifErrorString(code) ? GifErrorString(code) : "unreadable data");
}

[[noreturn]] void GifWriteFail(int code, const TGifOut& o) {
  if (code == E_GIF_ERR_NOT_ENOUGH_MEM || o.refused || errno == ENOMEM) throw EOutOfMemory("Not enough memory to write the GIF file");
  throw EIEException(std::string("Cannot write the GIF file: ") + (GifErrorString(code) ? GifErrorString(code) : "unknown error"));
}

// A box of the colour cube in 5-bit units, both ends inclusive (0 to 31). Axis 0 is red, 1 green,
// 2 blue, and count is the number of pixels inside, not of distinct colours.
struct TBox {
  int lo[3], hi[3];
  int64_t count;
};

}  // namespace

// Keeps the exact colours if they fit, else runs a median cut over a 15-bit histogram. A negative
// Transparent means no transparent entry; otherwise that palette slot is reserved and no opaque
// pixel is mapped to it. Index comes out as W * H bytes, row by row without padding.
void IEQuantize(const TIEImageRows& Src, int MaxColors, int Transparent, std::vector<TRGB>& Palette, std::vector<uint8_t>& Index) {
  const int32_t W = Src.Width, H = Src.Height;
  // The upper limit of 256 keeps every index within a byte.
  MaxColors = std::clamp(MaxColors, 2, 256);
  Index.assign(static_cast<size_t>(W) * H, 0);
  Palette.clear();
  std::vector<uint8_t> bgr(static_cast<size_t>(W) * 3);
  // Alpha is cut at half: 127 becomes the transparent index, 128 is treated as solid. Both passes
  // must use this same test, or the last one would look up colours that were never collected.
  auto opaque = [&](const uint8_t* a, int32_t x) { return Transparent < 0 || !a || a[x] >= 128; };
  // The reserved slot counts against the limit: 256 colours with transparency leave 255 for the
  // picture.
  const int avail = Transparent >= 0 ? MaxColors - 1 : MaxColors;
  // Few colours: an exact palette.
  std::unordered_map<uint32_t, uint8_t> exact;
  bool fits = true;
  for (int32_t y = 0; y < H && fits; ++y) {
    IERowToBGR(Src, y, bgr.data());
    const uint8_t* a = Src.HasAlpha() ? Src.AlphaRow(y) : nullptr;
    for (int32_t x = 0; x < W; ++x) {
      if (!opaque(a, x)) continue;
      // Blue sits in the low byte, then green, then red. The palette unpacking and the final
      // lookup rely on this layout.
      uint32_t key = bgr[3 * x] | (bgr[3 * x + 1] << 8) | (bgr[3 * x + 2] << 16);
      if (exact.find(key) == exact.end()) {
        // Tested only for a colour not seen before, so a picture with exactly avail colours still
        // fits. The break leaves the row, and the cleared flag ends the outer loop.
        if (static_cast<int>(exact.size()) >= avail) { fits = false; break; }
        exact.emplace(key, 0);
      }
    }
  }
  std::vector<uint8_t> lut;  // 15-bit colour -> index
  if (fits) {
    int i = 0;
    for (auto& kv : exact) {
      // Numbering steps over the reserved slot: with Transparent 0, black goes in at 0 and the
      // first colour gets 1. The colours follow the map's iteration order, so the palette is not
      // sorted. If there are too few colours to reach the slot, the padding below creates it.
      if (i == Transparent) { Palette.push_back(TRGB{0, 0, 0}); ++i; }
      kv.second = static_cast<uint8_t>(i++);
      Palette.push_back(TRGB{uint8_t(kv.first), uint8_t(kv.first >> 8), uint8_t(kv.first >> 16)});
    }
    while (static_cast<int>(Palette.size()) <= Transparent) Palette.push_back(TRGB{0, 0, 0});
  } else {
    // One bin for each 5-bit triple, 32 * 32 * 32 in all. A channel value of 200 falls in step 25
    // (200 >> 3).
    std::vector<uint32_t> hist(32768, 0);
    for (int32_t y = 0; y < H; ++y) {
      IERowToBGR(Src, y, bgr.data());
      const uint8_t* a = Src.HasAlpha() ? Src.AlphaRow(y) : nullptr;
      for (int32_t x = 0; x < W; ++x)
        if (opaque(a, x)) ++hist[((bgr[3 * x + 2] >> 3) << 10) | ((bgr[3 * x + 1] >> 3) << 5) | (bgr[3 * x] >> 3)];
    }
    // Recounts a box and pulls its sides in to the occupied bins. An empty box keeps its bounds
    // and gets count 0, which is how the split below recognises it.
    auto shrink = [&](TBox& b) {
      int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
      int64_t n = 0;
      for (int r = b.lo[0]; r <= b.hi[0]; ++r)
        for (int g = b.lo[1]; g <= b.hi[1]; ++g)
          for (int c = b.lo[2]; c <= b.hi[2]; ++c) {
            uint32_t h = hist[(r << 10) | (g << 5) | c];
            if (!h) continue;
            n += h;
            lo[0] = std::min(lo[0], r); hi[0] = std::max(hi[0], r);
            lo[1] = std::min(lo[1], g); hi[1] = std::max(hi[1], g);
            lo[2] = std::min(lo[2], c); hi[2] = std::max(hi[2], c);
          }
      b.count = n;
      if (n) { std::copy(lo, lo + 3, b.lo); std::copy(hi, hi + 3, b.hi); }
    };
    std::vector<TBox> boxes{TBox{{0, 0, 0}, {31, 31, 31}, 0}};
    shrink(boxes[0]);
    while (static_cast<int>(boxes.size()) < avail) {
      // Picks the box with the longest side, the earliest one on a tie. A box shrunk to a single
      // bin has length 0 and is never chosen, so the loop can stop with fewer boxes than avail.
      int best = -1, bestLen = 0;
      for (size_t i = 0; i < boxes.size(); ++i)
        for (int a = 0; a < 3; ++a) {
          int len = boxes[i].hi[a] - boxes[i].lo[a];
          if (boxes[i].count > 1 && len > bestLen) { bestLen = len; best = static_cast<int>(i); }
        }
      if (best < 0) break;
      TBox b = boxes[best];
      int axis = 0;
      for (int a = 1; a < 3; ++a) if (b.hi[a] - b.lo[a] > b.hi[axis] - b.lo[axis]) axis = a;
      // Split at the median of the box's pixels along its longest side.
      std::vector<int64_t> plane(32, 0);
      for (int r = b.lo[0]; r <= b.hi[0]; ++r)
        for (int g = b.lo[1]; g <= b.hi[1]; ++g)
          for (int c = b.lo[2]; c <= b.hi[2]; ++c) plane[axis == 0 ? r : (axis == 1 ? g : c)] += hist[(r << 10) | (g << 5) | c];
      int64_t acc = 0;
      int cut = b.lo[axis];
      // Stops short of the last slice so that the upper half keeps at least one. With slices 3, 4
      // and 5 holding 10, 50 and 40 pixels, the sum reaches 60 of 100 at slice 4, so the halves
      // are 3 to 4 and 5 to 5.
      for (int v = b.lo[axis]; v < b.hi[axis]; ++v) {
        acc += plane[v];
        cut = v;
        if (acc * 2 >= b.count) break;
      }
      TBox l = b, h = b;
      l.hi[axis] = cut;
      h.lo[axis] = cut + 1;
      shrink(l);
      shrink(h);
      boxes[best] = l;
      if (h.count) boxes.push_back(h);
      if (!l.count) boxes.erase(boxes.begin() + best);
    }
    // Each box gives one colour, the mean of its bins weighted by their pixels. A bin stands for
    // its centre: step 25 counts as 204.
    for (const TBox& b : boxes) {
      double sr = 0, sg = 0, sb = 0, n = 0;
      for (int r = b.lo[0]; r <= b.hi[0]; ++r)
        for (int g = b.lo[1]; g <= b.hi[1]; ++g)
          for (int c = b.lo[2]; c <= b.hi[2]; ++c) {
            double k = hist[(r << 10) | (g << 5) | c];
            sr += k * (r * 8 + 4); sg += k * (g * 8 + 4); sb += k * (c * 8 + 4); n += k;
          }
      if (n == 0) continue;
      if (static_cast<int>(Palette.size()) == Transparent) Palette.push_back(TRGB{0, 0, 0});
      Palette.push_back(TRGB{uint8_t(sb / n), uint8_t(sg / n), uint8_t(sr / n)});
    }
    if (Palette.empty()) Palette.push_back(TRGB{0, 0, 0});
    while (static_cast<int>(Palette.size()) <= Transparent) Palette.push_back(TRGB{0, 0, 0});
    lut.assign(32768, 0);
    // Occupied bins go to the nearest entry of the whole palette by squared distance, which need
    // not be the one from their own box.
    for (int k = 0; k < 32768; ++k) {
      if (!hist[k]) continue;
      int r = ((k >> 10) & 31) * 8 + 4, g = ((k >> 5) & 31) * 8 + 4, b = (k & 31) * 8 + 4;
      int best = 0, bestD = 1 << 30;
      for (int i = 0; i < static_cast<int>(Palette.size()); ++i) {
        // The reserved entry is stored as black, so without this skip dark opaque colours could
        // turn transparent.
        if (i == Transparent) continue;
        int dr = r - Palette[i].r, dg = g - Palette[i].g, db = b - Palette[i].b;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestD) { bestD = d; best = i; }
      }
      lut[k] = static_cast<uint8_t>(best);
    }
  }
  // Rows are converted again because only one is held at a time. Opaque pixels are certain to find
  // their colour, since the earlier pass collected them under the same test.
  for (int32_t y = 0; y < H; ++y) {
    IERowToBGR(Src, y, bgr.data());
    const uint8_t* a = Src.HasAlpha() ? Src.AlphaRow(y) : nullptr;
    uint8_t* o = Index.data() + static_cast<size_t>(y) * W;
    for (int32_t x = 0; x < W; ++x) {
      if (!opaque(a, x)) { o[x] = static_cast<uint8_t>(Transparent); continue; }
      if (fits) o[x] = exact[bgr[3 * x] | (bgr[3 * x + 1] << 8) | (bgr[3 * x + 2] << 16)];
      else o[x] = lut[((bgr[3 * x + 2] >> 3) << 10) | ((bgr[3 * x + 1] >> 3) << 5) | (bgr[3 * x] >> 3)];
    }
  }
}

// Stops after the first image and returns how many input bytes giflib has taken, not the size of
// the buffer.
size_t IEReadGIF(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  TGifMem mem{Data, Size, 0};
  int err = 0;
  TGifCloser c;
  errno = 0;
  c.g = DGifOpen(&mem, GifRead, &err);
  if (!c.g) GifFail(err);
  GifFileType* g = c.g;
  int transparent = -1;
  GifRecordType rt;
  for (;;) {
    if (DGifGetRecordType(g, &rt) == GIF_ERROR) GifFail(g->Error);
    if (rt == TERMINATE_RECORD_TYPE) IEDamaged("GIF", "the file holds no image");
    if (rt == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) GifFail(g->Error);
      // The block starts with its length byte, so the flags are at 1 and the transparent index at
      // 4. The index is remembered here because this block comes before the image it describes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      int guard = 0;
      while (ext) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) GifFail(g->Error);
        // Bounds the sub-blocks of one extension to about a million.
        if (++guard > 1 << 20) IEDamaged("GIF", "an extension never ends");
      }
      continue;
    }
    if (rt == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(g) == GIF_ERROR) GifFail(g->Error);
  const GifImageDesc& d = g->Image;
  const int fw = d.Width, fh = d.Height, fx = d.Left, fy = d.Top;
  if (fw <= 0 || fh <= 0) IEDamaged("GIF", "the frame size is " + IntToStr(fw) + " x " + IntToStr(fh));
  // The frame is placed on the logical screen when the screen holds it.
  int sw = g->SWidth, sh = g->SHeight;
  // A frame that sticks out replaces the screen: 60 x 50 at left 50 on a 100 x 100 screen would
  // reach 110, so the picture becomes 60 x 50 with no offset.
  if (sw < fx + fw || sh < fy + fh) { sw = fw; sh = fh; }
  const int ox = sw == fw && sh == fh ? 0 : fx, oy = sw == fw && sh == fh ? 0 : fy;
  // Limits the frame by the file's length before its buffer is made: 100 bytes allow 475136
  // pixels. The product is taken in double so it cannot overflow.
  if (static_cast<double>(fw) * fh > static_cast<double>(Size) * 4096.0 + 65536.0)
    IEDamaged("GIF", "the picture size does not match the data");
  // The frame's own colour map takes precedence over the global one; with neither, a grey ramp is
  // used.
  const ColorMapObject* cm = d.ColorMap ? d.ColorMap : g->SColorMap;
  std::vector<TRGB> pal;
  if (cm && cm->Colors)
    for (int i = 0; i < cm->ColorCount && i < 256; ++i) pal.push_back(TRGB{cm->Colors[i].Blue, cm->Colors[i].Green, cm->Colors[i].Red});
  else
    for (int i = 0; i < 256; ++i) pal.push_back(TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
  // The screen is at least as large as the frame by now, so this also limits the frame buffer
  // below.
  if (IEAbovePixelLimit(sw, sh)) Img.Allocate(sw, sh, ie8p, "GIF");  // raises the size error
  const bool partial = sw != fw || sh != fh;
  if (g->SColorMap && g->SBackGroundColor < g->SColorMap->ColorCount) {
    const GifColorType& b = g->SColorMap->Colors[g->SBackGroundColor];
    Params.GIF_Background = TRGB{b.Blue, b.Green, b.Red};
  }
  Params.GIF_Interlaced = d.Interlace;
  Params.BitsPerSample = 8;
  Params.SamplesPerPixel = 1;
  Params.ColorMap = pal;
  std::vector<int> order;
  // Lists the target row of each line as it arrives. Ten interlaced rows come as 0, 8, 4, 2, 6, 1,
  // 3, 5, 7, 9.
  if (d.Interlace) {
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
      for (int y = start[p]; y < fh; y += step[p]) order.push_back(y);
  } else {
    for (int y = 0; y < fh; ++y) order.push_back(y);
  }
  // The frame is decoded first and the logical screen made only once its data is in: a file that declares
  // a huge screen but holds no data fails before anything large is allocated.
  std::vector<GifPixelType> frame(static_cast<size_t>(fw) * static_cast<size_t>(fh));
  for (size_t i = 0; i < order.size(); ++i) {
    // Each line is decoded straight into its final row, so the buffer is in top-down order even
    // for an interlaced file.
    if (DGifGetLine(g, frame.data() + static_cast<size_t>(order[i]) * static_cast<size_t>(fw), fw) == GIF_ERROR)
      GifFail(g->Error);
    if ((i & 63) == 0) Progress.Step(static_cast<int64_t>(i), fh);
  }
  Img.Allocate(sw, sh, ie8p, "GIF");
  Img.Palette = pal;
  // With a partial frame, alpha starts at 0 so that the screen around it stays transparent; the
  // loop below sets the frame's own pixels.
  if (transparent >= 0 || partial) Img.AllocateAlpha(partial ? 0 : 255);
  const uint8_t last = static_cast<uint8_t>(pal.size() - 1);
  for (int fy2 = 0; fy2 < fh; ++fy2) {
    const GifPixelType* line = frame.data() + static_cast<size_t>(fy2) * static_cast<size_t>(fw);
    const int y = fy2 + oy;
    uint8_t* row = Img.Row(y) + ox;
    uint8_t* a = Img.HasAlpha() ? Img.AlphaRow(y) + ox : nullptr;
    for (int x = 0; x < fw; ++x) {
      // Indices past the palette are held to its last entry: with 4 colours, 9 becomes 3.
      // Transparency is compared with the unclamped value, so clamping cannot make a pixel match
      // or miss it.
      row[x] = std::min(line[x], last);
      if (a) a[x] = line[x] == transparent ? 0 : 255;
    }
  }
  return mem.pos;
}

// Appends to Out; after an exception, Out may keep part of a file.
void IEWriteGIF(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  const int32_t W = Src.Width, H = Src.Height;
  if (W <= 0 || H <= 0) throw EIEException("Cannot write an empty picture");
  // GIF stores width and height in 16 bits.
  if (W > 65535 || H > 65535) throw EIEException("GIF pictures cannot exceed 65535 pixels per side");
  std::vector<TRGB> pal;
  std::vector<uint8_t> idx;
  int transparent = -1;
  const bool alpha = Src.HasAlpha();
  // Without alpha, these formats already hold usable indices. They leave idx empty, and the row
  // loop takes that as the sign to read from the source.
  if (!alpha && Src.PixelFormat == ie8p && !Src.Palette.empty() && Src.Palette.size() <= 256) {
    pal = Src.Palette;
  } else if (!alpha && Src.PixelFormat == ie1g) {
    pal = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  } else if (!alpha && Src.PixelFormat == ie8g) {
    for (int i = 0; i < 256; ++i) pal.push_back(TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
  } else {
    transparent = alpha ? 0 : -1;
    IEQuantize(Src, 256, transparent, pal, idx);
  }
  // A GIF colour table has a power of two entries: 5 colours take 3 bits and 8 entries, the spare
  // ones black.
  int bits = 1;
  while ((1 << bits) < static_cast<int>(pal.size())) ++bits;
  std::vector<GifColorType> colors(static_cast<size_t>(1) << bits, GifColorType{0, 0, 0});
  for (size_t i = 0; i < pal.size(); ++i) colors[i] = GifColorType{pal[i].r, pal[i].g, pal[i].b};
  int err = 0;
  TGifOut sink{&Out};  // outlives the closer, whose close still writes
  TGifCloser c;
  // Set before the handle exists, so that any later throw closes it with the encoder's function.
  c.encoder = true;
  errno = 0;
  c.g = EGifOpen(&sink, GifWrite, &err);
  if (!c.g) GifWriteFail(err, sink);
  GifFileType* g = c.g;
  ColorMapObject* cm = GifMakeMapObject(1 << bits, colors.data());
  if (!cm) throw EOutOfMemory("Not enough memory to write the GIF file");
  // The transparency block belongs to GIF89a. The version has to be chosen before the screen
  // descriptor, which writes the file header.
  EGifSetGifVersion(g, true);
  int rc = EGifPutScreenDesc(g, W, H, bits, 0, cm);
  // giflib keeps its own copy of the map. Freeing it before rc is checked avoids a leak when the
  // call failed.
  GifFreeMapObject(cm);
  if (rc == GIF_ERROR) GifWriteFail(g->Error, sink);
  // Has to precede the image descriptor, because a graphics control block applies to the image
  // that follows it.
  if (transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_ERROR)
      GifWriteFail(g->Error, sink);
  }
  if (EGifPutImageDesc(g, 0, 0, W, H, Params.GIF_Interlaced, nullptr) == GIF_ERROR)
    GifWriteFail(g->Error, sink);
  std::vector<GifPixelType> line(static_cast<size_t>(W));
  std::vector<int> order;
  // giflib writes lines in the order given and only flags the image as interlaced, so the rows
  // must be handed over in the four-pass order here.
  if (Params.GIF_Interlaced) {
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
      for (int y = start[p]; y < H; y += step[p]) order.push_back(y);
  } else {
    for (int y = 0; y < H; ++y) order.push_back(y);
  }
  for (size_t i = 0; i < order.size(); ++i) {
    const int y = order[i];
    if (!idx.empty()) {
      std::memcpy(line.data(), idx.data() + static_cast<size_t>(y) * W, static_cast<size_t>(W));
    } else if (Src.PixelFormat == ie1g) {
      const uint8_t* s = Src.Row(y);
      // The leftmost pixel is in the highest bit: x = 10 reads bit 5 of byte 1.
      for (int x = 0; x < W; ++x) line[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
    } else {
      std::memcpy(line.data(), Src.Row(y), static_cast<size_t>(W));
    }
    if (EGifPutLine(g, line.data(), W) == GIF_ERROR)
      GifWriteFail(g->Error, sink);
    if ((i & 63) == 0) Progress.Step(static_cast<int64_t>(i), H);
  }
  int e2 = 0;
  GifFileType* gg = c.g;
  // Detached first so the closer does not close it a second time. Closing still writes the end of
  // the file, and only this explicit call can report a failure there, as the destructor drops it.
  c.g = nullptr;
  if (EGifCloseFile(gg, &e2) == GIF_ERROR) GifWriteFail(e2, sink);
  // giflib goes on past some short writes (the screen's width and height), leaving bytes out of the file.
  if (errno == ENOMEM || sink.refused) throw EOutOfMemory("Not enough memory to write the GIF file");
}
