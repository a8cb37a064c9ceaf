#include "host/request_reader.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ktl {
namespace {

// A compact form of a record: items, then list items, both in name order.
std::string describe(const Episode& record) {
  std::string text = "{";
  for (const auto& [name, value] : record.items) text += name + "=" + value + ",";
  for (const auto& [name, list] : record.listItems) {
    text += name + "=[";
    for (const std::string& value : list) text += value + ";";
    text += "],";
  }
  return text + "}";
}

std::string describe(const Request& request) {
  std::string text = "G=" + request.group + " S" + describe(request.spell);
  for (const Episode& episode : request.spell.episodes) text += " E" + describe(episode);
  for (const std::string& name : request.extraSpellItems) text += " XS=" + name;
  for (const std::string& name : request.extraEpisodeItems) text += " XE=" + name;
  return text;
}

struct ReadCase {
  const char* name;
  const char* request;
  const char* read;  // the request as describe gives it
};

// Reads each case's request, and again with a member nothing reads put first: its escaped name
// sends the request past the quick reading to RapidJSON's, which must read it alike.
void expectReads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    ASSERT_TRUE(readRequest(c.request, request));
    EXPECT_EQ(describe(request), c.read);
    std::string escaped = c.request;
    escaped.insert(escaped.find('{') + 1, R"("\u005f":0,)");
    Request again;
    ASSERT_TRUE(readRequest(escaped.c_str(), again));
    EXPECT_EQ(describe(again), c.read);
  }
}

TEST(RequestReaderTest, ReadsItemsListsEpisodesAndExtraItems) {
  expectReads({
      {"plain", R"({"Group":"APC","Spell":{"Id":"1","Episodes":[{"Id":"11","Age":"45"}]}})",
       "G=APC S{Id=1,} E{Age=45,Id=11,}"},
      {"numbers_and_others_ignored",
       R"({"Group":"A","Spell":{"Age":45,"B":true,"C":null,"D":{"x":"y"},"Episodes":[{"Age":4.5}]}})",
       "G=A S{} E{}"},
      {"array_keeps_strings_only", R"({"Group":"A","Spell":{"Diagnosis":["X",1,"Y",null,["Z"]]}})",
       "G=A S{Diagnosis=[X;Y;],}"},
      {"empty_or_stringless_array_gives_empty_list",
       R"({"Group":"A","Spell":{"Episodes":[{"Procedure":[],"Diagnosis":[1,2]}]}})",
       "G=A S{} E{Diagnosis=[],Procedure=[],}"},
      {"repeated_arrays_append", R"({"Group":"A","Spell":{"Diagnosis":["X"],"Diagnosis":["Y"]}})",
       "G=A S{Diagnosis=[X;Y;],}"},
      {"repeated_strings_keep_last", R"({"Group":"A","Spell":{"Age":"1","Age":"2"}})",
       "G=A S{Age=2,}"},
      {"texts_kept_as_sent", R"({"Group":"A","Spell":{" id ":" x Y ","":""}})",
       "G=A S{=, id = x Y ,}"},
      {"every_episodes_member_appends",
       R"({"Group":"A","Spell":{"Episodes":[{"Id":"1"}],"Id":"9","EpisodesMore":[{"Id":"2"},{}]}})",
       "G=A S{Id=9,} E{Id=1,} E{Id=2,} E{}"},
      {"shorter_name_is_an_item", R"({"Group":"A","Spell":{"Episode":[{"Id":"1"}]}})",
       "G=A S{Episode=[],}"},
      {"no_episodes", R"({"Group":"A","Spell":{"Episodes":[]}})", "G=A S{}"},
      {"first_root_member_counts",
       R"({"Group":"B","Spell":{"Id":"1"},"Group":"C","Spell":{"Id":"2"}})", "G=B S{Id=1,}"},
      {"extra_items",
       R"({"ExtraSpellItems":["Age",1,"PS_dom"],"Group":"A","Spell":{},"ExtraEpisodeItems":["Id"]})",
       "G=A S{} XS=Age XS=PS_dom XE=Id"},
      {"extra_items_not_arrays_ignored",
       R"({"Group":"A","Spell":{},"ExtraSpellItems":"Age","ExtraEpisodeItems":{"a":"b"}})",
       "G=A S{}"},
      {"max_errors_has_no_effect", R"({"MaxErrors":[1],"Group":"A","Spell":{}})", "G=A S{}"},
      {"white_space_around", " \t\r\n{\"Group\":\"A\",\"Spell\":{}}\n ", "G=A S{}"},
  });
}

