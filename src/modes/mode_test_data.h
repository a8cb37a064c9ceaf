// A small reference set in memory for the mode tests, and episodes that pass validation.
#ifndef MODES_MODE_TEST_DATA_H_
#define MODES_MODE_TEST_DATA_H_

#include <string>
#include <vector>

#include "host/records.h"
#include "reference/reference_data.h"

namespace ktl {

// Service lines by trigger key, APC: "1" SA when a diagnosis is D1, "2" SB when the dominant
// procedure is B02, "3" SC when a diagnosis is D2, "4" SD when "Loopback1" is L (an episode
// without it gets an error). NAC: "1" NA for D1, "2" NB for D2.
inline void fillModeTestData(ReferenceData& data) {
  data.validationLists = {{"ADMIMETH", {"11"}},     {"Age", {"25"}},       {"SEX", {"1"}},
                          {"MAINSPEF", {"300"}},    {"CLASSPAT", {"1"}},   {"TRETSPEF", {"300"}},
                          {"OPCS", {"A01", "B02"}}, {"ICD", {"D1", "D2"}}, {"ATTENDED", {"5"}},
                          {"REFSOURC", {"05"}}};
  data.lists = {{"Approach", {}},
                {"Site", {}},
                {"ProcHier", {{"A01", 5}, {"B02", 9}}},
                {"PS_dom", {{"SA", 1}, {"SB", 3}, {"SC", 3}}},
                {"PS_dom_sp", {{"SA", 7}, {"SB", 2}, {"SC", 7}}},
                {"D1", {{"D1", 0}}},
                {"D2", {{"D2", 0}}},
                {"B02", {{"B02", 0}}},
                {"L", {{"L", 0}}}};
  auto rule = [&](RuleType type, const char* item, const char* list) {
    return Rule{type, item,           list == nullptr ? nullptr : &data.lists.at(list), 1, 99,
                0,    fieldType(item)};
  };
  data.ruleSets = {{"always", {rule(RuleType::True, "", nullptr)}},
                   {"d1", {rule(RuleType::DataItemInList, "Diagnosis", "D1")}},
                   {"d2", {rule(RuleType::DataItemInList, "Diagnosis", "D2")}},
                   {"b02", {rule(RuleType::DGVPInList, "Procedure", "B02")}},
                   {"loop", {rule(RuleType::DataItemInList, "Loopback1", "L")}}};
  auto group = [&](const char* serviceLine, const char* rules) {
    return std::vector<TriggerGroup>{
        TriggerGroup{&data.ruleSets.at("always"), {{serviceLine, &data.ruleSets.at(rules), {}}}}};
  };
  data.triggers["APC"]["Default"] = {{"1", group("SA", "d1")},
                                     {"2", group("SB", "b02")},
                                     {"3", group("SC", "d2")},
                                     {"4", group("SD", "loop")}};
  data.triggers["NAC"]["Default"] = {{"1", group("NA", "d1")}, {"2", group("NB", "d2")}};
  data.serviceLineToNpoc = {{"SA", "NPA"},  {"SB", "NPB"},  {"SC", "NPC"},
                            {"NA", "NPNA"}, {"NB", "NPNB"}, {"REQ", "NPREQ"}};
  data.serviceLineToOutputCode = {{"SA", "OA"},     {"SC", "OC"},  {"SD", "OD"},
                                  {"NCBNA", "ONA"}, {"NA", "XNA"}, {"NCBREQ", "OREQ"}};
}

// An episode that passes both modes' validation, with the given codes.
inline Episode makeValidEpisode(std::vector<std::string> diagnoses,
                                std::vector<std::string> procedures = {}) {
  Episode episode;
  episode.items = {{"ADMIMETH", "11"}, {"Age", "25"},       {"SEX", "1"},      {"MAINSPEF", "300"},
                   {"CLASSPAT", "1"},  {"TRETSPEF", "300"}, {"ATTENDED", "5"}, {"REFSOURC", "05"},
                   {"PROCODET", "P1"}, {"Loopback1", "L"}};
  episode.listItems = {{"Diagnosis", std::move(diagnoses)}, {"Procedure", std::move(procedures)}};
  return episode;
}

}  // namespace ktl

#endif  // MODES_MODE_TEST_DATA_H_
