#pragma once
// Shared fixtures of the image-buffer tests: one buffer per storage kind, built the same way.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "digest_test_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"

enum class TStorageKind { MemoryBlock, Fragments, TempFile, PlatformBitmap };

inline std::string StorageName(TStorageKind k) {
  switch (k) {
    case TStorageKind::MemoryBlock: return "MemoryBlock";
    case TStorageKind::Fragments: return "Fragments";
    case TStorageKind::TempFile: return "TempFile";
    case TStorageKind::PlatformBitmap: return "PlatformBitmap";
  }
  return "?";
}

// Restores the allocation limit when the scope ends.
struct TAllocLimitScope {
  int64_t saved;
  explicit TAllocLimitScope(int64_t limit) : saved(IEAllocationLimit()) { IESetAllocationLimit(limit); }
  ~TAllocLimitScope() { IESetAllocationLimit(saved); }
};

// Restores the global settings the buffers and the band workers read.
struct TSettingsScope {
  int64_t defMin;
  bool autoDisk, autoFrag;
  std::string tempPath;
  int32_t threads;
  int64_t threadsMinSize;
  TSettingsScope() {
    auto& s = IEGlobalSettings();
    threads = s.ImageProcMaxThreads();
    threadsMinSize = s.ImageProcThreadsMinSize;
    defMin = s.DefMinFileSize;
    autoDisk = s.AutoLocateOnDisk;
    autoFrag = s.AutoFragmentBitmap;
    tempPath = s.DefTempPath;
  }
  ~TSettingsScope() {
    auto& s = IEGlobalSettings();
    s.DefMinFileSize = defMin;
    s.AutoLocateOnDisk = autoDisk;
    s.AutoFragmentBitmap = autoFrag;
    s.DefTempPath = tempPath;
    s.SetImageProcMaxThreads(threads);
    s.ImageProcThreadsMinSize = threadsMinSize;
  }
};

// Allocates bmp with the given storage. Answers false when that storage cannot hold the format.
inline bool AllocateIn(TIEBitmap& bmp, TStorageKind kind, int32_t w, int32_t h, TIEPixelFormat pf) {
  switch (kind) {
    case TStorageKind::MemoryBlock:
      bmp.SetMinFileSize(INT64_MAX);
      return bmp.Allocate(w, h, pf);
    case TStorageKind::Fragments: {
      TSettingsScope keep;
      IEGlobalSettings().AutoFragmentBitmap = true;
      bmp.SetMinFileSize(INT64_MAX);
      const int64_t rl = IEBitmapRowLen64(w, IEPixelFormat2BitCount(pf), bmp.BitAlignment());
      const int64_t frag = ((h + 3) / 4) * rl;
      TAllocLimitScope lim(frag);
      return bmp.Allocate(w, h, pf) && bmp.fFragmentsCount > 0;
    }
    case TStorageKind::TempFile:
      bmp.SetMinFileSize(0);
      return bmp.Allocate(w, h, pf) && bmp.Location() == ieFile;
    case TStorageKind::PlatformBitmap:
      bmp.fLocation = ieTBitmap;
      return bmp.Allocate(w, h, pf) && bmp.Location() == ieTBitmap;
  }
  return false;
}

namespace ietest {

// Where a sweep keeps the picture under test.
enum class TStore { Memory, MemoryWithAlpha, TempFile, PlatformBitmap };

inline std::string StoreName(TStore s) {
  switch (s) {
    case TStore::Memory: return "Memory";
    case TStore::MemoryWithAlpha: return "MemoryWithAlpha";
    case TStore::TempFile: return "TempFile";
    case TStore::PlatformBitmap: return "PlatformBitmap";
  }
  return "?";
}

// A digest of a picture's size, format, pixels, palette and alpha channel; 0 for none.
inline uint64_t PictureDigest(TIEBitmap* b) {
  if (!b || b->Width() <= 0 || b->Height() <= 0) return 0;
  const int32_t meta[3] = {b->Width(), b->Height(), int32_t(b->PixelFormat())};
  uint64_t h = ietest::Fnv(reinterpret_cast<const uint8_t*>(meta), sizeof meta);
  if (b->PixelFormat() == ie1g) {
    // The pixels only: the bits after the last pixel of a row are left as the memory came.
    for (int32_t y = 0; y < b->Height(); ++y) {
      std::vector<uint8_t> row(size_t(b->Width() + 7) / 8);
      std::memcpy(row.data(), b->GetScanLine(y), row.size());
      if (b->Width() % 8) row.back() &= uint8_t(0xFF00 >> (b->Width() % 8));
      h = ietest::Fnv(h, row.data(), row.size());
    }
  } else {
    h = ietest::FnvRows(h, *b, b->Height(), (size_t(b->Width()) * size_t(b->BitCount()) + 7) / 8);
  }
  if (b->PixelFormat() == ie8p && b->GetPaletteBuffer())
    h = ietest::Fnv(h, reinterpret_cast<const uint8_t*>(b->GetPaletteBuffer()), sizeof(TRGB) * 256);
  if (TIEBitmap* a = b->GetAlphaChannelOpt()) {
    const int32_t size[2] = {a->Width(), a->Height()};
    h = ietest::Fnv(h, reinterpret_cast<const uint8_t*>(size), sizeof size);
    h = ietest::FnvRows(h, *a, a->Height(), size_t(a->Width()));
  }
  return h;
}

// Runs what a shortage sweep tries: "" when it completed, else what it raised.
template <typename F>
std::string RunCaught(F&& Op) {
  try {
    Op();
    return "";
  } catch (const std::exception& e) {
    return std::string("raised: ") + e.what();
  } catch (...) {
    return "raised something that is no exception";
  }
}

}  // namespace ietest
