// Creation and layout of the cutting window, its modes, the key colour, the debounced chroma-key
// removal, zoom and undo.
#include "apps/snipford/autocutting.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "apps/app_step.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/io/duvarezio.h"
#include "imaging_ui/iehistogrambox.h"
#include "imaging_ui/iepicturedialogs.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "platform/system/System.h"
#include "platform/system/Timer.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/ExPanel.h"
#include "platform/ui/Glyphs.h"

// ---------------------------------------------------------------------------------------------------
// Radio group

TRadioGroup::TRadioGroup(const QString& Caption, const QStringList& Items, QWidget* Parent) : QWidget(Parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  fBox = new QGroupBox(Caption, this);
  outer->addWidget(fBox);
  auto* l = new QVBoxLayout(fBox);
  fGroup = new QButtonGroup(this);
  // A button's id in fGroup is its position in Items, so ids start at 0 and can be used as the
  // item index without translation.
  for (int i = 0; i < Items.size(); ++i) {
    auto* b = new QRadioButton(Items[i], fBox);
    fGroup->addButton(b, i);
    l->addWidget(b);
  }
  // idClicked comes from the user's click only, not from setChecked, so SetItemIndex can check a
  // button itself without being called a second time.
  connect(fGroup, &QButtonGroup::idClicked, this, [this](int id) { SetItemIndex(id); });
}

// An id without a button gives a null pointer. The cast holds because the constructor adds nothing
// but QRadioButton objects to fGroup.
QRadioButton* TRadioGroup::Button(int i) const { return static_cast<QRadioButton*>(fGroup->button(i)); }

// Clicks and calls from code both end here, and OnClick runs for either, but only when the index
// changes: choosing the current item again does nothing. fIndex is stored before OnClick, so the
// handler already reads the new index. A value without a button, such as -1, is stored and
// reported too, while the checked button stays as it was.
void TRadioGroup::SetItemIndex(int Value) {
  if (Value == fIndex) return;
  fIndex = Value;
  if (QAbstractButton* b = fGroup->button(Value)) b->setChecked(true);
  if (OnClick) OnClick();
}

// ---------------------------------------------------------------------------------------------------
// Creation

namespace {
// A tool button that shows its glyph alone; the caption stays as the button's text for accessibility.
QToolButton* ToolButton(QWidget* Parent, const QString& Text, TGlyph Glyph, const QString& Hint) {
  auto* b = new QToolButton(Parent);
  b->setText(Text);
  SetToolGlyph(b, Glyph, Hint);
  return b;
}
// The range goes in before the position: a new slider runs from 0 to 99, so the opacity bar's 255
// would otherwise be cut to 99.
TTrackBar* TrackBar(QWidget* Parent, int Min, int Max, int Pos) {
  auto* t = new TTrackBar(Qt::Horizontal, Parent);
  t->setRange(Min, Max);
  t->setValue(Pos);
  return t;
}
}  // namespace

// The order of the set-up matters. The view exists before BuildControls, which hands it to
// ViewHost; the controls exist before the view's handlers are attached, because those handlers
// write to them; FormCreate comes last, as it loads a picture through all of these.
TfrmAutoCutting::TfrmAutoCutting(QWidget* Parent) : QWidget(Parent) {
  setWindowTitle("Snipford");
  resize(854, 725);
  DuvarEzView1 = std::make_unique<TDuvarEzView>();
  PEM1 = std::make_unique<TDuvarEzPaintEngineManager>();
  DravelWinTab1 = std::make_unique<TDravelWinTab>();
  tmrUpdateChromaKey = std::make_unique<TTimer>();
  // The timer stays off until DelayedApplyChromaKey starts it; a pause of 10 ms is then enough to
  // trigger the application.
  tmrUpdateChromaKey->SetEnabled(false);
  tmrUpdateChromaKey->SetInterval(10);
  tmrUpdateChromaKey->OnTimer = [this](TObject* s) { tmrUpdateChromaKeyTimer(s); };
  BuildControls();
  BuildMenu();

  // The view as the form stores it.
  TDuvarEzView* v = DuvarEzView1.get();
  v->SetBackground(clWhite);
  v->SetBackgroundStyle(iebsPhotoLike);
  v->SetBorderStyle(bsNone);
  v->SetLegacyBitmap(true);
  v->SetSelectionOptions(TIESelectionOptions{iesoAnimated, iesoSizeable, iesoMoveable, iesoCanScroll,
                                             iesoRightButtonTerminatePolySelect});
  v->SetEnableInteractionHints(true);
  v->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int32_t x, int32_t y) {
    DuvarEzView1MouseDown(s, b, sh, x, y);
  };
  v->OnMouseMove = [this](TObject* s, TShiftState sh, int32_t x, int32_t y) { DuvarEzView1MouseMove(s, sh, x, y); };
  v->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int32_t x, int32_t y) {
    DuvarEzView1MouseUp(s, b, sh, x, y);
  };
  v->OnSelectionChange = [this](TObject* s) { DuvarEzView1SelectionChange(s); };
  v->OnViewChange = [this](TObject* s, int32_t c) { DuvarEzView1ViewChange(s, c); };
  // Fit changes the zoom and ShowZoomOnSlider reads it back, so in the reverse order the slider
  // would show the percentage from before the fit.
  fViewFit.Attach(v, [this] {
    DuvarEzView1->Fit(true);
    ShowZoomOnSlider();
  });
  v->SetOnProgress([this](TObject* s, int32_t per) { DuvarEzView1Progress(s, per); });

  // The paint manager as the form stores it.
  TDuvarEzPaintEngineManager& m = *PEM1;
  tPeTabletParams& tp = *m.Params_Tablet();
  tp.SetTablet(DravelWinTab1.get());
  tp.SetPressureVar(700);
  tp.SetPressureUnlinearStrength(20);
  tp.SetPressureSensitive(true);
  tp.SetPressureMode(pmLinear);
  tp.SetPressureDynamics(TPETabletPressureDynamics{pdBrushOpacity, pdBrushRadius});
  tPePaintParams& pp = *m.Params_Paint();
  pp.SetMode(pemColor);
  pp.SetSessionMode(sm_IgnoreSessionMemory);
  pp.ShowBrushShape = true;
  pp.ShowBrushWhenNotRunning = false;
  pp.SetPrecision(50);
  pp.Step = 10;
  pp.SetEnableEditAlphaChannel(true);
  pp.SetTransparence(0);
  pp.SetRadius(5);
  pp.SetFeather(50);
  pp.SetGradation(55);
  pp.SetDithering(100);
  pp.SetBlendMode(blmnormal);
  pp.EnableAutoScroll = true;
  pp.LargeSteps = false;
  pp.Selective = false;
  pp.SetSelTolerance(20);
  pp.RotateBrush = false;
  pp.ContinuousPainting = false;
  m.Params_Color()->SetColor(clBlack);
  m.Params_Cloning()->ShowBrush = false;
  m.Params_Warp()->SetKind(dk_WhirlCW);
  m.Params_Warp()->SetStep(10);
  m.Params_Warp()->SetStepTime(100);
  m.Params_Warp()->SetAmount(0);
  m.Params_Retouch()->SetKind(rk_Custom);
  m.Params_Retouch()->SetAmount(0);
  m.SetUpdateMode(umEachLine);
  m.SetUpdatePriority(upHigh);

  // An exception of the creation handler (a damaged "image.png") is shown and the window still opens,
  // as without a hand-over picture.
  try {
    FormCreate();
  } catch (const std::exception& e) {
    MessageBox(UTF8ToString(e.what()), u"Snipford", MB_OK | MB_ICONERROR);
    // fForegroundSrc is set once SetupAutoCutting has a converted picture. If it is still null,
    // the failure came while loading or converting, and the window returns to its state without a
    // picture: no file name, a blank view and a hidden host. Otherwise the loaded picture stays.
    if (!fForegroundSrc) {
      ImageFileName.clear();
      DuvarEzView1->LayersClear();
      DuvarEzView1->Blank();
      ViewHost->hide();
      InitializeControls();
    }
  }
}

