/*
 * Runs the effects dialog: the picture in one view, the result of the current effect page in the
 * other, and a tab of editors per effect. An edit passes through Guard to SetValue, which clamps
 * and stores it and, unless locked, has Preview apply the page to a fresh copy. Commit applies a
 * page to the picture itself, when the user leaves a changed page or accepts. FormShow rebuilds
 * the pages at each show, and the Building flag keeps the widget changes made by code from
 * counting as edits.
 */
#include "imaging_ui/previews/iepreviewsform.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <new>

#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/draw/iefill.h"
#include "imaging/proc/geometry/iegeomops.h"
#include "imaging_ui/previews/iepreviewspages.h"
#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/ControlHost.h"

namespace {
// Takes the length from the string, so it needs no terminator; the overload for char16_t pointers
// reads up to a terminating zero.
QString Q(const String& S) {
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(S.data()), static_cast<qsizetype>(S.size()));
}
QString Q(const char16_t* S) { return QString::fromUtf16(S); }
String S(const QString& Q) { return String(reinterpret_cast<const char16_t*>(Q.utf16()), size_t(Q.size())); }

// Red sits in the lowest byte and blue in the third, the reverse of the usual #rrggbb order:
// 0xFF8000 is red 0, green 128, blue 255. Bits above the third byte are dropped.
QColor QColorOf(TColor C) { return QColor(C & 0xFF, (C >> 8) & 0xFF, (C >> 16) & 0xFF); }
TColor TColorOf(const QColor& C) { return TColor(C.red() | (C.green() << 8) | (C.blue() << 16)); }

// A button showing a colour; a click lets the user choose another.
void PaintSwatch(QPushButton* B, TColor C) {
  B->setStyleSheet(QString("background-color: %1;").arg(QColorOf(C).name()));
}
// Answers false and leaves C alone when the user cancels, which Qt reports as an invalid colour.
bool ChooseColor(QWidget* Parent, TColor& C) {
  const QColor q = QColorDialog::getColor(QColorOf(C), Parent, QString(), QColorDialog::DontUseNativeDialog);
  if (!q.isValid()) return false;
  C = TColorOf(q);
  return true;
}

// Every parameter is held as a double, whatever its kind, so the kind decides how it reads in the
// log: 1 is "yes" for a bool, the second item for a choice, and "1.00" for a float with two
// decimals. A choice must be a valid index into Items, as it is not checked here.
String FormatValue(const TPreviewParam& P, double v) {
  switch (P.Kind) {
    case ppkBool: return v != 0 ? u"yes" : u"no";
    case ppkChoice: return P.Items[size_t(v)];
    case ppkColor: return S(QColorOf(TColor(v)).name());
    case ppkFloat: return S(QString::number(v, 'f', P.Decimals));
    default: return S(QString::number(int64_t(v)));
  }
}
}  // namespace

// The dialog's state and widgets. The views are owned here, while the widgets belong to the Qt
// dialog and are held as plain pointers. Those pointers stay null when the form has no dialog,
// which is what the null tests in the form's methods are for.
struct TfPreviews::TImpl {
  TfPreviews* Form;
  std::unique_ptr<TDuvarEzView> View1, View2;
  QTabWidget* PageControl1 = nullptr;
  QPushButton* pnlRotateBackground = nullptr;
  QPushButton* pnlCropBackground = nullptr;
  QCheckBox* chkLockPreview = nullptr;
  QPushButton *btnPreview = nullptr, *btnReset = nullptr, *btnOK = nullptr, *btnCancel = nullptr;
  QLabel* lblError = nullptr;
  QLabel *lblOriginal = nullptr, *lblResult = nullptr;
  TColor RotateBack = 0, CropBack = 0;

  // One shown page. Values, Editors and Labels run parallel to Def->Params once the page is built,
  // so one index serves all of them; a bool parameter has a null label because its check box
  // carries the name.
  struct TPageState {
    const TPreviewPage* Def;
    std::vector<double> Values;
    std::vector<QWidget*> Editors;
    std::vector<QLabel*> Labels;
    QPushButton *btnLoad = nullptr, *btnSave = nullptr;
    // Set by an edit or a loaded filter and cleared by ResetValues. It decides whether leaving the
    // page applies it to the picture.
    bool Changed = false;
  };
  // The editors' handlers hold references to these elements, so the vector must not grow, shrink
  // or be reordered while page widgets exist.
  std::vector<TPageState> Pages;  // as shown, in declaration order
  // Index into Pages and equally the tab's index; -1 before the first show or when no page is
  // shown.
  int32_t Current = -1;
  bool Building = false;
  String LastError;
  std::unique_ptr<TIEBitmap> Original;  // the picture as it came, for a hard reset
  // The length of the form's OpList when the dialog was shown; a hard reset cuts back to it and so
  // spares the lines logged before.
  size_t OpListStart = 0;
  std::vector<String> Applied;  // captions of the pages applied to DuvarEz1

