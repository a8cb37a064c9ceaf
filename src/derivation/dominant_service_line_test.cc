#include "derivation/dominant_service_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/records.h"

namespace ktl {
namespace {

using Lines = std::vector<std::string>;

TEST(DominantServiceLineTest, HighestPriorityWinsEarliestOnTie) {
  const ValueList priorities = {{"P", 5}, {"Q", 7}, {"R", 7}, {"N", -1}};
  Episode episode;
  episode.listItems["ServiceLine"] = {"N", "P", "Q", "R", "X"};
  EXPECT_TRUE(selectDominantServiceLine(&priorities, episode));
  EXPECT_EQ(episode.items, (ItemMap{{"DominantServiceLine", "Q"}}));

  const ValueList zero = {{"R", 0}};
  EXPECT_TRUE(selectDominantServiceLine(&zero, episode));
  EXPECT_EQ(episode.item("DominantServiceLine"), "R");
}

TEST(DominantServiceLineTest, NothingChosenLeavesTheItemAndNpocAbsent) {
  const ValueList priorities = {{"N", -1}, {"M", -7}};
  const CodeMap npoc = {{"N", "NP"}, {"M", "MP"}};
  Episode episode;
  episode.listItems["ServiceLine"] = {"N", "M", "X"};
  EXPECT_FALSE(selectDominantServiceLine(&priorities, episode));
  EXPECT_EQ(episode.findItem("DominantServiceLine"), nullptr);
  EXPECT_TRUE(assignDominantNpoc(&npoc, episode));
  EXPECT_EQ(episode.items, (ItemMap{{"DominantServiceLine", ""}}));

  // No "ServiceLine" at all chooses nothing either.
  Episode bare;
  EXPECT_FALSE(selectDominantServiceLine(&priorities, bare));
  EXPECT_TRUE(bare.items.empty());
}

TEST(DominantServiceLineTest, SpellChoiceSpansEpisodesEarlierOnTie) {
  const ValueList priorities = {{"A", 3}, {"B", 3}, {"C", 1}};
  Spell spell;
  spell.episodes.resize(3);
  spell.episodes[0].listItems["ServiceLine"] = {"C"};
  spell.episodes[1].listItems["ServiceLine"] = {"X", "B"};  // no list in the third
  spell.episodes[2].setItem("DominantServiceLine", "A");
  EXPECT_TRUE(selectSpellDominantServiceLine(&priorities, spell));
  EXPECT_EQ(spell.item("DominantServiceLine"), "B");
  spell.episodes[2].listItems["ServiceLine"] = {"A"};
  EXPECT_TRUE(selectSpellDominantServiceLine(&priorities, spell));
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
  EXPECT_TRUE(assignDominantNpoc(&npoc, episode));
  EXPECT_TRUE(mapDominantServiceLine(&outputCodes, episode));
  EXPECT_EQ(episode.items, (ItemMap{{"DominantNpoc", "N1"}, {"DominantServiceLine", "OUT1"}}));

  episode.setItem("DominantServiceLine", "Unmapped");
  EXPECT_TRUE(assignDominantNpoc(&npoc, episode));
  EXPECT_TRUE(mapDominantServiceLine(&outputCodes, episode));
  EXPECT_EQ(episode.items, (ItemMap{{"DominantNpoc", "N1"}, {"DominantServiceLine", "Unmapped"}}));

  Episode bare;
  EXPECT_TRUE(mapDominantServiceLine(&outputCodes, bare));
  EXPECT_EQ(bare.items, (ItemMap{{"DominantServiceLine", ""}}));
}

TEST(DominantServiceLineTest, ServiceLinesAreTranslatedThenSortedBytewise) {
  const CodeMap outputCodes = {{"X", "Z"}, {"b", "AB"}};
  Episode episode;
  episode.listItems["ServiceLine"] = {"X", "A", "X", "b", "\xC3", "A1"};
  EXPECT_TRUE(mapServiceLines(&outputCodes, episode));
  EXPECT_EQ(episode.list("ServiceLine"), (Lines{"A", "A1", "AB", "Z", "Z", "\xC3"}));

  Episode bare;
  EXPECT_TRUE(mapServiceLines(&outputCodes, bare));
  EXPECT_EQ(bare.listItems.count("ServiceLine"), 1u);
}

// Error paths.

TEST(DominantServiceLineTest, UnsetTablesChangeNothing) {
  Spell spell;
  spell.episodes.resize(1);
  spell.episodes[0].listItems["ServiceLine"] = {"B", "A"};
  EXPECT_FALSE(selectDominantServiceLine(nullptr, spell.episodes[0]));
  EXPECT_FALSE(selectSpellDominantServiceLine(nullptr, spell));
  EXPECT_FALSE(assignDominantNpoc(nullptr, spell));
  EXPECT_FALSE(mapDominantServiceLine(nullptr, spell));
  EXPECT_FALSE(mapServiceLines(nullptr, spell.episodes[0]));
  EXPECT_TRUE(spell.items.empty());
  EXPECT_EQ(spell.episodes[0].list("ServiceLine"), (Lines{"B", "A"}));
}

}  // namespace
}  // namespace ktl
