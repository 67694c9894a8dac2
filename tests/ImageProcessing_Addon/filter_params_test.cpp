/*
 * Pins down the behaviour of filter parameters, parameter lists, single filters and filter chains,
 * from the smallest part up. Parameters are made through a list, which hands out plain pointers,
 * and a filter carries such a list with three leading flags. Many errors are checked by their
 * exact message through MessageOf. In between, a table test asks filters for their multithreading
 * settings, and the last tests cover a chain's ownership, update lock and copying.
 */
#include <gtest/gtest.h>

#include "ImageProcessing_Addon/filtercatalogue.h"
#include "ImageProcessing_Addon/filtertypes.h"

namespace {

// Runs f and returns the text of what it throws. Only exceptions derived from std::exception are
// caught; others reach the test framework.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(FilterParam, FreshParameterReadsZeroAndIsNotAtDefault) {
  TIEProc_EX_Filter_Params list;
  TIEProc_EX_Filter_Param* p = list.AddParam(u"X", pt_Int);
  EXPECT_EQ(p->GetValue_int(qt_Value), 0);
  // Reading an unset minimum gives 0 and does not throw, so only Has_Min can tell it from a real
  // minimum of 0.
  EXPECT_EQ(p->GetValue_int(qt_Min), 0);
  EXPECT_FALSE(p->GetValue_bool());
  EXPECT_EQ(p->GetValue_string(), u"");
  // The value reads 0, but without a default there is nothing for it to match.
  EXPECT_FALSE(p->ValueIsDefault());
  EXPECT_FALSE(p->Has_Default() || p->Has_Min() || p->Has_Max() || p->IsFlag());
}

TEST(FilterParam, IntegersRoundHalvesToEven) {
  TIEProc_EX_Filter_Params list;
  TIEProc_EX_Filter_Param* p = list.AddParam(u"X", pt_double);
  // The halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Rounding away from zero
  // would give 3 and -3 for 2.5 and -2.5, and truncation would give 3 for 3.5.
  const std::pair<double, int> cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.49, 2}, {258.0, 258}};
  for (auto [v, want] : cases) {
    p->SetValue(v, pt_double);
    EXPECT_EQ(p->GetValue_int(), want) << v;
  }
  p->SetValue(258.0, pt_double);
  EXPECT_EQ(p->GetValue_byte(), 2);  // low 8 bits
  p->SetValue(-1, pt_Int);
  EXPECT_EQ(p->GetValue_Cardinal(), 0xFFFFFFFFu);
  p->SetValue(TIEFilterValue::Currency(1.5), pt_double);
  EXPECT_EQ(p->GetValue_double(), 1.5);
  EXPECT_EQ(p->GetValue_int(), 2);
  p->SetValue(u"12.25", pt_string);
  EXPECT_EQ(p->GetValue_single(), 12.25f);
  // SetValue takes the text as it is; the error comes only when a number is read from it.
  p->SetValue(u"twelve", pt_string);
  EXPECT_THROW(p->GetValue_int(), EConvertError);
}

// ValueIsDefault compares numbers, so a byte 0 default matches an integer 0 and a double 0.0.
// SameValue also looks at the stored kind, so integer 0 and byte 0 differ until both are integers.
TEST(FilterParam, DefaultComparesByValueButSameValueByKind) {
  TIEProc_EX_Filter_Params list;
  TIEProc_EX_Filter_Param* p = list.AddParam(u"A", pt_Int);
  p->SetDefValue(uint8_t(0));
  p->SetValue(int32_t(0), pt_Int);
  EXPECT_TRUE(p->ValueIsDefault());
  p->SetValue(0.0, pt_double);
  EXPECT_TRUE(p->ValueIsDefault());
  p->SetValue(int32_t(0), pt_Int);
  TIEProc_EX_Filter_Param* q = list.AddParam(u"B", pt_Int);
  q->SetValue(uint8_t(0), pt_Int);
  EXPECT_FALSE(p->SameValue(q));
  q->SetValue(int32_t(0), pt_Int);
  EXPECT_TRUE(p->SameValue(q));
}

TEST(FilterParam, BoundsMustMatchTheDeclaredType) {
  TIEProc_EX_Filter_Params list;
  TIEProc_EX_Filter_Param* p = list.AddParam(u"R", pt_Int);
  // The type argument must be the declared pt_Int. A refused call stores nothing, so there is
  // still no minimum afterwards.
  EXPECT_EQ(MessageOf([&] { p->SetMin(1.0, pt_double); }), "Assertion failure");
  EXPECT_FALSE(p->Has_Min());
  p->SetMin(uint8_t(1), pt_Int);
  p->SetMax(int32_t(300), pt_Int);
  int32_t lo = 0, hi = 0;
  p->GetMinMax_int(lo, hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 300);
}

