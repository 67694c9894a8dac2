// Snipford, the cutting program.
#include "apps/snipford/startup.h"
#include "platform/system/Application.h"

int main(int argc, char** argv) {
  InitApplication(argc, argv);
  // Checked before SnipfordMain, which soon shows its splash; failure exits with 1.
  if (!ApplicationCanDraw("Snipford")) return 1;
  return SnipfordMain();
}