  // Read from the picture as it is now, so defaults and limits follow a committed page that
  // changed its size.
  int32_t W() const { return View1->IEBitmap()->Width(); }
  int32_t H() const { return View1->IEBitmap()->Height(); }
  TPreviewApplyContext Context(bool Preview) const {
    TPreviewApplyContext c;
    c.RotateBackground = RotateBack;
    c.CropBackground = CropBack;
    c.Preview = Preview;
    return c;
  }
  int32_t IndexOf(TPreviewEffect Id) const {
    for (size_t i = 0; i < Pages.size(); ++i)
      if (Pages[i].Def->Id == Id) return int32_t(i);
    return -1;
  }
  // Null when the page is not among those shown. The pointer goes stale at the next FormShow,
  // which refills Pages.
  TPageState* State(TPreviewEffect Id) {
    const int32_t i = IndexOf(Id);
    return i < 0 ? nullptr : &Pages[size_t(i)];
  }

  // Lets the handlers that catch std::exception tell a refused allocation from an ordinary error:
  // the first is rethrown to Guard or the calling program, the second is shown in the dialog.
  static bool MemoryShort(const std::exception& E) {
    return dynamic_cast<const std::bad_alloc*>(&E) || dynamic_cast<const EOutOfMemory*>(&E);
  }
  // Runs a handler of the dialog. A refused allocation is no error the dialog can show and go on from:
  // it ends the dialog (queued, as the handler may run while the dialog is being shown), and the preview
  // call raises it to its caller; no other handler runs meanwhile.
  template <typename F>
  void Guard(F&& f) {
    if (Form->Failure) return;
    try {
      f();
    } catch (const std::bad_alloc&) {
      Fail();
    } catch (const EOutOfMemory&) {
      Fail();
    }
  }
  void Fail() {
    // Works only inside a catch block, where current_exception still refers to the error being
    // handled.
    Form->Failure = std::current_exception();
    TfPreviews* form = Form;
    QMetaObject::invokeMethod(form->Dialog(), [form] { form->SetModalResult(mrCancel); }, Qt::QueuedConnection);
  }

  void ShowError(const String& Text) {
    // An empty text clears the message, which is how a successful preview removes an earlier
    // error.
    LastError = Text;
    lblError->setText(Q(Text));
  }

  // Shows a page's values in its editors without raising their change handlers.
  void ShowValues(TPageState& P) {
    // The earlier state is put back rather than false, because FormShow calls this through
    // ResetValues with Building already set and needs it to stay set.
    const bool was = Building;
    Building = true;
    for (size_t i = 0; i < P.Editors.size(); ++i) {
      const double v = P.Values[i];
      QWidget* e = P.Editors[i];
      switch (P.Def->Params[i].Kind) {
        case ppkInt: static_cast<QSpinBox*>(e)->setValue(int(v)); break;
        case ppkFloat: static_cast<QDoubleSpinBox*>(e)->setValue(v); break;
        case ppkBool: static_cast<QCheckBox*>(e)->setChecked(v != 0); break;
        case ppkChoice: static_cast<QComboBox*>(e)->setCurrentIndex(int(v)); break;
        case ppkColor: PaintSwatch(static_cast<QPushButton*>(e), TColor(v)); break;
      }
    }
    Building = was;
  }

  // Defaults can depend on the picture's size, so they are worked out anew each time rather than
  // stored with the page.
  void ResetValues(TPageState& P) {
    P.Values.clear();
    for (const auto& prm : P.Def->Params) P.Values.push_back(IEPreviewParamDefault(prm, W(), H()));
    P.Changed = false;
    ShowValues(P);
  }

