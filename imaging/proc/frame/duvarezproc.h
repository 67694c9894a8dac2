#pragma once
// imaging/proc/frame/: the processing component and its frame, the undo store, the clipboard, previews.
//
// The processing component: attached to an editing view, an image buffer or a platform bitmap, it runs
// every image operation through one frame (undo snapshot, pixel-format check, selection as region of
// interest with write-back through the mask, progress and finish events) and keeps the undo store.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/extras/ieformatconv.h"
#include "imaging/extras/ietransition.h"
#include "imaging/proc/frame/ieclipboard.h"
#include "imaging/proc/protect/iecrypt.h"
#include "imaging/proc/document/iedocument.h"
#include "imaging/proc/effects/ieperspective.h"
#include "imaging/extras/ieftimage.h"
#include "imaging/proc/draw/iefill.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/frame/iepreviews.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/proc/frame/ieundo.h"
#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"
#include "platform/core/Colors.h"
#include "platform/core/Component.h"
#include "platform/core/Sets.h"
#include "platform/core/Types.h"
#include "platform/graphics/Graphics.h"

class TBitmap;
class TFont;
class TImage;
class TIEView;
class TIELayer;
class TIPDialogParams;
class TIETransitionEffects;
class TIEWICFormatConverter;

// Options of the preview dialog.
enum TPRPreviewsParamsItems : uint8_t { prppDefaultLockPreview, prppShowResetButton, prppHardReset, prppResetSelectedTab };
using TPRPreviewsParams = TSet<TPRPreviewsParamsItems, 8>;

// Identifier of an operation (stored with its undo entry) and the message number of its caption.
struct TIEProcOp {
  int32_t ID;
  int32_t Caption;  // 0: no caption
};

// The operations' identifiers and captions. Overloaded operations carry a suffix telling which form.
inline constexpr TIEProcOp IEOP_DoPreviews{0, 0};
inline constexpr TIEProcOp IEOP_AddInnerShadow{1, 482};
inline constexpr TIEProcOp IEOP_AddSoftShadow{2, 427};
inline constexpr TIEProcOp IEOP_AdjustBrightnessContrastSaturation{3, 483};
inline constexpr TIEProcOp IEOP_AdjustGainOffset{4, 484};
inline constexpr TIEProcOp IEOP_AdjustLumSatHistogram{5, 485};
inline constexpr TIEProcOp IEOP_AdjustSaturation{6, 10};
inline constexpr TIEProcOp IEOP_AdjustTemperature{7, 486};
inline constexpr TIEProcOp IEOP_AdjustTint{8, 487};
inline constexpr TIEProcOp IEOP_ApplyFilter{9, 66};
inline constexpr TIEProcOp IEOP_AutoDuvarEzhance1{10, 432};
inline constexpr TIEProcOp IEOP_AutoDuvarEzhance2{11, 432};
inline constexpr TIEProcOp IEOP_AutoDuvarEzhance3{12, 432};
inline constexpr TIEProcOp IEOP_AutoSharp{13, 489};
inline constexpr TIEProcOp IEOP_Blur{14, 490};
inline constexpr TIEProcOp IEOP_BumpMapping{15, 90};
inline constexpr TIEProcOp IEOP_CastAlpha{16, 491};
inline constexpr TIEProcOp IEOP_CastColor{17, 492};
inline constexpr TIEProcOp IEOP_CastColorRange{18, 493};
inline constexpr TIEProcOp IEOP_Clear{19, 85};
inline constexpr TIEProcOp IEOP_ClearSel{20, 494};
inline constexpr TIEProcOp IEOP_Closing{21, 78};
inline constexpr TIEProcOp IEOP_Colorize{22, 495};
inline constexpr TIEProcOp IEOP_Contrast{23, 7};
inline constexpr TIEProcOp IEOP_Contrast2{24, 7};
inline constexpr TIEProcOp IEOP_Contrast3{25, 7};
inline constexpr TIEProcOp IEOP_ConvertToColors{26, 532};          // colour count and dither method
inline constexpr TIEProcOp IEOP_ConvertToPixelFormat{27, 496};     // pixel format, palette type
inline constexpr TIEProcOp IEOP_ConvertTo24Bit{28, 497};
inline constexpr TIEProcOp IEOP_ConvertToGivenPalette{29, 496};    // pixel format, given palette
inline constexpr TIEProcOp IEOP_ConvertToBW_FloydSteinberg{30, 517};
inline constexpr TIEProcOp IEOP_ConvertToBWLocalThreshold{31, 517};
inline constexpr TIEProcOp IEOP_ConvertToBWOrdered{32, 517};
inline constexpr TIEProcOp IEOP_ConvertToBWThreshold{33, 517};
inline constexpr TIEProcOp IEOP_ConvertToGray{34, 169};
inline constexpr TIEProcOp IEOP_ConvertToPalette{35, 498};
inline constexpr TIEProcOp IEOP_ConvertToSepia{36, 499};
inline constexpr TIEProcOp IEOP_Convolve{37, 500};
inline constexpr TIEProcOp IEOP_Crop{38, 440};
inline constexpr TIEProcOp IEOP_CropSel{39, 174};
inline constexpr TIEProcOp IEOP_Decrypt{40, 501};
inline constexpr TIEProcOp IEOP_Deinterlace{41, 502};
inline constexpr TIEProcOp IEOP_DisposeChannels{42, 503};
inline constexpr TIEProcOp IEOP_EdgeDetect_ShenCastan{43, 504};
inline constexpr TIEProcOp IEOP_EdgeDetect_Sobel{44, 504};
inline constexpr TIEProcOp IEOP_Encrypt{45, 505};
inline constexpr TIEProcOp IEOP_FeatherAlphaEdges{46, 506};
inline constexpr TIEProcOp IEOP_Fill{47, 507};
inline constexpr TIEProcOp IEOP_FlipHorizontal{48, 80};
inline constexpr TIEProcOp IEOP_FlipVertical{49, 80};
inline constexpr TIEProcOp IEOP_FTClearZone{50, 508};
inline constexpr TIEProcOp IEOP_GammaCorrect{51, 102};
inline constexpr TIEProcOp IEOP_HistAutoEqualize{52, 509};
inline constexpr TIEProcOp IEOP_HistEqualize{53, 23};
inline constexpr TIEProcOp IEOP_HSLvar{54, 540};
inline constexpr TIEProcOp IEOP_HSVvar{55, 539};
inline constexpr TIEProcOp IEOP_Intensity{56, 510};
inline constexpr TIEProcOp IEOP_IntensityRGBAll{57, 541};
inline constexpr TIEProcOp IEOP_Lens{58, 35};
inline constexpr TIEProcOp IEOP_MakeTile{59, 534};
inline constexpr TIEProcOp IEOP_MapGrayToColor{60, 512};
inline constexpr TIEProcOp IEOP_MatchHSVRange{61, 513};
inline constexpr TIEProcOp IEOP_Maximum{62, 75};
inline constexpr TIEProcOp IEOP_MedianFilter{63, 514};
inline constexpr TIEProcOp IEOP_MergePercent{64, 516};
inline constexpr TIEProcOp IEOP_MergeMask{65, 515};
inline constexpr TIEProcOp IEOP_Minimum{66, 76};
inline constexpr TIEProcOp IEOP_MotionBlur{67, 518};
inline constexpr TIEProcOp IEOP_Negative{68, 212};
inline constexpr TIEProcOp IEOP_Opening{69, 77};
inline constexpr TIEProcOp IEOP_PaintMark{70, 519};
inline constexpr TIEProcOp IEOP_PasteFromClip{71, 215};            // whole image from the clipboard
inline constexpr TIEProcOp IEOP_PerspectiveDraw{72, 520};
inline constexpr TIEProcOp IEOP_PointPasteFromClip{73, 215};
inline constexpr TIEProcOp IEOP_ProjectDraw{74, 522};
inline constexpr TIEProcOp IEOP_RadialStretch{75, 523};
inline constexpr TIEProcOp IEOP_Random{76, 524};
inline constexpr TIEProcOp IEOP_Reflection{77, 525};
inline constexpr TIEProcOp IEOP_RemoveChromaKey{78, 526};
inline constexpr TIEProcOp IEOP_RemoveIsolatedPixels{79, 527};
inline constexpr TIEProcOp IEOP_RemoveNoise{80, 528};
inline constexpr TIEProcOp IEOP_RemoveRedEyes{81, 225};
inline constexpr TIEProcOp IEOP_Resample{82, 385};
inline constexpr TIEProcOp IEOP_ImageResize{83, 529};
inline constexpr TIEProcOp IEOP_Rotate{84, 79};
inline constexpr TIEProcOp IEOP_RotateAndCrop{85, 530};
inline constexpr TIEProcOp IEOP_RoundImage{86, 531};
inline constexpr TIEProcOp IEOP_SelCutToClip{87, 176};             // cut of a selection to the clipboard
inline constexpr TIEProcOp IEOP_SelPasteFromClip{88, 215};         // paste into a selection
inline constexpr TIEProcOp IEOP_SelPasteFromClipStretch{89, 215};  // paste into a selection, second form
inline constexpr TIEProcOp IEOP_SetTransparentColors{90, 60};
inline constexpr TIEProcOp IEOP_Sharpen{91, 137};
inline constexpr TIEProcOp IEOP_ShiftChannel{92, 533};
inline constexpr TIEProcOp IEOP_TextOut{93, 200};
inline constexpr TIEProcOp IEOP_Threshold{94, 24};
inline constexpr TIEProcOp IEOP_Threshold2{95, 24};
inline constexpr TIEProcOp IEOP_UnsharpMask{100, 535};
inline constexpr TIEProcOp IEOP_WallisFilter{101, 536};
inline constexpr TIEProcOp IEOP_Wave{102, 67};
inline constexpr TIEProcOp IEOP_WhiteBalance_AutoWhite{103, 537};
inline constexpr TIEProcOp IEOP_WhiteBalance_coef{104, 537};
inline constexpr TIEProcOp IEOP_WhiteBalance_GrayWorld{105, 537};
inline constexpr TIEProcOp IEOP_WhiteBalance_WhiteAt{106, 537};
inline constexpr TIEProcOp IEOP_WriteHiddenData{107, 538};
inline constexpr TIEProcOp IEOP_SymmetricNearestNeighbour{108, 552};
inline constexpr TIEProcOp IEOP_Pixelize{109, 553};
inline constexpr TIEProcOp IEOP_PencilSketch{110, 554};
inline constexpr TIEProcOp IEOP_CutToClip{111, 177};               // cut of the whole image to the clipboard
inline constexpr TIEProcOp IEOP_LayerCutToClip{112, 177};
inline constexpr TIEProcOp IEOP_LayerPasteFromClip{113, 215};      // paste as a layer
// Layer removal by the view (the view's own operation number).
inline constexpr TIEProcOp IEOP_LayersRemove{122, 224};

