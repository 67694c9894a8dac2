/*
 * Gives the paint engine its settings, one record per tool or concern, on a common base that
 * stores a value and then calls OnChanged. The kind of request follows from how the buffered paint
 * routines work: they fix a pixel's target once per session, so a change of mode, colour, blend
 * mode or Transparence reports ns_Needed, while radius, feather and other brush settings report
 * ns_NotNeeded. Limits are applied in the setters, so code that reads through the getters can rely
 * on the ranges.
 */
#pragma once
// The paint engine's persistent parameter records. Setters limit their values and report every change
// through OnChanged with the session request it implies; fields without a setter are plain members.
// Assign copies from an object of the same class and ignores any other; it never notifies.
#include <algorithm>
#include <cstdint>
#include <functional>

#include "PaintEngine/pe_types.h"
#include "platform/core/Colors.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

class TIEBitmap;
class TIELayer;
class TDuvarEzView;
class TDravelWinTab;
class TFarrowkit_DataParser;

using tPeParamsChangedEvent = std::function<void(TObject* Sender, tpeNewSessionRequest bNewSession)>;

// Abstract base of the records. Derived setters pass through SetNeeded or SetNotNeeded, or call
// Changed themselves.
class tPeCustomParams : public TObject {
 public:
  // May be empty. It runs inside the setter, after the value is stored, so a handler that calls a
  // setter again re-enters it.
  tPeParamsChangedEvent OnChanged;
  virtual void Assign(TObject* Source) = 0;
  virtual void SaveToDataParser(TFarrowkit_DataParser& dp);
  virtual void LoadFromDataParser(TFarrowkit_DataParser& dp);

 protected:
  void Changed(tpeNewSessionRequest Request) {
    if (OnChanged) OnChanged(this, Request);
  }
  // ns_Needed when the value changed, else ns_NotNeeded.
  template <typename T>
  void SetNeeded(T& Field, T Value) {
    // Compared before the store, or the old value would be lost. An equal value still calls
    // OnChanged, with ns_NotNeeded.
    const bool changed = !(Field == Value);
    Field = Value;
    Changed(changed ? ns_Needed : ns_NotNeeded);
  }
  // For values that never call for a new session by themselves, so old and new are not compared.
  template <typename T>
  void SetNotNeeded(T& Field, T Value) {
    Field = Value;
    Changed(ns_NotNeeded);
  }
};

// General brush and blending settings, shared by all paint modes.
class tPePaintParams : public tPeCustomParams {
 public:
  void Assign(TObject* Source) override;

  tpemode Mode() const { return fMode; }
  void SetMode(tpemode v) { SetNeeded(fMode, v); }
  tPeSessionMode SessionMode() const { return fSessionMode; }
  // An equal value sends nothing.
  void SetSessionMode(tPeSessionMode v);
  uint32_t Precision() const { return fPrecision; }
  void SetPrecision(uint32_t v) { SetNotNeeded(fPrecision, std::min<uint32_t>(v, 100)); }
  bool EnableEditAlphaChannel() const { return fEnableEditAlphaChannel; }
  void SetEnableEditAlphaChannel(bool v) { SetNeeded(fEnableEditAlphaChannel, v); }
  uint8_t Transparence() const { return fTransparence; }
  // 0 gives the full effect and 255 none. The buffered routines work this value into their
  // targets, so a change needs a new session.
  void SetTransparence(uint8_t v) { SetNeeded(fTransparence, v); }
  uint32_t Radius() const { return fRadius; }
  // Unsigned, so only the upper end needs a limit. A caller passing -1 gets 400, because the value
  // wraps to 4294967295 first.
  void SetRadius(uint32_t v) { SetNotNeeded(fRadius, std::min<uint32_t>(v, 400)); }
  uint32_t Feather() const { return fFeather; }
  void SetFeather(uint32_t v) { SetNotNeeded(fFeather, std::min<uint32_t>(v, 100)); }
  uint32_t Gradation() const { return fGradation; }
  void SetGradation(uint32_t v) { SetNotNeeded(fGradation, std::min<uint32_t>(v, 100)); }
  uint32_t Dithering() const { return fDithering; }
  void SetDithering(uint32_t v) { SetNotNeeded(fDithering, std::min<uint32_t>(v, 100)); }
  Tbeblendmode BlendMode() const { return fBlendMode; }
  // Takes a new session because the mode is already blended into the buffered colour targets.
  void SetBlendMode(Tbeblendmode v) { SetNeeded(fBlendMode, v); }
  int32_t SelTolerance() const { return fSelTolerance; }
  // Limited to 0..255; notifies nobody.
  void SetSelTolerance(int32_t v) { fSelTolerance = std::clamp(v, 0, 255); }
  TIEBitmap* BrushBitmap() const { return fBrushBitmap; }
  // The caller keeps the bitmap alive for as long as it is set here.
  void SetBrushBitmap(TIEBitmap* v) { SetNotNeeded(fBrushBitmap, v); }

