#include "batch/record_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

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
      for (CsvRow row : record.rows) {
        row.split();  // a row kept as its line came (InputOptions::splitLater)
        text += " " + std::string(row[2]);
      }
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

// Every record, with all of its rows' fields, lines, problems and the key order's counts.
std::vector<std::string> readEverything(const std::string& text, const InputOptions& options) {
  TestFile file(text);
  ColumnMap map = smallMap();
  ExtractSource source(file.get(), map, options);
  std::string error;
  EXPECT_TRUE(source.start(&error)) << error;
  std::vector<std::string> got;
  InputRecord record;
  while (source.next(&record)) {
    // With the bytes read by then, which the progress display shows.
    std::string line = std::to_string(record.record) + "@" + std::to_string(record.line) + " " +
                       record.problem + " " + record.problemValue + " +" +
                       std::to_string(source.bytesRead()) + ":";
    for (std::size_t r = 0; r < record.rows.size(); ++r) {
      CsvRow& row = record.rows[r];
      row.split();
      line += " [" + std::to_string(record.rowLines[r]) + "]";
      for (std::size_t i = 0; i < row.size(); ++i) line += "|" + std::string(row[i]);
    }
    got.push_back(line);
  }
  const KeyOrder& order = source.keyOrder();
  const LineCounts counts = source.lineCounts();
  got.push_back("splits " + std::to_string(order.spellsAdded) + " blank " +
                std::to_string(order.blankKeyRows) + " against " +
                std::to_string(order.againstOrder) + " lines " + std::to_string(counts.inRows) +
                "/" + std::to_string(counts.inBrokenRecords) + "/" + std::to_string(counts.blank) +
                " invalid " + std::to_string(source.invalidUtf8Bytes()));
  std::string more =
      "returned " + std::to_string(order.keysReturned) + " first blank " +
      std::to_string(order.firstBlankKeyLine) + " " + order.blankKeyColumn + " first against " +
      std::to_string(order.firstLine) + (order.descending ? " down" : " up") + " header " +
      std::to_string(counts.header) + " bytes " + std::to_string(source.bytesRead()) + "/" +
      std::to_string(source.streamBytesTaken()) + " failed " + std::to_string(source.failed());
  for (const SplitSpell& split : order.examples)
    more += " " + split.key + "@" + std::to_string(split.firstLine) + "," +
            std::to_string(split.lineAgain);
  got.push_back(more);
  return got;
}

// Rows left whole by the reader and split by whoever takes them read as rows split at once, on
// every kind of row: quoted fields, too few or too many fields, blank key parts, split spells,
// multiline fields, other delimiters, blank lines and bytes that are not UTF-8.
TEST(ExtractSourceTest, RowsSplitLaterReadAsRowsSplitAtOnce) {
  const std::vector<std::string> extracts = {
      "P,S,AGE,D1,D2\nR,1,a,,\nR,1,b,x,y\nR,2,c,\"q,1\",\nR,2,d\nR,2,e,,,\n\nR,,f,,\nR,2,g,,\n"
      "R,1,h,NA,\nQ,3,\"i\"x,,\nQ,3,j,\"open,\nQ,3,k\xe9,,\r\n,,,,\nQ,3,l,,",
      "P|S|AGE|D1|D2\nR|1|a||\nR|1|\"b\nc\"||\nR|2|d|e|f\nR|2|g\n",
      "P,S,AGE,D1,D2\n",
      "P,S\nR,1\nR,1\nR,2,x\n",
  };
  for (const std::string& text : extracts) {
    for (const bool multiline : {false, true}) {
      InputOptions options;
      options.multilineFields = multiline;
      const std::vector<std::string> atOnce = readEverything(text, options);
      options.splitLater = true;
      EXPECT_EQ(readEverything(text, options), atOnce) << text;
    }
  }
}

