#pragma once
// Filters of the engine: a filter is a named operation with an ordered list of named, typed parameters,
// three of which (the flags) carry run-time information written by the filter component before a run.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/util/ietypes.h"
#include "platform/core/Sets.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

// ==== values ===========================================================================================

enum TIEFilterValueKind : uint8_t { fvkEmpty, fvkBoolean, fvkByte, fvkInt, fvkDouble, fvkCurrency, fvkString };

// A small tagged value: empty, Boolean, byte, 32-bit integer, double, currency (64-bit, four decimal
// places) or text. Numbers read as integers are rounded halves to even; empty reads as False, 0, "".
class TIEFilterValue {
 public:
  TIEFilterValue() = default;
  TIEFilterValue(bool v) : fKind(fvkBoolean), fInt(v ? -1 : 0) {}
  TIEFilterValue(uint8_t v) : fKind(fvkByte), fInt(v) {}
  TIEFilterValue(int32_t v) : fKind(fvkInt), fInt(v) {}
  TIEFilterValue(double v) : fKind(fvkDouble), fDouble(v) {}
  TIEFilterValue(const String& v) : fKind(fvkString), fText(v) {}
  TIEFilterValue(const char16_t* v) : fKind(fvkString), fText(v) {}
  static TIEFilterValue Currency(double v);

  TIEFilterValueKind Kind() const { return fKind; }
  bool IsEmpty() const { return fKind == fvkEmpty; }
  bool IsNumeric() const { return fKind != fvkEmpty && fKind != fvkString; }

  // Conversions; a text that is no number raises EConvertError.
  bool AsBoolean() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  String AsString() const;

  // Variant equality: numbers by value across kinds (True counts as -1), texts by exact text, empty
  // only with empty; a text and a number by the text's numeric value.
  bool Equals(const TIEFilterValue& o) const;
  // Same kind and equal.
  bool SameAs(const TIEFilterValue& o) const { return fKind == o.fKind && Equals(o); }

 private:
  TIEFilterValueKind fKind = fvkEmpty;
  int64_t fInt = 0;  // boolean, byte, integer; currency scaled by 10000
  double fDouble = 0;
  String fText;
};

// Text of a GUID in braces, upper-case hexadecimal, and its parse (EConvertError for another text).
String IEGUIDToString(const TGUID& g);
TGUID IEStringToGUID(const String& s);
// "{00000000-0000-0000-0000-000000000000}"
const String& IENullGUIDText();
inline bool IEIsNullGUID(const TGUID& g) { return g == TGUID{}; }

// ==== parameters =======================================================================================

enum TIEProc_EX_Filter_Param_Type : uint8_t {
  pt_boolean,
  pt_byte,
  pt_Int,
  pt_Cardinal,
  pt_single,
  pt_double,
  pt_string,
  pt_Variant
};
enum TIEProc_EX_Filter_Param_QueryType : uint8_t { qt_Value, qt_Min, qt_Max };

class TIEProc_EX_Filter_Param : public TObject {
 public:
  TIEProc_EX_Filter_Param(bool bIsFlag, const String& theName, TIEProc_EX_Filter_Param_Type theValueType,
                          const TIEFilterValue& theDefValue, bool bHasDefValue);

  int32_t ID() const { return fID; }
  void SetID(int32_t v) { fID = v; }
  bool IsFlag() const { return fIsFlag; }
  TIEProc_EX_Filter_Param_Type ValueType() const { return fvalueType; }
  const String& Name() const { return fName; }
  void SetName(const String& v) { fName = v; }
  const String& UserCaption() const { return fUserCaption; }
  void SetUserCaption(const String& v) { fUserCaption = v; }
  const TIEFilterValue& Value() const { return fvalue; }
  const TIEFilterValue& DefValue() const { return fDefValue; }
  bool Has_Default() const { return fDefValueAssigned; }
  bool Has_Min() const { return fMinAssigned; }
  bool Has_Max() const { return fMaxAssigned; }

  // Stores the value in the kind it comes in; theType becomes the declared type.
  void SetValue(const TIEFilterValue& theValue, TIEProc_EX_Filter_Param_Type theType);
  // theType must equal ValueType, else "Assertion failure" and nothing stored.
  void SetMin(const TIEFilterValue& theValue, TIEProc_EX_Filter_Param_Type theType);
  void SetMax(const TIEFilterValue& theValue, TIEProc_EX_Filter_Param_Type theType);
  void SetDefValue(const TIEFilterValue& theValue);

  bool GetValue_bool(TIEProc_EX_Filter_Param_QueryType qt = qt_Value) const;
  uint8_t GetValue_byte(TIEProc_EX_Filter_Param_QueryType qt = qt_Value) const;
  int32_t GetValue_int(TIEProc_EX_Filter_Param_QueryType qt = qt_Value) const;
  uint32_t GetValue_Cardinal(TIEProc_EX_Filter_Param_QueryType qt = qt_Value) const;
  float GetValue_single(TIEProc_EX_Filter_Param_QueryType qt = qt_Value) const;
  double GetValue_double(TIEProc_EX_Filter_Param_QueryType qt = qt_Value) const;
  String GetValue_string(TIEProc_EX_Filter_Param_QueryType qt = qt_Value) const;
  // The value (qt is ignored) parsed as a GUID text.
  TGUID GetValue_GUID(TIEProc_EX_Filter_Param_QueryType qt = qt_Value) const;

