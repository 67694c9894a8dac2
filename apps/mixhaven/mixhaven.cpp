// The effects window's creation and layout, activation, zoom and the roll-up panel's events.
#include "apps/mixhaven/mixhaven.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/app_keep.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/view/ieviewsettings.h"
#include "imaging_ui/duvarezmview.h"
#include "imaging_ui/iepicturedialogs.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/ExPanel.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/ProgramWindow.h"

// The row number ties everything together: row i gives the caption of tab i, the name of
// Galleries[i] and the index passed to AddEffect and GalleryMouseUp. BuildForm also opens tab 2 by
// number, so moving a row means checking that too. The blend operation cannot identify a row,
// since some rows share one (ielHardLight stands in rows 2 and 5).
const TEffectGallery EffectGalleries[13] = {
    {"Light Photo Eff", "iemMultiple", "Effect/Multiple", ielMul},
    {"Cool Random", "iemScreen", "Effect/Screen", ielScreen},
    {"Painting  Effect", "iemHardLight", "Effect/HardLight", ielHardLight},
    {"Soft Light  ", "iemSoftLight", "Effect/SoftLight", ielSoftLight},
    {"Canvas Effect", "imeXFedar", "Effect/XFedar", ielXFader},
    {"Wood Effect", "imeBurnColour", "Effect/BurnColour", ielHardLight},
    {"Multy Color Tone", "imeInverseColourBurn", "Effect/InverseColourBurn", ielXFader},
    {"Red", "imeRed", "Effect/Red", ielRed},
    {"Green", "imeGreen", "Effect/Green", ielGreen},
    {"Blue", "imeBlue", "Effect/Blue", ielBlue},
    {"ColorTone", "imeHue", "Effect/Hue", ielHue},
    {"Double Color", "imeColor", "Effect/Color", ielHue},
    {"Colorize", "imeColorize", "Effect/Colorize", ielColor},
};

// A name's position becomes its index in cboBlendModes, "Normal" being 0 and "Luminosity" 37.
// Removing a name without lowering the 38 would leave a null pointer at the end, which would show
// as a blank entry.
const char* const MixBlendModeNames[38] = {
    "Normal",    "Add (Additive)",    "Sub (Difference)", "Div",       "Mul",           "OR",
    "AND",       "XOR",               "MAX (Lighten)",    "MIN (Darken)", "Average",    "Screen",
    "Negation",  "Exclusion",         "Overlay",          "HardLight", "SoftLight",     "XFader",
    "ColorEdge", "ColorBurn",         "InverseColorDodge", "InverseColorBurn", "SoftDodge", "SoftBurn",
    "Reflect",   "Glow",              "Freeze",           "Eat",       "Subtractive",   "Interpolation",
    "Stamp",     "Red",               "Green",            "Blue",      "Hue",           "Saturation",
    "Color",     "Luminosity"};

// ==== layout ===============================================================================================

