#pragma once
// Runs an operation with a given ImageProcMaxThreads, small pictures already splitting into bands.
#include "imaging/util/iesettings.h"

template <typename F>
void WithThreads(int n, F&& f) {
  auto& s = IEGlobalSettings();
  const int32_t saved = s.ImageProcMaxThreads();
  const int64_t savedMin = s.ImageProcThreadsMinSize;
  s.SetImageProcMaxThreads(n);
  s.ImageProcThreadsMinSize = 1;
  try {
    f();
  } catch (...) {
    s.SetImageProcMaxThreads(saved);
    s.ImageProcThreadsMinSize = savedMin;
    throw;
  }
  s.SetImageProcMaxThreads(saved);
  s.ImageProcThreadsMinSize = savedMin;
}
