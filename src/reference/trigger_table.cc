#include "reference/trigger_table.h"

#include "reference/encrypted_csv_reader.h"
#include "reference/reference_data.h"

namespace ktl {

bool ReferenceData::loadTriggers(const std::string& path) {
  triggers.clear();
  return readFile(
      path, kHeaderCsv, 8, true,
      [this](const std::vector<std::string>& fields, std::int64_t record, FileLoadReport& file) {
        const std::string& serviceLine = fields[4];
        if (serviceLine.empty()) return true;
        const RuleSet* rules = findRuleSet(fields[3]);
        const RuleSet* gate = findRuleSet(fields[6]);
        if (rules == nullptr || gate == nullptr) {
          const std::string& missing = rules == nullptr ? fields[3] : fields[6];
          return recordMissingName(file, "Trigger row names a missing rule set: " + file.name +
                                             " record " + std::to_string(record) +
                                             " after the header (" + fields[0] + ", " + fields[1] +
                                             ", " + fields[2] + ", service line " + serviceLine +
                                             ") names rule set \"" + missing + "\"");
        }
        std::vector<TriggerGroup>& groups = triggers[fields[0]][fields[1]][fields[2]];
        // Only the last group of the row's own sequence can take the entry; a gate that comes
        // back after another gate starts a group of its own.
        if (groups.empty() || groups.back().gate != gate) {
          groups.push_back(TriggerGroup{gate, {}});
        }
        groups.back().entries.push_back(TriggerEntry{serviceLine, rules});
        return true;
      });
}

}  // namespace ktl