  // Unassigned bounds read as 0, False or empty text.
  void GetMinMax_bool(bool& theMin, bool& theMax) const;
  void GetMinMax_byte(uint8_t& theMin, uint8_t& theMax) const;
  void GetMinMax_int(int32_t& theMin, int32_t& theMax) const;
  void GetMinMax_Cardinal(uint32_t& theMin, uint32_t& theMax) const;
  void GetMinMax_single(float& theMin, float& theMax) const;
  void GetMinMax_double(double& theMin, double& theMax) const;
  void GetMinMax_string(String& theMin, String& theMax) const;

  // Value and default both assigned and equal by value.
  bool ValueIsDefault() const;
  // Same kind and equal.
  bool SameValue(const TIEProc_EX_Filter_Param* theParam) const;
  // Raises "Source is not a TIEProc_EX_Filter_Param" for another class.
  void Assign(const TObject* source);

 private:
  const TIEFilterValue& Query(TIEProc_EX_Filter_Param_QueryType qt) const;

  int32_t fID = 0;
  bool fIsFlag = false;
  TIEProc_EX_Filter_Param_Type fvalueType = pt_Variant;
  String fName;
  String fUserCaption;
  TIEFilterValue fvalue;
  TIEFilterValue fMin;
  TIEFilterValue fMax;
  TIEFilterValue fDefValue;
  bool fvalueAssigned = false;
  bool fDefValueAssigned = false;
  bool fMinAssigned = false;
  bool fMaxAssigned = false;
};

class TIEProc_EX_Filter_Params : public TObject {
 public:
  TIEProc_EX_Filter_Params() = default;
  ~TIEProc_EX_Filter_Params() override;
  TIEProc_EX_Filter_Params(const TIEProc_EX_Filter_Params&) = delete;
  TIEProc_EX_Filter_Params& operator=(const TIEProc_EX_Filter_Params&) = delete;

  // A normal parameter without default, value or bounds.
  TIEProc_EX_Filter_Param* AddParam(const String& theName, TIEProc_EX_Filter_Param_Type theValueType);
  // A normal parameter whose default and value are theDefValue.
  TIEProc_EX_Filter_Param* AddParam(const String& theName, TIEProc_EX_Filter_Param_Type theValueType,
                                    const TIEFilterValue& theDefValue);
  TIEProc_EX_Filter_Param* AddFlagParam(const String& theName, TIEProc_EX_Filter_Param_Type theValueType);

  int32_t Count() const { return static_cast<int32_t>(fParamsList.size()); }
  // idx below Count, else "Assertion failure".
  TIEProc_EX_Filter_Param* GetParam(int32_t idx) const;
  // Copies thePAram into the parameter at idx.
  void SetParam(int32_t idx, const TIEProc_EX_Filter_Param* thePAram);
  // First parameter of exactly that name, or null.
  TIEProc_EX_Filter_Param* Param_Byname(const String& paramname) const;
  void ClearParams(bool bClearFlags, bool bClearNormalParams);
  // Replaces the no-change list after validating every entry ("Assertion failure" for a null list,
  // "Parameter has no default Value", "Parameter not present"); a failure keeps the old list.
  void DefineDefNoChangesParams(const std::vector<TIEProc_EX_Filter_Param*>* listOfDefNoChanges);
  bool IsParamDefNoChange(const TIEProc_EX_Filter_Param* param) const;
  const std::vector<TIEProc_EX_Filter_Param*>& DefaultNoChangeParams() const { return fDefaultNoChangeParams; }
  // Deep copy; raises "Cannot assign to a TIEProc_EX_Filter_Params" for another class.
  void Assign(const TObject* source);

 private:
  std::vector<std::unique_ptr<TIEProc_EX_Filter_Param>> fParamsList;
  std::vector<TIEProc_EX_Filter_Param*> fDefaultNoChangeParams;
};

// ==== filters ==========================================================================================

enum TIEProc_EX_Filter_Channels_Flags : uint8_t { ch_Red, ch_Green, ch_Blue, ch_Alpha };
using TIEProc_EX_Filter_Channels_Flags_Set = TSet<TIEProc_EX_Filter_Channels_Flags, 8>;
enum TIEProc_EX_Filter_MultiThreadEnabled : uint8_t { mtAlwaysEnabled, mtEnabledExceptPreview, mtDisabled };

using TIEProc_EX_FilterProgressEvent = std::function<void(int32_t perc)>;
using TIEProc_EX_NotifyEvent = std::function<void(TObject* Sender)>;

