// Well-formed grouping requests built from a fuzzer's input, for the targets that send them to
// the processor: modes, item names and codes come from the sample reference set, so the
// requests pass the reader and reach validation, rule evaluation and the dominant service
// line choice. Items still get wrong types, odd texts, repeats, escaped NULs and extra-item
// lists now and then.
#ifndef FUZZ_SAMPLE_REQUEST_H_
#define FUZZ_SAMPLE_REQUEST_H_

#include <fuzzer/FuzzedDataProvider.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace ktl {
namespace fuzzing {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using Pool = std::vector<std::string>;

constexpr std::size_t kCapacity = 1 << 22;
constexpr int kMaxEpisodes = 100;  // past APC's 87

struct ItemName {
  const char* name;
  bool isList;
  bool isRare;  // sent now and then only: derived items and the rarer inputs
};
constexpr ItemName kEpisodeItems[] = {{"Id", false, false},
                                      {"PROCODET", false, false},
                                      {"Age", false, false},
                                      {"SEX", false, false},
                                      {"CLASSPAT", false, false},
                                      {"ADMIMETH", false, false},
                                      {"MAINSPEF", false, false},
                                      {"TRETSPEF", false, false},
                                      {"ATTENDED", false, false},
                                      {"REFSOURC", false, false},
                                      {"Diagnosis", true, false},
                                      {"Procedure", true, false},
                                      {"GateTriggerField", false, true},
                                      {"GateTriggerPos", false, true},
                                      {"ProcedureOld", true, true},
                                      {"SpellId", false, true},
                                      {"DGVP", false, true},
                                      {"ServiceLine", true, true},
                                      {"DominantServiceLine", false, true},
                                      {"Loopback1", false, true}};
// Names an extra-item list may ask for, known to the catalogue or not.
constexpr const char* kExtraNames[] = {"Age",         "SEX",    "Diagnosis", "DGVP", "Loopback1",
                                       "ServiceLine", "PS_dom", "Id",        "sex"};

inline std::map<std::string, Pool>& pools() {
  static std::map<std::string, Pool> byItem;
  return byItem;
}

// Splits the plain CSV lines of a sample file; the sample needs no quoting.
inline std::vector<std::vector<std::string>> readPlainCsv(const std::string& name) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(ktl::readWholeFile(KTL_FUZZ_SAMPLE_PLAIN_DIR + name));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields(1);
    for (char c : line) {
      if (c == ',') {
        fields.emplace_back();
      } else {
        fields.back().push_back(c);
      }
    }
    rows.push_back(std::move(fields));
  }
  return rows;
}

// Every code an item may meet: its validation list, the lists its rules test, and the
// values the sample spells give it.
inline void collectPools() {
  std::map<std::string, std::set<std::string>> codes;
  for (const auto& row : readPlainCsv("ValidationLists.csv")) {
    if (row.size() != 2) continue;
    const std::string item = row[0] == "ICD"    ? "Diagnosis"
                             : row[0] == "OPCS" ? "Procedure"
                                                : row[0];
    codes[item].insert(row[1]);
  }
  std::map<std::string, std::set<std::string>> listsOfItem;
  for (const auto& row : readPlainCsv("RuleDefs.csv")) {
    if (row.size() != 7 || row[6].empty()) continue;
    listsOfItem[row[2] == "DGVP" ? "Procedure" : row[2]].insert(row[6]);
  }
  std::map<std::string, std::vector<std::string>> listCodes;
  for (const auto& row : readPlainCsv("Lists.csv")) {
    if (row.size() == 3) listCodes[row[0]].push_back(row[1]);
  }
  for (const auto& [item, lists] : listsOfItem) {
    for (const std::string& list : lists) {
      for (const std::string& code : listCodes[list]) codes[item].insert(code);
    }
  }
  std::istringstream spells(
      ktl::readWholeFile(std::string(KTL_FUZZ_SAMPLE_PLAIN_DIR) + "spells.jsonl"));
  std::string line;
  while (std::getline(spells, line)) {
    rapidjson::Document spell;
    spell.Parse(line.c_str());
    if (!spell.IsObject() || !spell.HasMember("Spell") || !spell["Spell"].IsObject()) continue;
    const auto& body = spell["Spell"];
    if (!body.HasMember("Episodes") || !body["Episodes"].IsArray()) continue;
    for (const auto& episode : body["Episodes"].GetArray()) {
      if (!episode.IsObject()) continue;
      for (const auto& member : episode.GetObject()) {
        const std::string name = member.name.GetString();
        if (member.value.IsString()) codes[name].insert(member.value.GetString());
        if (!member.value.IsArray()) continue;
        for (const auto& element : member.value.GetArray()) {
          if (element.IsString()) codes[name].insert(element.GetString());
        }
      }
    }
  }
  for (const ItemName& item : kEpisodeItems) codes["GateTriggerField"].insert(item.name);
  for (const char* position : {"0", "1", "2", "5", "-1", "x", "99999999999"}) {
    codes["GateTriggerPos"].insert(position);
  }
  for (auto& [item, set] : codes) pools()[item].assign(set.begin(), set.end());
}

