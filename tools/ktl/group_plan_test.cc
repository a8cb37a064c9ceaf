#include "batch/group_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ktl/group_options.h"

namespace ktl {
namespace cli {
namespace {

using namespace ::ktl::batch;

namespace fs = std::filesystem;

// Runs from a scratch folder holding in.jsonl, in.csv and a column map that does not parse,
// so that the cases can name them relatively.
class GroupPlanTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* test = testing::UnitTest::GetInstance();
    dir_ =
        fs::temp_directory_path() / ("ktl_group_plan_test_" + std::to_string(test->random_seed()) +
                                     "_" + test->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
    std::ofstream("in.jsonl") << "{}\n";
    std::ofstream("in.csv") << "SpellId\n";
    std::ofstream("bad.map") << "this is not a column map\n";
    std::ofstream("good.map") << defaultColumnMapText();
    std::ofstream("k.key") << "0123456789abcdef";
    fs::create_directory("ref");
    std::ofstream("ref/Lists.csv.enc") << "encrypted";
    std::ofstream("ref/MANIFEST.json") << "{}";
    fs::create_symlink("link", "chain");
    fs::create_symlink("in.jsonl", "link");
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  // The parse and the plan of args: "" when both succeed, else the message.
  static std::string plan(const std::vector<std::string>& args, GroupPlan* out) {
    GroupOptions options;
    std::string error;
    if (parseGroupOptions(args, &options, &error)) planGroup(options, out, &error);
    return error;
  }

  fs::path dir_;
  fs::path previous_;
};

TEST_F(GroupPlanTest, FillsDefaultsFromTheInput) {
  GroupPlan p;
  ASSERT_EQ(plan({"--ref", "absent-folder", "in.csv"}, &p), "");
  EXPECT_TRUE(p.csvIn);
  EXPECT_TRUE(p.csvOut);
  EXPECT_EQ(p.options.mode, "APC");
  EXPECT_GE(p.options.threads, 1u);
  EXPECT_EQ(p.outputs,
            (std::vector<std::string>{"in.episodes.csv", "in.spells.csv", "in.errors.csv"}));
  EXPECT_FALSE(p.columnMap.items.empty());
  // Without -o the outputs go to the current folder, not the input's (an installed one, say).
  ASSERT_EQ(plan({"--ref", "r", "/usr/share/ktl1920/sample/episodes.csv.gz"}, &p), "");
  EXPECT_TRUE(p.csvIn);
  EXPECT_EQ(p.outputs, (std::vector<std::string>{"episodes.episodes.csv", "episodes.spells.csv",
                                                 "episodes.errors.csv"}));
  // --sort's scratch files go beside the outputs unless --temp-dir names a folder.
  ASSERT_EQ(plan({"--ref", "r", "in.csv", "--sort"}, &p), "");
  EXPECT_TRUE(p.input.sortRows);
  EXPECT_EQ(p.input.sortFolder, ".");
  EXPECT_NE(plan({"--ref", "r", "in.csv", "--sort", "--temp-dir", "no-such-folder"}, &p)
                .find("not a folder"),
            std::string::npos);
  EXPECT_NE(plan({"--ref", "r", "in.csv", "--sort", "--allow-unsorted"}, &p).find("contradict"),
            std::string::npos);
  EXPECT_NE(plan({"--ref", "r", "in.jsonl", "--sort"}, &p).find("for an episode extract"),
            std::string::npos);

  ASSERT_EQ(plan({"--ref=r", "in.jsonl", "--threads=3", "--output-format", "csv", "-o", "x"}, &p),
            "");
  EXPECT_FALSE(p.csvIn);
  EXPECT_TRUE(p.csvOut);
  EXPECT_EQ(p.options.mode, "");  // a JSON request names its own mode
  EXPECT_EQ(p.options.threads, 3u);
  EXPECT_EQ(p.outputs,
            (std::vector<std::string>{"x.episodes.csv", "x.spells.csv", "x.errors.csv"}));

  ASSERT_EQ(plan({"--ref", "r", "--summary", "-", "-o", "out.jsonl"}, &p), "");
  EXPECT_EQ(p.options.input, "-");
  EXPECT_EQ(p.outputs, std::vector<std::string>{"out.jsonl"});
}

// Refusals: each is made from the options and the names alone, before anything is opened.

TEST_F(GroupPlanTest, RefusesWhatCannotRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error;
  };
  const Case kCases[] = {
      {"unknown_option", {"--ref", "r", "--colour"}, "unknown option --colour"},
      {"missing_value", {"--ref"}, "--ref needs a value"},
      {"flag_with_value", {"--ref", "r", "--quiet=yes"}, "--quiet takes no value"},
      {"bad_format", {"--ref", "r", "--format", "xml"}, "--format is jsonl or csv, not \"xml\""},
      {"bad_output_format", {"--ref", "r", "--output-format=tsv"}, "--output-format is jsonl"},
      {"bad_mode", {"--ref", "r", "--mode", "XYZ"}, "--mode is APC or NAC, not \"XYZ\""},
      {"zero_threads", {"--ref", "r", "--threads", "0"}, "--threads takes a whole number from 1"},
      {"two_inputs", {"--ref", "r", "in.jsonl", "in.csv"}, "give one input, not several"},
      {"no_reference", {"in.jsonl"}, "name the reference folder with --ref REFDIR"},
      {"too_many_threads",
       {"--ref", "r", "--threads", "1025"},
       "--threads takes a whole number from 1 to 1024"},
      {"huge_buffer",
       {"--ref", "r", "--buffer-size", "1000000000000"},
       "--buffer-size takes a whole number from 1 to 1073741824"},
      {"column_map_for_jsonl",
       {"--ref", "r", "in.jsonl", "--column-map", "bad.map"},
       "--column-map is for csv input"},
      {"column_map_missing",
       {"--ref", "r", "in.csv", "--column-map", "absent.map"},
       "cannot read the column map absent.map"},
      {"column_map_broken", {"--ref", "r", "in.csv", "--column-map", "bad.map"}, "bad.map, "},
      {"csv_from_stdin_unnamed",
       {"--ref", "r", "--output-format", "csv"},
       "name their prefix with -o PREFIX"},
      {"csv_to_stdout", {"--ref", "r", "in.csv", "-o", "-"}, "not standard output"},
      {"output_is_input", {"--ref", "r", "in.jsonl", "-o", "./in.jsonl"}, "is the input"},
      {"csv_output_is_input",
       {"--ref", "r", "in.jsonl", "--output-format", "csv", "-o", "in.jsonl"},
       ""},  // the outputs are in.jsonl.episodes.csv and so on: no clash
      {"summary_is_input",
       {"--ref", "r", "in.jsonl", "-o", "o.jsonl", "--summary", "in.jsonl"},
       "the summary file is the input"},
      {"summary_is_output",
       {"--ref", "r", "in.jsonl", "-o", "new.jsonl", "--summary", "./new.jsonl"},
       "the summary file is the output new.jsonl"},
      {"summary_is_a_csv_output",
       {"--ref", "r", "in.csv", "--summary", "in.spells.csv"},
       "the summary file is the output in.spells.csv"},
      {"both_to_stdout",
       {"--ref", "r", "in.jsonl", "--summary", "-"},
       "the summary file is standard output"},
      // Every file the run reads is refused as an output, whatever the name leading to it.
      {"output_links_to_input", {"--ref", "r", "in.jsonl", "-o", "chain"}, "is the input"},
      {"output_is_key_file",
       {"--ref", "r", "in.jsonl", "--key-file", "k.key", "-o", "./k.key"},
       "the output ./k.key is the key file k.key"},
      {"output_is_column_map",
       {"--ref", "r", "in.csv", "--column-map", "good.map", "--output-format", "jsonl", "-o",
        "good.map"},
       "is the column map good.map"},
      {"output_is_reference_file",
       {"--ref", "ref", "in.jsonl", "-o", "ref/Lists.csv.enc"},
       "is the reference file ref/Lists.csv.enc"},
      {"summary_is_key_file",
       {"--ref", "r", "in.jsonl", "-o", "o.jsonl", "--key-file", "k.key", "--summary", "k.key"},
       "the summary file is the key file k.key"},
      {"summary_links_to_input",
       {"--ref", "r", "in.jsonl", "-o", "o.jsonl", "--summary", "chain"},
       "the summary file is the input"},
      {"output_is_the_manifest",
       {"--ref", "ref", "in.jsonl", "-o", "ref/MANIFEST.json"},
       "is the reference manifest ref/MANIFEST.json"},
      {"summary_is_reference_file",
       {"--ref", "ref/", "in.jsonl", "-o", "o.jsonl", "--summary", "ref/Lists.csv.enc"},
       "the summary file is the reference file ref/Lists.csv.enc"},
      {"report_is_input",
       {"--ref", "r", "in.jsonl", "-o", "o.jsonl", "--report", "./in.jsonl"},
       "the report file is the input"},
      {"report_is_output",
       {"--ref", "r", "in.csv", "--report", "in.errors.csv"},
       "the report file is the output in.errors.csv"},
      {"report_is_summary",
       {"--ref", "r", "in.jsonl", "-o", "o.jsonl", "--summary", "s.json", "--report", "s.json"},
       "the report file is the summary file; choose another --report"},
      {"report_and_output_to_stdout",
       {"--ref", "r", "in.jsonl", "--report", "-"},
       "the report file is standard output"},
      {"report_beside_the_rest",
       {"--ref", "r", "in.jsonl", "-o", "o.jsonl", "--summary", "s.json", "--report", "r.html"},
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GroupPlan p;
    const std::string error = plan(c.args, &p);
    if (*c.error == '\0') {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  // Nothing was written while planning.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 8);
}

}  // namespace
}  // namespace cli
}  // namespace ktl
