#pragma once
// TDuvarEzIO: the input/output component. Loads picture files, streams and memory blocks into an image
// buffer (or the current layer of a view) and saves them, with the file parameters in Params.
// Damaged, truncated or unsupported data raises EIEException and leaves the target unchanged; a file
// that cannot be opened, or a load stopped through the Aborting flag, answers false with Aborting set.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/ieformats.h"
#include "imaging/io/ieimage.h"
#include "imaging/io/ioparams.h"
#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"

class TIEBitmap;
class TIEICC;
class TIEView;

class TDuvarEzIO;
// The open-picture dialog, installed by the user-interface layer: answers the chosen file name, or empty
// when the user cancels.
extern std::function<std::string(TDuvarEzIO* IO)> IEOpenPictureDialogHook;

class TDuvarEzIO : public TObject {
 public:
  TDuvarEzIO();
  explicit TDuvarEzIO(TIEBitmap* Bitmap);
  ~TDuvarEzIO() override;
  TDuvarEzIO(const TDuvarEzIO&) = delete;
  TDuvarEzIO& operator=(const TDuvarEzIO&) = delete;

  // Target: an image buffer, or a view whose current layer's buffer is asked for at each load and save.
  // Attaching one detaches the other.
  TIEBitmap* AttachedIEBitmap() const { return fBitmap; }
  void SetAttachedIEBitmap(TIEBitmap* Value);
  // After a load into a view's buffer an editing view is repainted and told that its image changed. A
  // view that is destroyed detaches itself.
  TIEView* AttachedIEView() const { return fView; }
  void SetAttachedIEView(TIEView* Value);
  // The buffer loads and saves go to (none when nothing is attached).
  TIEBitmap* GetIEBitmap() const;

  TIOParams& Params() { return fParams; }
  bool Aborting() const { return fAborting; }
  void SetAborting(bool Value) { fAborting = Value; }
  // Off (the default): pictures decoded as ie16g, ie48RGB, ieCMYK, ieCIELab, ie32f or ie32RGB are
  // converted to ie24RGB; ie1g, ie8g, ie8p and ie24RGB stay. So a 16-bit PNG or TIFF, grey or colour,
  // loads as ie24RGB unless this is on. On: every picture keeps its own format.
  bool NativePixelFormat() const { return fNativePixelFormat; }
  void SetNativePixelFormat(bool Value) { fNativePixelFormat = Value; }

  TIEProgressEvent OnProgress;
  std::function<void(TObject* Sender)> OnFinishWork;

  // Loading. The result is true on success, false when the file cannot be opened or the load was
  // aborted (Aborting is then true).
  bool LoadFromFile(const std::string& FileName, bool bCheckUnknown = false);
  bool LoadFromFile(const String& FileName, bool bCheckUnknown = false);
  bool LoadFromFileAuto(const std::string& FileName);
  bool LoadFromFileFormat(const std::string& FileName, TIOFileType FileType);
  bool LoadFromFileJpeg(const std::string& FileName) { return LoadFromFileFormat(FileName, ioJPEG); }
  bool LoadFromFilePNG(const std::string& FileName) { return LoadFromFileFormat(FileName, ioPNG); }
  bool LoadFromFileTIFF(const std::string& FileName) { return LoadFromFileFormat(FileName, ioTIFF); }
  bool LoadFromFileGIF(const std::string& FileName) { return LoadFromFileFormat(FileName, ioGIF); }
  bool LoadFromFileBMP(const std::string& FileName) { return LoadFromFileFormat(FileName, ioBMP); }
  bool LoadFromFilePSD(const std::string& FileName) { return LoadFromFileFormat(FileName, ioPSD); }
  // FileType -1 (or ioUnknown): found from the content. Reads from the stream's position; afterwards
  // the stream stands after the picture's data where the format tells where it ends.
  bool LoadFromStream(TStream& Stream, TIOFileType FileType = -1);
  bool LoadFromBuffer(const void* Buffer, int64_t BufferSize, TIOFileType FileType = -1);

  // Saving. ImageFormat -1: the format follows the file name's extension. A file that exists is
  // replaced only once the new one was written whole. The result is true unless aborted.
  bool SaveToFile(const std::string& FileName, TIOFileType ImageFormat = -1);
  bool SaveToFile(const String& FileName, TIOFileType ImageFormat = -1);
  bool SaveToFileJpeg(const std::string& FileName) { return SaveToFile(FileName, ioJPEG); }
  bool SaveToFilePNG(const std::string& FileName) { return SaveToFile(FileName, ioPNG); }
  bool SaveToFileTIFF(const std::string& FileName) { return SaveToFile(FileName, ioTIFF); }
  bool SaveToFileBMP(const std::string& FileName) { return SaveToFile(FileName, ioBMP); }
  bool SaveToFilePSD(const std::string& FileName) { return SaveToFile(FileName, ioPSD); }
  bool SaveToStream(TStream& Stream, TIOFileType FileType);

  // The open-picture dialog (OpenDialogHook); the chosen file name, empty when cancelled or when no dialog
  // is installed.
  std::string ExecuteOpenDialog();

  // The format of a file or stream by its content (ioUnknown when not recognised); the stream's
  // position is restored.
  static TIOFileType FindFileFormat(const std::string& FileName);
  static TIOFileType FindStreamFormat(TStream& Stream);

  // Codec level, without a buffer: decodes Data of the given type (ioUnknown: by content) into Img
  // and answers the bytes used; encodes rows into Out.
  static size_t DecodeImage(const uint8_t* Data, size_t Size, TIOFileType FileType, TIEDecodedImage& Img,
                            TIOParams& Params, TIEIOProgress& Progress);
  static void EncodeImage(std::vector<uint8_t>& Out, const TIEImageRows& Src, TIOFileType FileType,
                          const TIOParams& Params, TIEIOProgress& Progress);

 private:
  bool LoadData(const uint8_t* Data, size_t Size, TIOFileType FileType, TIOFileType ExtType, bool CheckUnknown,
                const std::string& FileName, size_t* Used);
  // Builds the decoded picture for Target and answers it (null without a target): Decoded, the picture
  // the rows were decoded into when they were (TIEDecodedImage::RowsInTarget), or else Staged. Target
  // itself is not changed.
  TIEBitmap* StoreInto(TIEBitmap* Target, TIEDecodedImage& Img, TIEBitmap* Decoded, TIEBitmap& Staged);
  // Exchanges the built picture and the profile read with the target's.
  static void CommitPicture(TIEBitmap* Target, TIEBitmap* Built, TIEICC& Profile) noexcept;
  // Encodes into Stream at its position: TIFF straight through the stream, other formats as one block.
  // As, when given, is the kind of portable map the file asks for; the rows are converted to it.
  bool EncodeToStream(TStream& Stream, TIOFileType FileType, TIEPixelFormat As = ienull);
  bool ReadFile(const std::string& FileName, std::vector<uint8_t>& Data);
  void DoFinishWork();
  TIEIOProgress MakeProgress();

  TIEBitmap* fBitmap = nullptr;
  void ViewLoaded();
  void DetachView();
  TIEView* fView = nullptr;
  void* fViewEvent = nullptr;  // our bitmap-change callback registered with the view
  TIOParams fParams;
  bool fAborting = false;
  bool fNativePixelFormat = false;
};
