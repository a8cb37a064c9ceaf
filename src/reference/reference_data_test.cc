#include "reference/reference_data.h"

#include <string>

#include <gtest/gtest.h>

#include "reference/reference_fixture.h"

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
  EXPECT_EQ(store_.report().error, "");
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
  for (const FileLoadReport& file : store_.report().files) EXPECT_FALSE(file.opened);
}

TEST_F(ReferenceDataTest, WrongKeyLoadsButEndsFilesEarly) {
  EXPECT_TRUE(store_.load(kFixtures + "edge/", "WrongKey16Bytes!"));
  for (const FileLoadReport& file : store_.report().files) {
    SCOPED_TRACE(file.name);
    EXPECT_TRUE(file.opened);
    EXPECT_EQ(file.stopRecord, 1);
  }
}

}  // namespace
}  // namespace ktl
