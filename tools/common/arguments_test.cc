#include "arguments.h"

#include <gtest/gtest.h>

namespace ktl {
namespace {

// A command with one option of each kind and at most two operands.
struct Parsed {
  bool help = false;
  bool quiet = false;
  bool keyGiven = false;
  std::string key, mode;
  std::size_t threads = 0;
  std::vector<std::string> operands;

  std::string parse(const std::vector<std::string>& args) {
    OptionParser parser("tool cmd");
    parser.help(&help)
        .flag({"--quiet", "-q"}, &quiet)
        .text({"--key", "-k"}, &key, &keyGiven)
        .count("--threads", &threads, 64)
        .choice("--mode", {"A", "B", "C"}, &mode)
        .operands(2, &operands, "give two at most");
    std::string error;
    parser.parse(args, &error);
    return error;
  }
};

TEST(OptionParserTest, ReadsEachKindOfOption) {
  Parsed p;
  EXPECT_EQ(p.parse({"in", "--key=a=b", "-q", "--threads", "12", "--mode=C", "-"}), "");
  EXPECT_TRUE(p.quiet);
  EXPECT_TRUE(p.keyGiven);
  EXPECT_EQ(p.key, "a=b");
  EXPECT_EQ(p.threads, 12u);
  EXPECT_EQ(p.mode, "C");
  Parsed lower;
  EXPECT_EQ(lower.parse({"--mode", "b"}), "");
  EXPECT_EQ(lower.mode, "B");
  EXPECT_EQ(p.operands, (std::vector<std::string>{"in", "-"}));

  Parsed empty;
  EXPECT_EQ(empty.parse({"-k", ""}), "");
  EXPECT_TRUE(empty.keyGiven);

  // --help ends the reading: what follows it is not looked at.
  Parsed help;
  EXPECT_EQ(help.parse({"--help", "--unknown", "a", "b", "c"}), "");
  EXPECT_TRUE(help.help);
}

TEST(OptionParserTest, RefusesWhatTheCommandDoesNotTake) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case kCases[] = {
      {{"--colour"}, "unknown option --colour (see tool cmd --help)"},
      {{"--key"}, "--key needs a value"},
      {{"--quiet=yes"}, "--quiet takes no value"},
      {{"--threads", "0"}, "--threads takes a whole number from 1 to 64, not \"0\""},
      {{"--threads=x1"}, "--threads takes a whole number from 1 to 64, not \"x1\""},
      {{"--threads", "65"}, "--threads takes a whole number from 1 to 64, not \"65\""},
      {{"--threads", "99999999999999999999"},
       "--threads takes a whole number from 1 to 64, not \"99999999999999999999\""},
      {{"--mode", "D"}, "--mode is A, B or C, not \"D\""},
      {{"a", "b", "c"}, "give two at most (see tool cmd --help)"},
      {{"--colour", "--help"}, "unknown option --colour (see tool cmd --help)"},
      {{"--theads", "2"}, "unknown option --theads; did you mean --threads? (see tool cmd --help)"},
      {{"--QUIET"}, "unknown option --QUIET; did you mean --quiet? (see tool cmd --help)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    Parsed p;
    EXPECT_EQ(p.parse(c.args), c.error);
  }
  OptionParser none("tool other");
  std::string error;
  EXPECT_FALSE(none.parse({"stray"}, &error));
  EXPECT_EQ(error, "unknown argument stray (see tool other --help)");
}

}  // namespace
}  // namespace ktl