  // Plain fields.
  bool ShowBrushShape = true;
  bool ShowBrushWhenNotRunning = false;
  uint32_t Step = 10;  // distance between dabs in bitmap pixels; below 1 counts as 1
  bool EnableAutoScroll = false;
  bool LargeSteps = false;
  // Takes effect only while the context also has a selectivity buffer.
  bool Selective = false;
  bool RotateBrush = false;
  bool ContinuousPainting = false;

 private:
  tpemode fMode = pemColor;
  tPeSessionMode fSessionMode = sm_KeepSessionMemory_UntilNext;
  uint32_t fPrecision = 50;
  bool fEnableEditAlphaChannel = true;
  uint8_t fTransparence = 0;
  uint32_t fRadius = 10;
  uint32_t fFeather = 20;
  uint32_t fGradation = 50;
  uint32_t fDithering = 100;
  Tbeblendmode fBlendMode = blmnormal;
  int32_t fSelTolerance = 20;
  TIEBitmap* fBrushBitmap = nullptr;  // not owned
};

class tPeColorParams : public tPeCustomParams {
 public:
  void Assign(TObject* Source) override;
  TColor Color() const { return fColor; }
  // The buffered targets contain the colour, so a different one needs a new session.
  void SetColor(TColor v) { SetNeeded(fColor, v); }

 private:
  // Same colour that the paint routines fall back to when the context has no colour record.
  TColor fColor = clBlack;
};

// The three bitmap references; none is owned.
class tPeTextureParams : public tPeCustomParams {
 public:
  void Assign(TObject* Source) override;
  TIEBitmap* TextureBitmap() const { return fTextureBitmap; }
  // Reports ns_NotNeeded even for a different bitmap, so this call alone does not ask for a new
  // session.
  void SetTextureBitmap(TIEBitmap* v) { SetNotNeeded(fTextureBitmap, v); }

 private:
  TIEBitmap* fTextureBitmap = nullptr;
};

class tPeHistoryParams : public tPeCustomParams {
 public:
  void Assign(TObject* Source) override;
  TIEBitmap* HistoryBitmap() const { return fHistoryBitmap; }
  // As with the texture, a different bitmap does not ask for a new session.
  void SetHistoryBitmap(TIEBitmap* v) { SetNotNeeded(fHistoryBitmap, v); }

 private:
  TIEBitmap* fHistoryBitmap = nullptr;
};

class tPeObjectStampParams : public tPeCustomParams {
 public:
  void Assign(TObject* Source) override;
  TIEBitmap* ObjectBitmap() const { return fObjectBitmap; }
  void SetObjectBitmap(TIEBitmap* v) { SetNotNeeded(fObjectBitmap, v); }

 private:
  TIEBitmap* fObjectBitmap = nullptr;
};

// Where clone mode reads from: two points whose difference is the offset from layer to source, and
// a source given either as a view or as a bitmap. Setting one kind of source replaces the other.
class tPeCloningParams : public tPeCustomParams {
 public:
  void Assign(TObject* Source) override;

  // ns_Needed when the point changed or was not assigned yet.
  TPoint SrcPoint() const { return fSrcPoint; }
  void SetSrcPoint(TPoint v);
  TPoint TgtPoint() const { return fTgtPoint; }
  void SetTgtPoint(TPoint v);
  // Tells a point that was never set from one set to the initial value.
  bool IsSrcPointAssigned() const { return fIsSrcPointAssigned; }
  bool IsTgtPointAssigned() const { return fIsTgtPointAssigned; }
  // Takes the view's current bitmap as source; a null view is ignored. ns_AskUser when the view and its
  // current bitmap are the ones already set, else ns_Needed.
  TDuvarEzView* SrcDuvarEz() const { return fSrcDuvarEz; }
  void SetSrcDuvarEz(TDuvarEzView* v);
  TIELayer* SrcImageLayer() const { return fSrcImageLayer; }
  tpeCloneSrcType SrcType() const { return fSrcType; }
  // Always ns_AskUser: the host decides whether a new source begins a new session.
  TIEBitmap* SrcIeBitmap() const { return fSrcIeBitmap; }
  void SetSrcIeBitmap(TIEBitmap* v);
  int32_t SrcLayerPos_X() const { return fSrcLayerPos_X; }
  int32_t SrcLayerPos_Y() const { return fSrcLayerPos_Y; }

  bool ShowBrush = false;

