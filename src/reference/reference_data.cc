#include "reference/reference_data.h"

#include <string_view>

#include "reference/encrypted_csv_reader.h"
#include "util/in_parallel.h"

namespace ktl {

namespace {

// Enough notes to show what is wrong with a file without flooding the report when a whole
// file is wrong (a wrong key, a shifted column).
constexpr std::size_t kMaxNotesPerFile = 20;
// Windows: a file opened by the UTF-8 reading of its name (see the reader's open).
constexpr char kPathReadAsUtf8[] =
    "the file name was read as UTF-8: in the ANSI code page it names no file";

bool endsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The reference file that path names, also when a folder without its separator runs into
// it; the last part of the path for any other file.
std::string fileNameOf(const std::string& path) {
  // In load order, so that "ValidationLists.csv.enc" is tried before "Lists.csv.enc".
  for (const char* name : kReferenceFileNames) {
    if (endsWith(path, name)) return name;
  }
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWithSeparator(const std::string& folder) {
#if defined(_WIN32)
  return !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
#else
  return !folder.empty() && folder.back() == '/';
#endif
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

constexpr char kWrongKey[] = "does not decrypt to text: the reference key is probably wrong";
constexpr char kNotText[] =
    "does not decrypt to text: it is damaged, not encrypted, or encrypted with another key";

}  // namespace

// Notes quote record fields, which a wrong key turns into arbitrary bytes: show those as \xNN,
// so that a report never carries control characters to a terminal or a log.
static std::string printable(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else {
      shown += c;
    }
  }
  return shown;
}

void addFileNote(FileLoadReport& file, std::string note) {
  if (file.notes.size() < kMaxNotesPerFile) {
    file.notes.push_back(printable(note));
  } else {
    ++file.notesDropped;
  }
}

void ReferenceData::setKey(std::string_view key) { key_.assign(key); }

void ReferenceData::clearTables() {
  validationLists.clear();
  lists.clear();
  ruleSets.clear();
  triggers.clear();
  serviceLineToNpoc.clear();
  serviceLineToOutputCode.clear();
}

bool ReferenceData::load(const std::string& folder) {
  ReferenceKey setting = readReferenceKey();
  if (!setting.found) {
    // Nothing from an earlier load may survive a failed one: modes would keep using it.
    clearTables();
    key_.wipe();
    report_ = LoadReport();
    report_.keyProblem = setting.problem;
    report_.error = "no usable reference key";
    return false;
  }
  const bool ok = load(folder, setting.key.view());
  report_.keyNote = setting.note;
  return ok;
}

bool ReferenceData::load(const std::string& folder, std::string_view key) {
  // Every table goes, also those of files a failed load never reaches, so that no trigger
  // keeps pointing into rule sets of an earlier load.
  clearTables();
  report_ = LoadReport();
  if (key.size() != kReferenceKeySize) {
    key_.wipe();
    report_.keyProblem = checkReferenceKey(key, "the caller").problem;
    report_.error = "no usable reference key";
    return false;
  }
  report_.keyFound = true;
  setKey(key);
  // The validation lists and the value lists, the first two files and the largest of a usual
  // folder, need nothing of each other or of any other file, and end no load early: they are
  // read side by side, each into its place in the report.
  report_.files.resize(2);
  bool read[2] = {false, false};
  forEachInParallel(2, kPreparationThreads, [&](std::size_t i) {
    const std::string path = folder + kReferenceFileNames[i];
    read[i] =
        i == 0 ? readValidationLists(path, report_.files[0]) : readLists(path, report_.files[1]);
  });
  bool ok = read[0] && read[1];
  // The other four, in load order.
  using Loader = bool (*)(ReferenceData&, const std::string&);
  static constexpr Loader kLaterLoaders[] = {
      [](ReferenceData& r, const std::string& p) { return r.loadRuleDefs(p); },
      [](ReferenceData& r, const std::string& p) { return r.loadTriggers(p); },
      [](ReferenceData& r, const std::string& p) { return r.loadServiceLineToNpoc(p); },
      [](ReferenceData& r, const std::string& p) { return r.loadServiceLineToOutputCode(p); }};
  static_assert(std::size(read) + std::size(kLaterLoaders) == std::size(kReferenceFileNames));
  for (std::size_t i = 0; i < std::size(kLaterLoaders); ++i) {
    // Every loader runs, whatever the earlier ones gave.
    ok = kLaterLoaders[i](*this, folder + kReferenceFileNames[std::size(read) + i]) && ok;
    // A rule or trigger naming something missing leaves tables that cannot be used.
    if (!report_.error.empty() && !collectAllProblems_) break;
  }
  key_.wipe();
  explainFailure(folder, ok);
  return ok;
}

void ReferenceData::explainFailure(const std::string& folder, bool ok) {
  // The first file's bytes tell whether the key is the right one: with a wrong key every
  // later problem is a consequence.
  if (!report_.files.empty() && report_.files[0].opened && !report_.files[0].looksLikeText) {
    report_.error = report_.files[0].name + " " + kWrongKey;
    return;
  }
  if (ok) return;
  // The first file that failed tells the cause. A rule naming a missing list after a lists
  // file that could not be read is a consequence: its error stays first, with the cause.
  for (const FileLoadReport& file : report_.files) {
    if (!file.errors.empty()) break;
    if (file.opened && !file.refused) continue;
    const std::string cause = file.opened
                                  ? quoted(file.path) + " is refused: " + file.problem
                                  : "cannot open " + quoted(file.path) + ": it " + file.problem;
    report_.error = report_.error.empty() ? cause : report_.error + "; " + cause;
    break;
  }
  if (!folder.empty() && !endsWithSeparator(folder)) {
    report_.error = "the folder " + quoted(printable(folder)) +
                    " does not end with a path separator, so the file names run into it" +
                    (report_.error.empty() ? "" : "; " + report_.error);
  }
}

bool ReferenceData::recordMissingName(FileLoadReport& file, const std::string& error) {
  if (report_.error.empty()) report_.error = printable(error);
  if (file.errors.size() < kMaxNotesPerFile) {
    file.errors.push_back(printable(error));
  } else {
    ++file.notesDropped;
  }
  return collectAllProblems_;
}

bool ReferenceData::readFile(const std::string& path, const CsvOptions& options,
                             std::int32_t fieldCount, bool moreFieldsAllowed,
                             const RecordHandler& handle) {
  report_.files.emplace_back();
  return readFile(path, options, fieldCount, moreFieldsAllowed, handle, report_.files.back());
}

bool ReferenceData::readFile(const std::string& path, const CsvOptions& options,
                             std::int32_t fieldCount, bool moreFieldsAllowed,
                             const RecordHandler& handle, FileLoadReport& file) {
  file.name = fileNameOf(path);
  file.path = printable(path);
  file.headerSkipped = options.skipHeader;
  file.expectedFieldCount = fieldCount;
  file.moreFieldsAllowed = moreFieldsAllowed;
  EncryptedCsvReader reader;
  if (!reader.open(path, key_.view(), options)) {
    file.problem = reader.problem();
    return false;
  }
  file.opened = true;
  if (reader.pathReadAsUtf8()) addFileNote(file, kPathReadAsUtf8);
  for (std::int64_t record = 1;; ++record) {
    const std::int32_t count = reader.readRecord();
    file.looksLikeText = reader.looksLikeText();
    if (count == 0 && !reader.problem().empty()) {
      // Too long a record or too large a file: refused whole, as the file cannot be right.
      file.refused = true;
      file.stopRecord = record;
      file.problem = reader.recordTooLong()
                         ? "record " + std::to_string(record) + " " + reader.problem()
                         : reader.problem();
      return false;
    }
    if (count == 0) {
      file.endOfData = true;
      file.stopRecord = record;
      break;
    }
    if (count < fieldCount || (count > fieldCount && !moreFieldsAllowed)) {
      file.stopRecord = record;
      file.stopFieldCount = count;
      break;
    }
    if (!handle(reader.fields(), record, file)) {
      file.endedByError = true;
      file.stopRecord = record;
      file.stopFieldCount = count;
      break;
    }
    ++file.recordsUsed;
  }
  if (!file.looksLikeText) file.problem = &file == &report_.files[0] ? kWrongKey : kNotText;
  return file.errors.empty();
}

bool ReferenceData::loadValidationLists(const std::string& path) {
  report_.files.emplace_back();
  return readValidationLists(path, report_.files.back());
}

bool ReferenceData::readValidationLists(const std::string& path, FileLoadReport& report) {
  validationLists.clear();
  // A list's records come together: its node is found once per run of them, not per record
  // (nodes never move).
  ValidationList* list = nullptr;
  const std::string* listName = nullptr;
  return readFile(
      path, kStandardCsv, 2, false,
      [&](const std::vector<std::string>& fields, std::int64_t, FileLoadReport&) {
        if (list == nullptr || fields[0] != *listName) {
          auto& entry = *validationLists.try_emplace(fields[0]).first;
          listName = &entry.first;
          list = &entry.second;
        }
        list->insert(fields[1]);
        return true;
      },
      report);
}

bool ReferenceData::loadLists(const std::string& path) {
  report_.files.emplace_back();
  return readLists(path, report_.files.back());
}

bool ReferenceData::readLists(const std::string& path, FileLoadReport& report) {
  lists.clear();
  // As for the validation lists: a list's node is found once per run of its records.
  ValueList* list = nullptr;
  const std::string* listName = nullptr;
  return readFile(
      path, kStandardCsv, 3, false,
      [&](const std::vector<std::string>& fields, std::int64_t record, FileLoadReport& file) {
        std::int32_t value = -1;
        // An empty value is the usual way to list a code without one; only text that is
        // there but unreadable is worth a note.
        if (!fields[2].empty() && !parseIntegerText(fields[2], value)) {
          value = -1;
          addFileNote(file, "record " + std::to_string(record) + ": list \"" + fields[0] +
                                "\", code \"" + fields[1] + "\": value \"" + fields[2] +
                                "\" is not a whole number; -1 is used");
        }
        if (list == nullptr || fields[0] != *listName) {
          auto& entry = *lists.try_emplace(fields[0]).first;
          listName = &entry.first;
          list = &entry.second;
        }
        (*list)[fields[1]] = value;
        return true;
      },
      report);
}

bool ReferenceData::loadRuleDefs(const std::string& path) {
  ruleSets.clear();
  return readFile(
      path, kStandardCsv, 7, false,
      [this](const std::vector<std::string>& fields, std::int64_t record, FileLoadReport& file) {
        std::string note;
        const RuleRowOutcome outcome = addRuleRow(fields, record, lists, ruleSets, note);
        if (!note.empty()) addFileNote(file, std::move(note));
        if (outcome != RuleRowOutcome::MissingList) return true;
        return recordMissingName(file, "Rule missing from list table: rule set \"" + fields[0] +
                                           "\" names list \"" + fields[6] + "\" (" + file.name +
                                           " record " + std::to_string(record) + ")");
      });
}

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
        addTriggerEntry(triggers, fields[0], fields[1], fields[2], gate,
                        TriggerEntry{serviceLine, rules, fields[5]});
        return true;
      });
}

