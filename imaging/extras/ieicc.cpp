/*
 * Holds a colour profile as bytes and has Little CMS open it and convert pixels with it. Loading
 * proves the bytes by opening them and keeps both bytes and handle, while Assign and the built-in
 * sRGB keep only bytes or a flag and leave the opening to Handle. InitTransform takes the handles
 * of both profiles and stores a transform with its pixel sizes; Transform needs that call first
 * and then only reads them. The built-in profiles are generated once per process, the CMYK one by
 * sampling two small colour formulas into tables. The library's locks are installed before the
 * first profile is made.
 */
#include "imaging/extras/ieicc.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace {

// Profiles larger than this are refused: real ones are a few megabytes at most.
constexpr int64_t kMaxProfileSize = 64ll << 20;

// Relaxed order is enough, as this is a plain count that guards no other data. It covers profiles
// opened from memory, not those the builders below create.
std::atomic<int64_t> gOpened{0};

// The colour library's own lock of a profile is allocated without a check of the result: one that
// cannot be had leaves the profile without a lock (each object here opens its own) instead of a crash.
void* CreateLock(cmsContext) { return new (std::nothrow) std::mutex; }
void DestroyLock(cmsContext, void* m) { delete static_cast<std::mutex*>(m); }
cmsBool Lock(cmsContext, void* m) {
  // A null lock comes from a failed CreateLock; Unlock skips it in the same way, so the calls stay
  // paired.
  if (m) static_cast<std::mutex*>(m)->lock();
  return TRUE;
}
void Unlock(cmsContext, void* m) {
  if (m) static_cast<std::mutex*>(m)->unlock();
}
cmsPluginMutex gLocks = {{cmsPluginMagicNumber, 2060, cmsPluginMutexSig, nullptr}, CreateLock, DestroyLock, Lock, Unlock};

// Before the first profile is made: the locks of profiles made before would be freed by the wrong hand.
void PrepareLibrary() {
  static std::once_flag once;
  // Later callers wait until the first one has finished registering, so no thread can go on to
  // make a profile too early.
  std::call_once(once, [] { cmsPlugin(&gLocks); });
}

cmsHPROFILE OpenFromMem(const void* Data, int64_t Size) {
  PrepareLibrary();
  // The narrowing loses nothing: the bytes passed here come through the size limit in Open or are
  // the built-in sRGB data.
  cmsHPROFILE h = cmsOpenProfileFromMem(Data, static_cast<cmsUInt32Number>(Size));
  if (h) gOpened.fetch_add(1, std::memory_order_relaxed);
  return h;
}

std::vector<uint8_t> SaveProfile(cmsHPROFILE h) {
  std::vector<uint8_t> out;
  cmsUInt32Number n = 0;
  // The first call, without a buffer, only measures. Failure in either call gives an empty vector,
  // which the rest of the class reads as no profile. The handle stays the caller's to close.
  if (!h || !cmsSaveProfileToMem(h, nullptr, &n) || n == 0) return out;
  out.resize(n);
  if (!cmsSaveProfileToMem(h, out.data(), &n)) out.clear();
  return out;
}

// The generic CMYK profile: inks model an ideal subtractive press (each ink removes its primary,
// black removes all three); the device colours are taken as sRGB and described in Lab. Separation
// uses full black replacement, so RGB -> CMYK -> RGB returns close to the start.
struct TSamplerCargo {
  cmsHTRANSFORM toLab = nullptr;
  cmsHTRANSFORM fromLab = nullptr;
};

int SampleCMYKToLab(const cmsUInt16Number In[], cmsUInt16Number Out[], void* Cargo) {
  auto* c = static_cast<TSamplerCargo*>(Cargo);
  const double C = In[0] / 65535.0, M = In[1] / 65535.0, Y = In[2] / 65535.0, K = In[3] / 65535.0;
  // C = 0.5 and K = 0.5 with no other ink give red 0.5 * 0.5 = 0.25, green 0.5 and blue 0.5.
  const double rgb[3] = {(1 - C) * (1 - K), (1 - M) * (1 - K), (1 - Y) * (1 - K)};
  cmsCIELab lab;
  cmsDoTransform(c->toLab, rgb, &lab, 1);
  cmsFloat2LabEncoded(Out, &lab);
  // A zero result would make Little CMS stop the sampling.
  return 1;
}

