// The main window's creation, layout, control refresh and the opening of a picture.
#include "apps/tonevale/glowmend.h"
#include "apps/tonevale/glowmend_util.h"
#include "apps/app_keep.h"
#include "apps/app_open.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <utility>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging_ui/duvarezmview.h"
#include "imaging_ui/iehistogrambox.h"
#include "imaging_ui/iepicturedialogs.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/ExPanel.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/ProgramWindow.h"

// The current main window. The constructor sets it before it builds the form; the destructor
// clears it only if it still points to the window being destroyed, so a window created later keeps
// its own entry.
TGlowmend* Glowmend = nullptr;

// The blend list shows these in index order, and UpdateControls picks an entry by the number of
// the layer's operation. The order therefore has to follow that enumeration: operation 4 shows
// "Mul". A name inserted in the middle would shift all those behind it.
const char* const GlowBlendModeNames[38] = {
    "Normal",       "Add (Additive)", "Sub (Difference)",  "Div",          "Mul",
    "OR",           "AND",            "XOR",               "MAX (Lighten)", "MIN (Darken)",
    "Average",      "Screen",         "Negation",          "Exclusion",    "Overlay",
    "HardLight",    "SoftLight",      "XFader",            "ColorEdge",    "ColorBurn",
    "InverseColorDodge", "InverseColorBurn", "SoftDodge",  "SoftBurn",     "Reflect",
    "Glow",         "Freeze",         "Eat",               "Subtractive",  "Interpolation",
    "Stamp",        "Red",            "Green",             "Blue",         "Hue",
    "Saturation",   "Color",          "Luminosity"};

namespace {

using glowmend::TWaitCursor;
using glowmend::StrToIntDef0;

// The wait cursor for the rest of a scope.
template <class T>
T* Named(T* w, const char* Name) {
  // Hands the widget back in its own type, so a control can be created, named and stored in its
  // member in one expression.
  w->setObjectName(QString::fromLatin1(Name));
  return w;
}

}  // namespace

// ==== picture formats ======================================================================================

std::string GraphicFileFilter() {
  // JPEG leads, so a name typed without extension in the save dialog is saved as JPEG.
  static const struct {
    // The caption, shown in front of the bracketed patterns.
    const char* Name;
    // Masks separated by semicolons. The same text serves three times: in the shown caption, as
    // the entry's own mask and as part of the joined mask for all formats.
    const char* Patterns;
  } kFormats[] = {
      {"JPEG Bitmap", "*.jpg;*.jpeg;*.jpe"},
      {"TIFF Bitmap", "*.tif;*.tiff;*.fax;*.g3n;*.g3f"},
      {"CompuServe Bitmap", "*.gif"},
      {"PaintBrush", "*.pcx"},
      {"Windows Bitmap", "*.bmp;*.dib;*.rle"},
      {"Portable Network Graphics", "*.png"},
      {"Targa Bitmap", "*.tga;*.targa;*.vda;*.icb;*.vst;*.pix"},
      {"Portable Pixmap", "*.pxm;*.ppm;*.pgm;*.pbm"},
      {"JPEG2000", "*.jp2"},
      {"JPEG2000 Code Stream", "*.j2k;*.jpc;*.j2c"},
      {"Photoshop", "*.psd"},
  };
  // Appended piece by piece: a literal prepended to a temporary string makes gcc 12 report an overlapping
  // copy that cannot happen.
  std::string All, Each;
  // All collects the masks of the formats, Each their finished entries. After the first round All
  // is "*.jpg;*.jpeg;*.jpe" and Each is "|JPEG Bitmap (*.jpg;*.jpeg;*.jpe)|*.jpg;*.jpeg;*.jpe".
  for (const auto& f : kFormats) {
    // The separator goes in front of each mask but the first, so the joined mask neither starts
    // nor ends with a semicolon.
    if (!All.empty()) All += ';';
    All += f.Patterns;
    // An entry brings its own leading bar, which lets the whole of Each be appended straight
    // behind the "All" entry.
    Each.append("|").append(f.Name).append(" (").append(f.Patterns).append(")|").append(f.Patterns);
  }
  // The result alternates caption and mask, divided by bars. The "All" pair stands first and the
  // 11 formats follow, 12 pairs together; a bar too many or too few would shift captions against
  // masks.
  std::string Filter = "All (";
  Filter.append(All).append(")|").append(All).append(Each);
  return Filter;
}

// ==== layout ===============================================================================================

namespace {

// A tool bar button that shows its glyph alone, its hint as tooltip; the caption stays as its text.
QToolButton* ToolButton(QWidget* Parent, QLayout* L, const char* Name, const char* Caption, TGlyph Glyph,
                        const char* Hint) {
  // The hint may be empty, as it is for some of the hidden tools.
  auto* b = Named(new QToolButton(Parent), Name);
  b->setText(QString::fromLatin1(Caption));
  SetToolGlyph(b, Glyph, QString::fromLatin1(Hint));
  b->setIconSize(QSize(32, 32));
  b->setMinimumHeight(44);
  // Adding the button to the bar's layout also makes the bar's panel its parent, although the
  // callers pass the window.
  if (L) L->addWidget(b);
  return b;
}

// Without a layout the button is only created under its parent; the caller then places it in a
// grid cell or hides it.
QPushButton* Button(QWidget* Parent, QLayout* L, const char* Name, const char* Caption) {
  auto* b = Named(new QPushButton(QString::fromLatin1(Caption), Parent), Name);
  if (L) L->addWidget(b);
  return b;
}

// The button is hidden explicitly, so it stays hidden when its parent is shown. It takes no room
// in a layout, yet its member is valid and its handler can be connected like that of a visible
// one.
QPushButton* HiddenButton(QWidget* Parent, const char* Name, const char* Caption) {
  QPushButton* b = Button(Parent, nullptr, Name, Caption);
  b->setVisible(false);
  return b;
}

// A captioned slider row.
QSlider* Slider(QWidget* Parent, QVBoxLayout* L, const char* Name, const char* Caption, int Min, int Max, int Pos) {
  // A null caption gives a bare slider with no label. Without a layout neither label nor slider is
  // placed, and the caller decides what happens to the slider.
  if (L && Caption) L->addWidget(new QLabel(QString::fromLatin1(Caption), Parent));
  auto* s = Named(new QSlider(Qt::Horizontal, Parent), Name);
  // The range goes first because setValue clamps to the range in force. A new slider ends at 99,
  // so the start value 200 of TrackBar2 would otherwise be cut to 99.
  s->setRange(Min, Max);
  s->setValue(Pos);
  if (L) L->addWidget(s);
  return s;
}

// The state is set while nothing is connected to the box yet, so building the form runs no click
// handler.
QCheckBox* CheckBox(QWidget* Parent, QLayout* L, const char* Name, const char* Caption, bool Checked = false) {
  auto* c = Named(new QCheckBox(QString::fromLatin1(Caption), Parent), Name);
  c->setChecked(Checked);
  if (L) L->addWidget(c);
  return c;
}

// The range comes before the value here too: a new spin box ends at 99, and the 100 that
// spSkinTrackEdit9 starts with would be cut.
QSpinBox* SpinEdit(QWidget* Parent, QLayout* L, const char* Name, int Min, int Max, int Value) {
  auto* s = Named(new QSpinBox(Parent), Name);
  s->setRange(Min, Max);
  s->setValue(Value);
  if (L) L->addWidget(s);
  return s;
}

// With a null layout the caller places the panel itself, as the two side panels are. The content
// gets its vertical layout here, which Box relies on.
TscExPanel* RollUp(QWidget* Parent, QVBoxLayout* L, const char* Name, const char* Caption) {
  auto* p = Named(new TscExPanel(Parent), Name);
  p->SetCaption(QString::fromLatin1(Caption));
  p->Content()->setLayout(new QVBoxLayout);
  if (L) L->addWidget(p);
  return p;
}

// The cast is unchecked. It holds for panels made by RollUp, which installs a QVBoxLayout; a panel
// with another kind of layout must not be passed.
QVBoxLayout* Box(TscExPanel* P) { return static_cast<QVBoxLayout*>(P->Content()->layout()); }

}  // namespace

