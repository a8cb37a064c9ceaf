// ktl's three CSV files (episodes, spells, errors) as R data frames with their types: ids and
// items character, counts integer, flags logical with NA where the mode hides a spell's result.
// The text is split apart anywhere (the workers of a run split their own batches); the data
// frame is made on R's thread.
#ifndef KTL1920_R_TABLES_H_
#define KTL1920_R_TABLES_H_

#include <Rcpp.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace ktl {
namespace rpkg {

// CSV text split into fields, row after row. Fields point into the text, or, for a quoted
// field, into a copy with its quotes taken out. Rows end with "\n" or "\r\n" outside quotes;
// quoted fields may hold separators, doubled quotes and line ends. Owns its text and never
// moves it, so that the fields stay valid: keep it behind a pointer.
class ParsedCsv {
 public:
  ParsedCsv() = default;
  ParsedCsv(const ParsedCsv&) = delete;
  ParsedCsv& operator=(const ParsedCsv&) = delete;

  // Splits text. With header, its first row becomes the header; without, every row must have
  // columns fields. False with a message naming the line when a row has another count. Blank
  // lines are skipped.
  bool parse(std::string text, bool header, std::size_t columns, std::string* error);

  const std::vector<std::string>& header() const { return header_; }
  std::size_t rows() const { return columns_ == 0 ? 0 : fields_.size() / columns_; }
  std::string_view field(std::size_t row, std::size_t column) const {
    return fields_[row * columns_ + column];
  }

 private:
  void readRow(std::size_t* at, std::vector<std::string_view>* row);

  std::string text_;
  std::deque<std::string> unquoted_;  // a deque: adding one moves none of the others
  std::vector<std::string_view> fields_;
  std::vector<std::string> header_;
  std::size_t columns_ = 0;
};

// A text as an R string (a CHARSXP): made valid UTF-8 as ktl writes it, and a NUL, which R's
// strings cannot hold, made U+FFFD.
SEXP rString(std::string text);

// One of the three files as a data frame, from its header and its rows in parts, in order.
// checked says the texts are valid UTF-8 without NUL already. *parts must stay live while it
// runs.
Rcpp::List frameOf(const std::vector<std::string>& header,
                   const std::vector<const ParsedCsv*>& parts, bool checked);

// A whole file's text as a data frame; throws std::runtime_error naming the line at fault.
Rcpp::List frameFromCsv(std::string text);

}  // namespace rpkg
}  // namespace ktl

#endif  // KTL1920_R_TABLES_H_
