#pragma once
// Enumerations and small value types shared by the paint engine's records, brushes and pixel routines.
// Enumerators keep their order: settings and forms store ordinals.
#include <array>
#include <cstdint>

#include "platform/core/Sets.h"

enum tpemode {
  pemColor,
  pemRetouch,
  pemHistory,
  pemClone,
  pemTexture,
  pemDeformations,
  pemEraseLayer,
  pemRestoreLayer,
  pemObjectStamp
};
enum tPeSessionMode { sm_IgnoreSessionMemory, sm_KeepSessionMemory_UntilNext, sm_KeepSessionMemory_UntilManualReset };
enum tpeNewSessionRequest { ns_Needed, ns_NotNeeded, ns_AskUser };
enum Tbeblendmode {
  blmnormal,
  blmaverage,
  blmColorize,
  blmoverlay,
  blmhardlight,
  blmmultiply,
  blmscreen,
  blmdifference,
  blmredeye
};
enum TpeRetouchKind { rk_blur, rk_Sharpen, rk_dodge, rk_burn, rk_Lighten, rk_Darken, rk_Saturate, rk_Desaturate, rk_Custom };
enum TpeDeformationKind { dk_WhirlCW, dk_WhirlACW, dk_Bulge, dk_Pinch };
enum tpeCloneSrcType { cst_DuvarEz, cst_IELayer, cst_IEBitmap };
enum TPETabletPressureMode { pmLinear, pmUnlinear };
enum TPETabletPressureDynamic { pdBrushOpacity, pdBrushRadius };
using TPETabletPressureDynamics = TSet<TPETabletPressureDynamic, 8>;
enum Tbepixelformat { bepf8, bepf16, bepf24, bepf32, bepfother };

// A pixel as four bytes in layer order: blue, green, red, alpha (an 8-bit layer uses byte 0 only).
using TbeBGRAbytearray = std::array<uint8_t, 4>;
// Gray weights of the four bytes, same order.
using TbeBGRAgrayconsts = std::array<float, 4>;

// A host's own retouch: code plus the object it belongs to, as a method pointer. Two values are the same
// function when their code is the same.
struct TPERetouchCustomFunction {
  TbeBGRAbytearray (*Code)(void* Data, const TbeBGRAbytearray& inputBGRA) = nullptr;
  void* Data = nullptr;
  bool Assigned() const { return Code != nullptr; }
  TbeBGRAbytearray operator()(const TbeBGRAbytearray& inputBGRA) const { return Code(Data, inputBGRA); }
};
