#include "report/svg_chart.h"

#include <gtest/gtest.h>

namespace ktl {
namespace report {
namespace {

TEST(SvgChartTest, ScalesTheAxisInStepsOfOneTwoOrFive) {
  struct Case {
    std::uint64_t max, step, top;
  };
  const Case kCases[] = {
      {0, 1, 1},   {1, 1, 1},    {5, 1, 5},       {6, 2, 6},         {11, 5, 15},
      {25, 5, 25}, {26, 10, 30}, {377, 100, 400}, {2142, 500, 2500}, {1000001, 500000, 1500000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.max);
    const AxisScale scale = axisScaleFor(c.max);
    EXPECT_EQ(scale.step, c.step);
    EXPECT_EQ(scale.top, c.top);
    EXPECT_LE(scale.top / scale.step, 5u);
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
