/*
 * Turns curve points into 256-entry tables and moves them between memory, preset files and text.
 * ComputeSpline stores the intervals and second derivatives that FillLUT reads through
 * SplineValue, so it has to run again after points change and before the table is filled.
 * ReadCurvesPreset and SetCurve work on a copy and assign it only once the channels they read have
 * proved valid. The preset names are kept in one case-insensitive order, on which the binary
 * searches of FillPresetList and AddPresetName rely.
 */
#include "apps/tonevale/core/curvesdata.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"

const char* const kCurvesVersionMsg = "This file version is not supported. Sorry!";
const char* const kCurvesInvalidMsg = "This file is not a valid curves preset.";

void TCurvesState::ResetChannel(int c) {
  if (c < 0 || c > 3) return;
  nPts[c] = 2;
  std::fill(std::begin(ptX[c]), std::end(ptX[c]), 0);
  std::fill(std::begin(ptY[c]), std::end(ptY[c]), 0);
  ptX[c][1] = ptY[c][1] = 255;
  for (int v = 0; v < 256; ++v) CurveLUT[c][v] = uint8_t(v);
}

void TCurvesState::ResetAll() {
  for (int c = 0; c < 4; ++c) ResetChannel(c);
}

void TCurvesState::ComputeSpline(int c) {
  // Natural cubic spline by the tridiagonal method, kept in single precision so the tables match
  // those the presets were made with.
  const int n = nPts[c];
  const int* x = ptX[c];
  const int* y = ptY[c];
  float* h = SplineIntervals[c];
  float* s = SplineSecondDerivatives[c];
  float d[32] = {}, r[32] = {};
  std::fill(h, h + 32, 0.0f);
  std::fill(s, s + 32, 0.0f);
  if (n < 2) return;
  // Strictly increasing inputs keep each interval above 0; the slopes below and SplineValue divide
  // by it.
  for (int i = 0; i < n - 1; ++i) h[i] = float(x[i + 1] - x[i]);
  for (int i = 1; i < n - 1; ++i) {
    d[i] = 2.0f * float(x[i + 1] - x[i - 1]);
    r[i] = 6.0f * (float(y[i + 1] - y[i]) / h[i] - float(y[i] - y[i - 1]) / h[i - 1]);
  }
  // Forward elimination over the interior points; it has work to do only from four points up, as
  // three points leave a single equation.
  for (int i = 1; i < n - 2; ++i) {
    r[i + 1] -= r[i] * h[i] / d[i];
    d[i + 1] -= h[i] * h[i] / d[i];
  }
  // Back substitution, last interior point first, because each value needs the one after it. s[0]
  // and s[n - 1] stay 0, the natural end condition. With two points no loop runs, all second
  // derivatives are 0 and the curve is a straight line.
  for (int i = n - 2; i >= 1; --i) s[i] = (r[i] - h[i] * s[i + 1]) / d[i];
}

float TCurvesState::SplineValue(int c, int i, float x) const {
  const float h = SplineIntervals[c][i];
  const float t = (x - float(ptX[c][i])) / h;
  const float u = 1.0f - t;
  const float* s = SplineSecondDerivatives[c];
  return t * float(ptY[c][i + 1]) + u * float(ptY[c][i]) +
         ((t * t * t - t) * s[i + 1] + (u * u * u - u) * s[i]) * h * h / 6.0f;
}

void TCurvesState::FillLUT(int c) {
  const int n = nPts[c];
  if (n < 2) return;
  int v = ptY[c][0];
  for (int i = 0; i < n - 1; ++i) {
    // Both ends are included, so a point shared by two segments is written twice, the later
    // segment last. After the loops v holds the value at the last point, which fills the rest of
    // the table below.
    for (int x = ptX[c][i]; x <= ptX[c][i + 1]; ++x) {
      const float f = SplineValue(c, i, float(x));
      // NaN and range are dealt with before the conversion, since converting a float that does not
      // fit an int is undefined. A value of 127.9 gives 127, and an overshoot of 260 gives 255.
      v = std::isnan(f) ? 0 : int(std::clamp(std::trunc(f), 0.0f, 255.0f));
      CurveLUT[c][x] = uint8_t(v);
    }
  }
  for (int j = 0; j < ptX[c][0]; ++j) CurveLUT[c][j] = uint8_t(std::clamp(ptY[c][0], 0, 255));
  for (int j = ptX[c][n - 1] + 1; j < 256; ++j) CurveLUT[c][j] = uint8_t(v);
}

void TCurvesState::FillAllLUTs() {
  for (int c = 0; c < 4; ++c) {
    ComputeSpline(c);
    FillLUT(c);
  }
}

void TCurvesState::CombinedTables(uint8_t R[256], uint8_t G[256], uint8_t B[256]) const {
  for (int v = 0; v < 256; ++v) {
    R[v] = CurveLUT[0][CurveLUT[1][v]];
    G[v] = CurveLUT[0][CurveLUT[2][v]];
    B[v] = CurveLUT[0][CurveLUT[3][v]];
  }
}

