#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/system/Application.h"

namespace {

// Text is measured and drawn in the fonts fontconfig finds, and a family the tests name ("Arial", "Tahoma")
// resolves to whatever the machine has installed. The suite sees only DejaVu (the font scripts/setup
// installs) under the system's usual rules, so the pixels it checks are the same on every machine.
class PinnedFonts {
 public:
  PinnedFonts() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ie-fonts-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    Dir = tmpl;
    const std::filesystem::path conf = Dir / "fonts.conf";
    std::ofstream f(conf);
    f << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
         "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
         "  <cachedir>" << (Dir / "cache").string() << "</cachedir>\n"
         "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
         "</fontconfig>\n";
    f.close();
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  }
  ~PinnedFonts() {
    std::error_code ec;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
  }

 private:
  std::filesystem::path Dir;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  PinnedFonts fonts;
  InitApplication(argc, argv);
  return RUN_ALL_TESTS();
}
