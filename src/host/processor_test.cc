#include "host/processor.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "host/test_mode.h"

namespace ktl {
namespace {

constexpr char kUnknownRequest[] = R"({"Group":"XXX","Spell":{"Id":"1","Episodes":[{"Id":"11"}]}})";
constexpr char kUnknownResponse[] =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, )"
    R"(please use APC/NAC","Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"11",)"
    R"("Success":false}]})";

// A processor with test modes registered under names the requests use:
//  TST   marks the spell valid, sets items and adds errors of every form;
//  FAIL  cannot process a spell;
//  OUT   reads spell output from the first episode, as a one-episode mode does;
//  NOOUT writes no spell output at all;
//  THROW fails with an exception.
class ProcessorTest : public ::testing::Test {
 protected:
  ProcessorTest() : test_("TST"), fail_("FAIL"), out_("OUT"), noOut_("NOOUT"), throw_("THROW") {
    test_.outputSpellFields = {"DominantNpoc", "DominantServiceLine"};
    test_.outputEpisodeFields = {"DominantServiceLine", "ServiceLine", "PS_dom"};
    test_.process = [](Spell& spell) {
      spell.valid = true;
      spell.setItem("DominantServiceLine", "S1");
      spell.addError(ErrorEntry::value("Id", "", kCodeBlank, kSectionSpell));
      for (Episode& episode : spell.episodes) {
        episode.setItem("DominantServiceLine", "E1");
        episode.valid = true;
      }
      if (spell.episodes.size() >= 2) {
        spell.episodes[0].addError(ErrorEntry::positioned("Diagnosis", "X99", 0, kCodeInvalid));
        spell.episodes[0].valid = false;
        spell.episodes[1].addError(ErrorEntry::value("SpellId", "", kCodeBlank, kSectionSpell));
        spell.episodes[1].addError(ErrorEntry::message("X", "own"));
        spell.episodes[1].addError(ErrorEntry::value("Y", "v", 99, 7));
      }
      return true;
    };
    fail_.process = [](Spell&) { return false; };
    out_.outputSpellFields = {"DominantServiceLine"};
    out_.process = [](Spell& spell) {
      spell.episodes.at(0).setItem("DominantServiceLine", "E");
      spell.outputRecord = &spell.episodes[0];
      return true;
    };
    noOut_.outputSpellFields = {"Age"};
    noOut_.outputEpisodeFields = {"Age"};
    noOut_.process = [](Spell& spell) {
      spell.outputRecord = nullptr;
      return true;
    };
    throw_.process = [](Spell& spell) -> bool {
      spell.addError(ErrorEntry::message("PLUGIN", std::string(300, 'x')));
      throw std::bad_alloc();
    };
    for (TestMode* mode : {&test_, &fail_, &out_, &noOut_, &throw_}) {
      processor_.registerMode(mode);
    }
  }

  // The buffer's text up to its first NUL.
  std::string process(const char* request, std::size_t capacity = 4096) {
    buffer_.assign(capacity + 16, '#');
    result_ = processor_.Process(0, request, buffer_.data(), capacity);
    return buffer_.substr(0, buffer_.find('\0'));
  }