namespace {

// Hands back the same pointer with its concrete type, so a control can be created, named and
// assigned in one expression.
template <class T>
T* Named(T* w, const char* Name) {
  w->setObjectName(QString::fromLatin1(Name));
  return w;
}

// A captioned tool button with its glyph beside the caption, as wide as both need.
QToolButton* ToolButton(QWidget* Parent, const char* Name, const char* Caption, TGlyph Glyph, const char* Hint) {
  auto* b = Named(new QToolButton(Parent), Name);
  b->setText(QString::fromLatin1(Caption));
  SetCaptionGlyph(b, Glyph, QString::fromLatin1(Hint));
  b->setMinimumHeight(30);
  return b;
}

// With a null L the button is only a child of Parent and no layout places it, which suits the
// hidden buttons of BuildForm. Parent owns the button either way.
QPushButton* Button(QWidget* Parent, QLayout* L, const char* Name, const char* Caption, const char* Hint = "") {
  auto* b = Named(new QPushButton(QString::fromLatin1(Caption), Parent), Name);
  b->setToolTip(QString::fromLatin1(Hint));
  if (L) L->addWidget(b);
  return b;
}

// Gives the panel's content a vertical layout without margins. Box relies on exactly that layout
// being there.
TscExPanel* RollUp(QWidget* Parent, const char* Name, const char* Caption) {
  auto* p = Named(new TscExPanel(Parent), Name);
  p->SetCaption(QString::fromLatin1(Caption));
  auto* l = new QVBoxLayout;
  l->setContentsMargins(0, 0, 0, 0);
  p->Content()->setLayout(l);
  return p;
}

// The cast is unchecked: it holds for panels made by RollUp, whose content layout is a
// QVBoxLayout, and must not be used on a panel set up differently.
QVBoxLayout* Box(TscExPanel* P) { return static_cast<QVBoxLayout*>(P->Content()->layout()); }

// A gallery of the window: silver, file names under the thumbnails.
std::unique_ptr<TDuvarEzMView> Gallery(QWidget* Page, const char* Name, int ThumbW, int ThumbH) {
  // The caller owns the gallery object, while its widget is laid out inside Page. The two
  // therefore have separate lifetimes, which the window's destructor has to put in order.
  auto g = std::make_unique<TDuvarEzMView>(Page);
  g->Widget()->setObjectName(QString::fromLatin1(Name));
  g->SetThumbWidth(ThumbW);
  g->SetThumbHeight(ThumbH);
  g->SetBackgroundColor(clSilver);
  auto* l = new QVBoxLayout(Page);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(g->Widget());
  return g;
}

}  // namespace

// Lays out three columns from left to right in the order they are added to root. DuvarEzView1 must
// exist already, because it is hosted here, and no handler may be connected yet: the starting
// values set below would otherwise run the change handlers against a half-built window.
void TfrmMixhaven::BuildForm() {
  setWindowTitle(QStringLiteral("Mixhaven"));
  setObjectName(QStringLiteral("frmMixhaven"));
  resize(1366, 786);
  setAutoFillBackground(true);
  // The name selector keeps the dark background to the window itself; a rule without a selector
  // would also reach the child widgets.
  setStyleSheet(QStringLiteral("#frmMixhaven { background-color: rgb(51, 51, 51); }"));
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Left: the effect galleries, one tab each.
  pnlBottom = RollUp(this, "pnlBottom", "Effects");
  pnlBottom->setFixedWidth(681);
  PageControl1 = Named(new QTabWidget(pnlBottom->Content()), "PageControl1");
  PageControl1->setDocumentMode(true);
  PageControl1->setUsesScrollButtons(true);
  Box(pnlBottom)->addWidget(PageControl1);
  for (int i = 0; i < 13; ++i) {
    auto* page = new QWidget;
    // The page and its gallery need different object names, so the page gets a prefix:
    // "iemMultiple" sits on page "tsiemMultiple".
    page->setObjectName(QStringLiteral("ts") + QString::fromLatin1(EffectGalleries[i].Name));
    Galleries[i] = Gallery(page, EffectGalleries[i].Name, 200, 300);
    PageControl1->addTab(page, QString::fromLatin1(EffectGalleries[i].TabCaption));
  }
  PageControl1->setCurrentIndex(2);  // "Painting  Effect"
  root->addWidget(pnlBottom);

  // Middle: the view over the tool panel.
  auto* middle = new QVBoxLayout;
  middle->setSpacing(0);
  DuvarEzView1Host = HostControl(DuvarEzView1.get(), this, "DuvarEzView1");
  middle->addWidget(DuvarEzView1Host, 1);
  BuildToolPanel();
  middle->addWidget(spSkinExPanel3);
  // The middle column alone stretches, so it takes whatever the fixed side panels leave: at the
  // initial width 1366 - 681 - 225 = 460 pixels.
  root->addLayout(middle, 1);

  // Right: the mask gallery.
  scExPanel1 = RollUp(this, "scExPanel1", "");
  scExPanel1->SetRestoreCaption(QStringLiteral("Effect Style"));
  scExPanel1->setFixedWidth(225);
  PageControl2 = Named(new QTabWidget(scExPanel1->Content()), "PageControl2");
  Box(scExPanel1)->addWidget(PageControl2);
  auto* stylePage = new QWidget;
  // Slot 13 follows the 13 effect galleries at 0 to 12. FormCreate fills it in the same loop, but
  // ConnectHandlers gives it a double-click handler of its own.
  Galleries[13] = Gallery(stylePage, "iemEffectStyle", 180, 130);
  PageControl2->addTab(stylePage, QStringLiteral("                 Effect Style                                "));
  root->addWidget(scExPanel1);

  // Hidden pieces.
  SpinEdit_zoom = Named(new QSpinBox(this), "SpinEdit_zoom");
  // The range has to come before the value: a new spin box ends at 99 and would cut 100 down to
  // it.
  SpinEdit_zoom->setRange(5, 4000);
  SpinEdit_zoom->setSingleStep(25);
  SpinEdit_zoom->setValue(100);
  SpinEdit_zoom->setVisible(false);
  lstFiles = Named(new QListWidget(this), "lstFiles");
  lstFiles->setVisible(false);
  // The hidden buttons must still be created, because ConnectHandlers connects them without
  // testing for null.
  cmdApplyChannelOffset = Button(this, nullptr, "cmdApplyChannelOffset", "Merge All Layers");
  cmdApplyChannelOffset->setVisible(false);
  btnAddMaskFromFile = Button(this, nullptr, "btnAddMaskFromFile", "Add Mask From File");
  btnAddMaskFromFile->setVisible(false);
  btnAddGradientToLayer = Button(this, nullptr, "btnAddGradientToLayer", "Add Gradient To Layer");
  btnAddGradientToLayer->setVisible(false);
  SpeedButton1 = Button(this, nullptr, "SpeedButton1", "Batch__");
  SpeedButton1->setVisible(false);
}

