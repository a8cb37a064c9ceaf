// The item names that the system itself reads or writes, as a fixed enumeration: the records
// keep these items in fixed slots, and code that names one uses its id rather than its text.
#ifndef HOST_ITEM_NAMES_H_
#define HOST_ITEM_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ktl {

// In the byte order of the names, so that the slots read in id order are in name order.
enum class KnownItem : std::uint8_t {
  Admimeth,
  Attended,
  Age,
  Classpat,
  CsNum,
  Dgvp,
  Diagnosis,
  DiagnosisOld,
  DominantNpoc,
  DominantServiceLine,
  GateTriggerField,
  GateTriggerPos,
  Id,
  Loopback1,
  Loopback2,
  Loopback3,
  Mainspef,
  Procodet,
  Procedure,
  ProcedureOld,
  Refsourc,
  Sex,
  ServiceLine,
  SpellId,
  Tretspef,
  None,  // not a known name; also the count of the others
};

inline constexpr std::size_t kKnownItemCount = static_cast<std::size_t>(KnownItem::None);

inline constexpr std::string_view kKnownItemNames[kKnownItemCount] = {
    "ADMIMETH",
    "ATTENDED",
    "Age",
    "CLASSPAT",
    "CSNum",
    "DGVP",
    "Diagnosis",
    "DiagnosisOld",
    "DominantNpoc",
    "DominantServiceLine",
    "GateTriggerField",
    "GateTriggerPos",
    "Id",
    "Loopback1",
    "Loopback2",
    "Loopback3",
    "MAINSPEF",
    "PROCODET",
    "Procedure",
    "ProcedureOld",
    "REFSOURC",
    "SEX",
    "ServiceLine",
    "SpellId",
    "TRETSPEF",
};

// The id of a name (exact, case-sensitive, the whole text); KnownItem::None for any other.
KnownItem knownItemOf(std::string_view name);

inline std::string_view knownItemName(KnownItem id) {
  return kKnownItemNames[static_cast<std::size_t>(id)];
}
// The same as a string that lives as long as the program, for those that need one.
const std::string& knownItemText(KnownItem id);

}  // namespace ktl

#endif  // HOST_ITEM_NAMES_H_
