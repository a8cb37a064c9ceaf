#include "modes/episode_validator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/records.h"

namespace ktl {
namespace {

using Entries = std::vector<std::string>;

// (field, text, index, code, section) of each error, in order.
Entries Describe(const Episode& episode) {
  Entries entries;
  for (const ErrorEntry& e : episode.errors) {
    entries.push_back(e.field + "|" + e.text + "|" + e.index + "|" + std::to_string(e.code) + "|" +
                      std::to_string(e.section));
  }
  return entries;
}

class EpisodeValidatorTest : public testing::Test {
 protected:
  void SetUp() override {
    data_.validationLists = {{"ADMIMETH", {"11"}},  {"Age", {"25"}},     {"SEX", {"1"}},
                             {"MAINSPEF", {"300"}}, {"CLASSPAT", {"1"}}, {"TRETSPEF", {"300"}},
                             {"OPCS", {"A01"}},     {"ICD", {"D1"}},     {"ATTENDED", {"5"}},
                             {"REFSOURC", {"05"}}};
  }

  // An episode that passes both modes' checks.
  static Episode ValidEpisode() {
    Episode episode;
    episode.items = {{"ADMIMETH", "11"},  {"Age", "25"},      {"SEX", "1"},
                     {"MAINSPEF", "300"}, {"CLASSPAT", "1"},  {"TRETSPEF", "300"},
                     {"ATTENDED", "5"},   {"REFSOURC", "05"}, {"PROCODET", "P1"}};
    episode.listItems = {{"Diagnosis", {"D1"}}, {"Procedure", {"A01"}}};
    return episode;
  }

  Entries ValidateApc(Episode& episode, bool expected) {
    auto validator = buildApcValidator(data_);
    EXPECT_EQ(validateApcEpisode(validator.get(), episode), expected);
    return Describe(episode);
  }

  Entries ValidateNac(Episode& episode, bool expected) {
    auto validator = buildNacValidator(data_);
    EXPECT_EQ(validateNacEpisode(validator.get(), episode), expected);
    return Describe(episode);
  }

