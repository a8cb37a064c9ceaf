#include "report/svg_chart.h"

#include <gtest/gtest.h>

namespace ktl {
namespace report {
namespace {

TEST(SvgChartTest, ScalesTheAxisInStepsOfOneTwoOrFive) {
  struct Case {
    std::uint64_t max, step, top;
  };
  const Case kCases[] = {{0, 1, 1},
                         {1, 1, 1},
                         {5, 1, 5},
                         {6, 2, 6},
                         {11, 5, 15},
                         {25, 5, 25},
                         {26, 10, 30},
                         {377, 100, 400},
                         {2142, 500, 2500},
                         {1000001, 500000, 1500000},
                         // Past the last round top that fits, the largest count is the top.
                         {UINT64_MAX, 5000000000000000000u, UINT64_MAX},
                         {10000000000000000000u, 2000000000000000000u, 10000000000000000000u}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.max);
    const AxisScale scale = axisScaleFor(c.max);
    EXPECT_EQ(scale.step, c.step);
    EXPECT_EQ(scale.top, c.top);
    EXPECT_LE(scale.top / scale.step, 5u);
  }
}

TEST(SvgChartTest, ScalesDownAnyCounts) {
  EXPECT_EQ(scaleDown(400, 400, 370), 370u);
  EXPECT_EQ(scaleDown(1, 3, 370), 123u);
  EXPECT_EQ(scaleDown(5, 0, 370), 0u);
  EXPECT_EQ(scaleDown(UINT64_MAX, UINT64_MAX, 370), 370u);
  EXPECT_EQ(scaleDown(UINT64_MAX / 2, UINT64_MAX, 2000), 999u);
  EXPECT_EQ(scaleDown(1, UINT64_MAX, 370), 0u);
}

// Counts up to 2^64 - 1 draw the same elements as small ones.
TEST(SvgChartTest, DrawsTheLargestCounts) {
  const Chart chart{"t", "l", "v", {{"max", UINT64_MAX}, {"one", 1}, {"half", UINT64_MAX / 2}}};
  for (const std::string& svg : {barChartSvg(chart), columnChartSvg(chart)}) {
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NE(svg.find(">18,446,744,073,709,551,615</text>"), std::string::npos);
  }
}

static std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SvgChartTest, DrawsTitleAxesAndACountOnEveryBar) {
  const Chart chart{"Spells <by> line",
                    "Service line",
                    "Spells",
                    {{"SL1", 1234}, {"<b>\"x\"</b>", 0}, {"SL3", 7}}};
  for (const std::string& svg : {barChartSvg(chart), columnChartSvg(chart)}) {
    EXPECT_EQ(svg.rfind("<svg class=\"chart\"", 0), 0u);
    EXPECT_NE(svg.find("<title>Spells &lt;by&gt; line</title>"), std::string::npos);
    EXPECT_NE(svg.find(">Service line</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Spells</text>"), std::string::npos);
    EXPECT_EQ(occurrences(svg, "<rect class=\"bar\""), 3u);
    EXPECT_EQ(occurrences(svg, "class=\"count\""), 3u);
    EXPECT_NE(svg.find(">1,234</text>"), std::string::npos);
    EXPECT_NE(svg.find(">0</text>"), std::string::npos);
    EXPECT_NE(svg.find(">7</text>"), std::string::npos);
    // A label is text, never markup.
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
    EXPECT_EQ(occurrences(svg, "<svg"), 1u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  }
}

// The longest bar spans the plot, and a small non-zero count still shows.
TEST(SvgChartTest, BarLengthsFollowTheCounts) {
  const std::string svg = barChartSvg({"t", "l", "v", {{"big", 400}, {"small", 1}, {"none", 0}}});
  EXPECT_NE(svg.find("width=\"370\" height=\"16\""), std::string::npos);  // 400 of a 400 scale
  EXPECT_NE(svg.find("width=\"1\" height=\"16\""), std::string::npos);
  EXPECT_NE(svg.find("width=\"0\" height=\"16\""), std::string::npos);
}

TEST(SvgChartTest, AnEmptyChartIsStillWellFormed) {
  const std::string svg = columnChartSvg({"Nothing", "x", "y", {}});
  EXPECT_EQ(occurrences(svg, "<rect"), 0u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

}  // namespace
}  // namespace report
}  // namespace ktl