// The members are released by hand in a fixed order. The child widgets are still there during this
// body, since Qt deletes them later, in the base class destructor.
TfrmAutoCutting::~TfrmAutoCutting() {
  FormDestroy();
  // No chroma-key tick may run while the paint thread below is waited for.
  if (tmrUpdateChromaKey) tmrUpdateChromaKey->SetEnabled(false);
  // The paint thread goes before the view it paints on; the view before its host widget.
  PEM1.reset();
  // The tablet goes after the manager, whose tablet parameters were given its address in the
  // constructor.
  DravelWinTab1.reset();
  tmrUpdateChromaKey.reset();
  HistogramBox1.reset();
  DuvarEzView1.reset();
}

// Lays out three columns: the tool bar, the view with its panel, and the scrolling controls.
// Starting values are set while the signals are still unconnected, so they call no handler. Moving
// a connection further up would let a setValue reach a handler before the controls that handler
// uses exist.
void TfrmAutoCutting::BuildControls() {
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  MainMenu1 = new QMenuBar(this);
  root->setMenuBar(MainMenu1);

  // Left tool bar.
  pnlVerticleToolBar1 = new QWidget(this);
  pnlVerticleToolBar1->setFixedWidth(50);
  auto* tl = new QVBoxLayout(pnlVerticleToolBar1);
  tl->setContentsMargins(3, 4, 3, 4);
  SpeedButton6 = ToolButton(pnlVerticleToolBar1, "Hand", TGlyph::Hand, "Hand Tool");
  spSkinSpeedButton10 = ToolButton(pnlVerticleToolBar1, "Cut", TGlyph::Scissors, "Cutting Tool");
  SpeedButton5 = ToolButton(pnlVerticleToolBar1, "Rect", TGlyph::RectSelect, "Rectangular Marquee Tool");
  SpeedButton9 = ToolButton(pnlVerticleToolBar1, "Ellip", TGlyph::EllipseSelect, "Eliptical Marquee Tool");
  SpeedButton8 = ToolButton(pnlVerticleToolBar1, "Lasso", TGlyph::Lasso, "Polygonal Lasso Tool");
  SpeedButton10 = ToolButton(pnlVerticleToolBar1, "Wand", TGlyph::MagicWand, "Magic Wand Tool");
  spSkinSpeedButton7 = ToolButton(pnlVerticleToolBar1, "Set", TGlyph::WandSettings, "Magic Wand Settings");
  spSkinSpeedButton6 = ToolButton(pnlVerticleToolBar1, "Fthr", TGlyph::Feather, "Feather Selection Tool");
  spSkinSpeedButton8 = ToolButton(pnlVerticleToolBar1, "Inv", TGlyph::InverseSelect, "Inverse Selection Tool");
  spSkinSpeedButton9 = ToolButton(pnlVerticleToolBar1, "Desel", TGlyph::Deselect, "Deselect");
  for (QToolButton* b : {SpeedButton6, spSkinSpeedButton10, SpeedButton5, SpeedButton9, SpeedButton8, SpeedButton10,
                         spSkinSpeedButton7, spSkinSpeedButton6, spSkinSpeedButton8, spSkinSpeedButton9})
    tl->addWidget(b);
  tbPanZoom = ToolButton(pnlVerticleToolBar1, "Pan", TGlyph::Hand, "");
  TBSelect = ToolButton(pnlVerticleToolBar1, "Sel", TGlyph::Lasso, "");
  // Both buttons are hidden and left out of the layout. Other methods call tbPanZoomClick directly
  // to get its effect, for instance CursorControlChange.
  tbPanZoom->hide();
  TBSelect->hide();
  tl->addStretch(1);
  root->addWidget(pnlVerticleToolBar1);

  // The view in the centre, the details panel below it.
  auto* centre = new QWidget(this);
  auto* cl = new QVBoxLayout(centre);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(0);
  ViewHost = new TControlHost(DuvarEzView1.get(), centre);
  cl->addWidget(ViewHost, 1);
  // The colour swatch and the noise check box are children of the view's host with fixed
  // positions, so they lie over the picture and take no room in the layout.
  pnlKeyColor = new QFrame(ViewHost);
  pnlKeyColor->setGeometry(8, 8, 24, 24);
  pnlKeyColor->setToolTip("The \"Green-Screen\" (background) color");
  pnlKeyColor->setAutoFillBackground(true);
  pnlKeyColor->hide();
  chkRemoveNoise = new QCheckBox("Remove Noise", ViewHost);
  chkRemoveNoise->setToolTip("Remove isolated pixels");
  chkRemoveNoise->move(40, 8);
  chkRemoveNoise->hide();
  ProgressBar1 = new QProgressBar(centre);
  ProgressBar1->hide();
  cl->addWidget(ProgressBar1);
  Panel2 = new QWidget(centre);
  Panel2->setFixedHeight(17);
  auto* p2 = new QHBoxLayout(Panel2);
  p2->setContentsMargins(0, 0, 0, 0);
  lblDetail = new QLabel(Panel2);
  lblDetail->hide();
  p2->addWidget(lblDetail);
  HistogramBox1 = std::make_unique<THistogramBox>(Panel2);
  HistogramBox1->SetHistogramKind(hkHue);
  HistogramBox1->Widget()->hide();
  cl->addWidget(Panel2);
  root->addWidget(centre, 1);

  // Right panel.
  // Its panels are taller than a small screen: they scroll rather than push the window past it.
  auto* Panel1Scroll = new QScrollArea(this);
  Panel1Scroll->setFixedWidth(350);
  Panel1Scroll->setFrameShape(QFrame::NoFrame);
  Panel1Scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Panel1Scroll->setWidgetResizable(true);
  Panel1 = new QWidget(Panel1Scroll);
  Panel1Scroll->setWidget(Panel1);
  auto* rl = new QVBoxLayout(Panel1);
  rl->setContentsMargins(4, 4, 4, 4);
  Panel3 = new QWidget(Panel1);
  Panel3->setAutoFillBackground(true);
  QPalette pal = Panel3->palette();
  pal.setColor(QPalette::Window, QColor(192, 192, 192));
  Panel3->setPalette(pal);
  auto* p3 = new QHBoxLayout(Panel3);
  SpeedButton7 = ToolButton(Panel3, "Open", TGlyph::OpenFolder, "Open Folder");
  SpeedButton1 = ToolButton(Panel3, "Save", TGlyph::Save, "Save");
  SpeedButton21 = new QPushButton("Save To Pictorell", Panel3);
  KeepCaptionWidth(SpeedButton21);
  p3->addWidget(SpeedButton7);
  p3->addWidget(SpeedButton1);
  p3->addWidget(SpeedButton21);
  rl->addWidget(Panel3);

  spSkinExPanel4 = new TscExPanel(Panel1);
  spSkinExPanel4->setObjectName("spSkinExPanel4");
  spSkinExPanel4->SetCaption("  Guess ChromaKey Color");
  {
    auto* l = new QVBoxLayout(spSkinExPanel4->Content());
    rdbSetBackground = new QRadioButton("Set background color:", spSkinExPanel4->Content());
    rdbSetBackground->setChecked(true);
    cmbSetBackground = new QComboBox(spSkinExPanel4->Content());
    // The order of the items matters because the index is read as a number: 0 stands for a click,
    // 1 for a rectangle and 2 for a lasso round the subject. With 2 the selection is inverted
    // before the colour is guessed.
    cmbSetBackground->addItems({"Click on Background", "Select Region of Background", "Select Foreground (subject)"});
    rdbMoveForeground = new QRadioButton("Move Foreground (subject)", spSkinExPanel4->Content());
    rdbMoveForeground->hide();
    lblTolerance = new QLabel("Tolerance:", spSkinExPanel4->Content());
    // Positions are thousandths: 250 reaches the chroma key as 0.25. The lowest position is 1, so
    // a 0 set by code ends up as 1.
    trkTolerance = TrackBar(spSkinExPanel4->Content(), 1, 1000, 1);
    trkTolerance->setPageStep(10);
    lblSaturation = new QLabel("Saturation:", spSkinExPanel4->Content());
    trkSaturation = TrackBar(spSkinExPanel4->Content(), 0, 99, 0);
    for (QWidget* w : std::initializer_list<QWidget*>{rdbSetBackground, cmbSetBackground, rdbMoveForeground,
                                                      lblTolerance, trkTolerance, lblSaturation, trkSaturation})
      l->addWidget(w);
  }
  rl->addWidget(spSkinExPanel4);

  scExPanel1 = new TscExPanel(Panel1);
  scExPanel1->setObjectName("scExPanel1");
  scExPanel1->SetCaption("   Edge Feathering");
  {
    auto* l = new QVBoxLayout(scExPanel1->Content());
    l->addWidget(new QLabel("Edge Feathering:", scExPanel1->Content()));
    auto* row = new QHBoxLayout();
    edtEdgeFeather = new QLineEdit(scExPanel1->Content());
    // The field only mirrors the spin box, yet it is the field's textChanged signal, not the spin
    // box, that leads to ControlChange.
    edtEdgeFeather->setReadOnly(true);
    updEdgeFeather = new QSpinBox(scExPanel1->Content());
    updEdgeFeather->setRange(0, 99);
    updEdgeFeather->setValue(8);
    edtEdgeFeather->setText("8");
    row->addWidget(edtEdgeFeather);
    row->addWidget(updEdgeFeather);
    l->addLayout(row);
    l->addWidget(new QLabel("Hue Reduction:", scExPanel1->Content()));
    cmbHueReduction = new QComboBox(scExPanel1->Content());
    // The index itself is passed to RemoveChromaKey, 0 for "None" up to 5, so an item inserted in
    // between would shift the strength of those after it.
    cmbHueReduction->addItems({"None", "1 (Min)", "2", "3", "4", "5 (Max)"});
    l->addWidget(cmbHueReduction);
  }
  rl->addWidget(scExPanel1);

  scExPanel2 = new TscExPanel(Panel1);
  scExPanel2->setObjectName("scExPanel2");
  scExPanel2->SetCaption("Eraser Setting");
  {
    auto* l = new QVBoxLayout(scExPanel2->Content());
    auto* row = new QHBoxLayout();
    TBPaint = ToolButton(scExPanel2->Content(), "Restore", TGlyph::RestoreBrush, "Restore Brush");
    TBPaint->setCheckable(true);
    TBPaint->setChecked(true);
    TBPaintUndo = ToolButton(scExPanel2->Content(), "`", TGlyph::Eraser, "Eraser");
    TBPaintUndo->setCheckable(true);
    // A button group is exclusive by default, so checking one brush unchecks the other.
    auto* brushes = new QButtonGroup(scExPanel2);
    brushes->addButton(TBPaint);
    brushes->addButton(TBPaintUndo);
    row->addWidget(TBPaint);
    row->addWidget(TBPaintUndo);
    l->addLayout(row);
    l->addWidget(new QLabel("Radius", scExPanel2->Content()));
    tbRadius = TrackBar(scExPanel2->Content(), 0, 400, 50);
    l->addWidget(tbRadius);
    l->addWidget(new QLabel("Opacity", scExPanel2->Content()));
    tbOpacity = TrackBar(scExPanel2->Content(), 0, 255, 255);
    l->addWidget(tbOpacity);
    rgModes = new TRadioGroup("Modes", {"Auto Cutting Mode", "Selection Mode", "Eraser Mode"}, scExPanel2->Content());
    // OnClick is assigned one line later, so this first choice does not run rgModesClick. Item 0
    // is the one mode in which the chroma-key handlers act; they leave when ItemIndex() is above
    // 0.
    rgModes->SetItemIndex(0);
    rgModes->OnClick = [this] { rgModesClick(); };
    l->addWidget(rgModes);
  }
  rl->addWidget(scExPanel2);

  scExPanel3 = new TscExPanel(Panel1);
  scExPanel3->setObjectName("scExPanel3");
  scExPanel3->SetCaption("Eraser Setting");
  // Both lower panels bear the same caption; their restore buttons say what they bring back.
  scExPanel3->SetRestoreCaption("Zoom and Undo");
  {
    auto* l = new QVBoxLayout(scExPanel3->Content());
    btnFit = new QPushButton("Fit", scExPanel3->Content());
    trkZoom = TrackBar(scExPanel3->Content(), 0, 1000, 100);
    trkZoom->setTickInterval(100);
    trkZoom->setTickPosition(QSlider::TicksBelow);
    btnUndo = new QPushButton("Undo", scExPanel3->Content());
    btnRedo = new QPushButton("Redo", scExPanel3->Content());
    btnReset = new QPushButton("Reset Image", scExPanel3->Content());
    btnReset->setToolTip("Return to default settings");
    for (QWidget* w : std::initializer_list<QWidget*>{btnFit, trkZoom, btnUndo, btnRedo, btnReset}) l->addWidget(w);
  }
  rl->addWidget(scExPanel3);
  rl->addStretch(1);
  root->addWidget(Panel1Scroll);

  // Handlers.
  connect(trkTolerance, &QSlider::valueChanged, this, [this] { trkToleranceChange(); });
  connect(trkSaturation, &QSlider::valueChanged, this, [this] { ControlChange(); });
  // A step from 8 to 9 sets the text to "9", and the changed text calls ControlChange once.
  // Setting the same text again sends no signal.
  connect(updEdgeFeather, &QSpinBox::valueChanged, this, [this](int v) {
    edtEdgeFeather->setText(QString::number(v));
  });
  connect(edtEdgeFeather, &QLineEdit::textChanged, this, [this] { ControlChange(); });
  connect(cmbHueReduction, &QComboBox::activated, this, [this] { ControlChange(); });
  connect(chkRemoveNoise, &QCheckBox::clicked, this, [this] { ControlChange(); });
  connect(rdbSetBackground, &QRadioButton::clicked, this, [this] { CursorControlChange(); });
  connect(rdbMoveForeground, &QRadioButton::clicked, this, [this] { CursorControlChange(); });
  connect(cmbSetBackground, &QComboBox::activated, this, [this] { CursorControlChange(); });
  connect(trkZoom, &QSlider::valueChanged, this, [this] { trkZoomChange(); });
  connect(btnFit, &QPushButton::clicked, this, [this] { btnFitClick(); });
  connect(btnUndo, &QPushButton::clicked, this, [this] { btnUndoClick(); });
  connect(btnRedo, &QPushButton::clicked, this, [this] { btnRedoClick(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  connect(SpeedButton7, &QToolButton::clicked, this, [this] { SpeedButton7Click(); });
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  connect(SpeedButton21, &QPushButton::clicked, this, [this] { SpeedButton21Click(); });
  connect(SpeedButton6, &QToolButton::clicked, this, [this] { SpeedButton6Click(); });
  connect(spSkinSpeedButton10, &QToolButton::clicked, this, [this] { spSkinSpeedButton10Click(); });
  connect(SpeedButton5, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
  connect(SpeedButton9, &QToolButton::clicked, this, [this] { SpeedButton9Click(); });
  connect(SpeedButton8, &QToolButton::clicked, this, [this] { SpeedButton8Click(); });
  connect(SpeedButton10, &QToolButton::clicked, this, [this] { SpeedButton10Click(); });
  connect(spSkinSpeedButton7, &QToolButton::clicked, this, [this] { spSkinSpeedButton7Click(); });
  connect(spSkinSpeedButton6, &QToolButton::clicked, this, [this] { spSkinSpeedButton6Click(); });
  connect(spSkinSpeedButton8, &QToolButton::clicked, this, [this] { spSkinSpeedButton8Click(); });
  connect(spSkinSpeedButton9, &QToolButton::clicked, this, [this] { spSkinSpeedButton9Click(); });
  connect(TBPaint, &QToolButton::clicked, this, [this] { TBPaintClick(); });
  connect(TBPaintUndo, &QToolButton::clicked, this, [this] { TBPaintUndoClick(); });
  connect(tbPanZoom, &QToolButton::clicked, this, [this] { tbPanZoomClick(); });
  connect(TBSelect, &QToolButton::clicked, this, [this] { TBSelectClick(); });
}

// Where a command also has a button, its entry calls the same method, so a change to that method
// reaches both. BuildControls must have run before, since it creates MainMenu1.
void TfrmAutoCutting::BuildMenu() {
  // f is copied into the connection because the parameter is gone by the time the action fires. An
  // empty key sequence leaves the entry without a shortcut.
  auto add = [this](QMenu* m, const QString& text, const QKeySequence& key, std::function<void()> f) {
    QAction* a = m->addAction(text);
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, [f] { f(); });
    return a;
  };
  QMenu* file = MainMenu1->addMenu("&File");
  FileOpenItem = add(file, "&Open File", QKeySequence("Ctrl+O"), [this] { SpeedButton7Click(); });
  FileSavePsdItem = add(file, "Save Psd", QKeySequence("Ctrl+S"), [this] { SpeedButton1Click(); });
  FileSaveToPictorellItem = add(file, "Save To Pictorell", QKeySequence(), [this] { SpeedButton21Click(); });
  FileCloseItem = add(file, "&Close", QKeySequence("Ctrl+W"), [this] { FileCloseItemClick(); });
  FileExitItem = add(file, "E&xit", QKeySequence("Alt+F4"), [this] { FileExitItemClick(); });
  QMenu* edit = MainMenu1->addMenu("&Edit");
  EditUndoItem = add(edit, "&Undo", QKeySequence("Ctrl+Z"), [this] { btnUndoClick(); });
  EditRedoItem = add(edit, "Redo", QKeySequence("Ctrl+Shift+Z"), [this] { btnRedoClick(); });
  ZoomIn1 = add(edit, "Zoom In", QKeySequence(Qt::Key_BracketRight), [this] { ZoomIn1Click(); });
  ZoomOut1 = add(edit, "Zoom Out", QKeySequence(Qt::Key_BracketLeft), [this] { ZoomOut1Click(); });
  QMenu* sel = MainMenu1->addMenu("&Select");
  ResetImageSelection1 = add(sel, "Reset Image Selection", QKeySequence(), [this] { btnResetClick(); });
  ResetImageSelection1->setVisible(false);
  Deselect1 = add(sel, "Deselect", QKeySequence("Ctrl+D"), [this] { spSkinSpeedButton9Click(); });
  CutSellection1 = add(sel, "CutSellection", QKeySequence(Qt::Key_Delete), [this] { spSkinSpeedButton10Click(); });
  QMenu* help = MainMenu1->addMenu("&Help");
  HelpAboutItem = add(help, "&About...", QKeySequence(), [this] { HelpAboutItemClick(); });
}

// With a hand-over picture the view is emptied, loaded, fitted and set up; without one its host is
// hidden. InitializeControls runs in both cases. An exception from loading passes through to the
// constructor, which shows it and tidies up.
void TfrmAutoCutting::FormCreate() {
  TDuvarEzView* v = DuvarEzView1.get();
  v->SetSelectionMaskDepth(8);
  const std::string name = HandOverFolder() + "image.png";
  std::error_code ec;
  // This form of exists reports an error through ec instead of throwing, so a path that cannot be
  // checked counts as no picture.
  if (std::filesystem::exists(name, ec)) {
    ImageFileName = name;
    v->LayersClear();
    v->Blank();
    v->ClearAll();
    v->IO()->LoadFromFile(name, true);
    v->Fit(true);
    SetupAutoCutting();
  } else {
    ViewHost->hide();
  }
  InitializeControls();
}

// Callers append a bare file name, so the result has to end in a slash: "/opt/app" becomes
// "/opt/app/", while "/opt/app/" stays as it is.
std::string TfrmAutoCutting::HandOverFolder() {
  std::string f = ProgramFolder();
  if (f.empty() || f.back() != '/') f += '/';
  return f;
}

// Runs on the first show only, through showEvent. The picture is fitted again here because the fit
// in FormCreate took place in the constructor, before the window was on screen.
void TfrmAutoCutting::FormShow() {
  DuvarEzView1->Fit(true);
  ShowZoomOnSlider();
  btnFitClick();
}

void TfrmAutoCutting::FormActivate() {
  // Only the first activation, at start: coming back from the window's own dialogs (open, save, wand
  // settings, about) keeps the mode and the tool the user had.
  if (fActivatedOnce) return;
  fActivatedOnce = true;
  // Without a picture the mode is still 0 at this point, and this call moves it to "Selection
  // Mode" through rgModesClick. Where item 1 is already chosen, nothing happens.
  rgModes->SetItemIndex(1);
}

// The flag makes a second call do nothing. The paint thread is stopped first, then the manager is
// told to drop the history bitmap, and only then is that bitmap freed; keep this order when adding
// to it.
void TfrmAutoCutting::FormDestroy() {
  if (fDestroyed) return;
  fDestroyed = true;
  if (PEM1) PEM1->StopPaintingAndWait();
  if (PEM1) PEM1->Params_History()->SetHistoryBitmap(nullptr);
  fForegroundSrc.reset();
  fpeHistoryBMP.reset();
}

// A window that is hidden and shown again keeps the zoom the user had, as FormShow is not
// repeated.
void TfrmAutoCutting::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!fShownOnce) {
    fShownOnce = true;
    FormShow();
  }
}

void TfrmAutoCutting::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // ActivationChange is sent when the window loses activation as well; isActiveWindow lets only
  // the gain through.
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TfrmAutoCutting::closeEvent(QCloseEvent* e) {
  EndStroke();
  QWidget::closeEvent(e);
}

// Waits until the paint thread has stopped. Methods that refill layer 0 or step through the
// history call this first, since a stroke would otherwise go on writing into a bitmap that is
// being replaced. A new method of that kind needs the same call.
void TfrmAutoCutting::EndStroke() {
  if (PEM1) PEM1->StopPaintingAndWait();
}

// ---------------------------------------------------------------------------------------------------
// Set-up and controls

void TfrmAutoCutting::SetupAutoCutting() {
  // The picture must already be in the view. A running stroke has to end here, because the pixel
  // format, the source copy and the history bitmap are all replaced below.
  EndStroke();
  TDuvarEzView* v = DuvarEzView1.get();
  // The chroma key, the cutting tool and the brushes work on 24-bit colour: a grey, palette, 1-bit,
  // 16-bit or 48-bit picture becomes 24-bit once here (alpha kept), so the layer, the unedited copies the
  // restore brush and every application start from, and the undo snapshots all share that format.
  // The conversion runs on a copy in memory: a layer kept in a platform bitmap converts only some
  // formats in place.
  if (TIEBitmap* b = v->IEBitmap(); b && b->PixelFormat() != ie24RGB && b->PixelFormat() != ienull) {
    TIEBitmap rgb;
    rgb.Assign(b);
    // The palette is taken over before the format changes: the pixels of a palette picture are
    // indexes and get their colours from it.
    b->CopyPaletteTo(&rgb);
    rgb.SetPixelFormat(ie24RGB);
    b->Assign(&rgb);
    v->Update();
  }
  // This copy has to be made before btnResetClick below, which writes fForegroundSrc over layer 0.
  // With the copy of an earlier photograph still in place, the reset would put that one back into
  // the view.
  fForegroundSrc = std::make_unique<TIEBitmap>();
  fForegroundSrc->Assign(v->IEBitmap());
  lblDetail->setText("");
  cmbSetBackground->setCurrentIndex(1);
  CursorControlChange();
  btnResetClick();
  // Up to 100 snapshots in memory, but never more than a quarter of the physical memory: a large
  // photograph would otherwise take it all.
  TDuvarEzProc* p = v->Proc();
  p->SetUndoLocation(ieMemory);
  // Example: 4000 by 3000 pixels at 4 bytes make 48,000,000 bytes. A quarter of 8 GiB is
  // 2,147,483,648 bytes, so 44 snapshots fit. The factors are widened to 64 bits before they are
  // multiplied, and the lower bounds of 1 keep the division below from meeting a zero.
  const uint64_t bytes = std::max<uint64_t>(1, uint64_t(std::max(fForegroundSrc->Width(), 1)) *
                                                   uint64_t(std::max(fForegroundSrc->Height(), 1)) * 4);
  const uint64_t fit = GetPhysicalMemory() / 4 / bytes;
  // A picture larger than the quarter gives 0, which is raised to 1 so that one undo step remains;
  // small pictures stop at 100.
  p->SetUndoLimit(int32_t(std::clamp<uint64_t>(fit, 1, 100)));
  // A new photograph starts a new history: a snapshot of the one before would bring its picture back under
  // a restore brush whose history is this one.
  p->ClearAllUndo();
  p->ClearAllRedo();
  // The history brush gets a copy of its own, apart from fForegroundSrc. This class owns it and
  // hands over its address, so SetHistoryBitmap must follow each replacement: the manager was last
  // given the address of the one before.
  fpeHistoryBMP = std::make_unique<TIEBitmap>();
  fpeHistoryBMP->Assign(fForegroundSrc.get());
  PEM1->Params_History()->SetHistoryBitmap(fpeHistoryBMP.get());
  tbPanZoomClick();
  btnFitClick();
  TBPaintClick();
}

// The sliders and the spin box send their signals while they are set here. In mode 0 the changes
// restart the same timer and so lead to a single application; in the other modes their handlers
// return at once.
void TfrmAutoCutting::InitializeControls() {
  trkSaturation->setValue(0);
  trkTolerance->setValue(0);
  // A start or a reset leaves the feather at 2, not at the 8 the spin box was built with.
  updEdgeFeather->setValue(2);
  cmbHueReduction->setCurrentIndex(0);
  cmbSetBackground->setCurrentIndex(0);
  chkRemoveNoise->setChecked(false);
  // Only "Eraser Mode" is left this way; modes 0 and 1 stay as they are.
  if (rgModes->ItemIndex() == 2) rgModes->SetItemIndex(1);
  fPeModePaint = false;
  // setCurrentIndex sends no activated signal, so the mouse mode that belongs to item 0 has to be
  // set by this call. Outside mode 0 it changes nothing.
  CursorControlChange();
}

// Stores and shows the colour, no more. ApplyChromaKey reads fKeyColor on its next run, so a
// caller that wants a new cut-out also has to call DelayedApplyChromaKey.
void TfrmAutoCutting::SetKeyColor(TRGB Value) {
  fKeyColor = Value;
  QPalette pal = pnlKeyColor->palette();
  pal.setColor(QPalette::Window, QColor(Value.r, Value.g, Value.b));
  pnlKeyColor->setPalette(pal);
}

// Reached through OnClick, hence only when the mode changes. Each of the three modes clears the
// view's own mouse interaction, and fPeModePaint ends up true in mode 2 and false in the other
// two.
void TfrmAutoCutting::rgModesClick() {
  TDuvarEzView* v = DuvarEzView1.get();
  switch (rgModes->ItemIndex()) {
    case 0:
      v->SetMouseInteract(TIEMouseInteractItems());
      fPeModePaint = false;
      v->SetCursor(1798);
      break;
    case 1:
      v->SetMouseInteract(TIEMouseInteractItems());
      // The box and the mouse agree: in "Selection Mode" a press never paints.
      if (fPeModePaint) {
        fPeModePaint = false;
        v->SetCursor(1785);
      }
      break;
    case 2:
      v->SetMouseInteract(TIEMouseInteractItems());
      fPeModePaint = true;
      // The cursor follows the paint mode set at this moment. ChooseBrush replaces it afterwards
      // with the one its caller asks for.
      v->SetCursor(PEM1->Params_Paint()->Mode() == pemEraseLayer ? 1781 : 1783);
      break;
    default:
      break;
  }
}

// Carries the background choice over to the mouse, in mode 0 only; in the other modes it would
// undo the interaction that rgModesClick has set.
void TfrmAutoCutting::CursorControlChange() {
  if (rgModes->ItemIndex() > 0) return;
  tbPanZoomClick();
  cmbSetBackground->setEnabled(rdbSetBackground->isChecked());
  TDuvarEzView* v = DuvarEzView1.get();
  // Moving the subject comes before the combo box, which is disabled in that case, so its index is
  // not looked at.
  if (rdbMoveForeground->isChecked()) {
    v->SetMouseInteract(TIEMouseInteractItems{miMoveLayers, miResizeLayers});
    return;
  }
  switch (cmbSetBackground->currentIndex()) {
    case 0:
      // For a click the view gets no interaction of its own, and the press is left to the
      // OnMouseDown handler.
      v->SetMouseInteract(TIEMouseInteractItems());
      break;
    case 1:
      // Items 1 and 2 let the user draw a selection. Its change arrives in
      // DuvarEzView1SelectionChange, which guesses the key colour from it.
      v->SetMouseInteract(TIEMouseInteractItems{miSelect});
      break;
    case 2:
      v->SetMouseInteract(TIEMouseInteractItems{miSelectLasso});
      break;
    default:
      break;
  }
}

// A brush paints on a press exactly while the box shows "Eraser Mode".
void TfrmAutoCutting::ChooseBrush(TCursor Cursor) {
  // A change to item 2 runs rgModesClick, which sets a cursor of its own; the caller's cursor is
  // set after it and is the one that stays. If mode 2 is already on, OnClick does not run and the
  // two lines below do the work alone.
  rgModes->SetItemIndex(2);
  fPeModePaint = true;
  DuvarEzView1->SetCursor(Cursor);
}

// ---------------------------------------------------------------------------------------------------
// Chroma key

void TfrmAutoCutting::DuvarEzView1SelectionChange(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  // A colour is guessed in mode 0 only. The test for a selection also ends any repeated call that
  // Deselect at the bottom causes.
  if (rgModes->ItemIndex() > 0 || !v->Selected() || !fForegroundSrc) return;
  EndStroke();
  // The guess needs the untouched colours: an earlier application may have removed the very
  // background that is now selected.
  ResetChromaKeyImage();
  // The subject was selected: the background is everything else.
  if (cmbSetBackground->currentIndex() == 2) v->InvertSelection();
  double tolerance = 0;
  const TRGB key = v->Proc()->GuessChromaKeyColor(tolerance);
  SetKeyColor(key);
  // A guess of 0.0857 becomes position 85, and results outside 1 to 1000 are held at the slider's
  // ends. Moving the slider starts the timer only if the position differs from the last one, so
  // the call below is needed when only the colour is new.
  trkTolerance->setValue(Trunc(tolerance * 1000));
  DelayedApplyChromaKey();
  v->Deselect();
}

// Switching off and on again restarts the 10 ms count. A slider dragged through twenty positions
// less than 10 ms apart leads to one application after the last of them, not to twenty.
void TfrmAutoCutting::DelayedApplyChromaKey() {
  tmrUpdateChromaKey->SetEnabled(false);
  tmrUpdateChromaKey->SetEnabled(true);
}

void TfrmAutoCutting::tmrUpdateChromaKeyTimer(TObject*) {
  // The timer is left running here, so an application that was waiting when the mode changed is
  // carried out on a tick after mode 0 returns.
  if (rgModes->ItemIndex() > 0) return;
  // A stroke writes layer 0 from its thread: the application waits for the next tick after it.
  if (PEM1->IsRunning() || PEM1->Engine()->IsRunningNow()) return;
  // The timer repeats until it is switched off. Left on, it would apply the same values again at
  // each tick.
  tmrUpdateChromaKey->SetEnabled(false);
  ApplyChromaKey();
}

// Writes the source into the bitmap layer 0 already has, so the layer itself stays. Callers end a
// running stroke first. Without a source or a layer bitmap nothing happens.
void TfrmAutoCutting::ResetChromaKeyImage() {
  if (!fForegroundSrc) return;
  TIELayer* l0 = DuvarEzView1->Layers(0);
  if (l0 && l0->Bitmap()) l0->Bitmap()->Assign(fForegroundSrc.get());
}

// Each run starts from fForegroundSrc, not from the last result, so lowering the tolerance brings
// pixels back and repeated runs do not add up. It also means that brush strokes on layer 0 are
// lost with the next run.
void TfrmAutoCutting::ApplyChromaKey() {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->IsEmpty2()) return;
  EndStroke();
  ResetChromaKeyImage();
  // RemoveChromaKey is told no layer, so the layer just refilled is made the current one before
  // the call.
  v->SetLayersCurrent(0);
  // Only the tolerance is scaled, position 250 to 0.25. Saturation and feather, 0 to 99 each, and
  // the hue index, 0 to 5, go in as they are.
  v->Proc()->RemoveChromaKey(fKeyColor, trkTolerance->value() / 1000.0, trkSaturation->value(),
                             updEdgeFeather->value(), cmbHueReduction->currentIndex(), chkRemoveNoise->isChecked());
  v->Update();
  ProgressBar1->hide();
}

