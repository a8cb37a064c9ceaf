// The values one rule compared, for the trace: what it read of the episode and how each value
// fared against the rule's list, so that an explanation can name the code that hit the list,
// the single value that missed it, or a sum with its addends.
#ifndef HOST_RULE_VALUES_H_
#define HOST_RULE_VALUES_H_

#include <string>
#include <vector>

#include "host/fixed_buffer_stream.h"
#include "host/records.h"
#include "reference/rule_definitions.h"

namespace ktl {

// What a rule sees besides the episode. Every pointer may be null and must stay live while it
// is used.
struct RuleValueContext {
  const ValueList* approach = nullptr;  // the supplementary codes
  const ValueList* site = nullptr;
  // The service lines the walk had given the episode when the rule set ran: the episode's own
  // "ServiceLine" has been turned into output codes by the time the trace is written.
  const std::vector<std::string>* serviceLines = nullptr;
  std::size_t serviceLineCount = 0;  // how many of *serviceLines the walk had then
};

// Writes the key "Values" and an object describing what rule read in episode: "Value" (or
// "Missing") and "InList" for a single item; "Codes" [{Position, Code, ListValue}] for the
// positions of a list it read (at most kMostValueCodes, "More" counting the rest), with
// "Supplementary" where a chain rule cares; "Sum" for the sums; "Dgvp", "TriggerField" and
// "TriggerPosition" where the rule reads them; "UnknownItem" alone for an item the field
// catalogue does not know, which DataItemInList and AllDataItemInList never find. A True rule
// writes nothing.
void writeRuleValues(JsonWriter& writer, const Rule& rule, const Episode& episode,
                     const RuleValueContext& context);

inline constexpr std::size_t kMostValueCodes = 40;

}  // namespace ktl

#endif  // HOST_RULE_VALUES_H_