TEST(RequestReaderTest, CutsTextsAtNulAndKeepsRepeatsInOrder) {
  expectReads({
      // Texts end at their first NUL.
      {"nul_in_item_text", R"({"Group":"A","Spell":{"Id":"1\u00002","L":["a\u0000b"]}})",
       "G=A S{Id=1,L=[a;],}"},
      {"nul_in_names", R"({"Group":"A\u0000B","Spell":{"Age\u0000x":"5","Episodes\u0000":[{}]}})",
       "G=A S{Age=5,} E{}"},
      {"nul_in_extra_item", R"({"Group":"A","Spell":{},"ExtraEpisodeItems":["Age\u0000x"]})",
       "G=A S{} XE=Age"},
      {"nul_cuts_episodes_prefix", R"({"Group":"A","Spell":{"Epi\u0000sodes":[{"Id":"1"}]}})",
       "G=A S{Epi=[],}"},
      {"interleaved_repeats",
       R"({"Group":"A","Spell":{"Age":"1","B":"x","Age":"2","C":["p"],"B":"y","C":[],"C":["q"]}})",
       "G=A S{Age=2,B=y,C=[p;q;],}"},
      {"names_cut_at_nul_are_one_item",
       R"({"Group":"A","Spell":{"Age":"1","Age\u0000x":"2","L\u0000":["a"],"L":["b"]}})",
       "G=A S{Age=2,L=[a;b;],}"},
      {"text_and_list_of_one_name",
       R"({"Group":"A","Spell":{"D":"1","D":["x"],"Episodes":[{"D":["y"],"D":"2"},{"D":"3"}]}})",
       "G=A S{D=1,D=[x;],} E{D=2,D=[y;],} E{D=3,}"},
      // The names the system knows follow the same rules.
      {"known_names_repeated_and_mixed",
       R"({"Group":"A","Spell":{"Diagnosis":"1","Procedure":["p"],"Diagnosis":["x"],"Zed":"z",)"
       R"("Procedure":[],"Age":["a"],"Diagnosis":["y"],"Age":"5","SEX":"1","SEX":"2",)"
       R"("ServiceLine":[1]}})",
       "G=A S{Age=5,Diagnosis=1,SEX=2,Zed=z,Age=[a;],Diagnosis=[x;y;],Procedure=[p;],"
       "ServiceLine=[],}"},
      {"known_names_of_one_episode_only",
       R"({"Group":"A","Spell":{"Episodes":[{"Age":"1","Diagnosis":["d"],"B":"b"},{"SEX":"2"}]}})",
       "G=A S{} E{Age=1,B=b,Diagnosis=[d;],} E{SEX=2,}"},
      {"spell_items_around_episodes",
       R"({"Group":"A","Spell":{"Id":"1","Episodes":[{"Id":"e"}],"Id":"2","Age":"3"}})",
       "G=A S{Age=3,Id=2,} E{Id=e,}"},
      {"escapes_decoded", R"({"Group":"A\"","Spell":{"K\n":"a\"b\\c\/d\u00e9","":[""]}})",
       "G=A\" S{K\n=a\"b\\c/d\xC3\xA9,=[;],}"},
  });
}

