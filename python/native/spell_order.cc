#include "spell_order.h"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "batch/spell_key_set.h"

namespace py = pybind11;

namespace ktl {
namespace python {
namespace {

constexpr std::size_t kShownExamples = 5;

struct KeyReturn {
  std::string key;
  std::uint64_t firstRow = 0;
  std::uint64_t againRow = 0;
};

// A key cell's text: false when the cell is neither an ASCII str nor a missing value, which
// gives "".
bool keyText(PyObject* cell, PyObject* na, std::string_view* text) {
  if (PyUnicode_CheckExact(cell) && PyUnicode_IS_COMPACT_ASCII(cell)) {
    *text = std::string_view(static_cast<const char*>(PyUnicode_DATA(cell)),
                             static_cast<std::size_t>(PyUnicode_GET_LENGTH(cell)));
    return true;
  }
  *text = std::string_view();
  if (cell == Py_None || cell == na) return true;
  return PyFloat_CheckExact(cell) && std::isnan(PyFloat_AS_DOUBLE(cell));
}

// Whether text is blank as Python's str.strip() sees an ASCII text.
bool isBlank(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && !(c >= '\t' && c <= '\r') && !(c >= '\x1c' && c <= '\x1f')) return false;
  }
  return true;
}

// The cells of the key columns, each checked to be a contiguous object array of the rows.
std::vector<PyObject* const*> keyCells(const std::vector<std::size_t>& keys,
                                       const py::list& columns, std::size_t rows,
                                       std::vector<py::buffer_info>* held) {
  std::vector<PyObject* const*> cells;
  for (const std::size_t column : keys) {
    if (column >= columns.size()) throw py::value_error("no column array for a key column");
    held->push_back(py::buffer(columns[column]).request());
    const py::buffer_info& info = held->back();
    if (info.ndim != 1 || info.format != "O" || static_cast<std::size_t>(info.shape[0]) != rows ||
        info.strides[0] != static_cast<py::ssize_t>(sizeof(PyObject*)))
      throw py::value_error("column arrays must be contiguous object arrays of the rows");
    cells.push_back(static_cast<PyObject* const*>(info.ptr));
  }
  return cells;
}

py::dict orderDict(std::uint64_t keysReturned, std::uint64_t spellsAdded,
                   const std::vector<KeyReturn>& examples, std::uint64_t firstLine) {
  py::dict order;
  order["Sorted"] = false;
  order["KeysReturned"] = keysReturned;
  order["SpellsAdded"] = spellsAdded;
  py::list shown;
  for (const KeyReturn& example : examples) {
    py::dict entry;
    entry["Key"] = example.key;
    entry["FirstLine"] = firstLine + example.firstRow;
    entry["LineAgain"] = firstLine + example.againRow;
    shown.append(entry);
  }
  order["Examples"] = shown;
  return order;
}

}  // namespace

py::object spellOrder(const std::vector<std::size_t>& keys, const py::list& columns,
                      std::size_t rows, std::uint64_t firstLine) {
  std::vector<py::buffer_info> held;
  const std::vector<PyObject* const*> cells = keyCells(keys, columns, rows, &held);
  const py::object na = py::module_::import("pandas").attr("NA");
  batch::SpellKeySet met;  // each spell's key and its first row
  std::vector<KeyReturn> examples;
  std::uint64_t keysReturned = 0;
  std::uint64_t spellsAdded = 0;
  std::string key;
  std::string previous;
  bool any = false;
  for (std::size_t r = 0; r < rows; ++r) {
    key.clear();
    bool blank = false;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      std::string_view text;
      if (!keyText(cells[k][r], na.ptr(), &text)) return py::none();
      blank = blank || isBlank(text);
      if (k > 0) key += ':';
      key += text;
    }
    if (blank || (any && key == previous)) continue;
    any = true;
    previous = key;
    const batch::SpellKeySet::Met before = met.note(key, r);
    if (!before.before) continue;
    ++spellsAdded;
    if (before.cameBack) continue;
    ++keysReturned;
    if (examples.size() < kShownExamples) examples.push_back({key, before.firstLine, r});
  }
  return orderDict(keysReturned, spellsAdded, examples, firstLine);
}

}  // namespace python
}  // namespace ktl
