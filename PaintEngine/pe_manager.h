#pragma once
// The paint component a main window holds: it owns one paint engine (and so its worker thread), passes
// brush parameters to it, binds it to a view and a mode, and brackets strokes. Whole parameter objects
// and the update settings are taken only while no stroke runs.
#include <memory>

#include "PaintEngine/pe_engine.h"
#include "platform/core/Component.h"

class TDuvarEzPaintEngineManager : public TComponent {
 public:
  // The engine runs in run-time mode unless DesignMode is set (its worker then ends at once).
  explicit TDuvarEzPaintEngineManager(TComponent* AOwner = nullptr, bool DesignMode = false);
  // Ends a running stroke and joins the worker; nothing paints after this.
  ~TDuvarEzPaintEngineManager() override;

  TDuvarEzPaintEngine* Engine() { return fEngine.get(); }

  tPeTabletParams* Params_Tablet() { return fEngine->Params_Tablet(); }
  tPePaintParams* Params_Paint() { return fEngine->Params_Paint(); }
  tPeColorParams* Params_Color() { return fEngine->Params_Color(); }
  tPeTextureParams* Params_Texture() { return fEngine->Params_Texture(); }
  tPeHistoryParams* Params_History() { return fEngine->Params_History(); }
  tPeCloningParams* Params_Cloning() { return fEngine->Params_Cloning(); }
  TPeDeformationParams* Params_Warp() { return fEngine->Params_Warp(); }
  TPeRetouchParams* Params_Retouch() { return fEngine->Params_Retouch(); }
  // Copied into the engine's objects, only while not running.
  void SetParams_Tablet(tPeTabletParams* v) { AssignIdle(fEngine->Params_Tablet(), v); }
  void SetParams_Paint(tPePaintParams* v) { AssignIdle(fEngine->Params_Paint(), v); }
  void SetParams_Color(tPeColorParams* v) { AssignIdle(fEngine->Params_Color(), v); }
  void SetParams_Texture(tPeTextureParams* v) { AssignIdle(fEngine->Params_Texture(), v); }
  void SetParams_History(tPeHistoryParams* v) { AssignIdle(fEngine->Params_History(), v); }
  void SetParams_Cloning(tPeCloningParams* v) { AssignIdle(fEngine->Params_Cloning(), v); }
  void SetParams_Warp(TPeDeformationParams* v) { AssignIdle(fEngine->Params_Warp(), v); }
  void SetParams_Retouch(TPeRetouchParams* v) { AssignIdle(fEngine->Params_Retouch(), v); }
  TPEUpdateMode UpdateMode() const { return fEngine->UpdateMode(); }
  void SetUpdateMode(TPEUpdateMode v) {
    if (!Busy()) fEngine->SetUpdateMode(v);
  }
  TPEUpdatePriority UpdatePriority() const { return fEngine->UpdatePriority(); }
  void SetUpdatePriority(TPEUpdatePriority v) {
    if (!Busy()) fEngine->SetUpdatePriority(v);
  }
  TRect EditedRect() const { return fEngine->EditedRect(); }

  // Events live in the engine and are stored there at once.
  void SetOnStartedPainting(TNotifyEvent v) { fEngine->OnStartedPainting = std::move(v); }
  void SetOnPainting(tpeNotifyEvent v) { fEngine->OnPainting = std::move(v); }
  void SetOnFinishedPainting(TNotifyEvent v) { fEngine->OnFinishedPainting = std::move(v); }
  void SetOnSessionEvent(tPeParamsSessionEvent v) { fEngine->OnSessionEvent = std::move(v); }
  void SetOnGetRadiusValue(tPeGetRadiusEvent v) { fEngine->OnGetRadiusValue = std::move(v); }
  void SetOnDebugging(TNotifyEvent v) { fEngine->OnDebugging = std::move(v); }

  // Sets Params_Paint.Mode through its setter, then binds the engine (may raise "Pixel Format not
  // supported").
  void Init(TDuvarEzView* theDuvarEz, tpemode theMode);
  void StartPainting(bool ForceNewSession) { fEngine->StartPainting(ForceNewSession); }
  // By the session mode: a new session for every stroke, or the session's New flag for the manual mode.
  void StartPainting();
  void StopPainting() { fEngine->StopPainting(); }
  // Ends a running stroke and waits for the worker to finish it: call before replacing the layer's buffer.
  void StopPaintingAndWait() { fEngine->StopPaintingAndWait(); }
  bool IsRunning() const { return fEngine->IsRunning(); }
  // The idle outline stops showing.
  void CleanUp() { fEngine->CleanUp(); }

  void Session_Reset();
  void Session_AddFlag(const std::string& theFlagName);
  void Session_RemoveFlag(const std::string& theFlagName);
  TPESession* Session() { return fEngine->Session(); }

 private:
  int32_t Session_FindFlag(const std::string& theFlagName);
  bool Busy() const { return fEngine->IsRunning() || fEngine->IsRunningNow(); }
  void AssignIdle(tPeCustomParams* Target, tPeCustomParams* Source) {
    if (!Busy() && Source) Target->Assign(Source);
  }

  std::unique_ptr<TDuvarEzPaintEngine> fEngine;
};
