#pragma once
// The curves the curves dialog edits, without the dialog: per channel (0 master, 1 red, 2 green,
// 3 blue) 2 to 31 points in strictly increasing input order, the natural cubic spline through them in
// single precision, the 256-entry tables, and the ".acv" preset files of the "Curves" folder.
#include <cstdint>
#include <string>
#include <vector>

constexpr int kCurveMaxPoints = 31;

struct TCurvesState {
  int nPts[4];
  int ptX[4][32];  // points from index 0
  int ptY[4][32];
  uint8_t CurveLUT[4][256];
  int CurveChannel = 0;
  float SplineSecondDerivatives[4][32] = {};
  float SplineIntervals[4][32] = {};

  TCurvesState() { ResetAll(); }
  // The two corner points (0, 0) and (255, 255) and the identity table.
  void ResetChannel(int c);
  void ResetAll();
  void ComputeSpline(int c);
  // Segment i (0-based, between points i and i + 1) at input x.
  float SplineValue(int c, int i, float x) const;
  // The editor's table: below the first point its output, along the spline the value truncated and
  // clamped, above the last point the last curve value.
  void FillLUT(int c);
  // Every channel's table through ComputeSpline and FillLUT.
  void FillAllLUTs();
  // red'[v] = master[red[v]] and likewise: the channel curve first, the master on its result.
  void CombinedTables(uint8_t R[256], uint8_t G[256], uint8_t B[256]) const;
};

extern const char* const kCurvesVersionMsg;  // "This file version is not supported. Sorry!"
extern const char* const kCurvesInvalidMsg;  // "This file is not a valid curves preset."

// The preset record: version 4, five curves, the four channels' points as (output, input) pairs and
// a fifth curve of the two corners; 16-bit big-endian values.
std::vector<uint8_t> CurvesPresetRecord(const TCurvesState& S);
// Reads a record into S (points and every table, the current channel kept). Answers "" on success or
// the message to show; S is unchanged unless the record was whole and valid.
std::string ReadCurvesPreset(const std::vector<uint8_t>& Bytes, TCurvesState& S);
// Reads the file (up to 64 KiB; a larger one is not a preset). Raises EFOpenError when it cannot be
// opened.
std::string LoadCurveFile(const std::string& FileName, TCurvesState& S);
// Sets the curves from "x,y,x,y|x,y,..." (one group per channel, at most four). Answers false and
// changes nothing when a group holds fewer than two points or inputs that do not increase.
bool SetCurve(const std::string& s, TCurvesState& S);

// Case-insensitive comparison with digit runs compared as numbers ("a2" before "a10").
int CompareNatural(const std::string& A, const std::string& B);
// The presets folder's names, without extension, in the list's alphabetical order (ordinary,
// non-hidden files only). A missing folder is created and gives no names.
std::vector<std::string> FillPresetList(const std::string& CurvesPath);
// Inserts Name into the alphabetical list unless present; answers its index.
int AddPresetName(std::vector<std::string>& List, const std::string& Name);
// "" when Name may be saved as a preset file of the folder, else the message to show. An empty name is
// not an error here: the caller saves nothing.
std::string CheckPresetName(const std::string& Name);
// Writes CurvesPath + Name + ".acv", replacing an existing preset whole.
void SaveCurvePreset(const std::string& CurvesPath, const std::string& Name, const TCurvesState& S);
