// The filter base class and the chain of filters.
#include <algorithm>

#include "ImageProcessing_Addon/filtertypes.h"

// FullApplyOf in bewrapped.cpp spells this name out as a literal, so renaming the flag means
// changing both places.
const String IEFlag_FullApply = u"Flags_ID1_FullApply";
const String IEFlag_PreviewID = u"Flags_ID2_PreviewID";
const String IEFlag_PreviewScale = u"Flags_ID3_PreviewScale";

// ==== filter ===========================================================================================

TIEProc_EX_Filter::TIEProc_EX_Filter() : fParams(std::make_unique<TIEProc_EX_Filter_Params>()) {
  // Every filter starts as a full apply with the null preview identifier, for which TBE::ToneMask
  // caches no mask, and with a preview scale of 1.
  fParams->AddFlagParam(IEFlag_FullApply, pt_boolean)->SetValue(true, pt_boolean);
  fParams->AddFlagParam(IEFlag_PreviewID, pt_string)->SetValue(IENullGUIDText(), pt_string);
  fParams->AddFlagParam(IEFlag_PreviewScale, pt_double)->SetValue(TIEFilterValue::Currency(1.0), pt_double);
}

TIEProc_EX_Filter::~TIEProc_EX_Filter() = default;

// Gives a fresh base-class filter holding just the flags; the chain's Assign then fills in the
// parameters, name and ID.
std::unique_ptr<TIEProc_EX_Filter> TIEProc_EX_Filter::NewInstance() const {
  return std::make_unique<TIEProc_EX_Filter>();
}

namespace {

// The radius parameter read as an integer; a filter without it counts as radius 0.
int32_t RadiusOf(const TIEProc_EX_Filter_Params* params, const String& name) {
  const TIEProc_EX_Filter_Param* p = params->Param_Byname(name);
  return p ? p->GetValue_int() : 0;
}

}  // namespace

// Answers by filter ID whether the work may be split among threads and how far the parts must
// overlap. The defaults are disabled, 0 and false, and a case that merely breaks keeps them.
void TIEProc_EX_Filter::GetMultiThreadInfo(const TRect& EditedRect, TIEProc_EX_Filter_MultiThreadEnabled& MtEnabled,
                                           uint32_t& theOverlap, bool& bAutoOverlap) const {
  // Widened to 64 bits before subtracting, so extreme coordinates cannot overflow. The max below
  // turns an inverted rectangle into 0.
  const int64_t w = int64_t(EditedRect.Right) - EditedRect.Left + 1;
  const int64_t h = int64_t(EditedRect.Bottom) - EditedRect.Top + 1;
  const int64_t wh = std::max<int64_t>(w + h, 0);
  auto toOverlap = [](int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, UINT32_MAX)); };
  MtEnabled = mtDisabled;
  theOverlap = 0;
  bAutoOverlap = false;
  switch (fID) {
    case 1:
    case 2:
    case 3:
    case 4: {
      // The radius gets a tenth on top, and the overlap is at least a hundredth of width plus
      // height, and at least 5. For 3000 by 2000 pixels and radius 40, the larger of 44 and 50 is
      // taken, so 50.
      int64_t r = Round(double(RadiusOf(fParams.get(), u"Radius")) * 1.1);
      MtEnabled = mtEnabledExceptPreview;
      theOverlap = toOverlap(std::max<int64_t>(std::max(r, wh / 100), 5));
      bAutoOverlap = true;
      break;
    }
    case 5: MtEnabled = mtAlwaysEnabled; break;
    case 6: theOverlap = toOverlap(std::max<int64_t>(wh / 50, 10)); break;
    case 1000001:
    case 1000002: {
      int64_t r = RadiusOf(fParams.get(), u"RADIUS");
      MtEnabled = mtAlwaysEnabled;
      theOverlap = toOverlap(std::max<int64_t>(std::max(r, wh / 100), 5));
      bAutoOverlap = true;
      break;
    }
    case 1000012:
      MtEnabled = mtAlwaysEnabled;
      theOverlap = 5;
      bAutoOverlap = true;
      break;
    case 1000025:
      MtEnabled = mtAlwaysEnabled;
      theOverlap = toOverlap(std::max<int64_t>(wh / 50, 10));
      bAutoOverlap = true;
      break;
    case 1000020:
    case 1000022:
    case 1000023:
    case 1000024: break;
    default:
      // 1000012 and 1000020 are left out of the ranges because they have cases of their own above.
      // The IDs matched here run threaded with no overlap.
      if ((fID >= 1000003 && fID <= 1000011) || (fID >= 1000013 && fID <= 1000019) || fID == 1000021)
        MtEnabled = mtAlwaysEnabled;
      break;
  }
}

