#include "imaging_ui/duvarezmview.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <tuple>
#include <thread>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/io/ieformats.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Application.h"

namespace {
constexpr int kMargin = 6;
constexpr int kTextHeight = 16;
constexpr int kLoaderThreads = 2;

// A thumbnail of at most w x h keeping the aspect ratio; null for an empty bitmap.
QImage Thumbnail(TIEBitmap& B, int w, int h) {
  if (B.Width() <= 0 || B.Height() <= 0) return {};
  TIEBitmap* Src = &B;
  std::unique_ptr<TIEBitmap> Copy;
  if (B.PixelFormat() != ie24RGB) {
    Copy = std::make_unique<TIEBitmap>();
    Copy->Assign(&B);
    if (!Copy->ConvertToPixelFormat(ie24RGB)) return {};
    Src = Copy.get();
  }
  // The toolkit answers a shortage of memory with a null image: raised here, so that a thumbnail is never
  // left blank or written through a null row.
  QImage Img(Src->Width(), Src->Height(), QImage::Format_BGR888);
  if (Img.isNull()) throw EOutOfMemory();
  for (int y = 0; y < Src->Height(); ++y)
    std::memcpy(Img.scanLine(y), Src->GetScanLine(y), size_t(Src->Width()) * 3);
  QImage Thumb = Img.scaled(std::max(w, 1), std::max(h, 1), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (Thumb.isNull()) throw EOutOfMemory();
  return Thumb;
}

QString QText(const String& s) { return QString::fromStdU16String(s); }
}  // namespace

struct TDuvarEzMView::TImpl {
  struct TEntry {
    std::string File;
    QImage Thumb;
    String Top, Bottom;
  };

  class TWidget : public QAbstractScrollArea {
   public:
    explicit TWidget(TDuvarEzMView* Owner, QWidget* Parent) : QAbstractScrollArea(Parent), fOwner(Owner) {
      setObjectName("DuvarEzMView");
      viewport()->setMouseTracking(true);
    }

   protected:
    void paintEvent(QPaintEvent*) override { fOwner->fImpl->Paint(*this); }
    void resizeEvent(QResizeEvent*) override { fOwner->fImpl->Layout(); }
    void mousePressEvent(QMouseEvent* e) override { fOwner->fImpl->Press(e); }
    void mouseDoubleClickEvent(QMouseEvent*) override {
      if (fOwner->OnDblClick) fOwner->OnDblClick(fOwner);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
      const int b = e->button() == Qt::RightButton ? 1 : e->button() == Qt::MiddleButton ? 2 : 0;
      const QPoint p = e->position().toPoint();
      if (fOwner->OnMouseUp) fOwner->OnMouseUp(fOwner, b, p.x(), p.y());
    }

   private:
    TDuvarEzMView* fOwner;
  };

  TDuvarEzMView* Owner;
  TWidget* Widget;
  std::vector<TEntry> Entries;
  int ThumbW = 120, ThumbH = 120;
  bool ShowText = true;
  QColor Background = QColor(192, 192, 192);
  int Selected = -1;
  int Locks = 0;
  TIEBitmap OwnBitmap;

  // Loaders: a queue of (generation, index, file) served by a few threads, which end when the queue is
  // empty, so that an idle gallery holds none: the last to leave has the main thread join them, since an
  // ended thread keeps its stack mapped until it is joined. Where no thread can be started (memory or the
  // process limit short), the main thread reads the queue, a file per turn of its event loop.
  std::mutex M;
  std::deque<std::tuple<int, int, std::string>> Queue;
  std::vector<std::thread> Threads;
  int Running = 0;  // loaders that have not left their loop (under M)
  bool Stop = false;
  int Generation = 0;
  int Outstanding = 0;  // jobs whose result has not reached the widget (main thread)
  std::shared_ptr<TImpl*> Alive = std::make_shared<TImpl*>(this);

  TImpl(TDuvarEzMView* O, QWidget* Parent) : Owner(O), Widget(new TWidget(O, Parent)) {}

  ~TImpl() {
    StopLoaders();
    delete Widget;
  }

  int CellW() const { return ThumbW + 2 * kMargin; }
  int CellH() const { return ThumbH + 2 * kMargin + (ShowText ? 2 * kTextHeight : 0); }
  int Columns() const { return std::max(1, Widget->viewport()->width() / CellW()); }

  void Layout() {
    const int Rows = (int(Entries.size()) + Columns() - 1) / Columns();
    QScrollBar* v = Widget->verticalScrollBar();
    v->setRange(0, std::max(0, Rows * CellH() - Widget->viewport()->height()));
    v->setPageStep(Widget->viewport()->height());
    v->setSingleStep(CellH() / 4 + 1);
  }

  void Repaint() {
    if (Locks > 0) return;
    Layout();
    Widget->viewport()->update();
  }

