#include "reference/reference_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reference/reference_fixture.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace ktl {
namespace {

const std::string kFixtures = KTL_REFERENCE_FIXTURES;

TEST(IntegerTextTest, AcceptsExactlySignedDecimalDigitsInRange) {
  struct Case {
    const char* text;
    bool accepted;
    std::int32_t value;
  };
  const Case kCases[] = {
      {"5", true, 5},
      {"+5", true, 5},
      {"-2147483648", true, -2147483648},
      {"2147483647", true, 2147483647},
      {"007", true, 7},
      {"999999999", true, 999999999},
      {"-999999999", true, -999999999},
      {"1000000000", true, 1000000000},
      {"+0000000001", true, 1},
      {"12a", false, 0},
      {"-12 ", false, 0},
      {"-0", true, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"5.0", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"4294967296", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-5", false, 0},
      {"0x10", false, 0},
      {"1e3", false, 0},
      {"\t5", false, 0},
      {"5\n", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::int32_t value = 12345;
    EXPECT_EQ(parseIntegerText(c.text, value), c.accepted);
    EXPECT_EQ(value, c.accepted ? c.value : 12345);
  }
}

class ReferenceDataTest : public testing::Test {
 protected:
  bool Load(const std::string& set) { return store_.load(kFixtures + set + "/", kFixtureKey); }
  const FileLoadReport& File(std::size_t index) { return store_.report().files.at(index); }

  ReferenceData store_;
};

TEST_F(ReferenceDataTest, LoadsPlainTables) {
  ASSERT_TRUE(Load("edge")) << store_.report().error;

  // A header line is data; a repeated code is stored once; empty names and codes are kept.
  const ValidationList* sex = store_.findValidationList("SEX");
  ASSERT_NE(sex, nullptr);
  EXPECT_EQ(*sex, (ValidationList{"1", "2"}));
  EXPECT_EQ(store_.validationLists.size(), 4u);
  EXPECT_EQ(store_.validationLists.at("list"), ValidationList{"code"});
  EXPECT_EQ(store_.validationLists.at(""), ValidationList{""});

  const ValueList* numbers = store_.findList("N");
  ASSERT_NE(numbers, nullptr);
  const std::pair<const char*, std::int32_t> kValues[] = {
      {"plus", 5}, {"min", -2147483648}, {"space", -1}, {"decimal", -1},
      {"big", -1}, {"empty", -1},        {"dup", 2}};
  for (const auto& [code, value] : kValues) {
    SCOPED_TRACE(code);
    ASSERT_EQ(numbers->count(code), 1u);
    EXPECT_EQ(numbers->at(code), value);
  }
  // The blank line ends the file: the row after it is not loaded.
  EXPECT_EQ(numbers->count("after"), 0u);
  EXPECT_EQ(store_.lists.at("").at("blank"), 7);
  EXPECT_EQ(store_.lists.at("list").at("code"), -1);

  EXPECT_EQ(store_.serviceLineToNpoc, (CodeMap{{"SL1", "NP2"}, {"SL2", "NP3"}}));
  EXPECT_EQ(store_.serviceLineToOutputCode, (CodeMap{{"SL1", "OC1"}}));
  EXPECT_EQ(store_.findList("absent"), nullptr);
  EXPECT_EQ(store_.findValidationList("absent"), nullptr);
}

TEST_F(ReferenceDataTest, ReportsEachFileInLoadOrder) {
  ASSERT_TRUE(Load("edge"));
  const LoadReport& report = store_.report();
  EXPECT_TRUE(report.keyFound);
  EXPECT_EQ(report.error, "");
  ASSERT_EQ(report.files.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(File(i).name, kReferenceFileNames[i]);
    EXPECT_TRUE(File(i).opened);
  }
  EXPECT_TRUE(File(0).endOfData);
  EXPECT_EQ(File(0).recordsUsed, 6);
  // Lists: 13 rows, then the blank line as record 14.
  EXPECT_FALSE(File(1).endOfData);
  EXPECT_EQ(File(1).recordsUsed, 13);
  EXPECT_EQ(File(1).stopRecord, 14);
  EXPECT_EQ(File(1).stopFieldCount, 1);
  // Non-empty values that are not integer text are worth a note; empty ones are not.
  EXPECT_EQ(File(1).notes.size(), 4u);
  // Triggers: the 7-field row ends the file.
  EXPECT_EQ(File(3).stopFieldCount, 7);
  EXPECT_EQ(File(3).expectedFieldCount, 8);
  EXPECT_TRUE(File(3).moreFieldsAllowed);
}

TEST_F(ReferenceDataTest, ReloadReplacesTables) {
  ASSERT_TRUE(Load("edge"));
  EXPECT_FALSE(Load("missing_validation"));
  EXPECT_EQ(store_.findList("N"), nullptr);
  EXPECT_NE(store_.findList("A"), nullptr);
  ASSERT_TRUE(Load("edge"));
  EXPECT_EQ(store_.report().files.size(), 6u);
}

// Failures

TEST_F(ReferenceDataTest, MissingFileFailsButOthersLoad) {
  EXPECT_FALSE(Load("missing_validation"));
  EXPECT_TRUE(store_.validationLists.empty());
  EXPECT_FALSE(store_.lists.empty());
  EXPECT_FALSE(store_.ruleSets.empty());
  EXPECT_NE(store_.findTriggerMap("APC", "Default"), nullptr);
  EXPECT_FALSE(store_.serviceLineToNpoc.empty());
  EXPECT_FALSE(store_.serviceLineToOutputCode.empty());
  ASSERT_EQ(store_.report().files.size(), 6u);
  EXPECT_FALSE(File(0).opened);
  const std::string path = kFixtures + "missing_validation/ValidationLists.csv.enc";
  EXPECT_EQ(File(0).path, path);
  EXPECT_EQ(File(0).problem, "does not exist");
  EXPECT_EQ(store_.report().error, "cannot open \"" + path + "\": it does not exist");
}

// A copy of the edge set with one file replaced by something else, each refused at once and
// named with its path; the load fails.
TEST_F(ReferenceDataTest, RefusesWhatIsNoRegularFileOrTooLong) {
  struct Case {
    const char* name;
    std::size_t file;  // index in load order
    std::function<void(const std::string& path)> make;
    bool opened;
    const char* problem;
  };
  const std::vector<Case> kCases = {
    {"folder", 5, [](const std::string& p) { std::filesystem::create_directory(p); }, false,
     "is a folder, not a file"},
    // The lists are refused, so the first rule naming one ends the load; the report names
    // the cause, not the consequence.
    {"long_record", 1,
     [](const std::string& p) {
       writeEncryptedFile(p, "L,a,1\nL," + std::string(1 << 20, 'n') + ",2\n");
     },
     true, "record 2 is longer than 1 MiB"},
#if !defined(_WIN32)
    {"fifo", 0, [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false,
     "is a FIFO (named pipe), not a regular file"},
    {"link_to_dev_zero", 4,
     [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }, false,
     "is a character device, not a regular file"},
#endif
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    for (const char* name : kReferenceFileNames) {
      std::filesystem::copy_file(kFixtures + "edge/" + name, folder.file(name));
    }
    const std::string path = folder.file(kReferenceFileNames[c.file]);
    std::filesystem::remove(path);
    c.make(path);
    runOrStop(c.name, [&] { EXPECT_FALSE(store_.load(folder.prefix(), kFixtureKey)); });
    ASSERT_GT(store_.report().files.size(), c.file);
    EXPECT_EQ(File(c.file).opened, c.opened);
    EXPECT_EQ(File(c.file).problem, c.problem);
    EXPECT_EQ(File(c.file).path, path);
    const std::string error = store_.report().error;
    EXPECT_NE(error.find("\"" + path + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    for (std::size_t i = 0; i < store_.report().files.size(); ++i) {
      if (i != c.file) {
        EXPECT_EQ(File(i).problem, "") << File(i).name;
      }
    }
  }
}

TEST_F(ReferenceDataTest, MissingListsEndsLoadAtFirstRuleNamingAList) {
  EXPECT_FALSE(Load("missing_lists"));
  const LoadReport& report = store_.report();
  EXPECT_EQ(report.error.rfind("Rule missing from list table", 0), 0u) << report.error;
  EXPECT_NE(report.error.find("\"S\""), std::string::npos);
  EXPECT_NE(report.error.find("\"A\""), std::string::npos);
  // The later files are not read and their tables stay empty.
  ASSERT_EQ(report.files.size(), 3u);
  EXPECT_FALSE(File(1).opened);
  EXPECT_TRUE(File(2).endedByError);
  EXPECT_EQ(File(2).stopRecord, 2);
  EXPECT_EQ(store_.ruleSets.size(), 1u) << "rules before the error stay";
  EXPECT_TRUE(store_.triggers.empty());
  EXPECT_TRUE(store_.serviceLineToNpoc.empty());
}

TEST_F(ReferenceDataTest, FailedLoadLeavesNothingOfTheLastOne) {
  ASSERT_TRUE(Load("edge"));
  EXPECT_FALSE(Load("missing_lists"));
  EXPECT_TRUE(store_.triggers.empty()) << "triggers would point into replaced rule sets";
  EXPECT_TRUE(store_.serviceLineToOutputCode.empty());
}

TEST_F(ReferenceDataTest, KeyOfWrongLengthFailsWithoutReadingFiles) {
  EXPECT_FALSE(store_.load(kFixtures + "edge/", "short"));
  EXPECT_FALSE(store_.report().keyFound);
  EXPECT_NE(store_.report().keyProblem.find("16"), std::string::npos);
  EXPECT_EQ(store_.report().keyProblem.find("short"), std::string::npos);
  EXPECT_TRUE(store_.report().files.empty());
}

TEST_F(ReferenceDataTest, FolderWithoutSeparatorFails) {
  EXPECT_FALSE(store_.load(kFixtures + "edge", kFixtureKey));
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(File(i).opened);
    // The name stays apart from the folder it ran into.
    EXPECT_EQ(File(i).name, kReferenceFileNames[i]);
    EXPECT_EQ(File(i).path, kFixtures + "edge" + kReferenceFileNames[i]);
  }
  EXPECT_EQ(store_.report().error, "the folder \"" + kFixtures +
                                       "edge\" does not end with a path separator, so the "
                                       "file names run into it; cannot open \"" +
                                       kFixtures +
                                       "edgeValidationLists.csv.enc\": it does not exist");
}

TEST_F(ReferenceDataTest, WrongKeyLoadsButEndsFilesEarly) {
  EXPECT_TRUE(store_.load(kFixtures + "edge/", "WrongKey16Bytes!"));
  for (const FileLoadReport& file : store_.report().files) {
    SCOPED_TRACE(file.name);
    EXPECT_TRUE(file.opened);
    EXPECT_EQ(file.stopRecord, 1);
    EXPECT_FALSE(file.looksLikeText);
  }
  EXPECT_EQ(File(0).problem, "does not decrypt to text: the reference key is probably wrong");
  EXPECT_EQ(store_.report().error,
            "ValidationLists.csv.enc does not decrypt to text: the reference key is probably "
            "wrong");
  // With the right key nothing is said.
  EXPECT_TRUE(store_.load(kFixtures + "edge/", kFixtureKey));
  EXPECT_EQ(store_.report().error, "");
  for (const FileLoadReport& file : store_.report().files) EXPECT_EQ(file.problem, "");
}

}  // namespace
}  // namespace ktl
