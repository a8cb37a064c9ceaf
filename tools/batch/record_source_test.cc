#include "batch/record_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "batch/test_file.h"

namespace ktl {
namespace batch {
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

// Every line read is a header, a blank, or a line of a grouped or a broken row.
TEST(ExtractSourceTest, AccountsForEveryLine) {
  struct Case {
    const char* name;
    std::string text;
    bool multilineFields;
    std::vector<std::string> records;
    LineCounts lines;  // header, in rows, in broken records, blank
  };
  const Case kCases[] = {
      {"trailing blank lines",
       "P,S,AGE,D1,D2\nR,1,a,,\nR,1,b,,\n\n\n\n",
       false,
       {"1@2: a b"},
       {1, 2, 0, 3}},
      {"blank lines inside a spell",
       "P,S,AGE,D1,D2\nR,1,a,,\n\r\nR,1,b,,\n",
       false,
       {"1@2: a b"},
       {1, 2, 0, 1}},
      {"one stray quote costs one row",
       "P,S,AGE,D1,D2\nR,1,a,,\nR,2,\"b,,\nR,3,c,,\nR,3,d,,\n",
       false,
       {"1@2: a", "2@3:broken", "3@4: c d"},
       {1, 3, 1, 0}},
      {"a quoted field over lines",
       "P,S,AGE,D1,D2\nR,1,\"a\nb\",,\nR,2,c,,\n",
       true,
       {"1@2: a\nb", "2@4: c"},
       {1, 3, 0, 0}},
      {"broken rows of several lines",
       "P,S,AGE,D1,D2\nR,1,\"a\nb\",\nR,2,c,,\n",
       true,
       {"1@2:broken", "2@4: c"},
       {1, 1, 2, 0}},
      {"header alone", "P,S,AGE,D1,D2\n", false, {}, {1, 0, 0, 0}},
  };
  ColumnMap map = smallMap();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestFile file(c.text);
    InputOptions options;
    options.multilineFields = c.multilineFields;
    ExtractSource source(file.get(), map, options);
    std::string error;
    ASSERT_TRUE(source.start(&error)) << error;
    EXPECT_EQ(readAll(&source), c.records);
    const LineCounts got = source.lineCounts();
    EXPECT_EQ(got.header, c.lines.header);
    EXPECT_EQ(got.inRows, c.lines.inRows);
    EXPECT_EQ(got.inBrokenRecords, c.lines.inBrokenRecords);
    EXPECT_EQ(got.blank, c.lines.blank);
    EXPECT_EQ(got.total(),
              static_cast<std::uint64_t>(std::count(c.text.begin(), c.text.end(), '\n')));
  }
}

TEST(ExtractSourceTest, BrokenRowsNameTheirLinesInTheValueNotTheMessage) {
  TestFile file("P,S,AGE,D1,D2\nR,1,a\nR,2,\"b,,\nR,3,a\n");
  ColumnMap map = smallMap();
  ExtractSource source(file.get(), map);
  std::string error;
  ASSERT_TRUE(source.start(&error)) << error;
  InputRecord first, second, third;
  ASSERT_TRUE(source.next(&first) && source.next(&second) && source.next(&third));
  // Two rows broken the same way give one message, so that they count as one kind of error.
  EXPECT_EQ(first.problem, third.problem);
  EXPECT_EQ(first.problemValue, "line 2");
  EXPECT_EQ(third.problemValue, "line 4");
  EXPECT_EQ(first.problem.find_first_of("0123456789"), first.problem.find("3 fields"));
  EXPECT_NE(second.problem.find("a quoted field runs past the end of its line"), std::string::npos);
}

TEST(ExtractSourceTest, CountsSpellKeysThatGoAgainstTheOrder) {
  struct Case {
    const char* name;
    std::vector<const char*> keys;  // the S column, row by row
    std::uint64_t againstOrder;
    std::uint64_t firstLine;
    bool descending;
  };
  const Case kCases[] = {
      {"ascending", {"1", "1", "2", "10"}, 0, 0, false},
      {"A, B, A", {"A", "B", "A"}, 1, 4, false},
      {"down twice", {"A", "B", "A", "B", "A"}, 2, 4, false},
      {"descending", {"C", "B", "A"}, 0, 0, true},
      {"descending, then up", {"C", "B", "C"}, 1, 4, true},
      {"one key", {"A", "A", "A"}, 0, 0, false},
      {"numbers", {"9", "10", "9"}, 1, 4, false},
  };
  ColumnMap map = smallMap();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = "P,S,AGE,D1,D2\n";
    for (const char* key : c.keys) text += std::string("R,") + key + ",x,,\n";
    TestFile file(text);
    ExtractSource source(file.get(), map);
    std::string error;
    ASSERT_TRUE(source.start(&error)) << error;
    readAll(&source);
    EXPECT_EQ(source.keyOrder().againstOrder, c.againstOrder);
    EXPECT_EQ(source.keyOrder().firstLine, c.firstLine);
    EXPECT_EQ(source.keyOrder().descending, c.descending);
  }
}