// The label shows the raw position, 250 for a tolerance of 0.25. fToleranceLastPosition spares a
// restart of the timer when the slider is back at the position handled last, as after moving away
// and back in another mode.
void TfrmAutoCutting::trkToleranceChange() {
  if (rgModes->ItemIndex() > 0) return;
  lblTolerance->setText(QString::asprintf("Tolerance (%d)", trkTolerance->value()));
  if (trkTolerance->value() != fToleranceLastPosition) {
    fToleranceLastPosition = trkTolerance->value();
    DelayedApplyChromaKey();
  }
}

// Saturation, feather, hue reduction and noise share this handler, so the saturation label is
// rewritten whichever of them changed. Unlike the tolerance, each call in mode 0 restarts the
// timer.
void TfrmAutoCutting::ControlChange() {
  if (rgModes->ItemIndex() > 0) return;
  lblSaturation->setText(QString::asprintf("Saturation (%d)", trkSaturation->value()));
  DelayedApplyChromaKey();
}

void TfrmAutoCutting::DuvarEzView1Progress(TObject*, int32_t) {}

// ---------------------------------------------------------------------------------------------------
// Zoom and undo

void TfrmAutoCutting::btnFitClick() { fViewFit.Fit(); }

// The slider shows the fit's zoom rounded to a whole percent but does not zoom to it: rounded up, the
// picture would be a pixel or more wider or taller than the view, behind a scroll bar.
void TfrmAutoCutting::ShowZoomOnSlider() {
  const QSignalBlocker b(trkZoom);
  trkZoom->setValue(Round(DuvarEzView1->Zoom()));
}

