#pragma once
// The program's folder: where the hand-over pictures ("image.png", "Temp.png") and the resources
// beside the executable live.
#include <string>

// The folder of the running executable, with a trailing '/', unless SetProgramFolder chose another.
std::string ProgramFolder();
// Points ProgramFolder elsewhere (tests use a temporary folder); an empty path restores the default.
void SetProgramFolder(const std::string& Folder);
