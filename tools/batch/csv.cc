#include "batch/csv.h"

#include <cassert>
#include <charconv>
#include <cstring>

#include "util/bits.h"

namespace ktl {
namespace batch {

static std::string sizeText(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

static std::string lineTooLongProblem(std::size_t maxRecordBytes) {
  return "the line is longer than the longest record read (" + sizeText(maxRecordBytes) + ")";
}

CsvReader::CsvReader(LineReader* lines, char delimiter, std::size_t maxRecordBytes,
                     bool multilineFields)
    : lines_(lines),
      delimiter_(delimiter),
      maxRecordBytes_(maxRecordBytes),
      multilineFields_(multilineFields) {}

CsvRow::CsvRow(const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    text_ += field;
    endField();
  }
}

// The bytes of [at, end) equal to c, eight at a time.
static std::size_t countByte(const char* at, const char* end, char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t pattern = kOnes * static_cast<unsigned char>(c);
  std::size_t count = 0;
  for (; end - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t v = word ^ pattern;  // a byte equal to c is now 0
    // The top bit of each byte that is 0, and of no other: exact, without carries between bytes.
    const std::uint64_t zero = ~(((v & kLow7) + kLow7) | v | kLow7);
    count += static_cast<std::size_t>(((zero >> 7) * kOnes) >> 56);  // sums the bits
  }
  for (; at != end; ++at) count += *at == c ? 1 : 0;
  return count;
}

void CsvRow::takeLine(std::string* line, char delimiter, std::size_t found) {
  text_.swap(*line);
  findFields(delimiter, found);
}

void CsvRow::assignLine(std::string_view line, char delimiter, std::size_t found) {
  text_.assign(line);
  findFields(delimiter, found);
}

void CsvRow::findFields(char delimiter, std::size_t found) {
  ends_.clear();
  gap_ = 1;
  delimiter_ = delimiter;
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* at = begin;
  for (;;) {
    if (ends_.size() == found) {
      fields_ = ends_.size() + 1 + countByte(at, end, delimiter);
      return;
    }
    const void* next = std::memchr(at, delimiter, static_cast<std::size_t>(end - at));
    if (next == nullptr) break;
    ends_.push_back(static_cast<std::size_t>(static_cast<const char*>(next) - begin));
    at = static_cast<const char*>(next) + 1;
  }
  // The last field.
  ends_.push_back(text_.size());
  fields_ = ends_.size();
}

void CsvRow::split() {
  if (gap_ == 0 || ends_.size() == fields_) return;
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* at = ends_.empty() ? begin : begin + ends_.back() + 1;
  ends_.reserve(fields_);
  // Eight bytes at a time: the top bit of each delimiter byte, lowest first.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t pattern = kOnes * static_cast<unsigned char>(delimiter_);
  for (; end - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t v = word ^ pattern;
    std::uint64_t found = ~(((v & kLow7) + kLow7) | v | kLow7);
    const auto offset = static_cast<std::size_t>(at - begin);
    while (found != 0) {
      // Bytes are loaded lowest address first on every machine ktl is built for.
      ends_.push_back(offset + static_cast<std::size_t>(countTrailingZeros64(found) >> 3));
      found &= found - 1;
    }
  }
  for (; at != end; ++at) {
    if (*at == delimiter_) ends_.push_back(static_cast<std::size_t>(at - begin));
  }
  ends_.push_back(text_.size());
}

std::vector<std::string> CsvRow::fields() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

bool CsvReader::continueQuotedField(std::string* line, std::size_t* recordBytes,
                                    std::string* problem) const {
  bool tooLong = false;
  if (!lines_->next(line, &tooLong)) {
    *problem = "a quoted field is never closed";
    return false;
  }
  *recordBytes += line->size() + 1;
  if (tooLong || *recordBytes > maxRecordBytes_) {
    *problem = "a quoted field runs past the longest record read (" + sizeText(maxRecordBytes_) +
               "); is a closing quote missing?";
    return false;
  }
  return true;
}

CsvReader::Status CsvReader::startRecord(std::string* problem) {
  bool tooLong = false;
  for (;;) {
    if (!lines_->next(&line_, &tooLong)) return Status::End;
    if (!line_.empty() || tooLong) break;
    ++blankLines_;
  }
  recordLine_ = lines_->lineNumber();
  if (tooLong) {
    *problem = lineTooLongProblem(maxRecordBytes_);
    return Status::Broken;
  }
  return Status::Record;
}

bool CsvReader::readFields(std::string* text, CsvRow* row, std::string* problem) const {
  // A quoted field that spans lines reads its next line into *text.
  const std::string& line = *text;
  std::size_t recordBytes = line.size();
  bool quoted = false;     // inside a quoted field
  bool wasQuoted = false;  // the current field was quoted and its quote has closed
  bool fieldEmpty = true;  // nothing of the current field read yet
  std::size_t i = 0;
  for (;;) {
    if (i == line.size()) {
      if (!quoted) break;
      // Without multiline fields a quote left open is a fault of this line alone, so that one
      // stray quote costs one row rather than every row up to the next quote.
      if (!multilineFields_) {
        *problem =
            "a quoted field runs past the end of its line; is a closing quote missing? "
            "(--multiline-fields reads such fields over several lines)";
        return false;
      }
      if (!continueQuotedField(text, &recordBytes, problem)) return false;
      row->append('\n');
      i = 0;
      continue;
    }
    const char c = line[i++];
    if (quoted) {
      if (c != '"') {
        row->append(c);
      } else if (i < line.size() && line[i] == '"') {
        row->append('"');
        ++i;
      } else {
        quoted = false;
        wasQuoted = true;
      }
    } else if (c == delimiter_) {
      row->endField();
      wasQuoted = false;
      fieldEmpty = true;
    } else if (wasQuoted) {
      *problem = "text follows the closing quote of a field";
      return false;
    } else if (c == '"' && fieldEmpty) {
      quoted = true;
      fieldEmpty = false;
    } else {
      row->append(c);
      fieldEmpty = false;
    }
  }
  row->endField();
  return true;
}

CsvReader::Status CsvReader::next(CsvRow* row, std::string* problem) {
  row->clear();
  const Status start = startRecord(problem);
  if (start != Status::Record) return start;
  return takeRecord(&line_, row, problem);
}

CsvReader::Status CsvReader::splitLine(std::string* line, bool tooLong, CsvRow* row,
                                       std::string* problem) const {
  assert(!multilineFields_);
  row->clear();
  if (tooLong) {
    *problem = lineTooLongProblem(maxRecordBytes_);
    return Status::Broken;
  }
  return takeRecord(line, row, problem);
}

CsvReader::Status CsvReader::takeRecord(std::string* line, CsvRow* row,
                                        std::string* problem) const {
  if (keepPlainLines_ && line->find('"') == std::string::npos) {
    row->takeLine(line, delimiter_, plainFound_);
    return Status::Record;
  }
  return readFields(line, row, problem) ? Status::Record : Status::Broken;
}

bool splitCsvLine(std::string_view line, char delimiter, std::vector<std::string>* fields) {
  fields->clear();
  std::string field;
  bool quoted = false;
  bool wasQuoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
        wasQuoted = true;
      }
    } else if (c == delimiter) {
      fields->push_back(std::move(field));
      field.clear();
      wasQuoted = false;
    } else if (wasQuoted) {
      return false;
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else {
      field += c;
    }
  }
  fields->push_back(std::move(field));
  return !quoted;
}

