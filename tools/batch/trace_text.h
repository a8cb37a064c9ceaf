// Plain words for the pieces of a trace document (the "Trace" of CS_ProcessTrace's answer):
// a service line with its output code, a rule as the rule file defines it, and the values a
// rule compared. Shared by the trace printer and the comparison of two traces.
#ifndef TOOLS_BATCH_TRACE_TEXT_H_
#define TOOLS_BATCH_TRACE_TEXT_H_

#include <rapidjson/document.h>

#include <string>
#include <string_view>

namespace ktl {
namespace batch {

using JsonValue = rapidjson::Value;

// Member readers that accept any value: "" , null, or an empty array when absent or of
// another type.
std::string_view textOf(const JsonValue& object, const char* name);
const JsonValue* memberOf(const JsonValue& object, const char* name);
const JsonValue& arrayOf(const JsonValue& object, const char* name);
// The integer member as text, "-" when it is not an integer.
std::string numberText(const JsonValue* value);

// "CA01C (SLO008)" where the trace's "OutputCodes" (outputCodes, may be null) maps code to
// another code, else "CA01C"; "none" for "".
std::string serviceLineName(const JsonValue* outputCodes, std::string_view code);

// The rule as the rule file has it: "SumListValues Diagnosis [1..10] threshold 6 in Weights".
std::string ruleText(const JsonValue& rule);
// The rule as ktl-ref diff writes it: "SumListValues Diagnosis 1..10 threshold 6 list Weights".
std::string ruleDefinitionText(const JsonValue& rule);
// What the rule compared, from its "Values", as a sentence ("ADMIMETH is 21, in ADM_EMERG";
// "3 (D5 at 1) + 3 (D5 at 2) = 6, at least the threshold 6"); "" when it has none.
std::string ruleValuesText(const JsonValue& rule);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_TRACE_TEXT_H_