bool ReferenceData::loadCodeMap(const std::string& path, CodeMap& table) {
  table.clear();
  return readFile(path, kStandardCsv, 2, false,
                  [&table](const std::vector<std::string>& fields, std::int64_t, FileLoadReport&) {
                    if (!fields[0].empty()) table[fields[0]] = fields[1];
                    return true;
                  });
}

bool ReferenceData::loadServiceLineToNpoc(const std::string& path) {
  return loadCodeMap(path, serviceLineToNpoc);
}

bool ReferenceData::loadServiceLineToOutputCode(const std::string& path) {
  return loadCodeMap(path, serviceLineToOutputCode);
}

const ValidationList* ReferenceData::findValidationList(const std::string& name) const {
  auto it = validationLists.find(name);
  return it == validationLists.end() ? nullptr : &it->second;
}

const ValueList* ReferenceData::findList(const std::string& name) const {
  auto it = lists.find(name);
  return it == lists.end() ? nullptr : &it->second;
}

const RuleSet* ReferenceData::findRuleSet(const std::string& name) const {
  auto it = ruleSets.find(name);
  return it == ruleSets.end() ? nullptr : &it->second;
}

const TriggerMap* ReferenceData::findTriggerMap(const std::string& mode,
                                                const std::string& kind) const {
  auto modeIt = triggers.find(mode);
  if (modeIt == triggers.end()) return nullptr;
  auto kindIt = modeIt->second.find(kind);
  return kindIt == modeIt->second.end() ? nullptr : &kindIt->second;
}

}  // namespace ktl
