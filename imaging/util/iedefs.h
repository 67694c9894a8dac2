#pragma once
// Enumerations shared by the buffers, the processing operations and the layers. Their member order is
// part of the interface: streams and user-interface lists keep them by number.
#include <cstdint>

#include "platform/core/Sets.h"

// The ways one colour pixel is combined with the pixel below it; a layer keeps its blend mode as one.
enum TIERenderOperation : uint8_t {
  ielNormal,
  ielAdd,
  ielSub,
  ielDiv,
  ielMul,
  ielOR,
  ielAND,
  ielXOR,
  ielMAX,
  ielMIN,
  ielAverage,
  ielScreen,
  ielNegation,
  ielExclusion,
  ielOverlay,
  ielHardLight,
  ielSoftLight,
  ielXFader,
  ielColorEdge,
  ielColorBurn,
  ielInverseColorDodge,
  ielInverseColorBurn,
  ielSoftDodge,
  ielSoftBurn,
  ielReflect,
  ielGlow,
  ielFreeze,
  ielEat,
  ielSubtractive,
  ielInterpolation,
  ielStamp,
  ielRed,
  ielGreen,
  ielBlue,
  ielHue,
  ielSaturation,
  ielColor,
  ielLuminosity,
  ielStereoBW,
  ielStereoColor,
  ielStereoColorDubois,
  ielStereoEven,
  ielStereoOdd,
  ielLuminosity2
};

// Where an image buffer keeps its pixels.
enum TIELocation : uint8_t { ieMemory, ieFile, ieTBitmap };

// Row order of a buffer's pixels in memory.
enum TIEBitmapOrigin : uint8_t { ieboBOTTOMLEFT, ieboTOPLEFT };

// Allocator of a buffer's memory block: process heap, system allocator, or chosen by size.
enum TIEMemoryAllocator : uint8_t { iemaVCL, iemaSystem, iemaAuto };

// Whether rows taken from a file store are read from it and written back to it.
enum TIEDataAccessItem : uint8_t { iedRead, iedWrite };

// Number of blend operations.
constexpr int IERenderOperationCount = 44;

enum TIEDitherMethod : uint8_t { ieOrdered, ieThreshold, ieDithering };

using TIEDataAccess = TSet<TIEDataAccessItem, 8>;

// Resampling filter (18 values).
enum TResampleFilter : uint8_t {
  rfNone,
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
  rfNearest,
  rfLinear,
  rfFastLinear,
  rfBilinear,
  rfBicubic,
  rfProjectBW,
  rfProjectWB,
  rfWICNearestNeighbor,
  rfWICLinear,
  rfWICCubic,
  rfWICFant
};

// Rotation filter.
enum TIEAntialiasMode : uint8_t { ierNone, ierFast, ierBilinear, ierBicubic };

// Placing of a picture within a larger or smaller canvas.
enum TIEHAlign : uint8_t { iehLeft, iehCenter, iehRight };
enum TIEVAlign : uint8_t { ievTop, ievCenter, ievBottom };

// Mirroring direction.
enum TFlipDir : uint8_t { fdHorizontal, fdVertical };

// A 3 x 3 integer filter: coefficients row by row (row above, own row, row below; left, centre,
// right), then the divisor. 40 bytes, stored as such in filter files and the preset list.
struct TGraphFilter {
  int32_t Values[3][3] = {};
  int32_t Divisor = 0;
};
static_assert(sizeof(TGraphFilter) == 40);


