// A save's answer says what is on disk: with the k-th allocation refused at every point of a save, of every
// kind that replaces a file (each writable format, a picture's own write, the layers file, the view state,
// the selection, a memory stream, a filter file), a save that raises leaves the old file whole, and one that
// does not leaves the new file whole, with nothing beside it. Once the new file is in place, nothing that
// follows (the names kept, the notices) turns the save into a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/io/ieformats.h"
#include "imaging/proc/geometry/iegeomops.h"
#include "io_test_util.h"
#include "safe_file_util.h"
#include "view_probe_util.h"

using safe_file_test::TFolder;

namespace {

std::string Bytes(const std::string& Path) {
  TMemoryStream m;
  m.LoadFromFile(Path);
  return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
}

// The old file, written in place (no save of its own to sweep).
void WriteOld(const std::string& Path) {
  TFileStream f(Path, fmCreate);
  f.WriteBuffer("old", 3);
}

// A kind of save: writes the target Path, answers as the save answers; Done checks what a save that
// answered leaves in its objects (a name kept).
struct TSaveKind {
  std::string Name, Ext;
  std::function<bool(const std::string& Path)> Save;
  std::function<bool(const std::string& Path)> Done = [](const std::string&) { return true; };
};

// Whether what a refused save raised says that memory ran short.
bool ReadsAsAShortage(const std::string& Said) {
  return Said == "bad_alloc" || Said.find("Not enough memory") != std::string::npos;
}

class SaveCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    iotest::FillPattern(fPicture, ie24RGB, true);
    viewtest::AddImageLayer(fView, 9, 7, TRGB{10, 200, 30});
    fView.Select(1, 1, 5, 4);
  }

  std::vector<TSaveKind> Kinds() {
    std::vector<TSaveKind> kinds;
    const std::pair<const char*, TIOFileType> formats[] = {
        {"tif", ioTIFF}, {"gif", ioGIF}, {"jpg", ioJPEG}, {"pcx", ioPCX}, {"bmp", ioBMP}, {"ico", ioICO},
        {"cur", ioCUR},  {"png", ioPNG}, {"tga", ioTGA},  {"ppm", ioPXM}, {"jp2", ioJP2}, {"j2k", ioJ2K},
        {"wbmp", ioWBMP}, {"dcx", ioDCX}, {"psd", ioPSD}};
    for (const auto& [ext, type] : formats) {
      const TIOFileType t = type;
      kinds.push_back({std::string("format ") + ext, ext, [this, t](const std::string& Path) {
                         // As a component that has not saved under that name before (frees, allocates nothing).
                         std::string().swap(fIO.Params().FileName);
                         return fIO.SaveToFile(Path, t);
                       },
                       [this, t](const std::string& Path) {
                         return fIO.Params().FileName == Path && fIO.Params().FileType == t;
                       }});
    }
    kinds.push_back({"picture write", "png", [this](const std::string& Path) { return fPicture.Write(Path); },
                     [this](const std::string& Path) { return fPicture.Filename() == Path; }});
    kinds.push_back({"layers raw dump", "ielayers", [this](const std::string& Path) {
                       fView.LayersSaveToFile(Path, -2);
                       return true;
                     }});
    kinds.push_back({"layers deflated", "ielayers", [this](const std::string& Path) {
                       fView.LayersSaveToFile(Path, -1);
                       return true;
                     }});
    kinds.push_back({"view state", "state", [this](const std::string& Path) {
                       fView.SaveState(Path);
                       return true;
                     }});
    kinds.push_back({"selection", "sel", [this](const std::string& Path) {
                       fView.SaveSelectionToFile(Path);
                       return true;
                     }});
    kinds.push_back({"memory stream", "bin", [](const std::string& Path) {
                       TMemoryStream m;
                       m.WriteBuffer("memory stream bytes", 19);
                       m.SaveToFile(Path);
                       return true;
                     }});
    kinds.push_back({"filter file", "flt", [](const std::string& Path) {
                       TGraphFilter f{};
                       SaveFilterToFile(Path, f);
                       return true;
                     }});
    return kinds;
  }

  TIEBitmap fPicture;
  TDuvarEzIO fIO{&fPicture};
  TDuvarEzView fView;
};

TEST_F(SaveCommit, ASaveRefusedMemoryAnywhereAnswersWhatIsOnDisk) {
  for (const TSaveKind& kind : Kinds()) {
    SCOPED_TRACE(kind.Name);
    TFolder dir;
    const std::string name = "f." + kind.Ext, path = dir / name;
    ASSERT_TRUE(kind.Save(path));
    const std::string normal = Bytes(path);
    ASSERT_NE(normal, "old");
    bool met = true, wrong = false;
    int64_t k = 1;
    for (; met && !wrong && k < 5000; ++k) {
      WriteOld(path);
      bool answered = false;
      std::string said;
      {
        TAllocFailScope fail(k);
        try {
          answered = kind.Save(path);
        } catch (const std::bad_alloc&) {
          said = "bad_alloc";
        } catch (const std::exception& e) {
          said = e.what();
          if (said.empty()) said = "(empty)";
        }
        met = fail.Refused();
      }
      const std::string now = Bytes(path);
      const auto check = [&](bool Holds, const std::string& What) {
        if (Holds) return;
        ADD_FAILURE() << "refusing allocation " << k << ": " << What;
        wrong = true;
      };
      if (!said.empty()) {
        check(now == "old", "raised \"" + said + "\" with " + (now == normal ? "the new file" : "another file") + " in place");
        check(ReadsAsAShortage(said), "raised \"" + said + "\"");
      } else {
        check(answered, "answered false");
        check(now == normal, now == "old" ? "answered with the old file in place" : "answered with another file in place");
        check(kind.Done(path), "the name kept is not the file's");
      }
      check(dir.Names() == std::set<std::string>{name}, "a file beside the target");
    }
    EXPECT_FALSE(met) << "no save ran without a refusal";
    // The next save, unrefused, is whole.
    WriteOld(path);
    ASSERT_TRUE(kind.Save(path));
    EXPECT_EQ(Bytes(path), normal);
  }
}

// A notice after the file is in place that fails (its handler raises) does not make a failure of the
// save: it answers true, and the new file and name are kept.
TEST_F(SaveCommit, AHandlerThatRaisesAfterTheCommitLeavesTheSaveDone) {
  TFolder dir;
  const std::string path = dir / "f.png";
  ASSERT_TRUE(fIO.SaveToFile(path, ioPNG));
  const std::string normal = Bytes(path);
  for (const bool finish : {true, false}) {
    WriteOld(path);
    TDuvarEzIO io(&fPicture);
    if (finish) io.OnFinishWork = [](TObject*) { throw EIEException("handler"); };
    else io.OnProgress = [](TObject*, int32_t Percent) {
      if (Percent == 100) throw EIEException("handler");
    };
    bool answered = false;
    EXPECT_NO_THROW(answered = io.SaveToFile(path, ioPNG)) << finish;
    EXPECT_TRUE(answered) << finish;
    EXPECT_EQ(Bytes(path), normal) << finish;
    EXPECT_EQ(io.Params().FileName, path) << finish;
  }
}

}  // namespace
