// TIFF over libtiff, through memory. libtiff's messages go to per-handle handlers that keep the first
// error for the exception text; nothing reaches stderr.
#include <fcntl.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <typeinfo>

#include "imaging/bitmaps/iepixelrows.h"
#include "imaging/io/iocodecs.h"
#include "platform/core/Streams.h"

namespace {

struct TTiffMem {
  const uint8_t* data = nullptr;
  size_t size = 0;
  TStream* out = nullptr;  // when writing: the file is out's bytes from base on
  int64_t base = 0;
  int64_t outPos = -1;     // out's position when known (saves a seek per write)
  uint64_t pos = 0;
  std::string error;
  // Memory ran short inside libtiff, by its own reports (see OnReport). libtiff goes on after some such
  // failures (a tag value it could not copy is left out), so neither the picture read nor the file written
  // can be trusted.
  bool noMemory = false;
  bool overLimit = false;  // libtiff refused an allocation above the limit set at open: the file asks too much
  // Something failed inside libtiff other than the stream: a call answered failure, reported an error or
  // left a field out. The codec may then be half set up, and must not run again.
  bool libFailed = false;
  // The first error came without a word of why (a codec library's set-up that failed with no message):
  // no sign of damage either.
  bool unexplained = false;
  // A strip handed to libtiff unfilled: when libtiff writes that buffer, make puts the strip's bytes
  // straight where they go (the memory stream's own block) instead of filling the buffer for a copy.
  uint8_t* deferred = nullptr;
  TMemoryStream* memOut = nullptr;  // out when it is a plain memory stream (no write of its own to go through)
  tmsize_t deferredBytes = 0;
  std::function<void(uint8_t*)> make;
  bool made = false;
  // Writing over bytes the stream held (those from base up to keptEnd): each is read into kept before it
  // is first written over, so that a stopped or failed write can put it back.
  bool keep = false;
  int64_t keptEnd = 0;
  std::vector<uint8_t> kept;
  bool closed = false;  // the write has ended early: nothing more goes to the stream
  bool failed = false;  // a write to the stream failed (libtiff does not always pass that on)
};

// Moves the output stream to Pos; false when it answers another position (a stream that cannot seek).
bool SeekOut(TTiffMem& m, int64_t Pos) {
  m.outPos = -1;
  if (m.out->Seek(Pos, soBeginning) != Pos) return false;
  m.outPos = Pos;
  return true;
}

// Keeps the stream's old bytes that a write up to End (from base) covers; false when they cannot be read.
bool KeepUpTo(TTiffMem& m, uint64_t End) {
  if (!m.keep) return true;
  const int64_t want = std::min<int64_t>(m.base + static_cast<int64_t>(std::min<uint64_t>(End, INT64_MAX / 2)), m.keptEnd) - m.base;
  const int64_t have = static_cast<int64_t>(m.kept.size());
  if (want <= have) return true;
  m.kept.resize(static_cast<size_t>(want));
  bool read = false;
  try {
    read = SeekOut(m, m.base + have) && IEReadUpTo(*m.out, m.kept.data() + have, want - have) == want - have;
  } catch (...) {
    read = false;  // kept holds only bytes read: the restore puts back nothing that was not there
  }
  m.outPos = -1;
  if (read) return true;
  m.kept.resize(static_cast<size_t>(have));
  return false;
}

// errno as libtiff's reports see it is libtiff's own: it is cleared right before each call into libtiff
// (LibCall), and the callbacks, which run the caller's stream and pixel code, give it back as they found it.
struct TKeepErrno {
  int saved = errno;
  ~TKeepErrno() { errno = saved; }
};

template <typename R, typename... P, typename... A>
R LibCall(R (*f)(P...), A... a) {
  errno = 0;
  return f(a...);
}

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  TKeepErrno keep;
  auto* m = static_cast<TTiffMem*>(h);
  if (m->out) {
    if (n <= 0 || m->pos >= m->size) return 0;
    const int64_t k = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(n), m->size - m->pos));
    try {
      if (!SeekOut(*m, m->base + static_cast<int64_t>(m->pos))) return 0;
      const int64_t got = IEReadUpTo(*m->out, buf, k);
      m->outPos = -1;
      if (got <= 0) return 0;
      m->pos += static_cast<uint64_t>(got);
      return static_cast<tmsize_t>(got);
    } catch (const EStreamError&) {
      return 0;
    }
  }
  if (n <= 0 || m->pos >= m->size) return 0;
  size_t k = std::min<uint64_t>(static_cast<uint64_t>(n), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}

// The file goes to the output stream as libtiff writes it, with no copy of its own.
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
  TKeepErrno keep;
  auto* m = static_cast<TTiffMem*>(h);
  if (!m->out || n < 0 || m->closed) return -1;
  // After a failed write the file is broken whatever libtiff does next: nothing more is written.
  auto fail = [m](const char* why) {
    m->outPos = -1;
    m->failed = m->closed = true;
    if (m->error.empty()) m->error = why;
    return static_cast<tmsize_t>(-1);
  };
  const uint64_t end = m->pos + static_cast<uint64_t>(n);
  if (end > 0xFFFFFFFFull * 4) return fail("the file is too large");
  try {
    if (!KeepUpTo(*m, end)) return fail("the stream's bytes cannot be read back to be kept");
    // A gap libtiff leaves (the pad byte before a word-aligned directory) reads as zeros, whatever the
    // stream held there before.
    if (m->pos > m->size) {
      static const uint8_t zeros[256] = {};
      if (!SeekOut(*m, m->base + static_cast<int64_t>(m->size))) return fail("the stream cannot seek");
      for (uint64_t left = m->pos - m->size; left > 0;) {
        const int64_t k = static_cast<int64_t>(std::min<uint64_t>(left, sizeof zeros));
        m->out->WriteBuffer(zeros, k);
        left -= static_cast<uint64_t>(k);
      }
      m->outPos = m->base + static_cast<int64_t>(m->pos);
    }
    const int64_t at = m->base + static_cast<int64_t>(m->pos);
    const bool deferred = m->deferred && buf == m->deferred;
    auto* ms = deferred && n == m->deferredBytes ? m->memOut : nullptr;
    if (ms && at == ms->Size()) {
      ms->SetSize(at + n);
      m->make(ms->Memory() + at);
      m->made = true;
      ms->SetPosition(at + n);
    } else {
      if (deferred) {
        m->make(m->deferred);
        m->made = true;
      }
      if (m->outPos != at && !SeekOut(*m, at)) return fail("the stream cannot seek");
      m->out->WriteBuffer(buf, n);
    }
    m->outPos = at + n;
  } catch (const std::bad_alloc&) {  // nothing may cross libtiff's C frames; a shortage is told as one
    m->noMemory = true;
    return fail("the stream cannot be written");
  } catch (const EOutOfMemory&) {
    m->noMemory = true;
    return fail("the stream cannot be written");
  } catch (...) {
    return fail("the stream cannot be written");
  }
  m->pos = end;
  m->size = std::max<size_t>(m->size, static_cast<size_t>(end));
  return n;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TTiffMem*>(h);
  const uint64_t sz = m->size;
  uint64_t base = whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? m->pos : sz);
  uint64_t np = base + off;
  if (!m->out && np > sz) np = sz;
  if (np > (1ull << 40)) return static_cast<toff_t>(-1);
  m->pos = np;
  return np;
}