// Rows split on threads of their own, in blocks of any size, read as rows read in turn: every
// record, row, line, problem, count and split spell, whichever row a block starts with.
TEST(ExtractSourceTest, RowsSplitOnThreadsReadAsRowsReadInTurn) {
  std::string capped = "P,S,AGE,D1,D2\n";
  for (std::size_t i = 0; i < kMaxSpellRows + 2; ++i) capped += "R,1,x,,\n";
  capped += "R,,b,,\nR,1,y,,\nR,2,z,,\n";
  const std::vector<std::string> extracts = {
      "P,S,AGE,D1,D2\nR,1,a,,\nR,1,b,x,y\nR,2,c,\"q,1\",\nR,2,d\nR,2,e,,,\n\nR,,f,,\nR,2,g,,\n"
      "R,1,h,NA,\nQ,3,\"i\"x,,\nQ,3,j,\"open,\nQ,3,k\xe9,,\r\n,,,,\nQ,3,l,,",
      "P|S|AGE|D1|D2\nR|1|a||\nR|1|\"b\nc\"||\nR|2|d|e|f\nR|2|g\n",
      "P,S,AGE,D1,D2\n",
      "P,S,AGE,D1,D2\n\n\nR,1,a,,\n\n",
      "P,S\nR,1\nR,1\nR,2,x\n",
      // Keys that go down, come back, and pass blank parts and broken rows on the way.
      "P,S,AGE,D1,D2\nR,9,a,,\nR,3,b,,\nR,9,c,,\nR,,d,,\nR,9,e,,\nR,9,\"f,,\nR,9,g,,\n"
      "R,01,h,,\nR,1,i,,\nR,1,j,,\r\nR,3,k,,\nR, ,l,,\nR,3,m,,\n",
      capped,
  };
  for (const std::string& text : extracts) {
    for (const bool splitLater : {false, true}) {
      InputOptions options;
      options.splitLater = splitLater;
      const std::vector<std::string> inTurn = readEverything(text, options);
      for (const std::size_t threads : {1, 3}) {
        for (const std::size_t blockLines : {1, 2, 3, 512}) {
          options.splitThreads = threads;
          options.splitBlockLines = blockLines;
          EXPECT_EQ(readEverything(text, options), inTurn)
              << text.substr(0, 40) << " threads " << threads << " block " << blockLines;
        }
      }
    }
  }
}

// A source read only in part stops its threads when it goes, however much input is left.
TEST(ExtractSourceTest, StopsItsThreadsWhenLeftPartRead) {
  std::string text = "P,S,AGE,D1,D2\n";
  for (int i = 0; i < 20000; ++i) text += "R," + std::to_string(i) + ",a,,\n";
  TestFile file(text);
  ColumnMap map = smallMap();
  InputOptions options;
  options.splitThreads = 2;
  options.splitBlockLines = 7;
  ExtractSource source(file.get(), map, options);
  std::string error;
  ASSERT_TRUE(source.start(&error)) << error;
  InputRecord record;
  ASSERT_TRUE(source.next(&record));
  EXPECT_EQ(record.rowLines, (std::vector<std::uint64_t>{2}));
  EXPECT_FALSE(source.failed());
}