namespace {
void PutBE16(std::vector<uint8_t>& b, int v) {
  b.push_back(uint8_t((v >> 8) & 0xFF));
  b.push_back(uint8_t(v & 0xFF));
}

// Points of a channel are valid when there are 2 to 31 of them, all within 0..255, with strictly
// increasing inputs (the spline divides by the input steps).
bool ValidPoints(int n, const int* x, const int* y) {
  if (n < 2 || n > kCurveMaxPoints) return false;
  for (int k = 0; k < n; ++k) {
    if (x[k] < 0 || x[k] > 255 || y[k] < 0 || y[k] > 255) return false;
    if (k > 0 && x[k] <= x[k - 1]) return false;
  }
  return true;
}

constexpr int64_t kMaxPresetFile = 64 * 1024;
}  // namespace

// Two corner points in every channel give 2 + 4 * 5 + 5 = 27 values, that is 54 bytes. The points
// are written as they stand, without a check.
std::vector<uint8_t> CurvesPresetRecord(const TCurvesState& S) {
  std::vector<uint8_t> b;
  PutBE16(b, 4);
  PutBE16(b, 5);
  for (int c = 0; c < 4; ++c) {
    PutBE16(b, S.nPts[c]);
    for (int k = 0; k < S.nPts[c]; ++k) {
      PutBE16(b, S.ptY[c][k]);
      PutBE16(b, S.ptX[c][k]);
    }
  }
  PutBE16(b, 2);
  for (int v : {0, 0, 255, 255}) PutBE16(b, v);
  return b;
}

std::string ReadCurvesPreset(const std::vector<uint8_t>& Bytes, TCurvesState& S) {
  // Only the low byte of each value counts: the program writes levels 0..255 alone.
  const size_t Count = Bytes.size() / 2;
  // Takes the second, low byte of big-endian value j; j must be below Count. An odd last byte of
  // the input is never reached.
  auto Value = [&Bytes](size_t j) { return int(Bytes[2 * j + 1]); };
  if (Count < 1) return kCurvesInvalidMsg;
  if (Value(0) != 4) return kCurvesVersionMsg;
  TCurvesState New = S;
  // The first curve follows the version and the curve count. That count is not compared with
  // anything, and reading stops after the fourth curve.
  size_t p = 2;
  for (int c = 0; c < 4; ++c) {
    if (p >= Count) return kCurvesInvalidMsg;
    const int n = Value(p);
    // The last value of this curve is p + 2n; it must lie within the bytes read.
    if (n < 2 || n > kCurveMaxPoints || p + 2 * size_t(n) >= Count) return kCurvesInvalidMsg;
    New.nPts[c] = n;
    // With n = 2 at p = 2 the outputs are values 3 and 5, the inputs 4 and 6, and the next curve's
    // count is value 7.
    for (int k = 1; k <= n; ++k) {
      New.ptY[c][k - 1] = Value(p + 2 * k - 1);
      New.ptX[c][k - 1] = Value(p + 2 * k);
    }
    if (!ValidPoints(n, New.ptX[c], New.ptY[c])) return kCurvesInvalidMsg;
    p += 2 * size_t(n) + 1;
  }
  New.FillAllLUTs();
  S = New;
  return "";
}

std::string LoadCurveFile(const std::string& FileName, TCurvesState& S) {
  TFileStream f(FileName, fmOpenRead);
  const int64_t Size = f.Size();
  if (Size > kMaxPresetFile) return kCurvesInvalidMsg;
  std::vector<uint8_t> Bytes(size_t(std::max<int64_t>(Size, 0)));
  // Cut to what was really read, so that a short read does not leave zero bytes to be parsed as
  // points.
  Bytes.resize(size_t(f.Read(Bytes.data(), int64_t(Bytes.size()))));
  return ReadCurvesPreset(Bytes, S);
}