// Fills the panel but does not place it: BuildForm adds it to the middle column after the view,
// which puts it underneath.
void TfrmMixhaven::BuildToolPanel() {
  spSkinExPanel3 = RollUp(this, "spSkinExPanel3", "");
  spSkinExPanel3->SetRestoreCaption(QStringLiteral("Tools"));
  QWidget* p = spSkinExPanel3->Content();
  // The tool row wraps into three rows, so every caption fits the width left beside the galleries.
  auto* top = new QGridLayout;
  top->setContentsMargins(4, 2, 4, 2);
  top->setHorizontalSpacing(6);
  top->setVerticalSpacing(3);
  btnBrowseFolder = ToolButton(p, "btnBrowseFolder", "Open File", TGlyph::OpenFolder, "Open File");
  btnSave = ToolButton(p, "btnSave", "Save", TGlyph::Save, "Save");
  SpeedButton5 = ToolButton(p, "SpeedButton5", "Reset Image", TGlyph::ResetImage, "Reset Image");
  btn2 = ToolButton(p, "btn2", "All Correction ", TGlyph::AllCorrection, "All Correction ");
  SpeedButton30 = ToolButton(p, "SpeedButton30", "Rotate", TGlyph::Rotate, "Rotate Effect");
  spSkinSpeedButton8 = ToolButton(p, "spSkinSpeedButton8", "Inverse", TGlyph::InvertEffect, "Inverse Effect");
  cxVisible = Named(new QCheckBox(QStringLiteral("Preview"), p), "cxVisible");
  cxVisible->setChecked(true);
  SpeedButton2 = ToolButton(p, "SpeedButton2", "Apply To Pictorell", TGlyph::HandOver, "Apply To Pictorell");
  auto* opacity = new QLabel(QStringLiteral("Opacity"), p);
  tbTransparency = Named(new QSlider(Qt::Horizontal, p), "tbTransparency");
  // A new slider ends at 99, so the range is widened before the value 100 is set.
  tbTransparency->setRange(0, 100);
  tbTransparency->setValue(100);
  tbTransparency->setTickInterval(10);
  tbTransparency->setTickPosition(QSlider::TicksBelow);
  tbTransparency->setMinimumWidth(100);
  tbTransparency->setMaximumWidth(160);
  top->addWidget(btnBrowseFolder, 0, 0);
  top->addWidget(btnSave, 0, 1);
  top->addWidget(SpeedButton5, 0, 2);
  top->addWidget(btn2, 1, 0);
  top->addWidget(SpeedButton30, 1, 1);
  top->addWidget(spSkinSpeedButton8, 1, 2);
  auto* last = new QHBoxLayout;
  last->addWidget(cxVisible);
  last->addWidget(SpeedButton2);
  last->addSpacing(12);
  last->addWidget(opacity);
  last->addWidget(tbTransparency);
  last->addStretch(1);
  // The last row spans all four columns, so the slider and its label can use the room of column 3,
  // which holds no button.
  top->addLayout(last, 2, 0, 1, 4);
  // Column 3 takes the spare width, which keeps the three button columns together at the left
  // instead of spreading them out.
  top->setColumnStretch(3, 1);
  Box(spSkinExPanel3)->addLayout(top);

  // The rows below the panel's 63 pixels: present, never shown.
  pnlToolsHidden = Named(new QWidget(p), "pnlToolsHidden");
  auto* rows = new QHBoxLayout(pnlToolsHidden);
  cboBlendModes = Named(new QComboBox(pnlToolsHidden), "cboBlendModes");
  for (const char* name : MixBlendModeNames) cboBlendModes->addItem(QString::fromLatin1(name));
  rows->addWidget(cboBlendModes);
  ListBox1 = Named(new QListWidget(pnlToolsHidden), "ListBox1");
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(16);
  ListBox1->setFont(f);
  rows->addWidget(ListBox1);
  Button_DeleteLayer = Button(pnlToolsHidden, rows, "Button_DeleteLayer", "Delete", "Delete Layer");
  cmdDuplicateLayer = Button(pnlToolsHidden, rows, "cmdDuplicateLayer", "Duplicate", "Duplicate Layre");
  cmdMergeLayersClick = Button(pnlToolsHidden, rows, "cmdMergeLayersClick", "Merge", "Merge Layers");
  SpeedButton6 = Button(pnlToolsHidden, rows, "SpeedButton6", "Skin");
  btn_undo = Button(pnlToolsHidden, rows, "btn_undo", "Undo", "Undo Painting");
  // Hidden in its own right as well, so showing pnlToolsHidden would not bring this button up with
  // the others.
  btn_undo->setVisible(false);
  btn_redo = Button(pnlToolsHidden, rows, "btn_redo", "Redo", "Redo Painting");
  SpeedButton3 = Button(pnlToolsHidden, rows, "SpeedButton3", "Batch");
  btnBatchMask = Button(pnlToolsHidden, rows, "btnBatchMask", "Batch");
  spSkinSpeedButton21 = Button(pnlToolsHidden, rows, "spSkinSpeedButton21", "Close");
  Box(spSkinExPanel3)->addWidget(pnlToolsHidden);
  pnlToolsHidden->setVisible(false);
  // The header and the three rows, measured with the buttons' fonts and glyphs.
  spSkinExPanel3->setFixedHeight(std::max(63, spSkinExPanel3->sizeHint().height()));
}