// Start-up and shutdown of the processing module, registered with the library start-up as iemodProc (the
// registration sits beside the component's constructor, so every program that uses the component has it).
void IEInitialize_duvarezproc();
void IEFinalize_duvarezproc();

// Caption of an operation from the message table (empty for caption 0).
String IEProcOpCaption(const TIEProcOp& Op);

using TIEPreviewEvent = std::function<void(TObject* Sender, TObject* PreviewForm)>;
using TIENotifyEvent = std::function<void(TObject* Sender)>;

// Settings of the preview dialog are made by the dialog's code, which installs this factory at start-up;
// without it the component holds none.
extern std::function<TIPDialogParams*()> IECreateIPDialogParamsHook;
extern std::function<void(TIPDialogParams*)> IEFreeIPDialogParamsHook;

class TDuvarEzProc;

// An undo step for a change that can still fail. Its state is saved when the step is taken, before the
// change, but it joins the undo list (trimming the list to the limit, clearing the redo list when asked)
// and OnSaveUndo is raised only at Commit, once the change holds. A step not committed is dropped: a change
// that fails leaves both lists and the notices as they were.
class TIEUndoStep {
 public:
  TIEUndoStep() = default;  // saves and raises nothing
  TIEUndoStep(TIEUndoStep&& Other) noexcept { *this = std::move(Other); }
  TIEUndoStep& operator=(TIEUndoStep&& Other) noexcept;
  ~TIEUndoStep() = default;
  // Adds the state and raises the notice, at most once. The adding allocates nothing (the room was made
  // when the step was taken); only the notice's handler can raise.
  void Commit();
  void Drop() noexcept;
  bool Pending() const { return fProc != nullptr; }

 private:
  friend class TDuvarEzProc;
  TDuvarEzProc* fProc = nullptr;
  TIEUndoSource fSource = ieuUnknown;
  bool fClearRedo = false;
  std::unique_ptr<TObject> fState;
  std::unique_ptr<TIEUndoStoreInfo> fInfo;
};

// Refused for want of memory before anything changed (an undo or redo step, or the undo copy an operation
// takes first): it can be tried again once memory is there.
class EIENoMemory : public EIEException {
 public:
  using EIEException::EIEException;
};

class TDuvarEzProc : public TComponent {
  friend class TIEUndoStep;

 public:
  // ==== frame ==========================================================================================
  // Stand-alone with an owned empty buffer. AutoUndo is on when created with an owner.
  explicit TDuvarEzProc(TComponent* Owner = nullptr);
  // Without owner and AutoUndo, attached to the given buffer or platform bitmap.
  static std::unique_ptr<TDuvarEzProc> CreateFromBitmap(TIEBitmap* Bitmap);
  static std::unique_ptr<TDuvarEzProc> CreateFromBitmap(TBitmap* Bitmap);
  ~TDuvarEzProc() override;

  // Attachment.
  TIEView* AttachedDuvarEz() const { return fDuvarEzView; }
  void SetAttachedDuvarEz(TIEView* Value);
  TIEBitmap* AttachedIEBitmap() const { return fIEBitmap; }
  void SetAttachedIEBitmap(TIEBitmap* Value);
  TBitmap* AttachedBitmap() const { return fBitmap; }
  void SetAttachedBitmap(TBitmap* Value);
  TImage* AttachedTImage() const { return fTImage; }
  void SetAttachedTImage(TImage* Value);
  // The working buffer every operation reads and writes (may be null).
  TIEBitmap* IEBitmap() const { return fIEBitmap; }
  bool IEBitmapCreated() const { return fIEBitmapCreated; }
  // Called by the view when it replaces the buffer it shows or is destroyed.
  void OnBitmapChange(TObject* Sender, bool destroying);

