#include "reference/rule_definitions.h"

#include <gtest/gtest.h>

#include <string>

#include "reference/reference_data.h"
#include "reference/reference_fixture.h"

namespace ktl {
namespace {

const std::string kFixtures = KTL_REFERENCE_FIXTURES;

class RuleDefsTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.load(kFixtures + "edge/", kFixtureKey)); }

  const RuleSet& Set(const std::string& name) {
    const RuleSet* set = store_.findRuleSet(name);
    EXPECT_NE(set, nullptr) << name;
    static const RuleSet kNone;
    return set == nullptr ? kNone : *set;
  }

  ReferenceData store_;
};

TEST_F(RuleDefsTest, BuildsRulesInFileOrder) {
  // A's two rows are separated by a row of B.
  const RuleSet& a = Set("A");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].type, RuleType::DataItemInList);
  EXPECT_EQ(a[0].itemName, "Diagnosis");
  EXPECT_EQ(a[0].firstPosition, 1);
  EXPECT_EQ(a[0].lastPosition, 20);
  EXPECT_EQ(a[0].threshold, 0);
  EXPECT_EQ(a[0].list, store_.findList("A"));
  EXPECT_EQ(a[1].type, RuleType::DataItemInList);
  EXPECT_EQ(a[1].itemName, "Procedure");
  EXPECT_EQ(a[1].firstPosition, 2);
  EXPECT_EQ(a[1].lastPosition, 3);
  EXPECT_EQ(a[1].threshold, 4464) << "70000 in its low 16 bits";
  EXPECT_EQ(a[1].list, nullptr) << "Default names no list";

  const RuleSet& b = Set("B");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].type, RuleType::True);
  EXPECT_EQ(b[0].firstPosition, 1) << "empty positions give 1";
  EXPECT_EQ(b[0].lastPosition, 1);
  EXPECT_EQ(b[0].list, nullptr);

  ASSERT_EQ(Set("T1").size(), 1u);
  EXPECT_EQ(Set("T1")[0].threshold, -25536) << "40000 in its low 16 bits, signed";
}

TEST_F(RuleDefsTest, UnreadableNumberGivesFallbackForAllThree) {
  const RuleSet& t2 = Set("T2");
  ASSERT_EQ(t2.size(), 1u);
  EXPECT_EQ(t2[0].firstPosition, 1);
  EXPECT_EQ(t2[0].lastPosition, 1);
  EXPECT_EQ(t2[0].threshold, 0);
  EXPECT_EQ(t2[0].list, store_.findList("L"));
}

TEST_F(RuleDefsTest, SkipsRowsWithoutSetNameOrKnownType) {
  EXPECT_EQ(store_.findRuleSet("X"), nullptr);
  EXPECT_EQ(store_.findRuleSet("set"), nullptr) << "the header row";
  EXPECT_EQ(store_.findRuleSet(""), nullptr);
  EXPECT_EQ(store_.ruleSets.size(), 8u);
  // Unknown types and the fallback are noted for the deployer.
  const FileLoadReport& file = store_.report().files.at(2);
  EXPECT_EQ(file.notes.size(), 3u);
}

// Failures

TEST(RuleDefsListTest, ListNameMustMatchExactly) {
  ScratchFolder folder;
  ReferenceData store;
  store.setKey(kFixtureKey);
  writeEncryptedFile(folder.file("Lists.csv.enc"), "Default,x,1\n");
  ASSERT_TRUE(store.loadLists(folder.file("Lists.csv.enc")));
  const std::string rules = folder.file("RuleDefs.csv.enc");

  writeEncryptedFile(rules, "S,True,,,,,Default\nS,True,,,,,default\n");
  EXPECT_FALSE(store.loadRuleDefs(rules)) << "default is a list name, and there is none";
  EXPECT_EQ(store.report().error.rfind("Rule missing from list table", 0), 0u);
  ASSERT_EQ(store.ruleSets.at("S").size(), 1u) << "the rule before the error stays";
  EXPECT_EQ(store.ruleSets.at("S")[0].list, nullptr);
}

// A wrong key turns fields into arbitrary bytes; the report must not pass them on raw.
TEST(RuleDefsListTest, ReportShowsUnprintableBytesEscaped) {
  ScratchFolder folder;
  ReferenceData store;
  store.setKey(kFixtureKey);
  const std::string rules = folder.file("RuleDefs.csv.enc");
  writeEncryptedFile(rules, std::string("S,Tr\x1b[2Jue,,,,,\nS,True,,,,,L\xff\n"));
  EXPECT_FALSE(store.loadRuleDefs(rules));
  const FileLoadReport& file = store.report().files.at(0);
  ASSERT_EQ(file.notes.size(), 1u);
  EXPECT_NE(file.notes[0].find("Tr\\x1B[2Jue"), std::string::npos) << file.notes[0];
  ASSERT_EQ(file.errors.size(), 1u);
  EXPECT_NE(file.errors[0].find("\"L\\xFF\""), std::string::npos) << file.errors[0];
  EXPECT_EQ(store.report().error, file.errors[0]);
}

TEST(RuleDefsListTest, CollectingProblemsGoesOnPastMissingLists) {
  ScratchFolder folder;
  ReferenceData store;
  store.setKey(kFixtureKey);
  store.setCollectAllProblems(true);
  const std::string rules = folder.file("RuleDefs.csv.enc");
  writeEncryptedFile(rules, "S,True,,,,,P\nS,True,,,,,Q\nT,True,,,,,\n");
  EXPECT_FALSE(store.loadRuleDefs(rules));
  ASSERT_EQ(store.report().files.at(0).errors.size(), 2u);
  EXPECT_NE(store.report().files.at(0).errors[1].find("\"Q\""), std::string::npos);
  EXPECT_EQ(store.findRuleSet("S"), nullptr);
  EXPECT_NE(store.findRuleSet("T"), nullptr);
}

}  // namespace
}  // namespace ktl