// Creates the widgets and their layout, while nearly all handlers are connected afterwards by the
// constructor, so the start values set here reach none of them. DuvarEzView1 has to exist already,
// because the view is hosted in the middle of the window.
void TGlowmend::BuildForm() {
  setWindowTitle(QStringLiteral("Tonevale"));
  // The title bar buttons are named one by one; no maximise button is asked for.
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Tool bar.
  pnlSkinScrollPanel1 = Named(new QWidget(this), "pnlSkinScrollPanel1");
  pnlSkinScrollPanel1->setFixedHeight(54);
  auto* bar = new QHBoxLayout(pnlSkinScrollPanel1);
  // The panel's height of 54 less 2 above and 2 below leaves 50, which is enough for the buttons'
  // minimum height of 44. A larger margin or button needs a higher panel.
  bar->setContentsMargins(4, 2, 4, 2);
  btnBrowseFolder = ToolButton(this, bar, "btnBrowseFolder", "Open", TGlyph::OpenFolder, "Open Folder");
  btnSave = ToolButton(this, bar, "btnSave", "Save", TGlyph::Save, "Save");
  btn2 = ToolButton(this, bar, "btn2", "All", TGlyph::AllCorrection, "All Correction");
  btn3 = ToolButton(this, bar, "btn3", "Effect", TGlyph::Effect, "Effect");
  btn4 = ToolButton(this, bar, "btn4", "Hand", TGlyph::Hand, "Hand Tool");
  btn4->setCheckable(true);
  btn4->setAutoExclusive(true);
  btnSkinSpeedButton4 = ToolButton(this, bar, "btnSkinSpeedButton4", "Undo", TGlyph::Undo, "Undo");
  btnLassoSelection = ToolButton(this, bar, "btnLassoSelection", "Lasso", TGlyph::Lasso, "Polygonal Lasso Tool");
  btnMarqueeSelection = ToolButton(this, bar, "btnMarqueeSelection", "Marquee", TGlyph::RectSelect,
                                    "Rectangular Marquee Tool");
  btnEllipticalSelection = ToolButton(this, bar, "btnEllipticalSelection", "Ellipse", TGlyph::EllipseSelect,
                                       "Eliptical Marquee Tool");
  btnMagicWand = ToolButton(this, bar, "btnMagicWand", "Wand", TGlyph::MagicWand, "Magic Wand Tool");
  btnZoom = ToolButton(this, bar, "btnZoom", "Zoom", TGlyph::Zoom, "");
  btnApplyChannelOffset = ToolButton(this, bar, "btnApplyChannelOffset", "   Apply", TGlyph::Apply, "");
  btnSkinSpeedButton21 = ToolButton(this, bar, "btnSkinSpeedButton21", "", TGlyph::Apply, "");
  // These tools are hidden but still created and connected. UpdateControls enables btnZoom and
  // btnLassoSelection without a null check, so their members have to stay valid.
  for (QToolButton* b : {btnLassoSelection, btnMarqueeSelection, btnEllipticalSelection, btnMagicWand, btnZoom,
                         btnApplyChannelOffset, btnSkinSpeedButton21})
    b->setVisible(false);
  // The stretch takes the free width and so pushes the button after it to the right edge of the
  // bar.
  bar->addStretch(1);
  // FormCreate decides whether this button shows: it does when a handed-over picture lies in the
  // program folder.
  btnSaveToPictorell = ToolButton(this, bar, "btnSaveToPictorell", "Save To Pictorell", TGlyph::HandOver,
                                  "Save To Pictorell");
  btnSaveToPictorell->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  KeepCaptionWidth(btnSaveToPictorell);
  root->addWidget(pnlSkinScrollPanel1);

  auto* middle = new QHBoxLayout;
  middle->setSpacing(0);
  // The stretch factor gives this row the height left over below the fixed tool bar.
  root->addLayout(middle, 1);

  // Left roll-up panel with the three pages.
  spSkinExPanel3 = RollUp(this, nullptr, "spSkinExPanel3", "");
  spSkinExPanel3->SetRestoreCaption(QStringLiteral("Corrections"));
  spSkinExPanel3->setFixedWidth(389);
  pgcSkinPageControl1 = Named(new QTabWidget(spSkinExPanel3->Content()), "pgcSkinPageControl1");
  Box(spSkinExPanel3)->addWidget(pgcSkinPageControl1);
  // The pages are created without a parent. The addTab calls below hand them to the tab widget,
  // which owns them from then on.
  tsSkinTabSheet2 = Named(new QWidget, "tsSkinTabSheet2");
  tsSkinTabSheet1 = Named(new QWidget, "tsSkinTabSheet1");
  tsSkinTabSheet99 = Named(new QWidget, "tsSkinTabSheet99");
  // The three pages share the panel's width: padded captions pushed the last one behind scroll arrows, so
  // the captions go unpadded and tabs that still do not fit are narrowed rather than scrolled away.
  pgcSkinPageControl1->addTab(tsSkinTabSheet2, QStringLiteral("Live Correction"));
  pgcSkinPageControl1->addTab(tsSkinTabSheet1, QStringLiteral("Auto Correction"));
  pgcSkinPageControl1->addTab(tsSkinTabSheet99, QStringLiteral("Batch Correction"));
  pgcSkinPageControl1->setUsesScrollButtons(false);
  pgcSkinPageControl1->setElideMode(Qt::ElideRight);
  middle->addWidget(spSkinExPanel3);

  // Live Correction page.
  {
    auto* l = new QVBoxLayout(tsSkinTabSheet2);
    spSkinExPanel2 = RollUp(tsSkinTabSheet2, l, "spSkinExPanel2", "Live Correction");
    QWidget* p = spSkinExPanel2->Content();
    QVBoxLayout* b = Box(spSkinExPanel2);
    // The ranges from 0 to 10 are provisional. FormCreate binds these ten sliders to their filter
    // parameters, and InitTrackBarRanges then gives eight of them their final range; Smart Flash
    // and Reduce Highlight keep what the binding gave.
    TrackBar_Brightness = Slider(p, b, "TrackBar_Brightness", " Brightness", 0, 10, 0);
    TrackBar_Contrast = Slider(p, b, "TrackBar_Contrast", "Contrast", 0, 10, 0);
    TrackBar_Red = Slider(p, b, "TrackBar_Red", "Red", 0, 10, 0);
    TrackBar_Green = Slider(p, b, "TrackBar_Green", "Green", 0, 10, 0);
    TrackBar_Blue = Slider(p, b, "TrackBar_Blue", "Blue", 0, 10, 0);
    TrackBar_Satu = Slider(p, b, "TrackBar_Satu", "Saturation", 0, 10, 0);
    TrackBar_Temp = Slider(p, b, "TrackBar_Temp", "Temperature", 0, 10, 0);
    TrackBar_Tint = Slider(p, b, "TrackBar_Tint", "Tint", 0, 10, 0);
    TrackBar_SF_Amt = Slider(p, b, "TrackBar_SF_Amt", "Smart Flash", 0, 10, 0);
    TrackBar_RH_Amt = Slider(p, b, "TrackBar_RH_Amt", "Reduce Highlight", 0, 10, 0);
    chk_Auto1 = CheckBox(p, b, "chk_Auto1", "Auto Enhan 1");
    // The captions do not follow the member numbers: chk_Auto3 is shown as "Auto Enhan 2" and
    // chk_Auto2 as "Auto Enhan 3". Go by the member when changing the wiring.
    chk_Auto3 = CheckBox(p, b, "chk_Auto3", "Auto Enhan 2");
    chk_Auto2 = CheckBox(p, b, "chk_Auto2", "Auto Enhan 3");
    chk_AutoWhiteBalance = CheckBox(p, b, "chk_AutoWhiteBalance", "Auto Enhan 4");
    auto* row = new QHBoxLayout;
    btnReset1 = Button(p, row, "btnReset1", "Reset");
    btnReset1->setToolTip(QStringLiteral("Reset to original image"));
    btnApply1 = Button(p, row, "btnApply1", "Apply");
    b->addLayout(row);
    // Takes up the free height below, so the panel stays at the top of the page instead of being
    // spread over it.
    l->addStretch(1);
  }
  BuildAutoPage(tsSkinTabSheet1);
  BuildBatchPage(tsSkinTabSheet99);
  // The window opens on "Auto Correction", although "Live Correction" is the first tab.
  pgcSkinPageControl1->setCurrentWidget(tsSkinTabSheet1);

  // Centre: the editing view and the hidden controls it carries.
  DuvarEzView1Host = HostControl(DuvarEzView1.get(), this, "DuvarEzView1");
  // The side panels have fixed widths: without a minimum of its own the picture got no room at all in
  // the window's smallest size.
  DuvarEzView1Host->setMinimumSize(320, 240);
  // The view is the one item of the row with a stretch factor, and the side panels are fixed at
  // 389 and 207, so extra window width goes to the picture.
  middle->addWidget(DuvarEzView1Host, 1);
  // The controls from here on have no place in the layout, but other code works with them:
  // UpdateControls enables cmdUndo and cmdRedo, for example. Removing one needs a look at its
  // member's uses.
  cmdUndo = HiddenButton(this, "cmdUndo", "Undo");
  cmdRedo = HiddenButton(this, "cmdRedo", "Redo");
  spSkinSpeedButton5 = HiddenButton(this, "spSkinSpeedButton5", "");
  btnAutoLevel1 = HiddenButton(this, "btnAutoLevel1", "Auto Level 1");
  SpeedButton2 = HiddenButton(this, "SpeedButton2", "Fill / Back Light");
  Button50 = HiddenButton(this, "Button50", "Green Hair");
  Button53 = HiddenButton(this, "Button53", "Skin Imprv..");
  Apply2 = HiddenButton(this, "Apply2", "Apply2");
  BtnNewAutoCorrection = HiddenButton(this, "BtnNewAutoCorrection", "NewAutoCorrection");
  // FormCreate reads this box for the start state of the AutoColor filter; as it begins unchecked,
  // that filter starts inactive.
  chkAutoColorCorrection = CheckBox(this, nullptr, "chkAutoColorCorrection", "");
  chkAutoColorCorrection->setVisible(false);
  txtSmartFlashRadius = Named(new QLineEdit(this), "txtSmartFlashRadius");
  txtReduceHighliteRadius = Named(new QLineEdit(QStringLiteral("128"), this), "txtReduceHighliteRadius");
  txtSmartFlashRadius->setVisible(false);
  txtReduceHighliteRadius->setVisible(false);
  // Both radius sliders are bound to filter parameters, and InitTrackBarRanges sets them to 200,
  // so they carry a value of their own although they are hidden.
  TrackBar_SF_Radius = Slider(this, nullptr, "TrackBar_SF_Radius", nullptr, 0, 10, 0);
  TrackBar_RH_Radius = Slider(this, nullptr, "TrackBar_RH_Radius", nullptr, 0, 10, 0);
  TrackBar_SF_Radius->setVisible(false);
  TrackBar_RH_Radius->setVisible(false);

  // Right roll-up panel: layers and photos.
  pnlNavbar = RollUp(this, nullptr, "pnlNavbar", "Galleries");
  // The fixed width has to hold the thumbnails of both pages, 180 wide for the layers and 155 for
  // the photos.
  pnlNavbar->setFixedWidth(207);
  pgcSkinPageControlGalleries = Named(new QTabWidget(pnlNavbar->Content()), "pgcSkinPageControlGalleries");
  Box(pnlNavbar)->addWidget(pgcSkinPageControlGalleries);
  tsSkinTabSheetLayers = Named(new QWidget, "tsSkinTabSheetLayers");
  tsSkinTabSheetBG = Named(new QWidget, "tsSkinTabSheetBG");
  pgcSkinPageControlGalleries->addTab(tsSkinTabSheetLayers, QStringLiteral("Layers"));
  pgcSkinPageControlGalleries->addTab(tsSkinTabSheetBG, QStringLiteral("Photos"));
  BuildLayersPage(tsSkinTabSheetLayers);
  {
    auto* l = new QVBoxLayout(tsSkinTabSheetBG);
    l->setContentsMargins(0, 0, 0, 0);
    iemPhotos = std::make_unique<TDuvarEzMView>(tsSkinTabSheetBG);
    iemPhotos->Widget()->setObjectName(QStringLiteral("iemPhotos"));
    iemPhotos->SetThumbWidth(155);
    iemPhotos->SetThumbHeight(134);
    iemPhotos->SetImageCacheSize(500);
    l->addWidget(iemPhotos->Widget());
  }
  middle->addWidget(pnlNavbar);

  // The hidden main menu.
  MainMenu1 = Named(new QMenu(this), "MainMenu1");
  QMenu* edit = MainMenu1->addMenu(QStringLiteral("Edit"));
  // The menu entries call the handlers directly, with the window as the sender, and do not depend
  // on the hidden Undo and Redo buttons.
  edit->addAction(QStringLiteral("Undo"), [this] { Undo1Click(this); });
  edit->addAction(QStringLiteral("Redo"), [this] { Redo1Click(this); });
  QMenu* brush = MainMenu1->addMenu(QStringLiteral("Brush"));
  brush->addAction(QStringLiteral("Increase Brush Size"))->setShortcut(QKeySequence(Qt::Key_BracketRight));
  brush->addAction(QStringLiteral("Decrease Brush Size"))->setShortcut(QKeySequence(Qt::Key_BracketLeft));
}

