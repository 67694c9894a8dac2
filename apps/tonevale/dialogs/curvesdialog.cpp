// The curves dialog's window, its handlers and point editing.
#include "apps/tonevale/dialogs/curvesdialog.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <algorithm>

#include "apps/tonevale/dialogs/dialogutil.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/view/ieviewsettings.h"
#include "imaging_ui/iepicturedialogs.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/ControlPeer.h"

// Builds the curves dialog and turns its mouse, button and resize events into edits of Curves, the
// shared state with the points and tables of the four channels. A loaded picture goes into
// TheImage, is resampled into PreviewSource and copied from there into imgView, where the tables
// are applied; PreviewSource itself stays unmapped. Handlers that change points or the channel end
// in DrawCurve, which rebuilds the current channel's table and refreshes graph and preview.
// SelectedPoint carries a 1-based point number from the press through the drag to the release.
// Apply and Ok run the same tables over the main view's bitmap.
TFormCurvesCorrection* FormCurvesCorrection = nullptr;

namespace {
constexpr int kPanelWidth = 288;  // the right-hand panel: channels, graph, presets, buttons
constexpr TColor kDialogColour = 12895428;
}  // namespace

TFormCurvesCorrection::TFormCurvesCorrection(const TToneDialogHost& Host) : QDialog(Host.Parent), FHost(Host) {
  setWindowTitle("Curve tool");
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  resize(840, 558);

  // The view lays itself out only inside a parent control: a plain panel whose window sits in the
  // dialog holds it.
  imgViewPanel = std::make_unique<TCustomControl>();
  if (QWidget* w = IEControlWidget(imgViewPanel.get())) {
    w->setParent(this);
    w->show();
  }
  imgView = std::make_unique<TDuvarEzView>();
  imgView->SetParent(imgViewPanel.get());
  imgView->SetAlign(alClient);
  imgView->MouseWheelParams()->SetAction(iemwNone);
  imgView->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
    Guarded([this] { imgViewMouseDown(); });
  };
  imgView->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
    Guarded([this] { imgViewMouseUp(); });
  };

  SetViewEnabled(false);

  imgCurve = new TPictureBox(this);
  imgCurve->setObjectName("imgCurve");
  imgCurve->setFixedSize(272, 272);
  imgCurve->OnMouseDown = [this](Qt::MouseButton b, Qt::MouseButtons, int x, int y) {
    Guarded([&] { imgCurveMouseDown(b, x, y); });
  };
  imgCurve->OnMouseMove = [this](Qt::MouseButtons b, int x, int y) {
    Guarded([&] { imgCurveMouseMove(b, x, y); });
  };
  imgCurve->OnMouseUp = [this](Qt::MouseButton, Qt::MouseButtons, int, int) {
    Guarded([&] { imgCurveMouseUp(); });
  };

  // The tag is the channel number that rbRGBClick stores, so the order here must stay master, red,
  // green, blue.
  QRadioButton** radios[4] = {&rbRGB, &rbRed, &rbGreen, &rbBlue};
  const char* names[4] = {"RGB", "Red", "Green", "Blue"};
  for (int tag = 0; tag < 4; ++tag) {
    *radios[tag] = new QRadioButton(names[tag], this);
    (*radios[tag])->setObjectName(QString("rb") + names[tag]);
    connect(*radios[tag], &QRadioButton::clicked, this, [this, tag] { Guarded([&] { rbRGBClick(tag); }); });
  }
  rbRGB->setChecked(true);
  cbChannel = new QComboBox(this);
  cbChannel->addItems({"Red", "Green", "Blue", "RGB"});
  cbChannel->setCurrentIndex(3);
  cbChannel->hide();
  connect(cbChannel, &QComboBox::activated, this, [this] { Guarded([this] { cbChannelChange(); }); });

  lblPreset = new QLabel("&Preset:", this);
  cbPreset = new QComboBox(this);
  cbPreset->setObjectName("cbPreset");
  lblPreset->setBuddy(cbPreset);
  connect(cbPreset, &QComboBox::activated, this, [this] { Guarded([this] { cbPresetChange(); }); });
  btnAdd = new QPushButton("Add...", this);
  connect(btnAdd, &QPushButton::clicked, this, [this] { Guarded([this] { btnAddClick(); }); });
  ResetAll1 = new QPushButton("Reset all channels", this);
  connect(ResetAll1, &QPushButton::clicked, this, [this] { Guarded([this] { Reset1Click(1); }); });
  Apply1 = new QPushButton("&Apply", this);
  Apply1->setDefault(true);
  connect(Apply1, &QPushButton::clicked, this, [this] { Guarded([this] { Apply1Click(); }); });
  Ok1 = new QPushButton("Ok", this);
  Ok1->setAutoDefault(false);
  connect(Ok1, &QPushButton::clicked, this, [this] { Guarded([this] { Ok1Click(); }); });
  Cancel1 = new QPushButton("&Cancel", this);
  Cancel1->setAutoDefault(false);
  connect(Cancel1, &QPushButton::clicked, this, [this] { Guarded([this] { Cancel1Click(); }); });
  Open1 = new QPushButton("Open...", this);
  Open1->hide();
  Open2 = new QPushButton("Open...", this);
  for (QPushButton* b : {Open1, Open2})
    connect(b, &QPushButton::clicked, this, [this] { Guarded([this] { Open1Click(); }); });

  // FormCreate.
  ACurveApplied = false;
  // 272 is 256 levels plus an 8-pixel margin on each side, matching imgCurve's fixed size.
  HistogramPicture = std::make_unique<TBitmap>(272, 272, pf24bit);
  CurvePicture = std::make_unique<TBitmap>();
  CurvePicture->Assign(*HistogramPicture);
  TheImage = std::make_unique<TIEBitmap>();
  PreviewSource = std::make_unique<TIEBitmap>();
  TIEBitmap* vb = imgView->IEBitmap();
  // The one pixel that fills the view until a picture is loaded.
  if (!PreviewSource->Allocate(1, 1, ie24RGB) || !vb->Allocate(1, 1, ie24RGB)) throw EOutOfMemory();
  // The view's 24-bit rows hold blue, green, red, while TColor keeps blue in bits 16-23, so the
  // high byte goes first.
  auto* px = static_cast<uint8_t*>(vb->GetScanLine(0));
  px[0] = uint8_t(kDialogColour >> 16);
  px[1] = uint8_t(kDialogColour >> 8);
  px[2] = uint8_t(kDialogColour);
  imgView->SetBackground(kDialogColour);
  imgView->Update();
  imgCurve->Picture().SetSize(272, 272);
  Curves = TCurvesState();
  Curves.CurveChannel = 0;
  SelectedPoint = -1;
  std::string Folder = ProgramFolder();
  while (!Folder.empty() && Folder.back() == '/') Folder.pop_back();
  // Ends in a slash because preset names are appended to it directly.
  CurvesPath = Folder + "/Curves/";
  FillPresetList();
  PlaceControls();
}