int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<TTiffMem*>(h)->size; }
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

// Whether words of libtiff's, or of a codec library's message, speak of memory that could not be had; their
// wording where errno is not set (an allocator need not set it).
bool SaysNoMemory(const char* text) {
  static const char* const kShort[] = {"out of memory", "no space", "not enough memory", "cannot allocate memory",
                                       "unable to allocate", "failed to allocate", "insufficient memory", "malloc(",
                                       "insertion in tif_map"};
  char low[256];
  size_t i = 0;
  for (; text[i] && i + 1 < sizeof low; ++i) low[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  low[i] = 0;
  return std::any_of(std::begin(kShort), std::end(kShort), [&](const char* k) { return std::strstr(low, k) != nullptr; });
}

// The reports by which libtiff passes on a codec library's own message (zlib, libjpeg, liblzma, zstd,
// JBIG-KIT, libwebp), always as the last argument of the format. A bare "%s" does so only from the modules
// named: elsewhere it carries libtiff's own words, which need not tell a shortage (a tile too large to size
// says "No space for tile buffer").
constexpr const char* kPassOnFromModule[] = {"JPEGLib", "LibJpeg", "ZIPSetupDecode", "ZIPSetupEncode",
                                             "PixarLogSetupDecode", "PixarLogSetupEncode"};
constexpr const char* kPassOnFormats[] = {
    "ZLib error: %s", "Encoder error: %s", "Decoding error at scanline %lu, %s", "Decoding error at scanline %u, %s",
    "Encoding error at scanline %u, %s", "Error initializing the stream decoder, %s",
    "Error in lzma_stream_encoder(): %s", "Liblzma error: %s", "Error in ZSTD_initDStream(): %s",
    "Error in ZSTD_decompressStream(): %s", "Error in ZSTD_initCStream(): %s", "Error in ZSTD_compressStream(): %s",
    "Error in ZSTD_endStream(): %s", "Error in ZSTD_decompress(): %s", "Error in ZSTD_compress(): %s",
    "Error (%d) decoding: %s", "WebPEncode() failed : %s"};
constexpr size_t kPassOnHead = 64;  // room for the part of a format before its last "%s"
static_assert(std::all_of(std::begin(kPassOnFormats), std::end(kPassOnFormats),
                          [](const char* f) { return std::char_traits<char>::length(f) < kPassOnHead; }));

// The codec library's message that a report passes on: the end of its text, after what the format before
// its last "%s" makes of the arguments; null when the report passes on none.
const char* PassedOn(const char* module, const char* fmt, va_list ap, const char* text) {
  const auto is = [](const char* a) { return [a](const char* b) { return a && std::strcmp(a, b) == 0; }; };
  const bool bare = std::strcmp(fmt, "%s") == 0;
  if (bare ? std::none_of(std::begin(kPassOnFromModule), std::end(kPassOnFromModule), is(module))
           : std::none_of(std::begin(kPassOnFormats), std::end(kPassOnFormats), is(fmt)))
    return nullptr;
  char head[kPassOnHead];
  const size_t n = std::strlen(fmt) - 2;
  std::memcpy(head, fmt, n);
  head[n] = 0;
  va_list aq;
  va_copy(aq, ap);
  const int at = std::vsnprintf(nullptr, 0, head, aq);
  va_end(aq);
  return at >= 0 && static_cast<size_t>(at) <= std::strlen(text) ? text + at : nullptr;
}

// A report of libtiff's. errno read first, before anything here can change it: libtiff reports right after
// the call that failed, and errno was cleared when libtiff was entered. Else a shortage is known by words
// of libtiff's own format or of a codec library's message that it passes on, never by the rest of the text:
// that holds what the file gave (names, sizes), which may happen to read as a shortage.
void OnReport(TTiffMem* m, bool error, const char* module, const char* fmt, va_list ap) {
  const bool noMemory = errno == ENOMEM;
  if (!m) return;
  // A count that no allocation could hold (negative, or past the address space: a file's claim) is
  // refused with the words of a shortage; it is the file's fault.
  bool impossible = false;
  if (std::strstr(fmt, "elements of %ld bytes each")) {
    va_list aq;
    va_copy(aq, ap);
    (void)va_arg(aq, const char*);
    const long n = va_arg(aq, long), size = va_arg(aq, long);
    va_end(aq);
    impossible = n <= 0 || size <= 0 || n > LONG_MAX / size;
  }
  char buf[256];
  {
    va_list aq;
    va_copy(aq, ap);
    std::vsnprintf(buf, sizeof buf, fmt, aq);
    va_end(aq);
  }
  const char* passedOn = PassedOn(module, fmt, ap, buf);
  // A warning counts only when it tells of a shortage (libtiff then leaves a tag out and goes on).
  if (std::strstr(fmt, "byte limit")) m->overLimit = true;
  if (noMemory || (!impossible && SaysNoMemory(fmt)) || (passedOn && SaysNoMemory(passedOn))) m->noMemory = true;
  else if (!error) return;
  // An error once the stream has failed or been shut is the stream's, not libtiff's.
  if (!m->failed && !m->closed) m->libFailed = true;
  if (m->error.empty()) {
    m->unexplained = !buf[0];
    try {
      m->error = std::string(module ? module : "") + (module ? ": " : "") + (buf[0] ? buf : "failed");
    } catch (...) {  // nothing may cross libtiff's C frames
    }
  }
}

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  OnReport(static_cast<TTiffMem*>(user), true, module, fmt, ap);
  return 1;
}

int OnWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  OnReport(static_cast<TTiffMem*>(user), false, module, fmt, ap);
  return 1;
}

void SilenceGlobalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct TTiffHandle {
  TIFF* tif = nullptr;
  TIFFOpenOptions* opts = nullptr;
  ~TTiffHandle() {
    if (tif) TIFFClose(tif);
    if (opts) TIFFOpenOptionsFree(opts);
  }
};

// The shortage error of the library's allocators.
[[noreturn]] void NoMemory(bool Writing) {
  throw EOutOfMemory(std::string("Not enough memory to ") + (Writing ? "write" : "read") + " the TIFF file");
}

// Unless Done, a write that ends early (stopped or failed) closes the writer with the stream shut to it
// (libtiff flushes on close) and hands the bytes it had written over to the restore, which puts them back.
// After something failed inside libtiff the writer is closed as a reader instead: the flush would run a
// codec whose set-up may have been refused, and crash. Only then (not when the stream failed or the save was
// stopped), since closing as a reader also skips the codecs' own clean-up at the end of a strip (PackBits
// keeps its state until then).
struct TTiffWriteUndo {
  TTiffMem& m;
  TTiffHandle& h;
  TIEStreamRestore& trim;
  bool Done = false;
  ~TTiffWriteUndo() {
    if (Done) return;
    m.closed = true;
    if (h.tif) {
      if (m.libFailed) TIFFSetMode(h.tif, O_RDONLY);
      TIFFClose(h.tif);
    }
    h.tif = nullptr;
    if (!m.kept.empty()) trim.Adopt(std::move(m.kept));
  }
};