TEST(SpellKeyTest, ComparesPartByPartAndDigitsByTheirNumber) {
  struct Case {
    const char* from;
    const char* to;
    KeyChange change;
  };
  const Case kCases[] = {
      {"RXX:9", "RXX:10", KeyChange::Up},
      {"RXX:010", "RXX:10", KeyChange::Same},
      {"RXX:A9", "RXX:A10", KeyChange::Down},
      {"RXY:1", "RXX:1", KeyChange::Down},
      // Sorted by the spell number with the provider varying, or the other way round.
      {"RY6:100003", "RP7:100012", KeyChange::Mixed},
      {"RY6:5", "RX1:7", KeyChange::Mixed},
      {"RXX:1", "RX:1:2", KeyChange::Down},
      {"", "", KeyChange::Same},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    EXPECT_EQ(compareSpellKeys(c.from, c.to), c.change);
  }
}

TEST(InputEncodingTest, SourcesSkipAByteOrderMarkAndConvertOrCountTheText) {
  struct Case {
    const char* name;
    TextEncoding encoding;
    std::string line;  // after a byte order mark
    std::string read;
    std::uint64_t invalid;
  };
  const Case kCases[] = {
      {"utf-8", TextEncoding::Utf8, "{\"Id\":\"caf\xc3\xa9\"}", "{\"Id\":\"caf\xc3\xa9\"}", 0},
      {"latin-1 in utf-8", TextEncoding::Utf8, "{\"Id\":\"K56\xe9\"}", "{\"Id\":\"K56\xe9\"}", 1},
      {"latin-1", TextEncoding::Latin1, "{\"Id\":\"K56\xe9\"}", "{\"Id\":\"K56\xc3\xa9\"}", 0},
      {"cp1252", TextEncoding::Cp1252, "{\"Id\":\"\x80\"}", "{\"Id\":\"\xe2\x82\xac\"}", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    InputOptions options;
    options.encoding = c.encoding;
    TestFile json("\xEF\xBB\xBF" + c.line + "\n");
    JsonLinesSource lines(json.get(), options);
    InputRecord record;
    ASSERT_TRUE(lines.next(&record));
    EXPECT_EQ(record.text, c.read);
    EXPECT_EQ(lines.invalidUtf8Bytes(), c.invalid);

    TestFile csv("\xEF\xBB\xBFP,S,AGE,D1,D2\nR,1," + c.line.substr(7) + ",,\n");
    ColumnMap map = smallMap();
    ExtractSource extract(csv.get(), map, options);
    std::string error;
    ASSERT_TRUE(extract.start(&error)) << error;
    ASSERT_TRUE(extract.next(&record));
    ASSERT_EQ(record.rows.size(), 1u);
    EXPECT_EQ(std::string(record.rows[0][2]), c.read.substr(7));
  }
}

}  // namespace
}  // namespace batch
}  // namespace ktl
