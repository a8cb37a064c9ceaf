#include "reference_walk/reference_rule_evaluator.h"

#include <gtest/gtest.h>

#include "reference/reference_data.h"

namespace ktl {
namespace {

// The per-type cases run through this evaluator and the compiled one side by side, in
// derivation/rule_index_test.cc.
TEST(ReferenceRuleEvaluatorTest, InitialiseTakesApproachThenSite) {
  ReferenceData data;
  data.lists["Approach"] = {{"Y1", 0}};
  data.lists["Site"] = {{"Z1", 0}, {"Z2", 0}, {"Z3", 0}};
  ReferenceRuleEvaluator lookup;
  ASSERT_TRUE(lookup.initialise(data));
  EXPECT_EQ(lookup.supplementaryLists().size(), 2u);
  EXPECT_TRUE(lookup.isSupplementaryCode(""));
  EXPECT_TRUE(lookup.isSupplementaryCode("Y1"));
  EXPECT_TRUE(lookup.isSupplementaryCode("Z3"));
  EXPECT_FALSE(lookup.isSupplementaryCode("z3"));

  // A missing "Site" keeps the "Approach" list already taken.
  data.lists.erase("Site");
  EXPECT_FALSE(lookup.initialise(data));
  EXPECT_EQ(lookup.supplementaryLists().size(), 1u);
  data.lists.erase("Approach");
  EXPECT_FALSE(lookup.initialise(data));
  EXPECT_TRUE(lookup.supplementaryLists().empty());
}

}  // namespace
}  // namespace ktl
