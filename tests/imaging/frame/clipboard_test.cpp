// Copy and paste of image buffers and of the processing component's working buffer through the
// clipboard: the raw dump (exact), the DIB, damaged blocks, selections, point pastes and undo entries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iedib.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iebwconv.h"
#include "imaging/proc/frame/ieclipboard.h"
#include "platform/system/Clipboard.h"
#include "imaging/view_probe_util.h"

namespace {

// Fills each byte of a row, padding included, from its byte index and row, so shifted or swapped
// rows show up. Values wrap at 256: byte 10 of row 1 is 290 + 53 + 7 = 350, stored as 94. The
// ASSERT inside leaves only this helper, so a failed allocation does not stop the calling test by
// itself.
void Pattern(TIEBitmap& b, int32_t w, int32_t h, TIEPixelFormat pf, bool alpha) {
  b.SetMinFileSize(INT64_MAX);
  ASSERT_TRUE(b.Allocate(w, h, pf));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int64_t i = 0; i < b.RowLen(); ++i) r[i] = static_cast<uint8_t>(i * 29 + y * 53 + 7);
  }
  // Indexed pixels mean nothing without a palette, so 256 entries are set, and no two are alike.
  if (pf == ie8p)
    for (int i = 0; i < 256; ++i) b.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
  if (alpha)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) b.SetAlpha(x, y, static_cast<uint8_t>(x * 40 + y * 9));
}

// Same format, size, row bytes of the pixels and alpha values.
bool Identical(TIEBitmap& a, TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  // Only bytes that hold pixels are compared, because row padding need not survive a copy. The
  // count rounds up: 7 pixels take 1 byte at 1 bit and 21 bytes at 24 bits. Comparing bytes also
  // lets ie32f values match where NaN would not equal itself.
  const size_t bytes = static_cast<size_t>((int64_t(a.Width()) * a.BitCount() + 7) / 8);
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), bytes) != 0) return false;
  // One buffer with an alpha channel and one without count as different, even if the channel is
  // fully opaque.
  if (a.HasAlphaChannel() != b.HasAlphaChannel()) return false;
  if (a.HasAlphaChannel())
    for (int32_t y = 0; y < a.Height(); ++y)
      for (int32_t x = 0; x < a.Width(); ++x)
        if (a.GetAlpha(x, y) != b.GetAlpha(x, y)) return false;
  return true;
}

// Emptying first means that just the listed formats are on offer afterwards; an empty list
// therefore leaves an empty clipboard.
void PutBlocks(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& blocks) {
  ASSERT_TRUE(OpenClipboard());
  EmptyClipboard();
  for (const auto& [f, d] : blocks) EXPECT_TRUE(SetClipboardData(f, d));
  CloseClipboard();
}

// The result of GetClipboardData is not checked, so a caller has to test the size or content of
// what comes back. The clipboard is closed again before returning, which lets the next open
// succeed.
std::vector<uint8_t> ClipBlock(uint32_t Format) {
  std::vector<uint8_t> d;
  EXPECT_TRUE(OpenClipboard());
  GetClipboardData(Format, d);
  CloseClipboard();
  return d;
}

std::vector<uint8_t> RawOf(TIEBitmap& b) {
  std::vector<uint8_t> raw(static_cast<size_t>(b.CalcRAWSize()));
  b.SaveRAWToBufferOrStream(raw.data(), nullptr, false, static_cast<int64_t>(raw.size()));
  return raw;
}

// The bytes are copied out because the block belongs to the unique_ptr and goes away when the
// function returns.
std::vector<uint8_t> DibOf(TIEBitmap& b) {
  std::unique_ptr<TIEDIBBlock> blk(b.CreateDIB());
  return std::vector<uint8_t>(blk->Lock(), blk->Lock() + blk->Size());
}

}  // namespace

TEST(ClipboardBuffer, RawRoundTripIsExact) {
  const struct {
    TIEPixelFormat pf;
    bool alpha;
  } cases[] = {{ie24RGB, true}, {ie24RGB, false}, {ie8g, false}, {ie8p, false}, {ie1g, false}, {ie48RGB, true},
               {ieCMYK, false}, {ie32f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.pf));
    TIEBitmap src;
    // An odd width makes 1-bit rows end inside a byte and 24-bit rows end at 21 bytes, off a
    // 4-byte boundary.
    Pattern(src, 7, 5, c.pf, c.alpha);
    ASSERT_TRUE(src.CopyToClipboard(true, 96, 96));
    TIEBitmap dst;
    Pattern(dst, 3, 3, ie24RGB, true);  // replaced whole, alpha included
    ASSERT_TRUE(dst.PasteFromClipboard());
    EXPECT_TRUE(Identical(src, dst));
  }
}