TIFF* Open(TTiffHandle& h, TTiffMem& m, const char* mode) {
  SilenceGlobalHandlers();
  h.opts = TIFFOpenOptionsAlloc();
  if (!h.opts) NoMemory(mode[0] == 'w');
  TIFFOpenOptionsSetErrorHandlerExtR(h.opts, OnError, &m);
  TIFFOpenOptionsSetWarningHandlerExtR(h.opts, OnWarning, &m);
  // No single allocation above what the pixel limit allows for 16-bit RGBA.
  TIFFOpenOptionsSetMaxSingleMemAlloc(h.opts, static_cast<tmsize_t>(std::min<int64_t>(IEGetMaxImagePixels() * 8 + (1 << 20), INT64_C(1) << 40)));
  errno = 0;
  h.tif = TIFFClientOpenExt("memory", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap, h.opts);
  return h.tif;
}

// A read that libtiff refused: the file is damaged unless memory ran short or libtiff said nothing of why.
[[noreturn]] void Fail(TTiffMem& m, const char* what) {
  if (m.noMemory && !m.overLimit) NoMemory(false);
  if (m.unexplained) throw EIEException("Cannot read the TIFF file: " + m.error);
  IEDamaged("TIFF", m.error.empty() ? std::string(what) : m.error);
}

// A write that libtiff refused (what: the step, when libtiff said nothing of its own).
[[noreturn]] void WriteFailed(TTiffMem& m, const std::string& what = "libtiff refused to write") {
  if (!m.failed) m.libFailed = true;
  if (m.noMemory) NoMemory(true);
  throw EIEException("Cannot write the TIFF file: " + (m.error.empty() ? what : m.error));
}

// Sets a tag of the file being written; a tag refused or left out would make a different file. Check, when
// given, reads the tag back: libtiff answers success for some values it could not copy, and leaves them out.
// errno means a shortage only right after the call that failed: it is read there, having been cleared
// right before.
template <typename... A>
void SetChecked(TIFF* t, TTiffMem& m, const std::function<bool()>& Check, ttag_t tag, A... a) {
  errno = 0;
  const bool set = TIFFSetField(t, tag, a...) == 1;
  const bool noMemory = errno == ENOMEM;
  if (set && (!Check || Check())) return;
  if (noMemory) m.noMemory = true;
  m.libFailed = true;
  WriteFailed(m, "tag " + IntToStr(static_cast<int64_t>(tag)) + (set ? " was left out" : " was refused"));
}

template <typename... A>
void Set(TIFF* t, TTiffMem& m, ttag_t tag, A... a) {
  SetChecked(t, m, nullptr, tag, a...);
}

// Sets a tag that holds a block of bytes.
void SetBlock(TIFF* t, TTiffMem& m, ttag_t tag, const std::vector<uint8_t>& v) {
  SetChecked(t, m, [&] {
    uint32_t n = 0;
    const void* p = nullptr;
    return TIFFGetField(t, tag, &n, &p) && n == v.size() && p;
  }, tag, static_cast<uint32_t>(v.size()), v.data());
}

template <typename T>
T Get(TIFF* t, ttag_t tag, T def) {
  T v{};
  return TIFFGetField(t, tag, &v) ? v : def;
}

