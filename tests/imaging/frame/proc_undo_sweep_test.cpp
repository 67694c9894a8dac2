// Undo, redo and operations while memory runs short at any one allocation: the picture is always one of
// its states and both undo lists match it, or an error says what was lost.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "alloc_fail_util.h"
#include "imaging/bitmap_test_util.h"
#include "imaging/digest_test_util.h"
#include "imaging/frame/undo_fixture_util.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/temp_file_util.h"
#include "imaging/util/iesettings.h"
#include "platform/core/Streams.h"
#include "platform/core/Strings.h"
#include "platform/graphics/Graphics.h"

namespace {

using ietest::StoreName;
using ietest::TStore;

// A digest of a picture's size, format and pixels; 0 for none.
uint64_t Digest(TIEBitmap* b) {
  if (!b || b->Width() <= 0 || b->Height() <= 0) return 0;
  const int32_t meta[3] = {b->Width(), b->Height(), int32_t(b->PixelFormat())};
  uint64_t h = ietest::Fnv(reinterpret_cast<const uint8_t*>(meta), sizeof meta);
  h = ietest::FnvRows(h, *b, b->Height(), (size_t(b->Width()) * size_t(b->BitCount()) + 7) / 8);
  if (TIEBitmap* a = b->GetAlphaChannelOpt()) {
    const int32_t size[2] = {a->Width(), a->Height()};
    h = ietest::Fnv(h, reinterpret_cast<const uint8_t*>(size), sizeof size);
    h = ietest::FnvRows(h, *a, a->Height(), size_t(a->Width()));
  }
  return h;
}

std::vector<uint64_t> Digests(TIEUndoStore* s) {
  std::vector<uint64_t> r;
  for (int32_t i = 0; i < s->Count(); ++i) r.push_back(Digest(dynamic_cast<TIEBitmap*>(s->UndoObjects(i))));
  return r;
}

struct TSweepCase {
  TStep Step;
  TStore Store;
};

void PrintTo(const TSweepCase& c, std::ostream* os) { *os << StepName(c.Step) << "On" << StoreName(c.Store); }

// Paints the picture every sweep starts from.
void PaintStart(TIEBitmap* b) {
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x) b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 7 + y), uint8_t(x ^ y), 9});
}

// The digest of the picture p shows.
uint64_t Shown(TDuvarEzProc& p) {
  p.MakeConsistentBitmap(TIEPixelFormatSet(), false);
  return Digest(p.IEBitmap());
}

// Takes p's picture from S0 (as it is) to S1 (negative) and S2 (negative and flipped) with automatic undo,
// then back to S1, so that S0 is there to undo and S2 to redo.
void MakeThreeStates(TDuvarEzProc& p, uint64_t& S0, uint64_t& S1, uint64_t& S2) {
  p.SetAutoUndo(true);
  p.SetUndoLimit(5);
  S0 = Shown(p);
  p.Negative();
  S1 = Shown(p);
  p.Flip(fdHorizontal);
  S2 = Shown(p);
  EXPECT_TRUE(p.Undo(true));
}

// A small picture with three states: S0 as made, S1 negative, S2 negative and flipped. It shows S1, with S0
// to undo and S2 to redo.
struct TSweepFixture {
  TSettingsScope keep;
  TBitmap platform{23, 17, pf24bit};
  TIEBitmap picture;
  TDuvarEzProc p;
  uint64_t S0 = 0, S1 = 0, S2 = 0;

  explicit TSweepFixture(TStore Store) {
    // One thread: every run meets the same allocations in the same order.
    IEGlobalSettings().SetImageProcMaxThreads(1);
    if (Store == TStore::PlatformBitmap) {
      p.SetAttachedBitmap(&platform);
      p.SetUndoLocation(ieMemory);
    } else {
      picture.SetMinFileSize(Store == TStore::TempFile ? 0 : INT64_MAX);
      EXPECT_TRUE(picture.Allocate(23, 17, ie24RGB));
      p.SetAttachedIEBitmap(&picture);
      p.SetUndoLocation(Store == TStore::TempFile ? ieFile : ieMemory);
    }
    TIEBitmap* b = p.IEBitmap();
    PaintStart(b);
    if (Store == TStore::MemoryWithAlpha) {
      TIEBitmap* a = b->AlphaChannel();
      for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x) static_cast<uint8_t*>(a->GetScanLine(y))[x] = uint8_t(x * 11 + y * 3);
      a->SetFull(false);
    }
    MakeThreeStates(p, S0, S1, S2);
  }

  uint64_t Picture() { return Shown(p); }

  // Runs the step; the message of what it raised, or "" when it raised nothing.
  std::string Run(TStep Step) {
    bool done = true;
    const std::string message = ietest::RunCaught([&] { done = TakeStep(p, Step); });
    return message.empty() && !done ? "the step answered false" : message;
  }
};