// ==== creation =============================================================================================

TfrmMixhaven::TfrmMixhaven(QWidget* Parent) : QWidget(Parent) {
  // The order of construction matters from here on: the view exists before BuildForm hosts it, the
  // controls before ConnectHandlers connects them, and the handlers before FormCreate loads
  // content and makes the first fit.
  DuvarEzView1 = std::make_unique<TDuvarEzView>();
  DuvarEzView5 = std::make_unique<TDuvarEzView>();
  OpenDuvarEzDialog1 = std::make_unique<TOpenDuvarEzDialog>();
  SaveDuvarEzDialog1 = std::make_unique<TSaveDuvarEzDialog>();
  // Captions and patterns alternate between the bars. The first entry lists its extensions twice,
  // once in the caption the user reads and once in the pattern that selects files, so a new format
  // has to be added to both.
  OpenDuvarEzDialog1->Filter =
      "File grafici comuni (*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.dcm;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;"
      "*.jp2;*.j2k;*.dcx;*.crw;*.psd;*.iev;*.lyr;*.all;*.wdp;*.avi;*.mpg;*.wmv)|*.tif;*.gif;*.jpg;*.pcx;*.bmp;"
      "*.ico;*.cur;*.png;*.dcm;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.psd;*.iev;*.lyr;*.all;"
      "*.wdp;*.avi;*.mpg;*.wmv|Tutti (*.*)|*.*|JPEG Bitmap (JPG)|*.jpg;*.jpeg;*.jpe|Portable Network Graphics "
      "(PNG)|*.png|TIFF Bitmap (TIF)|*.tif;*.tiff|Windows Bitmap (BMP)|*.bmp;*.dib|CompuServe Bitmap (GIF)|*.gif|"
      "PaintBrush (PCX)|*.pcx|Targa Bitmap (TGA)|*.tga;*.targa|Photoshop (PSD)|*.psd|JPEG2000 (JP2)|*.jp2|"
      "JPEG2000 Code Stream (J2K)|*.j2k";
  // Two entries share *.bmp, so the extension alone does not tell which of the two BMP kinds was
  // chosen.
  SaveDuvarEzDialog1->Filter =
      "JPEG Bitmap (JPG)|*.jpg|CompuServe Bitmap (GIF)|*.gif|TIFF Bitmap (TIF)|*.tif|PaintBrush (PCX)|*.pcx|"
      "Portable Network Graphics (PNG)|*.png|Windows Bitmap (BMP)|*.bmp|OS/2 Bitmap (BMP)|*.bmp|Targa Bitmap "
      "(TGA)|*.tga|Portable PixMap (PXM)|*.pxm|Portable PixMap (PPM)|*.ppm|Portable GreyMap (PGM)|*.pgm|"
      "Portable Bitmap (PBM)|*.pbm|JPEG2000 (JP2)|*.jp2|JPEG2000 Code Stream (J2K)|*.j2k|Multipage PCX (DCX)|*.dcx";
  // The paint manager starts its idle worker; this window never paints.
  DravelWinTab1 = std::make_unique<TDravelWinTab>();
  PE_MANAGER = std::make_unique<TDuvarEzPaintEngineManager>();
  // Only a raw pointer is handed over and the window keeps ownership, so the tablet has to outlive
  // the manager; the destructor resets them in that order.
  PE_MANAGER->Params_Tablet()->SetTablet(DravelWinTab1.get());
  BuildForm();

  TDuvarEzView* v = DuvarEzView1.get();
  v->SetBackground(clSilver);
  v->MouseWheelParams()->SetAction(iemwZoom);
  v->SetEnableInteractionHints(false);
  v->SetLegacyBitmap(false);
  // Attach takes over the view's OnResize, so assigning that event elsewhere would end the
  // automatic refit. It has to precede FormCreate, whose Fit() call uses the view stored here. No
  // fit function is passed, so the keeper calls the view's own Fit(true).
  fViewFit.Attach(v);
  DuvarEzView5->SetAutoFit(true);
  DuvarEzView5->SetBackgroundStyle(iebsChessboard);
  ConnectHandlers();

  RunCreationHandler("Mixhaven", [this] { FormCreate(this); });
  // Set last, because Qt can deliver change events while the constructor is still running;
  // changeEvent tests this flag before it lets FormActivate touch the view and the layer list.
  fCreated = true;
}