// The six roll-up panels sit in a scroll area, because opened together they can need more height
// than the page has.
void TGlowmend::BuildAutoPage(QWidget* Page) {
  auto* scroll = new QScrollArea(Page);
  // Lets the inner widget follow the width of the scroll area; without this it would keep the size
  // its layout suggests.
  scroll->setWidgetResizable(true);
  auto* outer = new QVBoxLayout(Page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
  auto* inner = new QWidget;
  auto* l = new QVBoxLayout(inner);
  // The scroll area owns the inner widget from here on. Its layout is already installed, so panels
  // added later are still laid out.
  scroll->setWidget(inner);

  TscExPanel* lighting = RollUp(inner, l, "spAutoLighting", "Auto Lighting");
  QWidget* p = lighting->Content();
  btnSkinSpeedButton2 = Button(p, Box(lighting), "btnSkinSpeedButton2", "Auto Levels ");
  spSkinTrackEdit5 = SpinEdit(p, Box(lighting), "spSkinTrackEdit5", 0, 1000, 50);
  btnSkinSpeedButton8 = Button(p, Box(lighting), "btnSkinSpeedButton8", "Auto Smart Flash");
  spSkinTrackEdit9 = SpinEdit(p, Box(lighting), "spSkinTrackEdit9", 10, 250, 100);
  btnSkinSpeedButton9 = Button(p, Box(lighting), "btnSkinSpeedButton9", "Reduce Highlight");
  spSkinTrackEdit10 = SpinEdit(p, Box(lighting), "spSkinTrackEdit10", 10, 250, 100);

  TscExPanel* enhance = RollUp(inner, l, "spAutoEnhance", "Auto Enhance");
  p = enhance->Content();
  btnSkinSpeedButton10 = Button(p, Box(enhance), "btnSkinSpeedButton10", "Auto Enhance 1");
  // Captions and member numbers run differently here: btnSkinSpeedButton12 is "Auto Enhance 2" and
  // btnSkinSpeedButton11 is "Auto Enhance 3".
  btnSkinSpeedButton12 = Button(p, Box(enhance), "btnSkinSpeedButton12", "Auto Enhance 2");
  btnSkinSpeedButton11 = Button(p, Box(enhance), "btnSkinSpeedButton11", "Auto Enhance 3");
  btnSkinSpeedButton13 = Button(p, Box(enhance), "btnSkinSpeedButton13", "Auto Enhance 4");
  btnSkinSpeedButton17 = Button(p, Box(enhance), "btnSkinSpeedButton17", "Clear Image 1");
  btnSkinSpeedButton22 = Button(p, Box(enhance), "btnSkinSpeedButton22", "Clear Image 2");
  btnSkinSpeedButton18 = Button(p, Box(enhance), "btnSkinSpeedButton18", "Clear Image 3");

  TscExPanel* color = RollUp(inner, l, "spAutoColor", "Auto Color");
  p = color->Content();
  btnSkinSpeedButton1 = Button(p, Box(color), "btnSkinSpeedButton1", "Auto Color");
  spSkinTrackEdit1 = SpinEdit(p, Box(color), "spSkinTrackEdit1", 10, 1000, 10);
  BtnAutoColor = Button(p, Box(color), "BtnAutoColor", "AutoColor");
  Edit1A = Named(new QLineEdit(QStringLiteral("25"), p), "Edit1A");
  Edit1A->setToolTip(QStringLiteral("Allowed: 0...255"));
  Box(color)->addWidget(Edit1A);
  btnSkinSpeedButton14 = Button(p, Box(color), "btnSkinSpeedButton14", "Gray Balance");
  auto* grid = new QGridLayout;
  // Button can only append to a layout and knows no cells, so these six are made without one and
  // placed by hand: a row per colour, plus on the left and minus on the right.
  btnRedPlus1y = Button(p, nullptr, "btnRedPlus1y", "Red Plus");
  btnRedMin1y = Button(p, nullptr, "btnRedMin1y", "Red Min");
  btnYellowPlus1y = Button(p, nullptr, "btnYellowPlus1y", "Yellow Plus");
  btnYellowMin1y = Button(p, nullptr, "btnYellowMin1y", "Yellow Min");
  btnMagantaPlus1y = Button(p, nullptr, "btnMagantaPlus1y", "Maganta Plus");
  btnMagantaMiny = Button(p, nullptr, "btnMagantaMiny", "Maganta Min");
  grid->addWidget(btnRedPlus1y, 0, 0);
  grid->addWidget(btnRedMin1y, 0, 1);
  grid->addWidget(btnYellowPlus1y, 1, 0);
  grid->addWidget(btnYellowMin1y, 1, 1);
  grid->addWidget(btnMagantaPlus1y, 2, 0);
  grid->addWidget(btnMagantaMiny, 2, 1);
  Box(color)->addLayout(grid);

  TscExPanel* contrast = RollUp(inner, l, "spContrastBrightness", "Contrast / Brightness");
  p = contrast->Content();
  btnSkinSpeedButton15 = Button(p, Box(contrast), "btnSkinSpeedButton15", "Auto Brightness");
  btnSkinSpeedButton16 = Button(p, Box(contrast), "btnSkinSpeedButton16", "AutoContrast");
  btnWhitPlus1y = Button(p, Box(contrast), "btnWhitPlus1y", "White Plus");
  btnBlackPlus1y = Button(p, Box(contrast), "btnBlackPlus1y", "Black Plus");

  TscExPanel* preset = RollUp(inner, l, "spReadyPreset", "Ready Preset");
  p = preset->Content();
  btnCurve = Button(p, Box(preset), "btnCurve", "  Curve");

  TscExPanel* special = RollUp(inner, l, "spSpecialEffect", "Special Effect");
  p = special->Content();
  // The experiments stay in the form, never shown.
  btnSkinSelection1 = HiddenButton(p, "btnSkinSelection1", "Skin Selection");
  btnHairSelection1 = HiddenButton(p, "btnHairSelection1", "Hair Selection");
  SpeedButton13 = HiddenButton(p, "SpeedButton13", "skin");
  btnSkinSpeedButton7 = HiddenButton(p, "btnSkinSpeedButton7", " Protret Front Eff");
  btnSkinSpeedButton19 = HiddenButton(p, "btnSkinSpeedButton19", " Protret Back Eff");
  btnSkinSpeedButton20 = HiddenButton(p, "btnSkinSpeedButton20", " Protret Back Eff");
  SpeedButton1 = HiddenButton(p, "SpeedButton1", "Histigram");
  SpeedButton4 = HiddenButton(p, "SpeedButton4", "Defrent");
  SpeedButton6 = HiddenButton(p, "SpeedButton6", "Defrent Shado high");
  SpeedButton3 = HiddenButton(p, "SpeedButton3", "skin");
  btnLevels = HiddenButton(p, "btnLevels", "Levels");
  spSkinTrackEdit3 = SpinEdit(p, nullptr, "spSkinTrackEdit3", 0, 1000, 35);
  spSkinTrackEdit4 = SpinEdit(p, nullptr, "spSkinTrackEdit4", 0, 1000, 10);
  spSkinTrackEdit3->setVisible(false);
  spSkinTrackEdit4->setVisible(false);
  l->addStretch(1);
}

void TGlowmend::BuildBatchPage(QWidget* Page) {
  auto* l = new QVBoxLayout(Page);
  btnBatchAutoColorCorrection = Button(Page, l, "btnBatchAutoColorCorrection", "Batch Auto Correction");
  SpeedButton5 = Button(Page, l, "SpeedButton5", "Auto Correction");
  btnAutoLevelBatch = Button(Page, l, "btnAutoLevelBatch", "Auto Lighting And Auto Color Correction");
  btnAutoContrastBatch = Button(Page, l, "btnAutoContrastBatch", "Auto Lighting  Correction");
  CheckBox_FillBackLightActive = CheckBox(Page, l, "CheckBox_FillBackLightActive", "Enable Fill / Back Light", true);
  // The 128 of these three sliders lasts until FormCreate binds them to the fill/back-light
  // filter; from then on range and position come from its parameters, as far as those are found
  // and state their bounds.
  TrackBar_FBBackLight = Slider(Page, l, "TrackBar_FBBackLight", "Back Light - Amount", 0, 255, 128);
  TrackBar_FBFillLight = Slider(Page, l, "TrackBar_FBFillLight", "Fill Light - Amount", 0, 255, 128);
  TrackBar_FBRadius = Slider(Page, l, "TrackBar_FBRadius", "Radius", 0, 255, 128);
  // Two pairs carry the same captions, the first starting at 77 and the second at 200. The
  // constructor connects no change handler to these four, so moving one starts nothing by itself.
  AuHilight = Slider(Page, l, "AuHilight", "White Level", 1, 900, 77);
  AuShado = Slider(Page, l, "AuShado", "Black Level", 1, 900, 77);
  TrackBar2 = Slider(Page, l, "TrackBar2", "White Level", 1, 900, 200);
  TrackBar1 = Slider(Page, l, "TrackBar1", "Black Level", 1, 900, 200);
  lstFiles = Named(new QListWidget(Page), "lstFiles");
  lstFiles->setVisible(false);
  imgViewer = Named(new QWidget(Page), "imgViewer");
  imgViewer->setVisible(false);
  l->addStretch(1);
}

// The thumbnail list takes the height that is left; the histogram, fixed at 90, and the controls
// below keep their own.
void TGlowmend::BuildLayersPage(QWidget* Page) {
  auto* l = new QVBoxLayout(Page);
  l->setContentsMargins(0, 0, 0, 0);
  iemLayers = std::make_unique<TDuvarEzMView>(Page);
  iemLayers->Widget()->setObjectName(QStringLiteral("iemLayers"));
  iemLayers->SetThumbWidth(180);
  iemLayers->SetThumbHeight(138);
  l->addWidget(iemLayers->Widget(), 1);
  HistogramBoxGray = std::make_unique<THistogramBox>(Page);
  HistogramBoxGray->Widget()->setObjectName(QStringLiteral("HistogramBoxGray"));
  HistogramBoxGray->SetHistogramKind(hkGray);
  HistogramBoxGray->Widget()->setFixedHeight(90);
  l->addWidget(HistogramBoxGray->Widget());
  // The position is the layer's opacity in percent, despite the slider's name: UpdateControls sets
  // it from Opacity() times 100, so 100 is fully opaque and 0 invisible.
  tbTransparency = Slider(Page, l, "tbTransparency", nullptr, 0, 100, 100);
  cboBlendModes = Named(new QComboBox(Page), "cboBlendModes");
  // The first name added becomes the current one, so the list starts on "Normal". Nothing is
  // connected yet, and the signal used later reports a user's choice alone.
  for (const char* name : GlowBlendModeNames) cboBlendModes->addItem(QString::fromLatin1(name));
  l->addWidget(cboBlendModes);
  chkVisible = CheckBox(Page, l, "chkVisible", "Visible", true);
  cmdMergeLayers = Button(Page, l, "cmdMergeLayers", "Marge Layer");
  cmdDeleteLayer = Button(Page, l, "cmdDeleteLayer", "Delete");
  cmdDuplicateLayery = Button(Page, l, "cmdDuplicateLayery", "Duplicate Layer");
}

// ==== creation =============================================================================================

TGlowmend::TGlowmend(QWidget* Parent) : QWidget(Parent) {
  Glowmend = this;
  // The view has to come first: the processing component is constructed on it, and BuildForm hosts
  // it in the window. The destructor takes the two down in the opposite order.
  DuvarEzView1 = std::make_unique<TDuvarEzView>();
  IEProcEX1 = std::make_unique<TIEProc_EX>(DuvarEzView1.get());
  OpenDuvarEzDialog1 = std::make_unique<TOpenDuvarEzDialog>();
  SaveDuvarEzDialog1 = std::make_unique<TSaveDuvarEzDialog>();
  BuildForm();
  fShowAgain = new QTimer(this);
  // Fires once per start. Starting it again while it is pending begins the 250 ms anew, so several
  // starts in quick succession lead to a single ShowAgain.
  fShowAgain->setSingleShot(true);
  fShowAgain->setInterval(250);
  connect(fShowAgain, &QTimer::timeout, this, [this] { ShowAgain(); });

  // The view as the form sets it.
  TDuvarEzView* v = DuvarEzView1.get();
  v->SetBackground(TColor(2565927));
  v->SetBackgroundStyle(iebsPhotoLike);
  v->SetMouseInteract(TIEMouseInteractItems{miZoom, miScroll});
  v->SetLegacyBitmap(false);
  v->SetCursor(1779);
  v->SetEnableInteractionHints(true);
  // FitView works through this helper, so it has to know the view before the first picture is
  // opened, which can already happen in FormCreate.
  fViewFit.Attach(v);
  // The same background as the view's above; change the two together.
  IEProcEX1->SetBackground(TColor(2565927));
  IEProcEX1->SetMultiThreadEnabled(false);
  IEProcEX1->SetMultiThreadNrThreads(2);
  IEProcEX1->SetMultiThreadDefOverlapMethod(omAddExtraThreads);
  IEProcEX1->SetPreviewMode(pm_Auto);
  IEProcEX1->SetPreviewsParams(TPRPreviewsParams{prppShowResetButton, prppHardReset});
  // The histogram box now refers to the processing component, which is why the destructor detaches
  // it before that component goes.
  HistogramBoxGray->SetAttachedImageProc(IEProcEX1.get());

  // Handlers: a program-set slider, box or edit fires its handler; the blend list only on a user's choice.
  auto onSlider = [this](QSlider* s, void (TGlowmend::*h)(TObject*)) {
    // valueChanged follows changes by the program too, so these handlers already run while
    // FormCreate binds the sliders and sets their ranges. FormCreate therefore fills each filter
    // member before it binds sliders to that filter.
    connect(s, &QSlider::valueChanged, this, [this, h] { (this->*h)(this); });
    glowmend::KeepPositionOnReturn(s, NeutralPosition(s));
  };
  onSlider(TrackBar_Brightness, &TGlowmend::n);
  onSlider(TrackBar_Contrast, &TGlowmend::TrackBar_ContrastChange);
  onSlider(TrackBar_Satu, &TGlowmend::TrackBar_SatuChange);
  onSlider(TrackBar_Red, &TGlowmend::TrackBar_RedChange);
  onSlider(TrackBar_Green, &TGlowmend::TrackBar_GreenChange);
  onSlider(TrackBar_Blue, &TGlowmend::TrackBar_BlueChange);
  onSlider(TrackBar_Temp, &TGlowmend::TrackBar_TempChange);
  onSlider(TrackBar_Tint, &TGlowmend::TrackBar_TintChange);
  onSlider(TrackBar_SF_Amt, &TGlowmend::TrackBar_SF_AmtChange);
  onSlider(TrackBar_SF_Radius, &TGlowmend::TrackBar_SF_RadiusChange);
  onSlider(TrackBar_RH_Amt, &TGlowmend::TrackBar_RH_AmtChange);
  onSlider(TrackBar_RH_Radius, &TGlowmend::TrackBar_RH_RadiusChange);
  onSlider(TrackBar_FBFillLight, &TGlowmend::TrackBar_FBFillLightChange);
  onSlider(TrackBar_FBBackLight, &TGlowmend::TrackBar_FBBackLightChange);
  onSlider(TrackBar_FBRadius, &TGlowmend::TrackBar_FBRadiusChange);
  onSlider(tbTransparency, &TGlowmend::tbTransparencyChange);
  connect(txtSmartFlashRadius, &QLineEdit::textChanged, this, [this] { txtSmartFlashRadiusChange(this); });
  connect(txtReduceHighliteRadius, &QLineEdit::textChanged, this, [this] { txtReduceHighliteRadiusChange(this); });
  auto onCheck = [this](QCheckBox* c, void (TGlowmend::*h)(TObject*)) {
    // toggled follows setChecked as well as a click, which is why UpdateControls blocks the
    // signals of chkVisible while it copies the layer's state into it.
    connect(c, &QCheckBox::toggled, this, [this, h] { (this->*h)(this); });
  };
  onCheck(chk_Auto1, &TGlowmend::chk_Auto1Click);
  onCheck(chk_Auto2, &TGlowmend::chk_Auto2Click);
  onCheck(chk_Auto3, &TGlowmend::chk_Auto3Click);
  onCheck(chk_AutoWhiteBalance, &TGlowmend::chk_AutoWhiteBalanceClick);
  onCheck(chkAutoColorCorrection, &TGlowmend::chkAutoColorCorrectionClick);
  onCheck(CheckBox_FillBackLightActive, &TGlowmend::CheckBox_FillBackLightActiveClick);
  onCheck(chkVisible, &TGlowmend::chkVisibleClick);
  connect(cboBlendModes, &QComboBox::activated, this, [this] { cboBlendModesChange(this); });
  auto onClick = [this](QAbstractButton* b, void (TGlowmend::*h)(TObject*)) {
    // The handler receives the window as its sender and not the button, so a handler shared by
    // several buttons could not tell them apart by its argument.
    connect(b, &QAbstractButton::clicked, this, [this, h] { (this->*h)(this); });
  };
  onClick(btnBrowseFolder, &TGlowmend::btnBrowseFolderClick);
  onClick(btnSave, &TGlowmend::btnSaveClick);
  onClick(btn4, &TGlowmend::btn4Click);
  onClick(btnSkinSpeedButton4, &TGlowmend::btnSkinSpeedButton4Click);
  onClick(btnSaveToPictorell, &TGlowmend::btnSaveToPictorellClick);
  onClick(btnLassoSelection, &TGlowmend::btnLassoSelectionClick);
  onClick(btnMarqueeSelection, &TGlowmend::btnMarqueeSelectionClick);
  onClick(btnEllipticalSelection, &TGlowmend::btnEllipticalSelectionClick);
  onClick(btnMagicWand, &TGlowmend::btnMagicWandClick);
  onClick(btnZoom, &TGlowmend::btnZoomClick);
  onClick(btnApplyChannelOffset, &TGlowmend::btnApplyChannelOffsetClick);
  onClick(btnSkinSpeedButton21, &TGlowmend::btnSkinSpeedButton21Click);
  onClick(cmdUndo, &TGlowmend::cmdUndoClick);
  onClick(cmdRedo, &TGlowmend::cmdRedoClick);
  onClick(spSkinSpeedButton5, &TGlowmend::spSkinSpeedButton5Click);
  onClick(btnAutoLevel1, &TGlowmend::btnAutoLevel1Click);
  onClick(SpeedButton2, &TGlowmend::SpeedButton2Click);
  onClick(Apply2, &TGlowmend::Apply2Click);
  onClick(BtnNewAutoCorrection, &TGlowmend::BtnNewAutoCorrectionClick);
  onClick(cmdMergeLayers, &TGlowmend::cmdMergeLayersClick);
  onClick(cmdDeleteLayer, &TGlowmend::cmdDeleteLayerClick);
  onClick(cmdDuplicateLayery, &TGlowmend::cmdDuplicateLayeryClick);
  onClick(btnReset1, &TGlowmend::btnReset1Click);
  // The corrections of the picture: one refused for memory (or failing otherwise) leaves everything as
  // it was and says so once.
  auto onCorrection = [this](QAbstractButton* b, void (TGlowmend::*h)(TObject*)) {
    // Made once here: a click then allocates nothing before the correction's guard stands, nor after a
    // refusal to say so.
    std::function<void()> correction = [this, h] { (this->*h)(this); };
    // The text is put together once, from the button as it is now. It is shared, so the connection
    // below keeps it alive and a later click only reads it.
    auto message = std::make_shared<TCommandMessage>("apply " + CorrectionName(b), u"Tonevale");
    // Message and correction are captured by value and so outlive this constructor; capturing the
    // locals by reference would leave the click with dead objects.
    connect(b, &QAbstractButton::clicked, this, [this, message, correction] { CorrectOrKeep(*message, correction); });
  };
  onCorrection(btnApply1, &TGlowmend::btnApply1Click);
  // So are the dialogs that change it: a refusal while they preview or apply ends them (see
  // TDialogFailure) and reaches the guard.
  onCorrection(btn2, &TGlowmend::btn2Click);
  onCorrection(btn3, &TGlowmend::btn3Click);
  onCorrection(btnSkinSpeedButton2, &TGlowmend::cmdAutoLevelsClick);
  onCorrection(btnSkinSpeedButton1, &TGlowmend::btnSkinSpeedButton1Click);
  onCorrection(BtnAutoColor, &TGlowmend::BtnAutoColorClick);
  onCorrection(btnSkinSpeedButton8, &TGlowmend::btnSkinSpeedButton8Click);
  onCorrection(btnSkinSpeedButton9, &TGlowmend::btnSkinSpeedButton9Click);
  onCorrection(btnSkinSpeedButton14, &TGlowmend::GrayBalance1Click);
  onCorrection(btnSkinSpeedButton10, &TGlowmend::btnSkinSpeedButton10Click);
  onCorrection(btnSkinSpeedButton12, &TGlowmend::btnSkinSpeedButton12Click);
  onCorrection(btnSkinSpeedButton11, &TGlowmend::btnSkinSpeedButton11Click);
  onCorrection(btnSkinSpeedButton13, &TGlowmend::btnSkinSpeedButton13Click);
  onClick(btnSkinSelection1, &TGlowmend::btnSkinSelection1Click);
  onClick(btnHairSelection1, &TGlowmend::btnHairSelection1Click);
  onClick(SpeedButton13, &TGlowmend::SpeedButton13Click);
  onClick(Button50, &TGlowmend::Button50Click);
  onClick(Button53, &TGlowmend::Button53Click);
  onCorrection(btnSkinSpeedButton7, &TGlowmend::btnSkinSpeedButton7Click);
  onCorrection(btnSkinSpeedButton19, &TGlowmend::btnSkinSpeedButton19Click);
  onClick(btnSkinSpeedButton20, &TGlowmend::btnSkinSpeedButton20Click);
  onCorrection(btnSkinSpeedButton15, &TGlowmend::btnSkinSpeedButton15Click);
  onCorrection(btnSkinSpeedButton16, &TGlowmend::btnSkinSpeedButton16Click);
  onCorrection(btnRedPlus1y, &TGlowmend::btnRedPlus1yClick);
  onCorrection(btnRedMin1y, &TGlowmend::btnRedMin1yClick);
  onCorrection(btnYellowPlus1y, &TGlowmend::btnYellowPlus1yClick);
  onCorrection(btnYellowMin1y, &TGlowmend::btnYellowMin1yClick);
  onCorrection(btnMagantaPlus1y, &TGlowmend::btnMagantaPlus1yClick);
  onCorrection(btnMagantaMiny, &TGlowmend::btnMagantaMinyClick);
  onCorrection(btnWhitPlus1y, &TGlowmend::btnWhitPlus1yClick);
  onCorrection(btnBlackPlus1y, &TGlowmend::btnBlackPlus1yClick);
  onCorrection(btnSkinSpeedButton17, &TGlowmend::UnsharpMask1Click);
  onCorrection(btnSkinSpeedButton22, &TGlowmend::btnSkinSpeedButton22Click);
  onCorrection(btnSkinSpeedButton18, &TGlowmend::btnSkinSpeedButton18Click);
  onCorrection(btnCurve, &TGlowmend::btnCurveClick);
  onCorrection(btnLevels, &TGlowmend::btnLevelsClick);
  onClick(SpeedButton1, &TGlowmend::SpeedButton1Click);
  onClick(SpeedButton4, &TGlowmend::SpeedButton4Click);
  onClick(SpeedButton6, &TGlowmend::SpeedButton6Click);
  onClick(SpeedButton3, &TGlowmend::SpeedButton3Click);
  onClick(btnBatchAutoColorCorrection, &TGlowmend::btnBatchAutoColorCorrectionClick);
  onCorrection(SpeedButton5, &TGlowmend::SpeedButton5Click);
  onCorrection(btnAutoLevelBatch, &TGlowmend::btnAutoLevelBatchClick);
  onCorrection(btnAutoContrastBatch, &TGlowmend::btnAutoContrastBatchClick);
  iemPhotos->OnDblClick = [this](TObject* s) { iemPhotosDblClick(s); };
  iemLayers->OnImageSelect = [this](TObject* s, int idx) { iemLayersImageSelect(s, idx); };
  // The view's events are connected before FormCreate runs, so a picture opened there already
  // reports its changes. During such an open fNoUndo keeps them from adding an undo snapshot.
  v->OnImageChange = [this](TObject* s) { DuvarEzView1ImageChange(s); };
  v->OnLayerNotify = [this](TObject* s, int32_t layer, TIELayerEvent e) { DuvarEzView1LayerNotify(s, layer, e); };
  v->OnSelectionChange = [this](TObject* s) { DuvarEzView1SelectionChange(s); };
  IEProcEX1->SetOnFinishWork([this](TObject* s) { IEProcEX1Filter_FinishWork(s); });
  IEProcEX1->SetOnProgress([this](TObject* s, int per) { IEProcEX1Filter_Progress(s, per); });

  // Runs last, since FormCreate needs the widgets, their connections and the processing component.
  // fCreated stays false meanwhile and becomes true after the handler has returned.
  RunCreationHandler("Tonevale", [this] { FormCreate(this); });
  fCreated = true;
}

// Takes things down from the user to the used: first the timer, then the filter chain, the
// histogram's link, the processing component and at last the view that component was built on.
TGlowmend::~TGlowmend() {
  // Nothing shows again once the members begin to go.
  fShowAgain->stop();
  FormDestroy(this);
  // The histogram box is a member and outlives the reset on the next line, so it must let go of
  // the component first.
  HistogramBoxGray->SetAttachedImageProc(nullptr);
  IEProcEX1.reset();
  // The view's window lives inside the host: the view goes first.
  DuvarEzView1.reset();
  // Another window may have taken the global over in the meantime; its entry is left alone.
  if (Glowmend == this) Glowmend = nullptr;
}

// The steps depend on their order. The filters must exist before sliders are bound to them, the
// chain is registered before the picture is opened, and the refresh comes last because it may
// release the preview lock taken shortly before.
void TGlowmend::FormCreate(TObject*) {
  // 1. Undo of the view's processing object: 99 snapshots in temporary files.
  DuvarEzView1->Proc()->SetAutoUndo(true);
  DuvarEzView1->Proc()->SetUndoLimit(99);
  // 2. Both picture dialogs list the registered picture formats.
  OpenDuvarEzDialog1->Filter = GraphicFileFilter();
  SaveDuvarEzDialog1->Filter = GraphicFileFilter();

  // 3.-5. The chain, bound to its sliders.
  ACurrentFilterList = std::make_unique<TIEProc_EX_Filter_Collection>();
  // Adds a slot at the end and moves the filter into it: with three filters present the count
  // becomes 4 and the new one goes to index 3. The collection owns the filter from then on; the
  // returned pointer keeps the concrete type and is valid until FormDestroy frees the collection.
  auto add = [this](auto filter) {
    auto* raw = filter.get();
    ACurrentFilterList->AddFilter();
    ACurrentFilterList->SetFilter(ACurrentFilterList->Count() - 1, std::move(filter));
    return raw;
  };
  // A parameter that is not found comes back as null, and BindParamToTrackBar then leaves the
  // slider as the form made it. A misspelt name therefore shows up as a slider with its
  // provisional range, not as an error.
  auto bind = [this](TIEProc_EX_Filter* f, const char16_t* name, TTrackBar* bar) {
    BindParamToTrackBar(f->Params()->Param_Byname(name), bar);
  };
  auto auto1 = std::make_unique<TIEProc_EX_Filter_IE_AutoDuvarEzhance1>();
  // The start state is read from the box, because toggled reports later changes only. The three
  // boxes start unchecked, so these filters begin inactive.
  auto1->SetActive(chk_Auto1->isChecked());
  auto auto2 = std::make_unique<TIEProc_EX_Filter_IE_AutoDuvarEzhance2>();
  auto2->SetActive(chk_Auto2->isChecked());
  auto auto3 = std::make_unique<TIEProc_EX_Filter_IE_AutoDuvarEzhance3>();
  auto3->SetActive(chk_Auto3->isChecked());
  auto sf = std::make_unique<TIEProc_EX_Filter_SmartFlash>();
  auto rh = std::make_unique<TIEProc_EX_Filter_ReduceHighlights>();
  auto ac = std::make_unique<TIEProc_EX_Filter_AutoColor>();
  ac->SetActive(chkAutoColorCorrection->isChecked());
  auto aw = std::make_unique<TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite>();
  aw->SetActive(chk_AutoWhiteBalance->isChecked());
  auto as = std::make_unique<TIEProc_EX_Filter_IE_AutoSharp>();
  auto rgb = std::make_unique<TIEProc_EX_Filter_IE_IntensityRGBAll>();
  auto gamma = std::make_unique<TIEProc_EX_Filter_IE_GammaCorrect>();
  // Gamma is switched per colour channel. All three are turned on, so the Brightness slider bound
  // below acts on red, green and blue alike; a switch the filter does not have is skipped.
  for (const char16_t* ch : {u"DORED", u"DOGREEN", u"DOBLUE"})
    if (TIEProc_EX_Filter_Param* p = gamma->Params()->Param_Byname(ch)) p->SetValue(true, pt_boolean);
  auto bcs = std::make_unique<TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation>();
  auto temp = std::make_unique<TIEProc_EX_Filter_IE_AdjustTemperature>();
  auto tint = std::make_unique<TIEProc_EX_Filter_IE_AdjustTint>();

  // These calls, not the order of creation above, decide the place in the chain: gamma is created
  // after the RGB intensity filter but goes in sixth, while the intensity filter comes tenth.
  // Moving a line here changes the chain.
  Auto1Filter = add(std::move(auto1));
  Auto2Filter = add(std::move(auto2));
  Auto3Filter = add(std::move(auto3));
  SFFilter = add(std::move(sf));
  RHFilter = add(std::move(rh));
  aGammaFilter = add(std::move(gamma));
  ATemperatureFilter = add(std::move(temp));
  ATintFilter = add(std::move(tint));
  ABrightContrastSatFilter = add(std::move(bcs));
  ARGBINTFilter = add(std::move(rgb));
  AWFilter = add(std::move(aw));
  AutoSharpenFilter = add(std::move(as));
  fAutoColorFilter = add(std::move(ac));
  // Each bind gives a slider the range and value of its parameter. InitTrackBarRanges replaces
  // them later for ten of these twelve; the two "Amount" sliders keep what they get here.
  bind(SFFilter, u"Amount", TrackBar_SF_Amt);
  bind(SFFilter, u"Radius", TrackBar_SF_Radius);
  bind(RHFilter, u"Amount", TrackBar_RH_Amt);
  bind(RHFilter, u"Radius", TrackBar_RH_Radius);
  bind(ARGBINTFilter, u"INTENSITYRED", TrackBar_Red);
  bind(ARGBINTFilter, u"INTENSITYGREEN", TrackBar_Green);
  bind(ARGBINTFilter, u"INTENSITYBLUE", TrackBar_Blue);
  bind(aGammaFilter, u"GAMMA", TrackBar_Brightness);
  bind(ABrightContrastSatFilter, u"CONTRAST", TrackBar_Contrast);
  bind(ABrightContrastSatFilter, u"SAT", TrackBar_Satu);
  bind(ATemperatureFilter, u"AMOUNT", TrackBar_Temp);
  bind(ATintFilter, u"AMOUNT", TrackBar_Tint);

  // 6. Live preview of the chain on the view.
  IEProcEX1->SetUseFastPreview(true);
  // The component is given the chain by pointer, which is why a filter added to the same
  // collection afterwards still belongs to it.
  IEProcEX1->Preview_Register(DuvarEzView1.get(), ACurrentFilterList.get());

  // 7. The fill/back-light filter joins after the registration; the chain is the same object.
  auto fb = std::make_unique<TIEProc_EX_Filter_FillBackLight>();
  // This box starts checked, so unlike the auto filters the fill/back-light filter begins active.
  fb->SetActive(CheckBox_FillBackLightActive->isChecked());
  fFBFilter = add(std::move(fb));
  bind(fFBFilter, u"Fill Light Amount", TrackBar_FBFillLight);
  bind(fFBFilter, u"Back Light Amount", TrackBar_FBBackLight);
  bind(fFBFilter, u"Radius", TrackBar_FBRadius);

  // 8.-10.
  InitTrackBarRanges();
  // Both objects live as long as the form's filter chain: FormDestroy frees them together with it.
  FFilterAutoLevels = std::make_unique<TgmLinearAutoLevel>();
  FFilterAutoContrast = std::make_unique<TgmLinearAutoContrast>();
  DuvarEzView1->SetSelectionMaskDepth(8);

  // 11.-13. The handed-over picture; the refresh at the end releases this lock once a picture is shown.
  IEProcEX1->Preview_Lock();
  // Marks the lock just taken as the one UpdateControls may release. Without a handed-over picture
  // the view is empty, the refresh returns early, and the lock stays until the first picture is
  // opened.
  fCreationLock = true;
  // The file name is appended directly, so the folder has to end with a separator.
  const std::string handOver = ProgramFolder() + "image.png";
  if (std::filesystem::exists(handOver)) {
    btnSaveToPictorell->setVisible(true);
    // The name is that of a picture shown: a hand-over that cannot be read leaves it empty.
    OpenImageFile(handOver);
    ImageFileName = handOver;
  } else {
    ImageFileName.clear();
    btnSaveToPictorell->setVisible(false);
  }
  // After a successful open this is a second refresh. It does no harm: the first one cleared
  // fCreationLock, so the preview is not unlocked twice.
  UpdateControls();
}

// Runs whenever the window becomes active, not just the first time, so coming back from another
// window fits the picture and renews the thumbnails again.
void TGlowmend::FormActivate(TObject*) {
  FitView();
  DuvarEzView1->Update();
  RefreshLayerThumbnails();
}

void TGlowmend::FitView() { fViewFit.Fit(); }

void TGlowmend::FormShow(TObject*) { UpdateControls(); }

// Frees the chain with its filters. Members such as SFFilter and aGammaFilter are plain pointers
// into it and must not be used after this point.
void TGlowmend::FormDestroy(TObject*) {
  ACurrentFilterList.reset();
  FFilterAutoLevels.reset();
  FFilterAutoContrast.reset();
}

// Qt can send a show event more than once, for example when a minimised window is restored.
// FormShow must therefore bear repetition, which a refresh does.
void TGlowmend::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  FormShow(this);
}

