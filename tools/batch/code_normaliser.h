// Brings diagnosis and procedure codes into the form the reference lists use, for extracts that
// write them the way people read them ("I21.9", "k40.1", "A17.0-D"). The plug-in itself compares
// codes byte for byte, so this runs in ktl, only when asked for, and counts what it changed.
#ifndef TOOLS_BATCH_CODE_NORMALISER_H_
#define TOOLS_BATCH_CODE_NORMALISER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ktl {
namespace batch {

enum class CodeKind { Diagnosis, Procedure };

// The changes a code can undergo, counted one by one.
enum class CodeChange {
  SpacesTrimmed,  // " K401 " -> "K401"
  DotsRemoved,    // "I21.9" -> "I219"
  UpperCased,     // "k401" -> "K401"
  MarkerDropped,  // the dagger/asterisk marker: "A170D", "A17.0-D", "G01*", "A17.0+"
  FifthDropped,   // "I2190" -> "I219", and the unused "-" of "I219-"
  FillerAdded,    // "I21" -> "I21X", "I21-" -> "I21X"
};
constexpr std::size_t kCodeChangeCount = 6;
const char* codeChangeName(CodeChange change);

struct NormaliseCounts {
  std::uint64_t diagnosisCodes = 0;  // codes changed at all
  std::uint64_t procedureCodes = 0;
  std::array<std::uint64_t, kCodeChangeCount> changes{};

  void add(const NormaliseCounts& other);
  std::uint64_t total() const { return diagnosisCodes + procedureCodes; }
};

// Normalises one code in place and counts what changed in *counts. Texts that do not look like
// codes of their kind are only trimmed, stripped of dots and upper-cased.
void normaliseCode(CodeKind kind, std::string* code, NormaliseCounts* counts);

// Whether normaliseCode would change code: the dry run behind the summary's hint.
bool normalisingChanges(CodeKind kind, std::string_view code);

// The kind of codes an item holds, if any: "Diagnosis" and "Procedure".
bool codeKindOf(std::string_view item, CodeKind* kind);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_CODE_NORMALISER_H_
