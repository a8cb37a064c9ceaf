#include "host/schema_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "host/test_mode.h"

namespace ktl {
namespace {

constexpr char kEmptySchema[] =
    R"j({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[]}})j";

constexpr char kApcMode[] =
    R"j({"Name":"APC","Description":"Admitted Patient Care (APC)","MaxEpisodes":87,)j"
    R"j("HideSpellOutput":false,"InputSpellFields":[{"Name":"Id","Type":"string",)j"
    R"j("required":"true","persistOnCopy":"true"}],"InputEpisodeFields":[{"Name":"Id",)j"
    R"j("Type":"string"},{"Name":"PROCODET","Type":"string","required":"true",)j"
    R"j("default":"XXX","persistOnCopy":"true"},{"Name":"Age","Type":"string",)j"
    R"j("required":"true","persistOnCopy":"true","default":"25"},{"Name":"SEX",)j"
    R"j("Type":"string","required":"true","persistOnCopy":"true","default":"1"},)j"
    R"j({"Name":"CLASSPAT","Type":"string","required":"true","default":"1",)j"
    R"j("persistOnCopy":"true"},{"Name":"ADMIMETH","Type":"string","required":"true",)j"
    R"j("default":"11","persistOnCopy":"true"},{"Name":"MAINSPEF","Type":"string",)j"
    R"j("required":"true","default":"300","persistOnCopy":"true"},{"Name":"TRETSPEF",)j"
    R"j("Type":"string","required":"true","default":"300","persistOnCopy":"true"},)j"
    R"j({"Name":"Diagnosis","Type":"stringarray","uppercase":"true","persistOnCopy":"true",)j"
    R"j("persistOnCopyLimit":"1","required":"true","requiredLimit":"1"},)j"
    R"j({"Name":"Procedure","Type":"stringarray","uppercase":"true"}],)j"
    R"j("OutputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"Errors",)j"
    R"j("Type":"errorarray"},{"Name":"DominantNpoc","Type":"string"},)j"
    R"j({"Name":"DominantServiceLine","Type":"string"}],"OutputEpisodeFields":[)j"
    R"j({"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},)j"
    R"j({"Name":"DominantNpoc","Type":"string"},{"Name":"DominantServiceLine",)j"
    R"j("Type":"string"},{"Name":"ServiceLine","Type":"stringarray"}]})j";

// Test modes that declare what the two grouping modes declare once prepared.
class SchemaWriterTest : public ::testing::Test {
 protected:
  SchemaWriterTest()
      : apc_("APC", "Admitted Patient Care (APC)"),
        nac_("NAC", "Non-Admitted Consultations (NAC)") {
    apc_.maxEpisodes = 87;
    apc_.inputEpisodeFields = {"PROCODET", "Age",      "SEX",       "CLASSPAT", "ADMIMETH",
                               "MAINSPEF", "TRETSPEF", "Diagnosis", "Procedure"};
    apc_.outputSpellFields = {"DominantNpoc", "DominantServiceLine"};
    apc_.outputEpisodeFields = {"DominantNpoc", "DominantServiceLine", "ServiceLine"};
    nac_.hideSpellOutput = true;
    nac_.inputEpisodeFields = {"PROCODET", "Age",      "SEX",       "ATTENDED", "REFSOURC",
                               "MAINSPEF", "TRETSPEF", "Diagnosis", "Procedure"};
    nac_.outputEpisodeFields = {"DominantNpoc", "DominantServiceLine"};
  }

  std::string schema(std::size_t capacity = 8192) {
    std::string buffer(capacity, '#');
    result_ = writeSchema(modes_, buffer.data(), capacity);
    return buffer.substr(0, buffer.find('\0'));
  }

  TestMode apc_;
  TestMode nac_;
  ModeRegistry modes_;
  int result_ = 0;
};

TEST_F(SchemaWriterTest, NoModes) {
  EXPECT_EQ(schema(), kEmptySchema);
  EXPECT_EQ(result_, 87);
}

