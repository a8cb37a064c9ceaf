#include "derivation/dominant_service_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/records.h"

namespace ktl {
namespace {

using Lines = std::vector<std::string>;

// A table over one of the four inputs; the others absent.
ServiceLineTable priorityTable(const ValueList& priorities) {
  ServiceLineTable table;
  table.build(&priorities, nullptr, nullptr, nullptr);
  return table;
}
ServiceLineTable spellPriorityTable(const ValueList& priorities) {
  ServiceLineTable table;
  table.build(nullptr, &priorities, nullptr, nullptr);
  return table;
}
ServiceLineTable npocTable(const CodeMap& npoc) {
  ServiceLineTable table;
  table.build(nullptr, nullptr, &npoc, nullptr);
  return table;
}
ServiceLineTable outputCodeTable(const CodeMap& outputCodes) {
  ServiceLineTable table;
  table.build(nullptr, nullptr, nullptr, &outputCodes);
  return table;
}

TEST(DominantServiceLineTest, HighestPriorityWinsEarliestOnTie) {
  const ValueList priorities = {{"P", 5}, {"Q", 7}, {"R", 7}, {"N", -1}};
  Episode episode;
  episode.listItems["ServiceLine"] = {"N", "P", "Q", "R", "X"};
  EXPECT_TRUE(selectDominantServiceLine(priorityTable(priorities), episode));
  EXPECT_EQ(episode.items, (ItemMap{{"DominantServiceLine", "Q"}}));

  const ValueList zero = {{"R", 0}};
  EXPECT_TRUE(selectDominantServiceLine(priorityTable(zero), episode));
  EXPECT_EQ(episode.item("DominantServiceLine"), "R");
}

TEST(DominantServiceLineTest, NothingChosenLeavesTheItemAndNpocAbsent) {
  const ValueList priorities = {{"N", -1}, {"M", -7}};
  const CodeMap npoc = {{"N", "NP"}, {"M", "MP"}};
  Episode episode;
  episode.listItems["ServiceLine"] = {"N", "M", "X"};
  EXPECT_FALSE(selectDominantServiceLine(priorityTable(priorities), episode));
  EXPECT_EQ(episode.findItem("DominantServiceLine"), nullptr);
  EXPECT_TRUE(assignDominantNpoc(npocTable(npoc), episode));
  EXPECT_EQ(episode.items, (ItemMap{{"DominantServiceLine", ""}}));

  // No "ServiceLine" at all chooses nothing either.
  Episode bare;
  EXPECT_FALSE(selectDominantServiceLine(priorityTable(priorities), bare));
  EXPECT_TRUE(bare.items.empty());
}

TEST(DominantServiceLineTest, SpellChoiceSpansEpisodesEarlierOnTie) {
  const ValueList priorities = {{"A", 3}, {"B", 3}, {"C", 1}};
  Spell spell;
  spell.episodes.resize(3);
  spell.episodes[0].listItems["ServiceLine"] = {"C"};
  spell.episodes[1].listItems["ServiceLine"] = {"X", "B"};  // no list in the third
  spell.episodes[2].setItem("DominantServiceLine", "A");
  EXPECT_TRUE(selectSpellDominantServiceLine(spellPriorityTable(priorities), spell));
  EXPECT_EQ(spell.item("DominantServiceLine"), "B");
  spell.episodes[2].listItems["ServiceLine"] = {"A"};
  EXPECT_TRUE(selectSpellDominantServiceLine(spellPriorityTable(priorities), spell));
  EXPECT_EQ(spell.item("DominantServiceLine"), "B");
  for (const Episode& episode : spell.episodes) {
    EXPECT_EQ(episode.findItem("DominantNpoc"), nullptr);
  }
}

TEST(DominantServiceLineTest, NpocComesFromTheServiceLineBeforeItsOutputCode) {
  const CodeMap npoc = {{"S1", "N1"}};
  const CodeMap outputCodes = {{"S1", "OUT1"}, {"X", "Z"}};
  Episode episode;
  episode.setItem("DominantServiceLine", "S1");
  EXPECT_TRUE(assignDominantNpoc(npocTable(npoc), episode));
  EXPECT_TRUE(mapDominantServiceLine(outputCodeTable(outputCodes), episode));
  EXPECT_EQ(episode.items, (ItemMap{{"DominantNpoc", "N1"}, {"DominantServiceLine", "OUT1"}}));

  episode.setItem("DominantServiceLine", "Unmapped");
  EXPECT_TRUE(assignDominantNpoc(npocTable(npoc), episode));
  EXPECT_TRUE(mapDominantServiceLine(outputCodeTable(outputCodes), episode));
  EXPECT_EQ(episode.items, (ItemMap{{"DominantNpoc", "N1"}, {"DominantServiceLine", "Unmapped"}}));

  // One table over all four: each step reads only its own table's part of a service line.
  const ValueList priorities = {{"OUT1", 9}, {"S1", 4}};
  ServiceLineTable all;
  all.build(&priorities, &priorities, &npoc, &outputCodes);
  Episode both;
  both.listItems["ServiceLine"] = {"X", "S1"};
  EXPECT_TRUE(selectDominantServiceLine(all, both));
  EXPECT_TRUE(assignDominantNpoc(all, both));
  EXPECT_TRUE(mapDominantServiceLine(all, both));
  EXPECT_TRUE(mapServiceLines(all, both));
  EXPECT_EQ(both.items, (ItemMap{{"DominantNpoc", "N1"}, {"DominantServiceLine", "OUT1"}}));
  EXPECT_EQ(both.list("ServiceLine"), (Lines{"OUT1", "Z"}));

  Episode bare;
  EXPECT_TRUE(mapDominantServiceLine(outputCodeTable(outputCodes), bare));
  EXPECT_EQ(bare.items, (ItemMap{{"DominantServiceLine", ""}}));
}

TEST(DominantServiceLineTest, ServiceLinesAreTranslatedThenSortedBytewise) {
  const CodeMap outputCodes = {{"X", "Z"}, {"b", "AB"}};
  Episode episode;
  episode.listItems["ServiceLine"] = {"X", "A", "X", "b", "\xC3", "A1"};
  EXPECT_TRUE(mapServiceLines(outputCodeTable(outputCodes), episode));
  EXPECT_EQ(episode.list("ServiceLine"), (Lines{"A", "A1", "AB", "Z", "Z", "\xC3"}));

  Episode bare;
  EXPECT_TRUE(mapServiceLines(outputCodeTable(outputCodes), bare));
  EXPECT_EQ(bare.listItems.count("ServiceLine"), 1u);
}

TEST(DominantServiceLineTest, KnownServiceLinesSortLikeTheirOutputTexts) {
  // Every line is in some table: one text may be another's output code, and lines without
  // an output code keep their own text.
  const ValueList priorities = {{"A", 1}, {"B", 2}, {"C", 3}, {"Z", 4}, {"AA", 5}};
  const CodeMap outputCodes = {{"A", "C"}, {"B", "Z"}, {"AA", "C0"}};
  ServiceLineTable table;
  table.build(&priorities, nullptr, nullptr, &outputCodes);
  Episode episode;
  episode.listItems["ServiceLine"] = {"B", "C", "AA", "A", "Z", "B"};
  EXPECT_TRUE(mapServiceLines(table, episode));
  EXPECT_EQ(episode.list("ServiceLine"), (Lines{"C", "C", "C0", "Z", "Z", "Z"}));
}

// Error paths.

TEST(DominantServiceLineTest, UnsetTablesChangeNothing) {
  Spell spell;
  spell.episodes.resize(1);
  spell.episodes[0].listItems["ServiceLine"] = {"B", "A"};
  ServiceLineTable none;
  none.build(nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(selectDominantServiceLine(none, spell.episodes[0]));
  EXPECT_FALSE(selectSpellDominantServiceLine(none, spell));
  EXPECT_FALSE(assignDominantNpoc(none, spell));
  EXPECT_FALSE(mapDominantServiceLine(none, spell));
  EXPECT_FALSE(mapServiceLines(none, spell.episodes[0]));
  // A table that only the other steps have leaves each step as unset as no table does.
  const ValueList priorities = {{"A", 1}, {"B", 2}};
  const CodeMap codes = {{"A", "X"}};
  EXPECT_FALSE(selectDominantServiceLine(spellPriorityTable(priorities), spell.episodes[0]));
  EXPECT_FALSE(selectSpellDominantServiceLine(priorityTable(priorities), spell));
  EXPECT_FALSE(assignDominantNpoc(outputCodeTable(codes), spell));
  EXPECT_FALSE(mapServiceLines(npocTable(codes), spell.episodes[0]));
  EXPECT_TRUE(spell.items.empty());
  EXPECT_EQ(spell.episodes[0].list("ServiceLine"), (Lines{"B", "A"}));
}

}  // namespace
}  // namespace ktl
