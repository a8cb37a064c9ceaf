#include "reference/trigger_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference/reference_data.h"
#include "reference/reference_fixture.h"

namespace ktl {
namespace {

const std::string kFixtures = KTL_REFERENCE_FIXTURES;

// A group as gate name and service lines, e.g. "G1:SL1,SL2".
std::vector<std::string> describe(const ReferenceData& store,
                                  const std::vector<TriggerGroup>& groups) {
  std::vector<std::string> out;
  for (const TriggerGroup& group : groups) {
    std::string text;
    for (const auto& [name, set] : store.ruleSets) {
      if (&set == group.gate) text = name + ":";
    }
    for (const TriggerEntry& entry : group.entries) {
      text += entry.serviceLine + (&entry == &group.entries.back() ? "" : ",");
    }
    out.push_back(text);
  }
  return out;
}

class TriggerTableTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.load(kFixtures + "edge/", kFixtureKey)); }
  ReferenceData store_;
};

TEST_F(TriggerTableTest, GroupsSuccessiveRowsOfOneKeyByGate) {
  const TriggerMap* apc = store_.findTriggerMap("APC", "Default");
  ASSERT_NE(apc, nullptr);
  // Gates G1, G1, G2, G1 give three groups.
  EXPECT_EQ(describe(store_, apc->at("K")),
            (std::vector<std::string>{"G1:SL1,SL2", "G2:SL3", "G1:SL4"}));
  // Rows of M with a row of L between them still form one group.
  EXPECT_EQ(describe(store_, apc->at("M")), (std::vector<std::string>{"G1:SM1,SM2"}));
  EXPECT_EQ(apc->at("K")[0].entries[1].rules, store_.findRuleSet("R2"));
}

TEST_F(TriggerTableTest, KeysInByteOrderAndHeaderDropped) {
  const TriggerMap* apc = store_.findTriggerMap("APC", "Default");
  ASSERT_NE(apc, nullptr);
  std::vector<std::string> keys;
  for (const auto& [key, groups] : *apc) keys.push_back(key);
  // The header looked like a row of key H; 10 comes before 9; the 9-field row counts; the
  // 7-field row of Z ends the file before Y.
  EXPECT_EQ(keys, (std::vector<std::string>{"10", "9", "K", "L", "M"}));
}

TEST_F(TriggerTableTest, RowWithoutServiceLineIsSkippedBeforeLookup) {
  const TriggerMap* nac = store_.findTriggerMap("NAC", "Default");
  ASSERT_NE(nac, nullptr);
  EXPECT_EQ(describe(store_, nac->at("N")), (std::vector<std::string>{"G2:SN1"}));
  EXPECT_EQ(store_.findTriggerMap("NAC", "Other"), nullptr);
  EXPECT_EQ(store_.findTriggerMap("XXX", "Default"), nullptr);
}

// Failures

TEST(TriggerLoadTest, RowNamingMissingRuleSetEndsLoad) {
  struct Case {
    const char* name;
    const char* row;
    const char* missing;
  };
  const Case kCases[] = {
      {"entry_rules", "APC,Default,K,Ghost,SL2,,R,x\n", "\"Ghost\""},
      {"gate", "APC,Default,K,R,SL2,,Ghost,x\n", "\"Ghost\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeEncryptedFile(folder.file("RuleDefs.csv.enc"), "R,True,,,,,\n");
    writeEncryptedFile(
        folder.file("TriggerAndRulesToHrg.csv.enc"),
        std::string("header\nAPC,Default,K,R,SL1,,R,x\n") + c.row + "APC,Default,L,R,SL3,,R,x\n");
    writeEncryptedFile(folder.file("ServiceLineToNPoC.csv.enc"), "SL1,N\n");
    for (const char* name :
         {"ValidationLists.csv.enc", "Lists.csv.enc", "ServiceLineToOutputCode.csv.enc"}) {
      writeEncryptedFile(folder.file(name), "");
    }
    ReferenceData store;
    EXPECT_FALSE(store.load(folder.prefix(), kFixtureKey));
    const LoadReport& report = store.report();
    EXPECT_NE(report.error.find(c.missing), std::string::npos) << report.error;
    EXPECT_NE(report.error.find("record 2"), std::string::npos) << report.error;
    ASSERT_EQ(report.files.size(), 4u) << "the two files after it are not read";
    EXPECT_TRUE(report.files[3].endedByError);
    EXPECT_TRUE(store.serviceLineToNpoc.empty());
  }
}

}  // namespace
}  // namespace ktl
