#pragma once
// The layers stream: the header, the layer records and the loader's helpers. All integers are little-endian.
// Every reader checks counts and sizes against the bytes left and raises EIEException with a clear text;
// a record is read whole into a layer held aside before anything the caller owns changes.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/layers/ielayer.h"
#include "imaging/layers/ielayerbounds.h"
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

// A record holds a layer within the bounds of ielayerbounds.h: the writer refuses others, the reader too.

// What one stream may decode in all: as many pixels as the pixel limit, and as many bytes as the stream
// would give inflated at deflate's largest ratio (so pictures that several old records share, or data of
// other codecs that expands further, cannot multiply a small stream), though never less than
// IELayersMinDecodeBytes or the pixel limit in bytes, whichever is smaller.
constexpr int64_t IELayersMaxExpansion = 1032;
constexpr int64_t IELayersMinDecodeBytes = int64_t(64) << 20;

// Raises "Load Error: ..." when the layer lies outside the bounds (an image layer stored at 0 x 0 is measured
// by its bitmap).
void IECheckLoadedLayer(TIELayer& Layer);
// The same for an image record without pixels, which keeps Kept's pixels once taken: its shown size is
// checked against them.
void IECheckLoadedLayer(TIELayer& Layer, TIEBitmap* Kept);

// What a stream has left to decode; Take raises "Load Error: ..." when a picture does not fit.
struct TIEDecodeBudget {
  int64_t Pixels = 0;
  int64_t Bytes = 0;
  // The budget of a stream (or record) of StreamBytes bytes, with the pixel limit in force.
  static TIEDecodeBudget ForStream(int64_t StreamBytes);
  void Take(int64_t DecodedPixels, int64_t DecodedBytes);
};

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
// Pixels are charged to Budget when given, else to a budget of the record's own size.
std::unique_ptr<TIELayer> IEReadLayerRecord(TStream& Stream, TDuvarEzView* Owner, TIELayer* Seed, bool& HadPixels,
                                            TIEDecodeBudget* Budget = nullptr);
// Reads a legacy record (stream versions 1 to 6399) into a new image layer; pixels as above, the budget
// then being that of the whole stream.
std::unique_ptr<TIEImageLayer> IEReadLegacyLayerRecord(TStream& Stream, TDuvarEzView* Owner, int32_t HdrVersion,
                                                       int32_t FileFormat, TIEDecodeBudget* Budget = nullptr);
// Target takes every setting of Loaded (same kind), and its pixels unless KeepPixels; Loaded is left with
// what the target held. Target ends unmodified.
void IETakeLoadedLayer(TIELayer* Target, TIELayer* Loaded, bool KeepPixels);

// Raises "Save Error: ..." when a layer lies outside the bounds, when the pictures of the image layers are
// together past the pixel limit that a reader of one stream allows, or when a picture's plain raw dump
// (CompressionFormat -2) is longer than its int32 length field; so a layers stream is refused before its
// first byte rather than written for no reader.
void IECheckLayersToWrite(const std::vector<TIELayer*>& Layers, int32_t CompressionFormat);
// Writes Layer's record (as its SaveToStream does) straight into Stream, for a writer that already writes
// through IEWriteRestoring: Stream must be able to seek, and a failure leaves to the caller what was written.
void IEWriteLayerRecord(TIELayer& Layer, TStream& Stream, int32_t CompressionFormat);

// Layer records one after the other from the stream's position to its end (an undo state): each goes to
// the layer of Layers with the record's GUID, records of layers no longer there are passed over. Every record
// is read and checked before any layer changes, so a damaged or out-of-bounds record raises EIEException
// and leaves every layer as it was. The layers' owner is not told: the caller gives its notices once.
void IELoadLayerRecords(TStream& Stream, const std::vector<TIELayer*>& Layers);

// Inflates a zlib block holding a raw image dump; raises EIEException when it is damaged, inflates past
// the sizes the dump declares, or declares a picture above the pixel limit or more than MaxBytes bytes (both
// checked before the pixels are inflated).
std::vector<uint8_t> IEInflateRawDump(const uint8_t* Data, int64_t Size, int64_t MaxBytes = INT64_MAX);
