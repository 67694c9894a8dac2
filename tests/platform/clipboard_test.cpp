// The platform clipboard: the open/empty/set/get/close rules, the MIME types formats travel under, and the
// in-process store used off the GUI thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/system/Clipboard.h"

namespace {

// A 2 x 1 24-bit packed DIB (bottom-up, rows padded to 4 bytes).
std::vector<uint8_t> SmallDib() {
  std::vector<uint8_t> d(48, 0);
  d[0] = 40;
  d[4] = 2;
  d[8] = 1;
  d[12] = 1;
  d[14] = 24;
  const uint8_t px[8] = {10, 20, 30, 40, 50, 60, 0, 0};
  std::copy(px, px + 8, d.begin() + 40);
  return d;
}

// Puts the blocks on the clipboard in one session.
bool Put(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& blocks) {
  if (!OpenClipboard()) return false;
  bool ok = EmptyClipboard();
  for (const auto& [f, d] : blocks) ok = SetClipboardData(f, d) && ok;
  return CloseClipboard() && ok;
}

std::vector<uint8_t> Get(uint32_t Format, bool* Found = nullptr) {
  std::vector<uint8_t> d;
  EXPECT_TRUE(OpenClipboard());
  const bool f = GetClipboardData(Format, d);
  CloseClipboard();
  if (Found) *Found = f;
  return d;
}

}  // namespace

TEST(PlatformClipboard, SessionRules) {
  const uint32_t raw = RegisterClipboardFormat(u"DUVAREZ RAW FORMAT");
  std::vector<uint8_t> d;
  EXPECT_FALSE(EmptyClipboard());  // not open
  EXPECT_FALSE(CloseClipboard());
  ASSERT_TRUE(OpenClipboard());
  EXPECT_FALSE(OpenClipboard());                        // one opener at a time
  EXPECT_FALSE(SetClipboardData(raw, {1, 2, 3}));       // not emptied in this session
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_FALSE(SetClipboardData(CF_TEXT, {1}));         // a format that cannot travel
  EXPECT_FALSE(SetClipboardData(0xFEDC, {1}));          // nor an unknown one
  EXPECT_TRUE(SetClipboardData(raw, {1, 2, 3}));
  EXPECT_TRUE(SetClipboardData(raw, {4, 5}));           // replaces the block
  EXPECT_TRUE(GetClipboardData(raw, d));                // visible while building
  EXPECT_EQ(d, (std::vector<uint8_t>{4, 5}));
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(GetClipboardData(raw, d));               // closed
  EXPECT_TRUE(IsClipboardFormatAvailable(raw));
  EXPECT_EQ(Get(raw), (std::vector<uint8_t>{4, 5}));
  // Emptying and closing without blocks leaves nothing.
  ASSERT_TRUE(Put({}));
  EXPECT_FALSE(IsClipboardFormatAvailable(raw));
  EXPECT_TRUE(EnumClipboardFormats().empty());
}

TEST(PlatformClipboard, FormatsTravelAsMimeTypes) {
  EXPECT_EQ(ClipboardFormatMimeType(CF_DIB), "image/bmp");
  EXPECT_EQ(ClipboardFormatMimeType(RegisterClipboardFormat(u"PNG")), "image/png");
  EXPECT_EQ(ClipboardFormatMimeType(RegisterClipboardFormat(u"DUVAREZ LAYER FORMAT")),
            "application/x-qt-windows-mime;value=\"DUVAREZ LAYER FORMAT\"");
  EXPECT_EQ(ClipboardFormatMimeType(CF_TEXT), "");

  // On the GUI thread the blocks go through the system clipboard and come back byte for byte; the DIB is
  // what a reader takes, not a PNG made from it.
  const uint32_t raw = RegisterClipboardFormat(u"DUVAREZ RAW FORMAT");
  const uint32_t png = RegisterClipboardFormat(u"PNG");
  const std::vector<uint8_t> dib = SmallDib();
  ASSERT_TRUE(Put({{CF_DIB, dib}, {raw, {9, 8, 7}}}));
  const std::vector<uint32_t> formats = EnumClipboardFormats();
  EXPECT_NE(std::find(formats.begin(), formats.end(), CF_DIB), formats.end());
  EXPECT_NE(std::find(formats.begin(), formats.end(), raw), formats.end());
  EXPECT_EQ(Get(CF_DIB), dib);
  EXPECT_EQ(Get(raw), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_FALSE(IsClipboardFormatAvailable(png));
  // A PNG file travels as such.
  const std::vector<uint8_t> pngFile = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  ASSERT_TRUE(Put({{png, pngFile}}));
  EXPECT_TRUE(IsClipboardFormatAvailable(png));
  EXPECT_EQ(Get(png), pngFile);
}

TEST(PlatformClipboard, InProcessStoreOffTheGuiThread) {
  const uint32_t raw = RegisterClipboardFormat(u"DUVAREZ RAW FORMAT");
  bool put = false, found = false;
  std::vector<uint8_t> back;
  std::thread t([&] {
    put = Put({{raw, {1, 2, 3, 4}}, {CF_DIB, SmallDib()}});
    back = Get(raw, &found);
  });
  t.join();
  EXPECT_TRUE(put);
  EXPECT_TRUE(found);
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 4}));
  // The store is the worker's: the GUI thread still sees the system clipboard, and a session opened
  // there keeps the worker out.
  ASSERT_TRUE(OpenClipboard());
  bool opened = true;
  std::thread u([&] { opened = OpenClipboard(); });
  u.join();
  EXPECT_FALSE(opened);
  CloseClipboard();
}