TEST(RequestReaderTest, RejectsUnreadableAndOutOfShapeRequests) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepItem =
      R"({"Group":"A","Spell":{"Id":)" + std::string(100000, '[') + std::string(100000, ']');
  const char* const kRequests[] = {
      "",
      "   ",
      R"({"Group":"A","Spell":{}} x)",
      R"({"Group":"A","Spell":{}}{})",
      R"({"Group":"A","Spell":{},})",
      R"({'Group':"A","Spell":{}})",
      R"({"Group":"A","Spell":{}} // comment)",
      R"({"Group":"A","Spell":{"Age":NaN}})",
      R"({"Group":"A","Spell":{"Id":"1)",
      "[]",
      R"("Group")",
      "null",
      R"({"Spell":{}})",
      R"({"Group\u0000x":"A","Spell":{}})",
      R"({"group":"A","Spell":{}})",
      R"({"Group":1,"Group":"A","Spell":{}})",
      R"({"Group":null,"Spell":{}})",
      R"({"Group":"A"})",
      R"({"Group":"A","Spell":[]})",
      R"({"Group":"A","Spell":"x"})",
      R"({"Group":"A","Spell":"x","Spell":{}})",
      R"({"Group":"A","Spell":{"Episodes":{}}})",
      R"({"Group":"A","Spell":{"Episodes":"x"}})",
      R"({"Group":"A","Spell":{"Episodes":[{}],"EpisodesB":null}})",
      R"({"Group":"A","Spell":{"Episodes":[{},1]}})",
      R"({"Group":"A","Spell":{"Episodes":[["Id"]]}})",
      deep.c_str(),
      deepItem.c_str(),
  };
  for (const char* text : kRequests) {
    SCOPED_TRACE(std::string(text).substr(0, 60));
    Request request;
    EXPECT_FALSE(readRequest(text, request));
  }
  Request request;
  EXPECT_FALSE(readRequest(nullptr, request));
}

TEST(RequestReaderTest, DeeplyNestedItemValueIsSkipped) {
  const std::string text =
      R"({"Group":"A","Spell":{"Id":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  Request request;
  ASSERT_TRUE(readRequest(text.c_str(), request));
  EXPECT_EQ(describe(request), "G=A S{Id=[],}");
}

// However deep a passed-over value nests, everything around it is read once: at depths
// around where the reader stops recursing and starts again without recursion too.
TEST(RequestReaderTest, NestingDepthDoesNotChangeWhatIsRead) {
  for (const int depth : {1, 24, 25, 26, 27, 30, 31, 32, 33, 40, 1000, 100000}) {
    SCOPED_TRACE(depth);
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    const std::string text = R"({"Group":"A","ExtraSpellItems":["P"],"Spell":{"Id":"1",)"
                             R"("Episodes":[{"Id":"e","X":)" +
                             nested + R"(}],"Diagnosis":["D"]}})";
    Request request;
    ASSERT_TRUE(readRequest(text.c_str(), request));
    EXPECT_EQ(describe(request), "G=A S{Id=1,Diagnosis=[D;],} E{Id=e,X=[],} XS=P");
  }
}

