/*
 * Implements the tagged value, the GUID text conversion, the single parameter and the owning
 * parameter list. A value keeps the kind it was stored in and is converted only when read, so a
 * parameter's typed getters go through Query to pick value, minimum or maximum and then through
 * one of the As... conversions. The list owns its parameters and keeps a second list of plain
 * pointers into them for the no-change set, so each removal or copy has to keep both in step. Bad
 * input is reported by exceptions: EConvertError for text, EIEException for misuse.
 */
#include "ImageProcessing_Addon/filtertypes.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/core/Strings.h"

// ==== values ===========================================================================================

TIEFilterValue TIEFilterValue::Currency(double v) {
  // Held as a scaled integer with four decimals: 1.23456 becomes 12345.6, is rounded to 12346 and
  // reads back as 1.2346.
  TIEFilterValue r;
  r.fKind = fvkCurrency;
  r.fInt = Round64(v * 10000.0);
  return r;
}

namespace {

[[noreturn]] void ConvertFailure(const String& text, const char* target) {
  throw EConvertError("Could not convert variant of type (String) into type (" + std::string(target) +
                      "): \"" + StringToUTF8(text) + "\"");
}

// Parses a decimal number (ASCII digits, optional sign, point and exponent), surrounding blanks allowed.
bool ParseNumber(const String& text, double& out) {
  // Returns false instead of raising, so that Equals can treat text that is no number as merely
  // unequal while the As... conversions turn the same result into EConvertError.
  std::string s;
  for (char16_t c : text) {
    // Narrowing to char below is lossless only for ASCII, so any other character rejects the text.
    if (c > 127) return false;
    s.push_back(static_cast<char>(c));
  }
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t");
  // Text that is empty or all blanks is no number, unlike an empty value, which reads as 0.
  if (a == std::string::npos) return false;
  s = s.substr(a, b - a + 1);
  // std::from_chars accepts a leading minus but no plus, so the plus is removed first.
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  const char* first = s.data();
  const char* last = s.data() + s.size();
  auto res = std::from_chars(first, last, out);
  // The whole text must be consumed, so "12px" fails although 12 was parsed. The isfinite test is
  // needed because from_chars also accepts "inf" and "nan".
  return res.ec == std::errc() && res.ptr == last && std::isfinite(out);
}

}  // namespace

// Text is first matched against true and false without regard to ASCII case, then read as a
// number: "TRUE" and "0.5" give true, "0.0" gives false, "yes" raises.
bool TIEFilterValue::AsBoolean() const {
  switch (fKind) {
    case fvkEmpty: return false;
    case fvkDouble: return fDouble != 0;
    case fvkString: {
      String low;
      for (char16_t c : fText) low.push_back(c < 128 ? char16_t(std::tolower(int(c))) : c);
      if (low == u"true") return true;
      if (low == u"false") return false;
      double d = 0;
      if (!ParseNumber(fText, d)) ConvertFailure(fText, "Boolean");
      return d != 0;
    }
    // Covers Boolean, byte, integer and currency. Currency needs no unscaling here, because the
    // scaled integer is zero exactly when the amount is.
    default: return fInt != 0;
  }
}

// Fractions are rounded, not cut off: a double of 2.5 gives 2 and 3.5 gives 4. Currency is
// unscaled first, so a stored 25000 is 2.5 and also gives 2.
int64_t TIEFilterValue::AsInt64() const {
  switch (fKind) {
    case fvkEmpty: return 0;
    case fvkDouble: return Round64(fDouble);
    case fvkCurrency: return Round64(double(fInt) / 10000.0);
    case fvkString: {
      double d = 0;
      if (!ParseNumber(fText, d)) ConvertFailure(fText, "Integer");
      return Round64(d);
    }
    default: return fInt;
  }
}

double TIEFilterValue::AsDouble() const {
  switch (fKind) {
    case fvkEmpty: return 0;
    case fvkDouble: return fDouble;
    case fvkCurrency: return double(fInt) / 10000.0;
    case fvkString: {
      double d = 0;
      if (!ParseNumber(fText, d)) ConvertFailure(fText, "Double");
      return d;
    }
    // Boolean, byte and integer share fInt, so True comes out as -1.
    default: return double(fInt);
  }
}

