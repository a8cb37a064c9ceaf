#include "ktl/trace_printer.h"

#include <gtest/gtest.h>

#include <string>

namespace ktl {
namespace cli {
namespace {

// A one-episode trace as the plug-in writes it, with one key deciding, one whose gate failed
// and one with no candidate gate.
constexpr char kAnswer[] =
    R"({"Response":{"Success":true,"Id":"S1","DominantServiceLine":"S5"},"Trace":{"Mode":"APC",)"
    R"("Episodes":[{"Episode":0,"Id":"E1","Validation":{"Passed":true,"Failures":[]},)"
    R"("DominantProcedure":{"Candidates":[{"Code":"A01","Rank":5,"BestBefore":-1,)"
    R"("Outcome":"taken: the first of 0 or more"}],"Chosen":"A01","Rule":"r","Ties":0},)"
    R"("TriggerKeys":[{"Key":"K5","Decided":"S5","Groups":[{"Gate":{"RuleSet":"Always",)"
    R"("Status":"held","Rules":[{"Type":"True","Item":"","From":1,"To":1,"Threshold":0,)"
    R"("List":"","Outcome":"held"}]},"Rows":[{"ServiceLine":"S5","Rules":{"RuleSet":"R5",)"
    R"("Status":"held","Rules":[{"Type":"SumListValues","Item":"Diagnosis","From":1,"To":10,)"
    R"("Threshold":6,"List":"Weights","Outcome":"held","Values":{"Count":2,"Codes":[)"
    R"({"Position":1,"Code":"D5","ListValue":3},{"Position":2,"Code":"D5","ListValue":3}],)"
    R"("Sum":6}}]},"Decided":true,"Description":"Weighted diagnoses"}],)"
    R"("NotReached":["S6"]}]},{"Key":"KG","Decided":null,"Groups":[{"Gate":{"RuleSet":"GSex2",)"
    R"("Status":"failed","Rules":[{"Type":"DataItemInList","Item":"SEX","From":1,"To":1,)"
    R"("Threshold":0,"List":"Female","Outcome":"failed","Values":{"Item":"SEX","Value":"1",)"
    R"("InList":false}},{"Type":"DataItemInList",)"
    R"("Item":"CLASSPAT","From":1,"To":1,"Threshold":0,"List":"Class2","Outcome":"not run"}]},)"
    R"("BehindGate":["SGA","SGB"]}]},{"Key":"KL","Decided":null,"Status":"not a candidate"}],)"
    R"("RuleErrors":[],"ServiceLines":["S5"],"DominantServiceLine":{"Candidates":[{"Code":"S5",)"
    R"("Priority":5,"BestBefore":-1,"Outcome":"taken: the first of 0 or more"}],"Chosen":"S5",)"
    R"("Rule":"r","Ties":0},"Npoc":{"ServiceLine":"S5","Npoc":"N5"},"Success":true}],)"
    R"("Spell":{"DominantServiceLine":{"Candidates":[],"Chosen":"S5","Rule":"r","Ties":0},)"
    R"("Npoc":{"ServiceLine":"S5","Npoc":null}},"OutputCodes":{"S5":"O5"}}})";

TEST(TracePrinterTest, WritesTheStepsInReadingOrder) {
  std::string text, error;
  ASSERT_TRUE(formatTrace(kAnswer, TraceStyle(), &text, &error)) << error;
  const char* const expected[] = {
      "spell S1 (APC): dominant service line S5 (O5), NPoC none\n",
      "episode 1 of 1 (Id E1): held\n",
      "  dominant procedure: A01 has the highest rank, 5, of 1 candidate\n",
      "    A01: rank 5, taken\n",
      "  trigger keys: 3 (1 with no candidate gate, not shown)\n",
      "    K5: decided S5 (O5)\n",
      "      gate Always: held\n",
      "        rule 1 True: held\n",
      "        row S5 (O5) \"Weighted diagnoses\" (decided)\n",
      "          rules R5: held\n",
      "            rule 1 SumListValues Diagnosis [1..10] threshold 6 in Weights: held\n",
      "              3 (D5 at 1) + 3 (D5 at 2) = 6, at least the threshold 6\n",
      "        rows not reached: S6\n",
      "    KG: no service line\n",
      "        rule 1 DataItemInList SEX [1..1] in Female: failed\n",
      "          SEX is 1, not in Female\n",
      "        rule 2 DataItemInList CLASSPAT [1..1] in Class2: not run\n",
      "        rows behind the gate: SGA, SGB\n",
      "  service lines: S5 (O5)\n",
      "  dominant service line: S5 (O5) has the highest priority, 5, of 1 candidate\n",
      "  NPoC: N5, of S5 (O5)\n",
      "  NPoC: none: S5 (O5) has no NPoC in the table\n",
      "response: {\"Success\":true,\"Id\":\"S1\",\"DominantServiceLine\":\"S5\"}\n",
  };

  std::size_t at = 0;
  for (const char* line : expected) {
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << text;
    at = found;
  }
  EXPECT_EQ(text.find("KL"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);

  TraceStyle brief;
  brief.brief = true;
  ASSERT_TRUE(formatTrace(kAnswer, brief, &text, &error));
  EXPECT_NE(text.find("trigger keys: 3 (2 that gave no service line, not shown)\n"),
            std::string::npos);
  EXPECT_NE(text.find("    K5: decided S5 (O5)\n"), std::string::npos);
  EXPECT_EQ(text.find("KG"), std::string::npos);
}

TEST(TracePrinterTest, ColoursOutcomesOnlyWhenAsked) {
  std::string text, error;
  TraceStyle colour;
  colour.colour = true;
  ASSERT_TRUE(formatTrace(kAnswer, colour, &text, &error));
  EXPECT_NE(text.find("\x1b[32mheld\x1b[0m"), std::string::npos);
  EXPECT_NE(text.find("\x1b[31mfailed\x1b[0m"), std::string::npos);
  EXPECT_NE(text.find("\x1b[2mnot run\x1b[0m"), std::string::npos);
}

TEST(TracePrinterTest, RefusesWhatIsNotATrace) {
  const char* const cases[] = {"", "{}", "not json", R"({"Success":true})",
                               R"({"Response":{},"Trace":[]})"};
  for (const char* answer : cases) {
    SCOPED_TRACE(answer);
    std::string text, error;
    EXPECT_FALSE(formatTrace(answer, TraceStyle(), &text, &error));
    EXPECT_FALSE(error.empty());
  }
  std::string text, error;
  ASSERT_TRUE(formatTrace(R"({"Response":{},"Trace":{"Problem":"the request could not be read"}})",
                          TraceStyle(), &text, &error));
  EXPECT_EQ(text, "not grouped: failed: the request could not be read\nresponse: {}\n");
}

// However deep the answer nests, it is refused before it is parsed, saying why; and no byte of
// a value reaches the terminal as a control byte.
TEST(TracePrinterTest, ReadsAnyAnswerSafely) {
  std::string text, error;
  const std::string deep = R"({"Response":{},"Trace":)" + std::string(1000000, '[') + "}";
  EXPECT_FALSE(formatTrace(deep, TraceStyle(), &text, &error));
  EXPECT_NE(error.find("nests deeper than 256 levels"), std::string::npos) << error;
  ASSERT_TRUE(formatTrace(R"({"Response":{},"Trace":{"Problem":"a\u001b[2J\u0007b"}})",
                          TraceStyle(), &text, &error));
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("a\xE2\x90\x9B"
                      "[2J\xE2\x90\x87"
                      "b"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace cli
}  // namespace ktl