TEST(ClipboardBuffer, DibPathCarriesPixelsAndResolution) {
  TIEBitmap src;
  Pattern(src, 5, 3, ie24RGB, true);
  ASSERT_TRUE(src.CopyToClipboard(false, 200, 100));
  // The first argument of CopyToClipboard was false, so no raw block may be on offer, not even one
  // left by an earlier copy. Otherwise the paste below could take that instead of the DIB.
  EXPECT_FALSE(IsClipboardFormatAvailable(IERawClipboardFormat()));
  const std::vector<uint8_t> dib = ClipBlock(CF_DIB);
  // A DIB starts with a 40-byte BITMAPINFOHEADER; the fields read next lie inside it.
  ASSERT_GE(dib.size(), 40u);
  int32_t xPels, yPels;
  // Offsets 24 and 28 hold the resolution in pixels per metre: 200 / 0.0254 gives 7874 and 100 /
  // 0.0254 gives 3937.
  std::memcpy(&xPels, &dib[24], 4);
  std::memcpy(&yPels, &dib[28], 4);
  EXPECT_EQ(xPels, 7874);
  EXPECT_EQ(yPels, 3937);
  TIEBitmap dst;
  dst.SetParamsEnabled(true);
  ASSERT_TRUE(dst.PasteFromClipboard());
  ASSERT_EQ(dst.PixelFormat(), ie24RGB);
  // The source had alpha, so this shows that the DIB path drops it, unlike the raw path.
  EXPECT_FALSE(dst.HasAlphaChannel());
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(dst.GetPixels(x, y), src.GetPixels(x, y));
}

TEST(ClipboardBuffer, TinyBuffersAreNotCopied) {
  // These three bytes act as a marker: they are still there at the end only if the refused copies
  // never emptied the clipboard.
  PutBlocks({{IERawClipboardFormat(), {1, 2, 3}}});
  TIEBitmap one;
  one.Allocate(1, 1, ie24RGB);
  EXPECT_FALSE(one.CopyToClipboard(true, 96, 96));
  // A single row is enough for refusal, however wide it is.
  TIEBitmap thin;
  thin.Allocate(40, 1, ie24RGB);
  EXPECT_FALSE(thin.CopyToClipboard(true, 96, 96));
  EXPECT_EQ(ClipBlock(IERawClipboardFormat()), (std::vector<uint8_t>{1, 2, 3}));  // untouched
}

// Blocks that cannot be read are passed over; with nothing readable the buffer stays as it was.
TEST(ClipboardBuffer, DamagedBlocksAreRefused) {
  TIEBitmap good;
  Pattern(good, 4, 4, ie24RGB, false);
  std::vector<uint8_t> raw = RawOf(good);
  std::vector<uint8_t> truncatedRaw(raw.begin(), raw.begin() + static_cast<long>(raw.size() / 2));
  std::vector<uint8_t> garbage = {'T', 'I', 'E', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W', 0xFF, 0xFF, 0xFF, 0x7F};
  std::vector<uint8_t> dib = DibOf(good);
  std::vector<uint8_t> hugeDib = dib;
  const int32_t huge = 100000;
  // Offsets 4 and 8 are the header's width and height. At 24 bits, 100000 x 100000 pixels would
  // need about 30 GB, while the block still holds the data of a 4 x 4 picture.
  std::memcpy(&hugeDib[4], &huge, 4);
  std::memcpy(&hugeDib[8], &huge, 4);
  // 30 bytes end inside the 40-byte header, so not even the header can be read whole.
  const std::vector<uint8_t> shortDib(dib.begin(), dib.begin() + 30);
  const uint32_t rawF = IERawClipboardFormat();

  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> blocks;
    bool pasted;
  } cases[] = {
      {"truncated raw", {{rawF, truncatedRaw}}, false},
      {"garbage raw", {{rawF, garbage}}, false},
      {"empty raw", {{rawF, {}}}, false},
      {"huge DIB", {{CF_DIB, hugeDib}}, false},
      {"short DIB", {{CF_DIB, shortDib}}, false},
      {"damaged raw, good DIB", {{rawF, garbage}, {CF_DIB, dib}}, true},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutBlocks(c.blocks);
    TIEBitmap dst, before;
    Pattern(dst, 3, 2, ie8g, true);
    before.Assign(&dst);
    auto proc = TDuvarEzProc::CreateFromBitmap(&dst);
    // A processor made by CreateFromBitmap starts with AutoUndo off; without this line the undo
    // counts below would prove nothing.
    proc->SetAutoUndo(true);
    EXPECT_EQ(proc->PasteFromClipboard(iecpFullImage, true, true, true), c.pasted);
    if (c.pasted) {
      EXPECT_EQ(dst.Width(), 4);
      // Pixel (3,3) lies outside the old 3 x 2 buffer, so reading it also shows that the picture
      // was replaced and not merely painted over.
      EXPECT_EQ(dst.GetPixels(3, 3), good.GetPixels(3, 3));
      EXPECT_EQ(proc->UndoCount(), 1);
    } else {
      EXPECT_TRUE(Identical(dst, before));
      EXPECT_EQ(proc->UndoCount(), 0);  // no snapshot without a usable block
    }
  }
}