  void SetValue(TPageState& P, size_t Index, double Value) {
    if (Index >= P.Values.size()) return;
    // The clamped value is written back to the editor by ShowValues below, so the editor shows
    // what will be applied and not what was asked for.
    P.Values[Index] = IEPreviewClamp(P.Def->Params[Index], Value, W(), H());
    P.Changed = true;
    ShowValues(P);
    // Values of a page that is not in front are stored without a preview, as the result view shows
    // the current page.
    if (Current >= 0 && &Pages[size_t(Current)] == &P && !chkLockPreview->isChecked()) Preview();
  }

  // The current page on a copy of DuvarEz1 in DuvarEz2; a failure keeps the preview as it was.
  void Preview() {
    if (Current < 0) return;
    TPageState& P = Pages[size_t(Current)];
    TIEBitmap* dst = View2->IEBitmap();
    // Kept so that an effect that fails halfway does not leave a partly changed result on show.
    TIEBitmap backup;
    backup.Assign(dst);
    // Each preview starts from the picture and not from the last result; otherwise moving a value
    // from 10 to 20 would apply 10 and then 20 on top.
    dst->Assign(View1->IEBitmap());
    try {
      P.Def->Apply(View2->Proc(), P.Values, Context(true));
      ShowError(String());
    } catch (const std::exception& e) {
      // The old result is put back before the rethrow, so the view is whole even when a refused
      // allocation ends the dialog.
      dst->Assign(&backup);
      if (MemoryShort(e)) throw;
      ShowError(UTF8ToString(e.what()));
    }
    View2->Update();
  }

  // Applies a page to DuvarEz1 and logs it; its settings go back to their defaults. A failure leaves
  // DuvarEz1 as it was.
  bool Commit(TPageState& P) {
    // Needed because the effect works directly on the picture, with the view's own undo switched
    // off in the constructor.
    TIEBitmap backup;
    backup.Assign(View1->IEBitmap());
    try {
      P.Def->Apply(View1->Proc(), P.Values, Context(false));
    } catch (const std::exception& e) {
      View1->IEBitmap()->Assign(&backup);
      View1->Update();
      if (MemoryShort(e)) throw;
      ShowError(UTF8ToString(e.what()));
      return false;
    }
    // A page "Tint" with parameters a = 5 and b = true would log "Tint: a=5, b=yes". The line must
    // be built before ResetValues, which replaces the values it reports.
    String line = P.Def->Caption;
    line += u":";
    for (size_t i = 0; i < P.Values.size(); ++i) {
      line += i == 0 ? u" " : u", ";
      line += P.Def->Params[i].Name;
      line += u"=";
      line += FormatValue(P.Def->Params[i], P.Values[i]);
    }
    if (Form->OpList) Form->OpList->push_back(line);
    Applied.push_back(P.Def->Caption);
    View1->Update();
    // Also clears Changed, so that returning to the page and leaving it again does not apply the
    // same settings twice.
    ResetValues(P);
    return true;
  }

  void PageChanged(int Index) {
    // Qt reports a tab change when FormShow adds or removes tabs; those must neither commit nor
    // preview.
    if (Building) return;
    // A commit that fails does not hold the tab back: the picture is unchanged, and the page left
    // behind keeps its values and its Changed flag.
    if (Current >= 0 && Current != Index && Pages[size_t(Current)].Changed) Commit(Pages[size_t(Current)]);
    Current = Index;
    // Runs with the preview locked too, since the result view would otherwise still show the page
    // just left.
    Preview();
  }

  void Reset() {
    if (Form->ResetAllTabs) {
      for (auto& p : Pages) ResetValues(p);
    } else if (Current >= 0) {
      ResetValues(Pages[size_t(Current)]);
    }
    // Undoes the pages already committed during this show as well. With 3 log lines at the show
    // and 5 now, the last 2 are removed.
    if (Form->HardReset && Original) {
      View1->IEBitmap()->Assign(Original.get());
      View1->Update();
      Applied.clear();
      if (Form->OpList && Form->OpList->size() > OpListStart) Form->OpList->resize(OpListStart);
    }
    Preview();
  }

