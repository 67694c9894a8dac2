/*
 * Checks the modal form and the host that embeds a control in a plain widget. ShowModal blocks in
 * its own event loop, so the tests queue a zero timer beforehand, and its function runs once that
 * loop turns, to read the form or close it. Deferred freeing is checked in the same way, by
 * returning to the event loop after Release.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include "platform/ui/ControlHost.h"
#include "platform/ui/ControlPeer.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"

namespace {

// The same form is shown twice: the mrOk of the first run must not linger, since the second is
// closed through the dialog's reject and has to answer mrCancel.
TEST(DialogForm, ShowModalAnswersTheResultThatClosedIt) {
  TDialogForm f;
  QTimer::singleShot(0, [&] { f.SetModalResult(mrOk); });
  EXPECT_EQ(f.ShowModal(), mrOk);
  EXPECT_FALSE(f.Visible());
  QTimer::singleShot(0, [&] { f.Dialog()->reject(); });  // the frame's close box or Escape
  EXPECT_EQ(f.ShowModal(), mrCancel);
}

TEST(DialogForm, OnShowRunsBeforeTheDialogShows) {
  TDialogForm f;
  // Starts as true, so the test also fails if OnShow never runs.
  bool visibleAtShow = true;
  f.OnShow = [&](TObject*) { visibleAtShow = f.Visible(); };
  QTimer::singleShot(0, [&] { f.SetModalResult(mrCancel); });
  f.ShowModal();
  EXPECT_FALSE(visibleAtShow);
}

TEST(DialogForm, BorderStyleAndIconsSetTheWindowKind) {
  TDialogForm f;
  f.SetClientSize(300, 200);
  f.SetBorderStyle(bsDialog);
  f.SetBorderIcons(TBorderIcons{biSystemMenu});
  const Qt::WindowFlags d = f.Dialog()->windowFlags();
  EXPECT_TRUE(d & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(d & Qt::WindowMaximizeButtonHint);
  // A fixed size shows as a minimum equal to the maximum; the sizeable style below must lift that
  // again.
  EXPECT_EQ(f.Dialog()->minimumSize(), f.Dialog()->maximumSize());  // not resizeable
  f.SetBorderStyle(bsSizeable);
  f.SetBorderIcons(TBorderIcons{biSystemMenu, biMaximize});
  const Qt::WindowFlags s = f.Dialog()->windowFlags();
  EXPECT_TRUE(s & Qt::WindowMaximizeButtonHint);
  EXPECT_NE(f.Dialog()->minimumSize(), f.Dialog()->maximumSize());
}

TEST(DialogForm, SizeAndPlace) {
  TDialogForm f;
  f.SetBounds(20, 30, 400, 250);
  EXPECT_EQ(f.Left(), 20);
  EXPECT_EQ(f.Top(), 30);
  EXPECT_EQ(f.Width(), 400);
  EXPECT_EQ(f.Height(), 250);
  f.SetClientSize(320, 240);
  EXPECT_EQ(f.ClientWidth(), 320);
  EXPECT_EQ(f.ClientHeight(), 240);
  EXPECT_GT(f.PixelsPerInch(), 0);
  f.SetPixelsPerInch(120);
  EXPECT_EQ(f.PixelsPerInch(), 120);
}

// One size is asked for the client area and the other for the whole window, before either can be
// measured on screen. Both must hold once the form is shown.
TEST(DialogForm, SizesAskedBeforeShowingKeepTheirMeaning) {
  TDialogForm f;
  f.SetClientWidth(300);
  f.SetHeight(200);
  int32_t cw = 0, h = 0, l = 0, t = 0, w = 0;
  f.SetPosition(poScreenCenter);
  QTimer::singleShot(0, [&] {
    // Read while the form is up, because ShowModal hides it before it returns.
    cw = f.ClientWidth(), h = f.Height(), l = f.Left(), t = f.Top(), w = f.Width();
    f.SetModalResult(mrOk);
  });
  f.ShowModal();
  EXPECT_EQ(cw, 300);
  EXPECT_EQ(h, 200);
  const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
  // Centred in the part of the screen left free by panels and docks, with whole-number division:
  // in an area 1920 wide starting at 0, a window 300 wide has its left edge at 810.
  EXPECT_EQ(l, a.x() + (a.width() - w) / 2);
  EXPECT_EQ(t, a.y() + (a.height() - h) / 2);
}

// Sets a flag from its destructor, so a test can see that the form is gone without touching freed
// memory. The flag must outlive the form.
class TTracked : public TDialogForm {
 public:
  TTracked(TComponent* Owner, bool* Gone) : TDialogForm(Owner), fGone(Gone) {}
  ~TTracked() override { *fGone = true; }

 private:
  bool* fGone;
};

TEST(DialogForm, ReleaseFreesTheFormOnceBackInTheEventLoop) {
  TComponent owner;
  bool gone = false;
  auto* f = new TTracked(&owner, &gone);
  f->Release();
  // Release only queues the freeing, so code still running in the form can finish first. The form
  // must also leave its owner's list when it goes.
  EXPECT_FALSE(gone);
  QTest::qWait(1);
  EXPECT_TRUE(gone);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(DialogForm, OwnerGoingFirstFreesAReleasedForm) {
  bool gone = false;
  {
    // The owner dies at the end of this block, before the event loop has run, and takes the form
    // with it.
    TComponent owner;
    (new TTracked(&owner, &gone))->Release();
  }
  EXPECT_TRUE(gone);
  QTest::qWait(1);  // the pending release finds nothing to free
}

TEST(HostedControl, FillsItsHostAndFollowsItsSize) {
  QWidget form;
  form.resize(300, 200);
  TCustomControl c;  // goes before the form that holds its host
  auto* host = new TControlHost(&c, &form);
  host->resize(200, 100);
  form.show();  // a hidden widget's resize reaches its filters only when it shows
  ASSERT_TRUE(c.HandleAllocated());
  ASSERT_NE(c.Parent(), nullptr);
  // The control is not put into the host directly: the host holds the control's parent, which
  // holds the control.
  EXPECT_EQ(IEControlWidget(c.Parent())->parentWidget(), host);
  EXPECT_EQ(IEControlWidget(&c)->parentWidget(), IEControlWidget(c.Parent()));
  EXPECT_EQ(c.Width(), 200);
  EXPECT_EQ(c.Height(), 100);
  host->resize(300, 150);
  EXPECT_EQ(c.Width(), 300);
  EXPECT_EQ(c.Height(), 150);
  EXPECT_EQ(IEControlWidget(&c)->size(), QSize(300, 150));
}

}  // namespace
