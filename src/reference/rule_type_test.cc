#include "reference/rule_type.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ktl {
namespace {

TEST(ParseRuleTypeTest, MatchesTheTenNamesIgnoringCase) {
  struct Case {
    const char* text;
    std::optional<RuleType> type;
  };
  const Case kCases[] = {
      {"DataItemInList", RuleType::DataItemInList},
      {"DataIteminlist", RuleType::DataItemInList},
      {"NestedDataItemInList", RuleType::NestedDataItemInList},
      {"dgvpinlist", RuleType::DGVPInList},
      {"NestedDGVPInList", RuleType::NestedDGVPInList},
      {"True", RuleType::True},
      {"TRUE", RuleType::True},
      {"true", RuleType::True},
      {"tRuE", RuleType::True},
      {"SumListValues", RuleType::SumListValues},
      {"SUMDISTINCTVALUES", RuleType::SumDistinctValues},
      {"RelDataItemInList", RuleType::RelDataItemInList},
      {"AllDataItemInList", RuleType::AllDataItemInList},
      {"NextDataItemInList", RuleType::NextDataItemInList},
      {"DataItem", std::nullopt},
      {"True ", std::nullopt},
      {" True", std::nullopt},
      {"", std::nullopt},
      {"type", std::nullopt},
      {"DataItemInLists", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseRuleType(c.text), c.type);
  }
}

TEST(RuleTypeNameTest, NamesEachTypeAsItsTableRowAndNothingElse) {
  for (std::size_t i = 0; i < kRuleTypeCount; ++i) {
    const auto type = static_cast<RuleType>(i);
    SCOPED_TRACE(ruleTypeName(type));
    EXPECT_EQ(parseRuleType(ruleTypeName(type)), type);
  }
  EXPECT_STREQ(ruleTypeName(RuleType::NextDataItemInList), "NextDataItemInList");
  EXPECT_STREQ(ruleTypeName(static_cast<RuleType>(10)), "");
  EXPECT_STREQ(ruleTypeName(static_cast<RuleType>(-1)), "");
}

}  // namespace
}  // namespace ktl
