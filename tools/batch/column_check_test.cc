#include "batch/column_check.h"

#include <gtest/gtest.h>

namespace ktl {
namespace batch {
namespace {

const char kSchema[] =
    R"({"SpellEpisode":{"Modes":[)"
    R"({"Name":"APC","InputEpisodeFields":[{"Name":"Id","Type":"string"},)"
    R"({"Name":"Age","Type":"string"},{"Name":"CLASSPAT","Type":"string"},)"
    R"({"Name":"Diagnosis","Type":"stringarray"}]},)"
    R"({"Name":"NAC","InputEpisodeFields":[{"Name":"Age","Type":"string"},)"
    R"({"Name":"ATTENDED","Type":"string"},{"Name":"Diagnosis","Type":"stringarray"}]}]}})";

std::vector<ModeInputs> modes() {
  std::vector<ModeInputs> modes;
  EXPECT_TRUE(inputItemsFromSchema(kSchema, &modes));
  return modes;
}

ColumnMap mapOf(const std::string& items) {
  ColumnMap map;
  std::string error;
  EXPECT_TRUE(parseColumnMap("@spell-key = K\n" + items, &map, &error)) << error;
  return map;
}

TEST(ColumnCheckTest, ReadsTheInputsOfEachMode) {
  const std::vector<ModeInputs> read = modes();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].mode, "APC");
  ASSERT_EQ(read[0].items.size(), 4u);
  EXPECT_TRUE(read[0].items[3].list);
  EXPECT_FALSE(read[0].items[1].list);
  std::vector<ModeInputs> none;
  EXPECT_FALSE(inputItemsFromSchema("not json", &none));
  // A plug-in that lists no inputs leaves nothing to check against.
  ASSERT_TRUE(inputItemsFromSchema(R"({"SpellEpisode":{"Modes":[{"Name":"APC"}]}})", &none));
  std::string error;
  EXPECT_TRUE(checkMappedItems(mapOf("Anything = X\n"), none, &error));
}

TEST(ColumnCheckTest, ItemsMustBeOnesThePluginTakes) {
  struct Case {
    const char* items;
    const char* error;  // "" for a map that passes
  };
  const Case kCases[] = {
      {"Age = STARTAGE\nATTENDED = ATTENDED\nDiagnosis[] = D1..D3\n", ""},
      {"Agee = STARTAGE\n",
       "maps the item Agee, which no mode of the plug-in takes; did you mean Age, "},
      {"classpat = CLASSPAT\n", "did you mean CLASSPAT, "},
      {"Diagnosis = D1\n", "maps Diagnosis as one text, but it is a list: write Diagnosis[] ="},
      {"Age[] = A1..A2\n", "maps Age as a list, but it takes one text: write Age = COLUMN"},
      {"Id = EPIORDER\n", "an episode's Id comes from @episode-key"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.items);
    std::string error;
    const bool passed = checkMappedItems(mapOf(c.items), modes(), &error);
    EXPECT_EQ(passed, *c.error == '\0');
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Only the items of the mode being grouped are noted or refused.
TEST(ColumnCheckTest, MissingColumnsOfTheModeBeingGrouped) {
  struct Case {
    const char* header;
    const char* mode;
    bool allow;
    const char* note;
    const char* error;  // "" when it passes
  };
  const Case kCases[] = {
      {"K,AGE,CLASSPAT,ATTENDED,D1,D2,D3", "APC", false, "", ""},
      {"K,AGE,CLASSPAT,D1", "APC", false, "D2, D3", ""},
      {"K,AGE,CLASSPAT,D1", "NAC", true, "ATTENDED, D2, D3", ""},
      // A single item without its column is refused like a list item without any.
      {"K,AGE,CLASSPAT,D1", "NAC", false, "", "the item ATTENDED (ATTENDED) of NAC"},
      {"K,AGEE,CLASSPAT,D1,D2,D3", "APC", false, "",
       "the item Age (AGE; is it the header's AGEE?) of APC"},
      // Names alike but for case are taken.
      {"K,age,classpat,d1,D2,D3", "APC", false, "", ""},
      {"K,AGE,ATTENDED", "NAC", false, "",
       "the extract has none of the columns of Diagnosis[] (D1..D3)"},
      {"K,AGE,ATTENDED", "NAC", true, "D1, D2, D3", ""},
      {"K,AGE,DIAG1,DIAG2", "APC", false, "", "pass --allow-missing-columns"},
  };
  const ColumnMap map =
      mapOf("Age = AGE\nCLASSPAT = CLASSPAT\nATTENDED = ATTENDED\nDiagnosis[] = D1..D3\n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.header) + " " + c.mode);
    std::vector<std::string> header;
    std::string name;
    for (const char* p = c.header;; ++p) {
      if (*p == ',' || *p == '\0') {
        header.push_back(name);
        name.clear();
        if (*p == '\0') break;
      } else {
        name += *p;
      }
    }
    BoundColumnMap bound;
    std::string note, error;
    ASSERT_TRUE(bindColumnMap(map, header, &bound, &error)) << error;
    const bool passed = checkMissingColumns(bound, modes(), c.mode, c.allow, &note, &error);
    EXPECT_EQ(passed, *c.error == '\0');
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (passed) {
      EXPECT_EQ(note, c.note);
    }
  }
}

}  // namespace
}  // namespace batch
}  // namespace ktl
