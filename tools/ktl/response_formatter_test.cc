#include "response_formatter.h"

#include <gtest/gtest.h>

namespace ktl {
namespace cli {
namespace {

const OutputColumns kColumns = {
    {{"DominantServiceLine", false}}, {{"DominantServiceLine", false}, {"ServiceLine", true}}, {}};

RecordOrigin origin() {
  RecordOrigin o;
  o.record = 3;
  o.line = 10;
  o.spellId = "R:1";
  o.episodeIds = {"01", "02"};
  o.episodeLines = {10, 11};
  return o;
}

TEST(ResponseFormatterTest, ReadsOutputColumnsFromTheSchema) {
  OutputColumns columns;
  ASSERT_TRUE(outputColumnsFromSchema(
      R"({"SpellEpisode":{"Modes":[)"
      R"({"Name":"APC","OutputSpellFields":[{"Name":"Id"},{"Name":"Errors"},{"Name":"DSL","Type":"string"}],)"
      R"("OutputEpisodeFields":[{"Name":"Id"},{"Name":"SL","Type":"stringarray"}]},)"
      R"({"Name":"NAC","OutputSpellFields":[],"OutputEpisodeFields":[{"Name":"SL"},{"Name":"N"}]}]}})",
      &columns));
  ASSERT_EQ(columns.spell.size(), 1u);
  EXPECT_EQ(columns.spell[0].name, "DSL");
  ASSERT_EQ(columns.episode.size(), 2u);
  EXPECT_EQ(columns.episode[0].name, "SL");
  EXPECT_TRUE(columns.episode[0].list);
  EXPECT_EQ(columns.episode[1].name, "N");
  EXPECT_FALSE(outputColumnsFromSchema("{}", &columns));
  EXPECT_FALSE(outputColumnsFromSchema("not json", &columns));
}

TEST(ResponseFormatterTest, WritesEpisodeSpellAndErrorRows) {
  OutputText out;
  RunStats stats;
  formatResponse(
      OutputFormat::Csv, kColumns, origin(),
      R"({"Success":false,"Errors":[{"Field":"Id","Message":"Bad id","Value":"","Index":""}],)"
      R"("DominantServiceLine":"SL1","Episodes":[)"
      R"({"Id":"01","Success":true,"DominantServiceLine":"SL1","ServiceLine":["SL1","SL2"]},)"
      R"({"Id":"02","Success":false,"Errors":[{"Field":"Diagnosis","Message":"Invalid code, see list",)"
      R"("Value":"X1","Index":"2"},{"Field":"Id","Message":"Bad id","Value":"","Index":"","Section":"spell"}],)"
      R"("ServiceLine":[]}]})",
      false, &out, &stats);
  EXPECT_EQ(out.main,
            "3,10,R:1,01,false,true,0,SL1,SL1;SL2\n"
            "3,11,R:1,02,false,false,2,,\n");
  EXPECT_EQ(out.spells, "3,10,R:1,false,2,1,1,SL1\n");
  EXPECT_EQ(out.errors,
            "3,10,R:1,,Id,Bad id,,,spell\n"
            "3,11,R:1,02,Diagnosis,\"Invalid code, see list\",X1,2,episode\n"
            "3,11,R:1,02,Id,Bad id,,,spell\n");
  EXPECT_EQ(stats.spells, 1u);
  EXPECT_EQ(stats.failedSpells, 1u);
  EXPECT_EQ(stats.episodes, 2u);
  EXPECT_EQ(stats.failedEpisodes, 1u);
  EXPECT_EQ(stats.errors, 3u);
  EXPECT_EQ((stats.errorsByFieldAndMessage[{"Id", "Bad id"}].count), 2u);
  EXPECT_EQ(stats.dominantServiceLines["SL1"], 1u);
  EXPECT_EQ(stats.ungrouped, 0u);
}

TEST(ResponseFormatterTest, JsonLinesKeepTheResponseAsItCame) {
  OutputText out;
  RunStats stats;
  const std::string response =
      R"({"Success":true,"Episodes":[{"Id":"01","Success":true,"DominantServiceLine":"NCB1"}]})";
  formatResponse(OutputFormat::JsonLines, kColumns, origin(), response, false, &out, &stats);
  EXPECT_EQ(out.main, response + "\n");
  EXPECT_EQ(out.spells, "");
  // Without a spell-level one, the first episode's dominant service line counts (NAC).
  EXPECT_EQ(stats.dominantServiceLines["NCB1"], 1u);
}

TEST(ResponseFormatterTest, HiddenSpellResultsAreNotFailures) {
  OutputColumns columns;
  ASSERT_TRUE(outputColumnsFromSchema(
      R"({"SpellEpisode":{"Modes":[{"Name":"APC","HideSpellOutput":false,"OutputSpellFields":[],)"
      R"("OutputEpisodeFields":[]},{"Name":"NAC","HideSpellOutput":true,"OutputSpellFields":[],)"
      R"("OutputEpisodeFields":[]}]}})",
      &columns));
  EXPECT_FALSE(columns.hidesSpellOutput("APC"));
  EXPECT_TRUE(columns.hidesSpellOutput("NAC"));
  RecordOrigin nac = origin();
  nac.spellOutputHidden = true;
  OutputText out;
  RunStats stats;
  formatResponse(OutputFormat::Csv, columns, nac,
                 R"({"Success":false,"Episodes":[{"Id":"1","Success":true}]})", false, &out,
                 &stats);
  EXPECT_EQ(stats.failedSpells, 0u);
  EXPECT_EQ(stats.spellsOutputHidden, 1u);
  // The spell file keeps the plug-in's own flag.
  EXPECT_EQ(out.spells, "3,10,R:1,false,1,0,0\n");
  // Refused by the plug-in, it failed whatever its mode.
  formatResponse(OutputFormat::Csv, columns, nac, "{}", false, &out, &stats);
  EXPECT_EQ(stats.failedSpells, 1u);
}

// A record the plug-in could not group still gets one answer with its episodes.
TEST(ResponseFormatterTest, ReplacesAnEmptyAnswerAndCountsItUngrouped) {
  OutputText out;
  RunStats stats;
  formatResponse(OutputFormat::JsonLines, kColumns, origin(), "{}", false, &out, &stats);
  EXPECT_EQ(out.main.find(R"({"Success":false,"Errors":[{"Field":"INPUT","Message":"the plug-in )"),
            0u);
  EXPECT_NE(
      out.main.find(R"("Episodes":[{"Id":"01","Success":false},{"Id":"02","Success":false}]})"),
      std::string::npos);
  EXPECT_EQ(stats.ungrouped, 1u);
  EXPECT_EQ(stats.failedEpisodes, 2u);
  // Whatever the plug-in answered, such errors are one kind; the answer is the error's value.
  OutputText unreadableOut;
  RunStats unreadable;
  for (const char* answer : {"not json", "{}", "[1]"})
    formatResponse(OutputFormat::Csv, kColumns, origin(), answer, false, &unreadableOut,
                   &unreadable);
  EXPECT_EQ(unreadable.errorsByFieldAndMessage.size(), 1u);
  EXPECT_NE(unreadableOut.errors.find("the plug-in could not group this request,it answered [1]"),
            std::string::npos)
      << unreadableOut.errors;

  formatResponse(
      OutputFormat::JsonLines, kColumns, origin(),
      R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown"}],"Episodes":[]})", false,
      &out, &stats);
  EXPECT_EQ(stats.ungrouped, 2u);

  // ktl's own answer to a bad record counts as bad, not as ungrouped.
  formatResponse(OutputFormat::Csv, kColumns, origin(), errorResponse("broken row", "", {""}), true,
                 &out, &stats);
  EXPECT_EQ(stats.badRecords, 1u);
  EXPECT_EQ(stats.ungrouped, 2u);
  EXPECT_EQ(out.errors, "3,10,R:1,,INPUT,broken row,,,spell\n");
}

// JSON lines are counted from one reading pass; csv output reads the document. Both must count
// every response alike.
TEST(ResponseFormatterTest, CountsAlikeForEitherOutput) {
  const char* const kResponses[] = {
      R"({"Success":true,"DominantServiceLine":"SL1","Episodes":[{"Success":true}]})",
      R"({"Success":false,"Success":true,"Episodes":[{"Success":1},{"Success":true,"Success":false}]})",
      R"({"Success":false,"Errors":[{"Field":"A","Message":"m","Field":"B"},7,{"Message":3}],)"
      R"("Errors":[{"Field":"ignored"}],"Episodes":[{"Errors":[{"Field":"PLUGIN","Message":"x"}]}]})",
      R"({"Success":true,"Episodes":[3,{"DominantServiceLine":"E1"},{"DominantServiceLine":"E2"}]})",
      R"({"Success":true,"DominantServiceLine":7,"Episodes":[{"DominantServiceLine":"E1"}]})",
      R"({"Success":true,"Episodes":{"Success":true},"Episodes":[{"Success":true}]})",
      R"({"Success":true,"Episodes":[{"Success":true,"Errors":{"Field":"x"}}],"Errors":"none"})",
      R"({"Success":true,"Episodes":[{"Nested":{"Errors":[{"Field":"deep"}],"Success":false}}]})",
      R"({"Success":true,"Errors":[{"Field":"F\u0000G","Message":"\u00e9"}],"Episodes":[]})",
      R"({"Success":true,"Episodes":[{"Episodes":[{"Success":true}]}]})",
      R"({"Success":"yes","Episodes":[]})",
      R"({"Episodes":[]})",
      R"({"Success":true,"Episodes":[]} trailing)",
      R"([{"Success":true}])",
      "",
  };
  for (const char* response : kResponses) {
    SCOPED_TRACE(response);
    for (bool bad : {false, true}) {
      for (bool hidden : {false, true}) {
        RecordOrigin from = origin();
        from.spellOutputHidden = hidden;
        OutputText csvOut, jsonOut;
        RunStats csv, json;
        formatResponse(OutputFormat::Csv, kColumns, from, response, bad, &csvOut, &csv);
        formatResponse(OutputFormat::JsonLines, kColumns, from, response, bad, &jsonOut, &json);
        EXPECT_EQ(json.spells, csv.spells);
        EXPECT_EQ(json.failedSpells, csv.failedSpells);
        EXPECT_EQ(json.spellsOutputHidden, csv.spellsOutputHidden);
        EXPECT_EQ(json.badRecords, csv.badRecords);
        EXPECT_EQ(json.ungrouped, csv.ungrouped);
        EXPECT_EQ(json.episodes, csv.episodes);
        EXPECT_EQ(json.failedEpisodes, csv.failedEpisodes);
        EXPECT_EQ(json.errors, csv.errors);
        EXPECT_EQ(json.errorsByFieldAndMessage, csv.errorsByFieldAndMessage);
        EXPECT_EQ(json.dominantServiceLines, csv.dominantServiceLines);
      }
    }
  }
}

}  // namespace
}  // namespace cli
}  // namespace ktl
