#include "derivation/service_line_assigner.h"

#include <gtest/gtest.h>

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
    for (auto& [serviceLine, rules] : entries) group.entries.push_back({serviceLine, Set(rules)});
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