TEST(FilterParam, AssignCopiesEverythingAndRefusesOtherClasses) {
  TIEProc_EX_Filter_Params list;
  // The third argument sets the default, which is why Has_Default holds further down without a
  // call to SetDefValue.
  TIEProc_EX_Filter_Param* p = list.AddParam(u"Amount", pt_Int, uint8_t(5));
  p->SetMin(uint8_t(0), pt_Int);
  p->SetID(7);
  p->SetUserCaption(u"Strength");
  TIEProc_EX_Filter_Param* q = list.AddParam(u"Other", pt_boolean);
  q->Assign(p);
  EXPECT_EQ(q->Name(), u"Amount");
  EXPECT_EQ(q->UserCaption(), u"Strength");
  EXPECT_EQ(q->ID(), 7);
  EXPECT_TRUE(q->Has_Default() && q->Has_Min() && !q->Has_Max());
  EXPECT_EQ(q->ValueType(), pt_Int);
  EXPECT_TRUE(q->SameValue(p));
  EXPECT_EQ(MessageOf([&] { q->Assign(&list); }), "Source is not a TIEProc_EX_Filter_Param");
}

// Names are case-sensitive and need not be unique; an unknown name gives nullptr, while a bad
// index throws.
TEST(FilterParams, LookupIsExactAndFirstMatchWins) {
  TIEProc_EX_Filter_Params list;
  TIEProc_EX_Filter_Param* first = list.AddParam(u"Radius", pt_Int);
  list.AddParam(u"Radius", pt_double);
  EXPECT_EQ(list.Param_Byname(u"Radius"), first);
  EXPECT_EQ(list.Param_Byname(u"radius"), nullptr);
  EXPECT_EQ(MessageOf([&] { list.GetParam(2); }), "Assertion failure");
  EXPECT_EQ(MessageOf([&] { list.GetParam(-1); }), "Assertion failure");
}

TEST(FilterParams, NoChangeListIsValidatedBeforeItIsReplaced) {
  TIEProc_EX_Filter_Params list, other;
  TIEProc_EX_Filter_Param* a = list.AddParam(u"A", pt_Int, uint8_t(0));
  TIEProc_EX_Filter_Param* b = list.AddParam(u"B", pt_Int);
  // Has a default of its own, so the refusal below can only come from its belonging to another
  // list.
  TIEProc_EX_Filter_Param* foreign = other.AddParam(u"C", pt_Int, uint8_t(0));
  std::vector<TIEProc_EX_Filter_Param*> good{a};
  list.DefineDefNoChangesParams(&good);
  std::vector<TIEProc_EX_Filter_Param*> noDefault{a, b}, absent{a, foreign};
  EXPECT_EQ(MessageOf([&] { list.DefineDefNoChangesParams(&noDefault); }), "Parameter has no default Value");
  EXPECT_EQ(MessageOf([&] { list.DefineDefNoChangesParams(&absent); }), "Parameter not present");
  EXPECT_EQ(MessageOf([&] { list.DefineDefNoChangesParams(nullptr); }), "Assertion failure");
  // The three refused calls must leave the earlier list, holding just a, in force.
  EXPECT_TRUE(list.IsParamDefNoChange(a));
  EXPECT_EQ(list.DefaultNoChangeParams().size(), 1u);
}

TEST(FilterParams, AssignIsADeepCopyKeepingTheNoChangeList) {
  TIEProc_EX_Filter_SmartFlash f;
  TIEProc_EX_Filter_Params copy;
  copy.Assign(f.Params());
  ASSERT_EQ(copy.Count(), f.Params()->Count());
  for (int i = 0; i < copy.Count(); ++i) {
    EXPECT_NE(copy.GetParam(i), f.Params()->GetParam(i));
    EXPECT_EQ(copy.GetParam(i)->Name(), f.Params()->GetParam(i)->Name());
  }
  // The copied no-change list has to refer to the copy's own parameters, since the pointers passed
  // here come from copy and not from f.
  EXPECT_TRUE(copy.IsParamDefNoChange(copy.Param_Byname(u"Amount")));
  EXPECT_FALSE(copy.IsParamDefNoChange(copy.Param_Byname(u"Radius")));
  copy.Param_Byname(u"Amount")->SetValue(int32_t(9), pt_Int);
  EXPECT_EQ(f.Params()->Param_Byname(u"Amount")->GetValue_int(), 0);
  TIEProc_EX_Filter plain;
  EXPECT_EQ(MessageOf([&] { copy.Assign(&plain); }), "Cannot assign to a TIEProc_EX_Filter_Params");
}

