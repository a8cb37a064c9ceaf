// The store of reference tables, filled once per preparation from the six encrypted files of
// a reference folder and only read afterwards.
#ifndef REFERENCE_REFERENCE_DATA_H_
#define REFERENCE_REFERENCE_DATA_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

#include "reference/rule_definitions.h"
#include "reference/trigger_table.h"

namespace ktl {

// The values accepted for one data item.
using ValidationList = boost::unordered_set<std::string, boost::hash<std::string>>;
using ValidationListTable =
    boost::unordered_map<std::string, ValidationList, boost::hash<std::string>>;
using ValueListTable = boost::unordered_map<std::string, ValueList, boost::hash<std::string>>;
// Service line code to NPoC code, or to output code.
using CodeMap = boost::unordered_map<std::string, std::string, boost::hash<std::string>>;

// What loading one file gave, for the preparation report and the reference tool.
struct FileLoadReport {
  std::string name;               // the file name, e.g. "Lists.csv.enc"
  bool opened = false;
  std::int64_t recordsUsed = 0;   // records handled (stored or skipped by the file's rules)
  bool endOfData = false;         // true when the file ended at the end of its data
  std::int64_t stopRecord = 0;    // otherwise: 1-based number of the record that ended it
  std::int32_t stopFieldCount = 0;  // and its field count
  std::vector<std::string> notes;   // things a deployer should see (fallbacks, unknown types)
};

struct LoadReport {
  bool keyFound = false;
  std::string keyProblem;  // why there is no usable key; never the key itself
  std::vector<FileLoadReport> files;  // in load order, only the files that were attempted
  std::string error;       // the error that ended the load early, or ""
};

// Tables are node-based hash maps: entries never move while the store lives, so rules,
// triggers and modes may keep pointers into them until the next load.
class ReferenceData {
 public:
  ReferenceData() = default;
  // Identity matters: rules and triggers point into the store's own tables.
  ReferenceData(const ReferenceData&) = delete;
  ReferenceData& operator=(const ReferenceData&) = delete;

  // Loads the six files from folder (a plain prefix of their names) with the configured
  // reference key. True only when a key was found and every file could be opened and no
  // rule or trigger named something missing.
  bool load(const std::string& folder);
  // As above with an explicit 16-byte key.
  bool load(const std::string& folder, std::string_view key);

  // One loader a file: empties its table, then reads path with the key set by load (or
  // setKey). True when the file could be opened (and, for rules and triggers, named nothing
  // missing).
  void setKey(std::string_view key);
  bool loadValidationLists(const std::string& path);
  bool loadLists(const std::string& path);
  bool loadRuleDefs(const std::string& path);
  bool loadTriggers(const std::string& path);
  bool loadServiceLineToNpoc(const std::string& path);
  bool loadServiceLineToOutputCode(const std::string& path);

  // Lookups never insert; null when absent.
  const ValidationList* findValidationList(const std::string& name) const;
  const ValueList* findList(const std::string& name) const;
  const RuleSet* findRuleSet(const std::string& name) const;
  const TriggerMap* findTriggerMap(const std::string& mode, const std::string& kind) const;

  const LoadReport& report() const { return report_; }

  // The six tables, in load order. Public so that loaders, tools and tests can fill and read
  // them directly; processing only reads them.
  ValidationListTable validationLists;
  ValueListTable lists;
  RuleSetTable ruleSets;
  TriggerTable triggers;
  CodeMap serviceLineToNpoc;
  CodeMap serviceLineToOutputCode;

 private:
  std::string key_;
  LoadReport report_;
};

}  // namespace ktl

#endif  // REFERENCE_REFERENCE_DATA_H_