  TestMode test_, fail_, out_, noOut_, throw_;
  Processor processor_;
  std::string buffer_;
  int result_ = 0;
};

TEST_F(ProcessorTest, Responses) {
  struct Case {
    const char* name;
    const char* request;
    const char* response;
  };
  const Case kCases[] = {
      {"unknown_mode", kUnknownRequest, kUnknownResponse},
      {"mode_names_are_exact", R"({"Group":"tst","Spell":{}})",
       R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, )"
       R"(please use APC/NAC","Value":"","Index":"","Section":"episode"}],"Episodes":[]})"},
      {"mode_fails", R"({"Group":"FAIL","Spell":{"Id":"1","DominantNpoc":"N","Episodes":[]}})",
       R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Internal grouping processor )"
       R"(error","Value":"","Index":"","Section":"episode"}],"Episodes":[]})"},
      {"processed",
       R"({"Group":"TST","Spell":{"Id":"1","DominantNpoc":"N","Episodes":[{"Id":"11",)"
       R"("Diagnosis":["X99"]},{"Id":"12","ServiceLine":[]}]},"ExtraSpellItems":["Age",)"
       R"("PS_dom","Id"],"ExtraEpisodeItems":["Diagnosis","PS_dom","Nope"]})",
       R"({"Success":true,"Errors":[{"Field":"Id","Message":"is blank","Value":"","Index":""}],)"
       R"("Id":"1","DominantNpoc":"N","DominantServiceLine":"S1","Id":"1","Episodes":[)"
       R"({"Id":"11","Success":false,"Errors":[{"Field":"Diagnosis","Message":"is invalid",)"
       R"("Value":"X99","Index":"0"}],"DominantServiceLine":"E1","Diagnosis":["X99"]},)"
       R"({"Id":"12","Success":true,"Errors":[{"Field":"SpellId","Message":"is blank",)"
       R"("Value":"","Index":"","Section":"spell"},{"Field":"X","Message":"own","Value":"",)"
       R"("Index":""},{"Field":"Y","Message":"","Value":"v","Index":""}],)"
       R"("DominantServiceLine":"E1","ServiceLine":[]}]})"},
      {"spell_output_from_episode",
       R"({"Group":"OUT","Spell":{"Id":"1","DominantServiceLine":"S","Episodes":[{"Id":"11"}]}})",
       R"({"Success":false,"Id":"1","DominantServiceLine":"E","Episodes":[{"Id":"11",)"
       R"("Success":false}]})"},
      {"no_spell_output",
       R"({"Group":"NOOUT","Spell":{"Id":"1","Age":"3","Episodes":[{"Age":"4"}]}})",
       R"({"Success":false,"Episodes":[{"Success":false,"Age":"4"}]})"},
      {"texts_escaped", R"({"Group":"X","Spell":{"Episodes":[{"Id":"q\"\\\/\b\u0001\u00e9"}]}})",
       "{\"Success\":false,\"Errors\":[{\"Field\":\"PLUGIN\",\"Message\":\"Unknown grouping "
       "method, please use APC/NAC\",\"Value\":\"\",\"Index\":\"\",\"Section\":\"episode\"}],"
       "\"Episodes\":[{\"Id\":\"q\\\"\\\\/\\b\\u0001\xc3\xa9\",\"Success\":false}]}"},
      // Requests that cannot be used, and a mode that throws, are answered with {}.
      {"not_json", "{\"Group\":", "{}"},
      {"not_an_object", "[1]", "{}"},
      {"no_group", R"({"Spell":{}})", "{}"},
      {"episode_not_object", R"({"Group":"TST","Spell":{"Episodes":[1]}})", "{}"},
      {"mode_throws", R"({"Group":"THROW","Spell":{"Episodes":[{"Id":"1"}]}})", "{}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(process(c.request), c.response);
    EXPECT_EQ(result_, static_cast<int>(std::string(c.response).size() + 1));
  }
  EXPECT_EQ(process(nullptr), "{}");
  EXPECT_EQ(result_, 3);
}

// A processor keeps the room that earlier requests took for later ones; nothing else of a
// request survives into the next: each answer is the one a new processor gives.
TEST_F(ProcessorTest, NothingOfOneRequestSurvivesIntoTheNext) {
  const char* const kRequests[] = {
      R"({"Group":"TST","Spell":{"Id":"1","DominantNpoc":"N","Age":"7","Z":"z","L":["a"],)"
      R"("Episodes":[{"Id":"11","Diagnosis":["X99","Y"],"Q":"q"},{"Id":"12"},{"Id":"13"}]},)"
      R"("ExtraSpellItems":["Age","Z"],"ExtraEpisodeItems":["Diagnosis"]})",
      R"({"Group":"TST","Spell":{"Episodes":[{}]}})",
      R"({"Group":"OUT","Spell":{"Id":"2","Episodes":[{"Id":"21"}]}})",
      R"({"Group":"TST","Spell":{}})",
      R"({"Group":"THROW","Spell":{"Episodes":[{"Id":"1"}]}})",
      "{\"Group\":",
  };
  std::vector<std::string> alone;
  for (const char* request : kRequests) {
    Processor fresh;
    for (TestMode* mode : {&test_, &fail_, &out_, &noOut_, &throw_}) fresh.registerMode(mode);
    std::string buffer(4096, '#');
    fresh.Process(0, request, buffer.data(), buffer.size());
    alone.push_back(buffer.substr(0, buffer.find('\0')));
  }
  for (std::size_t before = 0; before < std::size(kRequests); ++before) {
    for (std::size_t after = 0; after < std::size(kRequests); ++after) {
      SCOPED_TRACE(std::to_string(before) + " then " + std::to_string(after));
      process(kRequests[before]);
      EXPECT_EQ(process(kRequests[after]), alone[after]);
    }
  }
}