  void Accept() {
    if (Current >= 0) {
      TPageState& P = Pages[size_t(Current)];
      // A page not marked Neutral is applied even when the user touched nothing, because accepting
      // its defaults is a choice in itself. A neutral page needs a change first.
      if ((P.Changed || !P.Def->Neutral) && !Commit(P)) return;  // the error is shown, the dialog stays
    }
    if (!Applied.empty()) {
      // The pages applied since the show, joined in order as "A, B"; a page applied twice appears
      // twice. When none was applied, the current page's caption is used.
      String caption;
      for (const String& a : Applied) caption += (caption.empty() ? u"" : u", ") + a;
      Form->UndoCaption = caption;
    } else if (Current >= 0) {
      Form->UndoCaption = Pages[size_t(Current)].Def->Caption;
    }
    // Remembered in the form, where FormShow reads it back for the next show. Cancelling does not
    // store it.
    Form->DefaultLockPreview = chkLockPreview->isChecked();
    Form->SetModalResult(mrOk);
  }

  // Builds the editors of one page and fills P.Editors and P.Labels in parameter order. The values
  // come afterwards from ResetValues, which needs the editors in place. P must keep its address
  // for as long as the widget lives, as the handlers refer to it.
  QWidget* BuildPage(TPageState& P) {
    auto* page = new QWidget();
    auto* grid = new QGridLayout(page);
    const bool filter = P.Def->Id == peUserFilt;
    for (size_t i = 0; i < P.Def->Params.size(); ++i) {
      const TPreviewParam& prm = P.Def->Params[i];
      QWidget* e = nullptr;
      auto changed = [this, &P, i](double v) {
        // Building is tested before Guard, so setting an editor from ShowValues does not come back
        // here as an edit.
        if (!Building) Guard([&] { SetValue(P, i, v); });
      };
      switch (prm.Kind) {
        case ppkInt: {
          auto* sb = new QSpinBox();
          // The upper limit may come from the picture's size, which is why the range is fixed when
          // the page is built and not in the page table.
          sb->setRange(int(prm.Min), int(IEPreviewParamMax(prm, W(), H())));
          QObject::connect(sb, &QSpinBox::valueChanged, sb, [changed](int v) { changed(v); });
          e = sb;
          break;
        }
        case ppkFloat: {
          auto* sb = new QDoubleSpinBox();
          sb->setDecimals(prm.Decimals);
          sb->setRange(prm.Min, IEPreviewParamMax(prm, W(), H()));
          sb->setSingleStep(prm.Decimals > 0 ? 0.1 : 1);
          QObject::connect(sb, &QDoubleSpinBox::valueChanged, sb, [changed](double v) { changed(v); });
          e = sb;
          break;
        }
        case ppkBool: {
          auto* cb = new QCheckBox(Q(prm.Name));
          QObject::connect(cb, &QCheckBox::toggled, cb, [changed](bool v) { changed(v ? 1 : 0); });
          e = cb;
          break;
        }
        case ppkChoice: {
          auto* cb = new QComboBox();
          for (const char16_t* it : prm.Items) cb->addItem(Q(it));
          QObject::connect(cb, &QComboBox::currentIndexChanged, cb, [changed](int v) { changed(v); });
          e = cb;
          break;
        }
        case ppkColor: {
          auto* b = new QPushButton();
          b->setFixedWidth(48);
          QObject::connect(b, &QPushButton::clicked, b, [this, &P, i, b] {
            // A click comes from the user, so Building needs no test. The colour is chosen in a
            // copy and reaches the page through SetValue like other edits.
            TColor c = TColor(P.Values[i]);
            if (ChooseColor(b, c)) Guard([&] { SetValue(P, i, double(c)); });
          });
          e = b;
          break;
        }
      }
      e->setObjectName(QString("param%1").arg(i));
      P.Editors.push_back(e);
      QLabel* l = prm.Kind == ppkBool ? nullptr : new QLabel(Q(prm.Name));
      P.Labels.push_back(l);
      // The filter page lays its first nine values out as a 3 x 3 matrix, row by row and without
      // captions: i = 5 goes to row 1, column 2. The next parameter, i = 9, lands in row 3 below
      // it.
      if (filter && i < 9) {
        grid->addWidget(e, int(i / 3), int(i % 3));
        continue;
      }
      const int row = filter ? 3 + int(i) - 9 : int(i);
      if (l) grid->addWidget(l, row, 0);
      // An editor without a label starts in column 0 and spans two columns, so check boxes line up
      // with the captions.
      grid->addWidget(e, row, l ? 1 : 0, 1, l ? 1 : 2);
    }
    int row = grid->rowCount();
    if (filter) {
      P.btnLoad = new QPushButton();
      P.btnLoad->setObjectName("btnLoadFilter");
      P.btnSave = new QPushButton();
      P.btnSave->setObjectName("btnSaveFilter");
      QObject::connect(P.btnLoad, &QPushButton::clicked, P.btnLoad, [this] { Guard([this] { Form->LoadFilter(); }); });
      QObject::connect(P.btnSave, &QPushButton::clicked, P.btnSave, [this] { Guard([this] { Form->SaveFilter(); }); });
      grid->addWidget(P.btnLoad, row, 0);
      grid->addWidget(P.btnSave, row, 1);
      ++row;
    }
    if (P.Def->Id == peRotate || P.Def->Id == peCrop) {
      QPushButton* panel = P.Def->Id == peRotate ? pnlRotateBackground : pnlCropBackground;
      auto* l = new QLabel(QStringLiteral("Background"));
      grid->addWidget(l, row, 0);
      // Adding the panel to this grid makes the page its parent. FormShow has to take it back
      // before it deletes the page.
      grid->addWidget(panel, row, 1);
      panel->setVisible(true);
      ++row;
    }
    // The spare row and column take the extra space, which keeps the editors together at the top
    // left.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(2, 1);
    return page;
  }
};

