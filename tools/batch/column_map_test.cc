#include "batch/column_map.h"

#include <gtest/gtest.h>

namespace ktl {
namespace batch {
namespace {

TEST(ColumnMapTest, DefaultMapCoversTheUsualExtractNames) {
  ColumnMap map;
  std::string error;
  ASSERT_TRUE(parseColumnMap(defaultColumnMapText(), &map, &error)) << error;
  EXPECT_EQ(map.spellKey, (std::vector<std::string>{"PROCODET", "PROVSPNO"}));
  EXPECT_EQ(map.spellId, (std::vector<std::string>{"PROVSPNO"}));
  EXPECT_EQ(map.episodeKey, "EPIORDER");
  EXPECT_EQ(map.delimiter, 0);
  EXPECT_EQ(map.noValues, (std::vector<std::string>{"NA", "null", "-"}));
  const MappedItem* diagnosis = nullptr;
  const MappedItem* age = nullptr;
  for (const MappedItem& item : map.items) {
    if (item.item == "Diagnosis") diagnosis = &item;
    if (item.item == "Age") age = &item;
  }
  ASSERT_NE(diagnosis, nullptr);
  EXPECT_TRUE(diagnosis->list);
  ASSERT_EQ(diagnosis->columns.size(), 20u);
  EXPECT_EQ(diagnosis->columns.front(), "DIAG_01");
  EXPECT_EQ(diagnosis->columns.back(), "DIAG_20");
  ASSERT_NE(age, nullptr);
  EXPECT_FALSE(age->list);
  EXPECT_EQ(age->columns, (std::vector<std::string>{"STARTAGE"}));
}

TEST(ColumnMapTest, ReadsSettingsRangesAndComments) {
  ColumnMap map;
  std::string error;
  ASSERT_TRUE(
      parseColumnMap("# outpatients\n"
                     "@spell-key = ATTENDKEY   # one column\n"
                     "@delimiter = pipe\n"
                     "@no-value = N/A\n"
                     "\n"
                     "Procedure[] = MAINOP, OPER_008..OPER_011\n",
                     &map, &error))
      << error;
  EXPECT_EQ(map.spellKey, (std::vector<std::string>{"ATTENDKEY"}));
  EXPECT_EQ(map.episodeKey, "");
  EXPECT_EQ(map.delimiter, '|');
  EXPECT_EQ(map.noValues, (std::vector<std::string>{"N/A"}));
  ASSERT_EQ(map.items.size(), 1u);
  EXPECT_EQ(map.items[0].columns,
            (std::vector<std::string>{"MAINOP", "OPER_008", "OPER_009", "OPER_010", "OPER_011"}));
}

TEST(ColumnMapTest, RejectsBadMapsWithTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case kCases[] = {
      {"@spell-key = K\nAge STARTAGE\n", "line 2: expected NAME = VALUE"},
      {"@spell-key = K\n@colour = red\n", "line 2: unknown setting"},
      {"@spell-key = K\nDiagnosis[] = D01..X20\n", "line 2: the range"},
      {"@spell-key = K\nDiagnosis[] = D20..D01\n", "line 2: the range"},
      {"@spell-key = K\nAge = A, B\n", "line 2: the single item Age takes one column"},
      {"@spell-key = K\nAge = A\nAge = B\n", "line 3: the item Age is mapped twice"},
      {"@spell-key = K\nAge =\n", "line 2: no column given"},
      {"@delimiter = space\n", "line 1: @delimiter is one of"},
      {"Age = STARTAGE\n", "no @spell-key"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ColumnMap map;
    std::string error;
    EXPECT_FALSE(parseColumnMap(c.text, &map, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(ColumnMapTest, BindsToTheHeaderAndNotesMissingColumns) {
  ColumnMap map;
  std::string error;
  ASSERT_TRUE(
      parseColumnMap("@spell-key = P, S\n@spell-id = S\n@episode-key = E\nAge = AGE\n"
                     "SEX = SEX\nDiagnosis[] = D1..D3\n",
                     &map, &error));
  BoundColumnMap bound;
  ASSERT_TRUE(bindColumnMap(map, {"D2", "S", "P", "E", "AGE", "D1"}, &bound, &error)) << error;
  EXPECT_EQ(bound.fieldCount, 6u);
  EXPECT_EQ(bound.spellKey, (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(bound.spellId, (std::vector<std::size_t>{1}));
  EXPECT_TRUE(bound.hasEpisodeKey);
  EXPECT_EQ(bound.episodeKey, 3u);
  ASSERT_EQ(bound.items.size(), 2u);  // SEX has no column left
  EXPECT_EQ(bound.items[1].item, "Diagnosis");
  EXPECT_EQ(bound.items[1].columns, (std::vector<std::size_t>{5, 0}));
  EXPECT_EQ(bound.missingColumns, (std::vector<std::string>{"SEX", "D3"}));
  EXPECT_TRUE(bound.isNoValue(""));
  EXPECT_TRUE(bound.isNoValue("NA"));
  EXPECT_FALSE(bound.isNoValue("na"));

  // Without its keys an extract cannot be read.
  EXPECT_FALSE(bindColumnMap(map, {"P", "E"}, &bound, &error));
  EXPECT_NE(error.find("spell-key column S"), std::string::npos) << error;
  ColumnMap byName;
  ASSERT_TRUE(parseColumnMap("@spell-key = P\n@spell-id = NAME\n", &byName, &error));
  EXPECT_FALSE(bindColumnMap(byName, {"P"}, &bound, &error));
  EXPECT_NE(error.find("spell-id column NAME"), std::string::npos) << error;
  EXPECT_FALSE(bindColumnMap(map, {"P", "S"}, &bound, &error));
  EXPECT_NE(error.find("episode-key column E"), std::string::npos) << error;
  EXPECT_FALSE(bindColumnMap(map, {"P", "S", "E", "S"}, &bound, &error));
  EXPECT_NE(error.find("names the column S twice"), std::string::npos) << error;
}

// A name matched only when case is ignored is taken, with a note; an exact name wins, and two
// header names alike but for case match only exactly.
TEST(ColumnMapTest, TakesNamesThatDifferOnlyInCase) {
  ColumnMap map;
  std::string error;
  ASSERT_TRUE(parseColumnMap("@spell-key = P\nP = P\nAge = AGE\nSEX = SEX\n", &map, &error));
  BoundColumnMap bound;
  ASSERT_TRUE(bindColumnMap(map, {"p", "age", "Sex", "SEX", "extra"}, &bound, &error)) << error;
  EXPECT_EQ(bound.spellKey, (std::vector<std::size_t>{0}));
  ASSERT_EQ(bound.items.size(), 3u);
  EXPECT_EQ(bound.items[1].columns, (std::vector<std::size_t>{1}));
  EXPECT_EQ(bound.items[2].columns, (std::vector<std::size_t>{3}));
  // P is the key and an item: noted once.
  EXPECT_EQ(bound.caseMatchedColumns, (std::vector<std::string>{"p for P", "age for AGE"}));
  EXPECT_EQ(bound.unusedColumns, (std::vector<std::string>{"Sex", "extra"}));
  ASSERT_TRUE(bindColumnMap(map, {"P", "age", "AGE2", "Age"}, &bound, &error)) << error;
  EXPECT_EQ(bound.items.size(), 1u);  // age and Age: neither is taken for AGE
  // A key column not found names the header's nearest name.
  EXPECT_FALSE(bindColumnMap(map, {"PP", "AGE"}, &bound, &error));
  EXPECT_NE(error.find("spell-key column P is not in the header (is it the header's PP?)"),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace batch
}  // namespace ktl