String TIEFilterValue::AsString() const {
  switch (fKind) {
    case fvkEmpty: return String();
    case fvkBoolean: return fInt ? u"True" : u"False";
    case fvkDouble: return UTF8ToString(FloatToStr(fDouble));
    case fvkCurrency: return UTF8ToString(FloatToStr(double(fInt) / 10000.0));
    case fvkString: return fText;
    default: return UTF8ToString(IntToStr(fInt));
  }
}

// Mixed kinds are compared as doubles: the text "1.50" equals the number 1.5, and True equals -1
// but not 1. Two texts are compared by character, so "1.0" and "1" differ.
bool TIEFilterValue::Equals(const TIEFilterValue& o) const {
  // Handled first because an empty value would otherwise convert to 0 and equal a numeric zero.
  if (fKind == fvkEmpty || o.fKind == fvkEmpty) return fKind == o.fKind;
  if (fKind == fvkString && o.fKind == fvkString) return fText == o.fText;
  double a = 0, b = 0;
  if (fKind == fvkString) {
    if (!ParseNumber(fText, a)) return false;
  } else {
    a = AsDouble();
  }
  if (o.fKind == fvkString) {
    if (!ParseNumber(o.fText, b)) return false;
  } else {
    b = o.AsDouble();
  }
  return a == b;
}

// ==== GUID text ========================================================================================

String IEGUIDToString(const TGUID& g) {
  // The text has 38 characters, so 40 bytes leave room for the terminating zero.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.D1),
                unsigned(g.D2), unsigned(g.D3), g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6],
                g.D4[7]);
  return UTF8ToString(buf);
}

TGUID IEStringToGUID(const String& s) {
  // Throws and never returns; the declared TGUID result only lets callers write "return fail()".
  auto fail = [&]() -> TGUID { throw EConvertError("'" + StringToUTF8(s) + "' is not a valid GUID value"); };
  // The exact length is checked before anything is indexed, so the fixed positions used below all
  // lie inside the text.
  if (s.size() != 38 || s[0] != u'{' || s[37] != u'}') return fail();
  // Reads a fixed number of digits in either case, most significant first: "1F" gives 1 * 16 + 15
  // = 31. It stops with false at the first character that is no hexadecimal digit.
  auto hex = [&](size_t pos, int digits, uint64_t& out) {
    out = 0;
    for (int i = 0; i < digits; ++i) {
      char16_t c = s[pos + size_t(i)];
      int v = (c >= u'0' && c <= u'9') ? c - u'0'
              : (c >= u'a' && c <= u'f') ? c - u'a' + 10
              : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                         : -1;
      if (v < 0) return false;
      out = out * 16 + uint64_t(v);
    }
    return true;
  };
  if (s[9] != u'-' || s[14] != u'-' || s[19] != u'-' || s[24] != u'-') return fail();
  TGUID g;
  uint64_t v = 0;
  if (!hex(1, 8, v)) return fail();
  g.D1 = uint32_t(v);
  if (!hex(10, 4, v)) return fail();
  g.D2 = uint16_t(v);
  if (!hex(15, 4, v)) return fail();
  g.D3 = uint16_t(v);
  // The last eight bytes are split by the hyphen at position 24: two start at position 20, the
  // other six at 25.
  for (int i = 0; i < 2; ++i) {
    if (!hex(20 + size_t(i) * 2, 2, v)) return fail();
    g.D4[i] = uint8_t(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!hex(25 + size_t(i) * 2, 2, v)) return fail();
    g.D4[2 + i] = uint8_t(v);
  }
  return g;
}

const String& IENullGUIDText() {
  // Built once on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const String text = u"{00000000-0000-0000-0000-000000000000}";
  return text;
}

void IEFilterAssert(bool cond) {
  // An ordinary exception, so the check stays active in every build and callers can catch it.
  if (!cond) throw EIEException("Assertion failure");
}

// ==== parameter ========================================================================================

