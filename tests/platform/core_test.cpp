#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/core/Colors.h"
#include "platform/core/Component.h"
#include "platform/core/Streams.h"
#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/system/System.h"

TEST(Rounding, HalvesToEvenAndSaturates) {
  struct {
    double v;
    int32_t r;
  } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {1e300, INT32_MAX},
               {-1e300, INT32_MIN}};
  for (auto& c : cases) EXPECT_EQ(Round(c.v), c.r) << c.v;
  EXPECT_EQ(Round(std::nan("")), 0);
  EXPECT_EQ(Trunc(-2.7), -2);
}

TEST(Strings, Utf8Utf16AndWindows1252) {
  String s = UTF8ToString("A\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80");  // A, euro, e-acute, emoji
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[1], 0x20AC);
  EXPECT_EQ(StringToUTF8(s), "A\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80");
  AnsiString a = StringToAnsi(s);
  EXPECT_EQ(a, std::string("A\x80\xE9?"));
  EXPECT_EQ(AnsiToString(a).substr(0, 3), s.substr(0, 3));
  EXPECT_EQ(UTF8ToString("\xC3"), String(u"\uFFFD"));
}

TEST(Colors, SystemColoursResolveThroughTable) {
  EXPECT_EQ(ColorToRGB(clRed), clRed);
  EXPECT_EQ(ColorToRGB(clNone), clNone);
  EXPECT_EQ(ColorToRGB(clBtnFace), RGB(0xF0, 0xF0, 0xF0));
  EXPECT_EQ(ColorToRGB(clWindow), clWhite);
}

TEST(Streams, MemoryStreamReadsAreBounded) {
  TMemoryStream m;
  m.WriteValue<int32_t>(-11);
  m.WriteValue<uint16_t>(0x4142);
  EXPECT_EQ(m.Size(), 6);
  const uint8_t expect[] = {0xF5, 0xFF, 0xFF, 0xFF, 0x42, 0x41};
  EXPECT_EQ(0, std::memcmp(m.Memory(), expect, 6));
  m.SetPosition(0);
  EXPECT_EQ(m.ReadValue<int32_t>(), -11);
  EXPECT_EQ(m.Remaining(), 2);
  int32_t v;
  EXPECT_FALSE(m.TryReadValue(v));
  EXPECT_EQ(m.Position(), 4);
  EXPECT_THROW(m.ReadValue<int32_t>(), EReadError);
}

TEST(Streams, SafeFileReplacesOnlyOnCommit) {
  std::string name = GetTempFolder() + "safe-" + RandomHex8() + ".bin";
  {
    TMemoryStream m;
    m.WriteBuffer("old", 3);
    m.SaveToFile(name);
  }
  {
    TSafeFileStream f(name);
    f.WriteBuffer("new-content", 11);
    // dropped without Commit: the old file stays
  }
  TMemoryStream r;
  r.LoadFromFile(name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.Memory()), 3), "old");
  {
    TSafeFileStream f(name);
    f.WriteBuffer("new", 3);
    f.Commit();
  }
  r.LoadFromFile(name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.Memory()), 3), "new");
  std::remove(name.c_str());
  EXPECT_THROW(TFileStream(name, fmOpenRead), EFOpenError);
}

TEST(Streams, MemoryStreamWritesPastTheEndLeaveZerosAndOverwritesInPlace) {
  TMemoryStream m;
  m.WriteBuffer("abcdef", 6);
  m.SetPosition(4);
  m.WriteBuffer("XYZ", 3);  // two bytes over, one appended
  m.SetPosition(10);
  m.WriteBuffer("!", 1);
  ASSERT_EQ(m.Size(), 11);
  EXPECT_EQ(0, std::memcmp(m.Memory(), "abcdXYZ\0\0\0!", 11));
  m.SetPosition(1);
  m.WriteBuffer("-", 1);
  EXPECT_EQ(m.Size(), 11);
  EXPECT_EQ(m.Memory()[1], '-');
}

TEST(Streams, MemoryStreamGrowsGeometricallyAndKeepsAReservedBlock) {
  TMemoryStream m;
  int moves = 0;
  const uint8_t* last = nullptr;
  for (int i = 0; i < 1000000; ++i) {
    m.WriteValue<uint8_t>(uint8_t(i));
    if (m.Memory() != last) ++moves;
    last = m.Memory();
  }
  EXPECT_LT(moves, 40);
  EXPECT_EQ(m.Memory()[999999], uint8_t(999999));

  TMemoryStream r;
  r.SetCapacity(1 << 20);
  EXPECT_EQ(r.Size(), 0);
  const uint8_t* block = r.Memory();
  std::vector<uint8_t> chunk(1000, 7);
  for (int i = 0; i < 1048; ++i) r.WriteBuffer(chunk.data(), 1000);
  EXPECT_EQ(r.Memory(), block);
  r.SetCapacity(10);  // never shrinks
  EXPECT_GE(r.Capacity(), 1 << 20);
}