 private:
  // Only the difference of the two points matters for painting; moving both by the same amount
  // keeps each pixel's source.
  TPoint fSrcPoint;
  TPoint fTgtPoint;
  bool fIsSrcPointAssigned = false;
  bool fIsTgtPointAssigned = false;
  // The source pointers are not owned, and nothing here notices when a view or bitmap is
  // destroyed. The host must set another source before that.
  TDuvarEzView* fSrcDuvarEz = nullptr;
  TIELayer* fSrcImageLayer = nullptr;
  tpeCloneSrcType fSrcType = cst_IEBitmap;
  TIEBitmap* fSrcIeBitmap = nullptr;
  int32_t fSrcLayerPos_X = 0;
  int32_t fSrcLayerPos_Y = 0;
};

// Settings of the deformation mode. Kind and amount ask for a new session when they change; step
// and step time do not.
class TPeDeformationParams : public tPeCustomParams {
 public:
  void Assign(TObject* Source) override;
  TpeDeformationKind Kind() const { return fKind; }
  void SetKind(TpeDeformationKind v) { SetNeeded(fKind, v); }
  uint8_t Step() const { return fStep; }
  void SetStep(uint8_t v) { SetNotNeeded(fStep, v); }
  uint32_t StepTime() const { return fStepTime; }
  void SetStepTime(uint32_t v) { SetNotNeeded(fStepTime, v); }
  int32_t Amount() const { return fAmount; }
  // Stored without limits, so negative values are accepted.
  void SetAmount(int32_t v) { SetNeeded(fAmount, v); }

  uint8_t CurrentStep = 0;  // reset to 0 at every stroke start

 private:
  TpeDeformationKind fKind = dk_WhirlCW;
  uint8_t fStep = 10;
  uint32_t fStepTime = 100;
  int32_t fAmount = 0;
};

// Settings of the retouch mode. The amount goes to the built-in pixel functions; a custom function
// receives only the pixel.
class TPeRetouchParams : public tPeCustomParams {
 public:
  void Assign(TObject* Source) override;
  TpeRetouchKind Kind() const { return fKind; }
  void SetKind(TpeRetouchKind v) { SetNeeded(fKind, v); }
  int32_t Amount() const { return fAmount; }
  // A retouched pixel is computed once per session in buffered painting, so a new amount reaches
  // it only after a restart.
  void SetAmount(int32_t v) { SetNeeded(fAmount, v); }
  const TPERetouchCustomFunction& RetouchCustom() const { return fRetouchCustom; }
  // ns_Needed when the function's code differs from the old one.
  void SetRetouchCustom(TPERetouchCustomFunction v);

 private:
  // This kind needs a function: until one is assigned, retouching leaves the layer unchanged.
  TpeRetouchKind fKind = rk_Custom;
  int32_t fAmount = 0;
  TPERetouchCustomFunction fRetouchCustom;
};

// How pen pressure acts on the brush. No setter here asks for a new session, so pressure settings
// can change in mid-session.
class tPeTabletParams : public tPeCustomParams {
 public:
  void Assign(TObject* Source) override;
  // An empty "TAG_PARAMS_TABLET" block; nothing is read back.
  void SaveToDataParser(TFarrowkit_DataParser& dp) override;
  void LoadFromDataParser(TFarrowkit_DataParser& dp) override;

  TDravelWinTab* Tablet() const { return fTablet; }
  void SetTablet(TDravelWinTab* v) { SetNotNeeded(fTablet, v); }
  int32_t PressureVar() const { return fPressureVar; }
  // Limited at both ends, as the type is signed: 50 becomes 100 and 2000 becomes 1000.
  void SetPressureVar(int32_t v) { SetNotNeeded(fPressureVar, std::clamp(v, 100, 1000)); }
  uint32_t PressureUnlinearStrength() const { return fPressureUnlinearStrength; }
  void SetPressureUnlinearStrength(uint32_t v) { SetNotNeeded(fPressureUnlinearStrength, std::min<uint32_t>(v, 100)); }
  bool PressureSensitive() const { return fPressureSensitive; }
  void SetPressureSensitive(bool v) { SetNotNeeded(fPressureSensitive, v); }
  TPETabletPressureMode PressureMode() const { return fPressureMode; }
  void SetPressureMode(TPETabletPressureMode v) { SetNotNeeded(fPressureMode, v); }
  TPETabletPressureDynamics PressureDynamics() const { return fPressureDynamics; }
  void SetPressureDynamics(TPETabletPressureDynamics v) { SetNotNeeded(fPressureDynamics, v); }

 private:
  TDravelWinTab* fTablet = nullptr;  // not owned
  int32_t fPressureVar = 800;
  uint32_t fPressureUnlinearStrength = 20;
  bool fPressureSensitive = true;
  TPETabletPressureMode fPressureMode = pmLinear;
  // Pressure acts on both opacity and radius until the host chooses otherwise.
  TPETabletPressureDynamics fPressureDynamics{pdBrushOpacity, pdBrushRadius};
};
