#include "table_columns.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <functional>
#include <vector>

namespace py = pybind11;

namespace ktl {
namespace python {
namespace {

ColumnKind kindOf(std::string_view name) {
  if (name == "Record" || name == "Line" || name == "Errors" || name == "Episodes" ||
      name == "FailedEpisodes")
    return ColumnKind::Count;
  if (name == "SpellSuccess" || name == "Success") return ColumnKind::Flag;
  return ColumnKind::Text;
}

// Splits rows of a table into their fields. A quoted field is unquoted into *kept, whose
// strings stay where they are while the deque grows.
class RowReader {
 public:
  RowReader(std::string_view text, std::deque<std::string>* kept) : text_(text), kept_(kept) {}

  bool atEnd() const { return at_ >= text_.size(); }
  std::size_t at() const { return at_; }

  // Reads the fields of the row at at(), up to and past its line end.
  bool readRow(std::vector<std::string_view>* row) {
    row->clear();
    while (true) {
      std::string_view field;
      if (!readField(&field)) return false;
      row->push_back(field);
      if (at_ >= text_.size()) return true;
      const char end = text_[at_++];
      if (end == '\n') return true;
      if (end != ',') return false;
    }
  }

 private:
  bool readField(std::string_view* field) {
    if (at_ >= text_.size() || text_[at_] != '"') {
      const std::size_t end = text_.find_first_of(",\n", at_);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      *field = text_.substr(at_, stop - at_);
      at_ = stop;
      return true;
    }
    std::string& unquoted = kept_->emplace_back();
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c != '"') {
        unquoted.push_back(c);
      } else if (at_ < text_.size() && text_[at_] == '"') {
        unquoted.push_back('"');
        ++at_;
      } else {
        *field = unquoted;
        return true;
      }
    }
    return false;  // a quote left open
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::deque<std::string>* kept_;
};

// The rows of part->text, each of `width` fields, into *cells, a row after the other.
bool splitFields(std::size_t width, TablePart* part, std::vector<std::string_view>* cells) {
  RowReader reader(part->text, &part->kept);
  std::vector<std::string_view> row;
  while (!reader.atEnd()) {
    if (!reader.readRow(&row) || row.size() != width) return false;
    cells->insert(cells->end(), row.begin(), row.end());
    ++part->rows;
  }
  return true;
}

bool readCounts(const std::vector<std::string_view>& cells, std::size_t c, std::size_t width,
                std::vector<std::int64_t>* values) {
  for (std::size_t at = c; at < cells.size(); at += width) {
    const std::string_view cell = cells[at];
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (error != std::errc() || end != cell.data() + cell.size() || cell.empty()) return false;
    values->push_back(value);
  }
  return true;
}

bool readFlags(const std::vector<std::string_view>& cells, std::size_t c, std::size_t width,
               std::vector<std::int64_t>* values) {
  for (std::size_t at = c; at < cells.size(); at += width) {
    const std::string_view cell = cells[at];
    if (cell == "true") {
      values->push_back(TablePart::kTrue);
    } else if (cell == "false") {
      values->push_back(TablePart::kFalse);
    } else if (cell.empty()) {
      values->push_back(TablePart::kEmpty);
    } else {
      return false;
    }
  }
  return true;
}

// Each text of column c as its place among the column's distinct texts, found through *slots, an
// open-addressed table (a place plus one, 0 for none) more than twice the rows in size.
void readTexts(const std::vector<std::string_view>& cells, std::size_t c, std::size_t width,
               std::vector<std::uint32_t>* slots, std::vector<std::int64_t>* values,
               std::vector<std::string_view>* distinct) {
  std::fill(slots->begin(), slots->end(), 0);
  const std::size_t mask = slots->size() - 1;
  const std::hash<std::string_view> hash;
  for (std::size_t at = c; at < cells.size(); at += width) {
    const std::string_view cell = cells[at];
    // A spell's rows mostly repeat the texts of the row before.
    if (!values->empty() && (*distinct)[static_cast<std::size_t>(values->back())] == cell) {
      values->push_back(values->back());
      continue;
    }
    std::size_t slot = hash(cell) & mask;
    while ((*slots)[slot] != 0 && (*distinct)[(*slots)[slot] - 1] != cell) slot = (slot + 1) & mask;
    if ((*slots)[slot] == 0) {
      distinct->push_back(cell);
      (*slots)[slot] = static_cast<std::uint32_t>(distinct->size());
    }
    values->push_back((*slots)[slot] - 1);
  }
}

// Reads part->text, rows of a table whose header is names, into part.
void readRows(const std::vector<std::string>& names, const std::vector<ColumnKind>& kinds,
              TablePart* part) {
  const std::size_t width = names.size();
  std::vector<std::string_view> cells;
  if (!splitFields(width, part, &cells)) {
    part->problem = "a row of the table does not have the header's fields";
    return;
  }
  std::size_t slotCount = 16;
  while (slotCount < 2 * part->rows + 1) slotCount *= 2;
  std::vector<std::uint32_t> slots(slotCount);
  part->values.resize(width);
  part->distinct.resize(width);
  for (std::size_t c = 0; c < width; ++c) {
    std::vector<std::int64_t>& values = part->values[c];
    values.reserve(part->rows);
    if (kinds[c] == ColumnKind::Text) {
      readTexts(cells, c, width, &slots, &values, &part->distinct[c]);
    } else if (kinds[c] == ColumnKind::Count ? !readCounts(cells, c, width, &values)
                                             : !readFlags(cells, c, width, &values)) {
      part->problem = "the column " + names[c] + " holds a field that is not a " +
                      (kinds[c] == ColumnKind::Count ? "count" : "flag");
      return;
    }
  }
}

py::str textObject(std::string_view text) {
  PyObject* object =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

// An object array of str: each part's distinct texts made once.
using Parts = std::vector<std::unique_ptr<TablePart>>;

py::array textColumn(const Parts& parts, std::size_t c, std::size_t rows) {
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows)};
  py::array column(py::dtype("O"), shape);
  auto** data = static_cast<PyObject**>(column.mutable_data());
  std::vector<py::str> made;
  for (const std::unique_ptr<TablePart>& part : parts) {
    made.clear();
    for (const std::string_view text : part->distinct[c]) made.push_back(textObject(text));
    for (const std::int64_t i : part->values[c]) {
      PyObject* object = made[static_cast<std::size_t>(i)].ptr();
      Py_INCREF(object);
      Py_XDECREF(*data);
      *data++ = object;
    }
  }
  return column;
}

py::array countColumn(const Parts& parts, std::size_t c, std::size_t rows) {
  py::array_t<std::int64_t> column(static_cast<py::ssize_t>(rows));
  std::int64_t* data = column.mutable_data();
  for (const std::unique_ptr<TablePart>& part : parts) {
    const std::vector<std::int64_t>& values = part->values[c];
    if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(std::int64_t));
    data += values.size();
  }
  return column;
}

