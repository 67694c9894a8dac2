#pragma once
// The effects program's library: under Effect/ one folder per gallery holding JPEG thumbnails, each with
// the effect image of the same name and the extension ".efc" (JPEG data, larger); Effect/EffectStyle
// with gray JPEG masks; Masks/A001.jpg. Every picture is computed from fixed seeds, and each gallery
// holds one plain-coloured effect ("Plain") so tests can pin pixels.
#include <string>

// The gallery folders in the window's tab order.
inline constexpr const char* EffectGalleryFolders[13] = {
    "Multiple", "Screen", "HardLight", "SoftLight", "XFedar", "BurnColour", "InverseColourBurn",
    "Red",      "Green",  "Blue",      "Hue",       "Color",  "Colorize"};

// Size of every effect image and mask; thumbnails are a quarter of it in each direction.
inline constexpr int EffectWidth = 640, EffectHeight = 480;

// The nominal colour of a gallery's plain effect (its JPEG may differ by one level).
struct TEffectColour {
  int R, G, B;
};
inline constexpr TEffectColour PlainEffectColours[13] = {
    {255, 224, 192}, {64, 128, 255}, {160, 96, 64}, {96, 160, 200}, {200, 180, 150}, {140, 90, 50}, {255, 128, 0},
    {200, 60, 60},   {60, 200, 60},  {60, 60, 200}, {0, 160, 255},  {255, 0, 160},   {128, 0, 255}};
// The plain mask of Effect/EffectStyle is gray 128.
inline constexpr int PlainMaskGray = 128;

// Writes the library under Folder (which ends with '/'); throws std::runtime_error on a failed write.
void WriteEffectLibrary(const std::string& Folder);