TFormCurvesCorrection::~TFormCurvesCorrection() {
  if (FormCurvesCorrection == this) FormCurvesCorrection = nullptr;
  // The view goes before the panel it is parented to, and both before QDialog's destructor deletes
  // the child widgets, the panel's window among them.
  imgView.reset();
  imgViewPanel.reset();
}

void TFormCurvesCorrection::SetViewEnabled(bool Enabled) {
  if (QWidget* w = IEControlWidget(imgView.get())) w->setEnabled(Enabled);
}

void TFormCurvesCorrection::PlaceControls() {
  const int W = width(), H = height();
  const int px = W - kPanelWidth;
  // At the initial 840 by 558, px is 552 and the view panel gets 536 by 542; the max keeps a very
  // small window from giving a negative size.
  imgViewPanel->SetBounds(8, 8, std::max(px - 16, 0), std::max(H - 16, 0));
  QRadioButton* radios[4] = {rbRGB, rbRed, rbGreen, rbBlue};
  for (int k = 0; k < 4; ++k) radios[k]->setGeometry(px + k * 68, 8, 66, 22);
  imgCurve->move(px, 36);
  lblPreset->setGeometry(px, 320, 52, 24);
  cbPreset->setGeometry(px + 52, 320, 150, 24);
  btnAdd->setGeometry(px + 206, 320, 66, 24);
  ResetAll1->setGeometry(px, 352, 150, 26);
  Open1->setGeometry(16, 16, 80, 26);
  Apply1->setGeometry(px, H - 36, 86, 28);
  Ok1->setGeometry(px + 93, H - 36, 86, 28);
  Cancel1->setGeometry(px + 186, H - 36, 86, 28);
  Open2->setGeometry(W + 8, H + 8, 80, 26);  // outside the client area
}

void TFormCurvesCorrection::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  Guarded([this] { FormShow(); });
}

void TFormCurvesCorrection::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // The new bounds come first, since FormResize fits the preview to imgView's size.
  PlaceControls();
  Guarded([this] { FormResize(); });
}

void TFormCurvesCorrection::LoadPicture(TIEBitmap* Source) {
  TheImage->Assign(Source);
  ShowNewPicture(0);
}

