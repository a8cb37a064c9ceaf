#include "derivation/rule_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "derivation/episode_view.h"
#include "host/records.h"
#include "reference/reference_data.h"
#include "reference_walk/reference_rule_evaluator.h"

namespace ktl {
namespace {

using Codes = std::vector<std::string>;

// The case tables of each rule type, run through the compiled rules (RuleIndex, EpisodeView)
// and the plain evaluator that they must agree with: the same outcome and the same errors.
class RuleIndexTest : public testing::Test {
 protected:
  void SetUp() override {
    AddList("Approach", {{"Y1", 0}});
    AddList("Site", {{"Z1", 0}, {"Z2", 0}, {"Z3", 0}});
    ASSERT_TRUE(plain_.initialise(data_));
  }

  const ValueList* AddList(const std::string& name,
                           std::initializer_list<ValueList::value_type> entries) {
    ValueList& list = data_.lists[name];
    list = ValueList(entries);
    return &list;
  }

  static Rule MakeRule(RuleType type, const std::string& item, const ValueList* list,
                       std::int32_t first = 1, std::int32_t last = 99, std::int16_t threshold = 0) {
    return Rule{type, item, list, first, last, threshold, fieldType(item)};
  }

  // Evaluates rules (null: a set that is not there) on a copy of the episode in each
  // evaluator, expects them to agree, and keeps the plain evaluator's episode, errors and all.
  bool HoldsSet(const RuleSet* rules) {
    Episode plain = episode_;
    const bool plainHolds = plain_.evaluateRuleSet(plain, rules);
    Episode compiled = episode_;
    RuleIndex index;
    EXPECT_TRUE(index.initialise(data_));
    const RuleRange range = index.compile(rules);
    index.finish();
    EpisodeCodes codes(index.codes(), compiled);
    EpisodeView view(index, compiled, codes);
    EXPECT_EQ(view.evaluate(range), plainHolds) << "the compiled rules disagree";
    EXPECT_EQ(Describe(compiled.errors), Describe(plain.errors));
    episode_ = std::move(plain);
    return plainHolds;
  }
  bool Holds(const Rule& rule) {
    const RuleSet rules{rule};
    return HoldsSet(&rules);
  }
  bool HoldsAll(const RuleSet& rules) { return HoldsSet(&rules); }

  static std::string Describe(const std::vector<ErrorEntry>& errors) {
    std::string text;
    for (const ErrorEntry& e : errors) {
      text += e.field + "|" + e.text + "|" + e.index + "|" + std::to_string(e.code) + "|" +
              std::to_string(e.section) + "\n";
    }
    return text;
  }

  void SetProcedures(Codes codes) { episode_.listItems["Procedure"] = std::move(codes); }
  void SetGateTrigger(const std::string& field, std::optional<std::string> pos) {
    episode_.setItem("GateTriggerField", field);
    if (pos) episode_.setItem("GateTriggerPos", *pos);
  }

