// Channel operations of the processing component. The extractions read the whole working buffer without
// the frame; the shift and the reordering run inside it.
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iechannels.h"
#include "imaging/proc/frame/ietone_frame.h"

using ietone::RunFramed;

std::unique_ptr<TIEBitmap> TDuvarEzProc::GetRGBChannel(TIEChannel ch) {
  // After this succeeds, each return below is preceded by DoFinishWork, including the one for an
  // unsupported channel.
  if (!MakeConsistentBitmap({ie24RGB}, true)) return nullptr;
  int32_t pos;
  // Maps the channel to its byte in a blue, green, red pixel; the enum's own value would pick the
  // wrong byte for red and blue.
  switch (ch) {
    case iecRed: pos = 2; break;
    case iecGreen: pos = 1; break;
    case iecBlue: pos = 0; break;
    default:
      DoFinishWork();
      return nullptr;
  }
  auto r = _GetRGBChannel(fIEBitmap, pos, OnProgress, this);
  DoFinishWork();
  return r;
}

// Unlike the overload above, ch is already a byte position, so 0 means blue, and out-of-range
// values are clamped instead of refused.
std::unique_ptr<TIEBitmap> TDuvarEzProc::GetRGBChannel(int32_t ch) {
  if (!MakeConsistentBitmap({ie24RGB}, true)) return nullptr;
  auto r = _GetRGBChannel(fIEBitmap, ch, OnProgress, this);
  DoFinishWork();
  return r;
}

std::unique_ptr<TIEBitmap> TDuvarEzProc::GetHSVChannel(int32_t ch) {
  if (!MakeConsistentBitmap({ie24RGB}, true)) return nullptr;
  auto r = _GetHSVChannel(fIEBitmap, ch, OnProgress, this);
  DoFinishWork();
  return r;
}

// A null target makes the extraction do nothing, but DoFinishWork still runs.
void TDuvarEzProc::GetRGBChannelAll(TIEBitmap* BitmapR, TIEBitmap* BitmapG, TIEBitmap* BitmapB) {
  if (!MakeConsistentBitmap({ie24RGB}, true)) return;
  _GetRGBChannelAll(fIEBitmap, BitmapR, BitmapG, BitmapB, OnProgress, this);
  DoFinishWork();
}

void TDuvarEzProc::GetHSVChannelAll(TIEBitmap* BitmapH, TIEBitmap* BitmapS, TIEBitmap* BitmapV) {
  if (!MakeConsistentBitmap({ie24RGB}, true)) return;
  _GetHSVChannelAll(fIEBitmap, BitmapH, BitmapS, BitmapV, OnProgress, this);
  DoFinishWork();
}

void TDuvarEzProc::ShiftChannel(int32_t offsetX, int32_t offsetY, TIEChannel channel, int32_t fillValue) {
  // Refused before RunFramed, so a wrong channel does not start the framed operation.
  if (channel != iecRed && channel != iecGreen && channel != iecBlue) return;
  // The channel index is worked out inside the callback because it depends on the format of the
  // buffer passed in. The arithmetic relies on red, green and blue being 0, 1 and 2: red becomes
  // byte 2 in ie24RGB and word 0 in ie48RGB.
  RunFramed(*this, {ie24RGB, ie48RGB}, IEOP_ShiftChannel, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // Bytes of ie24RGB run blue, green, red; words of ie48RGB red, green, blue.
    const int32_t ch = b->PixelFormat() == ie48RGB ? static_cast<int32_t>(channel) : 2 - static_cast<int32_t>(channel);
    IEShift(b, offsetX, offsetY, ch, fillValue, OnProgress, this);
  });
}

void TDuvarEzProc::DisposeChannels(const String& newDispo) {
  // IEDisposeChannels repeats this check, but by then the framed operation would already be
  // running.
  if (!IEValidChannelCode(newDispo)) return;
  RunFramed(*this, {ie24RGB, ie48RGB}, IEOP_DisposeChannels, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IEDisposeChannels(b, newDispo, OnProgress, this);
  });
}
