// The fixed knowledge about the items exchanged with the host: whether an item is single- or
// list-valued, and the data-entry attributes the schema publishes for it.
#ifndef HOST_FIELD_CATALOGUE_H_
#define HOST_FIELD_CATALOGUE_H_

#include <string_view>
#include <vector>

#include "host/item_names.h"

namespace ktl {

enum class FieldType { None = 0, String = 1, StringArray = 2 };

struct FieldAttribute {
  const char* name;
  const char* value;
};

// The type of an item name (exact, case-sensitive); None for a name the catalogue lacks.
FieldType fieldType(std::string_view name);
// The same for a known name (None gives None).
FieldType fieldType(KnownItem id);

// The attribute pairs of an item name in publishing order; null for a name not listed.
const std::vector<FieldAttribute>* fieldAttributes(std::string_view name);

// "string", "stringarray" or "default" (for None), as the schema writes a field's type.
const char* fieldTypeName(FieldType type);

}  // namespace ktl

#endif  // HOST_FIELD_CATALOGUE_H_