  ReferenceData data_;
  ReferenceRuleEvaluator plain_;
  Episode episode_;
};

TEST_F(RuleIndexTest, RuleSetHoldsWhenEveryRuleHolds) {
  const ValueList* list = AddList("L", {{"A", 1}});
  episode_.setItem("Loopback2", "A");
  EXPECT_TRUE(HoldsAll({}));
  EXPECT_FALSE(HoldsSet(nullptr));
  EXPECT_TRUE(HoldsAll({MakeRule(RuleType::True, "", nullptr),
                        MakeRule(RuleType::DataItemInList, "Loopback2", list)}));

  // The first false rule ends the set before a later rule can report its missing item.
  EXPECT_FALSE(HoldsAll({MakeRule(RuleType::DataItemInList, "Loopback2", nullptr),
                         MakeRule(RuleType::DataItemInList, "Loopback1", list)}));
  EXPECT_TRUE(episode_.errors.empty());
  EXPECT_FALSE(HoldsAll({MakeRule(RuleType::DataItemInList, "Loopback1", list),
                         MakeRule(RuleType::DataItemInList, "Loopback1", list)}));
  EXPECT_EQ(episode_.errors.size(), 1u);
}

TEST_F(RuleIndexTest, DataItemInListGoesByFieldType) {
  const ValueList* list = AddList("L", {{"A", -7}, {"B", 0}});
  episode_.setItem("ADMIMETH", "A");
  episode_.setItem("CSNum", "A");
  episode_.listItems["Diagnosis"] = {"X", "B"};
  EXPECT_TRUE(Holds(MakeRule(RuleType::DataItemInList, "ADMIMETH", list)));
  EXPECT_FALSE(Holds(MakeRule(RuleType::DataItemInList, "ADMIMETH", nullptr)));
  EXPECT_TRUE(Holds(MakeRule(RuleType::DataItemInList, "Diagnosis", list, 1, 2)));
  // Only the primary diagnosis; an empty range never holds.
  EXPECT_FALSE(Holds(MakeRule(RuleType::DataItemInList, "Diagnosis", list, 1, 1)));
  EXPECT_FALSE(Holds(MakeRule(RuleType::DataItemInList, "Diagnosis", list, 1, 0)));
  EXPECT_TRUE(Holds(MakeRule(RuleType::DataItemInList, "Diagnosis", list, -5, 2)));
  // A name outside the catalogue never holds, whatever the episode carries.
  EXPECT_FALSE(Holds(MakeRule(RuleType::DataItemInList, "CSNum", list)));
  // A missing list item is just false.
  EXPECT_FALSE(Holds(MakeRule(RuleType::DataItemInList, "Procedure", list)));
  EXPECT_TRUE(episode_.errors.empty());
}

TEST_F(RuleIndexTest, MissingItemsAppendMessageEntries) {
  const ValueList* list = AddList("L", {{"A", 1}});
  EXPECT_FALSE(Holds(MakeRule(RuleType::DataItemInList, "Loopback1", list)));
  EXPECT_FALSE(Holds(MakeRule(RuleType::AllDataItemInList, "Loopback3", list)));
  EXPECT_FALSE(Holds(MakeRule(RuleType::DGVPInList, "Anything", list)));
  EXPECT_FALSE(Holds(MakeRule(RuleType::NestedDGVPInList, "P", list)));
  episode_.setItem("DGVP", "A");
  EXPECT_FALSE(Holds(MakeRule(RuleType::NestedDGVPInList, "Q", list)));  // no "Procedure"
  ASSERT_EQ(episode_.errors.size(), 5u);
  const char* expected[][2] = {{"Loopback1", "Episode does not contain field: Loopback1"},
                               {"Loopback3", "Episode does not contain field: Loopback3"},
                               {"Anything", "Episode does not contain field DGVP Anything"},
                               {"P", "Episode does not contain field DGVP P"},
                               {"Q", "Episode does not contain field DGVP Q"}};
  for (std::size_t i = 0; i < 5; ++i) {
    const ErrorEntry& e = episode_.errors[i];
    EXPECT_EQ(e.field, expected[i][0]);
    EXPECT_EQ(e.text, expected[i][1]);
    EXPECT_EQ(e.index, "");
    EXPECT_EQ(e.code, kCodeMessage);
    EXPECT_EQ(e.section, kSectionEpisode);
  }
}

TEST_F(RuleIndexTest, AllDataItemInListFallsBackToOldList) {
  const ValueList* list = AddList("L", {{"A", 1}});
  const Rule rule = MakeRule(RuleType::AllDataItemInList, "Procedure", list, 1, 2);
  EXPECT_FALSE(Holds(rule));
  episode_.listItems["ProcedureOld"] = {"X", "A"};
  EXPECT_TRUE(Holds(rule));
  SetProcedures({"X", "X", "A"});  // out of range here, in range in the old list
  EXPECT_TRUE(Holds(rule));
  episode_.listItems["ProcedureOld"] = {"X", "X", "A"};
  EXPECT_FALSE(Holds(rule));
  EXPECT_TRUE(episode_.errors.empty());
  // A single-valued name is read as DataItemInList reads it.
  episode_.setItem("SEX", "A");
  EXPECT_TRUE(Holds(MakeRule(RuleType::AllDataItemInList, "SEX", list)));
}

// A hit of the rule's list anywhere in the item decides a range from position 1 that reaches
// the item's last element; a shorter range, or one from a later position, reads its elements.
TEST_F(RuleIndexTest, ListRulesFromPositionOneAgreeAtTheEndOfTheirRange) {
  const ValueList* list = AddList("L", {{"A", 1}});
  struct Case {
    const char* name;
    RuleType type;
    Codes procedures;
    Codes old;  // none when empty
    std::int32_t first;
    std::int32_t last;
    bool holds;
  };
  const Case kCases[] = {
      {"range_ends_at_last_element", RuleType::DataItemInList, {"X", "A"}, {}, 1, 2, true},
      {"range_past_last_element", RuleType::DataItemInList, {"X", "A"}, {}, 0, 5, true},
      {"hit_past_range_end", RuleType::DataItemInList, {"X", "X", "A"}, {}, 1, 2, false},
      {"hit_before_range_start", RuleType::DataItemInList, {"A", "X"}, {}, 2, 2, false},
      {"no_hit", RuleType::DataItemInList, {"X", "Y"}, {}, 1, 9, false},
      {"old_list_in_range", RuleType::AllDataItemInList, {"X"}, {"X", "A"}, 1, 2, true},
      {"old_list_past_range", RuleType::AllDataItemInList, {"X"}, {"X", "X", "A"}, 1, 2, false},
      {"list_past_range_old_in", RuleType::AllDataItemInList, {"X", "X", "A"}, {"A"}, 1, 2, true},
      {"both_past_range",
       RuleType::AllDataItemInList,
       {"X", "X", "A"},
       {"Y", "X", "A"},
       1,
       2,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    episode_ = Episode();
    SetProcedures(c.procedures);
    if (!c.old.empty()) episode_.listItems["ProcedureOld"] = c.old;
    EXPECT_EQ(Holds(MakeRule(c.type, "Procedure", list, c.first, c.last)), c.holds);
    EXPECT_TRUE(episode_.errors.empty());
  }
}

// A code's (list, value) pairs, read for one list, in runs of one to seven lists, and for
// codes in no list of the rules.
TEST_F(RuleIndexTest, ValueOfFindsEachListOfShortAndLongRuns) {
  constexpr int kLists = 7;
  RuleSet rules;
  for (int k = 0; k < kLists; ++k) {
    ValueList& list = data_.lists["L" + std::to_string(k)];
    list.emplace("A", 10 + k);                  // in every list: a long run
    if (k % 2 == 1) list.emplace("B", -k);      // a short run with gaps
    if (k < 4) list.emplace("C", k);            // a run of exactly four
    if (k == kLists - 1) list.emplace("D", 0);  // the last code of the last list
    rules.push_back(MakeRule(RuleType::DataItemInList, "Diagnosis", &list));
  }
  RuleIndex index;
  ASSERT_TRUE(index.initialise(data_));
  const RuleRange range = index.compile(&rules);
  index.finish();
  for (int k = 0; k < kLists; ++k) {
    SCOPED_TRACE(k);
    const std::uint32_t list = index.rules()[range.begin + k].list;
    const ValueList& source = data_.lists["L" + std::to_string(k)];
    for (const char* code : {"A", "B", "C", "D", "Y1", "absent"}) {
      const auto it = source.find(code);
      const std::int32_t* value = index.valueOf(index.findCode(code), list);
      if (it == source.end()) {
        EXPECT_EQ(value, nullptr) << code;
      } else {
        ASSERT_NE(value, nullptr) << code;
        EXPECT_EQ(*value, it->second) << code;
      }
    }
  }
}

TEST_F(RuleIndexTest, DgvpInListReadsTheDominantProcedure) {
  const ValueList* list = AddList("L", {{"A", 1}});
  episode_.setItem("DGVP", "A");
  EXPECT_TRUE(Holds(MakeRule(RuleType::DGVPInList, "ignored", list)));
  episode_.setItem("DGVP", "a");
  EXPECT_FALSE(Holds(MakeRule(RuleType::DGVPInList, "ignored", list)));
  EXPECT_TRUE(episode_.errors.empty());
}

TEST_F(RuleIndexTest, NestedDgvpInListFollowsTheChainFromTheDominantProcedure) {
  const ValueList* list = AddList("L", {{"A01", 1}, {"B02", 1}, {"Z1", 2}, {"Y1", 3}});
  struct Case {
    const char* name;
    Codes procedures;
    std::int32_t first;
    std::int16_t threshold;
    bool holds;
  };
  const Case kCases[] = {
      {"dominant_alone_threshold_1", {"A01"}, 1, 1, true},
      {"dominant_alone_threshold_2", {"A01"}, 1, 2, false},
      {"site_of_value_2", {"A01", "Z1"}, 1, 2, true},
      {"main_code_breaks_chain", {"A01", "B02", "Z1"}, 1, 2, false},
      {"other_supplementary_passed_over", {"A01", "Y1", "Z2", "Z1"}, 1, 2, true},
      {"links_in_order_only", {"A01", "Y1", "Z1"}, 1, 3, false},
      {"three_links", {"A01", "Z1", "Y1"}, 1, 3, true},
      {"second_dominant_stops", {"A01", "Z3", "A01", "Z1"}, 1, 2, false},
      {"complete_before_second", {"A01", "Z1", "A01"}, 1, 2, true},
      {"dominant_out_of_range", {"A01", "Z1"}, 2, 2, false},
      {"dominant_later_in_range", {"C03", "A01", "Z1"}, 2, 2, true},
      {"zero_threshold_holds_at_once", {"C03"}, 1, 0, true},
      {"empty_procedures", {}, 1, 0, false},
  };
  episode_.setItem("DGVP", "A01");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetProcedures(c.procedures);
    EXPECT_EQ(Holds(MakeRule(RuleType::NestedDGVPInList, "x", list, c.first, 9, c.threshold)),
              c.holds);
  }
  // A dominant procedure with another value than 1 starts no chain.
  episode_.setItem("DGVP", "Z1");
  SetProcedures({"Z1", "Z1"});
  EXPECT_FALSE(Holds(MakeRule(RuleType::NestedDGVPInList, "x", list, 1, 9, 1)));
  EXPECT_TRUE(episode_.errors.empty());
}

TEST_F(RuleIndexTest, NestedDataItemInListCountsDistinctChainValues) {
  const ValueList* list = AddList("L", {{"A01", 1}, {"B02", 1}, {"Z1", 2}, {"Z2", 3}});
  struct Case {
    const char* name;
    Codes procedures;
    std::int16_t threshold;
    bool holds;
  };
  const Case kCases[] = {
      {"approach_not_in_list_passed_over", {"A01", "Y1", "Z1"}, 2, true},
      {"main_code_breaks_chain", {"A01", "C03", "Z1"}, 2, false},
      {"chain_restarts_at_later_code", {"A01", "C03", "B02", "Z1"}, 2, true},
      {"links_in_any_order", {"A01", "Z2", "Z1"}, 3, true},
      {"value_above_threshold_ignored", {"A01", "Z2", "Z1"}, 2, true},
      {"repeated_value_restarts", {"A01", "Z1", "Z1", "Z2"}, 3, false},
      {"chain_needs_value_1_first", {"Z1", "A01"}, 2, false},
      {"threshold_1_any_value_1", {"C03", "B02"}, 1, true},
      {"threshold_0_any_element", {"C03"}, 0, true},
      {"threshold_0_empty_list", {}, 0, false},
      {"negative_threshold_never", {"A01", "Z1", "Z2"}, -1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetProcedures(c.procedures);
    EXPECT_EQ(Holds(MakeRule(RuleType::NestedDataItemInList, "Procedure", list, 1, 9, c.threshold)),
              c.holds);
  }
  // Positions bound the scan.
  SetProcedures({"A01", "Z1"});
  EXPECT_FALSE(Holds(MakeRule(RuleType::NestedDataItemInList, "Procedure", list, 1, 1, 2)));
  EXPECT_FALSE(Holds(MakeRule(RuleType::NestedDataItemInList, "Diagnosis", list, 1, 9, 0)));
}

TEST_F(RuleIndexTest, SumsCountRepeatsOnceOrTwiceAndWrap) {
  const ValueList* list = AddList("L", {{"A", 3}, {"B", 4}, {"M", 2147483647}, {"N", -5}});
  auto sums = [&](RuleType type, Codes codes, std::int16_t threshold, std::int32_t first = 1,
                  std::int32_t last = 99) {
    episode_.listItems["Diagnosis"] = std::move(codes);
    return Holds(MakeRule(type, "Diagnosis", list, first, last, threshold));
  };
  EXPECT_TRUE(sums(RuleType::SumListValues, {"A", "A", "B"}, 10));
  EXPECT_FALSE(sums(RuleType::SumDistinctValues, {"A", "A", "B"}, 10));
  EXPECT_TRUE(sums(RuleType::SumDistinctValues, {"A", "A", "B"}, 7));
  EXPECT_TRUE(sums(RuleType::SumListValues, {"X", "B", "A"}, 4, 2, 2));
  EXPECT_FALSE(sums(RuleType::SumListValues, {"X", "B", "A"}, 5, 2, 2));
  EXPECT_TRUE(sums(RuleType::SumListValues, {"X"}, 0));
  EXPECT_FALSE(sums(RuleType::SumListValues, {"X"}, 1));
  EXPECT_TRUE(sums(RuleType::SumListValues, {"N"}, -5));
  // 2147483647 + 3 wraps to a negative sum.
  EXPECT_FALSE(sums(RuleType::SumListValues, {"M", "A"}, 0));
  EXPECT_TRUE(sums(RuleType::SumListValues, {"M", "M"}, -2));
  EXPECT_FALSE(sums(RuleType::SumListValues, {"M", "M"}, -1));
  EXPECT_FALSE(sums(RuleType::SumDistinctValues, {"M", "A", "M"}, 0));
  EXPECT_TRUE(sums(RuleType::SumListValues, {"M", "M", "M", "M"}, -4));
  // Without the list item the rule is false even for a threshold of 0.
  EXPECT_FALSE(Holds(MakeRule(RuleType::SumListValues, "Procedure", list)));
  EXPECT_FALSE(Holds(MakeRule(RuleType::SumDistinctValues, "Procedure", list)));
}

TEST_F(RuleIndexTest, GateTriggerTypesLookAfterThePosition) {
  const ValueList* list = AddList("L", {{"Z1", 1}, {"B02", 1}});
  struct Case {
    const char* name;
    const char* field;
    std::optional<std::string> pos;
    Codes procedures;
    bool relHolds;
    bool nextHolds;
  };
  const Case kCases[] = {
      {"from_second_element", "Procedure", "0", {"Z1", "Y1", "Z1"}, true, false},
      {"next_is_listed", "Procedure", "0", {"A01", "Z1"}, true, true},
      {"empty_is_supplementary", "Procedure", "0", {"A01", "", "Z1"}, true, false},
      {"main_code_stops_walk", "Procedure", "0", {"A01", "C03", "Z1"}, false, false},
      // A listed main code is not supplementary: the walk stops before asking the list.
      {"listed_main_code", "Procedure", "0", {"A01", "B02"}, false, true},
      {"negative_pos_from_first", "Procedure", "-7", {"Z1"}, true, true},
      {"last_index", "Procedure", "1", {"A01", "Z1"}, false, false},
      {"largest_pos", "Procedure", "2147483647", {"A01", "Z1"}, false, false},
      {"strtol_prefix", "Procedure", " \t+0x9", {"A01", "Z1"}, true, true},
      {"no_digits", "Procedure", "x0", {"A01", "Z1"}, false, false},
      {"sign_only", "Procedure", "-", {"Z1", "Z1"}, false, false},
      {"empty_pos", "Procedure", "", {"Z1", "Z1"}, false, false},
      {"absent_pos", "Procedure", std::nullopt, {"Z1", "Z1"}, false, false},
      {"overflow", "Procedure", "2147483648", {"Z1", "Z1"}, false, false},
      {"underflow", "Procedure", "-2147483649", {"Z1", "Z1"}, false, false},
      {"smallest_pos", "Procedure", "-2147483648", {"Z1", "Z1"}, true, true},
      {"other_field", "Diagnosis", "0", {"A01", "Z1"}, false, false},
      {"field_case_differs", "procedure", "0", {"A01", "Z1"}, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    episode_.items.clear();
    SetGateTrigger(c.field, c.pos);
    SetProcedures(c.procedures);
    EXPECT_EQ(Holds(MakeRule(RuleType::RelDataItemInList, "Procedure", list)), c.relHolds);
    EXPECT_EQ(Holds(MakeRule(RuleType::NextDataItemInList, "Procedure", list)), c.nextHolds);
  }
  // Without "GateTriggerField" the field reads as empty, which names no item.
  episode_.items.erase("GateTriggerField");
  EXPECT_FALSE(Holds(MakeRule(RuleType::NextDataItemInList, "Procedure", list)));
  // A single-valued item is never walked.
  SetGateTrigger("SEX", "0");
  episode_.listItems["SEX"] = {"A01", "Z1"};
  EXPECT_FALSE(Holds(MakeRule(RuleType::RelDataItemInList, "SEX", list)));
  EXPECT_FALSE(Holds(MakeRule(RuleType::NextDataItemInList, "SEX", list)));
  EXPECT_TRUE(episode_.errors.empty());
}

}  // namespace
}  // namespace ktl