void TGlowmend::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // ActivationChange arrives both on gaining and on losing the focus; isActiveWindow lets the gain
  // alone through.
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate(this);
}

void TGlowmend::Close() { QWidget::close(); }

// ==== sliders and parameters ===============================================================================

void TGlowmend::BindParamToTrackBar(TIEProc_EX_Filter_Param* Param, TTrackBar* Bar) {
  // If either side is missing, the slider keeps its form range and position.
  if (!Param || !Bar) return;
  // A bound the parameter does not state keeps the slider's form value, rather than reading as 0.
  if (Param->Name() == u"GAMMA") {
    // Gamma is a fraction and a slider counts whole steps, so bounds and value are multiplied by
    // 100: a gamma of 1.25 stands at position 125. The parameter is recognised by its name, and
    // others are taken as whole numbers.
    double lo = 0, hi = 0;
    Param->GetMinMax_double(lo, hi);
    if (Param->Has_Min()) Bar->setMinimum(Round(lo * 100));
    if (Param->Has_Max()) Bar->setMaximum(Round(hi * 100));
    // The position follows the bounds, as setValue clamps to them; set first, a gamma of 1.0,
    // position 100, would be cut to the form's maximum of 10.
    Bar->setValue(Round(Param->GetValue_double(qt_Value) * 100));
  } else {
    int32_t lo = 0, hi = 0;
    Param->GetMinMax_int(lo, hi);
    if (Param->Has_Min()) Bar->setMinimum(lo);
    if (Param->Has_Max()) Bar->setMaximum(hi);
    // Set after the bounds for the same reason. A bound that was not stated still clamps the value
    // to the form's own limit.
    Bar->setValue(Param->GetValue_int(qt_Value));
  }
}

