#include "derivation/code_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/records.h"

namespace ktl {
namespace {

// Texts that differ only past their first eight bytes, or only in size, or not at all
// but for a byte in the middle of a short text, must stay apart.
TEST(CodeTableTest, KeepsEveryCodeAndItsFactsAcrossGrowth) {
  std::vector<std::string> texts = {"",
                                    "A",
                                    "AB",
                                    "A0B",
                                    "A1B",
                                    "ABCDEFGH",
                                    "ABCDEFGHI",
                                    "ABCDEFGHJ",
                                    "ABCDEFGHIJKLMNOPQ",
                                    "ABCDEFGHIJKLMNOPR"};
  for (int i = 0; i < 3000; ++i) texts.push_back("X" + std::to_string(i));
  CodeTable table;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    CodeFacts& facts = table.add(texts[i]);
    facts.checks = static_cast<std::uint32_t>(i);
    facts.isRanked = i % 2 == 0;
  }
  // Adding again finds the same code.
  EXPECT_EQ(table.add("A1B").checks, 4u);
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::uint32_t id = table.find(texts[i]);
    ASSERT_NE(id, kNoCode) << texts[i];
    ASSERT_LT(id, table.idLimit());
    EXPECT_EQ(table.facts(id).checks, i) << texts[i];
    EXPECT_EQ(table.facts(id).isRanked, i % 2 == 0) << texts[i];
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  for (const char* absent : {"B", "A2B", "ABCDEFGHK", "ABCDEFGHIJKLMNOPS", "X3000"}) {
    EXPECT_EQ(table.find(absent), kNoCode) << absent;
  }
  EXPECT_EQ(CodeTable().find(""), kNoCode);
}

TEST(EpisodeCodesTest, TakesEachItemOnceAndAgainWhenToldOfAChange) {
  CodeTable table;
  table.add("P1");
  table.add("P2");
  table.add("D1");
  const std::uint32_t p1 = table.find("P1");
  const std::uint32_t p2 = table.find("P2");
  Episode episode;
  episode.list(KnownItem::Procedure) = {"P2", "none", "P1"};
  episode.setItem(KnownItem::Dgvp, "D1");
  EpisodeCodes codes(table, episode);
  const std::uint32_t* procedures = codes.listCodes(KnownItem::Procedure);
  ASSERT_NE(procedures, nullptr);
  EXPECT_EQ(procedures[0], p2);
  EXPECT_EQ(procedures[1], kNoCode);
  EXPECT_EQ(procedures[2], p1);
  EXPECT_EQ(codes.listCodes(KnownItem::Diagnosis), nullptr);
  EXPECT_EQ(codes.itemCode(KnownItem::Sex), kNoCode);

  // Taken once: a change goes unseen until the codes are told of it.
  EXPECT_EQ(codes.itemCode(KnownItem::Dgvp), table.find("D1"));
  episode.setItem(KnownItem::Dgvp, "P1");
  EXPECT_EQ(codes.itemCode(KnownItem::Dgvp), table.find("D1"));
  codes.forget(KnownItem::Dgvp);
  EXPECT_EQ(codes.itemCode(KnownItem::Dgvp), p1);
  codes.setItemCode(KnownItem::Dgvp, p2);
  EXPECT_EQ(codes.itemCode(KnownItem::Dgvp), p2);

  episode.list(KnownItem::Diagnosis) = {"D1"};
  codes.forget(KnownItem::Diagnosis);
  const std::uint32_t* diagnoses = codes.listCodes(KnownItem::Diagnosis);
  ASSERT_NE(diagnoses, nullptr);
  EXPECT_EQ(diagnoses[0], table.find("D1"));
}

}  // namespace
}  // namespace ktl
