#include "host/field_catalogue.h"


#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>

namespace ktl {

namespace {

// Keyed by views of the literals below, so that a lookup, which rule evaluation makes for
// nearly every rule, costs a hash and no allocation.
using TypeTable =
    boost::unordered_map<std::string_view, FieldType, boost::hash<std::string_view>>;
using AttributeTable = boost::unordered_map<std::string_view, std::vector<FieldAttribute>,
                                            boost::hash<std::string_view>>;

// Built during library start-up, before any export can be called; read-only afterwards.
const TypeTable kFieldTypes = {
    {"ServiceLine", FieldType::StringArray},
    {"DominantServiceLine", FieldType::String},
    {"DominantNpoc", FieldType::String},
    {"DGVP", FieldType::String},
    {"Loopback1", FieldType::String},
    {"Loopback2", FieldType::String},
    {"Loopback3", FieldType::String},
    {"Id", FieldType::String},
    {"Age", FieldType::String},
    {"SEX", FieldType::String},
    {"CLASSPAT", FieldType::String},
    {"ADMIMETH", FieldType::String},
    {"MAINSPEF", FieldType::String},
    {"TRETSPEF", FieldType::String},
    {"Diagnosis", FieldType::StringArray},
    {"Procedure", FieldType::StringArray},
    {"PROCODET", FieldType::String},
    {"ATTENDED", FieldType::String},
    {"REFSOURC", FieldType::String},
};

// "Age" and "SEX" publish "default" last; the other single-valued items publish it second.
const AttributeTable kFieldAttributes = {
    {"Age", {{"required", "true"}, {"persistOnCopy", "true"}, {"default", "25"}}},
    {"SEX", {{"required", "true"}, {"persistOnCopy", "true"}, {"default", "1"}}},
    {"CLASSPAT", {{"required", "true"}, {"default", "1"}, {"persistOnCopy", "true"}}},
    {"ADMIMETH", {{"required", "true"}, {"default", "11"}, {"persistOnCopy", "true"}}},
    {"MAINSPEF", {{"required", "true"}, {"default", "300"}, {"persistOnCopy", "true"}}},
    {"TRETSPEF", {{"required", "true"}, {"default", "300"}, {"persistOnCopy", "true"}}},
    {"PROCODET", {{"required", "true"}, {"default", "XXX"}, {"persistOnCopy", "true"}}},
    {"Diagnosis",
     {{"uppercase", "true"},
      {"persistOnCopy", "true"},
      {"persistOnCopyLimit", "1"},
      {"required", "true"},
      {"requiredLimit", "1"}}},
    {"Procedure", {{"uppercase", "true"}}},
    {"ATTENDED", {{"required", "true"}, {"default", "5"}}},
    {"REFSOURC", {{"required", "true"}, {"default", "05"}}},
};

}  // namespace

FieldType fieldType(std::string_view name) {
  auto it = kFieldTypes.find(name);
  return it == kFieldTypes.end() ? FieldType::None : it->second;
}

const std::vector<FieldAttribute>* fieldAttributes(std::string_view name) {
  auto it = kFieldAttributes.find(name);
  return it == kFieldAttributes.end() ? nullptr : &it->second;
}

const char* fieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::String:
      return "string";
    case FieldType::StringArray:
      return "stringarray";
    case FieldType::None:
      break;
  }
  return "default";
}

}  // namespace ktl
