#pragma once
// The programs' visual style: a style sheet shipped beside the executable.
#include <string>

// The style file of a style name: the program's folder + the name without spaces + ".qss"
// ("Aqua Light Slate" -> "AquaLightSlate.qss").
std::string StyleFileName(const std::string& StyleName);
// Applies the style to the application. When the style cannot be read it says so in an error message
// box, keeps the default look and answers false.
bool TrySetStyle(const std::string& StyleName);
// The file dialogs take their folder and file pictures from the icon theme. When the platform names none
// that has them, selects an installed one (Adwaita, else Breeze) and answers whether a theme has them.
// TrySetStyle does this first.
bool SelectIconTheme();
// The style applied last ("" for the default look).
std::string ActiveStyleName();