TEST_F(SchemaWriterTest, ModesInRegistryOrderWithTheirFields) {
  modes_.emplace("NAC", &nac_);  // registered first, listed second
  modes_.emplace("APC", &apc_);
  const std::string document = schema();
  EXPECT_EQ(document.size(), 2887u);
  EXPECT_EQ(result_, 2888);
  const std::string prefix = R"j({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},)j"
                             R"j("SpellEpisode":{"Modes":[)j";
  ASSERT_EQ(document.substr(0, prefix.size()), prefix);
  EXPECT_EQ(document.substr(prefix.size(), std::string(kApcMode).size()), kApcMode);
  EXPECT_NE(document.find(R"j({"Name":"NAC","Description":"Non-Admitted Consultations (NAC)",)j"
                          R"j("MaxEpisodes":1,"HideSpellOutput":true,)j"),
            std::string::npos);
  EXPECT_NE(document.find(R"j({"Name":"ATTENDED","Type":"string","required":"true",)j"
                          R"j("default":"5"},{"Name":"REFSOURC","Type":"string",)j"
                          R"j("required":"true","default":"05"})j"),
            std::string::npos);
  EXPECT_EQ(document.substr(document.size() - 6), "}]}]}}");
}

TEST_F(SchemaWriterTest, SpellInputListIsNotWrittenAndUnknownNamesAreDefault) {
  TestMode mode("X", "Desc \"q\"");
  mode.inputSpellFields = {"Age"};
  mode.inputEpisodeFields = {"Loopback1", "Unknown"};
  mode.outputSpellFields = {"ServiceLine"};
  modes_.emplace("X", &mode);
  EXPECT_EQ(schema(),
            R"j({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{)j"
            R"j("Modes":[{"Name":"X","Description":"Desc \"q\"","MaxEpisodes":1,)j"
            R"j("HideSpellOutput":false,"InputSpellFields":[{"Name":"Id","Type":"string",)j"
            R"j("required":"true","persistOnCopy":"true"}],"InputEpisodeFields":[{"Name":"Id",)j"
            R"j("Type":"string"},{"Name":"Loopback1","Type":"string"},{"Name":"Unknown",)j"
            R"j("Type":"default"}],"OutputSpellFields":[{"Name":"Id","Type":"string"},)j"
            R"j({"Name":"Errors","Type":"errorarray"},{"Name":"ServiceLine",)j"
            R"j("Type":"stringarray"}],"OutputEpisodeFields":[{"Name":"Id","Type":"string"},)j"
            R"j({"Name":"Errors","Type":"errorarray"}]}]}})j");
}

// Buffers too small for the document.
TEST_F(SchemaWriterTest, TruncatesToCapacity) {
  modes_.emplace("APC", &apc_);
  const std::string whole = schema();
  std::string buffer(120, '#');
  EXPECT_EQ(writeSchema(modes_, buffer.data(), 100), static_cast<int>(whole.size()));
  EXPECT_EQ(buffer.substr(0, 100), whole.substr(0, 99) + '\0');
  EXPECT_EQ(buffer.substr(100), std::string(20, '#'));

  // The document exactly filling the buffer has no room for its NUL.
  modes_.clear();
  buffer.assign(100, '#');
  EXPECT_EQ(writeSchema(modes_, buffer.data(), 86), 86);
  EXPECT_EQ(buffer.substr(0, 86), std::string(kEmptySchema).substr(0, 85) + '\0');
  EXPECT_EQ(writeSchema(modes_, buffer.data(), 87), 87);
  EXPECT_EQ(buffer.substr(0, 87), std::string(kEmptySchema) + '\0');
}

TEST_F(SchemaWriterTest, NullBufferOrZeroCapacityGivesTheLengthOnly) {
  std::string buffer(4, '#');
  EXPECT_EQ(writeSchema(modes_, buffer.data(), 0), 86);
  EXPECT_EQ(buffer, "####");
  EXPECT_EQ(writeSchema(modes_, nullptr, 0), 86);
  EXPECT_EQ(writeSchema(modes_, nullptr, 4096), 86);
}

}  // namespace
}  // namespace ktl
