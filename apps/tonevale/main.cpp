// Tonevale's start-up: the style, the title, the splash picture while the main window is created, then
// the message loop until the main window closes.
#include "apps/tonevale/startup.h"
#include "platform/system/Application.h"

int main(int argc, char** argv) {
  InitApplication(argc, argv);
  if (!ApplicationCanDraw("Tonevale")) return 1;
  return TonevaleMain();
}
