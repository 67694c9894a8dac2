#pragma once
// The histogram box: draws the grey or hue histogram of the picture of an attached processing object
// (its selection, or the whole picture without one). Update recounts and repaints.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/SysUtils.h"

class QWidget;
class TDuvarEzProc;

enum THistogramKind { hkGray, hkHue };
// What the mouse does on the box: nothing, or pick one value (a press or drag selects the value under it).
enum THistogramMouseInteract { mhNone, mhSelectValue };

class THistogramBox : public TObject {
 public:
  explicit THistogramBox(QWidget* Parent = nullptr);
  ~THistogramBox() override;
  THistogramBox(const THistogramBox&) = delete;
  THistogramBox& operator=(const THistogramBox&) = delete;

  QWidget* Widget() const;
  TDuvarEzProc* AttachedImageProc() const { return fProc; }
  // The box does not own the object; attach nullptr before it goes away.
  void SetAttachedImageProc(TDuvarEzProc* Value);
  THistogramKind HistogramKind() const { return fKind; }
  void SetHistogramKind(THistogramKind Value);
  // Recounts from the attached object (empty without one) and repaints.
  void Update();
  // The counts of the last Update: 256 grey levels or 360 hues.
  const std::vector<uint32_t>& Values() const { return fValues; }
  THistogramMouseInteract MouseInteract() const { return fMouseInteract; }
  void SetMouseInteract(THistogramMouseInteract Value);
  // The selected values, shown marked while a selection mode is on; in single-value selection both ends
  // follow MinSelected. Clamped to the kind's range (0..255 or 0..359).
  int32_t MinSelected() const { return fMinSelected; }
  int32_t MaxSelected() const { return fMaxSelected; }
  void SetMinSelected(int32_t Value);

  struct TImpl;

 private:
  std::unique_ptr<TImpl> fImpl;
  TDuvarEzProc* fProc = nullptr;
  THistogramKind fKind = hkGray;
  THistogramMouseInteract fMouseInteract = mhNone;
  int32_t fMinSelected = 0;
  int32_t fMaxSelected = 0;
  std::vector<uint32_t> fValues;
};
