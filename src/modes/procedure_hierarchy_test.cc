#include "modes/procedure_hierarchy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "reference/reference_data.h"

namespace ktl {
namespace {

TEST(ProcedureHierarchyTest, HighestRankFirstOnTie) {
  ReferenceData data;
  data.lists["ProcHier"] = {{"P5", 5}, {"P9", 9}, {"Q9", 9}, {"P0", 0}, {"N", -1}};
  ProcedureHierarchy hierarchy;
  ASSERT_TRUE(hierarchy.initialise(data));
  struct Case {
    const char* name;
    std::vector<std::string> procedures;
    std::optional<std::string> requestDgvp;
    std::string dgvp;
  };
  const Case kCases[] = {
      {"tie_goes_to_first", {"P5", "P9", "Q9"}, std::nullopt, "P9"},
      {"unranked_passed_over", {"X", "P0"}, std::nullopt, "P0"},
      {"zero_beats_start", {"P0"}, std::nullopt, "P0"},
      {"minus_one_never", {"N"}, std::nullopt, ""},
      {"repeat_keeps_first", {"P5", "P5"}, std::nullopt, "P5"},
      {"case_differs", {"p9"}, std::nullopt, ""},
      {"request_value_kept", {"X"}, "R1", "R1"},
      {"request_value_replaced", {"P5"}, "R1", "P5"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Episode episode;
    episode.listItems["Procedure"] = c.procedures;
    if (c.requestDgvp) episode.setItem("DGVP", *c.requestDgvp);
    EXPECT_TRUE(hierarchy.deriveDgvp(episode));
    EXPECT_EQ(episode.items, (ItemMap{{"DGVP", c.dgvp}}));
  }
  Episode bare;
  EXPECT_TRUE(hierarchy.deriveDgvp(bare));
  EXPECT_EQ(bare.items, (ItemMap{{"DGVP", ""}}));
  EXPECT_EQ(bare.listItems, (ListItemMap{{"Procedure", {}}}));
}

// Error paths.

TEST(ProcedureHierarchyTest, MissingListTouchesNothing) {
  ReferenceData data;
  ProcedureHierarchy hierarchy;
  EXPECT_FALSE(hierarchy.initialise(data));
  Episode episode;
  EXPECT_FALSE(hierarchy.deriveDgvp(episode));
  EXPECT_TRUE(episode.items.empty());
  EXPECT_TRUE(episode.listItems.empty());
}

}  // namespace
}  // namespace ktl
