// Small bar charts drawn as inline SVG, for pages that must show them with no script and no
// network: a title, both axes labelled, and each bar's count written beside it. Every text is
// escaped, and coordinates are whole numbers, so the same data gives the same bytes anywhere.
#ifndef TOOLS_REPORT_SVG_CHART_H_
#define TOOLS_REPORT_SVG_CHART_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ktl {
namespace report {

struct ChartBar {
  std::string label;  // any bytes: shown escaped, and shortened when long
  std::uint64_t value = 0;
};

struct Chart {
  std::string title;      // above the chart, and the SVG's accessible name
  std::string labelAxis;  // what the bars stand for, e.g. "Service line"
  std::string valueAxis;  // what the counts count, e.g. "Spells"
  std::vector<ChartBar> bars;
};

// One horizontal bar per entry, in the order given, labels on the left; suits long labels.
std::string barChartSvg(const Chart& chart);

// One vertical column per entry, in the order given (a histogram's bins, left to right).
std::string columnChartSvg(const Chart& chart);

// The axis scale for counts up to max: a step of 1, 2 or 5 times a power of ten giving at most
// five steps, and the top of the scale (a multiple of the step, at least max and at least 1;
// max itself when that multiple passes 2^64).
struct AxisScale {
  std::uint64_t step = 1;
  std::uint64_t top = 1;
};
AxisScale axisScaleFor(std::uint64_t max);

// value * length / top, rounded down, for any three counts (no overflow); 0 when top is 0.
// Exact unless value * length passes 2^64.
std::uint64_t scaleDown(std::uint64_t value, std::uint64_t top, std::uint64_t length);

}  // namespace report
}  // namespace ktl

#endif  // TOOLS_REPORT_SVG_CHART_H_