namespace {

// A 6 x 5 view whose selection is the L-shaped set {(1,1), (2,1), (1,2)}.
struct TSelectionFixture {
  viewtest::TProbeView view{6, 5};
  // Declared after the view so that it is destroyed first, while the view it is attached to still
  // exists.
  std::unique_ptr<TDuvarEzProc> proc = std::make_unique<TDuvarEzProc>();
  TSelectionFixture() {
    Pattern(viewtest::LayerBitmap(view, 0), 6, 5, ie24RGB, false);
    view.Update();
    view.Clear();
    view.fSel = true;
    TIEMask& m = *view.fSelectionMask;
    m.AllocateBits(6, 5, 1);
    // The box around these three pixels runs from (1,1) to (2,2). Pixel (2,2) is inside the box
    // but not selected, and the tests use it to tell mask from box.
    m.SetPixel(1, 1, 1);
    m.SetPixel(2, 1, 1);
    m.SetPixel(1, 2, 1);
    m.SyncRect();
    proc->SetAttachedDuvarEz(&view);
    proc->SetBackground(TColor(0x0000FF));  // red
  }
};

// TRGB lists blue first while TColor keeps red in its low byte, so this equals the fixture's
// TColor(0x0000FF).
const TRGB kRed{0, 0, 255};

}  // namespace

TEST(ClipboardProc, SelectionCopyGoesThroughTheViewsMask) {
  TSelectionFixture f;
  TIEBitmap& img = viewtest::LayerBitmap(f.view, 0);
  ASSERT_TRUE(f.proc->CanCopyToClipboard(iecpSelection));
  // With a selection present, iecpAuto takes the selection; further down, with none, the same call
  // takes the whole image.
  ASSERT_TRUE(f.proc->CopyToClipboard(iecpAuto));
  // The DIB is the bounding box with unselected pixels in the background colour.
  const std::vector<uint8_t> dib = ClipBlock(CF_DIB);
  TIEBitmap d;
  ASSERT_EQ(_CopyDIB2BitmapEx(dib.data(), dib.size(), &d), 24);
  ASSERT_EQ(d.Width(), 2);
  ASSERT_EQ(d.Height(), 2);
  // Box pixel (x, y) comes from image pixel (x + 1, y + 1), since the box starts at (1,1).
  EXPECT_EQ(d.GetPixels(0, 0), img.GetPixels(1, 1));
  EXPECT_EQ(d.GetPixels(1, 0), img.GetPixels(2, 1));
  EXPECT_EQ(d.GetPixels(0, 1), img.GetPixels(1, 2));
  EXPECT_EQ(d.GetPixels(1, 1), kRed);
  // The raw dump holds the box with alpha 0 outside the selection.
  const std::vector<uint8_t> raw = ClipBlock(IERawClipboardFormat());
  TIEBitmap r;
  ASSERT_TRUE(r.LoadRAWFromBufferOrStream(raw.data(), static_cast<int64_t>(raw.size()), nullptr));
  ASSERT_EQ(r.Width(), 2);
  EXPECT_EQ(r.GetPixels(1, 0), img.GetPixels(2, 1));
  EXPECT_EQ(r.GetAlpha(0, 0), 255);
  // This is image pixel (2,2) again: the DIB can only paint it in the background colour, the raw
  // dump marks it by alpha.
  EXPECT_EQ(r.GetAlpha(1, 1), 0);

  // Without a selection, copy with iecpAuto takes the whole image while cut does nothing.
  f.view.fSel = false;
  EXPECT_FALSE(f.proc->CanCutToClipboard(iecpAuto));
  EXPECT_FALSE(f.proc->CutToClipboard(iecpAuto, true));
  ASSERT_TRUE(f.proc->CopyToClipboard(iecpAuto));
  const std::vector<uint8_t> whole = ClipBlock(CF_DIB);
  int32_t w;
  std::memcpy(&w, &whole[4], 4);
  EXPECT_EQ(w, 6);
  // The refused layer copy has to leave the previous block in place, because the paste below gets
  // its 6-pixel-wide picture from it.
  EXPECT_FALSE(f.proc->CopyToClipboard(iecpLayer));
  // Without the layer format a layer paste takes the picture as a new image layer.
  const int32_t layers = f.view.GetLayersCount();
  EXPECT_TRUE(f.proc->PasteFromClipboard(iecpLayer, true, true, true));
  EXPECT_EQ(f.view.GetLayersCount(), layers + 1);
  // The old layer count is the index of the added layer, which goes to the end.
  EXPECT_EQ(f.view.GetLayer(layers)->GetBitmap()->Width(), 6);
}

