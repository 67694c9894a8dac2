// Seeds of the curves-preset and levels-file targets: records the correction program writes.
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "apps/tonevale/core/curvesdata.h"
#include "apps/tonevale/core/gmlevels.h"
#include "platform/core/Streams.h"

namespace {
// Drives the correction program's own code to produce seeds for two formats: curve strings are set
// into a state and turned into preset records under acv, while a levels tool over a 4 x 4 bitmap
// is adjusted and streamed into glv. Both directories are made before saving, because fopen
// creates none and a failed open just drops the seed.
void SaveSeed(const std::string& Dir, const std::string& Name, const uint8_t* d, size_t n) {
  FILE* f = std::fopen((Dir + "/" + Name).c_str(), "wb");
  if (!f) return;
  std::fwrite(d, 1, n, f);
  std::fclose(f);
}
}  // namespace

void WriteToneSeeds(const std::string& Root) {
  const std::string Acv = Root + "/acv", Glv = Root + "/glv";
  mkdir(Acv.c_str(), 0755);
  mkdir(Glv.c_str(), 0755);
  const char* Curves[] = {"0,0,255,255", "0,0,128,160,255,255", "0,16,64,48,192,208,255,240",
                          "0,0,255,255|0,0,128,140,255,255|0,0,255,255|0,0,128,116,255,255"};
  int n = 0;
  for (const char* c : Curves) {
    TCurvesState S;
    SetCurve(c, S);
    const std::vector<uint8_t> r = CurvesPresetRecord(S);
    SaveSeed(Acv, "seed" + std::to_string(n++), r.data(), r.size());
  }
  TBitmap32 Source(4, 4);
  // The value both decides whether LUTSetup runs and names the file: seed0 is saved without that
  // call, seed3 after LUTSetup(3).
  for (int Tables : {0, 3}) {
    TgmLevelsTool T(Source);
    if (Tables) T.LUTSetup(Tables);
    T.Levels().SetGamma(1, 2.5);
    T.Levels().SetLowInput(2, 20);
    T.Levels().SetHighOutput(3, 200);
    T.SetChannel(2);
    T.LevelsCalculateTransfers();
    TMemoryStream m;
    T.SaveToStream(&m);
    SaveSeed(Glv, "seed" + std::to_string(Tables), m.Memory(), size_t(m.Size()));
  }
}
