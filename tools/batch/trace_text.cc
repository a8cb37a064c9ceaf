#include "batch/trace_text.h"

#include <cstdint>
#include <vector>

namespace ktl {
namespace batch {

std::string_view textOf(const JsonValue& object, const char* name) {
  if (!object.IsObject()) return {};
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return {};
  return {it->value.GetString(), it->value.GetStringLength()};
}

const JsonValue* memberOf(const JsonValue& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

const JsonValue& arrayOf(const JsonValue& object, const char* name) {
  static const JsonValue kEmpty(rapidjson::kArrayType);
  const JsonValue* value = memberOf(object, name);
  return value != nullptr && value->IsArray() ? *value : kEmpty;
}

std::string numberText(const JsonValue* value) {
  if (value == nullptr || !value->IsInt64()) return "-";
  return std::to_string(value->GetInt64());
}

std::string serviceLineName(const JsonValue* outputCodes, std::string_view code) {
  if (code.empty()) return "none";
  std::string name(code);
  if (outputCodes != nullptr && outputCodes->IsObject()) {
    const std::string_view output = textOf(*outputCodes, name.c_str());
    if (!output.empty() && output != code) name += " (" + std::string(output) + ")";
  }
  return name;
}

static std::string orDash(std::string_view text) {
  return text.empty() ? std::string("-") : std::string(text);
}

std::string ruleText(const JsonValue& rule) {
  std::string text(textOf(rule, "Type"));
  if (!textOf(rule, "Item").empty()) text += " " + std::string(textOf(rule, "Item"));
  if (textOf(rule, "Type") == "True") return text;
  text += " [" + numberText(memberOf(rule, "From")) + ".." + numberText(memberOf(rule, "To")) + "]";
  const JsonValue* threshold = memberOf(rule, "Threshold");
  if (threshold != nullptr && threshold->IsInt() && threshold->GetInt() != 0) {
    text += " threshold " + numberText(threshold);
  }
  text += " in " + (textOf(rule, "List").empty() ? std::string("no list")
                                                 : std::string(textOf(rule, "List")));
  return text;
}

std::string ruleDefinitionText(const JsonValue& rule) {
  return std::string(textOf(rule, "Type")) + " " + orDash(textOf(rule, "Item")) + " " +
         numberText(memberOf(rule, "From")) + ".." + numberText(memberOf(rule, "To")) +
         " threshold " + numberText(memberOf(rule, "Threshold")) + " list " +
         orDash(textOf(rule, "List"));
}

namespace {

struct Code {
  std::uint64_t position = 0;
  std::string code;
  bool isListed = false;
  std::int64_t value = 0;
  bool isRepeat = false;
  bool isSupplementary = false;
};

std::vector<Code> codesOf(const JsonValue& values, const char* name) {
  std::vector<Code> codes;
  for (const JsonValue& item : arrayOf(values, name).GetArray()) {
    Code& code = codes.emplace_back();
    const JsonValue* position = memberOf(item, "Position");
    code.position = position != nullptr && position->IsUint64() ? position->GetUint64() : 0;
    code.code = std::string(textOf(item, "Code"));
    const JsonValue* value = memberOf(item, "ListValue");
    code.isListed = value != nullptr && value->IsInt64();
    code.value = code.isListed ? value->GetInt64() : 0;
    const JsonValue* repeat = memberOf(item, "Repeat");
    code.isRepeat = repeat != nullptr && repeat->IsBool() && repeat->GetBool();
    const JsonValue* supplementary = memberOf(item, "Supplementary");
    code.isSupplementary =
        supplementary != nullptr && supplementary->IsBool() && supplementary->GetBool();
  }
  return codes;
}

std::string quotedCode(const std::string& code) { return code.empty() ? "(empty)" : code; }

// "H778 at 2".
std::string codeAt(const Code& code) {
  return quotedCode(code.code) + " at " + std::to_string(code.position);
}

// "A01, B02, C03" of at most eight codes, "and N more" after them.
std::string codeList(const std::vector<Code>& codes, std::uint64_t more) {
  std::string text;
  std::size_t shown = 0;
  for (const Code& code : codes) {
    if (shown == 8) break;
    if (!text.empty()) text += ", ";
    text += quotedCode(code.code);
    ++shown;
  }
  const std::uint64_t rest = codes.size() - shown + more;
  if (rest > 0) text += " and " + std::to_string(rest) + " more";
  return text;
}

std::uint64_t moreOf(const JsonValue& values) {
  const JsonValue* more = memberOf(values, "More");
  return more != nullptr && more->IsUint64() ? more->GetUint64() : 0;
}

bool isTrue(const JsonValue* value) {
  return value != nullptr && value->IsBool() && value->GetBool();
}

std::string listName(const JsonValue& rule) {
  const std::string_view list = textOf(rule, "List");
  return list.empty() ? std::string("no list") : std::string(list);
}

std::string positions(const JsonValue& rule) {
  return numberText(memberOf(rule, "From")) + ".." + numberText(memberOf(rule, "To"));
}

// One value against the list: "ADMIMETH is 21, in ADM_EMERG".
std::string singleText(const JsonValue& rule, const JsonValue& values, const char* what) {
  const std::string item = what != nullptr ? what : std::string(textOf(values, "Item"));
  if (isTrue(memberOf(values, "Missing"))) return "the episode has no " + item;
  const std::string value(textOf(values, "Value"));
  const bool inList = isTrue(memberOf(values, "InList"));
  return item + " is " + (value.empty() ? std::string("empty") : value) +
         (inList ? ", in " : ", not in ") + listName(rule);
}

// The codes of a list item against the list: the first that hit it, or the codes that missed.
std::string rangeText(const JsonValue& rule, const JsonValue& values, const char* codesName,
                      const std::string& item) {
  const std::string missingName = std::string(codesName) == "Codes" ? "Missing" : "OldMissing";
  if (isTrue(memberOf(values, missingName.c_str()))) return "the episode has no " + item;
  const std::vector<Code> codes = codesOf(values, codesName);
  if (codes.empty()) return item + " has no code at positions " + positions(rule);
  std::vector<const Code*> hits;
  for (const Code& code : codes) {
    if (code.isListed) hits.push_back(&code);
  }
  if (hits.empty()) {
    return "none of " + item + " " + positions(rule) + " (" + codeList(codes, moreOf(values)) +
           ") is in " + listName(rule);
  }
  std::string text = item + " " + std::to_string(hits.front()->position) + ", " +
                     quotedCode(hits.front()->code) + ", is in " + listName(rule);
  if (hits.size() > 1) text += " (" + std::to_string(hits.size()) + " of its codes are)";
  return text;
}

std::string sumText(const JsonValue& rule, const JsonValue& values) {
  const std::string item(textOf(rule, "Item"));
  if (isTrue(memberOf(values, "Missing"))) return "the episode has no " + item + ": the rule fails";
  const std::vector<Code> codes = codesOf(values, "Codes");
  std::string addends;
  std::string repeats;
  for (const Code& code : codes) {
    if (!code.isListed) continue;
    if (code.isRepeat) {
      repeats += (repeats.empty() ? "" : ", ") + codeAt(code);
      continue;
    }
    if (!addends.empty()) addends += " + ";
    addends += std::to_string(code.value) + " (" + codeAt(code) + ")";
  }
  const JsonValue* sum = memberOf(values, "Sum");
  const std::int64_t total = sum != nullptr && sum->IsInt64() ? sum->GetInt64() : 0;
  const JsonValue* thresholdValue = memberOf(rule, "Threshold");
  const std::int64_t threshold =
      thresholdValue != nullptr && thresholdValue->IsInt64() ? thresholdValue->GetInt64() : 0;
  std::string text = addends.empty() ? "no code of " + item + " " + positions(rule) + " is in " +
                                           listName(rule) + ": the sum is 0"
                                     : addends + " = " + std::to_string(total);
  text += total >= threshold ? ", at least the threshold " : ", below the threshold ";
  text += std::to_string(threshold);
  if (!repeats.empty()) text += "; counted once: " + repeats + " again";
  return text;
}

// The values along a chain: "A01 1, Y1 2 (supplementary), B02 not listed".
std::string chainText(const JsonValue& rule, const JsonValue& values, const std::string& item) {
  if (isTrue(memberOf(values, "Missing"))) return "the episode has no " + item;
  const std::vector<Code> codes = codesOf(values, "Codes");
  if (codes.empty()) return item + " has no code at positions " + positions(rule);
  std::string text = "values in " + listName(rule) + " of " + item + " " + positions(rule) + ": ";
  std::size_t shown = 0;
  for (const Code& code : codes) {
    if (shown == 12) {
      text += ", ...";
      break;
    }
    if (shown++ > 0) text += ", ";
    text += quotedCode(code.code) + " " + (code.isListed ? std::to_string(code.value) : "-");
    if (code.isSupplementary) text += " (supplementary)";
  }
  return text + "; a chain of " + numberText(memberOf(rule, "Threshold")) +
         " after the first is needed";
}

std::string afterTriggerText(const JsonValue& rule, const JsonValue& values) {
  const JsonValue* field = memberOf(values, "TriggerField");
  const JsonValue* position = memberOf(values, "TriggerPosition");
  const std::string item(textOf(rule, "Item"));
  if (field == nullptr || !field->IsString()) return "the episode has no GateTriggerField";
  if (textOf(values, "TriggerField") != item) {
    return "GateTriggerField is " + std::string(textOf(values, "TriggerField")) + ", not " + item;
  }
  if (position == nullptr || !position->IsString()) return "the episode has no GateTriggerPos";
  std::string text = "the gate's trigger is " + item + " at index " +
                     std::string(textOf(values, "TriggerPosition"));
  const std::vector<Code> codes = codesOf(values, "Codes");
  if (codes.empty()) return text + ", with no code after it";
  if (textOf(rule, "Type") == "NextDataItemInList") {
    return text + "; the next code, " + codeAt(codes.front()) +
           (codes.front().isListed ? ", is in " : ", is not in ") + listName(rule);
  }
  text += "; after it:";
  for (const Code& code : codes) {
    if (!code.isSupplementary) {
      text += " " + codeAt(code) + " (a main code, which ends the run)";
      break;
    }
    text += " " + codeAt(code) + " (supplementary, " + (code.isListed ? "in " : "not in ") +
            listName(rule) + ")";
  }
  return text;
}

}  // namespace

std::string ruleValuesText(const JsonValue& rule) {
  const JsonValue* values = memberOf(rule, "Values");
  if (values == nullptr || !values->IsObject()) return "";
  const std::string_view type = textOf(rule, "Type");
  const std::string item(textOf(rule, "Item"));
  if (isTrue(memberOf(*values, "UnknownItem"))) {
    return item + " is not an item the plug-in knows, so the rule never holds";
  }
  if (type == "DGVPInList") return singleText(rule, *values, "the dominant procedure (DGVP)");
  if (type == "DataItemInList" || type == "AllDataItemInList") {
    if (memberOf(*values, "Item") != nullptr) return singleText(rule, *values, nullptr);
    std::string text = rangeText(rule, *values, "Codes", item);
    if (type == "AllDataItemInList" && memberOf(*values, "OldCodes") != nullptr) {
      text += "; " + rangeText(rule, *values, "OldCodes", item + "Old");
    } else if (type == "AllDataItemInList" && isTrue(memberOf(*values, "OldMissing"))) {
      text += "; the episode has no " + item + "Old";
    }
    return text;
  }
  if (type == "SumListValues" || type == "SumDistinctValues") return sumText(rule, *values);
  if (type == "NestedDataItemInList") return chainText(rule, *values, item);
  if (type == "NestedDGVPInList") {
    const std::string_view dgvp = textOf(*values, "Dgvp");
    return (dgvp.empty() ? std::string("no dominant procedure (DGVP); ")
                         : "from the dominant procedure " + std::string(dgvp) + ": ") +
           chainText(rule, *values, "Procedure");
  }
  if (type == "RelDataItemInList" || type == "NextDataItemInList") {
    return afterTriggerText(rule, *values);
  }
  return "";
}

}  // namespace batch
}  // namespace ktl
