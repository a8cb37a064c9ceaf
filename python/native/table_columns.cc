#include "table_columns.h"

#include <pybind11/numpy.h>

#include <charconv>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace py = pybind11;

namespace ktl {
namespace python {
namespace {

enum class ColumnKind { Text, Count, Flag };

ColumnKind kindOf(std::string_view name) {
  if (name == "Record" || name == "Line" || name == "Errors" || name == "Episodes" ||
      name == "FailedEpisodes")
    return ColumnKind::Count;
  if (name == "SpellSuccess" || name == "Success") return ColumnKind::Flag;
  return ColumnKind::Text;
}

// Splits the table into its cells, column by column. A quoted field is unquoted into *kept,
// whose strings stay where they are while the deque grows.
class TableCells {
 public:
  explicit TableCells(std::string_view text) : text_(text) {}

  void read() {
    std::vector<std::string_view> row;
    if (text_.empty() || !readRow(&row)) throw py::value_error("the table has no header");
    names_ = row;
    cells_.resize(names_.size());
    while (at_ < text_.size()) {
      if (!readRow(&row) || row.size() != names_.size())
        throw py::value_error("a row of the table does not have the header's fields");
      for (std::size_t i = 0; i < row.size(); ++i) cells_[i].push_back(row[i]);
    }
  }

  const std::vector<std::string_view>& names() const { return names_; }
  const std::vector<std::string_view>& column(std::size_t i) const { return cells_[i]; }

 private:
  // Reads the fields of the row at at_, up to and past its line end.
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

  bool readField(std::string_view* field) {
    if (at_ >= text_.size() || text_[at_] != '"') {
      const std::size_t end = text_.find_first_of(",\n", at_);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      *field = text_.substr(at_, stop - at_);
      at_ = stop;
      return true;
    }
    std::string& unquoted = kept_.emplace_back();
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
  std::vector<std::string_view> names_;
  std::vector<std::vector<std::string_view>> cells_;
  std::deque<std::string> kept_;
};

py::str textObject(std::string_view text) {
  PyObject* object =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

// An object array of str. A table repeats few texts many times (modes, flags' neighbours,
// service lines), so each distinct text is made once, up to a bound on what is remembered.
py::array textColumn(const std::vector<std::string_view>& cells) {
  constexpr std::size_t kMaxRemembered = 1 << 16;
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(cells.size())};
  py::array column(py::dtype("O"), shape);
  auto** data = static_cast<PyObject**>(column.mutable_data());
  std::unordered_map<std::string_view, py::str> made;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    py::str object;
    const auto it = made.find(cells[i]);
    if (it != made.end()) {
      object = it->second;
    } else {
      object = textObject(cells[i]);
      if (made.size() < kMaxRemembered) made.emplace(cells[i], object);
    }
    Py_XDECREF(data[i]);
    data[i] = object.release().ptr();
  }
  return column;
}

py::array countColumn(const std::vector<std::string_view>& cells, std::string_view name) {
  py::array_t<std::int64_t> column(static_cast<py::ssize_t>(cells.size()));
  std::int64_t* data = column.mutable_data();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string_view cell = cells[i];
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), data[i]);
    if (error != std::errc() || end != cell.data() + cell.size() || cell.empty())
      throw py::value_error("the column " + std::string(name) +
                            " holds a field that is not a count");
  }
  return column;
}

py::tuple flagColumn(const std::vector<std::string_view>& cells, std::string_view name) {
  py::array_t<bool> values(static_cast<py::ssize_t>(cells.size()));
  py::array_t<bool> mask(static_cast<py::ssize_t>(cells.size()));
  bool* value = values.mutable_data();
  bool* missing = mask.mutable_data();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string_view cell = cells[i];
    if (cell != "true" && cell != "false" && !cell.empty())
      throw py::value_error("the column " + std::string(name) +
                            " holds a field that is not a flag");
    value[i] = cell == "true";
    missing[i] = cell.empty();
  }
  return py::make_tuple(values, mask);
}

}  // namespace

py::tuple tableColumns(const py::bytes& text) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(text.ptr(), &data, &size) != 0) throw py::error_already_set();
  TableCells table(std::string_view(data, static_cast<std::size_t>(size)));
  table.read();
  py::list names;
  py::list columns;
  for (std::size_t i = 0; i < table.names().size(); ++i) {
    const std::string_view name = table.names()[i];
    names.append(textObject(name));
    switch (kindOf(name)) {
      case ColumnKind::Count:
        columns.append(countColumn(table.column(i), name));
        break;
      case ColumnKind::Flag:
        columns.append(flagColumn(table.column(i), name));
        break;
      case ColumnKind::Text:
        columns.append(textColumn(table.column(i)));
        break;
    }
  }
  return py::make_tuple(names, columns);
}

}  // namespace python
}  // namespace ktl