// Names of the three flag parameters, in the order every filter owns them.
extern const String IEFlag_FullApply;    // "Flags_ID1_FullApply"
extern const String IEFlag_PreviewID;    // "Flags_ID2_PreviewID"
extern const String IEFlag_PreviewScale; // "Flags_ID3_PreviewScale"

class TIEProc_EX_Filter : public TObject {
 public:
  TIEProc_EX_Filter();
  ~TIEProc_EX_Filter() override;
  TIEProc_EX_Filter(const TIEProc_EX_Filter&) = delete;
  TIEProc_EX_Filter& operator=(const TIEProc_EX_Filter&) = delete;

  // A new filter of the same class, as its constructor leaves it (the factory by class).
  virtual std::unique_ptr<TIEProc_EX_Filter> NewInstance() const;
  // How the filter may be split over worker threads for this inclusive rectangle.
  virtual void GetMultiThreadInfo(const TRect& EditedRect, TIEProc_EX_Filter_MultiThreadEnabled& MtEnabled,
                                  uint32_t& theOverlap, bool& bAutoOverlap) const;

  TIEProc_EX_Filter_Params* Params() const { return fParams.get(); }
  bool Active() const { return fActive; }
  void SetActive(bool v) { fActive = v; }
  bool Locked() const { return fUpdLock > 0; }
  const String& Name() const { return fName; }
  void SetName(const String& v) { fName = v; }
  int32_t ID() const { return fID; }
  void SetID(int32_t v) { fID = v; }
  const String& UserCaption() const { return fUserCaption; }
  void SetUserCaption(const String& v) { fUserCaption = v; }
  TIEProc_EX_Filter_Channels_Flags_Set Channels_Flags() const { return fChannels_Flags; }
  void SetChannels_Flags(TIEProc_EX_Filter_Channels_Flags_Set v) { fChannels_Flags = v; }
  TIEProc_EX_FilterProgressEvent OnFilterProgress;
  TIEProc_EX_NotifyEvent OnFilterUpdate;

  void ClearParams();
  void ClearFlags();
  // Sets the named parameter's value with its own type; an unknown name does nothing.
  void SetParamValue(const String& theParamName, const TIEFilterValue& theValue);
  void AssignParams(const TIEProc_EX_Filter_Params* srcparams);
  // Raises "Cannot assign to a TIEProc_EX_Filter" for another class. UserCaption is not copied.
  void Assign(const TObject* Source);
  void Update();
  void Update_Lock() { ++fUpdLock; }
  void Update_Unlock(bool DoUpdate);

 private:
  std::unique_ptr<TIEProc_EX_Filter_Params> fParams;
  bool fActive = true;
  int32_t fUpdLock = 0;
  String fName;
  int32_t fID = 0;
  TIEProc_EX_Filter_Channels_Flags_Set fChannels_Flags{ch_Red, ch_Green, ch_Blue};
  String fUserCaption;
};

// An ordered chain of filters that it owns.
class TIEProc_EX_Filter_Collection : public TObject {
 public:
  TIEProc_EX_Filter_Collection() = default;
  ~TIEProc_EX_Filter_Collection() override;
  TIEProc_EX_Filter_Collection(const TIEProc_EX_Filter_Collection&) = delete;
  TIEProc_EX_Filter_Collection& operator=(const TIEProc_EX_Filter_Collection&) = delete;

  // Appends a base filter and returns it.
  TIEProc_EX_Filter* AddFilter();
  int32_t Count() const { return static_cast<int32_t>(fFilters.size()); }
  // idx below Count, else "Assertion failure"; a negative idx "List index out of bounds (idx)".
  TIEProc_EX_Filter* GetFilter(int32_t idx) const;
  // Takes ownership of theFilter; the filter that was there is freed unless it is theFilter. A refused
  // index leaves a plain pointer with the caller.
  void SetFilter(int32_t idx, TIEProc_EX_Filter* theFilter);
  void SetFilter(int32_t idx, std::unique_ptr<TIEProc_EX_Filter> theFilter);
  const String& Name() const { return fName; }
  void SetName(const String& v) { fName = v; }
  const String& UserCaption() const { return fUserCaption; }
  void SetUserCaption(const String& v) { fUserCaption = v; }
  bool Locked() const { return fUpdLock > 0; }
  TIEProc_EX_NotifyEvent OnFilterUpdate;

  void Update();
  void Update_Lock() { ++fUpdLock; }
  void Update_Unlock(bool DoUpdate);
  // Copies another chain: each filter cloned by class and assigned; "Cannot assign to a
  // TIEProc_EX_Filter_Collection" for another class.
  void Assign(const TObject* Source);

 private:
  void CheckIndex(int32_t idx) const;
  std::vector<std::unique_ptr<TIEProc_EX_Filter>> fFilters;
  String fName;
  int32_t fUpdLock = 0;
  String fUserCaption;
};

// Raises EIEException("Assertion failure") unless cond holds.
void IEFilterAssert(bool cond);
