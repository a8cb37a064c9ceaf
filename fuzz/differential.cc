// Fuzzes the compiled trigger walk against the reference walk: the input's bytes make the
// choices of the generated reference set and episodes (tests/reference_walk/walk_cases.h).
// Property: both walks give the same result, service lines, items and error entries.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "reference_walk/walk_cases.h"

namespace {

// Choices read from the input, one byte each; zeros once it runs out.
struct ByteSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint32_t next(std::uint32_t n) {
    const std::uint32_t byte = at < size ? data[at++] : 0;
    return byte % n;
  }
};

constexpr int kEpisodes = 8;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  ByteSource source{data, size};
  ktl::WalkCaseMaker<ByteSource> maker(source);
  ktl::ReferenceData reference;
  maker.makeReference(reference);
  ktl::BothWalks walks;
  FUZZ_ASSERT(walks.initialise(reference));
  for (int i = 0; i < kEpisodes; ++i) {
    ktl::Episode episode;
    maker.makeEpisode(episode);
    ktl::WalkResult expected;
    ktl::WalkResult got;
    walks.run(episode, expected, got);
    FUZZ_ASSERT(ktl::isSameWalk(expected, got));
  }
  return 0;
}
