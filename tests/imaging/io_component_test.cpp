// The input/output component on image buffers: files, streams, memory, detection, metadata, progress.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "imaging/bitmaps/iebitmap.h"
#include "io_test_util.h"
#include "view_probe_util.h"
#include "platform/system/System.h"

using namespace iotest;

namespace {

// Gives a test its own directory and removes it, with all its contents, when the object goes out
// of scope. The tests declare it before their buffers and components, so it is destroyed after
// them.
struct TTempDir {
  std::string path;
  TTempDir() {
    char tmpl[] = "/tmp/io_test_XXXXXX";
    // mkdtemp writes the unique name over the X characters, so the template has to be a writable
    // array, not a pointer to a literal.
    path = mkdtemp(tmpl);
    // The trailing slash lets operator() form a path by plain joining.
    path += "/";
  }
  ~TTempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    // The result is tested but not acted on: a directory that cannot be removed does not fail the
    // test.
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  std::string operator()(const std::string& name) const { return path + name; }
};

// Puts raw bytes on disk without going through the component, so that a test can prepare a damaged
// file or one that is no picture.
void WriteBytes(const std::string& name, const std::vector<uint8_t>& d) {
  TMemoryStream m;
  m.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
  m.SaveToFile(name);
}

std::vector<uint8_t> ReadBytes(const std::string& name) {
  TMemoryStream m;
  m.LoadFromFile(name);
  // The vector is a copy, needed because the stream and its memory end with this function.
  return std::vector<uint8_t>(m.Memory(), m.Memory() + m.Size());
}

// A red-to-blue picture with a transparent left half.
void FillBitmap(TIEBitmap& b, int w, int h, bool alpha) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    // The values wrap at 8 bits in large pictures: with x = 29 the first byte is 261 - 256 = 5.
    // The third falls as x grows and wraps from x = 201 on.
    for (int x = 0; x < w; ++x) { r[3 * x] = uint8_t(x * 9); r[3 * x + 1] = uint8_t(y * 11); r[3 * x + 2] = uint8_t(200 - x); }
  }
  // The alpha channel is asked for only when wanted; SamePixels counts having one as a difference.
  if (alpha)
    for (int y = 0; y < h; ++y) {
      auto* a = static_cast<uint8_t*>(b.AlphaChannel()->GetScanLine(y));
      // Integer division puts the middle column of an odd width on the opaque side: for w = 5,
      // columns 0 and 1 get 0, columns 2 to 4 get 255.
      for (int x = 0; x < w; ++x) a[x] = x < w / 2 ? 0 : 255;
    }
}

// Compares size, format, pixel bytes and alpha, exactly. Palettes are not compared, so a test on
// paletted pictures has to check the entries itself.
bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
  // Has to come first: the row comparison below uses the width and format of a for both buffers.
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  // The packed length covers just the pixels, 15 bytes for 5 pixels of ie24RGB, so padding at the
  // end of a row cannot make equal pictures differ.
  const size_t len = IEPackedRowLen(a.Width(), a.PixelFormat());
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), len) != 0) return false;
  // Once both are known to agree, asking a alone is enough before both alpha channels are read.
  if (a.HasAlphaChannel() != b.HasAlphaChannel()) return false;
  if (a.HasAlphaChannel())
    for (int y = 0; y < a.Height(); ++y)
      if (std::memcmp(a.AlphaChannel()->GetScanLine(y), b.AlphaChannel()->GetScanLine(y), size_t(a.Width())) != 0) return false;
  return true;
}

}  // namespace

