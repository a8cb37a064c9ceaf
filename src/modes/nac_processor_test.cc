#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/records.h"
#include "modes/grouping_modes.h"
#include "modes/mode_test_data.h"

namespace ktl {
namespace {

class NacProcessorTest : public testing::Test {
 protected:
  void SetUp() override {
    fillModeTestData(data_);
    ASSERT_TRUE(nac_.Initialise(data_));
  }

  // Processes a spell holding the given episodes; returns the first.
  const Episode& Process(std::vector<Episode> episodes) {
    spell_.episodes = std::move(episodes);
    EXPECT_TRUE(nac_.ProcessSpell(spell_));
    EXPECT_EQ(spell_.outputRecord, &spell_.episodes.front());
    EXPECT_FALSE(spell_.valid);
    return spell_.episodes.front();
  }

  ReferenceData data_;
  NacProcessor nac_;
  Spell spell_;
};

TEST_F(NacProcessorTest, InitialiseFillsFieldLists) {
  EXPECT_EQ(nac_.missingReference(), "");
  EXPECT_EQ(nac_.InputEpisodeFields(),
            (FieldList{"PROCODET", "Age", "SEX", "ATTENDED", "REFSOURC", "MAINSPEF", "TRETSPEF",
                       "Diagnosis", "Procedure"}));
  EXPECT_EQ(nac_.OutputSpellFields(), FieldList{});
  EXPECT_EQ(nac_.OutputEpisodeFields(), (FieldList{"DominantNpoc", "DominantServiceLine"}));
  EXPECT_TRUE(nac_.Initialise(data_));
  EXPECT_EQ(nac_.OutputEpisodeFields().size(), 2u);
  EXPECT_EQ(nac_.MaxEpisodes(), 1);
  EXPECT_TRUE(nac_.HideSpellOutput());
}

TEST_F(NacProcessorTest, FirstServiceLineIsDominantWithPrefix) {
  const Episode& episode = Process({makeValidEpisode({"D2", "D1"})});
  EXPECT_EQ(episode.items.at("DominantServiceLine"), "ONA");  // "NCBNA" mapped
  EXPECT_EQ(episode.items.at("DominantNpoc"), "NPNA");
  EXPECT_EQ(episode.listItems.at("ServiceLine"), (std::vector<std::string>{"NB", "XNA"}));
  EXPECT_TRUE(episode.valid);
}

TEST_F(NacProcessorTest, PrefixedLineWithoutOutputCodeStays) {
  const Episode& episode = Process({makeValidEpisode({"D2"})});
  EXPECT_EQ(episode.items.at("DominantServiceLine"), "NCBNB");
  EXPECT_EQ(episode.items.at("DominantNpoc"), "NPNB");
}

TEST_F(NacProcessorTest, NoServiceLineLeavesDominantEmpty) {
  const Episode& episode = Process({makeValidEpisode({})});
  EXPECT_EQ(episode.items.at("DominantServiceLine"), "");
  EXPECT_EQ(episode.items.count("DominantNpoc"), 0u);
  EXPECT_TRUE(episode.valid);  // no diagnosis is required in this mode

  Episode supplied = makeValidEpisode({});
  supplied.setItem("DominantServiceLine", "REQ");
  const Episode& processed = Process({supplied});
  EXPECT_EQ(processed.items.at("DominantServiceLine"), "OREQ");
  EXPECT_EQ(processed.items.at("DominantNpoc"), "NPREQ");
}

TEST_F(NacProcessorTest, OnlyTheFirstEpisodeIsProcessed) {
  Episode second = makeValidEpisode({"D1"});
  second.items.erase("PROCODET");
  Process({makeValidEpisode({"D1"}), second});
  const Episode& untouched = spell_.episodes[1];
  EXPECT_FALSE(untouched.valid);
  EXPECT_TRUE(untouched.errors.empty());
  EXPECT_EQ(untouched.findItem("DominantServiceLine"), nullptr);
}

TEST_F(NacProcessorTest, FailedEpisodeKeepsItsRequestList) {
  Episode episode = makeValidEpisode({"D1"});
  episode.items.erase("ATTENDED");
  episode.listItems["ServiceLine"] = {"NA", "B"};
  const Episode& processed = Process({episode});
  EXPECT_FALSE(processed.valid);
  EXPECT_EQ(processed.listItems.at("ServiceLine"), (std::vector<std::string>{"NA", "B"}));
  EXPECT_EQ(processed.findItem("DominantServiceLine"), nullptr);
}

// Error paths.

TEST_F(NacProcessorTest, SpellWithoutEpisodesIsNotProcessed) {
  EXPECT_FALSE(nac_.ProcessSpell(spell_));
  EXPECT_EQ(spell_.outputRecord, &spell_);
  EXPECT_TRUE(spell_.items.empty());
  EXPECT_TRUE(spell_.errors.empty());
}

TEST_F(NacProcessorTest, MissingReferenceStopsSetUp) {
  const char* kMissing[] = {"Approach", "Site", "ProcHier", "NAC/Default", "PS_dom"};
  for (const char* missing : kMissing) {
    SCOPED_TRACE(missing);
    ReferenceData data;
    fillModeTestData(data);
    data.lists.erase("PS_dom_sp");  // never needed here
    if (std::string(missing) == "NAC/Default") {
      data.triggers.erase("NAC");
    } else {
      data.lists.erase(missing);
    }
    NacProcessor nac;
    EXPECT_FALSE(nac.Initialise(data));
    EXPECT_EQ(nac.missingReference(), missing);
    EXPECT_EQ(nac.InputEpisodeFields(), FieldList{});
    EXPECT_EQ(nac.OutputEpisodeFields(), FieldList{});
  }
}

}  // namespace
}  // namespace ktl
