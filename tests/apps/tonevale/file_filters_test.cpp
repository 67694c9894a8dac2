// The picture formats Tonevale's open and save dialogs offer, as the dialogs show them.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "apps/app_test_util.h"
#include "apps/tonevale/glowmend.h"
#include "imaging/io/ieformats.h"
#include "imaging_ui/iepicturedialogs.h"
#include "platform/system/ProgramFolder.h"

namespace {

struct FormatCase {
  const char* Name;  // the entry's name before its patterns
  std::vector<const char*> Extensions;
};

const FormatCase kFormats[] = {
    {"JPEG Bitmap", {"jpg", "jpeg", "jpe"}},
    {"TIFF Bitmap", {"tif", "tiff", "fax", "g3n", "g3f"}},
    {"CompuServe Bitmap", {"gif"}},
    {"PaintBrush", {"pcx"}},
    {"Windows Bitmap", {"bmp", "dib", "rle"}},
    {"Portable Network Graphics", {"png"}},
    {"Targa Bitmap", {"tga", "targa", "vda", "icb", "vst", "pix"}},
    {"Portable Pixmap", {"pxm", "ppm", "pgm", "pbm"}},
    {"JPEG2000", {"jp2"}},
    {"JPEG2000 Code Stream", {"j2k", "jpc", "j2c"}},
    {"Photoshop", {"psd"}},
};

// The patterns of a dialog entry "Name (*.a *.b)".
QStringList Patterns(const std::string& Entry) {
  const QRegularExpressionMatch m = QRegularExpression(R"(\(([^()]*)\)$)").match(QString::fromStdString(Entry));
  return m.hasMatch() ? m.captured(1).split(' ', Qt::SkipEmptyParts) : QStringList();
}

class FileFiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    SetProgramFolder(Dir.path().toStdString() + "/");
    CollectMessages(Messages);
    W = std::make_unique<TGlowmend>();
  }
  void TearDown() override {
    W.reset();
    MessageBoxHook = nullptr;
    SetProgramFolder("");
  }
  QTemporaryDir Dir;
  std::vector<std::string> Messages;
  std::unique_ptr<TGlowmend> W;
};

TEST_F(FileFiltersTest, BothDialogsListEveryPictureFormatAndAllOfThemFirst) {
  for (const std::string* Filter : {&W->OpenDuvarEzDialog1->Filter, &W->SaveDuvarEzDialog1->Filter}) {
    const std::vector<std::string> Entries = IEDialogNameFilters(*Filter);
    ASSERT_EQ(Entries.size(), std::size(kFormats) + 1) << *Filter;
    EXPECT_EQ(Entries[0].rfind("All (", 0), 0u) << Entries[0];
    // JPEG first: a name typed without extension in the save dialog becomes a JPEG file.
    EXPECT_EQ(Patterns(Entries[0]).value(0), "*.jpg");
    const QStringList All = Patterns(Entries[0]);
    for (size_t i = 0; i < std::size(kFormats); ++i) {
      const FormatCase& f = kFormats[i];
      const std::string& Entry = Entries[i + 1];
      EXPECT_EQ(Entry.rfind(std::string(f.Name) + " (", 0), 0u) << Entry;
      QStringList Want;
      for (const char* e : f.Extensions) Want << QStringLiteral("*.") + QString::fromLatin1(e);
      EXPECT_EQ(Patterns(Entry), Want) << Entry;
      for (const QString& p : Want) EXPECT_TRUE(All.contains(p)) << p.toStdString();
    }
  }
}

// A file chosen under any of the offered extensions opens and saves in its format.
TEST_F(FileFiltersTest, EveryOfferedExtensionNamesAPictureFormat) {
  for (const FormatCase& f : kFormats)
    for (const char* e : f.Extensions)
      EXPECT_NE(IEExtToFileType(std::string("picture.") + e), ioUnknown) << e;
}

// What the open dialog shows of a folder under its first entry: a portable grey map among them.
TEST_F(FileFiltersTest, TheOpenDialogsFirstEntryShowsPortableMapsAndHidesOtherFiles) {
  QTemporaryDir Pics;
  for (const char* n : {"a.ppm", "b.pgm", "c.pbm", "d.pxm", "e.G3F", "f.jpc", "g.vda", "notes.txt"}) {
    QFile f(Pics.filePath(QString::fromLatin1(n)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QDir d(Pics.path());
  d.setNameFilters(Patterns(IEDialogNameFilters(W->OpenDuvarEzDialog1->Filter)[0]));
  EXPECT_EQ(d.entryList(QDir::Files, QDir::Name),
            QStringList({"a.ppm", "b.pgm", "c.pbm", "d.pxm", "e.G3F", "f.jpc", "g.vda"}));
}

}  // namespace
