// The trigger table: per mode and trigger kind, trigger keys in byte-wise order, each with
// gated groups of candidate service lines. Read from "TriggerAndRulesToHrg.csv.enc".
#ifndef REFERENCE_TRIGGER_TABLE_H_
#define REFERENCE_TRIGGER_TABLE_H_

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "reference/rule_definitions.h"

namespace ktl {

struct TriggerEntry {
  std::string serviceLine;
  const RuleSet* rules = nullptr;  // into ReferenceData::ruleSets, never null once loaded
  std::string description;         // the row's description, for explanations; may be ""
};

struct TriggerGroup {
  const RuleSet* gate = nullptr;  // into ReferenceData::ruleSets, never null once loaded
  std::vector<TriggerEntry> entries;
};

// Level 3: trigger key (ascending byte-wise) to its groups in creation order.
using TriggerMap = std::map<std::string, std::vector<TriggerGroup>, std::less<>>;
// Level 2: trigger kind to its map.
using TriggerKindTable = boost::unordered_map<std::string, TriggerMap, boost::hash<std::string>>;
// Level 1: mode name to its kinds.
using TriggerTable = boost::unordered_map<std::string, TriggerKindTable, boost::hash<std::string>>;

// Adds entry, gated by gate, under mode, kind and key of triggers. Only the last group of the
// key can take it; a gate that comes back after another gate starts a group of its own.
void addTriggerEntry(TriggerTable& triggers, const std::string& mode, const std::string& kind,
                     const std::string& key, const RuleSet* gate, TriggerEntry entry);

}  // namespace ktl

#endif  // REFERENCE_TRIGGER_TABLE_H_
