#include "batch/progress.h"

#include <gtest/gtest.h>

namespace ktl {
namespace batch {
namespace {

TEST(ProgressTest, ShowsSpellsRateAndTimeLeft) {
  struct Case {
    std::uint64_t spells, bytesRead, totalBytes;
    double seconds;
    const char* line;
  };
  const Case kCases[] = {
      {0, 0, 1000, 0.0, "[--------------------]   0%  0 spells  0/s"},
      {1234, 400, 1000, 2.0, "[########------------]  40%  1,234 spells  617/s  0:03 left"},
      {90000, 900, 1000, 90.0, "[##################--]  90%  90,000 spells  1,000/s  0:10 left"},
      {5, 2000, 1000, 1.0, "[####################] 100%  5 spells  5/s"},
      // A pipe has no size to judge the time left by.
      {1234567, 5000, 0, 10.0, "1,234,567 spells  123,456/s"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Progress::line(c.spells, c.bytesRead, c.totalBytes, c.seconds), c.line);
  }
}

TEST(ProgressTest, SeparatesThousands) {
  EXPECT_EQ(withSeparators(0), "0");
  EXPECT_EQ(withSeparators(999), "999");
  EXPECT_EQ(withSeparators(1000), "1,000");
  EXPECT_EQ(withSeparators(12345678), "12,345,678");
}

}  // namespace
}  // namespace batch
}  // namespace ktl
