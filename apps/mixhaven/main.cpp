// Mixhaven, the effects program.
#include "apps/mixhaven/startup.h"
#include "platform/system/Application.h"

int main(int argc, char** argv) {
  InitApplication(argc, argv);
  // A failed drawing check ends with code 1 before MixhavenMain runs.
  if (!ApplicationCanDraw("Mixhaven")) return 1;
  return MixhavenMain();
}
