// The ten rule types and what tells them apart, in one table: each type's name in the rule
// files, the positions it reads, and the shortcut it lets an evaluator take. The rule file
// reader, the rule compiler, the trace and the tools all read it.
#ifndef REFERENCE_RULE_TYPE_H_
#define REFERENCE_RULE_TYPE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/field_catalogue.h"

namespace ktl {

enum class RuleType : std::int32_t {
  DataItemInList = 0,
  NestedDataItemInList = 1,
  DGVPInList = 2,
  NestedDGVPInList = 3,
  True = 4,
  SumListValues = 5,
  SumDistinctValues = 6,
  RelDataItemInList = 7,
  AllDataItemInList = 8,
  NextDataItemInList = 9,
};
inline constexpr std::size_t kRuleTypeCount = 10;

// What a rule lets the evaluator conclude without running it. Under ListHits the rule is
// false, appending nothing, when neither slot's codes hit its list (only the first code
// counts for a rule that looks at position 1 alone: see CompiledRule::hitSet in
// derivation/rule_index.h); under ItemHits it is false, appending nothing, when its item is
// present and its code does not hit the list; under DgvpStartsChain (NestedDGVPInList from
// threshold 1) it is false, appending nothing, when "DGVP" and "Procedure" are present and
// the dominant procedure is not in its list with value 1; Never rules are always false and
// append nothing; None rules must always run. FirstHits is ListHits for a list rule on the
// first element alone, which the hits decide: true otherwise, appending nothing.
enum class RuleFilter : std::uint8_t {
  None,
  ListHits,
  FirstHits,
  ItemHits,
  DgvpStartsChain,
  Never
};

// Which elements of a list a rule reads.
enum class RulePositions : std::uint8_t {
  None,              // none: it reads a single item ("DGVP"), or nothing
  Range,             // its first to last position (counted from 1) of its list item
  AfterGateTrigger,  // those after "GateTriggerPos" in the list "GateTriggerField" names
};

// The thresholds under which a type's filter holds; outside them the rule must always run.
enum class ThresholdRule : std::uint8_t { Any, Positive, NonZero };

struct RuleTypeFacts {
  std::string_view name;  // as the rule files spell it; a literal, so it ends with a NUL
  RulePositions positions;
  // The filter a rule of the type allows, by its item's FieldType (None, String,
  // StringArray), under threshold; a ListHits rule on the list the walk appends to is never
  // filtered, since what it hits changes during the walk.
  RuleFilter filterByItemType[3];
  ThresholdRule threshold;
  // Whether, on positions 1 to 1 of a list item, a hit of the first element in its list
  // makes the rule true and none makes it false (RuleFilter::FirstHits).
  bool isDecidedByFirstHit;
};

// In the order of the types' values, so that the first name that matches wins.
inline constexpr RuleTypeFacts kRuleTypes[kRuleTypeCount] = {
    {"DataItemInList",
     RulePositions::Range,
     {RuleFilter::Never, RuleFilter::ItemHits, RuleFilter::ListHits},
     ThresholdRule::Any,
     true},
    // Threshold 0 holds at the first element in range, hit or not.
    {"NestedDataItemInList",
     RulePositions::Range,
     {RuleFilter::ListHits, RuleFilter::ListHits, RuleFilter::ListHits},
     ThresholdRule::NonZero,
     false},
    {"DGVPInList",
     RulePositions::None,
     {RuleFilter::ItemHits, RuleFilter::ItemHits, RuleFilter::ItemHits},
     ThresholdRule::Any,
     false},
    // From 1 a chain needs the dominant procedure at value 1; threshold 0 or less holds
    // without one. Its positions are those of "Procedure".
    {"NestedDGVPInList",
     RulePositions::Range,
     {RuleFilter::DgvpStartsChain, RuleFilter::DgvpStartsChain, RuleFilter::DgvpStartsChain},
     ThresholdRule::Positive,
     false},
    {"True",
     RulePositions::None,
     {RuleFilter::None, RuleFilter::None, RuleFilter::None},
     ThresholdRule::Any,
     false},
    // With no hit the sum is 0, which a threshold of 0 or less accepts.
    {"SumListValues",
     RulePositions::Range,
     {RuleFilter::ListHits, RuleFilter::ListHits, RuleFilter::ListHits},
     ThresholdRule::Positive,
     false},
    {"SumDistinctValues",
     RulePositions::Range,
     {RuleFilter::ListHits, RuleFilter::ListHits, RuleFilter::ListHits},
     ThresholdRule::Positive,
     false},
    {"RelDataItemInList",
     RulePositions::AfterGateTrigger,
     {RuleFilter::Never, RuleFilter::Never, RuleFilter::ListHits},
     ThresholdRule::Any,
     false},
    {"AllDataItemInList",
     RulePositions::Range,
     {RuleFilter::Never, RuleFilter::ItemHits, RuleFilter::ListHits},
     ThresholdRule::Any,
     true},
    {"NextDataItemInList",
     RulePositions::AfterGateTrigger,
     {RuleFilter::Never, RuleFilter::Never, RuleFilter::ListHits},
     ThresholdRule::Any,
     false},
};

// The facts of type, which must be one of the ten.
constexpr const RuleTypeFacts& factsOf(RuleType type) {
  return kRuleTypes[static_cast<std::size_t>(type)];
}

// The type a name stands for, ignoring case; nothing when it names none of the ten.
std::optional<RuleType> parseRuleType(std::string_view text);
// The type's name as the rule files spell it; "" for a value that is none of the ten.
const char* ruleTypeName(RuleType type);

// Reads text as strtol does in base 10, as the gate-trigger types read "GateTriggerPos":
// leading white space, a sign, then digits up to the first non-digit. Nothing when there are
// no digits or the value does not fit 32 bits.
std::optional<std::int32_t> parseDecimal(std::string_view text);

}  // namespace ktl

#endif  // REFERENCE_RULE_TYPE_H_
