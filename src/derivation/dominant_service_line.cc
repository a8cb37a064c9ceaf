#include "derivation/dominant_service_line.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "derivation/trace_recorder.h"
#include "host/records.h"

namespace ktl {

// Raises *best and writes the winner to target for every strictly better priority.
template <typename Recorder>
static void considerServiceLines(const ValueList& priorities,
                                 const std::vector<std::string>& serviceLines, std::int32_t* best,
                                 Episode& target, Recorder& recorder) {
  for (const std::string& serviceLine : serviceLines) {
    auto it = priorities.find(serviceLine);
    const bool isRanked = it != priorities.end();
    const bool isTaken = isRanked && it->second > *best;
    recorder.serviceLineRanked(serviceLine, isRanked ? &it->second : nullptr, *best, isTaken);
    if (isTaken) {
      *best = it->second;
      target.setItem("DominantServiceLine", serviceLine);
    }
  }
}

template <typename Recorder>
bool selectDominantServiceLine(const ValueList* priorities, Episode& episode, Recorder& recorder) {
  if (priorities == nullptr) return false;
  std::int32_t best = -1;
  if (const std::vector<std::string>* serviceLines = episode.findList("ServiceLine")) {
    considerServiceLines(*priorities, *serviceLines, &best, episode, recorder);
  }
  return best >= 0;
}

template <typename Recorder>
bool selectSpellDominantServiceLine(const ValueList* priorities, Spell& spell, Recorder& recorder) {
  if (priorities == nullptr) return false;
  std::int32_t best = -1;
  for (const Episode& episode : spell.episodes) {
    if (const std::vector<std::string>* serviceLines = episode.findList("ServiceLine")) {
      considerServiceLines(*priorities, *serviceLines, &best, spell, recorder);
    }
  }
  return best >= 0;
}

template <typename Recorder>
bool assignDominantNpoc(const CodeMap* serviceLineToNpoc, Episode& record, Recorder& recorder) {
  if (serviceLineToNpoc == nullptr) return false;
  const std::string& serviceLine = record.item("DominantServiceLine");
  auto it = serviceLineToNpoc->find(serviceLine);
  const bool isFound = it != serviceLineToNpoc->end();
  recorder.npocLookedUp(serviceLine, isFound ? &it->second : nullptr);
  if (isFound) record.setItem("DominantNpoc", it->second);
  return true;
}

template bool selectDominantServiceLine<NoRecorder>(const ValueList*, Episode&, NoRecorder&);
template bool selectSpellDominantServiceLine<NoRecorder>(const ValueList*, Spell&, NoRecorder&);
template bool assignDominantNpoc<NoRecorder>(const CodeMap*, Episode&, NoRecorder&);
template bool selectDominantServiceLine<TraceRecorder>(const ValueList*, Episode&, TraceRecorder&);
template bool selectSpellDominantServiceLine<TraceRecorder>(const ValueList*, Spell&,
                                                            TraceRecorder&);
template bool assignDominantNpoc<TraceRecorder>(const CodeMap*, Episode&, TraceRecorder&);

bool mapDominantServiceLine(const CodeMap* serviceLineToOutputCode, Episode& record) {
  if (serviceLineToOutputCode == nullptr) return false;
  std::string& serviceLine = record.item("DominantServiceLine");
  auto it = serviceLineToOutputCode->find(serviceLine);
  if (it != serviceLineToOutputCode->end()) serviceLine = it->second;
  return true;
}

bool mapServiceLines(const CodeMap* serviceLineToOutputCode, Episode& episode) {
  if (serviceLineToOutputCode == nullptr) return false;
  std::vector<std::string>& serviceLines = episode.list("ServiceLine");
  for (std::string& serviceLine : serviceLines) {
    auto it = serviceLineToOutputCode->find(serviceLine);
    if (it != serviceLineToOutputCode->end()) serviceLine = it->second;
  }
  std::sort(serviceLines.begin(), serviceLines.end());
  return true;
}

}  // namespace ktl
