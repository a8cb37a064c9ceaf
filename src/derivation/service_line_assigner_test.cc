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
    for (auto& [serviceLine, rules] : entries)
      group.entries.push_back({serviceLine, Set(rules), {}});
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

// Sets whose first rules read one list of a hit code are all candidates, however many share
// the list: each key's group has its gate and entries on one list, of which only the last
// entry holds (its second rule fails for the others). Cells of one to ten sets, and a group
// whose entries each read a list of their own.
TEST_F(ServiceLineAssignerTest, EverySetOnAHitListIsACandidate) {
  const auto onList = [&](const std::string& list, bool isHeld) {
    data_.lists[list] = {{"A", 1}};
    RuleSet rules{Rule{RuleType::DataItemInList, "Diagnosis", &data_.lists.at(list), 1, 20, 0,
                       FieldType::StringArray}};
    if (!isHeld) rules.push_back(data_.ruleSets.at("no").front());
    const std::string name = list + (isHeld ? "+" : "-");
    data_.ruleSets[name] = rules;
    return name;
  };
  const auto addKey = [&](const std::string& key, std::size_t entries, bool isListEach) {
    TriggerGroup group{&data_.ruleSets.at(onList("G" + key, true)), {}};
    for (std::size_t i = 0; i < entries; ++i) {
      const std::string list = isListEach ? "E" + key + std::to_string(i) : "G" + key;
      group.entries.push_back({"S" + key, &data_.ruleSets.at(onList(list, i + 1 == entries)), {}});
    }
    data_.triggers["APC"]["Default"][key].push_back(std::move(group));
  };
  // Without the group of one list per entry, most cells hold several sets; with it, most
  // hold one.
  for (const bool hasListEach : {false, true}) {
    SCOPED_TRACE(hasListEach);
    data_.triggers.clear();
    episode_ = Episode();
    episode_.setItem("SEX", "1");
    episode_.listItems["Diagnosis"] = {"X", "A"};
    Lines expected;
    for (std::size_t entries : {1, 3, 4, 5, 9}) {
      addKey("K" + std::to_string(entries), entries, false);
      expected.push_back("SK" + std::to_string(entries));
    }
    if (hasListEach) {
      addKey("L", 9, true);
      expected.push_back("SL");
    }
    EXPECT_EQ(Assign(true), expected);
    EXPECT_TRUE(episode_.errors.empty());
  }
}

// A rule may be skipped only when it is false and appends nothing. Each case puts one rule
// first in the gate of two keys, for an episode whose codes hit none of its list unless said;
// it expects the service lines of both keys or of neither, and so many errors.
class SkippedRuleTest : public ServiceLineAssignerTest {
 protected:
  struct Case {
    const char* name;
    Rule rule;
    std::function<void(Episode&)> setUp;
    bool isHeld;
    std::size_t errors;
  };

  // A rule of type on positions 1 to 99 of item, or on position 1 alone of "Procedure".
  Rule On(RuleType type, std::int16_t threshold = 0, const char* item = "Procedure") {
    return Rule{type, item, &data_.lists.at("L"), 1, 99, threshold, fieldType(item)};
  }
  Rule OnFirst(RuleType type, std::int16_t threshold = 0) {
    return Rule{type, "Procedure", &data_.lists.at("L"), 1, 1, threshold, FieldType::StringArray};
  }
  // An episode with these procedures, the first of them as its dominant one.
  static std::function<void(Episode&)> Codes(Lines codes) {
    return [codes](Episode& episode) {
      episode.listItems["Procedure"] = codes;
      episode.setItem("DGVP", codes.empty() ? "" : codes.front());
    };
  }
  static void Nothing(Episode&) {}

  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      data_.ruleSets["trap"] = {c.rule};
      data_.triggers.clear();
      AddGroup("K1", "trap", {{"G1", "yes"}});
      AddGroup("K2", "trap", {{"G2", "yes"}});
      episode_ = Episode();
      c.setUp(episode_);
      EXPECT_EQ(Assign(c.isHeld), c.isHeld ? (Lines{"G1", "G2"}) : Lines{});
      EXPECT_EQ(episode_.errors.size(), c.errors);
    }
  }
};

TEST_F(SkippedRuleTest, SumsHoldWithoutAHitUpToThreshold0) {
  using T = RuleType;
  Check({
      {"sum_no_hit_threshold_0", On(T::SumListValues, 0), Codes({"Q"}), true, 0},
      {"sum_no_hit_threshold_-1", On(T::SumListValues, -1), Codes({}), true, 0},
      {"sum_no_hit_threshold_1", On(T::SumListValues, 1), Codes({"Q"}), false, 0},
      {"sum_absent_list", On(T::SumListValues, 0), Nothing, false, 0},
      {"distinct_no_hit_threshold_0", On(T::SumDistinctValues, 0), Codes({"Q", "Q"}), true, 0},
      {"distinct_absent_list", On(T::SumDistinctValues, 0), Nothing, false, 0},
  });
}

TEST_F(SkippedRuleTest, ChainsHoldAtThreshold0AndReportWhatTheyMiss) {
  using T = RuleType;
  const auto noDgvp = [](Episode& episode) { episode.listItems["Procedure"] = {"A"}; };
  const auto noCodes = [](Episode& episode) { episode.setItem("DGVP", "A"); };
  Check({
      {"nested_threshold_0", On(T::NestedDataItemInList, 0), Codes({"Q"}), true, 0},
      {"nested_dgvp_threshold_0", On(T::NestedDGVPInList, 0), Codes({"Q"}), true, 0},
      {"nested_dgvp_threshold_-1", On(T::NestedDGVPInList, -1), Codes({"Q"}), true, 0},
      {"nested_dgvp_missing_dgvp", On(T::NestedDGVPInList, 1), noDgvp, false, 2},
      {"nested_dgvp_missing_procedure", On(T::NestedDGVPInList, 1), noCodes, false, 2},
      {"nested_dgvp_chain_starts", On(T::NestedDGVPInList, 1), Codes({"A"}), true, 0},
      {"nested_dgvp_not_in_list", On(T::NestedDGVPInList, 1), Codes({"Q", "A"}), false, 0},
  });
}

TEST_F(SkippedRuleTest, ItemsReportTheirAbsenceAndListsTheirFirstPosition) {
  using T = RuleType;
  const auto oldList = [](Episode& episode) { episode.listItems["ProcedureOld"] = {"A"}; };
  Rule firstOld = OnFirst(T::AllDataItemInList);
  firstOld.firstPosition = 0;
  Check({
      {"missing_single_item", On(T::DataItemInList, 0, "Loopback1"), Nothing, false, 2},
      {"missing_dgvp", On(T::DGVPInList), Nothing, false, 2},
      {"old_list_only", On(T::AllDataItemInList), oldList, true, 0},
      {"unknown_code", On(T::DataItemInList), Codes({"Q", ""}), false, 0},
      // Position 1 alone: a hit further on does not make the rule a candidate.
      {"first_position_hit_later", OnFirst(T::DataItemInList), Codes({"Q", "A"}), false, 0},
      {"first_position_hit", OnFirst(T::DataItemInList), Codes({"A", "Q"}), true, 0},
      {"first_position_sum", OnFirst(T::SumListValues, 1), Codes({"A", "A"}), true, 0},
      {"first_position_old_list", firstOld, oldList, true, 0},
  });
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
