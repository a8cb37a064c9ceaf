// Delimited text as extracts are written: a header line, then one record per line, fields
// optionally quoted ("a, b", with "" for a quote inside), quoted fields spanning lines where the
// extract is known to have them.
#ifndef TOOLS_BATCH_CSV_H_
#define TOOLS_BATCH_CSV_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line_reader.h"

namespace ktl {
namespace batch {

// One record's fields, kept in one text with the end of each field, so that a row costs two
// allocations rather than one per field: an extract row has dozens of mostly empty fields.
//
// A line without quotes may be kept as it came, its delimiters in place, with the ends of only
// its first fields found (takeLine): the reader then does no more than count the fields, and
// split() finds the other ends later, on another thread. Until then only the fields found may
// be read.
class CsvRow {
 public:
  CsvRow() = default;
  explicit CsvRow(const std::vector<std::string>& fields);

  void clear() {
    text_.clear();
    ends_.clear();
    gap_ = 0;
    fields_ = 0;
  }
  // Trades every part with other, which costs less than a move each way.
  void swap(CsvRow& other) noexcept {
    text_.swap(other.text_);
    ends_.swap(other.ends_);
    std::swap(gap_, other.gap_);
    std::swap(fields_, other.fields_);
    std::swap(delimiter_, other.delimiter_);
  }
  void append(char c) { text_.push_back(c); }
  void append(std::string_view text) { text_.append(text); }
  void endField() { ends_.push_back(text_.size()); }

  // Takes *line, which holds no quote, as the row, trading texts with it so that neither is
  // copied; finds the ends of the first `found` fields and counts the rest.
  void takeLine(std::string* line, char delimiter, std::size_t found);
  // As takeLine, from a copy of line.
  void assignLine(std::string_view line, char delimiter, std::size_t found);
  // Whether the row is a line kept as it came (takeLine), its delimiters in text().
  bool isLine() const { return gap_ != 0; }
  char delimiter() const { return delimiter_; }
  // Finds the ends of every field of a row from takeLine; does nothing to any other row.
  void split();
  // The fields whose ends are found: all of them but after takeLine.
  std::size_t foundFields() const { return ends_.size(); }

  std::size_t size() const { return gap_ != 0 ? fields_ : ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1] + gap_;
    return std::string_view(text_).substr(start, ends_[i] - start);
  }
  std::vector<std::string> fields() const;
  // Every byte of every field, and for a line kept as it came its delimiters too.
  std::string_view text() const { return text_; }
  // The memory the row's text takes, for sizing batches.
  std::size_t bytes() const { return text_.size() + ends_.size() * sizeof(std::size_t); }
  // The memory the row keeps for the texts it held, which a cleared row keeps too.
  std::size_t room() const { return text_.capacity() + ends_.capacity() * sizeof(std::size_t); }

 private:
  void findFields(char delimiter, std::size_t found);

  std::string text_;
  std::vector<std::size_t> ends_;
  std::size_t gap_ = 0;     // the bytes between fields: 1 for a line kept as it came
  std::size_t fields_ = 0;  // a line kept as it came: its count of fields
  char delimiter_ = ',';
};

class CsvReader {
 public:
  enum class Status { Record, End, Broken };

  // *lines must stay live while the reader is in use. A quoted field may span lines only when
  // multilineFields says such fields are real; maxRecordBytes then caps the record.
  CsvReader(LineReader* lines, char delimiter, std::size_t maxRecordBytes,
            bool multilineFields = false);

  // Reads the next record into *row, skipping blank lines. Broken, with the reason in *problem,
  // for a quoted field still open at its line's end (or, with multiline fields, at the end of
  // the input or past the record cap), text after a closing quote, or a line over the line cap;
  // a broken record ends at the end of the line where it broke, and reading goes on after it.
  // Problems name no line: recordLine() does.
  Status next(CsvRow* row, std::string* problem);
  // Reads *line, one line of the input that is not blank (tooLong: it was cut at the line
  // cap), as next() reads a record that starts on it: the same row, status and problem. Only
  // for a reader of fields that do not span lines, which needs no more lines for a record; it
  // changes nothing of the reader, so threads may share one. *line may be traded with the
  // row's text.
  Status splitLine(std::string* line, bool tooLong, CsvRow* row, std::string* problem) const;
  // From now on, a record on one line without a quote is kept as it came, with only its first
  // `found` fields' ends found (CsvRow::takeLine): such a line cannot be malformed.
  void keepPlainLines(std::size_t found) {
    keepPlainLines_ = true;
    plainFound_ = found;
  }

