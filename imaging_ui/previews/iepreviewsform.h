#pragma once
// The preview dialog: the user tries corrections and effects on a copy of the picture, sees the result
// live beside it and accepts it. DuvarEz1 holds the picture (and the accepted result), DuvarEz2 the live
// result of the current page. Leaving a page whose settings were changed applies it to DuvarEz1; OK
// applies the current page. One line per applied page goes to OpList.
#include <memory>
#include <string>
#include <vector>

#include "imaging/proc/frame/iepreviews.h"
#include "imaging_ui/iepicturedialogs.h"

class TfPreviews : public TIEPreviewsForm {
 public:
  explicit TfPreviews(TComponent* AOwner = nullptr);
  ~TfPreviews() override;

  void SetBackgroundPanelsColor(TColor Value) override;
  void SetFiltersInitialDir(const std::string& Dir) override;
  // English texts.
  void UpdateLanguage() override;

  // The pages shown (in declaration order), the current one, and a change of page (false when the page
  // is not offered). Valid once the dialog was shown.
  std::vector<TPreviewEffect> Pages() const;
  TPreviewEffect CurrentPage() const;
  bool SelectPage(TPreviewEffect Page);
  static String PageCaption(TPreviewEffect Page);

  // A page's settings in the order it shows them; a value is clamped to the setting's range, and the
  // preview follows unless it is locked.
  int32_t ParamCount(TPreviewEffect Page) const;
  String ParamName(TPreviewEffect Page, int32_t Index) const;
  double ParamValue(TPreviewEffect Page, int32_t Index) const;
  void SetParamValue(TPreviewEffect Page, int32_t Index, double Value);

  TColor RotateBackground() const;
  TColor CropBackground() const;

  // The buttons' actions.
  void Preview();
  void Reset();
  void Accept();
  // Loads the user filter from a file chosen in OpenDialog1 / saves it to one chosen in SaveDialog1.
  bool LoadFilter();
  bool SaveFilter();
  // The text the last failed operation raised ("" after a successful preview).
  String LastError() const;

  TOpenDuvarEzDialog OpenDialog1;
  TSaveDuvarEzDialog SaveDialog1;

  struct TImpl;

 private:
  std::unique_ptr<TImpl> fImpl;
  void FormShow();
};

// Installs the dialog as the processor's preview dialog, and the factory of its kept settings.
void InstallPreviewsDialog();