// The picture and both lists, by digest.
struct TState {
  uint64_t Picture;
  std::vector<uint64_t> Undo, Redo;
  bool operator==(const TState&) const = default;
};

std::string Show(const TState& s) {
  auto list = [](const std::vector<uint64_t>& v) {
    std::string r = "[";
    for (uint64_t d : v) r += std::to_string(d % 1000) + " ";
    return r + "]";
  };
  return "picture " + std::to_string(s.Picture % 1000) + ", undo " + list(s.Undo) + ", redo " + list(s.Redo);
}

class ProcUndoSweep : public ::testing::TestWithParam<TSweepCase> {};

}  // namespace

// The helper itself: the K-th counted allocation fails, none before or after it, and a scope that meets
// no K-th allocation says so.
TEST(AllocFailScope, RefusesTheKthAllocationAndNoOther) {
  {
    TAllocFailScope scope(2);
    void* a = IESystemAlloc(64);
    void* b = IESystemAlloc(64);
    void* c = IESystemAlloc(64);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_TRUE(scope.Refused());
    IESystemFree(a);
    IESystemFree(c);
  }
  {
    TAllocFailScope scope(1000000);
    TIEBitmap b(8, 8, ie24RGB);
    EXPECT_FALSE(scope.Refused());
    EXPECT_GT(scope.Count(), 0);
  }
  // A pixel buffer's memory is counted in every build, the heap only where the scope says so.
  {
    const TSettingsScope keep;
    IEGlobalSettings().AutoLocateOnDisk = false;
    IEGlobalSettings().AutoFragmentBitmap = false;
    TIEBitmap b;
    b.SetMinFileSize(INT64_MAX);
    b.SetMemoryAllocator(iemaSystem);  // one allocator, no fallback to another
    TAllocFailScope scope(1);
    const bool allocated = b.Allocate(8, 8, ie24RGB);
    if (!TAllocFailScope::CountsHeap()) {
      EXPECT_FALSE(allocated);
    }
    EXPECT_TRUE(scope.Refused());
  }
  // Every form of new reaches the counted one.
  if (TAllocFailScope::CountsHeap()) {
    {
      TAllocFailScope scope(1);
      EXPECT_THROW((void)std::make_unique<std::string>(100, 'x'), std::bad_alloc);
    }
    {
      TAllocFailScope scope(1);
      EXPECT_THROW((void)std::make_unique<int[]>(100), std::bad_alloc);
    }
    TAllocFailScope scope(1);
    int* q = new (std::nothrow) int(5);
    EXPECT_EQ(q, nullptr);
    delete q;
  }
  // Nothing is refused once the scope is gone.
  void* p = IESystemAlloc(64);
  EXPECT_NE(p, nullptr);
  IESystemFree(p);
}

