// CS_ProcessTrace end to end: its "Response" is CS_Process's to the byte, and its "Trace"
// names what decided each step, on the small reference set of tests/data/reference.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace ktl {
namespace {

constexpr char kBaseItems[] =
    R"("PROCODET":"P1","Age":"25","SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300",)"
    R"("TRETSPEF":"300","ATTENDED":"5","REFSOURC":"05")";

std::string episode(const std::string& id, const std::string& members) {
  return R"({"Id":")" + id + R"(",)" + kBaseItems + (members.empty() ? "" : ",") + members + "}";
}

std::string request(const char* group, const std::vector<std::string>& episodes) {
  std::string text = std::string(R"({"Group":")") + group + R"(","Spell":{"Id":"S1","Episodes":[)";
  for (std::size_t i = 0; i < episodes.size(); ++i) text += (i ? "," : "") + episodes[i];
  return text + "]}}";
}

std::string apc(const std::string& members) { return request("APC", {episode("E1", members)}); }

class TraceTest : public testing::Test {
 protected:
  static const PluginExports& plugin() { return openPlugin(KTL_PLUGIN_PATH); }

  static void SetUpTestSuite() {
    ASSERT_NE(plugin().processTrace, nullptr);
    useReferenceKeyFile(KTL_TEST_KEY_FILE);
    ASSERT_TRUE(plugin().prepare(KTL_REFERENCE_DIR));
  }

  // The whole answer, read with a buffer as large as the first call says it needs.
  static Document Trace(const std::string& text) {
    std::string buffer(256, '#');
    Document document;
    document.result = plugin().processTrace(0, text.c_str(), buffer.data(), buffer.size());
    if (document.result >= static_cast<int>(buffer.size())) {
      buffer.assign(static_cast<std::size_t>(document.result) + 1, '#');
      document.result = plugin().processTrace(0, text.c_str(), buffer.data(), buffer.size());
    }
    document.text = buffer.substr(0, buffer.find('\0'));
    return document;
  }

  // The trace of the request's first episode, parsed into document.
  static const rapidjson::Value& FirstEpisode(const std::string& text,
                                              rapidjson::Document& document) {
    document.Parse(Trace(text).text.c_str());
    EXPECT_FALSE(document.HasParseError());
    return document["Trace"]["Episodes"][0];
  }

  static const rapidjson::Value* FindKey(const rapidjson::Value& episode, const char* key) {
    for (const auto& entry : episode["TriggerKeys"].GetArray()) {
      if (std::strcmp(entry["Key"].GetString(), key) == 0) return &entry;
    }
    return nullptr;
  }
};

// The response, byte for byte, at the head of the answer.
void expectResponseFirst(const PluginExports& plugin, const std::string& text) {
  const Document response = processRequest(plugin, text);
  std::string buffer(1 << 24, '#');
  const int result = plugin.processTrace(0, text.c_str(), buffer.data(), buffer.size());
  ASSERT_GT(result, 0);
  ASSERT_LT(result, static_cast<int>(buffer.size()));
  const std::string answer = buffer.substr(0, buffer.find('\0'));
  EXPECT_EQ(result, static_cast<int>(answer.size() + 1));
  EXPECT_EQ(answer.substr(0, 12 + response.text.size() + 9),
            R"({"Response":)" + response.text + R"(,"Trace":)");
}

TEST_F(TraceTest, ResponseIsProcessResponseForEverySampleSpell) {
  useReferenceKeyFile(KTL_SAMPLE_KEY_FILE);
  ASSERT_TRUE(plugin().prepare(KTL_SAMPLE_DIR));
  std::ifstream spells(KTL_SAMPLE_SPELLS);
  std::string line;
  int count = 0;
  while (std::getline(spells, line)) {
    SCOPED_TRACE("line " + std::to_string(count + 1));
    expectResponseFirst(plugin(), line);
    ++count;
  }
  EXPECT_GT(count, 0);
  useReferenceKeyFile(KTL_TEST_KEY_FILE);
  ASSERT_TRUE(plugin().prepare(KTL_REFERENCE_DIR));
}

TEST_F(TraceTest, NamesTheDecidingRuleSetAndRuleOfEachType) {
  const std::string gate = R"("GateTriggerField":"Procedure","GateTriggerPos":"0",)";
  const std::string female = R"("SEX":"2","CLASSPAT":"2",)";
  struct Case {
    const char* type;
    std::string members;
    const char* key;
    const char* ruleSet;
    const char* serviceLine;
  };
  const std::vector<Case> cases = {
      {"DataItemInList", R"("ADMIMETH":"21","Diagnosis":["D1"])", "K0", "R0", "S0"},
      {"NestedDataItemInList", R"("Diagnosis":["D1"],"Procedure":["A01","Y1","Z1"])", "K1", "R1",
       "S1"},
      {"DGVPInList", R"("Diagnosis":["D1"],"Procedure":["B02","Z2"])", "K2", "R2", "S2"},
      {"NestedDGVPInList", R"("Diagnosis":["D1"],"Procedure":["B02","Z2"])", "K3", "R3", "S3"},
      {"True", female + R"("Diagnosis":["D1"])", "KG", "Always", "SGC"},
      {"SumListValues", R"("Diagnosis":["D5","D5"])", "K5", "R5", "S5"},
      {"SumDistinctValues", R"("Diagnosis":["D5","D6"])", "K6", "R6", "S6"},
      {"RelDataItemInList", gate + R"("Diagnosis":["D1"],"Procedure":["C03","Y1","Z1"])", "K7",
       "R7", "S7"},
      {"AllDataItemInList", R"("Diagnosis":["D1"],"ProcedureOld":["E05"])", "K8", "R8", "S8"},
      {"NextDataItemInList", gate + R"("Diagnosis":["D1"],"Procedure":["C03","F06","Z1"])", "K9",
       "R9", "S9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    rapidjson::Document document;
    const rapidjson::Value& trace = FirstEpisode(apc(c.members), document);
    const rapidjson::Value* key = FindKey(trace, c.key);
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->HasMember("Decided") && (*key)["Decided"].IsString());
    EXPECT_STREQ((*key)["Decided"].GetString(), c.serviceLine);
    int deciding = 0;
    for (const auto& group : (*key)["Groups"].GetArray()) {
      for (const auto& row : group["Rows"].GetArray()) {
        if (!row.HasMember("Decided")) continue;
        ++deciding;
        EXPECT_STREQ(group["Gate"]["Status"].GetString(), "held");
        EXPECT_STREQ(row["ServiceLine"].GetString(), c.serviceLine);
        EXPECT_STREQ(row["Rules"]["RuleSet"].GetString(), c.ruleSet);
        EXPECT_STREQ(row["Rules"]["Status"].GetString(), "held");
        const auto& rules = row["Rules"]["Rules"];
        ASSERT_EQ(rules.Size(), 1u);
        EXPECT_STREQ(rules[0]["Type"].GetString(), c.type);
        EXPECT_STREQ(rules[0]["Outcome"].GetString(), "held");
      }
    }
    EXPECT_EQ(deciding, 1);
    bool isListed = false;
    for (const auto& line : trace["ServiceLines"].GetArray()) {
      isListed = isListed || std::strcmp(line.GetString(), c.serviceLine) == 0;
    }
    EXPECT_TRUE(isListed);
  }
}

TEST_F(TraceTest, TellsWhyRuleSetsFailedOrWereNotEvaluated) {
  rapidjson::Document document;
  // SEX 2 and CLASSPAT 2 open the first gate of KG; neither of its own rows holds, the
  // second group's gate holds too and its row decides.
  const rapidjson::Value& trace =
      FirstEpisode(apc(R"("SEX":"2","CLASSPAT":"2","Diagnosis":["D1"])"), document);
  const rapidjson::Value* kg = FindKey(trace, "KG");
  ASSERT_NE(kg, nullptr);
  const auto& first = (*kg)["Groups"][0];
  EXPECT_STREQ(first["Gate"]["RuleSet"].GetString(), "GSex2");
  EXPECT_STREQ(first["Gate"]["Status"].GetString(), "held");
  EXPECT_EQ(first["Gate"]["Rules"].Size(), 2u);
  EXPECT_EQ(first["Rows"].Size(), 0u);
  ASSERT_EQ(first["NotCandidates"].Size(), 2u);
  EXPECT_STREQ(first["NotCandidates"][1].GetString(), "SGB");
  const auto& second = (*kg)["Groups"][1];
  EXPECT_STREQ(second["Gate"]["RuleSet"].GetString(), "GClass2");
  EXPECT_STREQ(second["Rows"][0]["ServiceLine"].GetString(), "SGC");
  EXPECT_TRUE(second["Rows"][0]["Decided"].GetBool());
  // K0's gate always holds, and its row's first rule cannot: listed by service line.
  const rapidjson::Value* k0 = FindKey(trace, "K0");
  ASSERT_NE(k0, nullptr);
  EXPECT_STREQ((*k0)["Groups"][0]["NotCandidates"][0].GetString(), "S0");
  // A key whose gates none can hold is one line.
  const rapidjson::Value* kl = FindKey(trace, "KL");
  ASSERT_NE(kl, nullptr);
  EXPECT_STREQ((*kl)["Status"].GetString(), "not a candidate");

  // A gate whose first rule holds and whose second fails: the rules after it never ran.
  const rapidjson::Value& closed =
      FirstEpisode(apc(R"("SEX":"2","CLASSPAT":"1","Diagnosis":["D1"])"), document);
  const rapidjson::Value* key = FindKey(closed, "KG");
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE((*key)["Decided"].IsNull());
  const auto& gate = (*key)["Groups"][0]["Gate"];
  EXPECT_STREQ(gate["Status"].GetString(), "failed");
  EXPECT_STREQ(gate["Rules"][0]["Outcome"].GetString(), "held");
  EXPECT_STREQ(gate["Rules"][1]["Outcome"].GetString(), "failed");
  EXPECT_STREQ((*key)["Groups"][0]["BehindGate"][0].GetString(), "SGA");

  // A rule that meets a missing item: its error is listed apart from validation's.
  const rapidjson::Value& loop =
      FirstEpisode(apc(R"("ADMIMETH":"31","Diagnosis":["D1"])"), document);
  EXPECT_EQ(loop["Validation"]["Failures"].Size(), 0u);
  ASSERT_EQ(loop["RuleErrors"].Size(), 1u);
  EXPECT_STREQ(loop["RuleErrors"][0]["Field"].GetString(), "Loopback1");
  EXPECT_FALSE(loop["Success"].GetBool());
}

TEST_F(TraceTest, ShowsTheDominantProcedureChoice) {
  rapidjson::Document document;
  const rapidjson::Value& trace = FirstEpisode(
      apc(R"("Diagnosis":["D1"],"Procedure":["C03","A01","Y1","B02","A01"])"), document);
  const auto& choice = trace["DominantProcedure"];
  EXPECT_STREQ(choice["Chosen"].GetString(), "B02");
  struct Step {
    const char* code;
    int rank;  // -1: not in the list
    const char* outcome;
  };
  const std::vector<Step> steps = {{"C03", 0, "taken: the first of 0 or more"},
                                   {"A01", 5, "taken: higher"},
                                   {"Y1", -1, "not in the list"},
                                   {"B02", 9, "taken: higher"},
                                   {"A01", 5, "lower"}};
  ASSERT_EQ(choice["Candidates"].Size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& candidate = choice["Candidates"][static_cast<rapidjson::SizeType>(i)];
    EXPECT_STREQ(candidate["Code"].GetString(), steps[i].code);
    if (steps[i].rank < 0) {
      EXPECT_TRUE(candidate["Rank"].IsNull());
    } else {
      EXPECT_EQ(candidate["Rank"].GetInt(), steps[i].rank);
    }
    EXPECT_STREQ(candidate["Outcome"].GetString(), steps[i].outcome);
  }
}

TEST_F(TraceTest, ShowsTheDominantServiceLineTieRuleAndNpoc) {
  rapidjson::Document document;
  // S2 and S3 tie on "PS_dom" (30): the earlier is kept; the spell prefers S3 by "PS_dom_sp".
  document.Parse(Trace(apc(R"("Diagnosis":["D1"],"Procedure":["B02","Z2"])")).text.c_str());
  ASSERT_FALSE(document.HasParseError());
  const auto& steps = document["Trace"]["Episodes"][0]["DominantServiceLine"];
  EXPECT_STREQ(steps["Chosen"].GetString(), "S2");
  EXPECT_EQ(steps["Ties"].GetInt(), 1);
  EXPECT_STREQ(steps["Candidates"][1]["Code"].GetString(), "S3");
  EXPECT_STREQ(steps["Candidates"][1]["Outcome"].GetString(), "tie: the earlier kept");
  EXPECT_STREQ(document["Trace"]["Episodes"][0]["Npoc"]["Npoc"].GetString(), "N2");
  const auto& spell = document["Trace"]["Spell"];
  EXPECT_STREQ(spell["DominantServiceLine"]["Chosen"].GetString(), "S3");
  EXPECT_EQ(spell["DominantServiceLine"]["Ties"].GetInt(), 0);
  EXPECT_STREQ(spell["Npoc"]["ServiceLine"].GetString(), "S3");
  EXPECT_STREQ(spell["Npoc"]["Npoc"].GetString(), "N3");

  // NAC takes the first service line in key order, with no priorities.
  const std::string nac = request("NAC", {episode("E1", R"("Diagnosis":["D1","D2"])")});
  document.Parse(Trace(nac).text.c_str());
  const auto& first = document["Trace"]["Episodes"][0]["DominantServiceLine"];
  EXPECT_STREQ(first["Chosen"].GetString(), "NB");
  EXPECT_FALSE(first.HasMember("Candidates"));
}

TEST_F(TraceTest, ListsValidationFailures) {
  rapidjson::Document document;
  const rapidjson::Value& trace =
      FirstEpisode(apc(R"("SEX":"7","PROCODET":"","Diagnosis":["D1"])"), document);
  EXPECT_FALSE(trace["Validation"]["Passed"].GetBool());
  std::vector<std::string> fields;
  for (const auto& failure : trace["Validation"]["Failures"].GetArray()) {
    fields.push_back(failure["Field"].GetString());
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"SEX", "PROCODET"}));
  EXPECT_FALSE(trace.HasMember("TriggerKeys"));
}

