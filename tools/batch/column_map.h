// Which columns of an episode extract feed which items of a grouping request, and which columns
// identify the spell. Read from a small text file, or the built-in map for the usual extract
// column names.
//
// Format, one setting per line; '#' starts a comment and blank lines are ignored:
//   ITEM = COLUMN                 a single item, e.g.  Age = STARTAGE
//   ITEM[] = COLUMN, A01..A20     a list item: the columns in order; A01..A20 is a numbered
//                                 range that keeps the width of its numbers
//   @spell-key = COLUMN, ...      the columns whose values together identify a spell (required)
//   @spell-id = COLUMN, ...       the columns that give the spell its "Id", joined by ':'
//                                 (default: the spell-key columns)
//   @episode-key = COLUMN         the column that gives each episode its Id (optional: the row's
//                                 position in the spell otherwise)
//   @delimiter = auto | comma | pipe | tab | semicolon
//   @no-value = NA, null, -       texts that mean "no value"; an empty field always does
#ifndef TOOLS_BATCH_COLUMN_MAP_H_
#define TOOLS_BATCH_COLUMN_MAP_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ktl {
namespace batch {

struct MappedItem {
  std::string item;
  bool list = false;
  std::vector<std::string> columns;
};

struct ColumnMap {
  std::vector<std::string> spellKey;
  std::vector<std::string> spellId;  // empty: the spell key
  std::string episodeKey;
  char delimiter = 0;  // 0: detect from the header
  std::vector<std::string> noValues;
  std::vector<MappedItem> items;
};

// The built-in map, as the text of a map file (ktl group --print-column-map shows it).
const char* defaultColumnMapText();

// For input without columns (JSON requests): the item that holds each spell-key column's value,
// by the map — the single item fed from that column — or "" for the spell's own "Id" (the
// spell-id column) and for a column that feeds no single item.
std::vector<std::string> spellKeyItems(const ColumnMap& map);

// Parses a map file's text. False with "line N: what is wrong" in *error.
bool parseColumnMap(std::string_view text, ColumnMap* map, std::string* error);

// A map bound to the header of one extract: column names replaced by their positions.
struct BoundItem {
  std::string item;
  bool list = false;
  std::vector<std::size_t> columns;
  std::string jsonKey;  // the item as a request's JSON key: quoted, with its colon
};

// A mapped item some of whose columns the header lacks.
struct MissingItem {
  std::string item;
  bool list = false;
  std::vector<std::string> columns;  // the ones missing, in map order
  bool none = false;                 // not one of its columns is in the header
};

struct BoundColumnMap {
  std::size_t fieldCount = 0;  // the header's, which every row must have
  std::vector<std::string> header;
  std::vector<std::size_t> spellKey;
  std::vector<std::size_t> spellId;
  bool hasEpisodeKey = false;
  std::size_t episodeKey = 0;
  std::vector<std::string> noValues;
  std::vector<BoundItem> items;
  // Mapped columns the header lacks (their items are then not sent), for a note to the user.
  std::vector<std::string> missingColumns;
  std::vector<MissingItem> missingItems;
  // Mapped columns found only when case is ignored, as "procodet for PROCODET".
  std::vector<std::string> caseMatchedColumns;
  // Header columns that neither the keys nor any item take.
  std::vector<std::string> unusedColumns;

  bool isNoValue(std::string_view field) const {
    if (field.empty()) return true;
    for (const std::string& text : noValues) {
      if (field.size() == text.size() && field == text) return true;
    }
    return false;
  }
  // The extract column an error of the plug-in is about: the column of the item field (at
  // index, 0-based, for a list), the episode-key column for an episode's "Id", the spell-id
  // column for the spell's when it is one column. Empty when no column fed it.
  std::string_view columnOf(std::string_view field, std::string_view index, bool spell) const;
};

// Binds map to header. A mapped name matches a header name exactly or, when no header name
// does, the one header name equal to it but for case (noted in caseMatchedColumns). False
// when a spell-key or spell-id column or the episode-key column is not in the header (naming
// the header's nearest names), or the header names a column twice, with the reason in *error.
// Other mapped columns may be missing: extracts differ in how many numbered columns they carry.
bool bindColumnMap(const ColumnMap& map, const std::vector<std::string>& header,
                   BoundColumnMap* bound, std::string* error);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_COLUMN_MAP_H_
