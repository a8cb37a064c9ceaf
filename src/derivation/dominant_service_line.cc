#include "derivation/dominant_service_line.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "derivation/trace_recorder.h"
#include "host/records.h"

namespace ktl {

ServiceLineTable::Line& ServiceLineTable::lineOf(const std::string& text) {
  const std::uint32_t id = texts_.intern(text);
  if (id >= lines_.size()) lines_.resize(id + 1);
  return lines_[id];
}

void ServiceLineTable::build(const ValueList* priorities, const ValueList* spellPriorities,
                             const CodeMap* serviceLineToNpoc,
                             const CodeMap* serviceLineToOutputCode) {
  *this = ServiceLineTable();
  hasPriorities_ = priorities != nullptr;
  hasSpellPriorities_ = spellPriorities != nullptr;
  hasNpoc_ = serviceLineToNpoc != nullptr;
  hasOutputCodes_ = serviceLineToOutputCode != nullptr;
  if (priorities != nullptr) {
    for (const auto& [text, value] : *priorities) lineOf(text).priority = &value;
  }
  if (spellPriorities != nullptr) {
    for (const auto& [text, value] : *spellPriorities) lineOf(text).spellPriority = &value;
  }
  if (serviceLineToNpoc != nullptr) {
    for (const auto& [text, npoc] : *serviceLineToNpoc) lineOf(text).npoc = &npoc;
  }
  if (serviceLineToOutputCode != nullptr) {
    for (const auto& [text, code] : *serviceLineToOutputCode) lineOf(text).outputCode = &code;
  }
}

// Raises *best and writes the winner to target for every strictly better priority.
template <const std::int32_t* ServiceLineTable::Line::*Priority, typename Recorder>
static void considerServiceLines(const ServiceLineTable& table,
                                 const std::vector<std::string>& serviceLines, std::int32_t* best,
                                 Episode& target, Recorder& recorder) {
  for (const std::string& serviceLine : serviceLines) {
    const ServiceLineTable::Line* line = table.find(serviceLine);
    const std::int32_t* priority = line == nullptr ? nullptr : line->*Priority;
    const bool isTaken = priority != nullptr && *priority > *best;
    recorder.serviceLineRanked(serviceLine, priority, *best, isTaken);
    if (isTaken) {
      *best = *priority;
      target.item(KnownItem::DominantServiceLine) = serviceLine;
    }
  }
}

template <typename Recorder>
bool selectDominantServiceLine(const ServiceLineTable& table, Episode& episode,
                               Recorder& recorder) {
  if (!table.hasPriorities()) return false;
  std::int32_t best = -1;
  if (const std::vector<std::string>* serviceLines = episode.findList(KnownItem::ServiceLine)) {
    considerServiceLines<&ServiceLineTable::Line::priority>(table, *serviceLines, &best, episode,
                                                            recorder);
  }
  return best >= 0;
}

template <typename Recorder>
bool selectSpellDominantServiceLine(const ServiceLineTable& table, Spell& spell,
                                    Recorder& recorder) {
  if (!table.hasSpellPriorities()) return false;
  std::int32_t best = -1;
  for (const Episode& episode : spell.episodes) {
    if (const std::vector<std::string>* serviceLines = episode.findList(KnownItem::ServiceLine)) {
      considerServiceLines<&ServiceLineTable::Line::spellPriority>(table, *serviceLines, &best,
                                                                   spell, recorder);
    }
  }
  return best >= 0;
}

template <typename Recorder>
bool assignDominantNpoc(const ServiceLineTable& table, Episode& record, Recorder& recorder) {
  if (!table.hasNpoc()) return false;
  const std::string& serviceLine = record.item(KnownItem::DominantServiceLine);
  const ServiceLineTable::Line* line = table.find(serviceLine);
  const std::string* npoc = line == nullptr ? nullptr : line->npoc;
  recorder.npocLookedUp(serviceLine, npoc);
  if (npoc != nullptr) record.item(KnownItem::DominantNpoc) = *npoc;
  return true;
}

template bool selectDominantServiceLine<NoRecorder>(const ServiceLineTable&, Episode&, NoRecorder&);
template bool selectSpellDominantServiceLine<NoRecorder>(const ServiceLineTable&, Spell&,
                                                         NoRecorder&);
template bool assignDominantNpoc<NoRecorder>(const ServiceLineTable&, Episode&, NoRecorder&);
template bool selectDominantServiceLine<TraceRecorder>(const ServiceLineTable&, Episode&,
                                                       TraceRecorder&);
template bool selectSpellDominantServiceLine<TraceRecorder>(const ServiceLineTable&, Spell&,
                                                            TraceRecorder&);
template bool assignDominantNpoc<TraceRecorder>(const ServiceLineTable&, Episode&, TraceRecorder&);

bool mapDominantServiceLine(const ServiceLineTable& table, Episode& record) {
  if (!table.hasOutputCodes()) return false;
  std::string& serviceLine = record.item(KnownItem::DominantServiceLine);
  const ServiceLineTable::Line* line = table.find(serviceLine);
  if (line != nullptr && line->outputCode != nullptr) serviceLine = *line->outputCode;
  return true;
}

bool mapServiceLines(const ServiceLineTable& table, Episode& episode) {
  if (!table.hasOutputCodes()) return false;
  std::vector<std::string>& serviceLines = episode.list(KnownItem::ServiceLine);
  for (std::string& serviceLine : serviceLines) {
    const ServiceLineTable::Line* line = table.find(serviceLine);
    if (line != nullptr && line->outputCode != nullptr) serviceLine = *line->outputCode;
  }
  std::sort(serviceLines.begin(), serviceLines.end());
  return true;
}

}  // namespace ktl
