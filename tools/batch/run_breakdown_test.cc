#include "batch/run_breakdown.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

namespace ktl {
namespace batch {
namespace {

std::string describe(const ScannedResponse& r, const ErrorRun& errors) {
  std::string text;
  for (const ScannedError* e = r.begin(errors); e != r.end(errors); ++e) {
    text.append(e->field).append("|").append(e->message).append("|").append(e->value) += ";";
  }
  return text;
}

// What a response reads as, the same whether scanned as text or read from its document.
std::string describe(const ScannedResponse& r) {
  std::string text = std::to_string(r.success);
  text.append(r.dominant).append("/").append(r.npoc) += ":" + describe(r, r.errors);
  for (const ScannedEpisode& e : r.episodes) {
    (text += "[" + std::to_string(e.success)).append(e.dominant).append("/").append(e.npoc);
    text += ":" + describe(r, e.errors) + "]";
  }
  return text;
}

void count(const char* response, const std::string& mode, SpellOutcome outcome,
           RunBreakdown* breakdown) {
  ScannedResponse scanned;
  ASSERT_TRUE(scanResponse(response, &scanned)) << response;
  rapidjson::Document document;
  document.Parse(response);
  ScannedResponse fromDocument;
  scanDocument(document, &fromDocument);
  EXPECT_EQ(describe(fromDocument), describe(scanned));
  countRecord(scanned, mode, outcome, breakdown);
}

// Every text one edit away from a response reads alike as text and as a document: the same
// verdict on whether it is a response, and the same success flags, texts and errors. The seeds
// name each member twice, in and out of place, and hold texts the quick reading leaves to
// RapidJSON.
TEST(ResponseScanTest, ReadsEveryEditOfAResponseAsItsDocumentDoes) {
  const std::string kSeeds[] = {
      R"({"Success":true,"Id":"7","DominantNpoc":"N1","DominantServiceLine":"SLK","Errors":[)"
      R"({"Field":"F","Message":"M","Value":"V","Index":2}],"Episodes":[{"Id":"01","Success":)"
      R"(false,"Errors":[{"Value":"v","Field":"G","Message":"m"}],"DominantNpoc":"N2",)"
      R"("DominantServiceLine":"","ServiceLine":["SLA"]}]})",
      R"({"Success":false,"Success":true,"DominantServiceLine":"A","DominantServiceLine":"B",)"
      R"("Episodes":[{"Success":true,"Success":false,"DominantNpoc":"X","DominantNpoc":"Y",)"
      R"("Errors":[{"Field":"a","Field":"b","Value":"1","Value":"2"}]}],"Episodes":[{}]})",
      R"({"Success":true,"DominantNpoc":"N1","Episodes":[{"Success":true,)"
      R"("DominantServiceLine":"S"L","Errors":[{"Message":"é","Field":"F"}]}]})",
  };
  const char kBytes[] = {'{', '}', '[', ']', '"', ',', ':', ' ', '\\', '0', 't', 'n', '\0'};
  const auto expectAlike = [](const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    const bool isResponse = !document.HasParseError() && document.IsObject() &&
                            document.HasMember("Success") && document["Success"].IsBool();
    ScannedResponse scanned;
    ASSERT_EQ(scanResponse(text, &scanned), isResponse) << text;
    if (!isResponse) return;
    ScannedResponse fromDocument;
    scanDocument(document, &fromDocument);
    EXPECT_EQ(describe(scanned), describe(fromDocument)) << text;
  };
  for (const std::string& seed : kSeeds) {
    expectAlike(seed);
    for (std::size_t i = 0; i < seed.size(); ++i) {
      expectAlike(seed.substr(0, i) + seed.substr(i + 1));
      for (char c : kBytes) {
        expectAlike(seed.substr(0, i) + c + seed.substr(i));
        std::string replaced = seed;
        replaced[i] = c;
        expectAlike(replaced);
      }
    }
  }
}

