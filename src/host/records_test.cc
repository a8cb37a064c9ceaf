#include "host/records.h"

#include <gtest/gtest.h>

namespace ktl {
namespace {

TEST(RecordsTest, NewRecordsAreInvalidAndSpellIsItsOwnOutput) {
  Spell spell;
  EXPECT_FALSE(spell.valid);
  EXPECT_TRUE(spell.errors.empty() && spell.items.empty() && spell.listItems.empty());
  EXPECT_EQ(spell.outputRecord, &spell);
  EXPECT_TRUE(spell.episodes.empty());
}

TEST(RecordsTest, FindLeavesAbsentItemsAbsentReadOrCreateInsertsThem) {
  Episode episode;
  EXPECT_EQ(episode.findItem("Age"), nullptr);
  EXPECT_EQ(episode.findList("Diagnosis"), nullptr);
  EXPECT_TRUE(episode.items.empty());

  EXPECT_EQ(episode.item("Age"), "");
  EXPECT_TRUE(episode.list("Diagnosis").empty());
  ASSERT_NE(episode.findItem("Age"), nullptr);
  ASSERT_NE(episode.findList("Diagnosis"), nullptr);
  EXPECT_EQ(episode.findItem("age"), nullptr);  // names are case-sensitive
}

TEST(RecordsTest, SetReplacesAndAppendAddsAtTheEnd) {
  Episode episode;
  episode.setItem("SEX", "1");
  episode.setItem("SEX", "2");
  episode.appendToList("Diagnosis", "B");
  episode.appendToList("Diagnosis", "A");
  EXPECT_EQ(*episode.findItem("SEX"), "2");
  EXPECT_EQ(*episode.findList("Diagnosis"), (std::vector<std::string>{"B", "A"}));
}

TEST(RecordsTest, CopiedEpisodeIsIndependent) {
  Episode source;
  source.setItem("Id", "1");
  Episode copy = source;
  copy.setItem("Id", "2");
  copy.appendToList("Procedure", "X");
  copy.addError(ErrorEntry::message("PLUGIN", "m"));
  EXPECT_EQ(*source.findItem("Id"), "1");
  EXPECT_TRUE(source.listItems.empty());
  EXPECT_TRUE(source.errors.empty());
}

TEST(RecordsTest, ErrorEntryForms) {
  const ErrorEntry message = ErrorEntry::message("PLUGIN", "text");
  EXPECT_EQ(message.text, "text");
  EXPECT_EQ(message.index, "");
  EXPECT_EQ(message.code, kCodeMessage);
  EXPECT_EQ(message.section, kSectionEpisode);

  const ErrorEntry value = ErrorEntry::value("Id", "", kCodeBlank, kSectionSpell);
  EXPECT_EQ(value.field, "Id");
  EXPECT_EQ(value.index, "");
  EXPECT_EQ(value.section, kSectionSpell);

  const ErrorEntry positioned = ErrorEntry::positioned("Diagnosis", "X99", -3, kCodeInvalid);
  EXPECT_EQ(positioned.index, "-3");
  EXPECT_EQ(positioned.section, kSectionEpisode);
}

TEST(RecordsTest, CatalogueAndSectionNames) {
  EXPECT_STREQ(errorMessage(0), "");
  EXPECT_STREQ(errorMessage(1), "Backwards compatibility");
  EXPECT_STREQ(errorMessage(2), "is blank");
  EXPECT_STREQ(errorMessage(3), "is invalid");
  EXPECT_STREQ(errorMessage(18), "UZ04 - Diagnosis Conflicts with Anatomical Site");
  EXPECT_STREQ(sectionName(0), "episode");
  EXPECT_STREQ(sectionName(1), "spell");
  // Codes and sections outside the tables read as the empty text.
  EXPECT_STREQ(errorMessage(19), "");
  EXPECT_STREQ(errorMessage(-1), "");
  EXPECT_STREQ(sectionName(2), "");
  EXPECT_STREQ(sectionName(-1), "");
}

}  // namespace
}  // namespace ktl