int SampleLabToCMYK(const cmsUInt16Number In[], cmsUInt16Number Out[], void* Cargo) {
  auto* c = static_cast<TSamplerCargo*>(Cargo);
  cmsCIELab lab;
  cmsLabEncoded2Float(&lab, In);
  double rgb[3];
  cmsDoTransform(c->fromLab, &lab, rgb, 1);
  // The Lab grid reaches far outside sRGB, and the floating-point transform can answer below 0 or
  // above 1 there; the ink formulas need 0 to 1.
  for (double& v : rgb) v = std::clamp(v, 0.0, 1.0);
  // Black takes all the darkness the three primaries share. For 0.25, 0.5, 0.5 it is 0.5, then C =
  // (1 - 0.25 - 0.5) / 0.5 = 0.5 and M = Y = 0, the inks SampleCMYKToLab started from.
  const double K = 1 - std::max(rgb[0], std::max(rgb[1], rgb[2]));
  double C = 0, M = 0, Y = 0;
  // At full black 1 - K is zero and the divisions would fail; the colour inks stay 0 and black
  // alone prints.
  if (K < 1 - 1e-9) {
    C = (1 - rgb[0] - K) / (1 - K);
    M = (1 - rgb[1] - K) / (1 - K);
    Y = (1 - rgb[2] - K) / (1 - K);
  }
  const double v[4] = {C, M, Y, K};
  for (int i = 0; i < 4; ++i) Out[i] = static_cast<cmsUInt16Number>(std::lround(std::clamp(v[i], 0.0, 1.0) * 65535.0));
  return 1;
}

// Builds curves, table, curves as one pipeline, fills the table by calling Sampler at each grid
// node, and writes it under Sig. Cargo is used only during this call.
bool AddCLutTag(cmsHPROFILE h, cmsTagSignature Sig, int Grid, int In, int Out, cmsSAMPLER16 Sampler, void* Cargo) {
  cmsPipeline* p = cmsPipelineAlloc(nullptr, In, Out);
  if (!p) return false;
  // The stored form wants curves around the table: identity ones.
  bool ok = cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, In, nullptr));
  cmsStage* s = cmsStageAllocCLut16bit(nullptr, Grid, In, Out, nullptr);
  ok = ok && s && cmsStageSampleCLut16bit(s, Sampler, Cargo, 0);
  if (ok) {
    // The pipeline takes over an inserted stage and frees it with itself, so s is freed by hand
    // only when insertion was not tried.
    ok = cmsPipelineInsertStage(p, cmsAT_END, s);
  } else if (s) {
    cmsStageFree(s);
  }
  ok = ok && cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, Out, nullptr));
  // The profile stores its own copy of the tag, so the pipeline is freed whether or not the write
  // succeeded.
  ok = ok && cmsWriteTag(h, Sig, p);
  cmsPipelineFree(p);
  return ok;
}

void SetText(cmsHPROFILE h, cmsTagSignature Sig, const char* Text) {
  cmsMLU* m = cmsMLUalloc(nullptr, 1);
  // Without memory the text is simply left out; the profile is still built.
  if (!m) return;
  cmsMLUsetASCII(m, "en", "US", Text);
  cmsWriteTag(h, Sig, m);
  cmsMLUfree(m);
}

std::vector<uint8_t> BuildCMYKProfile() {
  PrepareLibrary();
  std::vector<uint8_t> out;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  TSamplerCargo cargo;
  if (srgb && lab) {
    // Relative colorimetric maps sRGB white to Lab 100, 0, 0, so paper without ink becomes the
    // white of the Lab side.
    cargo.toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cargo.fromLab = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  }
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  if (h && cargo.toLab && cargo.fromLab) {
    // Set before the tags are written, because Little CMS chooses a tag's stored form by the
    // profile version.
    cmsSetProfileVersion(h, 4.3);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigLabData);
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
    SetText(h, cmsSigProfileDescriptionTag, "Generic CMYK");
    SetText(h, cmsSigCopyrightTag, "No copyright, use freely");
    cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    // The node count is the grid to the power of the inputs: 11^4 = 14641 for four inks, 33^3 =
    // 35937 for Lab. If either table fails, nothing is saved and the answer is empty.
    if (AddCLutTag(h, cmsSigAToB0Tag, 11, 4, 3, SampleCMYKToLab, &cargo) &&
        AddCLutTag(h, cmsSigBToA0Tag, 33, 3, 4, SampleLabToCMYK, &cargo))
      out = SaveProfile(h);
  }
  // Any of the creations above may have failed, so each handle is checked by itself.
  if (h) cmsCloseProfile(h);
  if (cargo.toLab) cmsDeleteTransform(cargo.toLab);
  if (cargo.fromLab) cmsDeleteTransform(cargo.fromLab);
  if (srgb) cmsCloseProfile(srgb);
  if (lab) cmsCloseProfile(lab);
  return out;
}

cmsUInt32Number LcmsFormat(TIEICCPixelFormat f) {
  switch (f) {
    case iepfRGB8: return TYPE_RGB_8;
    case iepfBGR8: return TYPE_BGR_8;
    case iepfRGB16: return TYPE_RGB_16;
    case iepfCMYK8: return TYPE_CMYK_8;
    case iepfCMYK16: return TYPE_CMYK_16;
    case iepfGray8: return TYPE_GRAY_8;
    case iepfGray16: return TYPE_GRAY_16;
  }
  return 0;
}

