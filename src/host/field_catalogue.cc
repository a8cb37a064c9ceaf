#include "host/field_catalogue.h"

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>

namespace ktl {

namespace {

using AttributeTable = boost::unordered_map<std::string_view, std::vector<FieldAttribute>,
                                            boost::hash<std::string_view>>;

// Every name the catalogue types is a known item; the other known items have no type.
constexpr FieldType typeOf(KnownItem id) {
  switch (id) {
    case KnownItem::ServiceLine:
    case KnownItem::Diagnosis:
    case KnownItem::Procedure:
      return FieldType::StringArray;
    case KnownItem::DominantServiceLine:
    case KnownItem::DominantNpoc:
    case KnownItem::Dgvp:
    case KnownItem::Loopback1:
    case KnownItem::Loopback2:
    case KnownItem::Loopback3:
    case KnownItem::Id:
    case KnownItem::Age:
    case KnownItem::Sex:
    case KnownItem::Classpat:
    case KnownItem::Admimeth:
    case KnownItem::Mainspef:
    case KnownItem::Tretspef:
    case KnownItem::Procodet:
    case KnownItem::Attended:
    case KnownItem::Refsourc:
      return FieldType::String;
    case KnownItem::CsNum:
    case KnownItem::DiagnosisOld:
    case KnownItem::GateTriggerField:
    case KnownItem::GateTriggerPos:
    case KnownItem::ProcedureOld:
    case KnownItem::SpellId:
    case KnownItem::None:
      break;
  }
  return FieldType::None;
}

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

FieldType fieldType(KnownItem id) { return typeOf(id); }

FieldType fieldType(std::string_view name) { return typeOf(knownItemOf(name)); }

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
