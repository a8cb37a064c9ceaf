#include "batch/column_map.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "arguments.h"

namespace ktl {
namespace batch {

const char* defaultColumnMapText() {
  return R"(# ktl column map for episode extracts with the usual column names.
@spell-key = PROCODET, PROVSPNO
@spell-id = PROVSPNO
@episode-key = EPIORDER
@delimiter = auto
@no-value = NA, null, -
PROCODET = PROCODET
Age = STARTAGE
SEX = SEX
CLASSPAT = CLASSPAT
ADMIMETH = ADMIMETH
MAINSPEF = MAINSPEF
TRETSPEF = TRETSPEF
ATTENDED = ATTENDED
REFSOURC = REFSOURC
Diagnosis[] = DIAG_01..DIAG_20
Procedure[] = OPER_01..OPER_24
)";
}

static std::string_view trim(std::string_view text) {
  const std::string_view space = " \t\r";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return std::string_view();
  std::size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

static std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string_view part = trim(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!part.empty()) parts.emplace_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parts;
}

// Splits "DIAG_01" into "DIAG_" and "01"; false when the name does not end in digits.
static bool splitNumber(std::string_view name, std::string_view* prefix, std::string_view* digits) {
  std::size_t end = name.size();
  while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
  if (end == name.size()) return false;
  *prefix = name.substr(0, end);
  *digits = name.substr(end);
  return true;
}

// Expands "A01..A20" into its columns; a name without ".." stands for itself.
static bool expandColumns(const std::string& spec, std::vector<std::string>* columns,
                          std::string* error) {
  std::size_t dots = spec.find("..");
  if (dots == std::string::npos) {
    columns->push_back(spec);
    return true;
  }
  std::string_view first = trim(std::string_view(spec).substr(0, dots));
  std::string_view last = trim(std::string_view(spec).substr(dots + 2));
  std::string_view firstPrefix, firstDigits, lastPrefix, lastDigits;
  if (!splitNumber(first, &firstPrefix, &firstDigits) ||
      !splitNumber(last, &lastPrefix, &lastDigits) || firstPrefix != lastPrefix ||
      firstDigits.size() > 9 || lastDigits.size() > 9) {
    *error = "the range \"" + spec +
             "\" must run between two names that differ only in their final number, "
             "e.g. DIAG_01..DIAG_20";
    return false;
  }
  const unsigned long from = std::stoul(std::string(firstDigits));
  const unsigned long to = std::stoul(std::string(lastDigits));
  if (from > to || to - from >= 1000) {
    *error = "the range \"" + spec + "\" must count upwards over at most 1000 columns";
    return false;
  }
  for (unsigned long n = from; n <= to; ++n) {
    std::string number = std::to_string(n);
    if (number.size() < firstDigits.size())
      number.insert(0, firstDigits.size() - number.size(), '0');
    columns->push_back(std::string(firstPrefix) + number);
  }
  return true;
}

static bool parseDelimiter(std::string_view value, char* delimiter) {
  struct Name {
    const char* name;
    char delimiter;
  };
  static const Name kNames[] = {{"auto", 0}, {"comma", ','}, {",", ','},         {"pipe", '|'},
                                {"|", '|'},  {"tab", '\t'},  {"semicolon", ';'}, {";", ';'}};
  for (const Name& name : kNames) {
    if (value == name.name) {
      *delimiter = name.delimiter;
      return true;
    }
  }
  return false;
}

// One ITEM = COLUMNS line. False with the problem in *error.
static bool parseItem(std::string_view name, std::string_view value, ColumnMap* map,
                      std::string* error) {
  MappedItem item;
  item.list = name.size() > 2 && name.substr(name.size() - 2) == "[]";
  item.item = std::string(item.list ? trim(name.substr(0, name.size() - 2)) : name);
  for (const std::string& spec : splitList(value)) {
    if (!expandColumns(spec, &item.columns, error)) return false;
  }
  if (item.columns.empty()) {
    *error = "no column given for the item " + item.item;
    return false;
  }
  if (!item.list && item.columns.size() > 1) {
    *error =
        "the single item " + item.item + " takes one column; write " + item.item + "[] for a list";
    return false;
  }
  auto same = [&](const MappedItem& other) { return other.item == item.item; };
  if (std::any_of(map->items.begin(), map->items.end(), same)) {
    *error = "the item " + item.item + " is mapped twice";
    return false;
  }
  map->items.push_back(std::move(item));
  return true;
}

// One @setting line. False with the problem in *error.
static bool parseSetting(std::string_view name, std::string_view value, ColumnMap* map,
                         std::string* error) {
  if (name == "@spell-key") {
    map->spellKey = splitList(value);
    if (!map->spellKey.empty()) return true;
    *error = "@spell-key needs at least one column";
    return false;
  }
  if (name == "@spell-id") {
    map->spellId = splitList(value);
  } else if (name == "@episode-key") {
    map->episodeKey = std::string(value);
  } else if (name == "@delimiter") {
    if (parseDelimiter(value, &map->delimiter)) return true;
    *error = "@delimiter is one of auto, comma, pipe, tab, semicolon";
    return false;
  } else if (name == "@no-value") {
    map->noValues = splitList(value);
  } else {
    *error = "unknown setting \"" + std::string(name) +
             "\" (known: @spell-key, @spell-id, @episode-key, @delimiter, @no-value)";
    return false;
  }
  return true;
}

// One line without its comment. False with the problem in *error.
static bool parseLine(std::string_view line, ColumnMap* map, std::string* error) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    *error = "expected NAME = VALUE, found \"" + std::string(line) + "\"";
    return false;
  }
  const std::string_view name = trim(line.substr(0, equals));
  const std::string_view value = trim(line.substr(equals + 1));
  if (name.empty()) {
    *error = "the name before '=' is missing";
    return false;
  }
  return name[0] == '@' ? parseSetting(name, value, map, error)
                        : parseItem(name, value, map, error);
}

