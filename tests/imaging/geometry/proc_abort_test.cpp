// Quarter and half turns, flips and convolutions report their progress while they work: a progress
// handler that raises (the way an operation is aborted) stops the work, and the picture is as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iesettings.h"

namespace {

struct TThreadsScope {
  int32_t keep;
  int64_t keepMin;
  explicit TThreadsScope(int32_t n)
      : keep(IEGlobalSettings().ImageProcMaxThreads()), keepMin(IEGlobalSettings().ImageProcThreadsMinSize) {
    IEGlobalSettings().SetImageProcMaxThreads(n);
    IEGlobalSettings().ImageProcThreadsMinSize = 0;
  }
  ~TThreadsScope() {
    IEGlobalSettings().SetImageProcMaxThreads(keep);
    IEGlobalSettings().ImageProcThreadsMinSize = keepMin;
  }
};

std::vector<uint8_t> Bytes(TIEBitmap& b) {
  std::vector<uint8_t> r;
  const size_t n = (size_t(b.Width()) * size_t(b.BitCount()) + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(b.GetScanLine(y));
    r.insert(r.end(), p, p + n);
    // Bits behind a one-bit row's last pixel are no pixels.
    if (b.BitCount() == 1 && b.Width() % 8) r.back() &= uint8_t(0xFF << (8 - b.Width() % 8));
  }
  r.push_back(uint8_t(b.Width()));
  r.push_back(uint8_t(b.Height()));
  return r;
}

struct TAbortCase {
  const char* Name;
  TIEPixelFormat Format;
  bool Alpha;
  void (*Run)(TDuvarEzProc&);
};

const double kBox[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

const TAbortCase kCases[] = {
    {"Rotate90", ie24RGB, false, [](TDuvarEzProc& p) { p.Rotate(90, ierNone); }},
    {"Rotate90Filtered", ie24RGB, true, [](TDuvarEzProc& p) { p.Rotate(90, ierBilinear); }},
    {"RotateMinus90", ie24RGB, false, [](TDuvarEzProc& p) { p.Rotate(-90, ierFast); }},
    {"Rotate180Grey", ie8g, false, [](TDuvarEzProc& p) { p.Rotate(180, ierNone); }},
    {"Rotate270Grey", ie8g, false, [](TDuvarEzProc& p) { p.Rotate(270, ierFast); }},
    {"FlipHorizontal", ie24RGB, true, [](TDuvarEzProc& p) { p.Flip(fdHorizontal); }},
    {"FlipVertical", ie24RGB, false, [](TDuvarEzProc& p) { p.Flip(fdVertical); }},
    {"FlipHorizontalBits", ie1g, false, [](TDuvarEzProc& p) { p.Flip(fdHorizontal); }},
    {"FlipVerticalAlpha", ie8g, true, [](TDuvarEzProc& p) { p.Flip(fdVertical); }},
    {"Convolve", ie24RGB, false, [](TDuvarEzProc& p) { p.Convolve(kBox, 3, 3, 1.0 / 9); }},
};

}  // namespace

TEST(ProcAbort, AHandlerThatRaisesAtItsFirstReportLeavesThePictureAsItWas) {
  for (const TAbortCase& c : kCases)
    for (int32_t threads : {1, 4})
      // Several workers may report only once, at their end, before the frame's final 100.
      for (int32_t stop = 1; stop <= (threads == 1 ? 2 : 1); ++stop) {
        const std::string what = std::string(c.Name) + ", " + std::to_string(threads) + " workers, report " +
                                 std::to_string(stop);
        TThreadsScope scope(threads);
        TIEBitmap b(203, 131, ie24RGB);
        for (int y = 0; y < b.Height(); ++y)
          for (int x = 0; x < b.Width(); ++x)
            b.SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 7 + y), uint8_t(x ^ y), uint8_t(y * 3 + (x & 16))});
        ASSERT_TRUE(b.ConvertToPixelFormat(c.Format));
        if (c.Alpha)
          for (int y = 0; y < b.Height(); ++y) b.AlphaChannel()->SetPixels_ie8(y % b.Width(), y, uint8_t(y));
        const std::vector<uint8_t> before = Bytes(b);
        const std::vector<uint8_t> alphaBefore = c.Alpha ? Bytes(*b.AlphaChannel()) : std::vector<uint8_t>();
        TDuvarEzProc p;
        p.SetAttachedIEBitmap(&b);
        p.SetAutoUndo(true);
        p.SetUndoLimit(5);
        p.SetUndoLocation(ieMemory);
        // Reports seen, and whether the work had ended before the handler raised.
        std::vector<int32_t> seen;
        p.OnProgress = [&](TObject*, int32_t per) {
          seen.push_back(per);
          if (int32_t(seen.size()) == stop) throw EIEException("stopped");
        };
        try {
          c.Run(p);
        } catch (const EIEException& e) {
          EXPECT_STREQ(e.what(), "stopped") << what;
        }
        if (int32_t(seen.size()) < stop) continue;  // fewer reports than that: nothing to abort
        EXPECT_EQ(Bytes(b), before) << what;
        if (c.Alpha) {
          EXPECT_EQ(Bytes(*b.AlphaChannel()), alphaBefore) << what;
        }
      }
}

