#include "reference/trigger_table.h"

#include <utility>

namespace ktl {

void addTriggerEntry(TriggerTable& triggers, const std::string& mode, const std::string& kind,
                     const std::string& key, const RuleSet* gate, TriggerEntry entry) {
  std::vector<TriggerGroup>& groups = triggers[mode][kind][key];
  if (groups.empty() || groups.back().gate != gate) groups.push_back(TriggerGroup{gate, {}});
  groups.back().entries.push_back(std::move(entry));
}

}  // namespace ktl
