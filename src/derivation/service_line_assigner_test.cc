#include "derivation/service_line_assigner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/records.h"
#include "reference/reference_data.h"

namespace ktl {
namespace {

using Lines = std::vector<std::string>;

class ServiceLineAssignerTest : public testing::Test {
 protected:
  void SetUp() override {
    data_.lists["Approach"];
    data_.lists["Site"];
    data_.lists["L"] = {{"A", 1}};
    data_.ruleSets["yes"] = {Rule{RuleType::True, "", nullptr, 1, 1, 0}};
    data_.ruleSets["no"] = {
        Rule{RuleType::DataItemInList, "SEX", nullptr, 1, 1, 0, FieldType::String}};
    // Appends an error each time it is evaluated, so the test sees what was evaluated.
    data_.ruleSets["noted"] = {
        Rule{RuleType::DataItemInList, "Loopback1", nullptr, 1, 1, 0, FieldType::String}};
    episode_.setItem("SEX", "1");
  }

  const RuleSet* Set(const char* name) { return &data_.ruleSets.at(name); }

  // Adds a group to key: its gate and (service line, rule set) entries.
  void AddGroup(const std::string& key, const char* gate,
                std::vector<std::pair<std::string, const char*>> entries) {
    TriggerGroup group{Set(gate), {}};
    for (auto& [serviceLine, rules] : entries) group.entries.push_back({serviceLine, Set(rules), {}});
    data_.triggers["APC"]["Default"][key].push_back(std::move(group));
  }

  Lines Assign(bool expected) {
    EXPECT_TRUE(assigner_.initialise(data_, "APC"));
    EXPECT_EQ(assigner_.assignServiceLines(episode_), expected);
    return episode_.list("ServiceLine");
  }

