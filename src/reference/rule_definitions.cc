#include "reference/rule_definitions.h"

#include <boost/lexical_cast.hpp>

namespace ktl {

namespace {

// The low 16 bits of value, read as a signed number.
std::int16_t lowSigned16(std::int32_t value) {
  const std::int32_t low = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
  return static_cast<std::int16_t>(low >= 0x8000 ? low - 0x10000 : low);
}

}  // namespace

bool parseIntegerText(const std::string& text, std::int32_t& value) {
  // Up to nine digits after an optional sign cannot leave the range, and lexical_cast reads
  // them so in every locale: such text, nearly all there is, is read here without it.
  const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (text.size() > sign && text.size() - sign <= 9) {
    std::int32_t magnitude = 0;
    std::size_t i = sign;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      magnitude = magnitude * 10 + (text[i] - '0');
    }
    if (i == text.size()) {
      value = text[0] == '-' ? -magnitude : magnitude;
      return true;
    }
  }
  try {
    value = boost::lexical_cast<std::int32_t>(text);
    return true;
  } catch (const boost::bad_lexical_cast&) {
    return false;
  }
}

RuleRowOutcome addRuleRow(const std::vector<std::string>& fields, std::int64_t record,
                          const ValueListTable& lists, RuleSetTable& ruleSets, std::string& note) {
  note.clear();
  const std::string& setName = fields[0];
  if (setName.empty()) return RuleRowOutcome::Skipped;
  const std::optional<RuleType> type = parseRuleType(fields[1]);
  // Only a row with a note needs its number in words.
  const auto where = [record] { return "record " + std::to_string(record) + ": "; };
  if (!type) {
    note =
        where() + "rule type \"" + fields[1] + "\" is none of the ten rule types; the row is skipped";
    return RuleRowOutcome::Skipped;
  }
  Rule rule;
  rule.type = *type;
  rule.itemName = fields[2];
  rule.itemType = fieldType(rule.itemName);
  // An empty position means the first position, the same as the fallback below.
  std::int32_t first = 1;
  std::int32_t last = 1;
  std::int32_t threshold = 0;
  const bool numbersRead = (fields[3].empty() || parseIntegerText(fields[3], first)) &&
                           (fields[4].empty() || parseIntegerText(fields[4], last)) &&
                           (fields[5].empty() || parseIntegerText(fields[5], threshold));
  if (numbersRead) {
    rule.firstPosition = first;
    rule.lastPosition = last;
    rule.threshold = lowSigned16(threshold);
  } else {
    note = where() + "rule set \"" + setName + "\": positions \"" + fields[3] + "\", \"" + fields[4] +
           "\" or threshold \"" + fields[5] +
           "\" is not a whole number; the rule takes positions 1 to 1 and threshold 0";
  }
  const std::string& listName = fields[6];
  if (!listName.empty() && listName != "Default") {
    auto it = lists.find(listName);
    if (it == lists.end()) return RuleRowOutcome::MissingList;
    rule.list = &it->second;
  }
  ruleSets[setName].push_back(std::move(rule));
  return RuleRowOutcome::Added;
}

}  // namespace ktl
