/*
 * Declares one concrete filter class per macro line, all alike in shape: a constructor and an
 * override of NewInstance. Code that holds only a base pointer can call NewInstance to get a fresh
 * object of the same concrete class, in the state its constructor leaves. Current parameter values
 * do not travel along; they have to be copied afterwards with Assign.
 */
#pragma once
// The ready-made filters: each class only names itself, sets its engine ID and adds its parameters with
// their initial values, limits, defaults and the list of parameters whose default means "no change".
#include <memory>

#include "ImageProcessing_Addon/filtertypes.h"

// The override must name the concrete class in make_unique, which is why each class needs its own
// copy of this body. The result is returned as a base pointer owned by the caller.
#define IE_DECLARE_FILTER_CLASS(Name)                                    \
  class Name : public TIEProc_EX_Filter {                                \
   public:                                                               \
    Name();                                                              \
    std::unique_ptr<TIEProc_EX_Filter> NewInstance() const override {    \
      return std::make_unique<Name>();                                   \
    }                                                                    \
  };

// A new filter needs a line here and a definition of its constructor, which the macro only
// declares. The lines carry no semicolon because the macro body already ends with one.
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_SmartFlash)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_ReduceHighlights)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_FillBackLight)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_AutoColor)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_UnsharpMask)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_Blur)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_HSLVar)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_HSVVar)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_Negative)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_IntensityRGBAll)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_Intensity)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_Contrast)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_Contrast2)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_Contrast3)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_GammaCorrect)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_AutoSharp)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_AdjustTint)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_AdjustSaturation)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_AdjustTemperature)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_AdjustLumSatHistogram)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_WhiteBalance_coef)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_WhiteBalance_Grayworld)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_AutoDuvarEzhance1)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_AutoDuvarEzhance2)
IE_DECLARE_FILTER_CLASS(TIEProc_EX_Filter_IE_AutoDuvarEzhance3)

#undef IE_DECLARE_FILTER_CLASS