// text as a JSON string with its two-byte UTF-8 letters written as \u escapes, the way
// Python's json writer sends non-ASCII text; false when it holds anything else outside ASCII.
inline bool escapeLetters(const std::string& text, std::string& json) {
  json = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\') return false;
    if (c < 0x80) {
      json += static_cast<char>(c);
      continue;
    }
    if ((c & 0xE0) != 0xC0 || i + 1 == text.size()) return false;
    const auto next = static_cast<unsigned char>(text[++i]);
    if ((next & 0xC0) != 0x80) return false;
    const unsigned code = (c & 0x1Fu) << 6 | (next & 0x3Fu);
    // Lower-case hex digits mostly, upper-case for some: both are JSON.
    const char* const digits = code % 3 == 0 ? "0123456789ABCDEF" : "0123456789abcdef";
    json += "\\u0";
    json += digits[code >> 8];
    json += digits[(code >> 4) & 0xF];
    json += digits[code & 0xF];
  }
  json += '"';
  return true;
}

inline void writeString(Writer& writer, const std::string& text) {
  std::string json;
  const bool isAscii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!isAscii && escapeLetters(text, json)) {
    writer.RawValue(json.data(), json.size(), rapidjson::kStringType);
    return;
  }
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// code with one of its characters replaced by an accented letter, as mistyped ids and codes
// come from extracts.
inline std::string accented(FuzzedDataProvider& input, const std::string& code) {
  static constexpr const char* kLetters[] = {"\xC3\xA9", "\xC3\x89", "\xC3\x96", "\xC3\xBC",
                                             "\xC2\xB2"};
  const std::string letter = input.PickValueInArray(kLetters);
  if (code.empty()) return letter;
  const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, code.size() - 1);
  return code.substr(0, at) + letter + code.substr(at + 1);
}

inline std::string pick(FuzzedDataProvider& input, const Pool& pool) {
  if (pool.empty()) return input.ConsumeRandomLengthString(8);
  return pool[input.ConsumeIntegralInRange<std::size_t>(0, pool.size() - 1)];
}

// Mostly a code of the item's pool; now and then an odd text.
inline std::string pickText(FuzzedDataProvider& input, const Pool& pool) {
  // Zero, what a spent input gives, picks the plain code.
  switch (input.ConsumeIntegralInRange(0, 15)) {
    case 12:
      return accented(input, pick(input, pool));
    case 13:
      return "";
    case 14:
      return input.ConsumeRandomLengthString(12);  // may hold a NUL, written as \u0000
    case 15:
      return pick(input, pool) + " ";
    default:
      return pick(input, pool);
  }
}

