#include "reference/rule_type.h"

#include <limits>
#include <locale>

namespace ktl {

const char* ruleTypeName(RuleType type) {
  const auto index = static_cast<std::size_t>(type);
  return index < kRuleTypeCount ? kRuleTypes[index].name.data() : "";
}

std::optional<RuleType> parseRuleType(std::string_view text) {
  // The names differ in more than case in every locale, so a name spelt exactly is the one;
  // it spares the locale for nearly every row.
  for (std::size_t i = 0; i < kRuleTypeCount; ++i) {
    if (kRuleTypes[i].name == text) return static_cast<RuleType>(i);
  }
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (std::size_t i = 0; i < kRuleTypeCount; ++i) {
    const std::string_view name = kRuleTypes[i].name;
    if (name.size() != text.size()) continue;
    bool equal = true;
    for (std::size_t k = 0; k < name.size() && equal; ++k) {
      equal = ctype.toupper(name[k]) == ctype.toupper(text[k]);
    }
    if (equal) return static_cast<RuleType>(i);
  }
  return std::nullopt;
}

static bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::optional<std::int32_t> parseDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > 0x80000000LL) return std::nullopt;
  }
  if (i == firstDigit) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace ktl
