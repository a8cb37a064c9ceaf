#include "serve/response_diff.h"

#include <gtest/gtest.h>

namespace ktl {
namespace serve {
namespace {

TEST(ResponseDiffTest, ListsEachDifferingValueByItsPath) {
  struct Case {
    const char* name;
    const char* oldText;
    const char* newText;
    const char* differences;
  };
  const Case kCases[] = {
      {"same", R"({"A":[1,{"B":"x"}]})", R"({"A":[1,{"B":"x"}]})", "[]"},
      {"member changed", R"({"S":{"D":"S5","N":"N5"}})", R"({"S":{"D":"","N":"N5"}})",
       R"([{"Path":"/S/D","Old":"S5","New":""}])"},
      {"member only on one side", R"({"A":1})", R"({"B":2})",
       R"([{"Path":"/A","Old":1,"New":null},{"Path":"/B","Old":null,"New":2}])"},
      {"longer array", R"({"L":["a"]})", R"({"L":["a","b"]})",
       R"([{"Path":"/L/1","Old":null,"New":"b"}])"},
      {"type changed", R"({"A":[1]})", R"({"A":{"x":1}})",
       R"([{"Path":"/A","Old":[1],"New":{"x":1}}])"},
      {"escaped names", R"({"a/b~":1})", R"({"a/b~":2})",
       R"([{"Path":"/a~1b~0","Old":1,"New":2}])"},
      {"whole document", "1", "2", R"([{"Path":"","Old":1,"New":2}])"},
      {"named by the objects around it",
       R"({"Episodes":[{"Id":"01","Gate":{"RuleSet":"R5","Rules":[{"To":20}]}}]})",
       R"({"Episodes":[{"Id":"01","Gate":{"RuleSet":"R5","Rules":[{"To":1}]}}]})",
       R"([{"Path":"/Episodes/0/Gate/Rules/0/To","Where":"Id=01 RuleSet=R5","Old":20,"New":1}])"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out, error;
    ASSERT_TRUE(jsonDifferences(c.oldText, c.newText, &out, &error)) << error;
    EXPECT_EQ(out, c.differences);
  }
}

// A text that is not JSON is refused, naming no value.
TEST(ResponseDiffTest, RefusesTextThatIsNotJson) {
  std::string out, error;
  EXPECT_FALSE(jsonDifferences("{", "{}", &out, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace serve
}  // namespace ktl
