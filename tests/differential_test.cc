// The compiled trigger walk against the reference walk on generated reference sets and
// episodes: every result, service line list, item and error entry must be the same. The
// number of sets is bounded for CI; KTL_DIFFERENTIAL_SETS asks for more.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reference_walk/walk_cases.h"

namespace ktl {
namespace {

struct SeededSource {
  std::mt19937 engine;
  std::uint32_t next(std::uint32_t n) { return static_cast<std::uint32_t>(engine() % n); }
};

std::string describe(const WalkResult& result) {
  std::ostringstream text;
  text << (result.assigned ? "assigned" : "none") << " items{";
  for (const auto& [name, value] : result.episode.items) text << name << "=" << value << ";";
  text << "} lists{";
  for (const auto& [name, values] : result.episode.listItems) {
    text << name << "=[";
    for (const std::string& value : values) text << value << ",";
    text << "];";
  }
  text << "} errors{";
  for (const ErrorEntry& error : result.episode.errors) text << error.text << ";";
  return text.str() + "}";
}

TEST(DifferentialTest, CompiledWalkAgreesWithTheReferenceWalk) {
  int sets = 400;
  if (const char* wanted = std::getenv("KTL_DIFFERENTIAL_SETS")) sets = std::atoi(wanted);
  constexpr int kEpisodesPerSet = 40;
  int failures = 0;
  int assigned = 0;
  int manyLines = 0;  // walks that added five service lines or more
  for (int seed = 0; seed < sets && failures < 5; ++seed) {
    SeededSource source{std::mt19937(static_cast<std::uint32_t>(seed))};
    WalkCaseMaker<SeededSource> maker(source);
    ReferenceData data;
    maker.makeReference(data);
    BothWalks walks;
    ASSERT_TRUE(walks.initialise(data)) << "set " << seed;
    for (int e = 0; e < kEpisodesPerSet && failures < 5; ++e) {
      Episode episode;
      maker.makeEpisode(episode);
      WalkResult reference;
      WalkResult compiled;
      walks.run(episode, reference, compiled);
      if (reference.assigned) ++assigned;
      const std::vector<std::string>* sent = episode.findList("ServiceLine");
      const std::size_t added =
          reference.episode.list("ServiceLine").size() - (sent == nullptr ? 0 : sent->size());
      if (added >= 5) ++manyLines;
      if (!isSameWalk(reference, compiled)) {
        ++failures;
        ADD_FAILURE() << "set " << seed << ", episode " << e << "\n reference "
                      << describe(reference) << "\n compiled  " << describe(compiled);
      }
    }
  }
  // The cases are not trivial: many walks assign something, and some many service lines.
  EXPECT_GT(assigned, sets * kEpisodesPerSet / 10);
  EXPECT_GT(manyLines, sets * kEpisodesPerSet / 20);
}

}  // namespace
}  // namespace ktl