TfPreviews::TfPreviews(TComponent* AOwner) : TIEPreviewsForm(AOwner), fImpl(std::make_unique<TImpl>()) {
  TImpl& m = *fImpl;
  m.Form = this;
  m.View1 = std::make_unique<TDuvarEzView>();
  m.View2 = std::make_unique<TDuvarEzView>();
  DuvarEz1 = m.View1.get();
  DuvarEz2 = m.View2.get();
  for (TDuvarEzView* v : {DuvarEz1, DuvarEz2}) {
    v->SetAutoShrink(true);
    // The dialog keeps the picture as it came itself (Reset); an undo copy at every preview would only
    // double what each needs.
    v->Proc()->SetAutoUndo(false);
    // Progress of previews and commits alike is passed on to the callback of whoever opened the
    // form.
    v->Proc()->OnProgress = [this](TObject*, int per) {
      if (ProgressCallback) ProgressCallback(ProgressSender, per);
    };
  }
  OnShow = [this](TObject*) { FormShow(); };
  QDialog* d = Dialog();
  // Without a dialog the views still exist, but no widgets do, and FormShow returns at once.
  if (!d) return;
  d->setObjectName("fPreviews");

  auto* root = new QVBoxLayout(d);
  // The dialog takes the size it is given (designed, stored or asked for), not its content's minimum.
  root->setSizeConstraint(QLayout::SetNoConstraint);
  auto* views = new QHBoxLayout();
  for (int k = 0; k < 2; ++k) {
    auto* col = new QVBoxLayout();
    auto* label = new QLabel();
    auto* host = new TControlHost(k == 0 ? DuvarEz1 : DuvarEz2);
    host->setObjectName(k == 0 ? "DuvarEz1" : "DuvarEz2");
    host->setMinimumSize(120, 90);
    col->addWidget(label);
    col->addWidget(host, 1);
    views->addLayout(col, 1);
    (k == 0 ? m.lblOriginal : m.lblResult) = label;
  }
  root->addLayout(views, 1);

  m.PageControl1 = new QTabWidget();
  m.PageControl1->setObjectName("PageControl1");
  root->addWidget(m.PageControl1);
  // Connected before the first tab exists; FormShow relies on Building to silence the changes it
  // causes itself.
  QObject::connect(m.PageControl1, &QTabWidget::currentChanged, m.PageControl1,
                   [this](int i) { fImpl->Guard([&] { fImpl->PageChanged(i); }); });

  // The panels wait on the dialog until a rotate or crop page takes them.
  m.pnlRotateBackground = new QPushButton(d);
  m.pnlRotateBackground->setObjectName("pnlRotateBackground");
  m.pnlCropBackground = new QPushButton(d);
  m.pnlCropBackground->setObjectName("pnlCropBackground");
  for (QPushButton* p : {m.pnlRotateBackground, m.pnlCropBackground}) {
    p->hide();
    p->setFixedWidth(48);
    QObject::connect(p, &QPushButton::clicked, p, [this, p] {
      TImpl& i = *fImpl;
      TColor& c = p == i.pnlRotateBackground ? i.RotateBack : i.CropBack;
      if (!ChooseColor(p, c)) return;
      PaintSwatch(p, c);
      // A background colour is not a page parameter: it reaches the effect through Context and
      // does not mark the page as changed.
      i.Guard([&] { i.Preview(); });
    });
  }

  m.lblError = new QLabel();
  m.lblError->setObjectName("lblError");
  m.lblError->setStyleSheet("color: #b00000;");
  root->addWidget(m.lblError);

  auto* bar = new QHBoxLayout();
  m.chkLockPreview = new QCheckBox();
  m.chkLockPreview->setObjectName("chkLockPreview");
  m.btnPreview = new QPushButton();
  m.btnPreview->setObjectName("btnPreview");
  m.btnReset = new QPushButton();
  m.btnReset->setObjectName("btnReset");
  m.btnOK = new QPushButton();
  m.btnOK->setObjectName("btnOK");
  m.btnOK->setDefault(true);
  m.btnCancel = new QPushButton();
  m.btnCancel->setObjectName("btnCancel");
  bar->addWidget(m.chkLockPreview);
  bar->addWidget(m.btnPreview);
  bar->addWidget(m.btnReset);
  bar->addStretch(1);
  bar->addWidget(m.btnOK);
  bar->addWidget(m.btnCancel);
  root->addLayout(bar);
  // The Preview button is of use only while automatic previews are locked. Unlocking runs one at
  // once, to catch up with edits made meanwhile.
  QObject::connect(m.chkLockPreview, &QCheckBox::toggled, m.chkLockPreview, [this](bool on) {
    fImpl->btnPreview->setEnabled(on);
    if (!on) fImpl->Guard([&] { fImpl->Preview(); });
  });
  QObject::connect(m.btnPreview, &QPushButton::clicked, m.btnPreview, [this] { fImpl->Guard([this] { Preview(); }); });
  QObject::connect(m.btnReset, &QPushButton::clicked, m.btnReset, [this] { fImpl->Guard([this] { Reset(); }); });
  QObject::connect(m.btnOK, &QPushButton::clicked, m.btnOK, [this] { fImpl->Guard([this] { Accept(); }); });
  // Not run through Guard, so cancelling works even after a failure has silenced the other
  // handlers.
  QObject::connect(m.btnCancel, &QPushButton::clicked, m.btnCancel, [this] { SetModalResult(mrCancel); });

  OpenDialog1.Filter = "Filters (*.flt);;All files (*)";
  SaveDialog1.Filter = "Filters (*.flt);;All files (*)";
  SaveDialog1.DefaultExt = "flt";
  UpdateLanguage();
}

