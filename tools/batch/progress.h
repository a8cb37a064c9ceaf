// The progress line `ktl group` draws on stderr while it runs, when stderr is a terminal:
// spells done, the rate, and the time left judged from how much of the input has been read.
#ifndef TOOLS_BATCH_PROGRESS_H_
#define TOOLS_BATCH_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace ktl {
namespace batch {

class Progress {
 public:
  // totalBytes is the input's size, or 0 when it is not known (a pipe).
  Progress(bool enabled, std::uint64_t totalBytes);
  // Redraws at most a few times a second; cheap to call often.
  void update(std::uint64_t spells, std::uint64_t bytesRead);
  // Clears the line.
  void finish();

  // The line for the given state, e.g. "[####------]  40%  1,234 spells  5,678/s  0:07 left".
  static std::string line(std::uint64_t spells, std::uint64_t bytesRead, std::uint64_t totalBytes,
                          double seconds);

 private:
  bool enabled_;
  std::uint64_t totalBytes_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  bool drawn_ = false;
};

// 1234567 -> "1,234,567".
std::string withSeparators(std::uint64_t number);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_PROGRESS_H_
