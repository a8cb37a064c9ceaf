// A recorder (see derivation/recorder.h) that keeps what one spell's grouping decided, step by
// step, for the trace writer: validation, the dominant procedure, every rule set the trigger
// walk evaluated, the service lines chosen, the dominant service line and the NPoC.
#ifndef DERIVATION_TRACE_RECORDER_H_
#define DERIVATION_TRACE_RECORDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "derivation/recorder.h"
#include "derivation/rule_index.h"

namespace ktl {

class ServiceLineAssigner;

class TraceRecorder {
 public:
  // One code weighed against a list of ranks or priorities.
  struct Ranked {
    std::string code;
    bool isRanked = false;
    std::int32_t rank = 0;
    std::int32_t best = -1;  // the best rank before this code
    bool isTaken = false;
  };
  // How a rule set of the plan fared: isVisited false means it was never evaluated.
  struct SetOutcome {
    bool isVisited = false;
    std::uint32_t rulesRun = 0;
    bool holds = false;
    std::uint32_t serviceLinesBefore = 0;  // the walk's service lines when it was evaluated
  };
  struct Lookup {
    bool isDone = false;
    std::string serviceLine;
    bool isFound = false;
    std::string npoc;
  };
  // The steps of one record: an episode, or the spell's own.
  struct Steps {
    std::vector<Ranked> dominant;
    Lookup npoc;
  };
  struct EpisodeTrace {
    std::size_t index = 0;
    const ServiceLineAssigner* assigner = nullptr;  // the mode's walk; outlives the call
    bool isValidated = false;
    bool isValidatorVerdict = false;
    std::size_t validationErrors = 0;  // the episode's first errors, from validation
    std::vector<Ranked> procedures;
    std::vector<SetOutcome> gates;                              // per group of the plan
    std::vector<SetOutcome> entries;                            // per entry of the plan
    std::vector<std::pair<std::uint32_t, std::string>> chosen;  // (key, service line)
    Steps steps;
  };

  void episodeStarted(std::size_t index, const ServiceLineAssigner& assigner);
  void episodeValidated(const Episode& episode, bool valid);
  void spellStarted();
  void procedureRanked(const std::string& code, const std::int32_t* rank, std::int32_t best,
                       bool taken);
  void gateVisited(std::uint32_t group);
  void entryVisited(std::uint32_t entry);
  void ruleSetEvaluated(RuleRange rules, std::uint32_t rulesRun, bool holds);
  void serviceLineChosen(std::uint32_t key, const std::string& serviceLine);
  void serviceLineRanked(const std::string& serviceLine, const std::int32_t* priority,
                         std::int32_t best, bool taken);
  void npocLookedUp(const std::string& serviceLine, const std::string* npoc);

  const std::vector<EpisodeTrace>& episodes() const { return episodes_; }
  const Steps& spellSteps() const { return spell_; }
  bool isSpellStarted() const { return isSpellStarted_; }

 private:
  Steps& currentSteps();
  static Ranked ranked(const std::string& code, const std::int32_t* rank, std::int32_t best,
                       bool taken);

  std::vector<EpisodeTrace> episodes_;
  Steps spell_;
  bool isSpellStarted_ = false;
  SetOutcome* pending_ = nullptr;  // what the next ruleSetEvaluated belongs to
};

}  // namespace ktl

#endif  // DERIVATION_TRACE_RECORDER_H_