TEST_P(ProcUndoSweep, ThePictureIsOneOfItsStatesAndBothListsMatchIt) {
  const TSweepCase c = GetParam();
  // What each way out leaves: the step not taken, the step taken, and (an operation only) a picture that
  // could not be put back after a stop or failure, with its snapshot to undo.
  TState done{}, stoppedWithSnapshot{};
  {
    TSweepFixture f(c.Store);
    const std::string m = f.Run(c.Step);
    if (c.Step != TStep::StoppedOperation) {
      ASSERT_EQ(m, "") << "with memory enough";
    }
    done = {f.Picture(), Digests(f.p.UndoList()), Digests(f.p.RedoList())};
    stoppedWithSnapshot = {0, {f.S0, f.S1}, {f.S2}};
  }
  const TOwnTempFolder dir;
  int64_t k = 1;
  for (;; ++k) {
    ASSERT_LT(k, 20000) << "the step never ran out of allocations to refuse";
    const TNothingLeftBehind left(dir, "allocation " + std::to_string(k) + " refused");
    TSweepFixture f(c.Store);
    const TState before{f.Picture(), Digests(f.p.UndoList()), Digests(f.p.RedoList())};
    ASSERT_EQ(before, (TState{f.S1, {f.S0}, {f.S2}}));
    std::string message;
    bool refused = false;
    {
      TAllocFailScope scope(k);
      message = f.Run(c.Step);
      refused = scope.Refused();
    }
    f.p.OnProgress = nullptr;
    const TState after{f.Picture(), Digests(f.p.UndoList()), Digests(f.p.RedoList())};
    const std::string what = "allocation " + std::to_string(k) + " refused: " + Show(after) + "; " + message;
    EXPECT_EQ(message.find("no exception"), std::string::npos) << what;
    if (after == done) {
      // Taken (a repaint that failed afterwards may say so), but never with a present state left unsaved.
      EXPECT_EQ(message.find(" done, but "), std::string::npos) << what;
    } else if (after == before) {
      // Not taken: it must say so, and it can be taken once memory is there.
      EXPECT_FALSE(message.empty()) << what << ": refused in silence";
      if (c.Step != TStep::StoppedOperation) {
        EXPECT_EQ(f.Run(c.Step), "") << what;
        EXPECT_EQ((TState{f.Picture(), Digests(f.p.UndoList()), Digests(f.p.RedoList())}), done) << what;
      }
    } else if ((c.Step == TStep::StoppedOperation || c.Step == TStep::Operation) &&
               after.Undo == stoppedWithSnapshot.Undo && after.Redo == stoppedWithSnapshot.Redo &&
               after.Picture != 0) {
      // Stopped (or failed) where the picture could not be put back: its snapshot undoes what was done.
      EXPECT_FALSE(message.empty()) << what;
    } else {
      ADD_FAILURE() << what << " (before: " << Show(before) << ", done: " << Show(done) << ")";
    }
    if (!refused) break;
  }
  RecordProperty("RefusedAllocations", std::to_string(k - 1));
  // Without the heap counted, a picture in a temporary file may need no counted allocation.
  if (TAllocFailScope::CountsHeap() || c.Store != TStore::TempFile) {
    EXPECT_GT(k, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryStepOnEveryStore, ProcUndoSweep,
    ::testing::Values(TSweepCase{TStep::Undo, TStore::Memory}, TSweepCase{TStep::Undo, TStore::TempFile},
                      TSweepCase{TStep::Undo, TStore::PlatformBitmap}, TSweepCase{TStep::Redo, TStore::Memory},
                      TSweepCase{TStep::Redo, TStore::TempFile}, TSweepCase{TStep::Redo, TStore::PlatformBitmap},
                      TSweepCase{TStep::ProgramUndo, TStore::Memory},
                      TSweepCase{TStep::ProgramUndo, TStore::TempFile},
                      TSweepCase{TStep::ProgramUndo, TStore::PlatformBitmap},
                      TSweepCase{TStep::ProgramRedo, TStore::Memory},
                      TSweepCase{TStep::ProgramRedo, TStore::TempFile},
                      TSweepCase{TStep::ProgramRedo, TStore::PlatformBitmap},
                      TSweepCase{TStep::Operation, TStore::Memory}, TSweepCase{TStep::Operation, TStore::TempFile},
                      TSweepCase{TStep::Operation, TStore::PlatformBitmap},
                      TSweepCase{TStep::StoppedOperation, TStore::Memory},
                      TSweepCase{TStep::StoppedOperation, TStore::TempFile},
                      TSweepCase{TStep::StoppedOperation, TStore::PlatformBitmap},
                      TSweepCase{TStep::Undo, TStore::MemoryWithAlpha}, TSweepCase{TStep::Redo, TStore::MemoryWithAlpha},
                      TSweepCase{TStep::ProgramUndo, TStore::MemoryWithAlpha},
                      TSweepCase{TStep::ProgramRedo, TStore::MemoryWithAlpha},
                      TSweepCase{TStep::Operation, TStore::MemoryWithAlpha},
                      TSweepCase{TStep::StoppedOperation, TStore::MemoryWithAlpha}),
    [](const ::testing::TestParamInfo<TSweepCase>& i) {
      return StepName(i.param.Step) + "On" + StoreName(i.param.Store);
    });

// A copy that cannot be made whole raises: a buffer never comes out empty or cut in silence, and a
// platform bitmap lent by the caller keeps its picture until its new pixels are had (what fails after
// that leaves the whole copy).
TEST(BitmapCopy, ACopyThatCannotBeMadeWholeRaisesAndALentBitmapKeepsItsPicture) {
  TIEBitmap source(40, 30, ie24RGB);
  for (int y = 0; y < source.Height(); ++y)
    for (int x = 0; x < source.Width(); ++x) source.SetPixels_ie24RGB(x, y, TRGB{10, uint8_t(x * 5), uint8_t(y * 7)});
  {
    const TSettingsScope keep;
    IEGlobalSettings().AutoLocateOnDisk = false;
    IEGlobalSettings().AutoFragmentBitmap = false;
    TIEBitmap target;
    target.SetMinFileSize(INT64_MAX);
    TAllocLimitScope memory(1024);
    EXPECT_THROW(target.Assign(&source), EOutOfMemory);
    EXPECT_THROW(target.AssignImage(&source), EOutOfMemory);
  }
  for (bool image : {false, true})
    for (int64_t k = 1;; ++k) {
      ASSERT_LT(k, 1000);
      TBitmap platform(17, 13, pf24bit);
      TIEBitmap lent;
      lent.EncapsulateTBitmap(&platform, true);
      for (int y = 0; y < lent.Height(); ++y)
        for (int x = 0; x < lent.Width(); ++x) lent.SetPixels_ie24RGB(x, y, TRGB{200, uint8_t(x), uint8_t(y)});
      const uint64_t before = Digest(&lent);
      bool raised = false, refused = false;
      {
        TAllocFailScope scope(k);
        try {
          image ? lent.AssignImage(&source) : lent.Assign(&source);
        } catch (const std::exception&) {
          raised = true;
        }
        refused = scope.Refused();
      }
      const std::string what = std::string(image ? "AssignImage" : "Assign") + ", allocation " + std::to_string(k);
      if (raised && platform.Width() == 17) {
        EXPECT_EQ(lent.Width(), 17) << what;
        EXPECT_EQ(Digest(&lent), before) << what;
      } else {
        EXPECT_EQ(platform.Width(), 40) << what;
        EXPECT_EQ(platform.Height(), 30) << what;
        EXPECT_EQ(Digest(&lent), Digest(&source)) << what;
      }
      if (!refused) break;
    }
}

// ------------------------------------------------------------------------------------------------------
// Change notices and repaints that raise, before or after the saved picture is in place.

namespace {

// Counts the notices the frame gives (the buffer's change notice, the view's repaint and image change) and
// refuses the FailAt-th with std::bad_alloc, as a repaint that allocates does when memory runs short.
struct TNoticeFault {
  int64_t FailAt = 0;  // 0: none is refused and none is counted
  int64_t Calls = 0;
  bool Raised = false;
  void Arm(int64_t K) {
    FailAt = K;
    Calls = 0;
    Raised = false;
  }
  void Notice() {
    if (FailAt <= 0 || ++Calls != FailAt) return;
    Raised = true;
    throw std::bad_alloc();
  }
};

class TNoticeView : public TDuvarEzView {
 public:
  explicit TNoticeView(TNoticeFault& Fault) : fFault(Fault) {}
  void Update() override {
    // A view whose updates are held does not repaint, so there its Update cannot fail.
    if (LockUpdateCount() == 0) fFault.Notice();
    TDuvarEzView::Update();
  }
  void ImageChange() override {
    fFault.Notice();
    TDuvarEzView::ImageChange();
  }

 private:
  TNoticeFault& fFault;
};

// What the processor is attached to.
enum class THost { Buffer, PlatformBitmap, View };

struct TNoticeCase {
  TStep Step;
  THost Host;
};

std::string HostName(THost h) {
  switch (h) {
    case THost::Buffer: return "Buffer";
    case THost::PlatformBitmap: return "PlatformBitmap";
    case THost::View: return "View";
  }
  return "?";
}

void PrintTo(const TNoticeCase& c, std::ostream* os) { *os << StepName(c.Step) << "On" << HostName(c.Host); }

// The three states of TSweepFixture (S1 shown, S0 to undo, S2 to redo), with memory snapshots, on a
// buffer, a platform bitmap or a view whose notices can be refused.
struct TNoticeFixture {
  TNoticeFault fault;
  TBitmap platform{23, 17, pf24bit};
  TIEBitmap picture{23, 17, ie24RGB};
  TNoticeView view{fault};
  TDuvarEzProc p;
  uint64_t S0 = 0, S1 = 0, S2 = 0;

  explicit TNoticeFixture(THost Host) {
    switch (Host) {
      case THost::Buffer: p.SetAttachedIEBitmap(&picture); break;
      case THost::PlatformBitmap: p.SetAttachedBitmap(&platform); break;
      case THost::View:
        view.Layers(0)->GetBitmap()->Allocate(23, 17, ie24RGB);
        p.SetAttachedDuvarEz(&view);
        break;
    }
    p.SetUndoLocation(ieMemory);
    TIEBitmap* b = p.IEBitmap();
    PaintStart(b);
    TIEChangedEvent own = std::move(b->OnChanged);
    b->OnChanged = [this, own](TObject* Sender) {
      fault.Notice();
      if (own) own(Sender);
    };
    MakeThreeStates(p, S0, S1, S2);
  }

  uint64_t Picture() { return Shown(p); }
  TState State() { return {Picture(), Digests(p.UndoList()), Digests(p.RedoList())}; }

  // Runs the step with the K-th notice refused (none for 0); the message of what it raised, "" for none.
  std::string Run(TStep Step, int64_t K) {
    fault.Arm(K);
    std::string message;
    try {
      if (!TakeStep(p, Step)) message = "the step answered false";
    } catch (const std::exception& e) {
      message = std::string("raised: ") + e.what();
    }
    fault.FailAt = 0;  // Raised stays for the caller
    return message;
  }
};

class ProcUndoNoticeSweep : public ::testing::TestWithParam<TNoticeCase> {};

}  // namespace

// Whichever notice is refused, the picture is one of its states, both lists match it (the present state is
// never lost), and the failure is reported; a step not taken can be taken once the notice goes through.
TEST_P(ProcUndoNoticeSweep, ThePictureIsOneOfItsStatesAndBothListsMatchIt) {
  const TNoticeCase c = GetParam();
  TState done{};
  {
    TNoticeFixture f(c.Host);
    ASSERT_EQ(f.Run(c.Step, 0), "") << "with every notice given";
    done = f.State();
  }
  int64_t k = 1;
  for (;; ++k) {
    ASSERT_LT(k, 100) << "the step never ran out of notices to refuse";
    TNoticeFixture f(c.Host);
    const TState before = f.State();
    ASSERT_EQ(before, (TState{f.S1, {f.S0}, {f.S2}}));
    const std::string message = f.Run(c.Step, k);
    const TState after = f.State();
    const std::string what = "notice " + std::to_string(k) + " refused: " + Show(after) + "; " + message;
    if (!f.fault.Raised) {
      EXPECT_EQ(message, "") << what;
      EXPECT_EQ(after, done) << what;
      break;
    }
    EXPECT_FALSE(message.empty()) << what << ": refused in silence";
    if (after == before) {
      EXPECT_EQ(f.Run(c.Step, 0), "") << what;
      EXPECT_EQ(f.State(), done) << what;
    } else if (after != done) {
      ADD_FAILURE() << what << " (before: " << Show(before) << ", done: " << Show(done) << ")";
    }
  }
  EXPECT_GT(k, 1) << "no notice was given";
}

INSTANTIATE_TEST_SUITE_P(
    EveryStepOnEveryHost, ProcUndoNoticeSweep,
    ::testing::ValuesIn([] {
      std::vector<TNoticeCase> cases;
      for (TStep s : {TStep::Undo, TStep::Redo, TStep::ProgramUndo, TStep::ProgramRedo})
        for (THost h : {THost::Buffer, THost::PlatformBitmap, THost::View}) cases.push_back({s, h});
      return cases;
    }()),
    [](const ::testing::TestParamInfo<TNoticeCase>& i) {
      return StepName(i.param.Step) + "On" + HostName(i.param.Host);
    });

// ------------------------------------------------------------------------------------------------------
// The same notices refused while a snapshot of another kind comes back: a selection, the layers' settings
// (with the current layer's pixels or without) and every layer.

namespace {

uint64_t StreamDigest(TMemoryStream& s) { return ietest::Fnv(s.Memory(), size_t(s.Size())); }

// An entry's saved state, by digest.
std::vector<uint64_t> EntryDigests(TIEUndoStore* s) {
  std::vector<uint64_t> r;
  for (int32_t i = 0; i < s->Count(); ++i) {
    auto* m = dynamic_cast<TMemoryStream*>(s->UndoObjects(i));
    r.push_back(m ? StreamDigest(*m) : Digest(dynamic_cast<TIEBitmap*>(s->UndoObjects(i))));
  }
  return r;
}

struct TKindCase {
  TStep Step;
  TIEUndoSource Kind;
};

std::string KindName(TIEUndoSource k) {
  switch (k) {
    case ieuSelection: return "Selection";
    case ieuLayer: return "LayerSettings";
    case ieuFullLayer: return "LayerSettingsAndPixels";
    case ieuObjectsAndLayers: return "EveryLayer";
    default: return "Other";
  }
}

void PrintTo(const TKindCase& c, std::ostream* os) { *os << StepName(c.Step) << "Of" << KindName(c.Kind); }

// A view of two layers with three states of one kind (S1 shown, S0 to undo, S2 to redo), whose notices can
// be refused. Every layer has a fixed identity, so that the same state always saves the same bytes.
struct TKindFixture {
  TNoticeFault fault;
  TNoticeView view{fault};
  TDuvarEzProc p;
  const TIEUndoSource Kind;

  explicit TKindFixture(TIEUndoSource K) : Kind(K) {
    view.Layers(0)->GetBitmap()->Allocate(23, 17, ie24RGB);
    PaintStart(view.Layers(0)->GetBitmap());
    viewtest::AddLayer(view, ielkImage);
    view.fSel = true;
    view.fSelectionMask->AllocateBits(23, 17, 1);
    view.fSelectionMask->SetRectangle(1, 1, 4, 3, 1);
    Identify();
    p.SetAttachedDuvarEz(&view);
    p.SetUndoLimit(5);
    TIEBitmap* b = p.IEBitmap();
    TIEChangedEvent own = std::move(b->OnChanged);
    b->OnChanged = [this, own](TObject* Sender) {
      fault.Notice();
      if (own) own(Sender);
    };
    p.SaveUndo(Kind, true);
    Change(1);
    p.SaveUndo(Kind, true);
    Change(2);
    EXPECT_TRUE(p.Undo(true));
  }

  void Identify() {
    for (int32_t i = 0; i < view.LayersCount(); ++i) view.Layers(i)->fGuid = TGUID{uint32_t(i + 1)};
  }

  // The N-th state after the first.
  void Change(int N) {
    switch (Kind) {
      case ieuSelection: view.fSelectionMask->SetRectangle(N * 5, N * 4, N * 5 + 3, N * 4 + 2, 1); break;
      case ieuFullLayer: view.Layers(0)->GetBitmap()->Fill(TRGBA{uint8_t(N * 60), 0, 0, 255}); [[fallthrough]];
      case ieuLayer: view.Layers(1)->SetPosX(N * 3); break;
      default:
        viewtest::AddLayer(view, ielkImage);
        Identify();
        break;
    }
  }

  // The view (its layers, pixels, current layer and selection) and both lists.
  TState State() {
    TMemoryStream s;
    view.LayersSaveToStream(s, -2, false, false, false, nullptr);
    view.SaveSelectionToStream(s);
    const int32_t current = view.LayersCurrent();
    s.Write(&current, sizeof current);
    return {StreamDigest(s), EntryDigests(p.UndoList()), EntryDigests(p.RedoList())};
  }

  // Runs the step with the K-th notice refused (none for 0); the message of what it raised, "" for none.
  std::string Run(TStep Step, int64_t K) {
    fault.Arm(K);
    bool done = true;
    const std::string message = ietest::RunCaught([&] { done = TakeStep(p, Step); });
    fault.FailAt = 0;  // Raised stays for the caller
    return message.empty() && !done ? "the step answered false" : message;
  }
};

// The notice sweep of one case; what went wrong, one line each, empty when nothing did.
std::string SweepKind(const TKindCase& c) {
  std::string wrong;
  auto fail = [&](const std::string& w) { wrong += w + "\n"; };
  TState done{};
  {
    TKindFixture f(c.Kind);
    const TState before = f.State();
    const std::string m = f.Run(c.Step, 0);
    if (!m.empty()) return "with every notice given: " + m;
    done = f.State();
    if (done == before) return "the step changed nothing";
  }
  int64_t k = 1;
  for (;; ++k) {
    if (k >= 100) return wrong + "the step never ran out of notices to refuse";
    TKindFixture f(c.Kind);
    const TState before = f.State();
    const std::string message = f.Run(c.Step, k);
    const TState after = f.State();
    const std::string what = "notice " + std::to_string(k) + " refused: " + Show(after) + "; " + message;
    if (!f.fault.Raised) {
      if (!message.empty() || after != done) fail(what + ": taken wrong with every notice given");
      break;
    }
    if (message.empty()) fail(what + ": refused in silence");
    if (after == done) {
      // Taken: what failed afterwards is reported as it is, never as a step not taken or one whose present
      // state was lost.
      for (const char* said : {"nothing was changed", "cannot be restored", " done, but "})
        if (message.find(said) != std::string::npos) fail(what + ": taken, but reported as not");
    } else if (after == before) {
      const std::string again = f.Run(c.Step, 0);
      if (!again.empty() || f.State() != done) fail(what + ": cannot be taken afterwards: " + again);
    } else {
      fail(what + " (before: " + Show(before) + ", done: " + Show(done) + ")");
    }
  }
  if (k == 1) fail("no notice was given");
  return wrong;
}

// Runs Body in a child process, so that an error raised where nothing can catch it ends the child, not the
// program; answers what Body answered, or how the child ended when it did not finish.
std::string InChild(const std::function<std::string()>& Body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no child";
  if (pid == 0) {
    ::close(fds[0]);
    std::string r;
    try {
      r = Body();
    } catch (const std::exception& e) {
      r = std::string("raised: ") + e.what();
    }
    for (size_t at = 0; at < r.size();) {
      const ssize_t n = ::write(fds[1], r.data() + at, r.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  bool timedOut = false;
  for (;;) {
    pollfd pfd{fds[0], POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 120000);
    if (ready == 0) {
      timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return out + "the child did not finish within two minutes";
  if (WIFSIGNALED(status)) return out + "the child ended on signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out + "the child ended abnormally";
  return out;
}

class ProcUndoKindNoticeSweep : public ::testing::TestWithParam<TKindCase> {};

}  // namespace

// Whichever notice is refused, the view shows one of its states and both lists match it: either the saved
// state is in place with the lists moved (what failed afterwards reported as it is), or nothing changed and
// the step can be taken once the notice goes through.
TEST_P(ProcUndoKindNoticeSweep, TheViewIsOneOfItsStatesAndBothListsMatchIt) {
  const TKindCase c = GetParam();
  EXPECT_EQ(InChild([&] { return SweepKind(c); }), "");
}

INSTANTIATE_TEST_SUITE_P(
    EveryStepOfEveryKind, ProcUndoKindNoticeSweep,
    ::testing::ValuesIn([] {
      std::vector<TKindCase> cases;
      for (TStep s : kSteps)
        for (TIEUndoSource k : {ieuSelection, ieuLayer, ieuFullLayer, ieuObjectsAndLayers})
          cases.push_back({s, k});
      return cases;
    }()),
    [](const ::testing::TestParamInfo<TKindCase>& i) {
      return StepName(i.param.Step) + "Of" + KindName(i.param.Kind);
    });

namespace {
// A save at the undo limit refused memory at any one allocation: it raises with the list as it was, or the
// new entry is in and the oldest gone; never the oldest gone without the new one.
TEST(UndoSaveAtTheLimit, ARefusedSaveKeepsTheOldestEntry) {
  {
    int64_t k = 1;
    for (; k < 10000; ++k) {
      TIEBitmap b(8, 6, ie24RGB);
      TDuvarEzProc p;
      p.SetAttachedIEBitmap(&b);
      p.SetUndoLocation(ieMemory);
      p.SetUndoLimit(2);
      p.SaveUndo(UTF8ToString("a"), ieuImage, true, 0);
      p.SaveUndo(UTF8ToString("b"), ieuImage, true, 0);
      bool refused = false, raised = false;
      {
        TAllocFailScope fail(k);
        try {
          p.SaveUndo(UTF8ToString("c"), ieuImage, true, 0);
        } catch (const std::exception&) {
          raised = true;
        }
        refused = fail.Refused();
      }
      std::string captions;
      for (int32_t i = p.UndoCount() - 1; i >= 0; --i) captions += StringToUTF8(p.UndoCaptions(i));
      if (raised)
        EXPECT_EQ(captions, "ab") << "allocation " << k << " refused";
      else
        EXPECT_TRUE(captions == "bc" || captions == "ab") << "allocation " << k << " refused: " << captions;
      if (!refused) break;
    }
    EXPECT_LT(k, 10000);
  }
}
}  // namespace