// Shapes of shape layers, line-layer labels and text-layer borders (values 0 to 60).
enum TIEShape : uint8_t {
  iesEllipse,
  iesHalfEllipse,
  iesQuarterEllipse,
  iesEllipseSegment,
  iesRectangle,
  iesRoundRect,
  iesTriangle,
  iesCorner,
  iesDiamond,
  iesPentagon,
  iesHexagon,
  iesHeptagon,
  iesOctagon,
  iesCustomShape,
  iesStar5,
  iesStar6,
  iesCustomStar,
  iesArrowLeft,
  iesArrowRight,
  iesArrowUp,
  iesArrowDown,
  iesArrowLeftRight,
  iesArrowUpDown,
  iesArrowNW,
  iesArrowNE,
  iesArrowSW,
  iesArrowSE,
  iesFatArrowLeft,
  iesFatArrowRight,
  iesFatArrowUp,
  iesFatArrowDown,
  iesShootingArrowNW,
  iesShootingArrowNE,
  iesShootingArrowSW,
  iesShootingArrowSE,
  iesLightningLeft,
  iesLightningRight,
  iesExplosion,
  iesCustomExplosion,
  iesCross,
  iesHeart,
  iesDoubleHeart,
  iesCloud,
  iesMoon,
  iesSpeechBubbleLeftInShort,
  iesSpeechBubbleLeftOutShort,
  iesSpeechBubbleRightInShort,
  iesSpeechBubbleRightOutShort,
  iesSpeechBubbleLeftInLong,
  iesSpeechBubbleLeftOutLong,
  iesSpeechBubbleRightInLong,
  iesSpeechBubbleRightOutLong,
  iesThoughtBubbleLeft,
  iesThoughtBubbleRight,
  iesShield,
  iesBadge,
  iesNamePlate,
  iesFrame,
  iesNarrowFrame,
  iesFatFrame,
  iesCircularFrame
};

enum TIELayerKind : uint8_t { ielkImage, ielkShape, ielkLine, ielkPolyline, ielkText };

enum TIEMagnifyStyle : uint8_t { iemRectangle, iemEllipse };
enum TIEMagnifySource : uint8_t { iemBackgroundLayer, iemCanvas };

// Magnifier settings of an image layer. Natural alignment gives the 24-byte block the layers stream
// stores (byte, 7 padding, double, byte, byte, 6 padding).
struct TIELayerMagnification {
  bool Enabled = false;
  double Rate = 2.0;
  TIEMagnifyStyle Style = iemRectangle;
  TIEMagnifySource Source = iemCanvas;
};
static_assert(sizeof(TIELayerMagnification) == 24);

enum THistogramScale : uint8_t { iehsLinear, iehsLinearClipped, iehsLogarithmic };

// Language of the message table.
enum TMsgLanguage : uint8_t {
  msSystem,
  msEnglish,
  msItalian,
  msGerman,
  msSpanish,
  msFrench,
  msPortuguese,
  msGreek,
  msRussian,
  msDutch,
  msSwedish,
  msPolish,
  msJapanese,
  msCzech,
  msFinnish,
  msFarsi,
  msChinese,
  msChineseTraditional,
  msChineseTraditionalBig5,
  msDanish,
  msTurkish,
  msKorean,
  msHungarian,
  msArabic,
  msSerbian,
  msNorwegian,
  msUser
};
constexpr int IEMsgLanguageCount = 27;

enum TIEOpSys : uint8_t {
  ieosWin95,
  ieosWin98,
  ieosWinME,
  ieosWinNT4,
  ieosWin2000,
  ieosWinXP,
  ieosWin2003,
  ieosWinVista,
  ieosWin7,
  ieosWin8,
  ieosWin10,
  ieosUnknown
};

enum TIEDialogBackgroundStyle : uint8_t { iedbDefault, iedbPaper, iedbMetal, iedbCustom };

enum TIEBackgroundStyle : uint8_t {
  iebsSolid,
  iebsHorizontal,
  iebsVertical,
  iebsFDiagonal,
  iebsBDiagonal,
  iebsCross,
  iebsDiagCross,
  iebsChessboard,
  iebsDiagonals,
  iebsCropped,
  iebsCropShadow,
  iebsGradient,
  iebsSoftShadow,
  iebsPhotoLike,
  iebsBlurredImage
};

enum TIEUnits : uint8_t {
  ieuPIXELS,
  ieuINCHES,
  ieuKM,
  ieuMETERS,
  ieuCENTIMETERS,
  ieuMILLIMETERS,
  ieuMICRONS,
  ieuNANOMETERS,
  ieuFEET,
  ieuYARDS,
  ieuMILES
};
constexpr int IEUnitsCount = 11;

