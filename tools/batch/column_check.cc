#include "batch/column_check.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>

#include "arguments.h"

namespace ktl {
namespace batch {

bool inputItemsFromSchema(std::string_view schema, std::vector<ModeInputs>* modes) {
  modes->clear();
  rapidjson::Document document;
  document.Parse(schema.data(), schema.size());
  if (document.HasParseError() || !document.IsObject()) return false;
  auto spellEpisode = document.FindMember("SpellEpisode");
  if (spellEpisode == document.MemberEnd() || !spellEpisode->value.IsObject()) return false;
  auto list = spellEpisode->value.FindMember("Modes");
  if (list == spellEpisode->value.MemberEnd() || !list->value.IsArray()) return false;
  for (const rapidjson::Value& mode : list->value.GetArray()) {
    if (!mode.IsObject()) return false;
    auto name = mode.FindMember("Name");
    auto fields = mode.FindMember("InputEpisodeFields");
    if (name == mode.MemberEnd() || !name->value.IsString()) return false;
    // A mode that does not list its inputs cannot be checked.
    if (fields == mode.MemberEnd() || !fields->value.IsArray()) continue;
    ModeInputs inputs{name->value.GetString(), {}};
    for (const rapidjson::Value& field : fields->value.GetArray()) {
      if (!field.IsObject() || !field.HasMember("Name") || !field["Name"].IsString()) continue;
      auto type = field.FindMember("Type");
      const bool isList = type != field.MemberEnd() && type->value.IsString() &&
                          std::string_view(type->value.GetString()) == "stringarray";
      inputs.items.push_back({field["Name"].GetString(), isList});
    }
    modes->push_back(std::move(inputs));
  }
  return true;
}

static const InputItem* findItem(const std::vector<ModeInputs>& modes, const std::string& name) {
  for (const ModeInputs& mode : modes) {
    for (const InputItem& item : mode.items) {
      if (item.name == name) return &item;
    }
  }
  return nullptr;
}

// The edit distance of two names, ignoring case: "Agee" is 1 from "Age".
static std::size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Up to three item names nearest to name, nearest first, as "A, B or C".
static std::string nearestNames(const std::vector<ModeInputs>& modes, const std::string& name) {
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const ModeInputs& mode : modes) {
    for (const InputItem& item : mode.items) {
      if (item.name == "Id") continue;
      auto same = [&](const auto& entry) { return entry.second == item.name; };
      if (std::none_of(ranked.begin(), ranked.end(), same))
        ranked.emplace_back(distance(name, item.name), item.name);
    }
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  const std::size_t shown = std::min<std::size_t>(3, ranked.size());
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += i + 1 == shown ? " or " : ", ";
    text += ranked[i].second;
  }
  return text;
}

bool checkMappedItems(const ColumnMap& map, const std::vector<ModeInputs>& modes,
                      std::string* error) {
  if (modes.empty()) return true;
  for (const MappedItem& mapped : map.items) {
    if (mapped.item == "Id") {
      *error = "the column map maps the item Id; an episode's Id comes from @episode-key";
      return false;
    }
    const InputItem* item = findItem(modes, mapped.item);
    if (item == nullptr) {
      *error = "the column map maps the item " + mapped.item +
               ", which no mode of the plug-in takes; did you mean " +
               nearestNames(modes, mapped.item) + "? (ktl schema --ref REFDIR lists the items)";
      return false;
    }
    if (item->list != mapped.list) {
      *error =
          "the column map maps " + mapped.item + " as " +
          (mapped.list ? "a list, but it takes one text: write " + mapped.item + " = COLUMN"
                       : "one text, but it is a list: write " + mapped.item + "[] = COLUMN, ...");
      return false;
    }
  }
  return true;
}

static bool modeTakes(const std::vector<ModeInputs>& modes, const std::string& mode,
                      const std::string& name) {
  if (modes.empty()) return true;  // a plug-in that lists no inputs: every item may count
  for (const ModeInputs& inputs : modes) {
    if (inputs.mode != mode) continue;
    for (const InputItem& item : inputs.items) {
      if (item.name == name) return true;
    }
  }
  return false;
}

bool checkMissingColumns(const BoundColumnMap& bound, const std::vector<ModeInputs>& modes,
                         const std::string& mode, bool allowMissing, std::string* note,
                         std::string* error) {
  note->clear();
  std::size_t listed = 0, total = 0;
  std::string singles;  // "Age (STARTAGE; is it the header's AGE?)"
  std::size_t singleCount = 0;
  for (const MissingItem& missing : bound.missingItems) {
    if (!modeTakes(modes, mode, missing.item)) continue;
    if (!missing.list && !allowMissing) {
      if (singleCount++ < 5) {
        const std::string nearest = nearestName(missing.columns.front(), bound.header);
        singles += (singles.empty() ? "" : ", ") + missing.item + " (" + missing.columns.front() +
                   (nearest.empty() ? "" : "; is it the header's " + nearest + "?") + ")";
      }
      continue;
    }
    if (missing.list && missing.none && !allowMissing) {
      *error = "the extract has none of the columns of " + missing.item + "[] (" +
               missing.columns.front() + (missing.columns.size() > 1 ? ".." : "") +
               (missing.columns.size() > 1 ? missing.columns.back() : "") +
               "), so every episode would go without it; map its columns in a --column-map "
               "file (ktl group --print-column-map shows the format), or pass "
               "--allow-missing-columns";
      return false;
    }
    for (const std::string& column : missing.columns) {
      ++total;
      if (listed == 8) continue;
      *note += (listed > 0 ? ", " : "") + column;
      ++listed;
    }
  }
  if (singleCount > 0) {
    *error = "the extract has no column for " +
             std::string(singleCount == 1 ? "the item " : "the items ") + singles +
             (singleCount > 5 ? " and " + std::to_string(singleCount - 5) + " more" : "") +
             " of " + mode + ", so every episode would go without " +
             (singleCount == 1 ? "it" : "them") +
             "; map the column in a --column-map file (ITEM = COLUMN; ktl group "
             "--print-column-map shows the format), or pass --allow-missing-columns";
    if (!bound.unusedColumns.empty()) {
      std::string unused;
      for (std::size_t i = 0; i < bound.unusedColumns.size() && i < 5; ++i)
        unused += (i == 0 ? "" : ", ") + bound.unusedColumns[i];
      if (bound.unusedColumns.size() > 5) unused += ", ...";
      *error += " (the header's columns that nothing takes: " + unused + ")";
    }
    return false;
  }
  if (total > listed) *note += " and " + std::to_string(total - listed) + " more";
  return true;
}

}  // namespace batch
}  // namespace ktl