// Reads every strip or tile of the current page into one contiguous buffer of interleaved samples.
void ReadRaw(TIFF* t, TTiffMem& m, uint32_t w, uint32_t h, uint16_t spp, uint16_t bps, uint16_t planar,
             std::vector<uint8_t>& raw, size_t& rowBytes, TIEIOProgress& prog) {
  const size_t pixBits = static_cast<size_t>(spp) * bps;
  rowBytes = (static_cast<size_t>(w) * pixBits + 7) / 8;
  const double rawSize = static_cast<double>(rowBytes) * h;
  if (rawSize > static_cast<double>(IEGetMaxImagePixels()) * 8.0)
    throw EIEException("The TIFF picture is too large: its samples exceed the memory limit");
  // Before allocating, the coded data must be able to hold the picture at all.
  double coded = 0;
  const uint32_t strips = TIFFNumberOfStrips(t);
  for (uint32_t i = 0; i < strips; ++i) coded += static_cast<double>(TIFFGetStrileByteCount(t, i));
  const uint16_t comp = Get<uint16_t>(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (comp == COMPRESSION_NONE ? coded * 1.0 + 65536.0 < rawSize * 0.5 : (rawSize > 64.0 * 1048576.0 && coded * 20000.0 < rawSize))
    Fail(m, "the picture size does not match the data");
  raw.assign(rowBytes * h, 0);
  const bool sep = planar == PLANARCONFIG_SEPARATE && spp > 1;
  if (sep && bps % 8 != 0) IEUnsupported("TIFF", "separate planes of " + IntToStr(bps) + "-bit samples");
  const size_t sb = bps / 8;  // bytes per sample (separate planes only)
  std::vector<uint8_t> buf;
  auto placePlane = [&](const uint8_t* src, size_t srcRowBytes, uint32_t x0, uint32_t y0, uint32_t cw, uint32_t ch, uint16_t plane) {
    for (uint32_t yy = 0; yy < ch && y0 + yy < h; ++yy) {
      const uint8_t* s = src + srcRowBytes * yy;
      uint8_t* d = raw.data() + rowBytes * (y0 + yy);
      if (!sep) {
        const size_t startBit = static_cast<size_t>(x0) * pixBits;
        const size_t nbits = static_cast<size_t>(std::min(cw, w - x0)) * pixBits;
        if (startBit % 8 == 0) {
          std::memcpy(d + startBit / 8, s, (nbits + 7) / 8);
        } else {
          for (size_t b = 0; b < nbits; ++b) {
            const size_t db = startBit + b;
            if ((s[b >> 3] >> (7 - (b & 7))) & 1) d[db >> 3] |= static_cast<uint8_t>(0x80 >> (db & 7));
          }
        }
      } else {
        for (uint32_t xx = 0; xx < cw && x0 + xx < w; ++xx)
          std::memcpy(d + ((static_cast<size_t>(x0) + xx) * spp + plane) * sb, s + xx * sb, sb);
      }
    }
  };
  if (TIFFIsTiled(t)) {
    const uint32_t tw = Get<uint32_t>(t, TIFFTAG_TILEWIDTH, 0), th = Get<uint32_t>(t, TIFFTAG_TILELENGTH, 0);
    if (tw == 0 || th == 0) Fail(m, "the tile size is zero");
    const tmsize_t ts = LibCall(TIFFTileSize, t);
    if (ts <= 0) Fail(m, "the tile size is invalid");
    buf.resize(static_cast<size_t>(ts));
    const size_t tileRow = sep ? static_cast<size_t>(tw) * sb : (static_cast<size_t>(tw) * pixBits + 7) / 8;
    if (tileRow * th > buf.size()) Fail(m, "the tile size does not match its dimensions");
    const uint16_t planes = sep ? spp : 1;
    uint64_t done = 0, total = static_cast<uint64_t>(planes) * ((h + th - 1) / th);
    for (uint16_t pl = 0; pl < planes; ++pl)
      for (uint32_t y = 0; y < h; y += th) {
        for (uint32_t x = 0; x < w; x += tw) {
          if (LibCall(TIFFReadTile, t, static_cast<void*>(buf.data()), x, y, 0u, pl) < 0) Fail(m, "a tile cannot be read");
          placePlane(buf.data(), tileRow, x, y, tw, th, pl);
        }
        prog.Step(++done, total);
      }
  } else {
    uint32_t rps = Get<uint32_t>(t, TIFFTAG_ROWSPERSTRIP, h);
    if (rps == 0 || rps > h) rps = h;
    const tmsize_t ss = LibCall(TIFFStripSize, t);
    if (ss <= 0) Fail(m, "the strip size is invalid");
    buf.resize(static_cast<size_t>(ss));
    const size_t stripRow = sep ? static_cast<size_t>(w) * sb : rowBytes;
    const uint16_t planes = sep ? spp : 1;
    const uint32_t perPlane = (h + rps - 1) / rps;
    for (uint16_t pl = 0; pl < planes; ++pl)
      for (uint32_t s = 0; s < perPlane; ++s) {
        const uint32_t strip = pl * perPlane + s;
        const uint32_t rows = std::min(rps, h - s * rps);
        std::fill(buf.begin(), buf.end(), 0);
        if (LibCall(TIFFReadEncodedStrip, t, strip, static_cast<void*>(buf.data()),
                    static_cast<tmsize_t>(std::min(buf.size(), stripRow * rows))) < 0)
          Fail(m, "a strip cannot be read");
        placePlane(buf.data(), stripRow, 0, s * rps, w, rows, pl);
        prog.Step(static_cast<int64_t>(pl) * perPlane + s + 1, static_cast<int64_t>(planes) * perPlane);
      }
  }
}

uint32_t Sample(const uint8_t* row, size_t idx, uint16_t bps) {
  switch (bps) {
    case 8: return row[idx];
    case 16: { uint16_t v; std::memcpy(&v, row + 2 * idx, 2); return v; }
    default: {
      const size_t bit = idx * bps;
      uint32_t v = 0;
      for (uint16_t b = 0; b < bps; ++b) v = (v << 1) | ((row[(bit + b) >> 3] >> (7 - ((bit + b) & 7))) & 1);
      return v;
    }
  }
}

// Stores sample idx of a row, as Sample reads it.
void PutSample(uint8_t* row, size_t idx, uint16_t bps, uint32_t v) {
  switch (bps) {
    case 8: row[idx] = static_cast<uint8_t>(v); return;
    case 16: { const uint16_t v16 = static_cast<uint16_t>(v); std::memcpy(row + 2 * idx, &v16, 2); return; }
    default:
      for (uint16_t b = 0; b < bps; ++b) {
        const size_t bit = idx * bps + b;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit & 7));
        if ((v >> (bps - 1 - b)) & 1) row[bit >> 3] |= mask;
        else row[bit >> 3] &= static_cast<uint8_t>(~mask);
      }
  }
}

// Associated alpha: the file's colour samples were multiplied by the alpha. It is divided out at the file's
// own depth, with the alpha sample of that depth, before the samples are converted for the buffer; the
// quotient is cut to whole values and to the sample's range. The a* and b* samples of CIELab are signed.
void DivideAlphaOut(std::vector<uint8_t>& raw, size_t rowBytes, uint32_t w, uint32_t h, uint16_t spp, uint16_t bps,
                    uint16_t colorSamples, bool signedAB) {
  const uint32_t maxv = (uint32_t(1) << bps) - 1;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = raw.data() + rowBytes * y;
    for (size_t i = 0, x = 0; x < w; ++x, i += spp) {
      const uint32_t a = Sample(row, i + colorSamples, bps);
      if (a == 0 || a >= maxv) continue;
      for (uint16_t c = 0; c < colorSamples; ++c) {
        const uint32_t v = Sample(row, i + c, bps);
        if (signedAB && c > 0) {
          const int32_t q = int32_t(int8_t(uint8_t(v))) * 255 / int32_t(a);
          PutSample(row, i + c, bps, uint8_t(int8_t(std::clamp(q, -128, 127))));
        } else {
          PutSample(row, i + c, bps, uint32_t(std::min<uint64_t>(maxv, uint64_t(v) * maxv / a)));
        }
      }
    }
  }
}

}  // namespace