enum TIEEXIFInteroperabilityIndexUsage : uint8_t { ieiiNone, ieiiApplyOnly, ieiiApplyAndReset };

enum TIEEXIFMakerNotesHandling : uint8_t {
  iemhDiscard,
  iemhDecodeOrDiscardRaw,
  iemhDecodeOrMaintainRaw,
  iemhDecodeAndSaveRaw
};

// Keyboard commands of the text editor.
enum TIEMemoShortCut : uint8_t {
  iesLEFTALIGN,
  iesCENTERALIGN,
  iesRIGHTALIGN,
  iesJUSTIFIED,
  iesCOPY,
  iesCUT,
  iesPASTE,
  iesFONTSELECT,
  iesBOLD,
  iesITALIC,
  iesUNDERLINE,
  iesBACKCOLORSELECT
};
constexpr int IEMemoShortCutCount = 12;

// Drop shadow drawn along the right and bottom side of the displayed image.
enum TIEShadowType : uint8_t { iestNone, iestSolid, iestSmooth1, iestSmooth2 };

// Whether coordinates given for selections are window (client-area) or bitmap coordinates.
enum TIESelectionBase : uint8_t { iesbClientArea, iesbBitmap };

// How a saved selection is put back.
enum TIERSOptions : uint8_t { iersNone, iersMoveToAdapt, iersSyncLayers };

// Options of the editing view's layer handling.
enum TIELayerOptions : uint8_t {
  loAllowMultiSelect,
  loAutoUndoChangesByUser,
  loAutoUndoChangesByCode,
  loAutoPromptForImage,
  loAutoFixBorders,
  loAutoFixRotation,
  loAutoSelectMask,
  loDynamicCanvas
};
using TIELayerOptionsSet = TSet<TIELayerOptions, 8>;

// Options of the editing view's selection (the view state stores the bits in this order).
enum TIESelectionOptionsItem : uint8_t {
  iesoAnimated,
  iesoSizeable,
  iesoMoveable,
  iesoFilled,
  iesoCutBorders,
  iesoMarkOuter,
  iesoCanScroll,
  iesoSelectTranspLayers,
  iesoRightButtonSelectLayers,
  iesoRightButtonTerminatePolySelect,
  iesoAutoTerminatePolySelect,
  iesoDisableOneClickDeselect,
  iesoDisableNewSelection,
  iesoAllowMoveByKeyboard,
  iesoShowCenter
};
using TIESelectionOptions = TSet<TIESelectionOptionsItem, 16>;

// What the mouse does in the editing view (the view state stores the bits in this order).
enum TIEMouseInteractItem : uint8_t {
  miZoom,
  miScroll,
  miSelect,
  miSelectPolygon,
  miSelectCircle,
  miSelectZoom,
  miSelectMagicWand,
  miSelectLasso,
  miMoveLayers,
  miResizeLayers,
  miRotateLayers,
  miMovingScroll,
  miCropTool,
  miCreateImageLayers,
  miCreateShapeLayers,
  miCreateLineLayers,
  miCreatePolylineLayers,
  miCreateTextLayers
};
using TIEMouseInteractItems = TSet<TIEMouseInteractItem, 32>;

// Notifications the editing view raises about a layer.
enum TIELayerEvent : uint8_t {
  ielSelected,
  ielMoved,
  ielResized,
  ielMoving,
  ielResizing,
  ielRotating,
  ielRotated,
  ielBeginResizing,
  ielBeginMoving,
  ielDeselected,
  ielEdited,
  ielBeginCreating,
  ielCreating,
  ielCreated,
  ielAction
};

// Whether a new selection replaces the present one or adds to it.
enum TIESelOp : uint8_t { iespReplace, iespAdd };
enum TIEMagicWandMode : uint8_t { iewInclusive, iewExclusive, iewGlobal };
// When a layer resize by the mouse keeps the layer's proportions.
enum TIELayersResizeAspectRatio : uint8_t {
  iearDisabled,
  iearALTKey,
  iearAlways,
  iearAlwaysOnCornerGrip,
  iearLayerDefaultOnCornerGrip
};