  // The first line of the record next() returned last, and the lines it took.
  std::uint64_t recordLine() const { return recordLine_; }
  std::uint64_t recordLines() const { return lines_->lineNumber() - recordLine_ + 1; }
  // Blank lines skipped so far.
  std::uint64_t blankLines() const { return blankLines_; }
  std::uint64_t bytesRead() const { return lines_->bytesRead(); }

 private:
  // Reads the first line of the next record into line_, past blank lines. Broken, with the
  // problem, when that line is longer than the record cap.
  Status startRecord(std::string* problem);
  // Splits the record that starts in *line into *row: the line as it came when it may be kept
  // so, or its fields, read on while a quoted field spans lines.
  Status takeRecord(std::string* line, CsvRow* row, std::string* problem) const;
  // Splits the record that starts in *line into *row, reading on while a quoted field spans
  // lines. False with the problem when the record is malformed.
  bool readFields(std::string* line, CsvRow* row, std::string* problem) const;
  // Reads the next line of a quoted field that spans lines into *line. False with the problem
  // at the end of the input or past the record cap.
  bool continueQuotedField(std::string* line, std::size_t* recordBytes, std::string* problem) const;

  LineReader* lines_;
  char delimiter_;
  std::size_t maxRecordBytes_;
  bool multilineFields_;
  bool keepPlainLines_ = false;
  std::size_t plainFound_ = 0;
  std::uint64_t recordLine_ = 0;
  std::uint64_t blankLines_ = 0;
  std::string line_;
};

// Splits one line that holds a whole record (a header, say). False when a quote is left open
// or followed by text.
bool splitCsvLine(std::string_view line, char delimiter, std::vector<std::string>* fields);

// Picks the delimiter of a header line: a pipe, tab or semicolon when the line has one of them
// and no comma, otherwise a comma.
char detectDelimiter(std::string_view header);

// Writes one CSV row at the end of *out, which must remain live while the writer is in use:
// the fields separated by commas, each quoted (with "" for a quote inside) only when it holds
// a comma, a quote or a line break, then a line end from end(). The row's bytes gather in the
// writer and reach *out whole at end() (or when the writer goes), so *out must not be read or
// written otherwise before then.
class CsvRowWriter {
 public:
  explicit CsvRowWriter(std::string* out) : out_(out) {}
  CsvRowWriter(const CsvRowWriter&) = delete;
  CsvRowWriter& operator=(const CsvRowWriter&) = delete;
  ~CsvRowWriter() { flush(); }

  CsvRowWriter& field(std::string_view text);
  CsvRowWriter& number(std::uint64_t value);
  CsvRowWriter& flag(bool value);  // true or false
  // A list field: the texts joined by ';', quoted as one field.
  template <typename Range, typename TextOf>
  CsvRowWriter& joined(const Range& items, TextOf textOf) {
    // Mostly the texts need no quotes and fit the writer's room: they go there as they are.
    std::size_t size = first_ ? 0 : 1;
    bool plain = true;
    for (const auto& item : items) {
      const auto& text = textOf(item);  // a text or a view of one
      size += text.size() + 1;
      plain = plain && !needsQuotes(text);
    }
    if (plain && room(size)) {
      char* out = block_ + used_;
      if (!first_) *out++ = ',';
      first_ = false;
      bool first = true;
      for (const auto& item : items) {
        const auto& text = textOf(item);  // a text or a view of one
        if (!first) *out++ = ';';
        first = false;
        if (!text.empty()) std::memcpy(out, text.data(), text.size());  // an empty view may be null
        out += text.size();
      }
      used_ = static_cast<std::size_t>(out - block_);
      return *this;
    }
    std::string text;
    bool first = true;
    for (const auto& item : items) {
      if (!first) text.push_back(';');
      first = false;
      text.append(textOf(item));
    }
    return field(text);
  }
  void end() {
    put("\n", 1);
    flush();
  }

 private:
  // Room for size more bytes in the block, which is emptied first when they do not fit; false
  // when they would not fit even then.
  bool room(std::size_t size) {
    if (size <= sizeof block_ - used_) return true;
    flush();
    return size <= sizeof block_;
  }
  void put(const char* bytes, std::size_t size);
  void flush();
  // Whether a field must be quoted: it holds the delimiter, a quote or a line end.
  static bool needsQuotes(std::string_view text) {
    for (const char c : text) {
      if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
  }

  std::string* out_;
  bool first_ = true;
  char block_[1024];
  std::size_t used_ = 0;
};

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_CSV_H_