// Sets the final ranges and the neutral positions. Brightness counts in hundredths of gamma, so 50
// to 200 means 0.5 to 2.0 with 100 as no change. The fill/back-light sliders are not touched and
// keep the range from their binding.
void TGlowmend::InitTrackBarRanges() {
  // Note the order of the arguments: maximum, minimum, position.
  auto set = [](TTrackBar* b, int mx, int mn, int pos) {
    // Each step can already move the slider and fire its handler. A radius slider standing at 0
    // jumps to 200 when the minimum becomes 200; setValue(200) then changes nothing and sends no
    // further signal.
    b->setMaximum(mx);
    b->setMinimum(mn);
    b->setValue(pos);
  };
  set(TrackBar_Brightness, 200, 50, 100);
  set(TrackBar_Contrast, 50, -50, 0);
  set(TrackBar_Contrast, 50, -50, 0);
  set(TrackBar_Red, 80, -80, 0);
  set(TrackBar_Green, 80, -80, 0);
  set(TrackBar_Blue, 80, -80, 0);
  set(TrackBar_Satu, 128, 0, 0);
  set(TrackBar_Temp, 20000, 0, 7100);
  set(TrackBar_Tint, 90, 0, 0);
  set(TrackBar_Temp, 20000, 0, 7100);
  set(TrackBar_Tint, 90, 0, 0);
  set(TrackBar_SF_Radius, 255, 200, 200);
  set(TrackBar_RH_Radius, 255, 200, 200);
}