TfPreviews::~TfPreviews() {
  // The views' windows live inside the dialog: they go first.
  DuvarEz1 = DuvarEz2 = nullptr;
  // Must happen here and not be left to the base class, whose members would otherwise outlast the
  // views they point at.
  fImpl.reset();
}

// Sets both colours but runs no preview; a dialog already on show needs a Preview call to use
// them.
void TfPreviews::SetBackgroundPanelsColor(TColor Value) {
  fImpl->RotateBack = fImpl->CropBack = Value;
  if (fImpl->pnlRotateBackground) {
    PaintSwatch(fImpl->pnlRotateBackground, Value);
    PaintSwatch(fImpl->pnlCropBackground, Value);
  }
}

void TfPreviews::SetFiltersInitialDir(const std::string& Dir) {
  OpenDialog1.InitialDir = Dir;
  SaveDialog1.InitialDir = Dir;
}

void TfPreviews::UpdateLanguage() {
  SetCaption(u"Previews");
  OpenDialog1.Title = "Load filter";
  SaveDialog1.Title = "Save filter";
  TImpl& m = *fImpl;
  if (!m.btnOK) return;
  m.lblOriginal->setText("Original");
  m.lblResult->setText("Result");
  m.chkLockPreview->setText("Lock preview");
  m.btnPreview->setText("Preview");
  m.btnReset->setText("Reset");
  m.btnOK->setText("OK");
  m.btnCancel->setText("Cancel");
  // Tab i belongs to Pages[i]. The filter page's Load and Save buttons get their text here alone,
  // so this has to run after the pages are built.
  for (size_t i = 0; i < m.Pages.size(); ++i) {
    TImpl::TPageState& p = m.Pages[i];
    m.PageControl1->setTabText(int(i), Q(p.Def->Caption));
    for (size_t k = 0; k < p.Labels.size(); ++k) {
      if (p.Labels[k]) p.Labels[k]->setText(Q(p.Def->Params[k].Name));
      if (p.Def->Params[k].Kind == ppkBool) static_cast<QCheckBox*>(p.Editors[k])->setText(Q(p.Def->Params[k].Name));
    }
    if (p.btnLoad) p.btnLoad->setText("Load...");
    if (p.btnSave) p.btnSave->setText("Save...");
  }
}

