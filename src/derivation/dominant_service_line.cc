#include "derivation/dominant_service_line.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/records.h"

namespace ktl {

// Raises *best and writes the winner to target for every strictly better priority.
static void considerServiceLines(const ValueList& priorities,
                                 const std::vector<std::string>& serviceLines, std::int32_t* best,
                                 Episode& target) {
  for (const std::string& serviceLine : serviceLines) {
    auto it = priorities.find(serviceLine);
    if (it != priorities.end() && it->second > *best) {
      *best = it->second;
      target.setItem("DominantServiceLine", serviceLine);
    }
  }
}

bool selectDominantServiceLine(const ValueList* priorities, Episode& episode) {
  if (priorities == nullptr) return false;
  std::int32_t best = -1;
  if (const std::vector<std::string>* serviceLines = episode.findList("ServiceLine")) {
    considerServiceLines(*priorities, *serviceLines, &best, episode);
  }
  return best >= 0;
}

bool selectSpellDominantServiceLine(const ValueList* priorities, Spell& spell) {
  if (priorities == nullptr) return false;
  std::int32_t best = -1;
  for (const Episode& episode : spell.episodes) {
    if (const std::vector<std::string>* serviceLines = episode.findList("ServiceLine")) {
      considerServiceLines(*priorities, *serviceLines, &best, spell);
    }
  }
  return best >= 0;
}

bool assignDominantNpoc(const CodeMap* serviceLineToNpoc, Episode& record) {
  if (serviceLineToNpoc == nullptr) return false;
  const std::string& serviceLine = record.item("DominantServiceLine");
  auto it = serviceLineToNpoc->find(serviceLine);
  if (it != serviceLineToNpoc->end()) record.setItem("DominantNpoc", it->second);
  return true;
}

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
