// The store of reference tables, filled once per preparation from the six encrypted files of
// a reference folder and only read afterwards.
#ifndef REFERENCE_REFERENCE_DATA_H_
#define REFERENCE_REFERENCE_DATA_H_

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reference/reference_key.h"
#include "reference/rule_definitions.h"
#include "reference/trigger_table.h"

namespace ktl {

struct CsvOptions;

// The values accepted for one data item.
using ValidationList = boost::unordered_set<std::string, boost::hash<std::string>>;
using ValidationListTable =
    boost::unordered_map<std::string, ValidationList, boost::hash<std::string>>;
// Service line code to NPoC code, or to output code.
using CodeMap = boost::unordered_map<std::string, std::string, boost::hash<std::string>>;

// The six files of a reference folder, in load order.
inline constexpr const char* kReferenceFileNames[] = {
    "ValidationLists.csv.enc",   "Lists.csv.enc",
    "RuleDefs.csv.enc",          "TriggerAndRulesToHrg.csv.enc",
    "ServiceLineToNPoC.csv.enc", "ServiceLineToOutputCode.csv.enc"};

// What loading one file gave, for the preparation report and the reference tool.
struct FileLoadReport {
  std::string name;  // the file name, e.g. "Lists.csv.enc"
  std::string path;  // the path as tried: the folder text followed by the name
  bool opened = false;
  std::string problem;        // why it was not opened or was refused part way, as words that follow
                              // its name ("is a FIFO (named pipe), not a regular file", "record 7
                              // is longer than 1 MiB"), or why it looks wrong; "" when neither
  bool refused = false;       // opened, but refused part way (problem says why)
  bool looksLikeText = true;  // false when its bytes do not decrypt to text (a wrong key)
  bool headerSkipped = false;           // the first line was dropped; records count after it
  std::int32_t expectedFieldCount = 0;  // fields a record must have to be used
  bool moreFieldsAllowed = false;       // true when records may also have more
  std::int64_t recordsUsed = 0;         // records handled (stored or skipped by the file's rules)
  bool endOfData = false;               // true when the file ended at the end of its data
  bool endedByError = false;            // true when a record naming something missing ended it
  std::int64_t stopRecord = 0;          // otherwise: 1-based number of the record that ended it
  std::int32_t stopFieldCount = 0;      // and its field count
  std::vector<std::string> notes;       // things a deployer should see (fallbacks, unknown types)
  std::vector<std::string> errors;      // names that are missing (only the first unless all are
                                        // collected, see setCollectAllProblems)
  std::int64_t notesDropped = 0;        // notes and errors beyond the kept ones
};

struct LoadReport {
  bool keyFound = false;
  std::string keyProblem;             // why there is no usable key; never the key itself
  std::string keyNote;                // Windows: how the key file's name was read, if unusual
  std::vector<FileLoadReport> files;  // in load order, only the files that were attempted
  std::string error;                  // the error that ended the load early, or ""
};

// Adds a note to a file's report, keeping the report short when a whole file is wrong.
void addFileNote(FileLoadReport& file, std::string note);

// The most threads a preparation runs at once, its own among them: one, that is none started,
// on Windows, where the DLL carries its threads library and that library keeps something of
// every thread it started after the DLL is unloaded, so that a host loading and unloading the
// DLL would lose memory on each round.
#if defined(_WIN32)
inline constexpr std::size_t kPreparationThreads = 1;
#else
inline constexpr std::size_t kPreparationThreads = 4;
#endif

// Tables are node-based hash maps: entries never move while the store lives, so rules,
// triggers and modes may keep pointers into them until the next load.
class ReferenceData {
 public:
  ReferenceData() = default;
  // Identity matters: rules and triggers point into the store's own tables.
  ReferenceData(const ReferenceData&) = delete;
  ReferenceData& operator=(const ReferenceData&) = delete;

  // Loads the six files from folder (a plain prefix of their names, so it ends with a path
  // separator) with the reference key setting (reference/reference_key.h). All six tables are
  // emptied first. True only when a key was found, every file could be opened (only regular
  // files up to kMaxReferenceFileSize are, reference/reference_file.h), no record was above
  // EncryptedCsvReader::kMaxRecordSize and no rule or trigger named something missing. A rule
  // naming a missing list or a trigger naming a missing rule set ends the load at once (the later
  // files are not read) unless all problems are collected. report() tells what happened; it never
  // holds key material.
  bool load(const std::string& folder);
  // As above with an explicit key, which must have exactly 16 bytes.
  bool load(const std::string& folder, std::string_view key);

  // For tools that list every problem of a folder: a rule naming a missing list and a trigger
  // row naming a missing rule set are recorded and skipped, and loading goes on. load still
  // returns false.
  void setCollectAllProblems(bool collect) { collectAllProblems_ = collect; }

  // One loader a file: empties its table, then reads path with the key given to setKey (load
  // sets it for its own duration and wipes it afterwards), appending what it found to
  // report(). True when the file could be opened (and,
  // for rules and triggers, named nothing missing).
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
  // Called with each record of the expected shape and its 1-based number; returns false to
  // end the file because the record named something missing (see recordMissingName).
  using RecordHandler = std::function<bool(const std::vector<std::string>& fields,
                                           std::int64_t record, FileLoadReport& file)>;
  // The common pattern of the six loaders: open with options, hand each record whose field
  // count fits to handle, stop at the first that does not. False when the file did not open
  // or handle ended it.
  bool readFile(const std::string& path, const CsvOptions& options, std::int32_t fieldCount,
                bool moreFieldsAllowed, const RecordHandler& handle);
  // The same into report, an entry of report().files the caller made: the one report() file a
  // loader touches, so that two loaders with entries of their own may run at once.
  bool readFile(const std::string& path, const CsvOptions& options, std::int32_t fieldCount,
                bool moreFieldsAllowed, const RecordHandler& handle, FileLoadReport& report);
  // loadValidationLists and loadLists into an entry made beforehand; each touches only its
  // own table and entry.
  bool readValidationLists(const std::string& path, FileLoadReport& report);
  bool readLists(const std::string& path, FileLoadReport& report);
  bool loadCodeMap(const std::string& path, CodeMap& table);
  // Records an error of a rule or trigger row in file and the report; true when loading may
  // go on past it. A file with an error makes its loader return false.
  bool recordMissingName(FileLoadReport& file, const std::string& error);
  void clearTables();
  // Sets the report's error to the cause when it can be told: a wrong key, a file that could
  // not be opened or was refused, a folder without its final separator.
  void explainFailure(const std::string& folder, bool ok);

  SecretText key_;
  bool collectAllProblems_ = false;
  LoadReport report_;
};

}  // namespace ktl

#endif  // REFERENCE_REFERENCE_DATA_H_