TfrmMixhaven::~TfrmMixhaven() {
  // The paint worker goes before the view; the view's window lives inside its host, so it goes first.
  PE_MANAGER.reset();
  // Goes after the manager, which was given a raw pointer to it.
  DravelWinTab1.reset();
  // The gallery widgets sit on tab pages that the QWidget base destructor deletes after this body.
  // Resetting the galleries here lets them go while their pages still exist.
  for (auto& g : Galleries) g.reset();
  DuvarEzView5.reset();
  DuvarEzView1.reset();
}

void TfrmMixhaven::ConnectHandlers() {
  // Each handler receives the window as Sender, never the button, so a handler cannot tell from
  // its argument which control was clicked. Passing this as the context also ends the connection
  // when the window is destroyed.
  auto onClick = [this](QAbstractButton* b, void (TfrmMixhaven::*h)(TObject*)) {
    connect(b, &QAbstractButton::clicked, this, [this, h] { (this->*h)(this); });
  };
  onClick(btnBrowseFolder, &TfrmMixhaven::btnBrowseFolderClick);
  onClick(btnSave, &TfrmMixhaven::btnSaveClick);
  onClick(SpeedButton2, &TfrmMixhaven::SpeedButton2Click);
  onClick(SpeedButton5, &TfrmMixhaven::SpeedButton5Click);
  // The effects: one refused for memory (or failing otherwise) leaves the picture as it was and says so.
  auto onEffect = [this](QAbstractButton* b, void (TfrmMixhaven::*h)(TObject*)) {
    // Made once here: a click then allocates nothing before the effect's guard stands, nor after a refusal
    // to say so.
    std::function<void()> effect = [this, h] { (this->*h)(this); };
    // The message takes its wording from the tooltip, and simplified() removes stray spaces: a
    // tooltip of "All Correction " gives "Not enough memory to apply All Correction; the picture
    // is unchanged." The tooltip must be set before this runs. The shared pointer lets the stored
    // lambda, whose captures are const, use a message that changes when it builds its text.
    auto message = std::make_shared<TCommandMessage>("apply " + b->toolTip().simplified().toStdString(), u"Mixhaven");
    connect(b, &QAbstractButton::clicked, this, [this, message, effect] { EffectOrKeep(*message, effect); });
  };
  onEffect(SpeedButton30, &TfrmMixhaven::SpeedButton30Click);
  // So is the previews dialog: a refusal while it previews ends it and reaches the guard.
  onEffect(btn2, &TfrmMixhaven::btn2Click);
  onEffect(spSkinSpeedButton8, &TfrmMixhaven::spSkinSpeedButton8Click);
  onClick(Button_DeleteLayer, &TfrmMixhaven::Button_DeleteLayerClick);
  onClick(cmdDuplicateLayer, &TfrmMixhaven::cmdDuplicateLayeryClick);
  onClick(cmdMergeLayersClick, &TfrmMixhaven::cmdMergeLayersClickClick);
  onClick(SpeedButton6, &TfrmMixhaven::SpeedButton6Click);
  onClick(cmdApplyChannelOffset, &TfrmMixhaven::cmdApplyChannelOffsetClick);
  onClick(btn_undo, &TfrmMixhaven::btn_undoClick);
  onClick(btn_redo, &TfrmMixhaven::btn_redoClick);
  onClick(SpeedButton3, &TfrmMixhaven::SpeedButton3Click);
  onClick(SpeedButton1, &TfrmMixhaven::SpeedButton1Click);
  onClick(spSkinSpeedButton21, &TfrmMixhaven::spSkinSpeedButton21Click);
  onClick(btnBatchMask, &TfrmMixhaven::btnBatchMaskClick);
  onClick(btnAddMaskFromFile, &TfrmMixhaven::btnAddMaskFromFileClick);
  onClick(btnAddGradientToLayer, &TfrmMixhaven::btnAddGradientToLayerClick);
  onClick(cxVisible, &TfrmMixhaven::cxVisibleClick);
  // valueChanged also fires when code moves the slider, unlike the combo box's activated signal
  // below. Code that sets the slider without wanting the handler has to block its signals.
  connect(tbTransparency, &QSlider::valueChanged, this, [this] { tbTransparencyChange(this); });
  // A program-set combo runs nothing; the user's choice does.
  connect(cboBlendModes, &QComboBox::activated, this, [this] { cboBlendModesChange(this); });
  connect(ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(this); });
  connect(SpinEdit_zoom, &QSpinBox::valueChanged, this, [this] { SpinEdit_zoomChange(this); });

  for (int i = 0; i < 13; ++i) {
    // The index is captured by value, so every gallery keeps its own number after the loop has
    // ended.
    Galleries[i]->OnDblClick = [this, i](TObject*) { AddEffect(i); };
    Galleries[i]->OnMouseUp = [this, i](TObject*, int Button, int, int) { GalleryMouseUp(i, Button); };
  }
  Galleries[13]->OnDblClick = [this](TObject* s) { iemEffectStyleDblClick(s); };

  TDuvarEzView* v = DuvarEzView1.get();
  v->OnViewChange = [this](TObject* s, int32_t c) { DuvarEzView1ViewChange(s, c); };
  v->OnDblClick = [this](TObject* s) { DuvarEzView1DblClick(s); };
  scExPanel1->OnCanResize = [this](TObject* s, int& w, int& h, bool& r) { scExPanel1CanResize(s, w, h, r); };
  scExPanel1->OnChangeRollUpState = [this](TObject* s) { scExPanel1ChangeRollUpState(s); };
  scExPanel1->OnClick = [this](TObject* s) { scExPanel1Click(s); };
  scExPanel1->OnClose = [this](TObject* s) { scExPanel1Close(s); };
  // A closed panel leaves a button in its place; either way the picture fits the room the view then has.
  pnlBottom->OnClose = [this](TObject*) { fViewFit.Fit(); };
  for (TscExPanel* p : {pnlBottom, scExPanel1, spSkinExPanel3})
    p->OnRestore = [this](TObject*) { fViewFit.Fit(); };
}

