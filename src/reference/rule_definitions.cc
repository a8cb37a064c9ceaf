#include "reference/rule_definitions.h"

#include <locale>

#include "reference/encrypted_csv_reader.h"
#include "reference/reference_data.h"

namespace ktl {

namespace {

// In the order of their values: the first name that matches wins.
constexpr std::string_view kRuleTypeNames[] = {"DataItemInList",
                                               "NestedDataItemInList",
                                               "DGVPInList",
                                               "NestedDGVPInList",
                                               "True",
                                               "SumListValues",
                                               "SumDistinctValues",
                                               "RelDataItemInList",
                                               "AllDataItemInList",
                                               "NextDataItemInList"};

// The low 16 bits of value, read as a signed number.
std::int16_t lowSigned16(std::int32_t value) {
  const std::int32_t low = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
  return static_cast<std::int16_t>(low >= 0x8000 ? low - 0x10000 : low);
}

}  // namespace

std::optional<RuleType> parseRuleType(std::string_view text) {
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (std::size_t i = 0; i < std::size(kRuleTypeNames); ++i) {
    const std::string_view name = kRuleTypeNames[i];
    if (name.size() != text.size()) continue;
    bool equal = true;
    for (std::size_t k = 0; k < name.size() && equal; ++k) {
      equal = ctype.toupper(name[k]) == ctype.toupper(text[k]);
    }
    if (equal) return static_cast<RuleType>(i);
  }
  return std::nullopt;
}

bool ReferenceData::loadRuleDefs(const std::string& path) {
  ruleSets.clear();
  return readFile(
      path, kStandardCsv, 7, false,
      [this](const std::vector<std::string>& fields, std::int64_t record, FileLoadReport& file) {
        const std::string& setName = fields[0];
        if (setName.empty()) return true;
        const std::optional<RuleType> type = parseRuleType(fields[1]);
        const std::string where = "record " + std::to_string(record) + ": ";
        if (!type) {
          addFileNote(file, where + "rule type \"" + fields[1] +
                                "\" is none of the ten rule types; the row is skipped");
          return true;
        }
        Rule rule;
        rule.type = *type;
        rule.itemName = fields[2];
        rule.itemType = fieldType(rule.itemName);
        // An empty position means the first position, the same as the fallback below.
        std::int32_t first = 1;
        std::int32_t last = 1;
        std::int32_t threshold = 0;
        bool numbersRead = (fields[3].empty() || parseIntegerText(fields[3], first)) &&
                           (fields[4].empty() || parseIntegerText(fields[4], last)) &&
                           (fields[5].empty() || parseIntegerText(fields[5], threshold));
        if (numbersRead) {
          rule.firstPosition = first;
          rule.lastPosition = last;
          rule.threshold = lowSigned16(threshold);
        } else {
          rule.firstPosition = 1;
          rule.lastPosition = 1;
          rule.threshold = 0;
          addFileNote(file, where + "rule set \"" + setName + "\": positions \"" + fields[3] +
                                "\", \"" + fields[4] + "\" or threshold \"" + fields[5] +
                                "\" is not a whole number; the rule takes positions 1 to 1 " +
                                "and threshold 0");
        }
        const std::string& listName = fields[6];
        if (!listName.empty() && listName != "Default") {
          const ValueList* list = findList(listName);
          if (list == nullptr) {
            return recordMissingName(file, "Rule missing from list table: rule set \"" + setName +
                                               "\" names list \"" + listName + "\" (" + file.name +
                                               " record " + std::to_string(record) + ")");
          }
          rule.list = list;
        }
        ruleSets[setName].push_back(std::move(rule));
        return true;
      });
}

}  // namespace ktl
