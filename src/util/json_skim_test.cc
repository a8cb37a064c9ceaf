#include "util/json_skim.h"

#include <gtest/gtest.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string>

namespace ktl {
namespace {

// Writes down every call, so that two readings can be compared call for call.
class Recorder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Recorder> {
 public:
  std::string calls;
  int stopAfter = -1;  // the calls it takes before it answers false; -1 takes them all

  bool Null() { return note("null"); }
  bool Bool(bool b) { return note(b ? "true" : "false"); }
  bool Int(int i) { return note("i" + std::to_string(i)); }
  bool Uint(unsigned u) { return note("u" + std::to_string(u)); }
  bool Int64(std::int64_t i) { return note("I" + std::to_string(i)); }
  bool Uint64(std::uint64_t u) { return note("U" + std::to_string(u)); }
  bool Double(double d) { return note("d" + std::to_string(d)); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) {
    return note("s" + std::string(copy ? "" : "!") + std::string(s, n));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) {
    return note("k" + std::string(copy ? "" : "!") + std::string(s, n));
  }
  bool StartObject() { return note("{"); }
  bool EndObject(rapidjson::SizeType n) { return note("}" + std::to_string(n)); }
  bool StartArray() { return note("["); }
  bool EndArray(rapidjson::SizeType n) { return note("]" + std::to_string(n)); }

 private:
  bool note(const std::string& call) {
    calls += call + " ";
    return stopAfter < 0 || --stopAfter >= 0;
  }
};

// RapidJSON's reading of text: its calls, or "" when it fails.
std::string readByRapidJson(const std::string& text) {
  Recorder recorder;
  rapidjson::Reader reader;
  rapidjson::MemoryStream memory(text.data(), text.size());
  reader.Parse<rapidjson::kParseDefaultFlags>(memory, recorder);
  return reader.HasParseError() ? std::string() : recorder.calls;
}

// Whatever the skim takes, RapidJSON takes alike; what it leaves, it leaves whole; what it
// finds malformed, RapidJSON refuses.
void expectAgreement(const std::string& text, SkimEscapes escapes = SkimEscapes::Refuse) {
  if (isBrokenJson(text)) {
    EXPECT_EQ(readByRapidJson(text), "") << "broken: " << text;
  }
  Recorder recorder;
  if (!skimJson(text, recorder, escapes)) return;
  EXPECT_FALSE(isBrokenJson(text));
  EXPECT_EQ(recorder.calls, readByRapidJson(text)) << "text: " << text;
}

TEST(JsonSkimTest, ReadsPlainJsonAsRapidJsonDoes) {
  const char* const kTexts[] = {
      R"({"Group":"APC","Spell":{"Id":"1","Episodes":[{"Id":"01","Diagnosis":["A00X",""]}]}})",
      R"( { "a" : [ 1 , -2 , 0 , -0 , 999999999 , true , false , null ] , "b" : { } , "c" : [ ] } )",
      "\t{\"a\":\r\n\"\xC3\xA9\xFF\"}\n",
      R"([[[]],[{}],"x"])",
      R"("root")",
      "7",
      "null",
      R"({"Success":true,"Episodes":[{"Errors":[{"Field":"F","Value":"","Index":3}]}]})",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    Recorder recorder;
    EXPECT_TRUE(skimJson(text, recorder));
    EXPECT_NE(recorder.calls, "");
    EXPECT_EQ(recorder.calls, readByRapidJson(text));
  }
}

// What is not plain, or not JSON, is left to RapidJSON's reader.
TEST(JsonSkimTest, LeavesEverythingElse) {
  const std::string kTexts[] = {
      "",
      "  ",
      R"({"a":"b\"c"})",
      R"({"a":"\u00e9"})",
      R"({"a":1.5})",
      R"({"a":1e3})",
      R"({"a":1E3})",
      R"({"a":1234567890})",
      R"({"a":-1234567890})",
      R"({"a":01})",
      R"({"a":-})",
      R"({"a":-x})",
      R"({"a":tru})",
      R"({"a":nul})",
      R"({"a":1,})",
      R"([1,])",
      R"({"a" 1})",
      R"({a:1})",
      R"({"a":1} x)",
      R"({"a":1}{})",
      R"({"a":"b)",
      R"({"a":"b)"
      "\n"
      R"("})",
      "{\"a\":\"\x01\"}",
      std::string("{\"a\":\"b\0c\"}", 11),
      std::string("{\"a\":1}\0", 8),
      std::string("{\"a\":\0}", 7),
      std::string("[\0]", 3),
      std::string("{\"a\":\"b\",\"c\":\0}", 15),
      "\xEF\xBB\xBF{}",
      std::string(kMaxSkimDepth + 1, '[') + std::string(kMaxSkimDepth + 1, ']'),
      R"({"a":[1})",
      R"([1}])",
      R"({"a":1])",
  };
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    Recorder recorder;
    EXPECT_FALSE(skimJson(text, recorder));
  }
  // As deep as it reads itself.
  const std::string deep = std::string(kMaxSkimDepth, '[') + std::string(kMaxSkimDepth, ']');
  Recorder recorder;
  EXPECT_TRUE(skimJson(deep, recorder));
  EXPECT_EQ(recorder.calls, readByRapidJson(deep));
}