  ReferenceData data_;
};

TEST_F(EpisodeValidatorTest, ValidEpisodePassesAndGetsCsNum) {
  Episode apc = ValidEpisode();
  EXPECT_EQ(ValidateApc(apc, true), Entries{});
  EXPECT_EQ(apc.item("CSNum"), "");
  Episode kept = ValidEpisode();
  kept.setItem("CSNum", "7");
  EXPECT_EQ(ValidateApc(kept, true), Entries{});
  EXPECT_EQ(kept.item("CSNum"), "7");

  Episode nac = ValidEpisode();
  EXPECT_EQ(ValidateNac(nac, true), Entries{});
  EXPECT_EQ(nac.findItem("CSNum"), nullptr);
}

TEST_F(EpisodeValidatorTest, BlankAndInvalidValues) {
  Episode episode = ValidEpisode();
  episode.items.erase("ADMIMETH");
  episode.setItem("Age", "25 ");
  episode.setItem("SEX", "");
  episode.setItem("CLASSPAT", "x");
  episode.listItems["Procedure"] = {"A01", "", "a01"};
  EXPECT_EQ(ValidateApc(episode, false), (Entries{"ADMIMETH|||2|0", "Age|25 ||3|0", "SEX|||2|0",
                                                  "CLASSPAT|x||3|0", "Procedure|a01|2|3|0"}));
}

TEST_F(EpisodeValidatorTest, ErrorsFollowEachModesOrder) {
  auto makeBad = [] {
    Episode episode = ValidEpisode();
    episode.items.clear();
    episode.listItems = {{"Diagnosis", {"", "D1", "Bad"}}, {"Procedure", {"Bad"}}};
    return episode;
  };
  Episode apc = makeBad();
  EXPECT_EQ(ValidateApc(apc, false),
            (Entries{"ADMIMETH|||2|0", "Age|||2|0", "SEX|||2|0", "MAINSPEF|||2|0", "CLASSPAT|||2|0",
                     "TRETSPEF|||2|0", "Procedure|Bad|0|3|0", "Diagnosis|Bad|2|3|0",
                     "Diagnosis||0|2|0", "PROCODET|||2|0"}));
  Episode nac = makeBad();
  EXPECT_EQ(
      ValidateNac(nac, false),
      (Entries{"Age|||2|0", "ATTENDED|||2|0", "SEX|||2|0", "MAINSPEF|||2|0", "REFSOURC|||2|0",
               "TRETSPEF|||2|0", "Diagnosis|Bad|2|3|0", "Procedure|Bad|0|3|0", "PROCODET|||2|0"}));
  EXPECT_EQ(nac.item("PROCODET"), "");
}

TEST_F(EpisodeValidatorTest, PrimaryDiagnosisIsRequiredInApcOnly) {
  Episode apc = ValidEpisode();
  apc.listItems.erase("Diagnosis");
  EXPECT_EQ(ValidateApc(apc, false), (Entries{"Diagnosis||0|2|0"}));
  EXPECT_EQ(apc.listItems.at("Diagnosis"), std::vector<std::string>{});

  Episode nac = ValidEpisode();
  nac.listItems.erase("Diagnosis");
  EXPECT_EQ(ValidateNac(nac, true), Entries{});
  EXPECT_EQ(nac.listItems.count("Diagnosis"), 0u);
}

TEST_F(EpisodeValidatorTest, SpellIdentityNeedsAnId) {
  Spell spell;
  spell.episodes.resize(3);
  spell.episodes[1].setItem("SpellId", "");
  spell.episodes[2].setItem("SpellId", "other");
  spell.setItem("Id", "S1");
  EXPECT_TRUE(validateApcSpell(spell));
  EXPECT_EQ(Describe(spell.episodes[0]), Entries{});
  EXPECT_EQ(Describe(spell.episodes[1]), (Entries{"Id|||2|1"}));
  EXPECT_EQ(Describe(spell.episodes[2]), Entries{});

  Spell noId;
  noId.episodes.resize(2);
  noId.episodes[1].setItem("SpellId", "S1");
  EXPECT_TRUE(validateApcSpell(noId));
  EXPECT_EQ(Describe(noId.episodes[0]), (Entries{"Id|||2|1"}));
  EXPECT_EQ(Describe(noId.episodes[1]), Entries{});
  EXPECT_EQ(noId.items, (ItemMap{{"Id", ""}}));
}

// A code counts only for the lists that hold it, also when other checked lists share it or
// when the same list is checked again; past the checks that get a bit of their own, the
// list itself is asked.
TEST_F(EpisodeValidatorTest, EachCheckAcceptsOnlyItsOwnListsCodes) {
  data_.validationLists["ShortAge"] = {"25", "7"};
  EpisodeValidator validator(data_);
  ASSERT_TRUE(validator.addField("Age", "ShortAge", false));
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(validator.addField(i % 2 == 0 ? "SEX" : "Age", i % 2 == 0 ? "SEX" : "Age", true));
  }
  struct Case {
    const char* age;
    const char* sex;
    Entries errors;
  };
  const Case cases[] = {
      {"25", "1", {}},
      {"7", "1", Entries(20, "Age|7||3|0")},  // in ShortAge only
      {"1", "25",
       [] {
         Entries entries{"Age|1||3|0"};
         for (int i = 0; i < 20; ++i) {
           entries.push_back("SEX|25||3|0");
           entries.push_back("Age|1||3|0");
         }
         return entries;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.age) + "/" + c.sex);
    Episode episode;
    episode.setItem("Age", c.age);
    episode.setItem("SEX", c.sex);
    EXPECT_EQ(validator.validate(episode), c.errors.empty());
    EXPECT_EQ(Describe(episode), c.errors);
  }
}

// Error paths.

TEST_F(EpisodeValidatorTest, MissingListLeavesItemUnvalidated) {
  data_.validationLists.erase("SEX");
  EpisodeValidator validator(data_);
  EXPECT_FALSE(validator.addField("SEX", "SEX", false));
  EXPECT_TRUE(validator.addField("CSNum", "Age", false));  // not in the field catalogue
  EXPECT_TRUE(validator.addField("Procedure", "OPCS", false));
  ASSERT_EQ(validator.checks().size(), 2u);
  EXPECT_EQ(validator.checks()[0].itemType, FieldType::None);

  Episode episode;
  episode.setItem("CSNum", "bad");
  EXPECT_FALSE(validator.validate(episode));
  EXPECT_EQ(Describe(episode), (Entries{"Procedure||0|2|0"}));

  EXPECT_EQ(buildApcValidator(data_)->checks().size(), 7u);
  Episode apc = ValidEpisode();
  apc.setItem("SEX", "anything");
  EXPECT_EQ(ValidateApc(apc, true), Entries{});
}

TEST_F(EpisodeValidatorTest, NoValidatorFailsWithoutErrors) {
  Episode episode = ValidEpisode();
  EXPECT_FALSE(validateApcEpisode(nullptr, episode));
  EXPECT_FALSE(validateNacEpisode(nullptr, episode));
  EXPECT_TRUE(episode.errors.empty());
}

}  // namespace
}  // namespace ktl
