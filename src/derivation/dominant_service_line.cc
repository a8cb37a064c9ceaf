#include "derivation/dominant_service_line.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "derivation/trace_recorder.h"
#include "host/records.h"

namespace ktl {

ServiceLineTable::Line& ServiceLineTable::lineOf(const std::string& text) {
  const std::uint32_t id = texts_.intern(text);
  if (id >= lines_.size()) {
    lines_.resize(id + 1);
    lineTexts_.push_back(&text);
  }
  return lines_[id];
}

void ServiceLineTable::rankOutputTexts() {
  std::vector<std::pair<const std::string*, std::uint32_t>> byText;  // (text, line)
  byText.reserve(lines_.size());
  for (std::uint32_t id = 0; id < lines_.size(); ++id) {
    const std::string* output = lines_[id].outputCode;
    byText.emplace_back(output != nullptr ? output : lineTexts_[id], id);
  }
  std::sort(byText.begin(), byText.end(),
            [](const auto& a, const auto& b) { return *a.first < *b.first; });
  for (const auto& [text, id] : byText) {
    if (outputTexts_.empty() || outputTexts_.back() != *text) outputTexts_.push_back(*text);
    lines_[id].outputRank = static_cast<std::uint32_t>(outputTexts_.size() - 1);
  }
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
    for (const auto& [text, value] : *priorities) lineOf(text).priority = {value, true};
  }
  if (spellPriorities != nullptr) {
    for (const auto& [text, value] : *spellPriorities) lineOf(text).spellPriority = {value, true};
  }
  if (serviceLineToNpoc != nullptr) {
    for (const auto& [text, npoc] : *serviceLineToNpoc) lineOf(text).npoc = &npoc;
  }
  if (serviceLineToOutputCode != nullptr) {
    for (const auto& [text, code] : *serviceLineToOutputCode) lineOf(text).outputCode = &code;
  }
  rankOutputTexts();
}

void findServiceLines(const ServiceLineTable& table, const std::vector<std::string>* serviceLines,
                      ServiceLineRefs& lines) {
  if (serviceLines == nullptr) return;
  for (const std::string& serviceLine : *serviceLines) lines.push_back(table.find(serviceLine));
}

// Raises *best and writes the winner to target for every strictly better priority.
template <ServiceLineTable::Priority ServiceLineTable::Line::*Which, typename Recorder>
static void considerServiceLines(const std::vector<std::string>& serviceLines,
                                 const ServiceLineTable::Line* const* lines, std::int32_t* best,
                                 Episode& target, Recorder& recorder) {
  for (std::size_t i = 0; i < serviceLines.size(); ++i) {
    const ServiceLineTable::Line* line = lines[i];
    const std::int32_t* priority =
        line == nullptr || !(line->*Which).isSet ? nullptr : &(line->*Which).value;
    const bool isTaken = priority != nullptr && *priority > *best;
    recorder.serviceLineRanked(serviceLines[i], priority, *best, isTaken);
    if (isTaken) {
      *best = *priority;
      target.item(KnownItem::DominantServiceLine) = serviceLines[i];
    }
  }
}

template <typename Recorder>
bool selectDominantServiceLine(const ServiceLineTable& table, Episode& episode,
                               const ServiceLineTable::Line* const* lines, Recorder& recorder) {
  if (!table.hasPriorities()) return false;
  std::int32_t best = -1;
  if (const std::vector<std::string>* serviceLines = episode.findList(KnownItem::ServiceLine)) {
    considerServiceLines<&ServiceLineTable::Line::priority>(*serviceLines, lines, &best, episode,
                                                            recorder);
  }
  return best >= 0;
}

template <typename Recorder>
bool selectDominantServiceLine(const ServiceLineTable& table, Episode& episode,
                               Recorder& recorder) {
  ServiceLineRefs lines;
  findServiceLines(table, episode.findList(KnownItem::ServiceLine), lines);
  return selectDominantServiceLine(table, episode, lines.data(), recorder);
}

