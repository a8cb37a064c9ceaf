#include "record_source.h"

#include "request_builder.h"

namespace ktl {
namespace cli {

void InputRecord::clear() {
  record = 0;
  line = 0;
  text.clear();
  rows.clear();
  rowLines.clear();
  problem.clear();
  problemValue.clear();
}

JsonLinesSource::JsonLinesSource(std::FILE* file, std::string_view start)
    : lines_(file, kMaxRecordBytes, start) {}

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

ExtractSource::ExtractSource(std::FILE* file, const ColumnMap& map, std::string_view start)
    : columnMap_(map), lines_(file, kMaxRecordBytes, start), csv_(&lines_, ',', kMaxRecordBytes) {}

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
  // Some programs start their CSV files with a byte order mark.
  if (header.compare(0, 3, "\xEF\xBB\xBF") == 0) header.erase(0, 3);
  const char delimiter = columnMap_.delimiter != 0 ? columnMap_.delimiter : detectDelimiter(header);
  csv_ = CsvReader(&lines_, delimiter, kMaxRecordBytes);
  std::vector<std::string> names;
  if (!splitCsvLine(header, delimiter, &names)) {
    *error = "the header line has a quote out of place";
    return false;
  }
  return bindColumnMap(columnMap_, names, &bound_, error);
}

ExtractSource::Read ExtractSource::read() {
  switch (csv_.next(&row_, &problem_)) {
    case CsvReader::Status::End:
      return Read::End;
    case CsvReader::Status::Broken:
      rowLine_ = csv_.recordLine();
      return Read::Broken;
    case CsvReader::Status::Record:
      break;
  }
  rowLine_ = csv_.recordLine();
  if (row_.size() != bound_.fieldCount) {
    problem_ = "line " + std::to_string(rowLine_) + " has " + std::to_string(row_.size()) +
               " fields where the header has " + std::to_string(bound_.fieldCount) +
               "; is a delimiter or a quote out of place?";
    return Read::Broken;
  }
  rowKey_ = spellKeyOf(bound_, row_);
  if (overflowing_ && rowKey_ == overflowKey_) {
    problem_ = "the spell " + rowKey_ + " has more than " + std::to_string(kMaxSpellRows) +
               " consecutive rows; line " + std::to_string(rowLine_) + " was not grouped";
    return Read::Broken;
  }
  overflowing_ = false;
  return Read::Row;
}

void ExtractSource::emitBroken(InputRecord* record) {
  record->record = ++records_;
  record->line = rowLine_;
  record->problem = "broken row: " + problem_;
  record->rowLines.push_back(rowLine_);
  brokenPending_ = false;
}

bool ExtractSource::next(InputRecord* record) {
  record->clear();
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
      case Read::Row:
        break;
    }
  }
  holding_ = false;
  record->record = ++records_;
  record->line = rowLine_;
  const std::string key = rowKey_;
  record->rows.push_back(std::move(row_));
  record->rowLines.push_back(rowLine_);
  for (;;) {
    switch (read()) {
      case Read::End:
        return true;
      case Read::Broken:
        brokenPending_ = true;
        return true;
      case Read::Row:
        break;
    }
    if (rowKey_ != key) {
      holding_ = true;
      return true;
    }
    if (record->rows.size() == kMaxSpellRows) {
      overflowing_ = true;
      overflowKey_ = key;
      problem_ = "the spell " + key + " has more than " + std::to_string(kMaxSpellRows) +
                 " consecutive rows; line " + std::to_string(rowLine_) + " was not grouped";
      brokenPending_ = true;
      return true;
    }
    record->rows.push_back(std::move(row_));
    record->rowLines.push_back(rowLine_);
  }
}

}  // namespace cli
}  // namespace ktl