  // Properties.
  bool AutoUndo() const { return fAutoUndo; }
  void SetAutoUndo(bool v) { fAutoUndo = v; }
  TColor Background() const;
  void SetBackground(TColor Value);
  TPRPreviewsParams PreviewsParams() const { return fPreviewsParams; }
  void SetPreviewsParams(TPRPreviewsParams v) { fPreviewsParams = v; }
  TFont* PreviewFont() const { return fPreviewFont.get(); }
  bool PreviewFontEnabled() const { return fPreviewFontEnabled; }
  void SetPreviewFontEnabled(bool v) { fPreviewFontEnabled = v; }
  const String& FiltersInitialDir() const { return fFiltersInitialDir; }
  void SetFiltersInitialDir(const String& v) { fFiltersInitialDir = v; }
  TIPDialogParams* IPDialogParams() const { return fIPDialogParams; }
  std::vector<String>& PreviewsLog() { return fPreviewsLog; }
  bool AutoConvertFormat() const { return fAutoConvertFormat; }
  void SetAutoConvertFormat(bool v) { fAutoConvertFormat = v; }
  TIELocation UndoLocation() const { return fUndoLocation; }
  void SetUndoLocation(TIELocation v) { fUndoLocation = v; }
  int32_t UndoLimit() const { return fUndoLimit; }
  void SetUndoLimit(int32_t v) { fUndoLimit = v; }
  String DuvarEzVersion() const;
  void SetDuvarEzVersion(const String&) {}

  TIEPreviewEvent OnPreview;
  TIEProgressEvent OnProgress;
  TIENotifyEvent OnFinishWork;
  TIESaveUndoEvent OnSaveUndo;
  int32_t fMViewIndex = 0;
  TIEOnUndoRedoEvent fOnUndoRedoEvent;

  // Frame operations.
  // Raises "Active layer does not contain bitmap" when there is no buffer to work on.
  void CheckHaveValidBitmap();
  bool MakeConsistentBitmap(const TIEPixelFormatSet& AllowedFormats, bool CheckValid);
  // The view's selection as region of interest (x2, y2 exclusive); false without a selection.
  virtual bool GetReSel(int32_t& fSX1, int32_t& fSY1, int32_t& fSX2, int32_t& fSY2, std::vector<TPoint>& PolySel,
                        int32_t& PolySelCount, TIEMask*& mask);
  // Begins an operation that changes pixels; when it answers false the operation returns at once.
  // ProcBitmap is the working buffer or, with a selection and ExtractROI, a copy of the selection's
  // bounding box; x1..x2-1, y1..y2-1 is the area to process in ProcBitmap.
  bool BeginImageProcessing(const TIEPixelFormatSet& allowedFormats, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                            const String& OpName, TIEBitmap*& ProcBitmap, TIEMask*& mask, int32_t OpID,
                            bool ExtractROI = true);
  bool BeginImageProcessing(const TIEPixelFormatSet& allowedFormats, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                            const TIEProcOp& Op, TIEBitmap*& ProcBitmap, TIEMask*& mask, bool ExtractROI = true);
  // Writes an extracted region back through the mask, frees it, and commits the change (Update).
  void EndImageProcessing(TIEBitmap* ProcBitmap, TIEMask* mask);
  // Frees an extracted region without writing it back, for an operation that leaves by an exception; the
  // picture goes back to the snapshot Begin took, which then adds no undo entry. When it cannot go back, the
  // snapshot stays as the newest undo entry and the redo entries return.
  void AbortImageProcessing(TIEBitmap* ProcBitmap);
  // The undo snapshot of an operation on the whole working buffer, taken as BeginImageProcessing takes it
  // (after the caller's own checks); the operation ends with EndImageProcessing or AbortImageProcessing on
  // the working buffer.
  void BeginWholeImageProcessing(const String& OpName, int32_t OpID);
  bool BeginImageAnalysis(const TIEPixelFormatSet& allowedFormats, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                          TIEBitmap*& ProcBitmap, TIEMask*& mask);
  void EndImageAnalysis(TIEBitmap* ProcBitmap);
  // Runs measure(bitmap, mask, x1, y1, x2, y2) within the analysis frame, which is closed also when it
  // raises; Neutral when the picture is refused.
  template <typename T, typename Measure>
  T RunImageAnalysis(const TIEPixelFormatSet& formats, T Neutral, Measure&& measure) {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TIEBitmap* pb = nullptr;
    TIEMask* mask = nullptr;
    if (!BeginImageAnalysis(formats, x1, y1, x2, y2, pb, mask)) return Neutral;
    T r = Neutral;
    try {
      r = measure(pb, mask, x1, y1, x2, y2);
    } catch (...) {
      EndImageAnalysis(pb);
      throw;
    }
    EndImageAnalysis(pb);
    DoFinishWork();
    return r;
  }
  // Commits a change to what the processor is attached to.
  void Update();
  // Progress 100, then OnFinishWork.
  virtual void DoFinishWork();
  // Switches a view's legacy-bitmap mode off before a conversion to a format a platform bitmap cannot hold.
  void CheckLegacyBitmap(TIEPixelFormat PixelFormat);
  // Installed by the filter presets: applies the preset of that index through ApplyFilter.
  static std::function<void(TDuvarEzProc*, int32_t)> ApplyFilterPresetHook;
  void ApplyFilterPreset(int32_t filter);

  // ==== undo and redo ==================================================================================
  // Positions count from the newest entry (0 = newest).
  virtual bool GetCanUndo();
  virtual bool GetCanRedo();
  virtual int32_t GetUndoCount();
  virtual int32_t GetRedoCount();
  virtual String GetRedoCaptions(int32_t index);
  virtual String GetUndoCaptions(int32_t index);
  bool CanUndo() { return GetCanUndo(); }
  bool CanRedo() { return GetCanRedo(); }
  int32_t UndoCount() { return GetUndoCount(); }
  int32_t RedoCount() { return GetRedoCount(); }
  String UndoCaptions(int32_t index) { return GetUndoCaptions(index); }
  void SetUndoCaptions(int32_t index, const String& Value);
  String RedoCaptions(int32_t index) { return GetRedoCaptions(index); }

  // An image snapshot is taken from the working buffer; with ClearRedo false (the step before a redo) it is
  // taken from the layer of the newest redo entry when that is an image snapshot of another layer.
  virtual void SaveUndo(TIEUndoSource Source = ieuImage, bool ClearRedo = true);
  virtual void SaveUndo(const String& Caption, TIEUndoSource Source, bool ClearRedo, int32_t Operation);
  // SaveUndo for a change that can still fail: the state is saved now, the entry and OnSaveUndo come at
  // the step's Commit. A shortage of the state raises here, before the change.
  virtual TIEUndoStep PrepareUndo(const String& Caption, TIEUndoSource Source, bool ClearRedo, int32_t Operation);
  void SaveUndoCaptioned(const String& Caption, TIEUndoSource Source = ieuImage);
  virtual void ClearUndo();
  void ClearUndoAt(int32_t Position);
  virtual void ClearAllUndo();
  // True when a state was restored (or the undo-redo callback handled it); false when nothing was.
  bool Undo(bool AutoRedo = false) { return UndoAt(0, AutoRedo); }
  virtual bool UndoAt(int32_t Position, bool AutoRedo = false);
  void UndoRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetUndoInfo(int32_t index, TIEUndoSource& UndoSource, int32_t& UndoOperation);

