// What ktl serve counts for GET /metrics, and the Prometheus text exposition of it.
#ifndef TOOLS_SERVE_METRICS_H_
#define TOOLS_SERVE_METRICS_H_

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "serve/served_set.h"

namespace ktl {
namespace serve {

class Metrics {
 public:
  // One answered request: its route pattern (not its path), status and duration.
  void countRequest(const std::string& route, int status, double seconds);
  // The text of every metric, the sets' own from their statuses. Safe from any thread.
  std::string text(const std::vector<SetStatus>& sets) const;

 private:
  // Upper bounds of the latency buckets, in seconds.
  static constexpr std::array<double, 12> kBuckets = {0.0005, 0.001, 0.002, 0.005, 0.01, 0.025,
                                                      0.05,   0.1,   0.25,  0.5,   1.0,  5.0};
  struct Latency {
    std::array<std::uint64_t, kBuckets.size()> counts{};
    std::uint64_t count = 0;
    double sum = 0;
  };
  mutable std::mutex lock_;
  std::map<std::pair<std::string, int>, std::uint64_t> requests_;
  std::map<std::string, Latency> latency_;
};

}  // namespace serve
}  // namespace ktl

#endif  // TOOLS_SERVE_METRICS_H_
