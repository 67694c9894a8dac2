/*
 * Decodes the 28-byte head of a layer record from a stream: size, version, kind and GUID.
 */
#include "imaging/layers/ieview_intf.h"

void ReadLayerPropsFromStream(TStream& Stream, bool ResetPos, int32_t& LayerSize, TIELayerKind& Kind, TGUID& Guid) {
  const int64_t start = Stream.Position();
  if (Stream.Remaining() < 4 + 4 + 4 + 16) throw EIEException("Unexpected end of layer data");
  int32_t size = 0, version = 0, kind = 0;
  Stream.ReadBuffer(&size, 4);
  Stream.ReadBuffer(&version, 4);
  Stream.ReadBuffer(&kind, 4);
  TGUID g;
  Stream.ReadBuffer(&g.D1, 4);
  Stream.ReadBuffer(&g.D2, 2);
  Stream.ReadBuffer(&g.D3, 2);
  Stream.ReadBuffer(g.D4, 8);
  // Checked before the cast and the assignments below, so a throw leaves the caller's variables
  // unchanged, though the stream stays past the head even with ResetPos.
  if (kind < ielkImage || kind > ielkText) throw EIEException("Unknown layer kind");
  LayerSize = size;
  Kind = static_cast<TIELayerKind>(kind);
  Guid = g;
  if (ResetPos) Stream.SetPosition(start);
}
