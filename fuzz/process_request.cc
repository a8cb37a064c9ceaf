// Fuzzes Processor::Process with the well-formed requests of sample_request.h.
// Properties: the response is one JSON object with one episode object per episode sent,
// each carrying the Id sent; and the same request always gets the same bytes and result.
// (The trace of the same requests has its own target, process_trace.)
#include <fuzzer/FuzzedDataProvider.h>
#include <rapidjson/document.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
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
  static std::vector<char> second(kCapacity);
  const int result = processor.Process(0, request.c_str(), first.data(), first.size());
  FUZZ_ASSERT(result > 0 && static_cast<std::size_t>(result) < kCapacity);
  FUZZ_ASSERT(static_cast<std::size_t>(result) == std::strlen(first.data()) + 1);
  // Nothing of one request survives into the next.
  FUZZ_ASSERT(processor.Process(0, request.c_str(), second.data(), second.size()) == result);
  FUZZ_ASSERT(std::memcmp(first.data(), second.data(), static_cast<std::size_t>(result)) == 0);

  // Read by RapidJSON (a fraction in a member that means nothing to a request is beyond the
  // quick reader), the request gets the same bytes as read by the quick reader.
  const std::string slow = request.substr(0, request.size() - 1) + ",\"Fraction\":0.5}";
  FUZZ_ASSERT(processor.Process(0, slow.c_str(), second.data(), second.size()) == result);
  FUZZ_ASSERT(std::memcmp(first.data(), second.data(), static_cast<std::size_t>(result)) == 0);

  rapidjson::Document response;
  response.Parse(first.data());
  FUZZ_ASSERT(!response.HasParseError() && response.IsObject());
  FUZZ_ASSERT(response.HasMember("Success") && response["Success"].IsBool());
  FUZZ_ASSERT(response.HasMember("Episodes") && response["Episodes"].IsArray());
  const auto& episodes = response["Episodes"];
  FUZZ_ASSERT(episodes.Size() == ids.size());
  for (rapidjson::SizeType i = 0; i < episodes.Size(); ++i) {
    const auto& episode = episodes[i];
    FUZZ_ASSERT(episode.IsObject() && episode.HasMember("Success"));
    const std::optional<std::string>& id = ids[i];
    FUZZ_ASSERT(episode.HasMember("Id") == id.has_value());
    if (id) {
      FUZZ_ASSERT(episode["Id"].IsString());
      FUZZ_ASSERT(std::string(episode["Id"].GetString(), episode["Id"].GetStringLength()) == *id);
    }
  }
  return 0;
}