void TfPreviews::FormShow() {
  TImpl& m = *fImpl;
  if (!m.PageControl1) return;
  // Held until the start page is chosen, as removing and adding tabs, filling editors and
  // selecting the first tab all raise change signals.
  m.Building = true;
  // Pages of an earlier show go, but not the panels they hold.
  for (QPushButton* p : {m.pnlRotateBackground, m.pnlCropBackground}) {
    p->hide();
    p->setParent(Dialog());
  }
  // removeTab leaves the page widget alive, so it is deleted by hand. This comes before Pages is
  // cleared, because the editors' handlers refer to its elements.
  while (m.PageControl1->count() > 0) {
    QWidget* w = m.PageControl1->widget(0);
    m.PageControl1->removeTab(0);
    delete w;
  }
  m.Pages.clear();
  m.Current = -1;
  for (const TPreviewPage& p : IEPreviewPages())
    if (Effects.Contains(peAll) || Effects.Contains(p.Id)) m.Pages.push_back({&p, {}, {}, {}});
  // A second pass, begun only when Pages is complete: growing the vector after BuildPage could
  // move the elements that the handlers refer to.
  for (auto& p : m.Pages) {
    m.PageControl1->addTab(m.BuildPage(p), Q(p.Def->Caption));
    m.ResetValues(p);
  }
  m.Building = true;
  m.Original = std::make_unique<TIEBitmap>();
  // Taken at each show, so a hard reset goes back to the picture of this show and not of an
  // earlier one.
  m.Original->Assign(DuvarEz1->IEBitmap());
  m.OpListStart = OpList ? OpList->size() : 0;
  m.Applied.clear();
  UndoCaption.clear();
  // Current is still -1, so a preview raised by this toggle does nothing.
  m.chkLockPreview->setChecked(DefaultLockPreview);
  // Set separately because the check box raises no signal when its state does not change.
  m.btnPreview->setEnabled(DefaultLockPreview);
  m.btnReset->setVisible(ShowReset);
  // An initial page that is negative or not among the shown ones gives -1, and the first tab is
  // taken.
  const int32_t first = InitialPage >= 0 ? m.IndexOf(static_cast<TPreviewEffect>(InitialPage)) : -1;
  m.PageControl1->setCurrentIndex(std::max(first, 0));
  m.Building = false;
  UpdateLanguage();
  // Set by hand, as PageChanged ignored the selection while Building was set. With no tabs it is
  // -1 and Preview returns without work.
  m.Current = m.PageControl1->currentIndex();
  m.Preview();
}

std::vector<TPreviewEffect> TfPreviews::Pages() const {
  std::vector<TPreviewEffect> r;
  for (const auto& p : fImpl->Pages) r.push_back(p.Def->Id);
  return r;
}

// Answers peAll when no page is shown.
TPreviewEffect TfPreviews::CurrentPage() const {
  const int32_t c = fImpl->Current;
  return c < 0 ? peAll : fImpl->Pages[size_t(c)].Def->Id;
}

// Goes through the tab control, so it acts like a click on the tab: a changed page being left is
// committed first.
bool TfPreviews::SelectPage(TPreviewEffect Page) {
  const int32_t i = fImpl->IndexOf(Page);
  if (i < 0) return false;
  fImpl->PageControl1->setCurrentIndex(i);
  return true;
}

String TfPreviews::PageCaption(TPreviewEffect Page) {
  const TPreviewPage* p = IEFindPreviewPage(Page);
  return p ? String(p->Caption) : String(u"All");
}

// Like ParamName, reads the page table and so works for pages not shown; ParamValue and
// SetParamValue need the page to be in the dialog.
int32_t TfPreviews::ParamCount(TPreviewEffect Page) const {
  const TPreviewPage* p = IEFindPreviewPage(Page);
  return p ? int32_t(p->Params.size()) : 0;
}

