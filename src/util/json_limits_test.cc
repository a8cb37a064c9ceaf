#include "util/json_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace ktl {
namespace {

TEST(JsonLimitsTest, RefusesPastEitherBoundAndParsesTheRest) {
  struct Case {
    const char* name;
    std::string text;
    const char* problem;  // "" when the text is parsed
    bool parseError;
  };
  const Case kCases[] = {
      {"flat", R"({"a":[1,2],"b":{}})", "", false},
      {"at_the_depth", "[[[[1]]]]", "", false},
      {"past_the_depth", "[[[[[1]]]]]", "it nests deeper than 4 levels", false},
      {"brackets_in_strings", R"(["[[[[[\"{{{{{"])", "", false},
      {"unclosed_brackets", std::string(5, '{'), "it nests deeper than 4 levels", false},
      {"invalid_but_shallow", "[[1,", "", true},
      {"too_large", std::string(65, ' '), "it is larger than 64 bytes", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rapidjson::Document document;
    std::string problem;
    EXPECT_EQ(parseJsonWithin(c.text, {64, 4}, &document, &problem), *c.problem == '\0');
    EXPECT_EQ(problem, c.problem);
    if (*c.problem == '\0') {
      EXPECT_EQ(document.HasParseError(), c.parseError);
    }
  }
}

// A deep document within a generous bound is parsed without recursion.
TEST(JsonLimitsTest, ParsesDeepDocumentsIteratively) {
  const std::size_t depth = 200000;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  rapidjson::Document document;
  std::string problem;
  ASSERT_TRUE(parseJsonWithin(text, {text.size(), depth}, &document, &problem));
  EXPECT_FALSE(document.HasParseError());
}

}  // namespace
}  // namespace ktl
