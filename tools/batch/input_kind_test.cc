#include "batch/input_kind.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "batch/test_file.h"
#include "line_reader.h"

namespace ktl {
namespace batch {
namespace {

TEST(InputKindTest, TellsRequestsFromAnExtractByTheFirstLine) {
  struct Case {
    const char* line;
    const char* format;
  };
  const Case kCases[] = {
      {R"({"Group":"APC","Spell":{}})", "jsonl"},
      {"  \t{\"Spell\":", "jsonl"},
      {"\xEF\xBB\xBF{\"Spell\":{}}", "jsonl"},
      {"{ broken", "jsonl"},  // a request, even a malformed one, is answered in place
      {"PROCODET,PROVSPNO,EPIORDER", "csv"},
      {"\xEF\xBB\xBFPROCODET|PROVSPNO", "csv"},
      {"[1,2]", "csv"},
      {"", "csv"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_STREQ(inputFormatOfLine(c.line), c.format);
  }
}

TEST(InputKindTest, NamesOfExtractsInAnyCase) {
  struct Case {
    const char* name;
    const char* format;
    const char* prefix;
  };
  const Case kCases[] = {
      {"episodes.csv", "csv", "episodes"},
      {"EPISODES.CSV", "csv", "EPISODES"},
      {"a/b.Tsv", "csv", "a/b"},
      {"x.psv", "csv", "x"},
      {"x.txt", "csv", "x"},
      {"spells.jsonl", "jsonl", "spells.jsonl"},
      {"csv", "jsonl", "csv"},
      {"x.csvx", "jsonl", "x.csvx"},
      {"-", "jsonl", "-"},
      {"in/episodes.csv.gz", "csv", "in/episodes"},
      {"episodes.CSV.ZST", "csv", "episodes"},
      {"spells.jsonl.zstd", "jsonl", "spells.jsonl"},
      {"spells.gz", "jsonl", "spells.gz"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(inputFormatOfName(c.name), c.format);
    EXPECT_EQ(withoutExtractExtension(c.name), c.prefix);
  }
}

// The content wins over the name; an empty or missing file goes by its name.
TEST(InputKindTest, DetectsTheFormatOfAFile) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("ktl_input_kind_test_" + std::to_string(testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  struct Case {
    const char* name;
    const char* text;  // null: no such file
    const char* format;
  };
  const Case kCases[] = {
      {"upper.CSV", "PROCODET,PROVSPNO\nR,1\n", "csv"},
      {"requests.csv", "{\"Group\":\"APC\"}\n", "jsonl"},
      {"extract.dat", "PROCODET,PROVSPNO\n", "csv"},
      {"empty.csv", "", "csv"},
      {"empty.jsonl", "", "jsonl"},
      {"missing.txt", nullptr, "csv"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    if (c.text != nullptr) std::ofstream(path, std::ios::binary) << c.text;
    std::string taken;
    EXPECT_EQ(detectInputFormat(path, &taken), c.format);
    EXPECT_EQ(taken, "");
  }
  std::filesystem::remove_all(dir);
}

// What was read to look at the first line is read again, before the rest of the stream.
TEST(InputKindTest, BytesTakenAreReadFirst) {
  TestFile file("line one\nline two\n");
  std::string taken, line;
  ASSERT_TRUE(readFirstLine(file.get(), 5, &line, &taken));
  EXPECT_EQ(line, "line ");
  EXPECT_EQ(taken.compare(0, 5, "line "), 0);
  LineReader lines(file.get(), 100, taken);
  bool tooLong = false;
  ASSERT_TRUE(lines.next(&line, &tooLong));
  EXPECT_EQ(line, "line one");
  ASSERT_TRUE(lines.next(&line, &tooLong));
  EXPECT_EQ(line, "line two");
  EXPECT_FALSE(lines.next(&line, &tooLong));
  EXPECT_EQ(lines.bytesRead(), 18u);
}

}  // namespace
}  // namespace batch
}  // namespace ktl