template <typename Recorder>
bool selectSpellDominantServiceLine(const ServiceLineTable& table, Spell& spell,
                                    const ServiceLineTable::Line* const* lines,
                                    Recorder& recorder) {
  if (!table.hasSpellPriorities()) return false;
  std::int32_t best = -1;
  for (const Episode& episode : spell.episodes) {
    if (const std::vector<std::string>* serviceLines = episode.findList(KnownItem::ServiceLine)) {
      considerServiceLines<&ServiceLineTable::Line::spellPriority>(*serviceLines, lines, &best,
                                                                   spell, recorder);
      lines += serviceLines->size();
    }
  }
  return best >= 0;
}

template <typename Recorder>
bool selectSpellDominantServiceLine(const ServiceLineTable& table, Spell& spell,
                                    Recorder& recorder) {
  ServiceLineRefs lines;
  for (const Episode& episode : spell.episodes) {
    findServiceLines(table, episode.findList(KnownItem::ServiceLine), lines);
  }
  return selectSpellDominantServiceLine(table, spell, lines.data(), recorder);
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
template bool selectDominantServiceLine<NoRecorder>(const ServiceLineTable&, Episode&,
                                                    const ServiceLineTable::Line* const*,
                                                    NoRecorder&);
template bool selectSpellDominantServiceLine<NoRecorder>(const ServiceLineTable&, Spell&,
                                                         const ServiceLineTable::Line* const*,
                                                         NoRecorder&);
template bool selectDominantServiceLine<TraceRecorder>(const ServiceLineTable&, Episode&,
                                                       const ServiceLineTable::Line* const*,
                                                       TraceRecorder&);
template bool selectSpellDominantServiceLine<TraceRecorder>(const ServiceLineTable&, Spell&,
                                                            const ServiceLineTable::Line* const*,
                                                            TraceRecorder&);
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

// A text that no table holds is kept as it is, and the byte-wise sort of texts decides.
static void mapAndSortTexts(const ServiceLineTable& table, std::vector<std::string>& serviceLines) {
  for (std::string& serviceLine : serviceLines) {
    const ServiceLineTable::Line* line = table.find(serviceLine);
    if (line != nullptr && line->outputCode != nullptr) serviceLine = *line->outputCode;
  }
  std::sort(serviceLines.begin(), serviceLines.end());
}

// lineOf(i, text): the table's line of the list's element i, text.
template <typename LineOf>
static bool mapServiceLinesBy(const ServiceLineTable& table, Episode& episode, LineOf lineOf) {
  if (!table.hasOutputCodes()) return false;
  std::vector<std::string>& serviceLines = episode.list(KnownItem::ServiceLine);
  // The lines the walk gives are all in the tables: their output texts were ranked at
  // preparation, so sorting them sorts integers.
  boost::container::small_vector<std::uint32_t, 32> ranks;
  for (std::size_t i = 0; i < serviceLines.size(); ++i) {
    const ServiceLineTable::Line* line = lineOf(i, serviceLines[i]);
    if (line == nullptr) {
      mapAndSortTexts(table, serviceLines);
      return true;
    }
    ranks.push_back(line->outputRank);
  }
  std::sort(ranks.begin(), ranks.end());
  for (std::size_t i = 0; i < ranks.size(); ++i) serviceLines[i] = table.outputText(ranks[i]);
  return true;
}

bool mapServiceLines(const ServiceLineTable& table, Episode& episode) {
  return mapServiceLinesBy(
      table, episode, [&table](std::size_t, const std::string& text) { return table.find(text); });
}

bool mapServiceLines(const ServiceLineTable& table, Episode& episode,
                     const ServiceLineTable::Line* const* lines) {
  return mapServiceLinesBy(table, episode,
                           [lines](std::size_t i, const std::string&) { return lines[i]; });
}

}  // namespace ktl
