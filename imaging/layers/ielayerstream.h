#pragma once
// The layers stream: the header, the layer records and the loader's helpers. All integers are little-endian.
// Every reader checks counts and sizes against the bytes left and raises EIEException with a clear text;
// a record is read whole into a layer held aside before anything the caller owns changes.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/layers/ielayer.h"
#include "platform/core/Streams.h"

class TIEBitmap;

constexpr char IELayersMagic[13] = {'D', 'U', 'V', 'A', 'R', 'E', 'Z', 'L', 'A', 'Y', 'E', 'R', 'S'};
constexpr int32_t IELayersStreamVersion = 7003;
// Record versions a reader accepts.
constexpr int32_t IELayerRecordMinVersion = 6400;
constexpr int32_t IELayerRecordVersion = 7003;
// The smallest record a stream can hold: a record head (size, version, kind, GUID), or a legacy record.
constexpr int32_t IELayerRecordMinSize = 28;
constexpr int32_t IELegacyRecordMinSize = 43;

// The first 25 bytes of a layers stream.
struct TLayerHeader {
  char Magic[13] = {};
  int32_t Version = 0;
  int32_t Compression = 0;
  int32_t LayerCount = 0;
};

// Reads the header, and for version 7000 and later the max width and height, the description and (with
// LoadThumbnail) the thumbnail: decoded into Thumbnail when one is passed, else skipped. Answers true when the
// magic matches and the version is above 0; a matching header whose rest is damaged raises EIEException.
bool IELayersLoadHeaderFromStream(TStream& Stream, TLayerHeader& Header, int32_t& Width, int32_t& Height,
                                  String& Description, TIEBitmap* Thumbnail, bool LoadThumbnail);
// A whole layers stream read into layers held aside (no owner), bottom layer first.
struct TIELoadedLayers {
  TLayerHeader Header;
  int32_t MaxWidth = 0, MaxHeight = 0;
  String Description;
  std::vector<std::unique_ptr<TIELayer>> Layers;
  // Per layer: whether an image record carried pixels (a record without keeps the target's).
  std::vector<bool> HadPixels;
};
// Reads the header and every record. False when the stream does not start with a layers header (the stream
// then stands 25 bytes further); a damaged stream raises EIEException. Progress gets the percentage before
// each record.
bool IEReadLayersStream(TStream& Stream, TIELoadedLayers& Loaded, const std::function<void(int32_t)>& Progress);

// True when the stream holds the magic and a version above 0; the position is restored in every case.
bool IETryIEN(TStream& Stream);

// A new layer of Kind (no owner, default settings); null for a kind outside the five.
std::unique_ptr<TIELayer> IECreateLayerOfKind(TIELayerKind Kind, TDuvarEzView* Owner);

// Reads the record at the stream's position into a new layer of the record's kind (Owner is set only when
// the record was read whole). Settings the record's version does not hold are taken from Seed when given.
// HadPixels tells whether an image record carried pixels. The stream ends at the record's end.
std::unique_ptr<TIELayer> IEReadLayerRecord(TStream& Stream, TDuvarEzView* Owner, TIELayer* Seed, bool& HadPixels);
// Reads a legacy record (stream versions 1 to 6399) into a new image layer.
std::unique_ptr<TIEImageLayer> IEReadLegacyLayerRecord(TStream& Stream, TDuvarEzView* Owner, int32_t HdrVersion,
                                                       int32_t FileFormat);
// Target takes every setting of Loaded (same kind), and its pixels unless KeepPixels; Loaded is left with
// what the target held. Target ends unmodified.
void IETakeLoadedLayer(TIELayer* Target, TIELayer* Loaded, bool KeepPixels);

// Inflates a zlib block holding a raw image dump; raises EIEException when it is damaged or inflates past
// the sizes the dump declares.
std::vector<uint8_t> IEInflateRawDump(const uint8_t* Data, int64_t Size);