// An error met twice in one episode marks that episode once; an error of the spell and of an
// episode marks the spell once.
TEST(RunBreakdownTest, CountsEpisodesAndSpellsWithEachKindOfError) {
  RunBreakdown b;
  count(
      R"({"Success":false,"DominantNpoc":"NP1","Errors":[{"Field":"Id","Message":"is blank"}],)"
      R"("Episodes":[)"
      R"({"Id":"1","Success":false,"Errors":[{"Field":"Diagnosis","Message":"is invalid","Value":"A1"},)"
      R"({"Field":"Diagnosis","Message":"is invalid","Value":"A2"},{"Field":"Id","Message":"is blank"}]},)"
      R"({"Id":"2","Success":false,"Errors":[{"Field":"Diagnosis","Message":"is invalid","Value":"A1"}]},)"
      R"({"Id":"3","Success":true}]})",
      "APC", SpellOutcome::Failed, &b);
  const ErrorKindDetail& diagnosis = b.errorKinds.at({"Diagnosis", "is invalid"});
  EXPECT_EQ(diagnosis.episodes, 2u);
  EXPECT_EQ(diagnosis.spells, 1u);
  EXPECT_EQ(diagnosis.examples, (std::vector<std::string>{"A1", "A2"}));
  const ErrorKindDetail& id = b.errorKinds.at({"Id", "is blank"});
  EXPECT_EQ(id.episodes, 1u);
  EXPECT_EQ(id.spells, 1u);
  EXPECT_TRUE(id.examples.empty());
  EXPECT_EQ(b.modes.at("APC").episodes, 3u);
  EXPECT_EQ(b.modes.at("APC").failedEpisodes, 2u);
  EXPECT_EQ(b.episodesPerSpell.at(3), 1u);
  b.settle();
  EXPECT_EQ(b.dominantNpocs.at("NP1"), 1u);
}

TEST(RunBreakdownTest, CountsOutcomesModesAndTheNpocMix) {
  struct Record {
    const char* response;
    const char* mode;
    SpellOutcome outcome;
  };
  const Record kRecords[] = {
      {R"({"Success":true,"DominantNpoc":"NP1","Episodes":[{"Success":true}]})", "APC",
       SpellOutcome::Grouped},
      // A mode without a spell-level result has its first episode's NPoC.
      {R"({"Success":false,"Episodes":[{"Success":true,"DominantNpoc":"NP2"},{"DominantNpoc":"NP9"}]})",
       "NAC", SpellOutcome::OutputHidden},
      {R"({"Success":false,"Errors":[{"Field":"INPUT","Message":"malformed"}],"Episodes":[]})", "",
       SpellOutcome::Unreadable},
      // Not grouped: its "Group" is any text, so it counts under no mode.
      {R"({"Success":false,"Episodes":[{"Success":false}]})", "<img src=x>", SpellOutcome::Refused},
      {R"({"Success":true,"DominantNpoc":"NP1","Episodes":[{"Success":true}]})", "APC",
       SpellOutcome::Grouped},
  };
  RunBreakdown b;
  for (const Record& r : kRecords) count(r.response, r.mode, r.outcome, &b);
  EXPECT_EQ(b.outcomes[static_cast<std::size_t>(SpellOutcome::Grouped)], 2u);
  EXPECT_EQ(b.outcomes[static_cast<std::size_t>(SpellOutcome::OutputHidden)], 1u);
  EXPECT_EQ(b.outcomes[static_cast<std::size_t>(SpellOutcome::Unreadable)], 1u);
  EXPECT_EQ(b.modes.at("APC").spells(), 2u);
  EXPECT_EQ(b.modes.at("NAC").spells(), 1u);
  EXPECT_EQ(b.modes.at("").spells(), 2u);
  EXPECT_EQ(b.modes.count("<img src=x>"), 0u);
  b.settle();
  EXPECT_EQ(b.dominantNpocs.at("NP1"), 2u);
  EXPECT_EQ(b.dominantNpocs.at("NP2"), 1u);
  EXPECT_EQ(b.dominantNpocs.count("NP9"), 0u);
  EXPECT_EQ(b.spellsWithoutNpoc, 2u);
  EXPECT_EQ(b.episodesPerSpell.at(0), 1u);
  EXPECT_EQ(b.episodesPerSpell.at(1), 3u);
  EXPECT_EQ(b.episodesPerSpell.at(2), 1u);
}

