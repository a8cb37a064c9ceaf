#include "batch/request_builder.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace ktl {
namespace batch {
namespace {

BoundColumnMap bindMap(const char* mapText, const std::vector<std::string>& header) {
  ColumnMap map;
  BoundColumnMap bound;
  std::string error;
  EXPECT_TRUE(parseColumnMap(mapText, &map, &error)) << error;
  EXPECT_TRUE(bindColumnMap(map, header, &bound, &error)) << error;
  return bound;
}

TEST(RequestBuilderTest, BuildsASpellFromItsRows) {
  const BoundColumnMap map = bindMap(
      "@spell-key = P, S\n@episode-key = E\nAge = AGE\nSEX = SEX\n"
      "Diagnosis[] = D1..D4\nProcedure[] = O1..O2\n",
      {"P", "S", "E", "AGE", "SEX", "D1", "D2", "D3", "D4", "O1", "O2"});
  BuiltRequest out;
  NormaliseCounts counts;
  // Inner blanks stay (positions count), trailing ones go; NA, null, - and "" mean no value.
  buildExtractRequest(map, {"APC", false, {}},
                      {CsvRow({"R", "9", "01", "45", "NA", "I219", "", "E119", "-", "null", "-"}),
                       CsvRow({"R", "9", "02", "", "1", "", "I10X", "", "", "", "K401"})},
                      &out, &counts);
  EXPECT_EQ(out.problem, "");
  EXPECT_EQ(out.spellId, "R:9");
  EXPECT_EQ(out.episodeIds, (std::vector<std::string>{"01", "02"}));
  EXPECT_EQ(out.json,
            R"({"Group":"APC","Spell":{"Id":"R:9","Episodes":[)"
            R"({"Id":"01","Age":"45","Diagnosis":["I219","","E119"]},)"
            R"({"Id":"02","SEX":"1","Diagnosis":["","I10X"],"Procedure":["","K401"]}]}})");
  EXPECT_EQ(counts.total(), 0u);
}

// The request's text is what RapidJSON's writer writes for the same strings: escapes for quotes,
// backslashes, tabs and line ends, every other byte (UTF-8 or not) as it came.
TEST(RequestBuilderTest, WritesStringsAsRapidJsonDoes) {
  const BoundColumnMap map =
      bindMap("@spell-key = P, S\nAge = AGE\nDiagnosis[] = D1..D2\n", {"P", "S", "AGE", "D1", "D2"});
  const std::vector<std::string> values = {
      "plain", "a\"quote", "back\\slash", "tab\there", "line\nend", "cr\rend", "\xc3\xa9t\xe9",
      "/", std::string(700, 'x') + "\"", ""};
  for (const std::string& value : values) {
    BuiltRequest out;
    NormaliseCounts counts;
    buildExtractRequest(map, {"APC", false, {}}, {CsvRow({"R", value, value, "K1", value})}, &out,
                        &counts);
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    const std::string id = "R:" + value;
    writer.StartObject();
    writer.Key("Group");
    writer.String("APC");
    writer.Key("Spell");
    writer.StartObject();
    writer.Key("Id");
    writer.String(id.data(), static_cast<rapidjson::SizeType>(id.size()));
    writer.Key("Episodes");
    writer.StartArray();
    writer.StartObject();
    writer.Key("Id");
    writer.String("1");
    if (!value.empty()) {
      writer.Key("Age");
      writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    }
    writer.Key("Diagnosis");
    writer.StartArray();
    writer.String("K1");
    if (!value.empty()) writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    writer.EndArray();
    writer.EndObject();
    writer.EndArray();
    writer.EndObject();
    writer.EndObject();
    EXPECT_EQ(out.problem, "") << value;
    EXPECT_EQ(out.json, std::string(text.GetString(), text.GetSize())) << value;
  }
}

// A NUL or another control byte in a cell the request would send is an error in place, naming
// the cell; a cut value would group silently as another. Tabs and line ends are a quoted
// field's text, and unmapped columns are not looked at.
TEST(RequestBuilderTest, ControlBytesInACellAreAnErrorInPlace) {
  const BoundColumnMap map =
      bindMap("@spell-key = K\nDiagnosis[] = D1..D2\n", {"K", "D1", "D2", "NOTE"});
  struct Case {
    const char* name;
    std::vector<std::string> second;  // the second row
    const char* problem;              // "" when the spell is built
  };
  const Case kCases[] = {
      {"nul_in_a_code",
       {"7", std::string("K569\0JUNK", 9), "", ""},
       "the cell D1 of the spell's row 2 holds the control byte NUL, which no value may hold"},
      {"escape_in_the_key",
       {"7\x1b", "A", "", ""},
       "the cell K of the spell's row 2 holds the control byte 0x1B"},
      {"delete",
       {"7", "", "B\x7f", ""},
       "the cell D2 of the spell's row 2 holds the control byte 0x7F"},
      {"line_end_and_tab", {"7", "A\tB", "C\r\nD", ""}, ""},
      {"unmapped_column", {"7", "A", "", std::string("x\0y", 3)}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BuiltRequest out;
    NormaliseCounts counts;
    buildExtractRequest(map, {"APC", false, {}}, {CsvRow({"7", "I10X", "", ""}), CsvRow(c.second)},
                        &out, &counts);
    if (*c.problem == '\0') {
      EXPECT_EQ(out.problem, "");
      EXPECT_FALSE(out.json.empty());
    } else {
      EXPECT_EQ(out.problem.rfind(c.problem, 0), 0u) << out.problem;
      EXPECT_TRUE(out.json.empty());
      EXPECT_EQ(out.problemValue.find('\0'), std::string::npos);
      EXPECT_EQ(out.spellId, "7");
    }
  }
  // Wherever the byte falls in a long cell, and whatever bytes lie beside it.
  for (const char byte : {'\x01', '\x1f', '\x7f'}) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string code(20, '\xe9');
      for (std::size_t i = 0; i < code.size(); i += 2) code[i] = 'A';
      code[at] = byte;
      BuiltRequest out;
      NormaliseCounts counts;
      buildExtractRequest(map, {"APC", false, {}}, {CsvRow({"7", code, "", "\t\n\r~"})}, &out,
                          &counts);
      EXPECT_EQ(out.problem.rfind("the cell D1 of the spell's row 1 holds the control byte", 0), 0u)
          << at << " " << out.problem;
    }
  }
}

TEST(RequestBuilderTest, NumbersEpisodesAndNormalisesCodesWhenAsked) {
  const BoundColumnMap map = bindMap("@spell-key = K\nDiagnosis[] = D1..D2\n", {"K", "D1", "D2"});
  BuiltRequest out;
  NormaliseCounts counts;
  buildExtractRequest(map, {"NAC", true, {}}, {CsvRow({"7", "i21.9", "A17.0-D"})}, &out, &counts);
  EXPECT_EQ(
      out.json,
      R"({"Group":"NAC","Spell":{"Id":"7","Episodes":[{"Id":"1","Diagnosis":["I219","A170"]}]}})");
  EXPECT_EQ(counts.diagnosisCodes, 2u);
}

TEST(RequestBuilderTest, PassesGoodJsonLinesUnchanged) {
  const std::string line =
      R"( {"Group":"APC", "Spell":{"Id":"S","Episodes":[{"Id":"1"},{"Id":2}]}} )";
  BuiltRequest out;
  NormaliseCounts counts;
  checkJsonRequest(line, {"", true, {}}, &out, &counts);
  EXPECT_EQ(out.problem, "");
  EXPECT_EQ(out.json, line);
  EXPECT_EQ(out.spellId, "S");
  EXPECT_EQ(out.mode, "APC");
  EXPECT_EQ(out.episodeIds, (std::vector<std::string>{"1", ""}));
}

TEST(RequestBuilderTest, FillsTheModeAndRewritesNormalisedCodes) {
  BuiltRequest out;
  NormaliseCounts counts;
  checkJsonRequest(R"({"Spell":{"Episodes":[{"Diagnosis":["i21",7],"Procedure":"k40.1"}]}})",
                   {"NAC", true, {}}, &out, &counts);
  EXPECT_EQ(out.problem, "");
  // A string-valued "Procedure" is not a list, so the plug-in ignores it and so does ktl.
  EXPECT_EQ(
      out.json,
      R"({"Spell":{"Episodes":[{"Diagnosis":["I21X",7],"Procedure":"k40.1"}]},"Group":"NAC"})");
  EXPECT_EQ(counts.diagnosisCodes, 1u);
}

TEST(RequestBuilderTest, RefusesLinesThatAreNotRequests) {
  struct Case {
    std::string line;
    const char* mode;
    const char* problem;
  };
  const Case kCases[] = {
      {"", "", "malformed JSON: The document is empty."},
      {"{\"Group\":\"APC\"", "", "malformed JSON"},
      {"{} {}", "", "malformed JSON"},
      {"[1]", "", "not a JSON object"},
      {"{\"Group\":\"APC\"}", "", "no \"Spell\" object"},
      {"{\"Group\":\"APC\",\"Spell\":[]}", "", "no \"Spell\" object"},
      {"{\"Spell\":{}}", "", "no \"Group\"; name the mode in it or pass --mode"},
      {"{\"Group\":1,\"Spell\":{}}", "APC", "\"Group\" is not a string"},
      {"{\"Group\":\"APC\",\"Spell\":{\"Episodes\":{}}}", "", "\"Episodes\" is not an array"},
      {"{\"Group\":\"APC\",\"Spell\":{\"EpisodesB\":[1]}}", "", "episode of the spell is not"},
      {std::string("{\"Group\":\"APC\",\"Spell\":{}}\0", 27), "", "NUL byte"},
      // Read as far as the NUL, the line has given an episode: the answer has none.
      {std::string("{\"Group\":\"APC\",\"Spell\":{\"Episodes\":[{\"Id\":\"1\"}],\"Id\":\"\0\"}}",
                   58),
       "", "NUL byte"},
      {std::string(100000, '['), "", "the request nests deeper than 256 levels"},
      {"{\"Group\":\"APC\",\"Spell\":{\"X\":" + std::string(300, '[') + "}}", "APC",
       "nests deeper"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    BuiltRequest out;
    NormaliseCounts counts;
    checkJsonRequest(c.line, {c.mode, false, {}}, &out, &counts);
    EXPECT_NE(out.problem.find(c.problem), std::string::npos) << out.problem;
    EXPECT_EQ(out.json, "");
    EXPECT_TRUE(out.episodeIds.empty());
  }
}

// A line without codes to normalise is checked by one reading pass; with --normalise-codes it
// is checked on the whole document. Both must give the same answer on every line.
TEST(RequestBuilderTest, ReadingPassAgreesWithTheDocument) {
  const char* const kLines[] = {
      R"({"Group":"APC","Spell":{"Id":"S","Episodes":[{"Id":"1"},{"Id":2},{}]}})",
      R"({"Spell":{"Id":"S","Episodes":[{"Id":"1"}]},"Group":"NAC"})",
      R"({"Group":"APC","Group":7,"Spell":{"Episodes":[]}})",
      R"({"Group":"APC","Spell":[],"Spell":{"Episodes":[]}})",
      R"({"Group":"APC","Spell":{"Id":"A"},"Spell":{"Id":"B"}})",
      R"({"Group":"APC","Spell":{"Id":"A","Id":3,"Id":"C"}})",
      R"({"Group":"APC","Spell":{"Episodes":[{"Id":5,"Id":"late"},{"X":{"Id":"inner"},"Id":"e"}]}})",
      R"({"Group":"APC","Spell":{"Id":"1","Episodes":[{"Id":"a"}],"EpisodesB":[{"Id":"b"},3,{"Id":"c"}],"Id":"2"}})",
      R"({"Group":"APC","Spell":{"Id":"x","Episodes":{"Id":"e"},"Id":"y"}})",
      R"({"Group":"APC","Spell":{"Episodes\u0000tail":7}})",
      R"({"Group":"APC","Spell":{"Id":"s\u0000t","Episodes":[{"Id":"e\u0000f"}]}})",
      R"({"Group":{"x":1},"Spell":{"Episodes":7}})",
      R"({"Spell":{"Episodes":7}})",
      R"({"Group":"APC","Spell":{"Episodes":7},"tail":)",
      R"({"Group":"APC","Spell":{"Episodes":[[{"Id":"deep"}],{"Id":"top"}]}})",
      R"({"Group":"A\u00e9","Spell":{"Id":"\ud83d\ude00","Episodes":[{"Id":"\t"}]}})",
      R"(["Spell",{"Group":"APC"}])",
      R"("just text")",
      R"({"Group":"APC","Spell":{"Id":"S"}} x)",
      R"({"Group":"APC","Spell":{"Id":1.5e3,"Episodes":[{"Id":null},{"Id":true}]}})",
      R"({"Group":"APC","Spell":{"Id":"S","Episodes":[{"P":"R1"},{"P":"R2"}]}})",
      R"({"Group":"APC","Spell":{"P":"top","Episodes":[{"P":"R1"}]}})",
      R"({"Group":"APC","Spell":{"Episodes":[{"P":7},{"P":"R2"}]}})",
  };
  for (const char* line : kLines) {
    SCOPED_TRACE(line);
    for (const char* mode : {"", "APC"}) {
      BuiltRequest pass, document;
      NormaliseCounts counts;
      checkJsonRequest(line, {mode, false, {"P", ""}}, &pass, &counts);
      checkJsonRequest(line, {mode, true, {"P", ""}}, &document, &counts);
      EXPECT_EQ(pass.spellKey, document.spellKey);
      EXPECT_EQ(pass.problem, document.problem);
      EXPECT_EQ(pass.problemValue, document.problemValue);
      EXPECT_EQ(pass.mode, document.mode);
      EXPECT_EQ(pass.spellId, document.spellId);
      EXPECT_EQ(pass.episodeIds, document.episodeIds);
      EXPECT_EQ(pass.json, document.json);
      EXPECT_EQ(counts.total(), 0u);
    }
  }
}

// Requests have no columns: each key column comes from its item, in the spell or else its first
// episode, or is the spell's Id.
TEST(RequestBuilderTest, TakesTheSpellKeyOfARequestFromItsItems) {
  struct Case {
    const char* line;
    std::vector<std::string> key;
  };
  const Case kCases[] = {
      {R"({"Group":"APC","Spell":{"Id":"S","Episodes":[{"P":"R1"},{"P":"R2"}]}})", {"R1", "S"}},
      {R"({"Group":"APC","Spell":{"P":"top","Episodes":[{"P":"R1"}]}})", {"top", ""}},
      {R"({"Group":"APC","Spell":{"Id":"S","Episodes":[{"Q":"R1"},{"P":"R2"}]}})", {"", "S"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    BuiltRequest out;
    NormaliseCounts counts;
    checkJsonRequest(c.line, {"", false, {"P", ""}}, &out, &counts);
    EXPECT_EQ(out.spellKey, c.key);
  }
  ColumnMap map;
  std::string error;
  ASSERT_TRUE(parseColumnMap(defaultColumnMapText(), &map, &error));
  EXPECT_EQ(spellKeyItems(map), (std::vector<std::string>{"PROCODET", ""}));
}

}  // namespace
}  // namespace batch
}  // namespace ktl