// Must agree with LcmsFormat for each layout: the library reads pixels by that format, while
// Transform steps its pointers by this size.
int BytesPerPixel(TIEICCPixelFormat f) {
  switch (f) {
    case iepfRGB8:
    case iepfBGR8: return 3;
    case iepfRGB16: return 6;
    case iepfCMYK8: return 4;
    case iepfCMYK16: return 8;
    case iepfGray8: return 1;
    case iepfGray16: return 2;
  }
  return 0;
}

}  // namespace

const std::vector<uint8_t>& TIEICC::sRGBProfileData() {
  // The language runs this initialiser once, even with several threads arriving together. An empty
  // result from a failure is kept for the process as well.
  static const std::vector<uint8_t> data = [] {
    PrepareLibrary();
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    std::vector<uint8_t> v = SaveProfile(h);
    if (h) cmsCloseProfile(h);
    return v;
  }();
  return data;
}

const std::vector<uint8_t>& TIEICC::CMYKProfileData() {
  static const std::vector<uint8_t> data = BuildCMYKProfile();
  return data;
}

int64_t TIEICC::OpenedCount() { return gOpened.load(std::memory_order_relaxed); }

TIEICC::TIEICC() = default;

TIEICC::~TIEICC() { Clear(); }

// Const callers may race here, but nothing may call Clear, Open or Swap meanwhile, since they
// close or move the handle this returns.
void* TIEICC::Handle() const {
  if (void* h = fProfile.load(std::memory_order_acquire)) return h;
  const std::vector<uint8_t>& raw = Raw();
  if (raw.empty()) return nullptr;
  cmsHPROFILE h = OpenFromMem(raw.data(), static_cast<int64_t>(raw.size()));
  if (!h) return nullptr;
  // Two threads may open it at once: the first one's stays.
  void* expected = nullptr;
  if (!fProfile.compare_exchange_strong(expected, h, std::memory_order_acq_rel)) {
    cmsCloseProfile(h);
    // A failed exchange has put the winner's handle into expected.
    return expected;
  }
  return h;
}

void TIEICC::FreeTransform() {
  if (fTransform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fTransform));
  fTransform = nullptr;
}

void TIEICC::Clear() {
  FreeTransform();
  if (void* h = fProfile.exchange(nullptr)) cmsCloseProfile(static_cast<cmsHPROFILE>(h));
  fRaw.clear();
  fBuiltInSRGB = false;
  fIsSRGB = false;
}

bool TIEICC::Open(const void* Data, int64_t Size) {
  // 128 bytes is the fixed header of an ICC profile; anything shorter cannot be one.
  if (!Data || Size < 128 || Size > kMaxProfileSize) return false;
  // The copy is taken before Clear, so Data may point into this object's own bytes, and a raise
  // here leaves the old profile in place with no handle opened.
  std::vector<uint8_t> raw(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Size);
  cmsHPROFILE h = OpenFromMem(Data, Size);
  if (!h) return false;
  Clear();
  fProfile.store(h, std::memory_order_release);
  fRaw = std::move(raw);
  return true;
}

bool TIEICC::LoadFromBuffer(const void* Buffer, int64_t Size) { return Open(Buffer, Size); }

bool TIEICC::LoadFromStream(TStream& Stream, int64_t Size) {
  const int64_t avail = Stream.Remaining();
  if (Size < 0) Size = avail;
  // Checked before the buffer is allocated, so a wrong length costs no memory and does not move
  // the stream.
  if (Size > avail || Size < 128 || Size > kMaxProfileSize) return false;
  std::vector<uint8_t> buf(static_cast<size_t>(Size));
  const int64_t pos = Stream.Position();
  if (Stream.Read(buf.data(), Size) != Size) {
    Stream.SetPosition(pos);
    return false;
  }
  if (!Open(buf.data(), Size)) {
    // The stream goes back to where it stood, so the caller can read the same bytes another way.
    Stream.SetPosition(pos);
    return false;
  }
  return true;
}

bool TIEICC::LoadFromFile(const std::string& FileName) {
  try {
    TFileStream s(FileName, fmOpenRead);
    return LoadFromStream(s);
  } catch (const EStreamError&) {
    return false;
  }
}

void TIEICC::SaveToStream(TStream& Stream) const {
  if (!fRaw.empty()) Stream.WriteBuffer(fRaw.data(), static_cast<int64_t>(fRaw.size()));
}

