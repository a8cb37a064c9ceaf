#include "batch/csv.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "batch/test_file.h"

namespace ktl {
namespace batch {
namespace {

using Fields = std::vector<std::string>;

// A plain line kept whole and split later has the fields splitCsvLine gives it, wherever its
// delimiters fall against the eight-byte steps, with the first fields found at once.
TEST(CsvRowTest, LineKeptWholeSplitsAsALineSplitAtOnce) {
  std::vector<std::string> lines = {"", ",", ",,,,,,,,,,,,,,,,,", "a", "abcdefgh,", "abcdefg,h",
                                    "RY6,100003,01,3,1,2,11,106,106,K569,K621,K878,,,,,,,,,,,"};
  for (std::size_t length = 1; length <= 40; ++length) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line.push_back(i % 3 == 0 || i % 7 == 0 ? ';' : 'x');
    lines.push_back(line);
  }
  for (const std::string& line : lines) {
    for (const char delimiter : {',', ';', '\t'}) {
      std::vector<std::string> want;
      ASSERT_TRUE(splitCsvLine(line, delimiter, &want));
      for (const std::size_t found : {0, 1, 2, 5, 100}) {
        std::string taken = line;
        CsvRow row;
        row.takeLine(&taken, delimiter, found);
        EXPECT_EQ(row.size(), want.size()) << line;
        EXPECT_EQ(row.foundFields(), std::min(found, want.size())) << line;
        for (std::size_t i = 0; i < row.foundFields(); ++i) EXPECT_EQ(row[i], want[i]) << line;
        row.split();
        EXPECT_EQ(row.fields(), want) << line << " " << found;
      }
    }
  }
}

TEST(LineReaderTest, SplitsLinesAndCapsLongOnes) {
  TestFile file("one\r\ntwo\n\nthree-is-long\nlast");
  LineReader lines(file.get(), 5);
  std::string line;
  bool tooLong = false;
  std::vector<std::pair<std::string, bool>> got;
  while (lines.next(&line, &tooLong)) got.push_back({line, tooLong});
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, bool>>{
                {"one", false}, {"two", false}, {"", false}, {"three", true}, {"last", false}}));
  EXPECT_EQ(lines.lineNumber(), 5u);
  EXPECT_EQ(lines.bytesRead(), 28u);
  EXPECT_FALSE(lines.failed());
}

// The line break and the bytes beyond ASCII are found many bytes at a time: wherever a line
// starts and ends and wherever a stray byte falls, each line is whole and only the bytes that
// are not UTF-8 are counted.
TEST(LineReaderTest, CountsBytesThatAreNotUtf8WhereverTheyFall) {
  const std::size_t kLengths[] = {1, 15, 16, 17, 31, 32, 33, 48, 64, 65};
  std::string text;
  std::vector<std::string> expected;
  std::uint64_t invalid = 0;
  for (std::size_t length : kLengths) {
    for (std::size_t at = 0; at <= length; ++at) {
      std::string line(length, 'a');
      if (at < length) {
        line[at] = '\xFF';
        ++invalid;
      }
      expected.push_back(line);
      // Valid UTF-8 beyond ASCII counts nothing, a stray byte beside it one.
      expected.push_back(line.substr(0, at) + "\xC3\xA9" + line.substr(at));
      if (at < length) ++invalid;
    }
  }
  // Over several read chunks, so that some lines run on from one to the next.
  const std::vector<std::string> once = expected;
  for (int copy = 1; copy < 5; ++copy) expected.insert(expected.end(), once.begin(), once.end());
  invalid *= 5;
  for (const std::string& line : expected) text += line + "\n";
  ASSERT_GT(text.size(), 2u << 16);
  TestFile file(text);
  LineReader lines(file.get(), 1 << 10);
  std::string line;
  bool tooLong = false;
  std::vector<std::string> got;
  while (lines.next(&line, &tooLong)) got.push_back(line);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(lines.invalidBytes(), invalid);
  EXPECT_EQ(lines.bytesRead(), text.size());
}

TEST(CsvReaderTest, ReadsQuotedFieldsOverLines) {
  TestFile file("a,\"b, c\",\"say \"\"hi\"\"\"\r\n,\"two\nlines\",x\"y\nlast,,\n");
  LineReader lines(file.get(), 1 << 10);
  CsvReader csv(&lines, ',', 1 << 10, true);
  CsvRow row;
  std::string problem;
  ASSERT_EQ(csv.next(&row, &problem), CsvReader::Status::Record);
  EXPECT_EQ(row.fields(), (Fields{"a", "b, c", "say \"hi\""}));
  ASSERT_EQ(csv.next(&row, &problem), CsvReader::Status::Record);
  EXPECT_EQ(row.fields(), (Fields{"", "two\nlines", "x\"y"}));
  EXPECT_EQ(csv.recordLine(), 2u);
  EXPECT_EQ(csv.recordLines(), 2u);
  ASSERT_EQ(csv.next(&row, &problem), CsvReader::Status::Record);
  EXPECT_EQ(row.fields(), (Fields{"last", "", ""}));
  EXPECT_EQ(csv.recordLine(), 4u);
  EXPECT_EQ(csv.next(&row, &problem), CsvReader::Status::End);
}

