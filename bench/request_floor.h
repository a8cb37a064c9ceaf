// The floor under grouping a request: RapidJSON parsing it and writing it back, compact, into
// a fixed buffer, which is the least any request/response round costs.
#ifndef BENCH_REQUEST_FLOOR_H_
#define BENCH_REQUEST_FLOOR_H_

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/fixed_buffer_stream.h"

namespace ktl {
namespace bench {

// Runs the floor over every request per iteration, writing into a buffer of `capacity` bytes.
inline void runRequestFloor(benchmark::State& state, const std::vector<std::string>& requests,
                            std::size_t capacity) {
  std::vector<char> buffer(capacity);
  for (auto _ : state) {
    for (const std::string& request : requests) {
      rapidjson::Document document;
      document.Parse<rapidjson::kParseIterativeFlag>(request.c_str());
      FixedBufferStream stream(buffer.data(), buffer.size());
      rapidjson::Writer<FixedBufferStream> writer(stream);
      document.Accept(writer);
      stream.terminate();
      benchmark::DoNotOptimize(stream.result());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(requests.size()));
}

}  // namespace bench
}  // namespace ktl

#endif  // BENCH_REQUEST_FLOOR_H_