  QRect CellRect(int i) const {
    const int c = i % Columns(), r = i / Columns();
    return QRect(c * CellW(), r * CellH() - Widget->verticalScrollBar()->value(), CellW(), CellH());
  }

  int HitTest(const QPoint& p) const {
    for (int i = 0; i < int(Entries.size()); ++i)
      if (CellRect(i).contains(p)) return i;
    return -1;
  }

  void Paint(TWidget& W) {
    QPainter p(W.viewport());
    p.fillRect(W.viewport()->rect(), Background);
    for (int i = 0; i < int(Entries.size()); ++i) {
      const QRect Cell = CellRect(i);
      if (!Cell.intersects(W.viewport()->rect())) continue;
      const TEntry& E = Entries[size_t(i)];
      const int TopText = ShowText ? kTextHeight : 0;
      const QRect Box(Cell.x() + kMargin, Cell.y() + kMargin + TopText, ThumbW, ThumbH);
      if (i == Selected) p.fillRect(Cell.adjusted(2, 2, -2, -2), QColor(0, 120, 215));
      p.fillRect(Box, QColor(255, 255, 255));
      if (!E.Thumb.isNull()) {
        const QPoint At(Box.x() + (ThumbW - E.Thumb.width()) / 2, Box.y() + (ThumbH - E.Thumb.height()) / 2);
        p.drawImage(At, E.Thumb);
      }
      p.setPen(QColor(128, 128, 128));
      p.drawRect(Box.adjusted(0, 0, -1, -1));
      if (ShowText) {
        p.setPen(i == Selected ? QColor(255, 255, 255) : QColor(0, 0, 0));
        p.drawText(QRect(Cell.x(), Cell.y() + kMargin, Cell.width(), kTextHeight), Qt::AlignCenter, QText(E.Top));
        p.drawText(QRect(Cell.x(), Box.bottom() + 1, Cell.width(), kTextHeight), Qt::AlignCenter,
                   QText(E.Bottom));
      }
    }
  }

  void Press(QMouseEvent* e) {
    const int i = HitTest(e->position().toPoint());
    if (i < 0) return;
    Selected = i;
    Repaint();
    if (Owner->OnImageSelect) Owner->OnImageSelect(Owner, i);
  }

  // Serves the queue: loaders still in their loop take what was added; otherwise new ones start.
  void StartLoaders() {
    std::unique_lock<std::mutex> l(M);
    Stop = false;
    if (Running > 0 || Queue.empty()) return;
    // Every loader of an earlier fill has left its loop: they are joined before new ones start.
    std::vector<std::thread> Ended;
    Ended.swap(Threads);
    l.unlock();
    for (std::thread& t : Ended) t.join();
    l.lock();
    const int Wanted = std::min(kLoaderThreads, int(Queue.size()));
    try {
      while (Running < Wanted) {
        Threads.emplace_back([this] { LoaderLoop(); });
        ++Running;
      }
    } catch (const std::system_error&) {
      // The loaders there are take every file; without one the main thread reads them.
    }
    if (Running > 0) return;
    l.unlock();
    std::weak_ptr<TImpl*> Weak = Alive;
    PostToMainThread([Weak] {
      if (auto Self = Weak.lock()) (*Self)->LoadOnMainThread();
    });
  }

  void StopLoaders() {
    {
      std::lock_guard<std::mutex> l(M);
      Stop = true;
      Queue.clear();
    }
    for (auto& t : Threads) t.join();
    Threads.clear();
  }

  // The next job, or false when there is none (or the loaders stop); a loader leaves its loop then.
  bool TakeJob(std::tuple<int, int, std::string>& Job, int& w, int& h, bool Loader) {
    std::lock_guard<std::mutex> l(M);
    if (Stop || Queue.empty()) {
      if (Loader) --Running;
      return false;
    }
    Job = std::move(Queue.front());
    Queue.pop_front();
    w = ThumbW;
    h = ThumbH;
    return true;
  }

  static QImage LoadThumbnail(const std::string& File, int w, int h) {
    try {
      TIEBitmap B;
      TDuvarEzIO IO(&B);
      if (IO.LoadFromFile(File)) return Thumbnail(B, w, h);
    } catch (const std::exception&) {
      // A damaged file keeps an empty thumbnail.
    }
    return {};
  }

  void LoaderLoop() {
    std::tuple<int, int, std::string> Job;
    int w, h;
    while (TakeJob(Job, w, h, true)) {
      const QImage Thumb = LoadThumbnail(std::get<2>(Job), w, h);
      std::weak_ptr<TImpl*> Weak = Alive;
      const int Gen = std::get<0>(Job), Index = std::get<1>(Job);
      PostToMainThread([Weak, Gen, Index, Thumb] {
        auto Self = Weak.lock();
        if (!Self) return;
        (*Self)->Deliver(Gen, Index, Thumb);
      });
    }
    // Not posted (memory short): the threads are joined when the gallery fills again or goes.
    try {
      std::weak_ptr<TImpl*> Weak = Alive;
      PostToMainThread([Weak] {
        if (auto Self = Weak.lock()) (*Self)->JoinLeftLoaders();
      });
    } catch (...) {
    }
  }