size_t IEReadTIFF(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  TTiffMem m;
  m.data = Data;
  m.size = Size;
  TTiffHandle h;
  TIFF* t = Open(h, m, "rm");
  if (!t) Fail(m, "the header cannot be read");
  // Count pages, bounded so that a looping directory chain cannot hang the reader.
  int pages = 1;
  while (pages < 1000 && LibCall(TIFFReadDirectory, t)) ++pages;
  if (m.noMemory) NoMemory(false);
  Params.ImageCount = pages;
  // A page beyond the readable ones (missing, or behind a damaged directory) is an error, not page 0.
  if (Params.ImageIndex >= pages)
    IEDamaged("TIFF", "page " + IntToStr(Params.ImageIndex) + " cannot be read (" + IntToStr(pages) +
                          " readable pages)");
  const int page = std::max(Params.ImageIndex, 0);
  m.error.clear();
  m.unexplained = false;
  if (!LibCall(TIFFSetDirectory, t, static_cast<tdir_t>(page)) || m.noMemory) Fail(m, "the page cannot be read");

  const uint32_t w = Get<uint32_t>(t, TIFFTAG_IMAGEWIDTH, 0), hgt = Get<uint32_t>(t, TIFFTAG_IMAGELENGTH, 0);
  uint16_t bps = Get<uint16_t>(t, TIFFTAG_BITSPERSAMPLE, 1), spp = Get<uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  const uint16_t fmt = Get<uint16_t>(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  const uint16_t planar = Get<uint16_t>(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  uint16_t photo = 0;
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo)) photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  const uint16_t comp = Get<uint16_t>(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (w == 0 || hgt == 0 || w > 0x7FFFFFFF || hgt > 0x7FFFFFFF) IEDamaged("TIFF", "the picture size is " + IntToStr(w) + " x " + IntToStr(hgt));
  if (static_cast<int64_t>(w) * hgt > IEGetMaxImagePixels())
    throw EIEException("The TIFF picture is too large: " + IntToStr(w) + " x " + IntToStr(hgt) + " pixels exceeds the limit of " +
                       IntToStr(IEGetMaxImagePixels()) + " pixels");
  if (spp == 0 || bps == 0) IEDamaged("TIFF", "invalid sample layout");
  // Valid, but beyond what the reader takes (64-bit samples, many extra samples).
  if (spp > 16 || bps > 32) IEUnsupported("TIFF", IntToStr(spp) + " samples of " + IntToStr(bps) + " bits per pixel");

  uint16_t nExtra = 0;
  uint16_t* extra = nullptr;
  TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &nExtra, &extra);
  // Arrays that libtiff could not copy it leaves out without a word, their counts set: read back.
  if (nExtra > 0 && !extra) NoMemory(false);
  if (comp == COMPRESSION_JPEG) {
    uint32_t n = 0;
    const void* tables = nullptr;
    if (TIFFGetField(t, TIFFTAG_JPEGTABLES, &n, &tables) && n > 0 && !tables) NoMemory(false);
  }
  const int colorSamples = (photo == PHOTOMETRIC_RGB || photo == PHOTOMETRIC_CIELAB || photo == PHOTOMETRIC_YCBCR) ? 3
                           : photo == PHOTOMETRIC_SEPARATED ? 4 : 1;
  const bool hasAlpha = spp > colorSamples && spp - colorSamples >= 1;
  const bool assoc = hasAlpha && nExtra > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;

  Params.BitsPerSample = bps;
  Params.SamplesPerPixel = spp;
  switch (comp) {
    case COMPRESSION_NONE: Params.TIFF_Compression = ioTIFF_UNCOMPRESSED; break;
    case COMPRESSION_CCITTRLE: Params.TIFF_Compression = ioTIFF_CCITT1D; break;
    case COMPRESSION_CCITTFAX3: Params.TIFF_Compression = ioTIFF_G3FAX1D; break;
    case COMPRESSION_CCITTFAX4: Params.TIFF_Compression = ioTIFF_G4FAX; break;
    case COMPRESSION_LZW: Params.TIFF_Compression = ioTIFF_LZW; break;
    case COMPRESSION_OJPEG: Params.TIFF_Compression = ioTIFF_OLDJPEG; break;
    case COMPRESSION_JPEG: Params.TIFF_Compression = ioTIFF_JPEG; break;
    case COMPRESSION_PACKBITS: Params.TIFF_Compression = ioTIFF_PACKBITS; break;
    case COMPRESSION_ADOBE_DEFLATE: Params.TIFF_Compression = ioTIFF_ZIP; break;
    case COMPRESSION_DEFLATE: Params.TIFF_Compression = ioTIFF_DEFLATE; break;
    default: Params.TIFF_Compression = ioTIFF_UNKNOWN;
  }
  float xr = 0, yr = 0;
  const uint16_t unit = Get<uint16_t>(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  const double f = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
  // Any resolution that is a whole number of dots per inch of the parameters (the writer writes those).
  if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr) && xr > 0 && yr > 0 &&
      xr * f < 2147483647.0 && yr * f < 2147483647.0) {
    if (unit != RESUNIT_NONE) {
      Params.DpiX = static_cast<int32_t>(std::lround(xr * f));
      Params.DpiY = static_cast<int32_t>(std::lround(yr * f));
    }
  }
  uint32_t len = 0;
  void* blob = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &len, &blob) && blob && len)
    Params.ICC_Profile.assign(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + len);
  if (TIFFGetField(t, TIFFTAG_PHOTOSHOP, &len, &blob) && blob && len)
    Params.IPTC_Data.assign(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + len);
  if (TIFFGetField(t, TIFFTAG_XMLPACKET, &len, &blob) && blob && len)
    Params.XMP_Data.assign(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + len);

  const int32_t W = static_cast<int32_t>(w), H = static_cast<int32_t>(hgt);
  const bool uintSamples = fmt == SAMPLEFORMAT_UINT || fmt == SAMPLEFORMAT_VOID;
  TIEPixelFormat pf = ienull;
  switch (photo) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      if (uintSamples && bps == 1 && spp == 1) pf = ie1g;
      else if (uintSamples && bps <= 8) pf = ie8g;
      else if (uintSamples && bps == 16) pf = ie16g;
      else if (fmt == SAMPLEFORMAT_IEEEFP && bps == 32 && spp == 1) pf = ie32f;
      break;
    case PHOTOMETRIC_PALETTE:
      if (uintSamples && bps <= 8 && spp == 1) pf = ie8p;
      break;
    case PHOTOMETRIC_RGB:
      if (uintSamples && bps == 8 && spp >= 3) pf = ie24RGB;
      else if (uintSamples && bps == 16 && spp >= 3) pf = ie48RGB;
      break;
    case PHOTOMETRIC_SEPARATED:
      // 16-bit inks are kept to their high bytes: the buffer holds 8-bit CMYK.
      if (uintSamples && (bps == 8 || bps == 16) && Get<uint16_t>(t, TIFFTAG_INKSET, INKSET_CMYK) == INKSET_CMYK && spp >= 4)
        pf = ieCMYK;
      break;
    case PHOTOMETRIC_CIELAB:
      if (bps == 8 && spp >= 3) pf = ieCIELab;
      break;
    default:
      break;
  }
  Params.TIFF_PhotometInterpret = photo == PHOTOMETRIC_MINISWHITE ? ioTIFF_WHITEISZERO
                                  : photo == PHOTOMETRIC_MINISBLACK ? ioTIFF_BLACKISZERO
                                  : photo == PHOTOMETRIC_PALETTE ? ioTIFF_RGBPALETTE
                                  : photo == PHOTOMETRIC_SEPARATED ? ioTIFF_CMYK
                                  : photo == PHOTOMETRIC_YCBCR ? ioTIFF_YCBCR
                                  : photo == PHOTOMETRIC_CIELAB ? ioTIFF_CIELAB : ioTIFF_RGB;
  Progress.Step(0, 1);
  if (pf == ienull) {
    // Everything else (YCbCr, JPEG-compressed colour, LogLuv, odd depths) through libtiff's RGBA path.
    // A layout that the path cannot take (it says so when it sets up) is unsupported; only a failure to
    // decode what it took is damage.
    char emsg[1024] = "";
    TIFFRGBAImage rgbaImage{};
    errno = 0;
    if (!TIFFRGBAImageOK(t, emsg) || !TIFFRGBAImageBegin(&rgbaImage, t, 0, emsg)) {
      if (errno == ENOMEM || m.noMemory || SaysNoMemory(emsg)) NoMemory(false);
      IEUnsupported("TIFF", emsg);
    }
    struct TEnd {
      TIFFRGBAImage& img;
      ~TEnd() { TIFFRGBAImageEnd(&img); }
    } end{rgbaImage};
    rgbaImage.req_orientation = ORIENTATION_TOPLEFT;
    std::vector<uint32_t> rgba(static_cast<size_t>(W) * H);
    if (!LibCall(TIFFRGBAImageGet, &rgbaImage, rgba.data(), w, hgt) || m.noMemory) Fail(m, "the picture cannot be decoded");
    Img.Allocate(W, H, ie24RGB, "TIFF");
    if (hasAlpha) Img.AllocateAlpha();
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* d = Img.Row(y);
      uint8_t* a = Img.HasAlpha() ? Img.AlphaRow(y) : nullptr;
      for (int32_t x = 0; x < W; ++x) {
        const uint32_t v = rgba[static_cast<size_t>(y) * W + x];
        d[3 * x] = static_cast<uint8_t>(TIFFGetB(v));
        d[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(v));
        d[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(v));
        if (a) a[x] = static_cast<uint8_t>(TIFFGetA(v));
      }
    }
    return Size;
  }

  std::vector<uint8_t> raw;
  size_t rowBytes = 0;
  ReadRaw(t, m, w, hgt, spp, bps, planar, raw, rowBytes, Progress);
  if (m.noMemory) NoMemory(false);
  Img.Allocate(W, H, pf, "TIFF");
  const bool alpha = hasAlpha && pf != ie1g && pf != ie8p && pf != ie32f;
  if (alpha) Img.AllocateAlpha();
  if (alpha && assoc && bps <= 16)
    DivideAlphaOut(raw, rowBytes, w, hgt, spp, bps, static_cast<uint16_t>(colorSamples), pf == ieCIELab);
  std::vector<TRGB> pal;
  if (pf == ie8p) {
    uint16_t *rm = nullptr, *gm = nullptr, *bm = nullptr;
    const size_t n = size_t(1) << bps;
    if (!TIFFGetField(t, TIFFTAG_COLORMAP, &rm, &gm, &bm)) IEDamaged("TIFF", "the colour map is missing");
    if (!rm || !gm || !bm) NoMemory(false);  // set, but libtiff could not copy it
    for (size_t i = 0; i < n; ++i) pal.push_back(TRGB{uint8_t(bm[i] >> 8), uint8_t(gm[i] >> 8), uint8_t(rm[i] >> 8)});
    Img.Palette = pal;
    Params.ColorMap = pal;
  }
  const bool white0 = photo == PHOTOMETRIC_MINISWHITE;
  const uint32_t maxv = bps >= 32 ? 0xFFFFFFFFu : ((1u << bps) - 1);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* s = raw.data() + rowBytes * static_cast<size_t>(y);
    uint8_t* d = Img.Row(y);
    uint8_t* a = alpha ? Img.AlphaRow(y) : nullptr;
    switch (pf) {
      case ie1g:
        for (size_t i = 0; i < Img.RowLen; ++i) d[i] = white0 ? static_cast<uint8_t>(~s[i]) : s[i];
        if (W & 7) d[Img.RowLen - 1] &= static_cast<uint8_t>(0xFF00 >> (W & 7));
        break;
      case ie8g:
      case ie16g:
        for (int32_t x = 0; x < W; ++x) {
          uint32_t v = Sample(s, static_cast<size_t>(x) * spp, bps);
          if (white0) v = maxv - v;
          if (pf == ie16g) {
            uint16_t v16 = static_cast<uint16_t>(v);
            std::memcpy(d + 2 * x, &v16, 2);
          } else {
            d[x] = static_cast<uint8_t>(bps == 8 ? v : v * 255 / maxv);
          }
          if (a) {
            uint32_t av = Sample(s, static_cast<size_t>(x) * spp + 1, bps);
            a[x] = static_cast<uint8_t>(bps == 16 ? av >> 8 : (bps == 8 ? av : av * 255 / maxv));
          }
        }
        break;
      case ie32f:
        for (int32_t x = 0; x < W; ++x) std::memcpy(d + 4 * x, s + 4 * static_cast<size_t>(x) * spp, 4);
        break;
      case ie8p:
        for (int32_t x = 0; x < W; ++x) d[x] = static_cast<uint8_t>(Sample(s, x, bps));
        break;
      case ie24RGB:
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t* p = s + static_cast<size_t>(x) * spp;
          d[3 * x] = p[2]; d[3 * x + 1] = p[1]; d[3 * x + 2] = p[0];
          if (a) a[x] = p[3];
        }
        break;
      case ie48RGB:
        for (int32_t x = 0; x < W; ++x) {
          uint16_t p[4] = {0, 0, 0, 0};
          std::memcpy(p, s + 2 * static_cast<size_t>(x) * spp, 2 * std::min<size_t>(spp, 4));
          TRGB48 c{p[0], p[1], p[2]};
          std::memcpy(d + 6 * x, &c, 6);
          if (a) a[x] = static_cast<uint8_t>(p[3] >> 8);
        }
        break;
      case ieCMYK:
        // TIFF stores ink amounts; the buffer stores 255 - ink.
        if (bps == 16) {
          for (int32_t x = 0; x < W; ++x) {
            const size_t i = static_cast<size_t>(x) * spp;
            for (int c = 0; c < 4; ++c) d[4 * x + c] = static_cast<uint8_t>(255 - (Sample(s, i + c, 16) >> 8));
            if (a) a[x] = static_cast<uint8_t>(Sample(s, i + 4, 16) >> 8);
          }
          break;
        }
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t* p = s + static_cast<size_t>(x) * spp;
          for (int c = 0; c < 4; ++c) d[4 * x + c] = static_cast<uint8_t>(255 - p[c]);
          if (a) a[x] = p[4];
        }
        break;
      case ieCIELab:
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t* p = s + static_cast<size_t>(x) * spp;
          d[3 * x] = p[0]; d[3 * x + 1] = p[1]; d[3 * x + 2] = p[2];
          if (a) a[x] = p[3];
        }
        break;
      default:
        break;
    }
  }
  return Size;
}

