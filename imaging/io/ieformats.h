#pragma once
// File-format codes of the input/output component, detection by content and by extension.
// The numbers are stored in layer streams: never renumber them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/Streams.h"

using TIOFileType = int32_t;

constexpr TIOFileType ioUnknown = 0;
constexpr TIOFileType ioTIFF = 1;
constexpr TIOFileType ioGIF = 2;
constexpr TIOFileType ioJPEG = 3;
constexpr TIOFileType ioPCX = 4;
constexpr TIOFileType ioBMP = 5;
constexpr TIOFileType ioICO = 6;
constexpr TIOFileType ioCUR = 7;
constexpr TIOFileType ioPNG = 8;
constexpr TIOFileType ioWMF = 9;
constexpr TIOFileType ioEMF = 10;
constexpr TIOFileType ioTGA = 11;
constexpr TIOFileType ioPXM = 12;
constexpr TIOFileType ioJP2 = 13;
constexpr TIOFileType ioJ2K = 14;
constexpr TIOFileType ioWBMP = 16;
constexpr TIOFileType ioPS = 17;
constexpr TIOFileType ioPDF = 18;
constexpr TIOFileType ioDCX = 19;
constexpr TIOFileType ioRAW = 20;
constexpr TIOFileType ioBMPRAW = 21;
constexpr TIOFileType ioPSD = 24;
constexpr TIOFileType ioIEV = 25;
constexpr TIOFileType ioLYR = 26;
constexpr TIOFileType ioALL = 27;
constexpr TIOFileType ioDICOM = 28;
constexpr TIOFileType ioHDP = 29;
constexpr TIOFileType ioSVG = 31;

// Short upper-case name of a format ("JPEG", "PNG"), "Unknown" for codes without one.
const char* IEFileTypeName(TIOFileType FileType);

// The format a file name's extension stands for (".jpg" -> ioJPEG), ioUnknown when none.
TIOFileType IEExtToFileType(const std::string& FileName);

// The format of data by its leading bytes; ioUnknown when not recognised. Size is the number of
// bytes available (detection needs at most the first 4 KiB).
TIOFileType IEDetectFormat(const uint8_t* Data, size_t Size);

// True when the component has a reader for the format.
bool IEFileTypeReadable(TIOFileType FileType);
// True when the component has a writer for the format.
bool IEFileTypeWritable(TIOFileType FileType);