// ==== refresh ==============================================================================================

void TGlowmend::UpdateControls() {
  // With no picture the controls keep their present state, and the creation's preview lock stays
  // in place, since the release at the end is not reached.
  if (DuvarEzView1->IsEmpty()) return;
  TWaitCursor wait;
  TIEBitmap* bmp = DuvarEzView1->IEBitmap();
  const bool has = bmp != nullptr;
  if (has) {
    const bool notEmpty = bmp->Width() > 0 && bmp->Height() > 0;
    // The list mixes push buttons and tool buttons, so its type is spelt out as their common base;
    // it could not be deduced.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{btnApply1, btnReset1, btnZoom, btnLassoSelection})
      b->setEnabled(notEmpty);
    // Both buttons follow the history of IEProcEX1. The view's own processing object keeps a
    // separate one, which is not asked here.
    cmdUndo->setEnabled(IEProcEX1->CanUndo());
    cmdRedo->setEnabled(IEProcEX1->CanRedo());
    if (TIELayer* layer = DuvarEzView1->CurrentLayer()) {
      // Setting the box and the slider would otherwise fire their handlers, as if the user had
      // edited the layer. The blend list needs no blocker, because its handler is connected to a
      // user's choice alone.
      const QSignalBlocker b1(chkVisible), b2(tbTransparency);
      chkVisible->setChecked(layer->Visible());
      // The layer's opacity runs from 0 to 1 and the slider from 0 to 100, so 0.5 stands at 50;
      // fractions of a percent are dropped.
      tbTransparency->setValue(Trunc(layer->Opacity() * 100));
      // An operation without a name in the list clears the selection: with 38 names index 37 is
      // the last one shown, and 38 gives -1.
      cboBlendModes->setCurrentIndex(int(layer->Operation()) < cboBlendModes->count() ? int(layer->Operation()) : -1);
    }
  } else {
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{btnApply1, btnReset1, btnZoom,
                                                                       btnLassoSelection, cmdUndo, cmdRedo})
      b->setEnabled(false);
  }
  // Only the creation's lock waits here for the first picture. Every other lock is held by the
  // operation that took it until that operation ends: a refresh running inside one (from the view's
  // layer and image events) must not release it, or the preview would save and restore a layer that is
  // still being built.
  if (fCreationLock) {
    // Cleared before the call, so that if unlocking brings on a finish notice, which runs this
    // refresh again, the nested run does not unlock a second time.
    fCreationLock = false;
    IEProcEX1->Preview_Unlock();
  }
}