// Writes a value of the item, usually of its own type; returns the text when a string was
// written, for the checks on "Id".
inline std::optional<std::string> writeItemValue(FuzzedDataProvider& input, Writer& writer,
                                                 const ItemName& item) {
  const Pool& pool = pools()[item.name];
  // Zero, what a spent input gives, writes the item's own type.
  const int shape = input.ConsumeIntegralInRange(0, 19);
  if (shape == 19) {
    writer.Int(input.ConsumeIntegral<int>());
    return std::nullopt;
  }
  if (shape == 18) {
    writer.Null();
    return std::nullopt;
  }
  if (shape == 17) {
    writer.StartObject();
    writer.EndObject();
    return std::nullopt;
  }
  const bool asList = shape == 16 ? !item.isList : item.isList;
  if (!asList) {
    const std::string text = pickText(input, pool);
    writeString(writer, text);
    return text;
  }
  writer.StartArray();
  const int count = input.ConsumeBool() ? input.ConsumeIntegralInRange(0, 3)
                                        : input.ConsumeIntegralInRange(0, 30);
  for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) {
    if (input.ConsumeIntegralInRange(0, 31) == 31) {
      writer.Int(i);
    } else {
      writeString(writer, pickText(input, pool));
    }
  }
  writer.EndArray();
  return std::nullopt;
}

// The Id the response must show for an episode: the last string "Id" sent, up to a NUL.
inline std::optional<std::string> writeEpisode(FuzzedDataProvider& input, Writer& writer) {
  std::optional<std::string> id;
  writer.StartObject();
  for (const ItemName& item : kEpisodeItems) {
    if (input.remaining_bytes() == 0) break;
    // Most items are sent, the rare ones seldom; now and then one is sent twice.
    const int roll = input.ConsumeIntegralInRange(0, 15);
    if (item.isRare ? roll < 13 : roll < 2) continue;
    for (int repeat = roll == 15 ? 2 : 1; repeat > 0; --repeat) {
      writer.Key(item.name);
      const std::optional<std::string> text = writeItemValue(input, writer, item);
      if (std::strcmp(item.name, "Id") == 0 && text) id = text->substr(0, text->find('\0'));
    }
  }
  writer.EndObject();
  return id;
}

inline void writeExtraItems(FuzzedDataProvider& input, Writer& writer, const char* key) {
  writer.Key(key);
  writer.StartArray();
  const int count = input.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count; ++i) writer.String(input.PickValueInArray(kExtraNames));
  writer.EndArray();
}

// A request from input, with the Id sent for each episode (none when it was left out).
// collectPools() must have run first.
inline std::string sampleRequest(FuzzedDataProvider& input,
                                 std::vector<std::optional<std::string>>* episodeIds) {
  std::vector<std::optional<std::string>>& ids = *episodeIds;
  rapidjson::StringBuffer text;
  Writer writer(text);

  writer.StartObject();
  writer.Key("Group");
  constexpr const char* kGroups[] = {"APC", "NAC", "APC", "NAC", "APC", "NAC", "XXX", "apc", ""};
  writer.String(input.PickValueInArray(kGroups));
  if (input.ConsumeIntegralInRange(0, 7) == 0) {
    writer.Key("MaxErrors");
    writer.Int(input.ConsumeIntegral<int>());
  }
  writer.Key("Spell");
  writer.StartObject();
  if (input.ConsumeIntegralInRange(0, 7) != 0) {
    writer.Key("Id");
    writeString(writer, pickText(input, {"S1", "100003", "OP0500004"}));
  }
  // Any member whose name begins with "Episodes" holds episodes; several append in order.
  const int arrays = input.ConsumeIntegralInRange(0, 7) == 0 ? 2 : 1;
  for (int a = 0; a < arrays; ++a) {
    writer.Key(a == 0 ? "Episodes" : "EpisodesMore");
    writer.StartArray();
    const int count = input.ConsumeIntegralInRange(0, 3) != 0
                          ? input.ConsumeIntegralInRange(1, 3)
                          : input.ConsumeIntegralInRange(0, kMaxEpisodes);
    for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) {
      ids.push_back(writeEpisode(input, writer));
    }
    writer.EndArray();
  }
  writer.EndObject();
  if (input.ConsumeIntegralInRange(0, 7) == 0) writeExtraItems(input, writer, "ExtraSpellItems");
  if (input.ConsumeIntegralInRange(0, 7) == 0) writeExtraItems(input, writer, "ExtraEpisodeItems");
  writer.EndObject();

  return std::string(text.GetString(), text.GetSize());
}

}  // namespace fuzzing
}  // namespace ktl

#endif  // FUZZ_SAMPLE_REQUEST_H_
