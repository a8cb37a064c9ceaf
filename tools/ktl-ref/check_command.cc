#include "check_command.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "manifest/reference_manifest.h"
#include "modes/grouping_modes.h"
#include "ref_manifest.h"
#include "reference/encrypted_csv_reader.h"
#include "reference/reference_data.h"

namespace ktl {

namespace {

// The validation lists that episodes are checked against; an item whose list is missing is
// not checked at all.
constexpr const char* kCheckedValidationLists[] = {"ADMIMETH", "Age",      "SEX",      "MAINSPEF",
                                                   "CLASSPAT", "TRETSPEF", "ATTENDED", "REFSOURC",
                                                   "OPCS",     "ICD"};

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// Counts and writes the problems of one check.
class Findings {
 public:
  explicit Findings(std::ostream& out) : out_(out) {}
  void error(const std::string& where, const std::string& text) { add(where, "error: ", text); }
  void warning(const std::string& where, const std::string& text) { add(where, "warning: ", text); }
  void line(const std::string& text) { out_ << text << "\n"; }
  std::size_t errors() const { return errors_; }
  std::size_t warnings() const { return warnings_; }
  void countWarnings(std::int64_t count) { warnings_ += static_cast<std::size_t>(count); }

 private:
  // where "" continues the lines of the file above, indented.
  void add(const std::string& where, const char* kind, const std::string& text) {
    out_ << (where.empty() ? "  " : where + ": ") << kind << text << "\n";
    ++(kind[0] == 'e' ? errors_ : warnings_);
  }