TIEProc_EX_Filter_Param::TIEProc_EX_Filter_Param(bool bIsFlag, const String& theName,
                                                 TIEProc_EX_Filter_Param_Type theValueType,
                                                 const TIEFilterValue& theDefValue, bool bHasDefValue)
    : fIsFlag(bIsFlag), fvalueType(theValueType), fName(theName), fDefValue(theDefValue),
      fDefValueAssigned(bHasDefValue) {}

void TIEProc_EX_Filter_Param::SetValue(const TIEFilterValue& theValue, TIEProc_EX_Filter_Param_Type theType) {
  // The declared type follows theType, but the value is neither converted nor checked against the
  // bounds. Later SetMin and SetMax calls must pass this new type.
  fvalue = theValue;
  fvalueType = theType;
  fvalueAssigned = true;
}

void TIEProc_EX_Filter_Param::SetMin(const TIEFilterValue& theValue, TIEProc_EX_Filter_Param_Type theType) {
  // Checked before storing, so a mismatch leaves the old bound and its assigned mark untouched.
  IEFilterAssert(theType == fvalueType);
  fMin = theValue;
  fMinAssigned = true;
}

void TIEProc_EX_Filter_Param::SetMax(const TIEFilterValue& theValue, TIEProc_EX_Filter_Param_Type theType) {
  IEFilterAssert(theType == fvalueType);
  fMax = theValue;
  fMaxAssigned = true;
}

void TIEProc_EX_Filter_Param::SetDefValue(const TIEFilterValue& theValue) {
  fDefValue = theValue;
  fDefValueAssigned = true;
}

const TIEFilterValue& TIEProc_EX_Filter_Param::Query(TIEProc_EX_Filter_Param_QueryType qt) const {
  switch (qt) {
    case qt_Min: return fMin;
    case qt_Max: return fMax;
    default: return fvalue;
  }
}

