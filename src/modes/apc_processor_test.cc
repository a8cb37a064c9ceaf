#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/records.h"
#include "modes/grouping_modes.h"
#include "modes/mode_test_data.h"

namespace ktl {
namespace {

// The derived items of a record, absent ones left out, e.g. "DGVP=B02 ServiceLine=[OA,SB]".
std::string Derived(const Episode& record) {
  std::string text;
  for (const char* name : {"DGVP", "DominantServiceLine", "DominantNpoc"}) {
    if (const std::string* value = record.findItem(name))
      text += std::string(name) + "=" + *value + " ";
  }
  if (const std::vector<std::string>* lines = record.findList("ServiceLine")) {
    text += "ServiceLine=[";
    for (std::size_t i = 0; i < lines->size(); ++i) text += (i ? "," : "") + (*lines)[i];
    text += "]";
  }
  return text;
}

class ApcProcessorTest : public testing::Test {
 protected:
  void SetUp() override { fillModeTestData(data_); }

  void Process(Spell& spell) {
    ASSERT_TRUE(apc_.Initialise(data_));
    ASSERT_TRUE(apc_.ProcessSpell(spell));
  }

  ReferenceData data_;
  ApcProcessor apc_;
};

TEST_F(ApcProcessorTest, InitialiseFillsFieldListsOnce) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(apc_.Initialise(data_));
    EXPECT_EQ(apc_.missingReference(), "");
    EXPECT_EQ(apc_.InputSpellFields(), FieldList{});
    EXPECT_EQ(apc_.InputEpisodeFields(),
              (FieldList{"PROCODET", "Age", "SEX", "CLASSPAT", "ADMIMETH", "MAINSPEF", "TRETSPEF",
                         "Diagnosis", "Procedure"}));
    EXPECT_EQ(apc_.OutputSpellFields(), (FieldList{"DominantNpoc", "DominantServiceLine"}));
    EXPECT_EQ(apc_.OutputEpisodeFields(),
              (FieldList{"DominantNpoc", "DominantServiceLine", "ServiceLine"}));
  }
  EXPECT_STREQ(apc_.Name(), "APC");
  EXPECT_EQ(apc_.MaxEpisodes(), 87);
  EXPECT_FALSE(apc_.HideSpellOutput());
}

TEST_F(ApcProcessorTest, DerivesValidEpisodesThenTheSpell) {
  Spell spell;
  spell.setItem("Id", "S1");
  spell.episodes.push_back(makeValidEpisode({"D1", "D2"}, {"A01", "B02"}));
  spell.episodes.push_back(makeValidEpisode({"D1"}));
  spell.episodes[1].items.erase("PROCODET");
  spell.episodes.push_back(makeValidEpisode({"D2"}));
  Process(spell);

  // Episode 1: dominant SB (first of the priority-3 pair), NPoC from SB, SB has no output code.
  EXPECT_EQ(Derived(spell.episodes[0]),
            "DGVP=B02 DominantServiceLine=SB DominantNpoc=NPB ServiceLine=[OA,OC,OD,SB]");
  EXPECT_TRUE(spell.episodes[0].valid);
  EXPECT_EQ(Derived(spell.episodes[1]), "ServiceLine=[]");
  EXPECT_FALSE(spell.episodes[1].valid);
  ASSERT_EQ(spell.episodes[1].errors.size(), 1u);
  EXPECT_EQ(spell.episodes[1].errors[0].field, "PROCODET");
  EXPECT_EQ(spell.episodes[1].item("CSNum"), "");
  EXPECT_EQ(Derived(spell.episodes[2]),
            "DGVP= DominantServiceLine=OC DominantNpoc=NPC ServiceLine=[OC,OD]");
  // Spell: SA and SC tie on 7, SA comes first in the untranslated list of episode 1.
  EXPECT_EQ(Derived(spell), "DominantServiceLine=OA DominantNpoc=NPA ");
  EXPECT_TRUE(spell.valid);
  EXPECT_EQ(spell.outputRecord, &spell);
}

TEST_F(ApcProcessorTest, SpellTieGoesToTheEarlierEpisode) {
  Spell spell;
  spell.setItem("Id", "S1");
  spell.episodes.push_back(makeValidEpisode({"D2"}));
  spell.episodes.push_back(makeValidEpisode({"D1"}));
  Process(spell);
  EXPECT_EQ(Derived(spell), "DominantServiceLine=OC DominantNpoc=NPC ");
}