TEST(FilterParams, ClearingFlagsKeepsNormalParametersAndTheNoChangeList) {
  TIEProc_EX_Filter_SmartFlash f;
  f.ClearFlags();
  ASSERT_EQ(f.Params()->Count(), 2);
  EXPECT_EQ(f.Params()->GetParam(0)->Name(), u"Amount");
  EXPECT_TRUE(f.Params()->IsParamDefNoChange(f.Params()->GetParam(0)));
  // Unlike ClearFlags this also empties the no-change list, so no entry outlives its parameter.
  f.ClearParams();
  EXPECT_EQ(f.Params()->Count(), 0);
  EXPECT_TRUE(f.Params()->DefaultNoChangeParams().empty());
}

TEST(Filter, NewFilterHasTheThreeFlagsInOrder) {
  TIEProc_EX_Filter f;
  ASSERT_EQ(f.Params()->Count(), 3);
  const char16_t* names[] = {u"Flags_ID1_FullApply", u"Flags_ID2_PreviewID", u"Flags_ID3_PreviewScale"};
  for (int i = 0; i < 3; ++i) {
    const TIEProc_EX_Filter_Param* p = f.Params()->GetParam(i);
    EXPECT_EQ(p->Name(), names[i]);
    EXPECT_TRUE(p->IsFlag());
    EXPECT_FALSE(p->Has_Default() || p->Has_Min() || p->Has_Max());
  }
  EXPECT_TRUE(f.Params()->GetParam(0)->GetValue_bool());
  EXPECT_EQ(f.Params()->GetParam(1)->GetValue_string(), u"{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(f.Params()->GetParam(1)->GetValue_GUID(), TGUID{});
  EXPECT_EQ(f.Params()->GetParam(2)->Value().Kind(), fvkCurrency);
  EXPECT_EQ(f.Params()->GetParam(2)->GetValue_double(), 1.0);
  EXPECT_TRUE(f.Active());
  EXPECT_EQ(f.ID(), 0);
  EXPECT_TRUE(f.Channels_Flags() == (TIEProc_EX_Filter_Channels_Flags_Set{ch_Red, ch_Green, ch_Blue}));
}

TEST(Filter, GuidTextRoundTripsAndRejectsOtherText) {
  const TGUID g = CreateGUID();
  EXPECT_EQ(IEStringToGUID(IEGUIDToString(g)), g);
  // The first group has 7 digits instead of 8; the next text has the right length but ends in a G,
  // which is no hex digit.
  EXPECT_THROW(IEStringToGUID(u"{0000000-0000-0000-0000-000000000000}"), EConvertError);
  EXPECT_THROW(IEStringToGUID(u"{00000000-0000-0000-0000-00000000000G}"), EConvertError);
}

TEST(Filter, UpdateFiresOnlyWhenActiveAndUnlocked) {
  TIEProc_EX_Filter f;
  int fired = 0;
  f.OnFilterUpdate = [&](TObject* s) {
    EXPECT_EQ(s, &f);
    ++fired;
  };
  f.Update_Lock();
  f.Update_Lock();
  // The lock count goes from 2 to 1, so the request to fire is not carried out yet.
  f.Update_Unlock(true);
  EXPECT_EQ(fired, 0);
  f.Update_Unlock(true);
  EXPECT_EQ(fired, 1);
  // An unlock without a lock must not push the count below 0, or the next lock would bring it only
  // to 0 and not lock.
  f.Update_Unlock(false);
  EXPECT_FALSE(f.Locked());
  f.Update_Lock();
  EXPECT_TRUE(f.Locked());  // the counter stayed at 0 and is 1 now
  f.Update_Unlock(false);
  f.SetActive(false);
  f.Update();
  EXPECT_EQ(fired, 1);
}

TEST(Filter, SetParamValueKeepsTheDeclaredType) {
  TIEProc_EX_Filter_IE_Blur f;
  f.SetParamValue(u"RADIUS", int32_t(3));
  EXPECT_EQ(f.Params()->Param_Byname(u"RADIUS")->ValueType(), pt_double);
  EXPECT_EQ(f.Params()->Param_Byname(u"RADIUS")->GetValue_double(), 3.0);
  // An unknown name is ignored; the test would fail if this threw. AnswersByID relies on it.
  f.SetParamValue(u"NOPE", int32_t(3));
}

TEST(Filter, AssignCopiesAllButTheCaption) {
  TIEProc_EX_Filter_FillBackLight src;
  src.SetParamValue(u"Radius", int32_t(12));
  src.SetActive(false);
  TIEProc_EX_Filter dst;
  dst.SetUserCaption(u"mine");
  dst.Assign(&src);
  EXPECT_EQ(dst.Name(), u"Fill / Back Light");
  EXPECT_EQ(dst.ID(), 3);
  EXPECT_FALSE(dst.Active());
  EXPECT_EQ(dst.UserCaption(), u"mine");
  EXPECT_EQ(dst.Params()->Param_Byname(u"Radius")->GetValue_int(), 12);
  TIEProc_EX_Filter_Params params;
  EXPECT_EQ(MessageOf([&] { dst.Assign(&params); }), "Cannot assign to a TIEProc_EX_Filter");
}

// One question to GetMultiThreadInfo: how to build the filter, the picture rectangle, and the
// three answers expected. Right and bottom are inclusive, so 1000 x 600 is TRect(0, 0, 999, 599).
struct MtCase {
  const char* name;
  std::function<std::unique_ptr<TIEProc_EX_Filter>()> make;
  int radius;  // < 0: leave as built
  TRect rect;
  TIEProc_EX_Filter_MultiThreadEnabled mt;
  uint32_t overlap;
  bool autoOverlap;
};
void PrintTo(const MtCase& c, std::ostream* os) { *os << c.name; }

class FilterMultiThreadInfo : public ::testing::TestWithParam<MtCase> {};

TEST_P(FilterMultiThreadInfo, AnswersByID) {
  const MtCase& c = GetParam();
  auto f = c.make();
  if (c.radius >= 0) {
    // Parameter lookup is case-sensitive, and the filters spell the name either Radius or RADIUS.
    // Both are set, and the one the filter lacks is ignored.
    f->SetParamValue(u"Radius", int32_t(c.radius));
    f->SetParamValue(u"RADIUS", int32_t(c.radius));
  }
  TIEProc_EX_Filter_MultiThreadEnabled mt = mtAlwaysEnabled;
  uint32_t overlap = 99;
  bool autoOverlap = false;
  f->GetMultiThreadInfo(c.rect, mt, overlap, autoOverlap);
  EXPECT_EQ(mt, c.mt);
  EXPECT_EQ(overlap, c.overlap);
  EXPECT_EQ(autoOverlap, c.autoOverlap);
}

template <class T>
std::unique_ptr<TIEProc_EX_Filter> Mk() {
  return std::make_unique<T>();
}
// Builds a plain filter that has only the ID and the three flags. It shows that the answer depends
// on the ID, not the class, and what happens when the radius parameter is missing.
std::unique_ptr<TIEProc_EX_Filter> WithID(int32_t id) {
  auto f = std::make_unique<TIEProc_EX_Filter>();
  f->SetID(id);
  return f;
}

// An ID without a rule, such as 77, must give mtDisabled and no overlap. ID 1000002 without its
// RADIUS still gets an overlap of 5.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterMultiThreadInfo,
    ::testing::Values(
        MtCase{"SmartFlashR10_1000x600", Mk<TIEProc_EX_Filter_SmartFlash>, 10, TRect(0, 0, 999, 599),
               mtEnabledExceptPreview, 16, true},
        MtCase{"SmartFlashR2_100x100", Mk<TIEProc_EX_Filter_SmartFlash>, 2, TRect(0, 0, 99, 99),
               mtEnabledExceptPreview, 5, true},
        MtCase{"ReduceHighlightsR30", Mk<TIEProc_EX_Filter_ReduceHighlights>, 30, TRect(0, 0, 99, 99),
               mtEnabledExceptPreview, 33, true},
        MtCase{"MidtoneWithoutRadiusCountsZero", [] { return WithID(4); }, -1, TRect(0, 0, 99, 99),
               mtEnabledExceptPreview, 5, true},
        MtCase{"ColourBands", [] { return WithID(5); }, -1, TRect(0, 0, 99, 99), mtAlwaysEnabled, 0, false},
        MtCase{"AutoColor300x200", Mk<TIEProc_EX_Filter_AutoColor>, -1, TRect(0, 0, 299, 199), mtDisabled, 10,
               false},
        MtCase{"UnsharpR20", Mk<TIEProc_EX_Filter_IE_UnsharpMask>, 20, TRect(0, 0, 99, 99), mtAlwaysEnabled, 20,
               true},
        MtCase{"BlurWithoutRadius", [] { return WithID(1000002); }, -1, TRect(0, 0, 99, 99), mtAlwaysEnabled, 5,
               true},
        MtCase{"Negative", Mk<TIEProc_EX_Filter_IE_Negative>, -1, TRect(0, 0, 99, 99), mtAlwaysEnabled, 0, false},
        MtCase{"Colorize", [] { return WithID(1000013); }, -1, TRect(0, 0, 9, 9), mtAlwaysEnabled, 0, false},
        MtCase{"AutoSharp", Mk<TIEProc_EX_Filter_IE_AutoSharp>, -1, TRect(0, 0, 9, 9), mtAlwaysEnabled, 5, true},
        MtCase{"GrayWorld", Mk<TIEProc_EX_Filter_IE_WhiteBalance_Grayworld>, -1, TRect(0, 0, 9, 9), mtDisabled, 0,
               false},
        MtCase{"WhiteAt", Mk<TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt>, -1, TRect(0, 0, 9, 9), mtAlwaysEnabled,
               0, false},
        MtCase{"AutoEnhance3_2000x1500", Mk<TIEProc_EX_Filter_IE_AutoDuvarEzhance3>, -1, TRect(0, 0, 1999, 1499),
               mtAlwaysEnabled, 70, true},
        MtCase{"Unknown", [] { return WithID(77); }, -1, TRect(0, 0, 9, 9), mtDisabled, 0, false}),
    [](const ::testing::TestParamInfo<MtCase>& i) { return std::string(i.param.name); });

