#include <gtest/gtest.h>

#include "platform/system/Application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  InitApplication(argc, argv);
  return RUN_ALL_TESTS();
}
