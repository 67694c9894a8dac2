/*
 * Checks where TIEBitmap keeps its pixels and that every place behaves alike: one memory block,
 * fragments, a temporary file, a platform bitmap, memory of the caller, or a callback that
 * computes rows. The first tests cover how Allocate chooses among them from size, settings and
 * forced shortage. BitmapKinds then runs the same checks on four storage kinds, writing a byte
 * pattern and reading it back. The file tests follow a picture through parking, return, copying,
 * damage and a full disk, and count files and descriptors left behind. Global settings steer much
 * of this, so they are set before the bitmap is built or allocated.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "alloc_fail_util.h"
#include "bitmap_test_util.h"
#include "file_limit_util.h"
#include "temp_file_util.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/SysUtils.h"
#include "platform/system/System.h"
#include <unistd.h>

namespace {

const TIEPixelFormat kAllFormats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};

// Neighbouring rows and bytes differ, so a row in the wrong place is noticed: Pattern(1, 0) is 32
// and Pattern(2, 0) is 63. The sum wraps at 256.
uint8_t Pattern(int32_t y, int64_t i) { return static_cast<uint8_t>(y * 31 + i * 7 + 1); }

// Fills the whole row length, alignment bytes included, so ExpectRows also checks that the padding
// survives.
void WriteRows(TIEBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int64_t i = 0; i < b.Rowlen(); ++i) r[i] = Pattern(y, i);
  }
}

// Reads from the last row up, against the order of writing, so a store that merely hands out its
// latest row is caught. A failed ASSERT leaves this helper only; the calling test goes on.
void ExpectRows(TIEBitmap& b) {
  for (int32_t y = b.Height() - 1; y >= 0; --y) {
    const uint8_t* r = static_cast<const uint8_t*>(b.GetScanLine(y));
    for (int64_t i = 0; i < b.Rowlen(); ++i) ASSERT_EQ(r[i], Pattern(y, i)) << "row " << y << " byte " << i;
  }
}

}  // namespace

// A new bitmap has no pixels and no format, yet already reports ieFile as its location; the real
// place is decided by Allocate.
TEST(BitmapStorage, ConstructionDefaults) {
  TIEBitmap b;
  EXPECT_EQ(b.PixelFormat(), ienull);
  EXPECT_EQ(b.Location(), ieFile);
  EXPECT_EQ(b.Origin(), ieboBOTTOMLEFT);
  EXPECT_EQ(b.BitAlignment(), 32);
  EXPECT_EQ(b.MemoryAllocator(), iemaAuto);
  EXPECT_EQ(b.DefaultDitherMethod(), ieThreshold);
  EXPECT_EQ(b.PaletteUsed(), 256);
  EXPECT_EQ(b.PaletteLen(), 0);
  EXPECT_TRUE(b.Access().Contains(iedRead));
  EXPECT_TRUE(b.Access().Contains(iedWrite));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_FALSE(b.Modified());
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.fCanvasCurrentAlpha, -1);
  EXPECT_TRUE(b.fFullReallocate);
}

TEST(BitmapStorage, MinFileSizeFromSettings) {
  TSettingsScope keep;
  IEGlobalSettings().DefMinFileSize = 1234;
  EXPECT_EQ(TIEBitmap().MinFileSize(), 1234);
  // A setting of -1 asks for a limit derived from the machine: total memory divided by 1.1, so 16
  // GiB give about 14.5 GiB. If the total is unknown, 32 MiB are used.
  IEGlobalSettings().DefMinFileSize = -1;
  const uint64_t total = IEGetMemory(false);
  const int64_t expect = total ? static_cast<int64_t>(static_cast<long double>(total) / 1.1L) : 33554432;
  EXPECT_EQ(TIEBitmap().MinFileSize(), expect);
}

// A zero width is no error in the constructor: the format is remembered, no pixels exist and
// taking a row raises.
TEST(BitmapStorage, ZeroWidthGivesEmptyBufferOfThatFormat) {
  TIEBitmap b(0, 10, ie24RGB);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_FALSE(b.Modified());
  EXPECT_THROW(b.GetScanLine(0), EIEException);
}

TEST(BitmapStorage, RowLengthsOfEveryFormat) {
  // Row lengths are rounded up to the alignment. Five pixels of 48 bits need 30 bytes, which
  // become 32 at 32 bits and stay 30 at 8 bits; five 1-bit pixels take 4 bytes or 1.
  struct Case {
    TIEPixelFormat pf;
    int32_t bits, channels;
    int64_t row32, row8;
  } cases[] = {{ie1g, 1, 1, 4, 1},     {ie8p, 8, 1, 8, 5},       {ie8g, 8, 1, 8, 5},     {ie16g, 16, 1, 12, 10},
               {ie24RGB, 24, 3, 16, 15}, {ie32f, 32, 1, 20, 20}, {ieCMYK, 32, 4, 20, 20}, {ie48RGB, 48, 3, 32, 30},
               {ieCIELab, 24, 3, 16, 15}, {ie32RGB, 32, 4, 20, 20}};
  for (const auto& c : cases) {
    TIEBitmap b(5, 3, c.pf);
    EXPECT_EQ(b.BitCount(), c.bits) << c.pf;
    EXPECT_EQ(b.ChannelCount(), c.channels) << c.pf;
    EXPECT_EQ(b.Rowlen(), c.row32) << c.pf;
    TIEBitmap b8;
    // The alignment is set before Allocate, which works out the row length from it.
    b8.fBitAlignment = 8;
    ASSERT_TRUE(b8.Allocate(5, 3, c.pf));
    EXPECT_EQ(b8.Rowlen(), c.row8) << c.pf;
  }
  EXPECT_EQ(IEBitmapRowLen64(0, 24, 32), 0);
  EXPECT_EQ(IEBitmapRowLen64(100000, 48, 32), 600000);
  // Beyond 32 bits: no overflow.
  EXPECT_EQ(IEBitmapRowLen64(int64_t{1} << 31, 48, 32), (int64_t{1} << 31) * 6);
}

TEST(BitmapStorage, AlignmentNotAMultipleOf8IsRefused) {
  TIEBitmap b;
  b.fBitAlignment = 12;
  EXPECT_FALSE(b.Allocate(5, 3, ie24RGB));
  EXPECT_TRUE(b.IsEmpty());
}

TEST(BitmapStorage, MemoryBlockIsBottomUpAndAligned) {
  TIEBitmap b(7, 3, ie24RGB);
  ASSERT_EQ(b.Location(), ieMemory);
  ASSERT_NE(b.fMemory, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.fMemory) % 64, 0u);
  // Seven pixels take 21 bytes, rounded to 24. With the bottom-left origin the last row comes
  // first, so row 0 starts at byte 48 of the block.
  EXPECT_EQ(b.GetScanLine(0), b.fMemory + 2 * b.Rowlen());
  EXPECT_EQ(b.GetScanLine(2), b.fMemory);
  b.SetOrigin(ieboTOPLEFT);
  EXPECT_EQ(b.GetScanLine(0), b.fMemory);
}

TEST(BitmapStorage, EncapsulateMemoryHonoursOrigin) {
  std::vector<uint8_t> mem(3 * 4);
  TIEBitmap b;
  b.EncapsulateMemory(mem.data(), 4, 3, ie8g, true, ieboTOPLEFT);
  EXPECT_TRUE(b.EncapsulatedFromMemory());
  EXPECT_EQ(b.Location(), ieMemory);
  EXPECT_EQ(b.GetScanLine(0), mem.data());
  EXPECT_FALSE(b.Modified());
  TIEBitmap c;
  c.EncapsulateMemory(mem.data(), 4, 3, ie8g, true, ieboBOTTOMLEFT);
  // With three rows of 4 bytes, row 0 of the bottom-left layout starts at byte 8, and its pixel 1
  // is byte 9 of the caller's memory.
  EXPECT_EQ(c.GetScanLine(0), mem.data() + 8);
  c.SetPixels_ie8(1, 0, 77);
  EXPECT_EQ(mem[9], 77);
  c.FreeImage(true);  // the caller's memory stays
  EXPECT_EQ(mem[9], 77);
}

TEST(BitmapStorage, LocationDecidedBySize) {
  TIEBitmap a;
  // The limit itself still counts as memory: 48 bytes stay there with a limit of 48 and go to a
  // file with a limit of 47.
  a.SetMinFileSize(16 * 3);  // rows of 16 bytes
  ASSERT_TRUE(a.Allocate(5, 3, ie24RGB));
  EXPECT_EQ(a.Location(), ieMemory);
  TIEBitmap b;
  b.SetMinFileSize(16 * 3 - 1);
  ASSERT_TRUE(b.Allocate(5, 3, ie24RGB));
  EXPECT_EQ(b.Location(), ieFile);
  // The location is decided again at every allocation.
  b.SetMinFileSize(1000);
  // Size and format do not change here, so without this flag Allocate could keep the present store
  // and never decide again.
  b.fFullReallocate = true;
  ASSERT_TRUE(b.Allocate(5, 3, ie24RGB));
  EXPECT_EQ(b.Location(), ieMemory);
}

// The pixels' temporary file has no name (nothing of it outlives the process); it is told by one in messages.
TEST(BitmapStorage, TemporaryFileFromSettingsGoesWithThePixels) {
  TOwnTempFolder dir;
  IEGlobalSettings().DefMinFileSize = 1000;
  const TLeftBehind left(dir);
  {
    TIEBitmap b(100, 100, ie24RGB);
    ASSERT_EQ(b.Location(), ieFile);
    // The name is copied while the store exists, since FreeImage below drops the store.
    const std::string name = b.fmemmap.FileName();
    EXPECT_EQ(ExtractFileName(name).substr(0, 4), "IMG-");
    EXPECT_EQ(ExtractFileExt(name), ".tmp");
    auto* f = dynamic_cast<TIETemporaryFileStream*>(b.fmemmap.Stream());
    ASSERT_NE(f, nullptr);
    struct stat st{};
    ASSERT_EQ(::fstat(f->FHandle, &st), 0);
    // Only the owner may read and write the pixels' file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A row of 100 pixels takes 300 bytes, already a multiple of 4, so the file holds exactly the
    // rows.
    EXPECT_EQ(st.st_size, 100 * 300);
    // One descriptor is open although the folder shows no file: the pixels are reachable through
    // the descriptor alone.
    EXPECT_EQ(left.DescriptorsNow(), 1);
    EXPECT_EQ(left.FilesNow(), 0);
    // Closes the file, but location and format stay, so the Allocate below makes a new file of the
    // same kind.
    b.FreeImage(true);
    EXPECT_EQ(left.DescriptorsNow(), 0);
    EXPECT_EQ(b.Location(), ieFile);
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    EXPECT_TRUE(b.IsEmpty());
    ASSERT_TRUE(b.Allocate(100, 100, ie24RGB));
    EXPECT_EQ(left.DescriptorsNow(), 1);
  }
  EXPECT_EQ(left.DescriptorsNow(), 0);
  EXPECT_EQ(left.FilesNow(), 0);
}

TEST(BitmapStorage, TemporaryFileGoesToDefTempPath) {
  TSettingsScope keep;
  // The process number keeps test programs running side by side apart. The final slash matters, as
  // ExtractFilePath returns the folder with it.
  const std::string dir = GetTempFolder() + "ie_bitmap_tmp_" + IntToStr(::getpid()) + "/";
  ::mkdir(dir.c_str(), 0700);
  IEGlobalSettings().DefTempPath = dir;
  {
    // The inner block ends the bitmap before rmdir, which removes only an empty folder.
    TIEBitmap b;
    ASSERT_TRUE(AllocateIn(b, TStorageKind::TempFile, 10, 10, ie8g));
    EXPECT_EQ(ExtractFilePath(b.fmemmap.FileName()), dir);
  }
  ::rmdir(dir.c_str());
}

TEST(BitmapStorage, FragmentsOnForcedAllocationFailure) {
  TSettingsScope keep;
  IEGlobalSettings().AutoFragmentBitmap = true;
  TIEBitmap b;
  // With the highest possible limit, size never sends the picture to a file, so the outcome
  // depends on the refused allocation alone.
  b.SetMinFileSize(INT64_MAX);
  {
    // A one-pixel row takes 4 bytes. The whole picture needs 10668 and is refused, while a
    // fragment of 667 rows needs exactly the permitted 2668.
    TAllocLimitScope lim(667 * 4);
    ASSERT_TRUE(b.Allocate(1, 2667, ie8g));
  }
  ASSERT_EQ(b.Location(), ieMemory);
  EXPECT_EQ(b.fMemory, nullptr);
  // Three fragments hold 2001 rows and the fourth the remaining 666, so row 2666 is number 665 in
  // the last one.
  ASSERT_EQ(b.fFragmentsCount, 4);
  EXPECT_EQ(b.fRowsPerFragment, 667);
  // Rows inside fragments run downwards, although the origin is the default bottom-left, which
  // reverses a single block.
  EXPECT_EQ(b.GetScanLine(667), b.fFragments[1]);
  EXPECT_EQ(b.GetScanLine(668), b.fFragments[1] + b.Rowlen());
  EXPECT_EQ(b.GetScanLine(2666), b.fFragments[3] + 665 * b.Rowlen());
  b.FreeImage(true);
  EXPECT_EQ(b.fFragments, nullptr);
  EXPECT_EQ(b.fFragmentsCount, 0);
}

TEST(BitmapStorage, NoFragmentsFallsBackOnDiskOrFails) {
  TSettingsScope keep;
  IEGlobalSettings().AutoFragmentBitmap = true;
  IEGlobalSettings().AutoLocateOnDisk = true;
  {
    TIEBitmap b;
    b.SetMinFileSize(INT64_MAX);
    // The whole picture takes 4096 bytes and a quarter of it 1024, both above the limit of 100.
    TAllocLimitScope lim(100);  // neither the block nor four fragments; small fragments are not tried
    ASSERT_TRUE(b.Allocate(64, 64, ie8g));
    EXPECT_EQ(b.Location(), ieFile);
  }
  IEGlobalSettings().AutoLocateOnDisk = false;
  {
    TIEBitmap b;
    b.SetMinFileSize(INT64_MAX);
    TAllocLimitScope lim(100);
    // With the disk ruled out as well, Allocate reports failure. The size falls to zero, but the
    // requested format is kept.
    EXPECT_FALSE(b.Allocate(64, 64, ie8g));
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.PixelFormat(), ie8g);
  }
  IEGlobalSettings().AutoFragmentBitmap = false;
  IEGlobalSettings().AutoLocateOnDisk = true;
  {
    TIEBitmap b;
    // Fragments are switched off here, so the refused block leads straight to the file.
    b.SetMinFileSize(INT64_MAX);
    TAllocLimitScope lim(100);
    ASSERT_TRUE(b.Allocate(64, 64, ie8g));
    EXPECT_EQ(b.Location(), ieFile);
    EXPECT_EQ(b.fFragmentsCount, 0);
  }
}

TEST(BitmapStorage, SecondAllocateKeepsPixelsButSignalsChange) {
  TIEBitmap b(4, 4, ie8g);
  int changes = 0;
  b.OnChanged = [&](TObject* s) {
    EXPECT_EQ(s, &b);
    ++changes;
  };
  b.SetPixels_ie8(1, 1, 42);
  uint8_t* mem = b.fMemory;
  // Same size and format: the block stays at its address with its pixels, yet the change is
  // signalled. The count of 1 also shows that SetPixels_ie8 does not signal by itself.
  ASSERT_TRUE(b.Allocate(4, 4, ie8g));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(b.fMemory, mem);
  EXPECT_EQ(b.GetPixels_ie8(1, 1), 42);
  EXPECT_TRUE(b.Modified());
}

TEST(BitmapStorage, MemoryAllocatorChangeIgnoredWhileBlockHeld) {
  TIEBitmap b;
  b.SetMemoryAllocator(iemaVCL);
  EXPECT_EQ(b.MemoryAllocator(), iemaVCL);
  ASSERT_TRUE(b.Allocate(8, 8, ie24RGB));
  // While a block is held the request is dropped without an error. It takes effect once FreeImage
  // has given the block back.
  b.SetMemoryAllocator(iemaSystem);
  EXPECT_EQ(b.MemoryAllocator(), iemaVCL);
  b.FreeImage(true);
  b.SetMemoryAllocator(iemaSystem);
  EXPECT_EQ(b.MemoryAllocator(), iemaSystem);
  ASSERT_TRUE(b.Allocate(8, 8, ie24RGB));
}

TEST(BitmapStorage, EveryAllocatorGivesAlignedMemory) {
  for (TIEMemoryAllocator a : {iemaVCL, iemaSystem, iemaAuto}) {
    TIEBitmap b;
    b.SetMemoryAllocator(a);
    // Odd sizes are used on purpose: 33 pixels take 99 bytes, so each row has one padding byte
    // that the pattern covers too.
    ASSERT_TRUE(b.Allocate(33, 5, ie24RGB));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.fMemory) % 64, 0u);
    WriteRows(b);
    ExpectRows(b);
  }
}

// The base class can be created, but its methods raise at run time instead of being pure virtual.
TEST(BitmapStorage, AbstractBaseRaises) {
  TIEBaseBitmap base;
  EXPECT_THROW(base.GetWidth(), Exception);
  EXPECT_THROW(base.GetScanLine(0), Exception);
  EXPECT_THROW(base.Allocate(1, 1, ie8g), Exception);
  try {
    base.GetHeight();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Abstract Error");
  }
}

// ---- the same fixtures on every storage kind ------------------------------------------------------------

class BitmapKinds : public ::testing::TestWithParam<TStorageKind> {};

// Goes through both origins and all formats. A refusal is accepted from the platform bitmap alone;
// any other store must hold them all.
TEST_P(BitmapKinds, RowsRoundTripInEveryFormatAndOrigin) {
  for (TIEBitmapOrigin origin : {ieboBOTTOMLEFT, ieboTOPLEFT}) {
    for (TIEPixelFormat pf : kAllFormats) {
      TIEBitmap b;
      b.fOrigin = origin;
      if (!AllocateIn(b, GetParam(), 13, 9, pf)) {
        if (GetParam() == TStorageKind::PlatformBitmap) continue;  // formats a platform bitmap cannot hold
        FAIL() << "allocation in " << StorageName(GetParam()) << " format " << pf;
      }
      // The bit count is asked from the bitmap and not taken from pf, because a platform bitmap
      // turns ie16g into 8-bit grey.
      EXPECT_EQ(b.Rowlen(), IEBitmapRowLen64(13, b.BitCount(), 32));
      WriteRows(b);
      ExpectRows(b);
      // Segment: the same row, offset by whole pixels.
      if (b.BitCount() >= 8)
        for (int32_t y : {0, 4, 8}) {
          // Column 10 of a 24-bit row begins at byte 30. The 1-bit format is left out, since its
          // pixels do not start on whole bytes.
          const uint8_t* seg = static_cast<const uint8_t*>(b.GetSegment(y, 10, 3));
          EXPECT_EQ(seg[0], Pattern(y, 10 * (b.BitCount() / 8)));
        }
    }
  }
}

TEST_P(BitmapKinds, HeldRowsStayValidTogether) {
  TIEBitmap b;
  ASSERT_TRUE(AllocateIn(b, GetParam(), 6, 8, ie24RGB));
  WriteRows(b);
  for (TIEBitmapOrigin origin : {ieboBOTTOMLEFT, ieboTOPLEFT}) {
    b.SetOrigin(origin);
    // The rows are written anew after the change of origin, because the origin decides which
    // stored row a number means.
    WriteRows(b);
    // Two rows are taken before either is written, so the second must not reuse the memory of the
    // first. What is written through them must still be there after FreeRow.
    uint8_t* r1 = static_cast<uint8_t*>(b.GetRow(1));
    uint8_t* r2 = static_cast<uint8_t*>(b.GetRow(2));
    EXPECT_EQ(r1[0], Pattern(1, 0));
    EXPECT_EQ(r2[0], Pattern(2, 0));
    r1[0] = 200;
    r2[0] = 201;
    b.FreeRow(1);
    b.FreeRow(7);  // not held: nothing
    EXPECT_EQ(static_cast<uint8_t*>(b.GetScanLine(1))[0], 200);
    b.FreeRow(2);
    EXPECT_EQ(static_cast<uint8_t*>(b.GetScanLine(2))[0], 201);
    EXPECT_EQ(static_cast<uint8_t*>(b.GetSegment(2, 0, 6))[0], 201);
  }
}

TEST_P(BitmapKinds, SaveAndRestoreState) {
  TIEBitmap b;
  ASSERT_TRUE(AllocateIn(b, GetParam(), 9, 7, ie24RGB));
  WriteRows(b);
  b.GetAlphaChannel()->SetPixels_ie8(3, 3, 10);
  b.SaveState();
  EXPECT_EQ(b.SavedStateCount(), 1);
  ExpectRows(b);  // the buffer keeps a copy
  EXPECT_EQ(b.GetAlpha(3, 3), 10);
  // Pixels, alpha, size and format are all spoiled in turn, so that RestoreState has to bring back
  // each of them.
  b.Fill(0);
  b.RemoveAlphaChannel();
  ASSERT_TRUE(b.Allocate(2, 2, ie8g));
  b.RestoreState();
  EXPECT_EQ(b.SavedStateCount(), 0);
  EXPECT_EQ(b.Width(), 9);
  EXPECT_EQ(b.Height(), 7);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  ExpectRows(b);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(3, 3), 10);
  b.RestoreState();  // empty stack: nothing
  EXPECT_EQ(b.Width(), 9);
}

TEST_P(BitmapKinds, SwitchToMovesTheStorage) {
  TIEBitmap a;
  ASSERT_TRUE(AllocateIn(a, GetParam(), 5, 4, ie8g));
  WriteRows(a);
  const TIELocation loc = a.Location();
  const std::string file = a.fmemmap.FileName();
  bool fired = false;
  a.OnChanged = [&](TObject*) { fired = true; };
  TIEBitmap t(3, 3, ie24RGB);
  // The target gives up its own picture and takes over the storage. The source ends up like a new
  // bitmap, and its OnChanged handler is removed without having been called.
  a.SwitchTo(&t);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.PixelFormat(), ienull);
  EXPECT_EQ(a.fMemory, nullptr);
  EXPECT_FALSE(a.fmemmap.IsAllocated());
  EXPECT_TRUE(a.fFullReallocate);
  EXPECT_FALSE(static_cast<bool>(a.OnChanged));
  EXPECT_EQ(t.Location(), loc);
  EXPECT_EQ(t.Width(), 5);
  ExpectRows(t);
  EXPECT_FALSE(fired);
  if (loc == ieFile) {
    EXPECT_EQ(t.fmemmap.FileName(), file);
  }
  // After the exchange the next allocation reallocates.
  ASSERT_TRUE(a.Allocate(5, 4, ie8g));
  EXPECT_FALSE(a.IsEmpty());
}

TEST_P(BitmapKinds, FillAndPixelsAgree) {
  for (TIEPixelFormat pf : {ie8g, ie16g, ie24RGB, ie32RGB, ie48RGB}) {
    TIEBitmap b;
    // Formats that the store refuses are skipped; this loop compares colours, not what can be
    // allocated.
    if (!AllocateIn(b, GetParam(), 11, 5, pf)) continue;
    // Grey formats take the low bits of the number: 8-bit grey keeps 0x99, while 16-bit grey keeps
    // 0x6699 and reads back as its high byte 0x66.
    b.Fill(0x00336699);  // r 0x99, g 0x66, b 0x33
    b.SetPixels(4, 2, CreateRGB(255, 255, 255));
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 11; ++x) {
        const TRGB c = b.GetPixels(x, y);
        if (x == 4 && y == 2) {
          EXPECT_EQ(c, CreateRGB(255, 255, 255)) << pf;
        } else if (b.PixelFormat() == ie8g || b.PixelFormat() == ie16g) {
          // Fill stores the low bits of the colour value itself in grey formats.
          EXPECT_EQ(c.r, b.PixelFormat() == ie8g ? 0x99 : 0x66) << pf;
        } else {
          EXPECT_EQ(c, CreateRGB(0x99, 0x66, 0x33)) << pf;
        }
      }
  }
}

// The storage name becomes part of the test name, so StorageName must give a different name for
// each kind, made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllKinds, BitmapKinds,
                         ::testing::Values(TStorageKind::MemoryBlock, TStorageKind::Fragments,
                                           TStorageKind::TempFile, TStorageKind::PlatformBitmap),
                         [](const auto& info) { return StorageName(info.param); });

// ---- file store specifics -------------------------------------------------------------------------------

TEST(BitmapFileStore, RowsStayValidTogetherAndWriteThroughToTheFile) {
  // More rows held at once than any window of recent rows would keep, written after all were taken.
  TIEBitmap b;
  ASSERT_TRUE(AllocateIn(b, TStorageKind::TempFile, 5, 300, ie8g));
  std::vector<uint8_t*> rows;
  // All 300 addresses are collected before the first byte is written, so a store that recycles row
  // memory would mix up the values.
  for (int32_t y = 0; y < 300; ++y) rows.push_back(static_cast<uint8_t*>(b.GetScanLine(y)));
  for (int32_t y = 0; y < 300; ++y) rows[size_t(y)][0] = static_cast<uint8_t>(y * 7);
  // The same row twice is the same address; the access set no longer decides what reaches the file.
  EXPECT_EQ(b.GetScanLine(5), b.GetRow(5));
  {
    TIEAccessScope ro(&b, {iedRead});
    // Written while the access set allows reading only; the byte is still expected in the file, at
    // offset 6 * 8 + 1.
    static_cast<uint8_t*>(b.GetScanLine(6))[1] = 99;
  }
  b.FreeRow(5);
  b.FreeAllMaps();
  // The file holds every byte written (read through the stream, not the rows).
  std::vector<uint8_t> file(300 * 8);
  b.fmemmap.Stream()->SetPosition(0);
  ASSERT_EQ(b.fmemmap.Stream()->Read(file.data(), int64_t(file.size())), int64_t(file.size()));
  // A row takes 8 bytes in the file, so row y begins at y * 8. Row 40 holds 280 cut to a byte,
  // which is 24.
  for (int32_t y = 0; y < 300; ++y) EXPECT_EQ(file[size_t(y) * 8], static_cast<uint8_t>(y * 7)) << y;
  EXPECT_EQ(file[6 * 8 + 1], 99);
}

TEST(BitmapFileStore, RowsSurviveParkingAndTheExchangeOfContents) {
  TIEBitmap b;
  ASSERT_TRUE(AllocateIn(b, TStorageKind::TempFile, 4, 4, ie8g));
  static_cast<uint8_t*>(b.GetScanLine(2))[3] = 42;
  // Parking puts the file store to rest. The next GetScanLine must bring it back by itself, with
  // the earlier write in place.
  b.ParkFileStore();
  EXPECT_EQ(static_cast<uint8_t*>(b.GetScanLine(2))[3], 42);
  uint8_t* r = static_cast<uint8_t*>(b.GetScanLine(1));
  r[0] = 17;
  TIEBitmap t;
  // The row address taken before the exchange stays valid and now belongs to t.
  b.SwitchTo(&t);
  EXPECT_EQ(t.GetScanLine(1), r);  // the pixels do not move
  EXPECT_EQ(static_cast<uint8_t*>(t.GetScanLine(1))[0], 17);
  EXPECT_EQ(static_cast<uint8_t*>(t.GetScanLine(2))[3], 42);
}

TEST(BitmapFileStore, AParkedPictureAndItsAlphaOutliveACleanerOfTheTemporaryFolder) {
  TSettingsScope keep;
  // A writable array is needed, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/ie-park-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  IEGlobalSettings().DefTempPath = dir + "/";
  // A limit of 0 sends the alpha channel to a file too, so both stores go through the parking.
  IEGlobalSettings().DefMinFileSize = 0;
  {
    TIEBitmap b;
    ASSERT_TRUE(AllocateIn(b, TStorageKind::TempFile, 4, 4, ie8g));
    static_cast<uint8_t*>(b.GetScanLine(2))[3] = 42;
    b.GetAlphaChannel()->SetPixels_ie8(1, 1, 7);
    ASSERT_EQ(b.AlphaChannel()->Location(), ieFile);
    // Nothing may depend on a name in the folder from here on: picture and alpha must both come
    // back after the files found there are removed.
    b.ParkFileStore();
    // A cleaner removes every file it finds in the folder.
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    EXPECT_EQ(static_cast<uint8_t*>(b.GetScanLine(2))[3], 42);
    EXPECT_EQ(b.GetAlpha(1, 1), 7);
    EXPECT_EQ(b.GetAlpha(0, 0), 255);
  }
  std::filesystem::remove_all(dir);
}

TEST(BitmapFileStore, RowsPutIntoAFileLandInTheirRowsWhateverTheOrigin) {
  TSettingsScope keep;
  IEGlobalSettings().DefMinFileSize = 0;
  for (TIEBitmapOrigin origin : {ieboBOTTOMLEFT, ieboTOPLEFT}) {
    TIEBitmap src;
    ASSERT_TRUE(AllocateIn(src, TStorageKind::MemoryBlock, 5, 300, ie8g));
    // The origin is set before the rows are written, so each row is stored where this origin
    // expects it.
    src.fOrigin = origin;
    for (int32_t y = 0; y < 300; ++y) std::memset(src.GetScanLine(y), y % 251, 8);
    // The value is the row number modulo 251 and not 256, so rows that lie 256 apart also differ.
    TIEBitmap file;
    file.Assign(&src);
    ASSERT_EQ(file.Location(), ieFile);
    EXPECT_EQ(file.Origin(), origin);
    for (int32_t y = 0; y < 300; ++y) ASSERT_EQ(static_cast<uint8_t*>(file.GetScanLine(y))[4], y % 251) << y;
    std::vector<uint8_t> a(8, 7), b(8, 9);
    const uint8_t* rows[] = {a.data(), b.data()};
    // Replaces rows 10 and 11 from separate buffers; row 12 must keep its 12.
    file.PutRows(10, 2, rows);
    EXPECT_EQ(static_cast<uint8_t*>(file.GetScanLine(10))[0], 7);
    EXPECT_EQ(static_cast<uint8_t*>(file.GetScanLine(11))[0], 9);
    EXPECT_EQ(static_cast<uint8_t*>(file.GetScanLine(12))[0], 12);
    // Rows 299 and 300 are asked for, but 299 is the last one, so the call raises.
    EXPECT_THROW(file.PutRows(299, 2, rows), EIEException);
  }
}

// Copies read an idle file picture by offset (or from file to file inside the system) into every kind of
// buffer: every row lands where it belongs, whatever the origins.
TEST(BitmapFileStore, CopiesOfAParkedPictureMatchItWhateverTheOriginAndDestination) {
  TSettingsScope keep;
  IEGlobalSettings().DefMinFileSize = 0;
  constexpr int32_t kW = 7, kH = 600;  // more rows than one batch
  for (TIEBitmapOrigin origin : {ieboBOTTOMLEFT, ieboTOPLEFT}) {
    TIEBitmap src;
    ASSERT_TRUE(AllocateIn(src, TStorageKind::TempFile, kW, kH, ie24RGB));
    src.fOrigin = origin;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW * 3; ++x) static_cast<uint8_t*>(src.GetScanLine(y))[x] = uint8_t(y * 5 + x);
    TIEBitmap* alpha = src.GetAlphaChannel();
    ASSERT_EQ(alpha->Location(), ieFile);
    // The alpha rows get a different step from the colour rows, so the two cannot be confused. Row
    // 599 holds 1797 cut to a byte, which is 5.
    for (int32_t y = 0; y < kH; ++y) static_cast<uint8_t*>(alpha->GetScanLine(y))[3] = uint8_t(y * 3);
    auto expectRows = [&](TIEBitmap& b, const std::string& what) {
      ASSERT_EQ(b.Height(), kH) << what;
      for (int32_t y = 0; y < kH; ++y) {
        const auto* r = static_cast<const uint8_t*>(b.GetScanLine(y));
        // The first and last used bytes of a row are compared, so a shifted or shortened row fails
        // as well as a misplaced one.
        ASSERT_EQ(r[0], uint8_t(y * 5)) << what << " row " << y;
        ASSERT_EQ(r[kW * 3 - 1], uint8_t(y * 5 + kW * 3 - 1)) << what << " row " << y;
      }
    };
    for (TStorageKind kind : {TStorageKind::MemoryBlock, TStorageKind::TempFile}) {
      const std::string what = StorageName(kind) + (origin == ieboTOPLEFT ? ", top-left" : ", bottom-left");
      // Parked again before each copy, because filling or reading the rows wakes the store and the
      // copy would no longer start from an idle picture.
      src.ParkFileStore();
      TIEBitmap copy;
      ASSERT_TRUE(AllocateIn(copy, kind, kW, kH, ie24RGB)) << what;
      copy.Assign(&src);
      expectRows(copy, what);
      ASSERT_TRUE(copy.HasAlphaChannel()) << what;
      EXPECT_EQ(copy.GetAlpha(3, 599), uint8_t(599 * 3)) << what;
      // A copy that keeps its own origin takes the rows one by one where they belong.
      src.ParkFileStore();
      TIEBitmap other;
      ASSERT_TRUE(AllocateIn(other, kind, kW, kH, ie24RGB)) << what;
      other.fOrigin = origin == ieboTOPLEFT ? ieboBOTTOMLEFT : ieboTOPLEFT;
      // AssignImage leaves the destination's origin alone, unlike Assign, so the stored order of
      // the rows has to be reversed on the way.
      other.AssignImage(&src);
      expectRows(other, what + ", the other origin");
    }
  }
}

// A file picture whose file was cut while it was parked hands out no row past the file and makes no copy:
// every read says the file is unreadable.
TEST(BitmapFileStore, APictureWhoseFileWasCutWhileParkedIsUnreadable) {
  for (TFileDamage damage : {TFileDamage::CutToHalf, TFileDamage::CutToZero}) {
    TIEBitmap b;
    ASSERT_TRUE(AllocateIn(b, TStorageKind::TempFile, 50, 40, ie24RGB));
    b.Fill(0x00336699);
    b.ParkFileStore();
    // The damage is done after parking, while no view of the file is in use.
    ASSERT_TRUE(DamageParkedFile(b.fmemmap, damage));
    // Row 0 is refused as well as the last row, even when half of the bytes are still there: the
    // picture is unreadable as a whole.
    EXPECT_THROW(b.GetScanLine(39), EIEStoreUnreadable) << FileDamageName(damage);
    EXPECT_THROW(b.GetScanLine(0), EIEStoreUnreadable) << FileDamageName(damage);
    for (TStorageKind kind : {TStorageKind::MemoryBlock, TStorageKind::TempFile}) {
      TIEBitmap copy;
      ASSERT_TRUE(AllocateIn(copy, kind, 50, 40, ie24RGB));
      // The destination already has its own store of the right size, so the exception comes from
      // reading the source.
      EXPECT_THROW(copy.Assign(&b), EIEStoreUnreadable) << FileDamageName(damage) << ", " << StorageName(kind);
    }
  }
}

// Several threads take every row of one idle file picture at once, the first ones making its view together:
// each sees the same row addresses and bytes.
TEST(BitmapFileStore, ThreadsTakeTheRowsOfAnIdlePictureTogether) {
  TIEBitmap b;
  ASSERT_TRUE(AllocateIn(b, TStorageKind::TempFile, 64, 200, ie8g));
  WriteRows(b);
  for (int round = 0; round < 3; ++round) {
    // Parking at the start of each round makes the threads race to open the view again; without it
    // only the first round would test that.
    b.ParkFileStore();
    // Every thread writes only to its own slots, sized beforehand, so the results need no lock.
    // They are read after all threads have been joined.
    std::vector<std::vector<const uint8_t*>> seen(4, std::vector<const uint8_t*>(200));
    std::vector<int> bad(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int32_t y = 0; y < 200; ++y) {
          const auto* r = static_cast<const uint8_t*>(b.GetScanLine(y));
          seen[size_t(t)][size_t(y)] = r;
          for (int64_t i = 0; i < 64; ++i) bad[size_t(t)] += r[i] != Pattern(y, i);
        }
      });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
      EXPECT_EQ(bad[size_t(t)], 0) << "thread " << t;
      // Equal addresses show that the threads ended up with one common view and not one each.
      EXPECT_EQ(seen[size_t(t)], seen[0]) << "thread " << t;
    }
  }
}

// A file picture parked beyond the budget of kept descriptors, whose bytes in the shared file were cut
// short, leaves nothing behind when it goes.
TEST(BitmapFileStore, APictureWhoseFileWasCutWhileParkedTakesItsFileWithIt) {
  TOwnTempFolder dir;
  // The budget is set to the number of descriptors kept at this moment, so the next parked picture
  // is already beyond it.
  TKeptBudgetScope beyond(IEKeptTempFileCount());
  for (TFileDamage damage : {TFileDamage::CutToHalf, TFileDamage::CutToZero}) {
    // Made inside the loop, so each kind of damage is counted on its own.
    const TLeftBehind left(dir);
    {
      TIEBitmap b;
      ASSERT_TRUE(AllocateIn(b, TStorageKind::TempFile, 50, 40, ie24RGB));
      b.Fill(0x00336699);
      b.ParkFileStore();
      ASSERT_EQ(left.DescriptorsNow(), 1);  // the shared file's
      ASSERT_EQ(left.FilesNow(), 0);
      ASSERT_TRUE(DamageParkedFile(b.fmemmap, damage));
    }
    EXPECT_EQ(left.FilesNow(), 0) << FileDamageName(damage);
    EXPECT_EQ(left.DescriptorsNow(), 0) << FileDamageName(damage);
  }
}

// A file picture parked beyond the budget of kept descriptors, on a disk too full for another of its size:
// it comes back whole, its pixels change in place, it parks and comes back again and is copied into
// memory; the picture then goes without a trace.
TEST(BitmapFileStore, APictureParkedBeyondTheBudgetComesBackOnAFullDisk) {
  TOwnTempFolder dir;
  TKeptBudgetScope beyond(IEKeptTempFileCount());
  const TLeftBehind left(dir);
  {
    TIEBitmap b;
    ASSERT_TRUE(AllocateIn(b, TStorageKind::TempFile, 300, 200, ie24RGB));
    WriteRows(b);
    b.ParkFileStore();
    // The limit starts only after the picture has been written and parked. The picture takes
    // 180000 bytes, so a second file of its size cannot be made on its return.
    const TFileSizeLimit full(4096);
    ExpectRows(b);
    auto* r = static_cast<uint8_t*>(b.GetScanLine(7));
    // Pattern(7, 5) is 253, and 254 marks the change. It must survive another parking; the old
    // value is put back afterwards so that ExpectRows can check the whole picture.
    r[5] = uint8_t(Pattern(7, 5) + 1);
    b.ParkFileStore();
    EXPECT_EQ(static_cast<const uint8_t*>(b.GetScanLine(7))[5], uint8_t(Pattern(7, 5) + 1));
    r = static_cast<uint8_t*>(b.GetScanLine(7));
    r[5] = Pattern(7, 5);
    ExpectRows(b);
    TIEBitmap copy;
    copy.SetLocation(ieMemory);
    // Keeps the copy out of a file, which could not be written under this limit.
    copy.SetMinFileSize(INT64_MAX);
    copy.Assign(&b);
    EXPECT_EQ(copy.Location(), ieMemory);
    ExpectRows(copy);
    // The disk really is full: a new picture in a file of its own does not fit.
    TIEBitmap other;
    EXPECT_FALSE(AllocateIn(other, TStorageKind::TempFile, 300, 200, ie24RGB));
  }
  EXPECT_EQ(left.FilesNow(), 0);
  EXPECT_EQ(left.DescriptorsNow(), 0);
}

namespace {

// What runs on pictures kept in temporary files while memory runs short.
enum class TFileWork { Allocate, Rotate90, Convolve };

class FileWorkShortage : public ::testing::TestWithParam<TFileWork> {};

// Gives the test suffix for each kind of work. The last return is reached only by a value outside
// the enumeration.
std::string FileWorkName(TFileWork w) {
  switch (w) {
    case TFileWork::Allocate: return "Allocate";
    case TFileWork::Rotate90: return "Rotate90";
    case TFileWork::Convolve: return "Convolve";
  }
  return "?";
}

}  // namespace

// The k-th allocation refused, for every k, while a picture in a temporary file is made, turned or filtered
// (its work copies and undo snapshot in files too): once the run is over and its pictures are gone, no
// file of its own is left in the temporary folder and no descriptor is left open.
TEST_P(FileWorkShortage, LeavesNoFileOrDescriptorBehind) {
  const TFileWork work = GetParam();
  TOwnTempFolder dir;
  IEGlobalSettings().DefMinFileSize = 0;
  const int32_t threads = IEGlobalSettings().ImageProcMaxThreads();
  IEGlobalSettings().SetImageProcMaxThreads(1);  // every run meets the same allocations in the same order
  // The weights add up to 1, which matches the divisor 1.0, so evenly coloured areas keep their
  // brightness.
  const double kernel[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  int64_t k = 1;
  // Pass k refuses allocation k. The first pass without a refusal shows that the work needs fewer
  // than k allocations, so every one has had its turn.
  for (;; ++k) {
    ASSERT_LT(k, 20000) << "the work never ran out of allocations to refuse";
    const TLeftBehind left(dir);
    bool refused = false;
    {
      TIEBitmap picture;
      // Declared after the picture and therefore destroyed before it, while the attached bitmap
      // still exists.
      TDuvarEzProc p;
      // Rotating and filtering get a finished picture before any refusal starts; for Allocate,
      // making the picture is itself the work under test.
      if (work != TFileWork::Allocate) {
        ASSERT_TRUE(picture.Allocate(23, 17, ie24RGB));
        picture.Fill(0x00336699);
        picture.GetAlphaChannel()->Fill(200);
        ASSERT_EQ(picture.Location(), ieFile);
        p.SetAttachedIEBitmap(&picture);
        p.SetAutoUndo(true);
        p.SetUndoLimit(5);
        p.SetUndoLocation(ieFile);
      }
      // Allocations are counted from here, after the preparation. The scope ends together with the
      // picture and the processor.
      TAllocFailScope scope(k);
      try {
        switch (work) {
          case TFileWork::Allocate:
            if (picture.Allocate(23, 17, ie24RGB)) picture.GetAlphaChannel();
            break;
          case TFileWork::Rotate90: p.Rotate(90, ierNone); break;
          case TFileWork::Convolve: p.Convolve(std::span<const double>(kernel, 9), 3, 3, 1.0); break;
        }
      } catch (...) {
        // What the shortage raised is not looked at here, only what it left.
      }
      // Asked here because the scope is gone after the next brace, and the loop needs the answer.
      refused = scope.Refused();
    }
    // Counted once the picture and its undo store have been destroyed, so whatever still exists
    // was left behind by the failed work.
    EXPECT_EQ(left.FilesNow(), 0) << "allocation " << k << " refused";
    EXPECT_EQ(left.DescriptorsNow(), 0) << "allocation " << k << " refused";
    if (!refused) break;
  }
  IEGlobalSettings().SetImageProcMaxThreads(threads);
  // The last pass refused nothing, so the number of refused allocations is k - 1.
  RecordProperty("RefusedAllocations", std::to_string(k - 1));
}

INSTANTIATE_TEST_SUITE_P(PicturesInFiles, FileWorkShortage,
                         ::testing::Values(TFileWork::Allocate, TFileWork::Rotate90, TFileWork::Convolve),
                         [](const auto& info) { return FileWorkName(info.param); });

TEST(BitmapRows, SegmentAddresses) {
  TIEBitmap c(20, 3, ie24RGB);
  // Ten pixels of 3 bytes put the segment 30 bytes into the row.
  EXPECT_EQ(c.GetSegment(1, 10, 5), static_cast<uint8_t*>(c.GetScanLine(1)) + 30);
  TIEBitmap m(20, 3, ie1g);
  // In a 1-bit row pixel 10 lies within a byte and has no address of its own, so the segment
  // starts with the row.
  EXPECT_EQ(m.GetSegment(1, 10, 5), m.GetScanLine(1));
}

TEST(BitmapRows, RowsOutsideTheImageRaise) {
  TIEBitmap b(4, 4, ie8g);
  EXPECT_THROW(b.GetScanLine(4), EIEException);
  EXPECT_THROW(b.GetScanLine(-1), EIEException);
  EXPECT_THROW(b.GetRow(4), EIEException);
  TIEBitmap e;
  EXPECT_THROW(e.GetScanLine(0), EIEException);
}

TEST(BitmapRows, VirtualCallbackFillsOneSharedRow) {
  TIEBitmap v;
  // The handler is set before Allocate, which then reserves no pixel memory. It is given the place
  // of one pixel and stores a value that shows the row and column asked for.
  v.OnRenderVirtualPixel = [](TObject*, int32_t x, int32_t y, void*& px) {
    static_cast<uint8_t*>(px)[0] = static_cast<uint8_t>(y * 10 + x);
  };
  ASSERT_TRUE(v.Allocate(4, 3, ie8g));
  EXPECT_TRUE(v.IsVirtual());
  EXPECT_EQ(v.fMemory, nullptr);
  const uint8_t* r0 = static_cast<const uint8_t*>(v.GetScanLine(0));
  const uint8_t* r1 = static_cast<const uint8_t*>(v.GetScanLine(1));
  // Both calls return the same buffer, so taking row 1 has overwritten row 0. A caller who needs
  // two rows must copy the first.
  EXPECT_EQ(r0, r1);
  EXPECT_EQ(r1[3], 13);
  v.SetOrigin(ieboTOPLEFT);
  // With the top-left origin the callback receives the row counted from the other end: row 0 of
  // three asks for y = 2, so column 2 gives 22.
  EXPECT_EQ(static_cast<const uint8_t*>(v.GetScanLine(0))[2], 22);
  // The segment begins at column 1, hence 21 in its first byte.
  EXPECT_EQ(static_cast<const uint8_t*>(v.GetSegment(0, 1, 2))[0], 21);
  EXPECT_EQ(static_cast<const uint8_t*>(v.GetRow(0))[0], 20);
  EXPECT_EQ(v.GetPixels_ie8(3, 0), 23);
}