TEST_F(TraceTest, KeepsTheBufferRulesOfProcess) {
  const std::string text = apc(R"("Diagnosis":["D1"])");
  const Document whole = Trace(text);
  ASSERT_EQ(whole.result, static_cast<int>(whole.text.size() + 1));
  struct Case {
    const char* name;
    bool isNull;
    std::size_t capacity;
    int result;
  };
  const int length = static_cast<int>(whole.text.size());
  const std::vector<Case> cases = {
      {"null_buffer", true, 4096, 0},
      {"below_minimum", false, 255, 0},
      {"minimum", false, 256, length},
      {"one_short", false, whole.text.size(), length},
      {"exact", false, whole.text.size() + 1, length + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer(c.capacity, '#');
    const int result =
        plugin().processTrace(0, text.c_str(), c.isNull ? nullptr : buffer.data(), c.capacity);
    EXPECT_EQ(result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(buffer, std::string(c.capacity, '#'));
    } else {
      const std::size_t kept = std::min(c.capacity - 1, whole.text.size());
      EXPECT_EQ(buffer.substr(0, kept), whole.text.substr(0, kept));
      EXPECT_EQ(buffer[kept], '\0');
    }
  }
}

TEST_F(TraceTest, AnswersBadRequestsWithAnEmptyResponse) {
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"not_json", "{not json",
       R"({"Response":{},"Trace":{"Problem":"the request could not be read"}})"},
      {"no_spell", R"({"Group":"APC"})",
       R"({"Response":{},"Trace":{"Problem":"the request could not be read"}})"},
      {"unknown_mode", request("XXX", {episode("E1", "")}),
       R"({"Response":{"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping )"
       R"(method, please use APC/NAC","Value":"","Index":"","Section":"episode"}],"Episodes":[{)"
       R"("Id":"E1","Success":false}]},"Trace":{"Problem":"Unknown grouping method, please use )"
       R"(APC/NAC"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Document answer = Trace(c.request);
    EXPECT_EQ(answer.text, c.answer);
    EXPECT_EQ(answer.result, static_cast<int>(c.answer.size() + 1));
  }
  std::string buffer(512, '#');
  EXPECT_GT(plugin().processTrace(0, nullptr, buffer.data(), buffer.size()), 0);
  EXPECT_EQ(buffer.substr(0, buffer.find('\0')),
            R"({"Response":{},"Trace":{"Problem":"the request could not be read"}})");
}

TEST_F(TraceTest, LongSpellReportsItsLengthAndARetryGetsItWhole) {
  std::vector<std::string> episodes;
  for (int i = 0; i < 87; ++i) {
    episodes.push_back(episode("E" + std::to_string(i), R"("Diagnosis":["D5","D6"])"));
  }
  const std::string text = request("APC", episodes);
  std::string buffer(1 << 16, '#');
  const int length = plugin().processTrace(0, text.c_str(), buffer.data(), buffer.size());
  ASSERT_GE(length, static_cast<int>(buffer.size()));
  EXPECT_EQ(buffer[buffer.size() - 1], '\0');
  buffer.assign(static_cast<std::size_t>(length) + 1, '#');
  EXPECT_EQ(plugin().processTrace(0, text.c_str(), buffer.data(), buffer.size()), length + 1);
  rapidjson::Document document;
  document.Parse(buffer.c_str());
  ASSERT_FALSE(document.HasParseError());
  EXPECT_EQ(document["Trace"]["Episodes"].Size(), 87u);
  expectResponseFirst(plugin(), text);
}

}  // namespace
}  // namespace ktl
