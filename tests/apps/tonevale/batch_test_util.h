// What the folder batch writes for one JPEG: AutoColor, then Auto Levels, run directly on the file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "apps/tonevale/core/autocorrect.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/analysis/iehist.h"

// Corrects the picture in memory and saves it last, so a failed load or level search leaves Out
// unwritten; the ASSERTs return from this helper alone, so a caller must check for a fatal failure
// before using Out.
inline void WriteBatchCorrected(const std::string& In, const std::string& Out) {
  TIEBitmap picture;
  TDuvarEzIO io(&picture);
  ASSERT_TRUE(io.LoadFromFileJpeg(In));
  auto p = TDuvarEzProc::CreateFromBitmap(&picture);
  const TRGB avg = p->CalcAverageRGB(0);
  int32_t r = 0, g = 0, b = 0;
  GlowAutoColorOffsets(avg.r, avg.g, avg.b, 25, r, g, b);
  p->IntensityRGBAll(r, g, b);
  // Counted after the colour shift, so the levels below fit the shifted pixels.
  const TIEHistogram h = p->GetHistogram(TIEHistogramContent{iehcGray});
  uint32_t gray[256];
  for (int i = 0; i < 256; ++i) gray[i] = h[size_t(i)].Gray;
  int32_t lo = 0, hi = 0;
  ASSERT_TRUE(GlowCountSparseLevels(gray, 50, 0, 40, 215, 255, lo, hi));
  // The upper end is passed as its distance from 255: hi = 230 gives 25, hi = 255 gives 0.
  p->HistEqualize(CreateRGB(uint8_t(lo), uint8_t(lo), uint8_t(lo)),
                  CreateRGB(uint8_t(255 - hi), uint8_t(255 - hi), uint8_t(255 - hi)));
  ASSERT_TRUE(io.SaveToFileJpeg(Out));
}
