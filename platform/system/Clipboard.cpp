/*
 * Keeps clipboard content in sessions: blocks gather in a pending list between EmptyClipboard and
 * CloseClipboard and are then published together, as MIME data through Qt or in an in-process
 * list. Which store applies is decided at each call from the calling thread and the kind of
 * application. Reads see the pending list once the session has emptied the clipboard, and the
 * published content before that. One mutex guards the shared state and is released before Qt's
 * clipboard content is touched. Writers must open, empty, set and close in that order.
 */
#include "platform/system/Clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/system/Application.h"

namespace {

using TBlocks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

const char kWinMimePrefix[] = "application/x-qt-windows-mime;value=\"";

// emptied is true only while open is true. pending is a draft no other program sees; local is
// replaced as a whole when a session closes away from the system clipboard.
struct TClipState {
  std::mutex lock;
  bool open = false;
  bool emptied = false;  // EmptyClipboard ran in this session: the content is being built
  TBlocks pending;       // the content being built
  TBlocks local;         // the in-process clipboard
};

TClipState& State() {
  static TClipState s;
  return s;
}

uint32_t PngFormat() { return RegisterClipboardFormat(u"PNG"); }

// The system clipboard is used on the GUI application's own thread only.
QClipboard* SystemClipboard() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) return nullptr;
  return QGuiApplication::clipboard();
}

QString ToQString(const String& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
String FromQString(const QString& s) { return String(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size())); }

uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A BMP file of a packed DIB: the 14-byte file header tells where the rows begin.
QByteArray DibToBmpFile(const std::vector<uint8_t>& dib) {
  // Starts at the end of the data, the value kept when the header is too short or its table would
  // not fit. An 8-bit DIB with a 40-byte header and colour count 0 gives 256 colours, a 1024-byte
  // table and offset 14 + 40 + 1024 = 1078.
  uint64_t offset = 14 + dib.size();
  if (dib.size() >= 40) {
    const uint32_t biSize = LE32(dib.data());
    const uint32_t bits = uint32_t(dib[14]) | uint32_t(dib[15]) << 8;
    const uint32_t comp = LE32(dib.data() + 16);
    uint64_t colors = LE32(dib.data() + 32);
    if (colors == 0 && bits > 0 && bits <= 8) colors = uint64_t(1) << bits;
    uint64_t table = colors * 4;
    // With the 40-byte header, compression 3 puts three 4-byte masks between header and rows;
    // larger headers hold the masks themselves.
    if (comp == 3 && biSize == 40) table += 12;
    // The sums are 64-bit, so a huge colour count cannot wrap round and pass this test.
    if (biSize >= 40 && biSize + table <= dib.size()) offset = 14 + biSize + table;
  }
  QByteArray out(14, '\0');
  uint8_t* h = reinterpret_cast<uint8_t*>(out.data());
  h[0] = 'B';
  h[1] = 'M';
  PutLE32(h + 2, static_cast<uint32_t>(std::min<uint64_t>(14 + dib.size(), 0xFFFFFFFFu)));
  PutLE32(h + 10, static_cast<uint32_t>(offset));
  out.append(reinterpret_cast<const char*>(dib.data()), static_cast<qsizetype>(dib.size()));
  return out;
}

// Undoes DibToBmpFile by dropping the 14-byte file header. Anything too short for that and a
// 40-byte information header is refused with dib untouched.
bool BmpFileToDib(const QByteArray& bmp, std::vector<uint8_t>& dib) {
  if (bmp.size() < 14 + 40 || bmp[0] != 'B' || bmp[1] != 'M') return false;
  dib.assign(reinterpret_cast<const uint8_t*>(bmp.constData()) + 14,
             reinterpret_cast<const uint8_t*>(bmp.constData()) + bmp.size());
  return true;
}

QByteArray Encode(const QImage& img, const char* format) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  if (!img.save(&buf, format)) return QByteArray();
  return out;
}

// The object is allocated for QClipboard::setMimeData, which takes ownership of it.
QMimeData* BuildMime(const TBlocks& blocks) {
  auto* md = new QMimeData;
  for (const auto& [format, data] : blocks) {
    const std::string mime = ClipboardFormatMimeType(format);
    if (mime.empty()) continue;
    QByteArray bytes;
    if (format == CF_DIB) {
      bytes = DibToBmpFile(data);
      // Offered as an image too, so that other programs find it in the formats they read.
      QImage img = QImage::fromData(bytes, "BMP");
      if (!img.isNull()) md->setImageData(img);
    } else {
      bytes = QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    }
    md->setData(QString::fromStdString(mime), bytes);
  }
  return md;
}

// Drops the 0 of a failed registration and repeats, such as names that differ only in letter case,
// which share an identifier.
void AddOnce(std::vector<uint32_t>& v, uint32_t f) {
  if (f && std::find(v.begin(), v.end(), f) == v.end()) v.push_back(f);
}

std::vector<uint32_t> MimeFormats(const QMimeData* md) {
  std::vector<uint32_t> out;
  if (!md) return out;
  const qsizetype prefixLen = static_cast<qsizetype>(sizeof(kWinMimePrefix) - 1);
  for (const QString& f : md->formats()) {
    if (f == QLatin1String("image/bmp")) {
      AddOnce(out, CF_DIB);
    } else if (f == QLatin1String("image/png")) {
      AddOnce(out, PngFormat());
    } else if (f.startsWith(QLatin1String(kWinMimePrefix)) && f.endsWith(QLatin1Char('"'))) {
      // Cuts the name out between prefix and closing quote. A type that is the bare prefix also
      // ends in a quote, and leaves an empty name that is skipped. Names from other programs are
      // registered here, so listing can add identifiers.
      const QString name = f.mid(prefixLen, f.size() - prefixLen - 1);
      if (!name.isEmpty()) AddOnce(out, RegisterClipboardFormat(FromQString(name)));
    }
  }
  // A picture put as an image only is offered in both forms; next to a DIB or a PNG file of its own it
  // is offered as a DIB at most, so that the original block is what a reader takes.
  if (md->hasImage()) {
    const bool bmp = md->hasFormat(QStringLiteral("image/bmp")), png = md->hasFormat(QStringLiteral("image/png"));
    if (!bmp) AddOnce(out, CF_DIB);
    if (!bmp && !png) AddOnce(out, PngFormat());
  }
  return out;
}