bool parseColumnMap(std::string_view text, ColumnMap* map, std::string* error) {
  *map = ColumnMap();
  map->noValues = {"NA", "null", "-"};
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    std::string problem;
    if (!parseLine(line, map, &problem)) {
      *error = "line " + std::to_string(lineNumber) + ": " + problem;
      return false;
    }
  }
  if (map->spellKey.empty()) {
    *error = "the column map has no @spell-key: name the columns that identify a spell";
    return false;
  }
  return true;
}

std::vector<std::string> spellKeyItems(const ColumnMap& map) {
  std::vector<std::string> items;
  for (const std::string& column : map.spellKey) {
    std::string item;
    const bool isId = map.spellId.empty() ? map.spellKey.size() == 1
                                          : map.spellId == std::vector<std::string>{column};
    for (const MappedItem& mapped : map.items) {
      if (!isId && item.empty() && !mapped.list && mapped.columns.front() == column)
        item = mapped.item;
    }
    items.push_back(item);
  }
  return items;
}

std::string_view BoundColumnMap::columnOf(std::string_view field, std::string_view index,
                                          bool spell) const {
  if (field == "Id") {
    if (spell) return spellId.size() == 1 ? std::string_view(header[spellId.front()]) : "";
    return hasEpisodeKey ? std::string_view(header[episodeKey]) : "";
  }
  for (const BoundItem& item : items) {
    if (item.item != field) continue;
    if (!item.list) return header[item.columns.front()];
    std::size_t at = 0;
    for (const char c : index) {
      if (c < '0' || c > '9' || at > item.columns.size()) return "";
      at = at * 10 + static_cast<std::size_t>(c - '0');
    }
    if (index.empty() || at >= item.columns.size()) return "";
    return header[item.columns[at]];
  }
  return "";
}