// One worker reports as its rows finish: values below 100 come before the end.
TEST(ProcAbort, OneWorkerReportsAsItsRowsFinish) {
  TThreadsScope scope(1);
  for (const TAbortCase& c : kCases) {
    TIEBitmap b(203, 131, ie24RGB);
    ASSERT_TRUE(b.ConvertToPixelFormat(c.Format));
    TDuvarEzProc p;
    p.SetAttachedIEBitmap(&b);
    std::vector<int32_t> seen;
    p.OnProgress = [&](TObject*, int32_t per) { seen.push_back(per); };
    c.Run(p);
    ASSERT_GE(seen.size(), 3u) << c.Name;
    EXPECT_LT(seen.front(), 100) << c.Name;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << c.Name;
    EXPECT_EQ(seen.back(), 100) << c.Name;
  }
}

// A stopped quarter turn, half turn or flip adds no undo entry and keeps the redo entries, wherever the
// snapshots are kept.
TEST(ProcAbort, AStoppedTurnOrFlipLeavesBothUndoListsAsTheyWere) {
  TThreadsScope scope(1);
  const TAbortCase cases[] = {
      {"Rotate90", ie24RGB, false, [](TDuvarEzProc& p) { p.Rotate(90, ierNone); }},
      {"RotateMinus90", ie24RGB, false, [](TDuvarEzProc& p) { p.Rotate(-90, ierFast); }},
      {"Rotate180", ie24RGB, false, [](TDuvarEzProc& p) { p.Rotate(180, ierNone); }},
      {"FlipHorizontal", ie24RGB, true, [](TDuvarEzProc& p) { p.Flip(fdHorizontal); }},
      {"FlipVertical", ie24RGB, false, [](TDuvarEzProc& p) { p.Flip(fdVertical); }},
  };
  for (const TAbortCase& c : cases)
    for (TIELocation loc : {ieMemory, ieFile}) {
      const std::string what = std::string(c.Name) + (loc == ieFile ? ", file" : ", memory");
      TIEBitmap b(203, 131, ie24RGB);
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) b.SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 7 + y), uint8_t(x ^ y), 9});
      if (c.Alpha) b.AlphaChannel()->Fill(200.0);
      TDuvarEzProc p;
      p.SetAttachedIEBitmap(&b);
      p.SetAutoUndo(true);
      p.SetUndoLimit(5);
      p.SetUndoLocation(loc);
      // One entry in each list.
      p.Negative();
      p.Negative();
      ASSERT_TRUE(p.Undo(true));
      const std::vector<uint8_t> before = Bytes(b);
      TObject* undoState = p.UndoList()->UndoObjects(0);
      TObject* redoState = p.RedoList()->UndoObjects(0);
      bool stopped = false;
      p.OnProgress = [&](TObject*, int32_t) {
        stopped = true;
        throw EIEException("stopped");
      };
      EXPECT_THROW(c.Run(p), EIEException) << what;
      ASSERT_TRUE(stopped) << what;
      EXPECT_EQ(Bytes(b), before) << what;
      ASSERT_EQ(p.UndoCount(), 1) << what;
      ASSERT_EQ(p.RedoCount(), 1) << what;
      EXPECT_EQ(p.UndoList()->UndoObjects(0), undoState) << what;
      EXPECT_EQ(p.RedoList()->UndoObjects(0), redoState) << what;
      // A turn or flip that runs to its end still takes its entry.
      p.OnProgress = nullptr;
      c.Run(p);
      EXPECT_EQ(p.UndoCount(), 2) << what;
      EXPECT_EQ(p.RedoCount(), 0) << what;
    }
}
