#include "batch/spell_comparison.h"

#include <gtest/gtest.h>

#include <string>

namespace ktl {
namespace batch {
namespace {

// A one-episode answer whose key K5 has the row S5 under rule set R5 with one sum rule;
// threshold, d5 (D5's value in Weights) and outcome vary. With isCandidate false the row is
// not a candidate at all.
std::string answer(int threshold, int d5, bool held, bool isCandidate = true) {
  const std::string sum = std::to_string(2 * d5);
  const std::string rule =
      R"({"Type":"SumListValues","Item":"Diagnosis","From":1,"To":10,"Threshold":)" +
      std::to_string(threshold) + R"(,"List":"Weights","Outcome":")" + (held ? "held" : "failed") +
      R"(","Values":{"Count":2,"Codes":[{"Position":1,"Code":"D5","ListValue":)" +
      std::to_string(d5) + R"(},{"Position":2,"Code":"D5","ListValue":)" + std::to_string(d5) +
      R"(}],"Sum":)" + sum + "}}";
  const std::string row = isCandidate
                              ? R"("Rows":[{"ServiceLine":"S5","Rules":{"RuleSet":"R5",)"
                                R"("Status":")" +
                                    std::string(held ? "held" : "failed") + R"(","Rules":[)" +
                                    rule + "]}" + (held ? R"(,"Decided":true)" : "") + "}]"
                              : R"("Rows":[],"NotCandidates":["S5"])";
  const std::string line = held ? "S5" : "";
  return R"({"Response":{"Success":true,"Id":"s","DominantServiceLine":")" + line +
         R"(","Episodes":[]},"Trace":{"Mode":"APC","Episodes":[{"Episode":0,"Id":"E1",)"
         R"("Validation":{"Passed":true,"Failures":[]},"TriggerKeys":[{"Key":"K5","Decided":)" +
         (held ? R"("S5")" : "null") +
         R"(,"Groups":[{"Gate":{"RuleSet":"Always","Status":"held","Rules":[]},)" + row +
         R"(}]}],"ServiceLines":[)" + (held ? R"("S5")" : "") + "]}]}}";
}

TEST(SpellComparisonTest, NamesWhereTheWalksPartAndWhatChanged) {
  struct Case {
    const char* name;
    std::string before, after;
    const char* step;
    const char* change;  // the first change, or "" for none
  };
  const Case kCases[] = {
      {"threshold", answer(6, 3, true), answer(7, 3, false),
       "trigger key K5, row S5, rules R5, rule 1", "rule set changed: R5"},
      {"list value", answer(6, 3, true), answer(6, 2, false),
       "trigger key K5, row S5, rules R5, rule 1", "list Weights: code D5 value 3 -> 2"},
      {"code removed", answer(6, 3, true), answer(6, 3, false, false),
       "trigger key K5, row S5, rule 1", "list Weights: code removed: D5"},
      {"code added", answer(6, 3, false, false), answer(6, 3, true),
       "trigger key K5, row S5, rule 1", "list Weights: code added: D5 (3)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SpellComparison comparison;
    std::string error;
    ASSERT_TRUE(compareSpellTraces(c.before, c.after, &comparison, &error)) << error;
    ASSERT_EQ(comparison.partings.size(), 1u);
    const WalkParting& p = comparison.partings.front();
    EXPECT_EQ(p.episode, 0u);
    EXPECT_EQ(p.episodeId, "E1");
    EXPECT_EQ(p.step, c.step);
    ASSERT_FALSE(p.changes.empty());
    EXPECT_EQ(p.changes.front(), c.change);
    EXPECT_FALSE(comparison.isSame());
    const std::string text = comparisonText(comparison, "OLD", "NEW");
    EXPECT_NE(text.find("episode 1 of 1 (Id E1): the walks part at " + p.step), std::string::npos)
        << text;
  }
  SpellComparison same;
  std::string error;
  ASSERT_TRUE(compareSpellTraces(answer(6, 3, true), answer(6, 3, true), &same, &error));
  EXPECT_TRUE(same.isSame());
  EXPECT_NE(comparisonText(same, "OLD", "NEW").find("do not part"), std::string::npos);
  EXPECT_EQ(comparisonJson(same).rfind(R"({"Old":{"DominantServiceLine":"S5")", 0), 0u);

  // What is not a trace.
  for (const char* bad : {"", "{}", "[1]", R"({"Response":{},"Trace":[]})"}) {
    EXPECT_FALSE(compareSpellTraces(bad, answer(6, 3, true), &same, &error)) << bad;
  }
}

}  // namespace
}  // namespace batch
}  // namespace ktl
