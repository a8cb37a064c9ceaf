#include "reference_walk/reference_rule_evaluator.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "reference/reference_data.h"

namespace ktl {
namespace {

// The per-type cases run through this evaluator and the compiled one side by side, in
// derivation/rule_index_test.cc.
class ReferenceRuleEvaluatorTest : public testing::Test {
 protected:
  void SetUp() override {
    AddList("Approach", {{"Y1", 0}});
    AddList("Site", {{"Z1", 0}, {"Z2", 0}, {"Z3", 0}});
    ASSERT_TRUE(lookup_.initialise(data_));
  }

  const ValueList* AddList(const std::string& name,
                           std::initializer_list<ValueList::value_type> entries) {
    ValueList& list = data_.lists[name];
    list = ValueList(entries);
    return &list;
  }

  ReferenceData data_;
  ReferenceRuleEvaluator lookup_;
};

TEST_F(ReferenceRuleEvaluatorTest, InitialiseTakesApproachThenSite) {
  EXPECT_EQ(lookup_.supplementaryLists().size(), 2u);
  EXPECT_TRUE(lookup_.isSupplementaryCode(""));
  EXPECT_TRUE(lookup_.isSupplementaryCode("Y1"));
  EXPECT_TRUE(lookup_.isSupplementaryCode("Z3"));
  EXPECT_FALSE(lookup_.isSupplementaryCode("z3"));

  // A missing "Site" keeps the "Approach" list already taken.
  data_.lists.erase("Site");
  EXPECT_FALSE(lookup_.initialise(data_));
  EXPECT_EQ(lookup_.supplementaryLists().size(), 1u);
  data_.lists.erase("Approach");
  EXPECT_FALSE(lookup_.initialise(data_));
  EXPECT_TRUE(lookup_.supplementaryLists().empty());
}

}  // namespace
}  // namespace ktl
