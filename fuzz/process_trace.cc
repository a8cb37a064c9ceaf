// Fuzzes Processor::ProcessTrace with the well-formed requests of sample_request.h, and what
// reads its answer: ktl explain's account of it (formatTrace).
// Properties: the answer is one JSON document whose "Response" is Process's response byte for
// byte and whose "Trace" is an object; one that does not fit reports its length, and a retry
// with that much room gets it whole; the account is made (brief for inputs of odd size), with
// no control byte but line ends.
#include <fuzzer/FuzzedDataProvider.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ktl/trace_printer.h"
#include "sample_request.h"

namespace {

constexpr std::size_t kCapacity = 1 << 22;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ktl::fuzzing::collectPools();
  ktl::sampleProcessor();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::optional<std::string>> ids;
  const std::string request = ktl::fuzzing::sampleRequest(input, &ids);
  ktl::Processor& processor = ktl::sampleProcessor();
  static std::vector<char> first(kCapacity);
  const int result = processor.Process(0, request.c_str(), first.data(), first.size());
  FUZZ_ASSERT(result > 0 && static_cast<std::size_t>(result) < kCapacity);

  // The trace's answer holds the same response, byte for byte, and is one JSON document; one
  // that does not fit reports its length, and a retry with that much room gets it whole.
  static std::vector<char> traced(kCapacity);
  int tracedResult = processor.ProcessTrace(0, request.c_str(), traced.data(), traced.size());
  FUZZ_ASSERT(tracedResult > 0);
  if (static_cast<std::size_t>(tracedResult) >= traced.size()) {
    traced.resize(static_cast<std::size_t>(tracedResult) + 1);
    const int whole = processor.ProcessTrace(0, request.c_str(), traced.data(), traced.size());
    FUZZ_ASSERT(whole == tracedResult + 1);
    tracedResult = whole;
  }
  FUZZ_ASSERT(static_cast<std::size_t>(tracedResult) == std::strlen(traced.data()) + 1);
  const std::string head = std::string("{\"Response\":") + first.data() + ",\"Trace\":";
  FUZZ_ASSERT(std::strncmp(traced.data(), head.c_str(), head.size()) == 0);
  rapidjson::Document answer;
  answer.Parse(traced.data());
  FUZZ_ASSERT(!answer.HasParseError() && answer.IsObject() && answer["Trace"].IsObject());

  // explain's account of the answer, in one of its styles (a trace is large: one account is
  // read per input).
  ktl::cli::TraceStyle style;
  style.brief = (size & 1) != 0;
  std::string account, error;
  FUZZ_ASSERT(ktl::cli::formatTrace(
      std::string_view(traced.data(), static_cast<std::size_t>(tracedResult) - 1), style, &account,
      &error));
  FUZZ_ASSERT(std::none_of(account.begin(), account.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n') || byte == 0x7F;
  }));
  return 0;
}