// Position 0, the slider's lower end, would ask for a zoom of 0 percent and is skipped; the view
// keeps its last zoom until the slider reaches 1.
void TfrmAutoCutting::trkZoomChange() {
  if (trkZoom->value() > 0) DuvarEzView1->SetZoom(trkZoom->value());
}

// A zoom of 66.7 shows as 66. Without the blocker, valueChanged would call trkZoomChange, which
// would set the view to 66 and so alter the zoom that was just chosen.
void TfrmAutoCutting::DuvarEzView1ViewChange(TObject*, int32_t) {
  const QSignalBlocker b(trkZoom);
  trkZoom->setValue(Trunc(DuvarEzView1->Zoom()));
}

void TfrmAutoCutting::ZoomIn1Click() { DuvarEzView1->ZoomIn(); }
void TfrmAutoCutting::ZoomOut1Click() { DuvarEzView1->ZoomOut(); }

// The snapshot belongs before the edit. The redo steps are dropped with it, since they lead on
// from a state the new edit departs from; ClearRedo is repeated until the count is 0.
void TfrmAutoCutting::SaveUndo() {
  TDuvarEzProc* p = DuvarEzView1->Proc();
  p->SaveUndo(ieuImage, false);
  while (p->RedoCount() > 0) p->ClearRedo();
}

