#pragma once
// The modal curves dialog: one tone curve per channel (0 master, 1 red, 2 green, 3 blue) edited as
// points in a 256 by 256 graph over the channel's histogram, a live preview through the four tables,
// "&Apply" and "Ok" writing into the main view's current layer, and the presets of the "Curves"
// folder. The curve model and the preset files are apps/tonevale/core/curvesdata.h.
#include <QDialog>
#include <memory>
#include <string>

#include "apps/tonevale/core/curvesdata.h"
#include "apps/tonevale/dialogs/picturebox.h"
#include "apps/tonevale/dialogs/dialogutil.h"
#include "apps/tonevale/dialogs/tonedialogs.h"
#include "platform/graphics/Graphics.h"

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TIEBitmap;
class TDuvarEzView;
class TCustomControl;

class TFormCurvesCorrection : public QDialog {
 public:
  // FormCreate: identity curves, the pictures, the presets list (the "Curves" folder is created when
  // missing).
  explicit TFormCurvesCorrection(const TToneDialogHost& Host);
  ~TFormCurvesCorrection() override;

  // A refused allocation in one of the dialog's handlers, raised by the opener once the dialog returned.
  TDialogFailure Failure;

  // The opening's part after the dialog exists: TheImage := a 24-bit copy of Source, the preview,
  // the histograms and the curve.
  void LoadPicture(TIEBitmap* Source);

  void FormShow();
  void FormResize();
  // Resamples TheImage (area averaging) to fit imgView, never enlarged; nothing below 2 pixels.
  void MakePreviewImage();
  // Counts imgView's bitmap: 0 (R + G + B) div 3, 1 red, 2 green, 3 blue.
  void GetHist();
  void PaintHistogram(int Channel);
  // Recomputes the current channel's table, draws it over the histogram and refreshes the preview.
  void DrawCurve();
  void DrawCrosshair();
  void rbRGBClick(int Tag);
  void cbChannelChange();
  void imgCurveMouseDown(Qt::MouseButton Button, int X, int Y);
  void imgCurveMouseMove(Qt::MouseButtons Buttons, int X, int Y);
  void imgCurveMouseUp();
  void imgViewMouseDown();
  void imgViewMouseUp();
  // Tag 0 resets the current channel, any other every channel.
  void Reset1Click(int Tag);
  void Apply1Click();
  void Ok1Click();
  void Cancel1Click();
  void Open1Click();
  void chkAltClick() { MakePreviewImage(); }
  // Presets.
  void FillPresetList();
  void cbPresetChange();
  void LoadCurveFile(int Index);
  // The preset listed at Index (its file name without ".acv"), and a new entry for Name there.
  std::string PresetName(int Index) const;
  void AddPreset(int Index, const std::string& Name);
  void btnAddClick();
  // Curves from "x,y,x,y|x,y,..."; a text that does not give valid curves changes nothing.
  void SetCurve(const std::string& s);
  // The channel curve first, the master on its result; a bitmap that is not ie24RGB is converted.
  void ApplyCurveToBitmap(TIEBitmap* Bitmap);
  void InsertPoint(int x, int y);
  // k is 1-based.
  void DeletePoint(int k);

  // Fields.
  TCurvesState Curves;  // points, tables, current channel and spline data
  std::unique_ptr<TIEBitmap> TheImage;
  bool ImgLoaded = false;
  std::string CurvesPath;
  bool ACurveApplied = false;
  int SelectedPoint = -1;
  int MouseLevel = -1;
  int ChannelHistogram[4][256] = {};
  int ChannelHistogramMax[4] = {};
  std::unique_ptr<TBitmap> HistogramPicture;
  std::unique_ptr<TBitmap> CurvePicture;
  std::unique_ptr<TIEBitmap> PreviewSource;

  // Controls.
  std::unique_ptr<TCustomControl> imgViewPanel;  // holds imgView; both freed before the dialog's widgets
  std::unique_ptr<TDuvarEzView> imgView;
  TPictureBox* imgCurve = nullptr;
  QRadioButton* rbRGB = nullptr;
  QRadioButton* rbRed = nullptr;
  QRadioButton* rbGreen = nullptr;
  QRadioButton* rbBlue = nullptr;
  QComboBox* cbChannel = nullptr;  // hidden
  QLabel* lblPreset = nullptr;
  QComboBox* cbPreset = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* ResetAll1 = nullptr;
  QPushButton* Apply1 = nullptr;
  QPushButton* Ok1 = nullptr;
  QPushButton* Cancel1 = nullptr;
  QPushButton* Open1 = nullptr;  // hidden, on the preview
  QPushButton* Open2 = nullptr;  // outside the visible button panel

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  // Runs a handler of the dialog (see GuardedHandler).
  template <typename F>
  void Guarded(F&& f) {
    GuardedHandler(Failure, this, std::forward<F>(f));
  }
  void PlaceControls();
  // TheImage, just replaced, made 24-bit and shown: the view, the preview, the histograms (HistogramChannel
  // drawn) and the curve.
  void ShowNewPicture(int HistogramChannel);
  void SetViewEnabled(bool Enabled);
  void ShowPreviewSource();
  TToneDialogHost FHost;
};

// The dialog while it is open.
extern TFormCurvesCorrection* FormCurvesCorrection;

// (w, h) fitted into (maxW, maxH) keeping the aspect ratio, never enlarged; 0 by 0 for an empty size.
void FitSize(int w, int h, int maxW, int maxH, int& NewW, int& NewH);
// c2 moved towards c1 by p percent (p × 2.56 rounded, in 256ths).
TColor BlendColors(TColor c1, TColor c2, int p);
bool PointInRadius(int px, int py, int x, int r, int y);
// A line from (x1, y1) to (x2, y2), anti-aliased unless it is horizontal or vertical (note the
// argument order). Pixels that would leave the bitmap are skipped.
void DrawSmoothLine(TBitmap& Bitmap, int x1, int y1, TColor Colour, int y2, int x2);