TEST_F(ApcProcessorTest, IdentityAndRuleErrorsFailEpisodesButNotTheSpell) {
  Spell spell;
  spell.episodes.push_back(makeValidEpisode({"D1"}));
  spell.episodes.push_back(makeValidEpisode({"D2"}));
  spell.episodes[1].items.erase("Loopback1");
  Process(spell);
  // The identity error does not stop derivation.
  EXPECT_EQ(Derived(spell.episodes[0]),
            "DGVP= DominantServiceLine=OA DominantNpoc=NPA ServiceLine=[OA,OD]");
  ASSERT_EQ(spell.episodes[0].errors.size(), 1u);
  EXPECT_EQ(spell.episodes[0].errors[0].section, kSectionSpell);
  // The missing item is reported by the rule, after the identity error.
  EXPECT_EQ(Derived(spell.episodes[1]),
            "DGVP= DominantServiceLine=OC DominantNpoc=NPC ServiceLine=[OC]");
  ASSERT_EQ(spell.episodes[1].errors.size(), 2u);
  EXPECT_EQ(spell.episodes[1].errors[1].text, "Episode does not contain field: Loopback1");
  EXPECT_FALSE(spell.episodes[0].valid);
  EXPECT_FALSE(spell.episodes[1].valid);
  EXPECT_TRUE(spell.valid);
  EXPECT_EQ(spell.items.at("Id"), "");
}

TEST_F(ApcProcessorTest, EpisodeListFromRequestCountsForTheSpellOnly) {
  data_.lists["PS_dom_sp"]["SC"] = 8;
  Spell spell;
  spell.setItem("Id", "S1");
  spell.episodes.push_back(makeValidEpisode({"D1"}));
  spell.episodes.push_back(makeValidEpisode({"Bad"}));
  spell.episodes[1].listItems["ServiceLine"] = {"SC", "X"};
  Process(spell);
  EXPECT_EQ(Derived(spell.episodes[1]), "ServiceLine=[OC,X]");
  EXPECT_EQ(Derived(spell), "DominantServiceLine=OC DominantNpoc=NPC ");
}

// Error paths.

TEST_F(ApcProcessorTest, MissingReferenceStopsSetUp) {
  const char* kMissing[] = {"Approach", "Site", "ProcHier", "APC/Default", "PS_dom", "PS_dom_sp"};
  for (const char* missing : kMissing) {
    SCOPED_TRACE(missing);
    ReferenceData data;
    fillModeTestData(data);
    if (std::string(missing) == "APC/Default") {
      data.triggers["APC"].erase("Default");
    } else {
      data.lists.erase(missing);
    }
    ApcProcessor apc;
    ASSERT_TRUE(apc.Initialise(data_));
    EXPECT_FALSE(apc.Initialise(data));
    EXPECT_EQ(apc.missingReference(), missing);
    EXPECT_EQ(apc.InputEpisodeFields(), FieldList{});
    EXPECT_EQ(apc.OutputSpellFields(), FieldList{});
    EXPECT_EQ(apc.OutputEpisodeFields(), FieldList{});
  }
}

TEST_F(ApcProcessorTest, WithoutSpellPrioritiesOnlyEpisodeChoicesHappen) {
  data_.lists.erase("PS_dom_sp");
  EXPECT_FALSE(apc_.Initialise(data_));
  Spell spell;
  spell.setItem("Id", "S1");
  spell.episodes.push_back(makeValidEpisode({"D1", "D2"}, {"B02"}));
  spell.episodes.push_back(makeValidEpisode({}));
  EXPECT_TRUE(apc_.ProcessSpell(spell));
  EXPECT_EQ(Derived(spell.episodes[0]),
            "DGVP=B02 DominantServiceLine=SB ServiceLine=[SA,SB,SC,SD]");
  EXPECT_TRUE(spell.episodes[0].valid);
  EXPECT_EQ(Derived(spell.episodes[1]), "");
  EXPECT_EQ(Derived(spell), "");
  EXPECT_TRUE(spell.valid);
}

}  // namespace
}  // namespace ktl