void TIEICC::Assign(const TIEICC* Source) {
  if (Source == this) return;
  if (!Source || !Source->IsValid()) {
    Clear();
    return;
  }
  // The source's bytes were a profile when it took them: they are opened again only when needed.
  if (Source->fBuiltInSRGB) {
    Assign_sRGBProfile();
    return;
  }
  // Copied before Clear, so running out of memory leaves this object as it was.
  std::vector<uint8_t> raw = Source->fRaw;
  const bool srgb = Source->fIsSRGB;
  Clear();
  fRaw = std::move(raw);
  fIsSRGB = srgb;
}

void TIEICC::Swap(TIEICC& Other) noexcept {
  if (&Other == this) return;
  // Each handle is exchanged atomically but the pair is not, so no other thread may use either
  // object during a swap.
  Other.fProfile.store(fProfile.exchange(Other.fProfile.load()));
  std::swap(fTransform, Other.fTransform);
  fRaw.swap(Other.fRaw);
  std::swap(fBuiltInSRGB, Other.fBuiltInSRGB);
  std::swap(fIsSRGB, Other.fIsSRGB);
  // The pixel sizes belong to the transform and must move with it, or Transform would step by the
  // wrong amounts.
  std::swap(fInBytes, Other.fInBytes);
  std::swap(fOutBytes, Other.fOutBytes);
}

void TIEICC::Assign_sRGBProfile() {
  Clear();
  // The flag alone makes Raw answer the shared built-in bytes; the object holds no copy.
  fBuiltInSRGB = true;
  fIsSRGB = true;
}

void TIEICC::Assign_CMYKProfile() {
  const auto& d = CMYKProfileData();
  // If the built-in profile could not be made, its data is empty, Open refuses it and the current
  // profile stays.
  Open(d.data(), static_cast<int64_t>(d.size()));
}

TIEICCColorSpace TIEICC::ColorSpace() const {
  if (fBuiltInSRGB) return iecsRGB;
  void* h = Handle();
  if (!h) return iecsNone;
  switch (cmsGetColorSpace(static_cast<cmsHPROFILE>(h))) {
    case cmsSigRgbData: return iecsRGB;
    case cmsSigCmykData: return iecsCMYK;
    case cmsSigGrayData: return iecsGray;
    case cmsSigLabData: return iecsLab;
    default: return iecsOther;
  }
}

std::string TIEICC::Description() const {
  void* h = Handle();
  if (!h) return {};
  // Starts as zeros, so a profile without a description gives an empty string; longer texts are
  // cut to 511 characters.
  char buf[512] = {};
  cmsGetProfileInfoASCII(static_cast<cmsHPROFILE>(h), cmsInfoDescription, "en", "US", buf, sizeof buf);
  return buf;
}

bool TIEICC::InitTransform(const TIEICC& Destination, TIEICCPixelFormat InFormat, TIEICCPixelFormat OutFormat,
                           TIEICCIntent Intent, bool BlackPointCompensation) {
  // Dropped first, so each failure below leaves HasTransform false rather than an old transform in
  // use.
  FreeTransform();
  void* from = Handle();
  void* to = Destination.Handle();
  if (!from || !to) return false;
  const cmsUInt32Number intent = Intent == ieiRelativeColorimetric   ? INTENT_RELATIVE_COLORIMETRIC
                                 : Intent == ieiSaturation            ? INTENT_SATURATION
                                 : Intent == ieiAbsoluteColorimetric ? INTENT_ABSOLUTE_COLORIMETRIC
                                                                      : INTENT_PERCEPTUAL;
  // No one-pixel cache, so that worker threads may share the transform.
  cmsUInt32Number flags = cmsFLAGS_NOCACHE;
  if (BlackPointCompensation) flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
  // The finished transform no longer needs its profiles, so Destination may be cleared or
  // destroyed afterwards.
  fTransform = cmsCreateTransform(static_cast<cmsHPROFILE>(from), LcmsFormat(InFormat), static_cast<cmsHPROFILE>(to),
                                  LcmsFormat(OutFormat), intent, flags);
  if (!fTransform) return false;
  fInBytes = BytesPerPixel(InFormat);
  fOutBytes = BytesPerPixel(OutFormat);
  return true;
}

bool TIEICC::Transform(const void* Input, void* Output, int64_t Count) const {
  if (!fTransform || !Input || !Output || Count < 0) return false;
  const auto* in = static_cast<const uint8_t*>(Input);
  auto* out = static_cast<uint8_t*>(Output);
  // The library counts pixels in 32 bits, so long runs are split: 20000000 pixels go as 16777216
  // and then 3222784.
  constexpr int64_t kChunk = 1 << 24;
  while (Count > 0) {
    const int64_t n = std::min(Count, kChunk);
    cmsDoTransform(static_cast<cmsHTRANSFORM>(fTransform), in, out, static_cast<cmsUInt32Number>(n));
    in += n * fInBytes;
    out += n * fOutBytes;
    Count -= n;
  }
  return true;
}
