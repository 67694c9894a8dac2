#pragma once
// The programs' open commands: a picture file becomes the view's only picture.
#include <string>

#include "imaging/bitmaps/ieresult.h"
#include "imaging/extras/ieicc.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"

// Makes File (its format from the extension, else from the content) the view's only layer, as clearing
// the view and loading into it does. The file is read into a picture of its own first, so that one that
// cannot be read raises and leaves the view, its layers and what the caller keeps about them (the undo
// lists) as they were. Once read, the picture's storage takes the place of the cleared layer's: nothing is
// left to fail.
inline void IEOpenAsOnlyPicture(TDuvarEzView* View, const std::string& File) {
  TIEBitmap loaded;
  if (TIELayer* first = View->Layers(0); first && first->GetBitmap()) IEPrepareResult(&loaded, first->GetBitmap());
  TDuvarEzIO io(&loaded);
  io.SetNativePixelFormat(View->IO()->NativePixelFormat());
  io.Params().Assign(View->IO()->Params());
  if (!io.LoadFromFile(File, true)) throw EIEException("Cannot open the picture " + File);
  TIEUpdateLock lock(View);
  View->ClearAll();
  TIEBitmap* picture = View->IEBitmap();
  IEPutResult(picture, &loaded);
  if (TIEICC* profile = picture->ColorProfile())
    if (TIEICC* read = loaded.ColorProfile()) profile->Assign(read);
  View->IO()->Params().Assign(io.Params());
  View->Update();
  View->ImageChange();
}
