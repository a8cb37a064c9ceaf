#include "host/item_names.h"

#include <array>
#include <cassert>
#include <cstring>

namespace ktl {

static constexpr bool areNamesInByteOrder() {
  for (std::size_t i = 1; i < kKnownItemCount; ++i) {
    if (!(kKnownItemNames[i - 1] < kKnownItemNames[i])) return false;
  }
  return true;
}
static_assert(areNamesInByteOrder(), "the ids must follow the names' byte order");

// Whether name, of the known name's length, is that name: a compare of a fixed length, which
// the compiler turns into a few word compares.
template <KnownItem Id>
static bool isName(std::string_view name) {
  constexpr std::string_view known = kKnownItemNames[static_cast<std::size_t>(Id)];
  return std::memcmp(name.data(), known.data(), known.size()) == 0;
}

// The first of the candidates, all Length long, that name (as long) is.
template <std::size_t Length, KnownItem... Candidates>
static KnownItem matchOf(std::string_view name) {
  static_assert(((kKnownItemNames[static_cast<std::size_t>(Candidates)].size() == Length) && ...));
  assert(name.size() == Length);
  KnownItem found = KnownItem::None;
  static_cast<void>(((isName<Candidates>(name) && (found = Candidates, true)) || ...));
  return found;
}

KnownItem knownItemOf(std::string_view name) {
  using K = KnownItem;
  switch (name.size()) {
    case 2:
      return matchOf<2, K::Id>(name);
    case 3:
      return matchOf<3, K::Age, K::Sex>(name);
    case 4:
      return matchOf<4, K::Dgvp>(name);
    case 5:
      return matchOf<5, K::CsNum>(name);
    case 7:
      return matchOf<7, K::SpellId>(name);
    case 8:
      return matchOf<8, K::Admimeth, K::Attended, K::Classpat, K::Mainspef, K::Procodet,
                     K::Refsourc, K::Tretspef>(name);
    case 9:
      return matchOf<9, K::Diagnosis, K::Procedure, K::Loopback1, K::Loopback2, K::Loopback3>(name);
    case 11:
      return matchOf<11, K::ServiceLine>(name);
    case 12:
      return matchOf<12, K::DiagnosisOld, K::DominantNpoc, K::ProcedureOld>(name);
    case 14:
      return matchOf<14, K::GateTriggerPos>(name);
    case 16:
      return matchOf<16, K::GateTriggerField>(name);
    case 19:
      return matchOf<19, K::DominantServiceLine>(name);
    default:
      return KnownItem::None;
  }
}

const std::string& knownItemText(KnownItem id) {
  static const std::array<std::string, kKnownItemCount> texts = [] {
    std::array<std::string, kKnownItemCount> made;
    for (std::size_t i = 0; i < kKnownItemCount; ++i) made[i] = std::string(kKnownItemNames[i]);
    return made;
  }();
  return texts[static_cast<std::size_t>(id)];
}

}  // namespace ktl
