// Fuzzes Processor::Process with the input as the request text, as a host may send anything.
// Property: a 256-byte buffer receives a prefix of the response written into a large one,
// the result tells the same length, and nothing lands past the capacity.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 16;
// Room for the response to any but a pathological request (extra items asked for once per
// episode can multiply the input); those are only checked for not failing.
constexpr std::size_t kLargeCapacity = 1 << 22;
constexpr std::size_t kSmallCapacity = 256;
constexpr std::size_t kSentinels = 16;
constexpr char kSentinel = '\x5A';

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ktl::sampleProcessor();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  // The request is NUL-terminated text: anything after an embedded NUL goes unread.
  const std::string request(reinterpret_cast<const char*>(data), size);
  ktl::Processor& processor = ktl::sampleProcessor();

  static std::vector<char> large(kLargeCapacity);
  const int whole = processor.Process(0, request.c_str(), large.data(), large.size());
  FUZZ_ASSERT(whole >= 3);  // at least {} and its NUL
  if (static_cast<std::size_t>(whole) >= kLargeCapacity) return 0;
  const std::size_t fullLength = std::strlen(large.data());
  FUZZ_ASSERT(static_cast<std::size_t>(whole) == fullLength + 1);

  std::vector<char> small(kSmallCapacity + kSentinels, kSentinel);
  const int cut = processor.Process(0, request.c_str(), small.data(), kSmallCapacity);
  if (fullLength + 1 <= kSmallCapacity) {
    FUZZ_ASSERT(cut == whole);
    FUZZ_ASSERT(std::memcmp(small.data(), large.data(), fullLength + 1) == 0);
  } else {
    // Cut to capacity - 1 characters and a NUL; the result is the full length.
    FUZZ_ASSERT(cut == whole - 1);
    FUZZ_ASSERT(std::memcmp(small.data(), large.data(), kSmallCapacity - 1) == 0);
    FUZZ_ASSERT(small[kSmallCapacity - 1] == '\0');
  }
  for (std::size_t i = kSmallCapacity; i < small.size(); ++i) FUZZ_ASSERT(small[i] == kSentinel);

  // Below the floor nothing is written at all.
  std::vector<char> refused(kSmallCapacity, kSentinel);
  FUZZ_ASSERT(processor.Process(0, request.c_str(), refused.data(), kSmallCapacity - 1) == 0);
  for (char c : refused) FUZZ_ASSERT(c == kSentinel);
  return 0;
}
