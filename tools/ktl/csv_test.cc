#include "csv.h"

#include <gtest/gtest.h>

#include "test_file.h"

namespace ktl {
namespace cli {
namespace {

using Fields = std::vector<std::string>;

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

TEST(CsvReaderTest, ReadsQuotedFieldsOverLines) {
  TestFile file("a,\"b, c\",\"say \"\"hi\"\"\"\r\n,\"two\nlines\",x\"y\nlast,,\n");
  LineReader lines(file.get(), 1 << 10);
  CsvReader csv(&lines, ',', 1 << 10);
  CsvRow row;
  std::string problem;
  ASSERT_EQ(csv.next(&row, &problem), CsvReader::Status::Record);
  EXPECT_EQ(row.fields(), (Fields{"a", "b, c", "say \"hi\""}));
  ASSERT_EQ(csv.next(&row, &problem), CsvReader::Status::Record);
  EXPECT_EQ(row.fields(), (Fields{"", "two\nlines", "x\"y"}));
  EXPECT_EQ(csv.recordLine(), 2u);
  ASSERT_EQ(csv.next(&row, &problem), CsvReader::Status::Record);
  EXPECT_EQ(row.fields(), (Fields{"last", "", ""}));
  EXPECT_EQ(csv.recordLine(), 4u);
  EXPECT_EQ(csv.next(&row, &problem), CsvReader::Status::End);
}

TEST(CsvReaderTest, ReportsBrokenRecordsAndGoesOn) {
  TestFile file("\"a\"b,c\nok|1\n" + std::string(40, 'x') + "\nok|2\n\"never closed\nmore\n");
  LineReader lines(file.get(), 30);
  CsvReader csv(&lines, '|', 30);
  CsvRow row;
  std::string problem;
  EXPECT_EQ(csv.next(&row, &problem), CsvReader::Status::Broken);
  EXPECT_NE(problem.find("text after the closing quote"), std::string::npos) << problem;
  ASSERT_EQ(csv.next(&row, &problem), CsvReader::Status::Record);
  EXPECT_EQ(row.fields(), (Fields{"ok", "1"}));
  EXPECT_EQ(csv.next(&row, &problem), CsvReader::Status::Broken);
  EXPECT_NE(problem.find("line 3 is longer"), std::string::npos) << problem;
  ASSERT_EQ(csv.next(&row, &problem), CsvReader::Status::Record);
  EXPECT_EQ(row.fields(), (Fields{"ok", "2"}));
  EXPECT_EQ(csv.next(&row, &problem), CsvReader::Status::Broken);
  EXPECT_NE(problem.find("starts on line 5 is never closed"), std::string::npos) << problem;
  EXPECT_EQ(csv.next(&row, &problem), CsvReader::Status::End);
}

TEST(CsvTest, WritesFieldsThatReadBack) {
  std::string text;
  CsvRowWriter writer(&text);
  for (const char* field : {"plain", "a,b", "say \"hi\"", "two\nlines", ""}) writer.field(field);
  writer.end();
  EXPECT_EQ(text, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\n");
  TestFile file(text);
  LineReader lines(file.get(), 1 << 10);
  CsvReader csv(&lines, ',', 1 << 10);
  CsvRow row;
  std::string problem;
  ASSERT_EQ(csv.next(&row, &problem), CsvReader::Status::Record);
  EXPECT_EQ(row.fields(), (Fields{"plain", "a,b", "say \"hi\"", "two\nlines", ""}));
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
}  // namespace cli
}  // namespace ktl
