// What a user feels while moving a slider: one preview of the correction window's fourteen-filter chain
// on a 6000 x 4000 picture in a 1280 x 800 view, by full update with the fast preview, at zoom 100 %
// (full-size copy), 40 % (half-size copy) and 20 % (quarter-size copy). The view has no window, so the
// time is the processing and the write-back, not the screen.
#include <benchmark/benchmark.h>

#include <memory>

#include "ImageProcessing_Addon/filtercatalogue.h"
#include "ImageProcessing_Addon/ieprocex.h"
#include "benchfixture.h"
#include "imaging/layers/ieview_intf.h"

namespace {

template <typename TFilter>
TIEProc_EX_Filter* Add(TIEProc_EX_Filter_Collection& c, bool active = true) {
  c.AddFilter();
  auto f = std::make_unique<TFilter>();
  TIEProc_EX_Filter* p = f.get();
  p->SetActive(active);
  c.SetFilter(c.Count() - 1, std::move(f));
  return p;
}

void BM_PreviewSliderMove(benchmark::State& state) {
  TDuvarEzView view;
  view.SetOffScreenPaint(true);
  view.SetBounds(0, 0, 1280, 800);
  if (!IEBenchPrepare(*view.IEBitmap(), state, 6000, 4000)) return;
  view.Update();
  view.SetZoom(double(state.range(0)));

  // The chain in the window's order, with its activity at creation.
  TIEProc_EX_Filter_Collection chain;
  Add<TIEProc_EX_Filter_IE_AutoDuvarEzhance1>(chain, false);
  Add<TIEProc_EX_Filter_IE_AutoDuvarEzhance2>(chain, false);
  Add<TIEProc_EX_Filter_IE_AutoDuvarEzhance3>(chain, false);
  TIEProc_EX_Filter* smartFlash = Add<TIEProc_EX_Filter_SmartFlash>(chain);
  Add<TIEProc_EX_Filter_ReduceHighlights>(chain);
  TIEProc_EX_Filter* gamma = Add<TIEProc_EX_Filter_IE_GammaCorrect>(chain);
  gamma->SetParamValue(u"DORED", true);
  gamma->SetParamValue(u"DOGREEN", true);
  gamma->SetParamValue(u"DOBLUE", true);
  Add<TIEProc_EX_Filter_IE_AdjustTemperature>(chain);
  Add<TIEProc_EX_Filter_IE_AdjustTint>(chain);
  Add<TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation>(chain);
  Add<TIEProc_EX_Filter_IE_IntensityRGBAll>(chain);
  Add<TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite>(chain, false);
  Add<TIEProc_EX_Filter_IE_AutoSharp>(chain);
  Add<TIEProc_EX_Filter_AutoColor>(chain, false);
  Add<TIEProc_EX_Filter_FillBackLight>(chain);

  TIEProc_EX proc;
  proc.SetUseFastPreview(true);
  proc.SetPreviewMode(pm_FullUpdate);
  proc.Preview_Register(&view, &chain);
  smartFlash->SetParamValue(u"Radius", int32_t(15));
  int32_t amount = 0;
  for (auto _ : state) {
    // The slider moves: the filter's value changes and the preview follows.
    amount = amount == 120 ? 121 : 120;
    smartFlash->SetParamValue(u"Amount", amount);
    chain.Update();
  }
  proc.Preview_Unregister();
}

}  // namespace

BENCHMARK(BM_PreviewSliderMove)->Arg(100)->Arg(40)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