// Batches are added in input order: the first examples met stay, each once, at most three, and
// each at most kExampleChars characters of valid UTF-8.
TEST(RunBreakdownTest, KeepsTheFirstDistinctExamplesAcrossBatches) {
  auto batch = [](std::initializer_list<std::string> values) {
    RunBreakdown b;
    for (const std::string& value : values) {
      const std::string response =
          R"({"Success":false,"Episodes":[{"Errors":[{"Field":"SEX","Message":"is invalid","Value":")" +
          value + R"("}]}]})";
      count(response.c_str(), "APC", SpellOutcome::Failed, &b);
    }
    return b;
  };
  RunBreakdown total;
  total.add(batch({"9", "", "9"}));
  total.add(batch({"8", "9", std::string(500, 'x'), "7"}));
  total.add(batch({"\xFF"}));
  const ErrorKindDetail& sex = total.errorKinds.at({"SEX", "is invalid"});
  ASSERT_EQ(sex.examples.size(), kMaxExamples);
  EXPECT_EQ(sex.examples[0], "9");
  EXPECT_EQ(sex.examples[1], "8");
  EXPECT_EQ(sex.examples[2], std::string(kExampleChars - 1, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(sex.episodes, 8u);
  EXPECT_EQ(total.outcomes[static_cast<std::size_t>(SpellOutcome::Failed)], 8u);
}

// Past kMaxNpocs distinct NPoCs the rest count together, in one batch or across batches, so the
// counts stay as small as a reference set's NPoCs however many a plug-in answers.
TEST(RunBreakdownTest, CountsAtMostKMaxNpocsOneByOne) {
  RunBreakdown first;
  RunBreakdown second;
  for (std::size_t i = 0; i < kMaxNpocs + 5; ++i) {
    const std::string npoc = "NP" + std::to_string(i);
    (i < kMaxNpocs - 2 ? first : second).countNpoc(npoc, 1);
  }
  second.countNpoc("NP0", 3);
  RunBreakdown total;
  total.add(first);
  total.add(second);
  EXPECT_EQ(total.dominantNpocs.size(), kMaxNpocs);
  EXPECT_EQ(total.dominantNpocs.at("NP0"), 4u);
  EXPECT_EQ(total.spellsWithOtherNpoc, 5u);
  std::uint64_t spells = total.spellsWithOtherNpoc;
  for (const auto& entry : total.dominantNpocs) spells += entry.second;
  EXPECT_EQ(spells, kMaxNpocs + 5 + 3);
}

// The NPoCs a record meets wait in a list until the breakdown is added or settled; they must
// then count exactly as countNpoc one by one would have, past kMaxNpocs too.
TEST(RunBreakdownTest, PendingNpocsCountAsOneByOne) {
  auto record = [](RunBreakdown* b, const std::string& npoc) {
    const std::string response =
        R"({"Success":true,"DominantNpoc":")" + npoc + R"(","Episodes":[]})";
    count(response.c_str(), "APC", SpellOutcome::Grouped, b);
  };
  struct Case {
    const char* name;
    std::size_t known;     // NPoCs counted before, NK0, NK1, ...
    std::size_t distinct;  // NPoCs met, NP0, NP1, ..., each met (i % 3) + 1 times, some known
  };
  const Case kCases[] = {{"few", 0, 5},
                         {"past the room", 0, kMaxNpocs + 7},
                         {"room left by the known", kMaxNpocs - 3, 10},
                         {"no room", kMaxNpocs, 4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunBreakdown pending, oneByOne;
    for (std::size_t i = 0; i < c.known; ++i) {
      pending.countNpoc("NK" + std::to_string(i), 2);
      oneByOne.countNpoc("NK" + std::to_string(i), 2);
    }
    // Met in an order that is not text order, with repeats and known ones among them.
    for (std::size_t round = 0; round < 3; ++round) {
      for (std::size_t i = c.distinct; i-- > 0;) {
        if (i % 3 < round) continue;
        const std::string npoc =
            i % 4 == 0 && i / 4 < c.known ? "NK" + std::to_string(i / 4) : "NP" + std::to_string(i);
        record(&pending, npoc);
        oneByOne.countNpoc(npoc, 1);
      }
    }
    RunBreakdown added;
    added.countNpoc("NP1", 1);
    RunBreakdown addedOneByOne;
    addedOneByOne.countNpoc("NP1", 1);
    added.add(pending);
    addedOneByOne.add(oneByOne);
    pending.settle();
    EXPECT_EQ(pending.dominantNpocs, oneByOne.dominantNpocs);
    EXPECT_EQ(pending.spellsWithOtherNpoc, oneByOne.spellsWithOtherNpoc);
    EXPECT_EQ(added.dominantNpocs, addedOneByOne.dominantNpocs);
    EXPECT_EQ(added.spellsWithOtherNpoc, addedOneByOne.spellsWithOtherNpoc);
  }
}

// A batch added to a total counts as one by one would while the room left there holds the
// NPoCs it meets (its 12 records meet 7 new ones), and when no room is left. With too little
// room, the new NPoCs first in text order take it.
TEST(RunBreakdownTest, AddsABatchAsOneByOneWhileTheRoomHoldsIt) {
  const char* const kMet[] = {"NP3", "NK0", "NP1", "NP3", "NP2", "NK1",
                              "NP0", "NP5", "NP4", "NP1", "NK2", "NP6"};
  const std::size_t kKnown[] = {0, kMaxNpocs - 12, kMaxNpocs - 11, kMaxNpocs - 1, kMaxNpocs};
  for (std::size_t known : kKnown) {
    SCOPED_TRACE(known);
    RunBreakdown total, totalOneByOne, batch;
    for (std::size_t i = 0; i < known; ++i) {
      total.countNpoc("NK" + std::to_string(i), 2);
      totalOneByOne.countNpoc("NK" + std::to_string(i), 2);
    }
    for (const char* npoc : kMet) {
      count((R"({"Success":true,"DominantNpoc":")" + std::string(npoc) + R"("})").c_str(), "APC",
            SpellOutcome::Grouped, &batch);
      totalOneByOne.countNpoc(npoc, 1);
    }
    total.add(batch);
    if (known == kMaxNpocs - 1) {
      EXPECT_EQ(total.dominantNpocs.size(), kMaxNpocs);
      EXPECT_EQ(total.dominantNpocs.count("NP0"), 1u);
      EXPECT_EQ(total.spellsWithOtherNpoc, 8u);
    } else {
      EXPECT_EQ(total.dominantNpocs, totalOneByOne.dominantNpocs);
      EXPECT_EQ(total.spellsWithOtherNpoc, totalOneByOne.spellsWithOtherNpoc);
    }
  }
}

TEST(RunBreakdownTest, WritesTheSummaryMembers) {
  RunBreakdown b;
  count(R"({"Success":true,"DominantNpoc":"NP1","Episodes":[{"Success":true,)"
        R"("Errors":[{"Field":"Age","Message":"is blank","Value":""}]}]})",
        "APC", SpellOutcome::Grouped, &b);
  rapidjson::StringBuffer text;
  PrettyJsonWriter w(text);
  w.StartObject();
  writeBreakdown(b, &w);
  w.Key("Errors");
  w.StartObject();
  writeErrorKindDetail(b, {"Age", "is blank"}, &w);
  w.EndObject();
  w.EndObject();
  rapidjson::Document d;
  d.Parse(text.GetString());
  ASSERT_FALSE(d.HasParseError());
  EXPECT_EQ(d["SpellsByOutcome"]["Grouped"].GetUint64(), 1u);
  EXPECT_EQ(d["SpellsByOutcome"]["Refused"].GetUint64(), 0u);
  EXPECT_STREQ(d["SpellsByMode"][0]["Mode"].GetString(), "APC");
  EXPECT_EQ(d["SpellsByMode"][0]["Spells"].GetUint64(), 1u);
  EXPECT_STREQ(d["DominantNpocs"][0]["Npoc"].GetString(), "NP1");
  EXPECT_EQ(d["SpellsWithoutDominantNpoc"].GetUint64(), 0u);
  EXPECT_EQ(d["SpellsWithOtherDominantNpoc"].GetUint64(), 0u);
  EXPECT_EQ(d["EpisodesPerSpell"][0]["Episodes"].GetUint64(), 1u);
  EXPECT_EQ(d["Errors"]["Episodes"].GetUint64(), 1u);
  EXPECT_EQ(d["Errors"]["Examples"].Size(), 0u);
}

}  // namespace
}  // namespace batch
}  // namespace ktl
