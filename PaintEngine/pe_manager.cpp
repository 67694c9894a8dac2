/*
 * Drives one owned engine and keeps no state of its own: the session's New flag and named flags
 * live in the engine, so a reset made here is read by the next manual-mode stroke start.
 */
#include "PaintEngine/pe_manager.h"

#include <algorithm>

TDuvarEzPaintEngineManager::TDuvarEzPaintEngineManager(TComponent* AOwner, bool DesignMode)
    : TComponent(AOwner), fEngine(std::make_unique<TDuvarEzPaintEngine>(!DesignMode)) {}

TDuvarEzPaintEngineManager::~TDuvarEzPaintEngineManager() { fEngine.reset(); }

void TDuvarEzPaintEngineManager::Init(TDuvarEzView* theDuvarEz, tpemode theMode) {
  // If the engine's Init raises, the mode set here stays changed.
  fEngine->Params_Paint()->SetMode(theMode);
  fEngine->Init(theDuvarEz, theMode);
}

void TDuvarEzPaintEngineManager::StartPainting() {
  TPESession* s = fEngine->Session();
  // In manual mode strokes continue one session until New is set; other modes force a new one.
  if (fEngine->Params_Paint()->SessionMode() == sm_KeepSessionMemory_UntilManualReset)
    fEngine->StartPainting(s->New());
  else
    fEngine->StartPainting(true);
}

void TDuvarEzPaintEngineManager::Session_Reset() {
  if (!Busy()) fEngine->Session()->SetNew(true);
}

int32_t TDuvarEzPaintEngineManager::Session_FindFlag(const std::string& theFlagName) {
  const auto& f = fEngine->Session()->Flags;
  const auto it = std::find(f.begin(), f.end(), theFlagName);
  return it == f.end() ? -1 : int32_t(it - f.begin());
}

void TDuvarEzPaintEngineManager::Session_AddFlag(const std::string& theFlagName) {
  TPESession* s = fEngine->Session();
  if (Session_FindFlag(theFlagName) < 0) s->Flags.push_back(theFlagName);
  // Set for duplicates too: adding a, b, a leaves Flags as a, b and LastFlag as a.
  s->LastFlag = theFlagName;
}

void TDuvarEzPaintEngineManager::Session_RemoveFlag(const std::string& theFlagName) {
  TPESession* s = fEngine->Session();
  const int32_t i = Session_FindFlag(theFlagName);
  if (i < 0) return;
  s->Flags.erase(s->Flags.begin() + i);
  // Cleared even when the removed flag was not the last one added.
  s->LastFlag.clear();
}
