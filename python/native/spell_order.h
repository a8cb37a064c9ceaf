// How a frame's spell keys come, for the summary's "SpellOrder": the keys that come back after
// other keys and the spells that adds, counted natively where the key cells are plain texts.
#ifndef PYTHON_NATIVE_SPELL_ORDER_H_
#define PYTHON_NATIVE_SPELL_ORDER_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ktl {
namespace python {

// The spell order of a frame whose spell-key columns (header positions, in the map's order) are
// the object arrays columns[keys[i]], each of `rows` cells: a dict of "Sorted" (false),
// "KeysReturned", "SpellsAdded" and "Examples" (the first five keys that came back, each with
// "Key", "FirstLine" and "LineAgain", lines counted from firstLine). Consecutive rows with one
// key form a spell, and a row with a blank key part is a spell of its own that splits nothing.
// None when a key cell is anything but an ASCII str or a missing value (None, NaN, pd.NA): the
// caller then counts with pandas, whose texts of other values this does not mimic.
pybind11::object spellOrder(const std::vector<std::size_t>& keys, const pybind11::list& columns,
                            std::size_t rows, std::uint64_t firstLine);

}  // namespace python
}  // namespace ktl

#endif  // PYTHON_NATIVE_SPELL_ORDER_H_
