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

  struct TImpl;

 private:
  std::unique_ptr<TImpl> fImpl;
  TDuvarEzProc* fProc = nullptr;
  THistogramKind fKind = hkGray;
  std::vector<uint32_t> fValues;
};