String TfPreviews::ParamName(TPreviewEffect Page, int32_t Index) const {
  const TPreviewPage* p = IEFindPreviewPage(Page);
  if (!p || Index < 0 || size_t(Index) >= p->Params.size()) return String();
  return p->Params[size_t(Index)].Name;
}

// Answers 0 for a page not shown or an index out of range, which cannot be told from a stored 0.
double TfPreviews::ParamValue(TPreviewEffect Page, int32_t Index) const {
  TImpl::TPageState* s = fImpl->State(Page);
  if (!s || Index < 0 || size_t(Index) >= s->Values.size()) return 0;
  return s->Values[size_t(Index)];
}

// Acts like an edit by the user but outside Guard, so a refused allocation in the preview reaches
// the caller. A page not shown is ignored.
void TfPreviews::SetParamValue(TPreviewEffect Page, int32_t Index, double Value) {
  TImpl::TPageState* s = fImpl->State(Page);
  if (s && Index >= 0) fImpl->SetValue(*s, size_t(Index), Value);
}

TColor TfPreviews::RotateBackground() const { return fImpl->RotateBack; }
TColor TfPreviews::CropBackground() const { return fImpl->CropBack; }
void TfPreviews::Preview() { fImpl->Preview(); }
void TfPreviews::Reset() { fImpl->Reset(); }
void TfPreviews::Accept() { fImpl->Accept(); }
String TfPreviews::LastError() const { return fImpl->LastError; }

bool TfPreviews::LoadFilter() {
  TImpl::TPageState* s = fImpl->State(peUserFilt);
  if (!s || !OpenDialog1.Execute()) return false;
  TGraphFilter cur;
  // Values 0 to 8 are the matrix row by row, so i = 5 is row 1, column 2; value 9 is the divisor.
  // SaveFilter uses the same order.
  for (int i = 0; i < 9; ++i) cur.Values[i / 3][i % 3] = int32_t(s->Values[size_t(i)]);
  cur.Divisor = int32_t(s->Values[9]);
  try {
    // Read into a separate filter first, so a file that cannot be read leaves the page's values as
    // they were.
    const TGraphFilter f = LoadFilterFromFile(OpenDialog1.FileName, cur);
    for (int i = 0; i < 9; ++i) s->Values[size_t(i)] = IEPreviewClamp(s->Def->Params[size_t(i)], f.Values[i / 3][i % 3], 0, 0);
    s->Values[9] = IEPreviewClamp(s->Def->Params[9], f.Divisor, 0, 0);
  } catch (const std::exception& e) {
    fImpl->ShowError(UTF8ToString(e.what()));
    return false;
  }
  s->Changed = true;
  fImpl->ShowValues(*s);
  fImpl->ShowError(String());
  // SetValue is bypassed to set all ten values with a single preview, so its test for the current
  // page and the lock is repeated here.
  if (fImpl->Current == fImpl->IndexOf(peUserFilt) && !fImpl->chkLockPreview->isChecked()) fImpl->Preview();
  return true;
}

// Writes the page's values as they stand, whether or not they were applied, and leaves its Changed
// flag alone.
bool TfPreviews::SaveFilter() {
  TImpl::TPageState* s = fImpl->State(peUserFilt);
  if (!s || !SaveDialog1.Execute()) return false;
  TGraphFilter f;
  for (int i = 0; i < 9; ++i) f.Values[i / 3][i % 3] = int32_t(s->Values[size_t(i)]);
  f.Divisor = int32_t(s->Values[9]);
  try {
    SaveFilterToFile(SaveDialog1.FileName, f);
  } catch (const std::exception& e) {
    fImpl->ShowError(UTF8ToString(e.what()));
    return false;
  }
  return true;
}

// Lets the imaging library create this form and its parameter objects through hooks, without
// depending on the dialog code. Parameter objects are created and deleted by the matching pair of
// hooks.
void InstallPreviewsDialog() {
  IECreatePreviewsFormHook = [](TComponent* Owner) -> TIEPreviewsForm* { return new TfPreviews(Owner); };
  IECreateIPDialogParamsHook = [] { return new TIPDialogParams(); };
  IEFreeIPDialogParamsHook = [](TIPDialogParams* p) { delete p; };
}
