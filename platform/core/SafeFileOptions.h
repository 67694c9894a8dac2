#pragma once
// How the replacing save stream (TSafeFileStream) makes its temporary files.

// False makes every save use a named temporary file, as on a file system without unnamed ones (tests).
extern bool SafeFileUnnamedTempFiles;
