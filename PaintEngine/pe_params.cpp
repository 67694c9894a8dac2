/*
 * Holds the parts of the parameter records that are more than a limited store: the copying between
 * records, the setters that must compare old and new state, and the data parser hooks. Assign
 * writes the fields directly, so it passes by the setters and their notifications. The other
 * methods store their values first and call Changed last, so an OnChanged handler sees the
 * finished state. Bitmaps, views and the tablet are copied as plain pointers, which source and
 * copy then share.
 */
#include "PaintEngine/pe_params.h"

#include "PaintEngine/pe_dataparser.h"
#include "imaging/layers/ieview_intf.h"

// By default a record writes and reads nothing; a class with data to store overrides both.
void tPeCustomParams::SaveToDataParser(TFarrowkit_DataParser&) {}
void tPeCustomParams::LoadFromDataParser(TFarrowkit_DataParser&) {}

void tPePaintParams::SetSessionMode(tPeSessionMode v) {
  if (v == fSessionMode) return;
  fSessionMode = v;
  Changed(ns_Needed);
}

// A null Source fails the cast and is ignored too. OnChanged stays that of this object, and since
// nothing is reported, a caller who needs a new session must ask for it. The limits still hold,
// because the source's private fields went through the same setters.
void tPePaintParams::Assign(TObject* Source) {
  auto* s = dynamic_cast<tPePaintParams*>(Source);
  if (!s) return;
  fMode = s->fMode;
  fSessionMode = s->fSessionMode;
  ShowBrushShape = s->ShowBrushShape;
  ShowBrushWhenNotRunning = s->ShowBrushWhenNotRunning;
  fPrecision = s->fPrecision;
  Step = s->Step;
  fEnableEditAlphaChannel = s->fEnableEditAlphaChannel;
  fTransparence = s->fTransparence;
  fRadius = s->fRadius;
  fFeather = s->fFeather;
  fGradation = s->fGradation;
  fDithering = s->fDithering;
  fBlendMode = s->fBlendMode;
  EnableAutoScroll = s->EnableAutoScroll;
  LargeSteps = s->LargeSteps;
  Selective = s->Selective;
  fSelTolerance = s->fSelTolerance;
  RotateBrush = s->RotateBrush;
  ContinuousPainting = s->ContinuousPainting;
  fBrushBitmap = s->fBrushBitmap;
}

void tPeColorParams::Assign(TObject* Source) {
  if (auto* s = dynamic_cast<tPeColorParams*>(Source)) fColor = s->fColor;
}

void tPeTextureParams::Assign(TObject* Source) {
  if (auto* s = dynamic_cast<tPeTextureParams*>(Source)) fTextureBitmap = s->fTextureBitmap;
}

void tPeHistoryParams::Assign(TObject* Source) {
  if (auto* s = dynamic_cast<tPeHistoryParams*>(Source)) fHistoryBitmap = s->fHistoryBitmap;
}

void tPeObjectStampParams::Assign(TObject* Source) {
  if (auto* s = dynamic_cast<tPeObjectStampParams*>(Source)) fObjectBitmap = s->fObjectBitmap;
}

void tPeCloningParams::SetSrcPoint(TPoint v) {
  // The flag makes the first assignment count as a change even if the point equals the initial
  // value.
  const bool changed = !fIsSrcPointAssigned || !(v == fSrcPoint);
  fSrcPoint = v;
  fIsSrcPointAssigned = true;
  Changed(changed ? ns_Needed : ns_NotNeeded);
}

void tPeCloningParams::SetTgtPoint(TPoint v) {
  const bool changed = !fIsTgtPointAssigned || !(v == fTgtPoint);
  fTgtPoint = v;
  fIsTgtPointAssigned = true;
  Changed(changed ? ns_Needed : ns_NotNeeded);
}

void tPeCloningParams::SetSrcDuvarEz(TDuvarEzView* v) {
  if (!v) return;
  TIEBitmap* bitmap = v->GetIEBitmap();
  // Must be worked out before the fields are overwritten. The bitmap is compared as well, since a
  // view may have got another one since the last call.
  const bool same = v == fSrcDuvarEz && bitmap == fSrcIeBitmap;
  fSrcDuvarEz = v;
  fSrcType = cst_DuvarEz;
  fSrcIeBitmap = bitmap;
  fSrcImageLayer = nullptr;
  // The view interface does not carry layer positions yet; the layer's origin is taken as (0, 0).
  fSrcLayerPos_X = 0;
  fSrcLayerPos_Y = 0;
  Changed(same ? ns_AskUser : ns_Needed);
}

void tPeCloningParams::SetSrcIeBitmap(TIEBitmap* v) {
  // A null bitmap is stored like any other. The view and layer are cleared so that only one source
  // remains set.
  fSrcIeBitmap = v;
  fSrcDuvarEz = nullptr;
  fSrcImageLayer = nullptr;
  fSrcType = cst_IEBitmap;
  fSrcLayerPos_X = 0;
  fSrcLayerPos_Y = 0;
  Changed(ns_AskUser);
}

void tPeCloningParams::Assign(TObject* Source) {
  auto* s = dynamic_cast<tPeCloningParams*>(Source);
  if (!s) return;
  fSrcPoint = s->fSrcPoint;
  fTgtPoint = s->fTgtPoint;
  fIsSrcPointAssigned = s->fIsSrcPointAssigned;
  fIsTgtPointAssigned = s->fIsTgtPointAssigned;
  fSrcType = s->fSrcType;
  fSrcDuvarEz = s->fSrcDuvarEz;
  fSrcImageLayer = s->fSrcImageLayer;
  fSrcIeBitmap = s->fSrcIeBitmap;
  fSrcLayerPos_X = s->fSrcLayerPos_X;
  fSrcLayerPos_Y = s->fSrcLayerPos_Y;
}

// CurrentStep is left out: it is stroke progress, not a setting.
void TPeDeformationParams::Assign(TObject* Source) {
  auto* s = dynamic_cast<TPeDeformationParams*>(Source);
  if (!s) return;
  fKind = s->fKind;
  fStep = s->fStep;
  fStepTime = s->fStepTime;
  fAmount = s->fAmount;
}

void TPeRetouchParams::SetRetouchCustom(TPERetouchCustomFunction v) {
  // Only Code is compared. If anything else in v differs, it is stored but reported as
  // ns_NotNeeded.
  const bool changed = v.Code != fRetouchCustom.Code;
  fRetouchCustom = v;
  Changed(changed ? ns_Needed : ns_NotNeeded);
}

void TPeRetouchParams::Assign(TObject* Source) {
  auto* s = dynamic_cast<TPeRetouchParams*>(Source);
  if (!s) return;
  fKind = s->fKind;
  fAmount = s->fAmount;
  fRetouchCustom = s->fRetouchCustom;
}

// The tablet pointer is shared with the source, not duplicated.
void tPeTabletParams::Assign(TObject* Source) {
  auto* s = dynamic_cast<tPeTabletParams*>(Source);
  if (!s) return;
  fTablet = s->fTablet;
  fPressureVar = s->fPressureVar;
  fPressureUnlinearStrength = s->fPressureUnlinearStrength;
  fPressureSensitive = s->fPressureSensitive;
  fPressureMode = s->fPressureMode;
  fPressureDynamics = s->fPressureDynamics;
}

void tPeTabletParams::SaveToDataParser(TFarrowkit_DataParser& dp) {
  dp.AddOpenTag(u"TAG_PARAMS_TABLET");
  dp.AddCloseTag(u"TAG_PARAMS_TABLET");
}

void tPeTabletParams::LoadFromDataParser(TFarrowkit_DataParser&) {}