void TFormCurvesCorrection::ShowNewPicture(int HistogramChannel) {
  if (TheImage->PixelFormat() != ie24RGB) TheImage->ConvertToPixelFormat(ie24RGB);
  imgView->IEBitmap()->Assign(TheImage.get());
  imgView->Update();
  MakePreviewImage();
  // For the first picture the flag is still false during MakePreviewImage, so its DrawCurve
  // applies no tables and GetHist below counts unmapped pixels; the DrawCurve at the end applies
  // them.
  ImgLoaded = true;
  SetViewEnabled(true);
  GetHist();
  PaintHistogram(HistogramChannel);
  DrawCurve();
}

void TFormCurvesCorrection::FormShow() {
  if (ImgLoaded) MakePreviewImage();
  GetHist();
  PaintHistogram(Curves.CurveChannel);
  DrawCurve();
}

void TFormCurvesCorrection::FormResize() {
  if (ImgLoaded) MakePreviewImage();
}

void TFormCurvesCorrection::MakePreviewImage() {
  int w = 0, h = 0;
  FitSize(TheImage->Width(), TheImage->Height(), imgView->Width(), imgView->Height(), w, h);
  // A very thin picture or a view without room can fit to 0: 3000 by 5 in a width of 536 gives a
  // height of 5 * 536 / 3000 = 0. The previous preview then stays.
  if (w < 2 || h < 2) return;
  // Kept whole when refused: the dialog ends as for any refusal.
  if (!PreviewSource->Allocate(w, h, ie24RGB)) throw EOutOfMemory();
  _IEResampleIEBitmap(TheImage.get(), PreviewSource.get(), rfWICFant);
  ShowPreviewSource();
  DrawCurve();
}

void TFormCurvesCorrection::ShowPreviewSource() {
  imgView->IEBitmap()->Assign(PreviewSource.get());
  imgView->Update();
}

void TFormCurvesCorrection::rbRGBClick(int Tag) {
  if (Tag < 0 || Tag > 3) return;
  Curves.CurveChannel = Tag;
  PaintHistogram(Curves.CurveChannel);
  DrawCurve();
}

void TFormCurvesCorrection::cbChannelChange() {
  const int i = cbChannel->currentIndex();
  if (i < 0) return;
  // The list has the master last, the channels have it first: index 3 becomes 0, and index 1,
  // Green, becomes 2.
  Curves.CurveChannel = i == 3 ? 0 : i + 1;
  PaintHistogram(Curves.CurveChannel);
  DrawCurve();
}

void TFormCurvesCorrection::imgCurveMouseDown(Qt::MouseButton Button, int X, int Y) {
  // The outermost columns, X 8 and 263, are refused too, so a press yields inputs 1 to 254; an end
  // point at 0 or 255 is still caught through the radius of 5.
  if (X <= 8 || X >= 263) return;
  const int ch = Curves.CurveChannel;
  // Pixel (8, 263) is input 0, output 0, so a press at (108, 163) becomes the point (100, 100).
  const int x = std::clamp(X - 8, 0, 255), y = std::clamp(263 - Y, 0, 255);
  int& n = Curves.nPts[ch];
  int* px = Curves.ptX[ch];
  int* py = Curves.ptY[ch];
  SelectedPoint = -1;
  for (int k = 0; k < n; ++k)
    if (PointInRadius(px[k], py[k], x, 5, y)) {
      SelectedPoint = k + 1;
      break;
    }
  if (Button == Qt::LeftButton) {
    if (SelectedPoint == -1) {
      // InsertPoint selects the new point, so the same press can go on to drag it.
      if (n < kCurveMaxPoints) InsertPoint(x, y);
    } else if (SelectedPoint < n) {
      // The last point is left out because px[k + 1] is read below; imgCurveMouseMove, which tests
      // for the last index, can still drag it.
      const int k = SelectedPoint - 1;
      py[k] = y;
      if ((k == 0 || x > px[k - 1]) && x < px[k + 1]) px[k] = x;
    }
  } else if (Button == Qt::RightButton) {
    DeletePoint(SelectedPoint);
  }
  DrawCurve();
}

void TFormCurvesCorrection::imgCurveMouseMove(Qt::MouseButtons Buttons, int X, int Y) {
  // Right of the graph the level sticks at 255; left of it the value is negative and DrawCrosshair
  // draws no cross.
  MouseLevel = std::min(X - 8, 255);
  if (!(Buttons & Qt::LeftButton)) {
    DrawCrosshair();
    return;
  }
  const int ch = Curves.CurveChannel;
  const int x = std::clamp(X - 8, 0, 255), y = std::clamp(263 - Y, 0, 255);
  const int n = Curves.nPts[ch];
  int* px = Curves.ptX[ch];
  int* py = Curves.ptY[ch];
  if (SelectedPoint == -1)
    for (int k = 0; k < n; ++k)
      if (PointInRadius(px[k], py[k], x, 5, y)) {
        SelectedPoint = k + 1;
        break;
      }
  if (SelectedPoint >= 1 && SelectedPoint <= n) {
    const int k = SelectedPoint - 1;
    py[k] = y;
    const bool aboveBefore = k == 0 || x > px[k - 1];
    const bool belowAfter = k == n - 1 || x < px[k + 1];
    // x must stay strictly between the neighbours or the spline's intervals lose their order.
    // Between points at 64 and 128, moving to 128 keeps the last x while y still follows the
    // mouse.
    if (aboveBefore && belowAfter) px[k] = x;
  }
  DrawCurve();
}

