#include "report/svg_chart.h"

#include <algorithm>

#include "batch/progress.h"
#include "report/html_text.h"
#include "text_encoding.h"

namespace ktl {
namespace report {

using batch::withSeparators;

AxisScale axisScaleFor(std::uint64_t max) {
  AxisScale scale;
  if (max == 0) return scale;
  constexpr std::uint64_t kSteps = 5;
  // A step of 10^19 gives at most two steps for any count, so the search ends before the
  // power of ten overflows.
  for (std::uint64_t power = 1; power <= UINT64_MAX / 10; power *= 10) {
    for (const std::uint64_t multiple : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{5}}) {
      if (power > UINT64_MAX / multiple) break;
      const std::uint64_t step = multiple * power;
      const std::uint64_t steps = max / step + (max % step == 0 ? 0 : 1);
      if (steps <= kSteps) {
        scale.step = step;
        // Near 2^64 the round top does not fit; the largest count is the top then.
        scale.top = steps <= UINT64_MAX / step ? steps * step : max;
        return scale;
      }
    }
  }
  scale.step = max;
  scale.top = max;
  return scale;
}

std::uint64_t scaleDown(std::uint64_t value, std::uint64_t top, std::uint64_t length) {
  if (top == 0) return 0;
  // Exact while value * length fits; past that both sides lose their low bits together, which
  // changes a pixel at most.
  while (length != 0 && value > UINT64_MAX / length) {
    value >>= 1;
    top >>= 1;
  }
  return top == 0 ? length : value * length / top;
}

static std::string number(std::uint64_t n) { return std::to_string(n); }

static std::string text(std::uint64_t x, std::uint64_t y, const char* attributes,
                        const std::string& content) {
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\"" + attributes + ">" +
         escapeHtml(content) + "</text>\n";
}

static std::string line(std::uint64_t x1, std::uint64_t y1, std::uint64_t x2, std::uint64_t y2,
                        const char* cls) {
  return "<line class=\"" + std::string(cls) + "\" x1=\"" + number(x1) + "\" y1=\"" + number(y1) +
         "\" x2=\"" + number(x2) + "\" y2=\"" + number(y2) + "\"/>\n";
}

static std::string rect(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  return "<rect class=\"bar\" x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" +
         number(w) + "\" height=\"" + number(h) + "\"/>\n";
}

static std::string openSvg(const Chart& chart, std::uint64_t width, std::uint64_t height) {
  const std::string title = escapeHtml(chart.title);
  return "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
         number(width) + " " + number(height) + "\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" role=\"img\" aria-label=\"" + title + "\">\n<title>" + title +
         "</title>\n" + text(0, 18, " class=\"chart-title\"", chart.title);
}

static std::uint64_t maxValue(const Chart& chart) {
  std::uint64_t max = 0;
  for (const ChartBar& bar : chart.bars) max = std::max(max, bar.value);
  return max;
}

// The length on a scale of `length` units of value out of top; at least 1 for a non-zero value.
static std::uint64_t scaled(std::uint64_t value, std::uint64_t top, std::uint64_t length) {
  if (value == 0) return 0;
  return std::max<std::uint64_t>(scaleDown(std::min(value, top), top, length), 1);
}

// The ticks of a scale, 0 to top in steps; the last step may stop short of top near 2^64.
static std::vector<std::uint64_t> ticksOf(const AxisScale& scale) {
  std::vector<std::uint64_t> ticks;
  for (std::uint64_t tick = 0;; tick += scale.step) {
    ticks.push_back(tick);
    if (scale.top - tick < scale.step) break;
  }
  return ticks;
}

std::string barChartSvg(const Chart& chart) {
  constexpr std::uint64_t kWidth = 640, kLeft = 200, kRight = 70, kTop = 44, kRow = 22, kBar = 16,
                          kBottom = 46, kLabelChars = 28;
  const std::uint64_t rows = std::max<std::uint64_t>(chart.bars.size(), 1);
  const std::uint64_t plotWidth = kWidth - kLeft - kRight;
  const std::uint64_t plotBottom = kTop + rows * kRow;
  const AxisScale scale = axisScaleFor(maxValue(chart));
  std::string svg = openSvg(chart, kWidth, plotBottom + kBottom);
  svg += text(kLeft - 8, kTop - 8, " class=\"axis-label\" text-anchor=\"end\"", chart.labelAxis);
  for (const std::uint64_t tick : ticksOf(scale)) {
    const std::uint64_t x = kLeft + scaled(tick, scale.top, plotWidth);
    if (tick > 0) svg += line(x, kTop, x, plotBottom, "grid");
    svg += text(x, plotBottom + 16, " class=\"tick\" text-anchor=\"middle\"", withSeparators(tick));
  }
  for (std::size_t i = 0; i < chart.bars.size(); ++i) {
    const ChartBar& bar = chart.bars[i];
    const std::uint64_t y = kTop + i * kRow;
    const std::uint64_t width = scaled(bar.value, scale.top, plotWidth);
    svg += text(kLeft - 8, y + kRow / 2 + 4, " class=\"label\" text-anchor=\"end\"",
                shortenText(bar.label, kLabelChars));
    svg += rect(kLeft, y + (kRow - kBar) / 2, width, kBar);
    svg += text(kLeft + width + 4, y + kRow / 2 + 4, " class=\"count\"", withSeparators(bar.value));
  }
  svg += line(kLeft, kTop, kLeft, plotBottom, "axis");
  svg += line(kLeft, plotBottom, kLeft + plotWidth, plotBottom, "axis");
  svg += text(kLeft + plotWidth / 2, plotBottom + 38,
              " class=\"axis-label\" text-anchor=\"middle\"", chart.valueAxis);
  svg += "</svg>\n";
  return svg;
}

std::string columnChartSvg(const Chart& chart) {
  constexpr std::uint64_t kWidth = 640, kLeft = 64, kRight = 16, kTop = 44, kPlot = 200,
                          kBottom = 52, kLabelChars = 8;
  const std::uint64_t columns = std::max<std::uint64_t>(chart.bars.size(), 1);
  const std::uint64_t plotWidth = kWidth - kLeft - kRight;
  const std::uint64_t plotBottom = kTop + kPlot;
  const std::uint64_t slot = plotWidth / columns;
  const std::uint64_t barWidth = std::max<std::uint64_t>(slot * 4 / 5, 1);
  const AxisScale scale = axisScaleFor(maxValue(chart));
  std::string svg = openSvg(chart, kWidth, plotBottom + kBottom);
  for (const std::uint64_t tick : ticksOf(scale)) {
    const std::uint64_t y = plotBottom - scaled(tick, scale.top, kPlot);
    if (tick > 0) svg += line(kLeft, y, kLeft + plotWidth, y, "grid");
    svg += text(kLeft - 6, y + 4, " class=\"tick\" text-anchor=\"end\"", withSeparators(tick));
  }
  for (std::size_t i = 0; i < chart.bars.size(); ++i) {
    const ChartBar& bar = chart.bars[i];
    const std::uint64_t x = kLeft + i * slot + (slot - barWidth) / 2;
    const std::uint64_t height = scaled(bar.value, scale.top, kPlot);
    svg += rect(x, plotBottom - height, barWidth, height);
    svg += text(x + barWidth / 2, plotBottom - height - 4,
                " class=\"count\" text-anchor=\"middle\"", withSeparators(bar.value));
    svg += text(x + barWidth / 2, plotBottom + 16, " class=\"label\" text-anchor=\"middle\"",
                shortenText(bar.label, kLabelChars));
  }
  svg += line(kLeft, kTop, kLeft, plotBottom, "axis");
  svg += line(kLeft, plotBottom, kLeft + plotWidth, plotBottom, "axis");
  svg += text(kLeft + plotWidth / 2, plotBottom + 42,
              " class=\"axis-label\" text-anchor=\"middle\"", chart.labelAxis);
  // The value axis's label, turned to run up the axis.
  svg += "<text class=\"axis-label\" text-anchor=\"middle\" transform=\"translate(14 " +
         number(kTop + kPlot / 2) + ") rotate(-90)\">" + escapeHtml(chart.valueAxis) + "</text>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace report
}  // namespace ktl