bool TIEProc_EX_Filter_Param::GetValue_bool(TIEProc_EX_Filter_Param_QueryType qt) const {
  return Query(qt).AsBoolean();
}
uint8_t TIEProc_EX_Filter_Param::GetValue_byte(TIEProc_EX_Filter_Param_QueryType qt) const {
  // Keeps the low eight bits instead of clamping: 300 reads as 44, and -1, hence also True, reads
  // as 255.
  return static_cast<uint8_t>(static_cast<uint64_t>(Query(qt).AsInt64()) & 0xFF);
}
int32_t TIEProc_EX_Filter_Param::GetValue_int(TIEProc_EX_Filter_Param_QueryType qt) const {
  int64_t v = Query(qt).AsInt64();
  // Out-of-range numbers saturate, unlike in the byte getter: 3000000000 reads as 2147483647.
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
uint32_t TIEProc_EX_Filter_Param::GetValue_Cardinal(TIEProc_EX_Filter_Param_QueryType qt) const {
  return static_cast<uint32_t>(GetValue_int(qt));
}
float TIEProc_EX_Filter_Param::GetValue_single(TIEProc_EX_Filter_Param_QueryType qt) const {
  return static_cast<float>(Query(qt).AsDouble());
}
double TIEProc_EX_Filter_Param::GetValue_double(TIEProc_EX_Filter_Param_QueryType qt) const {
  return Query(qt).AsDouble();
}
String TIEProc_EX_Filter_Param::GetValue_string(TIEProc_EX_Filter_Param_QueryType qt) const {
  return Query(qt).AsString();
}
TGUID TIEProc_EX_Filter_Param::GetValue_GUID(TIEProc_EX_Filter_Param_QueryType) const {
  return IEStringToGUID(fvalue.AsString());
}

void TIEProc_EX_Filter_Param::GetMinMax_bool(bool& theMin, bool& theMax) const {
  theMin = GetValue_bool(qt_Min);
  theMax = GetValue_bool(qt_Max);
}
void TIEProc_EX_Filter_Param::GetMinMax_byte(uint8_t& theMin, uint8_t& theMax) const {
  theMin = GetValue_byte(qt_Min);
  theMax = GetValue_byte(qt_Max);
}
void TIEProc_EX_Filter_Param::GetMinMax_int(int32_t& theMin, int32_t& theMax) const {
  theMin = GetValue_int(qt_Min);
  theMax = GetValue_int(qt_Max);
}
void TIEProc_EX_Filter_Param::GetMinMax_Cardinal(uint32_t& theMin, uint32_t& theMax) const {
  theMin = GetValue_Cardinal(qt_Min);
  theMax = GetValue_Cardinal(qt_Max);
}
void TIEProc_EX_Filter_Param::GetMinMax_single(float& theMin, float& theMax) const {
  theMin = GetValue_single(qt_Min);
  theMax = GetValue_single(qt_Max);
}
void TIEProc_EX_Filter_Param::GetMinMax_double(double& theMin, double& theMax) const {
  theMin = GetValue_double(qt_Min);
  theMax = GetValue_double(qt_Max);
}
void TIEProc_EX_Filter_Param::GetMinMax_string(String& theMin, String& theMax) const {
  theMin = GetValue_string(qt_Min);
  theMax = GetValue_string(qt_Max);
}

bool TIEProc_EX_Filter_Param::ValueIsDefault() const {
  // A parameter without a default, or one never given a value, is not at its default, even if both
  // fields are empty.
  return fDefValueAssigned && fvalueAssigned && fvalue.Equals(fDefValue);
}

bool TIEProc_EX_Filter_Param::SameValue(const TIEProc_EX_Filter_Param* theParam) const {
  // Stricter than ValueIsDefault, since the kinds must match too: a byte 5 and an integer 5 are
  // not the same. A null parameter gives false.
  return theParam && fvalue.SameAs(theParam->fvalue);
}

void TIEProc_EX_Filter_Param::Assign(const TObject* source) {
  // A null source fails the cast as well and raises the same exception.
  auto* src = dynamic_cast<const TIEProc_EX_Filter_Param*>(source);
  if (!src) throw EIEException("Source is not a TIEProc_EX_Filter_Param");
  if (src == this) return;
  // Everything is copied, including the name, ID, flag mark and the four assigned marks, so the
  // target becomes a full duplicate of the source.
  fIsFlag = src->fIsFlag;
  fvalueType = src->fvalueType;
  fvalue = src->fvalue;
  fMin = src->fMin;
  fMax = src->fMax;
  fDefValue = src->fDefValue;
  fvalueAssigned = src->fvalueAssigned;
  fDefValueAssigned = src->fDefValueAssigned;
  fMinAssigned = src->fMinAssigned;
  fMaxAssigned = src->fMaxAssigned;
  fID = src->fID;
  fName = src->fName;
  fUserCaption = src->fUserCaption;
}

// ==== parameter list ===================================================================================

TIEProc_EX_Filter_Params::~TIEProc_EX_Filter_Params() {
  // The plain pointers are dropped before the parameters they point to are freed.
  fDefaultNoChangeParams.clear();
  fParamsList.clear();
}

TIEProc_EX_Filter_Param* TIEProc_EX_Filter_Params::AddParam(const String& theName,
                                                           TIEProc_EX_Filter_Param_Type theValueType) {
  fParamsList.push_back(
      std::make_unique<TIEProc_EX_Filter_Param>(false, theName, theValueType, TIEFilterValue(), false));
  // Each parameter is a separate heap object, so the returned pointer stays valid when the vector
  // grows; it ends when the parameter is removed or the list is reassigned.
  return fParamsList.back().get();
}

TIEProc_EX_Filter_Param* TIEProc_EX_Filter_Params::AddParam(const String& theName,
                                                           TIEProc_EX_Filter_Param_Type theValueType,
                                                           const TIEFilterValue& theDefValue) {
  fParamsList.push_back(std::make_unique<TIEProc_EX_Filter_Param>(false, theName, theValueType, theDefValue, true));
  // The constructor stores only the default, so the value is set separately; the new parameter
  // then reports ValueIsDefault.
  fParamsList.back()->SetValue(theDefValue, theValueType);
  return fParamsList.back().get();
}

TIEProc_EX_Filter_Param* TIEProc_EX_Filter_Params::AddFlagParam(const String& theName,
                                                               TIEProc_EX_Filter_Param_Type theValueType) {
  fParamsList.push_back(
      std::make_unique<TIEProc_EX_Filter_Param>(true, theName, theValueType, TIEFilterValue(), false));
  return fParamsList.back().get();
}

TIEProc_EX_Filter_Param* TIEProc_EX_Filter_Params::GetParam(int32_t idx) const {
  IEFilterAssert(idx >= 0 && idx < Count());
  return fParamsList[size_t(idx)].get();
}

void TIEProc_EX_Filter_Params::SetParam(int32_t idx, const TIEProc_EX_Filter_Param* thePAram) {
  IEFilterAssert(idx >= 0 && idx < Count());
  // The object at idx is overwritten in place, so pointers to it and its entry in the no-change
  // list stay valid, while its name and ID may change.
  fParamsList[size_t(idx)]->Assign(thePAram);
}

TIEProc_EX_Filter_Param* TIEProc_EX_Filter_Params::Param_Byname(const String& paramname) const {
  for (const auto& p : fParamsList)
    if (p->Name() == paramname) return p.get();
  return nullptr;
}

void TIEProc_EX_Filter_Params::ClearParams(bool bClearFlags, bool bClearNormalParams) {
  // Runs from the end because erasing shifts later elements down; the indexes still to be visited
  // are not affected.
  for (size_t i = fParamsList.size(); i-- > 0;) {
    TIEProc_EX_Filter_Param* p = fParamsList[i].get();
    if ((p->IsFlag() && bClearFlags) || (!p->IsFlag() && bClearNormalParams)) {
      // Must come before the erase below, which frees the parameter and would leave a dangling
      // pointer in the no-change list.
      std::erase(fDefaultNoChangeParams, p);
      fParamsList.erase(fParamsList.begin() + std::ptrdiff_t(i));
    }
  }
}

void TIEProc_EX_Filter_Params::DefineDefNoChangesParams(
    const std::vector<TIEProc_EX_Filter_Param*>* listOfDefNoChanges) {
  IEFilterAssert(listOfDefNoChanges != nullptr);
  for (TIEProc_EX_Filter_Param* p : *listOfDefNoChanges) {
    if (!p || !p->Has_Default()) throw EIEException("Parameter has no default Value");
    // Membership is by address, not by name: an equal parameter of another list is refused.
    bool present = std::any_of(fParamsList.begin(), fParamsList.end(), [p](const auto& q) { return q.get() == p; });
    if (!present) throw EIEException("Parameter not present");
  }
  // Reached only when every entry has passed, which is what keeps the old list intact on failure.
  fDefaultNoChangeParams = *listOfDefNoChanges;
}

bool TIEProc_EX_Filter_Params::IsParamDefNoChange(const TIEProc_EX_Filter_Param* param) const {
  return std::find(fDefaultNoChangeParams.begin(), fDefaultNoChangeParams.end(), param) !=
         fDefaultNoChangeParams.end();
}

void TIEProc_EX_Filter_Params::Assign(const TObject* source) {
  auto* src = dynamic_cast<const TIEProc_EX_Filter_Params*>(source);
  if (!src) throw EIEException("Cannot assign to a TIEProc_EX_Filter_Params");
  // Without this test, assigning a list to itself would clear the parameters before they are
  // copied.
  if (src == this) return;
  // Existing parameters are freed, so pointers obtained earlier from AddParam or GetParam must not
  // be used afterwards.
  fDefaultNoChangeParams.clear();
  fParamsList.clear();
  for (const auto& sp : src->fParamsList) {
    // The constructor arguments are placeholders; the Assign that follows overwrites them all.
    auto p = std::make_unique<TIEProc_EX_Filter_Param>(false, String(), pt_Variant, TIEFilterValue(), false);
    p->Assign(sp.get());
    // The source's no-change pointers refer to its own objects, so membership is looked up with
    // the source parameter and the new copy is recorded instead.
    if (src->IsParamDefNoChange(sp.get())) {
      p->SetDefValue(sp->DefValue());
      fDefaultNoChangeParams.push_back(p.get());
    }
    // Moving the unique_ptr does not move the parameter itself, so the pointer just recorded
    // remains correct.
    fParamsList.push_back(std::move(p));
  }
}
