#include "serve/metrics.h"

#include <cstdio>

namespace ktl {
namespace serve {

constexpr std::array<double, 12> Metrics::kBuckets;

void Metrics::countRequest(const std::string& route, int status, double seconds) {
  std::lock_guard<std::mutex> lock(lock_);
  ++requests_[{route, status}];
  Latency& l = latency_[route];
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) ++l.counts[i];
  }
  ++l.count;
  l.sum += seconds;
}

// A label value: backslash, quote and newline escaped.
static std::string labelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

static std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string Metrics::text(const std::vector<SetStatus>& sets) const {
  std::string out;
  {
    std::lock_guard<std::mutex> lock(lock_);
    out += "# HELP ktl_http_requests_total HTTP requests answered, by route and status.\n";
    out += "# TYPE ktl_http_requests_total counter\n";
    for (const auto& entry : requests_) {
      out += "ktl_http_requests_total{route=\"" + labelValue(entry.first.first) + "\",status=\"" +
             std::to_string(entry.first.second) + "\"} " + std::to_string(entry.second) + "\n";
    }
    out += "# HELP ktl_http_errors_total HTTP requests answered with a status of 400 or more.\n";
    out += "# TYPE ktl_http_errors_total counter\n";
    std::map<std::string, std::uint64_t> errors;
    for (const auto& entry : requests_) {
      if (entry.first.second >= 400) errors[entry.first.first] += entry.second;
    }
    for (const auto& entry : errors) {
      out += "ktl_http_errors_total{route=\"" + labelValue(entry.first) + "\"} " +
             std::to_string(entry.second) + "\n";
    }
    out += "# HELP ktl_http_request_duration_seconds Time to answer a request, by route.\n";
    out += "# TYPE ktl_http_request_duration_seconds histogram\n";
    for (const auto& entry : latency_) {
      const std::string route = labelValue(entry.first);
      for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        out += "ktl_http_request_duration_seconds_bucket{route=\"" + route + "\",le=\"" +
               number(kBuckets[i]) + "\"} " + std::to_string(entry.second.counts[i]) + "\n";
      }
      out += "ktl_http_request_duration_seconds_bucket{route=\"" + route + "\",le=\"+Inf\"} " +
             std::to_string(entry.second.count) + "\n";
      out += "ktl_http_request_duration_seconds_sum{route=\"" + route + "\"} " +
             number(entry.second.sum) + "\n";
      out += "ktl_http_request_duration_seconds_count{route=\"" + route + "\"} " +
             std::to_string(entry.second.count) + "\n";
    }
  }
  const auto perSet = [&](const char* name, const char* type, const char* help, auto value) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    for (const SetStatus& s : sets) {
      out += std::string(name) + "{set=\"" + labelValue(s.name) + "\"} " + value(s) + "\n";
    }
  };
  perSet("ktl_set_ready", "gauge", "1 while the set has a prepared worker.",
         [](const SetStatus& s) { return std::string(s.ready ? "1" : "0"); });
  perSet("ktl_set_in_flight", "gauge", "Requests the set holds now.",
         [](const SetStatus& s) { return std::to_string(s.inFlight); });
  perSet("ktl_worker_restarts_total", "counter", "Workers restarted after they ended.",
         [](const SetStatus& s) { return std::to_string(s.restarts); });
  perSet("ktl_set_reloads_total", "counter", "Reloads that put a new worker in place.",
         [](const SetStatus& s) { return std::to_string(s.reloads); });
  perSet("ktl_spells_grouped_total", "counter", "Spells answered, one per request line.",
         [](const SetStatus& s) { return std::to_string(s.spells); });
  return out;
}

}  // namespace serve
}  // namespace ktl