void TGlowmend::OpenImageFile(const std::string& FileName) {
  {
    // Holds the preview through the open, the fit and the thumbnails. On the first picture the
    // creation's lock is held as well, and a refresh set off by the open may release that one
    // while this lock still stands. The block ends it before the final refresh.
    glowmend::TPreviewLock lock(IEProcEX1.get());
    // A picture that cannot be read leaves the view, its layers and both histories as they were.
    // A new picture starts a new history: the snapshots of the previous one would put its pixels back
    // into this one's window. Nor does the open's own change notice start it with a snapshot.
    struct TNoUndo {
      // A reference to the window's own flag, so the destructor puts it back when the open throws,
      // too.
      bool& Flag;
      // The value found before the open. Restoring it instead of plain false keeps the flag set
      // when the caller had set it already.
      const bool Was;
      ~TNoUndo() { Flag = Was; }
    } noUndo{fNoUndo, std::exchange(fNoUndo, true)};
    IEOpenAsOnlyPicture(DuvarEzView1.get(), FileName, [this] {
      // Two processing objects work on the same view, each with undo and redo snapshots of its
      // own; clearing just one would leave steps of the previous picture in the other.
      for (TDuvarEzProc* p : std::initializer_list<TDuvarEzProc*>{DuvarEzView1->Proc(), IEProcEX1.get()}) {
        p->ClearAllUndo();
        p->ClearAllRedo();
      }
    });
    // Comes after the open, as the fit depends on the size of the new picture.
    FitView();
    pgcSkinPageControlGalleries->setCurrentWidget(tsSkinTabSheetLayers);
    RefreshLayerThumbnails();
  }
  // The histogram box shows the picture from its opening on, not from its first step.
  DuvarEzView1SelectionChange(this);
  // Runs with this function's lock gone. If the creation's lock is still waiting for a first
  // picture, it is released here.
  UpdateControls();
}

