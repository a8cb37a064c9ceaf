// The columns of one of the three tables that grouping writes, made for pandas straight from the
// CSV text the response formatter wrote, without pandas reading the text again.
#ifndef PYTHON_NATIVE_TABLE_COLUMNS_H_
#define PYTHON_NATIVE_TABLE_COLUMNS_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace ktl {
namespace python {

// Reads text, a table as the formatter writes it (a header, then one row per line; a field is
// quoted, with "" for a quote inside, when it holds a comma, a quote or a line break), into
// (names, columns): the counting columns as int64 arrays, the flags as (values, mask) pairs of
// bool arrays (mask set where the flag is empty), every other column as an object array of
// str. The rows are read on up to `threads` threads without the GIL (which the caller holds):
// rowStarts are offsets in text at which a row starts (any of them, ascending), where the rows
// may be split between threads. Raises ValueError for a text the formatter cannot have written.
pybind11::tuple tableColumns(const pybind11::bytes& text, const std::vector<std::size_t>& rowStarts,
                             std::size_t threads);

// As tableColumns, for a text that must stay unchanged until this returns.
pybind11::tuple tableColumnsOf(std::string_view text, const std::vector<std::size_t>& rowStarts,
                               std::size_t threads);

}  // namespace python
}  // namespace ktl

#endif  // PYTHON_NATIVE_TABLE_COLUMNS_H_