py::tuple flagColumn(const Parts& parts, std::size_t c, std::size_t rows) {
  py::array_t<bool> values(static_cast<py::ssize_t>(rows));
  py::array_t<bool> mask(static_cast<py::ssize_t>(rows));
  bool* value = values.mutable_data();
  bool* missing = mask.mutable_data();
  for (const std::unique_ptr<TablePart>& part : parts) {
    for (const std::int64_t flag : part->values[c]) {
      *value++ = flag == TablePart::kTrue;
      *missing++ = flag == TablePart::kEmpty;
    }
  }
  return py::make_tuple(values, mask);
}

// The rows after the header cut into parts of like size at rowStarts: at least one a thread,
// and small enough that a part's distinct texts stay in the processor's caches.
std::vector<std::string_view> splitRows(std::string_view text, std::size_t body,
                                        const std::vector<std::size_t>& rowStarts,
                                        std::size_t threads) {
  constexpr std::size_t kPartBytes = 1 << 16;
  std::vector<std::string_view> parts;
  const std::size_t goal =
      std::min((text.size() - body) / std::max<std::size_t>(threads, 1) + 1, kPartBytes);
  std::size_t from = body;
  for (const std::size_t start : rowStarts) {
    if (start <= from || start >= text.size() || start - from < goal) continue;
    parts.push_back(text.substr(from, start - from));
    from = start;
  }
  if (from < text.size() || parts.empty()) parts.push_back(text.substr(from));
  return parts;
}

