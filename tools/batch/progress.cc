#include "batch/progress.h"

#include <cstdio>

namespace ktl {
namespace batch {

std::string withSeparators(std::uint64_t number) {
  std::string digits = std::to_string(number);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

Progress::Progress(bool enabled, std::uint64_t totalBytes)
    : enabled_(enabled),
      totalBytes_(totalBytes),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

std::string Progress::line(std::uint64_t spells, std::uint64_t bytesRead, std::uint64_t totalBytes,
                           double seconds) {
  std::string text;
  const double rate = seconds > 0 ? static_cast<double>(spells) / seconds : 0;
  if (totalBytes > 0) {
    const double done = bytesRead >= totalBytes
                            ? 1.0
                            : static_cast<double>(bytesRead) / static_cast<double>(totalBytes);
    const int filled = static_cast<int>(done * 20);
    text = "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(20 - filled), '-') + "] ";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(done * 100));
    text += percent;
    text += "  ";
    text += withSeparators(spells) + " spells  " +
            withSeparators(static_cast<std::uint64_t>(rate)) + "/s";
    if (done > 0.0 && done < 1.0 && seconds > 0.5) {
      const auto left = static_cast<std::uint64_t>(seconds * (1.0 - done) / done + 0.5);
      char clock[32];
      std::snprintf(clock, sizeof clock, "  %llu:%02llu left",
                    static_cast<unsigned long long>(left / 60),
                    static_cast<unsigned long long>(left % 60));
      text += clock;
    }
  } else {
    text = withSeparators(spells) + " spells  " + withSeparators(static_cast<std::uint64_t>(rate)) +
           "/s";
  }
  return text;
}

void Progress::update(std::uint64_t spells, std::uint64_t bytesRead) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stderr, "\r%-78s", line(spells, bytesRead, totalBytes_, seconds).c_str());
  std::fflush(stderr);
}

void Progress::finish() {
  if (!enabled_ || !drawn_) return;
  std::fprintf(stderr, "\r%78s\r", "");
  std::fflush(stderr);
}

}  // namespace batch
}  // namespace ktl
