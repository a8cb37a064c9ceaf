#include "derivation/trace_recorder.h"

#include "derivation/service_line_assigner.h"
#include "host/records.h"

namespace ktl {

void TraceRecorder::episodeStarted(std::size_t index, const ServiceLineAssigner& assigner) {
  EpisodeTrace& trace = episodes_.emplace_back();
  trace.index = index;
  trace.assigner = &assigner;
  trace.gates.resize(assigner.groupCount());
  trace.entries.resize(assigner.entryCount());
  pending_ = nullptr;
}

void TraceRecorder::episodeValidated(const Episode& episode, bool valid) {
  if (episodes_.empty()) return;
  EpisodeTrace& trace = episodes_.back();
  trace.isValidated = true;
  trace.isValidatorVerdict = valid;
  trace.validationErrors = episode.errors.size();
}

void TraceRecorder::spellStarted() {
  isSpellStarted_ = true;
  pending_ = nullptr;
}

TraceRecorder::Ranked TraceRecorder::ranked(const std::string& code, const std::int32_t* rank,
                                            std::int32_t best, bool taken) {
  Ranked result;
  result.code = code;
  result.isRanked = rank != nullptr;
  result.rank = rank == nullptr ? 0 : *rank;
  result.best = best;
  result.isTaken = taken;
  return result;
}

void TraceRecorder::procedureRanked(const std::string& code, const std::int32_t* rank,
                                    std::int32_t best, bool taken) {
  if (episodes_.empty()) return;
  episodes_.back().procedures.push_back(ranked(code, rank, best, taken));
}

void TraceRecorder::gateVisited(std::uint32_t group) {
  pending_ = episodes_.empty() || group >= episodes_.back().gates.size()
                 ? nullptr
                 : &episodes_.back().gates[group];
  if (pending_ != nullptr) {
    pending_->serviceLinesBefore = static_cast<std::uint32_t>(episodes_.back().chosen.size());
  }
}

void TraceRecorder::entryVisited(std::uint32_t entry) {
  pending_ = episodes_.empty() || entry >= episodes_.back().entries.size()
                 ? nullptr
                 : &episodes_.back().entries[entry];
  if (pending_ != nullptr) {
    pending_->serviceLinesBefore = static_cast<std::uint32_t>(episodes_.back().chosen.size());
  }
}

void TraceRecorder::ruleSetEvaluated(RuleRange /*rules*/, std::uint32_t rulesRun, bool holds) {
  if (pending_ == nullptr) return;
  pending_->isVisited = true;
  pending_->rulesRun = rulesRun;
  pending_->holds = holds;
  pending_ = nullptr;
}

void TraceRecorder::serviceLineChosen(std::uint32_t key, const std::string& serviceLine) {
  if (episodes_.empty()) return;
  episodes_.back().chosen.emplace_back(key, serviceLine);
}

TraceRecorder::Steps& TraceRecorder::currentSteps() {
  if (isSpellStarted_ || episodes_.empty()) return spell_;
  return episodes_.back().steps;
}

void TraceRecorder::serviceLineRanked(const std::string& serviceLine, const std::int32_t* priority,
                                      std::int32_t best, bool taken) {
  currentSteps().dominant.push_back(ranked(serviceLine, priority, best, taken));
}

void TraceRecorder::npocLookedUp(const std::string& serviceLine, const std::string* npoc) {
  Lookup& lookup = currentSteps().npoc;
  lookup.isDone = true;
  lookup.serviceLine = serviceLine;
  lookup.isFound = npoc != nullptr;
  lookup.npoc = npoc == nullptr ? std::string() : *npoc;
}

}  // namespace ktl
