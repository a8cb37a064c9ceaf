// The hooks through which grouping reports what it decides: NoRecorder, the empty ones that
// the normal path compiles away, and the members a recorder type must have to be given to the
// evaluator, the trigger walk and the modes' steps instead.
#ifndef DERIVATION_RECORDER_H_
#define DERIVATION_RECORDER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace ktl {

class Episode;
class ServiceLineAssigner;
// A rule set as the range [begin, end) of RuleIndex::rules().
struct RuleRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

struct NoRecorder {
  // An episode's processing starts (index in request order); assigner is the mode's walk.
  void episodeStarted(std::size_t /*index*/, const ServiceLineAssigner& /*assigner*/) {}
  // The episode's validation ended with its errors so far; valid is the validator's verdict.
  void episodeValidated(const Episode& /*episode*/, bool /*valid*/) {}
  // The spell-level steps start, after the last episode.
  void spellStarted() {}

  // One procedure code against the hierarchy: its rank (null when unranked), the best rank
  // before it (-1 at first), and whether it became the dominant procedure.
  void procedureRanked(const std::string& /*code*/, const std::int32_t* /*rank*/,
                       std::int32_t /*best*/, bool /*taken*/) {}

  // The walk is about to evaluate the gate of group (its place in the walk's plan), or the
  // rule set of entry (its place among the plan's entries).
  void gateVisited(std::uint32_t /*group*/) {}
  void entryVisited(std::uint32_t /*entry*/) {}
  // rulesRun: how many rules ran before the set's outcome was known.
  void ruleSetEvaluated(RuleRange /*rules*/, std::uint32_t /*rulesRun*/, bool /*holds*/) {}
  // key: the trigger key's place in the walk order.
  void serviceLineChosen(std::uint32_t /*key*/, const std::string& /*serviceLine*/) {}

  // One service line against the dominant priorities, as procedureRanked.
  void serviceLineRanked(const std::string& /*serviceLine*/, const std::int32_t* /*priority*/,
                         std::int32_t /*best*/, bool /*taken*/) {}
  // The NPoC looked up for serviceLine: null when the table does not map it.
  void npocLookedUp(const std::string& /*serviceLine*/, const std::string* /*npoc*/) {}
};

}  // namespace ktl

#endif  // DERIVATION_RECORDER_H_