namespace {
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && uint8_t(s[a]) <= ' ') ++a;
  while (b > a && uint8_t(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

// Empty pieces are kept: "a,,b" gives three, and an empty string gives one empty piece.
std::vector<std::string> Split(const std::string& s, char Sep) {
  std::vector<std::string> r;
  size_t a = 0;
  for (;;) {
    const size_t b = s.find(Sep, a);
    r.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return r;
}

int IntOrZero(const std::string& s) {
  const std::string t = Trim(s);
  // Eleven characters hold the longest 32-bit number, "-2147483648", and keep std::stoll from
  // throwing on a value out of its range. Longer text counts as 0.
  if (t.empty() || t.size() > 11) return 0;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return 0;
  for (size_t k = i; k < t.size(); ++k)
    if (!std::isdigit(uint8_t(t[k]))) return 0;
  const long long v = std::stoll(t);
  return v < INT32_MIN || v > INT32_MAX ? 0 : int(v);
}
}  // namespace

bool SetCurve(const std::string& s, TCurvesState& S) {
  std::vector<std::string> Lines = Split(Trim(s), '|');
  if (Lines.size() > 4) Lines.resize(4);
  TCurvesState New = S;
  // Channels without a group of their own end up as the identity: "0,0,255,255|0,10,255,240" sets
  // master and red and resets green and blue.
  New.ResetAll();
  for (size_t c = 0; c < Lines.size(); ++c) {
    std::vector<std::string> Values = Split(Trim(Lines[c]), ',');
    // An odd value at the end of a group is dropped, and so are points past the 31st. Empty text
    // gives n = 0, which ValidPoints refuses.
    const int n = std::min<int>(int(Values.size() / 2), kCurveMaxPoints);
    New.nPts[c] = n;
    for (int k = 0; k < n; ++k) {
      New.ptX[c][k] = IntOrZero(Values[size_t(2 * k)]);
      New.ptY[c][k] = IntOrZero(Values[size_t(2 * k + 1)]);
    }
    if (!ValidPoints(n, New.ptX[c], New.ptY[c])) return false;
  }
  New.FillAllLUTs();
  S = New;
  return true;
}

int CompareNatural(const std::string& A, const std::string& B) {
  size_t i = 0, j = 0;
  while (i < A.size() && j < B.size()) {
    if (std::isdigit(uint8_t(A[i])) && std::isdigit(uint8_t(B[j]))) {
      // TakeLeadingNumber: a digit run compared by value (leading zeros ignored, then by length).
      size_t ie = i, je = j;
      while (ie < A.size() && std::isdigit(uint8_t(A[ie]))) ++ie;
      while (je < B.size() && std::isdigit(uint8_t(B[je]))) ++je;
      size_t ia = i, jb = j;
      while (ia + 1 < ie && A[ia] == '0') ++ia;
      while (jb + 1 < je && B[jb] == '0') ++jb;
      // With leading zeros skipped, the longer run is the larger number, so "a2" against "a10" is
      // settled by 1 digit to 2. Nothing is converted, so runs of any length compare without
      // overflow; "a007" and "a7" count as equal.
      if (ie - ia != je - jb) return ie - ia < je - jb ? -1 : 1;
      const int c = A.compare(ia, ie - ia, B, jb, je - jb);
      if (c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    const int a = std::tolower(uint8_t(A[i])), b = std::tolower(uint8_t(B[j]));
    if (a != b) return a < b ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < A.size()) return 1;
  if (j < B.size()) return -1;
  return 0;
}

namespace {
// The list's own order: case-insensitive, as the sorted list of the dialog keeps it.
bool ListLess(const std::string& A, const std::string& B) {
  // Digits compare as plain characters here, so "a10" comes before "a2", unlike in CompareNatural.
  const size_t n = std::min(A.size(), B.size());
  for (size_t k = 0; k < n; ++k) {
    const int a = std::tolower(uint8_t(A[k])), b = std::tolower(uint8_t(B[k]));
    if (a != b) return a < b;
  }
  return A.size() < B.size();
}
}  // namespace

std::vector<std::string> FillPresetList(const std::string& CurvesPath) {
  namespace fs = std::filesystem;
  std::vector<std::string> Names;
  std::error_code ec;
  if (!DirectoryExists(CurvesPath)) {
    fs::create_directories(CurvesPath, ec);
    return Names;
  }
  std::vector<std::string> Files;
  // A directory error ends the walk without a message, and the names gathered so far are still
  // listed.
  for (fs::directory_iterator it(CurvesPath, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string Name = it->path().filename().string();
    if (Name.empty() || Name[0] == '.') continue;  // hidden
    if (!it->is_regular_file(ec)) continue;
    Files.push_back(Name);
  }
  std::sort(Files.begin(), Files.end(),
            [](const std::string& a, const std::string& b) { return CompareNatural(a, b) < 0; });
  // ListLess decides the final order; the natural sort above only sets the order of insertion. The
  // extension is removed without being looked at.
  for (const std::string& f : Files) {
    const std::string Base = ChangeFileExt(f, "");
    Names.insert(std::upper_bound(Names.begin(), Names.end(), Base, ListLess), Base);
  }
  return Names;
}

int AddPresetName(std::vector<std::string>& List, const std::string& Name) {
  // The search is case-sensitive while the order is not, so "Soft" and "soft" can both be in the
  // list. List must already be in ListLess order for the insertion.
  auto it = std::find(List.begin(), List.end(), Name);
  if (it == List.end()) it = List.insert(std::upper_bound(List.begin(), List.end(), Name, ListLess), Name);
  return int(it - List.begin());
}

std::string CheckPresetName(const std::string& Name) {
  // A separator would make the name point into another folder. ".." is refused anywhere, even in
  // "a..b".
  if (Name.find('/') != std::string::npos || Name.find('\\') != std::string::npos ||
      Name.find("..") != std::string::npos || Name.find('\0') != std::string::npos)
    return "A preset name cannot contain \"/\", \"\\\" or \"..\".";
  return "";
}

// Name is not checked here, so CheckPresetName has to be asked first. An empty Name would write
// ".acv", which FillPresetList skips as hidden.
void SaveCurvePreset(const std::string& CurvesPath, const std::string& Name, const TCurvesState& S) {
  const std::vector<uint8_t> Record = CurvesPresetRecord(S);
  TMemoryStream m;
  m.WriteBuffer(Record.data(), int64_t(Record.size()));
  m.SaveToFile(IncludeTrailingPathDelimiter(CurvesPath) + Name + ".acv");
}