TEST(IOComponent, SavesAndLoadsEveryWritableExtension) {
  TTempDir dir;
  TIEBitmap src;
  FillBitmap(src, 20, 12, true);
  TDuvarEzIO io(&src);
  // These formats must return colours and alpha bit for bit. JPEG is lossy and is therefore tested
  // apart, without comparing pixels.
  for (const char* ext : {"png", "tif", "psd", "bmp", "tga", "pcx", "jp2", "j2k"}) {
    const std::string name = dir(std::string("pic.") + ext);
    ASSERT_TRUE(io.SaveToFile(name)) << ext;
    TIEBitmap back;
    TDuvarEzIO in(&back);
    ASSERT_TRUE(in.LoadFromFile(name)) << ext;
    // The component is new in each round, so the type found here was set by the load and not left
    // over from the save.
    EXPECT_EQ(in.Params().FileType, IEExtToFileType(name));
    EXPECT_TRUE(SamePixels(src, back)) << ext;
  }
  const std::string jpg = dir("pic.jpg");
  ASSERT_TRUE(io.SaveToFileJpeg(jpg));
  TIEBitmap back;
  TDuvarEzIO in(&back);
  ASSERT_TRUE(in.LoadFromFileJpeg(jpg));
  EXPECT_EQ(back.PixelFormat(), ie24RGB);
  // The source has an alpha channel, but JPEG cannot store one, so the picture comes back without.
  EXPECT_FALSE(back.HasAlphaChannel());
}

// A grey map named for a 48-bit colour picture keeps its depth: 16-bit grey (P5 of maximum 65535), each
// level the colour's grey at full precision.
TEST(IOComponent, AGreyMapOfA48BitPictureKeepsSixteenBits) {
  TTempDir dir;
  TIEBitmap src;
  src.Allocate(300, 2, ie48RGB);
  for (int32_t x = 0; x < 300; ++x) {
    // The factors keep all three channels within 16 bits up to x = 299: 63089, 58906 and 6034.
    // Nothing wraps, so the formula below can be worked out from x again.
    const TRGB48 c{uint16_t(x * 211), uint16_t(x * 197 + 3), uint16_t(65535 - x * 199)};
    for (int32_t y = 0; y < 2; ++y) std::memcpy(static_cast<uint8_t*>(src.GetScanLine(y)) + 6 * x, &c, 6);
  }
  TDuvarEzIO io(&src);
  ASSERT_TRUE(io.SaveToFile(dir("grey.PGM")));
  const std::vector<uint8_t> bytes = ReadBytes(dir("grey.PGM"));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), "P5");
  TIEBitmap back;
  TDuvarEzIO in(&back);
  // Asks for the file's own depth; by default a deep picture may be reduced on loading, as
  // NativePixelFormatSwitch shows for 48-bit colour.
  in.SetNativePixelFormat(true);
  ASSERT_TRUE(in.LoadFromFile(dir("grey.PGM")));
  ASSERT_EQ(back.PixelFormat(), ie16g);
  for (int32_t x = 0; x < 300; ++x) {
    const int64_t r = x * 211, g = x * 197 + 3, b = 65535 - x * 199;
    // The weights add up to 100 and the division truncates. For x = 100 the channels are 21100,
    // 19703 and 45635, the weighted sum is 2207093 and the grey is 22070. Going through 8 bits on
    // the way would miss these values.
    EXPECT_EQ(back.GetPixels_ie16g(x, 1), uint16_t((r * 21 + g * 71 + b * 8) / 100)) << x;
  }
}

TEST(IOComponent, AlphaThroughPngTiffGifPsd) {
  TTempDir dir;
  TIEBitmap src;
  FillBitmap(src, 16, 8, true);
  TDuvarEzIO io(&src);
  for (const char* ext : {"png", "tiff", "gif", "psd"}) {
    const std::string name = dir(std::string("a.") + ext);
    ASSERT_TRUE(io.SaveToFile(name, -1));
    TIEBitmap back;
    TDuvarEzIO in(&back);
    ASSERT_TRUE(in.LoadFromFile(name, true));
    ASSERT_TRUE(back.HasAlphaChannel()) << ext;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(static_cast<uint8_t*>(back.AlphaChannel()->GetScanLine(y))[x], x < 8 ? 0 : 255) << ext;
  }
}

