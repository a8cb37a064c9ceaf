#include "host/field_catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace ktl {
namespace {

TEST(FieldCatalogueTest, Types) {
  struct Case {
    const char* name;
    FieldType type;
  };
  const Case kCases[] = {
      {"ServiceLine", FieldType::StringArray},
      {"Diagnosis", FieldType::StringArray},
      {"Procedure", FieldType::StringArray},
      {"SEX", FieldType::String},
      {"DominantNpoc", FieldType::String},
      {"Loopback3", FieldType::String},
      {"REFSOURC", FieldType::String},
      {"Id", FieldType::String},
      {"sex", FieldType::None},
      {"PS_dom", FieldType::None},
      {"SpellId", FieldType::None},
      {"CSNum", FieldType::None},
      {"GateTriggerField", FieldType::None},
      {"", FieldType::None},
      {"SEX ", FieldType::None},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fieldType(c.name), c.type);
  }
  EXPECT_EQ(fieldType(std::string_view("SEX\0x", 5)), FieldType::None);
}

TEST(FieldCatalogueTest, TypeNames) {
  EXPECT_STREQ(fieldTypeName(FieldType::String), "string");
  EXPECT_STREQ(fieldTypeName(FieldType::StringArray), "stringarray");
  EXPECT_STREQ(fieldTypeName(FieldType::None), "default");
}

std::string joined(const std::vector<FieldAttribute>& attributes) {
  std::string text;
  for (const FieldAttribute& a : attributes) text += std::string(a.name) + "=" + a.value + ";";
  return text;
}

TEST(FieldCatalogueTest, AttributesInPublishingOrder) {
  ASSERT_NE(fieldAttributes("Diagnosis"), nullptr);
  EXPECT_EQ(joined(*fieldAttributes("Diagnosis")),
            "uppercase=true;persistOnCopy=true;persistOnCopyLimit=1;required=true;"
            "requiredLimit=1;");
  EXPECT_EQ(joined(*fieldAttributes("Age")), "required=true;persistOnCopy=true;default=25;");
  EXPECT_EQ(joined(*fieldAttributes("SEX")), "required=true;persistOnCopy=true;default=1;");
  EXPECT_EQ(joined(*fieldAttributes("CLASSPAT")), "required=true;default=1;persistOnCopy=true;");
  EXPECT_EQ(joined(*fieldAttributes("REFSOURC")), "required=true;default=05;");
  EXPECT_EQ(joined(*fieldAttributes("Procedure")), "uppercase=true;");
  // Names without attributes give nothing, not an empty list.
  EXPECT_EQ(fieldAttributes("DGVP"), nullptr);
  EXPECT_EQ(fieldAttributes("Id"), nullptr);
  EXPECT_EQ(fieldAttributes("age"), nullptr);
}

}  // namespace
}  // namespace ktl