TEST(ClipboardProc, SelectionCutClearsTheSelectedPixels) {
  TSelectionFixture f;
  TIEBitmap& img = viewtest::LayerBitmap(f.view, 0);
  // Taken before the cut, as (2,2) is in the selection's box and must keep its colour.
  const TRGB keep = img.GetPixels(2, 2);
  f.proc->SetAutoUndo(true);
  ASSERT_TRUE(f.proc->CutToClipboard(iecpAuto, true));
  EXPECT_EQ(img.GetPixels(1, 1), kRed);
  EXPECT_EQ(img.GetPixels(1, 2), kRed);
  EXPECT_EQ(img.GetPixels(2, 2), keep);
  // The picture was made without alpha, so the cut itself has to create the channel, opaque
  // outside the selection.
  ASSERT_TRUE(img.HasAlphaChannel());
  EXPECT_EQ(img.GetAlpha(2, 1), 0);
  EXPECT_EQ(img.GetAlpha(2, 2), 255);
  ASSERT_EQ(f.proc->UndoCount(), 1);
  TIEUndoSource src;
  int32_t op = 0;
  f.proc->GetUndoInfo(0, src, op);
  // GetUndoInfo gives the ID of the operation that made the entry. A whole-image cut records 111,
  // so the two cuts can be told apart.
  EXPECT_EQ(op, 87);
  EXPECT_GE(f.view.Updates, 1);
}

TEST(ClipboardProc, WholeImageCutBlanksTheView) {
  TSelectionFixture f;
  f.view.fSel = false;
  f.proc->SetAutoUndo(true);
  ASSERT_TRUE(f.proc->CutToClipboard(iecpFullImage, false));
  // The view is blanked: one pixel of its background.
  EXPECT_EQ(viewtest::LayerBitmap(f.view, 0).Width(), 1);
  TIEUndoSource src;
  int32_t op = 0;
  f.proc->GetUndoInfo(0, src, op);
  EXPECT_EQ(op, 111);
  // What was cut comes back as it was.
  TIEBitmap back;
  ASSERT_TRUE(back.PasteFromClipboard());
  EXPECT_EQ(back.Width(), 6);
}

