#include "batch/response_formatter.h"

#include <gtest/gtest.h>

#include "batch/column_map.h"

namespace ktl {
namespace batch {
namespace {

const OutputColumns kColumns = {{{"DominantServiceLine", false}},
                                {{"DominantServiceLine", false}, {"ServiceLine", true}},
                                {},
                                {"P"}};

RecordOrigin origin() {
  RecordOrigin o;
  o.record = 3;
  o.line = 10;
  o.mode = "APC";
  o.spellKey = {"R"};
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
            "3,10,APC,R,R:1,01,false,true,0,SL1,SL1;SL2\n"
            "3,11,APC,R,R:1,02,false,false,2,,\n");
  EXPECT_EQ(out.spells, "3,10,APC,R,R:1,false,shown,2,1,1,SL1\n");
  EXPECT_EQ(out.errors,
            "3,10,APC,R,R:1,,Id,Bad id,,,,spell\n"
            "3,11,APC,R,R:1,02,Diagnosis,\"Invalid code, see list\",X1,2,,episode\n"
            "3,11,APC,R,R:1,02,Id,Bad id,,,,spell\n");
  EXPECT_EQ(episodeFileHeader(kColumns),
            "Record,Line,Mode,P,SpellId,EpisodeId,SpellSuccess,Success,Errors,"
            "DominantServiceLine,ServiceLine\n");
  EXPECT_EQ(spellFileHeader(kColumns),
            "Record,Line,Mode,P,SpellId,Success,SpellOutput,Episodes,FailedEpisodes,Errors,"
            "DominantServiceLine\n");
  EXPECT_EQ(errorFileHeader(kColumns),
            "Record,Line,Mode,P,SpellId,EpisodeId,Field,Message,Value,Index,Column,Section\n");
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
  nac.mode = "NAC";
  nac.spellOutputHidden = true;
  OutputText out;
  RunStats stats;
  formatResponse(OutputFormat::Csv, columns, nac,
                 R"({"Success":false,"Episodes":[{"Id":"1","Success":true}]})", false, &out,
                 &stats);
  EXPECT_EQ(stats.failedSpells, 0u);
  EXPECT_EQ(stats.spellsOutputHidden, 1u);
  EXPECT_EQ(stats.groupedSpells, 0u);
  // The spell file says the result is hidden rather than showing a failure.
  EXPECT_EQ(out.spells, "3,10,NAC,R:1,,hidden,1,0,0\n");
  EXPECT_EQ(out.main, "3,10,NAC,R:1,1,,true,0\n");
  // Refused by the plug-in, it failed whatever its mode, and its row says so.
  out.clear();
  formatResponse(OutputFormat::Csv, columns, nac, "{}", false, &out, &stats);
  EXPECT_EQ(stats.failedSpells, 1u);
  EXPECT_EQ(out.spells, "3,10,NAC,R:1,false,shown,2,2,1\n");
}

// An extract's errors name the column the value came from.
TEST(ResponseFormatterTest, ErrorsNameTheirExtractColumn) {
  ColumnMap map;
  std::string error;
  ASSERT_TRUE(
      parseColumnMap("@spell-key = P, S\n@spell-id = S\n@episode-key = E\nAge = AGE\n"
                     "Diagnosis[] = D1..D3\n",
                     &map, &error));
  BoundColumnMap bound;
  // D2 is missing, so the list's second value came from D3.
  ASSERT_TRUE(bindColumnMap(map, {"P", "S", "E", "AGE", "D1", "D3"}, &bound, &error)) << error;
  RecordOrigin from = origin();
  from.columns = &bound;
  OutputText out;
  RunStats stats;
  formatResponse(OutputFormat::Csv, kColumns, from,
                 R"({"Success":false,"Errors":[{"Field":"Id","Message":"m"}],"Episodes":[)"
                 R"({"Id":"01","Success":false,"Errors":[{"Field":"Age","Message":"m"},)"
                 R"({"Field":"Diagnosis","Message":"m","Index":1},)"
                 R"({"Field":"Diagnosis","Message":"m","Index":"2"},)"
                 R"({"Field":"Id","Message":"m"},{"Field":"Other","Message":"m"}]}]})",
                 false, &out, &stats);
  EXPECT_EQ(out.errors,
            "3,10,APC,R,R:1,,Id,m,,,S,spell\n"
            "3,10,APC,R,R:1,01,Age,m,,,AGE,episode\n"
            "3,10,APC,R,R:1,01,Diagnosis,m,,1,D3,episode\n"
            "3,10,APC,R,R:1,01,Diagnosis,m,,2,,episode\n"
            "3,10,APC,R,R:1,01,Id,m,,,E,episode\n"
            "3,10,APC,R,R:1,01,Other,m,,,,episode\n");
}

// The dry run of --normalise-codes: a failed episode counts only when every one of its errors
// is about a code that normalising would rewrite.
TEST(ResponseFormatterTest, CountsEpisodesThatNormalisingCodesWouldFix) {
  struct Case {
    const char* errors;
    std::uint64_t fixable;
  };
  const Case kCases[] = {
      {R"([{"Field":"Diagnosis","Message":"is invalid","Value":"I21.9"}])", 1},
      {R"([{"Field":"Procedure","Message":"is invalid","Value":"k40.1"},)"
       R"({"Field":"Diagnosis","Message":"is invalid","Value":"A17.0-D"}])",
       1},
      {R"([{"Field":"Diagnosis","Message":"is invalid","Value":"Q999"}])", 0},
      {R"([{"Field":"Diagnosis","Message":"is blank","Value":""}])", 0},
      {R"([{"Field":"Diagnosis","Message":"is invalid","Value":"I21.9"},)"
       R"({"Field":"Age","Message":"is invalid","Value":"x"}])",
       0},
      {R"([{"Field":"SEX","Message":"is invalid","Value":"i21.9"}])", 0},
      {"[]", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.errors);
    const std::string response = std::string(R"({"Success":true,"Episodes":[{"Success":false,)") +
                                 R"("Errors":)" + c.errors + "}]}";
    for (OutputFormat format : {OutputFormat::Csv, OutputFormat::JsonLines}) {
      OutputText out;
      RunStats stats;
      formatResponse(format, kColumns, origin(), response, false, &out, &stats);
      EXPECT_EQ(stats.episodesFixableByNormalising, c.fixable);
    }
  }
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
  EXPECT_EQ(out.errors, "3,10,APC,R,R:1,,INPUT,broken row,,,,spell\n");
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
        EXPECT_EQ(json.groupedSpells, csv.groupedSpells);
        EXPECT_EQ(json.spellsWithoutServiceLine, csv.spellsWithoutServiceLine);
        EXPECT_EQ(json.episodesFixableByNormalising, csv.episodesFixableByNormalising);
        EXPECT_EQ(csv.groupedSpells + csv.failedSpells + csv.spellsOutputHidden, csv.spells);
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
}  // namespace batch
}  // namespace ktl