// Reads the rows `texts` with reader on up to `threads` threads, into *parts. Without the GIL.
void readParts(const TableReader& reader, const std::vector<std::string_view>& texts,
               std::size_t threads, std::vector<std::unique_ptr<TablePart>>* parts) {
  parts->resize(texts.size());
  const std::size_t count = std::min(std::max<std::size_t>(threads, 1), texts.size());
  if (count == 1) {
    for (std::size_t p = 0; p < texts.size(); ++p) (*parts)[p] = reader.readPart(texts[p]);
    return;
  }
  std::vector<std::thread> readers;
  std::vector<std::exception_ptr> failures(count);
  for (std::size_t t = 0; t < count; ++t) {
    readers.emplace_back([&, t] {
      try {
        for (std::size_t p = t; p < texts.size(); p += count)
          (*parts)[p] = reader.readPart(texts[p]);
      } catch (...) {
        failures[t] = std::current_exception();
      }
    });
  }
  for (std::thread& thread : readers) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace

TableReader::TableReader(std::string_view text) {
  std::deque<std::string> kept;
  RowReader header(text, &kept);
  std::vector<std::string_view> names;
  if (text.empty() || !header.readRow(&names)) throw py::value_error("the table has no header");
  for (const std::string_view name : names) {
    names_.emplace_back(name);
    kinds_.push_back(kindOf(name));
  }
  headerSize_ = header.at();
}

TableReader::~TableReader() = default;

std::unique_ptr<TablePart> TableReader::readPart(std::string_view rows, std::string owned) const {
  auto part = std::make_unique<TablePart>();
  part->owned = std::move(owned);
  part->text = part->owned.empty() ? rows : std::string_view(part->owned);
  readRows(names_, kinds_, part.get());
  return part;
}

py::tuple TableReader::columns(const std::vector<std::unique_ptr<TablePart>>& parts) const {
  std::size_t rows = 0;
  for (const std::unique_ptr<TablePart>& part : parts) {
    if (!part->problem.empty()) throw py::value_error(part->problem);
    rows += part->rows;
  }
  py::list names;
  py::list columns;
  for (std::size_t c = 0; c < names_.size(); ++c) {
    names.append(textObject(names_[c]));
    switch (kinds_[c]) {
      case ColumnKind::Count:
        columns.append(countColumn(parts, c, rows));
        break;
      case ColumnKind::Flag:
        columns.append(flagColumn(parts, c, rows));
        break;
      case ColumnKind::Text:
        columns.append(textColumn(parts, c, rows));
        break;
    }
  }
  return py::make_tuple(names, columns);
}

py::tuple tableColumns(const py::bytes& text, const std::vector<std::size_t>& rowStarts,
                       std::size_t threads) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(text.ptr(), &data, &size) != 0) throw py::error_already_set();
  const std::string_view table(data, static_cast<std::size_t>(size));  // bytes never change
  const TableReader reader(table);
  const std::vector<std::string_view> texts =
      splitRows(table, reader.headerSize(), rowStarts, threads);
  std::vector<std::unique_ptr<TablePart>> parts;
  {
    py::gil_scoped_release release;
    readParts(reader, texts, threads, &parts);
  }
  return reader.columns(parts);
}

}  // namespace python
}  // namespace ktl
