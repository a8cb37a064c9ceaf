// Rules and rule sets: the named tests behind trigger groups and entries, read from
// "RuleDefs.csv.enc".
#ifndef REFERENCE_RULE_DEFINITIONS_H_
#define REFERENCE_RULE_DEFINITIONS_H_

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/field_catalogue.h"
#include "reference/rule_type.h"

namespace ktl {

// Codes to values, e.g. weights or ranks; a code is "in" the list when it is a key.
using ValueList = boost::unordered_map<std::string, std::int32_t, boost::hash<std::string>>;

struct Rule {
  RuleType type = RuleType::True;
  std::string itemName;
  const ValueList* list = nullptr;  // into ReferenceData::lists; null: no code is in it
  std::int32_t firstPosition = 1;
  std::int32_t lastPosition = 1;
  std::int16_t threshold = 0;
  // fieldType(itemName), resolved once when the rule is made: evaluation asks for it on
  // nearly every rule of every trigger walk.
  FieldType itemType = FieldType::None;
};

// Rules that must all hold, in file order.
using RuleSet = std::vector<Rule>;
using RuleSetTable = boost::unordered_map<std::string, RuleSet, boost::hash<std::string>>;
// List name to its list.
using ValueListTable = boost::unordered_map<std::string, ValueList, boost::hash<std::string>>;

// The integer text of the number columns: an optional sign and one or more decimal digits,
// nothing else, within the signed 32-bit range. False (value untouched) for anything else.
bool parseIntegerText(const std::string& text, std::int32_t& value);

enum class RuleRowOutcome { Skipped, Added, MissingList };

// Reads one rule record of seven fields (rule set, type, item name, first and last position,
// threshold, list name) into ruleSets, taking its list from lists. An empty rule set name or
// an unknown type skips the record; unreadable numbers give positions 1 to 1 and threshold 0.
// MissingList (nothing added) when the list it names is not in lists; an empty list name or
// "Default" names no list. note is set to what a deployer should see about the record, or "".
RuleRowOutcome addRuleRow(const std::vector<std::string>& fields, std::int64_t record,
                          const ValueListTable& lists, RuleSetTable& ruleSets, std::string& note);

}  // namespace ktl

#endif  // REFERENCE_RULE_DEFINITIONS_H_
