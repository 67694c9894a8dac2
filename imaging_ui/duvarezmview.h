#pragma once
// The thumbnail gallery: a scrolling grid of thumbnails with texts above and below, filled from a
// folder (pictures decoded on loader threads, results handed to the widget on the main thread) or
// from bitmaps given by the program. Main thread only, except for its own loaders.
#include <functional>
#include <memory>
#include <string>

#include "platform/core/Colors.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

class QWidget;
class TIEBitmap;

// Which text an entry of a folder fill shows.
enum TIEMText { iedtNone, iedtFilename };

class TDuvarEzMView : public TObject {
 public:
  explicit TDuvarEzMView(QWidget* Parent = nullptr);
  ~TDuvarEzMView() override;
  TDuvarEzMView(const TDuvarEzMView&) = delete;
  TDuvarEzMView& operator=(const TDuvarEzMView&) = delete;

  // The widget to place into a form.
  QWidget* Widget() const;

  int ThumbWidth() const;
  int ThumbHeight() const;
  void SetThumbWidth(int Value);
  void SetThumbHeight(int Value);
  bool ShowText() const;
  void SetShowText(bool Value);
  void SetBackgroundColor(TColor Value);
  // Kept for the fill call's settings; loading always runs ahead of the visible rows.
  void SetLookAhead(int Value);
  void SetImageCacheSize(int Value);

  // Stops the loaders and removes every entry.
  void Clear();
  // A new empty entry at the end; answers its index.
  int AppendImage();
  int ImageCount() const;
  // The entry shows a thumbnail of (a copy of) Bitmap. An index out of range does nothing.
  void SetIEBitmap(int Index, TIEBitmap* Bitmap);
  void SetImageTopText(int Index, const String& Text);
  void SetImageBottomText(int Index, const String& Text);
  String ImageTopText(int Index) const;
  String ImageBottomText(int Index) const;
  // The file an entry was filled from ("" for other entries or an index out of range).
  std::string GetImageFileName(int Index) const;
  // -1 when none; setting an index out of range selects none. Setting fires no event.
  int SelectedImage() const;
  void SetSelectedImage(int Index);
  // True once the entry's thumbnail exists (a file that could not be decoded never gets one).
  bool HasThumbnail(int Index) const;

  // Repaints are held while locked; the last unlock repaints.
  void LockUpdate();
  void UnlockUpdate();
  int LockUpdateCount() const;
  void Update();
  // The gallery's own bitmap (the picture the program shows beside the thumbnails); never null.
  TIEBitmap* IEBitmap();

  // Adds an entry per picture file of Directory (name order, case-insensitive), loaded on loader
  // threads. Limit -1: no limit. Unknown formats are listed only with AllowUnknownFormats; files whose
  // extension is in ExcludeExtensions ("jpg;png") and, without bShowHiddenFiles, hidden files are not.
  // Folders are listed only with bShowFolders. Answers the number of entries added.
  int FillFromDirectory(const std::string& Directory, int Limit = -1, bool AllowUnknownFormats = false,
                        const std::string& ExcludeExtensions = "", bool DetectFileFormat = false,
                        const std::string& FilterMask = "", bool IncludeVideoFiles = false,
                        bool LoadOnDemand = true, TIEMText DefaultTopText = iedtNone,
                        TIEMText DefaultInfoText = iedtNone, TIEMText DefaultBottomText = iedtFilename,
                        bool bShowHiddenFiles = false, bool bShowFolders = false);
  // Waits until the loaders have finished and their thumbnails reached the widget.
  void WaitLoaded();

  // A press on a thumbnail selects it and fires OnImageSelect.
  std::function<void(TObject* Sender, int Index)> OnImageSelect;
  std::function<void(TObject* Sender)> OnDblClick;
  // Button: 0 left, 1 right, 2 middle; widget coordinates.
  std::function<void(TObject* Sender, int Button, int X, int Y)> OnMouseUp;

  struct TImpl;

 private:
  std::unique_ptr<TImpl> fImpl;
};