TEST_F(ProcessorTest, UnpreparedProcessorKnowsNoMode) {
  Processor unprepared;
  std::string buffer(512, '#');
  EXPECT_EQ(unprepared.Process(7, kUnknownRequest, buffer.data(), buffer.size()), 187);
  EXPECT_EQ(buffer.substr(0, 187), std::string(kUnknownResponse) + '\0');
}

// Buffers the response does not fit.
TEST_F(ProcessorTest, RefusesBuffersBelow256) {
  buffer_.assign(300, '#');
  EXPECT_EQ(processor_.Process(0, kUnknownRequest, buffer_.data(), 255), 0);
  EXPECT_EQ(buffer_, std::string(300, '#'));
  EXPECT_EQ(processor_.Process(0, kUnknownRequest, nullptr, 4096), 0);
  EXPECT_EQ(processor_.Process(0, kUnknownRequest, buffer_.data(), 0), 0);
  EXPECT_EQ(process(kUnknownRequest, 256), kUnknownResponse);
  EXPECT_EQ(result_, 187);
}

TEST_F(ProcessorTest, TruncatesLongResponseAndReportsItsLength) {
  std::string request = R"({"Group":"XXX","Spell":{"Episodes":[)";
  for (int i = 0; i < 20; ++i) request += R"({"Id":"episode-)" + std::to_string(i) + "\"},";
  request.back() = ']';
  request += "}}";
  const std::string whole = process(request.c_str());
  ASSERT_GT(whole.size(), 300u);

  EXPECT_EQ(process(request.c_str(), 256), whole.substr(0, 255));
  EXPECT_EQ(result_, static_cast<int>(whole.size()));
  EXPECT_EQ(buffer_.substr(255), std::string(1, '\0') + std::string(16, '#'));

  // Exactly filling the buffer leaves no room for the NUL.
  EXPECT_EQ(process(request.c_str(), whole.size()), whole.substr(0, whole.size() - 1));
  EXPECT_EQ(result_, static_cast<int>(whole.size()));
  EXPECT_EQ(process(request.c_str(), whole.size() + 1), whole);
  EXPECT_EQ(result_, static_cast<int>(whole.size() + 1));
}

TEST_F(ProcessorTest, ExceptionRewritesTheResponseFromTheStart) {
  // The throwing mode's long error would already be in the buffer had it been written.
  EXPECT_EQ(process(R"({"Group":"THROW","Spell":{}})", 256), "{}");
  EXPECT_EQ(result_, 3);
}

TEST_F(ProcessorTest, SchemaListsRegisteredModes) {
  std::string buffer(4096, '#');
  const int result = processor_.GetSchema(buffer.data(), buffer.size());
  const std::string schema = buffer.substr(0, buffer.find('\0'));
  EXPECT_EQ(result, static_cast<int>(schema.size() + 1));
  EXPECT_LT(schema.find(R"({"Name":"FAIL")"), schema.find(R"({"Name":"NOOUT")"));
  EXPECT_LT(schema.find(R"({"Name":"OUT")"), schema.find(R"({"Name":"THROW")"));
  EXPECT_LT(schema.find(R"({"Name":"THROW")"), schema.find(R"({"Name":"TST")"));
  // Processing requests does not change it.
  process(kUnknownRequest);
  process(R"({"Group":"TST","Spell":{"Episodes":[{},{}]}})");
  std::string again(4096, '#');
  EXPECT_EQ(processor_.GetSchema(again.data(), again.size()), result);
  EXPECT_EQ(again, buffer);
}

TEST(ProcessorPrepareTest, NullFolderFailsAndIsReported) {
  Processor processor;
  EXPECT_FALSE(processor.prepareReport().attempted);
  EXPECT_FALSE(processor.Prepare(nullptr));
  EXPECT_TRUE(processor.prepareReport().attempted);
  EXPECT_FALSE(processor.prepareReport().ok);
  EXPECT_TRUE(processor.state()->modes.empty());
}

}  // namespace
}  // namespace ktl
