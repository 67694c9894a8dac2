// Loads under failing repaints and notices. A view whose Update or ImageChange raises at its k-th call, for
// every k, while it loads a layers stream, a view state or undoes a layers snapshot: the program goes on, and
// the view either holds the loaded state or the one it had. A view destroyed while memory is short ends
// nothing and lets every attached object go. Each sweep runs in a child process, so a termination is
// reported as a failure rather than ending the suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Streams.h"
#include "platform/ui/ControlPeer.h"
#include "view_state_util.h"

namespace {

// Update and ImageChange raise at the Fail-th call of either, counted from Arm.
class TFailingView : public TDuvarEzView {
 public:
  void Arm(int64_t K) {
    fCalls = 0;
    fFail = K;
  }
  void Disarm() { fFail = 0; }
  using TDuvarEzView::Paint;
  // Updates that ran to their end.
  int64_t Updates = 0;
  // Whether the sweep reached its refusal.
  bool Reached() const { return fFail > 0 && fCalls >= fFail; }
  void Update() override {
    Count();
    TDuvarEzView::Update();
    ++Updates;
  }
  void ImageChange() override {
    Count();
    TDuvarEzView::ImageChange();
  }

 private:
  void Count() {
    if (fFail > 0 && ++fCalls == fFail) throw std::bad_alloc();
  }
  int64_t fCalls = 0, fFail = 0;
};

// A picture of W x H with an image layer of 40 x 30 over it, current, and a selection.
std::unique_ptr<TFailingView> MakeView(int32_t W, int32_t H, uint32_t Seed) {
  auto v = std::make_unique<TFailingView>();
  v->SetSelectionBase(iesbBitmap);
  viewstate::Fill(v->IEBitmap(), W, H, ie24RGB, false, Seed);
  v->Update();
  const int32_t i = v->LayersAddEx(ielkImage, 2, 1, 40, 30, nullptr, true, false, false, true);
  viewstate::Fill(v->Layers(i)->GetBitmap(), 40, 30, ie24RGB, false, Seed + 1);
  for (int32_t j = 0; j < v->LayersCount(); ++j) {
    TGUID g;
    g.D1 = Seed * 100 + uint32_t(j);
    v->Layers(j)->SetGuid(g);
  }
  v->Select(3, 2, 25, 20);
  return v;
}

// The view's whole state, read with its repaints working again.
std::vector<uint8_t> Snapshot(TFailingView& V) {
  V.Disarm();
  return viewstate::Snapshot(V);
}

struct TNoticeCase {
  const char* Name;
  bool State;   // a view state rather than a layers stream
  bool Append;  // the layers are added to the view's
};
void PrintTo(const TNoticeCase& c, std::ostream* os) { *os << c.Name; }

const TNoticeCase kNoticeCases[] = {
    {"Layers", false, false},
    {"LayersAppended", false, true},
    {"State", true, false},
};

// Runs Sweep in a child process: it answers an empty string when every step held, else what went wrong.
void InChild(const std::function<std::string()>& Sweep) {
  EXPECT_EXIT(
      {
        const std::string fault = Sweep();
        if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
        std::fflush(stderr);
        std::_Exit(fault.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class NoticeFaultsDeathTest : public ::testing::TestWithParam<TNoticeCase> {};

TEST_P(NoticeFaultsDeathTest, ALoadWhoseRepaintsRaiseCompletesOrLeavesTheViewAsItWas) {
  const TNoticeCase& c = GetParam();
  InChild([&]() -> std::string {
    std::vector<uint8_t> stream;
    {
      auto s = MakeView(12, 9, 3);
      s->SetZoom(50);
      TMemoryStream m;
      if (c.State)
        s->SaveState(m);
      else
        s->LayersSaveToStream(m, -2, false, false, false, nullptr);
      stream = viewstate::Bytes(m);
    }
    auto load = [&](TFailingView& V) {
      TPointerStream s(stream.data(), int64_t(stream.size()));
      if (c.State)
        V.LoadState(s);
      else
        V.LayersLoadFromStream(s, c.Append, nullptr);
    };
    std::vector<uint8_t> loaded;
    {
      auto v = MakeView(6, 5, 99);
      load(*v);
      loaded = Snapshot(*v);
    }
    for (int64_t k = 1; k < 10000; ++k) {
      auto v = MakeView(6, 5, 99);
      const std::vector<uint8_t> before = Snapshot(*v);
      std::string error;
      v->Arm(k);
      try {
        load(*v);
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "(no message)";
      }
      const bool reached = v->Reached();
      const std::vector<uint8_t> after = Snapshot(*v);
      const std::string what = "call " + std::to_string(k) + " raising";
      if (error.empty() && after != loaded) return what + ": the load answered success with another state";
      if (!error.empty() && after != loaded && after != before)
        return what + ": the view is neither loaded nor as it was (" + error + ")";
      if (!reached) return std::string();
    }
    return "the sweep did not end";
  });
}

INSTANTIATE_TEST_SUITE_P(Loads, NoticeFaultsDeathTest, ::testing::ValuesIn(kNoticeCases),
                         [](const ::testing::TestParamInfo<TNoticeCase>& i) { return std::string(i.param.Name); });

// Undo of a layers snapshot reloads the layers through the view: its repaints may fail, the program goes on.
TEST(LayersUndoDeathTest, UndoOfALayersSnapshotWhoseRepaintsRaiseEndsNothing) {
  InChild([]() -> std::string {
    for (int64_t k = 1; k < 10000; ++k) {
      auto v = MakeView(6, 5, 11);
      TDuvarEzProc* p = v->Proc();
      p->SaveUndo(ieuObjectsAndLayers, true);
      v->LayersRemove(v->LayersCount() - 1);
      v->Arm(k);
      try {
        (void)p->Undo(false);
      } catch (const std::exception&) {
      }
      const bool reached = v->Reached();
      v->Disarm();
      v->Update();
      if (!reached) return std::string();
    }
    return "the sweep did not end";
  });
}

// An update lock updates when it ends normally, or reports the update's error through Close; while an error
// passes it leaves the update to the next paint, and the view paints it.
TEST(UpdateLock, AnUnlockWhileAnErrorPassesLeavesTheUpdateToTheNextPaint) {
  TFailingView v;
  v.SetOffScreenPaint(true);
  v.SetBounds(0, 0, 40, 30);
  const int64_t before = v.Updates;
  { TIEUpdateLock lock(&v); }
  EXPECT_EQ(v.Updates, before + 1);

  v.Arm(1);
  {
    TIEUpdateLock lock(&v);
    EXPECT_THROW(lock.Close(), std::bad_alloc);
  }
  v.Disarm();
  EXPECT_EQ(v.LockUpdateCount(), 0);
  v.Paint();
  EXPECT_EQ(v.Updates, before + 2) << "the update that failed comes with the next paint";

  try {
    TIEPaintLock paint(&v);
    TIEUpdateLock lock(&v);
    throw std::runtime_error("the change failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(v.Updates, before + 2) << "no update while the error passes";
  EXPECT_EQ(v.LockUpdateCount(), 0);
  EXPECT_EQ(v.LockPaintCount(), 0);
  v.Paint();
  EXPECT_EQ(v.Updates, before + 3);
  v.Paint();
  EXPECT_EQ(v.Updates, before + 3) << "an update left for the paint runs once";
}

// A layers load exchanges pixels: layer 0's bitmap keeps the callback its owner gave it.
TEST(LayersLoad, Layer0KeepsItsChangeCallback) {
  auto s = MakeView(12, 9, 3);
  TMemoryStream m;
  s->LayersSaveToStream(m, -2, false, false, false, nullptr);
  for (const bool state : {false, true}) {
    auto v = MakeView(6, 5, 99);
    int calls = 0;
    v->Layers(0)->GetBitmap()->OnChanged = [&](TObject*) { ++calls; };
    TMemoryStream st;
    if (state) s->SaveState(st);
    TStream& from = state ? static_cast<TStream&>(st) : static_cast<TStream&>(m);
    from.SetPosition(0);
    if (state)
      v->LoadState(from);
    else
      ASSERT_TRUE(v->LayersLoadFromStream(from, false, nullptr));
    ASSERT_EQ(v->Layers(0)->GetBitmap()->Width(), 12);
    calls = 0;
    v->Layers(0)->GetBitmap()->Changed();
    EXPECT_EQ(calls, 1) << (state ? "state" : "layers");
  }
}

// A view goes with the k-th allocation refused, for every k: it sits on a form with a child control, holds
// layers and a selection, and a navigator, a reader, a processor and a callback that raises are attached to
// it. Every k ends normally, the attached objects let the view go, and the form and the child forget it.
TEST(ViewEndDeathTest, AViewDestroyedWhileMemoryIsShortEndsNothingAndTellsEveryAttachedObject) {
  InChild([]() -> std::string {
    for (int64_t k = 1; k < 1000000; ++k) {
      TForm form;
      auto* v = MakeView(12, 9, 5).release();
      v->SetParent(&form);
      TCustomControl child;
      child.SetParent(v);
      form.Show();
      // A callback that cannot take the notice keeps no other from hearing it.
      v->RegisterBitmapChangeEvent([](TObject*, bool Destroying) {
        if (Destroying) throw std::bad_alloc();
      });
      TDuvarEzIO io;
      io.SetAttachedIEView(v);
      TDuvarEzProc proc;
      proc.SetAttachedDuvarEz(v);
      TDuvarEzView nav;
      v->SetNavigator(&nav);
      TIEBitmap* shown = v->IEBitmap();
      const std::string what = "allocation " + std::to_string(k) + " refused: ";
      if (proc.IEBitmap() != shown) return what + "the processor did not take the view's picture";
      bool refused = false;
      {
        TAllocFailScope fail(k);
        delete v;
        refused = fail.Refused();
      }
      if (io.AttachedIEView()) return what + "the reader still holds the view";
      if (proc.AttachedDuvarEz()) return what + "the processor still holds the view";
      if (!proc.IEBitmap() || proc.IEBitmap() == shown) return what + "the processor still holds the view's picture";
      if (nav.IEBitmap() == shown) return what + "the navigator still shows the view's picture";
      if (child.Parent()) return what + "the child still has the view for parent";
      // The control widget has no meta-object of its own: its children are told apart by their C++ type.
      for (QWidget* c : IEControlWidget(&form)->findChildren<QWidget*>())
        if (auto* w = dynamic_cast<TControlWidget*>(c); w && w->Control() == v)
          return what + "the form still shows the view";
      if (!refused) return std::string();
    }
    return "the sweep did not end";
  });
}

}  // namespace
