#include "diff_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ref_commands.h"
#include "reference/reference_fixture.h"

namespace ktl {
namespace {

namespace fs = std::filesystem;

const std::string kPlainSet = KTL_TEST_PLAIN_REFERENCE_DIR;
const std::string kKeyFile = KTL_TEST_KEY_FILE;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One edit of a plain file: the first line equal to before becomes after ("" removes it);
// with before empty, after is appended.
struct Edit {
  const char* file;
  const char* before;
  const char* after;
};

class DiffTest : public testing::Test {
 protected:
  int Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = runKtlRef(args, out, err);
    out_ = out.str();
    err_ = err.str();
    return status;
  }

  // The test set with edits, packed into folder name.
  std::string Pack(const std::string& name, const std::vector<Edit>& edits) {
    const std::string plain = folder_.file(name + "-plain");
    fs::create_directories(plain);
    for (const auto& entry : fs::directory_iterator(kPlainSet)) {
      std::string text = readFile(entry.path());
      for (const Edit& edit : edits) {
        if (entry.path().filename() != edit.file) continue;
        if (*edit.before == '\0') {
          text += std::string(edit.after) + "\n";
          continue;
        }
        const std::string line = std::string(edit.before) + "\n";
        const std::size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << edit.before;
        if (at == std::string::npos) continue;
        text.replace(at, line.size(), *edit.after == '\0' ? "" : std::string(edit.after) + "\n");
      }
      std::ofstream(fs::path(plain) / entry.path().filename(), std::ios::binary) << text;
    }
    const std::string packed = folder_.file(name);
    EXPECT_EQ(Run({"--key-file", kKeyFile, "pack", plain, packed}), 0) << err_;
    return packed;
  }

  ScratchFolder folder_;
  std::string out_, err_;
};

TEST_F(DiffTest, NamesEachKindOfChange) {
  const std::string base = Pack("base", {});
  struct Case {
    const char* name;
    Edit edit;
    std::string lines;  // what diff writes before its count
  };
  const std::vector<Case> cases = {
      {"rule_threshold",
       {"RuleDefs.csv", "R5,SumListValues,Diagnosis,1,10,6,Weights",
        "R5,SumListValues,Diagnosis,1,10,7,Weights"},
       "rule set changed: R5\n"
       "  - rule 1: SumListValues Diagnosis 1..10 threshold 6 list Weights\n"
       "  + rule 1: SumListValues Diagnosis 1..10 threshold 7 list Weights\n"},
      {"rule_added",
       {"RuleDefs.csv", "", "R0,DataItemInList,SEX,1,1,0,Female"},
       "rule set changed: R0\n"
       "  + rule 2: DataItemInList SEX 1..1 threshold 0 list Female\n"},
      {"list_code_added", {"Lists.csv", "", "Weights,D7,2"}, "list Weights: code added: D7 (2)\n"},
      {"list_value_changed",
       {"Lists.csv", "ProcHier,A01,5", "ProcHier,A01,11"},
       "list ProcHier: code A01 value 5 -> 11\n"},
      {"list_added", {"Lists.csv", "", "NewList,Q1,1"}, "list added: NewList (1 codes)\n"},
      {"validation_code_removed",
       {"ValidationLists.csv", "ADMIMETH,31", ""},
       "validation list ADMIMETH: code removed: 31\n"},
      {"trigger_row_added",
       {"TriggerAndRulesToHrg.csv", "", "APC,Default,K0,R1,S1,,Always,"},
       "trigger row added: APC/Default/K0: gate Always, rules R1 -> S1\n"},
      {"trigger_row_removed",
       {"TriggerAndRulesToHrg.csv", "APC,Default,KL,RLoop,SL,,GLoop,", ""},
       "trigger row removed: APC/Default/KL: gate GLoop, rules RLoop -> SL\n"},
      {"npoc_changed",
       {"ServiceLineToNPoC.csv", "S0,N0", "S0,N9"},
       "service line NPoC changed: S0: N0 -> N9\n"},
      {"output_code_added",
       {"ServiceLineToOutputCode.csv", "", "SNEW,ONEW"},
       "service line output code added: SNEW -> ONEW\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string edited = Pack(c.name, {c.edit});
    EXPECT_EQ(Run({"--key-file", kKeyFile, "diff", base, edited}), 1) << err_;
    EXPECT_EQ(out_.substr(0, c.lines.size()), c.lines);
    EXPECT_EQ(out_.rfind("1 difference\n"), out_.size() - 13) << out_;
  }
}

TEST_F(DiffTest, SameSetsAndBadFolders) {
  const std::string base = Pack("base", {});
  const std::string again = Pack("again", {});
  EXPECT_EQ(Run({"--key-file", kKeyFile, "diff", base, again}), 0) << err_;
  EXPECT_EQ(out_, "0 differences\n");
  // A folder that is not there, or that the key does not decrypt, does not load: exit 2.
  EXPECT_EQ(Run({"--key-file", kKeyFile, "diff", base, folder_.file("absent")}), 2);
  EXPECT_NE(err_.find("no folder"), std::string::npos);
  const std::string wrongKey = folder_.file("wrong.key");
  std::ofstream(wrongKey, std::ios::binary) << "WrongKeyText0123";
  EXPECT_EQ(Run({"--key-file", wrongKey, "diff", base, again}), 2);
  EXPECT_NE(err_.find("the reference key is probably wrong"), std::string::npos) << err_;
  EXPECT_EQ(out_.find("difference"), std::string::npos) << out_;
  EXPECT_EQ(Run({"--key-file", kKeyFile, "diff", base}), 2);
  // A folder that does not load: missing files.
  const std::string empty = folder_.file("empty");
  fs::create_directories(empty);
  EXPECT_EQ(Run({"--key-file", kKeyFile, "diff", base, empty}), 2);
  EXPECT_NE(err_.find("does not load"), std::string::npos) << err_;
}

}  // namespace
}  // namespace ktl