TEST(Streams, SafeFileGathersSmallWritesAndPatchesEarlierBytes) {
  const std::string name = GetTempFolder() + "safe-" + RandomHex8() + ".bin";
  std::vector<uint8_t> expect;
  {
    TSafeFileStream f(name);
    f.WriteValue<int32_t>(0);  // a size patched at the end, as records do
    for (int i = 0; i < 300000; ++i) {
      f.WriteValue<uint8_t>(uint8_t(i * 7));
      ASSERT_EQ(f.Position(), 5 + i);
    }
    std::vector<uint8_t> big(1 << 19, 0x5A);
    f.WriteBuffer(big.data(), int64_t(big.size()));
    const int64_t end = f.Position();
    EXPECT_EQ(end, 4 + 300000 + (1 << 19));
    f.SetPosition(0);
    f.WriteValue<int32_t>(int32_t(end));
    f.SetPosition(end);
    f.WriteBuffer("end", 3);
    EXPECT_EQ(f.Size(), end + 3);
    f.Commit();
    expect.resize(4);
    const int32_t e = int32_t(end);
    std::memcpy(expect.data(), &e, 4);
    for (int i = 0; i < 300000; ++i) expect.push_back(uint8_t(i * 7));
    expect.insert(expect.end(), big.begin(), big.end());
    expect.insert(expect.end(), {'e', 'n', 'd'});
  }
  TMemoryStream r;
  r.LoadFromFile(name);
  ASSERT_EQ(r.Size(), int64_t(expect.size()));
  EXPECT_EQ(0, std::memcmp(r.Memory(), expect.data(), expect.size()));
  std::remove(name.c_str());
}

TEST(TempFiles, ExclusiveWithNamePattern) {
  std::string name;
  int fd = CreateExclusiveTempFile("", "IMG", name);
  ASSERT_GE(fd, 0);
  std::string base = ExtractFileName(name);
  ASSERT_EQ(base.size(), 3 + 1 + 8 + 4);
  EXPECT_EQ(base.substr(0, 4), "IMG-");
  EXPECT_EQ(base.substr(12), ".tmp");
  for (char c : base.substr(4, 8)) EXPECT_TRUE(std::isxdigit(c) && !std::islower(c));
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(fd);
  unlink(name.c_str());
}

TEST(Paths, ExtensionsAndFolders) {
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(ExtractFileExt("/a/photo.JPG"), ".JPG");
  EXPECT_TRUE(SameText(ExtractFileExt("x.Jpg"), ".jpg"));
  EXPECT_EQ(ChangeFileExt("/a/b.png", ".psd"), "/a/b.psd");
  EXPECT_EQ(ExtractFilePath("/a/b.png"), "/a/");
}

namespace {
// Hears of the end of the components it subscribed to, and does on it what its owner asks.
class TListener : public TComponent {
 public:
  std::function<void(TComponent*)> OnEnd;
  int* Heard = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation != opRemove) return;
    if (Heard) ++*Heard;
    if (OnEnd) OnEnd(AComponent);
  }
};
}  // namespace

// A component's end is heard by every subscriber still standing, once: one may end another that subscribed
// too (as an owner that lets a helper go with what it served), and that one is not told after its end; one
// may raise or ask again to hear of the end.
TEST(Components, ASubscriberMayEndAnotherWhenItHearsOfAnEnd) {
  const auto run = [] {
    int heard[3] = {0, 0, 0};
    auto* dying = new TComponent();
    TListener* listeners[3] = {new TListener(), new TListener(), new TListener()};
    for (int i = 0; i < 3; ++i) {
      listeners[i]->Heard = &heard[i];
      listeners[i]->FreeNotification(dying);
    }
    listeners[0]->OnEnd = [&](TComponent*) {
      delete listeners[1];
      throw std::runtime_error("notice failed");
    };
    // Asking to hear of the end of a component that goes away keeps no link to it.
    listeners[2]->OnEnd = [&](TComponent* Ending) { listeners[2]->FreeNotification(Ending); };
    delete dying;
    delete listeners[0];
    delete listeners[2];
    std::exit(heard[0] == 1 && heard[1] == 0 && heard[2] == 1 ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// A component's end may end its owner, through a subscriber or the owner's own notice: the owner lets the
// ending component go instead of freeing it a second time, whether it ends on its own or with its owner.
TEST(Components, AnEndThatEndsTheOwnerFreesTheComponentOnce) {
  const auto run = [](bool ThroughOwner) {
    int ended = 0;
    auto* owner = new TListener();
    auto* listener = new TListener();
    struct TCounted : TComponent {
      int* Ended;
      TCounted(TComponent* Owner, int* E) : TComponent(Owner), Ended(E) {}
      ~TCounted() override {
        Destroying();
        ++*Ended;
      }
    };
    auto* child = new TCounted(owner, &ended);
    (ThroughOwner ? owner : listener)->FreeNotification(child);
    (ThroughOwner ? owner : listener)->OnEnd = [&](TComponent*) { delete owner; };
    delete child;
    delete listener;
    std::exit(ended == 1 ? 0 : 1);
  };
  for (bool throughOwner : {false, true}) EXPECT_EXIT(run(throughOwner), ::testing::ExitedWithCode(0), "");
}