void TfrmAutoCutting::btnUndoClick() { StepOrKeep(true); }

void TfrmAutoCutting::btnRedoClick() { StepOrKeep(false); }

namespace {
TStepMessages gStepMessages(u"Snipford");
}  // namespace

// Undo and redo share this path. A running stroke ends first, so that it cannot paint into the
// picture being restored. With no step to take, the method returns without a message.
void TfrmAutoCutting::StepOrKeep(bool IsUndo) {
  EndStroke();
  TDuvarEzProc* p = DuvarEzView1->Proc();
  if ((IsUndo ? p->UndoCount() : p->RedoCount()) == 0) return;
  // The lambda performs the step when IEProgramStep calls it. In the outcome, Taken decides on the
  // redraw and the icon, Says on whether a message appears.
  const TIEStepOutcome step = IEProgramStep(
      gStepMessages.Of(IsUndo), [&](bool* Committed) { IsUndo ? p->UndoStep(Committed) : p->RedoStep(Committed); });
  // The view shows the picture as it is, once more where memory ran short; a paint that fails is done
  // again later.
  for (int round = 0; step.Taken && round < 2; ++round) {
    // A successful update leaves the loop, and an exception leads to the second and last try. The
    // exception is not passed on, so the message below still gets its turn.
    try {
      DuvarEzView1->Update();
      break;
    } catch (const std::exception&) {
    }
  }
  // A step that was taken but has something to report shows the warning icon; one that was not
  // taken shows the error icon.
  if (step.Says())
    MessageBox(step.Message(), gStepMessages.Caption(), MB_OK | (step.Taken ? MB_ICONWARNING : MB_ICONERROR));
}

// Mode 1 is set first, so that neither the slider changes in InitializeControls nor a tick still
// pending starts a chroma-key run over the restored picture. Layer 0 then gets the source back,
// which drops the cut-out and the brush strokes. No undo snapshot is taken here, so a caller that
// wants one has to save it before.
void TfrmAutoCutting::btnResetClick() {
  EndStroke();
  rgModes->SetItemIndex(1);
  DuvarEzView1->Deselect();
  InitializeControls();
  ResetChromaKeyImage();
  DuvarEzView1->Update();
}
