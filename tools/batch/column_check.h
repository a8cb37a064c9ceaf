// Checks an extract's column map against what the prepared plug-in takes: every mapped item
// must be an episode input of some mode, in its shape (a list or one text), and the items of
// the mode being grouped should find their columns in the extract's header.
#ifndef TOOLS_BATCH_COLUMN_CHECK_H_
#define TOOLS_BATCH_COLUMN_CHECK_H_

#include <string>
#include <string_view>
#include <vector>

#include "batch/column_map.h"

namespace ktl {
namespace batch {

struct InputItem {
  std::string name;
  bool list = false;  // "stringarray"
};

// The episode input items of each mode, from the plug-in's schema document.
struct ModeInputs {
  std::string mode;
  std::vector<InputItem> items;
};

// Reads every mode's "InputEpisodeFields"; a mode that lists none is left out, and with no mode
// left the checks below pass everything. False when the document is not a schema.
bool inputItemsFromSchema(std::string_view schema, std::vector<ModeInputs>* modes);

// False, with a message naming the nearest item names, when map names an item that no mode
// takes, or takes in the other shape, or maps the episode "Id" (that is @episode-key).
bool checkMappedItems(const ColumnMap& map, const std::vector<ModeInputs>& modes,
                      std::string* error);

// The columns that the header lacks, of the items that mode takes, for a note ("" when none).
// False, with a message naming the header's nearest names, when a single item of the mode
// found no column or a list item none of its columns, unless allowMissing.
bool checkMissingColumns(const BoundColumnMap& bound, const std::vector<ModeInputs>& modes,
                         const std::string& mode, bool allowMissing, std::string* note,
                         std::string* error);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_COLUMN_CHECK_H_