void IEWriteTIFF(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  IEWriteThroughStream(IEWriteTIFFToStream, Out, Src, Params, Progress);
}

namespace {

// The file is written from the stream's position on; a failure or a stop puts the stream back as it was:
// its position and size, and the bytes the file was written over when it went into the stream's middle.
// Those are kept as the file reaches them; when they cannot be read back, or the stream cannot seek (libtiff
// goes back to the header once the directory is written), the file is made in memory and written in one
// pass at the end.
void WriteTIFFToStream(TIEStreamRestore& trim, TStream& Out, const TIEImageRows& Src, const TIOParams& Params,
                       TIEIOProgress& Progress) {
  const int32_t W = Src.Width, H = Src.Height;
  const int64_t start = trim.Start();
  const int64_t oldSize = trim.Seekable() ? Out.Size() : -1;
  bool staged = !trim.Seekable();
  if (oldSize > start) {
    uint8_t probe = 0;
    try {
      staged = Out.Read(&probe, 1) != 1;
    } catch (const EStreamError&) {
      staged = true;
    }
    if (Out.Seek(start, soBeginning) != start) throw EIEException("Cannot write the TIFF file: the stream cannot seek");
  }
  TMemoryStream stage;
  TStream& dst = staged ? static_cast<TStream&>(stage) : Out;
  TTiffMem m;
  m.out = &dst;
  m.base = staged ? 0 : start;
  m.outPos = m.base;
  m.keep = !staged && oldSize > start;
  m.keptEnd = oldSize;
  TTiffHandle h;
  TTiffWriteUndo undo{m, h, trim};
  TIFF* t = Open(h, m, "w");
  if (!t) {
    if (m.noMemory) NoMemory(true);
    throw EIEException("Cannot create the TIFF writer: " + m.error);
  }
  const bool alpha = Src.HasAlpha();
  uint16_t photo, bps, spp, sfmt = SAMPLEFORMAT_UINT;
  TIEPixelFormat pf = Src.PixelFormat;
  // 1-bit and float pictures with alpha are written as 8-bit grey with an alpha sample, so the alpha is kept.
  if (alpha && (pf == ie1g || pf == ie32f)) pf = ie8g;
  switch (pf) {
    case ie1g: photo = PHOTOMETRIC_MINISBLACK; bps = 1; spp = 1; break;
    case ie8g: photo = PHOTOMETRIC_MINISBLACK; bps = 8; spp = alpha ? 2 : 1; break;
    case ie16g: photo = PHOTOMETRIC_MINISBLACK; bps = 16; spp = alpha ? 2 : 1; break;
    case ie32f: photo = PHOTOMETRIC_MINISBLACK; bps = 32; spp = 1; sfmt = SAMPLEFORMAT_IEEEFP; break;
    case ie8p:
      if (!alpha && !Src.Palette.empty() && Src.Palette.size() <= 256) { photo = PHOTOMETRIC_PALETTE; bps = 8; spp = 1; break; }
      pf = ie24RGB; photo = PHOTOMETRIC_RGB; bps = 8; spp = alpha ? 4 : 3; break;
    case ie48RGB: photo = PHOTOMETRIC_RGB; bps = 16; spp = alpha ? 4 : 3; break;
    case ieCMYK: photo = PHOTOMETRIC_SEPARATED; bps = 8; spp = alpha ? 5 : 4; break;
    case ieCIELab: photo = PHOTOMETRIC_CIELAB; bps = 8; spp = alpha ? 4 : 3; break;
    default: pf = ie24RGB; photo = PHOTOMETRIC_RGB; bps = 8; spp = alpha ? 4 : 3; break;
  }
  uint16_t comp;
  switch (Params.TIFF_Compression) {
    case ioTIFF_UNCOMPRESSED: comp = COMPRESSION_NONE; break;
    case ioTIFF_PACKBITS: comp = COMPRESSION_PACKBITS; break;
    case ioTIFF_ZIP: case ioTIFF_DEFLATE: comp = COMPRESSION_ADOBE_DEFLATE; break;
    case ioTIFF_JPEG: comp = (bps == 8 && (photo == PHOTOMETRIC_RGB || photo == PHOTOMETRIC_MINISBLACK)) ? COMPRESSION_JPEG : COMPRESSION_LZW; break;
    case ioTIFF_CCITT1D: comp = bps == 1 ? COMPRESSION_CCITTRLE : COMPRESSION_LZW; break;
    case ioTIFF_G3FAX1D: case ioTIFF_G3FAX2D: comp = bps == 1 ? COMPRESSION_CCITTFAX3 : COMPRESSION_LZW; break;
    case ioTIFF_G4FAX: comp = bps == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW; break;
    default: comp = COMPRESSION_LZW;
  }
  if (comp == COMPRESSION_CCITTRLE || comp == COMPRESSION_CCITTFAX3 || comp == COMPRESSION_CCITTFAX4) photo = PHOTOMETRIC_MINISWHITE;
  Set(t, m, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(W));
  Set(t, m, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(H));
  Set(t, m, TIFFTAG_BITSPERSAMPLE, bps);
  Set(t, m, TIFFTAG_SAMPLESPERPIXEL, spp);
  Set(t, m, TIFFTAG_SAMPLEFORMAT, sfmt);
  Set(t, m, TIFFTAG_PHOTOMETRIC, photo);
  Set(t, m, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  Set(t, m, TIFFTAG_COMPRESSION, comp);
  Set(t, m, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (comp == COMPRESSION_JPEG) Set(t, m, TIFFTAG_JPEGQUALITY, std::clamp(Params.TIFF_JPEGQuality, 1, 100));
  if (photo == PHOTOMETRIC_SEPARATED) Set(t, m, TIFFTAG_INKSET, INKSET_CMYK);
  if (alpha && spp > 1) {
    uint16_t es = EXTRASAMPLE_UNASSALPHA;
    // As for the blocks: an array libtiff could not copy is left out, and the sample unspecified.
    SetChecked(t, m, [&] {
      uint16_t n = 0;
      const uint16_t* got = nullptr;
      return TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &n, &got) && n == 1 && got && got[0] == es;
    }, TIFFTAG_EXTRASAMPLES, 1, &es);
  }
  std::vector<uint16_t> cr, cg, cb;
  if (photo == PHOTOMETRIC_PALETTE) {
    cr.assign(256, 0); cg.assign(256, 0); cb.assign(256, 0);
    for (size_t i = 0; i < Src.Palette.size(); ++i) {
      cr[i] = static_cast<uint16_t>(Src.Palette[i].r * 257);
      cg[i] = static_cast<uint16_t>(Src.Palette[i].g * 257);
      cb[i] = static_cast<uint16_t>(Src.Palette[i].b * 257);
    }
    SetChecked(t, m, [&] {
      const uint16_t *gr = nullptr, *gg = nullptr, *gb = nullptr;
      return TIFFGetField(t, TIFFTAG_COLORMAP, &gr, &gg, &gb) && gr && gg && gb;
    }, TIFFTAG_COLORMAP, cr.data(), cg.data(), cb.data());
  }
  if (Params.DpiX > 0 && Params.DpiY > 0) {
    Set(t, m, TIFFTAG_XRESOLUTION, static_cast<float>(Params.DpiX));
    Set(t, m, TIFFTAG_YRESOLUTION, static_cast<float>(Params.DpiY));
    Set(t, m, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  if (!Params.ICC_Profile.empty()) SetBlock(t, m, TIFFTAG_ICCPROFILE, Params.ICC_Profile);
  if (!Params.IPTC_Data.empty()) SetBlock(t, m, TIFFTAG_PHOTOSHOP, Params.IPTC_Data);
  if (!Params.XMP_Data.empty()) SetBlock(t, m, TIFFTAG_XMLPACKET, Params.XMP_Data);
  Set(t, m, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));

  const size_t rowBytes = (static_cast<size_t>(W) * spp * bps + 7) / 8;
  // Uncompressed, the size is known within the tags: one block for a memory stream instead of a growing one.
  // The directory ends the file with an offset and a byte count per strip (16 bytes covers 8-byte offsets).
  if (comp == COMPRESSION_NONE)
    if (auto* ms = dynamic_cast<TMemoryStream*>(&dst)) {
      const uint32_t rps = std::max<uint32_t>(Get<uint32_t>(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(H)), 1u);
      const size_t strips = (static_cast<size_t>(H) + rps - 1) / rps;
      ms->SetCapacity(m.base + static_cast<int64_t>(rowBytes * static_cast<size_t>(H) + strips * 16 +
                                                    Params.ICC_Profile.size() + Params.IPTC_Data.size() +
                                                    Params.XMP_Data.size()) + 4096);
    }
  std::vector<uint8_t> bgr, grey;
  if (pf == ie8g && Src.PixelFormat != ie8g) grey.resize(static_cast<size_t>(W));
  if (pf == ie24RGB && !(Src.PixelFormat == ie24RGB && !alpha)) bgr.resize(static_cast<size_t>(W) * 3);
  // Row y of the picture as the file stores it, into d (rowBytes bytes).
  auto fileRow = [&](int32_t y, uint8_t* d) {
    const uint8_t* s = Src.Row(y);
    if (!grey.empty()) {
      IERowToGray(Src, y, grey.data());
      s = grey.data();
    }
    const uint8_t* a = alpha ? Src.AlphaRow(y) : nullptr;
    if (bps == 1) {
      std::memcpy(d, s, rowBytes);
      if (photo == PHOTOMETRIC_MINISWHITE) for (size_t i = 0; i < rowBytes; ++i) d[i] = static_cast<uint8_t>(~d[i]);
    } else if (photo == PHOTOMETRIC_PALETTE || pf == ie32f || ((pf == ie8g || pf == ie16g) && !a)) {
      std::memcpy(d, s, rowBytes);
    } else if (pf == ie8g) {
      for (int32_t x = 0; x < W; ++x) {
        d[2 * x] = s[x];
        d[2 * x + 1] = a[x];
      }
    } else if (pf == ie16g) {
      for (int32_t x = 0; x < W; ++x) {
        const uint16_t v = static_cast<uint16_t>(a[x] * 257);
        std::memcpy(d + 4 * x, s + 2 * x, 2);
        std::memcpy(d + 4 * x + 2, &v, 2);
      }
    } else if (pf == ie48RGB) {
      for (int32_t x = 0; x < W; ++x) {
        TRGB48 c; std::memcpy(&c, s + 6 * x, 6);
        uint16_t v[4] = {c.r, c.g, c.b, static_cast<uint16_t>(a ? a[x] * 257 : 65535)};
        std::memcpy(d + 2 * static_cast<size_t>(x) * spp, v, 2u * spp);
      }
    } else if (pf == ieCMYK) {
      for (int32_t x = 0; x < W; ++x) {
        for (int c = 0; c < 4; ++c) d[x * spp + c] = static_cast<uint8_t>(255 - s[4 * x + c]);
        if (a) d[x * spp + 4] = a[x];
      }
    } else if (pf == ieCIELab) {
      for (int32_t x = 0; x < W; ++x) {
        d[x * spp] = s[3 * x]; d[x * spp + 1] = s[3 * x + 1]; d[x * spp + 2] = s[3 * x + 2];
        if (a) d[x * spp + 3] = a[x];
      }
    } else if (Src.PixelFormat == ie24RGB && !a) {
      // Stored b, g, r: written r, g, b.
      IERow24SwapRB(s, d, W);
    } else if (!a) {
      IERowToBGR(Src, y, d);
      IERow24SwapRB(d, d, W);
    } else {
      IERowToBGR(Src, y, bgr.data());
      for (int32_t x = 0; x < W; ++x) {
        d[x * spp] = bgr[3 * x + 2]; d[x * spp + 1] = bgr[3 * x + 1]; d[x * spp + 2] = bgr[3 * x];
        d[x * spp + 3] = a[x];
      }
    }
  };
  if (comp == COMPRESSION_NONE) {
    // Each strip is made whole and handed over raw: libtiff appends it to the file without a copy of its
    // own. Strips, offsets and progress are those of writing row by row.
    const uint32_t rps = std::clamp<uint32_t>(Get<uint32_t>(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(H)), 1u,
                                              static_cast<uint32_t>(H));
    // The rows are made when libtiff writes the strip (see TTiffMem::deferred): appended to a memory stream
    // they go straight into its block, so the bytes are written once.
    std::vector<uint8_t> strip(rowBytes * rps);
    int64_t y0 = 0;
    int32_t rows = 0;
    m.deferred = strip.data();
    if (typeid(dst) == typeid(TMemoryStream)) m.memOut = static_cast<TMemoryStream*>(&dst);
    m.make = [&](uint8_t* d) {
      for (int32_t i = 0; i < rows; ++i) fileRow(static_cast<int32_t>(y0 + i), d + rowBytes * static_cast<size_t>(i));
    };
    for (int64_t n = 0; y0 < H; y0 += rps, ++n) {
      rows = static_cast<int32_t>(std::min<int64_t>(rps, H - y0));
      const tmsize_t bytes = static_cast<tmsize_t>(rowBytes * static_cast<size_t>(rows));
      m.deferredBytes = bytes;
      m.made = false;
      if (LibCall(TIFFWriteRawStrip, t, static_cast<uint32_t>(n), static_cast<void*>(strip.data()), bytes) != bytes ||
          m.failed)
        WriteFailed(m, "a strip cannot be written");
      // libtiff writes a raw strip from the buffer it is given; one written otherwise would be unmade bytes.
      if (!m.made) throw EIEException("Cannot write the TIFF file: the strip was not written whole");
      for (int64_t y = (y0 + 63) & ~int64_t(63); y < y0 + rows; y += 64) Progress.Step(y, H);
    }
    m.deferred = nullptr;
  } else {
    std::vector<uint8_t> line(rowBytes + 8);
    for (int32_t y = 0; y < H; ++y) {
      fileRow(y, line.data());
      // 1 is success; a failed flush inside the coder answers 0.
      if (LibCall(TIFFWriteScanline, t, static_cast<void*>(line.data()), static_cast<uint32_t>(y), uint16_t(0)) != 1 ||
          m.failed)
        WriteFailed(m, "a row cannot be written");
      if ((y & 63) == 0) Progress.Step(y, H);
    }
  }
  // A shortage libtiff let go by (a tag left out) shows only in its reports.
  if (!LibCall(TIFFWriteDirectory, t) || m.failed || m.libFailed) WriteFailed(m, "the directory cannot be written");
  LibCall(TIFFClose, t);
  h.tif = nullptr;
  if (m.failed || m.libFailed) WriteFailed(m, "the file cannot be closed");
  if (staged) {
    trim.WriteWhole(stage.Memory(), stage.Size());
  } else {
    const int64_t end = start + static_cast<int64_t>(m.size);
    if (Out.Seek(end, soBeginning) != end) throw EIEException("Cannot write the TIFF file: the stream cannot seek");
  }
  undo.Done = true;
  trim.Done = true;
}

}  // namespace

void IEWriteTIFFToStream(TStream& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  if (Src.Width <= 0 || Src.Height <= 0) throw EIEException("Cannot write an empty picture");
  TIEStreamRestore trim(Out);
  try {
    WriteTIFFToStream(trim, Out, Src, Params, Progress);
  } catch (const std::exception& e) {
    trim.Undo(e);
    throw;
  }
}
