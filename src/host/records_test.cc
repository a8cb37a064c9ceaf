#include "host/records.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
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
  // In place for an absent item, over the value of a present one.
  episode.items.assign(KnownItem::Sex, std::string_view("3"));
  episode.items.assign(KnownItem::Age, std::string_view("40"));
  EXPECT_EQ(*episode.findItem("SEX"), "3");
  EXPECT_EQ(*episode.findItem("Age"), "40");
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

// A value that counts its live instances, and whose copy throws once copiesBeforeThrow reaches 0.
struct Counted {
  static inline int live = 0;
  static inline int copiesBeforeThrow = -1;  // below 0: never

  Counted() noexcept { ++live; }
  Counted(const Counted& other) : value(other.value) {
    if (copiesBeforeThrow == 0) throw std::runtime_error("copy");
    if (copiesBeforeThrow > 0) --copiesBeforeThrow;
    ++live;
  }
  Counted(Counted&& other) noexcept : value(std::exchange(other.value, -1)) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&& other) noexcept {
    value = std::exchange(other.value, -1);
    return *this;
  }
  ~Counted() { --live; }

  int value = 0;
};

using CountedStore = NamedStore<Counted>;

int presentCount(const CountedStore& store) {
  int count = 0;
  store.visit([&count](KnownItem, const Counted&) { ++count; },
              [](const std::string&, const Counted&) {});
  return count;
}

TEST(RecordsTest, KnownValuesLiveOnlyWhileTheirItemsArePresent) {
  {
    CountedStore store;
    EXPECT_EQ(Counted::live, 0);
    store[KnownItem::Age].value = 1;
    store[KnownItem::Sex].value = 2;
    store[KnownItem::Age];  // present already
    EXPECT_EQ(Counted::live, 2);
    EXPECT_EQ(store.find(KnownItem::Id), nullptr);

    CountedStore other;
    other[KnownItem::Id].value = 3;
    other[KnownItem::Sex].value = 4;
    CountedStore copy(other);
    EXPECT_EQ(Counted::live, 6);
    copy = store;  // Id ends, Sex is assigned, Age is made
    EXPECT_EQ(Counted::live, 6);
    EXPECT_EQ(copy.find(KnownItem::Id), nullptr);
    EXPECT_EQ(copy.find(KnownItem::Age)->value, 1);
    EXPECT_EQ(copy.find(KnownItem::Sex)->value, 2);

    other = std::move(copy);
    EXPECT_EQ(Counted::live, 6);
    EXPECT_EQ(other.find(KnownItem::Id), nullptr);
    EXPECT_EQ(other.find(KnownItem::Age)->value, 1);
    {
      CountedStore moved(std::move(other));
      EXPECT_EQ(Counted::live, 8);
      EXPECT_EQ(moved.find(KnownItem::Sex)->value, 2);
      // What was moved from keeps its items, holding moved-from values.
      EXPECT_EQ(other.find(KnownItem::Sex)->value, -1);
    }
    EXPECT_EQ(Counted::live, 6);
    copy = CountedStore();
    EXPECT_EQ(Counted::live, 4);
    EXPECT_EQ(copy.find(KnownItem::Age), nullptr);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(RecordsTest, CopyThatThrowsPartWayLeavesEveryValueOwnedOnce) {
  {
    CountedStore source;
    for (KnownItem id : {KnownItem::Admimeth, KnownItem::Age, KnownItem::Id, KnownItem::Tretspef}) {
      source[id].value = static_cast<int>(id);
    }
    CountedStore target;
    target[KnownItem::Sex];
    target[KnownItem::Id];

    Counted::copiesBeforeThrow = 2;
    EXPECT_THROW(CountedStore copy(source), std::runtime_error);
    EXPECT_EQ(Counted::live, 6);

    // Sex ends, Id is assigned, Admimeth and Age are made and Tretspef throws.
    Counted::copiesBeforeThrow = 2;
    EXPECT_THROW(target = source, std::runtime_error);
    EXPECT_EQ(presentCount(target), 3);
    EXPECT_EQ(Counted::live, 7);
    EXPECT_EQ(target.find(KnownItem::Tretspef), nullptr);

    Counted::copiesBeforeThrow = -1;
    target = source;
    EXPECT_EQ(presentCount(target), 4);
    EXPECT_EQ(target.find(KnownItem::Tretspef)->value, static_cast<int>(KnownItem::Tretspef));
  }
  EXPECT_EQ(Counted::live, 0);
}

// Texts this long live on the heap, so a value ended twice or never shows under the sanitizers.
TEST(RecordsTest, ErasedClearedAndReplacedItemsComeBackEmpty) {
  const std::string kLong(40, 'x');
  Episode episode;
  episode.setItem(KnownItem::Age, kLong);
  episode.appendToList(KnownItem::Diagnosis, kLong);
  episode.setItem("Other", kLong);
  EXPECT_EQ(episode.items.erase("Age"), 1u);
  EXPECT_EQ(episode.item(KnownItem::Age), "");
  episode.setItem(KnownItem::Age, kLong);
  episode.listItems.clear();
  EXPECT_TRUE(episode.list(KnownItem::Diagnosis).empty());
  episode.items = {{"Id", kLong}};
  EXPECT_EQ(episode.findItem(KnownItem::Age), nullptr);
  EXPECT_EQ(episode.items, (ItemMap{{"Id", kLong}}));

  // Assigned to itself, a store keeps what it holds.
  TextStore& same = episode.items;
  episode.items = same;
  EXPECT_EQ(episode.items, (ItemMap{{"Id", kLong}}));
  episode.items = std::move(same);
  EXPECT_EQ(episode.items, (ItemMap{{"Id", kLong}}));
}

// The request reader grows a vector of episodes: they move, keeping their values' buffers.
TEST(RecordsTest, EpisodesMoveAsTheirVectorGrows) {
  static_assert(std::is_nothrow_move_constructible_v<Episode>);
  const std::string kLong(40, 'a');
  std::vector<Episode> episodes(1);
  episodes[0].setItem(KnownItem::Age, kLong);
  episodes[0].appendToList(KnownItem::Diagnosis, "A01");
  episodes[0].setItem("Other", kLong);
  const char* age = episodes[0].findItem(KnownItem::Age)->data();
  const std::string* diagnoses = episodes[0].findList(KnownItem::Diagnosis)->data();
  for (int i = 0; i < 100; ++i) episodes.emplace_back().setItem(KnownItem::Id, std::to_string(i));
  EXPECT_EQ(episodes[0].findItem(KnownItem::Age)->data(), age);
  EXPECT_EQ(episodes[0].findList(KnownItem::Diagnosis)->data(), diagnoses);
  EXPECT_EQ(*episodes[0].findItem("Other"), kLong);
  EXPECT_EQ(episodes[0].findItem(KnownItem::Id), nullptr);
  EXPECT_EQ(*episodes[100].findItem(KnownItem::Id), "99");
  EXPECT_EQ(episodes[100].findItem(KnownItem::Age), nullptr);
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