// Takes the bytes stored under the format's own type first and converts an image only when there
// are none. The conditions for converting must match MimeFormats, or a listed format could not be
// read.
bool MimeGet(const QMimeData* md, uint32_t Format, std::vector<uint8_t>& Data) {
  if (!md) return false;
  const std::string mime = ClipboardFormatMimeType(Format);
  if (mime.empty()) return false;
  const QString qmime = QString::fromStdString(mime);
  QByteArray bytes;
  if (md->hasFormat(qmime)) {
    bytes = md->data(qmime);
  } else if ((Format == CF_DIB || (Format == PngFormat() && !md->hasFormat(QStringLiteral("image/bmp")))) &&
             md->hasImage()) {
    const QImage img = qvariant_cast<QImage>(md->imageData());
    if (img.isNull()) return false;
    bytes = Encode(img, Format == CF_DIB ? "BMP" : "PNG");
  } else {
    return false;
  }
  if (static_cast<size_t>(bytes.size()) > MaxClipboardBlockSize) return false;
  if (Format == CF_DIB) return BmpFileToDib(bytes, Data);
  Data.assign(reinterpret_cast<const uint8_t*>(bytes.constData()),
              reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size());
  return true;
}

// The pointer is into blocks, so it may be used only while they are unchanged; GetClipboardData
// copies through it under the lock.
const std::vector<uint8_t>* Find(const TBlocks& blocks, uint32_t Format) {
  for (const auto& b : blocks)
    if (b.first == Format) return &b.second;
  return nullptr;
}

std::vector<uint32_t> Formats(const TBlocks& blocks) {
  std::vector<uint32_t> out;
  for (const auto& b : blocks) out.push_back(b.first);
  return out;
}

}  // namespace

// CF_DIB has no registered name and is handled first. Other predefined formats, such as CF_TEXT,
// have no name either and so cannot travel.
std::string ClipboardFormatMimeType(uint32_t Format) {
  if (Format == CF_DIB) return "image/bmp";
  const String name = GetClipboardFormatName(Format);
  if (name.empty()) return std::string();
  if (name == u"PNG") return "image/png";
  // The name is kept as it was registered; a quote would end the parameter.
  if (name.find(u'"') != String::npos) return std::string();
  return kWinMimePrefix + ToQString(name).toStdString() + "\"";
}

bool OpenClipboard() {
  TClipState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.open) return false;
  s.open = true;
  s.emptied = false;
  s.pending.clear();
  return true;
}

bool CloseClipboard() {
  TClipState& s = State();
  TBlocks content;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.open) return false;
    s.open = false;
    // A session that only read leaves the published content alone.
    if (!s.emptied) return true;
    s.emptied = false;
    content = std::move(s.pending);
    s.pending.clear();
  }
  // Handed over outside the lock: the system clipboard may call back into the program.
  if (QClipboard* cb = SystemClipboard()) {
    if (content.empty())
      cb->clear();
    else
      cb->setMimeData(BuildMime(content));
    return true;
  }
  std::lock_guard<std::mutex> g(s.lock);
  s.local = std::move(content);
  return true;
}

// Only the draft is cleared; the published content stays until CloseClipboard. A second call in a
// session drops the blocks set so far.
bool EmptyClipboard() {
  TClipState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.open) return false;
  s.emptied = true;
  s.pending.clear();
  return true;
}

bool SetClipboardData(uint32_t Format, std::vector<uint8_t> Data) {
  if (ClipboardFormatMimeType(Format).empty()) return false;
  TClipState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.open || !s.emptied) return false;
  // A format set twice keeps its first place with the new bytes: DIB, PNG, DIB is offered as DIB,
  // PNG.
  for (auto& b : s.pending)
    if (b.first == Format) {
      b.second = std::move(Data);
      return true;
    }
  s.pending.emplace_back(Format, std::move(Data));
  return true;
}

bool GetClipboardData(uint32_t Format, std::vector<uint8_t>& Data) {
  TClipState& s = State();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.open) return false;
    // Null stands for the system clipboard, which is read below without the lock.
    const TBlocks* from = s.emptied ? &s.pending : (SystemClipboard() ? nullptr : &s.local);
    if (from) {
      const std::vector<uint8_t>* b = Find(*from, Format);
      if (!b) return false;
      Data = *b;
      return true;
    }
  }
  QClipboard* cb = SystemClipboard();
  return cb && MimeGet(cb->mimeData(), Format, Data);
}

// Does not need the clipboard open; outside an emptied session it lists what is published.
std::vector<uint32_t> EnumClipboardFormats() {
  TClipState& s = State();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.open && s.emptied) return Formats(s.pending);
    if (!SystemClipboard()) return Formats(s.local);
  }
  QClipboard* cb = SystemClipboard();
  return cb ? MimeFormats(cb->mimeData()) : std::vector<uint32_t>();
}

bool IsClipboardFormatAvailable(uint32_t Format) {
  if (!Format) return false;
  const std::vector<uint32_t> f = EnumClipboardFormats();
  return std::find(f.begin(), f.end(), Format) != f.end();
}