char detectDelimiter(std::string_view header) {
  if (header.find(',') != std::string_view::npos) return ',';
  for (char candidate : {'|', '\t', ';'}) {
    if (header.find(candidate) != std::string_view::npos) return candidate;
  }
  return ',';
}

void CsvRowWriter::flush() {
  out_->append(block_, used_);
  used_ = 0;
}

void CsvRowWriter::put(const char* bytes, std::size_t size) {
  if (!room(size)) {
    out_->append(bytes, size);
    return;
  }
  if (size > 0) std::memcpy(block_ + used_, bytes, size);  // an empty view may hold no pointer
  used_ += size;
}

CsvRowWriter& CsvRowWriter::field(std::string_view text) {
  const bool separated = !first_;
  first_ = false;
  if (!needsQuotes(text)) {
    if (room(text.size() + 1)) {
      char* out = block_ + used_;
      if (separated) *out++ = ',';
      if (!text.empty()) std::memcpy(out, text.data(), text.size());  // an empty view may be null
      used_ = static_cast<std::size_t>(out + text.size() - block_);
    } else {
      if (separated) out_->push_back(',');
      out_->append(text);
    }
    return *this;
  }
  std::string quoted;
  quoted.reserve(text.size() + 3);
  if (separated) quoted.push_back(',');
  quoted.push_back('"');
  for (char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  put(quoted.data(), quoted.size());
  return *this;
}

CsvRowWriter& CsvRowWriter::number(std::uint64_t value) {
  constexpr std::size_t kMost = 21;  // a comma and the most digits a 64-bit number has
  room(kMost);                       // the block always has room for that much once emptied
  char* at = block_ + used_;
  if (!first_) *at++ = ',';
  first_ = false;
  at = std::to_chars(at, block_ + used_ + kMost, value).ptr;
  used_ = static_cast<std::size_t>(at - block_);
  return *this;
}

CsvRowWriter& CsvRowWriter::flag(bool value) {
  const std::string_view text = value ? ",true" : ",false";
  const std::size_t skip = first_ ? 1 : 0;
  first_ = false;
  put(text.data() + skip, text.size() - skip);
  return *this;
}

}  // namespace batch
}  // namespace ktl
