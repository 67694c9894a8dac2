#pragma once
// The open and save picture dialogs (non-native file dialogs with the picture formats' filters) and the
// hook that lets the imaging library open the open dialog. Modal, main thread.
#include <string>
#include <vector>

#include "platform/core/SysUtils.h"

// The filter of every picture format the input/output component reads, then one entry per format.
std::string IEPictureOpenFilter();
// One entry per format the component writes; the first is JPEG.
std::string IEPictureSaveFilter();

// The dialog's entries of a filter: Qt's form ("Name (*.a *.b);;...") as it stands, or the classic form
// ("Name|*.a;*.b|...") turned into it.
std::vector<std::string> IEDialogNameFilters(const std::string& Filter);

class TOpenDuvarEzDialog : public TObject {
 public:
  std::string Title = "Open";
  std::string InitialDir;
  std::string Filter = IEPictureOpenFilter();
  std::string FileName;  // the chosen file after a confirmed Execute
  // Answers true when the user chose a file.
  bool Execute();
};

class TSaveDuvarEzDialog : public TObject {
 public:
  std::string Title = "Save As";
  std::string InitialDir;
  std::string Filter = IEPictureSaveFilter();
  std::string DefaultExt = "jpg";
  std::string FileName;  // proposed name before, the chosen one after a confirmed Execute
  // Answers true when the user chose a name; a name without extension takes the chosen filter's
  // (DefaultExt when the filter names none).
  bool Execute();
};

// Installs the open dialog as the imaging library's open-picture hook (the programs do at start-up).
void InstallPictureDialogs();