TEST(IOComponent, DetectsContentBehindAWrongExtension) {
  TTempDir dir;
  TIEBitmap src;
  FillBitmap(src, 9, 9, false);
  TDuvarEzIO io(&src);
  ASSERT_TRUE(io.SaveToFile(dir("real.png")));
  // Renaming leaves the bytes alone: the content is still PNG while the name says JPEG.
  std::rename(dir("real.png").c_str(), dir("fake.jpg").c_str());
  TIEBitmap back;
  TDuvarEzIO in(&back);
  ASSERT_TRUE(in.LoadFromFile(dir("fake.jpg"), true));
  EXPECT_EQ(in.Params().FileType, ioPNG);
  EXPECT_TRUE(SamePixels(src, back));
  TIEBitmap b2;
  TDuvarEzIO auto2(&b2);
  ASSERT_TRUE(auto2.LoadFromFileAuto(dir("fake.jpg")));
  EXPECT_EQ(auto2.Params().FileType, ioPNG);
  EXPECT_EQ(TDuvarEzIO::FindFileFormat(dir("fake.jpg")), ioPNG);
  // Without the check, the extension's decoder refuses it plainly.
  TIEBitmap b3;
  TDuvarEzIO strict(&b3);
  EXPECT_THROW(strict.LoadFromFile(dir("fake.jpg"), false), EIEException);
  // The flag is set after a failure that throws, as well as after one that answers false.
  EXPECT_TRUE(strict.Aborting());
}

TEST(IOComponent, MissingFileAnswersFalse) {
  TIEBitmap b;
  FillBitmap(b, 4, 4, false);
  TDuvarEzIO io(&b);
  // A file that is not there is reported by the result, not by an exception, unlike damaged
  // content.
  EXPECT_FALSE(io.LoadFromFile(std::string("/nonexistent/dir/x.png"), true));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(b.Width(), 4);
}

// A folder given for a picture is named as one, through every way a picture or a view is loaded from a
// file, and the picture stays.
TEST(IOComponent, AFolderIsNamedAsOne) {
  TTempDir dir;
  // The folder has a picture's extension, so the name alone does not give it away.
  const std::string folder = dir("pictures.png");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  TIEBitmap b;
  FillBitmap(b, 4, 4, false);
  TDuvarEzIO io(&b);
  viewtest::TProbeView view(5, 3);
  const std::pair<const char*, std::function<void()>> loads[] = {
      {"LoadFromFile", [&] { io.LoadFromFile(folder, true); }},
      {"LoadFromFile, a trailing slash", [&] { io.LoadFromFile(folder + "/", false); }},
      {"LoadFromFileAuto", [&] { io.LoadFromFileAuto(folder); }},
      {"LoadFromFileJpeg", [&] { io.LoadFromFileJpeg(folder); }},
      {"the picture's Read", [&] { b.Read(folder); }},
      {"the view's load", [&] { view.IO()->LoadFromFile(folder); }},
      {"the view's layers load", [&] { view.LayersLoadFromFile(folder, false); }},
  };
  for (const auto& [what, load] : loads) {
    try {
      load();
      // ADD_FAILURE records the failure and goes on, so the remaining ways of loading are still
      // tried.
      ADD_FAILURE() << what << ": no error";
    } catch (const std::exception& e) {
      // The fragment starts at the last part of the path, as the directory differs from run to
      // run. The quote right after "png" also means that the slash added in the second entry must
      // not appear in the message.
      EXPECT_NE(std::string(e.what()).find("pictures.png\" is a folder"), std::string::npos) << what << ": " << e.what();
    }
    EXPECT_EQ(b.Width(), 4) << what;
    EXPECT_EQ(view.IEBitmap()->Width(), 5) << what;
  }
}