  // On the main thread: once every loader has left its loop, joins them (each has at most its return
  // left to run).
  void JoinLeftLoaders() {
    if (!IsMainThread()) return;
    std::vector<std::thread> Left;
    {
      std::lock_guard<std::mutex> l(M);
      if (Running > 0) return;
      Left.swap(Threads);
    }
    for (std::thread& t : Left) t.join();
  }

  // One file of the queue read on the main thread; the rest is served again as StartLoaders does, by
  // loaders when threads can be started by then.
  void LoadOnMainThread() {
    std::tuple<int, int, std::string> Job;
    int w, h;
    if (!TakeJob(Job, w, h, false)) return;
    Deliver(std::get<0>(Job), std::get<1>(Job), LoadThumbnail(std::get<2>(Job), w, h));
    StartLoaders();
  }

  void Deliver(int Gen, int Index, const QImage& Thumb) {
    if (Gen != Generation) return;
    --Outstanding;
    if (Index >= 0 && Index < int(Entries.size())) Entries[size_t(Index)].Thumb = Thumb;
    Repaint();
  }

  bool Valid(int i) const { return i >= 0 && i < int(Entries.size()); }
};

TDuvarEzMView::TDuvarEzMView(QWidget* Parent) : fImpl(std::make_unique<TImpl>(this, Parent)) {}
TDuvarEzMView::~TDuvarEzMView() = default;

QWidget* TDuvarEzMView::Widget() const { return fImpl->Widget; }
int TDuvarEzMView::ThumbWidth() const { return fImpl->ThumbW; }
int TDuvarEzMView::ThumbHeight() const { return fImpl->ThumbH; }
void TDuvarEzMView::SetThumbWidth(int Value) {
  {
    std::lock_guard<std::mutex> l(fImpl->M);  // the loaders read the size
    fImpl->ThumbW = std::clamp(Value, 8, 4096);
  }
  fImpl->Repaint();
}
void TDuvarEzMView::SetThumbHeight(int Value) {
  {
    std::lock_guard<std::mutex> l(fImpl->M);
    fImpl->ThumbH = std::clamp(Value, 8, 4096);
  }
  fImpl->Repaint();
}
bool TDuvarEzMView::ShowText() const { return fImpl->ShowText; }
void TDuvarEzMView::SetShowText(bool Value) {
  fImpl->ShowText = Value;
  fImpl->Repaint();
}
void TDuvarEzMView::SetBackgroundColor(TColor Value) {
  fImpl->Background = QColor(int(Value & 0xFF), int((Value >> 8) & 0xFF), int((Value >> 16) & 0xFF));
  fImpl->Repaint();
}
void TDuvarEzMView::SetLookAhead(int) {}
void TDuvarEzMView::SetImageCacheSize(int) {}

void TDuvarEzMView::Clear() {
  fImpl->StopLoaders();
  ++fImpl->Generation;
  fImpl->Outstanding = 0;
  fImpl->Entries.clear();
  fImpl->Selected = -1;
  fImpl->Repaint();
}

int TDuvarEzMView::AppendImage() {
  fImpl->Entries.emplace_back();
  fImpl->Repaint();
  return ImageCount() - 1;
}

int TDuvarEzMView::ImageCount() const { return int(fImpl->Entries.size()); }

void TDuvarEzMView::SetIEBitmap(int Index, TIEBitmap* Bitmap) {
  if (!fImpl->Valid(Index) || !Bitmap) return;
  fImpl->Entries[size_t(Index)].Thumb = Thumbnail(*Bitmap, fImpl->ThumbW, fImpl->ThumbH);
  fImpl->Repaint();
}

void TDuvarEzMView::SetImageTopText(int Index, const String& Text) {
  if (!fImpl->Valid(Index)) return;
  fImpl->Entries[size_t(Index)].Top = Text;
  fImpl->Repaint();
}
void TDuvarEzMView::SetImageBottomText(int Index, const String& Text) {
  if (!fImpl->Valid(Index)) return;
  fImpl->Entries[size_t(Index)].Bottom = Text;
  fImpl->Repaint();
}
String TDuvarEzMView::ImageTopText(int Index) const {
  return fImpl->Valid(Index) ? fImpl->Entries[size_t(Index)].Top : String();
}
String TDuvarEzMView::ImageBottomText(int Index) const {
  return fImpl->Valid(Index) ? fImpl->Entries[size_t(Index)].Bottom : String();
}
std::string TDuvarEzMView::GetImageFileName(int Index) const {
  return fImpl->Valid(Index) ? fImpl->Entries[size_t(Index)].File : std::string();
}
int TDuvarEzMView::SelectedImage() const { return fImpl->Selected; }
void TDuvarEzMView::SetSelectedImage(int Index) {
  fImpl->Selected = fImpl->Valid(Index) ? Index : -1;
  fImpl->Repaint();
}
bool TDuvarEzMView::HasThumbnail(int Index) const {
  return fImpl->Valid(Index) && !fImpl->Entries[size_t(Index)].Thumb.isNull();
}

void TDuvarEzMView::LockUpdate() { ++fImpl->Locks; }
void TDuvarEzMView::UnlockUpdate() {
  if (fImpl->Locks > 0) --fImpl->Locks;
  if (fImpl->Locks == 0) fImpl->Repaint();
}
int TDuvarEzMView::LockUpdateCount() const { return fImpl->Locks; }
void TDuvarEzMView::Update() { fImpl->Repaint(); }
TIEBitmap* TDuvarEzMView::IEBitmap() { return &fImpl->OwnBitmap; }

int TDuvarEzMView::FillFromDirectory(const std::string& Directory, int Limit, bool AllowUnknownFormats,
                                     const std::string& ExcludeExtensions, bool, const std::string& FilterMask,
                                     bool, bool, TIEMText DefaultTopText, TIEMText, TIEMText DefaultBottomText,
                                     bool bShowHiddenFiles, bool bShowFolders) {
  // Listed by the file system's bytes: a name that is not valid UTF-8 stays the file's name (a Qt string
  // would hand back other bytes).
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path Dir = fs::absolute(fs::path(Directory), ec).lexically_normal();
  if (ec || !fs::is_directory(Dir, ec)) return 0;
  std::vector<QRegularExpression> Masks;
  if (!FilterMask.empty())
    for (const QString& m : QString::fromStdString(FilterMask).split(';', Qt::SkipEmptyParts))
      Masks.emplace_back(QRegularExpression::wildcardToRegularExpression(m.trimmed()),
                         QRegularExpression::CaseInsensitiveOption);
  const QStringList Excluded = QString::fromStdString(ExcludeExtensions).toLower().split(';', Qt::SkipEmptyParts);
  struct TFound {
    std::string Name;
    QString Shown;
    bool IsDir;
  };
  std::vector<TFound> Found;
  for (fs::directory_iterator it(Dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code ec2;
    const bool IsDir = it->is_directory(ec2);
    if (IsDir ? !bShowFolders : !it->is_regular_file(ec2)) continue;
    std::string Name = it->path().filename().string();
    if (!bShowHiddenFiles && !Name.empty() && Name[0] == '.') continue;
    const QString Shown = QFile::decodeName(QByteArray::fromStdString(Name));
    if (!IsDir && !Masks.empty() &&
        std::none_of(Masks.begin(), Masks.end(), [&](const QRegularExpression& m) { return m.match(Shown).hasMatch(); }))
      continue;
    Found.push_back({std::move(Name), Shown, IsDir});
  }
  // Folders first, then by name without regard to letter case.
  std::sort(Found.begin(), Found.end(), [](const TFound& a, const TFound& b) {
    if (a.IsDir != b.IsDir) return a.IsDir;
    const int c = a.Shown.compare(b.Shown, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a.Name < b.Name;
  });
  int Added = 0;
  for (const TFound& F : Found) {
    if (Limit >= 0 && Added >= Limit) break;
    const std::string Path = (Dir / F.Name).string();
    const bool IsDir = F.IsDir;
    if (!IsDir) {
      const qsizetype Dot = F.Shown.lastIndexOf('.');
      const QString Suffix = Dot < 0 ? QString() : F.Shown.mid(Dot + 1);
      if (Excluded.contains(Suffix.toLower())) continue;
      if (!AllowUnknownFormats && IEExtToFileType(Path) == ioUnknown) continue;
    }
    TImpl::TEntry E;
    E.File = Path;
    const String Name = F.Shown.toStdU16String();
    if (DefaultTopText == iedtFilename) E.Top = Name;
    if (DefaultBottomText == iedtFilename) E.Bottom = Name;
    fImpl->Entries.push_back(std::move(E));
    ++Added;
    if (IsDir) continue;
    {
      std::lock_guard<std::mutex> l(fImpl->M);
      fImpl->Queue.emplace_back(fImpl->Generation, ImageCount() - 1, Path);
    }
    ++fImpl->Outstanding;
  }
  if (fImpl->Outstanding > 0) fImpl->StartLoaders();
  fImpl->Repaint();
  return Added;
}

void TDuvarEzMView::WaitLoaded() {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (fImpl->Outstanding > 0 && std::chrono::steady_clock::now() < Deadline) {
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
