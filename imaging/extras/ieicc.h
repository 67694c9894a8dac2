#pragma once
// TIEICC: a colour profile (ICC) with an optional prepared transform toward another profile.
// Built-in profiles: sRGB and a generic CMYK printing profile made by this library. An object without
// a profile is not valid: preparing a transform from or to it fails and Transform answers false.
// A profile taken from another object or the built-in sRGB is opened only when a transform, its colour
// space or its description needs it: every buffer holds an sRGB rendering profile, and most never convert.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"

// Pixel layouts a transform reads and writes. CMYK values are ink amounts (0 = no ink).
enum TIEICCPixelFormat {
  iepfRGB8,    // R, G, B bytes
  iepfBGR8,    // B, G, R bytes (the order of TRGB)
  iepfRGB16,   // R, G, B native 16-bit words
  iepfCMYK8,   // C, M, Y, K bytes
  iepfCMYK16,  // C, M, Y, K native 16-bit words
  iepfGray8,
  iepfGray16
};

enum TIEICCIntent { ieiPerceptual, ieiRelativeColorimetric, ieiSaturation, ieiAbsoluteColorimetric };

// The colour space of a profile's device side.
enum TIEICCColorSpace { iecsNone, iecsRGB, iecsCMYK, iecsGray, iecsLab, iecsOther };

class TIEICC : public TObject {
 public:
  TIEICC();
  ~TIEICC() override;
  TIEICC(const TIEICC&) = delete;
  TIEICC& operator=(const TIEICC&) = delete;

  // True when a profile is held.
  bool IsValid() const { return !Raw().empty(); }
  // Drops the profile and any transform.
  void Clear();
  // Copies the profile (not the transform).
  void Assign(const TIEICC* Source);
  // Exchanges profiles and transforms without copying: cannot fail.
  void Swap(TIEICC& Other) noexcept;
  void Assign_sRGBProfile();
  void Assign_CMYKProfile();
  bool IsSRGB() const { return fIsSRGB; }

  // Loads a profile from memory; answers false and changes nothing when the data is not a profile.
  bool LoadFromBuffer(const void* Buffer, int64_t Size);
  // Reads Size bytes (all that remains when Size < 0) from the stream.
  bool LoadFromStream(TStream& Stream, int64_t Size = -1);
  bool LoadFromFile(const std::string& FileName);
  void SaveToStream(TStream& Stream) const;
  // The profile's bytes (empty when not valid).
  const std::vector<uint8_t>& Raw() const { return fBuiltInSRGB ? sRGBProfileData() : fRaw; }

  TIEICCColorSpace ColorSpace() const;
  std::string Description() const;

  // Prepares the transform from this profile to Destination for the given layouts. Answers false
  // (and holds no transform) when either profile is missing or the layouts do not fit the profiles.
  bool InitTransform(const TIEICC& Destination, TIEICCPixelFormat InFormat, TIEICCPixelFormat OutFormat,
                     TIEICCIntent Intent = ieiPerceptual, bool BlackPointCompensation = false);
  bool HasTransform() const { return fTransform != nullptr; }
  void FreeTransform();
  // Converts Count pixels; safe to call from several threads at once. False without a transform.
  bool Transform(const void* Input, void* Output, int64_t Count) const;

  // The built-in profiles' bytes.
  static const std::vector<uint8_t>& sRGBProfileData();
  static const std::vector<uint8_t>& CMYKProfileData();
  // Profiles opened by the colour library so far in this process.
  static int64_t OpenedCount();

 private:
  bool Open(const void* Data, int64_t Size);
  // The opened profile, opened on first use; null when none is held or it cannot be opened.
  void* Handle() const;
  mutable std::atomic<void*> fProfile{nullptr};
  void* fTransform = nullptr;  // the prepared transform
  std::vector<uint8_t> fRaw;   // the profile's bytes, unless it is the built-in sRGB
  bool fBuiltInSRGB = false;
  bool fIsSRGB = false;
  int fInBytes = 0;   // bytes per pixel of the transform's input
  int fOutBytes = 0;  // and output
};
