#include "r_tables.h"

#include <stdexcept>
#include <utility>

#include "text_encoding.h"

namespace ktl {
namespace rpkg {

namespace {

// The columns of ktl's CSV files that are not texts.
enum class ColumnKind { Text, Count, Flag };

ColumnKind kindOf(std::string_view name) {
  static const char* const kCounts[] = {"Record", "Line", "Errors", "Episodes", "FailedEpisodes"};
  static const char* const kFlags[] = {"SpellSuccess", "Success"};
  for (const char* count : kCounts)
    if (name == count) return ColumnKind::Count;
  for (const char* flag : kFlags)
    if (name == flag) return ColumnKind::Flag;
  return ColumnKind::Text;
}

}  // namespace

bool ParsedCsv::parse(std::string text, bool header, std::size_t columns, std::string* error) {
  text_ = std::move(text);
  std::size_t at = 0;
  std::uint64_t line = 0;
  std::vector<std::string_view> row;
  while (at < text_.size()) {
    ++line;
    readRow(&at, &row);
    if (header && line == 1) {
      for (std::string_view name : row) header_.emplace_back(name);
      if (!header_.empty() && header_.front().rfind("\xEF\xBB\xBF", 0) == 0)
        header_.front().erase(0, 3);
      columns = header_.size();
      continue;
    }
    if (row.size() == 1 && row.front().empty()) continue;  // a blank line
    if (row.size() != columns) {
      *error = "line " + std::to_string(line) + " has " + std::to_string(row.size()) +
               " fields where the header has " + std::to_string(columns);
      return false;
    }
    fields_.insert(fields_.end(), row.begin(), row.end());
  }
  columns_ = columns;
  return true;
}

void ParsedCsv::readRow(std::size_t* at, std::vector<std::string_view>* row) {
  row->clear();
  std::size_t i = *at;
  while (true) {
    if (i < text_.size() && text_[i] == '"') {
      std::string& field = unquoted_.emplace_back();
      ++i;
      while (i < text_.size()) {
        if (text_[i] == '"') {
          if (i + 1 < text_.size() && text_[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(text_[i++]);
      }
      // Text after the closing quote belongs to the field, as a lenient reader keeps it.
      while (i < text_.size() && text_[i] != ',' && text_[i] != '\n' && text_[i] != '\r')
        field.push_back(text_[i++]);
      row->emplace_back(field);
    } else {
      const std::size_t start = i;
      while (i < text_.size() && text_[i] != ',' && text_[i] != '\n' &&
             !(text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n'))
        ++i;
      row->emplace_back(text_.data() + start, i - start);
    }
    if (i >= text_.size()) break;
    if (text_[i] == ',') {
      ++i;
      continue;
    }
    i += text_[i] == '\r' ? 2 : 1;  // the row's end
    break;
  }
  *at = i;
}

// A text as an R string. R's strings hold no NUL, so one becomes U+FFFD; the text is first made
// valid UTF-8 as ktl writes it.
SEXP rString(std::string text) {
  repairUtf8(&text);
  std::size_t nul = text.find('\0');
  while (nul != std::string::npos) {
    text.replace(nul, 1, "\xEF\xBF\xBD");
    nul = text.find('\0', nul + 3);
  }
  return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8);
}

// One of ktl's three CSV files as a data frame, from its header and its rows in parts: ids and
// items character, counts integer, flags logical with NA for an empty field (a spell's result
// that its mode hides). checked says the texts are valid UTF-8 without NUL already.
Rcpp::List frameOf(const std::vector<std::string>& header,
                   const std::vector<const ParsedCsv*>& parts, bool checked) {
  R_xlen_t n = 0;
  for (const ParsedCsv* part : parts) n += static_cast<R_xlen_t>(part->rows());
  Rcpp::List out(header.size());
  Rcpp::CharacterVector names(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) {
    names[static_cast<R_xlen_t>(c)] = Rcpp::String(header[c], CE_UTF8);
    const ColumnKind kind = kindOf(header[c]);
    SEXP column = PROTECT(Rf_allocVector(
        kind == ColumnKind::Count ? INTSXP : kind == ColumnKind::Flag ? LGLSXP : STRSXP, n));
    R_xlen_t r = 0;
    // Neighbouring rows often repeat a value (a spell's episodes): the string is made once.
    std::string_view previous;
    SEXP previousString = R_NilValue;
    for (const ParsedCsv* part : parts) {
      for (std::size_t row = 0; row < part->rows(); ++row, ++r) {
        const std::string_view cell = part->field(row, c);
        if (kind == ColumnKind::Count) {
          long long value = 0;
          bool whole = !cell.empty() && cell.size() <= 10;
          for (char digit : cell) {
            whole = whole && digit >= '0' && digit <= '9';
            value = value * 10 + (digit - '0');
          }
          INTEGER(column)[r] = whole && value <= 2147483647LL ? static_cast<int>(value) : NA_INTEGER;
        } else if (kind == ColumnKind::Flag) {
          LOGICAL(column)[r] = cell == "true" ? TRUE : cell == "false" ? FALSE : NA_LOGICAL;
        } else {
          if (previousString == R_NilValue || cell != previous) {
            previousString = checked ? Rf_mkCharLenCE(cell.data(), static_cast<int>(cell.size()),
                                                      CE_UTF8)
                                     : rString(std::string(cell));
            previous = cell;
          }
          SET_STRING_ELT(column, r, previousString);
        }
      }
    }
    out[static_cast<R_xlen_t>(c)] = column;
    UNPROTECT(1);
  }
  out.attr("names") = names;
  out.attr("class") = "data.frame";
  out.attr("row.names") = Rcpp::IntegerVector::create(NA_INTEGER, -static_cast<int>(n));
  return out;
}

// A whole CSV file's text as a data frame; throws with the line at fault.
Rcpp::List frameFromCsv(std::string text) {
  ParsedCsv parsed;
  std::string error;
  if (!parsed.parse(std::move(text), true, 0, &error)) throw std::runtime_error(error);
  return frameOf(parsed.header(), {&parsed}, false);
}

}  // namespace rpkg
}  // namespace ktl
