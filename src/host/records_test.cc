#include "host/records.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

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

TEST(RecordsTest, KnownNamesAloneHaveIds) {
  for (std::size_t i = 0; i < kKnownItemCount; ++i) {
    const auto id = static_cast<KnownItem>(i);
    SCOPED_TRACE(knownItemText(id));
    EXPECT_EQ(knownItemOf(knownItemName(id)), id);
    EXPECT_EQ(knownItemText(id), knownItemName(id));
  }
  // Whole, exact names only.
  const char* const kOthers[] = {"",
                                 "I",
                                 "id",
                                 "ID",
                                 "Age ",
                                 " Age",
                                 "Ag",
                                 "Agf",
                                 "sex",
                                 "DGVPX",
                                 "Diagnosi",
                                 "X",
                                 "Old",
                                 "Loopback4",
                                 "Loopback",
                                 "ServiceLines",
                                 "PS_dom",
                                 "DominantServiceLinf",
                                 "GateTriggerFielD"};
  for (const char* name : kOthers) {
    SCOPED_TRACE(name);
    EXPECT_EQ(knownItemOf(name), KnownItem::None);
  }
  EXPECT_EQ(knownItemOf(std::string_view("SEX\0", 4)), KnownItem::None);
  EXPECT_EQ(knownItemOf(std::string_view("SEX\0", 3)), KnownItem::Sex);
}

// Names that sort among the known ones, before them and after them.
const char* const kMixedNames[] = {"Zed", "TRETSPEF", "Agf", "Age",      "AA", "ServiceLine",
                                   "Id",  "id",       "",    "ADMIMETH", "Ida"};

TEST(RecordsTest, StoreReadsKnownAndOtherNamesAsOneMapInNameOrder) {
  Episode episode;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<std::string>> lists;
  for (const char* name : kMixedNames) {
    episode.setItem(name, std::string("t") + name);
    texts[name] = std::string("t") + name;
    episode.appendToList(name, name);
    lists[name] = {name};
  }
  std::vector<std::pair<std::string, std::string>> read;
  for (const auto& [name, value] : episode.items) read.emplace_back(name, value);
  EXPECT_EQ(read, (std::vector<std::pair<std::string, std::string>>(texts.begin(), texts.end())));
  std::vector<std::string> listNames;
  for (const auto& [name, list] : episode.listItems) {
    listNames.push_back(name);
    EXPECT_EQ(list, lists[name]);
  }
  EXPECT_EQ(listNames.size(), lists.size());
  EXPECT_TRUE(std::is_sorted(listNames.begin(), listNames.end()));
  EXPECT_EQ(episode.items.size(), texts.size());
  EXPECT_EQ(episode.items, ItemMap(texts.begin(), texts.end()));
  EXPECT_EQ(episode.listItems, ListItemMap(lists.begin(), lists.end()));

  // The map calls, for a known and for another name alike.
  for (const char* name : {"Age", "Agf"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(episode.items.count(name), 1u);
    EXPECT_EQ(episode.items.at(name), std::string("t") + name);
    EXPECT_EQ(episode.items.erase(name), 1u);
    EXPECT_EQ(episode.items.erase(name), 0u);
    EXPECT_EQ(episode.findItem(name), nullptr);
    EXPECT_THROW(static_cast<void>(episode.items.at(name)), std::out_of_range);
    EXPECT_NE(episode.findList(name), nullptr);  // the list of the name stays
  }
  episode.items.clear();
  EXPECT_TRUE(episode.items.empty());
  EXPECT_EQ(episode.items.begin(), episode.items.end());
  EXPECT_FALSE(episode.listItems.empty());

  // Assigned as a map is: the first entry of a name counts.
  episode.items = {{"SEX", "1"}, {"B", "2"}, {"SEX", "3"}};
  EXPECT_EQ(episode.items, (ItemMap{{"B", "2"}, {"SEX", "1"}}));
}

// The rule walk keeps pointers into the record while it appends "ServiceLine".
TEST(RecordsTest, KnownItemsStayInPlaceAsOtherItemsAreAdded) {
  Episode episode;
  const std::string* dgvp = &episode.item(KnownItem::Dgvp);
  const std::vector<std::string>* procedures = &episode.list(KnownItem::Procedure);
  episode.setItem(KnownItem::Dgvp, "A01");
  episode.appendToList(KnownItem::Procedure, "A01");
  for (int i = 0; i < 100; ++i) {
    episode.setItem("Other" + std::to_string(i), "x");
    episode.appendToList("Other" + std::to_string(i), "x");
  }
  for (const char* name : kMixedNames) episode.appendToList(name, "y");
  EXPECT_EQ(episode.findItem(KnownItem::Dgvp), dgvp);
  EXPECT_EQ(episode.findList("Procedure"), procedures);
  EXPECT_EQ(*dgvp, "A01");
  EXPECT_EQ(*procedures, std::vector<std::string>{"A01"});
}

TEST(RecordsTest, IdsAndNamesReachOneItemAndTextsAndListsStayApart) {
  Episode episode;
  episode.setItem(KnownItem::Age, "1");
  episode.setItem("Diagnosis", "t");
  episode.appendToList(KnownItem::Diagnosis, "x");
  EXPECT_EQ(*episode.findItem("Age"), "1");
  EXPECT_EQ(episode.findList(KnownItem::Age), nullptr);
  EXPECT_EQ(*episode.findItem(KnownItem::Diagnosis), "t");
  EXPECT_EQ(*episode.findList("Diagnosis"), std::vector<std::string>{"x"});
  EXPECT_EQ(episode.items, (ItemMap{{"Age", "1"}, {"Diagnosis", "t"}}));

  Episode copy = episode;
  copy.setItem(KnownItem::Age, "2");
  EXPECT_EQ(*episode.findItem(KnownItem::Age), "1");
  EXPECT_FALSE(copy.items == episode.items);
  copy.setItem(KnownItem::Age, "1");
  EXPECT_TRUE(copy.items == episode.items);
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