  std::ostream& out_;
  std::size_t errors_ = 0;
  std::size_t warnings_ = 0;
};

// What the records from the one that ended a file onwards hold: whether that record is a
// blank line, and how many records follow it.
struct Remainder {
  bool blankLine = false;
  std::int64_t recordsAfter = 0;
};

Remainder readRemainder(const std::string& path, const FileLoadReport& file, std::string_view key) {
  Remainder remainder;
  EncryptedCsvReader reader;
  if (!reader.open(path, key, file.headerSkipped ? kHeaderCsv : kStandardCsv)) {
    return remainder;
  }
  for (std::int64_t record = 1; reader.readRecord() != 0; ++record) {
    if (record == file.stopRecord) {
      remainder.blankLine = reader.fields().size() == 1 && reader.fields()[0].empty();
    } else if (record > file.stopRecord) {
      ++remainder.recordsAfter;
    }
  }
  return remainder;
}

std::string describeRecord(const FileLoadReport& file, std::int64_t record) {
  return "record " + std::to_string(record) + (file.headerSkipped ? " after the header" : "");
}

// A file that ended before the end of its data: the plug-in loads what came before, so this
// is a warning, loud when records are lost.
std::string describeEnd(const FileLoadReport& file, const Remainder& remainder) {
  const std::string expected =
      std::to_string(file.expectedFieldCount) + (file.moreFieldsAllowed ? " or more" : "");
  if (remainder.blankLine && remainder.recordsAfter == 0) {
    return describeRecord(file, file.stopRecord) + " is a blank line at the end; nothing is lost";
  }
  std::string text = "ended at " + describeRecord(file, file.stopRecord) + " with " +
                     std::to_string(file.stopFieldCount) +
                     (file.stopFieldCount == 1 ? " field" : " fields") + " where " + expected +
                     " are expected";
  if (file.stopRecord == 1) return text + "; wrong key?";
  return text + (remainder.blankLine ? "; this blank line and the " : "; it and the ") +
         std::to_string(remainder.recordsAfter) +
         (remainder.recordsAfter == 1 ? " record" : " records") + " after it are not loaded";
}

void checkFile(const std::string& folder, const FileLoadReport& file, std::string_view key,
               const std::vector<ManifestMismatch>& recordMismatches, Findings& findings) {
  if (!file.opened) {
    findings.error(file.name, "cannot open " + inQuotes(file.path) + ": it " + file.problem);
    return;
  }
  findings.line(file.name + ": " + std::to_string(file.recordsUsed) +
                (file.recordsUsed == 1 ? " record" : " records"));
  for (const ManifestMismatch& mismatch : recordMismatches) {
    if (mismatch.file == file.name) findings.error("", mismatch.text);
  }
  if (file.refused) {
    findings.error("", "refused: " + file.problem);
  } else if (!file.looksLikeText) {
    findings.warning("", file.problem);
  }
  if (!file.refused && !file.endOfData && !file.endedByError) {
    findings.warning("", describeEnd(file, readRemainder(folder + file.name, file, key)));
  } else if (file.recordsUsed == 0 && !file.refused) {
    findings.warning("", "the file holds no records (an empty file, or a wrong key?)");
  }
  for (const std::string& error : file.errors) findings.error("", error);
  for (const std::string& note : file.notes) findings.warning("", note);
  if (file.notesDropped > 0) {
    findings.line("  (" + std::to_string(file.notesDropped) +
                  " more problems of this file not shown)");
    findings.countWarnings(file.notesDropped);
  }
}

std::string describeMissing(const std::string& missing) {
  const std::size_t slash = missing.find('/');
  if (slash != std::string::npos) {
    return "no trigger rows of kind " + inQuotes(missing.substr(slash + 1)) + " for it in " +
           kReferenceFileNames[3];
  }
  return "the list " + inQuotes(missing) + " is missing from " + kReferenceFileNames[1];
}

// Sets up both modes from store as a preparation does; returns the first failure, or "".
std::string checkModes(ReferenceData& store, Findings& findings) {
  // Registry order: APC before NAC.
  ApcProcessor apc;
  NacProcessor nac;
  std::string failure;
  const auto check = [&](IModeProcessor& mode, const std::string& missing, bool initialised) {
    if (initialised) return;
    const std::string text = "cannot be set up: " + describeMissing(missing);
    findings.error(std::string("mode ") + mode.Name(), text);
    if (failure.empty()) failure = std::string("mode ") + mode.Name() + " " + text;
  };
  const bool apcReady = apc.Initialise(store);
  check(apc, apc.missingReference(), apcReady);
  const bool nacReady = nac.Initialise(store);
  check(nac, nac.missingReference(), nacReady);
  return failure;
}

void checkValidationLists(const ReferenceData& store, Findings& findings) {
  for (const char* name : kCheckedValidationLists) {
    const ValidationList* list = store.findValidationList(name);
    const std::string where = "validation list " + inQuotes(name);
    if (list == nullptr) {
      findings.warning(where, std::string("missing from ") + kReferenceFileNames[0] +
                                  ": episodes are not checked against it");
    } else if (list->size() == 1 && list->count("") == 1) {
      findings.warning(where, "holds only an empty code: every other value is refused");
    }
  }
}

void checkTriggers(const ReferenceData& store, Findings& findings) {
  for (const auto& [mode, kinds] : store.triggers) {
    if (mode != "APC" && mode != "NAC") {
      findings.warning("trigger rows of mode " + inQuotes(mode),
                       "there is no such mode: never used");
      continue;
    }
    for (const auto& [kind, keys] : kinds) {
      if (kind != "Default") {
        findings.warning("trigger rows of mode " + inQuotes(mode),
                         "kind " + inQuotes(kind) + " is never used (only \"Default\" is)");
      }
    }
  }
}

void checkServiceLines(const ReferenceData& store, Findings& findings) {
  // Service lines the trigger table can give, with the modes that give them.
  std::map<std::string, std::set<std::string>> serviceLines;
  for (const auto& [mode, kinds] : store.triggers) {
    for (const auto& [kind, keys] : kinds) {
      for (const auto& [triggerKey, groups] : keys) {
        for (const TriggerGroup& group : groups) {
          for (const TriggerEntry& entry : group.entries) {
            serviceLines[entry.serviceLine].insert(mode);
          }
        }
      }
    }
  }
  for (const auto& [serviceLine, modes] : serviceLines) {
    const std::string where = "service line " + inQuotes(serviceLine);
    if (store.serviceLineToNpoc.count(serviceLine) == 0) {
      findings.warning(where, std::string("no NPoC in ") + kReferenceFileNames[4]);
    }
    if (store.serviceLineToOutputCode.count(serviceLine) == 0) {
      findings.warning(where, std::string("no output code in ") + kReferenceFileNames[5]);
    }
    // NAC marks its dominant service line before translating it.
    if (modes.count("NAC") != 0 && store.serviceLineToOutputCode.count("NCB" + serviceLine) == 0) {
      findings.warning(where, "no output code for the NAC dominant service line " +
                                  inQuotes("NCB" + serviceLine));
    }
  }
}

}  // namespace

int checkReferenceFolder(const std::string& folder, std::string_view key, std::ostream& out,
                         const ReferenceManifest* manifest) {
  Findings findings(out);
  ReferenceData store;
  // Every problem is listed: loading goes on past a rule or trigger naming something missing,
  // which fails the preparation all the same.
  store.setCollectAllProblems(true);
  const bool loaded = store.load(folder, key);
  const LoadReport& report = store.report();
  std::vector<ManifestMismatch> recordMismatches;
  if (manifest != nullptr) recordMismatches = compareRecordCounts(*manifest, recordCounts(report));
  for (const FileLoadReport& file : report.files) {
    checkFile(folder, file, key, recordMismatches, findings);
  }
  // The modes are set up also after a failed load, to list what they would lack.
  const std::string modeFailure = checkModes(store, findings);
  checkValidationLists(store, findings);
  checkTriggers(store, findings);
  checkServiceLines(store, findings);
  const bool prepares = loaded && modeFailure.empty();
  const std::size_t errors = findings.errors() + (!prepares && findings.errors() == 0 ? 1 : 0);
  const std::size_t warnings = findings.warnings();
  out << errors << (errors == 1 ? " error, " : " errors, ") << warnings
      << (warnings == 1 ? " warning" : " warnings") << "\n";
  if (!prepares) {
    const std::string& cause = !report.error.empty()  ? report.error
                               : !modeFailure.empty() ? modeFailure
                                                      : std::string("a reference file failed");
    out << "the plug-in would not prepare with this folder: " << cause << "\n";
  }
  if (!recordMismatches.empty()) {
    out << "the records loaded differ from the manifest's\n";
    return 2;
  }
  return prepares ? 0 : 1;
}

}  // namespace ktl