// The spell keys that come back, against a plain model of every key met: in key order, out
// of it from the start, and in key order until keys start coming back, digits and all.
TEST(ExtractSourceTest, FindsEveryReturningKeyWhateverTheOrderBefore) {
  const std::vector<std::vector<std::string>> orders = {
      {"1", "2", "10", "11", "2", "12", "1", "13", "10"},
      {"9", "3", "9", "01", "1", "3"},
      {"a", "b", "c", "b", "b", "d", "a", "c"},
      {"1", "1a", "2", "10", "02", "2", "1a"},
      {"5", "4", "3", "4", "5", "6"},
  };
  for (const std::vector<std::string>& keys : orders) {
    std::string text = "P,S,AGE,D1,D2\n";
    for (const std::string& key : keys) text += "R," + key + ",40,,\n";
    TestFile file(text);
    ColumnMap map = smallMap();
    ExtractSource source(file.get(), map);
    std::string error;
    ASSERT_TRUE(source.start(&error)) << error;
    InputRecord record;
    while (source.next(&record)) {
    }
    // The model: a key is a new spell whenever it differs from the one before; one met before
    // then comes back.
    std::map<std::string, std::uint64_t> firstLine;
    std::set<std::string> returned;
    std::uint64_t added = 0;
    std::vector<std::string> examples;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0 && keys[i] == keys[i - 1]) continue;
      const std::string key = "R:" + keys[i];
      const auto [at, isNew] = firstLine.emplace(key, i + 2);
      if (isNew) continue;
      ++added;
      if (returned.insert(key).second)
        examples.push_back(key + "@" + std::to_string(at->second) + "," + std::to_string(i + 2));
    }
    const KeyOrder& order = source.keyOrder();
    std::vector<std::string> got;
    for (const SplitSpell& split : order.examples)
      got.push_back(split.key + "@" + std::to_string(split.firstLine) + "," +
                    std::to_string(split.lineAgain));
    EXPECT_EQ(order.spellsAdded, added) << keys.front();
    EXPECT_EQ(order.keysReturned, returned.size()) << keys.front();
    examples.resize(std::min(examples.size(), kSplitExamples));
    EXPECT_EQ(got, examples) << keys.front();
  }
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

// Every key that comes back is counted, however far back it was met; the spells it adds too.
TEST(ExtractSourceTest, CountsEverySpellKeyThatComesBack) {
  struct Case {
    const char* name;
    const char* keys;  // the S column, one character a row; ' ' a blank S
    std::uint64_t keysReturned, spellsAdded;
    std::vector<std::string> records;  // as readAll gives them
  };
  const Case kCases[] = {
      {"sorted", "AABC", 0, 0, {"1@2: 0 1", "2@4: 2", "3@5: 3"}},
      {"back once at the very end", "ABCDA", 1, 1, {"1@2: 0", "2@3: 1", "3@4: 2", "4@5: 3", "5@6: 4"}},
      {"back twice", "ABABA", 2, 3, {"1@2: 0", "2@3: 1", "3@4: 2", "4@5: 3", "5@6: 4"}},
      // A blank key part is a spell of its own after the spell it sits in, which goes on.
      {"blank inside a spell", "A A", 0, 0, {"1@2: 0 2", "2@3: 1"}},
      {"blank first", " AA", 0, 0, {"1@2: 0", "2@3: 1 2"}},
  };
  ColumnMap map = smallMap();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = "P,S,AGE,D1,D2\n";
    int row = 0;
    for (const char* k = c.keys; *k != '\0'; ++k)
      text += std::string("R,") + (*k == ' ' ? "" : std::string(1, *k)) + "," +
              std::to_string(row++) + ",,\n";
    TestFile file(text);
    ExtractSource source(file.get(), map);
    std::string error;
    ASSERT_TRUE(source.start(&error)) << error;
    EXPECT_EQ(readAll(&source), c.records);
    EXPECT_EQ(source.keyOrder().keysReturned, c.keysReturned);
    EXPECT_EQ(source.keyOrder().spellsAdded, c.spellsAdded);
  }
  TestFile file("P,S,AGE,D1,D2\nR,A,0,,\nR,B,1,,\nR,A,2,,\nR,B,3,,\nR,A,4,,\nR, ,5,,\n");
  ExtractSource source(file.get(), map);
  std::string error;
  ASSERT_TRUE(source.start(&error)) << error;
  readAll(&source);
  const KeyOrder& order = source.keyOrder();
  ASSERT_EQ(order.examples.size(), 2u);  // each key once, at its first return
  EXPECT_EQ(order.examples[0].key, "R:A");
  EXPECT_EQ(order.examples[0].firstLine, 2u);
  EXPECT_EQ(order.examples[0].lineAgain, 4u);
  EXPECT_EQ(order.examples[1].key, "R:B");
  EXPECT_EQ(order.blankKeyRows, 1u);
  EXPECT_EQ(order.blankKeyColumn, "S");
  EXPECT_EQ(order.firstBlankKeyLine, 7u);
}