// Runs once, from the constructor, with all handlers already connected. The canvas is made first,
// so that the view holds a bitmap before the galleries and the hand-over picture are loaded.
void TfrmMixhaven::FormCreate(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  // 1. Zoom and scroll with the mouse, no selections, the hand cursor.
  v->SetMouseInteract(TIEMouseInteractItems{});
  v->SetMouseInteract(TIEMouseInteractItems{miZoom, miScroll});
  v->SetSelectionOptions(TIESelectionOptions{});
  v->SetCursor(1782);
  // 2. One undo snapshot, kept in memory.
  v->Proc()->SetAutoUndo(true);
  v->Proc()->SetUndoLimit(1);
  v->Proc()->SetUndoLocation(ieMemory);
  // 3. The blank canvas: white and fully transparent.
  TIEBitmap* bmp = v->IEBitmap();
  bmp->Allocate(1250, 1250, ie24RGB);
  bmp->Fill(TRGBA{255, 255, 255, 255});
  // The pixels are 24-bit RGB, so transparency lives in the separate alpha channel. Filling that
  // with 0 hides the white canvas, whatever the fourth value of the colour above.
  bmp->AlphaChannel()->Fill(0.0);
  v->Update();
  // 4. The galleries in tab order, the masks last.
  for (int i = 0; i < 14; ++i) FillGallery(i);
  // 5. The hand-over picture.
  LoadHandOver();
  // 6.
  fViewFit.Fit();
  UpdateUndoButtons();
}

