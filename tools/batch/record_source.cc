#include "batch/record_source.h"

#include <algorithm>
#include <cctype>

#include "batch/request_builder.h"
#include "platform.h"
#include "batch/split_row_reader.h"

namespace ktl {
namespace batch {

void InputRecord::clear() {
  record = 0;
  line = 0;
  text.clear();
  rows.clear();
  rowLines.clear();
  problem.clear();
  problemValue.clear();
}

static bool isDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Compares two runs of digits by their number, whatever their leading zeros.
static int compareNumbers(std::string_view a, std::string_view b) {
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

static int comparePart(std::string_view a, std::string_view b) {
  const int order = isDigits(a) && isDigits(b) ? compareNumbers(a, b) : a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

static std::size_t countParts(std::string_view key) {
  return static_cast<std::size_t>(std::count(key.begin(), key.end(), ':')) + 1;
}

// The bytes of the whole parts two keys start with alike (each with its ':'), which compare
// alike in either order: spells in key order mostly share all but their last part.
static std::size_t sameLeadingParts(std::string_view a, std::string_view b) {
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t differ = 0;
  while (differ < shorter && a[differ] == b[differ]) ++differ;
  const std::size_t colon = a.substr(0, differ).rfind(':');
  return colon == std::string_view::npos ? 0 : colon + 1;
}

KeyChange compareSpellKeys(std::string_view from, std::string_view to) {
  bool up = false, down = false;
  if (countParts(from) != countParts(to)) {
    // A value holding ':' leaves no parts to match: the keys compare whole.
    const int order = comparePart(from, to);
    up = order < 0;
    down = order > 0;
  } else {
    const std::size_t same = sameLeadingParts(from, to);
    from.remove_prefix(same);
    to.remove_prefix(same);
    for (;;) {
      const std::size_t fromEnd = std::min(from.find(':'), from.size());
      const std::size_t toEnd = std::min(to.find(':'), to.size());
      const int order = comparePart(from.substr(0, fromEnd), to.substr(0, toEnd));
      up = up || order < 0;
      down = down || order > 0;
      if (fromEnd == from.size()) break;
      from.remove_prefix(fromEnd + 1);
      to.remove_prefix(toEnd + 1);
    }
  }
  if (up && down) return KeyChange::Mixed;
  if (up) return KeyChange::Up;
  return down ? KeyChange::Down : KeyChange::Same;
}

// A total order of key parts: numbers first, by their value, then other texts by their bytes.
// (Comparing a number and a text by bytes, as comparePart does, is no order: 2 < 10 < 1a < 2.)
static int orderParts(std::string_view a, std::string_view b) {
  const bool numberA = isDigits(a), numberB = isDigits(b);
  if (numberA != numberB) return numberA ? -1 : 1;
  const int order = numberA ? compareNumbers(a, b) : a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int orderSpellKeys(std::string_view a, std::string_view b) {
  const std::string_view wholeA = a, wholeB = b;
  const std::size_t same = sameLeadingParts(a, b);
  a.remove_prefix(same);
  b.remove_prefix(same);
  for (;;) {
    const std::size_t aEnd = std::min(a.find(':'), a.size());
    const std::size_t bEnd = std::min(b.find(':'), b.size());
    const int order = orderParts(a.substr(0, aEnd), b.substr(0, bEnd));
    if (order != 0) return order;
    const bool aLast = aEnd == a.size(), bLast = bEnd == b.size();
    if (aLast || bLast) {
      if (aLast != bLast) return aLast ? -1 : 1;
      break;
    }
    a.remove_prefix(aEnd + 1);
    b.remove_prefix(bEnd + 1);
  }
  // Keys equal by number ("01" and "1") are still two keys: their bytes decide.
  const int order = wholeA.compare(wholeB);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::string spellSortKey(std::string_view key) {
  std::string out;
  appendSpellSortKey(key, &out);
  return out;
}

// A number part's digits, leading zeros gone: their count, in one byte below 255 or else 255
// and four bytes, then the digits two to a byte. Counts compare first, so two numbers' digits
// are only compared when they take as many bytes.
static void appendNumberPart(std::string_view digits, std::string* out) {
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() < 255) {
    out->push_back(static_cast<char>(digits.size()));
  } else {
    out->push_back(static_cast<char>(0xFF));
    for (int shift = 24; shift >= 0; shift -= 8)
      out->push_back(static_cast<char>((digits.size() >> shift) & 0xFF));
  }
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = digits[i] - '0';
    const int low = i + 1 < digits.size() ? digits[i + 1] - '0' : 0;
    out->push_back(static_cast<char>(high * 16 + low));
  }
}

void appendSpellSortKey(std::string_view key, std::string* out) {
  const std::string_view whole = key;
  for (;;) {
    const std::size_t end = std::min(key.find(':'), key.size());
    const std::string_view part = key.substr(0, end);
    if (isDigits(part)) {
      // Numbers first (1), by their value.
      out->push_back('\x01');
      appendNumberPart(part, out);
    } else {
      // Texts after (2), their bytes below 2 escaped, so that the 0 that ends them sorts first.
      out->push_back('\x02');
      for (char c : part) {
        if (static_cast<unsigned char>(c) < 2) out->push_back('\x01');
        out->push_back(c);
      }
    }
    out->push_back('\0');
    if (end == key.size()) break;
    key.remove_prefix(end + 1);
  }
  // A 0 below every part's mark: a key that ends first sorts first; then the bytes.
  out->push_back('\0');
  out->append(whole);
}

static std::string overflowProblem() {
  return "the spell has more than " + std::to_string(kMaxSpellRows) +
         " consecutive rows; the rows past them are not grouped";
}

static std::string lineText(std::uint64_t first, std::uint64_t count) {
  if (count <= 1) return "line " + std::to_string(first);
  return "lines " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

JsonLinesSource::JsonLinesSource(std::FILE* file, const InputOptions& options,
                                 std::string_view start)
    : lines_(file, kMaxRecordBytes, start) {
  lines_.setEncoding(options.encoding);
}

bool JsonLinesSource::next(InputRecord* record) {
  record->clear();
  bool tooLong = false;
  if (!lines_.next(&record->text, &tooLong)) return false;
  record->record = ++records_;
  record->line = lines_.lineNumber();
  if (tooLong) {
    record->text.clear();
    record->problem = "the line is longer than the longest request ktl reads (" +
                      std::to_string(kMaxRecordBytes >> 20) + " MiB)";
  }
  return true;
}

LineCounts JsonLinesSource::lineCounts() const {
  LineCounts counts;
  counts.inRows = lines_.lineNumber();
  return counts;
}

ExtractSource::ExtractSource(std::FILE* file, const ColumnMap& map, const InputOptions& options,
                             std::string_view start)
    : columnMap_(map),
      options_(options),
      lines_(file, kMaxRecordBytes, start),
      csv_(&lines_, ',', kMaxRecordBytes) {
  lines_.setEncoding(options.encoding);
}

ExtractSource::~ExtractSource() = default;

bool ExtractSource::readsOnThreads() const { return split_ != nullptr && !split_->ended(); }

std::uint64_t ExtractSource::bytesRead() const {
  return readsOnThreads() ? split_->place().bytesRead : lines_.bytesRead();
}

std::uint64_t ExtractSource::streamBytesTaken() const {
  return readsOnThreads() ? split_->place().streamBytesTaken : lines_.streamBytesTaken();
}

std::uint64_t ExtractSource::invalidUtf8Bytes() const {
  return readsOnThreads() ? split_->place().invalidBytes : lines_.invalidBytes();
}

bool ExtractSource::failed() const {
  return (!readsOnThreads() && lines_.failed()) || (sorter_ != nullptr && sorter_->failed());
}

const std::string& ExtractSource::readError() const {
  static const std::string kNone;
  return readsOnThreads() ? kNone : lines_.error();
}

bool ExtractSource::start(std::string* error) {
  bool tooLong = false;
  std::string header;
  if (!lines_.next(&header, &tooLong)) {
    *error = lines_.failed() ? "reading the input failed"
                             : "the input is empty: an extract "
                               "starts with a header line";
    return false;
  }
  if (tooLong) {
    *error = "the header line is too long";
    return false;
  }
  const char delimiter = columnMap_.delimiter != 0 ? columnMap_.delimiter : detectDelimiter(header);
  csv_ = CsvReader(&lines_, delimiter, kMaxRecordBytes, options_.multilineFields);
  std::vector<std::string> names;
  if (!splitCsvLine(header, delimiter, &names)) {
    *error = "the header line has a quote out of place";
    return false;
  }
  if (!bindColumnMap(columnMap_, names, &bound_, error)) return false;
  if (options_.splitLater) {
    std::size_t found = 0;
    for (std::size_t column : bound_.spellKey) found = std::max(found, column + 1);
    csv_.keepPlainLines(found);
  }
  if (options_.sortRows) return sortRows(error);
  if (options_.splitThreads > 0 && !options_.multilineFields) {
    split_ = std::make_unique<SplitRowReader>(&lines_, csv_, bound_, options_.splitThreads,
                                              options_.splitBlockLines);
  }
  return true;
}

// The least memory the sorter is given for its rows, whatever the process holds already.
constexpr std::size_t kLeastSortMemory = 16 << 20;

// The sorter's share of the memory the process may hold while it sorts: what it holds when the
// sort starts (the prepared reference tables, mostly) counts against it.
static std::size_t sorterMemory(std::size_t processMemory) {
  const std::size_t least = std::min(processMemory, kLeastSortMemory);
  const std::uint64_t resident = residentMemoryBytes();
  if (resident + least >= processMemory) return least;
  return processMemory - static_cast<std::size_t>(resident);
}

// Reads every row into the sorter, noting where the rows with a blank key part were, and then
// reads them back from it in key order.
bool ExtractSource::sortRows(std::string* error) {
  sorter_ =
      std::make_unique<RowSorter>(sorterMemory(options_.sortMemoryBytes), options_.sortFolder);
  ReadRow read;
  for (std::uint64_t order = 0;; ++order) {
    const CsvReader::Status status = csv_.next(&read.row, &read.problem);
    if (status == CsvReader::Status::End) break;
    read.line = csv_.recordLine();
    read.lines = csv_.recordLines();
    read.broken = status == CsvReader::Status::Broken;
    const bool keyless = read.broken || read.row.size() != bound_.fieldCount;
    std::string key;
    if (!keyless) {
      row_ = std::move(read.row);
      key = spellKeyOf(bound_, row_);
      if (isBlankKeyRow()) blankKeyOrders_.push_back(order);
      read.row = std::move(row_);
    }
    if (!sorter_->add(read, key, keyless, error)) return false;
  }
  if (lines_.failed()) {
    *error = "reading the input failed";
    return false;
  }
  keyOrder_.sorted = true;
  return sorter_->finish(error);
}

// Notes a sorted row against the row of its key before it: in input order the two were one
// spell only when nothing but rows with a blank key part lay between them (a broken row or
// another key ends a spell).
void ExtractSource::noteSortedRow() {
  const std::uint64_t order = sorted_.order;
  if (!sortedAny_ || rowKey_ != sortedKey_) {
    sortedAny_ = true;
    sortedKey_ = rowKey_;
    sortedFirstLine_ = rowLine_;
    sortedKeyReturned_ = false;
  } else if (order > sortedOrder_ + 1) {
    const auto from = std::upper_bound(blankKeyOrders_.begin(), blankKeyOrders_.end(), sortedOrder_);
    const auto to = std::lower_bound(from, blankKeyOrders_.end(), order);
    if (static_cast<std::uint64_t>(to - from) != order - sortedOrder_ - 1) {
      ++keyOrder_.spellsAdded;
      if (!sortedKeyReturned_) {
        sortedKeyReturned_ = true;
        ++keyOrder_.keysReturned;
        if (keyOrder_.examples.size() < kSplitExamples)
          keyOrder_.examples.push_back({rowKey_, sortedFirstLine_, rowLine_});
      }
    }
  }
  sortedOrder_ = order;
}

CsvReader::Status ExtractSource::readRow() {
  if (sorter_ == nullptr) {
    const CsvReader::Status status = csv_.next(&row_, &problem_);
    rowLine_ = csv_.recordLine();
    rowLines_ = csv_.recordLines();
    return status;
  }
  if (!sorter_->next(&sorted_)) return CsvReader::Status::End;
  std::swap(row_, sorted_.row);
  problem_ = sorted_.problem;
  rowLine_ = sorted_.line;
  rowLines_ = sorted_.lines;
  return sorted_.broken ? CsvReader::Status::Broken : CsvReader::Status::Record;
}

LineCounts ExtractSource::lineCounts() const {
  LineCounts counts;
  // Threads that read the lines have read the header before them.
  counts.header = split_ != nullptr || lines_.lineNumber() > 0 ? 1 : 0;
  counts.inRows = linesInRows_;
  counts.inBrokenRecords = linesInBroken_;
  counts.blank = split_ != nullptr ? split_->blankLines() : csv_.blankLines();
  return counts;
}

// How many rows ahead the slot of a key is fetched.
constexpr std::size_t kKeyPrefetchRows = 8;

ExtractSource::Read ExtractSource::read() {
  problemValue_.clear();
  changeKnown_ = false;
  RowKind kind = RowKind::Row;
  if (split_ != nullptr) {
    SplitRow* split = split_->next();
    if (split == nullptr) return Read::End;
    kind = takeSplitRow(split);
    // Once keys are looked up in a table, each new one costs a read from far memory: the slot
    // of a row some way ahead is fetched now, so that it is at hand when that row's turn comes.
    if (!keysAscend_) {
      if (const SplitRow* ahead = split_->peek(kKeyPrefetchRows)) keysMet_.prefetch(ahead->keyHash);
    }
  } else {
    const CsvReader::Status status = readRow();
    if (status == CsvReader::Status::End) return Read::End;
    std::size_t blank = 0;
    kind = classifyRow(bound_, status, row_, &problem_, &rowKey_, &blank);
    if (kind == RowKind::BlankKey) blankColumn_ = bound_.header[blank];
  }
  // Only a broken row names its lines: a row's text for them is made only then.
  if (kind == RowKind::Broken) {
    problemValue_ = lineText(rowLine_, rowLines_);
    return Read::Broken;
  }
  if (kind == RowKind::BlankKey) return Read::BlankKey;
  if (sorter_ != nullptr) noteSortedRow();
  if (overflowing_ && rowKey_ == overflowKey_) {
    problem_ = overflowProblem();
    problemValue_ = rowKey_ + ", " + lineText(rowLine_, rowLines_);
    return Read::Broken;
  }
  overflowing_ = false;
  return Read::Row;
}

// Takes the row, key and problem of a row split on another thread, trading texts with it.
RowKind ExtractSource::takeSplitRow(SplitRow* split) {
  row_.swap(split->row);
  rowLine_ = split->line;
  rowLines_ = 1;
  if (split->kind == RowKind::Broken) {
    std::swap(problem_, split->problem);
    return RowKind::Broken;
  }
  rowKey_ = split->key;  // mostly short: a copy costs less than a swap
  if (split->kind == RowKind::BlankKey) blankColumn_ = bound_.header[split->blankColumn];
  changeKnown_ = split->changeKnown;
  change_ = split->change;
  return split->kind;
}

void ExtractSource::emitBroken(InputRecord* record) {
  record->record = ++records_;
  record->line = rowLine_;
  record->problem = "broken row: " + problem_;
  record->problemValue = problemValue_;
  record->rowLines.push_back(rowLine_);
  linesInBroken_ += rowLines_;
  brokenPending_ = false;
}

// True when a part of the row's spell key is blank, with its column in blankColumn_.
bool ExtractSource::isBlankKeyRow() {
  for (std::size_t column : bound_.spellKey) {
    const std::string_view value = row_[column];
    if (value.find_first_not_of(" \t") == std::string_view::npos || bound_.isNoValue(value)) {
      blankColumn_ = bound_.header[column];
      return true;
    }
  }
  return false;
}

// Keeps the row read last, whose key has a blank part, as a spell of its own for later: the
// plug-in's errors then name the blank column.
void ExtractSource::holdBlankKeyRow() {
  if (keyOrder_.blankKeyRows++ == 0) {
    keyOrder_.firstBlankKeyLine = rowLine_;
    keyOrder_.blankKeyColumn = blankColumn_;
  }
  blankKeyRows_.emplace_back();
  giveRow(&blankKeyRows_.back());
}

// Notes a new spell's key against the keys met before: one that comes back splits its spell.
void ExtractSource::startSpell(const std::string& key) {
  // Sorted rows split no spell: what the input's order would have split was noted before.
  if (keyOrder_.sorted) return;
  if (keysAscend_ && (!anySpell_ || orderSpellKeys(lastSpellKey_, key) < 0)) {
    // After every key met so far: new, and no table is needed to know it.
    keysMet_.addNew(key, rowLine_);
  } else {
    keysAscend_ = false;
    const SpellKeySet::Met met = keysMet_.note(key, rowLine_);
    if (met.before) {
      ++keyOrder_.spellsAdded;
      if (!met.cameBack) {
        ++keyOrder_.keysReturned;
        if (keyOrder_.examples.size() < kSplitExamples)
          keyOrder_.examples.push_back({key, met.firstLine, rowLine_});
      }
    }
  }
  // A row split on another thread mostly comes with its change from the spell before.
  const KeyChange change = !anySpell_     ? KeyChange::Same
                           : changeKnown_ ? change_
                                          : compareSpellKeys(lastSpellKey_, key);
  if (change == KeyChange::Up || change == KeyChange::Down) {
    const bool down = change == KeyChange::Down;
    if (!orderKnown_) {
      orderKnown_ = true;
      keyOrder_.descending = down;
    } else if (down != keyOrder_.descending) {
      if (keyOrder_.againstOrder++ == 0) keyOrder_.firstLine = rowLine_;
    }
  }
  anySpell_ = true;
  lastSpellKey_ = key;
}

// The spare rows kept at most, and the room a row may keep to be one of them; a longer row's
// room is let go, so that memory cannot creep up with the rows read.
constexpr std::size_t kMaxSpareRows = 64;
constexpr std::size_t kKeptRowRoom = 64 << 10;

// Takes back the rows of a record from before, which the next ones are read into.
void ExtractSource::keepRows(InputRecord* record) {
  for (CsvRow& row : record->rows) {
    if (spareRows_.size() == kMaxSpareRows) break;
    if (row.room() <= kKeptRowRoom) spareRows_.push_back(std::move(row));
  }
}

// Hands the row read last to record, and takes a spare one to read the next into.
void ExtractSource::giveRow(InputRecord* record) {
  record->rows.push_back(std::move(row_));
  if (!spareRows_.empty()) {
    row_ = std::move(spareRows_.back());
    spareRows_.pop_back();
  }
  record->rowLines.push_back(rowLine_);
  linesInRows_ += rowLines_;
}

// Gives record the rows split on another thread that go on from the row it was given last
// (SplitRow::continuesRun) while it has room: rows of its key with nothing but blank lines
// between them, which need no more looking at.
void ExtractSource::giveRun(InputRecord* record) {
  while (record->rows.size() < kMaxSpellRows) {
    SplitRow* split = split_->nextOfRun();
    if (split == nullptr) return;
    if (spareRows_.empty()) {
      record->rows.emplace_back();
    } else {
      record->rows.push_back(std::move(spareRows_.back()));
      spareRows_.pop_back();
    }
    record->rows.back().swap(split->row);
    record->rowLines.push_back(split->line);
    ++linesInRows_;
  }
}

bool ExtractSource::next(InputRecord* record) {
  keepRows(record);
  record->clear();
  if (blankKeyRowsGiven_ < blankKeyRows_.size()) {
    std::swap(*record, blankKeyRows_[blankKeyRowsGiven_++]);
    record->record = ++records_;
    record->line = record->rowLines.front();
    return true;
  }
  blankKeyRows_.clear();
  blankKeyRowsGiven_ = 0;
  if (brokenPending_) {
    emitBroken(record);
    return true;
  }
  if (!holding_) {
    switch (read()) {
      case Read::End:
        return false;
      case Read::Broken:
        emitBroken(record);
        return true;
      case Read::BlankKey:
        // Answered at once, as the next record.
        holdBlankKeyRow();
        return next(record);
      case Read::Row:
        break;
    }
  }
  holding_ = false;
  record->record = ++records_;
  record->line = rowLine_;
  const std::string key = rowKey_;
  startSpell(key);
  giveRow(record);
  fillSpell(record, key);
  return true;
}

// Gives record the rest of the spell of key: its rows up to the next spell, the end, a broken
// row or too many rows.
void ExtractSource::fillSpell(InputRecord* record, const std::string& key) {
  for (;;) {
    if (split_ != nullptr) giveRun(record);
    switch (read()) {
      case Read::End:
        return;
      case Read::Broken:
        brokenPending_ = true;
        return;
      case Read::BlankKey:
        holdBlankKeyRow();
        continue;
      case Read::Row:
        break;
    }
    if (rowKey_ != key) {
      holding_ = true;
      return;
    }
    if (record->rows.size() == kMaxSpellRows) {
      overflowing_ = true;
      overflowKey_ = key;
      problem_ = overflowProblem();
      problemValue_ = key + ", " + lineText(rowLine_, rowLines_);
      brokenPending_ = true;
      return;
    }
    giveRow(record);
  }
}

}  // namespace batch
}  // namespace ktl
