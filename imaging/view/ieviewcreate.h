#pragma once
// Helpers of the view's layer creation that tests and other views reach directly.
#include <cstdint>
#include <string>

#include "platform/core/Streams.h"

// The code a DXF drawing is imported under (no I/O file format has it).
constexpr int32_t IEImportFormatDXF = 9001;

// The format LayersImport reads when asked to detect it: a ".dxf" name (any case) is DXF; otherwise the
// stream's content (its position restored) or, without a stream, the file's; ioUnknown (0) when none.
int32_t IELayersImportFormat(const std::string& FileName, TStream* Stream);