// Each record read, as "LINE+LINES:fields|joined" or "LINE+LINES!problem", then the blanks.
std::vector<std::string> readRecords(const std::string& text, bool multilineFields,
                                     std::size_t cap) {
  TestFile file(text);
  LineReader lines(file.get(), cap);
  CsvReader csv(&lines, '|', cap, multilineFields);
  CsvRow row;
  std::string problem;
  std::vector<std::string> got;
  for (;;) {
    const CsvReader::Status status = csv.next(&row, &problem);
    if (status == CsvReader::Status::End) break;
    std::string entry = std::to_string(csv.recordLine()) + "+" + std::to_string(csv.recordLines());
    if (status == CsvReader::Status::Broken) {
      entry += "!" + problem.substr(0, 24);
    } else {
      entry += ":";
      for (std::size_t i = 0; i < row.size(); ++i)
        entry += (i > 0 ? "|" : "") + std::string(row[i]);
    }
    got.push_back(entry);
  }
  got.push_back("blank " + std::to_string(csv.blankLines()));
  return got;
}

TEST(CsvReaderTest, ReportsBrokenRecordsAndGoesOn) {
  struct Case {
    const char* name;
    std::string text;
    bool multilineFields;
    std::vector<std::string> records;
  };
  const std::string longLine(40, 'x');
  const Case kCases[] = {
      {"text after a closing quote",
       "\"a\"b|c\nok|1\n",
       false,
       {"1+1!text follows the closing", "2+1:ok|1", "blank 0"}},
      {"line over the cap",
       "ok|1\n" + longLine + "\nok|2\n",
       false,
       {"1+1:ok|1", "2+1!the line is longer than ", "3+1:ok|2", "blank 0"}},
      // One stray quote costs its own row only.
      {"stray quote",
       "ok|1\nR|\"d|\nok|2\nok|3\n",
       false,
       {"1+1:ok|1", "2+1!a quoted field runs past", "3+1:ok|2", "4+1:ok|3", "blank 0"}},
      {"stray quote, multiline fields",
       "ok|1\nR|\"d\nok|2\nok\"|3\n",
       true,
       {"1+1:ok|1", "2+3:R|d\nok|2\nok|3", "blank 0"}},
      {"never closed, multiline fields",
       "ok|1\n\"never closed\nmore\n",
       true,
       {"1+1:ok|1", "2+2!a quoted field is never ", "blank 0"}},
      {"past the record cap, multiline fields",
       "\"" + std::string(20, 'y') + "\n" + longLine.substr(0, 20) + "\nok|1\n",
       true,
       {"1+2!a quoted field runs past", "3+1:ok|1", "blank 0"}},
      // Blank lines are skipped and counted, a trailing run included; inside a quoted field
      // they are part of it.
      {"blank lines", "\nok|1\n\r\n\nok|2\n\n\n", false, {"2+1:ok|1", "5+1:ok|2", "blank 5"}},
      {"blank line in a field", "ok|\"a\n\nb\"\n", true, {"1+3:ok|a\n\nb", "blank 0"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readRecords(c.text, c.multilineFields, 30), c.records);
  }
}

// A list field: its texts joined by ';', quoted only when one of them needs it, whether the
// texts are views or copies and however long the row grows.
TEST(CsvRowWriterTest, JoinsListsIntoOneField) {
  const std::string longText(3000, 'x');
  const std::vector<std::string> plain = {"A", "", "B"}, quoted = {"a,b", "c"}, none = {};
  const auto view = [](const std::string& text) { return std::string_view(text); };
  const auto copy = [](const std::string& text) { return text + "!"; };
  std::string text;
  CsvRowWriter writer(&text);
  writer.joined(plain, view).joined(quoted, view).joined(none, view).joined(plain, copy);
  writer.field(longText).joined(std::vector<std::string>{longText, "y"}, view).number(7);
  writer.end();
  EXPECT_EQ(text, "A;;B,\"a,b;c\",,A!;!;B!," + longText + "," + longText + ";y,7\n");
}

TEST(CsvTest, WritesFieldsThatReadBack) {
  std::string text;
  CsvRowWriter writer(&text);
  for (const char* field : {"plain", "a,b", "say \"hi\"", "two\nlines", ""}) writer.field(field);
  writer.field("cr\r").number(0).number(18446744073709551615u).flag(false);
  writer.end();
  EXPECT_EQ(
      text,
      "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",,\"cr\r\",0,18446744073709551615,false\n");
  TestFile file(text);
  LineReader lines(file.get(), 1 << 10);
  CsvReader csv(&lines, ',', 1 << 10, true);
  CsvRow row;
  std::string problem;
  ASSERT_EQ(csv.next(&row, &problem), CsvReader::Status::Record);
  EXPECT_EQ(row.fields(), (Fields{"plain", "a,b", "say \"hi\"", "two\nlines", "", "cr\r", "0",
                                  "18446744073709551615", "false"}));
}

TEST(CsvTest, DetectsTheDelimiterAndSplitsHeaders) {
  EXPECT_EQ(detectDelimiter("A,B|C"), ',');
  EXPECT_EQ(detectDelimiter("A|B|C"), '|');
  EXPECT_EQ(detectDelimiter("A\tB"), '\t');
  EXPECT_EQ(detectDelimiter("A;B"), ';');
  EXPECT_EQ(detectDelimiter("A"), ',');
  Fields fields;
  EXPECT_TRUE(splitCsvLine("A|\"B|C\"|", '|', &fields));
  EXPECT_EQ(fields, (Fields{"A", "B|C", ""}));
  EXPECT_FALSE(splitCsvLine("A,\"B", ',', &fields));
  EXPECT_FALSE(splitCsvLine("A,\"B\"C", ',', &fields));
}

}  // namespace
}  // namespace batch
}  // namespace ktl