// Transparent pixels of a pasted raw image leave the working buffer unchanged with MergeAlpha.
TEST(ClipboardProc, PointPasteHonoursPastedAlpha) {
  TIEBitmap piece;
  piece.Allocate(3, 3, ie24RGB);
  piece.Fill(TRGBA{1, 2, 3, 255});
  // Must come after Fill, which sets the alpha of every pixel to 255.
  piece.SetAlpha(1, 1, 0);
  ASSERT_TRUE(piece.CopyToClipboard(true, 96, 96));

  TDuvarEzView view;
  viewtest::Picture(view, 6, 5, TRGB{9, 9, 9});
  view.fSelectionBase = iesbClientArea;
  TDuvarEzProc proc;
  proc.SetAttachedDuvarEz(&view);
  proc.SetAutoUndo(true);
  // With iesbClientArea the position is in view coordinates, hence the conversion. The piece lands
  // on x 2..4 and y 1..3, with its transparent centre at (3,2).
  ASSERT_TRUE(proc.PointPasteFromClip(view.XBmp2Scr(2, true), view.YBmp2Scr(1, true), true));
  TIEBitmap& img = viewtest::LayerBitmap(view, 0);
  EXPECT_EQ(img.GetPixels(2, 1), (TRGB{1, 2, 3}));
  EXPECT_EQ(img.GetPixels(3, 2), (TRGB{9, 9, 9}));  // under the transparent pixel
  EXPECT_EQ(img.GetPixels(4, 3), (TRGB{1, 2, 3}));
  EXPECT_EQ(img.GetPixels(1, 1), (TRGB{9, 9, 9}));
  TIEUndoSource src;
  int32_t op = 0;
  proc.GetUndoInfo(0, src, op);
  EXPECT_EQ(op, 73);
  // Partly outside the buffer: only the part inside is written.
  view.fSelectionBase = iesbBitmap;
  // The piece would cover x -2..0 and y 4..6 of a 6 x 5 buffer, so only its pixel (2,0) falls
  // inside, at (0,4).
  ASSERT_TRUE(proc.PointPasteFromClip(-2, 4, true));
  EXPECT_EQ(img.GetPixels(0, 4), (TRGB{1, 2, 3}));
  // A paste that misses the buffer altogether still reports success.
  ASSERT_TRUE(proc.PointPasteFromClip(100, 100, true));
}

TEST(ClipboardProc, SelectionPasteFitsAndRecordsItsForm) {
  TIEBitmap piece;
  piece.Allocate(2, 2, ie24RGB);
  piece.Fill(TRGBA{1, 2, 3, 255});
  ASSERT_TRUE(piece.CopyToClipboard(true, 96, 96));
  // The 2 x 2 piece stays its own size only when the aspect is kept and stretching is not allowed;
  // it then covers (1,1) to (2,2) and records 88. In the other cases it fills the 4 x 4 box up to
  // (4,4) and records 89.
  const struct {
    bool keepAspect, canStretch;
    int32_t op;
    bool enlarged;
  } cases[] = {{true, false, 88, false}, {true, true, 89, true}, {false, false, 89, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    TDuvarEzView view;
    viewtest::Picture(view, 6, 6, TRGB{9, 9, 9});
    view.fSel = true;
    view.fSelectionMask->AllocateBits(6, 6, 1);
    view.fSelectionMask->SetRectangle(1, 1, 4, 4, 1);  // a 4 x 4 box
    view.fSelectionMask->SyncRect();
    TDuvarEzProc proc;
    proc.SetAttachedDuvarEz(&view);
    proc.SetAutoUndo(true);
    ASSERT_TRUE(proc.PasteFromClipboard(iecpAuto, true, c.keepAspect, c.canStretch));
    TIEBitmap& img = viewtest::LayerBitmap(view, 0);
    EXPECT_EQ(img.GetPixels(1, 1), (TRGB{1, 2, 3}));
    EXPECT_EQ(img.GetPixels(4, 4), c.enlarged ? (TRGB{1, 2, 3}) : (TRGB{9, 9, 9}));
    EXPECT_EQ(img.GetPixels(0, 0), (TRGB{9, 9, 9}));
    TIEUndoSource src;
    int32_t op = 0;
    proc.GetUndoInfo(0, src, op);
    EXPECT_EQ(op, c.op);
  }
}

TEST(ClipboardProc, CanPasteReportsTheOfferedFormats) {
  TDuvarEzView view;
  viewtest::Picture(view, 4, 4);
  TDuvarEzProc proc;
  proc.SetAttachedDuvarEz(&view);
  PutBlocks({});
  EXPECT_FALSE(proc.CanPasteFromClipboard(iecpFullImage, true));
  EXPECT_FALSE(proc.IsClipboardAvailable());
  // One byte is no usable layer, yet it is enough here, since the query goes by the offered format
  // and not by the content.
  PutBlocks({{IELayerClipboardFormat(), {1}}});
  EXPECT_TRUE(proc.CanPasteFromClipboard(iecpLayer, false));
  EXPECT_FALSE(proc.CanPasteFromClipboard(iecpLayer, true));
  TIEBitmap b;
  Pattern(b, 3, 3, ie24RGB, false);
  ASSERT_TRUE(b.CopyToClipboard(false, 96, 96));
  EXPECT_TRUE(proc.IsClipboardAvailable());
  EXPECT_FALSE(proc.CanPasteFromClipboard(iecpSelection, true));  // no selection in the view
}
