#pragma once
// The programs' visual style: a style sheet shipped beside the executable.
#include <string>

// The style file of a style name: the program's folder + the name without spaces + ".qss"
// ("Aqua Light Slate" -> "AquaLightSlate.qss").
std::string StyleFileName(const std::string& StyleName);
// Applies the style to the application. When the style cannot be read it says so in an error message
// box, keeps the default look and answers false.
bool TrySetStyle(const std::string& StyleName);
// The style applied last ("" for the default look).
std::string ActiveStyleName();