// ==== view and component events ============================================================================

void TGlowmend::DuvarEzView1ImageChange(TObject*) {
  // While a picture is being opened no snapshot is taken, but the controls are still refreshed
  // below.
  if (!fNoUndo) {
    // Outside a step a refused snapshot passes on as an exception, and the refresh is skipped.
    // Within a step it is caught and noted as Refused, so the step goes on and the refresh still
    // runs.
    if (fStepSnapshot == TStepSnapshot::None) {
      IEProcEX1->SaveUndo(ieuImage, false);
    } else {
      // The step that gave the notice is taken already: a snapshot refused here is taken once it is done.
      try {
        IEProcEX1->SaveUndo(ieuImage, false);
        // Set after SaveUndo has returned, so Taken stands for a snapshot that really exists.
        fStepSnapshot = TStepSnapshot::Taken;
      } catch (const std::exception&) {
        fStepSnapshot = TStepSnapshot::Refused;
      }
    }
  }
  UpdateControls();
}

// Layer number and event are ignored: the refresh reads the current layer anew, whatever has
// changed.
void TGlowmend::DuvarEzView1LayerNotify(TObject*, int32_t, int) { UpdateControls(); }

// OpenImageFile calls this directly as well, so that a new picture appears in the histogram
// without a change of selection.
void TGlowmend::DuvarEzView1SelectionChange(TObject*) { HistogramBoxGray->Update(); }

// The finished work may have added an undo step, so the Undo and Redo buttons are brought up to
// date here.
void TGlowmend::IEProcEX1Filter_FinishWork(TObject*) { UpdateControls(); }

void TGlowmend::IEProcEX1Filter_Progress(TObject*, int) {}

void TGlowmend::btnZoomClick(TObject*) {}

void TGlowmend::spSkinSpeedButton5Click(TObject*) { (void)DuvarEzView1->IsEmpty(); }

void TGlowmend::btnSkinSpeedButton21Click(TObject*) { Close(); }