  // An image snapshot is taken from the layer of the newest undo entry (the one an undo restores).
  virtual void SaveRedo(TIEUndoSource Source = ieuImage);
  virtual void SaveRedo(const String& Caption, TIEUndoSource Source);
  void SaveRedoCaptioned(const String& Caption, TIEUndoSource Source = ieuImage) { SaveRedo(Caption, Source); }
  virtual void ClearAllRedo();
  virtual void ClearRedo();
  virtual void ClearRedoAt(int32_t Position);
  bool Redo(bool AutoUndo = false) { return RedoAt(0, AutoUndo); }
  virtual bool RedoAt(int32_t Position, bool AutoUndo = false);
  virtual void GetRedoInfo(int32_t index, TIEUndoSource& RedoSource, int32_t& RedoOperation);
  // The programs' undo and redo commands: SaveRedo, Undo (false) and ClearUndo, or SaveUndo (ClearRedo
  // false), Redo (false) and ClearRedo, as one step, the present state saved as the kind the step restores.
  // A step that fails raises and leaves the picture and both lists as they were (an entry that cannot be
  // read is removed, and says so); one whose repaint fails once the state is back is taken, and so is one
  // whose present state can never be saved, which says it cannot be reversed. Undo and Redo with the
  // entries moving follow the same rules. A step refused for want of memory raises EIENoMemory (or the
  // allocator's own error). Committed, where given, tells a caller whose step raised whether the picture
  // changed (the step is taken) or not (nothing changed, or only an unreadable entry went).
  bool UndoStep(bool* Committed = nullptr) { return ProgramStep(true, Committed); }
  bool RedoStep(bool* Committed = nullptr) { return ProgramStep(false, Committed); }
  // The image snapshots of the layers From (undo and redo) restore into To from now on, those of To's size:
  // a merge replaces its layers with a new one, which would leave their snapshots without a layer.
  void HandOverImageSnapshots(const std::vector<TGUID>& From, TIELayer* To);

  TIEUndoStore* UndoList() const { return fUndoList.get(); }
  TIEUndoStore* RedoList() const { return fRedoList.get(); }

  // ==== operations =====================================================================================
  // Each group of operations adds its declarations below in its own block, with the bodies in its own
  // source file. Keep the frame and undo declarations above unchanged.