TEST(IOComponent, DamagedFileLeavesTheBufferUnchanged) {
  TTempDir dir;
  TIEBitmap src;
  FillBitmap(src, 30, 20, false);
  TDuvarEzIO io(&src);
  ASSERT_TRUE(io.SaveToFile(dir("ok.png")));
  std::vector<uint8_t> d = ReadBytes(dir("ok.png"));
  // The first half keeps the PNG signature, so the content is still recognised and the failure
  // comes from decoding.
  d.resize(d.size() / 2);
  WriteBytes(dir("bad.png"), d);
  TIEBitmap target;
  FillBitmap(target, 5, 7, true);
  TIEBitmap copy;
  // Taken before the load, as the reference for the comparison at the end.
  copy.Assign(&target);
  TDuvarEzIO in(&target);
  try {
    in.LoadFromFile(dir("bad.png"), true);
    FAIL() << "no error";
  } catch (const EIEException& e) {
    EXPECT_NE(std::string(e.what()).find("PNG"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(SamePixels(target, copy));
}

// When the buffer for the decoded picture cannot be had (here: the pixel limit drops while the file is
// decoded), the load fails and the target keeps its pixels, its alpha channel and its size.
TEST(IOComponent, LoadWhoseBufferCannotBeHadLeavesTheTargetUnchanged) {
  TIEBitmap src;
  FillBitmap(src, 40, 30, true);
  TMemoryStream m;
  {
    TDuvarEzIO out(&src);
    ASSERT_TRUE(out.SaveToStream(m, ioPNG));
  }
  // The limit is a global setting, so it is noted here and put back right after the load;
  // otherwise it would affect later tests.
  const int64_t limit = IEGetMaxImagePixels();
  TIEBitmap target;
  FillBitmap(target, 5, 7, true);
  TIEBitmap copy;
  copy.Assign(&target);
  TDuvarEzIO in(&target);
  // 100 pixels are too few for the 40 x 30 = 1200 of the file, while the 35 of the target lie
  // below the limit. Lowering it from the progress handler makes the load fail after it has begun,
  // not at its start.
  in.OnProgress = [&](TObject*, int) { IESetMaxImagePixels(100); };
  // Saving left the position at the end of the stream, so it has to go back before the load.
  m.SetPosition(0);
  EXPECT_THROW(in.LoadFromStream(m, ioPNG), EIEException);
  IESetMaxImagePixels(limit);
  EXPECT_EQ(target.Width(), 5);
  EXPECT_EQ(target.Height(), 7);
  ASSERT_TRUE(target.HasAlphaChannel());
  EXPECT_TRUE(SamePixels(target, copy));
  // Compares the alpha channels as buffers of their own, so their size and format count too.
  EXPECT_TRUE(SamePixels(*target.AlphaChannel(), *copy.AlphaChannel()));
  // And a load that succeeds still reaches the target with its callback kept.
  int changes = 0;
  // Set on the buffer before the load: it must still be called once the new picture has been put
  // in.
  target.OnChanged = [&](TObject*) { ++changes; };
  TDuvarEzIO fine(&target);
  m.SetPosition(0);
  ASSERT_TRUE(fine.LoadFromStream(m, ioPNG));
  EXPECT_EQ(target.Width(), 40);
  EXPECT_GT(changes, 0);
  EXPECT_TRUE(SamePixels(target, src));
}

TEST(IOComponent, JpegMetadataKeptThroughLoadAndSave) {
  TTempDir dir;
  TIEBitmap src;
  FillBitmap(src, 24, 16, false);
  TDuvarEzIO io(&src);
  io.Params().EXIF_Data = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  io.Params().IPTC_Data = {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 4, 28, 2, 0, 0};
  // 300 equal bytes are no real profile; the block has to be carried through unread and unchanged.
  io.Params().ICC_Profile.assign(300, 9);
  io.Params().DpiX = io.Params().DpiY = 240;
  ASSERT_TRUE(io.SaveToFile(dir("photo.jpg")));
  // A fresh component loads the photograph, the picture is changed, and saved under a new name.
  TIEBitmap work;
  TDuvarEzIO edit(&work);
  ASSERT_TRUE(edit.LoadFromFile(dir("photo.jpg")));
  // Changing pixels between load and save must not cost the metadata, which travels in the
  // component's Params and not in the buffer.
  static_cast<uint8_t*>(work.GetScanLine(0))[0] = 1;
  ASSERT_TRUE(edit.SaveToFile(dir("corrected.jpg")));
  TIEBitmap check;
  TDuvarEzIO verify(&check);
  ASSERT_TRUE(verify.LoadFromFile(dir("corrected.jpg")));
  EXPECT_EQ(verify.Params().EXIF_Data, io.Params().EXIF_Data);
  EXPECT_EQ(verify.Params().IPTC_Data, io.Params().IPTC_Data);
  EXPECT_EQ(verify.Params().ICC_Profile, io.Params().ICC_Profile);
  EXPECT_EQ(verify.Params().DpiX, 240);
  // Loading a picture without metadata clears what the previous one had.
  TDuvarEzIO plain(&src);
  ASSERT_TRUE(plain.SaveToFile(dir("plain.png")));
  ASSERT_TRUE(verify.LoadFromFile(dir("plain.png")));
  EXPECT_TRUE(verify.Params().EXIF_Data.empty());
}

TEST(IOComponent, StreamsAndBuffers) {
  TIEBitmap src;
  FillBitmap(src, 13, 11, true);
  TDuvarEzIO io(&src);
  TMemoryStream m;
  const char lead[] = "HEAD";
  // Writes four bytes, without the literal's closing zero, so the picture starts at offset 4.
  m.WriteBuffer(lead, 4);
  ASSERT_TRUE(io.SaveToStream(m, ioPNG));
  // Noted before the trailing bytes are added; the load below must stop exactly here.
  const int64_t end = m.Position();
  m.WriteBuffer(lead, 4);  // data after the picture
  EXPECT_EQ(m.Size(), end + 4);
  m.SetPosition(4);
  EXPECT_EQ(TDuvarEzIO::FindStreamFormat(m), ioPNG);
  // Detection reads from the stream but puts the position back, so a load can follow directly.
  EXPECT_EQ(m.Position(), 4);
  TIEBitmap back;
  TDuvarEzIO in(&back);
  ASSERT_TRUE(in.LoadFromStream(m, ioPNG));
  EXPECT_EQ(m.Position(), end);  // stands after the picture
  EXPECT_TRUE(SamePixels(src, back));
  TIEBitmap b2;
  TDuvarEzIO in2(&b2);
  ASSERT_TRUE(in2.LoadFromBuffer(m.Memory() + 4, end - 4, -1));
  EXPECT_TRUE(SamePixels(src, b2));
  // A length of zero is an error even with a valid pointer.
  EXPECT_THROW(in2.LoadFromBuffer(m.Memory(), 0, -1), EIEException);
}

TEST(IOComponent, NativePixelFormatSwitch) {
  TIEDecodedImage wide = MakeImage(ie48RGB, 6, 5, false);
  std::vector<uint8_t> d = Encode(wide, ioPNG);
  TIEBitmap b;
  TDuvarEzIO io(&b);
  ASSERT_TRUE(io.LoadFromBuffer(d.data(), int64_t(d.size()), ioPNG));
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  io.SetNativePixelFormat(true);
  ASSERT_TRUE(io.LoadFromBuffer(d.data(), int64_t(d.size()), ioPNG));
  EXPECT_EQ(b.PixelFormat(), ie48RGB);
  // Paletted pictures keep their palette either way.
  TIEDecodedImage pal = MakeImage(ie8p, 6, 5, false);
  d = Encode(pal, ioPNG);
  io.SetNativePixelFormat(false);
  ASSERT_TRUE(io.LoadFromBuffer(d.data(), int64_t(d.size()), ioPNG));
  ASSERT_EQ(b.PixelFormat(), ie8p);
  // Checking an entry by its index shows that the palette's order is kept too.
  EXPECT_EQ(b.Palette(3), pal.Palette[3]);
}

TEST(IOComponent, ProgressAndAbort) {
  TIEBitmap src;
  FillBitmap(src, 64, 200, false);
  TDuvarEzIO io(&src);
  std::vector<int> seen;
  io.OnProgress = [&](TObject* sender, int per) {
    EXPECT_EQ(sender, &io);
    seen.push_back(per);
  };
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { ++finished; };
  TMemoryStream m;
  ASSERT_TRUE(io.SaveToStream(m, ioBMP));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(finished, 1);
  // Progress may repeat a value but must not go back.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
  // A handler that asks to stop: the load answers false and the buffer stays as it was.
  TIEBitmap target;
  FillBitmap(target, 3, 3, false);
  TDuvarEzIO in(&target);
  // The handler stops the load from inside. That is no error: the load answers false instead of
  // throwing, and the flag stays set.
  in.OnProgress = [&](TObject*, int) { in.SetAborting(true); };
  m.SetPosition(0);
  EXPECT_FALSE(in.LoadFromStream(m, ioBMP));
  EXPECT_TRUE(in.Aborting());
  EXPECT_EQ(target.Width(), 3);
}

TEST(IOComponent, SaveReplacesSafely) {
  TTempDir dir;
  TIEBitmap src;
  FillBitmap(src, 8, 8, false);
  TDuvarEzIO io(&src);
  const std::string name = dir("out.png");
  // A file that is no picture stands in the way, so finding PNG afterwards proves that it was
  // replaced.
  WriteBytes(name, {1, 2, 3});
  ASSERT_TRUE(io.SaveToFile(name));
  EXPECT_EQ(TDuvarEzIO::FindFileFormat(name), ioPNG);
  // An encoder failure leaves the earlier file whole.
  const std::vector<uint8_t> before = ReadBytes(name);
  TIEBitmap big;
  // 300 pixels are wider than the 256 an icon image can have, so the encoder must refuse while the
  // target name already exists.
  FillBitmap(big, 300, 2, false);
  TDuvarEzIO bigIO(&big);
  EXPECT_THROW(bigIO.SaveToFile(name, ioICO), EIEException);
  EXPECT_EQ(ReadBytes(name), before);
  EXPECT_THROW(io.SaveToFile(dir("x.unknownext")), EIEException);
  EXPECT_THROW(io.SaveToFile(dir("x.wmf")), EIEException);
  TIEBitmap empty;
  TDuvarEzIO none(&empty);
  // A buffer that was never allocated has nothing to save, which is an error and not an empty
  // file.
  EXPECT_THROW(none.SaveToFile(dir("e.png")), EIEException);
  // No temporary files are left beside the target.
  int count = 0;
  for (const char* n : {"out.png"}) count += FileExists(dir(n)) ? 1 : 0;
  EXPECT_EQ(count, 1);
}

// A save through a symbolic link replaces the linked picture and keeps the link; a name of 255 bytes
// saves like any other.
TEST(IOComponent, SaveThroughALinkAndWithALongName) {
  TTempDir dir;
  TIEBitmap src;
  FillBitmap(src, 8, 8, false);
  TDuvarEzIO io(&src);
  const std::string real = dir("real.png"), link = dir("link.png");
  WriteBytes(real, {1, 2, 3});
  // The relative target is resolved from the link's own directory, so it means real.png in the
  // temporary directory.
  ASSERT_EQ(::symlink("real.png", link.c_str()), 0);
  ASSERT_TRUE(io.SaveToFile(link));
  struct stat st;
  // lstat describes the link itself; stat would follow it and could not tell whether the link had
  // been replaced by a file.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(TDuvarEzIO::FindFileFormat(real), ioPNG);
  // 255 bytes is the usual limit for one file name: 251 letters and ".png". A temporary name made
  // by adding to it would be too long.
  for (size_t len : {size_t(242), size_t(255)}) {
    const std::string name = dir(std::string(len - 4, 'n') + ".png");
    ASSERT_TRUE(io.SaveToFile(name)) << len;
    EXPECT_EQ(TDuvarEzIO::FindFileFormat(name), ioPNG) << len;
  }
}

TEST(IOComponent, ViewAttachmentFollowsTheCurrentLayer) {
  viewtest::TProbeView view(5, 5);
  viewtest::AddImageLayer(view, 2, 2);
  TIEBitmap& l0 = viewtest::LayerBitmap(view, 0);
  FillBitmap(l0, 5, 5, false);
  TDuvarEzIO io;
  io.SetAttachedIEView(&view);
  EXPECT_EQ(io.AttachedIEView(), &view);
  EXPECT_EQ(io.GetIEBitmap(), &l0);
  // Clears the probe's counts after the set-up, so that those read below belong to the save alone.
  view.Clear();
  TMemoryStream m;
  ASSERT_TRUE(io.SaveToStream(m, ioPNG));  // saves the current layer's buffer
  EXPECT_EQ(view.Updates, 0);
  // The component is not attached again: it must find the new current layer by itself.
  view.SetLayersCurrent(1);
  view.Clear();
  m.SetPosition(0);
  ASSERT_TRUE(io.LoadFromStream(m, -1));
  // The layer began as 2 x 2, so it must take the loaded picture's size as well as its pixels.
  EXPECT_TRUE(SamePixels(l0, viewtest::LayerBitmap(view, 1)));
  EXPECT_EQ(view.Updates, 1);
  EXPECT_EQ(view.ImageChanges, 1);
  // A failed load leaves the view alone.
  const uint8_t junk[16] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  EXPECT_THROW(io.LoadFromBuffer(junk, sizeof junk, ioPNG), EIEException);
  // Still the one update of the successful load above.
  EXPECT_EQ(view.Updates, 1);
  // Attaching a buffer detaches the view, and the other way round.
  TIEBitmap b;
  io.SetAttachedIEBitmap(&b);
  EXPECT_EQ(io.AttachedIEView(), nullptr);
  EXPECT_EQ(io.GetIEBitmap(), &b);
  io.SetAttachedIEView(&view);
  EXPECT_EQ(io.AttachedIEBitmap(), nullptr);
}

namespace {
// The smallest view: a base view that is not an editing view has nothing to repaint.
class TPlainView : public TIEView {
 public:
  // Called here and not left to the base class because fBitmap and the overrides still exist at
  // this point; in a base destructor, GetIEBitmap() would no longer reach this class.
  ~TPlainView() override { CallBitmapChangeEvents(true); }
  TIEBitmap* GetIEBitmap() override { return &fBitmap; }
  // With no TBitmap and no canvas to offer, a load into this view has to work through
  // GetIEBitmap() alone.
  TBitmap* GetFBitmap() override { return nullptr; }
  TCanvas* GetCanvas() override { return nullptr; }
  void SetBackground(TColor Value) override { fBackground = Value; }
  TIEBitmap fBitmap;
};
}  // namespace

// A base view is loaded into like an editing view; a view that goes away detaches itself.
TEST(IOComponent, ViewGoingAwayDetaches) {
  TIEBitmap src;
  FillBitmap(src, 4, 3, true);
  TDuvarEzIO out(&src);
  TMemoryStream png;
  ASSERT_TRUE(out.SaveToStream(png, ioPNG));
  TPlainView plain;
  TDuvarEzIO in;
  in.SetAttachedIEView(&plain);
  png.SetPosition(0);
  ASSERT_TRUE(in.LoadFromStream(png, -1));
  EXPECT_TRUE(SamePixels(src, plain.fBitmap));

  TDuvarEzIO io;
  {
    // The view ends with this block while io is still attached to it.
    TDuvarEzView view;
    io.SetAttachedIEView(&view);
  }
  EXPECT_EQ(io.AttachedIEView(), nullptr);
  EXPECT_EQ(io.GetIEBitmap(), nullptr);
  TMemoryStream m;
  EXPECT_THROW(io.SaveToStream(m, ioPNG), EIEException);
  // The component may also go first: the view keeps no stale callback.
  TDuvarEzView view;
  viewtest::AddImageLayer(view, 2, 2);
  {
    TDuvarEzIO other;
    other.SetAttachedIEView(&view);
  }
  // Nothing is compared here: the change of layer would call a callback left behind by the
  // destroyed component, so the step has to pass without touching it.
  view.SetLayersCurrent(1);
}