// Text that no reader takes is told from text that only a reader can judge.
TEST(JsonSkimTest, TellsBrokenTextsFromTheRest) {
  const std::string kBroken[] = {
      R"({"a":["b",)", R"({"a":"b)",   R"({"a":"b\u00)",  R"({"a":"\u00G1"})", R"(["\x"])",
      "[\"\x01\"]",    R"([1}])",      R"(}{)",           R"({"a":"\u00e9",)",  R"(["\)",
      std::string("[\"a\0\"]", 6),     std::string("[1,\0]", 5),
  };
  const std::string kForReaders[] = {
      "",
      R"({"a":1.5})",
      R"({"a":tru})",
      R"([1,])",
      R"([1})",
      R"(["\ud83d"])",
      R"(["\u0000","\"\\\/\b\f\n\r\t"])",
      std::string(kMaxSkimDepth + 1, '[') + std::string(kMaxSkimDepth + 1, ']'),
      std::string("{\"a\":1}\0{", 9),
  };
  for (const std::string& text : kBroken) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(isBrokenJson(text));
    EXPECT_EQ(readByRapidJson(text), "");
  }
  for (const std::string& text : kForReaders) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(isBrokenJson(text));
  }
}

// Escapes, decoded into the skim's own room: the same texts as RapidJSON gives, in keys and
// values, between plain strings and beside other decoded ones.
TEST(JsonSkimTest, DecodesEscapesAsRapidJsonDoes) {
  const char* const kTexts[] = {
      R"({"a":"\u00e9","b":"x\u00C9y","\u0041":["\u007f\u0080\u07ff\u0800\uffff"]})",
      R"(["\"\\\/\b\f\n\r\t","plain","R\u00d61",{"Id":"\u00e0\u00e9"}])",
      R"({"Group":"APC","Spell":{"Id":"\u00c9P1","Episodes":[{"Id":"0\u00e9","PROCODET":"R\u00dc1"}]}})",
      R"("\u20ac")",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    Recorder recorder;
    EXPECT_TRUE(skimJson(text, recorder, SkimEscapes::Decode));
    EXPECT_EQ(recorder.calls, readByRapidJson(text));
    Recorder refusing;
    EXPECT_FALSE(skimJson(text, refusing));
  }
}

// A NUL, surrogates and malformed escapes are RapidJSON's to read or refuse.
TEST(JsonSkimTest, LeavesSomeEscapesToRapidJson) {
  const char* const kTexts[] = {
      R"(["\u0000"])",     R"(["a\u0000b"])", R"(["\ud83d\ude00"])",
      R"(["\ud83d"])",     R"(["\ude00"])",   R"(["\udbff\udfff"])",
      R"(["\u00g1"])",     R"(["\u12"])",     R"(["\x"])",
      R"(["\U0041"])",     R"(["\)",          R"(["\u00e9)",
      "[\"\\u00e9\x01\"]",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    Recorder recorder;
    EXPECT_FALSE(skimJson(text, recorder, SkimEscapes::Decode));
  }
}

// Strings are read many bytes at a time: a byte that ends the plain run counts wherever it
// falls in a long string, near the text's end too, and every other byte stands for itself.
TEST(JsonSkimTest, FindsTheEndOfAPlainRunAtEveryPosition) {
  const char kBytes[] = {'"', '\\', '\0', '\x01', '\x1f', ' ', '\x7f', '\x80', '\xff', '~'};
  const std::size_t kLengths[] = {1, 15, 16, 17, 31, 32, 33, 40};
  for (std::size_t length : kLengths) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char c : kBytes) {
        std::string value(length, 'a');
        value[at] = c;
        for (const std::string& text :
             {"[\"" + value + "\"]", "[\"" + value + "\",\"" + value + "\"]",
              "\"" + value + "\""}) {
          SCOPED_TRACE(testing::PrintToString(text));
          Recorder recorder;
          const bool plain = c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
          EXPECT_EQ(skimJson(text, recorder), plain);
          if (plain) {
            EXPECT_EQ(recorder.calls, readByRapidJson(text));
          }
          expectAgreement(text);
        }
      }
    }
  }
}

TEST(JsonSkimTest, StopsWhenTheHandlerDoes) {
  const std::string text = R"({"a":[1,2],"b":"c"})";
  for (int stop = 0; stop < 8; ++stop) {
    Recorder recorder;
    recorder.stopAfter = stop;
    EXPECT_FALSE(skimJson(text, recorder)) << stop;
  }
}

// Every text one edit away from a request or a response: the skim either agrees with
// RapidJSON call for call or leaves the text to it.
TEST(JsonSkimTest, AgreesWithRapidJsonOnEveryEditOfARequest) {
  const std::string kSeeds[] = {
      R"({"Group":"APC","Spell":{"Id":"10","Episodes":[{"Id":"01","Age":"71","Diagnosis":["K569",""],"N":[-1,20]}]}})",
      R"({"Success":false,"Errors":[{"Field":"INPUT","Message":"m","Value":"","Index":""}],"Episodes":[{"Success":true,"X":null}]})",
      R"({"Group":"APC","Spell":{"Id":"\u00c9","Episodes":[{"Id":"0\u00e91","D":["\"\\/\n","\u20AC"]}]}})",
  };
  const char kBytes[] = {'{', '}', '[', ']', '"', ',', ':', ' ', '\\', '0',    '1',
                         '-', '.', 'e', 't', 'f', 'n', 'u', 'D', '\0', '\x1f', '\x80'};
  for (SkimEscapes escapes : {SkimEscapes::Refuse, SkimEscapes::Decode}) {
    for (const std::string& seed : kSeeds) {
      expectAgreement(seed, escapes);
      for (std::size_t i = 0; i <= seed.size(); ++i) {
        if (i < seed.size()) expectAgreement(seed.substr(0, i) + seed.substr(i + 1), escapes);
        for (char c : kBytes) {
          expectAgreement(seed.substr(0, i) + c + seed.substr(i), escapes);
          if (i < seed.size()) {
            std::string replaced = seed;
            replaced[i] = c;
            expectAgreement(replaced, escapes);
          }
        }
        expectAgreement(seed.substr(0, i), escapes);
      }
    }
  }
}

}  // namespace
}  // namespace ktl