TEST(FilterCollection, SetFilterReplacesAndFreesThePlaceholder) {
  TIEProc_EX_Filter_Collection chain;
  TIEProc_EX_Filter* placeholder = chain.AddFilter();
  EXPECT_EQ(placeholder->ID(), 0);
  // The chain takes ownership of the raw pointer and deletes the placeholder it replaces, so
  // placeholder must not be used after the next line.
  auto* sf = new TIEProc_EX_Filter_SmartFlash();
  chain.SetFilter(chain.Count() - 1, sf);
  EXPECT_EQ(chain.GetFilter(0), sf);
  chain.SetFilter(0, sf);  // the same filter: nothing freed
  // Reading the name would touch freed memory if replacing a filter by itself had deleted it.
  EXPECT_EQ(chain.GetFilter(0)->Name(), u"Smart Flash");
  EXPECT_EQ(MessageOf([&] { chain.GetFilter(1); }), "Assertion failure");
  EXPECT_EQ(MessageOf([&] { chain.GetFilter(-1); }), "List index out of bounds (-1)");
  // Held by a unique_ptr because a throwing SetFilter takes no ownership; with one filter in the
  // chain, index 3 is refused.
  auto keep = std::make_unique<TIEProc_EX_Filter>();
  EXPECT_THROW(chain.SetFilter(3, keep.get()), EIEException);  // refused: still the caller's
}