// Sorted first, the rows of a key come together in input order, the keys in key order, and
// the counts of the input's own order stay, whether the rows are kept as their lines came or
// split. A budget of one byte writes every row to scratch files, merged in rounds, and a row
// larger than their buffers goes through them whole.
TEST(ExtractSourceTest, SortsRowsByKeyInMemoryOrThroughScratchFiles) {
  std::string text = "P,S,AGE,D1,D2\n";
  std::vector<std::string> expected;
  const char* keys[] = {"10", "9", "B", "9", "10", "A", "9"};
  for (int i = 0; i < 7; ++i)
    text += std::string("R,") + keys[i] + "," + std::to_string(i) + ",,\n";
  text += "R,x\n";  // broken: first
  for (int i = 7; i < 80; ++i)
    text += "Q," + std::to_string(80 - i) + "," + std::to_string(i) + ",,\n";
  text += "R,A,\"x,y\",,\n";  // quoted: split as it is read
  const std::string large(100 << 10, 'L');
  text += "R,C," + large + ",,\n";
  ColumnMap map = smallMap();
  for (std::size_t budget : {std::size_t{1} << 20, std::size_t{1}}) {
    for (bool splitLater : {false, true}) {
      SCOPED_TRACE(std::to_string(budget) + (splitLater ? ", split later" : ""));
      TestFile file(text);
      InputOptions options;
      options.sortRows = true;
      options.sortMemoryBytes = budget;
      options.sortFolder = testing::TempDir();
      options.splitLater = splitLater;
      ExtractSource source(file.get(), map, options);
      std::string error;
      ASSERT_TRUE(source.start(&error)) << error;
      const std::vector<std::string> got = readAll(&source);
      ASSERT_EQ(got.size(), 1u + 73 + 5);
      EXPECT_EQ(got[0], "1@9:broken");
      EXPECT_EQ(got[1], "2@82: 79");      // Q:1, the last row read
      EXPECT_EQ(got[73], "74@10: 7");     // Q:73
      EXPECT_EQ(got[74], "75@3: 1 3 6");  // R:9 before R:10, by number
      EXPECT_EQ(got[75], "76@2: 0 4");
      EXPECT_EQ(got[76], "77@7: 5 x,y");
      EXPECT_EQ(got[77], "78@4: 2");
      EXPECT_EQ(got[78], "79@84: " + large);
      EXPECT_TRUE(source.keyOrder().sorted);
      EXPECT_EQ(source.keyOrder().spellsAdded, 4u);
      EXPECT_FALSE(source.failed());
      EXPECT_EQ(source.lineCounts().total(), 84u);
    }
  }
}

TEST(SpellKeyTest, OrdersKeysTotallyNumbersFirst) {
  // Numbers by value (01 before 1 by bytes), then texts by bytes, the empty one first.
  const char* kOrdered[] = {"01", "1",      "2",      "10",  "",        "1a", "2a",
                            "A",  "R:1:",   "R:2",    "R:10", "R:10:1", "R:10:A", "R:B",
                            "R:B\x01", "S:1", "S:1:1", "S:01:2", "S:1:10", "S:2:1"};
  for (const char* a : kOrdered) {
    for (const char* b : kOrdered) {
      const auto at = [&](const char* k) {
        return std::find_if(std::begin(kOrdered), std::end(kOrdered),
                            [&](const char* x) { return std::string(x) == k; });
      };
      SCOPED_TRACE(std::string(a) + " against " + b);
      const int order = orderSpellKeys(a, b);
      EXPECT_EQ(order < 0, at(a) < at(b));
      EXPECT_EQ(order == 0, at(a) == at(b));
      const int bytes = spellSortKey(a).compare(spellSortKey(b));
      EXPECT_EQ(bytes < 0, order < 0);
      EXPECT_EQ(bytes == 0, order == 0);
    }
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
      {"R:1:9", "R:1:10", KeyChange::Up},
      {"R:10:9", "R:1:10", KeyChange::Mixed},
      {"R:1", "R:1", KeyChange::Same},
      {"R:01:2", "R:1:1", KeyChange::Down},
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