void TIEProc_EX_Filter::ClearParams() { fParams->ClearParams(false, true); }

void TIEProc_EX_Filter::ClearFlags() { fParams->ClearParams(true, false); }

void TIEProc_EX_Filter::SetParamValue(const String& theParamName, const TIEFilterValue& theValue) {
  // An unknown name is ignored without an error. The value is stored under the type the parameter
  // already has, not one chosen by the caller.
  if (TIEProc_EX_Filter_Param* p = fParams->Param_Byname(theParamName)) p->SetValue(theValue, p->ValueType());
}

void TIEProc_EX_Filter::AssignParams(const TIEProc_EX_Filter_Params* srcparams) { fParams->Assign(srcparams); }

// A null source fails the cast and raises too. The user caption and the update lock are not
// copied; the chain's Assign carries the caption over itself.
void TIEProc_EX_Filter::Assign(const TObject* Source) {
  auto* src = dynamic_cast<const TIEProc_EX_Filter*>(Source);
  if (!src) throw EIEException("Cannot assign to a TIEProc_EX_Filter");
  if (src == this) return;
  AssignParams(src->fParams.get());
  fName = src->fName;
  fID = src->fID;
  fChannels_Flags = src->fChannels_Flags;
  fActive = src->fActive;
  OnFilterProgress = src->OnFilterProgress;
  OnFilterUpdate = src->OnFilterUpdate;
}

void TIEProc_EX_Filter::Update() {
  if (fActive && !Locked() && OnFilterUpdate) OnFilterUpdate(this);
}

void TIEProc_EX_Filter::Update_Unlock(bool DoUpdate) {
  // Locks nest: with a count of 2 the first unlock leaves 1 and Update stays silent, and the
  // second reaches 0 and lets it fire. An unlock too many stops at 0.
  if (fUpdLock > 0) --fUpdLock;
  if (DoUpdate) Update();
}

// ==== chain ============================================================================================

TIEProc_EX_Filter_Collection::~TIEProc_EX_Filter_Collection() = default;

TIEProc_EX_Filter* TIEProc_EX_Filter_Collection::AddFilter() {
  // The chain owns the filter. The returned pointer stays valid when the vector grows, since only
  // the unique_ptr entries move.
  fFilters.push_back(std::make_unique<TIEProc_EX_Filter>());
  return fFilters.back().get();
}

void TIEProc_EX_Filter_Collection::CheckIndex(int32_t idx) const {
  if (idx < 0) throw EIEException("List index out of bounds (" + IntToStr(idx) + ")");
  IEFilterAssert(idx < Count());
}

TIEProc_EX_Filter* TIEProc_EX_Filter_Collection::GetFilter(int32_t idx) const {
  CheckIndex(idx);
  return fFilters[size_t(idx)].get();
}

void TIEProc_EX_Filter_Collection::SetFilter(int32_t idx, TIEProc_EX_Filter* theFilter) {
  // A refused index leaves theFilter with the caller.
  CheckIndex(idx);
  // Setting the filter already held must do nothing, because reset with the same pointer would
  // delete it and keep a dangling one.
  if (fFilters[size_t(idx)].get() == theFilter) return;
  fFilters[size_t(idx)].reset(theFilter);
}

void TIEProc_EX_Filter_Collection::SetFilter(int32_t idx, std::unique_ptr<TIEProc_EX_Filter> theFilter) {
  // Checked before release, so a refused index throws while theFilter still owns the object and
  // frees it.
  CheckIndex(idx);
  SetFilter(idx, theFilter.release());
}

void TIEProc_EX_Filter_Collection::Update() {
  if (!Locked() && OnFilterUpdate) OnFilterUpdate(this);
}

void TIEProc_EX_Filter_Collection::Update_Unlock(bool DoUpdate) {
  if (fUpdLock > 0) --fUpdLock;
  if (DoUpdate) Update();
}

void TIEProc_EX_Filter_Collection::Assign(const TObject* Source) {
  auto* src = dynamic_cast<const TIEProc_EX_Filter_Collection*>(Source);
  if (!src) throw EIEException("Cannot assign to a TIEProc_EX_Filter_Collection");
  if (src == this) return;
  // The copies are completed in a separate list first, so an exception on the way leaves the chain
  // as it was. The final move frees the old filters, and pointers obtained from GetFilter or
  // AddFilter become invalid.
  std::vector<std::unique_ptr<TIEProc_EX_Filter>> copies;
  copies.reserve(src->fFilters.size());
  for (const auto& f : src->fFilters) {
    auto c = f->NewInstance();
    c->Assign(f.get());
    c->SetUserCaption(f->UserCaption());
    copies.push_back(std::move(c));
  }
  fFilters = std::move(copies);
  OnFilterUpdate = src->OnFilterUpdate;
}