// Runs each time the window becomes active, not only the first time, so a zoom chosen by hand
// gives way to a fit when the user comes back to the window.
void TfrmMixhaven::FormActivate(TObject*) {
  fViewFit.Fit();
  DuvarEzView1->Deselect();
  DuvarEzView1->Update();
  RefreshLayerList();
}

void TfrmMixhaven::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // ActivationChange arrives both when the window gains activation and when it loses it;
  // isActiveWindow() lets only the gain through.
  if (fCreated && e->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate(this);
}

// ==== zoom and roll-up panel ===============================================================================

void TfrmMixhaven::DuvarEzView1ViewChange(TObject*, int32_t) {
  // Without the blocker, setting the box would call SpinEdit_zoomChange, which would write the
  // rounded number back to the view: a fitted zoom of 37.6 would turn into 38.
  const QSignalBlocker detach(SpinEdit_zoom);
  // The box clamps to its range of 5 to 4000, so a zoom of 3 shows as 5 while the view itself
  // keeps 3.
  SpinEdit_zoom->setValue(Round(DuvarEzView1->Zoom()));
}

// Takes whole numbers only. The new zoom normally differs from the one the last fit noted, so the
// next resize keeps it instead of fitting again.
void TfrmMixhaven::SpinEdit_zoomChange(TObject*) { DuvarEzView1->SetZoom(SpinEdit_zoom->value()); }

// Uses the event only as a moment to refit: the proposed width, height and permission are left as
// the panel passed them.
void TfrmMixhaven::scExPanel1CanResize(TObject*, int&, int&, bool&) { fViewFit.Fit(); }

void TfrmMixhaven::scExPanel1ChangeRollUpState(TObject*) { fViewFit.Fit(); }

void TfrmMixhaven::scExPanel1Click(TObject*) {
  fViewFit.Fit();
  fViewFit.Fit();
}

void TfrmMixhaven::scExPanel1Close(TObject*) { fViewFit.Fit(); }