void TFormCurvesCorrection::imgCurveMouseUp() {
  SelectedPoint = -1;
  DrawCurve();
}

void TFormCurvesCorrection::InsertPoint(int x, int y) {
  const int ch = Curves.CurveChannel;
  int& n = Curves.nPts[ch];
  if (n >= kCurveMaxPoints) return;
  int* px = Curves.ptX[ch];
  int* py = Curves.ptY[ch];
  // The array stays sorted by x: with points at 0, 128 and 255, x = 64 stops at k = 1, the later
  // two move up one place and SelectedPoint becomes 2.
  int k = 0;
  while (k < n && px[k] < x) ++k;
  // A second point at the same input would give the spline an interval of width 0.
  if (k < n && px[k] == x) return;
  // Runs from the top down so that each entry is copied before it is overwritten; n below
  // kCurveMaxPoints leaves room for index n.
  for (int j = n; j > k; --j) {
    px[j] = px[j - 1];
    py[j] = py[j - 1];
  }
  px[k] = x;
  py[k] = y;
  ++n;
  SelectedPoint = k + 1;
}

void TFormCurvesCorrection::DeletePoint(int k) {
  const int ch = Curves.CurveChannel;
  int& n = Curves.nPts[ch];
  // Two points are the fewest that enclose an interval, and DrawCurve builds no table below that.
  if (n == 2) {
    MessageBox(u"At least two points must exist.", u"", MB_OK);
    return;
  }
  if (k < 1 || k > n) return;
  int* px = Curves.ptX[ch];
  int* py = Curves.ptY[ch];
  for (int j = k - 1; j < n - 1; ++j) {
    px[j] = px[j + 1];
    py[j] = py[j + 1];
  }
  px[n - 1] = py[n - 1] = 0;
  --n;
  SelectedPoint = -1;
  DrawCurve();
}

void TFormCurvesCorrection::imgViewMouseDown() {
  // The untouched picture while the button is held.
  ShowPreviewSource();
  imgView->Repaint();
}

void TFormCurvesCorrection::imgViewMouseUp() {
  // Starts again from the unmapped copy; running the tables over mapped pixels would apply the
  // curves twice.
  ShowPreviewSource();
  {
    TIEPaintLock lock(imgView.get());
    ApplyCurveToBitmap(imgView->IEBitmap());
  }
  imgView->Update();
}

void TFormCurvesCorrection::Reset1Click(int Tag) {
  SelectedPoint = -1;
  if (Tag != 0)
    Curves.ResetAll();
  else
    Curves.ResetChannel(Curves.CurveChannel);
  DrawCurve();
}

namespace {
void WriteIntoView(TDuvarEzView* View, const std::function<void(TIEBitmap*)>& Write) {
  {
    // Unlocked also when the write is refused memory halfway.
    TIEPaintLock lock(View);
    Write(View->IEBitmap());
  }
  // Placed after the inner block so the paint lock is gone when the view is asked to repaint.
  View->Repaint();
  View->Update();
}
}  // namespace

void TFormCurvesCorrection::Apply1Click() {
  if (!FHost.View) return;
  WriteIntoView(FHost.View, [this](TIEBitmap* B) { ApplyCurveToBitmap(B); });
  ACurveApplied = true;
}

void TFormCurvesCorrection::Ok1Click() {
  if (FHost.View)
    WriteIntoView(FHost.View, [this](TIEBitmap* B) {
      // After an Apply the bitmap is left alone, as a second pass would map the mapped pixels
      // again; the view is still repainted.
      if (!ACurveApplied) ApplyCurveToBitmap(B);
    });
  ACurveApplied = true;
  accept();
}

void TFormCurvesCorrection::Cancel1Click() { reject(); }

void TFormCurvesCorrection::Open1Click() {
  TOpenDuvarEzDialog dlgOpenImg;
  if (!dlgOpenImg.Execute()) return;
  TIEBitmap Loaded;
  TDuvarEzIO io(&Loaded);
  // Loading goes into a local bitmap first, so a failed or empty file leaves TheImage and the
  // preview as they were.
  if (!io.LoadFromFile(dlgOpenImg.FileName, true) || Loaded.IsEmpty()) return;
  TheImage->Assign(&Loaded);
  ShowNewPicture(Curves.CurveChannel);
}
