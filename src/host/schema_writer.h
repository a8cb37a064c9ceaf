// Writes the schema document: the registered grouping modes with the items each takes and
// gives back, and the data-entry attributes of its input items.
#ifndef HOST_SCHEMA_WRITER_H_
#define HOST_SCHEMA_WRITER_H_

#include <cstddef>

#include "host/mode_processor.h"

namespace ktl {

// Writes the document into buffer. Result: its length plus 1 when it and its NUL fit;
// otherwise the buffer holds the first capacity - 1 characters and a NUL, and the result is
// the full length. A null buffer or a capacity of 0 writes nothing and returns the length.
int writeSchema(const ModeRegistry& modes, char* buffer, std::size_t capacity);

}  // namespace ktl

#endif  // HOST_SCHEMA_WRITER_H_