// Escaped texts read as their decoded form does, whether the quick reader decodes them or
// RapidJSON does (a fraction anywhere is beyond the quick reader): in ids, codes and names,
// beside plain texts, with several in one string, and with the escapes it leaves.
TEST(RequestReaderTest, EscapedTextsReadAsTheirDecodedForm) {
  struct Case {
    const char* name;
    const char* escaped;
    const char* decoded;
  };
  const Case kCases[] = {
      {"ids", R"({"Group":"APC","Spell":{"Id":"\u00c9P1","Episodes":[{"Id":"0\u00E9"}]}})",
       "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"\xC3\x89P1\",\"Episodes\":[{\"Id\":\"0\xC3\xA9\"}]}"
       "}"},
      {"codes_and_lists",
       R"({"Group":"APC","Spell":{"Episodes":[{"PROCODET":"R\u00d61","Diagnosis":["A01","B\u00b2\u20ac","C"]}]}})",
       "{\"Group\":\"APC\",\"Spell\":{\"Episodes\":[{\"PROCODET\":\"R\xC3\x96"
       "1\","
       "\"Diagnosis\":[\"A01\",\"B\xC2\xB2\xE2\x82\xAC\",\"C\"]}]}}"},
      {"names", R"({"Gr\u006fup":"NAC","Spell":{"\u0041ge":"4","Episodes\u00e9":[{"Id":"1"}]}})",
       "{\"Group\":\"NAC\",\"Spell\":{\"Age\":\"4\",\"Episodes\xC3\xA9\":[{\"Id\":\"1\"}]}}"},
      {"simple_escapes", R"({"Group":"A","Spell":{"Id":"a\"b\\c\/d\te\nf"}})",
       "{\"Group\":\"A\",\"Spell\":{\"Id\":\"a\\\"b\\\\c/d\\te\\nf\"}}"},
      {"nul_cuts_the_text", R"({"Group":"A","Spell":{"Id":"a\u0000b","Age":"\u00e9"}})",
       "{\"Group\":\"A\",\"Spell\":{\"Id\":\"a\",\"Age\":\"\xC3\xA9\"}}"},
      {"surrogate_pair", R"({"Group":"A","Spell":{"Id":"\ud83d\ude00\u00e9"}})",
       "{\"Group\":\"A\",\"Spell\":{\"Id\":\"\xF0\x9F\x98\x80\xC3\xA9\"}}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Request decoded;
    ASSERT_TRUE(readRequest(c.decoded, decoded));
    const std::string escaped = c.escaped;
    const std::string slow = escaped.substr(0, escaped.size() - 1) + R"(,"F":0.5})";
    for (const std::string& text : {escaped, slow}) {
      SCOPED_TRACE(text);
      Request request;
      ASSERT_TRUE(readRequest(text.c_str(), request));
      EXPECT_EQ(describe(request), describe(decoded));
    }
  }
}

// A request longer than any buffer kept for a typical one reads the same.
TEST(RequestReaderTest, LongRequestReadsWhole) {
  const std::string value(50000, 'v');
  std::string text = R"({"Group":"A","Spell":{"Episodes":[)";
  for (int i = 0; i < 300; ++i) text += std::string(i == 0 ? "" : ",") + R"({"Id":"e"})";
  text += R"(],"Long":")" + value + R"("}})";
  Request request;
  ASSERT_TRUE(readRequest(text.c_str(), request));
  EXPECT_EQ(request.spell.episodes.size(), 300u);
  EXPECT_EQ(*request.spell.findItem("Long"), value);
}

// As an item's value, every case of the parsing suite is read exactly when the parser
// accepts it as a document of its own.
TEST(RequestReaderTest, ItemValuesFollowTheParsersGrammar) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KTL_JSON_SUITE_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The recursive parser would exhaust the stack on the deepest cases; a NUL would cut the
    // wrapped text short.
    if (text.size() > 4096 || text.find('\0') != std::string::npos) continue;
    SCOPED_TRACE(entry.path().filename().string());
    rapidjson::Document document;
    document.Parse(text.c_str());
    const std::string wrapped = R"({"Group":"A","Spell":{"X":)" + text + "}}";
    Request request;
    EXPECT_EQ(readRequest(wrapped.c_str(), request), !document.HasParseError());
    ++files;
  }
  EXPECT_GT(files, 300);
}

// The iterative parser is used for its bounded stack only: on every case of the parsing
// suite it must agree with the recursive parser about what is valid JSON.
TEST(RequestReaderTest, IterativeParserAcceptsTheRecursiveParsersGrammar) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KTL_JSON_SUITE_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The recursive parser would exhaust the stack on the deepest cases.
    if (text.size() > 4096) continue;
    SCOPED_TRACE(entry.path().filename().string());
    rapidjson::Document iterative;
    iterative.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
    rapidjson::Document recursive;
    recursive.Parse(text.c_str());
    EXPECT_EQ(iterative.HasParseError(), recursive.HasParseError());
    ++files;
  }
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace ktl
