#pragma once
// The programs' open commands: a picture file becomes the view's only picture.
#include <functional>
#include <string>

#include "imaging/bitmaps/ieresult.h"
#include "imaging/extras/ieicc.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/view/ieviewutil.h"

// Makes File (its format from the extension, else from the content) the view's only layer, as clearing
// the view and loading into it does. Everything that can fail comes first (reading the file into a picture
// of its own, copying its profile and params), so that a file that cannot be read or memory that runs short
// leaves the view, its layers and what the caller keeps about them (the undo lists) as they were. Putting
// the picture into layer 0 comes last of them; the clear of the other layers and the exchange of profile
// and params then cannot fail; a repaint or notice that fails
// after them is raised with the new picture kept. Committed, which must not fail, runs with the exchange,
// before any notice: what the caller changes with the picture (its histories) then stays with it too.
inline void IEOpenAsOnlyPicture(TDuvarEzView* View, const std::string& File,
                                const std::function<void()>& Committed = nullptr) {
  TIEBitmap loaded;
  TIELayer* first = View->Layers(0);
  if (first && first->GetBitmap()) IEPrepareResult(&loaded, first->GetBitmap());
  TDuvarEzIO io(&loaded);
  // A picture kept in a platform bitmap takes only the formats such a bitmap holds: the others are read as
  // 24-bit RGB, as the view's own load reads them.
  const bool platform = first && first->GetBitmap() && first->GetBitmap()->Location() == ieTBitmap;
  io.SetNativePixelFormat(View->IO()->NativePixelFormat() && !platform);
  io.Params().Assign(View->IO()->Params());
  if (!io.LoadFromFile(File, true)) throw EIEException("Cannot open the picture " + File);
  // Layer 0 outlives the clear and is then the view's picture.
  TIEBitmap* picture = first ? first->GetBitmap() : View->IEBitmap();
  TIEICC* profile = picture->ColorProfile();
  TIEICC readProfile;
  const TIEICC* read = profile ? loaded.ColorProfile() : nullptr;
  if (read) readProfile.Assign(read);
  TIOParams params(io.Params());

  const std::function<void()> exchange = [&] {
    View->SetPlaying(false);
    View->AbortTransition();
    if (read) profile->Swap(readProfile);
    View->IO()->Params() = std::move(params);
    if (Committed) Committed();
  };

  // The last step that can fail: the put leaves layer 0 as it was when it cannot complete. The clear that
  // follows keeps the new picture and cannot fail before its notices.
  IEPutResult(picture, &loaded);
  ieview::TNotices notices;
  {
    TIEUpdateLock lock(View);
    notices.Run([&] { View->LayersClear(false, exchange); });
    notices.Run([&] { lock.Close(); });
  }
  notices.Run([&] { View->Update(); });
  notices.Run([&] { View->ImageChange(); });
  notices.RaiseFirst();
}
