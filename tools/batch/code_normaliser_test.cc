#include "batch/code_normaliser.h"

#include <gtest/gtest.h>

namespace ktl {
namespace batch {
namespace {

TEST(CodeNormaliserTest, BringsCodesIntoReferenceForm) {
  struct Case {
    CodeKind kind;
    const char* in;
    const char* out;
  };
  const CodeKind D = CodeKind::Diagnosis;
  const CodeKind P = CodeKind::Procedure;
  const Case kCases[] = {
      {D, "I219", "I219"},
      {D, "C50X", "C50X"},
      {D, "i21.9", "I219"},
      {D, "I21", "I21X"},
      {D, "I21.", "I21X"},
      {D, "I21-", "I21X"},
      {D, "I2190", "I219"},
      {D, "I219-", "I219"},
      {D, "A17.0-D", "A170"},
      {D, "A170-A", "A170"},
      {D, "G01*", "G01X"},
      {D, "A17.0+", "A170"},
      {D, "A17.0\xE2\x80\xA0", "A170"},
      {D, " I219 ", "I219"},
      {D, "", ""},
      {D, "abc", "ABC"},
      {D, "I219XYZW", "I219XYZW"},
      {P, "K401", "K401"},
      {P, "k40.1", "K401"},
      {P, "K40", "K40"},
      {P, " y751", "Y751"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    std::string code = c.in;
    NormaliseCounts counts;
    normaliseCode(c.kind, &code, &counts);
    EXPECT_EQ(code, c.out);
    // A code is counted as changed exactly when its text changed.
    EXPECT_EQ(counts.total(), code == c.in ? 0u : 1u);
  }
}

TEST(CodeNormaliserTest, CountsEachKindOfChange) {
  NormaliseCounts counts;
  for (const char* in : {"i21.9", "I21", "A17.0-D", "I219"}) {
    std::string code = in;
    normaliseCode(CodeKind::Diagnosis, &code, &counts);
  }
  std::string procedure = "k40.1";
  normaliseCode(CodeKind::Procedure, &procedure, &counts);
  EXPECT_EQ(counts.diagnosisCodes, 3u);
  EXPECT_EQ(counts.procedureCodes, 1u);
  auto count = [&](CodeChange change) { return counts.changes[static_cast<std::size_t>(change)]; };
  EXPECT_EQ(count(CodeChange::DotsRemoved), 3u);
  EXPECT_EQ(count(CodeChange::UpperCased), 2u);
  EXPECT_EQ(count(CodeChange::FillerAdded), 1u);
  EXPECT_EQ(count(CodeChange::MarkerDropped), 1u);
  EXPECT_EQ(count(CodeChange::FifthDropped), 1u);  // the "-" left by the marker
  EXPECT_EQ(count(CodeChange::SpacesTrimmed), 0u);
}

}  // namespace
}  // namespace batch
}  // namespace ktl