  ReferenceData data_;
  ServiceLineAssigner assigner_;
  Episode episode_;
};

TEST_F(ServiceLineAssignerTest, FirstHoldingEntryPerKeyInKeyOrder) {
  AddGroup("10", "yes", {{"S10", "yes"}});
  AddGroup("9", "yes", {{"S9", "yes"}});
  AddGroup("K", "yes", {{"NotA", "no"}, {"B", "yes"}, {"NotC", "yes"}});
  AddGroup("L", "yes", {{"A", "yes"}, {"NotB", "yes"}});
  AddGroup("M", "yes", {{"B", "yes"}});
  EXPECT_EQ(Assign(true), (Lines{"S10", "S9", "B", "A", "B"}));
}

TEST_F(ServiceLineAssignerTest, FallsThroughGroupsOfAKey) {
  AddGroup("K", "no", {{"Gated", "noted"}});
  AddGroup("K", "yes", {{"None", "no"}});
  AddGroup("K", "yes", {{"Second", "yes"}, {"Never", "noted"}});
  AddGroup("K", "noted", {{"Never", "yes"}});
  EXPECT_EQ(Assign(true), (Lines{"Second"}));
  // Neither the entries behind a false gate nor anything after the selection was evaluated.
  EXPECT_TRUE(episode_.errors.empty());
}

TEST_F(ServiceLineAssignerTest, KeepsListFromTheRequest) {
  episode_.listItems["ServiceLine"] = {"Z"};
  AddGroup("K", "yes", {{"A", "yes"}});
  EXPECT_EQ(Assign(true), (Lines{"Z", "A"}));

  episode_.listItems["ServiceLine"] = {"Z"};
  data_.triggers["APC"]["Default"].clear();
  EXPECT_EQ(Assign(true), (Lines{"Z"}));
}

TEST_F(ServiceLineAssignerTest, EmptyMapGivesEmptyList) {
  data_.triggers["APC"]["Default"];
  EXPECT_EQ(Assign(false), Lines{});
  EXPECT_EQ(episode_.listItems.count("ServiceLine"), 1u);
}

TEST_F(ServiceLineAssignerTest, RulesMayReportDuringTheWalk) {
  AddGroup("K", "noted", {{"A", "yes"}});
  AddGroup("L", "noted", {{"A", "yes"}});
  EXPECT_EQ(Assign(false), Lines{});
  ASSERT_EQ(episode_.errors.size(), 2u);
  EXPECT_EQ(episode_.errors[1].text, "Episode does not contain field: Loopback1");
}

// A rule may be skipped only when it is false and appends nothing. Each case puts one rule
// first in the gate of two keys, for an episode whose codes hit none of its list unless said.
TEST_F(ServiceLineAssignerTest, SkipsOnlyWhatIsFalseAndSilent) {
  struct Case {
    const char* name;
    Rule rule;
    std::function<void(Episode&)> setUp;
    Lines lines;
    std::size_t errors;
  };
  const ValueList* list = &data_.lists.at("L");
  auto rule = [&](RuleType type, const char* item, std::int16_t threshold) {
    return Rule{type, item, list, 1, 99, threshold, fieldType(item)};
  };
  auto firstOnly = [&](RuleType type, std::int16_t threshold) {
    return Rule{type, "Procedure", list, 1, 1, threshold, FieldType::StringArray};
  };
  auto procedures = [](Lines codes) {
    return [codes](Episode& episode) {
      episode.listItems["Procedure"] = codes;
      episode.setItem("DGVP", codes.empty() ? "" : codes.front());
    };
  };
  const Case kCases[] = {
      {"sum_no_hit_threshold_0",
       rule(RuleType::SumListValues, "Procedure", 0),
       procedures({"Q"}),
       {"G1", "G2"},
       0},
      {"sum_no_hit_threshold_-1",
       rule(RuleType::SumListValues, "Procedure", -1),
       procedures({}),
       {"G1", "G2"},
       0},
      {"sum_no_hit_threshold_1",
       rule(RuleType::SumListValues, "Procedure", 1),
       procedures({"Q"}),
       {},
       0},
      {"sum_absent_list", rule(RuleType::SumListValues, "Procedure", 0), [](Episode&) {}, {}, 0},
      {"distinct_no_hit_threshold_0",
       rule(RuleType::SumDistinctValues, "Procedure", 0),
       procedures({"Q", "Q"}),
       {"G1", "G2"},
       0},
      {"distinct_absent_list",
       rule(RuleType::SumDistinctValues, "Procedure", 0),
       [](Episode&) {},
       {},
       0},
      {"nested_threshold_0",
       rule(RuleType::NestedDataItemInList, "Procedure", 0),
       procedures({"Q"}),
       {"G1", "G2"},
       0},
      {"nested_dgvp_threshold_0",
       rule(RuleType::NestedDGVPInList, "Procedure", 0),
       procedures({"Q"}),
       {"G1", "G2"},
       0},
      {"nested_dgvp_threshold_-1",
       rule(RuleType::NestedDGVPInList, "Procedure", -1),
       procedures({"Q"}),
       {"G1", "G2"},
       0},
      {"nested_dgvp_missing_dgvp",
       rule(RuleType::NestedDGVPInList, "Procedure", 1),
       [](Episode& episode) { episode.listItems["Procedure"] = {"A"}; },
       {},
       2},
      {"nested_dgvp_missing_procedure",
       rule(RuleType::NestedDGVPInList, "Procedure", 1),
       [](Episode& episode) { episode.setItem("DGVP", "A"); },
       {},
       2},
      {"nested_dgvp_chain_starts",
       rule(RuleType::NestedDGVPInList, "Procedure", 1),
       procedures({"A"}),
       {"G1", "G2"},
       0},
      {"nested_dgvp_not_in_list",
       rule(RuleType::NestedDGVPInList, "Procedure", 1),
       procedures({"Q", "A"}),
       {},
       0},
      {"missing_single_item",
       rule(RuleType::DataItemInList, "Loopback1", 0),
       [](Episode&) {},
       {},
       2},
      {"missing_dgvp", rule(RuleType::DGVPInList, "Procedure", 0), [](Episode&) {}, {}, 2},
      {"old_list_only",
       rule(RuleType::AllDataItemInList, "Procedure", 0),
       [](Episode& episode) { episode.listItems["ProcedureOld"] = {"A"}; },
       {"G1", "G2"},
       0},
      {"unknown_code",
       rule(RuleType::DataItemInList, "Procedure", 0),
       procedures({"Q", ""}),
       {},
       0},
      // Position 1 alone: a hit further on does not make the rule a candidate.
      {"first_position_hit_later",
       firstOnly(RuleType::DataItemInList, 0),
       procedures({"Q", "A"}),
       {},
       0},
      {"first_position_hit",
       firstOnly(RuleType::DataItemInList, 0),
       procedures({"A", "Q"}),
       {"G1", "G2"},
       0},
      {"first_position_sum",
       firstOnly(RuleType::SumListValues, 1),
       procedures({"A", "A"}),
       {"G1", "G2"},
       0},
      {"first_position_old_list",
       Rule{RuleType::AllDataItemInList, "Procedure", list, 0, 1, 0, FieldType::StringArray},
       [](Episode& episode) { episode.listItems["ProcedureOld"] = {"A"}; },
       {"G1", "G2"},
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    data_.ruleSets["trap"] = {c.rule};
    data_.triggers.clear();
    AddGroup("K1", "trap", {{"G1", "yes"}});
    AddGroup("K2", "trap", {{"G2", "yes"}});
    episode_ = Episode();
    c.setUp(episode_);
    EXPECT_EQ(Assign(!c.lines.empty()), c.lines);
    EXPECT_EQ(episode_.errors.size(), c.errors);
  }
}

// "ServiceLine" grows during the walk: a rule reading it sees the lines of earlier keys.
TEST_F(ServiceLineAssignerTest, RulesOnServiceLineSeeEarlierKeys) {
  data_.ruleSets["after_a"] = {Rule{RuleType::DataItemInList, "ServiceLine", &data_.lists.at("L"),
                                    1, 99, 0, FieldType::StringArray}};
  AddGroup("K1", "after_a", {{"Never", "yes"}});
  AddGroup("K2", "yes", {{"A", "yes"}});
  AddGroup("K3", "after_a", {{"B", "yes"}});
  AddGroup("K4", "yes", {{"C", "after_a"}});
  EXPECT_EQ(Assign(true), (Lines{"A", "B", "C"}));
}

// Error paths.

TEST_F(ServiceLineAssignerTest, MissingModeOrKindFailsSetUp) {
  AddGroup("K", "yes", {{"A", "yes"}});
  EXPECT_FALSE(assigner_.initialise(data_, "NAC"));
  data_.triggers["NAC"]["Other"];
  EXPECT_FALSE(assigner_.initialise(data_, "NAC"));
  EXPECT_FALSE(assigner_.assignServiceLines(episode_));
  EXPECT_EQ(episode_.listItems.count("ServiceLine"), 0u);

  ServiceLineAssigner fresh;
  EXPECT_FALSE(fresh.assignServiceLines(episode_));
  EXPECT_EQ(episode_.listItems.count("ServiceLine"), 0u);
}

}  // namespace
}  // namespace ktl