  // ---- geometry: resample, rotate, flip, canvas size, crops (whole image; the selection is ignored) ----
  // Resizes the working buffer in place, with undo.
  void Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType = rfNone,
                bool bMaintainAspectRatio = false);
  void Resample(double ScaleBy, TResampleFilter FilterType = rfNone);
  // Writes a resized copy into Target; the working buffer stays as it is; no undo, no Update.
  void ResampleTo(TIEBitmap* Target, int32_t TargetWidth, int32_t TargetHeight, TResampleFilter FilterType = rfNone,
                  bool bMaintainAspectRatio = false);
  // Positive angles turn counter-clockwise; BackgroundColor -1 stands for Background().
  void Rotate(double Angle, TIEAntialiasMode AntiAliasMode = ierFast, TColor BackgroundColor = -1);
  void Rotate(double Angle, bool AntiAlias, TIEAntialiasMode AntiAliasMode, TColor BackgroundColor);
  void Flip(TFlipDir dir);
  // Canvas size: the old picture placed by the alignments; new area in Background() and FillAlpha.
  void ImageResize(int32_t newWidth, int32_t newHeight, TIEHAlign HorizAlign = iehLeft, TIEVAlign VertAlign = ievTop,
                   int32_t FillAlpha = 255);
  // Adds (negative: removes) columns and rows at the four sides.
  void ImageResize(int32_t AddLeft, int32_t AddTop, int32_t AddRight, int32_t AddBottom, int32_t FillAlpha);
  // Inclusive corners.
  void Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Crop(const TRect& Rect);
  // The rectangle turned by Rotation degrees about its centre, straightened.
  void Crop(const TRect& Rectangle, double Rotation, TIEAntialiasMode AntialiasMode = ierFast);
  // Quadrilateral top-left, top-right, bottom-right, bottom-left, rectified; other counts change nothing.
  void Crop(std::span<const TIE2DPoint> Quadrilater);
  // Inclusive bounds of the picture within a border; (0, 0, -1, -1) when the buffer is refused.
  TRect AutoCrop(int32_t Tolerance, TRGB Background, bool DoCrop = true);
  TRect AutoCrop(int32_t Tolerance, TColor Background, bool DoCrop = true);
  TRect AutoCrop2(double BorderRate, bool DoCrop = true);
  // ---- end of geometry ----

  // ---- clipboard (ieclipboard.cpp) ----
  // Copies put a DIB and, for the whole image and the selection, the raw dump on the clipboard; pastes
  // take the raw dump, a PNG file or a DIB, whichever comes first and can be read. Layers (iecpLayer)
  // need the layers stream and are not copied or pasted: those calls answer false.
  bool CanCopyToClipboard(TIECopyPasteType Source);
  bool CopyToClipboard(TIECopyPasteType Source);
  bool CanCutToClipboard(TIECopyPasteType Source);
  bool CutToClipboard(TIECopyPasteType Source, bool CutAlpha);
  bool CanPasteFromClipboard(TIECopyPasteType Dest, bool InclImagesAsLayers);
  bool PasteFromClipboard(TIECopyPasteType Dest, bool MergeAlpha, bool MaintainAspectRatio, bool CanStretch);
  bool IsClipboardAvailable() { return CanPasteFromClipboard(iecpAuto, true); }
  // Older forms: the whole image; the selection when the view has one, else the whole image.
  bool CopyToClipboard(bool IncludeDuvarEzFormat);
  bool SelCopyToClip(bool IncludeDuvarEzFormat = true);
  bool SelCutToClip(bool IncludeDuvarEzFormat = true, bool CutAlpha = false);
  bool SelPasteFromClip(bool MergeAlpha = true, bool MaintainAspectRatio = false, bool CanStretch = true);
  bool SelPasteFromClipStretch(bool MergeAlpha = true);
  // XDest, YDest: window coordinates when the view's selections are given in client-area coordinates.
  bool PointPasteFromClip(int32_t XDest, int32_t YDest, bool MergeAlpha = true);
  // Workers.
  bool CopyToClipboard_Image(bool IncludeDuvarEzFormat, bool Cut);
  bool CopyToClipboard_Selection(bool IncludeDuvarEzFormat, bool Cut, bool CutAlpha);
  bool PasteFromClipboard_Image();
  bool PasteFromClipboard_Selection(bool MergeAlpha, bool MaintainAspectRatio, bool CanStretch);
  // The selected layers of the attached view as a layers stream, with the current layer's picture beside it;
  // Cut then removes them. False without a view or a selected layer other than layer 0.
  bool CopyToClipboard_Layer(bool Cut);
  // Layers from the clipboard appended on top, replacing the selected ones; without the layer format, the
  // picture as a new image layer. The current layer's index, or -1 (nothing changed).
  int32_t PasteFromClipboard_Layer();
  // ---- end of clipboard ----

  // ---- tone: curves, histogram-driven tone, negative, gray, sepia (ietone_ops.cpp, iegraymap.cpp) ----
  void GammaCorrect(double Gamma, TIEChannels Channel = TIEChannels{iecRed, iecGreen, iecBlue});
  void AdjustBrightnessContrastSaturation(int32_t Brightness, int32_t Contrast, int32_t Saturation);
  void IntensityRGBAll(int32_t r, int32_t g, int32_t b);
  void Contrast3(int32_t Change, int32_t Midpoint, bool DoRed, bool DoGreen, bool DoBlue);
  void Intensity(int32_t LoLimit, int32_t HiLimit, int32_t Change, bool UseAverageRGB, bool DoRed, bool DoGreen,
                 bool DoBlue);
  void Threshold(TRGB DownLimit, TRGB UpLimit, TRGB DownVal, TRGB UpVal);
  void Threshold2(int32_t LoThreshold, int32_t HiThreshold, bool Red, bool Green, bool Blue);
  void HistEqualize(TRGB LoThresh, TRGB HiThresh);
  void Contrast2(double Amount);
  void AdjustLumSatHistogram(double Saturation, double Luminance);
  void HistAutoEqualize();
  void Negative();
  void ConvertToGray();
  void ConvertToSepia(int32_t Depth);
  // A map of fewer than 256 colours is refused: nothing changes and no undo entry is taken.
  void MapGrayToColor(const std::vector<TRGB>& map);
  // ---- end of tone ----

  // ---- hidden data and encryption, whole working buffer, selection ignored (iehidden.cpp) ----
  // The lowest bit of each colour byte of an ie24RGB picture carries an 8-byte header (four zero bytes,
  // the length) and the payload. Writes answer count; a count of -1 writes the erase form, which no read
  // accepts. A count below -1, no data with a positive count, or a payload beyond GetHiddenDataSpace
  // answers 0 and changes nothing.
  int32_t WriteHiddenData(const void* data, int32_t count);
  int32_t WriteHiddenText(const AnsiString& text);
  // Copies at most maxlen payload bytes to data and answers the stored length (0 without a valid block).
  int32_t ReadHiddenData(void* data, int32_t maxlen);
  // The payload, cut to the space the picture has (bytes it does not hold read as 0).
  AnsiString ReadHiddenText();
  // Payload bytes the picture can hold; negative below 22 pixels.
  int32_t GetHiddenDataSpace();
  // Overwrites the block with zeros, then leaves an empty one (two undo entries).
  void ClearHiddenText();
  // Every pixel byte and the alpha channel, any pixel format; the palette stays.
  void Encrypt(const TIEPasskey& Passkey, TIEEncryptionAlgorithm Algorithm);
  void Encrypt(const AnsiString& Passkey, TIEEncryptionAlgorithm Algorithm);
  void Decrypt(const TIEPasskey& Passkey, TIEEncryptionAlgorithm Algorithm);
  void Decrypt(const AnsiString& Passkey, TIEEncryptionAlgorithm Algorithm);
  // ---- end of hidden data and encryption ----

  // ---- effects: red eyes, wave, radial stretch, reflection, rounded corners, perspective and projected
  // drawing, symmetric nearest neighbour, pixelize, lens (ieeffects_ops.cpp; cores in ieeffects.h and
  // ieperspective.h) ----
  void RemoveRedEyes();
  // phase in degrees; amplitude or wavelength 0 changes nothing (the undo entry is still taken).
  void Wave(int32_t amplitude, int32_t wavelength, int32_t phase, bool reflective);
  void RadialStretch(double ARed, double BRed, double CRed, double DRed, double AGreen, double BGreen, double CGreen,
                     double DGreen, double ABlue, double BBlue, double CBlue, double DBlue);
  // Doubles the height with a fading mirror below; with a selection only the box's own area is written back.
  void Reflection(int32_t minAlpha, int32_t maxAlpha, int32_t percentage);
  void RoundImage(int32_t RoundWidth, int32_t RoundHeight);
  // Draws Source onto the quadrilateral top-left, top-right, bottom-right, bottom-left.
  void PerspectiveDraw(TIEBitmap* Source, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       int32_t x3, int32_t y3, int32_t alphaMin, int32_t alphaMax, bool mergeAlpha);
  // Draws Source turned in 3D and answers its projected corners (all 0 when nothing was computed).
  TIEQuadCoords ProjectDraw(TIEBitmap* Source, int32_t centerDestX, int32_t centerDestY, int32_t destWidth,
                            int32_t destHeight, double depth, int32_t translateX, int32_t translateY, double rotateX,
                            double rotateY, int32_t specularAlphaMin, int32_t specularAlphaMax, bool mergeAlpha);
  TIEQuadCoords ProjectDraw(TIEBitmap* Source, int32_t centerDestX, int32_t centerDestY, double scale, double depth,
                            int32_t translateX, int32_t translateY, double rotateX, double rotateY,
                            int32_t specularAlphaMin, int32_t specularAlphaMax, bool mergeAlpha);
  void SymmetricNearestNeighbour(int32_t Radius);
  // Works on the whole picture in place; only selected pixels change, so without a selection none does.
  void Pixelize(double Amount);
  void Lens(int32_t cx, int32_t cy, int32_t Width, int32_t Height, double Refraction);
  // Coloured-pencil sketch (iepencil.h); strokes come from the process-wide generator (Random).
  void PencilSketch(bool GrayScale, int32_t LevelSteps, int32_t MaxTextures, int32_t EdgeBlurAmount, double EdgeAmount,
                    double LineThickness, double DarkeningFactor, double LineAlpha, double LineDensity,
                    double Lightness, bool AntialiasedLines);
  // ---- end of effects ----

  // ---- measures: histograms, mean colour, deviation, colour count, palette (iehist_ops.cpp) ----
  // Histogram of the selection (the whole picture without one) of the working buffer. The pointer form
  // writes 256 items (5120 bytes) to Hist, zero items where the result has fewer.
  void GetHistogram(void* Hist, TIEHistogramContent Content);
  TIEHistogram GetHistogram(TIEHistogramContent Content);
  // Black, 0, 0 when the picture is refused. iSampleCount > 0 averages a grid of about that many samples.
  TRGB CalcAverageRGB(int32_t iSampleCount = 0);
  double CalcStdDev();
  int32_t CalcImageNumColors();
  // Palette gets at least MaxCol entries, the first MaxCol computed from the picture.
  void CalcImagePalette(std::vector<TRGB>& Palette, int32_t MaxCol);
  // Contrast curve of the selection around the whole picture's mean colour.
  void Contrast(double vv);
  // ---- end of measures ----

  // ---- linear filters, blur and shadows (iefilter_ops.cpp) ----
  // Kernel: KernelWidth x KernelHeight coefficients, row by row; both sizes odd.
  void Convolve(std::span<const double> Kernel, int32_t KernelWidth, int32_t KernelHeight, double Factor);
  void ApplyFilter(const TGraphFilter& filter);
  void Blur(double radius);
  // On the whole buffer, any format, without the selection.
  void AddSoftShadow(double radius, int32_t OffSetX, int32_t OffSetY, bool AdaptSize, TColor ShadowColor,
                     int32_t Intensity);
  void AddInnerShadow(double radius, int32_t OffSetX, int32_t OffSetY, TColor ShadowColor);
  // ---- end of linear filters ----

  // ---- sharpening and local filters (iesharpen_ops.cpp) ----
  void Sharpen(int32_t Intensity = 10, int32_t Neighbourhood = 4);
  // Threshold 0..1: the share of 255 that twice a difference from the blur must reach.
  void UnsharpMask(double Radius, double Amount, double Threshold);
  void MedianFilter(int32_t WindowX, int32_t WindowY, int32_t Brightness, int32_t Contrast, int32_t Multiplier,
                    int32_t Threshold, TIEMedFilType MedianOp);
  void WallisFilter(int32_t WinWidth, int32_t WinHeight, int32_t Mean, int32_t StDev, int32_t InGain, int32_t Edge,
                    int32_t Limit, bool Thresholding);
  // ---- end of sharpening ----

  // ---- morphology and edge detection (ieedges_ops.cpp) ----
  // Grey-level maximum, minimum, opening and closing over the (2 WindowSize + 1)^2 window (ie1g, ie24RGB).
  void Maximum(int32_t WindowSize);
  void Minimum(int32_t WindowSize);
  void Opening(int32_t WindowSize);
  void Closing(int32_t WindowSize);
  // Whole picture, any format: the Sobel magnitude in ie8g.
  void EdgeDetect_Sobel();
  // Whole picture: black edges on white, ie1g.
  void EdgeDetect_ShenCastan(double Ratio, double Smooth, int32_t WindowSize, int32_t ThinFactor, bool DoHysteresis);
  // ---- end of morphology ----

  // ---- colour: hue, saturation, tint, temperature, colour boxes (iecoloradj_ops.cpp) ----
  void HSLvar(int32_t oHue, int32_t oSat, int32_t oLum);
  void HSVvar(int32_t oHue, int32_t oSat, int32_t oVal);
  // Amount -100 (grey) .. 100 (double distance from grey).
  void AdjustSaturation(int32_t Amount);
  // Turns the colour-difference plane by Amount degrees; the range forms keep the pixels whose channels
  // lie within the range, the position form exactly the colour found there in the processed bitmap (a
  // position outside it changes nothing).
  void AdjustTint(int32_t Amount);
  void AdjustTint(int32_t Amount, TRGB FixedColorStart, TRGB FixedColorEnd);
  void AdjustTint(int32_t Amount, TPoint FixedColorPos);
  void AdjustTemperature(int32_t temperature);
  void CastColorRange(TRGB BeginColor, TRGB EndColor, TRGB CastColor);
  // Number of pixels in the HSV box; 0 when the operation is refused.
  int32_t MatchHSVRange(int32_t HueBegin, int32_t HueEnd, int32_t SatBegin, int32_t SatEnd, int32_t ValBegin,
                        int32_t ValEnd, bool ColorizeMatched, TRGB MatchColor, bool ColorizeNonMatched,
                        TRGB NonMatchColor);
  // ---- end of colour ----

  // ---- channels: extraction, shift, reordering (iechannels_ops.cpp) ----
  // Grey pictures of one channel of the whole working buffer (converted to ie24RGB when allowed); none
  // when the buffer is refused. No undo, no selection.
  std::unique_ptr<TIEBitmap> GetRGBChannel(TIEChannel ch);
  // Byte position 0 blue, 1 green, 2 red; negative counts as 0, 3 and more as 2.
  std::unique_ptr<TIEBitmap> GetRGBChannel(int32_t ch);
  // 1 saturation, 2 value, any other hue.
  std::unique_ptr<TIEBitmap> GetHSVChannel(int32_t ch);
  void GetRGBChannelAll(TIEBitmap* BitmapR, TIEBitmap* BitmapG, TIEBitmap* BitmapB);
  void GetHSVChannelAll(TIEBitmap* BitmapH, TIEBitmap* BitmapS, TIEBitmap* BitmapV);
  // fillValue < 0 repeats the edge. Another channel value changes nothing and takes no undo.
  void ShiftChannel(int32_t offsetX, int32_t offsetY, TIEChannel channel, int32_t fillValue);
  // New blue, green, red from a code such as "RGB" (B, G, R, 0, any case); another code changes nothing
  // and takes no undo.
  void DisposeChannels(const String& newDispo);
  // ---- end of channels ----

  // ---- merge, clear and crop to selection (iemerge_ops.cpp) ----
  // pcf: percent of the image kept, the rest from SrcBitmap stretched over the processed area.
  void Merge(TIEBitmap* SrcBitmap, int32_t pcf);
  // Through a wrapper of the platform bitmap; reports its end twice.
  void Merge(TBitmap* SrcBitmap, int32_t pcf);
  void MergeIEBitmap(TIEBitmap* DBitmap, int32_t pcf) { Merge(DBitmap, pcf); }
  // Mask (ie8g) 255 takes the source, 0 keeps the image; source and mask have the processed area's size.
  void Merge(TIEBitmap* SrcBitmap, TIEBitmap* Mask);
  // The whole buffer, or the selected area, in Background().
  void Clear();
  void ClearSel();
  // TransparencyOnly: the alpha channel becomes the selection; otherwise the buffer becomes the
  // selection's box with the unselected pixels in Background().
  void CropSel(bool TransparencyOnly = false);
  // ---- end of merge ----

  // ---- bump mapping, motion blur, Gaussian noise (iebumpblur_ops.cpp) ----
  void BumpMapping(int32_t LightX, int32_t LightY, int32_t LampX, int32_t LampY, int32_t pcf, TRGB Color);
  void MotionBlur(double angle, int32_t radius, int32_t sigma);
  // Noise of mean and stdDev on the 0..1 scale, from the process-wide uniform generator.
  void Random(double mean, double stdDev);
  // ---- end of bump mapping, motion blur and noise ----

  // ---- automatic enhancement, white balance, fills and the Fourier image (ieautoenh_ops.cpp,
  // iewhitebal_ops.cpp, iefill_ops.cpp; cores in ieautoenh.h, iewhitebal.h, iefill.h, ieftimage.h) ----
  // Automatic colour equalisation on a copy subsampled to about SubsampledSize pixels wide (Slope in
  // degrees, Cut in percent), mapped back through a local lookup Neighbour subsampled pixels wide.
  void AutoDuvarEzhance1(int32_t SubsampledSize = 60, int32_t Slope = 20, int32_t Cut = 25, int32_t Neighbour = 2);
  // Multi-scale Retinex with colour restoration.
  void AutoDuvarEzhance2(int32_t ScaleCount = 3, int32_t ScaleCurve = 2, double Variance = 1.8,
                         int32_t ScaleHigh = 200, bool Luminance = true);
  // Two-stage compression of the luminance, re-encoded with Gamma; Saturation 100 keeps the saturation.
  void AutoDuvarEzhance3(double Gamma = 0.35, int32_t Saturation = 80);
  // Sharpens near the Shen-Castan edges; Intensity 0..100, rate 0..1.
  void AutoSharp(int32_t Intensity = 68, double rate = 0.035);
  void WhiteBalance_coef(double Red, double Green, double Blue);
  void WhiteBalance_GrayWorld();
  // (WhiteX, WhiteY) address the processed bitmap; a point outside it changes nothing.
  void WhiteBalance_WhiteAt(int32_t WhiteX, int32_t WhiteY);
  void WhiteBalance_AutoWhite();
  void AdjustGainOffset();
  void CastColor(int32_t x, int32_t y, TRGB newColor, int32_t tolerance);
  void CastAlpha(int32_t x, int32_t y, int32_t newAlpha, int32_t tolerance);
  // hue 0..359, saturation 0..99.
  void Colorize(int32_t hue, int32_t saturation, double luminosity);
  // On the whole buffer, any format, without the selection.
  void FeatherAlphaEdges(int32_t iFeatherDepth);
  // Repeats the picture columns x rows times; below 1 changes nothing and takes no undo.
  void MakeTile(int32_t columns, int32_t rows);
  void Fill(TRGB FillColor);
  void Fill(TColor FillColor);
  void PaintMark(int32_t Frequency, TRGB Color);
  void Deinterlace(TIEDeinterlaceMode mode);
  // The transform of the whole buffer, or of a nearest-pixel copy of NewWidth x NewHeight (a negative side
  // keeps the aspect; both negative: the buffer's size); none when the buffer is refused or a side is
  // below 1.
  std::unique_ptr<TIEFtImage> FTCreateImage(TIEFtImageType ImageType, int32_t NewWidth, int32_t NewHeight);
  // The inverse transform, or the spectrum picture, into the working buffer (no undo).
  void FTConvertFrom(TIEFtImage* ft);
  void FTDisplayFrom(TIEFtImage* ft);
  // Zeroes the zone (spectrum-picture coordinates) of the processed area's spectrum.
  void FTClearZone(int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2, bool GrayScale);
  // Crops to the visible (alpha non-zero) area, without an undo entry.
  void CropTransparentBorder();
  // The attached editing view's file resolution, else the global default.
  int32_t GetDPIX();
  int32_t GetDPIY();
  // ---- end of automatic enhancement ----

  // ---- chroma key (iechromakey_ops.cpp) ----
  // Key pixels become black with alpha 0, the others opaque. Tolerance 0..1 (compared after division by
  // 3), Saturation 0..99, FeatherEdges on the alpha, HueReduction 0..5; RemoveNoise cleans the alpha with
  // the kFill filter.
  void RemoveChromaKey(TRGB KeyColorRGB, double Tolerance, int32_t Saturation, int32_t FeatherEdges,
                       int32_t HueReduction, bool RemoveNoise);
  // Key from the pixel at (KeyPixelX, KeyPixelY) of the processed bitmap, guessed for (-1, -1); a pixel
  // outside it changes nothing.
  void RemoveChromaKey(int32_t KeyPixelX, int32_t KeyPixelY, double Tolerance, int32_t Saturation,
                       int32_t FeatherEdges, int32_t HueReduction, bool RemoveNoise);
  // From the selection when the view has one, else from the 3 x 3 grid; black (and 210) when refused.
  TRGB GuessChromaKeyColor();
  TRGB GuessChromaKeyColor(double& Tolerance);
  void SetTransparentColors(TRGB MinColor, TRGB MaxColor, int32_t Alpha);
  // Share in percent of the most frequent colour (ie1g, ie24RGB); -1 for an empty or other buffer.
  double GetDominantColor(TRGB& Color);
  // ---- end of chroma key ----

  // ---- documents: specks and kFill noise, black and white, comparison, skew (iedocument_ops.cpp; cores
  // in iedocument.h) ----
  // Components of NoiseColor (0 black, else white) of at most PixelsCount pixels take the other colour
  // (ie1g); PixelsCount 0 changes nothing and takes no undo.
  void RemoveIsolatedPixels(int32_t NoiseColor, int32_t PixelsCount);
  // kFill (window 3, connectivity and end points kept) on the picture or the selection's box (ie1g).
  void RemoveNoise(int32_t Iterations, bool InvertImage);
  // Whole picture to ie1g.
  void ConvertToBW_FloydSteinberg();
  // WinSize below 2 changes nothing and takes no undo.
  void ConvertToBWLocalThreshold(int32_t WinSize, TIEThreshMode Mode, int32_t Offset);
  // True when SecondImage is equal; the outputs are set only for two ie24RGB pictures of one size.
  bool ComputeImageEquality(TIEBitmap* SecondImage, double& psnr_min, double& psnr_max, double& mse_min,
                            double& mse_max, double& rmse_min, double& rmse_max, double& pae_min, double& pae_max,
                            double& mae_min, double& mae_max);
  // Similarity 0..1 over the common top-left area; 0 when refused.
  double CompareWith(TIEBitmap* SecondImage, TIEBitmap* DiffBitmap = nullptr);
  double CompareHistogramWith(TIEBitmap* SecondImage, TIECmpMode Mode, bool GrayScale);
  // Profiles of the picture or the selection's box.
  void CalcDensityHistogram(std::vector<int32_t>& VertHist, std::vector<int32_t>& HorizHist, int32_t norm_vert,
                            int32_t norm_horiz);
  // 0 for lines across the page, 90 for lines down it.
  int32_t CalcOrientation();
  double SkewDetection(int32_t ResampleWidth = 0, int32_t AngleRange = 20, double Precision = 0.1,
                       bool EdgeDetect = false);
  double SkewDetectionFine(double StartingAngle = 0, double resolution = 0.1, int32_t range = 20,
                           bool maxQuality = false);
  // Turns the picture and cuts away the empty corners (three undo entries with AutoUndo).
  void RotateAndCrop(double Angle, TIEAntialiasMode AntiAliasMode = ierFast, double Rate = 1.0,
                     TIECropAlgorithm CropAlgorithm = iecaSkewedDocument);
  void RotateAndCrop(double Angle, bool AntiAlias, TIEAntialiasMode AntiAliasMode, double Rate);
  // ---- end of documents ----

  // ---- colour reduction and pixel-format conversion, whole working buffer (iecolorreduce_ops.cpp) ----
  // Below 3 colours black and white (ie1g); up to 1024 quantised (ie8p with ieDithering up to 256
  // colours, else ie24RGB); more colours change nothing (the undo entry is still taken).
  void ConvertTo(int32_t NumColors, TIEDitherMethod DitherMethod);
  // Through the format converter; answers whether the conversion is possible. With CheckParametersOnly,
  // or when it is not possible, nothing changes and no undo entry is taken.
  bool ConvertTo(TIEPixelFormat PixelFormat, TIEPaletteType PaletteType, TIEDitherType DitherType,
                 bool CheckParametersOnly);
  bool ConvertTo(TIEPixelFormat PixelFormat, std::span<const TRGB> Palette, TIEDitherType DitherType,
                 bool CheckParametersOnly);
  // Palette receives the colour map: 2 entries (black, white) below 3 colours, else NumColors. A palette
  // shorter than that is refused before anything changes.
  void ConvertToPalette(int32_t NumColors, std::span<TRGB> Palette, TIEDitherMethod DitherMethod);
  void ConvertToBWOrdered();
  // Threshold -1: mean grey, -2: maximum entropy.
  void ConvertToBWThreshold(int32_t Threshold);
  // Only an ie1g picture (and a 1-bit platform bitmap) is converted; anything else is left alone.
  void ConvertTo24Bit();
  // ---- end of colour reduction ----

  // ---- object separation (ievectorize_ops.cpp; cores in ievectorize.h) ----
  // Bounding boxes (inclusive, in the analysed buffer: the selection's box when there is a selection) of
  // the objects on a plain background; the second form takes the background as a colour range. None
  // without a buffer.
  std::vector<TRect> SeparateObjects(int32_t Quality, bool MergeCommonAreas);
  std::vector<TRect> SeparateObjects(int32_t Quality, bool MergeCommonAreas, TRGB BackgroundColorBegin,
                                     TRGB BackgroundColorEnd);
  // ---- end of object separation ----

  // ---- transition frames, text output, pen marker (ietransition_ops.cpp, ietextout_ops.cpp) ----
  // Fits both pictures (changed in place) into the frame and hands them to the transition engine. A
  // negative size takes the start picture's (for every effect but iettPanZoom the larger of both);
  // BackgroundColor -1 stands for Background().
  void PrepareTransitionBitmaps(TBitmap* StartBitmap, TBitmap* EndBitmap, TIETransitionType Effect, int32_t iWidth,
                                int32_t iHeight, TColor BackgroundColor = -1, TResampleFilter ResamplingFilter = rfNone);
  void PrepareTransitionBitmapsEx(TBitmap* StartBitmap, TBitmap* EndBitmap, TIETransitionType Effect,
                                  const TRect& StartRect, const TRect& EndRect, bool RectMaintainAspectRatio,
                                  int32_t iWidth, int32_t iHeight, bool bStretchSmall, TColor BackgroundColor = -1,
                                  TResampleFilter ResamplingFilter = rfNone, int32_t Smoothing = 96,
                                  TIETransitionTiming Timing = iettLinear);
  // The frame for a progress 0..1; raises "Transition has not been prepared!" before any preparation.
  void CreateTransitionBitmap(float TransitionProgress, TBitmap* DestBitmap);
  TIETransitionEffects* TransitionEffects() const { return fTransition.get(); }
  // X and Y are pixels or placement codes: 0 edge, -901 margin (a twentieth of the size), -902 centred,
  // -903 margin before the far edge, -904 far edge. With a selection the text goes into its box
  // (coordinates relative to it) and bAutoEnlarge does nothing; without one, bAutoEnlarge widens the
  // picture (kept at the top left, new area in Background()) to hold the text's box. Angle in degrees,
  // counter-clockwise.
  void TextOut(int32_t X, int32_t Y, const String& Text, TFont* AFont = nullptr, int32_t Angle = 0,
               bool bAntiAlias = true, bool bAutoEnlarge = false);
  // Through the platform canvas (the buffer moves into a platform bitmap), the font's own escapement.
  void TextOut_Legacy(int32_t X, int32_t Y, const String& Text, TFont* AFont = nullptr, int32_t Angle = 0,
                      bool bAntiAlias = true, bool bAutoEnlarge = false);
  void TextOut(int32_t X, int32_t Y, const String& Text, const String& sFontName, int32_t iFontSize,
               TColor cFontColor, TFontStyles Style, int32_t Angle = 0, bool bAntiAlias = true,
               bool bAutoEnlarge = false);
  // Text laid out in Rect (coordinates of the processed buffer), on one line.
  void TextOut(const TRect& Rect, const String& Text, TFont* AFont, int32_t Angle = 0);
  void TextOut(const TRect& Rect, const String& Text, const String& sFontName, int32_t iFontSize, TColor cFontColor,
               TFontStyles Style, int32_t Angle = 0);
  // Paints Color over the background-coloured pixels (every channel within Tolerance of BackgroundColor)
  // of a round pen of Width pixels centred at (x, y); alpha becomes 255 there. No undo, no Update; an
  // attached view repaints the marker's rectangle.
  void PaintPenMarker(int32_t x, int32_t y, int32_t Width, TColor Color, TColor BackgroundColor, int32_t Tolerance);
  // ---- end of transition frames, text output, pen marker ----

  // ---- preview dialog (iepreviews.cpp) ----
  // Lets the user try the pages pe on a copy of the picture (or of the selection's box) in the preview
  // dialog; answers true when the dialog was accepted and its result written back (one undo entry).
  // Sizes below 1 take the stored size, then the designed one; FormLeft and FormTop both negative centre
  // the dialog. False without an installed dialog or for a picture below 2 x 2 in both directions.
  bool DoPreviews(TPreviewEffects pe = TPreviewEffects{peAll}, bool IsResizeable = true, int32_t FormWidth = 0,
                  int32_t FormHeight = 0, int32_t FormLeft = -1, int32_t FormTop = -1);
  // ---- end of preview dialog ----

  // ---- end of operations ----

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // A new buffer holding the working buffer's pixels inside the mask's box (the caller owns it), with the
  // rectangle set to the whole of it; null when it cannot be allocated.
  // Before a buffer or platform bitmap is attached: drops a view or image control. False when clearing
  // such an attachment while a view or control is attached, which leaves everything as it is.
  bool LeaveOtherAttachments(bool Attaching);
  TIEBitmap* ExtractSelectionBox(TIEMask* mask, bool CopyAlpha, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2);

  bool fAutoUndo = false;
  TIEView* fDuvarEzView = nullptr;
  void* fDuvarEzViewBitmapChangeHandle = nullptr;  // the view's registration handle
  TColor fBackground = 0;
  TPRPreviewsParams fPreviewsParams{prppShowResetButton, prppHardReset};
  std::unique_ptr<TFont> fPreviewFont;
  bool fPreviewFontEnabled = false;
  TImage* fTImage = nullptr;
  String fFiltersInitialDir;
  TIEBitmap* fIEBitmap = nullptr;
  bool fIEBitmapCreated = false;
  std::unique_ptr<TIEBitmap> fSpareBitmap;  // for TakeSpareBitmap
  std::unique_ptr<TIEBitmap> fTransitionFullBitmap;
  TIPDialogParams* fIPDialogParams = nullptr;  // owned, freed through IEFreeIPDialogParamsHook
  std::vector<String> fPreviewsLog;
  bool fAutoConvertFormat = true;
  TIEOwned<TIETransitionEffects> fTransition;
  std::unique_ptr<TIEUndoStore> fUndoList;
  std::unique_ptr<TIEUndoStore> fRedoList;
  TIELocation fUndoLocation = ieFile;
  int32_t fUndoLimit = 1;
  TBitmap* fBitmap = nullptr;

  // Replaces the working buffer, freeing the old one when owned.
  void ReplaceIEBitmap(TIEBitmap* Value, bool Owned);
  // Back to the stand-alone state: an owned empty buffer, no platform bitmap.
  void ResetToOwnedBitmap();
  // The same when the attached view or image control goes: its notice comes from its destructor, so the
  // owned buffer is the spare made at the attachment and nothing is allocated.
  void TakeSpareBitmap();
  void UnregisterFromView();
  // Wraps the attached platform bitmap again so the buffer follows its changes.
  void RewrapTBitmap();
  // Builds the saved state of an entry; null when nothing is to be saved. A copy that cannot be made whole
  // raises (never null): a shortage as such, so that a step can refuse and lose nothing.
  // Stop is set when the save must end without the OnSaveUndo callback.
  // An image state comes from Layer when one is given, else from the working buffer.
  std::unique_ptr<TObject> BuildUndoState(TIEUndoSource Source, bool& Stop, TIELayer* Layer = nullptr);
  // The layer of the newest entry of Other when it is an image snapshot of a layer, else null: the state
  // saved before that entry is restored must come from the layer it restores.
  TIELayer* CounterpartLayer(const TIEUndoStore* Other);
  // Adds a prepared step's state to the undo list (trimming it to the limit, clearing the redo list when
  // asked) and raises OnSaveUndo; a step without a state adds nothing but still raises the callback.
  void CommitUndoStep(TIEUndoStep& Step);
  // The description of a new entry. An image state is tagged with Layer when given, else with the view's
  // current layer.
  std::unique_ptr<TIEUndoStoreInfo> DescribeEntry(const String& Caption, TIEUndoSource Source, int32_t Operation,
                                                  TIELayer* Layer);
  void AddToStore(TIEUndoStore* Store, std::unique_ptr<TObject> State, const String& Caption, TIEUndoSource Source,
                  int32_t Operation, TIELayer* Layer = nullptr, bool Trim = true);
  // Drops the oldest entries of Store until at most Keep remain.
  static void TrimStore(TIEUndoStore* Store, int32_t Keep);
  // Puts a saved state in place; Committed tells whether anything changed before an exception left.
  bool RestoreState(TIEUndoSource Source, TObject* State, const TIEUndoStoreInfo& Info, bool& Committed);
  // Reads Saved whole into new storage before Target changes at all, then gives it to Target; raises, with
  // Target untouched, when it cannot.
  static void RestoreBitmapFrom(TIEBitmap* Target, TIEBitmap* Saved);
  // Adds an operation's snapshot to the undo list and holds back the redo entries it clears and the
  // trimming of the list, until the operation ends or is aborted.
  void HoldUndoSnapshot(std::unique_ptr<TObject> Snapshot, const String& OpName, int32_t OpID);
  // The snapshot BeginImageProcessing added, with the redo entries it would have cleared; until the
  // operation ends nothing leaves the lists, so that an abort can take the snapshot back.
  // Its OnSaveUndo waits for the end too (Notice), and is never raised for an operation whose abort takes
  // the snapshot back.
  struct {
    TObject* State = nullptr;
    std::unique_ptr<TIEUndoStore> Redo;
    bool Notice = false;
  } fPendingUndo;
  // The operation ended: the undo list is cut to the limit, the held redo entries go and the held notice
  // is raised.
  void SettlePendingUndo();
  // The pixel-format conversions' shared body.
  bool ConvertThroughService(TIEWICFormatConverter& Converter, TIEPixelFormat PixelFormat, bool CheckParametersOnly,
                             const TIEProcOp& Op);
  // Committed, when given, tells whether the restore put the state in place, also when it raised afterwards.
  bool UndoRedoAt(bool IsUndo, int32_t Position, bool AutoMove, bool* Committed = nullptr);
  // Saves the present state of Source as the newest entry of the other list (the redo list for an undo);
  // answers whether an entry was added. A shortage raises, the list as it was; a state that can never be
  // saved adds nothing and leaves its reason in Fault.
  bool SavePresentState(bool IsUndo, TIEUndoSource Source, std::string& Fault);
  bool ProgramStep(bool IsUndo, bool* Committed);
};
