// 24-bit rows split into planes and joined again give the pixels' bytes on every path, for rows shorter
// than, equal to and longer than one vector step.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/proc/filters/ieplanes.h"
#include "imaging/util/iesimd.h"

namespace {

// Rows of generated bytes are split into three planes and joined again at vector levels 0 to 3,
// and each result is compared with the row it came from. Spare bytes with known values at the
// buffer ends show writes past the row.
class PlaneRows : public testing::TestWithParam<int> {};

}  // namespace

TEST_P(PlaneRows, SplitAndJoinKeepEveryByteOnEveryPath) {
  const int width = GetParam();
  std::vector<uint8_t> row(size_t(width) * 3 + 1);
  uint32_t seed = uint32_t(width) * 2654435761u;
  for (auto& v : row) {
    // The top byte is used because the low bits of such a generator repeat after a few steps.
    seed = seed * 1664525u + 1013904223u;
    v = uint8_t(seed >> 24);
  }
  for (int level = 0; level <= 3; ++level) {
    TIEVectorLevelScope vec(level);
    std::vector<uint8_t> b(size_t(width) + 1, 7), g(b), r(b), back(row.size(), 9);
    uint8_t* const planes[3] = {b.data(), g.data(), r.data()};
    IERow24ToPlanes(row.data(), planes, width);
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(b[size_t(x)], row[size_t(x) * 3]) << "level " << level << ", pixel " << x;
      ASSERT_EQ(g[size_t(x)], row[size_t(x) * 3 + 1]) << "level " << level << ", pixel " << x;
      ASSERT_EQ(r[size_t(x)], row[size_t(x) * 3 + 2]) << "level " << level << ", pixel " << x;
    }
    EXPECT_EQ(b[size_t(width)], 7) << "nothing written past the row";
    const uint8_t* const from[3] = {b.data(), g.data(), r.data()};
    IERowPlanesTo24(from, back.data(), width);
    // Both last bytes are left out: one is row noise, the other the guard value 9.
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end() - 1), std::vector<uint8_t>(row.begin(), row.end() - 1))
        << "level " << level;
    EXPECT_EQ(back.back(), 9) << "nothing written past the row";
  }
}
// Width 0 must write nothing; 130 and 200 leave 2 and 8 pixels after whole groups of 64.
INSTANTIATE_TEST_SUITE_P(Widths, PlaneRows, testing::Values(0, 1, 63, 64, 65, 130, 200),
                         [](const testing::TestParamInfo<int>& i) { return "width" + std::to_string(i.param); });