TEST(FilterCollection, UpdateLockCountsAndIgnoresActiveFlags) {
  TIEProc_EX_Filter_Collection chain;
  int fired = 0;
  chain.OnFilterUpdate = [&](TObject*) { ++fired; };
  // The only filter is inactive, yet the chain still fires: its Update does not look at the active
  // state of its filters.
  chain.AddFilter()->SetActive(false);
  chain.Update_Lock();
  chain.Update_Lock();
  chain.Update_Unlock(true);
  EXPECT_EQ(fired, 0);
  chain.Update_Unlock(true);
  EXPECT_EQ(fired, 1);
  chain.Update_Unlock(false);
  chain.Update();
  EXPECT_EQ(fired, 2);
}

TEST(FilterCollection, AssignClonesEachFilterByClass) {
  TIEProc_EX_Filter_Collection a, b;
  a.AddFilter();
  a.SetFilter(0, std::make_unique<TIEProc_EX_Filter_IE_Contrast>());
  a.GetFilter(0)->SetParamValue(u"AMOUNT", 12.5);
  b.AddFilter();
  b.Assign(&a);
  ASSERT_EQ(b.Count(), 1);
  EXPECT_NE(b.GetFilter(0), a.GetFilter(0));
  EXPECT_NE(dynamic_cast<TIEProc_EX_Filter_IE_Contrast*>(b.GetFilter(0)), nullptr);
  EXPECT_EQ(b.GetFilter(0)->Params()->Param_Byname(u"AMOUNT")->GetValue_double(), 12.5);
  // Assigning a filter leaves out the caption; this one matches because a new instance of the
  // class starts with its name as caption.
  EXPECT_EQ(b.GetFilter(0)->UserCaption(), u"IE_CONTRAST");
  TIEProc_EX_Filter f;
  EXPECT_EQ(MessageOf([&] { b.Assign(&f); }), "Cannot assign to a TIEProc_EX_Filter_Collection");
}