namespace {

// The header's column positions by name, exactly or ignoring case.
class HeaderPositions {
 public:
  // False with a message when the header names a column twice.
  bool index(const std::vector<std::string>& header, std::string* error) {
    header_ = &header;
    used_.assign(header.size(), false);
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (!position_.emplace(header[i], i).second && !header[i].empty()) {
        *error = "the header names the column " + header[i] + " twice";
        return false;
      }
      // Two names alike but for case leave that spelling to exact matches alone.
      auto [at, added] = folded_.emplace(folded(header[i]), i);
      if (!added) at->second = kAmbiguous;
    }
    return true;
  }
  bool find(const std::string& column, std::size_t* at) {
    auto it = position_.find(column);
    if (it == position_.end()) {
      auto near = folded_.find(folded(column));
      if (near == folded_.end() || near->second == kAmbiguous) return false;
      const std::string matched = (*header_)[near->second] + " for " + column;
      if (std::find(caseMatched_.begin(), caseMatched_.end(), matched) == caseMatched_.end())
        caseMatched_.push_back(matched);
      it = position_.find((*header_)[near->second]);
    }
    *at = it->second;
    used_[it->second] = true;
    return true;
  }
  // The positions of every column; false with the first one missing in *missing.
  bool findAll(const std::vector<std::string>& columns, std::vector<std::size_t>* at,
               std::string* missing) {
    for (const std::string& column : columns) {
      std::size_t one = 0;
      if (!find(column, &one)) {
        *missing = column;
        return false;
      }
      at->push_back(one);
    }
    return true;
  }
  // " (is it the header's NAME?)" for the header's name nearest to column, or "".
  std::string nearest(const std::string& column) const {
    const std::string name = nearestName(column, *header_);
    return name.empty() ? std::string() : " (is it the header's " + name + "?)";
  }
  std::vector<std::string> caseMatched() const { return caseMatched_; }
  std::vector<std::string> unused() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < used_.size(); ++i) {
      if (!used_[i] && !(*header_)[i].empty()) names.push_back((*header_)[i]);
    }
    return names;
  }

 private:
  static constexpr std::size_t kAmbiguous = static_cast<std::size_t>(-1);
  static std::string folded(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }

  const std::vector<std::string>* header_ = nullptr;
  std::unordered_map<std::string, std::size_t> position_;
  std::unordered_map<std::string, std::size_t> folded_;
  std::vector<bool> used_;
  std::vector<std::string> caseMatched_;
};

}  // namespace

static bool bindKeys(const ColumnMap& map, HeaderPositions& header, BoundColumnMap* bound,
                     std::string* error) {
  std::string column;
  if (!header.findAll(map.spellKey, &bound->spellKey, &column)) {
    *error = "the spell-key column " + column + " is not in the header" + header.nearest(column) +
             "; name the extract's spell-key columns with @spell-key in a --column-map file";
    return false;
  }
  if (!header.findAll(map.spellId, &bound->spellId, &column)) {
    *error = "the spell-id column " + column + " is not in the header" + header.nearest(column) +
             "; set @spell-id in a --column-map file";
    return false;
  }
  if (bound->spellId.empty()) bound->spellId = bound->spellKey;
  if (map.episodeKey.empty()) return true;
  if (!header.find(map.episodeKey, &bound->episodeKey)) {
    *error = "the episode-key column " + map.episodeKey + " is not in the header" +
             header.nearest(map.episodeKey) + "; set @episode-key in a --column-map file (or leave it "
             "empty to number episodes by row)";
    return false;
  }
  bound->hasEpisodeKey = true;
  return true;
}

bool bindColumnMap(const ColumnMap& map, const std::vector<std::string>& header,
                   BoundColumnMap* bound, std::string* error) {
  *bound = BoundColumnMap();
  bound->fieldCount = header.size();
  bound->header = header;
  bound->noValues = map.noValues;
  HeaderPositions positions;
  if (!positions.index(header, error) || !bindKeys(map, positions, bound, error)) return false;
  for (const MappedItem& item : map.items) {
    BoundItem boundItem;
    boundItem.item = item.item;
    boundItem.list = item.list;
    // Written once here rather than for every row of every request.
    rapidjson::StringBuffer key;
    rapidjson::Writer<rapidjson::StringBuffer> writer(key);
    writer.String(item.item.data(), static_cast<rapidjson::SizeType>(item.item.size()));
    boundItem.jsonKey.assign(key.GetString(), key.GetSize());
    boundItem.jsonKey.push_back(':');
    MissingItem missing{item.item, item.list, {}, false};
    for (const std::string& column : item.columns) {
      std::size_t at = 0;
      if (positions.find(column, &at)) {
        boundItem.columns.push_back(at);
      } else {
        bound->missingColumns.push_back(column);
        missing.columns.push_back(column);
      }
    }
    if (!missing.columns.empty()) {
      missing.none = boundItem.columns.empty();
      bound->missingItems.push_back(std::move(missing));
    }
    if (!boundItem.columns.empty()) bound->items.push_back(std::move(boundItem));
  }
  bound->caseMatchedColumns = positions.caseMatched();
  bound->unusedColumns = positions.unused();
  return true;
}

}  // namespace batch
}  // namespace ktl
