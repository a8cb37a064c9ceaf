#include "record_source.h"

#include <gtest/gtest.h>

#include "test_file.h"

namespace ktl {
namespace cli {
namespace {

ColumnMap smallMap() {
  ColumnMap map;
  std::string error;
  EXPECT_TRUE(parseColumnMap("@spell-key = P, S\nAge = AGE\nDiagnosis[] = D1..D2\n", &map, &error));
  return map;
}

// One line per record: its number, its first line and either its rows' ages or its problem.
std::vector<std::string> readAll(ExtractSource* source) {
  std::vector<std::string> got;
  InputRecord record;
  while (source->next(&record)) {
    std::string text = std::to_string(record.record) + "@" + std::to_string(record.line) + ":";
    if (!record.problem.empty()) {
      text += "broken";
    } else {
      for (const auto& row : record.rows) text += " " + std::string(row[2]);
    }
    got.push_back(text);
  }
  return got;
}

TEST(ExtractSourceTest, ConsecutiveRowsWithOneKeyFormASpell) {
  TestFile file(
      "P,S,AGE,D1,D2\n"
      "R,1,a,,\n"
      "R,1,b,,\n"
      "R,2,c,,\n"
      "Q,2,d,,\n"
      "R,1,e,,\n");
  ColumnMap map = smallMap();
  ExtractSource source(file.get(), map);
  std::string error;
  ASSERT_TRUE(source.start(&error)) << error;
  // R/1 comes back after other spells: not consecutive, so a spell of its own.
  EXPECT_EQ(readAll(&source), (std::vector<std::string>{"1@2: a b", "2@4: c", "3@5: d", "4@6: e"}));
}

TEST(ExtractSourceTest, BrokenRowIsARecordOfItsOwnAndEndsTheSpell) {
  TestFile file(
      "\xEF\xBB\xBFP|S|AGE|D1|D2\n"
      "R|1|a||\n"
      "R|1|b\n"
      "R|1|c||\n"
      "R|1|\"d||\n");
  ColumnMap map = smallMap();
  ExtractSource source(file.get(), map);
  std::string error;
  ASSERT_TRUE(source.start(&error)) << error;
  EXPECT_EQ(source.map().fieldCount, 5u);
  InputRecord record;
  EXPECT_EQ(readAll(&source),
            (std::vector<std::string>{"1@2: a", "2@3:broken", "3@4: c", "4@5:broken"}));
}

TEST(ExtractSourceTest, StopsASpellAtTheRowCap) {
  std::string text = "P,S,AGE,D1,D2\n";
  for (std::size_t i = 0; i < kMaxSpellRows + 2; ++i) text += "R,1,x,,\n";
  text += "R,2,y,,\n";
  TestFile file(text);
  ColumnMap map = smallMap();
  ExtractSource source(file.get(), map);
  std::string error;
  ASSERT_TRUE(source.start(&error)) << error;
  InputRecord record;
  ASSERT_TRUE(source.next(&record));
  EXPECT_EQ(record.rows.size(), kMaxSpellRows);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(source.next(&record));
    EXPECT_NE(record.problem.find("more than 1000 consecutive rows"), std::string::npos);
  }
  ASSERT_TRUE(source.next(&record));
  EXPECT_EQ(record.rows.size(), 1u);
  EXPECT_FALSE(source.next(&record));
}

TEST(ExtractSourceTest, RefusesAHeaderWithoutTheKey) {
  TestFile file("P,AGE\nR,1\n");
  ColumnMap map = smallMap();
  ExtractSource source(file.get(), map);
  std::string error;
  EXPECT_FALSE(source.start(&error));
  EXPECT_NE(error.find("spell-key column S"), std::string::npos) << error;

  TestFile empty("");
  ExtractSource none(empty.get(), map);
  EXPECT_FALSE(none.start(&error));
  EXPECT_NE(error.find("empty"), std::string::npos) << error;
}

TEST(JsonLinesSourceTest, EveryLineIsARecordBlankOnesIncluded) {
  TestFile file("{}\r\n\n{\"a\":1}");
  JsonLinesSource source(file.get());
  InputRecord record;
  std::vector<std::string> got;
  while (source.next(&record)) got.push_back(std::to_string(record.line) + ":" + record.text);
  EXPECT_EQ(got, (std::vector<std::string>{"1:{}", "2:", "3:{\"a\":1}"}));
}

}  // namespace
}  // namespace cli
}  // namespace ktl
